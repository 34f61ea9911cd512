/*
 * Tests the node searches (the PV and non-PV main searches, the quiescence threat nodes and the
 * quiescence leaves) on small boards drawn as text rows. Each test sets a position through
 * SearchFixture, runs one search from a chosen stack entry, then checks the returned score, the
 * best line, the transposition-table entry left behind and the board's node counter. Snapshot
 * records the board before a search so the test can demand that the search restores it exactly.
 * The global Pool, TT and currentLimits are shared between tests, so a test that changes them has
 * to put them back. Win and loss scores are 32000 minus the number of plies to the result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/eval.h"
#include "data/bench_positions.h"
#include "search/limits.h"
#include "search/tt_store.h"
#include "tests/search/search_fixture.h"

using namespace quoril;
using namespace quoril::test;

namespace {

// Everything a search must hand back untouched.
struct Snapshot {
    // Fixed-length copies of the cell arrays. Any cell a search forgets to restore makes two
    // snapshots differ.
    std::vector<int32_t> cells;
    std::vector<uint16_t> cellType;
    std::vector<uint64_t> patternWords;
    // Only the played moves up to moveCount are copied, so stale entries past the end of the
    // history never count as a difference.
    std::vector<uint32_t> history;
    uint64_t moveCount, hash;
    // Compared by address: the search must leave the board pointing at the very same state record,
    // not at an equal copy.
    const BoardState* current;
    uint8_t sideToMove;
    // The 22 counters are read as one flat run starting at classCount[0][0].
    std::vector<int16_t> classCounts;
    std::vector<uint32_t> threats;

    // Builds every field from the board as it stands now. Two snapshots can only be compared
    // fairly when both are taken from the same board object.
    explicit Snapshot(const Board& b)
        : cells(b.cells, b.cells + 704), cellType(b.cellType, b.cellType + 640),
          history(b.history, b.history + b.moveCount), moveCount(b.moveCount), hash(b.hash()), current(b.current),
          sideToMove(b.sideToMove), classCounts(&b.current->classCount[0][0], &b.current->classCount[0][0] + 22) {
        // Only the two pattern codes of a word are restored everywhere: the rest of a word is
        // refreshed where the line-change mask says so, and read only where it is.
        for (uint32_t s = 0; s < 704; ++s)
            for (int d = 0; d < 4; ++d) patternWords.push_back(b.patternWords[s][d] & 0xffff);
        // Threat entries from all lists are joined in order, so a change in the order or the
        // number of entries also counts as a difference.
        for (const ThreatList& list : b.current->threats)
            threats.insert(threats.end(), list.entries, list.entries + list.count);
    }
    // The defaulted comparison checks every field memberwise, including the current pointer and
    // the hash.
    bool operator==(const Snapshot&) const = default;
};

Move X(uint32_t x, uint32_t y) { return cell(x, y, COLOUR_X); }
Move O(uint32_t x, uint32_t y) { return cell(x, y, COLOUR_O); }

// One stone each and no threats, so leaves fall back to the static evaluation.
const std::vector<std::string> QUIET = {"", "", "", "", "", "", "", "      x", "      o"};
// X: a four with five squares (2,7) and (7,7).
const std::vector<std::string> FOUR = {"", "", "", "", "", "", "", "   xxxx", "   ooo", "          o"};
// X to move faces an open four.
const std::vector<std::string> FACING_OPEN_FOUR = {"", "", "", "", "", "", "", "   oooo", "  x x  x", "          x"};
// X at (6,7) makes a four on row 7 and an open three on column 6.
const std::vector<std::string> FOUR_THREE = {"", "", "", "", "", "      x", "      x", "  oxxx", "", "          o",
                                             "", "   o"};
// X at (5,4) makes an open three on row 4 and prepares a double four at (5,3).
const std::vector<std::string> DOUBLE_FOUR_NEXT = {"", "", "", " oxxx", "       xx", "     x", "     x", "     o",
                                                   "", "", "", "", "            o"};
// X: a closed three on row 7; (5,7) makes a four whose only five square is (6,7).
const std::vector<std::string> CLOSED_THREE = {"", "", "", "", "", "", "", " oxxx", "", "          o", "", "   o"};

struct NodeSearchTest : ::testing::Test, SearchFixture {
    // Pool.stop is global and StopReturnsZeroAndKeepsRootScores raises it. Clearing it here keeps
    // the next test from starting with its search already stopped.
    ~NodeSearchTest() override { Pool.stop = false; }

    // A full-window PV search from the root entry, with depth as the only thing that varies.
    int32_t searchRoot(int depth) { return searchPv(board(), root, -SCORE_INFINITE, SCORE_INFINITE, depth); }

    // Plays m from the root entry the way a node does before calling its child.
    void playFromRoot(Move m) {
        // The child at root + 1 reads the move and the continuation row from (ss - 1), so both are
        // set before the stone goes down.
        root->currentMove = m;
        root->continuationHistory = worker->continuationHistory[historyIndex(m)];
        board().makeMove(m);
    }
};

} // namespace

TEST_F(NodeSearchTest, FindsShortForcedResultsWithExactScores) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        uint8_t side;
        int32_t score;
        std::vector<Move> bestMoves;  // any of these
    } cases[] = {
        {"five next move", FOUR, 1, 32000 - 1, {X(2, 7), X(7, 7)}},
        {"every block of an open four loses", FACING_OPEN_FOUR, 1, -(32000 - 2), {X(2, 7), X(7, 7)}},
        {"four-three wins in five plies", FOUR_THREE, 1, 32000 - 5, {X(6, 7)}},
        {"the same for O", swapped({"", "", "", "", "", "      x", "      x", "  oxxx", "", "          o", "", "   o"}),
         0, 32000 - 5, {O(6, 7)}},
        {"quiet move leading to a double four", DOUBLE_FOUR_NEXT, 1, 32000 - 5, {X(5, 4)}},
    };
    // Every depth from 1 to 4 must give the same exact score. Example: against FACING_OPEN_FOUR, X
    // blocks one end at ply 1 and O makes five at the other end at ply 2, giving -(32000 - 2).
    for (const Case& c : cases) {
        for (int depth = 1; depth <= 4; ++depth) {
            SCOPED_TRACE(::testing::Message() << c.name << ", depth " << depth);
            // The position is set again for each depth, so each search starts from the same board.
            setPosition(15, c.rows, c.side);
            const Snapshot before(board());
            const int32_t value = searchRoot(depth);
            EXPECT_EQ(value, c.score);
            EXPECT_EQ(best().score, c.score);
            const Move move = moveIdentity(best().pv[0]);
            // A position can have several winning moves, so the test accepts any one of the listed
            // ones.
            EXPECT_NE(std::find(c.bestMoves.begin(), c.bestMoves.end(), move), c.bestMoves.end()) << move;
            EXPECT_TRUE(Snapshot(board()) == before);
            EXPECT_TRUE(board().isConsistent());
        }
    }
}

TEST_F(NodeSearchTest, DeterministicAndRestoresTheBoard) {
    setPosition(15, {"", "", "", "", "", "      o", "     xx", "      xo", "     o", ""}, 1);
    const Snapshot before(board());
    struct Result {
        int32_t value;
        uint64_t nodes;
        std::vector<RootCandidate> candidates;
    };
    // reset() runs before each search so that both runs start from the same search state. Equal
    // node counts then show the search is deterministic, not merely that it reaches the same
    // result.
    auto run = [&] {
        reset();
        const uint64_t n0 = board().nodes;
        const int32_t value = searchRoot(7);
        return Result{value, board().nodes - n0, worker->rootCandidates};
    };
    const Result first = run();
    EXPECT_TRUE(Snapshot(board()) == before);
    const Result second = run();
    EXPECT_TRUE(Snapshot(board()) == before);
    // Checks that the search really ran, so the equal counts below are not met trivially by two
    // empty runs.
    EXPECT_GT(first.nodes, 100u);
    EXPECT_EQ(first.value, second.value);
    EXPECT_EQ(first.nodes, second.nodes);
    ASSERT_EQ(first.candidates.size(), second.candidates.size());
    for (size_t i = 0; i < first.candidates.size(); ++i) {
        EXPECT_EQ(first.candidates[i].score, second.candidates[i].score);
        EXPECT_EQ(first.candidates[i].pv, second.candidates[i].pv);
    }
    // The first root move always gets its value; the best one carries a line that starts with it.
    EXPECT_GT(first.candidates[0].score, -SCORE_INFINITE);
    EXPECT_EQ(best().score, first.value);
    EXPECT_GE(best().pv.size(), 2u);
}

// A node at the ply cap must return at once: the static evaluation in a quiet position, and 0
// where the side to move must defend. Neither search may count a node.
TEST_F(NodeSearchTest, EveryNodeStopsAtThePlyCap) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        uint8_t side;
        bool mustDefend;
    } cases[] = {
        {"quiet: static evaluation", QUIET, 1, false},
        {"must defend: 0", FACING_OPEN_FOUR, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setPosition(15, c.rows, c.side);
        // The root entry has ply 1, so root + MAX_PLY sits one ply past the cap.
        SearchStackEntry* deepest = root + MAX_PLY;  // ply 128
        ASSERT_EQ(deepest->ply, MAX_PLY + 1);
        const int32_t expected = c.mustDefend ? 0 : staticEval(board());
        const uint64_t n0 = board().nodes;
        EXPECT_EQ(searchNonPv(board(), deepest, -100, -99, 10, false), expected);
        deepest->pv = nullptr;
        EXPECT_EQ(searchPv(board(), deepest, -SCORE_INFINITE, SCORE_INFINITE, 10), expected);
        EXPECT_EQ(board().nodes, n0);
        // The entry below the cap keeps its ply of 0, which shows no child entry was set up.
        EXPECT_EQ(deepest[1].ply, 0) << "nothing below the cap was numbered or touched";
    }
}

// At ply 5 a loss can score no worse than -31995, which already reaches beta -31996, so the second
// call returns -31995. The window 31995..31996 lies above any win still reachable, so the first
// call returns alpha. Neither call counts a node.
TEST_F(NodeSearchTest, MateDistanceBoundsEndANodeAtOnce) {
    setPosition(15, QUIET, 1);
    SearchStackEntry* ss = root + 4;  // ply 5: nothing better than a win in 31999 - 5 exists
    const uint64_t n0 = board().nodes;
    EXPECT_EQ(searchNonPv(board(), ss, 31995, 31996, 5, false), 31995);
    EXPECT_EQ(searchNonPv(board(), ss, -31997, -31996, 5, false), -31995);
    EXPECT_EQ(board().nodes, n0);
}

// With no empty cell the position is a draw, and both the main search and the threat quiescence
// return 0 even though the window -10..-9 lies below 0.
TEST_F(NodeSearchTest, FullBoardScoresZero) {
    setPosition(5, {"xxoox", "ooxxo", "xxoox", "ooxxo", "xxoox"}, 0);
    ASSERT_TRUE(board().isFull());
    EXPECT_EQ(searchNonPv(board(), root + 1, -10, -9, 3, false), 0);
    (root + 1)->pv = nullptr;
    EXPECT_EQ(qsearchNonPvThreat(board(), root + 1, -10, -9, 0), 0);
}

// A five made on the last empty cell is still a win, not a full-board draw.
TEST_F(NodeSearchTest, FiveOnTheLastEmptyCellWins) {
    // Row 0 holds four X stones and (4,0) is the only empty cell. Filling it makes five at ply 1,
    // so the result is 32000 - 1 and not a draw.
    setPosition(5, {"xxxx", "ooxxo", "xxoox", "ooxxo", "oxoox"}, 1);
    ASSERT_EQ(board().moveCount, 24u);
    for (int depth = 1; depth <= 2; ++depth) {
        SCOPED_TRACE(depth);
        reset();
        EXPECT_EQ(searchRoot(depth), 32000 - 1);
        EXPECT_EQ(best().score, 32000 - 1);
        EXPECT_EQ(moveIdentity(best().pv[0]), X(4, 0));
    }
}

// The one empty cell is (5,5), and O's class there is at most 3, so the stone makes no five.
TEST_F(NodeSearchTest, LeafWhoseStoneFillsTheBoardIsADraw) {
    setPosition(6, {"xxooxx", "ooxxoo", "xxooxx", "ooxxoo", "xxooxx", "ooxxo"}, 0);
    const Move last = O(5, 5);
    ASSERT_LE(board().oClass(squareOf(last)), 3u);
    board().makeMove(last);
    ASSERT_TRUE(board().isFull());
    // A nonzero static evaluation means a returned 0 can only come from the full-board draw rule.
    ASSERT_NE(staticEval(board()), 0) << "the case must tell a draw from a stand pat";
    board().undoMove(last);

    Move line[PV_CAPACITY];
    (root + 1)->pv = line;
    for (bool pv : {false, true}) {
        // The leaf gets the stone pushed lazily, so the board only becomes full inside the leaf.
        // The undo that follows must leave the cell empty again.
        board().pushLazyMove(last);
        EXPECT_EQ(pv ? qsearchPvLeaf(board(), root + 1, 500, 0) : qsearchNonPvLeaf(board(), root + 1, -500, 0), 0);
        board().undoMove(last);
        EXPECT_TRUE(board().isEmptyCell(squareOf(last)));
    }
}

// With the stop flag set before the search, searchNonPv returns 0 without counting a node. The
// root search leaves each candidate at -SCORE_INFINITE with a line holding only its own move.
TEST_F(NodeSearchTest, StopReturnsZeroAndKeepsRootScores) {
    setPosition(15, QUIET, 1);
    const Snapshot before(board());
    Pool.stop = true;
    const uint64_t n0 = board().nodes;
    EXPECT_EQ(searchNonPv(board(), root + 1, -10, -9, 5, false), 0);
    EXPECT_EQ(board().nodes, n0);
    EXPECT_EQ(searchRoot(5), 0);
    for (const RootCandidate& c : worker->rootCandidates) {
        EXPECT_EQ(c.score, -SCORE_INFINITE);
        EXPECT_EQ(c.pv.size(), 1u);
    }
    EXPECT_TRUE(Snapshot(board()) == before);
    // A probe that misses, or that finds an entry with BOUND_NONE, both pass.
    EXPECT_FALSE(TT.probe(board().hash()).found && ttLoad(TT.probe(board().hash()).entry->bound) != BOUND_NONE)
        << "a stopped root stores no result";
}

// O has a four, so X's only answer is (6,7). Excluding that move leaves the node with no move, so
// it returns alpha (123) and stores nothing. Clearing the exclusion gives a different value.
TEST_F(NodeSearchTest, ExcludingTheOnlyDefenceReturnsAlphaAndStoresNothing) {
    // X must stop O's four at (6,7); nothing else answers it.
    setPosition(15, {"", "", "", "", "", "", "", " xoooo", "", "          x", "", "   x"}, 1);
    ASSERT_TRUE(board().mustDefend());
    SearchStackEntry* ss = root + 1;
    ss->excludedMove = X(6, 7);
    EXPECT_EQ(searchNonPv(board(), ss, 123, 124, 3, true), 123);
    EXPECT_FALSE(TT.probe(board().hash()).found);
    ss->excludedMove = NO_MOVE;
    EXPECT_NE(searchNonPv(board(), ss, 123, 124, 3, true), 123);
}

// --- quiescence ----------------------------------------------------------------------------------

TEST_F(NodeSearchTest, QuiescenceThreatNodeFindsForcedResults) {
    // Each case is scored from O's side at ply 2. Four-three: O blocks at ply 2, X makes an open
    // four at ply 3, O blocks one end at ply 4 and X makes five at ply 5, giving -(32000 - 5).
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        Move move;       // X's move from the root; O answers in the threat node at ply 2
        int32_t score;   // O's value at ply 2
    } cases[] = {
        {"four-three: O blocks the four, X makes an open four", FOUR_THREE, X(6, 7), -(32000 - 5)},
        {"open four: five next", {"", "", "", "", "", "", "", "   xxx", "   oo", "          o"}, X(6, 7),
         -(32000 - 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setPosition(15, c.rows, 1);
        // The move has to be of class 4 or more to call for a threat node.
        ASSERT_GE(board().xClass(squareOf(c.move)), 4u) << "the move must call for a threat node";
        playFromRoot(c.move);
        const Snapshot before(board());
        Move line[PV_CAPACITY];
        (root + 1)->pv = line;
        EXPECT_EQ(qsearchPvThreat(board(), root + 1, -SCORE_INFINITE, SCORE_INFINITE, 0), c.score);
        // The non-PV node with the narrow window 100..101 must return the same forced value, not
        // just a bound at the window's edge.
        EXPECT_EQ(qsearchNonPvThreat(board(), root + 1, 100, 101, 0), c.score);
        EXPECT_TRUE(Snapshot(board()) == before);
        board().undoMove(c.move);
    }
}

// The four made at (5,7) has a single five square, (6,7), so O's only reply is to block there. The
// leaf that follows stands pat.
TEST_F(NodeSearchTest, QuiescenceThreatNodeSearchesTheBlock) {
    setPosition(15, CLOSED_THREE, 1);
    const Move four = X(5, 7), block = O(6, 7);
    playFromRoot(four);
    // What the leaf after the block will stand on, from X's side.
    board().makeMove(block);
    const int32_t leafEval = staticEval(board());
    board().undoMove(block);

    const Snapshot before(board());
    Move line[PV_CAPACITY];
    SearchStackEntry* ss = root + 1;
    ss->pv = line;
    // The value the threat node returns is the leaf's value from X's side, negated for O.
    EXPECT_EQ(qsearchPvThreat(board(), ss, -SCORE_INFINITE, SCORE_INFINITE, 0), -leafEval);
    EXPECT_EQ(moveIdentity(line[0]), block);
    EXPECT_EQ(line[1], NO_MOVE) << "a leaf adds no moves to the line";
    EXPECT_EQ(ss->staticEval, SCORE_NONE);
    EXPECT_TRUE(Snapshot(board()) == before);

    // The result is stored as an exact entry at depth 0 with the block as its move and no static
    // evaluation.
    const TTProbe p = TT.probe(board().hash());
    ASSERT_TRUE(p.found);
    const TTRead e = readEntry(*p.entry, ss->ply);
    EXPECT_EQ(moveIdentity(e.move), block);
    EXPECT_EQ(e.value, -leafEval);
    EXPECT_EQ(e.bound, BOUND_EXACT);
    EXPECT_EQ(e.depth, 0);
    EXPECT_EQ(e.eval, SCORE_NONE);
}

// With nothing threatening X, no defence is generated, so the threat node counts as lost: ply -
// 32000, with no node counted and nothing stored.
TEST_F(NodeSearchTest, QuiescenceThreatNodeWithoutAnAnswerIsLost) {
    setPosition(15, QUIET, 1);  // nothing threatens X, so no defence is generated
    SearchStackEntry* ss = root + 3;
    const uint64_t n0 = board().nodes;
    EXPECT_EQ(qsearchNonPvThreat(board(), ss, -5, -4, -2), ss->ply - 32000);
    EXPECT_EQ(board().nodes, n0);
    EXPECT_FALSE(TT.probe(board().hash()).found) << "a lost threat node stores nothing";
}

// The leaf stands pat on the static evaluation, and the bound it stores depends on where that
// value falls against beta.
TEST_F(NodeSearchTest, QuiescenceLeafStandsPat) {
    setPosition(15, QUIET, 1);
    const int32_t eval = staticEval(board());
    SearchStackEntry* ss = root + 2;
    const uint64_t hash = board().hash();
    const uint64_t n0 = board().nodes;

    // Above beta after a miss: a lower bound with depth byte 0 (read back as -6).
    EXPECT_EQ(qsearchNonPvLeaf(board(), ss, eval - 10, 0), eval);
    TTProbe p = TT.probe(hash);
    ASSERT_TRUE(p.found);
    EXPECT_EQ(ttLoad(p.entry->bound), BOUND_LOWER);
    EXPECT_EQ(ttLoad(p.entry->depth), 0);
    EXPECT_EQ(ttLoad(p.entry->value), eval);
    EXPECT_EQ(ttLoad(p.entry->eval), eval);
    EXPECT_EQ(ss->staticEval, eval);

    // Below beta: an upper bound at the leaf's depth.
    TT.clear();
    EXPECT_EQ(qsearchNonPvLeaf(board(), ss, eval + 10, -1), eval);
    p = TT.probe(hash);
    ASSERT_TRUE(p.found);
    EXPECT_EQ(ttLoad(p.entry->bound), BOUND_UPPER);
    EXPECT_EQ(depthFromByte(ttLoad(p.entry->depth)), -1);

    // A refining entry that is deep enough stands in for the stand pat.
    Move line[PV_CAPACITY] = {X(1, 1)};
    ss->pv = line;
    // An upper bound eval - 50, stored at depth 0, lies below the stand pat. A leaf searched at
    // depth 0 takes it in place of the stand pat.
    storeResult(*p.entry, hash, TT.currentGeneration(), NO_MOVE, eval - 50, eval, BOUND_UPPER, 0, ss->ply);
    EXPECT_EQ(qsearchPvLeaf(board(), ss, eval + 100, 0), eval - 50);
    // One too shallow does not.
    storeResult(*p.entry, hash, TT.currentGeneration(), NO_MOVE, eval - 50, eval, BOUND_UPPER, -3, ss->ply);
    EXPECT_EQ(qsearchPvLeaf(board(), ss, eval + 100, -2), eval);
    EXPECT_EQ(line[0], NO_MOVE) << "the line of a leaf is empty";

    EXPECT_EQ(board().nodes, n0) << "a leaf never searches a move";
}

// After a null move the leaf derives its value from the parent's static evaluation of 300 set just
// below, rather than evaluating the board again.
TEST_F(NodeSearchTest, QuiescenceLeafAfterANullMoveMirrorsTheParentEvaluation) {
    setPosition(15, QUIET, 1);
    SearchStackEntry* ss = root + 2;
    (ss - 1)->currentMove = NULL_MOVE;
    (ss - 1)->staticEval = 300;
    board().makeNullMove();
    EXPECT_EQ(qsearchNonPvLeaf(board(), ss, 1000, 0), 352 - 300);
    board().undoNullMove();
}

// A leaf at the ply cap must evaluate with the stone it was pushed with, not with whatever the
// reused record last held.
TEST_F(NodeSearchTest, LeafAtThePlyCapEvaluatesTheStoneItWasPushedWith) {
    setPosition(15, QUIET, 1);
    const Move m = X(7, 6);
    board().makeMove(m);
    const int32_t expected = staticEval(board());
    board().undoMove(m);
    // Leave another position in the record the push will reuse.
    const Move other = X(0, 14);
    board().makeMove(other);
    ASSERT_NE(staticEval(board()), expected);
    board().undoMove(other);
    // Sets X to move before the snapshot, so the pushed stone m belongs to the side to move.
    board().sideToMove = 1;
    const Snapshot before(board());

    board().pushLazyMove(m);
    EXPECT_EQ(qsearchNonPvLeaf(board(), root + MAX_PLY, 0, -120), expected);
    board().undoMove(m);
    EXPECT_TRUE(Snapshot(board()) == before);
}

// --- longer searches ------------------------------------------------------------------------------

TEST_F(NodeSearchTest, MidGameSearchesKeepTheBoardAndReturnPlayableLines) {
    // Depth-8 searches from three bench positions must leave the board unchanged, return a finite
    // score and keep the selective depth within the cap.
    for (int index : {13, 26, 38}) {
        SCOPED_TRACE(index);
        auto b = newBoard(BENCH_BOARD_SIZE, BENCH_BOARD_SIZE);
        ASSERT_TRUE(b->loadTextBoardAuto(BENCH_POSITIONS[size_t(index)], COLOUR_X));
        setBoard(std::move(b));
        const Snapshot before(board());
        const int32_t value = searchRoot(8);
        EXPECT_TRUE(Snapshot(board()) == before);
        EXPECT_GT(value, -SCORE_INFINITE);
        EXPECT_LT(value, SCORE_INFINITE);
        EXPECT_LE(worker->selDepth, MAX_PLY + 1);
        // The best line alternates colours over empty cells.
        const std::vector<Move>& line = best().pv;
        uint32_t colour = board().sideToMove ? COLOUR_X : COLOUR_O;
        // Replays the best line on the board: each move must be the colour on turn and land on an
        // empty cell.
        for (Move m : line) {
            ASSERT_EQ(m & COLOUR_MASK, colour);
            ASSERT_TRUE(board().isEmptyCell(squareOf(m)));
            board().makeMove(m);
            colour ^= COLOUR_MASK;
        }
        // Takes the moves back in reverse so that each undo matches the make it reverses.
        for (size_t i = line.size(); i-- > 0;) board().undoMove(line[i]);
    }
}

// Builds a lead worker by hand, with its own board, histories and root candidates, so that
// searchPv runs without the usual setup code.
TEST(NodeSearchLead, PollRaisesTheStopFlagUnderANodeLimit) {
    initTables();
    initReductions(DEFAULT_CAUTION);
    // Grows the table only when it is small and keeps any larger size already set.
    if (TT.clusterCount < (1u << 16)) TT.resize(uint64_t(4) << 20);
    TT.clear();
    Pool.init(1);
    LeadWorker& lead = *Pool.lead();
    auto b = newBoard(BENCH_BOARD_SIZE, BENCH_BOARD_SIZE);
    ASSERT_TRUE(b->loadTextBoardAuto(BENCH_POSITIONS[26], COLOUR_X));
    b->worker = &lead;
    b->applySideKey(*b->current);
    lead.board = std::move(b);
    clearHistories(lead);
    // Every generated move becomes a root candidate with no score yet and a line holding just that
    // move.
    for (const ScoredMove& m : MoveList(*lead.board))
        lead.rootCandidates.push_back(RootCandidate{-SCORE_INFINITE, -SCORE_INFINITE, 0, {m.move}});

    // currentLimits is global, so the limits are saved here and restored at the end of the test.
    const SearchLimits saved = currentLimits;
    currentLimits = SearchLimits{};
    currentLimits.nodes = 3000;
    lead.callCounter = 0;
    Pool.stop = false;
    SearchStackEntry stack[SEARCH_STACK_SIZE];
    SearchStackEntry* root = initSearchStack(stack);
    // Depth 40 is far past what 3000 nodes can reach, so the node limit is what ends the search,
    // and the stopped search returns 0.
    EXPECT_EQ(searchPv(*lead.board, root, -SCORE_INFINITE, SCORE_INFINITE, 40), 0);
    EXPECT_TRUE(Pool.stop.load());
    // The limit counts the board's whole counter; checked at every node under so small a limit,
    // little runs past it.
    EXPECT_GE(Pool.nodesSearched(), 3000u);
    EXPECT_LT(Pool.nodesSearched(), 3000u + 1000u);

    // Puts back the global limits and stop flag and empties the pool for the tests that follow.
    currentLimits = saved;
    Pool.stop = false;
    Pool.clear();
}
