#include <benchmark/benchmark.h>

#include <memory>

#include "board/patterns.h"

using namespace quoril;

// Start-up cost as the process pays it: the tables land in memory never touched before.
static void BM_BuildPatternTablesFresh(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<uint64_t[]> pattern(new uint64_t[WINDOW_COUNT]);
        std::unique_ptr<uint16_t[]> change(new uint16_t[WINDOW_COUNT]);
        buildPatternTables(pattern.get(), change.get());
        benchmark::DoNotOptimize(pattern[WINDOW_COUNT - 1]);
        benchmark::DoNotOptimize(change[WINDOW_COUNT - 1]);
        state.PauseTiming();
        pattern.reset();
        change.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuildPatternTablesFresh)->Unit(benchmark::kMillisecond);

// The generator alone, rewriting tables already in memory.
static void BM_BuildPatternTablesWarm(benchmark::State& state) {
    for (auto _ : state) {
        buildPatternTables(LINE_PATTERN_TABLE, LINE_CHANGE_TABLE);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildPatternTablesWarm)->Unit(benchmark::kMillisecond);

// The defining record scan for one window, which the generator replaces.
static void BM_LiteralPatternWord(benchmark::State& state) {
    uint32_t w = 0x2a5a5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(literalPatternWord(w));
        w = (w * 2654435761u + 12345u) & (WINDOW_COUNT - 1);
    }
}
BENCHMARK(BM_LiteralPatternWord);

// What a Line pays per refreshed cell: one load from each table at a random window.
static void BM_TableLookup(benchmark::State& state) {
    initPatternTables();
    uint32_t w = 0x2a5a5;
    uint64_t sum = 0;
    for (auto _ : state) {
        sum += LINE_PATTERN_TABLE[w] + LINE_CHANGE_TABLE[w];
        w = (w * 2654435761u + 12345u) & (WINDOW_COUNT - 1);
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_TableLookup);
