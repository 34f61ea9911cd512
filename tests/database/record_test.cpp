#include <gtest/gtest.h>

#include <vector>

#include "database/record.h"

using namespace quoril;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const DbRecord& r) { return Bytes(r.data(), r.data() + r.size); }

DbRecord raw(const Bytes& b) { return DbRecord(b.data(), b.size()); }

std::vector<Move> movesOf(std::initializer_list<std::pair<int, int>> cells) {
    std::vector<Move> moves;
    int i = 0;
    for (auto [x, y] : cells) moves.push_back(squareOf(x, y) | (i++ % 2 ? COLOUR_O : COLOUR_X));
    return moves;
}

// The full record of a key as makeDbRecord builds it: keyLen, key, valueLen 5, five zero bytes.
Bytes recordOfKey(const Bytes& key) {
    Bytes b = {uint8_t(key.size()), 0};
    b.insert(b.end(), key.begin(), key.end());
    b.insert(b.end(), {5, 0, 0, 0, 0, 0, 0});
    return b;
}

} // namespace

TEST(DbRecord, MakeDbRecordWorkedKeys) {
    struct Case {
        const char* name;
        std::vector<Move> moves;
        int w, h;
        Bytes key;
    };
    const std::vector<Case> cases = {
        {"empty board", {}, 15, 15, {1, 15, 15}},
        {"centre stone", movesOf({{7, 7}}), 15, 15, {1, 15, 15, 7, 7}},
        {"corner 0,0", movesOf({{0, 0}}), 15, 15, {1, 15, 15, 0, 0}},
        {"corner 14,0", movesOf({{14, 0}}), 15, 15, {1, 15, 15, 0, 0}},
        {"corner 0,14", movesOf({{0, 14}}), 15, 15, {1, 15, 15, 0, 0}},
        {"corner 14,14", movesOf({{14, 14}}), 15, 15, {1, 15, 15, 0, 0}},
        {"x flip of the reply", movesOf({{7, 7}, {8, 6}}), 15, 15, {1, 15, 15, 7, 7, 6, 6}},
        {"y flip, groups sorted", movesOf({{7, 7}, {8, 6}, {6, 8}}), 15, 15, {1, 15, 15, 6, 6, 7, 7, 8, 8}},
        {"same sides, other order", movesOf({{6, 8}, {8, 6}, {7, 7}}), 15, 15, {1, 15, 15, 6, 6, 7, 7, 8, 8}},
        {"rectangle 0,0", movesOf({{0, 0}}), 15, 10, {1, 15, 10, 0, 0}},
        {"rectangle half turn", movesOf({{14, 9}}), 15, 10, {1, 15, 10, 0, 0}},
        // No transpose on a rectangle: (0, 3) stays off the diagonal image (3, 0).
        {"rectangle no transpose", movesOf({{0, 3}}), 15, 10, {1, 15, 10, 0, 3}},
    };
    for (const Case& c : cases) {
        const DbRecord r = makeDbRecord(c.moves, c.w, c.h);
        EXPECT_EQ(bytesOf(r), recordOfKey(c.key)) << c.name;
        EXPECT_TRUE(r.isValid()) << c.name;
        EXPECT_EQ(r.text(), "") << c.name;
    }
    // The two worked records written out in full.
    EXPECT_EQ(bytesOf(makeDbRecord(std::vector<Move>{}, 15, 15)), (Bytes{3, 0, 1, 15, 15, 5, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytesOf(makeDbRecord(movesOf({{7, 7}}), 15, 15)),
              (Bytes{5, 0, 1, 15, 15, 7, 7, 5, 0, 0, 0, 0, 0, 0}));
}

TEST(DbRecord, StonesBelongToSidesByListPlace) {
    // Swapping which side holds (7, 7) changes the position.
    const DbRecord a = makeDbRecord(movesOf({{7, 7}, {8, 6}, {6, 8}}), 15, 15);
    const DbRecord b = makeDbRecord(movesOf({{8, 6}, {7, 7}, {6, 8}}), 15, 15);
    EXPECT_FALSE(a == b);
    // Colour bits and upper bits play no part, only the place in the list.
    std::vector<Move> marked = {squareOf(7, 7) | COLOUR_O | 0x80000000u, squareOf(8, 6) | COLOUR_O};
    EXPECT_TRUE(makeDbRecord(marked, 15, 15).sameBytes(makeDbRecord(movesOf({{7, 7}, {8, 6}}), 15, 15)));
    // The span overload agrees with the vector one.
    const Move list[3] = {squareOf(7, 7), squareOf(8, 6), squareOf(6, 8)};
    EXPECT_TRUE(makeDbRecord(std::span<const Move>(list, 3), 15, 15).sameBytes(a));
}

TEST(DbRecord, KeyOrder) {
    struct Case {
        const char* name;
        DbRecord a, b;
        bool less;
    };
    const auto rec = [](std::initializer_list<std::pair<int, int>> cells, int w, int h) {
        return makeDbRecord(movesOf(cells), w, h);
    };
    const std::vector<Case> cases = {
        {"fewer stones first", rec({{19, 19}}, 20, 20), rec({{0, 0}, {1, 1}}, 5, 5), true},
        {"empty before one stone", rec({}, 20, 20), rec({{2, 2}}, 5, 5), true},
        {"width decides", rec({{7, 7}}, 15, 15), rec({{7, 7}}, 16, 16), true},
        {"height decides", rec({{0, 0}}, 15, 10), rec({{0, 0}}, 15, 11), true},
        {"first mover's pairs", rec({{6, 6}, {0, 0}}, 15, 15), rec({{7, 7}, {0, 0}}, 15, 15), true},
        {"other side's pairs", rec({{7, 7}, {0, 1}}, 15, 15), rec({{7, 7}, {0, 2}}, 15, 15), true},
        {"equal keys", rec({{0, 0}}, 15, 15), rec({{14, 14}}, 15, 15), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a < c.b, c.less) << c.name;
        EXPECT_FALSE(c.b < c.a) << c.name;
    }
    // The value bytes play no part in the order.
    DbRecord x = rec({{7, 7}}, 15, 15), y = rec({{7, 7}}, 15, 15);
    x.setLabel(DB_LABEL_WIN).setValue(-5);
    y.setDepth(40);
    EXPECT_TRUE(x == y);
    EXPECT_FALSE(x.sameBytes(y));
}

TEST(DbRecord, ReadersOnRawBlocks) {
    struct Case {
        const char* name;
        Bytes bytes;
        uint16_t keyLen, valueLen;
        uint8_t label;
        int16_t value;
        uint16_t depth;
        uint8_t kind;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"empty record", {0, 0, 0, 0}, 0, 0, 0, 0, 0, 0, true},
        {"label only", {5, 0, 1, 15, 15, 7, 7, 1, 0, 'w'}, 5, 1, 'w', 0, 0, 1, true},
        {"four value bytes", {5, 0, 1, 15, 15, 7, 7, 4, 0, 'l', 1, 2, 3}, 5, 4, 'l', 0, 0, 1, true},
        {"full value", {5, 0, 1, 15, 15, 7, 7, 5, 0, 0xff, 0x0a, 0x83, 0x0c, 0x00}, 5, 5, 0xff, -31990, 12, 1, true},
        {"no stones: no kind", {3, 0, 1, 15, 15, 5, 0, 0, 0, 0, 0, 0}, 3, 5, 0, 0, 0, 0, true},
        {"even key length", {6, 0, 1, 15, 15, 7, 7, 0, 0, 0}, 6, 0, 0, 0, 0, 1, false},
        {"no value-length field", {5, 0, 1, 15, 15, 7, 7}, 5, 0, 0, 0, 0, 1, false},
        // The value claims 5 bytes that the block does not hold: read nothing past the end.
        {"value runs past the block", {5, 0, 1, 15, 15, 7, 7, 5, 0, 'w', 1}, 5, 5, 'w', 0, 0, 1, false},
        {"key runs past the block", {9, 0, 1, 15}, 9, 0, 0, 0, 0, 1, false},
        {"single byte", {7}, 0, 0, 0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        const DbRecord r = raw(c.bytes);
        EXPECT_EQ(r.keyLength(), c.keyLen) << c.name;
        EXPECT_EQ(r.valueLength(), c.valueLen) << c.name;
        EXPECT_EQ(r.label(), c.label) << c.name;
        EXPECT_EQ(r.value(), c.value) << c.name;
        EXPECT_EQ(r.depth(), c.depth) << c.name;
        EXPECT_EQ(r.keyKind(), c.kind) << c.name;
        EXPECT_EQ(r.isValid(), c.valid) << c.name;
        EXPECT_EQ(r.text(), "") << c.name;
    }
}

TEST(DbRecord, WritersGiveTheFileExampleBytes) {
    DbRecord r = makeDbRecord(movesOf({{7, 7}}), 15, 15);
    r.setValue(int16_t(-(SCORE_WIN - 10))).setDepth(12).setLabel(DB_LABEL_WIN);
    EXPECT_EQ(bytesOf(r), (Bytes{5, 0, 1, 15, 15, 7, 7, 5, 0, 0x77, 0x0a, 0x83, 0x0c, 0x00}));
    EXPECT_EQ(r.label(), DB_LABEL_WIN);
    EXPECT_EQ(r.value(), -31990);
    EXPECT_EQ(r.depth(), 12);
    // Extremes of both 16-bit fields.
    r.setValue(-32768).setDepth(65535);
    EXPECT_EQ(r.value(), -32768);
    EXPECT_EQ(r.depth(), 65535);
}

TEST(DbRecord, WritersGrowAShortValue) {
    // A two-byte value: label 'l' and one more byte.
    DbRecord r = raw({5, 0, 1, 15, 15, 7, 7, 2, 0, 'l', 0x42});
    EXPECT_EQ(r.label(), 'l');
    r.setDepth(9);
    EXPECT_EQ(bytesOf(r), (Bytes{5, 0, 1, 15, 15, 7, 7, 5, 0, 'l', 0x42, 0, 9, 0}));
    EXPECT_TRUE(r.isValid());
    // The empty record grows too.
    DbRecord e;
    e.setLabel(DB_LABEL_NONE);
    EXPECT_EQ(bytesOf(e), (Bytes{0, 0, 5, 0, 0xff, 0, 0, 0, 0}));
    // A block of one byte has no whole key-length field: it grows as the empty record does.
    for (const uint8_t byte : {uint8_t(0), uint8_t(8), uint8_t(0xff)}) {
        DbRecord one = raw({byte});
        one.setLabel(DB_LABEL_WIN);
        EXPECT_EQ(bytesOf(one), (Bytes{0, 0, 5, 0, 'w', 0, 0, 0, 0})) << int(byte);
        EXPECT_EQ(one.label(), DB_LABEL_WIN) << int(byte);
    }
    // A moved-from record is still safe to write to.
    DbRecord moved = std::move(e);
    e.setValue(3);
    EXPECT_EQ(e.value(), 3);
    EXPECT_EQ(moved.label(), DB_LABEL_NONE);
}

TEST(DbRecord, Text) {
    DbRecord r = makeDbRecord(movesOf({{7, 7}}), 15, 15);
    r.setText("a");
    EXPECT_EQ(r.valueLength(), 6);
    EXPECT_EQ(r.text(), "a"); // a one-character text reads back
    r.setText("note");
    EXPECT_EQ(r.valueLength(), 9);
    EXPECT_EQ(r.text(), "note");
    // A shorter text over a longer value keeps the value's length and later bytes.
    r.setText("NO");
    EXPECT_EQ(r.valueLength(), 9);
    EXPECT_EQ(r.text(), "NOte");
    // The text ends at the first zero byte.
    r.setText(std::string("ab\0cd", 5));
    EXPECT_EQ(r.text(), "ab");
    EXPECT_TRUE(r.isValid());
    // Setting the text leaves label, value and depth alone.
    r.setValue(-7).setDepth(3).setLabel('w');
    EXPECT_EQ(r.text(), "ab");
    EXPECT_EQ(r.value(), -7);
}

TEST(DbRecord, TextNeverOutgrowsTheReader) {
    DbRecord r = makeDbRecord(movesOf({{7, 7}}), 15, 15);
    r.setText(std::string(5000, 'z'));
    EXPECT_EQ(r.size, DB_LOAD_BUFFER_SIZE);
    EXPECT_TRUE(r.isValid());
    EXPECT_EQ(r.text(), std::string(DB_LOAD_BUFFER_SIZE - 5 - 4 - 5, 'z'));
}

TEST(DbRecord, ResizeKeepsBytesAndRewritesValueLength) {
    DbRecord r = makeDbRecord(movesOf({{7, 7}}), 15, 15);
    r.setLabel('w');
    r.resize(20);
    EXPECT_EQ(bytesOf(r), (Bytes{5, 0, 1, 15, 15, 7, 7, 11, 0, 'w', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(r.isValid());
    r.resize(10); // smaller: nothing happens
    EXPECT_EQ(r.size, 20u);
}

TEST(DbRecord, CopyIsDeepAndMoveHandsOver) {
    DbRecord a = makeDbRecord(movesOf({{7, 7}, {8, 8}}), 15, 15);
    DbRecord b = a;
    b.setLabel('w');
    EXPECT_EQ(a.label(), 0);
    EXPECT_NE(a.data(), b.data());
    DbRecord& alias = a;
    a = alias; // self-assignment changes nothing
    EXPECT_EQ(a.keyLength(), 7);
    b = a;
    EXPECT_TRUE(b.sameBytes(a));
    const uint8_t* blockOfA = a.data();
    DbRecord c = std::move(a);
    EXPECT_EQ(c.data(), blockOfA);
    EXPECT_EQ(a.keyLength(), 0);
    EXPECT_FALSE(DbRecord() < a); // a moved-from record still compares, below every block
}

TEST(DbRecord, ListsLongerThanAKeyCanHoldAreCut) {
    // A query path of any length must not overflow the 16-bit key length.
    std::vector<Move> moves(40000, squareOf(3, 3));
    const DbRecord r = makeDbRecord(moves, 15, 15);
    EXPECT_EQ(r.keyLength(), 2 * DB_MAX_KEY_STONES + 3);
    EXPECT_TRUE(r.isValid());
    // Sizes that do not fit a byte become 0, which no board has.
    EXPECT_EQ(makeDbRecord(movesOf({{1, 1}}), 261, 15).data()[3], 0);
}
