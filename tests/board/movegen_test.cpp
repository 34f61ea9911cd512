#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

#include "tests/board/movegen_fixture.h"

using namespace quoril;
using namespace quoril::test;

namespace {

using Cells = std::vector<std::pair<uint32_t, uint32_t>>;

std::vector<Move> withColour(const Cells& cells, uint32_t colour) {
    std::vector<Move> v;
    for (auto [x, y] : cells) v.push_back(cell(x, y, colour));
    return v;
}

// Empty cells of the candidate area, x then y: the tail some defence steps end with.
std::vector<Move> emptyCandidateCells(const Board& b, uint32_t colour) {
    std::vector<Move> v;
    for (uint32_t x = 0; x < b.sizeX; ++x)
        for (uint32_t y = 0; y < b.sizeY; ++y)
            if (bitRange(b.current->candidateRows.rows, (x + 3) * 32 + y + 3, (x + 3) * 32 + y + 4) &&
                b.cells[squareOf(x, y)] == 0)
                v.push_back(cell(x, y, colour));
    return v;
}

TEST(MoveGen, EmptyBoardGivesTheCentre) {
    const struct {
        uint32_t sizeX, sizeY, x, y;
    } cases[] = {{15, 15, 7, 7}, {20, 20, 10, 10}, {15, 20, 7, 10}, {20, 9, 10, 4}, {5, 5, 2, 2}};
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.sizeX) + "x" + std::to_string(c.sizeY));
        auto b = newBoard(c.sizeX, c.sizeY);
        EXPECT_EQ(run(genCandidatesX, *b), std::vector<Move>{cell(c.x, c.y, COLOUR_X)});
        EXPECT_EQ(run(genCandidatesO, *b), std::vector<Move>{cell(c.x, c.y, COLOUR_O)});
        EXPECT_EQ(cellsOf(MoveList(*b)), std::vector<Move>{cell(c.x, c.y, COLOUR_X)});
        b->sideToMove = 0;
        EXPECT_EQ(cellsOf(MoveList(*b)), std::vector<Move>{cell(c.x, c.y, COLOUR_O)});
        for (Gen g : {genThreatMovesX, genThreatMovesO, genDefenceX, genDefenceO}) EXPECT_TRUE(run(g, *b).empty());
    }
}

// X at (4..6, 7) blocked by O at (3, 7), and X at (7, 8), (7, 9): (7, 7) is a four-three (class 7),
// (8, 7) a four (class 4), (7, 6) a single three (class 3).
const std::initializer_list<const char*> FOUR_THREE = {"", "", "", "", "", "", "", "...oxxx", ".......x", ".......x"};

// The four-three met by an O four: O at (8, 8..10) blocked at (8, 11) can four at (8, 7), the
// four-three's five-point. (7, 10) is now a three with a weak shape (class 2).
const std::initializer_list<const char*> FOUR_THREE_MET = {
    "", "", "", "", "", "", "", "...oxxx", ".......xo", ".......xo", "........o", "........x"};

TEST(MoveGen, QuietCandidatesLeaveThreatCellsOut) {
    for (bool asX : {true, false}) {
        SCOPED_TRACE(asX ? "X" : "O");
        const uint32_t colour = asX ? COLOUR_X : COLOUR_O;
        auto b = asX ? drawBoard(15, 15, FOUR_THREE_MET) : drawBoard(15, 15, swapped(FOUR_THREE_MET), 0);
        ASSERT_EQ(classOf(*b, 7, 10, colour), 2);
        ASSERT_EQ(classOf(*b, 7, 6, colour), 3);
        const std::vector<Move> got = run(asX ? genCandidatesX : genCandidatesO, *b);
        auto has = [&](uint32_t x, uint32_t y) {
            return std::find(got.begin(), got.end(), cell(x, y, colour)) != got.end();
        };
        EXPECT_TRUE(has(7, 10));  // class 2
        EXPECT_FALSE(has(7, 6));  // class 3
        EXPECT_FALSE(has(7, 7));  // class 7
        EXPECT_FALSE(has(8, 7));  // class 4
        EXPECT_FALSE(has(7, 8));  // a stone
        // Every other empty candidate cell, in x then y order.
        std::vector<Move> expected;
        for (Move m : emptyCandidateCells(*b, colour))
            if ((asX ? b->xClass(squareOf(m)) : b->oClass(squareOf(m))) <= 2) expected.push_back(m);
        EXPECT_EQ(got, expected);
    }
}

