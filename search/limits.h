// What bounds a search (time, depth, nodes), the time budgets of one move, the lead's periodic
// limit check and a small stopwatch.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "board/types.h"

namespace quoril {

// Milliseconds of the steady clock.
inline int64_t steadyMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int32_t clampToInt32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// Milliseconds a move loses outside the search (the manager's round trip, the reply going out).
// The front end keeps it back from the times it passes on, the budgets assume at least this much
// per move, and the limit check stops this long before a search's bound.
constexpr int32_t TIME_OVERHEAD = 10;

// The time left on the manager's clock as a search is given it: less the overhead. A clock that
// holds any time at all stays a clock with the least budget, 1 ms, so a match with almost no time
// left is answered at once; 0 or less is no clock.
constexpr int32_t searchTimeLeft(int32_t timeLeft) {
    if (timeLeft <= 0) return 0;
    return std::max(clampToInt32(int64_t(timeLeft) - TIME_OVERHEAD), 1);
}

// A turn of T ms as a search is given it: T - TIME_OVERHEAD - T / TURN_RESERVE_DIVISOR. Beyond the
// overhead a share is kept back for a loaded machine, so the move is out by the turn time as the
// manager measures it. A turn too short for that still binds, with the least budget of 1 ms; 0 or
// less is no turn time.
constexpr int64_t TURN_RESERVE_DIVISOR = 32;
constexpr int32_t searchTurnTime(int32_t turnTime) {
    if (turnTime <= 0) return 0;
    const int64_t turn = turnTime;
    return std::max(clampToInt32(turn - TIME_OVERHEAD - turn / TURN_RESERVE_DIVISOR), 1);
}

// The per-move overhead a match of matchTime ms allows: about a thousandth of it (divided by 1,024,
// as an unsigned number). A game has at most 200 moves a side, so under a fifth of the match goes
// outside the search.
constexpr int32_t matchOverhead(int32_t matchTime) { return int32_t(uint32_t(matchTime) >> 10); }

struct SearchLimits {
    std::vector<Move> searchMoves;        // when not empty, only these root moves (low 12 bits)
    std::vector<uint32_t> excludedCells;  // root moves on these squares are skipped
    int32_t timeLeft = 0;                 // ms on the game clock
    int32_t increment = 0;                // ms added per move
    int32_t movesToGo = 0;                // 0 or less: 50
    int32_t depth = 0;                    // 0: none
    int32_t moveTime = 0;                 // ms, 0: none
    int32_t turnTime = 0;                 // ms this turn may take at most
    int32_t moveOverhead = 0;             // ms lost per move outside the search; below TIME_OVERHEAD counts as it
    int32_t cells = 0;                    // width * height
    int64_t nodes = 0;                    // over all workers, 0: none
    int32_t win = 0;                      // stop at a forced win in this many moves, 0: none
    uint64_t multiPV = 1;                 // principal variations searched and reported
    std::atomic<int32_t> infinite{0};     // read again while the lead waits, so atomic
    int64_t startTime = 0;                // steady-clock ms when the search was asked for

    SearchLimits() = default;
    SearchLimits(const SearchLimits& o) { *this = o; }
    SearchLimits& operator=(const SearchLimits& o) {
        searchMoves = o.searchMoves;
        excludedCells = o.excludedCells;
        timeLeft = o.timeLeft;
        increment = o.increment;
        movesToGo = o.movesToGo;
        depth = o.depth;
        moveTime = o.moveTime;
        turnTime = o.turnTime;
        moveOverhead = o.moveOverhead;
        cells = o.cells;
        nodes = o.nodes;
        win = o.win;
        multiPV = o.multiPV;
        infinite.store(o.infinite.load(std::memory_order_relaxed), std::memory_order_relaxed);
        startTime = o.startTime;
        return *this;
    }

    // A turn time or a match clock: the search must end by it, whatever else bounds it.
    bool hasClock() const { return turnTime > 0 || timeLeft > 0; }
    // Only such a search is stopped by the optimum and maximum budgets. A node limit takes a
    // search off the clock only when there is no clock; beside one it can only end it sooner.
    bool timeManaged() const {
        return win == 0 && moveTime == 0 && depth == 0 && infinite.load(std::memory_order_relaxed) == 0 &&
               (nodes == 0 || hasClock());
    }
};

// How much the move at ply p (stones on the board) matters: about 1 in the opening, falling
// towards 0 late in the game.
double moveImportance(double ply);

struct TimeManager {
    int64_t start = 0;    // steady-clock ms from which the search's time counts
    int32_t optimum = 0;  // ms after which a stable search may stop
    int32_t maximum = 0;  // the limit check stops TIME_OVERHEAD before this

    void init(const SearchLimits& limits, uint64_t ply, uint64_t startPly, bool ponderBoost);
    // Milliseconds since start at the given steady-clock reading, within 32 bits.
    int32_t elapsed(int64_t now) const { return clampToInt32(now - start); }
    int32_t elapsed() const { return elapsed(steadyMillis()); }

