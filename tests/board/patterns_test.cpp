#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "board/patterns.h"

using namespace quoril;

namespace {

// Cell 0 first: . empty, X, O, # wall.
uint32_t windowOf(const std::string& text) {
    uint32_t w = 0;
    for (size_t k = 0; k < text.size(); ++k) {
        const uint32_t c = text[k] == 'X' ? 1 : text[k] == 'O' ? 2 : text[k] == '#' ? 3 : 0;
        w |= c << (2 * k);
    }
    return w;
}

std::string textOf(uint32_t window) {
    std::string s;
    for (int k = 0; k < 11; ++k) s += ".XO#"[(window >> (2 * k)) & 3];
    return s;
}

class PatternTables : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initPatternTables(); }
};

// The table entry and the literal record scan must agree on every reachable window.
void expectTableMatchesRules(uint32_t w) {
    ASSERT_EQ(LINE_PATTERN_TABLE[w], literalPatternWord(w)) << textOf(w);
    const uint32_t centre = (w >> 10) & 3;
    const uint16_t change = centre == 1   ? lineChangeCells(w, COLOUR_X, 2)
                            : centre == 2 ? lineChangeCells(w, COLOUR_O, 2)
                                          : 0;
    ASSERT_EQ(LINE_CHANGE_TABLE[w], change) << textOf(w);
}

} // namespace

// ---- Records ------------------------------------------------------------------------------------

TEST(PatternSpecs, EveryRecordIsValidAndInItsRuleAndKind) {
    for (int r = 0; r < PATTERN_SPEC_COUNT; ++r) {
        const PatternSpec& s = PATTERN_SPECS[r];
        EXPECT_TRUE(s.isValid()) << "record " << r;
        const bool exactOnly = (r >= 6 && r <= 17) || (r >= 23 && r <= 28);
        EXPECT_EQ(s.ruleMask, exactOnly ? 2 : 31) << "record " << r;
        // Only own stones and empty cells, and every empty cell must be empty.
        for (uint32_t j = 0; j < s.length; ++j) {
            const uint32_t p = (s.pattern >> (2 * j)) & 3, e = (s.mustBeEmpty >> (2 * j)) & 3;
            EXPECT_TRUE((p == 1 && e == 0) || (p == 0 && e == 3)) << "record " << r << " cell " << j;
        }
        EXPECT_EQ(s.pattern >> (2 * s.length), 0u) << "record " << r;
        EXPECT_EQ(s.mustBeEmpty >> (2 * s.length), 0u) << "record " << r;
    }
    // Kinds by record range, in scan order.
    const struct { int first, last, kind; uint32_t level; } ranges[] = {
        {0, 0, 0, 5},   {1, 5, 13, 0},  {6, 17, 4, 0},  {18, 22, 12, 1}, {23, 32, 11, 2}, {33, 36, 10, 2},
        {37, 56, 9, 2}, {57, 65, 8, 3}, {66, 71, 7, 3}, {72, 77, 3, 3},   {78, 107, 2, 3}, {108, 108, 1, 5},
    };
    for (const auto& range : ranges)
        for (int r = range.first; r <= range.last; ++r) {
            EXPECT_EQ(PATTERN_SPECS[r].kind, range.kind) << "record " << r;
            EXPECT_EQ(PATTERN_SPECS[r].level, range.level) << "record " << r;
        }
}

