// Small positions drawn as pictures for the forced-win and move-generator tests.
#pragma once

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/movegen.h"
#include "tests/support/board_fixture.h"

namespace quoril::test {

inline Move cell(uint32_t x, uint32_t y, uint32_t colour = COLOUR_X) { return squareOf(x, y) | colour; }

// Row j of the picture is y = j, character i is x = i: 'x' an X stone, 'o' an O stone, anything
// else empty. Rows and characters left out are empty. Stones go down row by row, left to right;
// the side to move is set afterwards (1 X, 0 O).
inline std::unique_ptr<Board> drawBoard(uint32_t sizeX, uint32_t sizeY, const std::vector<std::string>& rows,
                                        uint8_t sideToMove = 1) {
    auto b = newBoard(sizeX, sizeY);
    for (uint32_t y = 0; y < rows.size(); ++y)
        for (uint32_t x = 0; x < rows[y].size(); ++x) {
            if (rows[y][x] == 'x') b->makeMove(cell(x, y, COLOUR_X));
            if (rows[y][x] == 'o') b->makeMove(cell(x, y, COLOUR_O));
        }
    b->sideToMove = sideToMove;
    return b;
}

inline std::unique_ptr<Board> drawBoard(uint32_t sizeX, uint32_t sizeY, std::initializer_list<const char*> rows,
                                        uint8_t sideToMove = 1) {
    return drawBoard(sizeX, sizeY, std::vector<std::string>(rows.begin(), rows.end()), sideToMove);
}

// The same picture with the colours exchanged.
inline std::vector<std::string> swapped(std::initializer_list<const char*> rows) {
    std::vector<std::string> v(rows.begin(), rows.end());
    for (std::string& r : v)
        for (char& c : r) c = c == 'x' ? 'o' : c == 'o' ? 'x' : c;
    return v;
}

inline int classOf(const Board& b, uint32_t x, uint32_t y, uint32_t colour) {
    const Square s = squareOf(x, y);
    return colour == COLOUR_X ? int(b.xClass(s)) : int(b.oClass(s));
}

inline int classCount(const Board& b, uint32_t colour, int cls) {
    return b.current->classCount[colour == COLOUR_X ? 0 : 1][cls];
}

// A 20 by 20 picture with an X stone on every cell whose (x + 2y) mod 7 is one of the residues:
// diagonal bands that crowd X's threat list far past the 400 places of a move list. {2, 3, 4}
// lays open threes (604 entries, most of them open-four cells); {0, 1} lays twos (498 entries,
// open threes only).
inline std::vector<std::string> crowdedBands(std::initializer_list<uint32_t> residues) {
    std::vector<std::string> rows(20, std::string(20, '.'));
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 20; ++x)
            for (uint32_t r : residues)
                if ((x + 2 * y) % 7 == r) rows[y][x] = 'x';
    return rows;
}

// The values with each Square kept once, at its first place.
inline std::vector<Move> firstOfEachSquare(const std::vector<Move>& moves) {
    std::vector<Move> kept;
    std::vector<bool> seen(1024);
    for (Move m : moves)
        if (!seen[squareOf(m)]) {
            seen[squareOf(m)] = true;
            kept.push_back(m);
        }
    return kept;
}

// Generator output as move words.
using Gen = ScoredMove* (*)(const Board&, ScoredMove*, ScoredMove*);
inline std::vector<Move> run(Gen gen, const Board& b, size_t room = 4000) {
    std::vector<ScoredMove> out(room);
    ScoredMove* end = gen(b, out.data(), out.data() + room);
    std::vector<Move> moves;
    for (ScoredMove* p = out.data(); p != end; ++p) moves.push_back(p->move);
    return moves;
}

// Square and colour of each move (its moveIdentity).
inline std::vector<Move> cellsOf(const std::vector<Move>& moves) {
    std::vector<Move> v;
    for (Move m : moves) v.push_back(moveIdentity(m));
    return v;
}

inline std::vector<Move> cellsOf(const MoveList& list) {
    std::vector<Move> v;
    for (const ScoredMove& m : list) v.push_back(moveIdentity(m.move));
    return v;
}

inline std::vector<uint32_t> entriesOf(const ThreatList& list) {
    return std::vector<uint32_t>(list.entries, list.entries + list.count);
}

inline std::string cellName(Move m) {
    return std::to_string(squareX(m)) + "," + std::to_string(squareY(m)) + ((m & COLOUR_MASK) == COLOUR_O ? "o" : "x");
}

inline std::string namesOf(const std::vector<Move>& moves) {
    std::string s;
    for (Move m : moves) s += cellName(m) + " ";
    return s;
}

} // namespace quoril::test
