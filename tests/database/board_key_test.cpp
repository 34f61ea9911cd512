#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "database/record.h"
#include "tests/support/board_fixture.h"

using namespace quoril;

namespace {

std::string hexOf(const DbRecord& r) {
    std::string s;
    char byte[3];
    for (uint64_t i = 0; i < r.size; ++i) {
        std::snprintf(byte, sizeof byte, "%02X", r.data()[i]);
        s += byte;
    }
    return s;
}

struct Game {
    const char* name;
    uint32_t width, height;
    uint32_t firstColour;
    std::vector<std::pair<uint32_t, uint32_t>> cells; // in order of play, colours alternating
    const char* key;                                  // the record bytes, as files already hold them
};

// Keys of games played alternately, as stored files already hold them: they must never change.
const std::vector<Game> PINNED = {
    {"X first, even count", 15, 15, COLOUR_X, {{7, 7}, {8, 6}, {6, 8}, {9, 9}}, "0B00010F0F060607070509080805000000000000"},
    {"O first, odd count", 15, 15, COLOUR_O, {{7, 7}, {8, 8}, {6, 6}}, "0900010F0F06060707080805000000000000"},
    {"rectangular board", 20, 15, COLOUR_X, {{0, 0}, {19, 14}, {3, 4}, {10, 2}, {5, 5}},
     "0D0001140F0000030405050A02130E05000000000000"},
    {"twelve stones, O first", 20, 20, COLOUR_O,
     {{10, 10}, {11, 11}, {9, 12}, {12, 9}, {10, 12}, {8, 13}, {13, 8}, {11, 10}, {7, 14}, {14, 7}, {10, 11}, {9, 11}},
     "1B0001141405070709070A080A090A0B0D06080809080B090B0A0C0C0E05000000000000"},
    {"smallest board, corners", 5, 5, COLOUR_X, {{4, 4}, {0, 0}, {2, 2}, {4, 0}, {0, 4}, {1, 3}},
     "0F0001050500000004020201010400040405000000000000"},
};

std::unique_ptr<Board> play(const Game& g, const std::vector<size_t>& order) {
    auto b = test::newBoard(g.width, g.height);
    for (size_t i : order) {
        const uint32_t colour = i % 2 == 0 ? g.firstColour : g.firstColour ^ COLOUR_MASK;
        b->makeMove(squareOf(g.cells[i].first, g.cells[i].second) | colour);
    }
    return b;
}

std::vector<size_t> inPlayOrder(const Game& g) {
    std::vector<size_t> order;
    for (size_t i = 0; i < g.cells.size(); ++i) order.push_back(i);
    return order;
}

} // namespace