TEST(PatternSpecs, ShapesPackIntoFields) {
    const struct { int record; uint32_t length, centre, pattern, mustBeEmpty, keyCells; } cases[] = {
        {0, 5, 2, 0, 0x3ff, 0},                   // __[_]__
        {1, 5, 4, 0x155, 0, 0},                   // XXXX[X]
        {6, 9, 4, 0x15455, 0x300, 0},             // XXXX[_]XXXX
        {23, 9, 4, 0x15015, 0xfc0, 0x28},         // XXX+[_]+XXX
        {33, 9, 4, 0x15005, 0xff0, 0x20},         // XX__[_]+XXX
        {57, 7, 2, 0x0140, 0x3c3f, 0x22},         // _+[_]XX+_
        {107, 5, 0, 0x0140, 0x03f, 0x6},          // [_]++XX
    };
    for (const auto& c : cases) {
        const PatternSpec& s = PATTERN_SPECS[c.record];
        EXPECT_EQ(s.length, c.length) << "record " << c.record;
        EXPECT_EQ(s.centre, c.centre) << "record " << c.record;
        EXPECT_EQ(s.pattern, c.pattern) << "record " << c.record;
        EXPECT_EQ(s.mustBeEmpty, c.mustBeEmpty) << "record " << c.record;
        EXPECT_EQ(s.keyCells, c.keyCells) << "record " << c.record;
    }
}

