#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "board/patterns.h"
#include "data/bench_positions.h"
#include "frontend/startup.h"
#include "search/bench.h"
#include "search/reductions.h"
#include "search/transposition_table.h"
#include "search/worker.h"

using namespace quoril;

// The engine's own benchmark with one thread and the default table: its node count is the
// search's signature, reported in the label.
static void BM_SearchSignature(benchmark::State& state) {
    initPatternTables();
    initCellClassTable();
    initReductions(DEFAULT_CAUTION);
    TT.resize(DEFAULT_HASH_BYTES);
    Pool.init(1);
    uint64_t nodes = 0;
    for (auto _ : state) {
        TT.clear();
        std::ostringstream report;
        nodes = runBench(std::span<const std::string_view>(BENCH_POSITIONS.data(), BENCH_POSITIONS.size()),
                         benchLimits(BENCH_LIMIT_KIND, BENCH_LIMIT_VALUE), report);
    }
    state.SetLabel("nodes " + std::to_string(nodes));
    state.counters["nps"] = benchmark::Counter(double(nodes), benchmark::Counter::kIsIterationInvariantRate);
    Pool.clear();
}
BENCHMARK(BM_SearchSignature)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
