/*
 * Checks the rule that merges four direction codes into one cell class, both through
 * combineCellClass and through CLASS_COMBINE_TABLE, which each test fills first with
 * initCellClassTable. The worked cases fix the class for each rule line. The permutation test
 * shows that the order of the codes never changes the result. The exhaustive pass ties the table
 * to the rule for codes 0 to 13, and codes 14 and 15 read zero.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "board/patterns.h"

using namespace quoril;

namespace {

// Packs the four codes as nibbles with code 0 lowest: {13, 12, 1, 1} gives 13 + 192 + 256 + 4096 =
// 4557. Each code must lie in 0..15 for the index to stay below 65536.
int tableClass(const std::array<int, 4>& c) {
    return CLASS_COMBINE_TABLE[c[0] + 16 * c[1] + 256 * c[2] + 4096 * c[3]];
}

struct ClassCase {
    std::array<int, 4> codes;
    int expected;
};

// One case per rule line, plus the near misses where a later line must not fire first.
const ClassCase CLASS_CASES[] = {
    {{1, 1, 1, 1}, 0},   {{0, 0, 0, 0}, 0},    {{4, 1, 1, 1}, 0},   {{2, 1, 1, 1}, 0},
    {{12, 1, 1, 1}, 9},  {{13, 12, 1, 1}, 10}, {{13, 0, 0, 0}, 10}, {{12, 11, 9, 9}, 9},
    {{5, 1, 1, 1}, 1},   {{6, 11, 1, 1}, 1},   {{12, 5, 1, 1}, 9},
    {{11, 1, 1, 1}, 8},  {{9, 9, 1, 1}, 8},    {{9, 10, 1, 1}, 8},  {{10, 10, 8, 1}, 8},
    {{9, 8, 1, 1}, 7},   {{10, 7, 1, 1}, 7},   {{9, 7, 8, 2}, 7},
    {{8, 7, 1, 1}, 6},   {{7, 7, 7, 1}, 6},    {{8, 8, 2, 3}, 6},
    {{10, 1, 1, 1}, 5},  {{9, 2, 1, 1}, 5},    {{9, 3, 1, 1}, 5},   {{10, 4, 0, 1}, 5},
    {{9, 1, 1, 1}, 4},   {{9, 4, 0, 1}, 4},
    {{8, 1, 1, 1}, 3},   {{7, 4, 0, 1}, 3},
    {{2, 8, 1, 1}, 2},   {{2, 2, 1, 1}, 2},    {{3, 1, 1, 1}, 2},   {{2, 7, 4, 0}, 2},
};

} // namespace

TEST(CellClass, RuleGivesTheWorkedClasses) {
    initCellClassTable();
    for (const ClassCase& c : CLASS_CASES) {
        EXPECT_EQ(combineCellClass(c.codes[0], c.codes[1], c.codes[2], c.codes[3]), c.expected)
            << c.codes[0] << "," << c.codes[1] << "," << c.codes[2] << "," << c.codes[3];
        EXPECT_EQ(tableClass(c.codes), c.expected);
    }
}

TEST(CellClass, OrderOfTheCodesDoesNotMatter) {
    initCellClassTable();
    for (const ClassCase& c : CLASS_CASES) {
        std::array<int, 4> p = c.codes;
        // Sorting first lets next_permutation walk every distinct ordering before it returns
        // false.
        std::sort(p.begin(), p.end());
        do {
            EXPECT_EQ(tableClass(p), c.expected) << p[0] << "," << p[1] << "," << p[2] << "," << p[3];
        } while (std::next_permutation(p.begin(), p.end()));
    }
    // Exhaustively: the table is symmetric under swapping any two directions.
    for (int i = 0; i < 65536; ++i) {
        const int c0 = i & 15, c1 = (i >> 4) & 15, c2 = (i >> 8) & 15, c3 = i >> 12;
        const int v = CLASS_COMBINE_TABLE[i];
        // The swaps of directions 0 and 1, 0 and 3, and 1 and 2 together generate every reordering
        // of four codes, so checking these three on every index covers all permutations.
        ASSERT_EQ(CLASS_COMBINE_TABLE[c1 + 16 * c0 + 256 * c2 + 4096 * c3], v) << i;
        ASSERT_EQ(CLASS_COMBINE_TABLE[c3 + 16 * c1 + 256 * c2 + 4096 * c0], v) << i;
        ASSERT_EQ(CLASS_COMBINE_TABLE[c0 + 16 * c2 + 256 * c1 + 4096 * c3], v) << i;
    }
}

TEST(CellClass, TableMatchesRuleAndUnusedCodesReadZero) {
    initCellClassTable();
    for (int i = 0; i < 65536; ++i) {
        const int c[4] = {i & 15, (i >> 4) & 15, (i >> 8) & 15, i >> 12};
        const bool unused = c[0] > 13 || c[1] > 13 || c[2] > 13 || c[3] > 13;
        const int v = CLASS_COMBINE_TABLE[i];
        if (unused) {
            ASSERT_EQ(v, 0) << i;
        } else {
            ASSERT_EQ(v, combineCellClass(c[0], c[1], c[2], c[3])) << i;
            ASSERT_LE(v, 10);
            // Class 1 only arises from codes 5 and 6, which the pattern tables never yield.
            const bool forbiddenCode = std::count(c, c + 4, 5) + std::count(c, c + 4, 6) > 0;
            if (v == 1) {
                ASSERT_TRUE(forbiddenCode) << i;
            }
        }
    }
    // Out-of-range codes give class 0 from the rule itself, not only from the table.
    EXPECT_EQ(combineCellClass(14, 12, 1, 1), 0);
    EXPECT_EQ(combineCellClass(12, 15, 1, 1), 0);
}
