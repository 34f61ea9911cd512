// Proofs of play: positions built by hand where the right move and its score are known, searched
// through the pool with no host (nothing sent or played) at 1, 2 and 4 threads, with one and with
// several principal variations, under a depth limit and under a node limit (which lets the workers
// vote).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/search/search_setup.h"

using namespace quoril;

namespace {

using Cells = std::vector<std::pair<uint32_t, uint32_t>>;

// X's and O's stones, played alternately from X's first; X is to move when both lists are equally
// long, O when X has one stone more.
std::unique_ptr<Board> position(const Cells& xs, const Cells& os) {
    auto board = test::newBoard(15, 15);
    for (size_t i = 0; i < std::max(xs.size(), os.size()); ++i) {
        if (i < xs.size()) board->makeMove(squareOf(xs[i].first, xs[i].second) | COLOUR_X);
        if (i < os.size()) board->makeMove(squareOf(os[i].first, os[i].second) | COLOUR_O);
    }
    return board;
}

// A win in n plies, the winner's own stone being the nth.
constexpr int32_t winIn(int32_t plies) { return SCORE_WIN - plies; }

struct Case {
    const char* name;
    Cells xs, os;
    Cells moves;        // the moves that are right; any of them will do
    int32_t minScore;   // the score must lie within [minScore, maxScore]
    int32_t maxScore;
};

const Case CASES[] = {
    // X's four is closed at (3,7); O has a four of its own, so only X's five comes first.
    {"five in one before the opponent's four",
     {{4, 7}, {5, 7}, {6, 7}, {7, 7}, {1, 1}},
     {{3, 7}, {5, 10}, {6, 10}, {7, 10}, {8, 10}},
     {{8, 7}}, winIn(1), winIn(1)},
    // O's four is capped at (4,3) by X; X has no threat and must take (9,3).
    {"blocking the opponent's four",
     {{4, 3}, {10, 10}, {12, 12}, {1, 13}},
     {{5, 3}, {6, 3}, {7, 3}, {8, 3}},
     {{9, 3}}, -SCORE_FORCED_LIMIT, SCORE_FORCED_LIMIT},
    // An open three becomes an open four; O's stones lie scattered.
    {"an open four from an open three",
     {{6, 7}, {7, 7}, {8, 7}},
     {{1, 1}, {13, 1}, {1, 13}},
     {{5, 7}, {9, 7}}, winIn(3), winIn(3)},
    // (7,7) makes a four along y = 7 (capped at (3,7)) and an open three along x = 7.
    {"a four-three",
     {{4, 7}, {5, 7}, {6, 7}, {7, 9}, {7, 10}},
     {{3, 7}, {1, 1}, {13, 1}, {1, 13}, {13, 13}},
     {{7, 7}}, winIn(5), winIn(5)},
    // Three fours in a row, each forcing its block: (7,8) along the diagonal from (6,7) (capped at
    // (5,6)), then (7,7) makes two fours, along y = 7 (capped at (3,7)) and x = 7 (capped at
    // (7,11)). Starting with (7,7) instead forces (8,7), and (7,8) then makes the two fours.
    {"a win of fours in three moves",
     {{4, 7}, {5, 7}, {6, 7}, {7, 9}, {7, 10}, {8, 9}, {9, 10}},
     {{3, 7}, {5, 6}, {7, 11}, {5, 8}, {6, 8}, {0, 0}, {14, 14}},
     {{7, 8}, {7, 7}}, winIn(5), winIn(5)},
    // Two fours up the board's middle, each forcing its block: (7,7) along x = 7 (capped at (7,11))
    // forces (7,6), then (8,7) along x = 8 (capped at (8,3)) forces (8,8) and leaves an open three
    // along y = 7, which becomes an open four (capped at (9,4), the diagonal through (7,6) gives
    // no four-three). Starting with (8,7) wins as fast, and so do (7,6) and (5,6) through other
    // threats; nothing wins sooner.
    {"a win of fours in four moves",
     {{6, 7}, {7, 8}, {7, 9}, {7, 10}, {8, 6}, {8, 5}, {8, 4}},
     {{7, 11}, {8, 3}, {9, 4}, {0, 0}, {14, 0}, {0, 14}, {14, 14}},
     {{7, 7}, {8, 7}, {7, 6}, {5, 6}}, winIn(7), winIn(7)},
};

// Searches the position and returns the move and the score the search settled on.
std::pair<Move, int32_t> searched(const Case& c, uint64_t threads, uint64_t multiPV, bool byNodes) {
    test::prepareSearch(threads, multiPV);
    auto board = position(c.xs, c.os);
    SearchLimits limits;
    if (byNodes)
        limits.nodes = 40000;
    else
        limits.depth = 8;
    test::searchToEnd(*board, limits);
    const LeadWorker& lead = *Pool.lead();
    return {lead.board->bestMove, lead.previousScore};
}

struct Setting {
    uint64_t threads, multiPV;
    bool byNodes;
};

const Setting SETTINGS[] = {
    {1, 1, false}, {2, 1, false}, {4, 1, false}, {1, 3, false}, {4, 3, false}, {2, 1, true}, {4, 1, true},
};

std::string describe(const Case& c, const Setting& s) {
    return std::string(c.name) + ", threads " + std::to_string(s.threads) + ", pvs " + std::to_string(s.multiPV) +
           (s.byNodes ? ", node limit" : ", depth limit");
}

} // namespace

TEST(PlayProof, FindsTheMoveAndItsScore) {
    for (const Case& c : CASES)
        for (const Setting& s : SETTINGS) {
            const auto [move, score] = searched(c, s.threads, s.multiPV, s.byNodes);
            const bool known = std::any_of(c.moves.begin(), c.moves.end(), [m = move](const auto& cell) {
                return moveIdentity(m) == (squareOf(cell.first, cell.second) | COLOUR_X);
            });
            EXPECT_TRUE(known) << describe(c, s) << ": played " << squareX(move) << "," << squareY(move);
            EXPECT_GE(score, c.minScore) << describe(c, s);
            EXPECT_LE(score, c.maxScore) << describe(c, s);
        }
}

// O has an open four: X loses whatever it does, says so, and still puts a stone on an empty cell.
TEST(PlayProof, ALostPositionReportsTheLossAndPlaysALegalMove) {
    const Case lost = {"lost", {{7, 7}, {7, 8}, {1, 13}, {13, 13}}, {{4, 3}, {5, 3}, {6, 3}, {7, 3}}, {}, 0, 0};
    for (const Setting& s : SETTINGS) {
        const auto [move, score] = searched(lost, s.threads, s.multiPV, s.byNodes);
        auto board = position(lost.xs, lost.os);
        EXPECT_EQ(move & COLOUR_MASK, COLOUR_X) << describe(lost, s);
        EXPECT_TRUE(board->onBoard(squareX(move), squareY(move))) << describe(lost, s);
        EXPECT_TRUE(board->isEmptyCell(squareOf(move))) << describe(lost, s);
        EXPECT_LT(score, -SCORE_FORCED_LIMIT) << describe(lost, s);
    }
}

