#include <benchmark/benchmark.h>

#include "board/types.h"

using namespace quoril;

// The symmetry map runs for every stone of every key the database builds.
static void BM_TransformSquare(benchmark::State& state) {
    uint32_t m = squareOf(3, 7);
    int s = 0;
    for (auto _ : state) {
        m = squareOf(transformSquare(m, s, 15, 15));
        s = (s + 1) & 7;
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_TransformSquare);
