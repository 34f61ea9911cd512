#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "board/line.h"

using namespace quoril;

namespace {

// An entry as a line writes it: cell, colour, direction, key mask and level.
ThreatEntry entry(Square s, uint32_t colour, uint32_t direction, uint32_t keys = 0, uint32_t level = 2) {
    return s | colour | direction << 12 | keys << 14 | level << 25;
}

ThreatList listOf(std::initializer_list<ThreatEntry> entries) {
    ThreatList list;
    for (ThreatEntry e : entries) list.append(e);
    return list;
}

std::vector<ThreatEntry> live(const ThreatList& list) {
    return std::vector<ThreatEntry>(list.entries, list.entries + list.count);
}

} // namespace

TEST(ThreatList, RemoveSwapsTheLastEntryIn) {
    const ThreatEntry a = entry(squareOf(3, 4), COLOUR_X, 0), b = entry(squareOf(3, 5), COLOUR_X, 1),
                      c = entry(squareOf(7, 7), COLOUR_X, 2), d = entry(squareOf(9, 1), COLOUR_X, 3);
    struct Case {
        const char* name;
        std::vector<ThreatEntry> before;
        ThreatEntry key;
        std::vector<ThreatEntry> after;
    };
    const Case cases[] = {
        {"first of four", {a, b, c, d}, a, {d, b, c}},
        {"middle", {a, b, c, d}, b, {a, d, c}},
        {"last just shrinks", {a, b, c, d}, d, {a, b, c}},
        {"only entry", {c}, c, {}},
        {"empty list", {}, a, {}},
        // The key's upper bits (keys, level, class, forced mark) play no part in the identity.
        {"upper bits ignored", {a, b, c}, (b & THREAT_IDENTITY_MASK) | 0xfff8000u, {a, c}},
        {"same cell, other colour", {a, b}, (a & ~COLOUR_MASK) | COLOUR_O, {a, b}},
        {"same cell, other direction", {a, b}, (a & ~0x3000u) | 1u << 12, {a, b}},
        {"absent cell", {a, b}, entry(squareOf(3, 6), COLOUR_X, 0), {a, b}},
    };
    for (const Case& c : cases) {
        ThreatList list;
        for (ThreatEntry e : c.before) list.append(e);
        list.remove(c.key);
        EXPECT_EQ(live(list), c.after) << c.name;
    }
}

TEST(ThreatList, FindReturnsTheFirstMatchingIndex) {
    const ThreatEntry a = entry(squareOf(1, 1), COLOUR_O, 2, 0x41), b = entry(squareOf(1, 2), COLOUR_O, 2);
    const ThreatList list = listOf({a, b, a | 0x80000000u});
    EXPECT_EQ(list.find(a & THREAT_IDENTITY_MASK), 0);
    EXPECT_EQ(list.find(b | 0x7c000u), 1);
    EXPECT_EQ(list.find(entry(squareOf(1, 3), COLOUR_O, 2)), -1);
}

TEST(ThreatList, VectorAndScalarLookupsAgreeAndIgnoreStaleTails) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 4000; ++round) {
        // Few distinct cells so that matches, duplicates in the stale tail and near misses are common.
        auto randomEntry = [&] {
            return entry(rng() % 24, (1 + rng() % 2) << 10, rng() % 4, rng() & 0x7ff, rng() % 4) | (rng() & 0x80000000u);
        };
        ThreatList list;
        const uint32_t fill = rng() % 97;
        for (uint32_t i = 0; i < fill; ++i) list.append(randomEntry());
        list.count = rng() % (fill + 1);  // what lies past the count is stale but defined
        for (int probe = 0; probe < 16; ++probe) {
            const ThreatEntry key = probe < 8 && list.count > 0 ? list.entries[rng() % list.count] : randomEntry();
            const int scalar = findThreatScalar(list, key);
            ASSERT_EQ(findThreatVector(list, key), scalar) << "count " << list.count;
            if (scalar >= 0) {
                ASSERT_LT(uint64_t(scalar), list.count);
                ASSERT_EQ((list.entries[scalar] ^ key) & THREAT_IDENTITY_MASK, 0u);
            }
        }
    }
}

TEST(ThreatList, TailHitsBeyondTheCountAreNotFound) {
    // Block boundaries: the only match sits just past the count, in the same block and the next.
    for (uint32_t count : {0u, 1u, 15u, 16u, 17u, 47u, 95u}) {
        ThreatList list;
        for (uint32_t i = 0; i < THREAT_LIST_CAPACITY; ++i) list.append(entry(i, COLOUR_X, 0));
        list.count = count;
        EXPECT_EQ(list.find(entry(count, COLOUR_X, 0)), -1) << count;
        if (count > 0) {
            EXPECT_EQ(list.find(entry(count - 1, COLOUR_X, 0)), int(count - 1)) << count;
        }
    }
}

TEST(ThreatList, NewAndCopiedListsHaveZeroTails) {
    const ThreatList fresh;
    for (ThreatEntry e : fresh.entries) EXPECT_EQ(e, 0u);

    ThreatList source;
    for (uint32_t i = 0; i < 10; ++i) source.append(entry(100 + i, COLOUR_O, 1));
    source.count = 3;  // seven stale entries behind the count
    const ThreatList copy(source);
    EXPECT_EQ(copy.count, 3u);
    EXPECT_EQ(live(copy), live(source));
    for (int i = 3; i < THREAT_LIST_CAPACITY; ++i) EXPECT_EQ(copy.entries[i], 0u) << i;
}

