// The SWAP2 opening rule: the openings the engine proposes and the scores its decisions turn on.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace quoril {

// Move lists in the letter-and-number form: the letter gives y, the number n gives x = width - n.
constexpr std::array<std::string_view, 4> SWAP2_OPENINGS = {"f2g2i2", "h14h12h9", "g2f1e1", "h8i7k11"};

// Step 2: below this the engine swaps; above SWAP2_PLAY_ABOVE it plays the fourth stone itself.
constexpr int32_t SWAP2_SWAP_BELOW = -420;
constexpr int32_t SWAP2_PLAY_ABOVE = 780;
// Without a balancing pair (step 2), and in step 3: at or below this the engine swaps.
constexpr int32_t SWAP2_SWAP_AT_OR_BELOW = 179;
// The score the balancing search aims the opponent's fifth stone at, and where it gives up.
constexpr int32_t BALANCE_SCORE = 180;
constexpr int32_t BALANCE_LOW_SIDE = 139;
constexpr int32_t BALANCE_HIGH_SIDE = 220;

// The balancing search draws at most this many cells per series and gives up (no pair) after this
// many series, even when no cell of the candidate area is ever accepted.
constexpr int BALANCE_DRAWS_PER_SERIES = 10000;
constexpr int BALANCE_MAX_SERIES = 64;

enum class Swap2Step2 { Swap, Play, Balance };

// What step 2 does with the blocking search's score before it looks for a balancing pair.
constexpr Swap2Step2 swap2SecondChoice(int32_t score) {
    return score < SWAP2_SWAP_BELOW ? Swap2Step2::Swap : score > SWAP2_PLAY_ABOVE ? Swap2Step2::Play : Swap2Step2::Balance;
}
// Step 2 without a pair, and step 3: swap rather than play.
constexpr bool swap2Swaps(int32_t score) { return score <= SWAP2_SWAP_AT_OR_BELOW; }

// The scores the balancing search keeps at a search depth: BALANCE_SCORE -+ 4000 / depth.
constexpr std::pair<int32_t, int32_t> balancingWindow(int32_t depth) {
    return {BALANCE_SCORE - 4000 / depth, BALANCE_SCORE + 4000 / depth};
}

} // namespace quoril
