/*
 * Checks transformSquare, the distance between squares and the cells named by the null and empty
 * moves. In the expected results an O stone, or a word with no colour bits, comes back marked X,
 * and bits above the cell and colour survive the identity. On square boards each symmetry must
 * send the n by n cells onto themselves. On a 15 by 10 board, symmetries 3, 4, 6 and 7 are
 * expected to leave a cell where it was.
 */
#include <gtest/gtest.h>

#include "board/types.h"

using namespace quoril;

TEST(Types, TransformSquareOnSquareBoard) {
    // (0, 0) on 15x15 under symmetries 1..7.
    const uint32_t expected[8][2] = {{0, 0}, {14, 0}, {0, 14}, {0, 0}, {14, 14}, {14, 14}, {14, 0}, {0, 14}};
    for (int s = 0; s < 8; ++s) {
        const Move m = transformSquare(squareOf(0, 0) | COLOUR_O, s, 15, 15);
        EXPECT_EQ(m, squareOf(expected[s][0], expected[s][1]) | COLOUR_X) << "symmetry " << s;
    }
}

TEST(Types, TransformSquareIsAGroupActionOnSquareBoards) {
    // Every symmetry is a bijection of the board onto itself.
    for (int n : {5, 15, 20})
        for (int s = 0; s < 8; ++s) {
            bool seen[1024] = {};
            for (int x = 0; x < n; ++x)
                for (int y = 0; y < n; ++y) {
                    const Move m = transformSquare(squareOf(x, y), s, n, n);
                    ASSERT_LT(int(squareX(m)), n);
                    ASSERT_LT(int(squareY(m)), n);
                    // A cell reached twice would mean two squares share one image; with all n*n
                    // images in range and none repeated, the map is a bijection.
                    ASSERT_FALSE(seen[squareOf(m)]);
                    seen[squareOf(m)] = true;
                }
        }
}

TEST(Types, TransformSquareOnRectangularBoard) {
    for (int s : {3, 4, 6, 7})
        EXPECT_EQ(transformSquare(squareOf(3, 7) | COLOUR_O, s, 15, 10), squareOf(3, 7) | COLOUR_X);
    EXPECT_EQ(transformSquare(squareOf(0, 0), 5, 15, 10), squareOf(14, 9) | COLOUR_X);
    EXPECT_EQ(transformSquare(squareOf(0, 0), 1, 15, 10), squareOf(14, 0) | COLOUR_X);
    EXPECT_EQ(transformSquare(squareOf(0, 0), 2, 15, 10), squareOf(0, 9) | COLOUR_X);
    // Upper bits are kept by the identity.
    EXPECT_EQ(transformSquare(0x80000000u | squareOf(2, 2) | COLOUR_O, 0, 15, 15), 0x80000000u | squareOf(2, 2) | COLOUR_X);
}

TEST(Types, SquareDistance) {
    // The expected 4 is the larger of the coordinate gaps 4 and 2, not their sum of 6.
    EXPECT_EQ(squareDistance(squareOf(3, 4), squareOf(7, 2)), 4);
    EXPECT_EQ(squareDistance(squareOf(3, 4), squareOf(3, 4)), 0);
    EXPECT_EQ(squareDistance(squareOf(3, 4) | COLOUR_X, squareOf(7, 2) | COLOUR_O | 0x80000000u), 4);
}

TEST(Types, NullAndEmptyMovesNameNoCell) {
    // Coordinate 31 lies outside every board of side 5 to 20.
    EXPECT_EQ(squareX(NULL_MOVE), 31u);
    EXPECT_EQ(squareY(NULL_MOVE), 31u);
    EXPECT_EQ(NO_MOVE & COLOUR_MASK, 0u);
}
