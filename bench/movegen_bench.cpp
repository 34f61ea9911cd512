// The root-move list, the generators, the forced-win check and the must-defend test over the 39
// benchmark positions (20 by 20, X to move). Each benchmark walks through all positions in turn,
// so the figure per iteration is the mean over them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <vector>

#include "board/board.h"
#include "board/movegen.h"
#include "board/patterns.h"
#include "data/bench_positions.h"

using namespace quoril;

namespace {

void parseStones(std::string_view text, uint32_t colour, std::vector<Move>& out) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        uint32_t x = 0, y = 0;
        p = std::from_chars(p, end, x).ptr + 1;  // skip ','
        p = std::from_chars(p, end, y).ptr;
        out.push_back(squareOf(x, y) | colour);
        while (p < end && *p == ' ') ++p;
    }
}

// The positions as the benchmark loads them: stones in order of x, then y, X to move.
struct Positions {
    std::vector<std::unique_ptr<Board>> boards;
    Positions() {
        initPatternTables();
        initCellClassTable();
        for (const BenchStones& s : BENCH_STONES) {
            std::vector<Move> stones;
            parseStones(s.xStones, COLOUR_X, stones);
            parseStones(s.oStones, COLOUR_O, stones);
            std::sort(stones.begin(), stones.end(), [](Move a, Move b) { return squareOf(a) < squareOf(b); });
            auto b = std::make_unique<Board>();
            b->init(BENCH_BOARD_SIZE, BENCH_BOARD_SIZE);
            for (Move m : stones) b->makeMove(m);
            b->sideToMove = 1;
            boards.push_back(std::move(b));
        }
    }
};

Positions& positions() {
    static Positions p;
    return p;
}

template <class F>
void overPositions(benchmark::State& state, F f) {
    auto& boards = positions().boards;
    size_t i = 0;
    for (auto _ : state) {
        f(*boards[i]);
        if (++i == boards.size()) i = 0;
    }
}

ScoredMove scratch[MOVE_LIST_CAPACITY];

} // namespace

static void BM_MoveList(benchmark::State& state) {
    overPositions(state, [](Board& b) {
        MoveList list(b);
        benchmark::DoNotOptimize(list.last);
    });
}
BENCHMARK(BM_MoveList);

static void BM_QuickWin(benchmark::State& state) {
    overPositions(state, [](Board& b) { benchmark::DoNotOptimize(b.quickWinX()); });
}
BENCHMARK(BM_QuickWin);

static void BM_MustDefend(benchmark::State& state) {
    overPositions(state, [](Board& b) { benchmark::DoNotOptimize(b.mustDefend()); });
}
BENCHMARK(BM_MustDefend);

static void BM_GenCandidates(benchmark::State& state) {
    overPositions(state, [](Board& b) {
        benchmark::DoNotOptimize(genCandidatesX(b, scratch, scratch + MOVE_LIST_CAPACITY));
    });
}
BENCHMARK(BM_GenCandidates);

static void BM_GenThreatMoves(benchmark::State& state) {
    overPositions(state, [](Board& b) {
        benchmark::DoNotOptimize(genThreatMovesX(b, scratch, scratch + MOVE_LIST_CAPACITY));
    });
}
BENCHMARK(BM_GenThreatMoves);

static void BM_GenDefence(benchmark::State& state) {
    overPositions(state, [](Board& b) {
        benchmark::DoNotOptimize(genDefenceX(b, scratch, scratch + MOVE_LIST_CAPACITY));
    });
}
BENCHMARK(BM_GenDefence);

// The slowest single position for the root list, to see the spread behind the mean.
static void BM_MoveListLargest(benchmark::State& state) {
    auto& boards = positions().boards;
    Board* largest = boards[0].get();
    size_t most = 0;
    for (auto& b : boards) {
        const MoveList list(*b);
        if (list.size() > most) {
            most = list.size();
            largest = b.get();
        }
    }
    for (auto _ : state) {
        MoveList list(*largest);
        benchmark::DoNotOptimize(list.last);
    }
    state.counters["moves"] = double(most);
}
BENCHMARK(BM_MoveListLargest);
