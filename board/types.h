// Small encodings shared by every subsystem: cells, moves, scores, directions, symmetries.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace quoril {

// A Square is x << 5 | y: rows of constant x have a stride of 32 whatever the board width.
using Square = uint32_t;
// A Move is a Square in bits 0-9 and the colour in bits 10-11; generated moves keep upper bits.
using Move = uint32_t;
using Score = int32_t;

constexpr Score SCORE_WIN = 32000;
constexpr Score SCORE_FORCED_LIMIT = 31743;
constexpr Score SCORE_INFINITE = 32001;
constexpr Score SCORE_NONE = 32002;

// A colour is written one way everywhere: the bits it has in a move word and in a board cell.
// Arrays with one row per colour (class counts, threat lists, four flags) take its colourIndex.
using Colour = uint32_t;
constexpr Colour COLOUR_X = 0x400;
constexpr Colour COLOUR_O = 0x800;
constexpr uint32_t COLOUR_MASK = 0xc00;
constexpr int COLOUR_INDEX_X = 0;
constexpr int COLOUR_INDEX_O = 1;
constexpr int colourIndex(Colour c) { return c == COLOUR_X ? COLOUR_INDEX_X : COLOUR_INDEX_O; }
constexpr Colour otherColour(Colour c) { return c ^ COLOUR_MASK; }
constexpr Move NO_MOVE = 0;
constexpr Move NULL_MOVE = 0x3ff;

constexpr int MIN_BOARD_SIZE = 5;
constexpr int MAX_BOARD_SIZE = 20;

// Step of each direction in Square units: x+1, y+1, (x+1, y-1), (x+1, y+1).
constexpr int32_t DIRECTION_STEPS[4] = {32, 1, 31, 33};

constexpr uint32_t squareOf(uint32_t x, uint32_t y) { return (x << 5) | y; }
// The fields of a move word.
constexpr Move SQUARE_MASK = 0x3ff;
constexpr Move MOVE_IDENTITY_MASK = 0xfff;  // Square and colour: what tells two moves apart
constexpr Square squareOf(Move move) { return move & SQUARE_MASK; }
constexpr Colour colourOf(Move move) { return move & COLOUR_MASK; }
constexpr Move moveIdentity(Move move) { return move & MOVE_IDENTITY_MASK; }
constexpr bool sameMove(Move a, Move b) { return ((a ^ b) & MOVE_IDENTITY_MASK) == 0; }
// Index of the tables with one entry per coloured move (the hash keys and the search histories):
// an X move gives 1,024 + Square, an O move the Square itself.
constexpr uint32_t historyIndex(Move move) { return move & 0x7ff; }
constexpr uint32_t squareX(uint32_t move) { return (move >> 5) & 31; }
constexpr uint32_t squareY(uint32_t move) { return move & 31; }
constexpr bool isForcedScore(Score s) { return s > SCORE_FORCED_LIMIT || s < -SCORE_FORCED_LIMIT; }

// The place of one cell on a diagonal line.
struct LinePlace {
    uint32_t line;
    uint32_t position;
    uint32_t colour;
};

// Image of the move's Square under a symmetry (0-7); colour bits become 0x400, other bits kept.
// On a board that is not square, symmetries 3, 4, 6 and 7 leave every cell in place.
constexpr Move transformSquare(Move move, int symmetry, int sizeX, int sizeY) {
    const uint32_t x = squareX(move), y = squareY(move);
    const Move rest = move & ~MOVE_IDENTITY_MASK;
    const uint32_t sx = uint32_t(sizeX), sy = uint32_t(sizeY);
    uint32_t nx = x, ny = y;
    const bool square = sizeX == sizeY;
    switch (symmetry) {
    case 1: nx = sx - 1 - x; break;
    case 2: ny = sy - 1 - y; break;
    case 3: if (square) { nx = y; ny = x; } break;
    case 4: if (square) { nx = sx - 1 - y; ny = sx - 1 - x; } break;
    case 5: nx = sx - 1 - x; ny = sy - 1 - y; break;
    case 6: if (square) { nx = sx - 1 - y; ny = x; } break;
    case 7: if (square) { nx = y; ny = sx - 1 - x; } break;
    default: break;
    }
    return rest | COLOUR_X | (squareOf(nx, ny) & SQUARE_MASK);
}

// Chebyshev distance of two Squares; colour and upper bits are ignored.
constexpr int squareDistance(Move a, Move b) {
    const int dx = int(squareX(a)) - int(squareX(b));
    const int dy = int(squareY(a)) - int(squareY(b));
    const int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    return ax > ay ? ax : ay;
}

} // namespace quoril
