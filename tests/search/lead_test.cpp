#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/movegen.h"
#include "database/database.h"
#include "search/lead.h"
#include "search/root.h"
#include "tests/search/fake_host.h"
#include "tests/search/search_setup.h"

using namespace quoril;

namespace {


bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

size_t countPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

Move xMove(uint32_t x, uint32_t y) { return squareOf(x, y) | COLOUR_X; }

// Gives worker i a single first candidate.
void setFirstCandidate(uint64_t i, Move move, int32_t score, int32_t completedDepth) {
    Worker& w = *Pool.workers[i];
    RootCandidate rc;
    rc.score = score;
    rc.pv = {move};
    w.rootCandidates = {rc};
    w.completedDepth = completedDepth;
}

// A host whose board holds the stones, X first and alternating, with X (the engine) to move.
std::unique_ptr<test::FakeHost> engineWith(std::initializer_list<std::pair<uint32_t, uint32_t>> stones) {
    test::initTables();
    auto engine = std::make_unique<test::FakeHost>(15);
    uint32_t colour = COLOUR_X;
    for (const auto& [x, y] : stones) {
        engine->board->makeMove(squareOf(x, y) | colour);
        colour ^= COLOUR_X | COLOUR_O;
    }
    return engine;
}

// Runs a search of the host's board and returns the lines it was sent.
std::vector<std::string> searchThroughEngine(test::FakeHost& engine, SearchLimits limits, bool detail = true) {
    engine.takeOutput();
    test::searchToEnd(*engine.board, limits, &engine, detail);
    return engine.takeOutput();
}

const auto OPEN_THREE = {std::pair<uint32_t, uint32_t>{6, 7}, {0, 0}, {7, 7}, {14, 0}, {8, 7}, {0, 14}};

} // namespace

// --- The vote ----------------------------------------------------------------------------------

TEST(Vote, ThreeWorkersTheHigherScoreOutvotesTwo) {
    test::prepareSearch(3);
    const Move a = xMove(7, 7), b = xMove(8, 8);
    setFirstCandidate(0, a, 10, 10);
    setFirstCandidate(1, a, 10, 10);
    setFirstCandidate(2, b, 20, 10);
    test::FakeHost engine(15);
    const VoteResult vote = voteOnMove(Pool, &engine);
    const std::vector<std::string> lines = engine.takeOutput();

    EXPECT_EQ(vote.chosen, Pool.workers[2]);
    EXPECT_EQ(vote.preferred, Pool.workers[0]);
    const std::string at = debugMoveText(a), bt = debugMoveText(b);
    const std::vector<std::string> expectedHead = {"VOTER " + at + " 10 10", "VOTER " + at + " 10 10",
                                                   "VOTER " + bt + " 20 10"};
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), expectedHead);
    // VOTES1 in the map's own order.
    EXPECT_TRUE(hasLine(lines, "VOTES1 " + at + " 420"));
    EXPECT_TRUE(hasLine(lines, "VOTES1 " + bt + " 1410"));
    // VOTES2 in key order, then the extremes.
    EXPECT_EQ(lines[5], "VOTES2 " + at + " 280");
    EXPECT_EQ(lines[6], "VOTES2 " + bt + " 240");
    EXPECT_EQ(lines[7], "MAX S 20 20");
    EXPECT_EQ(lines.size(), 8u);
}

