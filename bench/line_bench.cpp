#include <benchmark/benchmark.h>

#include "board/line.h"

using namespace quoril;

namespace {

ThreatList listOfSize(uint32_t n) {
    ThreatList list;
    for (uint32_t i = 0; i < n; ++i) list.append((i * 7 % 400) | COLOUR_X | (i & 3) << 12 | 0x42u << 14);
    return list;
}

} // namespace

// One stone on one line as a move makes it: lists copied forward, stone placed, stone taken back.
static void BM_LinePlaceRemove(benchmark::State& state) {
    initPatternTables();
    Line line;
    line.setFromText("..x.o.xx..o....");
    ThreatList baseX, baseO;
    const uint32_t empty[] = {0, 1, 3, 5, 9, 10, 12, 13, 14};
    ThreatList listX, listO;
    Square cells[16];
    uint16_t mask;
    uint32_t i = 0;
    for (auto _ : state) {
        const uint32_t p = empty[i++ % 9];
        listX = baseX;
        listO = baseO;
        Square* end = (i & 1) ? line.placeX(p, listX, listO, mask, cells) : line.placeO(p, listX, listO, mask, cells);
        benchmark::DoNotOptimize(end);
        line.remove(p, mask);
    }
    benchmark::ClobberMemory();
}
BENCHMARK(BM_LinePlaceRemove);

// Lookups of present and absent keys; both versions for comparison.
template <int (*Find)(const ThreatList&, ThreatEntry)>
static void BM_ThreatListFind(benchmark::State& state) {
    const ThreatList list = listOfSize(uint32_t(state.range(0)));
    uint32_t i = 0;
    for (auto _ : state) {
        const ThreatEntry key = ((i * 7) % 400) | COLOUR_X | (i & 3) << 12;
        i = (i + 5) % 128;
        benchmark::DoNotOptimize(Find(list, key));
    }
}
BENCHMARK_TEMPLATE(BM_ThreatListFind, findThreatVector)->Arg(4)->Arg(16)->Arg(40)->Arg(96);
BENCHMARK_TEMPLATE(BM_ThreatListFind, findThreatScalar)->Arg(4)->Arg(16)->Arg(40)->Arg(96);

// Swap-remove of a present entry and its append at the end again, so the size stays put.
static void BM_ThreatListRemoveAppend(benchmark::State& state) {
    ThreatList list = listOfSize(uint32_t(state.range(0)));
    uint32_t i = 0;
    for (auto _ : state) {
        const ThreatEntry e = list.entries[i];
        list.remove(e);
        list.append(e);
        i = (i + 5) % uint32_t(list.count);
        benchmark::DoNotOptimize(list.count);
    }
}
BENCHMARK(BM_ThreatListRemoveAppend)->Arg(4)->Arg(16)->Arg(40)->Arg(96);
