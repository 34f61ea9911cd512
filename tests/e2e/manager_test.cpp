// The program driven the way the game managers in use drive it: CRLF line ends, an empty
// BOARD for the first move, INFO lines before every move, several games in one process or one
// process per game, and managers that close their pipes.
#include "tests/e2e/e2e_support.h"

namespace quoril::e2e {
namespace {

using Manager = E2ETest;

// The opponent's next cell: the first free one in a walk around the centre.
Cell anyFreeCell(const GameBoard& board) {
    const int cx = board.width / 2, cy = board.height / 2;
    for (int r = 0; r < std::max(board.width, board.height); ++r)
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                if (board.emptyAt({x, y})) return {x, y};
    return {-1, -1};
}

class ManagerGame : public E2ETest {
protected:
    // Plays until either side has a five or the engine has made n moves, the engine's first
    // move answering `first`; the lines of beforeEachMove go before every move request. Every
    // move of the engine must be legal and sensible.
    void play(GameBoard& board, const std::string& first, int n,
              const std::vector<std::string>& beforeEachMove = {}, LineEnd end = LineEnd::LF) {
        sendAll(beforeEachMove, end);
        send(first, end);
        for (int i = 0; i < n; ++i) {
            const GameBoard before = board;
            const SearchReply reply = awaitMove();
            const Cell mine = expectLegalMove(reply, board);
            if (HasFailure()) return;
            expectSensibleMove(before, mine);
            if (board.fiveThrough(mine, MINE) || i + 1 == n) return;
            const Cell theirs = anyFreeCell(board);
            board.set(theirs, THEIRS);
            if (board.fiveThrough(theirs, THEIRS)) return;
            sendAll(beforeEachMove, end);
            send("TURN " + cellText(theirs), end);
        }
    }
};

TEST_F(ManagerGame, CrlfLineEnds) {
    launch();
    send("START 15", LineEnd::CRLF);
    EXPECT_EQ(nextLine(), "OK");
    sendAll(QUICK_SEARCH, LineEnd::CRLF);
    // An empty line with its carriage return is no command.
    engine().sendRaw("\r\n");
    GameBoard board;
    play(board, "BEGIN", 6, {}, LineEnd::CRLF);
    send("ABOUT", LineEnd::CRLF);
    EXPECT_TRUE(isAboutLine(nextLine()));
    send("END", LineEnd::CRLF);
    expectExitZero();
}

TEST_F(ManagerGame, EmptyBoardAndDoneInsteadOfBegin) {
    launch();
    start(15);
    sendAll(QUICK_SEARCH);
    sendAll({"BOARD", "DONE"});
    GameBoard board;
    const SearchReply reply = awaitMove();
    expectSearchedPosition(reply, board);
    expectLegalMove(reply, board);
    const Cell theirs = anyFreeCell(board);
    board.set(theirs, THEIRS);
    play(board, "TURN " + cellText(theirs), 3);
    endGame();
}

TEST_F(ManagerGame, InfoLinesBeforeEveryMove) {
    launch();
    start(15);
    const std::string folder = "INFO folder " + workDir().string();
    const std::vector<std::string> info = {"INFO timeout_turn 100",   "INFO timeout_match 60000",
                                           "INFO time_left 55000",    "INFO max_memory 16777216",
                                           "INFO game_type 1",        "INFO rule 0",
                                           folder};
    GameBoard board;
    play(board, "BEGIN", 8, info);
    endGame();
}

TEST_F(ManagerGame, SeveralGamesInOneProcess) {
    launch();
    sendAll(QUICK_SEARCH);
    const int sizes[] = {15, 20, 10};
    for (int g = 0; g < 3; ++g) {
        SCOPED_TRACE("game " + std::to_string(g + 1));
        start(sizes[g]);
        GameBoard board(sizes[g], sizes[g]);
        if (g % 2 == 0) {
            // The first search of a game sees only that game's stones.
            send("BEGIN");
            const SearchReply reply = awaitMove();
            expectSearchedPosition(reply, board);
            expectLegalMove(reply, board);
            const Cell theirs = anyFreeCell(board);
            board.set(theirs, THEIRS);
            play(board, "TURN " + cellText(theirs), 4);
        } else {
            const Cell theirs = anyFreeCell(board);
            board.set(theirs, THEIRS);
            send("TURN " + cellText(theirs));
            const SearchReply reply = awaitMove();
            expectSearchedPosition(reply, board);
            expectLegalMove(reply, board);
            const Cell next = anyFreeCell(board);
            board.set(next, THEIRS);
            play(board, "TURN " + cellText(next), 4);
        }
    }
    endGame();
}

TEST_F(ManagerGame, ProcessPerGameEndsOnEnd) {
    for (int g = 0; g < 2; ++g) {
        launch();
        start(15);
        sendAll(QUICK_SEARCH);
        GameBoard board;
        play(board, g == 0 ? "BEGIN" : "TURN 7,7", 3);
        // Some managers write the command in lower case, or with a blank after it.
        send(g == 0 ? "END" : "end ");
        expectExitZero(Millis(5000));
    }
}

TEST_F(ManagerGame, ClosedInputWithoutEndEndsTheProgram) {
    launch();
    start(15);
    sendAll(QUICK_SEARCH);
    GameBoard board;
    play(board, "BEGIN", 2);
    engine().closeInput();
    expectExitZero(Millis(5000));
}

TEST_F(Manager, ClosedOutputDoesNotKillTheProgram) {
    launch();
    start(15);
    engine().closeOutput();
    // Replies now go to a pipe nobody reads; the engine must still end normally on END.
    for (const char* line : {"ABOUT", "YXSHOWINFO", "START 15", "END"}) engine().send(line);
    const std::optional<ExitStatus> status = engine().waitExit(scaled(Millis(10000)));
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_TRUE(status->ok()) << status->text();
}

TEST_F(Manager, StartsAndAnswersWithoutAnyCommandLine) {
    launch();
    send("START 20");
    EXPECT_EQ(nextLine(), "OK");
    // The log folder is made in the working directory at start.
    EXPECT_TRUE(std::filesystem::is_directory(workDir() / "log"));
    endGame();
}

} // namespace
} // namespace quoril::e2e