struct GenCase {
    const char* name;
    std::initializer_list<const char*> rows;  // 15 by 15, X's view: X is the side generated for
    Cells expected;
};

// Runs the X generator on the picture and the O generator on the picture with colours exchanged.
void checkBothColours(const GenCase& c, Gen forX, Gen forO) {
    SCOPED_TRACE(c.name);
    auto bx = drawBoard(15, 15, c.rows, 1);
    const std::vector<Move> gotX = run(forX, *bx);
    EXPECT_EQ(cellsOf(gotX), withColour(c.expected, COLOUR_X)) << namesOf(gotX);
    auto bo = drawBoard(15, 15, swapped(c.rows), 0);
    const std::vector<Move> gotO = run(forO, *bo);
    EXPECT_EQ(cellsOf(gotO), withColour(c.expected, COLOUR_O)) << namesOf(gotO);
}

TEST(MoveGen, ThreatMovesTakeTheStrongestThreatClass) {
    const GenCase cases[] = {
        // Only X's five-point (0, 1), though O has two of its own.
        {"own five-point beats everything", {"", ".xxxxo", "", ".oooo", "", "..xxx"}, {{0, 1}}},
        {"open-four points only", {"", "", "", "", "", "..xxx", "", "", "", "xxx"}, {{1, 5}, {5, 5}}},
        {"four-three entries only", FOUR_THREE, {{7, 7}, {7, 7}}},
        {"four-three met by a four: the whole list", FOUR_THREE_MET, {{7, 7}, {8, 7}, {7, 6}, {7, 7}, {7, 10}, {7, 11}}},
        {"only threes: the whole list", {"", "", "", "", "", "", "", "", "", "", "..xx"}, {{1, 10}, {4, 10}, {5, 10}}},
    };
    for (const GenCase& c : cases) checkBothColours(c, genThreatMovesX, genThreatMovesO);
}

TEST(MoveGen, ThreatMovesKeepTheEntryWord) {
    auto b = drawBoard(15, 15, FOUR_THREE);
    const std::vector<Move> got = run(genThreatMovesX, *b);
    std::vector<Move> expected;
    for (uint32_t e : entriesOf(b->current->threats[0]))
        if (entryClass(stampClass(*b, e)) == 7) expected.push_back(stampClass(*b, e));
    EXPECT_EQ(got, expected);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(entryClassLevel(got[0]), classLevel(7, 2));
    EXPECT_EQ(entryKeyMask(got[0]), 1u << 6);  // the five-point, one step along the row
}