    // The time after which a search with a clock must stop, whatever its depth or node limit (the
    // lead's check stops it TIME_OVERHEAD before): under a match clock the maximum, with a turn
    // time alone the turn time. 0 for a search without a clock, or one that runs until it is
    // stopped.
    int64_t clockLimit(const SearchLimits& limits) const {
        if (limits.infinite.load(std::memory_order_relaxed) != 0) return 0;
        if (limits.timeLeft > 0) return maximum;
        return std::max(limits.turnTime, 0);
    }

    // The limit check's rule, once it is due and the lead is not pondering: true when the stop
    // flag must be raised. now is the steady clock in ms; nodesSearched is the sum over all
    // workers and is read only under a node limit.
    bool limitsReached(const SearchLimits& limits, bool stopOnPonderHit, int64_t now, uint64_t nodesSearched) const {
        const int64_t ms = elapsed(now);
        if (limits.timeManaged() && ms > int64_t(maximum) - TIME_OVERHEAD) return true;
        // The deepening wanted to stop while pondering (time, or a single root move under any
        // limit) and the ponder search has since been hit.
        if (stopOnPonderHit) return true;
        if (limits.moveTime != 0 && ms >= limits.moveTime) return true;
        // A depth or node limit never outlasts the turn or the clock.
        if (const int64_t bound = clockLimit(limits); bound > 0 && ms > bound - TIME_OVERHEAD) return true;
        // Compared unsigned: a negative node limit is never reached.
        return limits.nodes != 0 && nodesSearched >= uint64_t(limits.nodes);
    }

    // The iteration-end rule: the time after which the deepening ends once an iteration is over.
    // The optimum grows when the iteration failed low or its score fell (scoreDrop: the previous
    // search's score less this one's) and while the best move keeps changing, and shrinks by the
    // time reductions of this search and of the one before.
    double iterationBudget(bool failedLow, int32_t scoreDrop, double bestMoveChanges, double previousTimeReduction,
                           double timeReduction) const {
        const int32_t factor = std::clamp(357 + 119 * int32_t(failedLow) + 6 * scoreDrop, 229, 715);
        return double(optimum) / 608.0 * factor * (1.0 + bestMoveChanges) * std::sqrt(previousTimeReduction) /
               timeReduction;
    }
};

// How much sooner a search may end when its best move has stood for long: by the completed depth
// against the depth at which the best move last changed.
constexpr double timeReductionOf(int32_t completedDepth, int32_t lastBestMoveDepth) {
    double reduction = 1.0;
    if (completedDepth > 3 * lastBestMoveDepth) reduction = 1.3;
    if (completedDepth > 4 * lastBestMoveDepth) reduction = 1.69;
    if (completedDepth > 5 * lastBestMoveDepth) reduction = 1.69 * 1.3;
    return reduction;
}

// The limits of the running search (filled by beginSearch) and its budgets (set by the lead).
extern SearchLimits currentLimits;
extern TimeManager searchTime;

constexpr int32_t LIMIT_CHECK_INTERVAL = 1024;
// Without a node limit only the clock is tested. Reading it costs little beside what 1,024 visits
// can take in a slow stretch of search: over a table of gigabytes whose pages come in as the
// first moves touch them, 1,024 visits took up to 60 ms and the move came after its turn.
constexpr int32_t CLOCK_CHECK_INTERVAL = 256;

// Visits from one limit test to the next: CLOCK_CHECK_INTERVAL, or under a node limit N the
// fewer of N / 1024 and LIMIT_CHECK_INTERVAL; 1 or less tests every visit.
constexpr int32_t limitCheckInterval(int64_t nodeLimit) {
    return nodeLimit == 0 ? CLOCK_CHECK_INTERVAL
                          : int32_t(std::clamp<int64_t>(nodeLimit / 1024, 0, LIMIT_CHECK_INTERVAL));
}

// Visits to the first limit test of a search.
constexpr int32_t firstLimitCheck(int64_t nodeLimit) {
    return nodeLimit == 0 ? CLOCK_CHECK_INTERVAL : LIMIT_CHECK_INTERVAL;
}

// The lead's limit check, LeadWorker::pollLimits, on entry to every main-search node: one
// decrement and one compare on most visits; true when the stop flag must be raised. While
// pondering nothing stops the search from here. nodesSearched() sums the workers' node counters.
template <class Flag, class NodeSum>
inline bool pollLimits(int32_t& callCounter, const SearchLimits& limits, const TimeManager& tm, const Flag& ponder,
                       const Flag& stopOnPonderHit, NodeSum&& nodesSearched) {
    if (--callCounter > 0) return false;
    callCounter = limitCheckInterval(limits.nodes);
    if (ponder.load(std::memory_order_relaxed)) return false;
    return tm.limitsReached(limits, stopOnPonderHit.load(std::memory_order_relaxed), steadyMillis(),
                            limits.nodes != 0 ? uint64_t(nodesSearched()) : 0);
}

// A wall-clock stopwatch.
struct Timer {
    int64_t startNs = 0;  // system clock, ns
    uint64_t budget = 0;

    static int64_t now() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    void reset() { startNs = now(); }
    void start(uint64_t newBudget) {
        startNs = now();
        budget = newBudget;
    }
    // Microseconds since the start, cut to 32 bits.
    uint32_t elapsed() const { return uint32_t((now() - startNs) / 1000); }
};

} // namespace quoril
