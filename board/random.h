// The process-wide random generator: Marsaglia's xorshift128 over four 32-bit words. Start-up seeds
// it from the clock; the SWAP2 logic and random openings draw from it. It has no lock: every draw
// happens on the main thread.
#pragma once

#include <cstdint>

namespace quoril {

struct RandomState {
    uint32_t x = 123456789;
    uint32_t y = 362436069;
    uint32_t z = 521288629;
    uint32_t w = 88675123;
};

extern RandomState randomState;

// One xorshift128 step; the new w is the output.
inline uint32_t randomStep(RandomState& s) {
    const uint32_t t = s.x ^ (s.x << 11);
    s.x = s.y;
    s.y = s.z;
    s.z = s.w;
    s.w = s.w ^ (s.w >> 19) ^ t ^ (t >> 8);
    return s.w;
}

// Low 32 bits of the calendar time in seconds since the epoch.
uint32_t epochSecondsLow();

// One step, then ((t * t) ^ w) & 0xffff further steps, t the clock's low 32 bits.
void seedRandom();
void seedRandom(uint32_t epochSeconds);

uint32_t randomU32();
// True with the given chance in thousandths.
bool randomChance(uint64_t perMille);
uint32_t randomBit();
uint32_t randomTimeMixed();
uint32_t randomTimeMixed(uint32_t epochSeconds);
// A value from 0 to 1, both ends included.
double randomUnit();

} // namespace quoril
