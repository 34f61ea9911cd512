/*
 * Unit tests of the record rules and the in-memory Database, each built with an empty path so no
 * file is touched. They check where a score turns into a win or loss label, which of two records
 * with the same key survives a merge (and that insertOrMerge keeps the same one), that inserts
 * keep one record per key in sorted order, that symmetric images collapse to a single key, and how
 * lookups, replace, erase, append, clear and isSorted behave, including on misses, duplicates and
 * a wrong count.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "database/database.h"

using namespace quoril;

namespace {

// Builds a record from (x, y) stones on a square board of the given size, 15 by default.
DbRecord position(std::initializer_list<std::pair<int, int>> cells, int size = 15) {
    std::vector<Move> moves;
    for (auto [x, y] : cells) moves.push_back(squareOf(x, y));
    return makeDbRecord(moves, size, size);
}

// Always the lone centre stone on a 15 board, so every record it makes has the same key and only
// the value, depth and label differ; that is what makes each MergeRecords case a collision.
DbRecord labelled(uint8_t label, int value, int depth) {
    DbRecord r = position({{7, 7}});
    r.setValue(int16_t(value)).setDepth(uint16_t(depth)).setLabel(label);
    return r;
}

// A database with no path: nothing it does can reach a file.
Database memoryDatabase() { return Database(""); }

} // namespace

TEST(Database, ScoreResultLetter) {
    // Each threshold is probed on both sides: 31744 and up is a win, -31744 and down a loss, and
    // everything between gets no label.
    const std::pair<Score, uint8_t> cases[] = {
        {31744, DB_LABEL_WIN}, {31743, DB_LABEL_NONE}, {0, DB_LABEL_NONE},
        {-31743, DB_LABEL_NONE}, {-31744, DB_LABEL_LOSS}, {-32000, DB_LABEL_LOSS},
    };
    for (auto [score, label] : cases) EXPECT_EQ(scoreResultLetter(score), label) << score;
}

TEST(Database, MergeRecords) {
    struct Case {
        const char* name;
        DbRecord existing, incoming;
        bool incomingSurvives;
    };
    // Rules these cases pin down: two proven labels are compared by magnitude alone, and a tie
    // keeps the existing record; -32768 has the largest magnitude even though its absolute value
    // does not fit in int16; proven beats unproven at any depth; between unproven records the
    // deeper wins and equal depths keep the existing one; label 0 counts as unproven; depth is
    // unsigned, so 50000 beats 40000.
    const std::vector<Case> cases = {
        {"two wins: larger magnitude", labelled('w', -(32000 - 10), 5), labelled('w', -(32000 - 5), 1), true},
        {"two wins: smaller magnitude", labelled('w', -(32000 - 5), 5), labelled('w', -(32000 - 10), 9), false},
        {"labels are not compared", labelled('l', 32000 - 10, 3), labelled('w', -(32000 - 20), 3), false},
        {"tie of magnitudes keeps existing", labelled('w', 31990, 1), labelled('l', -31990, 9), false},
        {"-32768 is the largest magnitude", labelled('w', 32767, 1), labelled('l', -32768, 1), true},
        {"proven beats deeper unproven", labelled('w', -(32000 - 10), 1), labelled(0xff, 0, 40), false},
        {"unproven loses to proven", labelled(0xff, 0, 40), labelled('l', 31000, 1), true},
        {"equal depths keep existing", labelled(0xff, 10, 10), labelled(0xff, 20, 10), false},
        {"deeper wins", labelled(0xff, 10, 10), labelled(0xff, 20, 11), true},
        {"no label counts as unproven", labelled(0, 0, 3), labelled(0xff, 0, 4), true},
        {"depth compared unsigned", labelled(0xff, 0, 40000), labelled(0xff, 0, 50000), true},
    };
    for (const Case& c : cases) {
        const DbRecord merged = mergeRecords(c.existing, c.incoming);
        EXPECT_TRUE(merged.sameBytes(c.incomingSurvives ? c.incoming : c.existing)) << c.name;
        // insertOrMerge keeps the same survivor.
        Database db = memoryDatabase();
        // insertOrMerge takes and canonicalises its argument, so it gets copies and the const
        // cases stay untouched.
        DbRecord first = c.existing, second = c.incoming;
        db.insertOrMerge(first);
        db.insertOrMerge(second);
        ASSERT_EQ(db.count, 1u) << c.name;
        EXPECT_TRUE(db.records[0].sameBytes(c.incomingSurvives ? c.incoming : c.existing)) << c.name;
    }
    // A record whose value is too short for a value or depth reads them as 0.
    const uint8_t shortValue[] = {5, 0, 1, 15, 15, 7, 7, 1, 0, 0xff};
    EXPECT_TRUE(mergeRecords(DbRecord(shortValue, sizeof shortValue), labelled(0xff, 0, 1)).sameBytes(labelled(0xff, 0, 1)));
}

TEST(Database, InsertOrMergeKeepsOneSortedRecordPerKey) {
    Database db = memoryDatabase();
    std::mt19937 rng(3);
    // Random 1 to 4 stone positions on a 9 board repeat keys often, so both branches are hit:
    // every insert sets modified, and count grows by one only for an unseen key.
    for (int i = 0; i < 400; ++i) {
        std::vector<Move> moves;
        const int n = 1 + int(rng() % 4);
        for (int k = 0; k < n; ++k) moves.push_back(squareOf(rng() % 9, rng() % 9));
        DbRecord r = makeDbRecord(moves, 9, 9);
        r.setDepth(uint16_t(rng() % 50)).setLabel(DB_LABEL_NONE);
        const bool known = db.contains(r);
        const uint32_t before = db.count;
        db.modified = false;
        db.insertOrMerge(r);
        EXPECT_TRUE(db.modified);
        EXPECT_EQ(db.count, before + (known ? 0 : 1));
        ASSERT_TRUE(db.isSorted());
    }
    // Strict < between neighbours shows no key was stored twice.
    for (size_t i = 1; i < db.records.size(); ++i) EXPECT_TRUE(db.records[i - 1] < db.records[i]);
}

TEST(Database, SymmetricImagesBecomeOneRecord) {
    Database db = memoryDatabase();
    // Raw (uncanonical) images of one position: insertOrMerge canonicalises them.
    DbRecord a = position({{7, 7}, {8, 6}});
    DbRecord b = a, c = a;
    b.applySymmetry(2);
    c.applySymmetry(6);
    a.setDepth(3);
    b.setDepth(8);
    c.setDepth(5);
    // All three are the same position, so they merge into one record and the deepest, depth 8,
    // survives.
    db.insertOrMerge(a);
    db.insertOrMerge(b);
    db.insertOrMerge(c);
    ASSERT_EQ(db.count, 1u);
    EXPECT_EQ(db.records[0].depth(), 8);
    // The caller's record was canonicalised in place.
    EXPECT_TRUE(b == a);
    EXPECT_TRUE(b.sameBytes(db.records[0]));
}

TEST(Database, QueryGetContains) {
    Database db = memoryDatabase();
    DbRecord stored = position({{7, 7}, {8, 8}});
    stored.setValue(-5).setDepth(9).setLabel('l');
    db.insertOrMerge(stored);

    const DbQueryResult hit = db.query(position({{7, 7}, {6, 6}})); // an image of the stored one
    EXPECT_EQ(hit.label, 'l');
    EXPECT_EQ(hit.value, -5);
    EXPECT_EQ(hit.depth, 9);
    EXPECT_TRUE(db.get(position({{7, 7}, {8, 8}})).sameBytes(stored));
    EXPECT_TRUE(db.contains(position({{7, 7}, {8, 8}})));

    const DbRecord absent = position({{7, 7}, {9, 9}});
    const DbQueryResult miss = db.query(absent);
    // A miss gives zero for label, value and depth, and get returns an empty DbRecord.
    EXPECT_EQ(miss.label, 0);
    EXPECT_EQ(miss.value, 0);
    EXPECT_EQ(miss.depth, 0);
    EXPECT_TRUE(db.get(absent).sameBytes(DbRecord()));
    EXPECT_FALSE(db.contains(absent));
    // Same stones, other board size: another key.
    EXPECT_FALSE(db.contains(position({{7, 7}, {8, 8}}, 16)));
}

TEST(Database, QueryOfAShortValueReadsWhatIsThere) {
    Database db = memoryDatabase();
    const uint8_t labelOnly[] = {5, 0, 1, 15, 15, 7, 7, 1, 0, 'w'};
    db.append(DbRecord(labelOnly, sizeof labelOnly));
    const DbQueryResult q = db.query(position({{7, 7}}));
    EXPECT_EQ(q.label, 'w');
    EXPECT_EQ(q.value, 0);
    EXPECT_EQ(q.depth, 0);
}

TEST(Database, InsertOrReplaceEraseClearAppend) {
    Database db = memoryDatabase();
    DbRecord deep = position({{3, 3}});
    deep.setDepth(30);
    DbRecord shallow = position({{11, 11}}); // an image of (3, 3)
    shallow.setDepth(2);
    db.insertOrReplace(deep);
    db.insertOrReplace(shallow);
    ASSERT_EQ(db.count, 1u);
    EXPECT_EQ(db.records[0].depth(), 2); // replaced, not merged

    DbRecord other = position({{2, 2}, {3, 3}});
    db.insertOrReplace(other);
    ASSERT_EQ(db.count, 2u);
    db.modified = false;
    DbRecord absent = position({{2, 2}, {4, 4}});
    // Erasing a key that is absent leaves the modified flag clear.
    db.erase(absent);
    EXPECT_EQ(db.count, 2u);
    EXPECT_FALSE(db.modified);
    DbRecord image = position({{12, 12}, {11, 11}});
    // On a 15 board, 14 - 12 = 2 and 14 - 11 = 3, so this is an image of the (2, 2), (3, 3) record
    // and erases it.
    db.erase(image);
    EXPECT_EQ(db.count, 1u);
    EXPECT_TRUE(db.modified);

    // append keeps neither order nor uniqueness.
    db.append(position({{1, 1}, {2, 2}, {3, 3}}));
    db.append(position({{0, 0}}));
    EXPECT_EQ(db.count, 3u);
    EXPECT_FALSE(db.isSorted());

    // erase removes every record equal to the key.
    db.clear();
    db.append(position({{0, 0}}));
    db.append(position({{0, 0}}));
    db.append(position({{1, 1}, {2, 2}, {3, 3}}));
    ASSERT_TRUE(db.isSorted());
    DbRecord corner = position({{14, 0}});
    // (14, 0) mirrors (0, 0), so both appended copies of that key go, leaving only the three-stone
    // record.
    db.erase(corner);
    EXPECT_EQ(db.count, 1u);
    EXPECT_EQ(db.records.size(), 1u);
    EXPECT_EQ(db.records[0].keyLength(), 9);

    db.modified = false;
    db.clear();
    EXPECT_EQ(db.count, 0u);
    EXPECT_TRUE(db.records.empty());
    EXPECT_TRUE(db.modified);
}

TEST(Database, EqualNeighboursAreInOrderAndTheFirstAnswers) {
    Database db = memoryDatabase();
    DbRecord a = position({{7, 7}}), b = position({{7, 7}});
    a.setDepth(1).setLabel(DB_LABEL_NONE);
    b.setDepth(50).setLabel(DB_LABEL_NONE);
    // Appending two equal keys still counts as sorted; query answers from the first of them.
    db.append(a);
    db.append(b);
    EXPECT_TRUE(db.isSorted());
    EXPECT_EQ(db.query(position({{7, 7}})).depth, 1);
    DbRecord c = position({{7, 7}});
    c.setDepth(9).setLabel(DB_LABEL_NONE);
    // The merge touches only the first equal neighbour: depth 9 beats 1 and replaces it, while the
    // depth-50 copy stays.
    db.insertOrMerge(c);
    EXPECT_EQ(db.count, 2u);
    EXPECT_EQ(db.records[0].depth(), 9);
    EXPECT_EQ(db.records[1].depth(), 50);
}

TEST(Database, IsSortedChecksTheCount) {
    Database db = memoryDatabase();
    db.append(position({{7, 7}}));
    EXPECT_TRUE(db.isSorted());
    // A count that disagrees with the stored records makes isSorted fail, and save refuses to
    // write such a database.
    db.count = 5;
    EXPECT_FALSE(db.isSorted());
    EXPECT_FALSE(db.save());
    db.count = 1;
}
