/*
 * Loads every benchmark text onto a 20 by 20 board and checks it against the matching stone lists.
 * It checks the stone count for each colour, that no five is on the board, the side to move and
 * the board's own consistency check. A second test probes single cells of chosen positions, and
 * the order in which loading writes stones into the history.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "data/bench_positions.h"
#include "tests/support/board_fixture.h"

using namespace quoril;

namespace {

// The test treats each comma in a list as one stone, so a list with three commas must load as
// three stones.
size_t pairCount(std::string_view stones) { return size_t(std::count(stones.begin(), stones.end(), ',')); }

} // namespace

TEST(BenchPositions, EveryTextLoadsAsItsStoneList) {
    auto b = test::newBoard(20, 20);
    for (int p = 0; p < BENCH_POSITION_COUNT; ++p) {
        SCOPED_TRACE(p + 1);
        const std::string_view text = BENCH_POSITIONS[p];
        ASSERT_EQ(text.size(), 800u);
        ASSERT_TRUE(b->loadTextBoardAuto(text, COLOUR_X));
        ASSERT_EQ(b->sizeX, 20u);
        // Two stones on one cell in the lists would show as a missing stone here.
        const size_t xs = pairCount(BENCH_STONES[p].xStones), os = pairCount(BENCH_STONES[p].oStones);
        EXPECT_EQ(b->moveCount, xs + os);
        size_t xOnBoard = 0;
        for (uint64_t i = 0; i < b->moveCount; ++i) xOnBoard += (b->history[i] & COLOUR_MASK) == COLOUR_X;
        EXPECT_EQ(xOnBoard, xs);
        EXPECT_EQ(b->current->classCount[0][10] + b->current->classCount[1][10], 0);  // no five
        EXPECT_EQ(b->sideToMove, 1);
        EXPECT_TRUE(b->isConsistent());
    }
}

TEST(BenchPositions, StonesSitWhereTheListsPutThem) {
    auto b = test::newBoard(20, 20);
    struct Case {
        int position;
        uint32_t x, y;
        uint32_t colour;
    } cases[] = {
        {1, 7, 9, COLOUR_X},  {1, 9, 8, COLOUR_X},   {1, 9, 10, COLOUR_O}, {1, 9, 9, 0},
        {6, 12, 2, COLOUR_X}, {6, 0, 12, COLOUR_O},  {28, 0, 15, COLOUR_X}, {39, 18, 7, COLOUR_O},
        {39, 7, 15, COLOUR_X}, {35, 2, 3, COLOUR_O},
    };
    // Position numbers count from 1, hence the minus one; a colour of 0 expects an empty cell, as
    // at (9, 9) in position 1.
    for (const Case& c : cases) {
        ASSERT_TRUE(b->loadTextBoardAuto(BENCH_POSITIONS[c.position - 1], COLOUR_X));
        EXPECT_EQ(uint32_t(b->cells[squareOf(c.x, c.y)]), c.colour) << c.position << ": " << c.x << "," << c.y;
    }
    // Position 1 in cell order: x first, then y.
    ASSERT_TRUE(b->loadTextBoardAuto(BENCH_POSITIONS[0], COLOUR_X));
    // The history follows this scan of cells rather than any order of play, so its first entry
    // here is an O stone.
    EXPECT_EQ(b->history[0], squareOf(7, 8) | COLOUR_O);
    EXPECT_EQ(b->history[1], squareOf(7, 9) | COLOUR_X);
    EXPECT_EQ(b->history[2], squareOf(7, 10) | COLOUR_O);
}
