// The position database through the program: opened by the DATABASE word and by YXSETDATABASE,
// filled by real searches, queried, saved on USEDATABASE 0 and at END, and loaded again by a new
// process; and YXSHOWFORBID.
#include <algorithm>
#include <filesystem>

#include "tests/e2e/e2e_support.h"

namespace quoril::e2e {
namespace {

using Database = E2ETest;

bool startsWith(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

// The lines of a YXQUERYDATABASEALL answer, REFRESH to DONE.
std::vector<std::string> queryLines(E2ETest& test, EngineProcess& engine, const std::vector<Cell>& path) {
    engine.send("YXQUERYDATABASEALL");
    for (Cell c : path) engine.send(cellText(c));
    engine.send("DONE");
    const auto got = engine.readUntil([](const std::string& l) { return l == "MESSAGE DATABASE DONE"; }, scaled(Millis(10000)));
    EXPECT_TRUE(got.found) << "no MESSAGE DATABASE DONE";
    (void)test;
    std::vector<std::string> lines;
    for (const std::string& l : got.lines)
        if (startsWith(l, "MESSAGE DATABASE")) lines.push_back(l);
    return lines;
}

// Plays BEGIN and two TURNs; returns the four stones of the position before the engine's third
// move, in the order played, and that move.
std::pair<std::vector<Cell>, Cell> playThreeMoves(E2ETest& test, GameBoard& board,
                                                  const std::function<SearchReply()>& await,
                                                  const std::function<void(const std::string&)>& send) {
    std::vector<Cell> path;
    send("BEGIN");
    Cell m = {};
    for (const Cell theirs : {Cell{3, 3}, Cell{11, 3}}) {
        const SearchReply r = await();
        m = *r.move;
        board.set(m, MINE);
        path.push_back(m);
        board.set(theirs, THEIRS);
        path.push_back(theirs);
        send("TURN " + cellText(theirs));
    }
    const SearchReply last = await();
    (void)test;
    return {path, *last.move};
}

} // namespace

TEST_F(Database, FilledBySearchesQueriedSavedAndLoadedAgain) {
    launch({"DATABASE", "Games.db"});
    start(15);
    sendAll({"INFO MAX_DEPTH 6", "INFO TIMEOUT_TURN 1000", "INFO USEDATABASE 1"});
    GameBoard board;
    const auto [path, third] = playThreeMoves(
        *this, board, [&] { return awaitMove(); }, [&](const std::string& l) { send(l); });
    ASSERT_FALSE(HasFailure());
    board.set(third, MINE);

    // The position before the third move, set without a search: the third search stored a record
    // for the position after its move, and the query finds it among the root moves.
    GameBoard before;
    for (size_t i = 0; i < path.size(); ++i) before.set(path[i], i % 2 == 0 ? MINE : THEIRS);
    sendAll(boardLines(before, false, "YXBOARD"));
    const std::vector<std::string> first = queryLines(*this, engine(), path);
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first.front(), "MESSAGE DATABASE REFRESH");
    const std::string prefix = "MESSAGE DATABASE " + std::to_string(third.x) + " " + std::to_string(third.y) + " ";
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [&](const std::string& l) { return startsWith(l, prefix); }))
        << "no record for the move played, " << cellText(third);

    // Not in use: the path is read and nothing is answered. A bad path line is refused.
    send("INFO USEDATABASE 0");  // saves
    send("YXQUERYDATABASEALL");
    for (Cell c : path) send(cellText(c));
    send("DONE");
    EXPECT_EQ(sync(), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::exists(workDir() / "Games.db"));
    send("INFO USEDATABASE 1");
    sendAll({"YXQUERYDATABASEALL", "7,7,1", "DONE"});
    EXPECT_EQ(sync(), (std::vector<std::string>{"ERROR x,y or DONE expected after YXQUERYDATABASEALL", "UNKNOWN DONE"}));
    endGame();

    // A new process loads the same records.
    launch({"DATABASE", "Games.db"});
    start(15);
    send("INFO USEDATABASE 1");
    sendAll(boardLines(before, false, "YXBOARD"));
    EXPECT_EQ(queryLines(*this, engine(), path), first);
    endGame();
}

TEST_F(Database, SetDatabaseKeepsThePathsLettersAndAnswersDuringASearch) {
    launch();
    start(15);
    sendAll({"YXSETDATABASE", "Mixed_Case.db", "INFO USEDATABASE 1"});
    EXPECT_EQ(sync(), std::vector<std::string>{});
    // A short search first, so the database holds records to save.
    sendAll({"INFO MAX_DEPTH 4", "INFO TIMEOUT_TURN 1000", "TURN 3,3"});
    ASSERT_TRUE(awaitMove().move.has_value());
    // A search with no clock and a deep limit: the query is answered while it runs.
    sendAll({"INFO MAX_DEPTH 100", "INFO TIMEOUT_TURN 0", "TURN 7,7"});
    const std::vector<std::string> during = queryLines(*this, engine(), {{7, 7}});
    ASSERT_GE(during.size(), 2u);
    EXPECT_EQ(during.front(), "MESSAGE DATABASE REFRESH");
    EXPECT_EQ(during.back(), "MESSAGE DATABASE DONE");
    send("YXSTOP");
    const SearchReply reply = awaitMove();
    EXPECT_TRUE(reply.move.has_value());
    endGame();
    // Saved at END under the name as sent, not upper-cased.
    EXPECT_TRUE(std::filesystem::exists(workDir() / "Mixed_Case.db"));
    EXPECT_FALSE(std::filesystem::exists(workDir() / "MIXED_CASE.DB"));
}

TEST_F(Database, ShowForbidHasNoCellsUnderThisRule) {
    launch();
    start(15);
    sendAll({"PLAY 7,7", "PLAY 8,8", "YXSHOWFORBID"});
    EXPECT_EQ(sync(), std::vector<std::string>{"FORBID ."});
    endGame();
}

} // namespace quoril::e2e