TEST(PatternSpecs, IsValidRejectsBrokenRecords) {
    const PatternSpec good{31, 9, 2, 5, 4, 0x015, 0x3c0, 0x08};  // XXX+[_]
    ASSERT_TRUE(good.isValid());
    auto broken = [&](auto change) { PatternSpec s = good; change(s); return s; };
    const PatternSpec cases[] = {
        broken([](PatternSpec& s) { s.mustBeEmpty |= 3; }),   // a cell both stone and empty
        broken([](PatternSpec& s) { s.length = 4; }),
        broken([](PatternSpec& s) { s.centre = 5; }),         // centre outside the record
        broken([](PatternSpec& s) { s.length = 7; s.centre = 6; }),
        broken([](PatternSpec& s) { s.level = 3; }),          // three stones leave two missing
        broken([](PatternSpec& s) { s.keyCells = 2048; }),
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_FALSE(cases[i].isValid()) << "case " << i;
    // Levels are not tied to stone counts on the longer records.
    EXPECT_TRUE(broken([](PatternSpec& s) { s.length = 7; s.level = 0; }).isValid());
}

// ---- Scans --------------------------------------------------------------------------------------

TEST(PatternScans, FivePatternNeedsAnExactFiveThroughTheCentre) {
    const struct { const char* window; uint32_t colour; int record; } cases[] = {
        {".XXXXX.....", COLOUR_X, 1},
        {"...XXXXX...", COLOUR_X, 3},
        {".....XXXXX.", COLOUR_X, 5},
        {".....OOOOO.", COLOUR_O, 5},
        {".....OOOOO.", COLOUR_X, 0},  // the centre is not X's
        {"XXXXXX.....", COLOUR_X, 0},  // six
        {".....XXXXXX", COLOUR_X, 0},  // six reaching the last cell
        {"....XXXXX.X", COLOUR_X, 4},  // a gap before the next stone keeps it exact
        {".XXXX......", COLOUR_X, 0},  // centre empty
        {"##XXXXX.###", COLOUR_X, 2},  // walls do not spoil a five
    };
    for (const auto& c : cases) EXPECT_EQ(findFivePattern(windowOf(c.window), c.colour, 2), c.record) << c.window;
}

TEST(PatternScans, OtherRulesSkipTheRecordsOutsideTheirMask) {
    const uint32_t overline = windowOf("XXXXX......");
    EXPECT_EQ(findLinePattern(overline, COLOUR_X, 2), 12);
    const int r = findLinePattern(overline, COLOUR_X, 1);
    EXPECT_NE(PATTERN_SPECS[r].ruleMask & 1, 0);
    EXPECT_NE(PATTERN_SPECS[r].kind, CODE_OVERLINE);
    // The other colour's stone or a wall on the centre, or no colour at all: the kind-1 record.
    EXPECT_EQ(findLinePattern(windowOf(".XXXXO....."), COLOUR_X, 2), 108);
    EXPECT_EQ(findLinePattern(windowOf(".XXXX#....."), COLOUR_X, 2), 108);
    EXPECT_EQ(findLinePattern(windowOf(".XXXX......"), 0, 2), 108);
    EXPECT_EQ(lineChangeCells(windowOf("....XX....."), 0, 2), 0);
}

// ---- Tables -------------------------------------------------------------------------------------

TEST_F(PatternTables, WorkedWindows) {
    // -1: not checked.
    const struct {
        const char* window;
        int codeX, codeO, fieldX, fieldO, scoreX, scoreO, change;
    } cases[] = {
        {"...........", 1, 1, 0x2800, 0x2800, 142, 142, 0},
        {".XXXX......", 12, 1, 0x0800, 0x2800, 35, 92, 0},
        {"XXXXX......", 4, -1, 0x0000, -1, 7, -1, 0},
        {".XXXXX.....", 13, 0, 0x0000, 0x2800, 35, 0, 0x1c1},
        {"XXXXXX.....", 0, 0, 0x2800, 0x2800, -1, 0, -1},
        {"..XXX......", 11, -1, 0x1042, -1, -1, -1, 0},
        {"..XX.......", 7, -1, 0x1852, -1, -1, -1, 0},
        {".X.X.......", 2, -1, 0x1814, -1, -1, -1, 0},
        {"#####......", 1, 1, 0x2800, 0x2800, 26, 26, 0},
        {"......XXX..", 11, -1, 0x1210, -1, -1, -1, 0},  // open four with key cells both sides
        {".......XXX.", 9, -1, 0x1040, -1, -1, -1, 0},   // four: only one way to five
        // Score byte 2 around one stone: a blocker on the left costs 3 more than on the right.
        {"....X......", -1, -1, -1, -1, 99, -1, 0},
        {"......X....", -1, -1, -1, -1, 99, -1, 0},
        {"....O......", -1, -1, -1, -1, 86, -1, 0},
        {"......O....", -1, -1, -1, -1, 86, -1, 0},
        {"...O.......", -1, -1, -1, -1, 102, -1, 0},
        {".......O...", -1, -1, -1, -1, 99, -1, 0},
        // Change masks of a stone just placed at the centre.
        {".....X.....", 0, 0, 0x2800, 0x2800, -1, 0, 0x000},
        {"....XX.....", -1, -1, -1, -1, -1, -1, 0x1cf},
        {".....XX....", -1, -1, -1, -1, -1, -1, 0x79c},
        {"...XXX.....", -1, -1, -1, -1, -1, -1, 0x1c7},
        {"..X..X.....", -1, -1, -1, -1, -1, -1, 0x05b},
        {"....OX.....", -1, -1, -1, -1, -1, -1, 0x000},
        // X at both ends of cells 4-9: neither five inside that span is exact, so cell 8 (reached
        // by no other stretch, the O at 10 blocks the last one) is not read again.
        {"....XX...XO", -1, -1, -1, -1, -1, -1, 0x0cf},
        {".....O.....", 0, 0, 0x2800, 0x2800, 0, -1, 0x000},
        {".....#.....", 0, 0, 0x2800, 0x2800, 0, 0, 0x000},
    };
    for (const auto& c : cases) {
        const uint32_t w = windowOf(c.window);
        for (const uint64_t word : {LINE_PATTERN_TABLE[w], literalPatternWord(w)}) {
            const int got[] = {int(codeX(word)), int(codeO(word)), int(fieldX(word)),
                               int(fieldO(word)), int(scoreX(word)), int(scoreO(word))};
            const int want[] = {c.codeX, c.codeO, c.fieldX, c.fieldO, c.scoreX, c.scoreO};
            for (int i = 0; i < 6; ++i)
                if (want[i] >= 0) {
                    EXPECT_EQ(got[i], want[i]) << c.window << " byte/field " << i;
                }
        }
        if (c.change >= 0) {
            EXPECT_EQ(LINE_CHANGE_TABLE[w], c.change) << c.window;
        }
        expectTableMatchesRules(w);
    }
}

TEST_F(PatternTables, EveryWindowALineCanShowMatchesTheRules) {
    // Walls run in from either end (at most five, the centre is on the board); every other cell
    // is empty, X or O.
    for (int leftWalls = 0; leftWalls <= 5; ++leftWalls)
        for (int rightWalls = 0; rightWalls <= 5; ++rightWalls) {
            const int free = 11 - leftWalls - rightWalls;
            uint32_t walls = 0;
            for (int k = 0; k < leftWalls; ++k) walls |= 3u << (2 * k);
            for (int k = 11 - rightWalls; k < 11; ++k) walls |= 3u << (2 * k);
            int count = 1;
            for (int i = 0; i < free; ++i) count *= 3;
            for (int n = 0; n < count; ++n) {
                uint32_t w = walls;
                for (int i = 0, v = n; i < free; ++i, v /= 3) w |= uint32_t(v % 3) << (2 * (leftWalls + i));
                expectTableMatchesRules(w);
                if (HasFatalFailure()) return;
            }
        }
}

TEST_F(PatternTables, RandomWindowsMatchTheRules) {
    // Arbitrary 22-bit values, walls anywhere: the tables answer for every index.
    std::mt19937 rng(20240611);
    for (int i = 0; i < 200000; ++i) {
        expectTableMatchesRules(rng() & (WINDOW_COUNT - 1));
        if (HasFatalFailure()) return;
    }
}

TEST_F(PatternTables, InvariantsHoldForEveryWindow) {
    for (uint32_t w = 0; w < WINDOW_COUNT; ++w) {
        const uint16_t change = LINE_CHANGE_TABLE[w];
        const uint32_t centre = (w >> 10) & 3;
        const uint64_t word = LINE_PATTERN_TABLE[w];
        bool ok = std::popcount(change) <= 8 && (change & 0xf820) == 0;
        ok = ok && (centre == 1 || centre == 2 || change == 0);
        ok = ok && scoreX(word) <= 142 && scoreO(word) <= 142;
        for (const uint32_t code : {codeX(word), codeO(word)}) ok = ok && code <= 13 && code != 5 && code != 6;
        ok = ok && (codeX(word) > 1 || fieldX(word) == NO_SHAPE_FIELD);
        ok = ok && (codeO(word) > 1 || fieldO(word) == NO_SHAPE_FIELD);
        ok = ok && (fieldX(word) & 0xc020) == 0 && (fieldO(word) & 0xc020) == 0;
        if (!ok) FAIL() << textOf(w) << " word " << std::hex << word << " change " << change;
    }
}

TEST_F(PatternTables, OColoursAreXColoursExchanged) {
    std::mt19937 rng(7);
    for (int i = 0; i < 100000; ++i) {
        const uint32_t w = rng() & (WINDOW_COUNT - 1);
        // Exchange 1 and 2 in every cell, keep 0 and 3.
        const uint32_t differ = (w ^ (w >> 1)) & 0x155555;
        const uint32_t swapped = w ^ (differ | differ << 1);
        const uint64_t a = LINE_PATTERN_TABLE[w], b = LINE_PATTERN_TABLE[swapped];
        ASSERT_EQ(codeX(a), codeO(b)) << textOf(w);
        ASSERT_EQ(fieldX(a), fieldO(b)) << textOf(w);
        ASSERT_EQ(scoreX(a), scoreO(b)) << textOf(w);
        ASSERT_EQ(LINE_CHANGE_TABLE[w], LINE_CHANGE_TABLE[swapped]) << textOf(w);
    }
}

TEST(PatternTablesInit, ConcurrentCallsBuildTheTablesOnce) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([] { initPatternTables(); });
    for (auto& t : threads) t.join();
    for (const char* text : {"...........", ".XXXX......", "....XX....."}) {
        const uint32_t w = windowOf(text);
        EXPECT_EQ(LINE_PATTERN_TABLE[w], literalPatternWord(w)) << text;
    }
    EXPECT_EQ(LINE_CHANGE_TABLE[windowOf("....XX.....")], 0x1cf);
}