TEST(Vote, TiesAndForcedResults) {
    const Move a = xMove(7, 7), b = xMove(8, 8), c = xMove(9, 9);
    const struct {
        const char* name;
        std::vector<std::tuple<Move, int32_t, int32_t>> workers;  // move, score, completed depth
        uint64_t chosen, preferred;
    } cases[] = {
        // 10 x 1 + 200 against 10 x 1 + 200, same score: the earlier worker.
        {"equal votes, equal scores", {{a, 10, 10}, {b, 10, 10}}, 0, 0},
        // 40 x 1 + 200 against 10 x 4 + 200: the higher score.
        {"equal votes, a higher score", {{a, 10, 40}, {b, 11, 10}}, 1, 0},
        {"a forced win takes the second tally", {{a, 100, 20}, {a, 100, 20}, {b, 31990, 1}}, 2, 2},
        // A forced loss never takes over from an open score, even with more votes.
        {"a forced loss does not take the second tally", {{a, 0, 5}, {b, -31900, 50}}, 0, 0},
        {"a forced loss gives way to a better forced loss", {{a, -31900, 5}, {b, -31800, 5}}, 1, 1},
        {"an open score takes over from a forced loss", {{a, -31900, 5}, {b, -31800, 5}, {c, 0, 1}}, 2, 2},
    };
    for (const auto& t : cases) {
        test::prepareSearch(t.workers.size());
        for (uint64_t i = 0; i < t.workers.size(); ++i) {
            const auto& [move, score, depth] = t.workers[i];
            setFirstCandidate(i, move, score, depth);
        }
        const VoteResult vote = voteOnMove(Pool, nullptr);
        EXPECT_EQ(vote.chosen, Pool.workers[t.chosen]) << t.name;
        EXPECT_EQ(vote.preferred, Pool.workers[t.preferred]) << t.name;
    }
}

TEST(Vote, AHelperWithoutACompletedIterationDoesNotVote) {
    test::prepareSearch(3);
    const Move a = xMove(7, 7), b = xMove(8, 8);
    setFirstCandidate(0, a, 10, 6);
    setFirstCandidate(1, a, 10, 6);
    // Stopped inside its first iteration: its score is no searched value.
    setFirstCandidate(2, b, SCORE_WIN - 3, 0);
    test::FakeHost engine(15);
    const VoteResult vote = voteOnMove(Pool, &engine);
    EXPECT_EQ(vote.chosen, Pool.workers[0]);
    EXPECT_EQ(vote.preferred, Pool.workers[0]);
    const std::vector<std::string> lines = engine.takeOutput();
    EXPECT_EQ(countPrefix(lines, "VOTER "), 3u);  // still reported
    EXPECT_TRUE(hasLine(lines, "MAX S 10 10"));
}

// --- Changes of mood ---------------------------------------------------------------------------

TEST(Mood, SequencesFromANewGame) {
    test::prepareSearch(1);
    const struct {
        std::vector<int32_t> scores;
        std::vector<std::string> lines;
    } cases[] = {
        {{200, 40, -300}, {"MOOD slipped 200 -> -300"}},
        {{150, -60}, {"MOOD good to bad 150 -> -60"}},
        {{32000 - 200, 500}, {"MOOD win to open 31800 -> 500"}},
        {{32000 - 200, -(32000 - 100)}, {"MOOD win to loss 31800 -> -31900"}},
        {{32000 - 200, 32000 - 150}, {}},  // the win holds: nothing to say
        {{100, 90, 80}, {}},
    };
    test::FakeHost engine(15);
    for (const auto& c : cases) {
        LeadWorker& lead = *Pool.lead();
        lead.winAnnounced = false;
        lead.maxScore = -SCORE_INFINITE;
        lead.lastScore = -SCORE_INFINITE;
        engine.takeOutput();
        for (int32_t s : c.scores) reportMood(lead, engine, s);
        EXPECT_EQ(engine.takeOutput(), c.lines) << c.scores.front();
        EXPECT_EQ(lead.lastScore, c.scores.back());
    }
}

// --- Database records --------------------------------------------------------------------------

