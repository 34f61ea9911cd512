// Late-move reduction and move-count pruning tables, refilled whenever the caution factor changes.
#pragma once

#include <cstdint>

namespace quoril {

// [pv][improving][depth][moveCount]; pv is 0 for non-PV nodes. Row depth 0 and column 0 stay 0.
extern int32_t REDUCTION_TABLE[2][2][64][64];
// [improving][depth]: the move count from which move-count pruning starts.
extern int32_t MOVE_COUNT_ROWS[2][16];

constexpr unsigned DEFAULT_CAUTION = 2;

// Fills both tables for a caution factor 0 to 4 (any other counts as 2). Runs only while no
// search runs; the workers read the tables without locks.
void initReductions(unsigned caution);

// The reductions of one node's moves by move count; a node takes it once, before its move loop.
inline const int32_t* reductionRow(bool pv, bool improving, int depth) {
    return REDUCTION_TABLE[pv][improving][depth < 63 ? depth : 63];
}

inline int reductionAt(const int32_t* row, int moveCount) { return row[moveCount < 63 ? moveCount : 63]; }

inline int reduction(bool pv, bool improving, int depth, int moveCount) {
    return reductionAt(reductionRow(pv, improving, depth), moveCount);
}

inline int moveCountLimit(bool improving, int depth) { return MOVE_COUNT_ROWS[improving][depth < 15 ? depth : 15]; }

} // namespace quoril