TEST(MoveGen, DefenceCascade) {
    const GenCase cases[] = {
        {"own five-point first", {"", ".xxxxo", "", ".oooo"}, {{0, 1}}},
        {"block the single five-point", {"", "", "", "xoooo"}, {{5, 3}}},
        // A single own open-four cell: the entry and its key cells.
        {"own open four, one cell", {"", "", "", "", "", ".....xxx.o"}, {{4, 5}, {3, 5}, {8, 5}}},
        {"own open four, two cells: no key cells", {"", "", "", "", "", "..xxx"}, {{1, 5}, {5, 5}}},
        // O's single open-four cell (4, 9) with its key cells, then X's four-points as bare cells.
        {"their open four, one cell", {"", "", "oxxx", "", "", "", "", "", "", ".....ooo.x"},
         {{4, 9}, {3, 9}, {8, 9}, {4, 2}, {5, 2}}},
        {"own four-three", FOUR_THREE, {{7, 7}, {8, 7}, {7, 7}, {7, 6}, {7, 10}}},
        // Their four-three, no four of ours: block A (entries with key cells), no own fours, then
        // our threes on the lines through the key cells (8, 7) and (9, 7).
        {"their four-three, counter-threat walk", {"", "", "", "", "", "", "", "...xooo", ".......o.x", ".......o.x"},
         {{7, 7}, {8, 7}, {7, 7}, {7, 6}, {7, 10}, {9, 10}, {9, 11}, {9, 6}, {9, 5}}},
        // The same with a four of ours that does not touch their key cells: it comes before the walk.
        {"their four-three, a four elsewhere",
         {"", "oxxx", "", "", "", "", "", "...xooo", ".......o.x", ".......o.x"},
         {{7, 7}, {8, 7}, {7, 7}, {7, 6}, {7, 10}, {4, 1}, {5, 1}, {9, 10}, {9, 11}, {9, 6}, {9, 5}}},
        {"own double three", {"", "", "", "", "", ".......x", ".......x", ".....xx"},
         {{7, 7}, {7, 4}, {7, 8}, {7, 7}, {4, 7}, {8, 7}}},
        // Their double three, no four of ours: their class-6 entries with key cells, our entries as
        // cells, then candidate cells where we have a three or weak shape.
        {"their double three", {"", "", "", "", "", ".......o", ".......o", ".....oo", "", "", "..xx"},
         {{7, 7}, {7, 4}, {7, 8}, {7, 7}, {4, 7}, {8, 7}, {1, 10}, {4, 10}, {5, 10}, {0, 10}, {1, 10}, {4, 10}, {5, 10}, {6, 10}}},
        {"their double three against our four: nothing", {"", "oxxx", "", "", "", ".......o", ".......o", ".....oo"}, {}},
        {"nothing to answer", {"", "", "", "", "", "", "", "", "", "", "..xx"}, {}},
    };
    for (const GenCase& c : cases) checkBothColours(c, genDefenceX, genDefenceO);
}

TEST(MoveGen, DefenceMoveWords) {
    // Blocking a five: the opponent's entry, recoloured, with the forced mark.
    auto b = drawBoard(15, 15, {"", "", "", "xoooo"});
    const std::vector<Move> block = run(genDefenceX, *b);
    ASSERT_EQ(block.size(), 1u);
    const uint32_t theirs = stampClass(*b, b->current->threats[1].entries[0]);
    ASSERT_EQ(entrySquare(theirs), squareOf(5, 3));
    EXPECT_EQ(block[0], (theirs & ~COLOUR_MASK) | COLOUR_X | FORCED_MOVE_BIT);

    // The walk writes the direction it found our three in; key-cell copies keep the entry's bits.
    auto w = drawBoard(15, 15, {"", "", "", "", "", "", "", "...xooo", ".......o.x", ".......o.x"});
    const std::vector<Move> got = run(genDefenceX, *w);
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[1] & ~0x3ffu, got[0] & ~0x3ffu);
    EXPECT_EQ(got[0] & FORCED_MOVE_BIT, 0u);
    for (size_t i = 5; i < 9; ++i) EXPECT_EQ(got[i] & ~0x3ffu, COLOUR_X | 1u << 12) << cellName(got[i]);
}

TEST(MoveGen, DefenceWithACounterFourTakesEveryCandidate) {
    // Their four-three's five-point (8, 7) is a four-point of ours ((8, 8..10) blocked at (8, 11)).
    const std::initializer_list<const char*> rows = {"", "", "", "", "", "", "", "...xooo", ".......ox", ".......ox",
                                                     "........x", "........o"};
    for (bool asX : {true, false}) {
        SCOPED_TRACE(asX ? "X" : "O");
        const uint32_t colour = asX ? COLOUR_X : COLOUR_O;
        auto b = asX ? drawBoard(15, 15, rows, 1) : drawBoard(15, 15, swapped(rows), 0);
        ASSERT_EQ(b->mustDefend(), 1);
        std::vector<Move> expected = withColour({{7, 7}, {8, 7}, {7, 7}, {7, 6}, {7, 10}, {8, 6}, {8, 7}}, colour);
        for (Move m : emptyCandidateCells(*b, colour)) expected.push_back(m);
        EXPECT_EQ(cellsOf(run(asX ? genDefenceX : genDefenceO, *b)), expected);
    }
}

