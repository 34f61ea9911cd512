#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "board/zobrist.h"
#include "database/record.h"

using namespace quoril;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const DbRecord& r) { return Bytes(r.data(), r.data() + r.size); }

struct RandomPosition {
    int w, h;
    std::vector<Move> moves;
};

// Distinct cells in a random order, up to a full board; about a third of the boards are square.
// Now and then cells repeat, as a list that is no game can have them.
RandomPosition randomPosition(std::mt19937& rng) {
    RandomPosition p;
    p.w = 5 + int(rng() % 16);
    p.h = rng() % 3 == 0 ? p.w : 5 + int(rng() % 16);
    std::vector<Move> cells;
    for (int x = 0; x < p.w; ++x)
        for (int y = 0; y < p.h; ++y) cells.push_back(squareOf(x, y));
    std::shuffle(cells.begin(), cells.end(), rng);
    const size_t limit = rng() % 8 == 0 ? cells.size() : std::min<size_t>(cells.size(), 40);
    const size_t n = rng() % (limit + 1);
    if (rng() % 6 == 0) {
        for (size_t i = 0; i < n; ++i) p.moves.push_back(cells[rng() % std::min<size_t>(cells.size(), 6)]);
    } else {
        p.moves.assign(cells.begin(), cells.begin() + n);
    }
    return p;
}

// The key an image of the list should have, built the slow way: map every stone, sort each side's
// pairs, and keep the smallest key bytes over all eight maps.
Bytes referenceKey(const std::vector<Move>& moves, int w, int h) {
    Bytes best;
    for (int s = 0; s < 8; ++s) {
        std::vector<std::pair<int, int>> first, second;
        for (size_t i = 0; i < moves.size(); ++i) {
            const Move m = transformSquare(moves[i], s, w, h);
            (i % 2 == 0 ? first : second).push_back({int(squareX(m)), int(squareY(m))});
        }
        std::sort(first.begin(), first.end());
        std::sort(second.begin(), second.end());
        Bytes key = {1, uint8_t(w), uint8_t(h)};
        for (auto* group : {&first, &second})
            for (auto [x, y] : *group) key.insert(key.end(), {uint8_t(x), uint8_t(y)});
        if (s == 0 || key < best) best = key;
    }
    return best;
}

Bytes keyOf(const DbRecord& r) { return Bytes(r.data() + 2, r.data() + 2 + r.keyLength()); }

} // namespace

TEST(DbCanonical, RandomPositionsUnderEverySymmetry) {
    std::mt19937 rng(20240607);
    for (int trial = 0; trial < 1500; ++trial) {
        const RandomPosition p = randomPosition(rng);
        SCOPED_TRACE(testing::Message() << "board " << p.w << "x" << p.h << ", " << p.moves.size() << " stones");
        const DbRecord r = makeDbRecord(p.moves, p.w, p.h);
        ASSERT_EQ(keyOf(r), referenceKey(p.moves, p.w, p.h));

        // Idempotent, in place and in the returned copy.
        DbRecord again = r;
        const DbRecord copy = DbRecord::canonical(again);
        EXPECT_TRUE(again.sameBytes(r));
        EXPECT_TRUE(copy.sameBytes(r));

        for (int s = 0; s < 8; ++s) {
            // The position mapped by any symmetry keys to the same bytes.
            std::vector<Move> image;
            for (Move m : p.moves) image.push_back(squareOf(transformSquare(m, s, p.w, p.h)));
            EXPECT_TRUE(makeDbRecord(image, p.w, p.h).sameBytes(r)) << "symmetry " << s;
            // So does any image of the canonical record, which is never smaller than it.
            DbRecord rotated = r;
            rotated.applySymmetry(s);
            EXPECT_FALSE(rotated < r) << "symmetry " << s;
            DbRecord::canonical(rotated);
            EXPECT_TRUE(rotated.sameBytes(r)) << "symmetry " << s;
        }

        // The order of the moves within each side does not matter.
        std::vector<Move> sides[2], shuffled;
        for (size_t i = 0; i < p.moves.size(); ++i) sides[i % 2].push_back(p.moves[i]);
        std::shuffle(sides[0].begin(), sides[0].end(), rng);
        std::shuffle(sides[1].begin(), sides[1].end(), rng);
        for (size_t i = 0; i < p.moves.size(); ++i) shuffled.push_back(sides[i % 2][i / 2]);
        EXPECT_TRUE(makeDbRecord(shuffled, p.w, p.h).sameBytes(r));
    }
}

