#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "database/database.h"
#include "database/record.h"
#include "search/transposition_table.h"
#include "tests/support/board_fixture.h"

using namespace quoril;

namespace {

struct Position {
    uint32_t w, h;
    std::vector<Move> moves;  // alternating, X first
};

// Nine stones on a square board, none on an axis of symmetry, so the eight images differ.
const Position NINE_STONES{15, 15, {squareOf(7, 7), squareOf(8, 6), squareOf(6, 8), squareOf(9, 9), squareOf(5, 6),
                                    squareOf(10, 7), squareOf(4, 9), squareOf(3, 3), squareOf(11, 12)}};
const Position RECTANGLE{15, 10, {squareOf(2, 3), squareOf(9, 1), squareOf(4, 7)}};

// The hash a board reaches when the position's image under the symmetry is played on it, X first:
// what a search meets in the table.
uint64_t boardHashOfImage(const Position& p, int symmetry) {
    auto board = test::newBoard(p.w, p.h);
    for (size_t i = 0; i < p.moves.size(); ++i)
        board->makeMove(board->transformMove(p.moves[i] | (i % 2 == 0 ? COLOUR_X : COLOUR_O), symmetry));
    return board->hash();
}

DbRecord recordOf(const Position& p, int16_t value, uint16_t depth) {
    DbRecord r = makeDbRecord(p.moves, int(p.w), int(p.h));
    r.setValue(value).setDepth(depth).setLabel(DB_LABEL_NONE);
    return r;
}

bool tableIsEmpty(const TranspositionTable& tt) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(tt.clusters);
    for (uint64_t i = 0; i < tt.sizeBytes(); ++i)
        if (bytes[i] != 0) return false;
    return true;
}

} // namespace

TEST(TranspositionTable, ImportRecordWritesEveryImage) {
    struct Case {
        const Position* position;
        int16_t value;
        uint16_t depth;
        int16_t storedValue;
        int8_t depthByte;
    } cases[] = {
        {&NINE_STONES, 32000 - 10, 12, 31999, 24},  // forced results shift by the stone count
        {&NINE_STONES, -(32000 - 10), 12, -31999, 24},
        {&NINE_STONES, 31743, 3, 31743, 15},  // the largest unforced value stays
        {&NINE_STONES, 31744, 3, 31753, 15},
        {&NINE_STONES, -31743, 3, -31743, 15},
        {&NINE_STONES, -31744, 3, -31753, 15},
        {&NINE_STONES, 150, 0, 150, 12},
        {&NINE_STONES, 32767, 1, 32767, 13},  // the shift saturates inside 16 bits
        {&NINE_STONES, -32768, 1, -32768, 13},
        {&NINE_STONES, 500, 115, 500, 127},  // the deepest depth that fits
        {&NINE_STONES, 500, 116, 500, 127},  // deeper ones saturate rather than wrap negative
        {&NINE_STONES, 500, 121, 500, 127},
        {&NINE_STONES, 500, 65535, 500, 127},
        {&RECTANGLE, 32000 - 4, 7, 31999, 19},
    };
    TranspositionTable tt;
    tt.resize(1 << 20);
    tt.newSearch();
    for (const Case& c : cases) {
        tt.clear();
        tt.importRecord(recordOf(*c.position, c.value, c.depth));
        for (int t = 0; t < 8; ++t) {
            const TTProbe p = tt.probe(boardHashOfImage(*c.position, t));
            ASSERT_TRUE(p.found) << c.value << " symmetry " << t;
            EXPECT_EQ(p.entry->value, c.storedValue) << c.value;
            EXPECT_EQ(p.entry->depth, c.depthByte) << c.depth;
            EXPECT_EQ(p.entry->bound, BOUND_EXACT);
            EXPECT_EQ(p.entry->eval, SCORE_NONE);
            EXPECT_EQ(p.entry->generation, 8);
            EXPECT_EQ(p.entry->move, NO_MOVE);
        }
    }
}