TEST(DatabaseRecords, PositionFirstWhenProvenThenEachLine) {
    test::prepareSearch(1, 3);
    LeadWorker& lead = *Pool.lead();
    auto source = test::boardWith(15, 15, {{7, 7}, {8, 8}});  // X to move
    lead.board->copyFrom(*source, &lead);
    Board& b = *lead.board;
    const uint64_t rootHash = b.hash();
    const Move m1 = xMove(6, 6), m2 = xMove(9, 9), m3 = xMove(6, 9);
    auto keyAfter = [&](Move m) {
        b.makeMove(m);
        DbRecord key = b.databaseKey();
        b.undoMove(m);
        return key;
    };
    auto set = [&](std::vector<std::pair<int32_t, int32_t>> scores, uint64_t pvIdx) {
        const Move moves[3] = {m1, m2, m3};
        lead.rootCandidates.clear();
        for (size_t i = 0; i < scores.size(); ++i) {
            RootCandidate rc;
            rc.score = scores[i].first;
            rc.previousScore = scores[i].second;
            rc.pv = {moves[i]};
            lead.rootCandidates.push_back(rc);
        }
        lead.pvIdx = pvIdx;
    };

    // A proven win in 5: the position first (value best + 1, one ply deeper, lost for the side
    // that moved into it), then the lines inside the window.
    set({{31995, 31990}, {120, 80}, {-32001, -32001}}, 3);
    std::vector<DbRecord> records = makeDatabaseRecords(b, 9, -SCORE_INFINITE, SCORE_INFINITE);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(records[0] == b.databaseKey());
    EXPECT_EQ(records[0].value(), 31996);
    EXPECT_EQ(records[0].depth(), 10);
    EXPECT_EQ(records[0].label(), DB_LABEL_LOSS);
    EXPECT_TRUE(records[1] == keyAfter(m1));
    EXPECT_EQ(records[1].value(), -31995);
    EXPECT_EQ(records[1].depth(), 9);
    EXPECT_EQ(records[1].label(), DB_LABEL_WIN);
    EXPECT_TRUE(records[2] == keyAfter(m2));
    EXPECT_EQ(records[2].value(), -120);
    EXPECT_EQ(records[2].label(), DB_LABEL_NONE);

    // Lines after the one being searched give their previous score one ply shallower.
    set({{40, 30}, {20, 10}, {-5, -50}}, 0);
    records = makeDatabaseRecords(b, 9, -SCORE_INFINITE, SCORE_INFINITE);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(records[0] == keyAfter(m1));
    EXPECT_EQ(records[0].value(), -40);
    EXPECT_EQ(records[0].depth(), 9);
    EXPECT_EQ(records[1].value(), -10);
    EXPECT_EQ(records[1].depth(), 8);
    EXPECT_EQ(records[2].value(), 50);

    // At depth 1 the later lines are left out; a narrower window drops more.
    EXPECT_EQ(makeDatabaseRecords(b, 1, -SCORE_INFINITE, SCORE_INFINITE).size(), 1u);
    EXPECT_EQ(makeDatabaseRecords(b, 9, 0, 45).size(), 2u);
    EXPECT_EQ(b.hash(), rootHash);  // the board is where it was
    EXPECT_EQ(b.moveCount, 2u);

    // No searched candidate: a position without a five is not recorded as decided.
    set({{-32001, -32001}}, 1);
    EXPECT_TRUE(makeDatabaseRecords(b, 0, -SCORE_INFINITE, SCORE_INFINITE).empty());
}

// --- The run through an engine -----------------------------------------------------------------

