// The position database through the program: opened by the DATABASE word and by YXSETDATABASE,
// filled by real searches, queried, saved on USEDATABASE 0 and at END, and loaded again by a new
// process; and YXSHOWFORBID.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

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

// The database's notices among the lines, and every ERROR line (there should be none).
std::vector<std::string> noticeLines(const std::vector<std::string>& lines) {
    std::vector<std::string> notices;
    for (const std::string& l : lines)
        if (startsWith(l, "MESSAGE database ") || startsWith(l, "ERROR ")) notices.push_back(l);
    return notices;
}

// The number of records when the bytes are a whole database file (a count, then exactly that many
// length-prefixed records), else -1.
long recordsInDatabaseFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), {});
    auto u16 = [&](size_t i) { return size_t(uint8_t(b[i])) | size_t(uint8_t(b[i + 1])) << 8; };
    if (b.size() < 4) return -1;
    const size_t n = u16(0) | u16(2) << 16;
    size_t at = 4;
    for (size_t i = 0; i < n; ++i) {
        if (at + 2 > b.size()) return -1;
        at += 2 + u16(at);
        if (at + 2 > b.size()) return -1;
        at += 2 + u16(at);
    }
    return at == b.size() ? long(n) : -1;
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

// A database whose own file cannot take its changes (its folder does not exist, or a file there
// did not load) never pins the engine: at a switch, at USEDATABASE 0, at END and when the input
// closes, the records go to a new file in the working folder, named in one MESSAGE line. A notice
// can come while a manager waits for a move or for the OK to START, where only a MESSAGE line is
// skipped; standard error, which a manager may join to the replies, repeats it only once the run
// is over. The switch goes through, and a damaged file stays as it was.
TEST_F(Database, ChangesThatCannotBeSavedGoToARecoveryFile) {
    expectQuietStandardError = false;  // the saves at the end of the run are told there
    enum Save { SWITCH, USE_OFF, END, INPUT_CLOSED };
    struct Case {
        const char* name;
        std::string path;  // as given to DATABASE
        bool damaged;      // a file there that does not load
        Save save;
    };
    const Case cases[] = {
        {"missing folder, switch", "nodir/switch.db", false, SWITCH},
        {"damaged file, USEDATABASE 0", "Damaged.db", true, USE_OFF},
        {"missing folder, END", "nodir/end.db", false, END},
        {"damaged file, input closed", "closed.db", true, INPUT_CLOSED},
    };
    const std::string garbage = "not a database at all";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.damaged) std::ofstream(workDir() / c.path) << garbage;
        launch({"DATABASE", c.path});
        // The file that did not load is told before the OK to START, where a manager skips a
        // MESSAGE line and reads any other as the answer.
        send("START 15");
        const auto started = engine().readUntil([](const std::string& l) { return l == "OK"; }, scaled(Millis(10000)));
        ASSERT_TRUE(started.found);
        const std::vector<std::string> beforeOk(started.lines.begin(), started.lines.end() - 1);
        EXPECT_EQ(noticeLines(beforeOk).size(), c.damaged ? 1u : 0u);
        EXPECT_EQ(beforeOk.size(), noticeLines(beforeOk).size());
        for (const std::string& l : beforeOk) EXPECT_NE(l.find(c.path), std::string::npos) << l;
        sendAll({"INFO MAX_DEPTH 4", "INFO TIMEOUT_TURN 1000", "INFO USEDATABASE 1", "BEGIN"});
        ASSERT_TRUE(awaitMove().move.has_value());

        std::vector<std::string> notices;
        switch (c.save) {
        case SWITCH:
            // Switched: the next search's records go to the new file, saved at END.
            sendAll({"YXSETDATABASE", "next.db"});
            notices = noticeLines(sync());
            sendAll({"TURN 3,3"});
            ASSERT_TRUE(awaitMove().move.has_value());
            send("END");
            EXPECT_EQ(noticeLines(linesToExit(engine())), std::vector<std::string>{});
            EXPECT_GT(recordsInDatabaseFile(workDir() / "next.db"), 0);
            break;
        case USE_OFF:
            // Still open; nothing changed since, so END has nothing to say.
            send("INFO USEDATABASE 0");
            notices = noticeLines(sync());
            send("END");
            EXPECT_EQ(noticeLines(linesToExit(engine())), std::vector<std::string>{});
            break;
        case END:
            send("END");
            notices = noticeLines(linesToExit(engine()));
            break;
        case INPUT_CLOSED:
            engine().closeInput();
            notices = noticeLines(linesToExit(engine()));
            break;
        }

        ASSERT_EQ(notices.size(), 1u);
        const std::string& notice = notices[0];
        EXPECT_NE(notice.find(c.path), std::string::npos) << notice;
        const std::string written = notice.substr(notice.rfind(" in ") + 4);
        const std::filesystem::path kept = drivePath(written);
        std::error_code ec;
        EXPECT_TRUE(std::filesystem::equivalent(kept.parent_path(), workDir(), ec)) << notice;
        EXPECT_EQ(kept.filename().string().rfind(std::filesystem::path(c.path).filename().string() + ".recovered-", 0), 0u);
        EXPECT_GT(recordsInDatabaseFile(kept), 0) << kept;
        // Standard error: nothing during the run; at its end the same line, once.
        const bool runOver = c.save == END || c.save == INPUT_CLOSED;
        EXPECT_EQ(engine().errorText(), runOver ? notice.substr(8) + "\n" : "");
        if (c.damaged) {
            std::ifstream in(workDir() / c.path);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
        }
    }
}

// The working folder is gone as well, so no recovery file can be made either: the engine says so
// once, on each stream, and still ends cleanly.
TEST_F(Database, NeitherFileCanBeWrittenIsToldOnce) {
    expectQuietStandardError = false;
    launch({"DATABASE", "nodir/x.db"});
    start(15);
    sendAll({"INFO MAX_DEPTH 4", "INFO TIMEOUT_TURN 1000", "INFO USEDATABASE 1", "BEGIN"});
    ASSERT_TRUE(awaitMove().move.has_value());
    std::filesystem::remove_all(workDir());
    send("END");
    const std::vector<std::string> notices = noticeLines(linesToExit(engine()));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("could not be written to a recovery file"), std::string::npos) << notices[0];
    EXPECT_EQ(engine().errorText(), notices[0].substr(8) + "\n");
}

TEST_F(Database, ShowForbidHasNoCellsUnderThisRule) {
    launch();
    start(15);
    sendAll({"PLAY 7,7", "PLAY 8,8", "YXSHOWFORBID"});
    EXPECT_EQ(sync(), std::vector<std::string>{"FORBID ."});
    endGame();
}

} // namespace quoril::e2e
