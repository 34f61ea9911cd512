/*
 * Runs the benchmark. Each text position is loaded, copied onto a board prepared the way a
 * worker's is, and searched by the whole pool with no host. The node counts are summed, and a
 * speed line ends the report. benchLimits builds the single limit the benchmark sets, and the
 * one-argument runBench ties that limit to the built-in positions and standard error.
 */
#include "search/bench.h"

#include <charconv>
#include <iostream>
#include <memory>

#include "board/board.h"
#include "data/bench_positions.h"
#include "search/movepick.h"
#include "search/worker.h"

namespace quoril {

SearchLimits benchLimits(std::string_view kind, std::string_view value) {
    SearchLimits limits;
    int32_t v = 0;
    // On a failed parse from_chars leaves v unchanged, so a value that does not start with a
    // number gives a limit of 0.
    std::from_chars(value.data(), value.data() + value.size(), v);
    if (kind == "time")
        limits.moveTime = v;
    else if (kind == "win")
        limits.win = v;
    else
        limits.depth = v;
    return limits;
}

uint64_t runBench(std::span<const std::string_view> positions, const SearchLimits& benchLimit, std::ostream& out) {
    SearchLimits limits = benchLimit;
    clearWorkerHistories();
    const int64_t start = steadyMillis();
    uint64_t total = 0;
    auto loaded = std::make_unique<Board>();
    auto prepared = std::make_unique<Board>();
    for (size_t i = 0; i < positions.size(); ++i) {
        if (!loaded->loadTextBoardAuto(positions[i], COLOUR_X)) continue;  // not a text board
        const uint32_t n = loaded->sizeX;
        // Prepared the way each worker's board is, so the searched board is replayed from history.
        prepared->init(n, n);
        prepared->copyFrom(*loaded, Pool.lead());
        out << "Position: " << (i + 1) << "/" << positions.size() << std::endl;
        // Reset for each position, so a move time counts from that position's own search.
        limits.startTime = steadyMillis();
        Pool.beginSearch(*prepared, limits, nullptr, false, true);
        // The node count is read only after the lead's search has finished.
        Pool.lead()->waitForSearchFinished();
        total += Pool.nodesSearched();
    }
    // The +1 keeps the divisor positive: 5000 nodes in 4 ms give t = 5 and 5000 * 1000 / 5 =
    // 1,000,000 nps.
    const int64_t elapsed = steadyMillis() - start + 1;
    const uint64_t t = uint64_t(elapsed > 0 ? elapsed : 1);
    out << "Time (ms) " << t << " Nodes " << total << " nps " << total * 1000 / t << std::endl;
    return total;
}

uint64_t runBench(uint64_t multiPV) {
    SearchLimits limits = benchLimits(BENCH_LIMIT_KIND, BENCH_LIMIT_VALUE);
    limits.multiPV = multiPV;
    return runBench(std::span<const std::string_view>(BENCH_POSITIONS.data(), BENCH_POSITIONS.size()), limits,
                    std::cerr);
}

} // namespace quoril