TEST(LeadRun, PlaysSendsQueuesAndStores) {
    test::prepareSearch(1);
    auto engine = engineWith(OPEN_THREE);
    engine->ponderSetting = true;
    const std::string dbPath = testing::TempDir() + "lead_run_test.db";
    std::remove(dbPath.c_str());
    engine->database = std::make_unique<Database>(dbPath);
    engine->useDatabase = true;
    const DbRecord rootKey = engine->board->databaseKey();

    SearchLimits limits;
    limits.nodes = 1'000'000;
    const std::vector<std::string> lines = (searchThroughEngine(*engine, limits));

    const Move best = Pool.lead()->board->bestMove;
    const uint32_t x = squareX(best), y = squareY(best);
    EXPECT_TRUE((x == 5 || x == 9) && y == 7) << x << "," << y;
    // One worker still votes: one line each, then the chosen score and move twice.
    const int32_t s = Pool.lead()->previousScore;
    EXPECT_EQ(countPrefix(lines, "VOTER "), 1u);
    EXPECT_EQ(countPrefix(lines, "VOTES1 "), 1u);
    EXPECT_EQ(countPrefix(lines, "VOTES2 "), 1u);
    EXPECT_TRUE(hasLine(lines, "MAX S " + std::to_string(s) + " " + std::to_string(s)));
    const std::string scores = std::to_string(s) + " " + std::to_string(s);
    EXPECT_TRUE(hasLine(lines, "CHOSEN " + scores + " " + debugMoveText(best) + " " + debugMoveText(best)));
    // The lines of the search, then the move as the last line.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].rfind("LINES depth ", 0), 0u) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), std::to_string(x) + "," + std::to_string(y));
    
    // The move is on the engine's board and the search is over.
    EXPECT_EQ(engine->board->moveCount, 7u);
    EXPECT_EQ(uint32_t(engine->board->cells[squareOf(x, y)]), COLOUR_X);
    EXPECT_FALSE(engine->searching.load());

    // A known reply is queued as a PONDER line.
    const RootCandidate& first = Pool.lead()->rootCandidates[0];
    if (first.pv.size() >= 2) {
        ASSERT_EQ(engine->queued.size(), 1u);
        EXPECT_EQ(engine->queued.front(),
                  "PONDER " + std::to_string(squareX(first.pv[1])) + "," + std::to_string(squareY(first.pv[1])));
    } else {
        EXPECT_TRUE(engine->queued.empty());
    }

    // A forced win: the position is recorded as lost for the side that moved into it, and the
    // position after the move as won for X.
    ASSERT_GT(s, SCORE_FORCED_LIMIT);
    const DbQueryResult rootResult = engine->database->query(rootKey);
    EXPECT_EQ(rootResult.label, DB_LABEL_LOSS);
    EXPECT_EQ(rootResult.value, s + 1);
    EXPECT_EQ(rootResult.depth, uint16_t(Pool.lead()->completedDepth + 1));
    Board& lb = *Pool.lead()->board;
    lb.makeMove(best);
    const DbQueryResult afterResult = engine->database->query(lb.databaseKey());
    lb.undoMove(best);
    EXPECT_EQ(afterResult.label, DB_LABEL_WIN);
    EXPECT_EQ(afterResult.value, -s);
    engine->database->modified = false;
}

TEST(LeadRun, WithoutDetailNoLinesAndNoMoveLine) {
    test::prepareSearch(1);
    auto engine = engineWith({{7, 7}, {8, 8}});
    const std::vector<std::string> lines = (searchThroughEngine(*engine, test::depthLimit(3), false));
    // A depth limit means no vote.
    EXPECT_EQ(countPrefix(lines, "VOTER "), 0u);
    EXPECT_EQ(countPrefix(lines, "CHOSEN "), 1u);
    EXPECT_EQ(countPrefix(lines, "LINES "), 0u);
    EXPECT_EQ(lines.back().rfind("CHOSEN ", 0), 0u);
    EXPECT_EQ(engine->board->moveCount, 3u);  // still played
    EXPECT_TRUE(engine->queued.empty());  // PONDERING is off
}

TEST(LeadRun, NoCandidatePlaysTheCornerAndStoresNothingUnproven) {
    test::prepareSearch(1);
    auto engine = engineWith({{7, 7}, {8, 8}});
    const std::string dbPath = testing::TempDir() + "lead_run_none.db";
    std::remove(dbPath.c_str());
    engine->database = std::make_unique<Database>(dbPath);
    engine->useDatabase = true;
    SearchLimits limits;
    for (uint32_t x = 0; x < 15; ++x)
        for (uint32_t y = 0; y < 15; ++y) limits.excludedCells.push_back(squareOf(x, y));

    const std::vector<std::string> lines = (searchThroughEngine(*engine, limits));
    EXPECT_EQ(countPrefix(lines, "CHOSEN -32001 -32001 "), 1u);
    EXPECT_EQ(countPrefix(lines, "VOTER "), 0u);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "LINES depth 0 pv (none)");
    EXPECT_EQ(lines.back(), "0,0");
    EXPECT_EQ(uint32_t(engine->board->cells[squareOf(0, 0)]), COLOUR_X);
    EXPECT_EQ(engine->database->count, 0u);
    EXPECT_TRUE(engine->database->records.empty());
}

