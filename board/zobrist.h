// Zobrist keys of coloured stones, indexed by historyIndex(move) (X at 1024 + Square, O at Square).
#pragma once

#include <array>
#include <cstdint>

namespace quoril {

namespace detail {
// splitmix64: a fixed, well-mixed sequence; no hash value outlives the process.
constexpr std::array<uint64_t, 2048> makeZobristKeys() {
    std::array<uint64_t, 2048> keys{};
    uint64_t s = 0x2545f4914f6cdd1dull;
    for (auto& k : keys) {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        k = z ^ (z >> 31);
    }
    return keys;
}
} // namespace detail

inline constexpr std::array<uint64_t, 2048> ZOBRIST_KEYS = detail::makeZobristKeys();
constexpr uint64_t SIDE_TO_MOVE_KEY = 0x50f3f835fc7b73bcull;

} // namespace quoril
