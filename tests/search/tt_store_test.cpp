/*
 * Tests the rules for storing a single transposition-table entry: how a score is shifted by ply on
 * the way in and out, when a store overwrites an entry, keeps its move or leaves it alone, how
 * forced results encode depth, and when a read entry allows a cutoff or refines the static
 * evaluation. Each test builds a TTEntry by value with entryWith, makes one store call on it and
 * checks every field with expectEntry.
 */
#include <gtest/gtest.h>

#include "search/tt_store.h"

using namespace quoril;

namespace {

// The upper 32 bits equal KEY, so a store under HASH writes KEY, and an entry made with KEY counts
// as the same position.
constexpr uint64_t HASH = uint64_t(0xfeed) << 32 | 5;
constexpr uint32_t KEY = 0xfeed;
constexpr uint16_t GEN = 40;
constexpr Move OLD_MOVE = squareOf(2, 2) | COLOUR_X;
constexpr Move NEW_MOVE = squareOf(9, 9) | COLOUR_O;

// The fields go in the order expectEntry checks them: move, key, value 111, eval 222, generation
// 8, upper bound, depth byte. An untouched entry therefore still shows these numbers.
TTEntry entryWith(uint32_t key, int8_t depthByte) {
    return TTEntry{OLD_MOVE, key, 111, 222, 8, BOUND_UPPER, depthByte};
}

void expectEntry(const TTEntry& e, Move move, int value, int eval, uint16_t gen, uint8_t bound, int8_t depthByte,
                 const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(e.move, move);
    EXPECT_EQ(e.key, KEY);
    EXPECT_EQ(e.value, value);
    EXPECT_EQ(e.eval, eval);
    EXPECT_EQ(e.generation, gen);
    EXPECT_EQ(e.bound, bound);
    EXPECT_EQ(e.depth, depthByte);
}

} // namespace