// The board keys its position by its history; a corner stone folds onto (0, 0).
TEST(BoardDatabaseKey, KeysTheHistoryCanonically) {
    auto b = test::newBoard(15, 15);
    b->makeMove(squareOf(14, 14) | COLOUR_X);
    const DbRecord key = b->databaseKey();
    const std::vector<uint8_t> expected = {0x05, 0x00, 0x01, 0x0F, 0x0F, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(key.size, expected.size());
    EXPECT_EQ(std::vector<uint8_t>(key.data(), key.data() + key.size), expected);

    b->makeMove(squareOf(7, 7) | COLOUR_O);
    const std::vector<Move> moves = {squareOf(14, 14) | COLOUR_X, squareOf(7, 7) | COLOUR_O};
    const DbRecord viaList = makeDbRecord(moves, 15, 15);
    const DbRecord viaBoard = b->databaseKey();
    ASSERT_EQ(viaBoard.size, viaList.size);
    EXPECT_EQ(std::vector<uint8_t>(viaBoard.data(), viaBoard.data() + viaBoard.size),
              std::vector<uint8_t>(viaList.data(), viaList.data() + viaList.size));
}

TEST(BoardDatabaseKey, AlternatingGamesKeepTheirStoredBytes) {
    for (const Game& g : PINNED) {
        const auto b = play(g, inPlayOrder(g));
        EXPECT_EQ(hexOf(b->databaseKey()), g.key) << g.name;
    }
}

// A set-up may put the stones down in any order: each stone still belongs to its colour's side, so
// the key is the alternating game's, as long as the board names the same side to move.
TEST(BoardDatabaseKey, AnyOrderOfEntryGivesTheAlternatingKey) {
    std::mt19937 rng(9);
    for (const Game& g : PINNED) {
        const auto alternate = play(g, inPlayOrder(g));
        const std::vector<size_t> played = inPlayOrder(g);
        std::vector<std::pair<std::string, std::vector<size_t>>> orders;
        std::vector<size_t> firstSideFirst, secondSideFirst;
        for (int side : {0, 1})
            for (size_t i : played) {
                if (int(i % 2) == side) firstSideFirst.push_back(i);
                if (int(i % 2) != side) secondSideFirst.push_back(i);
            }
        orders.push_back({"first side's stones first", firstSideFirst});
        orders.push_back({"second side's stones first", secondSideFirst});
        orders.push_back({"reversed", std::vector<size_t>(played.rbegin(), played.rend())});
        for (int k = 0; k < 4; ++k) {
            std::vector<size_t> shuffled = played;
            std::shuffle(shuffled.begin(), shuffled.end(), rng);
            orders.push_back({"shuffle " + std::to_string(k), shuffled});
        }
        bool placesWouldDiffer = false;
        for (const auto& [name, order] : orders) {
            auto b = play(g, order);
            b->sideToMove = alternate->sideToMove;
            EXPECT_EQ(hexOf(b->databaseKey()), g.key) << g.name << ", " << name;
            const DbRecord byPlace = makeDbRecord(std::span<const Move>(b->history, b->moveCount), int(g.width), int(g.height));
            placesWouldDiffer |= hexOf(byPlace) != g.key;
        }
        // Keyed by list places, as a plain move list is, some of these orders give another position.
        EXPECT_TRUE(placesWouldDiffer) << g.name;

        // A board copied cell by cell has no order of play at all.
        auto copy = test::newBoard(g.width, g.height);
        ASSERT_TRUE(copy->copyCellsFrom(*alternate));
        EXPECT_EQ(hexOf(copy->databaseKey()), g.key) << g.name << ", copied cell by cell";
    }
}

TEST(BoardDatabaseKey, ColoursAndTheSideToMoveDecide) {
    auto key = [](std::vector<Move> moves, uint32_t toMove) { return hexOf(makeDbRecordByColour(moves, 15, 15, toMove)); };
    const Move xa = squareOf(7, 7) | COLOUR_X, xb = squareOf(8, 8) | COLOUR_X, xc = squareOf(3, 9) | COLOUR_X;
    const Move ob = squareOf(8, 8) | COLOUR_O, oc = squareOf(2, 11) | COLOUR_O,
               od = squareOf(9, 9) | COLOUR_O;

    // Same cells, other colours: another position, though the places in the list are the same.
    EXPECT_NE(key({xa, xb, oc, od}, COLOUR_X), key({xa, ob, oc, squareOf(8, 8) | COLOUR_X}, COLOUR_X));
    // Equal counts: the side to move moved first.
    EXPECT_EQ(key({xa, xb, oc, od}, COLOUR_X), hexOf(makeDbRecord(std::vector<Move>{xa, oc, xb, od}, 15, 15)));
    EXPECT_EQ(key({xa, xb, oc, od}, COLOUR_O), hexOf(makeDbRecord(std::vector<Move>{oc, xa, od, xb}, 15, 15)));
    // An odd count: the side with the extra stone moved first, whoever is named to move.
    EXPECT_EQ(key({oc, xa, xb}, COLOUR_X), hexOf(makeDbRecord(std::vector<Move>{xa, oc, xb}, 15, 15)));
    EXPECT_EQ(key({oc, xa, xb}, COLOUR_O), key({oc, xa, xb}, COLOUR_X));
    // A move word without colour bits is an O stone, as the board places it.
    EXPECT_EQ(key({xa, xb, squareOf(2, 11)}, COLOUR_X), key({xa, xb, oc}, COLOUR_X));

    // One side two stones ahead: no game reaches it, and it never shares a key with one that does.
    const DbRecord ahead = makeDbRecordByColour(std::vector<Move>{xa, xb, xc}, 15, 15, COLOUR_O);
    EXPECT_EQ(ahead.keyKind(), DB_KEY_KIND_UNBALANCED);
    EXPECT_TRUE(ahead.isValid());
    const DbRecord played = makeDbRecord(std::vector<Move>{xa, xb, xc}, 15, 15);
    EXPECT_EQ(played.keyKind(), DB_KEY_KIND);
    EXPECT_FALSE(ahead == played);
    EXPECT_EQ(hexOf(ahead).substr(10), hexOf(played).substr(10)); // the stones themselves as before
}
