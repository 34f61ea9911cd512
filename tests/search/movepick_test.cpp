#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "tests/search/search_fixture.h"

using namespace quoril;
using namespace quoril::test;

namespace {

Move X(uint32_t x, uint32_t y) { return cell(x, y, COLOUR_X); }
Move O(uint32_t x, uint32_t y) { return cell(x, y, COLOUR_O); }

// X to move: a two on row 3 gives the threat moves (1,3), (2,3), (5,3), (6,3).
const std::vector<std::string> OPEN_TWO = {"", "", "", "   xx", "   o", "      o"};
// X has an open four (class 9 at (0,2) and (5,2)); O has an open three (class 8 twice).
const std::vector<std::string> OPEN_FOUR = {"", "", " xxxx", "  ooo", "     o"};

struct SelectorTest : ::testing::Test, SearchFixture {
    SearchStackEntry* ss = root + 2;  // rows above it stay empty unless a test sets them

    // Everything the selector hands out until it says NO_MOVE, square and colour only.
    std::vector<Move> drain(MoveSelector& s, bool skipQuiets = false) {
        std::vector<Move> out;
        for (Move m; (m = s.next(skipQuiets)) != NO_MOVE;) out.push_back(moveIdentity(m));
        return out;
    }

    void setHistory(Move m, int value) { worker->mainHistory[historyIndex(m)] = int16_t(value); }
};

std::vector<Move> squaresOf(Gen gen, const Board& b) { return cellsOf(run(gen, b)); }

} // namespace

TEST_F(SelectorTest, MainModeStageOrder) {
    setPosition(9, OPEN_TWO, 1);
    // Threat moves ordered by history, one quiet candidate lifted to the front of its stage.
    setHistory(X(6, 3), 4000);
    setHistory(X(1, 3), 3000);
    setHistory(X(5, 3), 2000);
    setHistory(X(2, 3), 1000);
    setHistory(X(8, 7), 5000);
    const Move previous = O(3, 4);
    (ss - 1)->currentMove = previous;

    struct Case {
        const char* name;
        Move tt, killer, counter;
        std::vector<Move> prefix;
    } cases[] = {
        {"table move first; a killer already handed out as a threat is not repeated", X(4, 4), X(2, 3), X(0, 0),
         {X(4, 4), X(6, 3), X(1, 3), X(5, 3), X(2, 3), X(0, 0), X(8, 7)}},
        {"table move on a taken square is dropped; counter equal to killer comes once", X(3, 3), X(0, 0), X(0, 0),
         {X(6, 3), X(1, 3), X(5, 3), X(2, 3), X(0, 0), X(8, 7)}},
        {"table move of the wrong colour is dropped; killer on a taken square skipped", O(4, 4), X(3, 4), X(4, 4),
         {X(6, 3), X(1, 3), X(5, 3), X(2, 3), X(4, 4), X(8, 7)}},
        {"table move off the board is dropped; killer equal to a threat not repeated", X(10, 3), X(6, 3), NO_MOVE,
         {X(6, 3), X(1, 3), X(5, 3), X(2, 3), X(8, 7)}},
    };
    const std::vector<Move> threats = squaresOf(genThreatMovesX, board());
    const std::vector<Move> quiets = squaresOf(genCandidatesX, board());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ss->killer = c.killer;
        worker->counterMoves[historyIndex(previous)] = c.counter;
        MoveSelector selector(board(), ss, c.tt, false);
        const std::vector<Move> got = drain(selector);
        ASSERT_GE(got.size(), c.prefix.size());
        EXPECT_EQ(std::vector<Move>(got.begin(), got.begin() + c.prefix.size()), c.prefix);

        // Every playable square exactly once: table move, threats, killer, counter, quiets.
        std::set<Move> expected(threats.begin(), threats.end());
        expected.insert(quiets.begin(), quiets.end());
        for (Move m : {c.tt, c.killer, c.counter})
            if ((m & COLOUR_MASK) == COLOUR_X && board().isEmptyCell(squareOf(m))) expected.insert(moveIdentity(m));
        EXPECT_EQ(std::set<Move>(got.begin(), got.end()), expected);
        EXPECT_EQ(got.size(), expected.size()) << "a square was handed out twice";
        EXPECT_EQ(selector.next(false), NO_MOVE) << "an exhausted selector stays exhausted";
    }
}

