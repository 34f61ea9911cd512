// Searches through the program: a whole game, forced moves, multi-line board input, the
// refusal of commands during a search, YXSTOP, END during a search, YXNBEST, blocked cells and
// boards with no room left.
#include <algorithm>

#include "tests/e2e/e2e_support.h"

namespace quoril::e2e {
namespace {

using Search = E2ETest;

// The opponent of the game test: it builds its own lines along every other row from the
// left and never defends, so the engine has to block it and win.
Cell lineBuilderMove(const GameBoard& board) {
    for (int y = 2; y < board.height; y += 2)
        for (int x = 2; x < board.width; ++x)
            if (board.emptyAt({x, y})) return {x, y};
    return board.emptyCells().front();
}

TEST_F(Search, WholeGameEndsWithTheEnginesFive) {
    launch();
    start(15);
    sendAll(QUICK_SEARCH);
    GameBoard board;
    send("BEGIN");
    bool won = false;
    for (int turn = 0; turn < 40 && !won && !HasFailure(); ++turn) {
        const GameBoard before = board;
        const SearchReply reply = awaitMove();
        expectSearchedPosition(reply, before);
        const Cell mine = expectLegalMove(reply, board);
        if (HasFailure()) break;
        expectSensibleMove(before, mine);
        if (board.fiveThrough(mine, MINE)) {
            won = true;
            break;
        }
        const Cell theirs = lineBuilderMove(board);
        board.set(theirs, THEIRS);
        ASSERT_FALSE(board.fiveThrough(theirs, THEIRS)) << "the line builder won at " << cellText(theirs);
        send("TURN " + cellText(theirs));
    }
    EXPECT_TRUE(won) << "no five of the engine within 40 moves";
    endGame();
}

struct TacticsCase {
    const char* name;
    std::vector<Cell> mine, theirs;
};

TEST_F(Search, ForcedMovesArePlayed) {
    const TacticsCase cases[] = {
        {"own open four", {{5, 7}, {6, 7}, {7, 7}, {8, 7}}, {{0, 0}, {2, 14}, {14, 0}, {12, 14}}},
        {"opponent's four", {{2, 3}, {10, 10}, {12, 12}, {10, 12}}, {{3, 3}, {4, 3}, {5, 3}, {6, 3}}},
        {"own four before the opponent's", {{5, 7}, {6, 7}, {7, 7}, {8, 7}, {2, 3}},
         {{4, 7}, {3, 3}, {4, 3}, {5, 3}, {6, 3}}},
        {"open threes on both sides", {{6, 10}, {7, 10}, {8, 10}, {0, 14}},
         {{5, 5}, {6, 5}, {7, 5}, {14, 14}}},
        {"a five stands already", {{10, 10}, {12, 12}, {10, 12}, {0, 14}, {14, 14}},
         {{3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}}},
    };
    launch();
    sendAll(QUICK_SEARCH);
    for (const TacticsCase& c : cases) {
        SCOPED_TRACE(c.name);
        start(15);
        GameBoard board;
        for (Cell m : c.mine) board.set(m, MINE);
        for (Cell t : c.theirs) board.set(t, THEIRS);
        sendAll(boardLines(board, true));
        const GameBoard before = board;
        const SearchReply reply = awaitMove();
        expectSearchedPosition(reply, before);
        const Cell move = expectLegalMove(reply, board);
        if (!before.hasFive(THEIRS)) {
            expectSensibleMove(before, move);
        } else {
            // With no move to search, the free cell nearest the centre.
            EXPECT_EQ(move, (Cell{7, 7}));
        }
    }
    endGame();
}

TEST_F(Search, BoardInputTakesStonesOfBothColoursUpToDone) {
    launch();
    start(15);
    sendAll(QUICK_SEARCH);

    // The opponent first; a line that holds DONE ends the input without its stone.
    GameBoard board;
    board.set({7, 7}, THEIRS);
    sendAll({"BOARD", "7,7,2", "10,10,1 DONE"});
    SearchReply reply = awaitMove();
    expectSearchedPosition(reply, board);
    expectLegalMove(reply, board);

    // Taken and off-board stones are refused one by one and the reading goes on.
    board = GameBoard();
    board.set({7, 7}, MINE);
    sendAll({"BOARD", "7,7,1", "7,7,2", "25,3,2", "-1,3,2", "8,8,2", "DONE"});
    expectRefusedStone("DEBUG make move [7,7] = 1024", board, "ERROR opponent's move [7,7]");
    expectRefusedStone("DEBUG check move [25,3]", board, "ERROR opponent's move [25,3]");
    expectRefusedStone("DEBUG check move [4294967295,3]", board, "ERROR opponent's move [4294967295,3]");
    board.set({8, 8}, THEIRS);
    reply = awaitMove();
    expectSearchedPosition(reply, board);
    expectLegalMove(reply, board);
    endGame();
}

// Stripes of both colours on 20x20 (178 stones) give each side more threats than the threat
// lists once held: the engine must see them all and keep playing, in every build (a build with
// assertions stopped here). The test plays on with INFO before each move, as managers do.
TEST_F(Search, CrowdedBoardIsPlayedOn) {
    launch();
    start(20);
    const std::string stripe = " X O . ! ? X O $./";
    GameBoard board(20, 20);
    for (int x = 0; x < 20; ++x)
        for (int y = 0; y < 20; ++y) {
            const char c = stripe[size_t(2 * (x + 20 * y) + 1) % stripe.size()];
            if (c == 'X') board.set({x, y}, MINE);
            if (c == 'O') board.set({x, y}, THEIRS);
        }
    sendAll(QUICK_SEARCH, LineEnd::CRLF);
    sendAll(boardLines(board, false), LineEnd::CRLF);
    SearchReply reply = awaitMove(Millis(60000));
    expectSearchedPosition(reply, board);
    ASSERT_TRUE(reply.move.has_value());
    expectSensibleMove(board, *reply.move);
    expectLegalMove(reply, board);
    // A few more moves on the crowded board; our stones go where they make no five.
    for (int turn = 0; turn < 3 && !board.hasFive(MINE); ++turn) {
        const std::vector<Cell> wins = board.winningCells(THEIRS);
        std::optional<Cell> theirs;
        for (Cell c : board.emptyCells())
            if (std::find(wins.begin(), wins.end(), c) == wins.end()) theirs = c;
        ASSERT_TRUE(theirs.has_value());
        board.set(*theirs, THEIRS);
        sendAll(QUICK_SEARCH, LineEnd::CRLF);
        send("TURN " + cellText(*theirs), LineEnd::CRLF);
        reply = awaitMove(Millis(60000));
        ASSERT_TRUE(reply.move.has_value());
        expectSensibleMove(board, *reply.move);
        expectLegalMove(reply, board);
    }
    endGame();
}

TEST_F(Search, BoardCoordinatesBeyondThirtyTwoBitsAreNotNarrowed) {
    launch();
    start(15);
    sendAll(QUICK_SEARCH);
    GameBoard board;
    board.set({7, 7}, MINE);
    sendAll({"BOARD", "7,7,1", "4294967296,3,2", "8,8,2", "DONE"});
    SearchReply reply = awaitMove();
    board.set({8, 8}, THEIRS);
    // The stone is refused; whatever the lines say, 0,3 stays empty.
    bool refused = false;
    for (const std::string& l : reply.lines) refused |= l.rfind("ERROR opponent's move [", 0) == 0;
    EXPECT_TRUE(refused) << "the stone at x 4294967296 was not refused";
    expectSearchedPosition(reply, board);
    expectLegalMove(reply, board);
    endGame();
}

TEST_F(Search, BoardLineWithAnUnknownOwnerIsRefusedAndSkipped) {
    launch();
    start(15);
    sendAll(QUICK_SEARCH);
    sendAll({"BOARD", "7,7,1", "8,8,3", "9,9,2", "DONE"});
    EXPECT_EQ(nextLine(), "ERROR x,y,who or DONE expected after BOARD");
    GameBoard board;
    board.set({7, 7}, MINE);
    board.set({9, 9}, THEIRS);
    const SearchReply reply = awaitMove();
    expectSearchedPosition(reply, board);
    expectLegalMove(reply, board);
    // The lines after the refused one were read as board input, not as commands.
    EXPECT_EQ(sync(), std::vector<std::string>{});
    endGame();
}

TEST_F(Search, YxBoardSetsThePositionWithoutSearching) {
    launch();
    start(15);
    sendAll(QUICK_SEARCH);
    sendAll({"YXBOARD", "7,7,1", "8,8,2", "6,6,1", "DONE"});
    EXPECT_EQ(sync(), std::vector<std::string>{});

    // A line that is not three numbers ends the input; the lines after it are commands.
    sendAll({"YXBOARD", "7,7,1", "8,8", "DONE"});
    EXPECT_EQ(nextLine(), "ERROR x,y,who or DONE expected after BOARD");
    EXPECT_EQ(nextLine(), "UNKNOWN DONE");
    EXPECT_EQ(sync(), std::vector<std::string>{});

    GameBoard board;
    board.set({7, 7}, MINE);
    send("TURN 9,9");
    board.set({9, 9}, THEIRS);
    const SearchReply reply = awaitMove();
    expectSearchedPosition(reply, board);
    expectLegalMove(reply, board);
    endGame();
}

TEST_F(Search, CommandsAreRefusedWhileSearchingUntilYxStop) {
    launch();
    start(20);
    send("INFO MAX_DEPTH 100");
    GameBoard board(20, 20);
    send("TURN 10,10");
    board.set({10, 10}, THEIRS);
    const char* refused[] = {"TURN 2,2", "hello", "INFO MAX_DEPTH 3", "about", "START 15", "TAKEBACK 10,10"};
    for (const char* line : refused) send(line);
    for (const char* line : refused) {
        std::string upper = line;
        for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(nextLine(), "MESSAGE : BAD COMMAND " + upper + " IN SEARCH MODE");
    }
    send("YXSTOP");
    const SearchReply reply = awaitMove();
    expectSearchedPosition(reply, board);
    expectLegalMove(reply, board);
    EXPECT_EQ(sync(), std::vector<std::string>{});

    // Nothing refused took effect: 2,2 is free and the board is still 20 by 20. A YXSTOP with
    // no search running changes nothing either.
    send("YXSTOP");
    sendAll({"INFO MAX_DEPTH 3", "INFO TIMEOUT_TURN 1000"});
    send("TURN 2,2");
    board.set({2, 2}, THEIRS);
    const SearchReply next = awaitMove();
    expectSearchedPosition(next, board);
    expectLegalMove(next, board);
    endGame();
}

TEST_F(Search, EndDuringASearchSendsTheMoveAndExits) {
    launch();
    start(20);
    send("INFO MAX_DEPTH 100");
    send("TURN 10,10");
    send("END");
    GameBoard board(20, 20);
    board.set({10, 10}, THEIRS);
    const SearchReply reply = awaitMove(Millis(10000));
    expectLegalMove(reply, board);
    expectExitZero(Millis(5000));
}

TEST_F(Search, ClosedInputDuringASearchSendsTheMoveAndExits) {
    launch();
    start(20);
    send("INFO MAX_DEPTH 100");
    send("TURN 10,10");
    engine().closeInput();
    GameBoard board(20, 20);
    board.set({10, 10}, THEIRS);
    const SearchReply reply = awaitMove(Millis(10000));
    expectLegalMove(reply, board);
    expectExitZero(Millis(5000));
}

// The "multipv" numbers of the information lines just before the move.
std::vector<int> multiPvNumbers(const SearchReply& reply) {
    std::vector<int> numbers;
    for (auto it = reply.lines.rbegin() + 1; it != reply.lines.rend(); ++it) {
        if (it->rfind("MESSAGE depth ", 0) != 0) break;
        const size_t at = it->find(" multipv ");
        numbers.insert(numbers.begin(), at == std::string::npos ? 0 : std::atoi(it->c_str() + at + 9));
    }
    return numbers;
}

TEST_F(Search, YxNBestSearchesSeveralLinesUntilChanged) {
    launch();
    start(15);
    sendAll(QUICK_SEARCH);
    const std::vector<std::string> position = {"YXBOARD", "8,7,1", "7,7,2", "6,8,1", "7,9,2", "DONE"};
    GameBoard board;
    board.set({7, 7}, THEIRS);
    board.set({8, 7}, MINE);
    board.set({7, 9}, THEIRS);
    board.set({6, 8}, MINE);

    sendAll(position);
    send("YXNBEST 3");
    SearchReply reply = awaitMove();
    expectSearchedPosition(reply, board);
    EXPECT_EQ(multiPvNumbers(reply), (std::vector<int>{1, 2, 3}));

    // Refused counts leave three lines and still search.
    for (const char* line : {"YXNBEST 0", "YXNBEST -2", "YXNBEST 1,2", "YXNBEST"}) {
        sendAll(position);
        send(line);
        EXPECT_EQ(nextLine(), "ERROR bad PV count") << line;
        reply = awaitMove();
        expectSearchedPosition(reply, board);
        EXPECT_EQ(multiPvNumbers(reply), (std::vector<int>{1, 2, 3})) << line;
    }

    sendAll(position);
    send("YXNBEST 1");
    reply = awaitMove();
    EXPECT_EQ(multiPvNumbers(reply), (std::vector<int>{0}));
    GameBoard after = board;
    expectLegalMove(reply, after);
    endGame();
}

// --- Small boards with little or no room -------------------------------------------------------

// A full 5 by 5 board without a five: (x + 2y) mod 4 below 2 is the engine's, 13 stones to 12.
GameBoard fullSmallBoard() {
    GameBoard b(5, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) b.set({x, y}, (x + 2 * y) % 4 < 2 ? MINE : THEIRS);
    return b;
}

// Three empty cells: A = 0,2 where the engine makes five along y = 2, and B = 4,4 and
// C = 1,4 where nothing happens. Eleven stones each.
struct ThreeHoles {
    GameBoard board = fullSmallBoard();
    Cell a{0, 2}, b{4, 4}, c{1, 4};
    ThreeHoles() {
        board.set({2, 2}, MINE);
        board.set({3, 2}, MINE);
        board.set({4, 0}, THEIRS);
        for (Cell h : {a, b, c}) board.set(h, EMPTY);
    }
};

void expectCounts(const GameBoard& b, int mine, int theirs) {
    EXPECT_EQ(std::count(b.cells.begin(), b.cells.end(), MINE), mine);
    EXPECT_EQ(std::count(b.cells.begin(), b.cells.end(), THEIRS), theirs);
}

TEST_F(Search, SmallBoardLayoutsAreWhatTheTestsAssume) {
    const GameBoard full = fullSmallBoard();
    EXPECT_FALSE(full.hasFive(MINE));
    EXPECT_FALSE(full.hasFive(THEIRS));
    expectCounts(full, 13, 12);
    const ThreeHoles h;
    EXPECT_FALSE(h.board.hasFive(MINE));
    EXPECT_FALSE(h.board.hasFive(THEIRS));
    expectCounts(h.board, 11, 11);
    EXPECT_EQ(h.board.winningCells(MINE), std::vector<Cell>{h.a});
    EXPECT_EQ(h.board.winningCells(THEIRS), std::vector<Cell>{});
}

TEST_F(Search, NearlyFullBoardGetsItsLastEmptyCell) {
    launch();
    start(5);
    sendAll(QUICK_SEARCH);
    GameBoard board = fullSmallBoard();
    board.set({2, 1}, EMPTY);
    sendAll(boardLines(board, true));
    const SearchReply reply = awaitMove();
    ASSERT_TRUE(reply.move.has_value());
    EXPECT_EQ(*reply.move, (Cell{2, 1}));
    endGame();
}

TEST_F(Search, FullBoardIsAnsweredWithAnErrorInsteadOfAMove) {
    launch();
    start(5);
    sendAll(QUICK_SEARCH);
    sendAll(boardLines(fullSmallBoard(), true));
    const SearchReply reply = awaitMove(Millis(20000), true);
    ASSERT_FALSE(reply.lines.empty());
    EXPECT_EQ(reply.lines.back().rfind("ERROR ", 0), 0u) << "a move on a full board: " << reply.lines.back();
    const std::vector<std::string> after = sync();
    for (const std::string& l : after) EXPECT_FALSE(isMoveLine(l)) << "a move on a full board: " << l;
    endGame();
}

TEST_F(Search, BlockedCellsAreNotPlayed) {
    launch();
    start(5);
    sendAll(QUICK_SEARCH);
    const ThreeHoles h;
    sendAll({"YXBLOCK", cellText(h.a), "DONE"});
    EXPECT_EQ(sync(), std::vector<std::string>{});
    sendAll(boardLines(h.board, true));
    const SearchReply reply = awaitMove();
    ASSERT_TRUE(reply.move.has_value());
    EXPECT_TRUE(*reply.move == h.b || *reply.move == h.c) << "played " << cellText(*reply.move);

    // With every empty cell blocked the engine still plays an empty cell.
    sendAll({"YXBLOCK", cellText(h.b), cellText(h.c), "DONE"});
    sendAll(boardLines(h.board, true));
    const SearchReply last = awaitMove();
    ASSERT_TRUE(last.move.has_value());
    EXPECT_TRUE(*last.move == h.a || *last.move == h.b || *last.move == h.c) << "played " << cellText(*last.move);

    // Unblocked again, the five is played.
    sendAll({"YXBLOCKUNDO", cellText(h.a), "DONE"});
    sendAll(boardLines(h.board, true));
    const SearchReply won = awaitMove();
    ASSERT_TRUE(won.move.has_value());
    EXPECT_EQ(*won.move, h.a);
    endGame();
}

TEST_F(Search, BlockCoordinatesOutsideTheCellRangeAreRefused) {
    launch();
    start(5);
    sendAll(QUICK_SEARCH);
    const ThreeHoles h;
    // 32,2 and 4294967296,2 would stand for 0,2 once narrowed, the engine's five.
    for (const char* line : {"32,2", "-1,2", "2,32", "4294967296,2", "0,-30"}) {
        sendAll({"YXBLOCK", line, "DONE"});
        std::vector<std::string> replies = sync();
        ASSERT_FALSE(replies.empty()) << line << " was not refused";
        EXPECT_EQ(replies[0], "ERROR x,y or DONE expected after YXBLOCK") << line;
        // The reading may end at the refused line, leaving DONE to the dispatcher.
        if (replies.size() > 1) {
            EXPECT_EQ(replies[1], "UNKNOWN DONE");
        }
        EXPECT_LE(replies.size(), 2u);
    }
    sendAll(boardLines(h.board, true));
    const SearchReply reply = awaitMove();
    ASSERT_TRUE(reply.move.has_value());
    EXPECT_EQ(*reply.move, h.a);
    endGame();
}

} // namespace
} // namespace quoril::e2e
