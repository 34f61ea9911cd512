/*
 * Checks Board through its public fields and calls: sizes and line geometry, cell values, make and
 * undo, lazy and null moves, the hash, reset and copying, and the debug checks. Every test builds
 * its own board with newBoard, so no test depends on another. The central check is
 * expectSameState, which compares a board kept up to date by makes and undos with one rebuilt by
 * copyCellsFrom from the same stones. RandomGamesMatchARebuiltBoard runs that comparison after
 * each step of random games on six board sizes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "board/board.h"
#include "board/zobrist.h"
#include "tests/support/board_fixture.h"

using namespace quoril;
using quoril::test::newBoard;

namespace {

// The colour bits are ORed onto the square. Only the death test passes neither colour or both.
Move at(uint32_t x, uint32_t y, uint32_t colour) { return squareOf(x, y) | colour; }

// Cell, colour, direction and class of every entry. Key masks are left out: a cell outside every
// refresh keeps the key cells it was read with.
std::vector<ThreatEntry> sortedEntries(const ThreatList& list) {
    // Only the first count entries are live. Sorting makes the comparison independent of the order
    // in which the two boards appended their entries.
    std::vector<ThreatEntry> v(list.entries, list.entries + list.count);
    for (ThreatEntry& e : v) e &= 0x78003fffu;
    std::sort(v.begin(), v.end());
    return v;
}

// Everything the incremental updates must keep equal to a board built from the same stones.
void expectSameState(const Board& a, const Board& b, const char* where) {
    SCOPED_TRACE(where);
    ASSERT_EQ(a.moveCount, b.moveCount);
    for (uint32_t x = 0; x < a.sizeX; ++x) {
        ASSERT_EQ(a.emptyRows[x], b.emptyRows[x]) << "row " << x;
        for (uint32_t y = 0; y < a.sizeY; ++y) {
            const Square s = squareOf(x, y);
            ASSERT_EQ(a.cells[s], b.cells[s]) << x << "," << y;
            // The class indexes a make keeps nibble by nibble are those of the words.
            ASSERT_EQ(a.classIndex[s], classIndexOf(a.patternWords[s])) << x << "," << y;
            // Cell types and pattern codes are compared on empty cells only. Occupied cells are
            // checked through cells and classIndex alone.
            if (!a.cells[s]) {
                ASSERT_EQ(a.cellType[s], b.cellType[s]) << x << "," << y;
                // Codes may lag behind around sixes (a cell left out of the refresh keeps the
                // code read last), but only among the codes that carry no shape.
                for (int d = 0; d < 4; ++d)
                    for (int shift : {0, 8}) {
                        const uint32_t ca = a.patternWords[s][d] >> shift & 0xff, cb = b.patternWords[s][d] >> shift & 0xff;
                        if (ca > 4 || cb > 4) {
                            ASSERT_EQ(ca, cb) << x << "," << y << " dir " << d;
                        }
                    }
            }
        }
    }
    // Only the current records are compared, not the earlier records on either stack.
    const BoardState &ra = *a.current, &rb = *b.current;
    for (int c = 0; c < 2; ++c) {
        // Which stone of a five has class 10 depends on the order of play; empty cells do not.
        for (int k = 1; k < 10; ++k) ASSERT_EQ(ra.classCount[c][k], rb.classCount[c][k]) << c << " class " << k;
        ASSERT_EQ(ra.fourFlag[c], rb.fourFlag[c]);
        ASSERT_EQ(sortedEntries(ra.threats[c]), sortedEntries(rb.threats[c])) << "list " << c;
        ASSERT_FALSE(ra.threats[c].hasDuplicate());
    }
    // The whole row array is compared byte for byte, including the rows around the board, so both
    // sides must keep those rows the same as well.
    ASSERT_EQ(0, std::memcmp(ra.candidateRows.rows, rb.candidateRows.rows, sizeof ra.candidateRows.rows));
    // b is a rebuilt board: its hash carries the side key when O is to move.
    ASSERT_EQ(ra.hash, rb.hash ^ (b.sideToMove == 0 ? SIDE_TO_MOVE_KEY : 0));
}

} // namespace

// With X moving first, an empty board has side 1 to move. Every one of the 225 cells counts in
// class 0 for each colour.
TEST(Board, InitBuildsAnEmptyPosition) {
    auto b = newBoard(15, 15);
    EXPECT_EQ(b->sideToMove, 1);
    EXPECT_EQ(b->firstMoverColour, COLOUR_X);
    EXPECT_EQ(b->extendedProtocol, 0u);
    EXPECT_EQ(b->moveCount, 0u);
    EXPECT_EQ(b->startPly, 0u);
    EXPECT_EQ(b->worker, nullptr);
    EXPECT_EQ(b->current, &b->states[0]);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(b->current->classCount[c][0], 225);
        for (int k = 1; k < CLASS_COUNT; ++k) EXPECT_EQ(b->current->classCount[c][k], 0);
        EXPECT_EQ(b->current->threats[c].count, 0u);
    }
    EXPECT_TRUE(b->isConsistent());
}

// Each refused size, whether too small, too large or zero on either side, must leave the board
// untouched: still 15 wide with its one stone. The last two calls show that 5 and 20 are both
// accepted.
TEST(Board, InitRefusesSizesOutsideFiveToTwenty) {
    auto b = newBoard(15, 15);
    b->makeMove(at(7, 7, COLOUR_X));
    for (auto [x, y] : {std::pair{4u, 15u}, {15u, 21u}, {0u, 0u}, {21u, 21u}, {20u, 4u}}) {
        EXPECT_FALSE(b->init(x, y)) << x << "x" << y;
        EXPECT_EQ(b->sizeX, 15u);
        EXPECT_EQ(b->moveCount, 1u);
    }
    EXPECT_TRUE(b->init(5, 20));
    EXPECT_TRUE(b->init(20, 5));
}

// A 15 by 20 board has 34 diagonals. Their lengths rise 1 to 15 for k 0 to 14, stay 15 for k 15 to
// 19, then fall as 34 - k, so k = 33 gives 1. The square 15 board has 29 lines, peaking at k = 14.
TEST(Board, DiagonalLineLengths) {
    auto b = newBoard(15, 20);
    for (uint32_t k = 0; k < 34; ++k) {
        const uint32_t expected = k < 15 ? k + 1 : (k < 20 ? 15 : 34 - k);
        EXPECT_EQ(b->diagonalLines[k].length, expected) << k;
        EXPECT_EQ(b->antiDiagonalLines[k].length, expected) << k;
    }
    b->init(15, 15);
    for (uint32_t k = 0; k < 29; ++k) EXPECT_EQ(b->diagonalLines[k].length, k < 15 ? k + 1 : 29 - k);
}

// Each case pairs a cell with the line number and position the board reports for it. The colour of
// the move must pass through unchanged.
TEST(Board, DiagonalPlaces) {
    auto b = newBoard(15, 15);
    struct Case { uint32_t x, y, line, position; bool anti; } cases[] = {
        {5, 3, 8, 5, false}, {10, 12, 22, 2, false}, {5, 3, 16, 3, true}, {3, 5, 12, 3, true},
    };
    for (const Case& c : cases) {
        const LinePlace p = c.anti ? b->antiDiagonalOf(at(c.x, c.y, COLOUR_O)) : b->diagonalOf(at(c.x, c.y, COLOUR_O));
        EXPECT_EQ(p.line, c.line);
        EXPECT_EQ(p.position, c.position);
        EXPECT_EQ(p.colour, COLOUR_O);
    }
    // Transform 1 sends the corner (0, 0) to (14, 0) on a 15-wide board, keeping either colour
    // bit.
    EXPECT_EQ(b->transformMove(at(0, 0, COLOUR_O), 1), at(14, 0, COLOUR_O));
    EXPECT_EQ(b->transformMove(at(0, 0, COLOUR_X), 1), at(14, 0, COLOUR_X));
}

TEST(Board, CellValues) {
    struct Case { uint32_t w, h, x, y; int32_t value; } cases[] = {
        {15, 15, 0, 0, -630}, {15, 15, 0, 7, -286}, {15, 15, 7, 7, 806},
        {20, 20, 0, 0, -806}, {20, 20, 9, 9, 630}, {20, 20, 10, 10, 630},
        {15, 20, 0, 0, -714}, {15, 20, 14, 19, -714}, {15, 20, 7, 9, 722},
        {5, 5, 0, 0, 0}, {5, 5, 2, 2, 0},
    };
    // A fresh board per case, since cell values depend on the board's size.
    for (const Case& c : cases) {
        auto b = newBoard(c.w, c.h);
        EXPECT_EQ(b->cellValue[squareOf(c.x, c.y)], c.value) << c.w << "x" << c.h << " (" << c.x << "," << c.y << ")";
    }
}

TEST(Board, ShortDiagonalsKeepTheUntouchedWord) {
    auto b = newBoard(15, 15);
    // The centre cell's direction 0 word starts as the table's first entry. Direction 2 of (0, 2)
    // is left at EMPTY_PATTERN_WORD.
    EXPECT_EQ(b->patternWords[squareOf(7, 7)][0], LINE_PATTERN_TABLE[0]);
    EXPECT_EQ(b->patternWords[squareOf(0, 2)][2], EMPTY_PATTERN_WORD);
}

TEST(Board, MakeAndUndoRestoreEverything) {
    auto b = newBoard(15, 15);
    for (Move m : {at(7, 7, COLOUR_X), at(8, 8, COLOUR_O), at(6, 7, COLOUR_X), at(8, 7, COLOUR_O)}) b->makeMove(m);
    // memcpy copies sizeof of the board's own field, so each buffer must be at least as large as
    // that field.
    auto cells = std::make_unique<int32_t[]>(704);
    auto words = std::make_unique<uint64_t[]>(704 * 4);
    auto types = std::make_unique<uint16_t[]>(640);
    std::memcpy(cells.get(), b->cells, sizeof b->cells);
    std::memcpy(words.get(), b->patternWords, sizeof b->patternWords);
    std::memcpy(types.get(), b->cellType, sizeof b->cellType);
    auto indexes = std::make_unique<uint32_t[]>(640);
    std::memcpy(indexes.get(), b->classIndex, sizeof b->classIndex);
    uint32_t rows[32];
    std::memcpy(rows, b->emptyRows, sizeof rows);
    const BoardState* record = b->current;
    const uint64_t hash = b->hash(), nodes = b->nodes, count = b->moveCount;
    // The third move, in the corner (0, 0), is far from the stones, so one case touches a mostly
    // empty region.
    for (Move m : {at(5, 7, COLOUR_X), at(9, 9, COLOUR_O), at(0, 0, COLOUR_X)}) {
        b->makeMove(m);
        b->undoMove(m);
        EXPECT_EQ(0, std::memcmp(b->cells, cells.get(), sizeof b->cells));
        EXPECT_EQ(0, std::memcmp(b->emptyRows, rows, sizeof rows));
        // Whole words, stale ones included: undoing puts back what the stone overwrote.
        for (int i = 0; i < 704 * 4; ++i) ASSERT_EQ(b->patternWords[i / 4][i % 4], words[i]) << i;
        EXPECT_EQ(0, std::memcmp(b->cellType, types.get(), sizeof b->cellType));
        EXPECT_EQ(0, std::memcmp(b->classIndex, indexes.get(), sizeof b->classIndex));
        EXPECT_EQ(b->moveCount, count);
        EXPECT_EQ(b->current, record);
        EXPECT_EQ(b->hash(), hash);
    }
    // Each make counts one node and undo counts none: three makes add 3.
    EXPECT_EQ(b->nodes, nodes + 3);
}

TEST(Board, SideToMoveFollowsTheStoneColour) {
    auto b = newBoard(15, 15);
    EXPECT_EQ(b->makeMove(at(7, 7, COLOUR_X)), 0);
    // The side to move follows the move's colour bit. Two X stones in a row both leave side 0.
    EXPECT_EQ(b->makeMove(at(3, 3, COLOUR_X)), 0);  // absolute, not toggled
    EXPECT_EQ(b->sideToMove, 0);
    EXPECT_EQ(b->makeMove(at(8, 8, COLOUR_O)), 1);
    b->undoMove(at(8, 8, COLOUR_O));
    EXPECT_EQ(b->sideToMove, 0);
}

TEST(Board, HashIsTheXorOfStoneKeys) {
    const Square s = squareOf(7, 7), t = squareOf(3, 9);
    // X stones use keys from 1024 up and O stones keys below 1024, the same split as historyIndex.
    // Because XOR commutes, either order of play gives the same hash.
    const uint64_t expected = ZOBRIST_KEYS[1024 + s] ^ ZOBRIST_KEYS[t];
    auto b = newBoard(15, 15);
    b->makeMove(s | COLOUR_X);
    b->makeMove(t | COLOUR_O);
    EXPECT_EQ(b->hash(), expected);
    b->reset();
    b->makeMove(t | COLOUR_O);
    b->makeMove(s | COLOUR_X);
    EXPECT_EQ(b->hash(), expected);
}

// Candidate bits are indexed with an offset of 3 on both axes. The expected set is the 24 cells
// around the stone within 2, plus the 8 points at distance 3 on its lines: 32 in all.
TEST(Board, FirstStoneMarksItsStar) {
    auto b = newBoard(15, 15);
    b->makeMove(at(7, 7, COLOUR_X));
    std::vector<std::pair<int, int>> got;
    for (int x = 0; x < 15; ++x)
        for (int y = 0; y < 15; ++y)
            if ((b->current->candidateRows.rows[x + 3] >> (y + 3) & 1) && b->isEmptyCell(squareOf(x, y))) got.push_back({x, y});
    std::vector<std::pair<int, int>> expected;
    for (int x = 0; x < 15; ++x)
        for (int y = 0; y < 15; ++y) {
            const int dx = std::abs(x - 7), dy = std::abs(y - 7);
            const bool inSquare = dx <= 2 && dy <= 2 && (dx || dy);
            const bool star = (dx == 3 || dx == 0) && (dy == 3 || dy == 0) && (dx || dy);
            if (inSquare || star) expected.push_back({x, y});
        }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got.size(), 32u);
    EXPECT_EQ(b->nodes, 1u);
}

TEST(Board, LazyAndNullMoves) {
    auto b = newBoard(15, 15);
    auto made = newBoard(15, 15);
    b->makeMove(at(7, 7, COLOUR_X));
    made->makeMove(at(7, 7, COLOUR_X));
    const uint64_t hash = b->hash();
    const Move m = at(8, 8, COLOUR_O);

    // A lazy push changes the hash by the stone's key at once. The undo below must leave the cell
    // types as if nothing had been played.
    b->pushLazyMove(m);
    EXPECT_EQ(b->hash(), hash ^ ZOBRIST_KEYS[historyIndex(m)]);
    b->undoMove(m);
    EXPECT_EQ(0, std::memcmp(b->cellType, made->cellType, sizeof b->cellType));
    EXPECT_EQ(b->moveCount, 1u);
    EXPECT_EQ(b->sideToMove, made->sideToMove);

    // Lazy push + apply gives the same record as a plain make, and counts one node the same.
    made->makeMove(m);
    // The first lazy push was also counted as a node, hence made->nodes + 1.
    b->pushLazyMove(m);
    b->applyPendingMove();
    EXPECT_EQ(b->nodes, made->nodes + 1);  // b also counted the first lazy push
    expectSameState(*b, *made, "lazy vs make");
    EXPECT_EQ(b->current->accumulator, made->current->accumulator);
    b->applyPendingMove();  // placed record: nothing happens
    EXPECT_EQ(b->moveCount, 2u);
    b->undoMove(m);
    made->undoMove(m);

    const uint64_t nodes = b->nodes;
    // A null move only toggles SIDE_TO_MOVE_KEY and counts no node. Threats and class counts carry
    // over unchanged from the previous record.
    b->makeNullMove();
    EXPECT_EQ(b->hash(), hash ^ SIDE_TO_MOVE_KEY);
    EXPECT_EQ(b->nodes, nodes);
    EXPECT_EQ(sortedEntries(b->current->threats[0]), sortedEntries(made->current->threats[0]));
    EXPECT_EQ(0, std::memcmp(b->current->classCount, made->current->classCount, sizeof b->current->classCount));
    b->applyPendingMove();  // null record: nothing happens
    EXPECT_EQ(b->moveCount, 1u);
    b->undoNullMove();
    // The record after the one real stone is states[1].
    EXPECT_EQ(b->current, &b->states[1]);
    EXPECT_EQ(b->sideToMove, made->sideToMove);
}

TEST(Board, ResetKeepsGameSettings) {
    auto b = newBoard(15, 15);
    b->startPly = 3;
    b->extendedProtocol = 1;
    // The pointer is only compared, never followed; any non-null value would do.
    b->worker = reinterpret_cast<Worker*>(b.get());
    b->makeMove(at(7, 7, COLOUR_X));
    b->reset();
    EXPECT_EQ(b->startPly, 3u);
    EXPECT_EQ(b->extendedProtocol, 1u);
    EXPECT_EQ(b->worker, nullptr);
    EXPECT_EQ(b->moveCount, 0u);
    EXPECT_EQ(b->current->classCount[0][0], 225);
}

TEST(Board, CopyCellsFrom) {
    auto a = newBoard(15, 15);
    a->makeMove(at(7, 7, COLOUR_X));
    a->makeMove(at(7, 8, COLOUR_O));
    auto b = newBoard(9, 9);
    // The copy into a 9 by 9 board succeeds. The copied board starts its accumulator at 0, and its
    // side to move follows the last stone, which was O.
    ASSERT_TRUE(b->copyCellsFrom(*a));
    EXPECT_TRUE(*a == *b);
    EXPECT_EQ(b->moveCount, 2u);
    EXPECT_EQ(b->sideToMove, 1);
    EXPECT_EQ(b->current->accumulator, 0);
    EXPECT_EQ(b->hash(), a->hash());
}

// Random games on many sizes: after every make and every undo the incremental state equals a
// board built from scratch with the same stones.
TEST(Board, RandomGamesMatchARebuiltBoard) {
    // A fixed seed keeps every run's games the same, so a failure can be repeated.
    std::mt19937 rng(20261214);
    const std::pair<uint32_t, uint32_t> sizes[] = {{5, 5}, {6, 9}, {15, 15}, {20, 20}, {20, 7}, {11, 16}};
    auto rebuilt = newBoard(15, 15);
    for (auto [w, h] : sizes)
        for (int game = 0; game < 6; ++game) {
            auto b = newBoard(w, h);
            std::vector<Move> played;
            const uint32_t total = w * h;
            // Odd-numbered games fill every cell. Even-numbered ones stop at 40 stones, or at the
            // cell count if that is smaller.
            const uint32_t length = game % 2 ? total : std::min<uint32_t>(total, 40);
            for (uint32_t i = 0; i < length; ++i) {
                Square s;
                // This loop always ends, because length never exceeds the number of cells, so an
                // empty cell is always left.
                do s = squareOf(rng() % w, rng() % h);
                while (!b->isEmptyCell(s));
                const Move m = s | (i % 2 ? COLOUR_O : COLOUR_X);
                b->makeMove(m);
                played.push_back(m);
                ASSERT_TRUE(rebuilt->copyCellsFrom(*b));
                expectSameState(*b, *rebuilt, "after make");
                // About one move in four is undone and replayed, so the undo path is compared
                // against a rebuilt board too.
                if (rng() % 4 == 0) {
                    b->undoMove(m);
                    played.pop_back();
                    ASSERT_TRUE(rebuilt->copyCellsFrom(*b));
                    expectSameState(*b, *rebuilt, "after undo");
                    b->makeMove(m);
                    played.push_back(m);
                }
                ASSERT_TRUE(b->isConsistent());
            }
            while (!played.empty()) {
                b->undoMove(played.back());
                played.pop_back();
                // While unwinding, only every seventh position is rebuilt and compared.
                if (played.size() % 7 == 0) {
                    ASSERT_TRUE(rebuilt->copyCellsFrom(*b));
                    expectSameState(*b, *rebuilt, "unwinding");
                }
            }
            // Once fully unwound, the board is back to the empty hash and its first record.
            EXPECT_EQ(b->hash(), 0u);
            EXPECT_EQ(b->current, &b->states[0]);
        }
}

// Builds with assertions stop on a move the board's callers must never pass; the others do not
// check (their callers test the cell first), so there is nothing to run.
TEST(BoardDeathTest, DebugChecksStopBrokenPromises) {
#ifdef NDEBUG
    GTEST_SKIP() << "the checks are compiled out with NDEBUG";
#else
    // The threadsafe style runs each death case in a fresh run of the test program, not in a fork
    // of the current one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        void (*run)(Board&);
    };
    const Case cases[] = {
        {"a stone on a taken cell", [](Board& b) { b.makeMove(at(7, 7, COLOUR_O)); }},
        {"a cell off the board", [](Board& b) { b.makeMove(at(15, 3, COLOUR_O)); }},
        {"a move without a colour", [](Board& b) { b.makeMove(squareOf(3, 3)); }},
        {"both colour bits", [](Board& b) { b.makeMove(at(3, 3, COLOUR_X | COLOUR_O)); }},
        {"undoing another cell", [](Board& b) { b.undoMove(at(3, 3, COLOUR_X)); }},
        {"undoing the set-up ply", [](Board& b) {
             b.undoMove(at(7, 7, COLOUR_X));
             b.undoMove(at(7, 7, COLOUR_X));
         }},
    };
    for (const Case& c : cases) {
        auto b = newBoard(15, 15);
        b->makeMove(at(7, 7, COLOUR_X));
        // Each case gets a fresh board holding X at (7, 7), which makes that cell taken. The empty
        // pattern accepts any message.
        EXPECT_DEATH(c.run(*b), "") << c.name;
    }
#endif
}
