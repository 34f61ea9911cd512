/*
 * Checks the SWAP2 opening support. It covers the score thresholds behind the second-step choice,
 * the balancing window at each depth, the three-stone openings SWAP2BOARD proposes on an empty
 * board, the stone counts that decide whether a step runs, and whole steps answered by searches.
 * Each engine comes from engineOf, which prepares a one-worker search and sends START. SWAP2BOARD
 * then reads the stones queued with feedInput up to DONE, and capturedLines collects what the
 * command writes. The answers helper drops DEBUG and MESSAGE lines, so only the decision itself is
 * compared.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "board/random.h"
#include "frontend/engine.h"
#include "frontend/swap2.h"
#include "search/worker.h"
#include "tests/search/search_setup.h"
#include "tests/support/capture.h"

using namespace quoril;

namespace {

using test::capturedLines;

// The replies that are not search reports.
std::vector<std::string> answers(const std::vector<std::string>& lines) {
    // rfind from position 0 tests for a prefix without scanning the rest of the line.
    std::vector<std::string> kept;
    for (const std::string& l : lines)
        if (l.rfind("DEBUG ", 0) != 0 && l.rfind("MESSAGE ", 0) != 0) kept.push_back(l);
    return kept;
}

std::unique_ptr<Engine> engineOf(uint32_t size) {
    test::prepareSearch(1);
    auto engine = std::make_unique<Engine>(size);
    // START's own reply is swallowed, so tests see only the replies to their own commands.
    capturedLines([&] { engine->handleCommand("START " + std::to_string(size)); });
    return engine;
}

// The stones on the engine's board as "x,y:colour" in history order.
std::vector<std::string> stonesOf(const Board& b) {
    std::vector<std::string> s;
    // The colour is read from each history entry, so order and colours together show which side
    // the board took as first mover.
    for (uint64_t i = 0; i < b.moveCount; ++i)
        s.push_back(std::to_string(squareX(b.history[i])) + "," + std::to_string(squareY(b.history[i])) +
                    (colourOf(b.history[i]) == COLOUR_X ? ":X" : ":O"));
    return s;
}

} // namespace

// swap2SecondChoice gives Swap below -420, Balance from -420 through 780 and Play from 781.
// swap2Swaps is true up to 179 and false from 180, and the extremes follow the same cuts.
TEST(Swap2, DecisionThresholds) {
    struct Case {
        int32_t score;
        Swap2Step2 second;
        bool swapsWithoutPair;
    } cases[] = {
        {-421, Swap2Step2::Swap, true},     {-420, Swap2Step2::Balance, true},
        {179, Swap2Step2::Balance, true},   {180, Swap2Step2::Balance, false},
        {780, Swap2Step2::Balance, false},  {781, Swap2Step2::Play, false},
        {-32000, Swap2Step2::Swap, true},   {32000, Swap2Step2::Play, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(swap2SecondChoice(c.score), c.second) << c.score;
        EXPECT_EQ(swap2Swaps(c.score), c.swapsWithoutPair) << c.score;
    }
}

// Each window is centred on 180 and narrows with depth: -486..846 at 6, -391..751 at 7 and
// -20..380 at 20.
TEST(Swap2, BalancingWindows) {
    struct Case {
        int32_t depth, low, high;
    } cases[] = {{6, -486, 846}, {7, -391, 751}, {20, -20, 380}};
    for (const Case& c : cases) {
        EXPECT_EQ(balancingWindow(c.depth).first, c.low) << c.depth;
        EXPECT_EQ(balancingWindow(c.depth).second, c.high) << c.depth;
    }
}

TEST(Swap2, OpeningsThatFitTheBoard) {
    // Every opening on 15x15 and 20x20, whatever the generator draws.
    struct Case {
        uint32_t size;
        std::vector<std::string> openings;
    } cases[] = {
        {15, {"13,5 13,6 13,8", "1,7 3,7 6,7", "13,6 14,5 14,4", "7,7 8,8 4,10"}},
        {20, {"18,5 18,6 18,8", "6,7 8,7 11,7", "18,6 19,5 19,4", "12,7 13,8 9,10"}},
    };
    // The 20x20 openings are the 15x15 ones shifted five cells along x, with y unchanged.
    for (const Case& c : cases) {
        auto engine = engineOf(c.size);
        for (int i = 0; i < 24; ++i) {
            // A lone DONE gives SWAP2BOARD an empty board, so it answers with one three-stone
            // opening, places nothing and leaves X as first mover.
            engine->feedInput("DONE");
            const std::vector<std::string> got = capturedLines([&] { engine->handleCommand("SWAP2BOARD"); });
            ASSERT_EQ(got.size(), 1u);
            EXPECT_NE(std::find(c.openings.begin(), c.openings.end(), got[0]), c.openings.end()) << got[0];
            EXPECT_EQ(engine->board->moveCount, 0u);
            EXPECT_EQ(engine->board->firstMoverColour, COLOUR_X);
        }
    }
    // On 10x10 only the openings whose x values fit are proposed (never a short line), and on
    // 5x5 none fits at all.
    auto small = engineOf(10);
    for (int i = 0; i < 24; ++i) {
        small->feedInput("DONE");
        const std::vector<std::string> got = capturedLines([&] { small->handleCommand("SWAP2BOARD"); });
        ASSERT_EQ(got.size(), 1u);
        // These are two of the 15x15 shapes moved five cells back along x.
        EXPECT_TRUE(got[0] == "8,5 8,6 8,8" || got[0] == "8,6 9,5 9,4") << got[0];
    }
    auto tiny = engineOf(5);
    tiny->feedInput("DONE");
    const std::vector<std::string> none = capturedLines([&] { tiny->handleCommand("SWAP2BOARD"); });
    ASSERT_EQ(none.size(), 1u);
    // When no opening fits, the single reply is an ERROR line.
    EXPECT_EQ(none[0].rfind("ERROR ", 0), 0u);
}

TEST(Swap2, StoneCountsChooseTheStep) {
    struct Case {
        const char* name;
        std::vector<const char*> lines;
        std::vector<std::string> stones;
        bool answered;
    } cases[] = {
        {"four stones: no step", {"7,7", "8,8", "7,9", "9,9", "DONE"}, {"7,7:O", "8,8:X", "7,9:O", "9,9:X"}, false},
        {"a taken cell: no step", {"7,7", "8,8", "7,7", "DONE"}, {"7,7:O", "8,8:X"}, false},
        {"off the board: no step", {"7,7", "8,8", "15,3", "DONE"}, {"7,7:O", "8,8:X"}, false},
    };
    // Stones are read as O, X, O and so on until DONE or a refusal. The accepted stones stay, the
    // refused one only writes its own lines, and the board keeps O as first mover.
    for (const Case& c : cases) {
        auto engine = engineOf(15);
        for (const char* l : c.lines) engine->feedInput(l);
        const std::vector<std::string> got = capturedLines([&] { engine->handleCommand("SWAP2BOARD"); });
        EXPECT_EQ(stonesOf(*engine->board), c.stones) << c.name;
        for (const std::string& line : got) {
            // Only the refused stone's own lines, never a decision.
            EXPECT_TRUE(line.rfind("DEBUG ", 0) == 0 || line.rfind("ERROR ", 0) == 0) << c.name << ": " << line;
        }
        EXPECT_EQ(engine->board->firstMoverColour, COLOUR_O) << c.name;
    }
    // A malformed line ends the reading: the lines after it reach the loop as commands.
    auto engine = engineOf(15);
    // 8,8,1 is not x,y, so reading stops there with one ERROR line. 7,7 stays on the board with
    // its ply as the start of the game, and DONE is left queued for the loop.
    engine->feedInput("7,7");
    engine->feedInput("8,8,1");
    engine->feedInput("DONE");
    const std::vector<std::string> got = capturedLines([&] { engine->handleCommand("SWAP2BOARD"); });
    EXPECT_EQ(got, std::vector<std::string>{"ERROR x,y or DONE expected after SWAP2BOARD"});
    EXPECT_EQ(engine->board->startPly, 1u);
    EXPECT_EQ(engine->nextLine(), "DONE");
}

TEST(Swap2, ConcurrentRealStepsLeaveTheStonesTheyAnnounce) {
    auto engine = engineOf(15);
    // The time settings let the step's searches run on the clock, and the fixed seed repeats the
    // random draws.
    engine->handleCommand("INFO TIMEOUT_TURN 300");
    engine->handleCommand("INFO TIME_LEFT 100000");
    seedRandom(12345);

    // Step 2: three stones O, X, O, then SWAP, one stone or a pair.
    for (const char* l : {"7,7", "8,8", "7,9", "DONE"}) engine->feedInput(l);
    const std::vector<std::string> second = answers(capturedLines([&] { engine->handleCommand("SWAP2BOARD"); }));
    ASSERT_EQ(second.size(), 1u);
    const std::vector<std::string> opening = {"7,7:O", "8,8:X", "7,9:O"};
    std::vector<std::string> stones = stonesOf(*engine->board);
    ASSERT_GE(stones.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(stones.begin(), stones.begin() + 3), opening);
    // The three kinds of answer add different stones. SWAP adds none, a single cell adds X's
    // fourth stone, and a pair such as 6,8 9,9 adds 6,8 for O and then 9,9 for X.
    if (second[0] == "SWAP") {
        EXPECT_EQ(stones.size(), 3u);
    } else if (second[0].find(' ') == std::string::npos) {
        ASSERT_EQ(stones.size(), 4u);
        EXPECT_EQ(stones[3], second[0] + ":X");
    } else {
        ASSERT_EQ(stones.size(), 5u);
        EXPECT_EQ(stones[3] + " " + stones[4], second[0].substr(0, second[0].find(' ')) + ":O " +
                                                   second[0].substr(second[0].find(' ') + 1) + ":X");
    }
    EXPECT_EQ(engine->settings.multiPV, 1u);  // the answer's searches leave YXNBEST's count alone

    // Step 3 on five stones: SWAP, or one more stone of the engine's.
    auto third = engineOf(15);
    third->handleCommand("INFO TIMEOUT_TURN 300");
    third->handleCommand("INFO TIME_LEFT 100000");
    for (const char* l : {"7,7", "8,8", "7,9", "9,9", "6,8", "DONE"}) third->feedInput(l);
    const std::vector<std::string> step3 = answers(capturedLines([&] { third->handleCommand("SWAP2BOARD"); }));
    ASSERT_EQ(step3.size(), 1u);
    // SWAP leaves the five stones; any other answer is X's sixth stone.
    EXPECT_EQ(third->board->moveCount, step3[0] == "SWAP" ? 5u : 6u);
    if (step3[0] != "SWAP") {
        EXPECT_EQ(stonesOf(*third->board).back(), step3[0] + ":X");
    }
    EXPECT_EQ(third->settings.multiPV, 1u);
}

TEST(Swap2, ConcurrentAnswerWithAStoneLeavesAPonderLineThatPonders) {
    auto engine = engineOf(15);
    engine->handleCommand("INFO PONDERING 1");
    engine->handleCommand("INFO TIMEOUT_TURN 300");
    engine->handleCommand("INFO TIME_LEFT 100000");
    // O, X, O, X, O with the engine's two stones side by side in the centre: it plays on.
    for (const char* l : {"0,0", "7,7", "14,0", "8,8", "0,14", "DONE"}) engine->feedInput(l);
    const std::vector<std::string> step3 = answers(capturedLines([&] { engine->handleCommand("SWAP2BOARD"); }));
    ASSERT_EQ(step3.size(), 1u);
    ASSERT_NE(step3[0], "SWAP");
    ASSERT_EQ(engine->board->moveCount, 6u);
    // The search's stone was taken back and placed again as the answer: its ponder line still
    // belongs to the position and starts the ponder search, as after a TURN.
    {
        // The input queue is shared with the reader, so it is read under its lock.
        std::lock_guard<std::mutex> guard(engine->input.mutex);
        ASSERT_EQ(engine->input.lines.size(), 1u);
        EXPECT_EQ(engine->input.lines[0].rfind("PONDER ", 0), 0u);
    }
    // Handling the PONDER line writes nothing, starts pondering and puts a seventh stone on the
    // board.
    EXPECT_EQ(capturedLines([&] { engine->handleCommand(engine->nextLine()); }), std::vector<std::string>{});
    EXPECT_TRUE(engine->pondering.load());
    EXPECT_EQ(engine->board->moveCount, 7u);
    // END returns 0, ends pondering and takes the pondered stone back, leaving six.
    capturedLines([&] { EXPECT_EQ(engine->handleCommand("END"), 0); });
    EXPECT_FALSE(engine->pondering.load());
    EXPECT_EQ(engine->board->moveCount, 6u);
}
