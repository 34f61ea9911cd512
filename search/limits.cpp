#include "search/limits.h"

#include <cfloat>
#include <cmath>

namespace quoril {

SearchLimits currentLimits;
TimeManager searchTime;

namespace {
constexpr int32_t MAX_HORIZON = MAX_BOARD_SIZE * MAX_BOARD_SIZE;
} // namespace

double moveImportance(double ply) {
    return std::pow(1.0 + std::exp((ply - 64.5) * 0.14598540145985403), -0.171) + DBL_MIN;
}

void TimeManager::init(const SearchLimits& limits, uint64_t ply, uint64_t startPly, bool ponderBoost) {
    start = limits.startTime;
    // 64-bit arithmetic throughout: the inputs are any 32-bit values the manager sends.
    const int64_t g = std::min(limits.turnTime, limits.timeLeft);
    const int64_t overhead = std::max(limits.moveOverhead, TIME_OVERHEAD);
    if (g <= 0) {
        optimum = maximum = 1;
        return;
    }
    int64_t opt = g, max = g;
    if (g != 1) {
        // A game never has more moves to come than a board has cells.
        const int64_t horizon = limits.movesToGo > 0 ? std::min(limits.movesToGo, MAX_HORIZON) : 50;
        double thisImportance = moveImportance(double(ply));
        // The first four stones of a game weigh 11/7 down to 8/7 as much.
        if (ply < startPly + 4) thisImportance *= double(startPly + 4 - ply) * 0.14285714285714285 + 1;
        double rest = 0;
        for (int64_t n = 1; n <= horizon; ++n) {
            const int64_t available =
                std::max<int64_t>(0, limits.timeLeft - 2 * overhead + (n - 1) * (int64_t(limits.increment) - overhead));
            int64_t optCandidate = available + 1, maxCandidate = available + 1;
            if (n > 1) {
                rest += moveImportance(double(ply) + 2.0 * double(n - 1));  // opponent's moves skipped
                const double optRatio = thisImportance / (rest + thisImportance);
                const double maxRatio = std::min((0.34 * rest + thisImportance) / (rest + thisImportance),
                                                 (7.3 * thisImportance) / (rest + 7.3 * thisImportance));
                optCandidate = int64_t(optRatio * double(available)) + 1;
                maxCandidate = int64_t(maxRatio * double(available)) + 1;
            }
            opt = std::min(opt, optCandidate);
            max = std::min(max, maxCandidate);
        }
        if (ponderBoost) opt = std::min(max, opt * 13 / 10);
    }
    optimum = clampToInt32(opt);
    maximum = clampToInt32(max);
}

} // namespace quoril