TEST(DbCanonical, HashMatchesTheImageWritten) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        const RandomPosition p = randomPosition(rng);
        const DbRecord r = makeDbRecord(p.moves, p.w, p.h);
        for (int s = 0; s < 8; ++s) {
            DbRecord image = r;
            const KeyImage a = image.applySymmetry(s);
            // Hash the written image from its bytes: first mover's stones as X, the others as O.
            const uint32_t n = (image.keyLength() - 3) / 2, f = (n + 1) / 2;
            uint64_t expected = 0;
            for (uint32_t i = 0; i < n; ++i) {
                const uint8_t* pair = image.data() + 5 + 2 * i;
                expected ^= ZOBRIST_KEYS[(i < f ? 1024 : 0) + squareOf(pair[0], pair[1])];
            }
            ASSERT_EQ(a.stones, p.moves.size());
            ASSERT_EQ(a.hash, expected) << "symmetry " << s;
        }
    }
}

TEST(DbCanonical, HashOfWorkedPositions) {
    // X on (7, 7) and O on the reply's canonical image (6, 6), as a board with those stones hashes.
    DbRecord r = makeDbRecord(std::vector<Move>{squareOf(7, 7), squareOf(8, 6)}, 15, 15);
    const KeyImage k = r.applySymmetry(0);
    EXPECT_EQ(k.stones, 2u);
    EXPECT_EQ(k.hash, ZOBRIST_KEYS[1024 + squareOf(7, 7)] ^ ZOBRIST_KEYS[squareOf(6, 6)]);
    // The empty board: no stones, hash 0.
    DbRecord e = makeDbRecord(std::vector<Move>{}, 20, 20);
    const KeyImage z = e.applySymmetry(3);
    EXPECT_EQ(z.stones, 0u);
    EXPECT_EQ(z.hash, 0u);
}

TEST(DbCanonical, MalformedKeysAreLeftAlone) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"width 4", {5, 0, 1, 4, 15, 3, 2, 0, 0}},
        {"width 21", {5, 0, 1, 21, 15, 3, 2, 0, 0}},
        {"height 0", {5, 0, 1, 15, 0, 3, 2, 0, 0}},
        {"height 255", {5, 0, 1, 15, 255, 3, 2, 0, 0}},
        {"stone right of the board", {7, 0, 1, 15, 10, 15, 2, 3, 3, 0, 0}},
        {"stone below the board", {7, 0, 1, 15, 10, 2, 2, 3, 10, 0, 0}},
        {"x beyond a Square", {5, 0, 1, 20, 20, 200, 1, 0, 0}},
        {"even key length", {6, 0, 1, 15, 15, 7, 8, 9, 0, 0}},
        {"key length 1", {1, 0, 1, 0, 0}},
        {"empty record", {0, 0, 0, 0}},
        {"key longer than the block", {9, 0, 1, 15, 15, 14, 14}},
    };
    for (const Case& c : cases) {
        for (int s = 0; s < 8; ++s) {
            DbRecord r(c.bytes.data(), c.bytes.size());
            const KeyImage k = r.applySymmetry(s);
            EXPECT_EQ(k.stones, 0u) << c.name;
            EXPECT_EQ(k.hash, 0u) << c.name;
            EXPECT_EQ(bytesOf(r), c.bytes) << c.name << ", symmetry " << s;
        }
        DbRecord r(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(r.hasWellFormedKey()) << c.name;
        EXPECT_EQ(bytesOf(DbRecord::canonical(r)), c.bytes) << c.name;
        EXPECT_EQ(bytesOf(r), c.bytes) << c.name;
    }
    // A symmetry outside 0..7 changes nothing either.
    DbRecord r = makeDbRecord(std::vector<Move>{squareOf(1, 2)}, 15, 15);
    const Bytes before = bytesOf(r);
    EXPECT_EQ(r.applySymmetry(8).stones, 0u);
    EXPECT_EQ(bytesOf(r), before);
}

TEST(DbCanonical, SmallestAndLargestBoardsAreWellFormed) {
    for (int n : {5, 20}) {
        DbRecord r = makeDbRecord(std::vector<Move>{squareOf(n - 1, 0), squareOf(0, n - 1)}, n, n);
        EXPECT_TRUE(r.hasWellFormedKey()) << n;
        // The first mover's corner folds to (0, 0), which puts the reply in the opposite corner.
        EXPECT_EQ(keyOf(r), (Bytes{1, uint8_t(n), uint8_t(n), 0, 0, uint8_t(n - 1), uint8_t(n - 1)})) << n;
    }
}
