// Searches begun by the engine's commands: the move they play, the blocking searches, and the
// ponder searches with their hits, misses and stale ponder lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontend/engine.h"
#include "search/worker.h"
#include "tests/frontend/frontend_fixture.h"

using namespace quoril;
using Lines = std::vector<std::string>;

namespace {

size_t countMoveLines(const Lines& lines, const Board& board) {
    uint32_t x, y;
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return test::readMoveLine(l, board, x, y); }));
}

// The board drawings of finished searches among the lines.
size_t drawingCount(const Lines& lines) {
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.rfind("DEBUG Board Search", 0) == 0; }));
}

// A full 5 by 5 board on which neither colour has five in a row anywhere.
std::vector<std::string> fullBoardLines() {
    std::vector<std::string> lines;
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 5; ++y)
            lines.push_back(std::to_string(x) + "," + std::to_string(y) + "," + ((x + 2 * y) % 4 < 2 ? "1" : "2"));
    lines.push_back("DONE");
    return lines;
}

} // namespace

// --- Searches begun by commands ----------------------------------------------------------------

TEST(EngineSearchConcurrent, TurnUnderANodeLimitPlaysOnAnEmptyCell) {
    struct Case {
        const char* name;
        uint64_t threads;
        std::vector<uint32_t> blocked;
        int64_t expectX, expectY;  // -1: any empty cell
    } cases[] = {
        {"one worker", 1, {}, -1, -1},
        {"three workers", 3, {}, -1, -1},
        // Every cell blocked but two corners: the search has no move, the engine still plays.
        {"all but two corners blocked", 1, {}, 0, 0},
    };
    for (Case& c : cases) {
        auto engine = test::quietEngine(15, c.threads);
        if (c.expectX == 0)
            for (uint32_t x = 0; x < 15; ++x)
                for (uint32_t y = 0; y < 15; ++y)
                    if (!(x == 0 && y == 0) && !(x == 14 && y == 14)) engine->blockList.push_back(x << 5 | y);
        engine->handleInfo("MAX_NODE 3000");
        test::capturedLines([&] { engine->handlePlay("7,7"); });
        const Lines lines = test::capturedLines([&] {
            EXPECT_EQ(engine->handleCommand("turn 8,7"), 1);
            test::waitForSearch();
        });
        ASSERT_FALSE(lines.empty()) << c.name;
        uint32_t x = 99, y = 99;
        ASSERT_TRUE(test::readMoveLine(lines.back(), *engine->board, x, y)) << c.name << ": " << lines.back();
        EXPECT_EQ(countMoveLines(lines, *engine->board), 1u) << c.name;
        EXPECT_FALSE((x == 7 && y == 7) || (x == 8 && y == 7)) << c.name;
        if (c.expectX >= 0) {
            EXPECT_EQ(x, uint32_t(c.expectX)) << c.name;
            EXPECT_EQ(y, uint32_t(c.expectY)) << c.name;
        }
        EXPECT_EQ(test::cellAt(*engine, x, y), COLOUR_X) << c.name;
        EXPECT_EQ(engine->board->moveCount, 3u) << c.name;
        EXPECT_TRUE(engine->board->isConsistent()) << c.name;
        EXPECT_FALSE(engine->searching.load()) << c.name;
        for (const std::string& l : lines) EXPECT_EQ(l.rfind("ERROR", 0), std::string::npos) << c.name << ": " << l;
    }
}

