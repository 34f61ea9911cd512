#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "tests/board/movegen_fixture.h"

using namespace quoril;
using namespace quoril::test;

namespace {

// Everything a trial stone touches; equal snapshots mean the board is as it was found. Pattern
// words are compared by their two codes: undoing a stone re-reads the words of its own cell, so a
// word that earlier stones left stale (score bytes, or the unread 0x0101 of a short diagonal)
// comes back freshly read. What the stale parts hold is never read before such a re-read.
std::vector<uint64_t> shapeWords(const Board& b) {
    std::vector<uint64_t> v(&b.patternWords[0][0], &b.patternWords[0][0] + 704 * 4);
    for (uint64_t& w : v) w &= 0xffff;
    return v;
}

struct Snapshot {
    explicit Snapshot(const Board& b)
        : current(b.current), moveCount(b.moveCount), sideToMove(b.sideToMove), hash(b.current->hash),
          cells(b.cells, b.cells + 704), emptyRows(b.emptyRows, b.emptyRows + 32),
          cellType(b.cellType, b.cellType + 640), words(shapeWords(b)),
          head(reinterpret_cast<const char*>(&b.current->candidateRows),
               reinterpret_cast<const char*>(&b.current->candidateRows) + STATE_HEAD_BYTES),
          listX(entriesOf(b.current->threats[0])), listO(entriesOf(b.current->threats[1])) {
        for (const Line& l : b.rowLines) lineStates.push_back(l.state);
        for (const Line& l : b.columnLines) lineStates.push_back(l.state);
        for (const Line& l : b.diagonalLines) lineStates.push_back(l.state);
        for (const Line& l : b.antiDiagonalLines) lineStates.push_back(l.state);
    }
    bool operator==(const Snapshot&) const = default;

