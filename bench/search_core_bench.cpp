#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "board/patterns.h"
#include "data/bench_positions.h"
#include "search/movepick.h"
#include "search/reductions.h"
#include "search/search.h"
#include "search/transposition_table.h"
#include "search/worker.h"

using namespace quoril;

namespace {

// One worker with a benchmark position on its board, ready to search from the root.
struct SearchSetup {
    std::unique_ptr<Worker> worker;
    SearchStackEntry stack[SEARCH_STACK_SIZE];
    SearchStackEntry* root = nullptr;

    SearchSetup() {
        initPatternTables();
        initCellClassTable();
        initReductions(DEFAULT_CAUTION);
        if (TT.clusterCount == 0) TT.resize(uint64_t(64) << 20);
        worker = std::make_unique<Worker>(1);
    }

    Board& board() { return *worker->board; }

    void load(int index) {
        auto b = std::make_unique<Board>();
        b->init(BENCH_BOARD_SIZE, BENCH_BOARD_SIZE);
        b->loadTextBoardAuto(BENCH_POSITIONS[size_t(index)], COLOUR_X);
        b->worker = worker.get();
        b->applySideKey(*b->current);
        worker->board = std::move(b);
        newSearch();
    }

    void newSearch() {
        clearHistories(*worker);
        root = initSearchStack(stack);
        worker->pvIdx = 0;
        worker->rootCandidates.clear();
        for (const ScoredMove& m : MoveList(board()))
            worker->rootCandidates.push_back(RootCandidate{-SCORE_INFINITE, -SCORE_INFINITE, 0, {m.move}});
    }
};

SearchSetup& setup() {
    static SearchSetup s;
    return s;
}

} // namespace

// Every move a quiet mid-game node offers: threat generation, quiet generation and the picks.
static void BM_SelectorDrain(benchmark::State& state) {
    SearchSetup& s = setup();
    s.load(int(state.range(0)));
    int64_t moves = 0;
    for (auto _ : state) {
        MoveSelector selector(s.board(), s.root + 2, NO_MOVE, false);
        for (Move m; (m = selector.next(false)) != NO_MOVE;) ++moves;
    }
    state.SetItemsProcessed(moves);
}
BENCHMARK(BM_SelectorDrain)->Arg(13)->Arg(26)->Arg(38);

// A stand-pat leaf after a lazy push: probe, the stone, the forced check, the evaluation, a store.
static void BM_QuiescenceLeaf(benchmark::State& state) {
    SearchSetup& s = setup();
    s.load(26);
    const Move m = MoveList(s.board()).moves[0].move;
    s.root->currentMove = m;
    for (auto _ : state) {
        s.board().pushLazyMove(m);
        Move line[PV_CAPACITY];
        (s.root + 1)->pv = line;
        benchmark::DoNotOptimize(qsearchPvLeaf(s.board(), s.root + 1, 0, 0));
        s.board().undoMove(m);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuiescenceLeaf);

// One root search of every benchmark position to a fixed depth from an empty table; items are
// the nodes counted by the boards.
static void BM_SearchFixedDepth(benchmark::State& state) {
    SearchSetup& s = setup();
    const int depth = int(state.range(0));
    uint64_t nodes = 0;
    for (auto _ : state) {
        for (int i = 0; i < BENCH_POSITION_COUNT; ++i) {
            state.PauseTiming();
            s.load(i);
            TT.clear();
            const uint64_t n0 = s.board().nodes;
            state.ResumeTiming();
            benchmark::DoNotOptimize(searchPv(s.board(), s.root, -SCORE_INFINITE, SCORE_INFINITE, depth));
            nodes += s.board().nodes - n0;
        }
    }
    state.SetItemsProcessed(int64_t(nodes));
    state.counters["nodes"] = benchmark::Counter(double(nodes) / double(state.iterations()));
}
BENCHMARK(BM_SearchFixedDepth)->Arg(8)->Arg(12)->Unit(benchmark::kMillisecond);