// Every generator's output in a short array is the start of its output in a long one.
TEST(MoveGen, OutputStopsAtTheArrayEnd) {
    auto defend = drawBoard(15, 15, {"", "", "", "", "", "", "", "...xooo", ".......ox", ".......ox", "........x", "........o"});
    auto quiet = drawBoard(15, 15, FOUR_THREE);
    const std::pair<Gen, const Board*> gens[] = {
        {genDefenceX, defend.get()}, {genCandidatesX, quiet.get()}, {genThreatMovesX, quiet.get()},
        {genDefenceX, quiet.get()}, {genThreatMovesO, defend.get()}};
    for (auto [gen, board] : gens) {
        const std::vector<Move> full = run(gen, *board);
        ASSERT_FALSE(full.empty());
        for (size_t room = 0; room <= full.size() + 1; ++room) {
            // Guard elements past the end must stay untouched.
            std::vector<ScoredMove> out(room + 4, ScoredMove{0xdeadbeef, 7});
            ScoredMove* end = gen(*board, out.data(), out.data() + room);
            const size_t n = std::min(room, full.size());
            ASSERT_EQ(end, out.data() + n) << "room " << room;
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i].move, full[i]) << "room " << room;
            for (size_t i = n; i < out.size(); ++i) ASSERT_EQ(out[i].move, 0xdeadbeefu) << "room " << room;
        }
    }
}