TEST(LeadRun, AFiveOnTheBoardIsRecordedAsWon) {
    test::prepareSearch(1);
    // O has five in a row and X is to move: nothing to search.
    auto engine = engineWith({{0, 0}, {3, 3}, {10, 10}, {4, 3}, {10, 12}, {5, 3}, {12, 10}, {6, 3}, {12, 12}, {7, 3}});
    const std::string dbPath = testing::TempDir() + "lead_run_five.db";
    std::remove(dbPath.c_str());
    engine->database = std::make_unique<Database>(dbPath);
    engine->useDatabase = true;
    const DbRecord rootKey = engine->board->databaseKey();

    const std::vector<std::string> lines = (searchThroughEngine(*engine, SearchLimits()));
    // No move was searched: the free cell nearest the centre is played, never the taken 0,0.
    EXPECT_EQ(countPrefix(lines, "ERROR "), 0u);
    EXPECT_EQ(lines.back(), "7,7");
    EXPECT_EQ(engine->board->moveCount, 11u);
    EXPECT_FALSE(engine->searching.load());
    const DbQueryResult q = engine->database->query(rootKey);
    EXPECT_EQ(q.label, DB_LABEL_WIN);
    EXPECT_EQ(q.value, -32000);
    engine->database->modified = false;
}

TEST(LeadRun, EveryIterationIsReported) {
    // The host decides what it shows of an iteration; the search reports each, with or without
    // detail.
    test::prepareSearch(1);
    auto engine = engineWith({{7, 7}, {8, 8}, {7, 8}});
    for (const bool detail : {true, false}) {
        const std::vector<std::string> lines = (searchThroughEngine(*engine, test::depthLimit(4), detail));
        EXPECT_EQ(countPrefix(lines, "BEST "), 4u) << detail;
        engine->board->undoMove(engine->board->history[engine->board->moveCount - 1]);
    }
}

TEST(LeadRun, ConcurrentHelperWinnerSendsItsLine) {
    test::prepareSearch(3);
    auto engine = engineWith({{7, 7}, {8, 8}, {7, 8}, {6, 6}});
    SearchLimits limits;
    limits.nodes = 60000;
    const std::vector<std::string> lines = (searchThroughEngine(*engine, limits));
    EXPECT_EQ(countPrefix(lines, "VOTER "), 3u);
    EXPECT_FALSE(engine->searching.load());
    EXPECT_EQ(engine->board->moveCount, 5u);
    // The chosen worker's line comes before the lead's own when they differ.
    const size_t messages = countPrefix(lines, "LINES depth ");
    EXPECT_TRUE(messages == 1 || messages == 2);
}

