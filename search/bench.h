// The benchmark: the built-in positions searched one after the other with the whole pool, no
// engine object, and a report of the time, the nodes and the speed on standard error.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string_view>

#include "search/limits.h"

namespace quoril {

// The benchmark's limit, a kind and a value: "time" sets the move time, "win" the win limit and
// every other kind the depth.
constexpr std::string_view BENCH_LIMIT_KIND = "depth";
constexpr std::string_view BENCH_LIMIT_VALUE = "16";

// Limits with every field 0 or empty but the one the kind names.
SearchLimits benchLimits(std::string_view kind, std::string_view value);

// Searches each text board (2 n n characters for an n by n board; others are skipped) with the
// limits, writing "Position: i/count" before each search and the result line at the end to out.
// Returns the total node count. The pool and the transposition table must be set up.
uint64_t runBench(std::span<const std::string_view> positions, const SearchLimits& limits, std::ostream& out);

// The benchmark itself: the 39 positions to depth 16 with that many principal variations,
// reported on standard error.
uint64_t runBench(uint64_t multiPV);

} // namespace quoril
