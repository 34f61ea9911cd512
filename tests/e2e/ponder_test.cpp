// Pondering through the program: after its move the engine guesses the reply and searches on
// it; the manager's TURN either names the guess (the running search goes on and plays) or
// another cell (the guess is taken back and the real move searched). Either way exactly one
// move line answers the TURN.
#include "tests/e2e/e2e_support.h"

namespace quoril::e2e {
namespace {

using Ponder = E2ETest;

// The first empty cell around 7,7 that is not the excluded one.
Cell freeCellNear(const GameBoard& board, Cell excluded) {
    for (int r = 1; r < board.width; ++r)
        for (int y = 7 - r; y <= 7 + r; ++y)
            for (int x = 7 - r; x <= 7 + r; ++x) {
                const Cell c{x, y};
                if (board.emptyAt(c) && !(c == excluded)) return c;
            }
    return {-1, -1};
}

class PonderGame : public E2ETest {
protected:
    GameBoard board;
    Cell guess{-1, -1};

    // A game on 15 by 15 in which the engine has just moved after TURN 7,7 and ponders on the
    // reply it expects.
    void openGame(bool ponderingWord) {
        launch(ponderingWord ? std::vector<std::string>{"PONDERING"} : std::vector<std::string>{});
        start(15);
        if (!ponderingWord) send("INFO PONDERING 1");
        sendAll(QUICK_SEARCH);
        send("TURN 7,7");
        board.set({7, 7}, THEIRS);
        const SearchReply reply = awaitMove();
        const Cell mine = expectLegalMove(reply, board);
        const std::optional<Cell> expected = expectedReply(reply.lines, mine);
        ASSERT_TRUE(expected.has_value()) << "the information line names no expected reply";
        guess = *expected;
        ASSERT_TRUE(board.emptyAt(guess)) << "the expected reply " << cellText(guess) << " is not free";
    }

