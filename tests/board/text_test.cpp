/*
 * Tests how the board turns moves into text, reads move lists and character boards, and is set up
 * or changed through whole-position operations: copying to a worker, colour swap, history replay,
 * random openings, the bounding box and threat-cell reading. Most tests build a board with
 * newBoard, change it through makeMove or a loader, then compare cells, history, side to move and
 * hash against worked values, and many finish with isConsistent. Each parse goes through
 * parseExact so that a read past the text's end is caught. Tests that draw random numbers hold a
 * RandomGuard, so they start from the load-time seeds and hand the process-wide state back
 * unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "board/random.h"
#include "board/zobrist.h"
#include "tests/support/board_fixture.h"

using namespace quoril;
using quoril::test::newBoard;

namespace {

// A move is the square's bits OR-ed with a colour; colour 0 and COLOUR_MASK give the blank and '.'
// forms that SquareText checks.
Move at(uint32_t x, uint32_t y, uint32_t colour) { return squareOf(x, y) | colour; }

// A text board of n by n with the given cell characters; everything else '.' with blanks between.
struct Cell {
    uint32_t x, y;
    char c;
};
// Each cell takes two characters, a blank and then the cell's own, so the text is 2 * n * n long
// (450 for n = 15).
std::string textBoard(uint32_t n, std::initializer_list<Cell> cells) {
    std::string text;
    for (uint32_t i = 0; i < n * n; ++i) text += " .";
    // The character of (x, y) is at 2 * (x + n * y) + 1; for n = 15, (9, 1) lands at 2 * 24 + 1 =
    // 49.
    for (const Cell& c : cells) text[2 * (c.x + n * c.y) + 1] = c.c;
    return text;
}

// Parses from a heap block of exactly the text's length, so that reading past its end is caught
// by the address sanitizer instead of landing on a terminating zero.
std::vector<Move> parseExact(const Board& board, const std::string& text) {
    // The block has no terminating zero, so parseMoveList has only the view's size to stop at.
    std::unique_ptr<char[]> block(new char[text.size()]);
    std::memcpy(block.get(), text.data(), text.size());
    return board.parseMoveList(std::string_view(block.get(), text.size()));
}

// Restores the process-wide generator after a test that draws from it.
struct RandomGuard {
    // The member initializer runs before the constructor body, so the state is saved before the
    // body resets it to the load-time seeds.
    RandomState saved = randomState;
    RandomGuard() { randomState = RandomState{}; }
    ~RandomGuard() { randomState = saved; }
};

// Rows and bits are both offset by 3, so cell (0, 0) is bit 3 of rows[3].
bool candidateBit(const Board& b, uint32_t x, uint32_t y) { return b.current->candidateRows.rows[x + 3] >> (y + 3) & 1; }

} // namespace

TEST(TextForms, SquareText) {
    struct Case {
        uint32_t size;
        bool extended;
        Move move;
        const char* text;
    } cases[] = {
        {15, true, at(7, 7, COLOUR_X), "h8"},
        {15, true, at(7, 7, COLOUR_O), "h8"},
        {15, false, at(7, 7, COLOUR_X), "Xh7"},
        {15, false, at(7, 7, COLOUR_O), "Oh7"},
        {15, false, at(7, 7, 0), " h7"},
        {15, false, at(7, 7, COLOUR_MASK), ".h7"},
        {15, false, at(7, 12, COLOUR_O), "Oh12"},
        {20, true, at(0, 0, COLOUR_X), "a20"},
        {15, true, at(14, 0, COLOUR_X), "a1"},
        {20, false, at(19, 19, COLOUR_X), "Xt19"},
        {15, false, NULL_MOVE, ""},
        {15, true, NULL_MOVE, ""},
        {15, false, at(31, 4, COLOUR_X), ""},
        {15, false, at(4, 31, COLOUR_X), ""},
        // Upper bits of a generated move do not show.
        {15, false, at(7, 7, COLOUR_X) | 0x9e000000u, "Xh7"},
    };
    // In the extended form the letter comes from y and the number is sizeX - x, so (14, 0) on 15
    // is "a1". The plain form gives a colour character, then the letter of x and the number y, so
    // (7, 12) is "Oh12". A coordinate off the board gives an empty string.
    for (const Case& c : cases) {
        auto b = newBoard(c.size, c.size);
        b->extendedProtocol = c.extended;
        EXPECT_EQ(b->squareText(c.move), c.text) << std::hex << c.move;
    }
}

TEST(TextForms, MoveText) {
    auto b = newBoard(15, 15);
    // NO_MOVE, and any value whose only set bits are upper ones, print as "(none)"; NULL_MOVE
    // keeps "(0000)" whatever upper bits it carries.
    EXPECT_EQ(b->moveText(NO_MOVE), "(none)");
    EXPECT_EQ(b->moveText(NULL_MOVE), "(0000)");
    EXPECT_EQ(b->moveText(NULL_MOVE | 0x80000000u), "(0000)");
    EXPECT_EQ(b->moveText(0x1000), "(none)");  // upper bits only: still no move
    EXPECT_EQ(b->moveText(COLOUR_X), "Xa0");   // X at (0, 0) is a move, not "none"
    EXPECT_EQ(b->moveText(at(7, 7, COLOUR_X)), "Xh7");
    b->extendedProtocol = 1;
    EXPECT_EQ(b->moveText(at(7, 7, COLOUR_X)), "h8");
}

TEST(TextForms, DebugMoveText) {
    // Entry layout for the long form: direction in bits 12 and 13, the key-cell flag at bit 14,
    // level from bit 25 and class from bit 27.
    const auto entry = [](uint32_t x, uint32_t y, uint32_t colour, uint32_t dir, uint32_t level, uint32_t cls) {
        return at(x, y, colour) | dir << 12 | 1u << 14 | level << 25 | cls << 27;
    };
    struct Case {
        uint32_t move;
        const char* text;
    } cases[] = {
        {NO_MOVE, "(none)"},
        {NULL_MOVE, "(0000)"},
        {at(7, 7, COLOUR_X), "h7  X"},
        {at(7, 12, COLOUR_X), "h12 X"},
        {at(3, 11, COLOUR_X), "d11 X"},
        {at(0, 0, COLOUR_O), "a0  O"},
        {at(31, 3, COLOUR_X), ""},
        {entry(3, 11, COLOUR_X, 3, 2, 7), "d11 X \\ 27"},
        {entry(7, 7, COLOUR_X, 1, 1, 9), "h7  X | 19"},
        {entry(7, 7, COLOUR_O, 2, 3, 3), "h7  O / 33"},
        {entry(2, 5, COLOUR_X, 0, 0, 10), "c5  X - 0:"},
        // The forced mark alone is enough for the long form.
        {at(7, 7, COLOUR_X) | 0x80000000u, "h7  X - 00"},
        // Bits 12-13 alone (a direction without key cells) keep the short form.
        {at(7, 7, COLOUR_X) | 3u << 12, "h7  X"},
    };
    // The long form adds the direction character ('-', '|', '/' or '\' for 0 to 3), then the level
    // and class digits as '0' plus their value, so class 10 shows as ':'. The square is padded to
    // three characters, as in "h7  X" against "h12 X".
    for (const Case& c : cases) EXPECT_EQ(debugMoveText(c.move), c.text) << std::hex << c.move;
}

TEST(TextForms, CellCodesText) {
    // Each word's low byte is the X code and the next byte the O code; each code is printed as '0'
    // plus its value, so 0x0101 gives "1" for both sides in that direction.
    const uint64_t plain[4] = {0x0101, 0x0101, 0x0101, 0x0101};
    EXPECT_EQ(cellCodesText(plain), "X 0 1111 O 0 1111");
    // X codes 10 to 13 in directions 0-3, O codes 13, 12, 0, 9; the other bytes must not leak in.
    const uint64_t high[4] = {0xffff'ffff'8e8e'0d0aull, 0x0c0b, 0x000c, 0x1234'5678'0000'090dull};
    // For example high[0] = ...0d0a gives X code 10 (':') and O code 13 ('='); high[3] = ...090d
    // gives X 13 and O 9.
    EXPECT_EQ(cellCodesText(high), "X 0 :;<= O 0 =<09");
    EXPECT_EQ(cellCodesText(plain).size(), 17u);
}

TEST(TextForms, ParseMoveList) {
    struct Case {
        const char* text;
        std::vector<Move> moves;
    } cases[] = {
        {"h8i9", {at(7, 7, COLOUR_X), at(6, 8, COLOUR_O)}},
        {"H8", {at(7, 7, COLOUR_X)}},
        {"h8I9j10", {at(7, 7, COLOUR_X), at(6, 8, COLOUR_O), at(5, 9, COLOUR_X)}},
        {"a10", {at(5, 0, COLOUR_X)}},
        {"a1o15", {at(14, 0, COLOUR_X), at(0, 14, COLOUR_O)}},
        {"h16", {}},
        {"h0", {}},
        {"p1", {}},  // y 15 is off a 15-wide board
        {"h8zz", {at(7, 7, COLOUR_X)}},
        {"h8 i9", {at(7, 7, COLOUR_X)}},
        {"a101", {at(5, 0, COLOUR_X)}},  // two digits at most; the third is a bad token
        {"", {}},
        // A letter or digit at the very end stops the list rather than reading past it.
        {"h", {}},
        {"h8i", {at(7, 7, COLOUR_X)}},
        {"h1", {at(14, 7, COLOUR_X)}},
        // A number must be made of digits: ':' is not ten.
        {"h:", {}},
        {"h8i:", {at(7, 7, COLOUR_X)}},
        // A cell already named earlier in the list stops it.
        {"h8h8", {at(7, 7, COLOUR_X)}},
        {"h8i9h8j10", {at(7, 7, COLOUR_X), at(6, 8, COLOUR_O)}},
    };
    // The letter gives y and the number gives x as 15 - n, so "i9" is (6, 8). Letters of either
    // case are read, colours alternate from X, and a number must be 1 to 15. The first bad token
    // ends the list, keeping the moves read before it.
    auto b = newBoard(15, 15);
    for (const Case& c : cases) EXPECT_EQ(parseExact(*b, c.text), c.moves) << '"' << c.text << '"';
}

TEST(TextForms, ParseMoveListStopsAtACellTakenOnTheBoard) {
    auto b = newBoard(15, 15);
    b->makeMove(at(6, 8, COLOUR_X));
    // The stone at (6, 8) is the cell named "i9", so the list ends just before it.
    EXPECT_EQ(parseExact(*b, "h8i9j10"), std::vector<Move>{at(7, 7, COLOUR_X)});
    EXPECT_TRUE(parseExact(*b, "i9").empty());
}

TEST(TextForms, ParseMoveListOnRectangularBoard) {
    // x counts from the side where it is largest: sizeX - n.
    auto b = newBoard(10, 20);
    // On a 10 by 20 board "t" is y = 19 and "10" gives x = 10 - 10 = 0; "a11" would need x = -1
    // and is refused.
    EXPECT_EQ(parseExact(*b, "t10"), std::vector<Move>{at(0, 19, COLOUR_X)});
    EXPECT_TRUE(parseExact(*b, "a11").empty());
}

TEST(BoardSetUp, SetFromMoveList) {
    auto b = newBoard(15, 15);
    b->makeMove(at(0, 0, COLOUR_O));
    b->firstMoverColour = COLOUR_O;
    // The list replaces whatever the board held, including the O stone at (0, 0) and the O
    // first-mover colour.
    b->setFromMoveList("h8i9j10");
    EXPECT_EQ(b->moveCount, 3u);
    EXPECT_EQ(b->cells[squareOf(0, 0)], 0);
    EXPECT_EQ(b->cells[squareOf(7, 7)], int32_t(COLOUR_X));
    EXPECT_EQ(b->cells[squareOf(6, 8)], int32_t(COLOUR_O));
    EXPECT_EQ(b->cells[squareOf(5, 9)], int32_t(COLOUR_X));
    EXPECT_EQ(b->sideToMove, 1);  // X to move whatever the count
    EXPECT_EQ(b->firstMoverColour, COLOUR_X);
    EXPECT_TRUE(b->isConsistent());
}

TEST(BoardSetUp, SetFromMoveListNeverPlaysOnATakenCell) {
    auto b = newBoard(15, 15);
    // The list stops at the repeated h8, so j10 is never played.
    b->setFromMoveList("h8i9h8j10");
    EXPECT_EQ(b->moveCount, 2u);
    EXPECT_EQ(b->cells[squareOf(5, 9)], 0);
    EXPECT_TRUE(b->isConsistent());
}

TEST(BoardSetUp, LoadTextBoardPlaysInCellOrderAndReturnsMarks) {
    auto b = newBoard(15, 15);
    const std::string text = textBoard(15, {{9, 1, 'X'}, {2, 5, 'O'}, {3, 3, 'X'}, {3, 4, '!'}, {5, 6, '?'}, {6, 0, 'Z'}});
    ASSERT_EQ(text.size(), 450u);
    // 'X' and 'O' cells are played; '!' and '?' come back as marks in X and O colour and are not
    // played; other characters such as 'Z' are skipped. The colour argument becomes
    // firstMoverColour.
    const auto marks = b->loadTextBoard(text, COLOUR_O);
    ASSERT_TRUE(marks.has_value());
    EXPECT_EQ(*marks, (std::vector<Move>{at(3, 4, COLOUR_X), at(5, 6, COLOUR_O)}));
    EXPECT_EQ(b->moveCount, 3u);
    // Order of x, then y: (2, 5), (3, 3), (9, 1).
    EXPECT_EQ(b->history[0], at(2, 5, COLOUR_O));
    EXPECT_EQ(b->history[1], at(3, 3, COLOUR_X));
    EXPECT_EQ(b->history[2], at(9, 1, COLOUR_X));
    EXPECT_EQ(b->cells[squareOf(3, 4)], 0);  // marks are not played
    EXPECT_EQ(b->cells[squareOf(6, 0)], 0);
    EXPECT_EQ(b->sideToMove, 1);  // X to move even with more X stones
    EXPECT_EQ(b->firstMoverColour, COLOUR_O);
}

TEST(BoardSetUp, LoadTextBoardIgnoresEvenCharacters) {
    auto b = newBoard(5, 5);
    std::string text = textBoard(5, {});
    text[0] = 'X';
    // Index 0 and index 2 * (1 + 5) = 12 are both even: separator positions that the loader never
    // reads.
    text[2 * (1 + 5 * 1)] = 'O';
    ASSERT_TRUE(b->loadTextBoard(text, COLOUR_X).has_value());
    EXPECT_EQ(b->moveCount, 0u);
}

TEST(BoardSetUp, LoadTextBoardRefusesATextThatDoesNotFitTheBoard) {
    struct Case {
        uint32_t sizeX, sizeY;
        size_t length;
    } cases[] = {{15, 15, 449}, {15, 15, 451}, {15, 15, 0}, {15, 15, 512}, {15, 15, 448}, {15, 20, 450}, {20, 15, 800}};
    for (const Case& c : cases) {
        auto b = newBoard(c.sizeX, c.sizeY);
        std::string text(c.length, 'X');
        for (size_t i = 0; i < c.length; i += 2) text[i] = ' ';
        // A refusal leaves the moves, the first-mover colour and the size as they were.
        EXPECT_FALSE(b->loadTextBoard(text, COLOUR_O).has_value()) << c.sizeX << "x" << c.sizeY << " " << c.length;
        EXPECT_EQ(b->moveCount, 0u);
        EXPECT_EQ(b->firstMoverColour, COLOUR_X);
        EXPECT_EQ(b->sizeX, c.sizeX);
    }
}

TEST(BoardSetUp, LoadTextBoardAutoTakesTheSizeFromTheLength) {
    auto b = newBoard(15, 15);
    // Lengths 2 * n * n from 50 to 800 each pick n and resize the board to n by n before loading.
    for (uint32_t n = 5; n <= 20; ++n) {
        const std::string text = textBoard(n, {{n - 1, n - 1, 'X'}, {0, 1, '!'}});
        ASSERT_TRUE(b->loadTextBoardAuto(text, COLOUR_O)) << n;
        EXPECT_EQ(b->sizeX, n);
        EXPECT_EQ(b->sizeY, n);
        EXPECT_EQ(b->moveCount, 1u);
        EXPECT_EQ(b->cells[squareOf(n - 1, n - 1)], int32_t(COLOUR_X));
        EXPECT_EQ(b->firstMoverColour, COLOUR_O);
        EXPECT_TRUE(b->isConsistent());
    }
}

TEST(BoardSetUp, LoadTextBoardAutoRefusesOtherLengthsAndKeepsTheBoard) {
    auto b = newBoard(15, 15);
    b->makeMove(at(7, 7, COLOUR_X));
    b->makeMove(at(8, 8, COLOUR_O));
    const uint64_t hash = b->hash();
    // 32 and 882 are 2 * 4 * 4 and 2 * 21 * 21, sizes outside 5 to 20; the other lengths are not
    // of the 2 * n * n form.
    for (size_t length : {0, 1, 32, 49, 51, 449, 799, 801, 882}) {
        EXPECT_FALSE(b->loadTextBoardAuto(std::string(length, 'X'), COLOUR_O)) << length;
        EXPECT_EQ(b->sizeX, 15u);
        EXPECT_EQ(b->moveCount, 2u);
        EXPECT_EQ(b->cells[squareOf(7, 7)], int32_t(COLOUR_X));
        EXPECT_EQ(b->hash(), hash);
        EXPECT_EQ(b->firstMoverColour, COLOUR_X);
    }
}

// Stripes of X and O stones give both sides far more threats than the lists once held (96):
// every list must hold exactly the entries a recount of every empty cell's windows finds.
TEST(BoardSetUp, LoadTextBoardWithACrowdOfThreatsKeepsThemAll) {
    // The stripe is 18 characters, so its odd positions give X, O, '.', '!', '?', X, O, '$' and
    // '/'; the '.' at position 16 is a separator.
    const std::string stripe = " X O . ! ? X O $./";
    std::string text;
    for (size_t i = 0; i < 800; ++i) text += stripe[i % stripe.size()];
    auto b = newBoard(20, 20);
    ASSERT_TRUE(b->loadTextBoard(text, COLOUR_O).has_value());
    // 800 characters hold 44 whole stripes plus " X O . !", giving 44 * 2 + 1 = 89 stones of each
    // colour, 178 in all.
    EXPECT_EQ(b->moveCount, 178u);
    EXPECT_TRUE(b->isConsistent());
    std::vector<ThreatEntry> recount[2];
    for (uint32_t x = 0; x < 20; ++x)
        for (uint32_t y = 0; y < 20; ++y) {
            const Square s = squareOf(x, y);
            if (b->cells[s]) continue;
            for (uint32_t d = 0; d < 4; ++d) {
                const CellLink& link = b->cellLinks[s];
                // Reads the cell's window in direction d through the pattern table; a code above 4
                // for a side counts as one entry, stored as square, colour and direction in bits
                // 12 and 13.
                const uint64_t word = LINE_PATTERN_TABLE[link.line[d]->window(uint32_t(link.position[d]))];
                if (codeX(word) > 4) recount[0].push_back(s | COLOUR_X | d << 12);
                if (codeO(word) > 4) recount[1].push_back(s | COLOUR_O | d << 12);
            }
        }
    for (int c = 0; c < 2; ++c) {
        const ThreatList& list = b->current->threats[c];
        std::vector<ThreatEntry> held(list.entries, list.entries + list.count);
        // Keeps only the identity bits, which the recount builds; sorting on both sides makes the
        // check independent of list order.
        for (ThreatEntry& e : held) e &= THREAT_IDENTITY_MASK;
        std::sort(held.begin(), held.end());
        std::sort(recount[c].begin(), recount[c].end());
        EXPECT_GT(recount[c].size(), 96u) << "list " << c;
        EXPECT_EQ(held, recount[c]) << "list " << c;
        EXPECT_TRUE(list.isValid());
    }
}

TEST(BoardSetUp, CopyFromRebuildsThePositionForAWorker) {
    auto src = newBoard(15, 15);
    src->setFromMoveList("h8i9j10k5");
    src->makeMove(at(1, 1, COLOUR_X));  // O to move now
    src->firstMoverColour = COLOUR_O;
    src->extendedProtocol = 1;
    src->markBoundingBox();
    // The pointer is only stored and compared here.
    Worker* const fakeWorker = reinterpret_cast<Worker*>(uintptr_t(0x1000));
    // Same size, and a board of another size that must take the source's size.
    for (const auto& [w, h] : {std::pair{15u, 15u}, std::pair{20u, 12u}}) {
        auto target = newBoard(w, h);
        target->makeMove(at(3, 3, COLOUR_O));
        // The target's own stone and size are replaced; the 20 by 12 board must come out 15 by 15.
        target->copyFrom(*src, fakeWorker);
        EXPECT_TRUE(*target == *src);
        EXPECT_EQ(target->sizeX, 15u);
        EXPECT_EQ(target->sizeY, 15u);
        EXPECT_EQ(target->moveCount, src->moveCount);
        EXPECT_EQ(0, std::memcmp(target->history, src->history, src->moveCount * sizeof(uint32_t)));
        EXPECT_EQ(target->worker, fakeWorker);
        EXPECT_EQ(target->extendedProtocol, 1u);
        EXPECT_EQ(target->firstMoverColour, COLOUR_O);
        EXPECT_EQ(target->sideToMove, 0);
        EXPECT_EQ(target->current->accumulator, 0);
        // The test expects the hashes to differ by exactly SIDE_TO_MOVE_KEY while the boards still
        // compare equal.
        EXPECT_EQ(target->hash(), src->hash() ^ SIDE_TO_MOVE_KEY);
        // The bounding box marked on the source comes across with the candidate area.
        EXPECT_EQ(0, std::memcmp(target->current->candidateRows.rows, src->current->candidateRows.rows,
                                 sizeof src->current->candidateRows.rows));
        EXPECT_TRUE(target->isConsistent());
    }
}

TEST(BoardSetUp, SwapColoursThenReplayHistoryRestores) {
    auto b = newBoard(15, 15);
    b->makeMove(at(7, 7, COLOUR_X));
    b->makeMove(at(7, 8, COLOUR_O));
    b->makeMove(at(8, 8, COLOUR_X));
    ASSERT_EQ(b->sideToMove, 0);
    const uint64_t hash = b->hash();
    // Each history entry changes colour and the side to move flips, with the stones kept where
    // they are.
    b->swapColours();
    ASSERT_EQ(b->moveCount, 3u);
    EXPECT_EQ(b->history[0], at(7, 7, COLOUR_O));
    EXPECT_EQ(b->history[1], at(7, 8, COLOUR_X));
    EXPECT_EQ(b->history[2], at(8, 8, COLOUR_O));
    EXPECT_EQ(b->sideToMove, 1);
    EXPECT_TRUE(b->isConsistent());
    // In this test and the next, the replayed stones come out in the opposite colours to the
    // history they were read from.
    b->replayHistory(false);
    ASSERT_EQ(b->moveCount, 3u);
    EXPECT_EQ(b->history[0], at(7, 7, COLOUR_X));
    EXPECT_EQ(b->history[2], at(8, 8, COLOUR_X));
    EXPECT_EQ(b->sideToMove, 0);
    EXPECT_EQ(b->hash(), hash);
    EXPECT_TRUE(b->isConsistent());
}

TEST(BoardSetUp, ReplayHistoryReplaysTheCurrentCountOfTheBackup) {
    auto b = newBoard(15, 15);
    b->makeMove(at(7, 7, COLOUR_X));
    b->makeMove(at(7, 8, COLOUR_O));
    b->makeMove(at(8, 8, COLOUR_X));
    b->backupHistory();
    b->undoMove(at(8, 8, COLOUR_X));  // two stones, X to move
    // The backup holds three moves, but only the current count of two is replayed: (7, 7) and (7,
    // 8), in the opposite colours.
    b->replayHistory(true);
    ASSERT_EQ(b->moveCount, 2u);
    EXPECT_EQ(b->cells[squareOf(7, 7)], int32_t(COLOUR_O));
    EXPECT_EQ(b->cells[squareOf(7, 8)], int32_t(COLOUR_X));
    EXPECT_EQ(b->cells[squareOf(8, 8)], 0);
    EXPECT_EQ(b->sideToMove, 0);
    EXPECT_TRUE(b->isConsistent());
}

TEST(BoardSetUp, RandomOpeningDrawsYThenXAndKeepsTheDistance) {
    RandomGuard guard;
    auto b = newBoard(15, 15);
    ASSERT_TRUE(b->randomOpening(4, 2));
    ASSERT_EQ(b->moveCount, 4u);
    // First words 3701687786 and 458299110: y = 11, x = 0.
    EXPECT_EQ(b->history[0], at(0, 11, COLOUR_X));
    for (uint64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(b->history[i] & COLOUR_MASK, i % 2 ? COLOUR_O : COLOUR_X) << i;
        // Each stone stays within distance 2 of the first, and colours alternate from X for an
        // even count.
        EXPECT_LE(squareDistance(b->history[i], b->history[0]), 2) << i;
    }
    EXPECT_EQ(b->sideToMove, 1);
}

TEST(BoardSetUp, RandomOpeningOfOddCountExchangesColours) {
    RandomGuard guard;
    auto b = newBoard(15, 15);
    // With an odd count the first stone is O and the sequence alternates from there, leaving O to
    // move.
    ASSERT_TRUE(b->randomOpening(3, 3));
    ASSERT_EQ(b->moveCount, 3u);
    EXPECT_EQ(b->history[0] & COLOUR_MASK, COLOUR_O);
    EXPECT_EQ(b->history[1] & COLOUR_MASK, COLOUR_X);
    EXPECT_EQ(b->history[2] & COLOUR_MASK, COLOUR_O);
    EXPECT_EQ(b->sideToMove, 0);
    EXPECT_TRUE(b->isConsistent());
}

TEST(BoardSetUp, RandomOpeningGivesUpWhenNoCellFits) {
    RandomGuard guard;
    auto b = newBoard(15, 15);
    // Distance 0 leaves no empty cell for the second stone, so the call fails after the first one.
    EXPECT_FALSE(b->randomOpening(2, 0));
    EXPECT_EQ(b->moveCount, 1u);  // the first stone stays
}

TEST(BoardSetUp, RandomOpeningStopsOnAFullBoard) {
    RandomGuard guard;
    auto b = newBoard(5, 5);
    // The 5 by 5 board has only 25 cells, so filling it ends the opening early and still counts as
    // success.
    EXPECT_TRUE(b->randomOpening(30, 4));
    EXPECT_TRUE(b->isFull());
    EXPECT_EQ(b->moveCount, 25u);
    EXPECT_TRUE(b->isConsistent());
}

TEST(BoardSetUp, RandomOpeningOfNoStonesStillPlacesOne) {
    RandomGuard guard;
    auto b = newBoard(15, 15);
    EXPECT_TRUE(b->randomOpening(0, 5));
    EXPECT_EQ(b->moveCount, 1u);
    EXPECT_EQ(b->history[0] & COLOUR_MASK, COLOUR_X);
}

TEST(BoardUtilities, MarkBoundingBox) {
    auto b = newBoard(15, 15);
    // With no stones there is no box to mark, so every row stays zero.
    b->markBoundingBox();
    for (uint32_t w : b->current->candidateRows.rows) EXPECT_EQ(w, 0u);

    b->makeMove(at(2, 2, COLOUR_X));
    b->makeMove(at(4, 9, COLOUR_O));
    bool before[15][15];
    for (uint32_t x = 0; x < 15; ++x)
        for (uint32_t y = 0; y < 15; ++y) before[x][y] = candidateBit(*b, x, y);
    b->markBoundingBox();
    // The centre (7, 7) widens the box to x 2..7, y 2..9.
    for (uint32_t x = 0; x < 15; ++x)
        for (uint32_t y = 0; y < 15; ++y) {
            const bool inBox = x >= 2 && x <= 7 && y >= 2 && y <= 9;
            // The box is OR-ed onto the candidate bits already set, never clearing any.
            EXPECT_EQ(candidateBit(*b, x, y), before[x][y] || inBox) << x << "," << y;
        }
    EXPECT_FALSE(before[7][2]);  // the box really adds cells
}

TEST(BoardUtilities, MarkBoundingBoxReachesTheFarEdges) {
    auto b = newBoard(20, 20);
    b->makeMove(at(0, 0, COLOUR_X));
    // Stones in opposite corners make the box span the whole 20 by 20 board.
    b->makeMove(at(19, 19, COLOUR_O));
    b->markBoundingBox();
    for (uint32_t x = 0; x < 20; ++x)
        for (uint32_t y = 0; y < 20; ++y) EXPECT_TRUE(candidateBit(*b, x, y)) << x << "," << y;
}

TEST(BoardUtilities, ThreatCellsReadsClassOneEntriesOfTheFirstMover) {
    auto b = newBoard(15, 15);
    b->setFromMoveList("h8i9j10");
    EXPECT_TRUE(b->threatCells().empty());  // class 1 never arises from the tables

    // A hand-made record: class-1 entries in both lists.
    const auto entry = [](Square s, uint32_t colour, uint32_t cls) { return s | colour | 1u << 14 | cls << 27; };
    BoardState& st = *b->current;
    st.threats[0].clear();
    st.threats[1].clear();
    st.threats[0].append(entry(squareOf(5, 5), COLOUR_X, 1));
    st.threats[0].append(entry(squareOf(3, 2), COLOUR_X, 1) | 1u << 12);
    st.threats[0].append(entry(squareOf(5, 5), COLOUR_X, 1) | 2u << 12);
    st.threats[0].append(entry(squareOf(1, 1), COLOUR_X, 2));
    st.threats[1].append(entry(squareOf(9, 9), COLOUR_O, 1));
    EXPECT_TRUE(b->threatCells().empty());  // no class-1 count, nothing looked for
    // Entries are read only when the first mover's class-1 count is nonzero; the class-2 entry at
    // (1, 1) is left out and (5, 5) appears once despite its two directions.
    st.classCount[0][1] = 1;
    EXPECT_EQ(b->threatCells(), (std::vector<Square>{squareOf(3, 2), squareOf(5, 5)}));
    // With O first, list 1 and classCount[1][1] are the ones read.
    b->firstMoverColour = COLOUR_O;
    EXPECT_TRUE(b->threatCells().empty());
    st.classCount[1][1] = 1;
    EXPECT_EQ(b->threatCells(), std::vector<Square>{squareOf(9, 9)});
}
