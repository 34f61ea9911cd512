#include <benchmark/benchmark.h>

#include <cstdint>

#include "search/limits.h"
#include "search/transposition_table.h"
#include "search/tt_store.h"

using namespace quoril;

namespace {

// Hashes as the board makes them: well mixed, all bits used.
struct HashStream {
    uint64_t s = 0x9e3779b97f4a7c15ull;
    uint64_t next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
};

TranspositionTable& tableOf(int64_t mebibytes) {
    static TranspositionTable table;
    // A request just above the size gives a table of exactly that size.
    table.resize(uint64_t(mebibytes) << 20 | 1);
    return table;
}

} // namespace

// Every main-search and quiescence node probes once.
static void BM_TTProbe(benchmark::State& state) {
    TranspositionTable& tt = tableOf(state.range(0));
    HashStream hashes;
    for (int i = 0; i < 100000; ++i) {
        const uint64_t h = hashes.next();
        storeResult(*tt.probe(h).entry, h, tt.currentGeneration(), 1, 5, 5, BOUND_LOWER, 3, 0);
    }
    for (auto _ : state) benchmark::DoNotOptimize(tt.probe(hashes.next()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TTProbe)->Arg(4)->Arg(256);

// A node's probe and its closing result store.
static void BM_TTProbeStore(benchmark::State& state) {
    TranspositionTable& tt = tableOf(state.range(0));
    HashStream hashes;
    int v = 0;
    for (auto _ : state) {
        const uint64_t h = hashes.next();
        TTProbe p = tt.probe(h);
        storeResult(*p.entry, h, tt.currentGeneration(), NO_MOVE, ++v & 1023, 7, BOUND_UPPER, 4, 9);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TTProbeStore)->Arg(4)->Arg(256);

// The lead's per-node limit check: a decrement on almost every visit.
static void BM_LimitCheck(benchmark::State& state) {
    SearchLimits limits;
    TimeManager tm;
    tm.start = steadyMillis();
    tm.maximum = 1 << 30;
    std::atomic<bool> ponder{false}, stopOnPonderHit{false};
    int32_t counter = firstLimitCheck(limits.nodes);
    for (auto _ : state)
        benchmark::DoNotOptimize(pollLimits(counter, limits, tm, ponder, stopOnPonderHit, [] { return 0; }));
}
BENCHMARK(BM_LimitCheck);