// Only scores of magnitude 31744 or more are shifted by ply: 31744 at ply 5 is stored as 31749,
// but 31743 is stored unchanged. valueFromTT must undo each shift exactly, and SCORE_NONE passes
// through both ways.
TEST(TTStore, ValueConversions) {
    struct Case {
        int value, ply, stored;
    } cases[] = {
        {31744, 5, 31749}, {-31744, 5, -31749}, {31743, 5, 31743}, {-31743, 5, -31743},
        {0, 9, 0},         {31990, 0, 31990},   {31999, 1, 32000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(valueToTT(c.value, c.ply), c.stored) << c.value;
        EXPECT_EQ(valueFromTT(c.stored, c.ply), c.value) << c.value;
    }
    EXPECT_EQ(valueFromTT(SCORE_NONE, 7), SCORE_NONE);
}

TEST(TTStore, ResultStore) {
    struct Case {
        const char* what;
        uint32_t entryKey;
        int8_t entryDepthByte;
        Move move;
        uint8_t bound;
        int depth;
        bool written;
        Move expectedMove;
    } cases[] = {
        {"other position, with a move", 0x1234, 30, NEW_MOVE, BOUND_LOWER, 3, true, NEW_MOVE},
        {"other position, no move: move cleared", 0x1234, 30, NO_MOVE, BOUND_UPPER, 3, true, NO_MOVE},
        {"same position, no move: old move kept", KEY, 9, NO_MOVE, BOUND_UPPER, 3, true, OLD_MOVE},
        {"same position 4 plies deeper: kept, new move taken", KEY, 20, NEW_MOVE, BOUND_LOWER, 10, false, NEW_MOVE},
        {"same position 4 plies deeper, no move: untouched", KEY, 20, NO_MOVE, BOUND_UPPER, 10, false, OLD_MOVE},
        {"same position 3 plies deeper: overwritten", KEY, 19, NEW_MOVE, BOUND_LOWER, 10, true, NEW_MOVE},
        {"same position deeper, exact bound of a PV node: overwritten", KEY, 40, NEW_MOVE, BOUND_EXACT, 2, true,
         NEW_MOVE},
    };
    for (const Case& c : cases) {
        TTEntry e = entryWith(c.entryKey, c.entryDepthByte);
        // Ply 7 turns 31800 into the stored 31807. The depth byte is depth + 6, so depth 10 gives
        // 16. An entry of the same position whose byte is 20 (4 deeper) survives, while one with
        // byte 19 is overwritten. An exact bound overwrites even a byte of 40.
        storeResult(e, HASH, GEN, c.move, 31800, -40, c.bound, c.depth, 7);
        if (c.written)
            expectEntry(e, c.expectedMove, 31807, -40, GEN, c.bound, int8_t(c.depth + 6), c.what);
        else
            expectEntry(e, c.expectedMove, 111, 222, 8, BOUND_UPPER, c.entryDepthByte, c.what);
    }
}

TEST(TTStore, EvalOnlyAndStandPatStoresSpareSearchedEntries) {
    struct Case {
        const char* what;
        uint32_t entryKey;
        int8_t entryDepthByte;
        bool written;
        Move expectedMove;
    } cases[] = {
        {"same position searched (depth byte 4)", KEY, 4, false, OLD_MOVE},
        {"same position, depth byte 3", KEY, 3, true, OLD_MOVE},
        {"same position, negative depth byte", KEY, -100, true, OLD_MOVE},
        {"other position", 0x999, 60, true, NO_MOVE},
    };
    for (const Case& c : cases) {
        TTEntry e = entryWith(c.entryKey, c.entryDepthByte);
        // storeUnsearched writes depth byte 0. It spares a same-position entry whose byte is 4 or
        // more, overwrites one of 3 or below, keeps the old move for the same position and clears
        // the move for another position.
        storeUnsearched(e, HASH, GEN, SCORE_NONE, -75, BOUND_NONE);
        if (c.written)
            expectEntry(e, c.expectedMove, SCORE_NONE, -75, GEN, BOUND_NONE, 0, c.what);
        else
            expectEntry(e, OLD_MOVE, 111, 222, 8, BOUND_UPPER, c.entryDepthByte, c.what);

        TTEntry s = entryWith(c.entryKey, c.entryDepthByte);
        // This is the stand-pat form. The caller converts the value itself, so -31800 at ply 3 is
        // stored as -31803, while eval keeps the raw -31800.
        storeUnsearched(s, HASH, GEN, valueToTT(-31800, 3), -31800, BOUND_LOWER);
        if (c.written)
            expectEntry(s, c.expectedMove, -31803, -31800, GEN, BOUND_LOWER, 0, c.what);
        else
            expectEntry(s, OLD_MOVE, 111, 222, 8, BOUND_UPPER, c.entryDepthByte, c.what);
    }
}

TEST(TTStore, ForcedStoreOverwritesAndEncodesDepth) {
    struct Case {
        int depth;
        int8_t depthByte;
        int readBack;
    } cases[] = {{10, 22, 16},
                 {115, 127, 121},
                 {116, int8_t(128 - 256), -134},  // from here the byte reads back negative
                 {121, int8_t(133 - 256), -129},
                 {500, int8_t(133 - 256), -129}};
    for (const Case& c : cases) {
        TTEntry e = entryWith(KEY, 120);  // a much deeper entry of the same position
        // The store goes through even over a byte of 120. Here the depth byte is depth + 12,
        // capped at 133: depth 10 gives 22, and 116 gives 128, which wraps to -128 in an int8_t.
        storeForced(e, HASH, GEN, 31995, c.depth, 4);
        EXPECT_EQ(e.depth, c.depthByte) << c.depth;
        // The depth read back is the byte minus 6, so 22 reads 16 and -128 reads -134. With a
        // negative depth, ttCutAllowed refuses the cut. The value 31995 at ply 4 is stored as
        // 31999.
        EXPECT_EQ(depthFromByte(e.depth), c.readBack);
        EXPECT_EQ(e.value, 31999);
        EXPECT_EQ(e.eval, SCORE_NONE);
        EXPECT_EQ(e.bound, BOUND_EXACT);
        EXPECT_EQ(e.move, OLD_MOVE);
        const TTRead r = readEntry(e, 4);
        EXPECT_EQ(r.value, 31995);
        // Found very deep, it reads back negative and never cuts.
        EXPECT_EQ(ttCutAllowed(r.value, r.depth, r.bound, 1, 0), c.depth <= 115) << c.depth;
    }
    TTEntry other = entryWith(0x4321, 10);
    storeForced(other, HASH, GEN, -31990, 3, 2);
    EXPECT_EQ(other.move, NO_MOVE);
    EXPECT_EQ(other.value, -31992);
}

TEST(TTStore, CutTest) {
    struct Case {
        int value, entryDepth;
        uint8_t bound;
        int depth, beta;
        bool cuts;
    } cases[] = {
        {50, 5, BOUND_LOWER, 5, 40, true},
        {50, 5, BOUND_EXACT, 5, 40, true},
        {50, 5, BOUND_UPPER, 5, 40, false},  // a fail-high needs a lower bound
        {30, 5, BOUND_UPPER, 5, 40, true},
        {30, 5, BOUND_EXACT, 5, 40, true},
        {30, 5, BOUND_LOWER, 5, 40, false},
        {50, 4, BOUND_EXACT, 5, 40, false},  // too shallow
        {40, 9, BOUND_LOWER, 5, 40, true},   // value == beta is a fail-high
        {SCORE_NONE, 9, BOUND_EXACT, 5, 40, false},
        {32000, 9, BOUND_EXACT, 5, 40, true},
        {32001, 9, BOUND_EXACT, 5, 40, false},  // outside the score range: a torn entry
        {-32001, 9, BOUND_EXACT, 5, 40, false},
        {0, 9, BOUND_NONE, 5, 40, false},
    };
    // A cut needs entry depth at or above the requested depth and a bound on the matching side of
    // beta. It also needs a value within plus or minus 32000 that is not SCORE_NONE.
    for (const Case& c : cases)
        EXPECT_EQ(ttCutAllowed(c.value, c.entryDepth, c.bound, c.depth, c.beta), c.cuts)
            << c.value << " depth " << c.entryDepth << " bound " << int(c.bound);
}

TEST(TTStore, EvalRefinement) {
    // A lower bound refines eval only when it is greater than eval, and an upper bound only when
    // it is at or below eval. An exact value always refines eval unless it is SCORE_NONE.
    EXPECT_TRUE(ttRefinesEval(100, BOUND_LOWER, 50));
    EXPECT_FALSE(ttRefinesEval(100, BOUND_UPPER, 50));
    EXPECT_TRUE(ttRefinesEval(50, BOUND_UPPER, 50));  // not greater: an upper bound is needed
    EXPECT_FALSE(ttRefinesEval(50, BOUND_LOWER, 50));
    EXPECT_TRUE(ttRefinesEval(-10, BOUND_EXACT, 50));
    EXPECT_FALSE(ttRefinesEval(SCORE_NONE, BOUND_EXACT, 50));
}
