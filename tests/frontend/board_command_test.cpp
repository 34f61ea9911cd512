#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "frontend/board_command.h"
#include "tests/support/board_fixture.h"

using namespace quoril;

TEST(BoardCommandText, TextOfTheStones) {
    struct Case {
        const char* list;
        uint32_t w, h;
        bool boardForm;
        const char* text;
    } cases[] = {
        {"0,0,1,0", 15, 15, true, "board\n7,7,1\n8,7,2\ndone"},
        {"0,0", 15, 15, false, "yxboard\n7,7,1\ndone"},
        {"0,0", 15, 15, true, "board\n7,7,2\ndone"},  // the last stone is always the opponent's
        {"0,0,1,1,-1,2", 20, 20, false, "yxboard\n10,10,1\n11,11,2\n9,12,1\ndone"},
        {"0,0,1", 15, 15, false, "yxboard\ndone"},  // an odd count of numbers
        {"0,0,1", 15, 15, true, "board\ndone"},
        {"", 15, 15, true, "board\ndone"},
        {"2,-3", 10, 6, false, "yxboard\n7,0,1\ndone"},  // halves of each size
        // The yxboard text shows any pair as it is; nothing is played.
        {"-9,0", 15, 15, false, "yxboard\n-2,7,1\ndone"},
        {"0,0,0,0", 15, 15, false, "yxboard\n7,7,2\n7,7,1\ndone"},
        {"9223372036854775807,0", 15, 15, false, "yxboard\n9223372036854775807,7,1\ndone"},
        // Placing such stones would corrupt the board: the whole list is refused.
        {"0,0,8,0", 15, 15, true, "board\ndone"},
        {"0,0,0,-8", 15, 15, true, "board\ndone"},
        {"0,0,1,0,0,0", 15, 15, true, "board\ndone"},
        {"9223372036854775807,0", 15, 15, true, "board\ndone"},
        {"7,7,-7,-7", 15, 15, true, "board\n14,14,1\n0,0,2\ndone"},
    };
    for (const Case& c : cases) {
        auto b = test::newBoard(c.w, c.h);
        EXPECT_EQ(boardCommandText(c.list, *b, c.boardForm), c.text) << c.list;
    }
}

TEST(BoardCommandText, BoardFormPlaysTheStones) {
    auto b = test::newBoard(15, 15);
    b->makeMove(squareOf(0, 0) | COLOUR_X);  // replaced: the board is reset first
    boardCommandText("0,0,1,0", *b, true);
    EXPECT_EQ(b->moveCount, 2u);
    EXPECT_EQ(b->cells[squareOf(7, 7)], int32_t(COLOUR_X));
    EXPECT_EQ(b->cells[squareOf(8, 7)], int32_t(COLOUR_O));
    EXPECT_EQ(b->cells[squareOf(0, 0)], 0);
    EXPECT_EQ(b->firstMoverColour, COLOUR_X);
    EXPECT_EQ(b->sideToMove, 1);
    EXPECT_TRUE(b->isConsistent());

    // An odd number of stones: the opponent moved first, as O.
    boardCommandText("0,0,1,0,2,0", *b, true);
    EXPECT_EQ(b->moveCount, 3u);
    EXPECT_EQ(b->cells[squareOf(7, 7)], int32_t(COLOUR_O));
    EXPECT_EQ(b->cells[squareOf(8, 7)], int32_t(COLOUR_X));
    EXPECT_EQ(b->cells[squareOf(9, 7)], int32_t(COLOUR_O));
    EXPECT_EQ(b->firstMoverColour, COLOUR_O);
    EXPECT_TRUE(b->isConsistent());
}

TEST(BoardCommandText, RefusedListsLeaveTheBoardAlone) {
    for (const char* list : {"0,0,1", "0,0,8,0", "1,1,1,1"}) {
        auto b = test::newBoard(15, 15);
        b->makeMove(squareOf(3, 3) | COLOUR_X);
        boardCommandText(list, *b, true);
        EXPECT_EQ(b->moveCount, 1u) << list;
        EXPECT_EQ(b->cells[squareOf(3, 3)], int32_t(COLOUR_X)) << list;
    }
    // yxboard never touches the board.
    auto b = test::newBoard(15, 15);
    boardCommandText("0,0,1,0", *b, false);
    EXPECT_EQ(b->moveCount, 0u);
}
