#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "board/board.h"
#include "board/eval.h"
#include "board/patterns.h"
#include "data/bench_positions.h"

using namespace quoril;

namespace {

// The 39 benchmark positions, each with the empty cells of its candidate area as moves; the
// colours alternate so that both placement paths run.
struct PositionSet {
    std::vector<std::unique_ptr<Board>> boards;
    struct Pair {
        Board* board;
        Move move;
    };
    std::vector<Pair> pairs;
};

const PositionSet& positions() {
    static const PositionSet set = [] {
        initPatternTables();
        initCellClassTable();
        PositionSet s;
        for (int p = 0; p < BENCH_POSITION_COUNT; ++p) {
            auto b = std::make_unique<Board>();
            b->loadTextBoardAuto(BENCH_POSITIONS[p], COLOUR_X);
            for (uint32_t x = 0; x < b->sizeX; ++x)
                for (uint32_t y = 0; y < b->sizeY; ++y) {
                    const Square sq = squareOf(x, y);
                    if (b->isEmptyCell(sq) && (b->current->candidateRows.rows[x + 3] >> (y + 3) & 1))
                        s.pairs.push_back({b.get(), sq | (s.pairs.size() % 2 ? COLOUR_O : COLOUR_X)});
                }
            s.boards.push_back(std::move(b));
        }
        return s;
    }();
    return set;
}

} // namespace

// One makeMove and its undoMove, the search's innermost step.
static void BM_MakeUndoPair(benchmark::State& state) {
    const PositionSet& set = positions();
    size_t i = 0;
    for (auto _ : state) {
        const PositionSet::Pair& p = set.pairs[i];
        p.board->makeMove(p.move);
        benchmark::DoNotOptimize(p.board->current->hash);
        p.board->undoMove(p.move);
        if (++i == set.pairs.size()) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_MakeUndoPair);

// The same on one crowded position (number 19), where the board and the table lines it reads stay
// in cache as in a search that works on one board; the gap to the figure above is memory.
static void BM_MakeUndoPairOnePosition(benchmark::State& state) {
    const PositionSet& set = positions();
    std::vector<PositionSet::Pair> pairs;
    for (const PositionSet::Pair& p : set.pairs)
        if (p.board == set.boards[18].get()) pairs.push_back(p);
    size_t i = 0;
    for (auto _ : state) {
        const PositionSet::Pair& p = pairs[i];
        p.board->makeMove(p.move);
        benchmark::DoNotOptimize(p.board->current->hash);
        p.board->undoMove(p.move);
        if (++i == pairs.size()) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_MakeUndoPairOnePosition);

// Four plies deep and back, as a search line does; counted per pair.
static void BM_MakeUndoLine(benchmark::State& state) {
    const PositionSet& set = positions();
    const size_t n = set.pairs.size();
    size_t i = 0;
    int64_t pairs = 0;
    for (auto _ : state) {
        Board* b = set.pairs[i].board;
        Move line[4];
        int made = 0;
        for (size_t j = i; j < n && set.pairs[j].board == b && made < 4; ++j) {
            line[made] = squareOf(set.pairs[j].move) | (made % 2 ? COLOUR_O : COLOUR_X);
            b->makeMove(line[made++]);
        }
        benchmark::DoNotOptimize(b->current->hash);
        pairs += made;
        while (made > 0) b->undoMove(line[--made]);
        if (++i == n) i = 0;
    }
    state.SetItemsProcessed(pairs);
}
BENCHMARK(BM_MakeUndoLine);

static void BM_StaticEval(benchmark::State& state) {
    const PositionSet& set = positions();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(staticEval(*set.boards[i]));
        if (++i == set.boards.size()) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_StaticEval);

// The leaf value after each candidate move: one make, the evaluation, one undo.
static void BM_MakeEvalUndo(benchmark::State& state) {
    const PositionSet& set = positions();
    size_t i = 0;
    for (auto _ : state) {
        const PositionSet::Pair& p = set.pairs[i];
        p.board->makeMove(p.move);
        benchmark::DoNotOptimize(staticEval(*p.board));
        p.board->undoMove(p.move);
        if (++i == set.pairs.size()) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_MakeEvalUndo);

static void BM_EvaluatePosition(benchmark::State& state) {
    const PositionSet& set = positions();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(evaluatePosition(*set.boards[i]));
        if (++i == set.boards.size()) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_EvaluatePosition);
