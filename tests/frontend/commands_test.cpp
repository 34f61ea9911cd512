/*
 * Tests the command layer: how `startsWithWord` decides a line begins with a command word, how
 * `parseCommand` turns a line into a `CommandId` with its trimmed arguments, and how
 * `Engine::handleCommand` dispatches lines. The dispatcher tests cover unknown lines, fixed
 * replies, the extended-protocol flag, new games, refusals during a search and NBEST counts. They
 * share the global `Pool` (its lead worker and stop flag), so a test can leave state for the next:
 * the YXSTOP case, for example, leaves `Pool.stop` raised.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/engine.h"
#include "tests/frontend/frontend_fixture.h"

using namespace quoril;
using Lines = std::vector<std::string>;

// --- The command table -------------------------------------------------------------------------

TEST(CommandTable, StartsWithWordNeedsABlankOrTheEnd) {
    // A word matches only when the text begins with it exactly and then ends or has a plain space.
    // So "TURN\t7,7", "TURN7,7", " TURN" and "YXBLOCKRESET" against "YXBLOCK" all fail.
    struct Case {
        const char* text;
        const char* word;
        bool starts;
    } cases[] = {
        {"TURN 7,7", "TURN", true},
        {"TURN", "TURN", true},
        {"TURN ", "TURN", true},
        {"TURN\t7,7", "TURN", false},  // a tab is no blank here
        {"TURN7,7", "TURN", false},
        {"TURNX", "TURN", false},
        {"TUR", "TURN", false},
        {"", "TURN", false},
        {" TURN", "TURN", false},
        {"YXBLOCKRESET", "YXBLOCK", false},
        {"YXBLOCK 1,1", "YXBLOCK", true},
        {"ABOUTX", "ABOUT", false},
        {"STARTX", "START", false},
    };
    // The streamed text and word name the failing case in the test output.
    for (const Case& c : cases) EXPECT_EQ(startsWithWord(c.text, c.word), c.starts) << '"' << c.text << "\" " << c.word;
}

TEST(CommandTable, NamesThatBeginOtherNamesAndTheTrimmedRest) {
    // The families in which one name begins another, or ends one: the table's order must not
    // let the shorter one take the longer.
    struct Case {
        const char* name;
        CommandId id;
    } cases[] = {
        {"BOARD", CMD_BOARD},
        {"YXBOARD", CMD_YXBOARD},
        {"SWAP2BOARD", CMD_SWAP2BOARD},
        {"START", CMD_START},
        {"RESTART", CMD_RESTART},
        {"RECTSTART", CMD_RECTSTART},
        {"YXBLOCK", CMD_YXBLOCK},
        {"YXBLOCKRESET", CMD_YXBLOCKRESET},
        {"YXBLOCKUNDO", CMD_YXBLOCKUNDO},
        {"YXSHOWINFO", CMD_YXSHOWINFO},
        {"YXSHOWFORBID", CMD_YXSHOWFORBID},
        {"TURN", CMD_TURN},
        {"TAKEBACK", CMD_TAKEBACK},
        {"PONDER", CMD_PONDER},
        {"END", CMD_END},
    };
    // Each name is tried three ways. Bare, it has empty args. With two blanks before and a blank
    // and tab after, it yields "7,8", so both ends are trimmed, the tab included. With "A  B"
    // after it, the inner double blank survives.
    for (const Case& c : cases) {
        const std::string name = c.name;
        // A structured binding over an initializer list of (line, expected args) pairs; only the
        // first pair needs its type written out.
        for (const auto& [line, args] : {std::pair<std::string, std::string>{name, ""},
                                         {name + "  7,8 \t", "7,8"},
                                         {name + " A  B", "A  B"}}) {
            const ParsedCommand parsed = parseCommand(line);
            EXPECT_EQ(parsed.id, c.id) << '"' << line << '"';
            EXPECT_EQ(parsed.args, args) << '"' << line << '"';
        }
    }
}

// Lowercase, leading blanks, a tab separator and extra letters after a name all give `CMD_NONE`.
// Args are then empty even when the line had text after the would-be word.
TEST(CommandTable, LinesThatNameNoCommand) {
    for (const char* line : {"", " ", "ABOUTX", "TURN\t7,7", "TURN7,7", "STARTX 15", "ENDX", "YXBLOCKX",
                             "SWAP2BOARDS", "turn 7,7", " TURN 7,7", "X TURN 7,7"}) {
        const ParsedCommand parsed = parseCommand(line);
        EXPECT_EQ(parsed.id, CMD_NONE) << '"' << line << '"';
        EXPECT_EQ(parsed.args, "") << '"' << line << '"';
    }
}

// --- The dispatcher ----------------------------------------------------------------------------

TEST(Dispatcher, UnknownLinesAreEchoedInUpperCase) {
    // `parseCommand` rejects lowercase, yet these lowercase lines reach the UNKNOWN reply in upper
    // case. So the dispatcher upper-cases a line before matching it and echoes that form.
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"foo bar", "UNKNOWN FOO BAR"},
        {"", "UNKNOWN "},
        {"aboutx", "UNKNOWN ABOUTX"},
        {"turn\t7,7", "UNKNOWN TURN\t7,7"},
        {"startx 15", "UNKNOWN STARTX 15"},
        {"yxblockx", "UNKNOWN YXBLOCKX"},
    };
    // One engine serves every case; the `moveCount` and `extendedProtocol` checks show an unknown
    // line changes neither. A result of 1 means keep reading lines; END alone returns 0.
    auto engine = test::quietEngine(15);
    for (const Case& c : cases) {
        int result = -1;
        EXPECT_EQ(test::capturedLines([&] { result = engine->handleCommand(c.line); }), Lines{c.reply}) << c.line;
        EXPECT_EQ(result, 1);
        EXPECT_EQ(engine->board->moveCount, 0u);
        EXPECT_EQ(engine->board->extendedProtocol, 0u) << c.line;
    }
}

TEST(Dispatcher, FixedRepliesAndSilentCommands) {
    auto engine = test::quietEngine(15);
    // The ABOUT reply is captured once and reused as the expected reply below. Here `rfind(prefix,
    // 0) == 0` is a starts-with test, so only the version's leading part is fixed.
    const Lines about = test::capturedLines([&] { engine->sendAbout(); });
    ASSERT_EQ(about.size(), 1u);
    EXPECT_EQ(about[0].rfind("name=\"Quoril\", version=\"1.0.5-HEAD-", 0), 0u) << about[0];
    struct Case {
        const char* line;
        Lines replies;
        uint32_t extended;  // the mode afterwards, from a board that was not in it
    } cases[] = {
        {"about", about, 0},
        {"ABOUT with any text", about, 0},
        {"yxshowinfo", {"MESSAGE INFO MAX_THREAD_NUM 12", "MESSAGE INFO MAX_HASH_SIZE 26"}, 1},
        {"PARAMS 0101", {}, 0},
        {"EVAL", {}, 0},
        {"INFO RULE 1", {}, 0},
        {"YXBLOCKRESET", {}, 1},
        {"YXSWAP2STEP2", {}, 1},
        {"YXHASHCLEAR", {}, 1},
        {"YXSTOP", {}, 1},
    };
    // The mode is cleared before each case, so each case shows whether that command alone turns
    // extended mode on. In the table the YX commands do and ABOUT, PARAMS, EVAL and INFO do not.
    for (const Case& c : cases) {
        engine->board->extendedProtocol = 0;
        int result = -1;
        EXPECT_EQ(test::capturedLines([&] { result = engine->handleCommand(c.line); }), c.replies) << c.line;
        EXPECT_EQ(result, 1) << c.line;
        EXPECT_EQ(engine->board->extendedProtocol, c.extended) << c.line;
        EXPECT_FALSE(engine->searching.load()) << c.line;
    }
    EXPECT_TRUE(Pool.stop.load());  // YXSTOP raised it; the next search lowers it again
}

TEST(Dispatcher, ExtendedModeOutlivesEveryNewBoard) {
    auto engine = test::quietEngine(15);
    // YXSTOP enters extended mode without a search, since none is running here.
    test::capturedLines([&] { engine->handleCommand("yxstop"); });
    ASSERT_EQ(engine->board->extendedProtocol, 1u);
    for (const char* line : {"START 12", "RECTSTART 20,15", "RESTART", "START 15 20"}) {
        test::capturedLines([&] { engine->handleCommand(line); });
        EXPECT_EQ(engine->board->extendedProtocol, 1u) << line;
    }
    // START with two numbers is only understood in extended mode.
    EXPECT_EQ(engine->board->sizeX, 20u);
    EXPECT_EQ(engine->board->sizeY, 15u);
    // YXBOARD reads queued position lines up to DONE; the third field 1 lands as `COLOUR_X` on
    // 1,1.
    test::feedLines(*engine, {"1,1,1", "DONE"});
    test::capturedLines([&] { engine->handleCommand("YXBOARD"); });
    EXPECT_EQ(engine->board->extendedProtocol, 1u);
    EXPECT_EQ(test::cellAt(*engine, 1, 1), COLOUR_X);
}

TEST(Dispatcher, NewGamesClearTheLeadsScoresAndRestartEmptiesTheBoard) {
    auto engine = test::quietEngine(15);
    for (const char* line : {"RESTART", "START 15", "START 4", "RECTSTART 20,15", "RECTSTART 20", "YXBOARD"}) {
        // Before each command the lead worker gets a win flag and scores, and a stone goes on 3,4,
        // so each command must clear the scores itself.
        LeadWorker& lead = *Pool.lead();
        lead.winAnnounced = true;
        lead.maxScore = 500;
        lead.lastScore = 400;
        test::capturedLines([&] { engine->handlePlay("3,4"); });
        engine->board->extendedProtocol = 0;
        // YXBOARD reads position lines until DONE, so one queued DONE makes it set up an empty
        // position rather than wait.
        if (std::string(line) == "YXBOARD") test::feedLines(*engine, {"DONE"});
        const uint32_t sizeX = engine->board->sizeX, sizeY = engine->board->sizeY;
        const Lines replies = test::capturedLines([&] { engine->handleCommand(line); });
        EXPECT_FALSE(lead.winAnnounced) << line;
        EXPECT_EQ(lead.maxScore, -SCORE_INFINITE) << line;
        EXPECT_EQ(lead.lastScore, -SCORE_INFINITE) << line;
        // Only RESTART is checked for an OK reply and an emptied board of unchanged size; its hash
        // must equal a fresh board's.
        if (std::string(line) == "RESTART") {
            EXPECT_EQ(replies, Lines{"OK"});
            EXPECT_EQ(engine->board->moveCount, 0u);
            EXPECT_EQ(engine->board->sizeX, sizeX);  // cleared in place: same size
            EXPECT_EQ(engine->board->sizeY, sizeY);
            EXPECT_EQ(engine->board->hash(), test::newBoard(sizeX, sizeY)->hash());
        }
        EXPECT_FALSE(engine->searching.load()) << line;  // none of them begins a search
        // The stone is taken back when a command kept the board, so the next round's PLAY 3,4
        // lands on an empty cell.
        if (test::cellAt(*engine, 3, 4) != 0) test::capturedLines([&] { engine->handleTakeback("3,4"); });
    }
}

TEST(Dispatcher, InSearchModeOnlyFourCommandsPass) {
    auto engine = test::quietEngine(15);
    // The flag as a running search leaves it; the pool itself is idle, so the waits end at once.
    engine->searching = true;
    struct Case {
        const char* line;
        const char* refusal;  // null: the command is carried out
    } cases[] = {
        {"turn 7,7", "MESSAGE : BAD COMMAND TURN 7,7 IN SEARCH MODE"},
        {"foo", "MESSAGE : BAD COMMAND FOO IN SEARCH MODE"},
        {"", "MESSAGE : BAD COMMAND  IN SEARCH MODE"},
        {"start 12", "MESSAGE : BAD COMMAND START 12 IN SEARCH MODE"},
        {"info timeout_turn 5", "MESSAGE : BAD COMMAND INFO TIMEOUT_TURN 5 IN SEARCH MODE"},
        {"yxswap2step2", "MESSAGE : BAD COMMAND YXSWAP2STEP2 IN SEARCH MODE"},
        {"yxshowinfo", "MESSAGE : BAD COMMAND YXSHOWINFO IN SEARCH MODE"},
        {"restart", "MESSAGE : BAD COMMAND RESTART IN SEARCH MODE"},
        {"yxstop", nullptr},
    };
    // `Pool.stop` is lowered before every case, so only the YXSTOP case can be what raised it.
    for (const Case& c : cases) {
        Pool.stop = false;
        const Lines replies = test::capturedLines([&] { EXPECT_EQ(engine->handleCommand(c.line), 1); });
        if (c.refusal != nullptr) {
            EXPECT_EQ(replies, Lines{c.refusal});
            EXPECT_EQ(engine->board->extendedProtocol, 0u) << c.line;  // dropped before the mode
        } else {
            EXPECT_EQ(replies, Lines{});
            EXPECT_TRUE(Pool.stop.load());
            EXPECT_EQ(engine->board->extendedProtocol, 1u);
        }
    }
    // The refused commands changed nothing: TURN placed no stone, START 12 kept size 15 and INFO
    // left `turnTime` at 0.
    EXPECT_EQ(engine->board->moveCount, 0u);
    EXPECT_EQ(engine->board->sizeX, 15u);
    EXPECT_EQ(engine->settings.turnTime, 0);

    // A ponder search lets other commands through.
    engine->pondering = true;
    // The two lines are YXSHOWINFO's reply, carried out now that the search is a ponder search.
    EXPECT_EQ(test::capturedLines([&] { engine->handleCommand("YXSHOWINFO"); }).size(), 2u);
    engine->pondering = false;

    // END is one of the four: it ends the loop and refuses later ponder lines.
    EXPECT_EQ(test::capturedLines([&] { EXPECT_EQ(engine->handleCommand("end"), 0); }), Lines{});
    EXPECT_FALSE(engine->ponderAccepted.load());
    // Clears the flag set by hand at the start of the test.
    engine->searching = false;
}

// A count must be one positive number: 0, negatives, a comma pair and an empty argument give the
// error. An oversized count is held to `INT32_MAX`.
TEST(Dispatcher, NBestCountsArePositiveSingleNumbers) {
    auto engine = test::quietEngine(15);
    struct Case {
        const char* args;
        Lines replies;
        uint64_t multiPV;
    } cases[] = {
        {"3", {}, 3},
        {"0", {"ERROR bad PV count"}, 3},
        {"-2", {"ERROR bad PV count"}, 3},
        {"1,2", {"ERROR bad PV count"}, 3},
        {"", {"ERROR bad PV count"}, 3},
        {"1", {}, 1},
        {"99999999999", {}, uint64_t(INT32_MAX)},
    };
    // The cases run in order on one engine, so each rejected count expects the 3 set by the first
    // case to stand.
    for (const Case& c : cases) {
        EXPECT_EQ(test::capturedLines([&] { engine->handleNBest(c.args); }), c.replies) << c.args;
        EXPECT_EQ(engine->settings.multiPV, c.multiPV) << c.args;
    }
}
