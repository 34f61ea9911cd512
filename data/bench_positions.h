// The 39 positions the benchmark searches: 20 by 20 text boards (two characters a cell, the cell
// (x, y) at index 2 (x + 20 y) + 1), built at compile time from their stone lists.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quoril {

constexpr int BENCH_POSITION_COUNT = 39;
constexpr uint32_t BENCH_BOARD_SIZE = 20;

// Stones as "x,y" pairs separated by blanks.
struct BenchStones {
    std::string_view xStones;
    std::string_view oStones;
};

extern const BenchStones BENCH_STONES[BENCH_POSITION_COUNT];
// 800 characters each: 'X' and 'O' stones, '.' empty, a blank before every cell.
extern const std::array<std::string_view, BENCH_POSITION_COUNT> BENCH_POSITIONS;

} // namespace quoril
