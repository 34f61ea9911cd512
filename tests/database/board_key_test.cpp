#include <gtest/gtest.h>

#include <vector>

#include "database/record.h"
#include "tests/support/board_fixture.h"

using namespace quoril;

// The board keys its position by its history; a corner stone folds onto (0, 0).
TEST(BoardDatabaseKey, KeysTheHistoryCanonically) {
    auto b = test::newBoard(15, 15);
    b->makeMove(squareOf(14, 14) | COLOUR_X);
    const DbRecord key = b->databaseKey();
    const std::vector<uint8_t> expected = {0x05, 0x00, 0x01, 0x0F, 0x0F, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(key.size, expected.size());
    EXPECT_EQ(std::vector<uint8_t>(key.data(), key.data() + key.size), expected);

    b->makeMove(squareOf(7, 7) | COLOUR_O);
    const std::vector<Move> moves = {squareOf(14, 14) | COLOUR_X, squareOf(7, 7) | COLOUR_O};
    const DbRecord viaList = makeDbRecord(moves, 15, 15);
    const DbRecord viaBoard = b->databaseKey();
    ASSERT_EQ(viaBoard.size, viaList.size);
    EXPECT_EQ(std::vector<uint8_t>(viaBoard.data(), viaBoard.data() + viaBoard.size),
              std::vector<uint8_t>(viaList.data(), viaList.data() + viaList.size));
}
