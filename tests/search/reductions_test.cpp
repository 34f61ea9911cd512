/*
 * Checks the reduction tables that initReductions fills for a given caution: worked cells at
 * chosen depths and move counts, the cells that stay fixed at every caution, the move-count limit
 * rows, and the lookups that clamp their arguments. The tables are process-wide and each
 * initReductions call overwrites them, so every test calls it before it reads anything.
 */
#include <gtest/gtest.h>

#include "search/reductions.h"

using namespace quoril;

namespace {

// The move-count columns each checked row is read at; 63 is the last index the loops below use for
// that dimension.
const int MOVE_COUNTS[6] = {2, 4, 8, 16, 32, 63};

// Reads six cells of one row with the second index held at 0, e.g. expectRow(0, 8, ...) compares
// cells [0][0][8][2], [8][4] up to [8][63]; `what` labels a failure.
void expectRow(int pv, int depth, const int (&expected)[6], const char* what) {
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(REDUCTION_TABLE[pv][0][depth][MOVE_COUNTS[i]], expected[i])
            << what << ": depth " << depth << " moveCount " << MOVE_COUNTS[i];
}

} // namespace

TEST(Reductions, WorkedValues) {
    initReductions(2);
    expectRow(0, 2, {1, 1, 2, 2, 2, 2}, "caution 2");
    expectRow(0, 8, {2, 2, 3, 3, 4, 5}, "caution 2");
    expectRow(0, 16, {2, 3, 3, 4, 5, 6}, "caution 2");
    expectRow(0, 63, {2, 3, 5, 6, 7, 8}, "caution 2");
    expectRow(1, 63, {0, 0, 2, 3, 4, 5}, "caution 2, PV");
    // At depth 8 and move count 8, second index 1 lowers 3 to 2, while first index 1 gives 0 for
    // both.
    EXPECT_EQ(REDUCTION_TABLE[0][0][8][8], 3);
    EXPECT_EQ(REDUCTION_TABLE[0][1][8][8], 2);
    EXPECT_EQ(REDUCTION_TABLE[1][0][8][8], 0);
    EXPECT_EQ(REDUCTION_TABLE[1][1][8][8], 0);

    // The same deepest row falls to 5 at move count 63 with caution 0 and rises to 27 with caution
    // 4.
    initReductions(0);
    expectRow(0, 63, {2, 2, 3, 4, 5, 5}, "caution 0");
    initReductions(4);
    expectRow(0, 63, {5, 10, 14, 18, 23, 27}, "caution 4");
}

TEST(Reductions, FixedCellsAndMoveCountRows) {
    const int32_t rows[2][16] = {
        {0, 1, 2, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 15, 16, 18},
        {1, 1, 3, 4, 6, 9, 11, 14, 17, 20, 23, 27, 30, 34, 38, 42},
    };
    // These cells and rows are checked at three cautions because none of them may depend on it.
    for (unsigned caution : {0u, 2u, 4u}) {
        initReductions(caution);
        for (int d = 1; d < 64; ++d) {
            EXPECT_EQ(REDUCTION_TABLE[0][0][d][1], 1);
            EXPECT_EQ(REDUCTION_TABLE[0][1][d][1], 0);
            EXPECT_EQ(REDUCTION_TABLE[1][0][d][1], 0);
            EXPECT_EQ(REDUCTION_TABLE[1][1][d][1], 0);
        }
        for (int p = 0; p < 2; ++p)
            for (int i = 0; i < 2; ++i)
                for (int k = 0; k < 64; ++k) {
                    // Depth 0 and move count 0 give no reduction in any table.
                    EXPECT_EQ(REDUCTION_TABLE[p][i][0][k], 0);
                    EXPECT_EQ(REDUCTION_TABLE[p][i][k][0], 0);
                }
        for (int i = 0; i < 2; ++i)
            for (int d = 0; d < 16; ++d) EXPECT_EQ(MOVE_COUNT_ROWS[i][d], rows[i][d]) << caution;
    }
}

TEST(Reductions, LookupsClampAndOddCautionCountsAsDefault) {
    initReductions(7);
    EXPECT_EQ(REDUCTION_TABLE[0][0][63][63], 8);  // as caution 2
    EXPECT_EQ(reduction(false, false, 200, 500), REDUCTION_TABLE[0][0][63][63]);
    EXPECT_EQ(reduction(true, false, 8, 8), 0);
    // 42 is the last entry of rows[1] and 3 is rows[0][4], so the depth is clamped to the 16-entry
    // row.
    EXPECT_EQ(moveCountLimit(true, 99), 42);
    EXPECT_EQ(moveCountLimit(false, 4), 3);
}