TEST(LeadRun, ConcurrentPonderMissEndsWithoutAMove) {
    test::prepareSearch(2);
    auto engine = engineWith({{7, 7}, {8, 8}, {7, 8}});
    engine->pondering = true;
    engine->ponderSetting = true;
    SearchLimits limits;
    limits.cells = 225;
    limits.startTime = steadyMillis();
    engine->takeOutput();
    Pool.beginSearch(*engine->board, limits, engine.get(), true, true);
    EXPECT_TRUE(engine->searching.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Pool.stop = true;  // the guessed move was not played
    Pool.lead()->waitForSearchFinished();
    const std::vector<std::string> lines = engine->takeOutput();

    EXPECT_FALSE(engine->pondering.load());
    EXPECT_FALSE(engine->searching.load());
    EXPECT_EQ(engine->board->moveCount, 3u);
    EXPECT_TRUE(engine->queued.empty());
    // The search's facts (and a helper's line when a helper won the vote), but no move and no mood.
    EXPECT_EQ(countPrefix(lines, "CHOSEN "), 1u);
    for (const std::string& line : lines) {
        EXPECT_FALSE(line.empty() || std::isdigit(static_cast<unsigned char>(line[0])) || line.rfind("MOOD ", 0) == 0) << line;
    }
    EXPECT_LE(countPrefix(lines, "LINES "), 1u);
}

TEST(LeadRun, ConcurrentPonderHitPlaysTheMove) {
    test::prepareSearch(2);
    auto engine = engineWith({{7, 7}, {8, 8}, {7, 8}});
    engine->pondering = true;
    SearchLimits limits = test::depthLimit(3);
    limits.cells = 225;
    limits.startTime = steadyMillis();
    engine->takeOutput();
    Pool.beginSearch(*engine->board, limits, engine.get(), true, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The hit, in the main thread's order: the engine's flag first, the lead's last.
    engine->pondering = false;
    Pool.lead()->ponder = false;
    Pool.lead()->waitForSearchFinished();
    const std::vector<std::string> lines = engine->takeOutput();
    EXPECT_EQ(engine->board->moveCount, 4u);
    EXPECT_FALSE(engine->searching.load());
    const Move best = Pool.lead()->board->bestMove;
    EXPECT_EQ(lines.back(), std::to_string(squareX(best)) + "," + std::to_string(squareY(best)));
}

TEST(LeadRun, RecordsHoldOnlyCompletedIterations) {
    // A node limit stops the search in the middle of an iteration: the records carry the depth and
    // the scores of the last iteration that ran to its end, line by line.
    for (const int64_t nodes : {3000, 20000, 70000}) {
        test::prepareSearch(1, 3);
        auto engine = engineWith({{7, 7}, {8, 8}, {7, 8}, {6, 6}});
        const std::string dbPath = testing::TempDir() + "lead_run_completed.db";
        std::remove(dbPath.c_str());
        engine->database = std::make_unique<Database>(dbPath);
        engine->useDatabase = true;
        SearchLimits limits;
        limits.nodes = nodes;
        searchThroughEngine(*engine, limits);

        const LeadWorker& lead = *Pool.lead();
        ASSERT_FALSE(lead.completedLines.empty()) << nodes;
        Board& lb = *Pool.lead()->board;
        for (const RootCandidate& line : lead.completedLines) {
            lb.makeMove(line.pv[0]);
            const DbQueryResult q = engine->database->query(lb.databaseKey());
            lb.undoMove(line.pv[0]);
            EXPECT_EQ(q.depth, uint16_t(lead.completedDepth)) << nodes;
            EXPECT_EQ(q.value, -line.score) << nodes;
        }
        engine->database->modified = false;
    }
}

TEST(LeadRun, ConcurrentSinglePonderMoveIsPlayedAfterTheHitUnderANodeLimit) {
    test::prepareSearch(2);
    // O threatens five at 11,7: X's only move is the block. Under a node limit that is never
    // reached, the ponder search of a single root move ends soon after the hit and plays it.
    auto engine = engineWith({{0, 0}, {7, 7}, {0, 2}, {8, 7}, {6, 7}, {9, 7}, {14, 14}, {10, 7}});
    std::vector<RootCandidate> roots = buildRootCandidates(*engine->board, SearchLimits());
    ASSERT_EQ(roots.size(), 1u);
    engine->pondering = true;
    SearchLimits limits;
    limits.nodes = int64_t(1) << 50;
    limits.cells = 225;
    limits.startTime = steadyMillis();
    Pool.beginSearch(*engine->board, limits, engine.get(), true, true);
    // Well into the search, past the first iteration, before the opponent plays the guess.
    for (int i = 0; i < 500 && Pool.nodesSearched() < 50000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    engine->pondering = false;
    Pool.lead()->ponder = false;
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = !engine->searching.load();
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) Pool.stop = true;  // do not hang the suite
    Pool.lead()->waitForSearchFinished();
    EXPECT_TRUE(ended);
    EXPECT_EQ(engine->board->moveCount, 9u);
    EXPECT_EQ(uint32_t(engine->board->cells[squareOf(11, 7)]), COLOUR_X);
}