    // Ends the game while the engine ponders: no further move may come.
    void endWhilePondering() {
        send("END");
        expectExitZero(Millis(10000));
        while (std::optional<std::string> line = engine().readLine(Millis(0)))
            EXPECT_FALSE(isMoveLine(*line)) << "a move after END: " << *line;
    }
};

TEST_F(PonderGame, HitPlaysTheSearchAlreadyRunning) {
    openGame(true);
    send("TURN " + cellText(guess));
    board.set(guess, THEIRS);
    const SearchReply reply = awaitMove();
    // One search only: the ponder search became the real one.
    EXPECT_EQ(drawingsIn(reply.lines, "Search").size(), 1u);
    expectSearchedPosition(reply, board);
    expectLegalMove(reply, board);
    endWhilePondering();
}

TEST_F(PonderGame, MissTakesTheGuessBackAndSearchesTheRealMove) {
    openGame(false);
    const Cell real = freeCellNear(board, guess);
    send("TURN " + cellText(real));
    const SearchReply reply = awaitMove();
    const std::vector<Drawing> drawings = drawingsIn(reply.lines, "Search");
    // The stopped ponder search drew the board with the guess, the new search without it.
    ASSERT_EQ(drawings.size(), 2u);
    GameBoard guessed = board;
    guessed.set(guess, THEIRS);
    EXPECT_EQ(drawings[0].rows, guessed.drawingRows());
    board.set(real, THEIRS);
    EXPECT_EQ(drawings[1].rows, board.drawingRows());
    expectLegalMove(reply, board);
    endWhilePondering();
}

TEST_F(PonderGame, InfoDuringThePonderSearchLeavesItRunning) {
    openGame(true);
    sendAll({"INFO TIMEOUT_TURN 900", "INFO TIME_INCREMENT 0", "INFO RULE 0", "INFO GAME_TYPE 1"});
    send("TURN " + cellText(guess));
    board.set(guess, THEIRS);
    const SearchReply reply = awaitMove();
    EXPECT_EQ(drawingsIn(reply.lines, "Search").size(), 1u) << "the INFO lines ended the ponder search";
    expectSearchedPosition(reply, board);
    expectLegalMove(reply, board);
    endWhilePondering();
}

TEST_F(PonderGame, ThreadNumDuringThePonderSearchStopsItAndTakesTheGuessBack) {
    openGame(true);
    send("INFO THREAD_NUM 2");
    // The ponder search ends without a move; its drawing still shows the guess.
    const std::vector<std::string> stopped = sync();
    for (const std::string& l : stopped) EXPECT_FALSE(isMoveLine(l)) << "a move from the ponder search";
    const std::vector<Drawing> drawings = drawingsIn(stopped, "Search");
    ASSERT_EQ(drawings.size(), 1u);
    GameBoard guessed = board;
    guessed.set(guess, THEIRS);
    EXPECT_EQ(drawings[0].rows, guessed.drawingRows());

    // The guess is off the board again: the opponent may play there.
    send("TURN " + cellText(guess));
    board.set(guess, THEIRS);
    const SearchReply reply = awaitMove();
    for (const std::string& l : reply.lines) EXPECT_NE(l.rfind("ERROR", 0), 0u) << l;
    EXPECT_EQ(drawingsIn(reply.lines, "Search").size(), 1u);
    expectSearchedPosition(reply, board);
    expectLegalMove(reply, board);
    endWhilePondering();
}

TEST_F(PonderGame, MalformedTurnDuringThePonderSearchSearchesTheUnchangedPosition) {
    openGame(true);
    send("TURN 7,x");
    const SearchReply reply = awaitMove();
    // Refused once by the test for a hit and once as a move; between the two the stopped
    // ponder search reports, and then the unchanged position is searched.
    EXPECT_EQ(std::count(reply.lines.begin(), reply.lines.end(), "ERROR bad coordinates"), 2);
    EXPECT_EQ(reply.lines.front(), "ERROR bad coordinates");
    const std::vector<Drawing> drawings = drawingsIn(reply.lines, "Search");
    ASSERT_EQ(drawings.size(), 2u);
    EXPECT_EQ(drawings.back().rows, board.drawingRows());
    expectLegalMove(reply, board);
    endWhilePondering();
}

TEST_F(PonderGame, NewGameDuringThePonderSearchStartsFromAnEmptyBoard) {
    openGame(true);
    send("START 15");
    // The ponder search ends without a move, then the new board is made.
    const EngineProcess::Collected stopped =
        engine().readUntil([](const std::string& l) { return l == "OK"; }, scaled(Millis(10000)));
    ASSERT_TRUE(stopped.found);
    for (const std::string& l : stopped.lines) EXPECT_FALSE(isMoveLine(l)) << "a move from the ponder search";
    GameBoard fresh;
    send("TURN 3,3");
    fresh.set({3, 3}, THEIRS);
    const SearchReply reply = awaitMove();
    EXPECT_EQ(drawingsIn(reply.lines, "Search").size(), 1u);
    expectSearchedPosition(reply, fresh);
    expectLegalMove(reply, fresh);
    endWhilePondering();
}

TEST_F(PonderGame, ClosedInputWhilePonderingEndsWithoutAMove) {
    openGame(false);
    engine().closeInput();
    expectExitZero(Millis(10000));
    while (std::optional<std::string> line = engine().readLine(Millis(0)))
        EXPECT_FALSE(isMoveLine(*line)) << "a move after the input closed: " << *line;
}

// A SWAP2 answer that places the engine's stone ponders after it as a move after TURN does: the
// line its search queued belongs to the position the answer leaves, although the search's stone
// was taken back and placed again.
TEST_F(Ponder, SwapTwoAnswerWithAStoneStartsItsPonderSearch) {
    launch({"PONDERING"});
    start(15);
    sendAll({"INFO TIMEOUT_TURN 1000", "INFO TIMEOUT_MATCH 100000", "INFO TIME_LEFT 100000"});
    // Five stones O, X, O, X, O: the engine's two side by side in the centre, the opponent's in
    // three corners, so the engine plays on rather than swap.
    const std::vector<Cell> stones = {{0, 0}, {7, 7}, {14, 0}, {8, 8}, {0, 14}};
    GameBoard board;
    for (size_t i = 0; i < stones.size(); ++i) board.set(stones[i], i % 2 == 0 ? THEIRS : MINE);
    const Swap2Answer answer = swap2(engine(), stones, scaled(Millis(5000)));
    const std::optional<Cell> mine = parseMove(answer.line);
    ASSERT_TRUE(mine.has_value()) << "no stone in the answer: " << answer.line;
    ASSERT_TRUE(board.emptyAt(*mine)) << cellText(*mine);
    board.set(*mine, MINE);

    // The ponder search runs: the next command ends it without a move, and it reports the board
    // with its guess, one opponent stone more than the answer left.
    const std::vector<std::string> stopped = sync();
    for (const std::string& l : stopped) EXPECT_FALSE(isMoveLine(l)) << "a move from the ponder search";
    const std::vector<Drawing> drawings = drawingsIn(stopped, "Search");
    ASSERT_EQ(drawings.size(), 1u) << "no ponder search after the SWAP2 answer";
    EXPECT_EQ(drawings[0].ply, 7u);
    const std::vector<std::string> want = board.drawingRows();
    ASSERT_EQ(drawings[0].rows.size(), want.size());
    int guesses = 0;
    for (size_t y = 0; y < want.size(); ++y)
        for (size_t i = 0; i < want[y].size(); ++i)
            if (drawings[0].rows[y][i] != want[y][i]) {
                EXPECT_EQ(want[y][i], '.');
                EXPECT_EQ(drawings[0].rows[y][i], 'O');
                ++guesses;
            }
    EXPECT_EQ(guesses, 1);
    endGame();
}

// Several workers and pondering, hits and misses in turn: run under the thread sanitizer by
// scripts/e2e_tsan.sh.
using ThreadedGame = E2ETest;

TEST_F(ThreadedGame, FourThreadsWithPondering) {
    launch({"PONDERING"});
    start(15);
    sendAll({"INFO THREAD_NUM 4", "INFO TIMEOUT_MATCH 60000", "INFO TIME_LEFT 60000", "INFO TIMEOUT_TURN 150"});
    GameBoard board;
    send("TURN 7,7");
    board.set({7, 7}, THEIRS);
    for (int turn = 0; turn < 8 && !HasFailure(); ++turn) {
        const SearchReply reply = awaitMove();
        const Cell mine = expectLegalMove(reply, board);
        if (HasFailure() || board.fiveThrough(mine, MINE) || turn == 7) break;
        // Every other turn the guess, when the engine told one; else another cell.
        const std::optional<Cell> expected = expectedReply(reply.lines, mine);
        Cell next = freeCellNear(board, expected.value_or(Cell{-1, -1}));
        if (turn % 2 == 0 && expected && board.emptyAt(*expected)) next = *expected;
        board.set(next, THEIRS);
        if (board.fiveThrough(next, THEIRS)) break;
        send("TURN " + cellText(next));
    }
    send("END");
    expectExitZero(Millis(10000));
    while (std::optional<std::string> line = engine().readLine(Millis(0)))
        EXPECT_FALSE(isMoveLine(*line)) << "more moves than turns: " << *line;
}

} // namespace
} // namespace quoril::e2e