TEST(TranspositionTable, ImportKeepsTheMoveOfTheSamePosition) {
    TranspositionTable tt;
    tt.resize(1 << 20);
    const uint64_t h = boardHashOfImage(NINE_STONES, 0);
    TTEntry& e = *tt.probe(h).entry;
    ttStore(e.key, uint32_t(h >> 32));
    ttStore(e.move, squareOf(3, 4) | COLOUR_X);
    tt.importRecord(recordOf(NINE_STONES, 40, 5));
    EXPECT_EQ(tt.probe(h).entry->move, squareOf(3, 4) | COLOUR_X);
    EXPECT_EQ(tt.probe(h).entry->value, 40);
}

// A value shorter than label, value and depth imports as 0 with depth byte 12.
TEST(TranspositionTable, ImportOfARecordWithoutValue) {
    const DbRecord full = recordOf(NINE_STONES, 31990, 30);
    const uint64_t keyEnd = full.keyLength() + 4u;
    struct Case {
        const char* name;
        uint16_t valueLen;
        uint64_t size;
    } cases[] = {
        {"empty value", 0, keyEnd},
        {"label only", 1, keyEnd + 1},
        {"four bytes", 4, keyEnd + 4},
        {"announced but cut short", 5, keyEnd + 3},
    };
    TranspositionTable tt;
    tt.resize(1 << 20);
    for (const Case& c : cases) {
        tt.clear();
        DbRecord r(full.data(), c.size);
        writeU16(r.data() + full.keyLength() + 2, c.valueLen);
        tt.importRecord(r);
        for (int t = 0; t < 8; ++t) {
            const TTProbe p = tt.probe(boardHashOfImage(NINE_STONES, t));
            ASSERT_TRUE(p.found) << c.name;
            EXPECT_EQ(p.entry->value, 0) << c.name;
            EXPECT_EQ(p.entry->depth, 12) << c.name;
            EXPECT_EQ(p.entry->bound, BOUND_EXACT) << c.name;
        }
    }
}

// A key that cannot be read hashes like the empty board; such records write nothing.
TEST(TranspositionTable, ImportSkipsMalformedKeys) {
    const DbRecord good = recordOf(NINE_STONES, 31990, 12);
    struct Case {
        const char* name;
        int offset;  // byte of the block to change
        uint8_t byte;
    } cases[] = {
        {"board too narrow", 3, 4},
        {"board too tall", 4, 21},
        {"stone off the board", 5, 15},
        {"even key length", 0, uint8_t(good.keyLength() + 1)},
    };
    TranspositionTable tt;
    tt.resize(1 << 20);
    for (const Case& c : cases) {
        DbRecord r = good;
        r.data()[c.offset] = c.byte;
        ASSERT_FALSE(r.hasWellFormedKey()) << c.name;
        tt.importRecord(r);
        EXPECT_TRUE(tableIsEmpty(tt)) << c.name;
    }
    tt.importRecord(DbRecord());
    EXPECT_TRUE(tableIsEmpty(tt));
}

TEST(TranspositionTable, ImportRecordsTakesPositionsWithStonesOfKindOne) {
    Database db("");
    db.append(recordOf(NINE_STONES, 100, 4));
    db.append(makeDbRecord(std::vector<Move>{}, 15, 15));  // no stone
    DbRecord otherKind = recordOf(RECTANGLE, 200, 4);
    otherKind.data()[2] = 2;
    db.append(otherKind);
    TranspositionTable tt;
    tt.resize(1 << 20);
    tt.importRecords(db);
    for (int t = 0; t < 8; ++t) {
        const TTProbe p = tt.probe(boardHashOfImage(NINE_STONES, t));
        ASSERT_TRUE(p.found);
        EXPECT_EQ(p.entry->value, 100);
        EXPECT_FALSE(tt.probe(boardHashOfImage(RECTANGLE, t)).found);
    }
    // Nine stones have eight distinct images; nothing else was written.
    int used = 0;
    for (uint32_t i = 0; i < tt.clusterCount; ++i)
        for (const TTEntry& e : tt.clusters[i].entry) used += e.key != 0 || e.depth != 0;
    EXPECT_EQ(used, 8);
}