    const BoardState* current;
    uint64_t moveCount;
    uint8_t sideToMove;
    uint64_t hash;
    std::vector<int32_t> cells;
    std::vector<uint32_t> emptyRows;
    std::vector<uint16_t> cellType;
    std::vector<uint64_t> words;
    std::vector<char> head;
    std::vector<uint32_t> listX, listO;
    std::vector<uint64_t> lineStates;
};

struct QuickCase {
    const char* name;
    std::initializer_list<const char*> rows;
    int32_t withX;          // quickWinX with X to move
    int32_t withO;          // quickWinO with O to move
    uint64_t trialsX;       // trial stones quickWinX places (Board::nodes grows by that much)
};

// 12 by 12 positions; row j of a picture is y = j.
const QuickCase QUICK_CASES[] = {
    {"empty board", {}, 0, 0, 0},
    {"X five stands", {"", ".xxxxx"}, 1, -1, 0},
    {"O five stands", {"", ".ooooo"}, -1, 1, 0},
    // X makes five next even though O has two five-points of its own.
    {"X five-point against O open four", {"", ".xxxxo", "", ".oooo"}, 2, 2, 0},
    {"O open four, X has nothing", {"", "", "", ".oooo"}, -3, 2, 0},
    // One O five-point: X blocks it and nothing follows.
    {"single O four, the block holds", {"", "", "", "xoooo"}, 0, 2, 1},
    // The block is forced, and O then has an open four to make: a loss in 5 for X.
    {"single O four plus O open three", {"", "", "", "xoooo", "", "", "", "", "...ooo"}, -5, 2, 1},
    // The block makes two X five-points at once.
    {"block makes a double four", {"", "", "", "xoooo", ".....xx", ".....x.x", ".....x..x", ".....o...o"}, 4, 2, 1},
    // Either end of an open three can be blocked, and the first block tried already holds.
    {"X open three", {"", "", "", "", "", "..xxx"}, 4, 0, 0},
    {"O open three", {"", "", "", "", "", "...ooo"}, 0, 4, 1},
    // Two O open threes: every block leaves an open four to make.
    {"two O open threes", {"", "...ooo", "", "", "", "", "", "...ooo"}, -5, 4, 4},
    // Both ends of the O open three also make an open three across it: whichever end X blocks,
    // O has a four-three at the other, so the loss comes two plies later than above.
    {"O open three with a four-three at each end", {"", "", "", "", "", "", "", "...ooo", "..o...o", "..o...o"}, -7, 4, 4},
};

TEST(QuickWin, WorkedCases) {
    for (const QuickCase& c : QUICK_CASES) {
        SCOPED_TRACE(c.name);
        auto b = drawBoard(12, 12, c.rows, 1);
        const Snapshot before(*b);
        const uint64_t nodes = b->nodes;
        EXPECT_EQ(b->quickWinX(), c.withX);
        EXPECT_EQ(b->nodes - nodes, c.trialsX);
        EXPECT_TRUE(Snapshot(*b) == before);

        b->sideToMove = 0;
        const Snapshot beforeO(*b);
        EXPECT_EQ(b->quickWinO(), c.withO);
        EXPECT_TRUE(Snapshot(*b) == beforeO);
    }
}

// A four-three of X: X at (4..6, 7) blocked by O at (3, 7) and X at (7, 8), (7, 9); the cell (7, 7)
// makes the four and an open three. Its five-point is (8, 7).
std::unique_ptr<Board> fourThree() {
    return drawBoard(15, 15, {"", "", "", "", "", "", "", "...oxxx", ".......x", ".......x"});
}

TEST(QuickWin, FourThreeAgainstTheOpponentsFours) {
    struct Case {
        const char* name;
        std::vector<Move> extra;  // stones added to the four-three
        int32_t expected;
    } cases[] = {
        {"no O four", {}, 6},
        // O at (8, 8..10) blocked at (8, 11): (8, 7), the four-three's five-point, is an O four-point.
        {"O four-point on the key cell", {cell(8, 8, COLOUR_O), cell(8, 9, COLOUR_O), cell(8, 10, COLOUR_O), cell(8, 11)}, 0},
        // An O four far from the key cell does not stop the four-three.
        {"O four elsewhere", {cell(12, 2, COLOUR_O), cell(12, 3, COLOUR_O), cell(12, 4, COLOUR_O), cell(12, 5)}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = fourThree();
        for (Move m : c.extra) b->makeMove(m);
        b->sideToMove = 1;
        ASSERT_EQ(classOf(*b, 7, 7, COLOUR_X), 7);
        ASSERT_EQ(classCount(*b, COLOUR_O, 8), 0);
        ASSERT_EQ(b->current->fourFlag[1], c.extra.empty() ? 0 : 1);
        EXPECT_EQ(b->quickWinX(), c.expected);
    }
}

TEST(QuickWin, DoubleThreeWinsOnlyWithoutAnOpponentFour) {
    // X at (5, 7), (6, 7) and (7, 5), (7, 6): (7, 7) makes two open threes.
    auto b = drawBoard(12, 12, {"", "", "", "", "", ".......x", ".......x", ".....xx"});
    ASSERT_EQ(classOf(*b, 7, 7, COLOUR_X), 6);
    ASSERT_EQ(b->current->fourFlag[1], 0);
    EXPECT_EQ(b->quickWinX(), 6);
    // O gets a four to make far away: (11, 2..4), blocked below at (11, 5), fours at (11, 1).
    for (Move m : {cell(11, 2, COLOUR_O), cell(11, 3, COLOUR_O), cell(11, 4, COLOUR_O), cell(11, 5)}) b->makeMove(m);
    b->sideToMove = 1;
    ASSERT_EQ(b->current->fourFlag[1], 1);
    EXPECT_EQ(b->quickWinX(), 0);
}

TEST(QuickWin, CalledForTheOtherSideLeavesTheSideToMove) {
    // quickWinX with O to move still places X trial stones; the side to move must come back as it was.
    auto b = drawBoard(12, 12, {"", "", "", "xoooo"}, 0);
    const Snapshot before(*b);
    EXPECT_EQ(b->quickWinX(), 0);
    EXPECT_TRUE(Snapshot(*b) == before);
}

struct DefendCase {
    const char* name;
    std::initializer_list<const char*> rows;
    uint8_t sideToMove;
    int expected;
};

// 15 by 15.
const DefendCase DEFEND_CASES[] = {
    {"empty board", {}, 1, 0},
    {"O open three against nothing", {"", "", "..ooo"}, 1, 1},
    // X's highest is a four-three (class 7), O's an open four (class 8).
    {"O class 8 over X class 7", {"", "", "..ooo", "", "", "", "", "...oxxx", ".......x", ".......x"}, 1, 1},
    {"both have class 8", {"", "", "..ooo", "", "", "", "..xxx"}, 1, 0},
    {"X class 9 over O class 8", {"", "", "..ooo", "", "", "", ".oxxxx"}, 1, 0},
    {"O double three, X nothing", {"", "", "", "", "", ".......o", ".......o", ".....oo"}, 1, 1},
    {"O double three, X has a four", {"", "oxxx", "", "", "", ".......o", ".......o", ".....oo"}, 1, 0},
    {"O double three, X double three too",
     {"", "", "", "", "", ".......o", ".......o", ".....oo", "....x", "....x", "..xx"}, 1, 0},
    // The same stones seen from O: X's open three is the threat.
    {"X open three, O to move", {"", "", "..xxx"}, 0, 1},
    {"O open three, O to move", {"", "", "..ooo"}, 0, 0},
};

TEST(MustDefend, WorkedCases) {
    for (const DefendCase& c : DEFEND_CASES) {
        SCOPED_TRACE(c.name);
        auto b = drawBoard(15, 15, c.rows, c.sideToMove);
        EXPECT_EQ(b->mustDefend(), c.expected);
    }
}

// Random games through threat-rich positions: the check always puts the board back, and a win
// it claims for the next stone is there to be made.
TEST(QuickWin, RandomGamesLeaveTheBoardAsFound) {
    std::mt19937 rng(77);
    int trials = 0;
    for (int game = 0; game < 30; ++game) {
        auto b = newBoard(15, 15);
        for (int ply = 0; ply < 80; ++ply) {
            for (uint8_t side : {1, 0}) {
                b->sideToMove = side;
                const Snapshot before(*b);
                const uint64_t nodes = b->nodes;
                const int32_t r = side ? b->quickWinX() : b->quickWinO();
                trials += int(b->nodes - nodes);
                ASSERT_TRUE(Snapshot(*b) == before) << "game " << game << " ply " << ply;
                if (r == 2) {
                    // Some five-point of the side to move makes a five.
                    const ThreatList& own = b->current->threats[side ? 0 : 1];
                    bool five = false;
                    for (uint64_t i = 0; i < own.count && !five; ++i) {
                        const uint32_t e = stampClass(*b, own.entries[i]);
                        if (entryClassLevel(e) != classLevel(9, 1)) continue;
                        b->makeMove(moveIdentity(e));
                        five = b->current->classCount[side ? 0 : 1][10] > 0;
                        b->undoMove(e);
                    }
                    EXPECT_TRUE(five) << "game " << game << " ply " << ply;
                }
            }
            b->sideToMove = ply % 2 == 0 ? 1 : 0;
            const MoveList list(*b);
            if (list.empty()) break;
            b->makeMove(moveIdentity(list.moves[rng() % list.size()].move));
        }
    }
    EXPECT_GT(trials, 100);
}

} // namespace
