#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "board/patterns.h"
#include "database/record.h"
#include "search/transposition_table.h"
#include "search/worker.h"

using namespace quoril;

namespace {

// A search that returns at once, so the wake-up and the wait are all that is measured.
struct IdleSearch : Worker {
    using Worker::Worker;
    void search() override {}
};

// The lead's part of a run: wake every helper, then wait for each.
struct WakingLead : LeadWorker {
    WorkerPool* pool = nullptr;
    using LeadWorker::LeadWorker;
    void search() override {
        for (uint64_t i = 1; i < pool->count; ++i) pool->workers[i]->startSearching();
        for (uint64_t i = 1; i < pool->count; ++i) pool->workers[i]->waitForSearchFinished();
    }
};

} // namespace

// One search request and its end, as the main thread sees it: start the lead, wait for it.
static void BM_PoolRoundTrip(benchmark::State& state) {
    initPatternTables();
    WorkerPool pool;
    pool.makeLead = [](uint64_t index) -> LeadWorker* { return new WakingLead(index); };
    pool.makeHelper = [](uint64_t index) -> Worker* { return new IdleSearch(index); };
    pool.init(uint64_t(state.range(0)));
    static_cast<WakingLead*>(pool.lead())->pool = &pool;
    for (auto _ : state) {
        pool.workers[0]->startSearching();
        pool.workers[0]->waitForSearchFinished();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolRoundTrip)->Arg(1)->Arg(4)->Arg(12)->UseRealTime();

// Building a worker: its thread, its 20 by 20 board and room for the histories.
static void BM_WorkerBuild(benchmark::State& state) {
    initPatternTables();
    for (auto _ : state) {
        auto w = std::make_unique<Worker>(0);
        benchmark::DoNotOptimize(w.get());
    }
}
BENCHMARK(BM_WorkerBuild)->UseRealTime();

// Seeding the table with one record of a mid-game position: eight images.
static void BM_ImportRecord(benchmark::State& state) {
    std::vector<Move> moves;
    for (uint32_t i = 0; i < uint32_t(state.range(0)); ++i) moves.push_back(squareOf(2 + i % 15, 3 + (i * 7) % 14));
    const DbRecord record = makeDbRecord(moves, 20, 20);
    TranspositionTable tt;
    tt.resize(64u << 20);
    for (auto _ : state) tt.importRecord(record);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImportRecord)->Arg(9)->Arg(60);
