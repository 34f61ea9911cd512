/*
 * Tests the bench runner. benchLimits turns a kind and a value into search limits, and runBench
 * searches two of the stored bench positions and returns a node total. Each search test calls
 * test::prepareSearch with a thread count before benchTwo.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "data/bench_positions.h"
#include "search/bench.h"
#include "tests/search/search_setup.h"

using namespace quoril;
using quoril::test::linesOf;

namespace {


// Searches positions 0 and 4 of BENCH_POSITIONS to the given depth, puts the printed report into
// report, and returns runBench's node total.
uint64_t benchTwo(int32_t depth, std::string& report) {
    const std::string_view positions[] = {BENCH_POSITIONS[0], BENCH_POSITIONS[4]};
    std::ostringstream out;
    const uint64_t total = runBench(positions, benchLimits("depth", std::to_string(depth)), out);
    report = out.str();
    return total;
}

} // namespace

TEST(BenchLimits, KindPicksTheField) {
    struct Case {
        std::string_view kind, value;
        int32_t depth, moveTime, win;
    };
    const Case cases[] = {
        {"depth", "16", 16, 0, 0},
        {"time", "500", 0, 500, 0},
        {"win", "3", 0, 0, 3},
        {"nodes", "7", 7, 0, 0},  // an unknown kind is a depth
    };
    for (const Case& c : cases) {
        const SearchLimits l = benchLimits(c.kind, c.value);
        EXPECT_EQ(l.depth, c.depth) << c.kind;
        EXPECT_EQ(l.moveTime, c.moveTime) << c.kind;
        EXPECT_EQ(l.win, c.win) << c.kind;
        // No kind sets a node limit, not even "nodes".
        EXPECT_EQ(l.nodes, 0) << c.kind;
        EXPECT_TRUE(l.excludedCells.empty());
    }
}

TEST(Bench, ReportsEachPositionThenTheTotals) {
    test::prepareSearch(1);
    std::string report;
    const uint64_t total = benchTwo(4, report);
    const std::vector<std::string> lines = linesOf(report);
    ASSERT_EQ(lines.size(), 3u) << report;
    EXPECT_EQ(lines[0], "Position: 1/2");
    EXPECT_EQ(lines[1], "Position: 2/2");

    // The last line must hold three unsigned numbers in this order. Its node count must equal the
    // returned total.
    uint64_t time = 0, nodes = 0, nps = 0;
    ASSERT_EQ(std::sscanf(lines[2].c_str(), "Time (ms) %" SCNu64 " Nodes %" SCNu64 " nps %" SCNu64, &time, &nodes, &nps), 3) << lines[2];
    EXPECT_GE(time, 1u);
    EXPECT_EQ(nodes, total);
    // nps is integer division of nodes per millisecond times 1000; for example, 5000 nodes in 20
    // ms gives 250000. The check above that time is at least 1 keeps this from dividing by zero.
    EXPECT_EQ(nps, total * 1000 / time);
    // Both positions are searched: more nodes than their replayed stones.
    EXPECT_GT(total, 100u);
    // The lead played every depth up to the limit on the last position.
    EXPECT_EQ(Pool.lead()->completedDepth, 4);
}

TEST(Bench, OneThreadGivesTheSameNodeCountTwice) {
    test::prepareSearch(1);
    std::string report;
    const uint64_t first = benchTwo(5, report);
    // Setting up again before the second run makes both runs start the same way, so the node
    // totals must be equal.
    test::prepareSearch(1);
    const uint64_t second = benchTwo(5, report);
    EXPECT_EQ(first, second);
}

// With three threads, only the report's line count and a nonzero total are checked.
TEST(Bench, ConcurrentPoolRunsThePositions) {
    test::prepareSearch(3);
    std::string report;
    const uint64_t total = benchTwo(4, report);
    EXPECT_EQ(linesOf(report).size(), 3u);
    EXPECT_GT(total, 0u);
}
