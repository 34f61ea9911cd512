// The SWAP2 opening rule through the program: each step's answer on 15x15 and 20x20, and a real
// SWAP2 game between two processes that goes on with TURN to its end.
#include <sstream>

#include "tests/e2e/e2e_support.h"

namespace quoril::e2e {
namespace {

using Swap2 = E2ETest;

// The moves of an answer "x,y x,y ..."; empty for SWAP.
std::vector<Cell> movesOf(const std::string& answer) {
    std::vector<Cell> cells;
    if (answer == "SWAP") return cells;
    std::istringstream in(answer);
    for (std::string word; in >> word;) {
        const std::optional<Cell> c = parseMove(word);
        EXPECT_TRUE(c.has_value()) << answer;
        if (c) cells.push_back(*c);
    }
    return cells;
}

} // namespace

TEST_F(Swap2, EachStepOnBothSizes) {
    for (const int size : {15, 20}) {
        SCOPED_TRACE(size);
        launch();
        start(size);
        sendAll({"INFO TIMEOUT_TURN 1000", "INFO TIME_LEFT 100000", "INFO TIMEOUT_MATCH 100000"});
        // No stone: an opening of three stones, nothing placed.
        const Swap2Answer open = swap2(engine(), {}, scaled(Millis(5000)));
        const std::vector<Cell> opening = movesOf(open.line);
        ASSERT_EQ(opening.size(), 3u) << open.line;
        GameBoard board(size, size);
        for (Cell c : opening) {
            EXPECT_TRUE(board.emptyAt(c)) << cellText(c);
            board.set(c, THEIRS);
        }
        // Four stones: no answer at all.
        send("START " + std::to_string(size));
        EXPECT_EQ(nextLine(), "OK");
        sendAll({"SWAP2BOARD", "7,7", "8,8", "7,9", "9,9", "DONE"});
        EXPECT_EQ(sync(), std::vector<std::string>{});
        // Three stones: SWAP, one stone or two, on free cells, within the turn.
        send("START " + std::to_string(size));
        EXPECT_EQ(nextLine(), "OK");
        const Swap2Answer second = swap2(engine(), opening, scaled(Millis(5000)));
        const std::vector<Cell> added = movesOf(second.line);
        EXPECT_TRUE(second.line == "SWAP" || added.size() == 1 || added.size() == 2) << second.line;
        for (Cell c : added) EXPECT_TRUE(board.emptyAt(c)) << cellText(c);
        EXPECT_LT(second.took, scaled(Millis(1000))) << second.line;
        // Five stones: SWAP or one stone.
        send("START " + std::to_string(size));
        EXPECT_EQ(nextLine(), "OK");
        std::vector<Cell> five = opening;
        for (Cell c : {Cell{1, 1}, Cell{size - 2, size - 2}}) five.push_back(c);
        const Swap2Answer third = swap2(engine(), five, scaled(Millis(5000)));
        EXPECT_TRUE(third.line == "SWAP" || movesOf(third.line).size() == 1) << third.line;
        EXPECT_LT(third.took, scaled(Millis(1000))) << third.line;
        endGame();
    }
}

// Engine A proposes, engine B decides with a real search, A decides on five stones when B offers
// two, and the game goes on with TURN between the two processes until a five or a full board.
TEST_F(Swap2, ARealGameBetweenTwoProcesses) {
    const std::vector<std::string> setup = {"START 15", "INFO TIMEOUT_TURN 1000", "INFO TIME_LEFT 200000",
                                            "INFO TIMEOUT_MATCH 200000"};
    EngineProcess& a = launch();
    std::filesystem::create_directories(workDir() / "b");
    EngineProcess b(programPath(), {}, (workDir() / "b").string());
    ASSERT_TRUE(b.started()) << b.startError();
    for (EngineProcess* e : {&a, &b}) {
        for (const std::string& l : setup) e->send(l);
        EXPECT_EQ(e->readLine(scaled(Millis(5000))).value_or(""), "OK");
    }

    // Real colours: black moves first; who holds black follows the answers.
    GameBoard board;  // MINE: black, THEIRS: white
    std::vector<Cell> stones;
    const std::vector<Cell> opening = movesOf(swap2(a, {}, scaled(Millis(5000))).line);
    ASSERT_EQ(opening.size(), 3u);
    for (size_t i = 0; i < 3; ++i) board.set(opening[i], i % 2 == 0 ? MINE : THEIRS);
    stones = opening;
    EngineProcess* black = &a;
    EngineProcess* white = &b;
    bool whiteToMove = true;

    const Swap2Answer second = swap2(b, stones, scaled(Millis(5000)));
    EXPECT_LT(second.took, scaled(Millis(1000)));
    const std::vector<Cell> added = movesOf(second.line);
    if (second.line == "SWAP") {
        std::swap(black, white);  // B takes black; white (A) moves the fourth stone
    } else if (added.size() == 1) {
        board.set(added[0], THEIRS);  // B plays white's fourth stone; black moves
        stones.push_back(added[0]);
        whiteToMove = false;
    } else {
        ASSERT_EQ(added.size(), 2u) << second.line;
        board.set(added[0], THEIRS);
        board.set(added[1], MINE);
        stones.push_back(added[0]);
        stones.push_back(added[1]);
        const Swap2Answer third = swap2(a, stones, scaled(Millis(5000)));
        EXPECT_LT(third.took, scaled(Millis(1000)));
        const std::vector<Cell> sixth = movesOf(third.line);
        if (third.line == "SWAP") {
            // A takes white, whose sixth stone it now owes: B holds black.
            std::swap(black, white);
            black = &b;
            white = &a;
        } else {
            ASSERT_EQ(sixth.size(), 1u) << third.line;
            // A plays white's sixth stone and holds white; B is black.
            ASSERT_TRUE(board.emptyAt(sixth[0]));
            board.set(sixth[0], THEIRS);
            stones.push_back(sixth[0]);
            black = &b;
            white = &a;
            whiteToMove = false;
        }
    }

    // The opening is decided; the rest of the game is played at a faster pace.
    for (EngineProcess* e : {&a, &b}) e->send("INFO TIMEOUT_TURN 100");
    // From here each side gets the whole position once (BOARD with owners), then TURN.
    auto ownerLines = [&](EngineProcess* e) {
        std::vector<std::string> lines = {"BOARD"};
        for (int y = 0; y < board.height; ++y)
            for (int x = 0; x < board.width; ++x) {
                const char s = board.at({x, y});
                if (s == EMPTY) continue;
                const bool own = (s == MINE) == (e == black);
                lines.push_back(cellText({x, y}) + (own ? ",1" : ",2"));
            }
        lines.push_back("DONE");
        return lines;
    };
    bool first[2] = {true, true};
    std::optional<Cell> last;
    for (int turn = 0; turn < 225 && !HasFailure(); ++turn) {
        EngineProcess* mover = whiteToMove ? white : black;
        const int side = mover == &a ? 0 : 1;
        if (first[side] || !last) {
            for (const std::string& l : ownerLines(mover)) mover->send(l);
            first[side] = false;
        } else {
            mover->send("TURN " + cellText(*last));
        }
        const auto got = mover->readUntil(isMoveLine, scaled(Millis(3000)));
        ASSERT_TRUE(got.found) << "no move";
        const Cell m = *parseMove(got.lines.back());
        ASSERT_TRUE(board.emptyAt(m)) << cellText(m);
        const char s = whiteToMove ? THEIRS : MINE;
        board.set(m, s);
        if (board.fiveThrough(m, s) || board.emptyCells().empty()) break;
        last = m;
        whiteToMove = !whiteToMove;
    }
    EXPECT_TRUE(board.hasFive(MINE) || board.hasFive(THEIRS) || board.emptyCells().empty());
    b.send("END");
    const auto exitB = b.waitExit(scaled(Millis(10000)));
    EXPECT_TRUE(exitB && exitB->ok());
    endGame();
}

} // namespace quoril::e2e
