// Every clock binds at its edges: a turn or a match clock with only a few milliseconds, a table of
// gigabytes sized before the game, the largest table the machine allows, and a pool of twelve
// workers built for the first move or resized mid-game all answer within their time, and the
// engine then still reads YXSTOP and END.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "search/platform.h"
#include "tests/e2e/e2e_support.h"

namespace quoril::e2e {
namespace {

using ClockEdges = E2ETest;

enum class Ask { Turn, Swap2Step2 };

struct EdgeCase {
    const char* name;
    std::vector<std::string> words;     // the command line
    std::vector<std::string> sizing;    // answered lines sent before the game (a table's size)
    std::vector<std::string> settings;  // INFO lines before the first request
    // INFO lines sent with each request, one entry a request.
    std::vector<std::vector<std::string>> requests;
    Ask ask;
    Millis within;  // each answer, from the request; the margin comes on top
    // The table the row sizes. The engine makes a table ready when it is sized only where the
    // machine has SUPPLY_FREE_SHARE times its size free, so the row is skipped on a machine with
    // less. (These rows and the twelve threads hold under Wine as well.)
    uint64_t tableBytes = 0;
};

const std::vector<std::string> MATCH = {"INFO timeout_match 100000", "INFO timeout_turn 5000"};

std::vector<std::string> withMatch(const std::string& timeLeft) {
    std::vector<std::string> lines = MATCH;
    lines.push_back(timeLeft);
    return lines;
}

const std::vector<EdgeCase> EDGE_CASES = {
    // A turn of 10 ms or less is a turn: the least budget, never the depth limit without a clock.
    {"a turn of 1 ms", {}, {}, {"INFO timeout_turn 1"}, {{}}, Ask::Turn, Millis(1)},
    {"a turn of 5 ms", {}, {}, {"INFO timeout_turn 5"}, {{}}, Ask::Turn, Millis(5)},
    {"a turn of 10 ms", {}, {}, {"INFO timeout_turn 10"}, {{}}, Ask::Turn, Millis(10)},
    // A match clock with almost no time left is a clock: the move comes at once, not after the
    // whole turn.
    {"1 ms left on the match clock", {}, {}, withMatch("INFO time_left 1"), {{}}, Ask::Turn, Millis(0)},
    {"5 ms left on the match clock", {}, {}, withMatch("INFO time_left 5"), {{}}, Ask::Turn, Millis(0)},
    {"10 ms left on the match clock", {}, {}, withMatch("INFO time_left 10"), {{}}, Ask::Turn, Millis(0)},
    {"10 ms left, SWAP2 with three stones", {}, {}, withMatch("INFO time_left 10"), {{}}, Ask::Swap2Step2,
     Millis(0)},
    // A large table's pages are supplied when it is sized, not by the first searches.
    {"a 2 GiB table", {}, {"INFO hash_size 2097152"}, {"INFO timeout_turn 100"}, {{}, {}, {}}, Ask::Turn,
     Millis(100), uint64_t(1) << 31},
    {"a 4 GiB table", {}, {"INFO hash_size 4194304"}, {"INFO timeout_turn 100"}, {{}, {}, {}}, Ask::Turn,
     Millis(100), uint64_t(1) << 32},
    // The largest table, half of the machine: too large to be supplied at once, it comes in as
    // the first searches touch it, in ordinary pages and with the clock read often enough.
    {"the largest table", {}, {"INFO hash_size 67108864"}, {"INFO timeout_turn 100"}, {{}, {}, {}}, Ask::Turn,
     Millis(100)},
    // The pool is built where it costs no turn: for the first move of the process, and when
    // THREAD_NUM changes mid-game.
    {"THREADS 12, the first moves", {"THREADS", "12"}, {}, {"INFO timeout_turn 20"}, {{}, {}, {}}, Ask::Turn,
     Millis(20)},
    {"THREAD_NUM changed mid-game",
     {},
     {},
     {"INFO timeout_turn 20"},
     {{}, {"INFO thread_num 12"}, {}, {"INFO thread_num 1"}, {"INFO thread_num 12"}},
     Ask::Turn,
     Millis(20)},
};

// Far apart, so the opponent's stones of a few requests never make a line.
const std::vector<Cell> THEIR_CELLS = {{7, 7}, {0, 0}, {14, 14}, {0, 14}, {14, 0}, {7, 0}, {0, 7}};

TEST_F(ClockEdges, EveryAnswerComesWithinItsTimeAndTheEngineReadsOn) {
    // A loaded machine (or a sanitizer build) may delay an answer by this much past its time.
    const Millis margin = scaled(Millis(300));
    for (const EdgeCase& c : EDGE_CASES) {
        SCOPED_TRACE(c.name);
        const uint64_t needed = SUPPLY_FREE_SHARE * c.tableBytes;
        if (c.tableBytes != 0 && availableMemory() < needed) {
            std::printf("skipped: %s needs %llu bytes free\n", c.name, (unsigned long long)needed);
            continue;
        }
        launch(c.words);
        start(15);
        for (const std::string& line : c.sizing) {
            send(line);
            // Answered once the table is sized, its pages supplied: the game starts afterwards.
            EXPECT_TRUE(nextLine(Millis(60000)).starts_with("MESSAGE INFO HASH_SIZE "));
        }
        sendAll(c.settings);
        GameBoard board;
        size_t nextCell = 0;
        for (const std::vector<std::string>& infos : c.requests) {
            sendAll(infos);
            // Long enough to tell a late answer from none at all.
            const Millis wait = c.within + margin + scaled(Millis(10000));
            Millis took{0};
            if (c.ask == Ask::Turn) {
                while (!board.emptyAt(THEIR_CELLS[nextCell])) ++nextCell;
                const Cell theirs = THEIR_CELLS[nextCell];
                board.set(theirs, THEIRS);
                const auto t0 = std::chrono::steady_clock::now();
                send("TURN " + cellText(theirs));
                const SearchReply reply = awaitMove(wait);
                took = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - t0);
                if (!reply.move) break;  // a failure already; the rest of the case still runs
                expectLegalMove(reply, board);
            } else {
                const Swap2Answer answer = swap2(engine(), {{7, 7}, {8, 8}, {7, 9}}, wait);
                if (answer.line.empty()) break;
                took = answer.took;
            }
            EXPECT_LE(took, c.within + margin) << "took " << took.count() << " ms";
        }
        // The main thread is free again: YXSTOP changes nothing with no search running, ABOUT is
        // answered, and END ends the process at once.
        send("YXSTOP");
        EXPECT_EQ(sync(), std::vector<std::string>{});
        endGame(scaled(Millis(5000)));
    }
}

} // namespace
} // namespace quoril::e2e
