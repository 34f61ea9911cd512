/*
 * Tests fallbackMove, which gives a move when the search has none to play. It picks the free cell
 * nearest the centre, coloured for the side to move, and passes over excluded cells unless every
 * free cell is excluded. On a full board it returns NO_MOVE. Each case lays its stones X first,
 * alternating, then compares the returned move, colour bits included.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "search/lead.h"
#include "tests/search/search_setup.h"

using namespace quoril;

namespace {

// Builds an exclusion list of every cell on a sizeX by sizeY board except those in kept, scanning
// x outer and y inner; with kept empty, every cell is excluded.
std::vector<uint32_t> allCellsBut(uint32_t sizeX, uint32_t sizeY, std::vector<Square> kept) {
    std::vector<uint32_t> cells;
    for (uint32_t x = 0; x < sizeX; ++x)
        for (uint32_t y = 0; y < sizeY; ++y)
            if (std::find(kept.begin(), kept.end(), squareOf(x, y)) == kept.end()) cells.push_back(squareOf(x, y));
    return cells;
}

} // namespace

// On an even board there are four centre cells and the expected pick is the lowest, 9,9 on 20x20;
// on 20x5 it is 9,2. One stone flips the colour to O, and with 7,7 and 6,7 excluded the next
// nearest, 7,6, is chosen.
TEST(FallbackMove, FreeCellNearestTheCentreForTheSideToMove) {
    struct Case {
        const char* name;
        uint32_t sizeX, sizeY;
        std::vector<std::pair<uint32_t, uint32_t>> stones;  // X first, alternating
        std::vector<uint32_t> excluded;
        Move want;
    } cases[] = {
        {"empty, odd size", 15, 15, {}, {}, squareOf(7, 7) | COLOUR_X},
        {"empty, even size: first of the four", 20, 20, {}, {}, squareOf(9, 9) | COLOUR_X},
        {"rectangle", 20, 5, {}, {}, squareOf(9, 2) | COLOUR_X},
        {"centre taken, O to move", 15, 15, {{7, 7}}, {}, squareOf(6, 7) | COLOUR_O},
        {"centre blocked", 15, 15, {}, {squareOf(7, 7), squareOf(6, 7)}, squareOf(7, 6) | COLOUR_X},
        {"only far corners free", 5, 5, {}, allCellsBut(5, 5, {squareOf(0, 4), squareOf(4, 0)}),
         squareOf(0, 4) | COLOUR_X},
        // Every free cell blocked: any free cell rather than none.
        {"everything blocked", 5, 5, {{0, 0}}, allCellsBut(5, 5, {}), squareOf(0, 1) | COLOUR_O},
    };
    for (const Case& c : cases) {
        auto board = test::newBoard(c.sizeX, c.sizeY);
        uint32_t colour = COLOUR_X;
        for (const auto& [x, y] : c.stones) {
            board->makeMove(squareOf(x, y) | colour);
            // XOR with both colour flags swaps X and O each stone, so the side to move follows
            // from the stone count.
            colour ^= COLOUR_X | COLOUR_O;
        }
        EXPECT_EQ(fallbackMove(*board, c.excluded), c.want) << c.name;
    }
}

// After the board is filled, the last stone is taken back and the same history slot gives its cell
// and colour. With every cell excluded, that single free cell must still come back in the colour
// of the side to move.
TEST(FallbackMove, NoneOnAFullBoard) {
    auto board = test::newBoard(5, 5);
    for (uint32_t x = 0; x < 5; ++x)
        for (uint32_t y = 0; y < 5; ++y) board->makeMove(squareOf(x, y) | ((x + 2 * y) % 4 < 2 ? COLOUR_X : COLOUR_O));
    EXPECT_EQ(fallbackMove(*board, {}), NO_MOVE);
    board->undoMove(board->history[24]);
    const Move last = board->history[24];
    EXPECT_EQ(fallbackMove(*board, allCellsBut(5, 5, {})), squareOf(last) | colourOf(last));
}
