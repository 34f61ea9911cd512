// The search's signature in small: the 39 benchmark positions searched to a low depth with one
// thread and an empty default-size table, each position's node count compared with the count
// recorded here. A change to the board or the search that moves a single node fails it; a change
// that does so on purpose updates the table in the same commit and says why.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string_view>

#include "data/bench_positions.h"
#include "search/bench.h"
#include "tests/search/search_setup.h"

using namespace quoril;

namespace {

constexpr int32_t GUARD_DEPTH = 10;
constexpr uint64_t DEFAULT_TABLE_BYTES = 5242880;

// Nodes of each position, searched in order over one table (later positions find entries of
// earlier ones, as in the benchmark).
constexpr uint64_t GUARD_NODES[BENCH_POSITION_COUNT] = {
    36533, 5043, 9649, 1096, 6692, 3588, 3705, 7092, 4752, 29957,
    8861, 12337, 43764, 37736, 2161, 19701, 58175, 9151, 20183, 15880,
    14570, 18950, 8529, 22, 31739, 32435, 54714, 18952, 3765, 19158,
    23391, 2101, 30005, 23906, 39328, 2093, 7166, 30466, 17576,
};

} // namespace

TEST(SearchSignature, EachBenchPositionAtLowDepthKeepsItsNodeCount) {
    test::prepareSearch(1, 1);
    const uint64_t previousBytes = TT.sizeBytes();
    TT.resize(DEFAULT_TABLE_BYTES);
    TT.clear();

    const SearchLimits limits = benchLimits("depth", std::to_string(GUARD_DEPTH));
    uint64_t total = 0, expectedTotal = 0;
    for (int i = 0; i < BENCH_POSITION_COUNT; ++i) {
        // One position per run: the histories are cleared by every search anyway, and the table
        // carries over as it does between the benchmark's positions.
        const std::string_view one[] = {BENCH_POSITIONS[size_t(i)]};
        std::ostringstream report;
        const uint64_t nodes = runBench(one, limits, report);
        EXPECT_EQ(nodes, GUARD_NODES[i]) << "position " << i + 1;
        total += nodes;
        expectedTotal += GUARD_NODES[i];
    }
    EXPECT_EQ(total, expectedTotal);

    TT.resize(previousBytes);
    TT.clear();
}