TEST_F(SelectorTest, SkipQuietsStillHandsOutKillerAndCounter) {
    setPosition(9, OPEN_TWO, 1);
    (ss - 1)->currentMove = O(3, 4);
    ss->killer = X(0, 0);
    worker->counterMoves[historyIndex(O(3, 4))] = X(8, 7);
    MoveSelector selector(board(), ss, X(4, 4), false);
    const std::vector<Move> got = drain(selector, true);
    EXPECT_EQ(got.size(), 1u + 4u + 2u);
    EXPECT_EQ(got.front(), X(4, 4));
    EXPECT_EQ(got[5], X(0, 0));
    EXPECT_EQ(got[6], X(8, 7));
    EXPECT_EQ(selector.next(true), NO_MOVE);
    // The quiet stage was never generated: asking again without skipping generates it now.
    EXPECT_NE(selector.next(false), NO_MOVE);
}

TEST_F(SelectorTest, OwnDominantThreatsEndTheNode) {
    struct Case {
        const char* name;
        uint8_t side;
        bool quietsFollow;
    } cases[] = {
        {"side to move has a five square, opponent only open-four squares", 1, false},
        {"opponent alone has five squares", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setPosition(9, OPEN_FOUR, c.side);
        const Move killer = cell(8, 8, c.side ? COLOUR_X : COLOUR_O);
        ss->killer = killer;
        MoveSelector selector(board(), ss, NO_MOVE, false);
        const std::vector<Move> got = drain(selector);
        const std::vector<Move> threats = squaresOf(c.side ? genThreatMovesX : genThreatMovesO, board());
        ASSERT_GE(got.size(), threats.size());
        const bool killerHanded = std::find(got.begin(), got.end(), moveIdentity(killer)) != got.end();
        EXPECT_EQ(killerHanded, c.quietsFollow);
        EXPECT_EQ(got.size() > threats.size(), c.quietsFollow);
        EXPECT_EQ(selector.next(false), NO_MOVE);
    }
}

TEST_F(SelectorTest, DefenceMode) {
    setPosition(9, OPEN_FOUR, 0);  // O must stop the open four at (0,2) or (5,2)
    setHistory(O(5, 2), 3000);
    ss->killer = O(8, 8);  // never offered in defence mode
    struct Case {
        const char* name;
        Move tt;
        std::vector<Move> expected;
    } cases[] = {
        {"table move, then defences by score", O(8, 8), {O(8, 8), O(5, 2), O(0, 2)}},
        {"table move equal to a defence comes once", O(0, 2), {O(0, 2), O(5, 2)}},
        {"no table move", NO_MOVE, {O(5, 2), O(0, 2)}},
        {"taken table move dropped", O(1, 2), {O(5, 2), O(0, 2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MoveSelector main(board(), ss, c.tt, true);
        EXPECT_EQ(drain(main), c.expected);
        MoveSelector tactical(board(), ss, c.tt);
        EXPECT_EQ(drain(tactical), c.expected);
    }
    // Defences that block a five keep their forced mark.
    MoveSelector selector(board(), ss, NO_MOVE, true);
    EXPECT_NE(selector.next(false) & FORCED_MOVE_BIT, 0u);
}

// Boards whose raw threat or defence lists pass the selector's 400 places: every Square of the
// unbounded output is still handed out, once, in main mode (with the quiet stage where the side
// to move's threats do not dominate) and in defence mode.
TEST_F(SelectorTest, CrowdedBoardsHandOutEverySquare) {
    const std::vector<std::string> threes = crowdedBands({2, 3, 4}), twos = crowdedBands({0, 1});
    const struct {
        const char* name;
        const std::vector<std::string>& rows;
        uint8_t side;
        bool defend;
        Gen raw;
        Gen quiets;  // null when no quiet move follows
    } cases[] = {
        {"bands of threes, X to move: open-four cells only", threes, 1, false, genThreatMovesX, nullptr},
        {"bands of threes, O to move: blocks of open fours", threes, 0, true, genDefenceO, nullptr},
        {"bands of twos, X to move: the whole list, then the quiet moves", twos, 1, false, genThreatMovesX,
         genCandidatesX},
        {"bands of twos, O to move: double-three blocks and key cells", twos, 0, true, genDefenceO, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setPosition(20, c.rows, c.side);
        const std::vector<Move> raw = run(c.raw, board(), 100000);
        ASSERT_GT(raw.size(), size_t(MOVE_LIST_CAPACITY));
        std::set<Move> expected;
        for (Move m : raw) expected.insert(moveIdentity(m));
        if (c.quiets)
            for (Move m : squaresOf(c.quiets, board())) expected.insert(m);
        for (const bool tactical : {false, true}) {
            if (tactical && !c.defend) continue;
            MoveSelector mainSelector(board(), ss, NO_MOVE, c.defend);
            MoveSelector tacticalSelector(board(), ss, NO_MOVE);
            const std::vector<Move> got = drain(tactical ? tacticalSelector : mainSelector);
            EXPECT_EQ(std::set<Move>(got.begin(), got.end()), expected);
            EXPECT_EQ(got.size(), expected.size()) << "a square was handed out twice";
        }
    }
}

TEST_F(SelectorTest, DefenceModeWithAFiveOnTheBoardOffersOnlyTheTableMove) {
    setPosition(9, {"", "", " xxxxx", "  ooo", "     o"}, 0);
    MoveSelector withTT(board(), ss, O(8, 8), true);
    EXPECT_EQ(drain(withTT), std::vector<Move>{O(8, 8)});
    MoveSelector without(board(), ss, NO_MOVE);
    EXPECT_EQ(without.next(false), NO_MOVE);
}

TEST_F(SelectorTest, PickTakesTheFirstOfEqualScoresAndMovesTheCursorElement) {
    setPosition(9, OPEN_TWO, 1);
    MoveSelector s(board(), ss, NO_MOVE);
    s.next(false);  // generates nothing: X is not threatened
    const Move a = X(0, 0), b = X(1, 1), c = X(2, 2), d = X(3, 3);
    struct Case {
        std::vector<ScoredMove> list;
        std::vector<Move> expected;
    } cases[] = {
        // c is taken first; a moves into c's slot, behind b, so b now precedes a.
        {{{a, 1}, {b, 1}, {c, 5}}, {c, b, a}},
        {{{a, 1}, {b, 1}, {c, 1}, {d, 5}}, {d, b, c, a}},
        {{{a, 2}, {b, 2}, {c, 2}}, {a, b, c}},
        // A square listed twice is handed out once.
        {{{a, 3}, {a, 2}, {b, 1}}, {a, b}},
    };
    for (const Case& t : cases) {
        std::copy(t.list.begin(), t.list.end(), s.moves);
        s.cursor = s.moves;
        s.end = s.moves + t.list.size();
        std::fill(std::begin(s.tried), std::end(s.tried), 0u);
        s.stage = STAGE_DEFENCES;
        EXPECT_EQ(drain(s), t.expected);
    }
}

// Lists of eight or more take the vector path, which reads some elements twice; ties spread over
// every lane and chunk position, the extreme scores, a length that leaves a tail of each size and
// squares listed more than once must still give the order of the plain rule, as must the lists
// just below that length.
TEST_F(SelectorTest, PickOnLongListsFollowsTheFirstOfEqualScoresRule) {
    setPosition(9, OPEN_TWO, 1);
    MoveSelector s(board(), ss, NO_MOVE);
    s.next(false);
    // The rule itself, on a copy: the first of the highest scores, the cursor element into its
    // slot, a square already handed out skipped.
    auto expectedOrder = [](std::vector<ScoredMove> list) {
        std::vector<Move> out;
        std::set<Move> given;
        for (size_t cursor = 0; cursor < list.size(); ++cursor) {
            size_t best = cursor;
            for (size_t k = cursor + 1; k < list.size(); ++k)
                if (list[k].score > list[best].score) best = k;
            if (given.insert(squareOf(list[best].move)).second) out.push_back(moveIdentity(list[best].move));
            list[best] = list[cursor];
        }
        return out;
    };
    struct Case {
        const char* name;
        size_t length;
        std::vector<int32_t> values;  // scores drawn from these
        Move squares = 400;           // element k is on square k % squares
    } cases[] = {
        {"five, two values", 5, {1, 2}},
        {"six, extremes", 6, {INT32_MIN, INT32_MAX}},
        {"seven, three values", 7, {0, 4, 4}},
        {"eight, all equal", 8, {7}},
        {"nine, two values", 9, {1, 2}},
        {"thirteen, three values", 13, {-1, 0, 1}},
        {"thirty-one, extremes", 31, {INT32_MIN, INT32_MAX, 0, INT32_MAX - 1}},
        {"sixty-four, four values", 64, {-5, 3, 3, 9}},
        {"one hundred thirty, many ties", 130, {0, 0, 0, 100, -100, 50}},
        {"full list, spread", 400, {-30000, -7, 0, 12, 12, 40000, 123456}},
        {"fifteen, only the lowest score", 15, {INT32_MIN}},
        {"ninety on twenty squares", 90, {1, 2, 3}, 20},
    };
    uint32_t seed = 12345;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScoredMove> list(c.length);
        for (size_t k = 0; k < c.length; ++k) {
            seed = seed * 1103515245u + 12345u;
            list[k] = {COLOUR_X | Move(k % c.squares), c.values[(seed >> 16) % c.values.size()]};
        }
        std::copy(list.begin(), list.end(), s.moves);
        s.cursor = s.moves;
        s.end = s.moves + list.size();
        std::fill(std::begin(s.tried), std::end(s.tried), 0u);
        s.stage = STAGE_DEFENCES;
        EXPECT_EQ(drain(s), expectedOrder(list));
    }
}

TEST_F(SelectorTest, ScoreAddsMainHistoryCellValueAndContinuationRows) {
    setPosition(9, OPEN_TWO, 1);
    const Move m = X(4, 4);
    const uint32_t i = historyIndex(m);
    setHistory(m, 100);
    const int16_t values[7] = {0, 10, 20, 1000, 40, 1000, -3};  // rows 3 and 5 up are never read
    for (int k = 1; k <= 6; ++k) {
        (ss - k)->continuationHistory = worker->continuationHistory[k];
        worker->continuationHistory[k][i] = values[k];
    }
    MoveSelector s(board(), ss, NO_MOVE);
    s.moves[0] = {m, 0};
    s.cursor = s.moves;
    s.end = s.moves + 1;
    s.scoreMoves();
    // The row six plies up counts half, truncated toward zero.
    EXPECT_EQ(s.moves[0].score, 100 + board().cellValue[squareOf(m)] + 10 + 20 + 40 - 1);

    (ss - 2)->continuationHistory = nullptr;  // a missing row adds nothing
    s.scoreMoves();
    EXPECT_EQ(s.moves[0].score, 100 + board().cellValue[squareOf(m)] + 10 + 40 - 1);
}

TEST_F(SelectorTest, HistoryUpdates) {
    setPosition(9, OPEN_TWO, 1);
    const Move m = X(4, 4), t = X(5, 5), previous = O(3, 4);
    const uint32_t i = historyIndex(m);
    int16_t* rows[7] = {};
    for (int k = 1; k <= 6; ++k) rows[k] = worker->continuationHistory[100 + k];
    auto reset = [&] {
        clearHistories(*worker);
        for (int k = 1; k <= 6; ++k) (ss - k)->continuationHistory = rows[k];
        (ss - 1)->currentMove = previous;
        ss->killer = NO_MOVE;
    };
    struct Step {
        int bonus;
        int main, cont, sixUp;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"one bonus of 64", {{64, 2048, 2048, 1024}}},
        {"two bonuses of 64", {{64, 2048, 2048, 1024}, {64, 3692, 3956, 2013}}},
        {"bonus then malus", {{64, 2048, 2048, 1024}, {-64, -404, -140, -35}}},
        {"bonus 0 changes no history", {{0, 0, 0, 0}}},
        // Above 323 the main and near rows are left alone; six up gets half, which fits.
        {"bonus beyond the bound", {{324, 0, 0, 5184}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        for (const Step& s : c.steps) {
            recordQuietCutoff(board(), ss, m, nullptr, 0, s.bonus);
            EXPECT_EQ(worker->mainHistory[i], s.main);
            for (int k : {1, 2, 4}) EXPECT_EQ(rows[k][i], s.cont) << k;
            EXPECT_EQ(rows[3][i], 0);
            EXPECT_EQ(rows[5][i], 0);
            EXPECT_EQ(rows[6][i], s.sixUp);
            EXPECT_EQ(ss->killer, m);
            EXPECT_EQ(worker->counterMoves[historyIndex(previous)], m);
        }
    }

    // Tried moves take the malus; a null previous move records no counter move.
    reset();
    (ss - 1)->currentMove = NULL_MOVE;
    const Move tried[2] = {t, NULL_MOVE};
    recordQuietCutoff(board(), ss, m, tried, 2, 64);
    EXPECT_EQ(worker->mainHistory[historyIndex(t)], -2048);
    EXPECT_EQ(rows[1][historyIndex(t)], -2048);
    EXPECT_EQ(rows[6][historyIndex(t)], -1024);
    EXPECT_EQ(worker->mainHistory[NULL_MOVE], -2048) << "a null move keeps its main-history slot";
    EXPECT_EQ(rows[1][NULL_MOVE], 0) << "but has no continuation entries";
    for (Move counter : worker->counterMoves) EXPECT_EQ(counter, NO_MOVE);

    // Missing rows are skipped.
    reset();
    (ss - 2)->continuationHistory = nullptr;
    updateContinuation(ss, m, 64);
    EXPECT_EQ(rows[1][i], 2048);
    EXPECT_EQ(rows[2][i], 0);
}

TEST_F(SelectorTest, HistoriesStayInTheirRangeUnderRepeatedBonuses) {
    setPosition(9, OPEN_TWO, 1);
    const Move m = X(4, 4);
    for (int k = 1; k <= 6; ++k) (ss - k)->continuationHistory = worker->continuationHistory[k];
    for (int sign : {1, -1}) {
        clearHistories(*worker);
        for (int n = 0; n < 2000; ++n) recordQuietCutoff(board(), ss, m, nullptr, 0, sign * 289);
        EXPECT_LE(std::abs(worker->mainHistory[historyIndex(m)]), 32 * 324);
        EXPECT_GT(sign * worker->mainHistory[historyIndex(m)], 0);
        EXPECT_LE(std::abs(worker->continuationHistory[1][historyIndex(m)]), 32 * 936);
        EXPECT_GT(sign * worker->continuationHistory[1][historyIndex(m)], 0);
    }
}

TEST(WorkerHistories, ClearWorkerHistoriesClearsEveryWorkerAndResetsTheLead) {
    initTables();
    Pool.init(2);
    for (uint64_t w = 0; w < Pool.count; ++w) {
        Pool.workers[w]->mainHistory[7] = 5;
        Pool.workers[w]->counterMoves[9] = 0x421;
        Pool.workers[w]->continuationHistory[2047][2047] = -3;
    }
    Pool.lead()->previousScore = 17;
    Pool.lead()->previousTimeReduction = 0.5;
    clearWorkerHistories();
    for (uint64_t w = 0; w < Pool.count; ++w) {
        EXPECT_EQ(Pool.workers[w]->mainHistory[7], 0);
        EXPECT_EQ(Pool.workers[w]->counterMoves[9], NO_MOVE);
        EXPECT_EQ(Pool.workers[w]->continuationHistory[2047][2047], 0);
    }
    EXPECT_EQ(Pool.lead()->previousScore, SCORE_INFINITE);
    EXPECT_EQ(Pool.lead()->previousTimeReduction, 1.0);
    Pool.clear();
    clearWorkerHistories();  // an empty pool has nothing to clear
}
