/*
 * Wraps the shared xorshift128 state from random.h in the draws the rest of the program uses. Each
 * draw takes exactly one generator step. Seeding never replaces the state: it only advances it by
 * a clock-derived number of steps.
 */
#include "board/random.h"

#include <ctime>

namespace quoril {

// Starts at RandomState's fixed words, so draws made before any seeding repeat from run to run.
RandomState randomState;

uint32_t epochSecondsLow() { return uint32_t(uint64_t(std::time(nullptr))); }

void seedRandom(uint32_t epochSeconds) {
    const uint32_t w = randomStep(randomState);
    // The count is at most 65,535 steps, and it mixes in the first output w, so a seed of 0 still
    // moves the state.
    const uint32_t n = ((epochSeconds * epochSeconds) ^ w) & 0xffff;
    for (uint32_t i = 0; i < n; ++i) randomStep(randomState);
}

void seedRandom() { seedRandom(epochSecondsLow()); }

uint32_t randomU32() { return randomStep(randomState); }

// A perMille of 0 is never true; 1000 or more is always true.
bool randomChance(uint64_t perMille) { return randomStep(randomState) % 1000 < perMille; }

uint32_t randomBit() { return randomStep(randomState) & 1; }

uint32_t randomTimeMixed(uint32_t epochSeconds) { return randomStep(randomState) ^ (epochSeconds * epochSeconds); }

uint32_t randomTimeMixed() { return randomTimeMixed(epochSecondsLow()); }

double randomUnit() {
    // 2^-32 + 2^-64: w / (2^32 - 1) to double precision, so the top word maps to exactly 1.
    constexpr double scale = 1.0 / 4294967296.0 + 1.0 / 18446744073709551616.0;
    return double(randomStep(randomState)) * scale;
}

} // namespace quoril