TEST(MoveGen, ExpandThreatEntryDropsCellsOffTheBoard) {
    // Upper bits every copy must keep: colour O, class 7, level 2, forced mark.
    const uint32_t upper = COLOUR_O | classLevel(7, 2) << 25 | FORCED_MOVE_BIT;
    auto entry = [&](uint32_t x, uint32_t y, uint32_t dir, uint32_t keys) {
        return squareOf(x, y) | upper | dir << 12 | keys << 14;
    };
    auto bit = [](int offset) { return 1u << (offset + 5); };
    const struct {
        const char* name;
        uint32_t sizeX, sizeY, entry;
        Cells expected;
    } cases[] = {
        {"inside, ascending key order", 15, 15, entry(7, 7, 2, bit(2) | bit(-2)), {{5, 9}, {9, 5}}},
        {"row: left of x 0", 15, 15, entry(0, 3, 0, bit(-1) | bit(1)), {{1, 3}}},
        {"row: right of the last x", 15, 15, entry(14, 3, 0, bit(-1) | bit(1)), {{13, 3}}},
        {"row: the same cell on a wider board", 20, 10, entry(14, 3, 0, bit(-1) | bit(1)), {{13, 3}, {15, 3}}},
        {"column: above y 0", 15, 15, entry(3, 0, 1, bit(-2) | bit(1)), {{3, 1}}},
        {"column: below the last y", 20, 10, entry(12, 9, 1, bit(-1) | bit(1)), {{12, 8}}},
        {"diagonal past y 0", 15, 15, entry(4, 1, 2, bit(-1) | bit(2)), {{3, 2}}},
        {"diagonal past the last x", 15, 15, entry(13, 6, 2, bit(1) | bit(2)), {{14, 5}}},
        {"anti-diagonal below square 0", 15, 15, entry(0, 0, 3, bit(-5) | bit(-1) | bit(3)), {{3, 3}}},
        {"anti-diagonal past both ends", 20, 20, entry(19, 19, 3, bit(-4) | bit(5)), {{15, 15}}},
        {"no key cells", 15, 15, entry(7, 7, 0, 0), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = newBoard(c.sizeX, c.sizeY);
        ScoredMove out[16];
        ScoredMove* end = expandThreatEntry(*b, c.entry, out, out + 16);
        std::vector<Move> got;
        for (ScoredMove* p = out; p != end; ++p) {
            EXPECT_EQ(p->move & ~0x3ffu, c.entry & ~0x3ffu);
            got.push_back(squareOf(p->move));
        }
        std::vector<Move> expected;
        for (auto [x, y] : c.expected) expected.push_back(squareOf(x, y));
        EXPECT_EQ(got, expected);
    }
}

TEST(MoveList, RootRecipe) {
    const struct {
        const char* name;
        std::initializer_list<const char*> rows;
        uint8_t sideToMove;
        Cells expected;
        bool candidatesFollow;  // the quiet candidates not already listed come after `expected`
    } cases[] = {
        {"a five stands: nothing", {"", ".xxxxx", "", "..ooo"}, 0, {}, false},
        {"a five stands, X to move", {"", ".xxxxx", "", "..ooo"}, 1, {}, false},
        {"must defend: the cascade, each cell once", {"", "", "", "", "", ".......o", ".......o", ".....oo", "", "", "..xx"}, 1,
         {{7, 7}, {7, 4}, {7, 8}, {4, 7}, {8, 7}, {1, 10}, {4, 10}, {5, 10}, {0, 10}, {6, 10}}, false},
        // An open-four point of the side to move: its threats alone, no quiet moves.
        {"own class 8 dominates", {"", "", "", "", "", "..xxx"}, 1, {{1, 5}, {5, 5}}, false},
        // A four-three, first occurrence kept, then the quiet candidates.
        {"threats then candidates", FOUR_THREE, 1, {{7, 7}}, true},
        // The whole threat list, (7, 7) once; (7, 10) is also a quiet candidate and stays at its
        // first place.
        {"threat cells are not repeated among the candidates", FOUR_THREE_MET, 1,
         {{7, 7}, {8, 7}, {7, 6}, {7, 10}, {7, 11}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = drawBoard(15, 15, c.rows, c.sideToMove);
        const MoveList list(*b);
        const uint32_t colour = c.sideToMove ? COLOUR_X : COLOUR_O;
        const std::vector<Move> got = cellsOf(list);
        const std::vector<Move> head = withColour(c.expected, colour);
        if (!c.candidatesFollow) {
            EXPECT_EQ(got, head) << namesOf(got);
            continue;
        }
        std::vector<Move> expected = head;
        for (Move m : run(genCandidatesX, *b))
            if (std::find(head.begin(), head.end(), moveIdentity(m)) == head.end()) expected.push_back(moveIdentity(m));
        ASSERT_GT(expected.size(), head.size() + 50);
        EXPECT_EQ(got, expected) << namesOf(got);
        // The kept element is the first one written, with its entry bits.
        EXPECT_EQ(list.moves[0].move, run(genThreatMovesX, *b)[0]);
    }
}

TEST(MoveList, CopyKeepsItsOwnEnd) {
    auto b = drawBoard(15, 15, FOUR_THREE);
    const MoveList a(*b);
    const MoveList copy(a);
    ASSERT_EQ(copy.size(), a.size());
    EXPECT_EQ(copy.last, copy.moves + a.size());
    EXPECT_TRUE(std::equal(a.begin(), a.end(), copy.begin(),
                           [](const ScoredMove& l, const ScoredMove& r) { return l.move == r.move; }));
    EXPECT_TRUE(copy.contains(cell(7, 7)));
    EXPECT_FALSE(copy.contains(cell(7, 7, COLOUR_O)));
    EXPECT_FALSE(copy.contains(cell(7, 8)));  // a stone
}

TEST(CandidateRows, SetRectangle) {
    const struct {
        const char* name;
        int x0, y0, x1, y1;
        uint32_t firstWord, lastWord, bits;  // words x0 + 3 .. x1 + 3 get these bits
    } cases[] = {
        {"one cell", 2, 4, 2, 4, 5, 5, 1u << 7},
        {"a box", 0, 0, 3, 2, 3, 6, 0x38},
        {"margin to margin", -3, -3, 22, 28, 0, 25, ~0u},
        {"clipped at the representable area", -9, -7, 40, 40, 0, 25, ~0u},
        {"x reversed: nothing", 5, 1, 4, 3, 0, 0, 0},
        {"y reversed: nothing", 1, 5, 3, 4, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CandidateRows rows;
        rows.clear();
        rows.setRectangle(c.x0, c.y0, c.x1, c.y1);
        for (uint32_t w = 0; w < 26; ++w) {
            const bool inside = c.bits && w >= c.firstWord && w <= c.lastWord;
            EXPECT_EQ(rows.rows[w], inside ? c.bits : 0u) << "word " << w;
        }
        CandidateRows copy;
        copy.clear();
        copy.copyFrom(rows);
        EXPECT_EQ(0, std::memcmp(copy.rows, rows.rows, sizeof rows.rows));
    }
}

TEST(CandidateRows, BitRange) {
    const uint32_t words[3] = {0x80000001u, 0x0000000fu, 0xf0000000u};
    const struct {
        uint32_t a, b;
        uint64_t expected;
    } cases[] = {
        {0, 1, 1},          {31, 33, 0b11},   {30, 36, 0b111110},        {0, 32, 0x80000001u},
        {31, 31, 0},        {40, 35, 0},      {28, 92, 0xf8},            {60, 96, 0xf00000000ull},
        {0, 64, 0x0000000f80000001ull},
    };
    for (const auto& c : cases) EXPECT_EQ(bitRange(words, c.a, c.b), c.expected) << c.a << ".." << c.b;
}

// ---- Random games: invariants that hold in every position ----

// The root recipe spelled out over unbounded outputs.
std::vector<Move> referenceRootMoves(Board& b) {
    const bool x = b.sideToMove == 1;
    std::vector<Move> raw;
    if (classCount(b, COLOUR_X, 10) + classCount(b, COLOUR_O, 10) > 0) return raw;
    if (b.mustDefend()) {
        raw = run(x ? genDefenceX : genDefenceO, b);
    } else {
        raw = run(x ? genThreatMovesX : genThreatMovesO, b);
        const uint32_t own = x ? COLOUR_X : COLOUR_O, opp = x ? COLOUR_O : COLOUR_X;
        auto top = [&](uint32_t c) {
            return (classCount(b, c, 10) > 0) << 2 | (classCount(b, c, 9) > 0) << 1 | (classCount(b, c, 8) > 0);
        };
        const int ownTop = top(own), oppOnly = top(opp) & ~ownTop;
        if (!(ownTop != 0 && ownTop >= oppOnly))
            for (Move m : run(x ? genCandidatesX : genCandidatesO, b)) raw.push_back(m);
    }
    return firstOfEachSquare(raw);
}

TEST(MoveGen, RandomGamesKeepTheInvariants) {
    std::mt19937 rng(20240611);
    int positions = 0, defended = 0, longDefence = 0;
    for (auto [sizeX, sizeY] : {std::pair{15u, 15u}, {20u, 12u}, {7u, 7u}}) {
        for (int game = 0; game < 12; ++game) {
            auto b = newBoard(sizeX, sizeY);
            for (int ply = 0; ply < 70; ++ply) {
                for (uint8_t side : {1, 0}) {
                    b->sideToMove = side;
                    ++positions;
                    const std::pair<Gen, uint32_t> gens[] = {
                        {genCandidatesX, COLOUR_X}, {genCandidatesO, COLOUR_O}, {genThreatMovesX, COLOUR_X},
                        {genThreatMovesO, COLOUR_O}, {genDefenceX, COLOUR_X},   {genDefenceO, COLOUR_O}};
                    for (auto [gen, colour] : gens) {
                        const std::vector<Move> full = run(gen, *b);
                        for (Move m : full) {
                            // Every generated move names an empty cell of the board, in the right colour.
                            ASSERT_LT(squareX(m), sizeX) << cellName(m);
                            ASSERT_LT(squareY(m), sizeY) << cellName(m);
                            ASSERT_EQ(b->cells[squareOf(m)], 0) << cellName(m);
                            ASSERT_EQ(m & COLOUR_MASK, colour) << cellName(m);
                        }
                        if (gen == genDefenceX || gen == genDefenceO) longDefence = std::max(longDefence, int(full.size()));
                        const std::vector<Move> bounded = run(gen, *b, MOVE_LIST_CAPACITY);
                        ASSERT_EQ(bounded, std::vector<Move>(full.begin(), full.begin() + std::min<size_t>(full.size(), 400)));
                    }
                    // The each-Square-once forms keep the first place of every Square of the raw output.
                    ASSERT_EQ(run(genThreatMovesOnce, *b), firstOfEachSquare(run(side ? genThreatMovesX : genThreatMovesO, *b)));
                    ASSERT_EQ(run(genDefenceOnce, *b), firstOfEachSquare(run(side ? genDefenceX : genDefenceO, *b)));
                    defended += b->mustDefend();
                    const MoveList list(*b);
                    std::vector<Move> got;
                    for (const ScoredMove& m : list) got.push_back(m.move);
                    ASSERT_EQ(got, referenceRootMoves(*b));
                }
                // Next stone: any empty candidate cell, or a move of the side to move's list.
                b->sideToMove = ply % 2 == 0 ? 1 : 0;
                const MoveList list(*b);
                if (list.empty()) break;
                b->makeMove(moveIdentity(list.moves[rng() % list.size()].move));
            }
        }
    }
    // The games must have reached the interesting parts of the cascade.
    EXPECT_GT(defended, positions / 10) << positions;
    EXPECT_GT(longDefence, 20);
}

// ---- Crowded boards: more threat moves than a move list has places ----

// A raw output cut at MOVE_LIST_CAPACITY loses Squares on these boards; the each-Square-once
// forms and MoveList keep every one.
TEST(MoveGen, CrowdedBoardsKeepEveryThreatSquare) {
    const std::vector<std::string> threes = crowdedBands({2, 3, 4}), twos = crowdedBands({0, 1});
    const struct {
        const char* name;
        const std::vector<std::string>& rows;
        uint8_t side;
        Gen raw, once;
    } cases[] = {
        {"bands of threes, X to move: every open-four cell", threes, 1, genThreatMovesX, genThreatMovesOnce},
        {"bands of threes, O to move: a block on every open-four cell", threes, 0, genDefenceO, genDefenceOnce},
        {"bands of twos, X to move: the whole threat list", twos, 1, genThreatMovesX, genThreatMovesOnce},
        {"bands of twos, O to move: every double three blocked with its key cells", twos, 0, genDefenceO,
         genDefenceOnce},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = drawBoard(20, 20, c.rows, c.side);
        ASSERT_FALSE(b->hasFive());
        ASSERT_EQ(b->mustDefend() != 0, c.raw == genDefenceO);
        const std::vector<Move> raw = run(c.raw, *b, 100000);
        const std::vector<Move> every = firstOfEachSquare(raw);
        // The case shows the fault: the first 400 raw values miss some Square.
        ASSERT_GT(raw.size(), size_t(MOVE_LIST_CAPACITY));
        ASSERT_LT(firstOfEachSquare(run(c.raw, *b, MOVE_LIST_CAPACITY)).size(), every.size());

        EXPECT_EQ(run(c.once, *b, MOVE_LIST_CAPACITY), every);
        const MoveList list(*b);
        EXPECT_EQ(cellsOf(list), cellsOf(referenceRootMoves(*b)));
        for (Move m : every) EXPECT_TRUE(list.contains(m)) << cellName(m);
    }
}

} // namespace