TEST(ThreatList, AssignmentCopiesOnlyTheLiveEntries) {
    ThreatList target;
    for (uint32_t i = 0; i < 8; ++i) target.append(entry(200 + i, COLOUR_X, 3));
    ThreatList source = listOf({entry(5, COLOUR_O, 0), entry(6, COLOUR_O, 0)});
    source.entries[2] = 0xdeadbeef;
    target = source;
    EXPECT_EQ(live(target), live(source));
    EXPECT_EQ(target.entries[2], entry(202, COLOUR_X, 3));  // the old tail stays, the source's does not come over
    target = target;
    EXPECT_EQ(live(target), live(source));
}

TEST(ThreatList, AppendOnAFullListIsDropped) {
    struct Guarded {
        ThreatList list;
        uint32_t guard = 0x5a5a5a5a;
    } g;
    for (uint32_t i = 0; i < THREAT_LIST_CAPACITY; ++i) g.list.append(entry(i, COLOUR_X, i & 3));
    ASSERT_EQ(g.list.count, uint64_t(THREAT_LIST_CAPACITY));
    EXPECT_TRUE(g.list.isValid());
    // The squares filled are 0 to THREAT_LIST_CAPACITY - 1; 1000 is none of them.
    EXPECT_DEBUG_DEATH(g.list.append(entry(1000, COLOUR_X, 0)), "");
    EXPECT_EQ(g.list.count, uint64_t(THREAT_LIST_CAPACITY));
    EXPECT_EQ(g.guard, 0x5a5a5a5au);
    constexpr uint32_t last = THREAT_LIST_CAPACITY - 1;
    EXPECT_EQ(g.list.entries[last], entry(last, COLOUR_X, last & 3));
    EXPECT_EQ(g.list.find(entry(1000, COLOUR_X, 0)), -1);
}

TEST(ThreatList, ValidityAndDuplicates) {
    const ThreatEntry a = entry(10, COLOUR_X, 0), b = entry(10, COLOUR_O, 0), c = entry(10, COLOUR_X, 1);
    EXPECT_TRUE(ThreatList().isValid());
    ThreatList list = listOf({a, b, c});
    EXPECT_TRUE(list.isValid());
    EXPECT_FALSE(list.hasDuplicate());  // same cell, but colour or direction differs
    list.append(a | 0x3ffc000u);
    EXPECT_TRUE(list.hasDuplicate());

    ThreatList bad = listOf({a, 10u | 3u << 12});  // no colour bits
    EXPECT_FALSE(bad.isValid());
    bad = listOf({a, 10u | COLOUR_MASK});          // colour code 3
    EXPECT_FALSE(bad.isValid());
    bad.clear();
    EXPECT_TRUE(bad.isValid());
    bad.count = THREAT_LIST_CAPACITY + 1;
    EXPECT_FALSE(bad.isValid());
}

// The capacity rests on LINE_THREAT_BOUND: the most cells of one line that a colour's code above
// 4 can mark. Search every content of every line length (empty, own stone, or a blocker: the
// other colour's stone reads as a wall for a colour's code) through the table, position by
// position, keeping the best count for each content of the last ten cells.
TEST(ThreatList, LineBoundsAreTheMostThreatsALineCanCarry) {
    initPatternTables();
    constexpr uint32_t STATES = 1u << 20;  // ten cells of two bits
    std::vector<int8_t> best(STATES), next(STATES);
    for (const uint32_t colour : {COLOUR_X, COLOUR_O}) {
        const uint32_t own = colour == COLOUR_X ? 1 : 2, other = 3 - own;
        for (uint32_t length = 1; length <= 20; ++length) {
            std::fill(best.begin(), best.end(), int8_t(-1));
            best[STATES - 1] = 0;  // walls before position 0
            for (uint32_t i = 0; i < length + 5; ++i) {
                std::fill(next.begin(), next.end(), int8_t(-1));
                for (uint32_t s = 0; s < STATES; ++s) {
                    if (best[s] < 0) continue;
                    for (const uint32_t cell : {0u, own, other}) {
                        if (i >= length && cell != 0) continue;
                        const uint32_t window = s | (i < length ? cell : 3u) << 20;
                        // The window is complete for position i - 5, its centre.
                        const uint64_t word = LINE_PATTERN_TABLE[window];
                        const bool threat = i >= 5 && (window >> 10 & 3) == 0 &&
                                            (colour == COLOUR_X ? codeX(word) : codeO(word)) > 4;
                        int8_t& to = next[window >> 2];
                        to = std::max<int8_t>(to, int8_t(best[s] + threat));
                    }
                }
                best.swap(next);
            }
            EXPECT_EQ(*std::max_element(best.begin(), best.end()), LINE_THREAT_BOUND[length])
                << "length " << length << " colour " << colour;
        }
    }
    EXPECT_EQ(THREAT_LIST_BOUND, 876);
    EXPECT_GE(THREAT_LIST_CAPACITY, THREAT_LIST_BOUND);
    EXPECT_EQ(THREAT_LIST_CAPACITY % 16, 0);
}
