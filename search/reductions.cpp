#include "search/reductions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quoril {

int32_t REDUCTION_TABLE[2][2][64][64];
int32_t MOVE_COUNT_ROWS[2][16];

namespace {

constexpr int32_t MOVE_COUNT_BASE[2][16] = {
    {0, 1, 2, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 15, 16, 18},
    {1, 1, 3, 4, 6, 9, 11, 14, 17, 20, 23, 27, 30, 34, 38, 42},
};

// Halves away from zero, by adding the largest double below one half before truncating.
int32_t roundHalfAway(double x) {
    return int32_t(x + (x < 0 ? -0.49999999999999994 : 0.49999999999999994));
}

} // namespace

void initReductions(unsigned caution) {
    if (caution > 4) caution = DEFAULT_CAUTION;
    // The divisor (298 - 62 * caution) / 75 falls from 3.97 to 0.67: more caution, deeper cuts.
    // It is summed from the two quotients, as the tables were tuned with; the single quotient
    // rounds one bit apart for caution 3 and 4.
    const double invK = 1.0 / (double(caution) * -(62.0 / 75) + 298.0 / 75);
    for (int d = 1; d < 64; ++d) {
        const double f = std::log(double(d)) * invK;
        for (int m = 2; m < 64; ++m) {
            const int32_t r = roundHalfAway(std::log(double(m)) * f);
            REDUCTION_TABLE[0][0][d][m] = r + 1;
            REDUCTION_TABLE[0][1][d][m] = r;
            REDUCTION_TABLE[1][0][d][m] = REDUCTION_TABLE[1][1][d][m] = std::max(r - 2, 0);
        }
        REDUCTION_TABLE[0][0][d][1] = 1;
        REDUCTION_TABLE[0][1][d][1] = 0;
        REDUCTION_TABLE[1][0][d][1] = REDUCTION_TABLE[1][1][d][1] = 0;
    }
    std::memcpy(MOVE_COUNT_ROWS, MOVE_COUNT_BASE, sizeof MOVE_COUNT_ROWS);
}

} // namespace quoril
