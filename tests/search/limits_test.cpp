/*
 * Tests the time and limit rules of the search. It covers the move-importance weight, and how
 * TimeManager::init turns clock, turn time, overhead, increment, movesToGo and ply into optimum
 * and maximum budgets that stay in range for any input. It also checks the manager's conversion of
 * given times, the 32-bit clamp on elapsed, and which limits count as time-managed. Further tests
 * cover clockLimit, the countdown that spaces limit checks, limitsReached, and pollLimits holding
 * back every stop while pondering. Two helpers build SearchLimits with only the clock fields set.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "search/limits.h"

using namespace quoril;

namespace {

// startTime is fixed at 1000 so a test can check that init takes its start from the limits.
SearchLimits timeLimits(int32_t timeLeft, int32_t turnTime, int32_t overhead, int32_t increment, int32_t movesToGo) {
    SearchLimits l;
    l.timeLeft = timeLeft;
    l.turnTime = turnTime;
    l.moveOverhead = overhead;
    l.increment = increment;
    l.movesToGo = movesToGo;
    l.startTime = 1000;
    return l;
}

// The limits the clock rules read; the rest stay 0.
SearchLimits clockLimits(int32_t turnTime, int32_t timeLeft, int32_t depth, int64_t nodes, int32_t infinite,
                         int32_t moveTime = 0) {
    // The helper's start of 1000 is reset to 0, with overhead, increment and movesToGo left at 0.
    SearchLimits l = timeLimits(timeLeft, turnTime, 0, 0, 0);
    l.startTime = 0;
    l.depth = depth;
    l.nodes = nodes;
    l.infinite = infinite;
    l.moveTime = moveTime;
    return l;
}

} // namespace

// Importance stays near 1 early (0.99994 at ply 10) and falls to 0.034 by ply 200; each value is
// checked to within 0.000005.
TEST(Limits, MoveImportance) {
    struct Case {
        double ply, importance;
    } cases[] = {{10, 0.99994}, {30, 0.99889}, {64.5, 0.88823}, {100, 0.41182}, {200, 0.03396}};
    for (const Case& c : cases) EXPECT_NEAR(moveImportance(c.ply), c.importance, 0.000005) << c.ply;
}

// The ponder boost raises only the optimum (1401 to 1821 at ply 10) and leaves the maximum at
// 9011. With one move to go, both budgets are equal. Every case with no turn time, no time,
// negative time, 1 ms, or less than the overhead falls to the floor of 1 and 1.
TEST(Limits, TimeBudgets) {
    struct Case {
        const char* what;
        int32_t timeLeft, turnTime, overhead, increment, movesToGo;
        uint64_t ply, startPly;
        bool boost;
        int32_t optimum, maximum;
    } cases[] = {
        {"long game, ply 10", 99990, 29990, 175, 0, 195, 10, 0, false, 1401, 9011},
        {"long game, ply 10, ponder boost", 99990, 29990, 175, 0, 195, 10, 0, true, 1821, 9011},
        {"first stone after the start ply weighs 11/7", 9990, 4990, 10, 0, 190, 20, 20, false, 299, 1769},
        {"overhead 0 counts as 10, horizon 50", 60000, 60000, 0, 0, 0, 30, 30, false, 2789, 15714},
        {"one move to go", 1000, 5000, 10, 0, 1, 40, 0, false, 981, 981},
        {"no turn time", 50000, 0, 10, 0, 30, 40, 0, true, 1, 1},
        {"no time left", 0, 5000, 10, 0, 30, 40, 0, false, 1, 1},
        {"negative time left", -20, 5000, 10, 0, 30, 40, 0, true, 1, 1},
        {"one millisecond, no boost", 1, 1, 10, 0, 30, 40, 0, true, 1, 1},
        {"a clock of 1 ms left in a long turn", 1, 4834, 97, 0, 30, 40, 0, true, 1, 1},
        {"less than the overhead left", 15, 5000, 10, 0, 30, 40, 0, false, 1, 1},
    };
    for (const Case& c : cases) {
        TimeManager tm;
        tm.init(timeLimits(c.timeLeft, c.turnTime, c.overhead, c.increment, c.movesToGo), c.ply, c.startPly, c.boost);
        EXPECT_EQ(tm.start, 1000) << c.what;
        EXPECT_EQ(tm.optimum, c.optimum) << c.what;
        EXPECT_EQ(tm.maximum, c.maximum) << c.what;
    }
}

// Sweeps every combination at ply 300 with the boost on. The optimum must be at least 1, the
// maximum at least the optimum, and the maximum no more than the smaller of time left and turn
// time, or 1 when that is lower. INT32_MIN and INT32_MAX test overflow in each field.
TEST(Limits, TimeBudgetsOfExtremeInputsStayInRange) {
    const int32_t values[] = {INT32_MIN, -1, 0, 1, 10, 1000, INT32_MAX};
    for (int32_t timeLeft : values)
        for (int32_t turnTime : {1000, INT32_MAX})
            for (int32_t overhead : values)
                for (int32_t increment : values)
                    for (int32_t movesToGo : {INT32_MIN, 0, 7, INT32_MAX}) {
                        TimeManager tm;
                        tm.init(timeLimits(timeLeft, turnTime, overhead, increment, movesToGo), 300, 0, true);
                        ASSERT_GE(tm.optimum, 1);
                        ASSERT_GE(tm.maximum, tm.optimum);
                        ASSERT_LE(tm.maximum, std::max(1, std::min(timeLeft, turnTime)));
                    }
}

// The time left is the given time less 10, but never below 1 when any time was given, and 0 for
// zero or negative input. The turn time also holds back given / 32: for 1000 that is 1000 - 10 -
// 31 = 959.
TEST(Limits, ManagerTimesAsTheSearchGetsThem) {
    struct Case {
        int32_t given, timeLeft, turnTime;
    } cases[] = {
        {1000, 990, 959},  // the turn also keeps 1000 / 32 back
        // A clock or a turn with any time at all binds, with the least budget: never none.
        {11, 1, 1},
        {10, 1, 1},
        {5, 1, 1},
        {1, 1, 1},
        {0, 0, 0},
        {-20, 0, 0},
        {INT32_MIN, 0, 0},
        {INT32_MAX, INT32_MAX - 10, INT32_MAX - 10 - INT32_MAX / 32},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(searchTimeLeft(c.given), c.timeLeft) << c.given;
        EXPECT_EQ(searchTurnTime(c.given), c.turnTime) << c.given;
    }
}

// Elapsed is now minus start saturated to int32: 2^40 ms gives INT32_MAX, and a start 2^40 ahead
// of now gives INT32_MIN.
TEST(Limits, ElapsedIsClampedTo32Bits) {
    TimeManager tm;
    tm.start = 0;
    EXPECT_EQ(tm.elapsed(1234), 1234);
    EXPECT_EQ(tm.elapsed(int64_t(1) << 40), INT32_MAX);
    tm.start = int64_t(1) << 40;
    EXPECT_EQ(tm.elapsed(0), INT32_MIN);
}

// With no limits set, the clock manages the search. Any nonzero node limit alone, even a negative
// one, turns that off.
TEST(Limits, TimeManagedOnlyWithoutOtherLimits) {
    SearchLimits l;
    EXPECT_TRUE(l.timeManaged());
    l.nodes = -5;
    EXPECT_FALSE(l.timeManaged());
    // Beside a clock a node limit only ends the search sooner: the clock still manages it.
    l.nodes = 5000;
    l.timeLeft = 100000;
    EXPECT_TRUE(l.timeManaged());
    l.timeLeft = 0;
    l.turnTime = 500;
    EXPECT_TRUE(l.timeManaged());
    l.depth = 10;
    // A depth limit turns time management off even with a turn time.
    EXPECT_FALSE(l.timeManaged());
    l.depth = 0;
    l.turnTime = 0;
    l.nodes = 0;
    l.infinite = 1;
    EXPECT_FALSE(l.timeManaged());
    // SearchLimits must copy the current value of its atomic infinite flag.
    SearchLimits copy = l;  // the copy beginSearch makes keeps the atomic flag
    EXPECT_EQ(copy.infinite.load(), 1);
}

// With tm.maximum at 300, a match clock returns the maximum whether or not a turn time is set. A
// turn time alone returns itself, beside a depth or node limit too. No clock, or an infinite
// search, returns 0.
TEST(Limits, ClockLimit) {
    struct Case {
        const char* what;
        int32_t turnTime, timeLeft, depth;
        int64_t nodes;
        int32_t infinite;
        int64_t limit;
    } cases[] = {
        {"no clock", 0, 0, 0, 0, 0, 0},
        {"no clock, depth limit", 0, 0, 28, 0, 0, 0},
        {"turn time alone", 500, 0, 28, 0, 0, 500},
        {"turn time alone, node limit", 500, 0, 28, 1000000000, 0, 500},
        {"match clock: the maximum", 500, 100000, 0, 0, 0, 300},
        {"match clock, node limit: the maximum", 500, 100000, 0, 1000000000, 0, 300},
        {"match clock without a turn time: the maximum", 0, 100000, 0, 0, 0, 300},
        // The least budgets (a turn or a clock of 1 to 10 ms as the manager sent it) still bind.
        {"a turn of 1 ms beside a depth limit", 1, 0, 28, 0, 0, 1},
        {"a clock of 1 ms left", 4834, 1, 0, 0, 0, 300},
        {"an infinite search runs until it is stopped", 500, 100000, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        const SearchLimits l = clockLimits(c.turnTime, c.timeLeft, c.depth, c.nodes, c.infinite);
        TimeManager tm;
        tm.maximum = 300;
        EXPECT_EQ(tm.clockLimit(l), c.limit) << c.what;
    }
}

// Each case gives limitCheckInterval's reload and the number of visits before the first real
// check. With no node limit it is 256, so the clock is read more often. Otherwise it is 1024, and
// small or negative node limits reload to 0 or 1.
TEST(Limits, CheckIntervals) {
    struct Case {
        int64_t nodeLimit;
        int visitsToFirstCheck;
        int32_t reload;
    } cases[] = {
        {0, 256, 256},  // the clock alone: read more often
        {int64_t(1) << 40, 1024, 1024},
        {3000, 1024, 2},
        {2047, 1024, 1},  // below 2,048: every visit afterwards
        {500, 1024, 0},
        {-1, 1024, 0},
        {INT64_MIN, 1024, 0},
    };
    // Pondering, so no check stops anything: the counter shows when the limits were tested.
    std::atomic<bool> ponder{true}, stopOnPonderHit{false};
    const TimeManager tm;
    // The ponder flag stays set, so every poll must return false while the counter is still
    // stepped.
    const auto poll = [&](int32_t& counter, const SearchLimits& l) {
        EXPECT_FALSE(pollLimits(counter, l, tm, ponder, stopOnPonderHit, [] { return 0; }));
    };
    for (const Case& c : cases) {
        SearchLimits l;
        l.nodes = c.nodeLimit;
        EXPECT_EQ(limitCheckInterval(c.nodeLimit), c.reload) << c.nodeLimit;
        int32_t counter = firstLimitCheck(c.nodeLimit);
        // After visitsToFirstCheck - 1 polls the counter must sit at 1. The next poll runs the
        // check and reloads it to the case's interval.
        for (int visit = 1; visit < c.visitsToFirstCheck; ++visit) poll(counter, l);
        EXPECT_EQ(counter, 1) << c.nodeLimit;  // not tested yet
        poll(counter, l);
        EXPECT_EQ(counter, c.reload) << c.nodeLimit;
        // A reload of 0 or 1 means the limits are checked again on the very next visit.
        if (c.reload <= 1) {
            poll(counter, l);  // tested again at once
            EXPECT_EQ(counter, c.reload) << c.nodeLimit;
        }
    }
}

// With start 5000 and maximum 500, the clock stops a time-managed search once elapsed passes 490,
// the maximum less 10: 490 runs on and 491 stops. A turn time of 500 beside a depth or node limit
// stops at the same 491. A pending stopOnPonderHit stops at elapsed 0. A node limit stops once
// nodesSearched reaches it (5000 stops, 4999 does not), and a negative one never does. Infinite
// ignores both budget and turn. Elapsed of 2^40 saturates and still stops.
TEST(Limits, LimitsReached) {
    struct Case {
        const char* what;
        int32_t depth, moveTime;
        int64_t nodes;
        int32_t infinite;
        bool stopOnPonderHit;
        int64_t elapsed;
        uint64_t nodesSearched;
        bool stop;
        int32_t turnTime = 0;
        int32_t timeLeft = 0;
    } cases[] = {
        {"time-managed, before maximum - 10", 0, 0, 0, 0, false, 490, 0, false},
        {"time-managed, past maximum - 10", 0, 0, 0, 0, false, 491, 0, true},
        {"time-managed, hit after the rule wanted to stop", 0, 0, 0, 0, true, 0, 0, true},
        {"depth limit ignores the budget", 12, 0, 0, 0, false, 1000000, 0, false},
        // A single root move under a depth or node limit wanted to stop while pondering.
        {"depth limit, hit after the rule wanted to stop", 12, 0, 0, 0, true, 0, 0, true},
        {"node limit, hit after the rule wanted to stop", 0, 0, 5000, 0, true, 0, 10, true},
        {"depth limit with a turn time, before it", 12, 0, 0, 0, false, 490, 0, false, 500},
        {"depth limit with a turn time, past it less 10", 12, 0, 0, 0, false, 491, 0, true, 500},
        // A node limit never outlasts the turn or the clock; it can only end the search sooner.
        {"node limit with a turn time, before it", 0, 0, 5000, 0, false, 490, 10, false, 500},
        {"node limit with a turn time, past it less 10", 0, 0, 5000, 0, false, 491, 10, true, 500},
        {"node limit with a turn time, reached before it", 0, 0, 5000, 0, false, 100, 5000, true, 500},
        {"node limit with time left, past the maximum less 10", 0, 0, 5000, 0, false, 491, 10, true, 0, 100000},
        {"depth and node limits with a turn time, past it", 12, 0, 5000, 0, false, 491, 10, true, 500},
        // The least turn stops a depth-limited search at its first check.
        {"depth limit with a turn of 1 ms, at once", 28, 0, 0, 0, false, 0, 0, true, 1},
        {"infinite with a turn time ignores it", 0, 0, 0, 1, false, 1000000, 0, false, 500},
        {"infinite ignores the budget", 0, 0, 0, 1, false, 1000000, 0, false},
        {"move time reached", 0, 300, 0, 0, false, 300, 0, true},
        {"move time not reached", 0, 300, 0, 0, false, 299, 0, false},
        {"node limit reached", 0, 0, 5000, 0, false, 1000000, 5000, true},
        {"node limit not reached", 0, 0, 5000, 0, false, 1000000, 4999, false},
        {"negative node limit is never reached", 0, 0, -1, 0, false, 1000000, uint64_t(1) << 50, false},
        {"clock far past the 32-bit range", 0, 0, 0, 0, false, int64_t(1) << 40, 0, true},
    };
    for (const Case& c : cases) {
        const SearchLimits l = clockLimits(c.turnTime, c.timeLeft, c.depth, c.nodes, c.infinite, c.moveTime);
        TimeManager tm;
        tm.start = 5000;
        tm.optimum = 100;
        tm.maximum = 500;
        EXPECT_EQ(tm.limitsReached(l, c.stopOnPonderHit, tm.start + c.elapsed, c.nodesSearched), c.stop) << c.what;
    }
}

TEST(Limits, PollLimitsStopsNothingWhilePondering) {
    SearchLimits l;  // time-managed
    TimeManager tm;
    // A start 100 s back puts the search far past its 50 ms maximum.
    tm.start = steadyMillis() - 100000;  // far past its budget
    tm.maximum = 50;
    std::atomic<bool> ponder{true}, stopOnPonderHit{true};
    int nodeSums = 0;
    auto nodes = [&] { return ++nodeSums; };
    int32_t counter = firstLimitCheck(0);
    for (int i = 0; i < 5000; ++i) ASSERT_FALSE(pollLimits(counter, l, tm, ponder, stopOnPonderHit, nodes));
    ponder = false;  // the ponder hit
    int visits = 1;
    while (!pollLimits(counter, l, tm, ponder, stopOnPonderHit, nodes)) ++visits;
    // Once pondering ends, the stop must come within one clock interval of polls.
    EXPECT_LE(visits, CLOCK_CHECK_INTERVAL);
    // Without a node limit, pollLimits must never call the node-summing function.
    EXPECT_EQ(nodeSums, 0);  // the workers' counters are summed only under a node limit

    SearchLimits byNodes;
    byNodes.nodes = 100;
    counter = firstLimitCheck(byNodes.nodes);
    // With the node count equal to the limit of 100, polling must end with a stop, and the counter
    // is left at 0.
    while (!pollLimits(counter, byNodes, tm, ponder, stopOnPonderHit, [] { return 100; })) {
    }
    EXPECT_EQ(counter, 0);
}
