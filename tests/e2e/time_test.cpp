// The turn time binds every search: whatever else a manager sets beside it (a node or a depth
// limit, a match clock, or no turn time at all), a move after TURN and a SWAP2 answer come within
// the turn, and the engine then still reads YXSTOP and END.
#include <chrono>

#include "tests/e2e/e2e_support.h"

namespace quoril::e2e {
namespace {

using TurnTime = E2ETest;

// Every answer must come within this turn. The settings without a turn time (0, "as fast as
// possible") answer at once, so the same bound holds for them.
constexpr Millis TURN{500};

struct TimeCase {
    const char* name;
    std::vector<std::string> settings;
};

const std::vector<TimeCase> TIME_CASES = {
    {"turn only", {"INFO TIMEOUT_TURN 500"}},
    {"turn and time left", {"INFO TIMEOUT_TURN 500", "INFO TIMEOUT_MATCH 600000", "INFO TIME_LEFT 600000"}},
    {"match clock only", {"INFO TIMEOUT_MATCH 600000", "INFO TIME_LEFT 600000"}},
    // What a match runner sends when there is no match clock.
    {"turn 0 and the largest time left", {"INFO TIMEOUT_TURN 0", "INFO TIMEOUT_MATCH 0", "INFO TIME_LEFT 2147483647"}},
    {"node limit and turn",
     {"INFO TIMEOUT_TURN 500", "INFO TIMEOUT_MATCH 600000", "INFO TIME_LEFT 600000", "INFO MAX_NODE 1000000000"}},
    {"depth limit and turn", {"INFO TIMEOUT_TURN 500", "INFO MAX_DEPTH 100"}},
};

enum class Ask { Turn, Swap2Step2 };

TEST_F(TurnTime, EveryAnswerComesWithinTheTurnAndTheEngineReadsOn) {
    // The engine keeps 10 ms and a 32nd of the turn for the way out; a loaded machine (or a
    // sanitizer build) may need more than that.
    const Millis margin = scaled(Millis(250));
    for (const TimeCase& c : TIME_CASES) {
        for (const Ask ask : {Ask::Turn, Ask::Swap2Step2}) {
            const std::string what = std::string(c.name) + (ask == Ask::Turn ? ", TURN" : ", SWAP2 with three stones");
            SCOPED_TRACE(what);
            launch();
            start(15);
            sendAll(c.settings);
            // Long enough to tell a late answer from none at all.
            const Millis wait = TURN + margin + scaled(Millis(5000));
            Millis took{0};
            if (ask == Ask::Turn) {
                const auto t0 = std::chrono::steady_clock::now();
                send("TURN 7,7");
                const SearchReply reply = awaitMove(wait);
                took = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - t0);
                ASSERT_TRUE(reply.move.has_value());
            } else {
                const Swap2Answer answer = swap2(engine(), {{7, 7}, {8, 8}, {7, 9}}, wait);
                ASSERT_FALSE(answer.line.empty());
                took = answer.took;
            }
            EXPECT_LE(took, TURN + margin) << "took " << took.count() << " ms";
            // The main thread is free again: YXSTOP changes nothing with no search running, ABOUT
            // is answered, and END ends the process at once.
            send("YXSTOP");
            EXPECT_EQ(sync(), std::vector<std::string>{});
            endGame(scaled(Millis(3000)));
        }
    }
}

} // namespace
} // namespace quoril::e2e