TEST(EngineSearch, RealtimeLinesOnlyInExtendedModeWithDetailAndNoPonderSearch) {
    const struct {
        bool extended, detail, pondering;
    } cases[] = {
        {true, true, false}, {false, true, false}, {true, false, false}, {true, true, true},
    };
    for (const auto& c : cases) {
        auto engine = test::quietEngine(15);
        engine->board->extendedProtocol = c.extended ? 1 : 0;
        engine->showDetail = c.detail;
        engine->pondering = c.pondering;
        SearchReport report;
        report.board = engine->board.get();
        const Lines lines = test::capturedLines([&] { engine->iterationEnded(report, squareOf(3, 4) | COLOUR_X); });
        const bool shown = c.extended && c.detail && !c.pondering;
        const Lines want = {"MESSAGE ", "MESSAGE REALTIME REFRESH", "MESSAGE REALTIME BEST 3,4"};
        EXPECT_EQ(lines, shown ? want : Lines{}) << c.extended << c.detail << c.pondering;
    }

    // Through a search: one BEST line for each iteration, none once detail is off.
    for (const bool detail : {true, false}) {
        auto engine = test::quietEngine(15);
        engine->handleInfo("MAX_DEPTH 4");
        engine->handleInfo(detail ? "SHOW_DETAIL 1" : "SHOW_DETAIL 0");
        engine->board->extendedProtocol = 1;
        test::capturedLines([&] { engine->handlePlay("7,7"); });
        const Lines lines = test::capturedLines([&] {
            engine->handleCommand("TURN 8,8");
            test::waitForSearch();
        });
        const auto count = [&](const char* prefix) {
            return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
        };
        EXPECT_EQ(count("MESSAGE REALTIME BEST "), detail ? 4 : 0) << detail;
        EXPECT_EQ(count("MESSAGE REALTIME REFRESH"), count("MESSAGE REALTIME BEST ")) << detail;
    }
}

TEST(EngineSearchConcurrent, ARunningSearchRefusesCommandsAndStopsOnEndOrYxStop) {
    for (const char* stopper : {"END", "YXSTOP"}) {
        // No INFO at all: depth 28 and no clock, so the search runs until it is stopped.
        auto engine = test::quietEngine(15, 2);
        test::capturedLines([&] { engine->handlePlay("7,7"); });
        int result = -1;
        const Lines lines = test::capturedLines([&] {
            engine->handleCommand("TURN 8,8");
            EXPECT_TRUE(engine->searching.load());
            engine->handleCommand("TURN 9,9");
            engine->handleCommand("INFO MAX_NODE 1");
            result = engine->handleCommand(stopper);
            test::waitForSearch();
        });
        EXPECT_EQ(result, std::string(stopper) == "END" ? 0 : 1) << stopper;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "MESSAGE : BAD COMMAND TURN 9,9 IN SEARCH MODE"), 1) << stopper;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "MESSAGE : BAD COMMAND INFO MAX_NODE 1 IN SEARCH MODE"), 1)
            << stopper;
        EXPECT_EQ(engine->settings.maxNodes, 0) << stopper;
        EXPECT_EQ(test::cellAt(*engine, 9, 9), 0u) << stopper;
        EXPECT_EQ(countMoveLines(lines, *engine->board), 1u) << stopper;
        EXPECT_EQ(engine->board->moveCount, 3u) << stopper;
        EXPECT_FALSE(engine->searching.load()) << stopper;
    }
}

TEST(EngineSearchConcurrent, AFullBoardIsAnsweredWithAnErrorLine) {
    auto engine = test::quietEngine(5);
    for (const std::string& line : fullBoardLines()) engine->feedInput(line);
    const Lines lines = test::capturedLines([&] {
        engine->handleCommand("BOARD");
        test::waitForSearch();
    });
    ASSERT_EQ(engine->board->moveCount, 25u);
    ASSERT_FALSE(engine->board->hasFive());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ERROR no empty cell to play");
    EXPECT_EQ(countMoveLines(lines, *engine->board), 0u);
    EXPECT_FALSE(engine->searching.load());
}

