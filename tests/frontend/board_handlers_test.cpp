/*
 * Tests the engine's board-command handlers: TURN, play and takeback with their replies and
 * refusals, coordinate parsing, START and RECTSTART sizes, reading BOARD and YXBLOCK lines, and
 * loading text boards and move lists. Each test builds an engine with test::quietEngine and
 * captures what a handler prints with test::capturedLines. Line-reading handlers take their input
 * from lines queued by test::feedLines, and test::queuedLines shows which lines they left unread.
 * The helpers in the anonymous namespace turn the board into comparable stone lists, compare two
 * boards field by field, build the expected refusal output and strip board drawings from captured
 * lines.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frontend/engine.h"
#include "tests/frontend/frontend_fixture.h"

using namespace quoril;
using Lines = std::vector<std::string>;

namespace {

// One occupied cell as test::cellAt reports it; the operator== and PrintTo below let gtest compare
// and print vectors of these.
struct Stone {
    uint32_t x, y, colour;
};

// The stones of the engine's board, in scan order.
std::vector<Stone> stonesOf(const Engine& engine) {
    std::vector<Stone> stones;
    // x is the outer loop, so expected stone lists must be sorted by x and then y, as in {6,8},
    // {7,7}, {14,0} further down; cells that read as 0 are empty and skipped.
    for (uint32_t x = 0; x < engine.board->sizeX; ++x)
        for (uint32_t y = 0; y < engine.board->sizeY; ++y)
            if (const uint32_t c = test::cellAt(engine, x, y)) stones.push_back({x, y, c});
    return stones;
}

bool operator==(const Stone& a, const Stone& b) { return a.x == b.x && a.y == b.y && a.colour == b.colour; }

// Any colour other than COLOUR_X prints as O, so a failing stone shows as "7,7X" or "8,8O".
void PrintTo(const Stone& s, std::ostream* os) { *os << s.x << "," << s.y << (s.colour == COLOUR_X ? "X" : "O"); }

// What the search reads of a board, compared field by field. The pattern words are left out: a
// word the last move did not touch may keep score bytes of an older window, by design.
void expectSameBoard(const Board& got, const Board& want, const std::string& what) {
    // ASSERT returns from the helper at once, so the per-field checks below never run on boards of
    // different sizes.
    ASSERT_TRUE(got.sameSize(want)) << what;
    EXPECT_TRUE(got == want) << what;
    // Asserted before the loop so the history indices stay below both boards' move counts.
    ASSERT_EQ(got.moveCount, want.moveCount) << what;
    for (uint64_t i = 0; i < want.moveCount; ++i) EXPECT_EQ(got.history[i], want.history[i]) << what << ", ply " << i;
    EXPECT_EQ(got.hash(), want.hash()) << what;
    EXPECT_EQ(got.sideToMove, want.sideToMove) << what;
    EXPECT_EQ(got.startPly, want.startPly) << what;
    EXPECT_EQ(got.firstMoverColour, want.firstMoverColour) << what;
    EXPECT_EQ(got.extendedProtocol, want.extendedProtocol) << what;
    // classCount is compared as raw bytes across its whole extent.
    EXPECT_EQ(std::memcmp(got.current->classCount, want.current->classCount, sizeof got.current->classCount), 0) << what;
    EXPECT_EQ(got.current->accumulator, want.current->accumulator) << what;
    for (int c = 0; c < 2; ++c) {
        // Equal counts are asserted before the loop, so entries are compared only up to the count
        // both lists hold.
        ASSERT_EQ(got.current->threats[c].count, want.current->threats[c].count) << what << ", colour " << c;
        for (uint64_t i = 0; i < want.current->threats[c].count; ++i)
            EXPECT_EQ(got.current->threats[c].entries[i], want.current->threats[c].entries[i]) << what;
    }
    // cellType and emptyRows are compared as whole arrays, so bytes beyond the board's own size
    // must match too.
    EXPECT_EQ(std::memcmp(got.cellType, want.cellType, sizeof got.cellType), 0) << what;
    EXPECT_EQ(std::memcmp(got.emptyRows, want.emptyRows, sizeof got.emptyRows), 0) << what;
    EXPECT_TRUE(got.isConsistent()) << what;
}

// The lines of a refused stone, with the drawing of the board as it stands.
Lines refusal(Engine& engine, const std::string& debug, const std::string& error) {
    // The drawing is taken from the board as it is when this runs, so the expected lines must be
    // built while the board is in the state the refusing handler will see.
    Lines lines{debug};
    for (const std::string& l : test::boardDrawing(engine, "CmdPut ERR")) lines.push_back(l);
    lines.push_back(error);
    return lines;
}

// The lines without the board drawings, and the number of drawings.
Lines withoutDrawings(const Lines& lines, int& drawings) {
    Lines rest;
    drawings = 0;
    for (const std::string& l : lines) {
        // The header line of a drawing counts it; the next check then drops that header along with
        // every other drawing line.
        if (l.rfind("DEBUG Board CmdPut ERR, hash ", 0) == 0) ++drawings;
        if (l.rfind("DEBUG Board ", 0) == 0 || l.rfind("DEBUG Dim ", 0) == 0 || l.rfind("DEBUG Row ", 0) == 0 ||
            l.rfind("DEBUG         ", 0) == 0)
            continue;
        rest.push_back(l);
    }
    return rest;
}

} // namespace

// --- Coordinates and stones --------------------------------------------------------------------

TEST(BoardHandlers, TurnPlayTakebackRepliesByteForByte) {
    auto engine = test::quietEngine(15);
    // TURN on a free cell places an O stone and prints nothing here.
    EXPECT_EQ(test::capturedLines([&] { engine->handleTurnMove("7,9"); }), Lines{});
    EXPECT_EQ(test::cellAt(*engine, 7, 9), COLOUR_O);
    // Kept so the takeback below can be shown to restore this side to move.
    const uint8_t sideAfterTurn = engine->board->sideToMove;

    // Built before handlePlay, so the drawing shows the board holding only the O on 7,9.
    const Lines playRefused = refusal(*engine, "DEBUG make move [7,9] = 2048", "ERROR my move [7,9]");
    // 21 = the debug line + 19 drawing lines + the error line.
    ASSERT_EQ(playRefused.size(), 21u);  // the two lines and the 19 of a 15 by 15 drawing
    EXPECT_EQ(playRefused[1], "DEBUG Board CmdPut ERR, hash " + std::to_string(engine->board->hash()));
    EXPECT_EQ(playRefused[2], "DEBUG Dim 15, 15, Ply 1");
    // Drawing rows start at index 5, so row 9 is at index 14 and shows the O in column 7.
    EXPECT_EQ(playRefused[5 + 9], "DEBUG Row  9  . . . . . . . O . . . . . . .");
    // Playing onto a taken cell is refused as "my move"; the TURN that follows is refused as
    // "opponent's move".
    EXPECT_EQ(test::capturedLines([&] { engine->handlePlay("7,9"); }), playRefused);
    EXPECT_EQ(test::capturedLines([&] { engine->handleTurnMove("7,9"); }),
              refusal(*engine, "DEBUG make move [7,9] = 2048", "ERROR opponent's move [7,9]"));
    // Neither refusal adds a ply.
    EXPECT_EQ(engine->board->moveCount, 1u);

    // The reply is also kept in lastOutput.
    EXPECT_EQ(test::capturedLines([&] { engine->handleTakeback("7,9"); }), Lines{"OK"});
    EXPECT_EQ(engine->lastOutput, "OK");
    EXPECT_EQ(test::cellAt(*engine, 7, 9), 0u);
    EXPECT_EQ(engine->board->sideToMove, sideAfterTurn);
    EXPECT_EQ(engine->board->moveCount, 0u);
    // A second takeback on the now-empty cell is refused.
    EXPECT_EQ(test::capturedLines([&] { engine->handleTakeback("7,9"); }), Lines{"ERROR takeback move [7,9] = 0"});

    // With the cell free again, play succeeds and puts an X there.
    EXPECT_EQ(test::capturedLines([&] { engine->handlePlay("7,9"); }), Lines{});
    EXPECT_EQ(test::cellAt(*engine, 7, 9), COLOUR_X);
    EXPECT_EQ(test::capturedLines([&] { engine->handleTurnMove("7,9"); }),
              refusal(*engine, "DEBUG make move [7,9] = 1024", "ERROR opponent's move [7,9]"));

    // The engine's own take-back without a reply still forgets the last reply.
    EXPECT_EQ(test::capturedLines([&] { EXPECT_TRUE(engine->takeBack(7, 9, COLOUR_X, false)); }), Lines{});
    // With its last argument false, takeBack prints nothing, yet lastOutput is still cleared.
    EXPECT_EQ(engine->lastOutput, "");
    EXPECT_EQ(engine->board->moveCount, 0u);
}

TEST(BoardHandlers, BadCoordinatePairsChangeNothing) {
    // The single stone on 7,3 gives a baseline hash and move count that every refused call must
    // leave untouched.
    auto engine = test::quietEngine(15);
    test::capturedLines([&] { engine->handlePlay("7,3"); });
    const uint64_t hash = engine->board->hash();
    // Each bad argument string goes to all three handlers in turn.
    const std::vector<std::function<void(std::string_view)>> handlers = {
        [&](std::string_view a) { engine->handleTurnMove(a); },
        [&](std::string_view a) { engine->handlePlay(a); },
        [&](std::string_view a) { engine->handleTakeback(a); },
    };
    // The bounds are the settings' 15 by 15; wide numbers must not wrap onto 7,3 or 7,9.
    for (const char* args : {"7 9", "15,3", "3,15", "-1,3", "3,-1", "7,9,1", "7", "", "A,B", "9223372036854775807,3",
                             "-9223372036854775808,3", "4294967303,3", "7,4294967299", "18446744073709551623,3",
                             "-4294967289,3"}) {
        // The wide cases reduce to a valid cell if cut to 32 bits: 4294967303 = 2^32 + 7,
        // 18446744073709551623 = 2^64 + 7, and -4294967289 has 7 as its low 32 bits.
        for (const auto& handle : handlers) {
            // The only reply is the single error line, and the board's move count and hash are
            // checked after every call.
            EXPECT_EQ(test::capturedLines([&] { handle(args); }), Lines{"ERROR bad coordinates"}) << args;
            EXPECT_EQ(engine->board->moveCount, 1u) << args;
            EXPECT_EQ(engine->board->hash(), hash) << args;
        }
    }
}

// putOwnStone and putOpponentStone take 64-bit coordinates, but their messages show only the low
// 32 bits: -1 and INT64_MAX both show 4294967295, and INT64_MIN shows 0.
TEST(BoardHandlers, StonesOffTheBoardAreNamedInThirtyTwoBits) {
    struct Case {
        int64_t x, y;
        const char* shown;
    } cases[] = {
        {-1, 3, "4294967295,3"},
        {15, 3, "15,3"},
        {3, 15, "3,15"},
        {INT64_MAX, 0, "4294967295,0"},
        {INT64_MIN, 0, "0,0"},
        {(int64_t(1) << 32) + 7, 3, "7,3"},  // must not land on 7,3
        {7, (int64_t(1) << 32) + 3, "7,3"},
    };
    auto engine = test::quietEngine(15);
    // One O stone on 0,0 gives the state that every refused stone must leave alone.
    test::capturedLines([&] { engine->handleTurnMove("0,0"); });
    const uint64_t hash = engine->board->hash();
    for (const Case& c : cases) {
        const std::string xy = c.shown;
        // A cell off the board reports "check move" in its debug line, where a taken cell (see
        // ReadBoardLines) reports "make move".
        EXPECT_EQ(test::capturedLines([&] { EXPECT_FALSE(engine->putOwnStone(c.x, c.y)); }),
                  refusal(*engine, "DEBUG check move [" + xy + "]", "ERROR my move [" + xy + "]"));
        EXPECT_EQ(test::capturedLines([&] { EXPECT_FALSE(engine->putOpponentStone(c.x, c.y)); }),
                  refusal(*engine, "DEBUG check move [" + xy + "]", "ERROR opponent's move [" + xy + "]"));
        EXPECT_EQ(engine->board->hash(), hash) << xy;
        EXPECT_EQ(engine->board->moveCount, 1u) << xy;
    }
    // Taking back off the board: the stone on 0,0 stays.
    EXPECT_EQ(test::capturedLines([&] { engine->takeBack(int64_t(1) << 32, 0, COLOUR_X, true); }),
              Lines{"ERROR takeback move [0,0] = 0"});
    EXPECT_EQ(test::capturedLines([&] { engine->takeBack(-1, 0, COLOUR_X, true); }),
              Lines{"ERROR takeback move [4294967295,0] = 0"});
    EXPECT_EQ(test::cellAt(*engine, 0, 0), COLOUR_O);
}

TEST(BoardHandlers, TakebackOfAnyStoneLeavesTheGameWithoutIt) {
    // X 7,7, O 8,8, X 9,9, O 10,10, X 6,6, O 7,8: a game whose stones touch, so the patterns
    // and threat lists of the others change when one goes.
    const std::vector<Stone> game = {{7, 7, COLOUR_X}, {8, 8, COLOUR_O}, {9, 9, COLOUR_X},
                                     {10, 10, COLOUR_O}, {6, 6, COLOUR_X}, {7, 8, COLOUR_O}};
    struct Case {
        size_t index;     // the stone taken back
        uint32_t colour;  // the colour the caller names
        bool flipsSide;   // an O take-back pops one ply; an X one restores the side it found
    } cases[] = {
        {5, COLOUR_X, false}, {0, COLOUR_X, false}, {1, COLOUR_X, false}, {3, COLOUR_X, false},
        {4, COLOUR_X, false}, {2, COLOUR_O, true},  {5, COLOUR_O, true},
    };
    for (const Case& c : cases) {
        const std::string what = "stone " + std::to_string(c.index) + (c.colour == COLOUR_X ? " as X" : " as O");
        auto engine = test::quietEngine(15);
        // The extended protocol and an O first mover are set before the stones, and the rebuilt
        // board below gets the same settings.
        engine->board->extendedProtocol = 1;
        engine->board->firstMoverColour = COLOUR_O;
        // Stones go straight through makeMove, skipping the handlers, so the take-back under test
        // is the only handler call.
        for (const Stone& s : game) engine->board->makeMove(squareOf(s.x, s.y) | s.colour);
        const uint8_t side = engine->board->sideToMove;

        const Stone gone = game[c.index];
        const Lines replies = test::capturedLines([&] { EXPECT_TRUE(engine->takeBack(gone.x, gone.y, c.colour, true)); });
        // Taking back as X replies OK, while taking back as O is silent.
        EXPECT_EQ(replies, c.colour == COLOUR_X ? Lines{"OK"} : Lines{}) << what;

        // The expected board replays every stone except the removed one on a fresh board, then
        // takes the first mover and side to move the take-back should leave.
        auto want = test::newBoard(15, 15);
        want->extendedProtocol = 1;
        for (size_t i = 0; i < game.size(); ++i)
            if (i != c.index) want->makeMove(squareOf(game[i].x, game[i].y) | game[i].colour);
        want->firstMoverColour = COLOUR_O;
        want->sideToMove = c.flipsSide ? side ^ 1 : side;
        expectSameBoard(*engine->board, *want, what);

        // The ply stack goes on from there like the rebuilt one.
        engine->board->makeMove(squareOf(gone.x, gone.y) | COLOUR_X);
        want->makeMove(squareOf(gone.x, gone.y) | COLOUR_X);
        expectSameBoard(*engine->board, *want, what + ", then played again");
    }
}

// --- START and RECTSTART -----------------------------------------------------------------------

TEST(BoardHandlers, StartAndRectStartSizes) {
    struct Case {
        bool extended;
        const char* line;
        uint32_t sizeX, sizeY;  // 0: refused
    } cases[] = {
        {false, "START 15", 15, 15},
        {false, "START 5", 5, 5},
        {false, "START 20", 20, 20},
        {false, "START 4", 0, 0},
        {false, "START 21", 0, 0},
        {false, "START", 0, 0},
        {false, "START -15", 0, 0},
        {false, "START 4294967311", 0, 0},  // 2^32 + 15
        {false, "START 15,20", 0, 0},
        {false, "START 15 20", 15, 15},  // one number: only the comma separates
        {true, "START 15 20", 20, 15},
        {true, "START 15,20", 20, 15},
        {true, "START 15", 15, 15},
        {true, "START 15 21", 0, 0},
        {true, "START 15 20 7", 0, 0},
        {false, "RECTSTART 20,15", 20, 15},
        {true, "RECTSTART 20,15", 20, 15},
        {false, "RECTSTART 20 15", 0, 0},
        {true, "RECTSTART 20 15", 0, 0},
        {false, "RECTSTART 20", 0, 0},
        {false, "RECTSTART 4,10", 0, 0},
        {false, "RECTSTART 10,21", 0, 0},
        {false, "RECTSTART 20,15,5", 0, 0},
    };
    for (const Case& c : cases) {
        // The default engine has 20 by 20 settings, which a refused START must keep (see the
        // checks below).
        auto engine = test::quietEngine();
        engine->board->extendedProtocol = c.extended ? 1 : 0;
        // A stone on 1,1 shows that a refused START leaves the board as it was.
        test::capturedLines([&] { engine->handlePlay("1,1"); });
        // The Board object's address is kept to show that a refused command swaps in no new board.
        const Board* before = engine->board.get();
        const Lines replies = test::capturedLines([&] { engine->handleCommand(c.line); });
        const std::string what = std::string(c.line) + (c.extended ? " (extended)" : "");
        // Neither START nor RECTSTART changes the extended-protocol flag.
        EXPECT_EQ(engine->board->extendedProtocol, c.extended ? 1u : 0u) << what;
        // The cases accept sizes 5 to 20. 2^32 + 15 is refused rather than wrapping to 15.
        // Extended "START 15 20" gives width 20 and height 15, and RECTSTART needs a comma in
        // either mode.
        if (c.sizeX == 0) {
            EXPECT_EQ(replies, Lines{"ERROR size of the board"}) << what;
            EXPECT_EQ(engine->board.get(), before) << what;
            EXPECT_EQ(test::cellAt(*engine, 1, 1), COLOUR_X) << what;
            EXPECT_EQ(engine->settings.width, 20) << what;
            EXPECT_EQ(engine->settings.height, 20) << what;
            continue;
        }
        // An accepted size answers OK with an empty board, and the settings follow the new size.
        EXPECT_EQ(replies, Lines{"OK"}) << what;
        EXPECT_EQ(engine->board->sizeX, c.sizeX) << what;
        EXPECT_EQ(engine->board->sizeY, c.sizeY) << what;
        EXPECT_EQ(engine->board->moveCount, 0u) << what;
        EXPECT_EQ(engine->settings.width, int32_t(c.sizeX)) << what;
        EXPECT_EQ(engine->settings.height, int32_t(c.sizeY)) << what;
    }
}

// --- BOARD and YXBOARD -------------------------------------------------------------------------

TEST(BoardHandlers, ReadBoardLines) {
    const char* const BAD_LINE = "ERROR x,y,who or DONE expected after BOARD";
    struct Case {
        const char* name;
        std::vector<std::string_view> lines;
        std::vector<Stone> stones;
        uint32_t firstMover;
        uint64_t startPly;
        Lines replies;  // without the drawings
        int drawings;
        Lines left;  // lines the reading did not take
    } cases[] = {
        {"two stones", {"7,7,1", "8,8,2", "DONE"}, {{7, 7, COLOUR_X}, {8, 8, COLOUR_O}}, COLOUR_X, 0, {}, 0, {}},
        {"opponent first", {"8,8,2", "7,7,1", "DONE"}, {{7, 7, COLOUR_X}, {8, 8, COLOUR_O}}, COLOUR_O, 0, {}, 0, {}},
        {"DONE alone", {"DONE"}, {}, COLOUR_X, 0, {}, 0, {}},
        {"DONE anywhere in the line", {"10,10,1 DONE"}, {}, COLOUR_X, 0, {}, 0, {}},
        {"a pair ends the reading", {"7,7,1", "8,8", "DONE"}, {{7, 7, COLOUR_X}}, COLOUR_X, 1, {BAD_LINE}, 0,
         {"DONE"}},
        {"no numbers end it", {"A,B,C", "7,7,1", "DONE"}, {}, COLOUR_X, 0, {BAD_LINE}, 0, {"7,7,1", "DONE"}},
        {"four numbers end it", {"7,7,1", "1,2,1,2", "DONE"}, {{7, 7, COLOUR_X}}, COLOUR_X, 1, {BAD_LINE}, 0,
         {"DONE"}},
        {"an unknown owner is skipped", {"7,7,1", "8,8,3", "9,9,2", "DONE"}, {{7, 7, COLOUR_X}, {9, 9, COLOUR_O}},
         COLOUR_X, 0, {BAD_LINE}, 0, {}},
        {"a skipped first line sets no first mover", {"8,8,0", "7,7,2", "DONE"}, {{7, 7, COLOUR_O}}, COLOUR_O, 0,
         {BAD_LINE}, 0, {}},
        {"owners that only wrap to 1 or 2", {"1,1,4294967297", "2,2,-1", "4,4,-4294967294", "3,3,2", "DONE"},
         {{3, 3, COLOUR_O}}, COLOUR_O, 0, {BAD_LINE, BAD_LINE, BAD_LINE}, 0, {}},
        {"a taken cell", {"7,7,1", "7,7,2", "8,8,2", "DONE"}, {{7, 7, COLOUR_X}, {8, 8, COLOUR_O}}, COLOUR_X, 0,
         {"DEBUG make move [7,7] = 1024", "ERROR opponent's move [7,7]"}, 1, {}},
        {"off the board",
         {"-1,3,1", "4294967303,3,2", "9223372036854775807,0,1", "15,0,2", "DONE"},
         {},
         COLOUR_X,
         0,
         {"DEBUG check move [4294967295,3]", "ERROR my move [4294967295,3]", "DEBUG check move [7,3]",
          "ERROR opponent's move [7,3]", "DEBUG check move [4294967295,0]", "ERROR my move [4294967295,0]",
          "DEBUG check move [15,0]", "ERROR opponent's move [15,0]"},
         4,
         {}},
    };
    // Across the cases, a line without three numbers stops the reading and leaves the rest queued,
    // while a bad owner or a refused stone only skips its line. A taken or off-board cell prints a
    // drawing, and a skipped first line does not fix the first mover.
    for (const Case& c : cases) {
        auto engine = test::quietEngine(15);  // BOARD builds a board of the settings' 15 by 15
        // The earlier stone on 0,0 appears in no expected list, so reading BOARD must clear the
        // board first.
        test::capturedLines([&] { engine->handlePlay("0,0"); });
        // Set after the play, and checked below to survive the reading.
        engine->board->extendedProtocol = 1;
        test::feedLines(*engine, c.lines);
        int drawings = 0;
        // The drawings are counted and removed, so the replies compare against the short expected
        // lists.
        const Lines replies = withoutDrawings(test::capturedLines([&] { engine->readBoard(); }), drawings);
        EXPECT_EQ(replies, c.replies) << c.name;
        EXPECT_EQ(drawings, c.drawings) << c.name;
        EXPECT_EQ(stonesOf(*engine), c.stones) << c.name;
        EXPECT_EQ(engine->board->firstMoverColour, c.firstMover) << c.name;
        EXPECT_EQ(engine->board->startPly, c.startPly) << c.name;
        EXPECT_EQ(engine->board->sizeX, 15u) << c.name;
        EXPECT_EQ(engine->board->sizeY, 15u) << c.name;
        EXPECT_EQ(engine->board->extendedProtocol, 1u) << c.name;
        EXPECT_TRUE(engine->board->isConsistent()) << c.name;
        EXPECT_EQ(test::queuedLines(*engine), c.left) << c.name;
    }
}

// --- The block list ----------------------------------------------------------------------------

TEST(BoardHandlers, BlockListLines) {
    const char* const BAD_LINE = "ERROR x,y or DONE expected after YXBLOCK";
    // Block-list cells pack x into the bits above the low five, so C77 = 231 and C12 = 34; each
    // coordinate must fit in 0..31.
    const uint32_t C77 = 7 << 5 | 7, C12 = 1 << 5 | 2, C22 = 2 << 5 | 2;
    struct Case {
        const char* name;
        bool add;
        std::vector<uint32_t> before;
        std::vector<std::string_view> lines;
        std::vector<uint32_t> after;
        Lines replies;
        Lines left;
    } cases[] = {
        {"a cell twice", true, {}, {"7,7", "7,7", "DONE"}, {C77, C77}, {}, {}},
        {"DONE anywhere", true, {}, {"1,2 DONE"}, {}, {}, {}},
        {"one number ends the reading", true, {}, {"1,2", "3", "4,5", "DONE"}, {C12}, {BAD_LINE}, {"4,5", "DONE"}},
        {"three numbers end it", true, {}, {"1,2,3", "DONE"}, {}, {BAD_LINE}, {"DONE"}},
        {"coordinates beyond five bits are refused",
         true,
         {},
         {"32,0", "-1,5", "0,32", "4294967303,7", "135,7", "2,2", "DONE"},
         {C22},
         {BAD_LINE, BAD_LINE, BAD_LINE, BAD_LINE, BAD_LINE},
         {}},
        {"undo takes every copy", false, {C77, C12, C77}, {"7,7", "DONE"}, {C12}, {}, {}},
        {"undo of an absent cell", false, {C77, C12}, {"9,9", "DONE"}, {C77, C12}, {}, {}},
        {"undo never aliases", false, {C77, C12}, {"135,7", "7,135", "DONE"}, {C77, C12}, {BAD_LINE, BAD_LINE}, {}},
    };
    // In the refused cases, 135 = 4 * 32 + 7 and 4294967303 would alias to 7 if masked to five
    // bits, so they must be refused, not stored.
    for (const Case& c : cases) {
        auto engine = test::quietEngine(15);
        // The list is seeded directly, so removal can be tested against duplicates and absent
        // cells.
        engine->blockList = c.before;
        test::feedLines(*engine, c.lines);
        // true adds every line's cell, duplicates included; false removes every copy of each cell.
        EXPECT_EQ(test::capturedLines([&] { engine->readBlockList(c.add); }), c.replies) << c.name;
        EXPECT_EQ(engine->blockList, c.after) << c.name;
        EXPECT_EQ(test::queuedLines(*engine), c.left) << c.name;
    }
}

TEST(BoardHandlers, BlockListLivesAcrossGamesUntilReset) {
    auto engine = test::quietEngine(15);
    test::feedLines(*engine, {"7,7", "DONE"});
    // YXBLOCK itself replies nothing.
    EXPECT_EQ(test::capturedLines([&] { engine->handleCommand("YXBLOCK"); }), Lines{});
    // A new game, a restart and a rectangular start each leave the block list alone; only
    // YXBLOCKRESET clears it below.
    for (const char* line : {"START 12", "RESTART", "RECTSTART 20,15"}) test::capturedLines([&] { engine->handleCommand(line); });
    EXPECT_EQ(engine->blockList, std::vector<uint32_t>{7 << 5 | 7});
    EXPECT_EQ(test::capturedLines([&] { engine->handleCommand("YXBLOCKRESET"); }), Lines{});
    EXPECT_TRUE(engine->blockList.empty());
}

// --- Text boards and move lists ----------------------------------------------------------------

TEST(BoardHandlers, MovesToTextListsOneColourInOrder) {
    const std::vector<Move> moves = {squareOf(7, 7) | COLOUR_X, squareOf(0, 19) | COLOUR_O, squareOf(8, 8) | COLOUR_X};
    // Each matching move is written followed by a space after one leading space, so no match gives
    // " ".
    EXPECT_EQ(movesToText(moves, COLOUR_X), " 7,7 8,8 ");
    EXPECT_EQ(movesToText(moves, COLOUR_O), " 0,19 ");
    EXPECT_EQ(movesToText({}, COLOUR_X), " ");
    EXPECT_EQ(movesToText({squareOf(1, 1) | COLOUR_O}, COLOUR_X), " ");
}

TEST(BoardHandlers, TextBoardsAndMoveLists) {
    auto engine = test::quietEngine(15);
    engine->board->extendedProtocol = 1;
    // 5 by 5, cell x,y at character 2 (x + 5 y) + 1: X on 1,0, O on 2,3, marks on 4,4 and 0,2.
    std::string text(50, '.');
    text[2 * (1 + 5 * 0) + 1] = 'X';
    text[2 * (2 + 5 * 3) + 1] = 'O';
    text[2 * (4 + 5 * 4) + 1] = '!';
    text[2 * (0 + 5 * 2) + 1] = '?';
    // The colour argument becomes the first mover. '!' marks go to markTextX and '?' marks to
    // markTextO, and neither places a stone.
    EXPECT_EQ(test::capturedLines([&] { engine->loadBoardText(text, COLOUR_O); }), Lines{"OK"});
    EXPECT_EQ(engine->board->sizeX, 5u);
    EXPECT_EQ(stonesOf(*engine), (std::vector<Stone>{{1, 0, COLOUR_X}, {2, 3, COLOUR_O}}));
    EXPECT_EQ(engine->board->firstMoverColour, COLOUR_O);
    EXPECT_EQ(engine->board->extendedProtocol, 1u);
    EXPECT_EQ(engine->markTextX, " 4,4 ");
    EXPECT_EQ(engine->markTextO, " 0,2 ");
    EXPECT_EQ(engine->settings.width, 15);  // the next BOARD is still 15 by 15

    // A length that is no 2 n^2 gives no board.
    for (const size_t length : {size_t(0), size_t(49), size_t(51), size_t(802)}) {
        EXPECT_EQ(test::capturedLines([&] { engine->loadBoardText(std::string(length, '.'), COLOUR_X); }),
                  Lines{"ERROR bad board text"})
            << length;
        // A refused text keeps the 5 by 5 board and its two stones.
        EXPECT_EQ(engine->board->sizeX, 5u) << length;
        EXPECT_EQ(engine->board->moveCount, 2u) << length;
    }

    test::capturedLines([&] { engine->newSquareBoard(15); });
    engine->board->extendedProtocol = 0;
    // Letter = y, number = size - x; X first, alternating; stops at the first bad token.
    EXPECT_EQ(test::capturedLines([&] { engine->loadMoveText("h8i9a1zz"); }), Lines{"OK"});
    EXPECT_EQ(stonesOf(*engine), (std::vector<Stone>{{6, 8, COLOUR_O}, {7, 7, COLOUR_X}, {14, 0, COLOUR_X}}));
    EXPECT_EQ(engine->board->sideToMove, 1);
    // Loading a move list turns the extended protocol on and clears both mark texts.
    EXPECT_EQ(engine->board->extendedProtocol, 1u);
    EXPECT_EQ(engine->board->firstMoverColour, COLOUR_X);
    EXPECT_EQ(engine->markTextX, "");
    EXPECT_EQ(engine->markTextO, "");
}

TEST(BoardHandlers, AfterBoardTheEngineIsToMoveWhateverTheOrderOfTheStones) {
    // Listed in play order, with the engine's stones first, and with the engine's stones last: the
    // same position, the engine (X) to move, the same database key.
    const std::vector<std::vector<std::string_view>> orders = {
        {"7,7,2", "8,8,1", "7,8,2", "9,9,1", "DONE"},
        {"8,8,1", "9,9,1", "7,7,2", "7,8,2", "DONE"},
        {"7,7,2", "7,8,2", "8,8,1", "9,9,1", "DONE"},
    };
    std::vector<DbRecord> keys;
    for (const auto& lines : orders) {
        auto engine = test::quietEngine(15);
        // Each order starts on a fresh 15 by 15 game, so only the order of the BOARD lines
        // differs.
        test::capturedLines([&] { engine->handleStart("15"); });
        test::feedLines(*engine, lines);
        EXPECT_EQ(test::capturedLines([&] { engine->readBoard(); }), Lines{});
        EXPECT_EQ(engine->board->moveCount, 4u);
        // The side to move comes out the same in every order.
        EXPECT_EQ(engine->board->sideToMove, 1u) << lines[0];
        keys.push_back(engine->board->databaseKey());
    }
    // The same position gives the same database key whatever the order of the BOARD lines.
    EXPECT_TRUE(keys[0] == keys[1]);
    EXPECT_TRUE(keys[0] == keys[2]);
}
