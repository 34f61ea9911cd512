// The protocol's plain commands through the program: identification, unknown lines, board
// sizes, coordinates, refused stones, TAKEBACK, RESTART and the INFO settings.
#include "tests/e2e/e2e_support.h"

namespace quoril::e2e {
namespace {

using Protocol = E2ETest;

TEST_F(Protocol, AboutIdentifiesTheEngine) {
    launch();
    for (const char* line : {"ABOUT", "about", "About the engine"}) {
        send(line);
        const std::string reply = nextLine();
        EXPECT_TRUE(isAboutLine(reply)) << line << " gave [" << reply << "]";
    }
    endGame();
}

TEST_F(Protocol, UnknownLinesAreEchoedInUpperCase) {
    launch();
    struct Case {
        const char* line;
        const char* reply;
    };
    const Case cases[] = {
        {"hello world", "UNKNOWN HELLO WORLD"},
        {"aboutx", "UNKNOWN ABOUTX"},
        {"start15", "UNKNOWN START15"},
        {"TURN\t7,7", "UNKNOWN TURN\t7,7"},  // a tab does not end a command word
        {"  turnx 1,2  ", "UNKNOWN TURNX 1,2"},
        {"   ", "UNKNOWN "},
        {"DONE", "UNKNOWN DONE"},
        {"yxboardx", "UNKNOWN YXBOARDX"},
    };
    for (const Case& c : cases) {
        send(c.line);
        EXPECT_EQ(nextLine(), c.reply) << "for [" << c.line << "]";
    }
    // Empty lines, with or without a carriage return, are not commands at all.
    engine().sendRaw("\n\r\n\n");
    EXPECT_EQ(sync(), std::vector<std::string>{});
    endGame();
}

TEST_F(Protocol, YxShowInfoAnswersTheLimits) {
    launch();
    send("YXSHOWINFO");
    EXPECT_EQ(sync(), (std::vector<std::string>{"MESSAGE INFO MAX_THREAD_NUM 12", "MESSAGE INFO MAX_HASH_SIZE 26"}));
    endGame();
}

// The size of the board a search sees, from the drawing of that search.
void expectSearchedSize(const SearchReply& reply, int width, int height) {
    const std::vector<Drawing> drawings = drawingsIn(reply.lines, "Search");
    ASSERT_FALSE(drawings.empty()) << "no drawing of the searched position";
    EXPECT_EQ(drawings.back().width, width);
    EXPECT_EQ(drawings.back().height, height);
    ASSERT_TRUE(reply.move.has_value());
    EXPECT_LT(reply.move->x, width);
    EXPECT_LT(reply.move->y, height);
}

TEST_F(Protocol, StartAndRectStartAcceptOnlySizesFiveToTwenty) {
    launch();
    sendAll(QUICK_SEARCH);
    const char* refused[] = {"START 4",        "START 21",         "START",          "START 15,20",
                             "START x",        "START -15",        "RECTSTART 20 15", "RECTSTART 4,10",
                             "RECTSTART 10,21", "RECTSTART 10",    "RECTSTART 10,10,10",
                             // 2^32 + 15 and 2^32 + 10 are no sizes, whatever their low bits say
                             "START 4294967311", "RECTSTART 4294967306,10", "START 18446744073709551631"};
    const char* accepted[] = {"START 5", "START 20", "RECTSTART 20,10", "RECTSTART 5,20"};
    for (const char* line : accepted) {
        send(line);
        EXPECT_EQ(nextLine(), "OK") << line;
    }
    // Outside extended mode the second number of START is not a size: 15 by 15.
    send("START 15 20");
    EXPECT_EQ(nextLine(), "OK");
    for (const char* line : refused) {
        send(line);
        EXPECT_EQ(nextLine(), "ERROR size of the board") << line;
    }
    // The refusals kept the 15 by 15 board.
    send("BEGIN");
    expectSearchedSize(awaitMove(), 15, 15);

    send("RECTSTART 20,10");
    EXPECT_EQ(nextLine(), "OK");
    send("BEGIN");
    expectSearchedSize(awaitMove(), 20, 10);

    // In extended mode START takes two sizes, the first for the second coordinate.
    send("YXSHOWINFO");
    nextLine();
    nextLine();
    send("START 15 20");
    EXPECT_EQ(nextLine(), "OK");
    send("BEGIN");
    expectSearchedSize(awaitMove(), 20, 15);
    endGame();
}

TEST_F(Protocol, TurnRefusesBadCoordinatesAndStillSearches) {
    launch();
    start(15);
    sendAll(QUICK_SEARCH);
    const char* cases[] = {
        "TURN 7 9",     "TURN 15,3",  "TURN 3,15",     "TURN -1,3", "TURN 7,9,1", "TURN",
        "TURN a,b",     "TURN 7,",    "TURN 18446744073709551617,3", "TURN 4294967296,3",
        "TURN 3,4294967299", "TURN 9223372036854775808,0",
    };
    for (const char* line : cases) {
        send("RESTART");
        EXPECT_EQ(nextLine(), "OK");
        send(line);
        EXPECT_EQ(nextLine(), "ERROR bad coordinates") << line;
        GameBoard board;
        const SearchReply reply = awaitMove();
        // Nothing was placed: the search ran on the empty board.
        expectSearchedPosition(reply, board);
        expectLegalMove(reply, board);
    }
    endGame();
}

TEST_F(Protocol, StonesOnTakenCellsAreRefused) {
    launch();
    start(15);
    sendAll(QUICK_SEARCH);
    GameBoard board;
    send("TURN 7,7");
    board.set({7, 7}, THEIRS);
    const Cell mine = expectLegalMove(awaitMove(), board);

    // The opponent on the engine's stone, then on its own: refused, and the search still runs.
    send("TURN " + cellText(mine));
    expectRefusedStone("DEBUG make move [" + cellText(mine) + "] = 1024", board,
                       "ERROR opponent's move [" + cellText(mine) + "]");
    SearchReply reply = awaitMove();
    expectSearchedPosition(reply, board);
    expectLegalMove(reply, board);

    send("TURN 7,7");
    expectRefusedStone("DEBUG make move [7,7] = 2048", board, "ERROR opponent's move [7,7]");
    reply = awaitMove();
    expectSearchedPosition(reply, board);
    expectLegalMove(reply, board);

    // PLAY places the engine's own stone and begins no search.
    send("PLAY 7,7");
    expectRefusedStone("DEBUG make move [7,7] = 2048", board, "ERROR my move [7,7]");
    for (const char* line : {"PLAY 15,3", "PLAY 4294967303,7", "PLAY -1,7"}) {
        send(line);
        EXPECT_EQ(nextLine(), "ERROR bad coordinates") << line;
    }
    Cell free{0, 0};
    send("PLAY 0,0");
    board.set(free, MINE);
    EXPECT_EQ(sync(), std::vector<std::string>{});
    send("TURN 14,14");
    board.set({14, 14}, THEIRS);
    reply = awaitMove();
    expectSearchedPosition(reply, board);
    expectLegalMove(reply, board);
    endGame();
}

TEST_F(Protocol, TakebackRemovesTheLastStones) {
    launch();
    start(15);
    sendAll(QUICK_SEARCH);
    GameBoard board;
    send("TURN 7,7");
    board.set({7, 7}, THEIRS);
    const Cell mine = expectLegalMove(awaitMove(), board);

    send("TAKEBACK " + cellText(mine));
    EXPECT_EQ(nextLine(), "OK");
    board.set(mine, EMPTY);
    send("TAKEBACK 7,7");
    EXPECT_EQ(nextLine(), "OK");
    board.set({7, 7}, EMPTY);
    send("TAKEBACK 7,7");
    EXPECT_EQ(nextLine(), "ERROR takeback move [7,7] = 0");
    send("TAKEBACK 15,0");
    EXPECT_EQ(nextLine(), "ERROR bad coordinates");
    send("TAKEBACK 4294967303,7");
    EXPECT_EQ(nextLine(), "ERROR bad coordinates");

    send("TURN 6,6");
    board.set({6, 6}, THEIRS);
    const SearchReply reply = awaitMove();
    expectSearchedPosition(reply, board);
    expectLegalMove(reply, board);
    endGame();
}

TEST_F(Protocol, TakebackOfAnEarlierStoneRebuildsTheBoardWithoutIt) {
    launch();
    start(15);
    sendAll(QUICK_SEARCH);
    GameBoard board;
    board.set({7, 7}, THEIRS);
    board.set({8, 8}, MINE);
    board.set({9, 9}, THEIRS);
    sendAll(boardLines(board, false));
    const Cell mine = expectLegalMove(awaitMove(), board);

    // 8,8 is neither the last stone nor the opponent's: it comes off, the rest stays.
    send("TAKEBACK 8,8");
    EXPECT_EQ(nextLine(), "OK");
    board.set({8, 8}, EMPTY);
    send("TURN 3,3");
    board.set({3, 3}, THEIRS);
    SearchReply reply = awaitMove();
    expectSearchedPosition(reply, board);
    const Cell second = expectLegalMove(reply, board);

    // The rebuilt board still takes back its last stone, and the first one.
    send("TAKEBACK " + cellText(second));
    EXPECT_EQ(nextLine(), "OK");
    board.set(second, EMPTY);
    send("TAKEBACK 7,7");
    EXPECT_EQ(nextLine(), "OK");
    board.set({7, 7}, EMPTY);
    send("TAKEBACK 7,7");
    EXPECT_EQ(nextLine(), "ERROR takeback move [7,7] = 0");
    send("TURN 12,3");
    board.set({12, 3}, THEIRS);
    reply = awaitMove();
    expectSearchedPosition(reply, board);
    expectLegalMove(reply, board);
    (void)mine;
    endGame();
}

TEST_F(Protocol, RestartClearsTheBoardAndKeepsItsSize) {
    launch();
    start(12);
    sendAll(QUICK_SEARCH);
    GameBoard board(12, 12);
    send("TURN 6,6");
    board.set({6, 6}, THEIRS);
    expectLegalMove(awaitMove(), board);

    send("RESTART");
    EXPECT_EQ(nextLine(), "OK");
    board = GameBoard(12, 12);
    send("TURN 6,6");
    board.set({6, 6}, THEIRS);
    const SearchReply reply = awaitMove();
    expectSearchedPosition(reply, board);
    expectLegalMove(reply, board);
    endGame();
}

TEST_F(Protocol, InfoSettingsAreSilentExceptHashSize) {
    launch();
    start(15);
    struct Case {
        const char* line;
        std::vector<std::string> replies;
    };
    const Case cases[] = {
        {"INFO HASH_SIZE 100", {"MESSAGE INFO HASH_SIZE 262144"}},
        {"INFO hash_size 1024", {"MESSAGE INFO HASH_SIZE 1048576"}},
        {"INFO HASH_SIZE 0", {"MESSAGE INFO HASH_SIZE 262144"}},
        {"INFO HASH_SIZE 300", {"MESSAGE INFO HASH_SIZE 307200"}},
        {"INFO HASH_SIZE", {}},
        {"INFO timeout_turn 5000", {}},
        {"INFO timeout_match 100000", {}},
        {"INFO time_left 100000", {}},
        {"INFO time_increment 0", {}},
        // Below what the engine needs: said at the next command that is not an INFO.
        {"INFO max_memory 16777216",
         {"MESSAGE a memory limit of 16777216 bytes is too small: the engine needs at least 67714304 bytes"}},
        {"INFO max_memory 0", {}},
        {"INFO max_memory -5", {}},
        {"INFO rule 1", {}},
        {"INFO folder 7", {}},
        {"INFO folder /tmp/games", {}},
        {"INFO game_type 1", {}},
        {"INFO match_mode 1", {}},
        {"INFO max_depth 10", {}},
        {"INFO max_node 0", {}},
        {"INFO caution_factor 7", {}},
        {"INFO caution_factor -1", {}},
        // Two workers do not fit the 16 MiB above either.
        {"INFO thread_num 2",
         {"MESSAGE only 1 search thread fits in a memory limit of 16777216 bytes",
          "MESSAGE a memory limit of 16777216 bytes is too small: the engine needs at least 67714304 bytes"}},
        {"INFO show_detail 0", {}},
        {"INFO usedatabase 0", {}},
        {"INFO pondering 0", {}},
        {"INFO pondering", {}},
        {"INFO bogus 3", {}},
        {"INFO", {}},
    };
    for (const Case& c : cases) {
        send(c.line);
        EXPECT_EQ(sync(), c.replies) << c.line;
    }
    // The engine still plays with what was set: depth mode again, shallow.
    sendAll({"INFO time_left 0", "INFO max_depth 3", "INFO timeout_turn 1000"});
    GameBoard board;
    send("TURN 7,7");
    board.set({7, 7}, THEIRS);
    const SearchReply reply = awaitMove();
    expectSearchedPosition(reply, board);
    expectLegalMove(reply, board);
    endGame();
}

size_t countPrefixed(const std::vector<std::string>& lines, std::string_view prefix) {
    size_t n = 0;
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

TEST_F(Protocol, ThreadNumSetsTheNumberOfVotingWorkers) {
    launch();
    start(15);
    // The workers vote only when the search runs on the clock.
    sendAll({"INFO time_left 100000", "INFO timeout_turn 150"});
    struct Case {
        const char* line;
        size_t workers;
    };
    const Case cases[] = {{"INFO THREAD_NUM 3", 3}, {"INFO THREAD_NUM 0", 1}, {"INFO THREAD_NUM 64", 12},
                          {"INFO THREAD_NUM -4", 1}, {"INFO THREAD_NUM 2", 2}};
    for (const Case& c : cases) {
        send("RESTART");
        EXPECT_EQ(nextLine(), "OK");
        send(c.line);
        send("TURN 7,7");
        GameBoard board;
        board.set({7, 7}, THEIRS);
        const SearchReply reply = awaitMove();
        EXPECT_LE(countPrefixed(reply.lines, "DEBUG Thread "), c.workers) << c.line;
        expectLegalMove(awaitVoters(reply, {7, 7}, c.workers), board);
    }
    endGame();
}

TEST_F(Protocol, MemoryLimitRunsTheWorkersItHoldsAndSaysSoAtTheNextMove) {
    launch({"THREADS", "12"});
    start(15);
    sendAll({"INFO time_left 100000", "INFO timeout_turn 150"});
    const std::string only2 = "MESSAGE only 2 search threads fit in a memory limit of 83886080 bytes";
    struct Case {
        std::vector<std::string> info;
        std::vector<std::string> notices;  // the first lines after the move request
        size_t workers;
    };
    const Case cases[] = {
        {{"INFO max_memory 83886080", "INFO game_type 1"}, {only2}, 2},
        // Managers repeat the limit before every move: said once.
        {{"INFO max_memory 83886080"}, {}, 2},
        // A larger limit gives back every worker asked for.
        {{"INFO max_memory 367001600"}, {}, 12},
        {{"INFO max_memory 16777216"},
         {"MESSAGE only 1 search thread fits in a memory limit of 16777216 bytes",
          "MESSAGE a memory limit of 16777216 bytes is too small: the engine needs at least "},
         1},
        {{"INFO max_memory 83886080", "INFO thread_num 4"}, {only2}, 2},
        {{"INFO thread_num 1"}, {}, 1},
    };
    for (const Case& c : cases) {
        send("RESTART");
        EXPECT_EQ(nextLine(), "OK");
        sendAll(c.info);
        // Nothing comes while the manager sends INFO lines.
        const std::optional<std::string> early = engine().readLine(Millis(300));
        EXPECT_FALSE(early.has_value()) << c.info[0] << ": " << early.value_or("");
        send("TURN 7,7");
        GameBoard board;
        board.set({7, 7}, THEIRS);
        const SearchReply reply = awaitMove();
        ASSERT_GE(reply.lines.size(), c.notices.size());
        // The least the engine needs depends on its build; the line names it in bytes, above the limit.
        for (size_t i = 0; i < c.notices.size(); ++i) {
            const std::string& got = reply.lines[i];
            if (!c.notices[i].ends_with("at least ")) {
                EXPECT_EQ(got, c.notices[i]) << c.info[0];
                continue;
            }
            ASSERT_TRUE(got.starts_with(c.notices[i]) && got.ends_with(" bytes")) << got;
            EXPECT_GT(std::stoll(got.substr(c.notices[i].size())), 16777216) << got;
        }
        // MESSAGE lines, which a manager waiting for the move skips; nothing it would take for one.
        const size_t counted = countPrefixed(reply.lines, "MESSAGE only ") + countPrefixed(reply.lines, "MESSAGE a memory limit ");
        EXPECT_EQ(counted, c.notices.size()) << c.info[0];
        EXPECT_EQ(countPrefixed(reply.lines, "ERROR "), 0u) << c.info[0];
        // Workers added join once ready (a later search); the limit's lines are said once.
        EXPECT_LE(countPrefixed(reply.lines, "DEBUG Thread "), c.workers) << c.info[0];
        const SearchReply last = awaitVoters(reply, {7, 7}, c.workers);
        if (last.lines != reply.lines) {
            EXPECT_EQ(countPrefixed(last.lines, "ERROR "), 0u) << c.info[0];
            EXPECT_EQ(countPrefixed(last.lines, "MESSAGE only ") + countPrefixed(last.lines, "MESSAGE a memory limit "), 0u)
                << c.info[0];
        }
        expectLegalMove(last, board);
    }
    endGame();
}

TEST_F(Protocol, MaxNodeEndsASearchThatHasNoOtherLimit) {
    launch();
    start(20);
    sendAll({"INFO MAX_DEPTH 100", "INFO MAX_NODE 20000"});
    GameBoard board(20, 20);
    send("TURN 10,10");
    board.set({10, 10}, THEIRS);
    expectLegalMove(awaitMove(), board);
    endGame();
}

} // namespace
} // namespace quoril::e2e