TEST(EngineSearchConcurrent, BlockingSearchesLeaveTheStonesAsTheyWere) {
    for (const bool halve : {false, true}) {
        auto engine = test::quietEngine(15);
        engine->handleInfo("TIMEOUT_TURN 200");
        engine->handleInfo("TIME_LEFT 5000");
        engine->handleInfo("PONDERING 1");
        // A blocking search is bounded by the clock alone, so what it finds must not depend on how
        // far it gets: O's four (3,3 to 6,6, X on 2,2) leaves X the one move 7,7, which makes X's
        // own four (7,4 to 7,7, O on 7,3) and so forces O to 7,8. A single root move ends the
        // search after its first iteration, whose line already holds the forced reply, whatever
        // the load on the machine.
        for (const char* line : {"TURN 3,3", "PLAY 2,2", "TURN 4,4", "PLAY 7,4", "TURN 5,5", "PLAY 7,5", "TURN 7,3",
                                 "PLAY 7,6", "TURN 6,6"})
            test::capturedLines([&] {
                const ParsedCommand command = parseCommand(line);
                command.id == CMD_PLAY ? engine->handlePlay(command.args) : engine->handleTurnMove(command.args);
            });
        auto want = test::newBoard(15, 15);
        for (uint64_t i = 0; i < engine->board->moveCount; ++i) want->makeMove(engine->board->history[i]);

        int64_t packed = 0;
        const Lines lines = test::capturedLines([&] { packed = engine->searchBlocking(halve); });
        const uint32_t move = uint32_t(packed);
        EXPECT_EQ(countMoveLines(lines, *engine->board), 0u);  // no detail: no move line
        EXPECT_TRUE(*engine->board == *want) << "halve " << halve;
        EXPECT_EQ(engine->board->moveCount, want->moveCount);
        EXPECT_EQ(engine->board->hash(), want->hash());
        EXPECT_EQ(engine->board->sideToMove, want->sideToMove);  // the side to move comes back too
        EXPECT_TRUE(engine->board->isConsistent());
        EXPECT_EQ(squareOf(move), squareOf(7, 7));
        EXPECT_EQ(test::cellAt(*engine, 7, 7), 0u);
        EXPECT_EQ(int32_t(packed >> 32), Pool.lead()->previousScore);
        EXPECT_EQ(Pool.lead()->completedDepth, 1);  // ended by its single move, not by the clock
        EXPECT_TRUE(engine->ponderAccepted.load());
        EXPECT_FALSE(engine->searching.load());
        // A turn of 200 ms is searched for at most 200 - 10 - 200/32 ms.
        EXPECT_EQ(currentLimits.turnTime, halve ? 92 : 184);
        EXPECT_EQ(currentLimits.depth, 0);
        EXPECT_EQ(currentLimits.nodes, 0);
        // Its ponder line belongs to a position that no longer stands (the move is gone): dropped.
        EXPECT_EQ(test::queuedLines(*engine), Lines{"PONDER 7,8"});
        EXPECT_EQ(test::capturedLines([&] { engine->handleCommand(engine->nextLine()); }), Lines{});
        EXPECT_FALSE(engine->searching.load());
        EXPECT_EQ(engine->board->moveCount, want->moveCount);

        // thinkAndWait keeps its move and sends it; its ponder line still fits the position.
        const Lines kept = test::capturedLines([&] { engine->thinkAndWait(); });
        uint32_t x, y;
        ASSERT_FALSE(kept.empty());
        ASSERT_TRUE(test::readMoveLine(kept.back(), *engine->board, x, y)) << kept.back();
        EXPECT_EQ(x, 7u);
        EXPECT_EQ(y, 7u);
        EXPECT_EQ(test::cellAt(*engine, x, y), COLOUR_X);
        EXPECT_EQ(engine->board->moveCount, want->moveCount + 1);
        ASSERT_EQ(test::queuedLines(*engine), Lines{"PONDER 7,8"});
        test::capturedLines([&] { engine->handleCommand(engine->nextLine()); });
        EXPECT_TRUE(engine->pondering.load());
        EXPECT_EQ(engine->board->moveCount, want->moveCount + 2);
        int result = -1;
        const Lines ended = test::capturedLines([&] { result = engine->handleCommand("END"); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(countMoveLines(ended, *engine->board), 0u);
        EXPECT_EQ(engine->board->moveCount, want->moveCount + 1);
    }
}

TEST(EngineSearchConcurrent, BlockingSearchesUseTheTurnAsAMoveDoes) {
    struct Case {
        const char* name;
        std::vector<const char*> settings;
        int32_t turnTime, timeLeft, depth;
    } cases[] = {
        // A turn alone: to the depth limit within the turn, as after TURN.
        {"a turn alone", {"TIMEOUT_TURN 200"}, 184, 0, 28},
        {"a turn and a node limit", {"TIMEOUT_TURN 200", "MAX_NODE 1000"}, 184, 0, 28},
        // A match clock: managed by the clock within the turn.
        {"a turn and time left", {"TIMEOUT_TURN 200", "TIME_LEFT 5000"}, 184, 4990, 0},
        // No turn time: a budget of 1 ms, whatever the time left.
        {"turn 0 and the largest time left", {"TIMEOUT_TURN 0", "TIMEOUT_MATCH 0", "TIME_LEFT 2147483647"}, 0,
         2147483637, 0},
        // A turn or a clock of 10 ms or less: the least budget, 1 ms.
        {"a turn of 10 ms", {"TIMEOUT_TURN 10"}, 1, 0, 28},
        {"a clock of 10 ms left", {"TIMEOUT_TURN 5000", "TIME_LEFT 10"}, 4834, 1, 0},
        {"no setting", {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto engine = test::quietEngine(15);
        for (const char* setting : c.settings) engine->handleInfo(setting);
        test::capturedLines([&] { engine->handleTurnMove("7,7"); });
        const int64_t t0 = steadyMillis();
        test::capturedLines([&] { engine->searchBlocking(false); });
        const int64_t took = steadyMillis() - t0;
        EXPECT_EQ(currentLimits.turnTime, c.turnTime) << c.name;
        EXPECT_EQ(currentLimits.timeLeft, c.timeLeft) << c.name;
        EXPECT_EQ(currentLimits.depth, c.depth) << c.name;
        EXPECT_EQ(currentLimits.nodes, 0) << c.name;
        // Within the turn, with room for a loaded machine; at once without a turn.
        EXPECT_LE(took, int64_t(c.turnTime) + 1000) << c.name;
        EXPECT_EQ(engine->board->moveCount, 1u) << c.name;
    }
}

// --- Pondering ---------------------------------------------------------------------------------

TEST(EnginePonderConcurrent, PonderThatCannotStartDoesNothing) {
    struct Case {
        const char* name;
        const char* line;
        bool accepted;
        Lines replies;
    } cases[] = {
        {"a taken cell", "PONDER 7,7", true, {}},
        {"off the board", "PONDER 15,3", true, {"ERROR bad coordinates"}},
        {"no pair", "PONDER 7", true, {"ERROR bad coordinates"}},
        {"not accepted", "PONDER 8,8", false, {}},
    };
    for (const Case& c : cases) {
        auto engine = test::quietEngine(15);
        test::capturedLines([&] { engine->handlePlay("7,7"); });
        engine->ponderAccepted = c.accepted;
        const uint64_t hash = engine->board->hash();
        EXPECT_EQ(test::capturedLines([&] { EXPECT_EQ(engine->handleCommand(c.line), 1); }), c.replies) << c.name;
        EXPECT_FALSE(engine->searching.load()) << c.name;
        EXPECT_FALSE(engine->pondering.load()) << c.name;
        EXPECT_EQ(engine->pendingPonderMove, 0u) << c.name;
        EXPECT_EQ(engine->board->hash(), hash) << c.name;
        EXPECT_EQ(engine->board->moveCount, 1u) << c.name;
    }
}

TEST(EnginePonderConcurrent, APonderLineForAnOldPositionIsDropped) {
    struct Case {
        const char* name;
        std::vector<const char*> between;  // commands handled after the line was queued
        bool ponders;
    } cases[] = {
        {"the position as queued", {}, true},
        {"another move", {"PLAY 1,1"}, false},
        {"a take-back", {"TAKEBACK 7,7"}, false},
        // What a SWAP2 answer does with its blocking search's stone: the same position again.
        {"the stone taken back and placed again", {"TAKEBACK 7,7", "PLAY 7,7"}, true},
        {"another stone in its place", {"TAKEBACK 7,7", "PLAY 7,8"}, false},
        {"a new game", {"RESTART"}, false},
        {"a new board", {"START 15"}, false},
        {"a new board of another size with the same stone", {"START 16", "PLAY 7,7"}, false},
        {"a setting only", {"INFO TIMEOUT_TURN 300"}, true},
        {"a refused stone", {"PLAY 7,7"}, true},
    };
    for (const Case& c : cases) {
        auto engine = test::quietEngine(15);
        test::capturedLines([&] { engine->handlePlay("7,7"); });
        engine->queuePonder(squareOf(8, 8) | COLOUR_O);
        for (const char* line : c.between) test::capturedLines([&] { engine->handleCommand(line); });
        const uint64_t moves = engine->board->moveCount;
        const Lines replies = test::capturedLines([&] { engine->handleCommand(engine->nextLine()); });
        EXPECT_EQ(replies, Lines{}) << c.name;
        EXPECT_EQ(engine->pondering.load(), c.ponders) << c.name;
        EXPECT_EQ(engine->searching.load(), c.ponders) << c.name;
        if (!c.ponders) {
            EXPECT_EQ(engine->pendingPonderMove, 0u) << c.name;
            EXPECT_EQ(test::cellAt(*engine, 8, 8), 0u) << c.name;
            EXPECT_EQ(engine->board->moveCount, moves) << c.name;
            continue;
        }
        EXPECT_EQ(engine->pendingPonderMove, squareOf(8, 8) | COLOUR_O) << c.name;
        EXPECT_EQ(test::cellAt(*engine, 8, 8), COLOUR_O) << c.name;
        // END stops the ponder search, which sends no move, and takes the guessed stone back.
        const Lines ended = test::capturedLines([&] { EXPECT_EQ(engine->handleCommand("END"), 0); });
        EXPECT_EQ(countMoveLines(ended, *engine->board), 0u) << c.name;
        EXPECT_EQ(test::cellAt(*engine, 8, 8), 0u) << c.name;
        EXPECT_EQ(engine->board->moveCount, moves) << c.name;
        EXPECT_FALSE(engine->searching.load()) << c.name;
        EXPECT_FALSE(engine->pondering.load()) << c.name;
    }
}

TEST(EnginePonderConcurrent, AStalePonderLineLeavesTheRunningPonderSearchAlone) {
    auto engine = test::quietEngine(15);
    engine->handleInfo("MAX_NODE 20000");
    test::capturedLines([&] { engine->handlePlay("7,7"); });
    // Queued for the position before the ponder search's guess (as a SWAP2 answer queues one for
    // each of its searches), and taken while that search runs.
    engine->queuePonder(squareOf(9, 9) | COLOUR_O);
    EXPECT_EQ(test::capturedLines([&] { engine->handleCommand("PONDER 8,8"); }), Lines{});
    ASSERT_TRUE(engine->pondering.load());
    EXPECT_EQ(test::capturedLines([&] { engine->handleCommand(engine->nextLine()); }), Lines{});
    EXPECT_TRUE(engine->pondering.load());
    EXPECT_EQ(engine->pendingPonderMove, squareOf(8, 8) | COLOUR_O);
    EXPECT_EQ(test::cellAt(*engine, 8, 8), COLOUR_O);
    EXPECT_EQ(test::cellAt(*engine, 9, 9), 0u);
    // The hit still finds the ponder search and plays its move.
    const Lines played = test::capturedLines([&] {
        engine->handleCommand("TURN 8,8");
        test::waitForSearch();
    });
    EXPECT_EQ(countMoveLines(played, *engine->board), 1u);
    EXPECT_EQ(drawingCount(played), 1u);
    EXPECT_EQ(engine->board->moveCount, 3u);
    EXPECT_FALSE(engine->pondering.load());
}

TEST(EnginePonderConcurrent, HitMissAndCommandsDuringAPonderSearch) {
    struct Case {
        const char* name;
        std::vector<const char*> lines;  // handled while the ponder search on 8,8 runs
        Lines replies;                   // what the main thread answers to them
        bool guessStays;                 // O on 8,8 afterwards
        uint32_t otherO;                 // a further O stone afterwards, or 0
        uint64_t moveLines;              // move lines sent in all
    } cases[] = {
        {"hit", {"TURN 8,8"}, {}, true, 0, 1},
        {"miss", {"TURN 9,9"}, {}, false, 9 << 5 | 9, 1},
        {"malformed TURN", {"TURN 9"}, {"ERROR bad coordinates", "ERROR bad coordinates"}, false, 0, 1},
        {"a setting, then the hit", {"INFO TIMEOUT_TURN 300", "TURN 8,8"}, {}, true, 0, 1},
        {"a rebuilding setting", {"INFO THREAD_NUM 2"}, {}, false, 0, 0},
        {"another command", {"YXSHOWINFO"}, {"MESSAGE INFO MAX_THREAD_NUM 12", "MESSAGE INFO MAX_HASH_SIZE 26"},
         false, 0, 0},
    };
    for (const Case& c : cases) {
        auto engine = test::quietEngine(15, 2);
        engine->handleInfo("MAX_NODE 20000");
        test::capturedLines([&] { engine->handlePlay("7,7"); });
        EXPECT_EQ(test::capturedLines([&] { engine->handleCommand("PONDER 8,8"); }), Lines{}) << c.name;
        ASSERT_TRUE(engine->pondering.load()) << c.name;
        ASSERT_EQ(test::cellAt(*engine, 8, 8), COLOUR_O) << c.name;

        // One capture for the whole exchange: the lead writes while the main thread handles lines.
        const Lines all = test::capturedLines([&] {
            for (const char* line : c.lines) engine->handleCommand(line);
            test::waitForSearch();
        });
        // What the main thread answered: every line but the search's own and the move.
        Lines replies;
        for (const std::string& l : all) {
            uint32_t x, y;
            const bool searchLine = l.rfind("DEBUG ", 0) == 0 ||
                                    (l.rfind("MESSAGE ", 0) == 0 && l.rfind("MESSAGE INFO ", 0) != 0);
            if (!searchLine && !test::readMoveLine(l, *engine->board, x, y)) replies.push_back(l);
        }
        EXPECT_EQ(replies, c.replies) << c.name;
        EXPECT_EQ(countMoveLines(all, *engine->board), c.moveLines) << c.name;
        EXPECT_EQ(test::cellAt(*engine, 8, 8) == COLOUR_O, c.guessStays) << c.name;
        if (c.otherO != 0) {
            EXPECT_EQ(test::cellAt(*engine, squareX(c.otherO), squareY(c.otherO)), COLOUR_O) << c.name;
        }
        EXPECT_FALSE(engine->pondering.load()) << c.name;
        EXPECT_FALSE(engine->searching.load()) << c.name;
        EXPECT_EQ(engine->pendingPonderMove, 0u) << c.name;
        EXPECT_TRUE(engine->board->isConsistent()) << c.name;
        const uint64_t stones = 1 + (c.guessStays ? 1 : 0) + (c.otherO != 0 ? 1 : 0) + c.moveLines;
        EXPECT_EQ(engine->board->moveCount, stones) << c.name;
        if (c.moveLines == 1) {
            uint32_t x = 0, y = 0;
            const auto move = std::find_if(all.begin(), all.end(),
                                           [&](const std::string& l) { return test::readMoveLine(l, *engine->board, x, y); });
            ASSERT_NE(move, all.end());
            EXPECT_EQ(test::cellAt(*engine, x, y), COLOUR_X) << c.name;
        }
    }
    EXPECT_EQ(Pool.count, 2u);
}
