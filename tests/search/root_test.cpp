/*
 * Tests the root stage of the search: which depths helper workers skip, how root candidates are
 * built from generated moves under search limits, how twins and database verdicts filter them, and
 * how a ponder reply is read from the transposition table. It then runs iterative deepening under
 * depth, node, time, multi-PV and ponder limits, with one worker and with several. Positions come
 * from boardWith, which plays the listed stones X first and then alternating, so each stone list
 * below alternates X and O. Searches use the shared Pool and TT, so each test prepares them again
 * before it searches.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/movegen.h"
#include "database/database.h"
#include "database/record.h"
#include "tests/search/fake_host.h"
#include "search/root.h"
#include "search/tt_store.h"
#include "tests/search/search_setup.h"

using namespace quoril;
using test::boardWith;

namespace {

// A square by column x and row y, in the order squareOf takes them.
struct Cell {
    uint32_t x, y;
};

// Builds a bare move word, the square with one colour bit ORed in. Generated moves may carry more
// bits, so comparisons against them go through squareOf.
Move cellMove(Cell c, uint32_t colour) { return squareOf(c.x, c.y) | colour; }

// Matches on the square of the first PV move only, so extra bits in the stored move word do not
// matter; returns the first match, or nullptr if there is none.
const RootCandidate* findCandidate(const std::vector<RootCandidate>& list, Cell c) {
    for (const RootCandidate& rc : list)
        if (squareOf(rc.pv[0]) == squareOf(c.x, c.y)) return &rc;
    return nullptr;
}

// A lone X stone in the middle, O to move: every first reply has mirror and rotated twins.
std::unique_ptr<Board> loneStone(uint32_t sizeX, uint32_t sizeY) {
    // Integer halving puts the stone at (7,7) on 15 by 15 and at (7,5) on 15 by 11.
    return boardWith(sizeX, sizeY, {{sizeX / 2, sizeY / 2}});
}

// X to move with an open three on row 7; O's stones are far away and not mirror-symmetric.
std::unique_ptr<Board> openThree() {
    // X holds (6,7), (7,7) and (8,7); O's stones sit in three corners.
    return boardWith(15, 15, {{6, 7}, {0, 0}, {7, 7}, {14, 0}, {8, 7}, {0, 14}});
}

// X to move; its win takes two fours in a row (see the test that searches it).
std::unique_ptr<Board> fourThenFourThree() {
    // X's three on row 7 (x 3 to 5) is capped by O at (2,7), and its three on column 8 (y 2 to 4)
    // by O at (8,1); X also holds (7,6).
    return boardWith(15, 15, {{3, 7}, {2, 7}, {4, 7}, {8, 1}, {5, 7}, {0, 14}, {8, 2}, {14, 14},
                              {8, 3}, {14, 0}, {8, 4}, {0, 10}, {7, 6}, {12, 13}});
}

// X to move against O's open four on row 6 of a 14 by 14 board; the whole position, and with it
// the two blocks, are mirror images under x -> 13 - x.
std::unique_ptr<Board> facingOpenFour() {
    // O's four runs from (5,6) to (8,6), and X holds the four corners; the blocks (4,6) and (9,6)
    // map onto each other, since 13 - 4 = 9.
    return boardWith(14, 14, {{0, 0}, {5, 6}, {13, 0}, {6, 6}, {0, 13}, {7, 6}, {13, 13}, {8, 6}});
}

// X to move against O's four with one five-point left (9,6): one answer.
std::unique_ptr<Board> facingClosedFour() {
    // X at (4,6) closes the left end of O's four from (5,6) to (8,6).
    return boardWith(14, 14, {{4, 6}, {5, 6}, {0, 13}, {6, 6}, {13, 13}, {7, 6}, {13, 0}, {8, 6}});
}

// 24 stones on 5 by 5 without a five, X to move, one empty cell (4,4); dropping the last O
// stone (3,4) leaves two empty cells with O to move.
std::unique_ptr<Board> nearlyFull(bool twoEmpty) {
    // Each string is one row y from the top, read by x; '.' is the empty cell. There are 12 X and
    // 12 O stones.
    const char* rows[5] = {"XXOOX", "OOXXO", "XXOOX", "OOXXO", "XXOO."};
    std::vector<std::pair<uint32_t, uint32_t>> xs, os;
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            if (rows[y][x] == 'X') xs.push_back({x, y});
            if (rows[y][x] == 'O') os.push_back({x, y});
        }
    // Scanning order makes (3,4) the last O in the list, so dropping it leaves 12 X against 11 O.
    if (twoEmpty) os.pop_back();
    auto board = test::newBoard(5, 5);
    // Alternates X and O from the two lists. With twoEmpty, X's last stone gets no reply, so O is
    // to move after 23 stones.
    for (size_t i = 0; i < xs.size(); ++i) {
        board->makeMove(squareOf(xs[i].first, xs[i].second) | COLOUR_X);
        if (i < os.size()) board->makeMove(squareOf(os[i].first, os[i].second) | COLOUR_O);
    }
    return board;
}

} // namespace

TEST(DepthSkipping, HelpersSpreadOverDepths) {
    const struct {
        uint64_t index;
        std::vector<int> searched;  // the depths 1 to 13 the worker searches
    } cases[] = {
        {0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {1, {2, 4, 6, 8, 10, 12}},
        {2, {1, 3, 5, 7, 9, 11, 13}},
        {3, {1, 4, 5, 8, 9, 12, 13}},
        {4, {3, 4, 7, 8, 11, 12}},
        {8, {1, 5, 6, 7, 11, 12, 13}},
        {21, {2, 4, 6, 8, 10, 12}},  // the tables repeat every 20 helpers
    };
    // Collects the depths skipsDepth lets each worker search; worker 0 searches every depth, and
    // worker 21 repeats worker 1.
    for (const auto& c : cases) {
        std::vector<int> searched;
        for (int d = 1; d <= 13; ++d)
            if (!skipsDepth(c.index, d)) searched.push_back(d);
        EXPECT_EQ(searched, c.searched) << "worker " << c.index;
    }
}

// --- Root candidates ---------------------------------------------------------------------------

TEST(RootCandidates, LimitsLeaveOutMoves) {
    test::initTables();
    // X has five in a row: no candidate at all.
    auto five = boardWith(15, 15, {{3, 3}, {0, 0}, {4, 3}, {0, 1}, {5, 3}, {0, 2}, {6, 3}, {0, 3}, {7, 3}});
    auto three = openThree();
    const MoveList all(*three);
    ASSERT_GE(all.size(), 2u);

    SearchLimits everyCellExcluded;
    // Excluding every generated cell must leave no candidate.
    for (const ScoredMove& m : all) everyCellExcluded.excludedCells.push_back(squareOf(m.move));
    SearchLimits oneExcluded;
    oneExcluded.excludedCells = {squareOf(5, 7)};
    SearchLimits foreignSearchMove;  // O's colour on X's turn matches nothing
    foreignSearchMove.searchMoves = {squareOf(5, 7) | COLOUR_O};
    SearchLimits oneSearchMove;
    // (9,7) is one open end of X's three, so it is a generated move.
    oneSearchMove.searchMoves = {squareOf(9, 7) | COLOUR_X};

    const struct {
        const char* name;
        Board* board;
        const SearchLimits* limits;
        size_t count;
    } cases[] = {
        {"five on the board", five.get(), &oneExcluded, 0},
        {"every cell excluded", three.get(), &everyCellExcluded, 0},
        {"search moves of the other colour", three.get(), &foreignSearchMove, 0},
        {"one search move", three.get(), &oneSearchMove, 1},
        {"one cell excluded", three.get(), &oneExcluded, all.size() - 1},
    };
    // Whatever the limits keep, each candidate starts unscored: both scores at -SCORE_INFINITE and
    // a PV of just its own move.
    for (const auto& c : cases) {
        const std::vector<RootCandidate> list = buildRootCandidates(*c.board, *c.limits);
        EXPECT_EQ(list.size(), c.count) << c.name;
        for (const RootCandidate& rc : list) {
            EXPECT_EQ(rc.score, -SCORE_INFINITE);
            EXPECT_EQ(rc.previousScore, -SCORE_INFINITE);
            EXPECT_EQ(rc.pv.size(), 1u);
        }
    }
    // The move word is kept exactly as generated, threat bits included.
    const std::vector<RootCandidate> one = buildRootCandidates(*three, oneSearchMove);
    ASSERT_EQ(one.size(), 1u);
    // Finds the generator's full word for (9,7) so the candidate's stored word can be compared bit
    // for bit.
    const ScoredMove* generated = std::find_if(all.begin(), all.end(), [](const ScoredMove& m) {
        return squareOf(m.move) == squareOf(9, 7);
    });
    ASSERT_NE(generated, all.end());
    EXPECT_EQ(one[0].pv[0], generated->move);
    EXPECT_EQ(findCandidate(buildRootCandidates(*three, oneExcluded), {5, 7}), nullptr);
}

// A verdict stored for the position after the candidate's move. In the cases below the kept score
// is the stored value negated, e.g. a stored -200 becomes 200.
struct DbVerdict {
    Cell cell;  // the position after this candidate
    uint8_t label;
    int16_t value;
};

// A candidate expected to survive filtering, with its score afterwards.
struct Survivor {
    Cell cell;
    int32_t score;
};

// One filtering scenario. make builds a fresh board per case, excluded feeds the limits, and
// dropped lists cells that must be gone afterwards.
struct FilterCase {
    const char* name;
    std::function<std::unique_ptr<Board>()> make;
    std::vector<Cell> excluded;
    std::vector<DbVerdict> verdicts;  // stored in an open database in use
    std::vector<Survivor> kept;
    std::vector<Cell> dropped;
    std::vector<Cell> flaggedKept;    // duplicates that stay because every move loses
};

TEST(FilterRootMoves, DropsTwinsAndWorseMovesKeepsOrder) {
    test::initTables();
    // On 15 by 15, X's stone at (7,7) makes the eight neighbours two classes under mirroring and
    // rotation, so only (6,6) and (6,7) stay. On 15 by 11 only mirrors count, so (7,4) stays
    // beside (6,4) and (6,5). Against the open four both blocks lose and both stay, (9,6) flagged
    // as (4,6)'s twin. A stored loss on (6,5) removes it and its twin (8,5), and a stored win on
    // (7,4) removes the others.
    const FilterCase cases[] = {
        {"square board: mirror and rotation twins go, the first of each stays",
         [] { return loneStone(15, 15); }, {}, {},
         {{{6, 6}, 0}, {{6, 7}, 0}},
         {{8, 7}, {7, 6}, {7, 8}, {8, 8}, {6, 8}, {8, 6}}, {}},
        {"oblong board: only the mirrors are twins",
         [] { return loneStone(15, 11); }, {}, {},
         {{{6, 4}, 0}, {{6, 5}, 0}, {{7, 4}, 0}},
         {{8, 5}, {7, 6}, {8, 6}}, {}},
        {"moves that make an open four win; nothing else stays",
         openThree, {}, {},
         {{{5, 7}, 31999}, {{9, 7}, 31999}},
         {{4, 7}, {10, 7}}, {}},
        {"an excluded winning cell leaves the other",
         openThree, {{5, 7}}, {},
         {{{9, 7}, 31999}},
         {{5, 7}, {4, 7}}, {}},
        {"every move loses: nothing goes, the twin stays flagged",
         facingOpenFour, {}, {},
         {{{4, 6}, -32000}, {{9, 6}, -32001}},
         {}, {{9, 6}}},
        {"a stored win raises a move above the rest",
         [] { return loneStone(15, 11); }, {}, {{{7, 4}, DB_LABEL_WIN, -200}},
         {{{7, 4}, 200}},
         {{6, 4}, {6, 5}, {7, 6}}, {}},
        {"a stored loss lowers a move and its twin below the rest",
         [] { return loneStone(15, 11); }, {}, {{{6, 5}, DB_LABEL_LOSS, 100}},
         {{{6, 4}, 0}, {{7, 4}, 0}},
         {{6, 5}, {8, 5}}, {}},
        {"a stored loss does not touch a forced win",
         openThree, {}, {{{5, 7}, DB_LABEL_LOSS, 500}},
         {{{5, 7}, 31999}, {{9, 7}, 31999}},
         {}, {}},
    };
    // One file serves every case. It is removed before each case that stores verdicts and again at
    // the end, so no case reads another's records.
    const std::string dbPath = testing::TempDir() + "root_filter_test.db";
    for (const FilterCase& c : cases) {
        std::unique_ptr<Board> board = c.make();
        SearchLimits limits;
        for (Cell e : c.excluded) limits.excludedCells.push_back(squareOf(e.x, e.y));
        std::vector<RootCandidate> list = buildRootCandidates(*board, limits);
        std::vector<Move> generated;
        // Keeps the generated order so the survivors' order can be checked against it.
        for (const RootCandidate& rc : list) generated.push_back(rc.pv[0]);

        test::FakeHost engine(15);
        if (!c.verdicts.empty()) {
            std::remove(dbPath.c_str());
            engine.database = std::make_unique<Database>(dbPath);
            engine.useDatabase = true;
            for (const DbVerdict& v : c.verdicts) {
                // The verdict's move takes the colour of the side to move, sideToMove 1 being X.
                const Move m = cellMove(v.cell, board->sideToMove == 1 ? COLOUR_X : COLOUR_O);
                board->makeMove(m);
                // The key is read with the move on the board and the move undone at once, so the
                // filter starts from the original position.
                DbRecord rec = board->databaseKey();
                board->undoMove(m);
                rec.setLabel(v.label).setValue(v.value).setDepth(5);
                engine.database->insertOrMerge(rec);
            }
            engine.database->modified = false;  // nothing to write at the end
        }
        // filterRootMoves plays and undoes candidates, so it must return the board with the same
        // hash and move count.
        const uint64_t hashBefore = board->hash(), countBefore = board->moveCount;
        filterRootMoves(*board, list, &engine);
        EXPECT_EQ(board->hash(), hashBefore) << c.name;
        EXPECT_EQ(board->moveCount, countBefore) << c.name;

        for (const Survivor& k : c.kept) {
            const RootCandidate* rc = findCandidate(list, k.cell);
            ASSERT_NE(rc, nullptr) << c.name << ": " << k.cell.x << "," << k.cell.y;
            EXPECT_EQ(rc->score, k.score) << c.name << ": " << k.cell.x << "," << k.cell.y;
        }
        // The survivors keep the generator's order.
        size_t next = 0;
        // next never moves back, so each survivor must appear in generated at or after the
        // previous survivor's position; a survivor out of order runs next to the end.
        for (const RootCandidate& rc : list) {
            while (next < generated.size() && generated[next] != rc.pv[0]) ++next;
            EXPECT_LT(next, generated.size()) << c.name << ": out of order";
        }
        for (Cell d : c.dropped) EXPECT_EQ(findCandidate(list, d), nullptr) << c.name << ": " << d.x << "," << d.y;
        // Flagged twins are expected only where every move loses; they stay in the list but carry
        // duplicate 1.
        for (Cell f : c.flaggedKept) {
            const RootCandidate* rc = findCandidate(list, f);
            ASSERT_NE(rc, nullptr) << c.name;
            EXPECT_EQ(rc->duplicate, 1) << c.name;
        }
        // Whatever stays unflagged is one position each.
        std::vector<DbRecord> keys;
        // Unflagged survivors must lead to pairwise different database keys, so no two positions
        // left unflagged are the same.
        for (const RootCandidate& rc : list) {
            if (rc.duplicate) continue;
            board->makeMove(rc.pv[0]);
            keys.push_back(board->databaseKey());
            board->undoMove(rc.pv[0]);
        }
        for (size_t i = 0; i < keys.size(); ++i)
            for (size_t j = i + 1; j < keys.size(); ++j) EXPECT_FALSE(keys[i] == keys[j]) << c.name;
    }
    std::remove(dbPath.c_str());
}

TEST(FilterRootMoves, DatabaseOnlyWhenInUseAndOpen) {
    test::initTables();
    // The stored win for (7,4) below would raise its score to 200 if the database were read.
    auto board = loneStone(15, 11);
    const std::string dbPath = testing::TempDir() + "root_filter_unused.db";
    std::remove(dbPath.c_str());
    const Move m = cellMove({7, 4}, COLOUR_O);
    board->makeMove(m);
    DbRecord rec = board->databaseKey();
    board->undoMove(m);
    rec.setLabel(DB_LABEL_WIN).setValue(-200).setDepth(5);

    test::FakeHost notInUse(15);
    notInUse.database = std::make_unique<Database>(dbPath);
    notInUse.database->insertOrMerge(rec);
    notInUse.database->modified = false;
    test::FakeHost inUseNoneOpen(15);
    inUseNoneOpen.useDatabase = true;

    // Three hosts must all skip the database: a database that is open but not in use, use switched
    // on with no database open, and no host at all. In each, (7,4) keeps score 0 and its twin
    // (6,5) stays.
    for (SearchHost* engine : {static_cast<SearchHost*>(&notInUse), static_cast<SearchHost*>(&inUseNoneOpen), static_cast<SearchHost*>(nullptr)}) {
        std::vector<RootCandidate> list = buildRootCandidates(*board, SearchLimits());
        filterRootMoves(*board, list, engine);
        const RootCandidate* rc = findCandidate(list, {7, 4});
        ASSERT_NE(rc, nullptr);
        EXPECT_EQ(rc->score, 0);
        EXPECT_NE(findCandidate(list, {6, 5}), nullptr);
    }
}

TEST(FilterRootMoves, IfOpenLeavesAForcedRootAlone) {
    test::initTables();
    auto three = openThree();  // X makes an open four next: a forced win at the root
    std::vector<RootCandidate> list = buildRootCandidates(*three, SearchLimits());
    const size_t before = list.size();
    // With a forced win at the root, the filter reports it by a positive return and leaves the
    // list as built, still unscored.
    EXPECT_GT(filterRootMovesIfOpen(*three, list, nullptr), 0);
    EXPECT_EQ(list.size(), before);
    for (const RootCandidate& rc : list) EXPECT_EQ(rc.score, -SCORE_INFINITE);

    auto quiet = loneStone(15, 15);
    list = buildRootCandidates(*quiet, SearchLimits());
    const size_t quietBefore = list.size();
    // A quiet position returns 0 and drops twins.
    EXPECT_EQ(filterRootMovesIfOpen(*quiet, list, nullptr), 0);
    EXPECT_LT(list.size(), quietBefore);
}

// --- Ponder move -------------------------------------------------------------------------------

TEST(ExtractPonderFromTT, TakesOnlyARepliesThePositionOffers) {
    test::prepareSearch(1);
    auto board = loneStone(15, 15);
    // O's reply at (6,7); the table entry for the ponder move is stored under the hash of the
    // position after it.
    const Move root = cellMove({6, 7}, COLOUR_O);
    board->makeMove(root);
    const uint64_t hashAfter = board->hash();
    const MoveList replies(*board);
    ASSERT_FALSE(replies.empty());
    // The first generated reply is a move the position after the root move offers.
    const Move goodReply = replies.begin()->move;
    board->undoMove(root);
    // A corner cell far from both stones, which the generators do not offer here.
    const Move farReply = cellMove({0, 0}, COLOUR_X);  // no reply the generators offer

    const struct {
        const char* name;
        bool stored;
        Move tableMove;
        Move rootMove;
        size_t pvAfter;
    } cases[] = {
        {"no entry", false, NO_MOVE, root, 1},
        {"entry with a reply", true, goodReply, root, 2},
        {"entry with a move the position does not offer", true, farReply, root, 1},
        {"no root move", true, goodReply, NO_MOVE, 1},
    };
    for (const auto& c : cases) {
        // Clearing per case keeps an entry stored by the previous case from being found.
        TT.clear();
        if (c.stored)
            storeResult(*TT.probe(hashAfter).entry, hashAfter, TT.currentGeneration(), c.tableMove, 10, 10,
                        BOUND_EXACT, 4, 0);
        RootCandidate rc;
        rc.pv = {c.rootMove};
        const uint64_t hashBefore = board->hash();
        // Returns true only when a reply was appended as the second PV move; the board's hash must
        // come back unchanged.
        EXPECT_EQ(rc.extractPonderFromTT(*board), c.pvAfter >= 2) << c.name;
        EXPECT_EQ(rc.pv.size(), c.pvAfter) << c.name;
        if (c.pvAfter == 2) {
            EXPECT_EQ(rc.pv[1], c.tableMove) << c.name;
        }
        EXPECT_EQ(board->hash(), hashBefore) << c.name;
    }
}

// --- Setting up and running searches -----------------------------------------------------------

TEST(BeginSearch, EveryWorkerGetsThePositionAndTheCandidates) {
    test::prepareSearch(3);
    // prepareSearch builds the workers' boards at 20 by 20, so beginSearch must resize them to 15
    // by 11.
    auto source = loneStone(15, 11);  // workers start 20 by 20: their boards change size
    auto reference = test::newBoard(15, 11);
    // The reference copy is taken before the search and gives the expected candidates
    // independently of the searched board.
    reference->copyFrom(*source, nullptr);
    test::searchToEnd(*source, test::depthLimit(2));

    // Filtered with no host, as beginSearch is expected to do. Moves are compared as sorted sets,
    // since the search may reorder the candidates.
    const std::vector<RootCandidate> expected = [&] {
        std::vector<RootCandidate> list = buildRootCandidates(*reference, SearchLimits());
        filterRootMoves(*reference, list, nullptr);
        return list;
    }();
    for (uint64_t i = 0; i < Pool.count; ++i) {
        const Worker& w = *Pool.workers[i];
        EXPECT_EQ(w.board->sizeX, 15u);
        EXPECT_EQ(w.board->sizeY, 11u);
        // Each copy points back to its own worker; after X's one stone it is O to move, sideToMove
        // 0.
        EXPECT_EQ(w.board->worker, &w);
        EXPECT_EQ(w.board->moveCount, 1u);
        EXPECT_EQ(w.board->sideToMove, 0);
        EXPECT_EQ(w.board->hash(), reference->hash()) << "worker " << i;
        ASSERT_EQ(w.rootCandidates.size(), expected.size());
        std::vector<Move> got, want;
        for (size_t k = 0; k < expected.size(); ++k) {
            got.push_back(w.rootCandidates[k].pv[0]);
            want.push_back(expected[k].pv[0]);
        }
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << "worker " << i;
    }
    // The searched board itself is left as it was.
    EXPECT_EQ(source->moveCount, 1u);
    // The searched board still hashes the same as a fresh board holding only X's stone at (7,5).
    EXPECT_EQ(source->hash(), test::boardWith(15, 11, {{7, 5}})->hash());
}

TEST(IterativeDeepening, DepthLimitStopsTheLead) {
    test::prepareSearch(1);
    // The three depths cover both sides of the depth-5 fail-high extension the next check allows.
    for (int32_t depth : {1, 4, 7}) {
        auto board = test::boardWith(15, 15, {{7, 7}, {8, 8}, {7, 8}});
        test::searchToEnd(*board, test::depthLimit(depth));
        const LeadWorker& lead = *Pool.lead();
        // From depth 5 on, a fail high searches the iteration one ply deeper.
        EXPECT_TRUE(lead.completedDepth == depth || (depth >= 5 && lead.completedDepth == depth + 1))
            << lead.completedDepth;
        // The loop advanced once more before it saw the limit.
        EXPECT_EQ(lead.rootDepth, depth + 1);
        // With multiPV 1 the lead ends having finished one PV line.
        EXPECT_EQ(lead.pvIdx, 1u);
        EXPECT_NE(lead.board->bestMove, 0u);
    }
}

TEST(IterativeDeepening, NodeLimitStopsTheSearch) {
    test::prepareSearch(1);
    for (int64_t limit : {3000, 40000}) {
        // Clearing the table makes each limit search from scratch rather than reuse the previous
        // search's entries.
        TT.clear();
        auto board = test::boardWith(15, 15, {{7, 7}, {8, 8}, {7, 8}, {6, 6}, {8, 7}});
        SearchLimits limits;
        limits.nodes = limit;
        test::searchToEnd(*board, limits);
        const uint64_t nodes = Pool.nodesSearched();
        EXPECT_GE(nodes, uint64_t(limit));
        // Checked every limit / 1024 main-search visits: little is searched beyond.
        EXPECT_LT(nodes, uint64_t(limit) + 3000);
        EXPECT_LT(Pool.lead()->completedDepth, 30);
    }
}

TEST(IterativeDeepening, OneCandidateStopsAfterTheFirstIteration) {
    test::prepareSearch(1);
    auto board = facingClosedFour();
    SearchLimits limits = test::depthLimit(10);
    // beginSearch is called directly here, so cells, which searchToEnd would set from the board
    // size, is set by hand.
    limits.cells = 14 * 14;
    Pool.beginSearch(*board, limits, nullptr, false, true);
    Pool.lead()->waitForSearchFinished();
    // (9,6) is the only block, so there is one candidate and the search ends after depth 1.
    ASSERT_EQ(Pool.lead()->rootCandidates.size(), 1u);
    EXPECT_EQ(Pool.lead()->completedDepth, 1);
    EXPECT_EQ(squareOf(Pool.lead()->board->bestMove), squareOf(9, 6));
}

TEST(IterativeDeepening, NearlyFullBoardSearchesOnePly) {
    test::prepareSearch(1);
    for (bool twoEmpty : {false, true}) {
        auto board = nearlyFull(twoEmpty);
        // 24 stones leave one empty cell; 23 leave two, with O to move.
        ASSERT_EQ(board->moveCount, twoEmpty ? 23u : 24u);
        test::searchToEnd(*board, test::depthLimit(10));
        EXPECT_EQ(Pool.lead()->completedDepth, 1) << twoEmpty;
        EXPECT_EQ(Pool.lead()->rootDepth, 2) << twoEmpty;
        const Square best = squareOf(Pool.lead()->board->bestMove);
        // With two empty cells, O may take either (4,4) or its own dropped cell (3,4).
        EXPECT_TRUE(best == squareOf(4, 4) || (twoEmpty && best == squareOf(3, 4))) << best;
    }
}

TEST(IterativeDeepening, FindsTheForcedWinWithOneThread) {
    const struct {
        const char* name;
        std::function<std::unique_ptr<Board>()> make;
        std::vector<Cell> winning;
        int32_t score;
    } cases[] = {
        {"an open four next", openThree, {{5, 7}, {9, 7}}, SCORE_WIN - 3},
        // Two closed threes (row 7, column 8) and a stone at 7,6 between them: a four on one
        // line forces the block, and the four on the other then also makes an open three on
        // the diagonal through 6,7, 7,6 and 8,5. Nothing is proven at the root itself.
        {"a four, then a four-three", fourThenFourThree, {{6, 7}, {8, 5}}, SCORE_WIN - 7},
    };
    for (const auto& c : cases) {
        test::prepareSearch(1);
        std::unique_ptr<Board> board = c.make();
        SearchLimits limits;
        limits.nodes = 2'000'000;  // a proven result ends the search long before
        test::searchToEnd(*board, limits);
        const LeadWorker& lead = *Pool.lead();
        const Square best = squareOf(lead.board->bestMove);
        EXPECT_TRUE(std::any_of(c.winning.begin(), c.winning.end(),
                                [best](Cell w) { return squareOf(w.x, w.y) == best; }))
            << c.name << ": " << debugMoveText(lead.board->bestMove);
        // previousScore holds the lead's last finished score, here an exact distance from
        // SCORE_WIN.
        EXPECT_EQ(lead.previousScore, c.score) << c.name;
        EXPECT_LT(Pool.nodesSearched(), 2'000'000u) << c.name;
    }
    // quickWinX returns 0 for this position, so the win must come from the search itself.
    EXPECT_EQ(fourThenFourThree()->quickWinX(), 0);
}

TEST(IterativeDeepening, OneThreadIsDeterministic) {
    std::vector<uint64_t> counts;
    std::vector<Move> moves;
    // Two runs from a freshly prepared pool must search the same number of nodes and choose the
    // same move.
    for (int run = 0; run < 2; ++run) {
        test::prepareSearch(1);
        auto board = test::boardWith(15, 15, {{7, 7}, {8, 8}, {7, 8}, {6, 6}, {8, 7}, {9, 6}});
        test::searchToEnd(*board, test::depthLimit(8));
        counts.push_back(Pool.nodesSearched());
        moves.push_back(Pool.lead()->board->bestMove);
    }
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_EQ(moves[0], moves[1]);
}

TEST(IterativeDeepening, TimeManagedSearchEnds) {
    test::prepareSearch(1);
    auto board = test::boardWith(15, 15, {{7, 7}, {8, 8}, {7, 8}});
    SearchLimits limits;
    limits.timeLeft = 2000;
    limits.turnTime = 40;
    // Only timeLeft and turnTime bound this search; it must finish at least depth 1 and end with
    // Pool.stop set.
    test::searchToEnd(*board, limits);
    EXPECT_GE(Pool.lead()->completedDepth, 1);
    EXPECT_TRUE(Pool.stop.load());
}

TEST(IterativeDeepening, MultiPvSortsEveryLine) {
    // Three PV lines: after depth 5 the lead has finished all three, and their scores are sorted
    // high to low and were each searched.
    test::prepareSearch(1, 3);
    auto board = test::boardWith(15, 15, {{7, 7}, {8, 8}, {7, 8}});
    test::searchToEnd(*board, test::depthLimit(5));
    const std::vector<RootCandidate>& list = Pool.lead()->rootCandidates;
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(Pool.lead()->pvIdx, 3u);
    EXPECT_GE(list[0].score, list[1].score);
    EXPECT_GE(list[1].score, list[2].score);
    for (int i = 0; i < 3; ++i) EXPECT_GT(list[i].score, -SCORE_INFINITE) << i;
}

// --- Several workers ---------------------------------------------------------------------------

TEST(IterativeDeepening, ConcurrentWorkersEndWithTheLead) {
    for (uint64_t threads : {2, 4}) {
        test::prepareSearch(threads);
        auto board = test::boardWith(15, 15, {{7, 7}, {8, 8}, {7, 8}, {6, 6}});
        test::searchToEnd(*board, test::depthLimit(6));
        // The lead stops as in the one-thread case, one past the limit; each helper must have
        // begun at least depth 1.
        EXPECT_EQ(Pool.lead()->rootDepth, 7);
        EXPECT_GE(Pool.lead()->completedDepth, 6);
        for (uint64_t i = 1; i < Pool.count; ++i) EXPECT_GE(Pool.workers[i]->rootDepth, 1) << i;
        // Every worker is idle again: a second search starts and ends the same way.
        test::searchToEnd(*board, test::depthLimit(3));
        EXPECT_EQ(Pool.lead()->completedDepth, 3);
    }
}

TEST(IterativeDeepening, ConcurrentInfiniteSearchEndsOnStop) {
    test::prepareSearch(3);
    auto board = test::boardWith(15, 15, {{7, 7}, {8, 8}, {7, 8}});
    SearchLimits limits;
    // An infinite search has no limit of its own, so only setting Pool.stop below ends it; cells
    // and startTime are set by hand for the direct beginSearch call.
    limits.infinite = 1;
    limits.cells = 225;
    limits.startTime = steadyMillis();
    Pool.beginSearch(*board, limits, nullptr, false, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Pool.stop = true;
    Pool.lead()->waitForSearchFinished();
    // Waits on every worker, not just the lead, so no helper is still running when the test ends.
    for (uint64_t i = 0; i < Pool.count; ++i) Pool.workers[i]->waitForSearchFinished();
    EXPECT_NE(Pool.lead()->board->bestMove, 0u);
}

TEST(IterativeDeepening, ConcurrentPonderSearchWaitsForTheHit) {
    test::prepareSearch(2);
    auto board = test::boardWith(15, 15, {{7, 7}, {8, 8}, {7, 8}});
    SearchLimits limits = test::depthLimit(2);
    limits.cells = 225;
    limits.startTime = steadyMillis();
    // The fourth argument starts the search as a ponder search.
    Pool.beginSearch(*board, limits, nullptr, true, true);
    // The depth is reached at once, but a ponder search only ends on the hit (or a stop).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(Pool.stop.load());
    {
        // searching is read under the lead's lock: after 20 ms the depth is long reached, yet the
        // lead must still be searching.
        std::unique_lock<std::mutex> guard(Pool.lead()->lock);
        EXPECT_TRUE(Pool.lead()->searching);
    }
    // Clearing ponder stands for the ponder hit, after which the search ends at its depth limit of
    // 2.
    Pool.lead()->ponder = false;
    Pool.lead()->waitForSearchFinished();
    EXPECT_EQ(Pool.lead()->completedDepth, 2);
}
