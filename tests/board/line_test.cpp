/*
 * Tests Line, one board line of up to 20 cells. Its state is a packed word with five wall cells at
 * each end, it keeps one pattern word per position read from LINE_PATTERN_TABLE through an 11-cell
 * window, and it feeds one threat list per colour. placeX and placeO set a stone, re-read the
 * positions that LINE_CHANGE_TABLE flags for that window, keep both ThreatLists in step and return
 * the re-read cells. remove and restore undo a placement given the mask it produced, so a caller
 * keeps one mask per ply. The randomized test replays play against ModelLine, a plain-array
 * version, and compares state, words and lists after every step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "board/line.h"

using namespace quoril;

namespace {

// Codes and fields of a pattern word; the score bytes are read only on the cell just played, so
// elsewhere they may describe an older window.
constexpr uint64_t SHAPE_BITS = ~0xffff0000ull;

class LineTest : public ::testing::Test {
protected:
    // Fills the pattern tables once, before any test of the suite reads them.
    static void SetUpTestSuite() { initPatternTables(); }
};

// A window written cell 0 first: X, O, . empty, # wall.
uint32_t windowOf(const std::string& cells) {
    // Two bits per cell, with cell k at bits 2k: ".....X....." gives 1 << 10 = 0x400, and centre
    // cell 5 is the position the window belongs to.
    uint32_t w = 0;
    for (int k = 0; k < 11; ++k) w |= uint32_t(cells[k] == 'X' ? 1 : cells[k] == 'O' ? 2 : cells[k] == '#' ? 3 : 0) << (2 * k);
    return w;
}

// An entry of a direction-0 standalone line at position q, from its key cells and level.
ThreatEntry lineEntry(uint32_t q, uint32_t colour, std::initializer_list<int> keyPositions, uint32_t level) {
    // Key cells within five of q map to bits 0 to 10, with offset -5 at bit 0. For q = 4 with keys
    // {3, 5, 8} the bits are 4, 6 and 9, giving 0x250 before the shift to bit 14; the level sits
    // at bit 25.
    uint32_t keys = 0;
    for (int k : keyPositions) keys |= 1u << (k - int(q) + 5);
    return squareOf(q, 0) | colour | keys << 14 | level << 25;
}

std::vector<ThreatEntry> live(const ThreatList& list) {
    return std::vector<ThreatEntry>(list.entries, list.entries + list.count);
}

std::vector<Square> positionsAsSquares(std::initializer_list<uint32_t> positions) {
    std::vector<Square> out;
    for (uint32_t p : positions) out.push_back(squareOf(p, 0));
    return out;
}

} // namespace

TEST_F(LineTest, LoneStoneRefreshesOnlyItsOwnWord) {
    Line line;
    ASSERT_EQ(line.setFromText("..............."), 15u);
    const Line before = line;
    ThreatList listX, listO;
    Square cells[16];
    uint16_t mask = 0xffff;
    // The mask starts at 0xffff so the test sees placeX overwrite it. A lone stone flags no
    // neighbour, so the returned end equals the start of cells.
    EXPECT_EQ(line.placeX(7, listX, listO, mask, cells), cells);
    EXPECT_EQ(mask, 0);
    EXPECT_EQ(listX.count, 0u);
    EXPECT_EQ(listO.count, 0u);
    EXPECT_EQ(line.ownWords[7], LINE_PATTERN_TABLE[windowOf(".....X.....")]);
    EXPECT_EQ(codeX(line.ownWords[7]), 0u);
    EXPECT_EQ(codeO(line.ownWords[7]), 0u);
    for (uint32_t p = 0; p < 20; ++p) {
        if (p != 7) {
            EXPECT_EQ(line.ownWords[p], before.ownWords[p]) << p;
        }
    }

    // With mask 0 the removal re-reads only position 7, which now sees an empty window.
    line.remove(7, 0);
    EXPECT_EQ(line.state, emptyLineState(15));
    EXPECT_EQ(line.ownWords[7], LINE_PATTERN_TABLE[windowOf("...........")]);
}

TEST_F(LineTest, ThreeStonesKeepTheListInPlayOrder) {
    Line line;
    line.setFromText("...............");
    ThreatList listX, listO;
    Square cells[16];
    uint16_t mask = 0;

    EXPECT_EQ(line.placeX(7, listX, listO, mask, cells), cells);
    EXPECT_EQ(mask, 0);

    Square* end = line.placeX(6, listX, listO, mask, cells);
    // 0x79C sets bits 2, 3, 4, 7, 8, 9 and 10. Bit k means offset k - 5 from the stone at 6, so
    // the refreshed positions are 3, 4, 5, 8, 9, 10 and 11, matching the returned cells.
    EXPECT_EQ(mask, 0x79C);
    EXPECT_EQ(std::vector<Square>(cells, end), positionsAsSquares({3, 4, 5, 8, 9, 10, 11}));
    // Split and straight threes on both sides.
    EXPECT_EQ(live(listX), (std::vector<ThreatEntry>{lineEntry(4, COLOUR_X, {3, 5, 8}, 3), lineEntry(5, COLOUR_X, {4, 8}, 3),
                                                     lineEntry(8, COLOUR_X, {5, 9}, 3), lineEntry(9, COLOUR_X, {5, 8, 10}, 3)}))
        << "the open threes";

    end = line.placeX(8, listX, listO, mask, cells);
    // 0x1C7 sets bits 0, 1, 2, 6, 7 and 8, offsets -5, -4, -3, 1, 2 and 3 from 8, so the refreshed
    // positions are 3, 4, 5, 9, 10 and 11.
    EXPECT_EQ(mask, 0x1C7);
    EXPECT_EQ(std::vector<Square>(cells, end), positionsAsSquares({3, 4, 5, 9, 10, 11}));
    // The order follows swap-removal as in ModelLine. The entry at 8 is replaced by 9, giving [4,
    // 5, 9]. Each re-read threat is then removed by moving the last entry into its slot and
    // appended anew: [9, 5, 4], [9, 4, 5], [5, 4, 9], and finally 10 is appended.
    const std::vector<ThreatEntry> expected = {
        lineEntry(5, COLOUR_X, {4, 9}, 2),
        lineEntry(4, COLOUR_X, {5}, 2),
        lineEntry(9, COLOUR_X, {5, 10}, 2),
        lineEntry(10, COLOUR_X, {9}, 2),
    };
    EXPECT_EQ(live(listX), expected);
    EXPECT_EQ(listO.count, 0u);
    EXPECT_EQ(codeX(line.ownWords[5]), 11u);
    EXPECT_EQ(codeX(line.ownWords[4]), 9u);
    EXPECT_EQ(codeX(line.ownWords[9]), 11u);
    EXPECT_EQ(codeX(line.ownWords[10]), 9u);
    // Class bits and the forced mark are left for the board to fill.
    for (ThreatEntry e : live(listX)) EXPECT_EQ(e >> 27, 0u);
}

TEST_F(LineTest, EntriesCarryTheLineDirectionAndBothColoursAreKept) {
    // A board line of direction 2 whose slots name board cells; O's list fills from O's stones.
    Line line;
    line.setFromText("..........");
    // The templates put the colour and direction 2, at bit 12, into every entry. The slot at p
    // names board square (p, 9 - p), so the returned entries must carry those squares.
    line.entryTemplates[0] = COLOUR_X | 2u << 12;
    line.entryTemplates[1] = COLOUR_O | 2u << 12;
    for (uint32_t p = 0; p < 10; ++p) {
        const Square s = squareOf(p, 9 - p);
        line.slots[p].xEntry = s | line.entryTemplates[0];
        line.slots[p].oEntry = s | line.entryTemplates[1];
    }
    ThreatList listX, listO;
    Square cells[16];
    uint16_t mask;
    line.placeO(4, listX, listO, mask, cells);
    line.placeO(5, listX, listO, mask, cells);
    line.placeO(6, listX, listO, mask, cells);
    EXPECT_EQ(listX.count, 0u);
    // Three O stones at 4, 5 and 6 leave threats at 2, 3, 7 and 8, all of them for O.
    ASSERT_EQ(listO.count, 4u);
    for (ThreatEntry e : live(listO)) {
        // 0x3c00 keeps bits 10 to 13, which must equal the template's colour and direction.
        EXPECT_EQ(e & 0x3c00, COLOUR_O | 2u << 12);
        const uint32_t x = squareX(e);
        EXPECT_EQ(squareY(e), 9 - x);
        EXPECT_TRUE(x == 2 || x == 3 || x == 7 || x == 8) << x;
    }
}

TEST_F(LineTest, RemoveRestoresStateAndWords) {
    Line line;
    line.setFromText("...............");
    const Line empty = line;
    ThreatList listX, listO;
    Square cells[16];
    uint16_t masks[3];
    line.placeX(7, listX, listO, masks[0], cells);
    line.placeO(6, listX, listO, masks[1], cells);
    line.placeX(8, listX, listO, masks[2], cells);
    // Undo runs in reverse order, each step taking the mask its placement returned.
    line.remove(8, masks[2]);
    line.remove(6, masks[1]);
    line.remove(7, masks[0]);
    EXPECT_EQ(line.state, empty.state);
    // Words are compared without the score bytes, which removal may leave from an older window.
    for (uint32_t p = 0; p < 15; ++p) EXPECT_EQ(line.ownWords[p] & SHAPE_BITS, empty.ownWords[p] & SHAPE_BITS) << p;
}

TEST_F(LineTest, RestorePutsBackTheOverwrittenWordsEvenStaleOnes) {
    Line line;
    line.setFromText("...............");
    ThreatList listX, listO;
    Square cells[16];
    uint16_t mask;
    // A lone stone refreshes no neighbour: position 8 keeps the word of the empty line.
    line.placeX(7, listX, listO, mask, cells);
    ASSERT_EQ(mask, 0);
    // The word at 8 differs from a fresh read, and this stale word is what the restore check below
    // must bring back.
    ASSERT_NE(line.ownWords[8], LINE_PATTERN_TABLE[line.window(8)]);
    const Line before = line;
    uint64_t own = 0, saved[11];
    const auto noClass = [](uint32_t, Square, uint64_t) {};
    // place<true> takes stateWith<true>(6), writes the words it overwrites into own and saved, and
    // returns how many it saved. Here its callback does nothing.
    const uint32_t n = line.place<true>(6, line.stateWith<true>(6), listX, listO, mask, cells, 0, own, saved, noClass);
    ASSERT_NE(mask & (1u << 7), 0u);  // position 8 was read again
    // restore returns the end of what it consumed, saved + n. It also puts word 8 back in its
    // stale form, so full words are compared here.
    EXPECT_EQ(line.restore(6, mask, own, saved), saved + n);
    EXPECT_EQ(line.state, before.state);
    for (uint32_t p = 0; p < 15; ++p) EXPECT_EQ(line.ownWords[p], before.ownWords[p]) << p;
}

TEST_F(LineTest, SetFromText) {
    Line line;
    // Only lower-case x and o are stones, and the return value is the line's length.
    ASSERT_EQ(line.setFromText("xo."), 3u);
    EXPECT_EQ(line.length, 3u);
    EXPECT_EQ(line.state, emptyLineState(3) | LINE_MASKS[2].x | LINE_MASKS[1].o);
    EXPECT_TRUE(line.isValid());
    EXPECT_EQ(line.stoneCount(), 2u);
    EXPECT_EQ(line.slots[1].xEntry, squareOf(1, 0) | COLOUR_X);
    EXPECT_EQ(line.slots[1].oEntry, squareOf(1, 0) | COLOUR_O);
    EXPECT_EQ(line.slots[1].patternWord, &line.ownWords[1]);
    // Every word is read again from the final state.
    for (uint32_t p = 0; p < 3; ++p) EXPECT_EQ(line.ownWords[p], LINE_PATTERN_TABLE[line.window(p)]) << p;

    // Upper-case letters and other marks are empty cells.
    ASSERT_EQ(line.setFromText("X-O"), 3u);
    EXPECT_EQ(line.stoneCount(), 0u);

    // Twenty cells put the last trailing wall, position 24, at bits 10 + 48 = 58 and 59.
    ASSERT_EQ(line.setFromText("xxxxo.ooooxxxxo.ooox"), 20u);
    EXPECT_EQ(line.state >> 60, 0u);  // a full-length line stays within bits 0-59
    EXPECT_TRUE(line.isValid());
    EXPECT_EQ(line.stoneCount(), 18u);

    EXPECT_EQ(line.setFromText(""), 0u);
    EXPECT_EQ(line.length, 0u);
    // With length 0 only the ten wall cells remain, positions -5 to 4 at bits 0 to 19, so the
    // state is 0xFFFFF.
    EXPECT_EQ(line.state, 0xFFFFFu);
    EXPECT_TRUE(line.isValid());
}

TEST_F(LineTest, OverlongTextLeavesTheLineAlone) {
    Line line;
    line.setFromText("..x..o");
    const Line before = line;
    // 21 characters is one past the 20-cell limit, so the call returns 0 and leaves length, state,
    // words and slots unchanged.
    EXPECT_EQ(line.setFromText("xxxxxxxxxxxxxxxxxxxxx"), 0u);  // 21 characters
    EXPECT_EQ(line.setFromText(std::string(300, 'o').c_str()), 0u);
    EXPECT_EQ(line.length, before.length);
    EXPECT_EQ(line.state, before.state);
    for (uint32_t p = 0; p < 20; ++p) {
        EXPECT_EQ(line.ownWords[p], before.ownWords[p]);
        EXPECT_EQ(line.slots[p].xEntry, before.slots[p].xEntry);
    }
}

TEST_F(LineTest, ValidityOfTheStateWord) {
    Line line;
    line.setFromText("x.o.x");
    const uint64_t good = line.state;
    struct Case {
        const char* name;
        uint64_t state;
        uint32_t length;
        bool valid;
    };
    // Length 5 puts the cells at bits 10 to 19 and the trailing walls at bits 20 to 29. Bit 29
    // ends the last wall, 3 << 12 walls off position 1, and bits 20 and 21 are the first trailing
    // wall.
    const Case cases[] = {
        {"as built", good, 5, true},
        {"leading wall broken", good & ~1ull, 5, false},
        {"trailing wall broken", good & ~(1ull << 29), 5, false},
        {"wall on a position", good | 3ull << 12, 5, false},
        {"bit past the trailing walls", good | 1ull << 30, 5, false},
        {"stone in the walls' place", (good & ~(3ull << 20)) | 1ull << 20, 5, false},
        {"length too long", good, 21, false},
    };
    for (const Case& c : cases) {
        line.state = c.state;
        line.length = c.length;
        EXPECT_EQ(line.isValid(), c.valid) << c.name;
    }
}

// The threat bits come from one add over both code bytes: no code may carry into its
// neighbour, and the bytes above the codes (scores, fields) must not matter.
TEST(ThreatBits, EachCodeAboveFourAndOnlyThoseSetTheirColoursBit) {
    // rest is either zero or has every bit above the two code bytes set, which shows those bytes
    // never reach the result.
    for (uint64_t rest : {uint64_t(0), ~uint64_t(0xffff)}) {
        for (uint32_t x = 0; x <= CODE_MADE_FIVE; ++x) {
            for (uint32_t o = 0; o <= CODE_MADE_FIVE; ++o) {
                const uint64_t word = rest | o << 8 | x;
                // Only bit 7 for X and bit 15 for O may be set, the top bit of each code byte.
                const uint32_t want = (x > 4 ? 0x80u : 0u) | (o > 4 ? 0x8000u : 0u);
                ASSERT_EQ(threatBits(word), want) << "x " << x << " o " << o << " rest " << rest;
            }
        }
    }
}

TEST(LineMasks, RowsCoverOnePositionEach) {
    static_assert(std::size(LINE_MASKS) == 20);
    for (uint32_t p = 0; p < 20; ++p) {
        // Row p covers position p at bits 10 + 2p and 11 + 2p. x and o split those two bits, and
        // clear is their complement within the 60 state bits.
        const LineMasks& m = LINE_MASKS[p];
        EXPECT_EQ(m.x | m.o, m.wall);
        EXPECT_EQ(m.x & m.o, 0u);
        EXPECT_EQ(m.wall, 3ull << (10 + 2 * p));
        EXPECT_EQ(m.clear | m.wall, (1ull << 60) - 1);
        EXPECT_EQ(m.clear & m.wall, 0u);
    }
}

namespace {

// The line as the rules describe it, kept in plain arrays: cells, pattern words and lists
// with swap-remove, every word read again from a window assembled cell by cell.
struct ModelLine {
    uint32_t length = 0;
    // 0 is empty, 1 is X and 2 is O, as in windowOf; positions outside the length read as wall 3.
    int cells[20] = {};
    // Filled by copying the real line's words at the start of each round.
    uint64_t words[20];
    // Index 0 holds X's entries and 1 holds O's, in list order.
    std::vector<ThreatEntry> lists[2];

    uint32_t window(int p) const {
        uint32_t w = 0;
        for (int k = 0; k < 11; ++k) {
            const int q = p + k - 5;
            w |= uint32_t(q < 0 || q >= int(length) ? 3 : cells[q]) << (2 * k);
        }
        return w;
    }
    uint64_t state() const {
        uint64_t s = 0;
        for (int p = -5; p < int(length) + 5; ++p)
            s |= uint64_t(p < 0 || p >= int(length) ? 3 : cells[p]) << (10 + 2 * p);
        return s;
    }
    static void removeEntry(std::vector<ThreatEntry>& list, ThreatEntry key) {
        // Entries match on their low 14 bits, which leave out the key and level fields. The last
        // entry fills the gap, and an absent key leaves the list unchanged.
        for (size_t i = 0; i < list.size(); ++i)
            if ((list[i] & 0x3fff) == (key & 0x3fff)) {
                list[i] = list.back();
                list.pop_back();
                return;
            }
    }
    // Re-read one word; with `lists` the entries of both colours follow it.
    void reread(int q, bool keepLists) {
        const uint64_t word = LINE_PATTERN_TABLE[window(q)];
        for (int c = 0; keepLists && c < 2; ++c) {
            const uint32_t colour = c == 0 ? COLOUR_X : COLOUR_O;
            // Colour c has its code in byte c and its 16-bit field at bit 32 + 16c. A threat that
            // persists is removed and appended, which moves it to the end of the list.
            const uint32_t oldCode = (words[q] >> (8 * c)) & 0xff, newCode = (word >> (8 * c)) & 0xff;
            const uint32_t field = (word >> (32 + 16 * c)) & 0xffff;
            if (oldCode > 4) removeEntry(lists[c], squareOf(q, 0) | colour);
            // The field's low 11 bits become the key bits at bit 14, and its bits 11 and 12 become
            // the level at bit 25, as in lineEntry.
            if (newCode > 4) lists[c].push_back(squareOf(q, 0) | colour | (field & 0x7ff) << 14 | ((field >> 11) & 3) << 25);
        }
        words[q] = word;
    }
    uint16_t place(int p, int stone, std::vector<Square>& refreshed) {
        cells[p] = stone;
        const uint32_t w = window(p);
        // The stone's own cell leaves both lists, and its new word is stored without any list
        // update.
        for (int c = 0; c < 2; ++c)
            if (((words[p] >> (8 * c)) & 0xff) > 4) removeEntry(lists[c], squareOf(p, 0) | (c == 0 ? COLOUR_X : COLOUR_O));
        words[p] = LINE_PATTERN_TABLE[w];
        const uint16_t mask = LINE_CHANGE_TABLE[w];
        // Positions are re-read in increasing offset and recorded in that order, which Line's
        // returned cells must match.
        for (int k = 0; k < 11; ++k)
            if (mask >> k & 1) {
                refreshed.push_back(squareOf(p + k - 5, 0));
                reread(p + k - 5, true);
            }
        return mask;
    }
    void take(int p, uint16_t mask) {
        // Taking a stone re-reads the same positions without touching the lists; the caller
        // restores those from a snapshot.
        cells[p] = 0;
        reread(p, false);
        for (int k = 0; k < 11; ++k)
            if (mask >> k & 1) reread(p + k - 5, false);
    }
};

} // namespace

TEST_F(LineTest, RandomPlayMatchesTheModelAndTheListsMatchTheWords) {
    // The fixed seed keeps the 400 rounds reproducible, and the lengths cycle through 1 to 20.
    std::mt19937 rng(7);
    int placements = 0;
    for (int round = 0; round < 400; ++round) {
        const uint32_t length = 1 + round % 20;
        Line line;
        line.setFromText(std::string(length, '.').c_str());
        ModelLine model;
        model.length = length;
        std::copy(line.ownWords, line.ownWords + 20, model.words);

        // A ply stack as the board keeps it: lists copied forward, the change mask saved per ply.
        ThreatList listsX[21], listsO[21];
        // masks[d] is the change mask of the placement that reached depth d, and placed[d] is the
        // cell played from depth d.
        uint16_t masks[21];
        uint32_t placed[21];
        std::vector<ThreatEntry> modelLists[21][2];
        uint32_t depth = 0;
        const uint32_t xBias = rng() % 3;  // some rounds crowd one colour into fives and overlines

        for (int step = 0; step < 120; ++step) {
            const bool full = depth == length;
            // A full line forces an undo, so the random pick below always finds an empty cell.
            if (depth > 0 && (full || rng() % 3 == 0)) {
                --depth;
                // The line's lists need no undo, because the copies at the lower depth were never
                // modified.
                line.remove(placed[depth], masks[depth + 1]);
                model.take(int(placed[depth]), masks[depth + 1]);
                model.lists[0] = modelLists[depth][0];
                model.lists[1] = modelLists[depth][1];
            } else {
                uint32_t p;
                do p = rng() % length;
                while (model.cells[p] != 0);
                // X is chosen with probability (1 + xBias) / 4, so 1/4, 1/2 or 3/4 depending on
                // the round.
                const bool x = rng() % 4 < 1 + xBias;
                modelLists[depth][0] = model.lists[0];
                modelLists[depth][1] = model.lists[1];
                placed[depth] = p;
                listsX[depth + 1] = listsX[depth];
                listsO[depth + 1] = listsO[depth];
                Square cells[16];
                Square* end = x ? line.placeX(p, listsX[depth + 1], listsO[depth + 1], masks[depth + 1], cells)
                                : line.placeO(p, listsX[depth + 1], listsO[depth + 1], masks[depth + 1], cells);
                std::vector<Square> expectedCells;
                // The mask and the re-read cells must both agree with the model, in order.
                ASSERT_EQ(masks[depth + 1], model.place(int(p), x ? 1 : 2, expectedCells));
                ASSERT_EQ(std::vector<Square>(cells, end), expectedCells);
                ++depth;
                ++placements;
            }

            ASSERT_EQ(line.state, model.state());
            ASSERT_TRUE(line.isValid());
            ASSERT_EQ(line.stoneCount(), depth);
            for (uint32_t p = 0; p < 20; ++p) ASSERT_EQ(line.ownWords[p], model.words[p]) << "word " << p;
            const ThreatList* lists[2] = {&listsX[depth], &listsO[depth]};
            for (int c = 0; c < 2; ++c) {
                ASSERT_EQ(live(*lists[c]), model.lists[c]) << "colour " << c;
                ASSERT_TRUE(lists[c]->isValid());
                ASSERT_FALSE(lists[c]->hasDuplicate());
                // As a set, a list is exactly the empty cells whose stored code is above 4.
                std::vector<Square> fromList, fromWords;
                for (ThreatEntry e : live(*lists[c])) fromList.push_back(squareOf(e));
                for (uint32_t p = 0; p < length; ++p) {
                    const uint32_t code = (line.ownWords[p] >> (8 * c)) & 0xff;
                    if (model.cells[p] != 0) {
                        ASSERT_TRUE(code == 0 || code == 13) << "stone at " << p << " has code " << code;
                    } else {
                        // Words outside the change mask may be stale, but never across the threat line.
                        const uint32_t fresh = (LINE_PATTERN_TABLE[line.window(p)] >> (8 * c)) & 0xff;
                        ASSERT_EQ(code > 4, fresh > 4) << "position " << p << " colour " << c;
                        if (code > 4) fromWords.push_back(squareOf(p, 0));
                    }
                }
                // fromWords is built in position order, so only the list side needs sorting before
                // the set comparison.
                std::sort(fromList.begin(), fromList.end());
                ASSERT_EQ(fromList, fromWords) << "colour " << c;
            }
        }
    }
    // Confirms the walk exercises many placements rather than mostly undoing.
    EXPECT_GT(placements, 10000);
}
