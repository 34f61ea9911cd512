// How the searches read and write transposition entries: forced-result scores stored relative to
// the entry's own position, the depth byte, the cut test and the kinds of store.
#pragma once

#include <algorithm>
#include <cstdint>

#include "board/types.h"
#include "search/transposition_table.h"

namespace quoril {

// Stored depth = search depth + DEPTH_OFFSET, so quiescence depths down to -6 fit.
constexpr int DEPTH_OFFSET = 6;

constexpr int valueToTT(int v, int ply) {
    return v > SCORE_FORCED_LIMIT ? v + ply : v < -SCORE_FORCED_LIMIT ? v - ply : v;
}

constexpr int valueFromTT(int t, int ply) {
    return t == SCORE_NONE ? SCORE_NONE : t > SCORE_FORCED_LIMIT ? t - ply : t < -SCORE_FORCED_LIMIT ? t + ply : t;
}

constexpr int depthFromByte(int8_t byte) { return int(byte) - DEPTH_OFFSET; }

// One entry as a node sees it right after the probe, value and depth read back.
struct TTRead {
    Move move;
    int value;  // relative to the root (valueFromTT), SCORE_NONE for none
    int eval;
    int depth;
    uint8_t bound;
};

inline TTRead readEntry(const TTEntry& e, int ply) {
    return {ttLoad(e.move), valueFromTT(ttLoad(e.value), ply), ttLoad(e.eval), depthFromByte(ttLoad(e.depth)),
            ttLoad(e.bound)};
}

// May a found entry end a node searched to depth with this beta?
constexpr bool ttCutAllowed(int value, int entryDepth, uint8_t bound, int depth, int beta) {
    return value != SCORE_NONE && entryDepth >= depth && value >= -SCORE_WIN && value <= SCORE_WIN &&
           (bound & (value >= beta ? BOUND_LOWER : BOUND_UPPER)) != 0;
}

// May the entry's value stand in for the static evaluation in the pruning tests?
constexpr bool ttRefinesEval(int value, uint8_t bound, int eval) {
    return value != SCORE_NONE && (bound & (value > eval ? BOUND_LOWER : BOUND_UPPER)) != 0;
}

namespace detail {
inline uint32_t keyOf(uint64_t hash) { return uint32_t(hash >> 32); }
inline void writeRest(TTEntry& e, uint64_t hash, uint16_t generation, int value, int eval, uint8_t bound, int depthByte) {
    ttStore(e.value, value);
    ttStore(e.eval, eval);
    ttStore(e.bound, bound);
    ttStore(e.depth, int8_t(uint8_t(depthByte)));
    ttStore(e.generation, generation);
    ttStore(e.key, keyOf(hash));
}
} // namespace detail

// The result of a searched node (end of node, cut, quiescence results). A same-position entry at
// least 4 plies deeper keeps everything but the move, unless this is an exact bound, which only
// PV nodes store.
inline void storeResult(TTEntry& e, uint64_t hash, uint16_t generation, Move move, int value, int eval,
                        uint8_t bound, int depth, int ply) {
    if (move != NO_MOVE) ttStore(e.move, move);
    const bool sameKey = ttLoad(e.key) == detail::keyOf(hash);
    if (sameKey) {
        if (int(ttLoad(e.depth)) - 4 >= depth + DEPTH_OFFSET && bound != BOUND_EXACT) return;
    } else if (move == NO_MOVE) {
        ttStore(e.move, NO_MOVE);
    }
    detail::writeRest(e, hash, generation, valueToTT(value, ply), eval, bound, depth + DEPTH_OFFSET);
}

// A node whose probe missed keeps what it learnt without a search, at depth byte 0: a main-search
// node its evaluation alone (value SCORE_NONE, BOUND_NONE), a quiescence leaf standing pat at or
// above beta its evaluation as a lower bound (value in table form, valueToTT). An entry of the same
// position with a depth byte of 4 or more is kept whole.
inline void storeUnsearched(TTEntry& e, uint64_t hash, uint16_t generation, int ttValue, int eval, uint8_t bound) {
    const bool sameKey = ttLoad(e.key) == detail::keyOf(hash);
    if (sameKey && ttLoad(e.depth) >= 4) return;
    if (!sameKey) ttStore(e.move, NO_MOVE);
    detail::writeRest(e, hash, generation, ttValue, eval, bound, 0);
}

// A proven result holds at any depth: a forced-result store counts it this many plies deeper than
// it was found, so it cuts searches a little deeper than its own and outranks ordinary results of
// its depth when the table picks a slot to replace.
constexpr int FORCED_EXTRA_DEPTH = 6;

// A forced result from the board's own check, or a position database's record; written whatever
// the entry holds. Its depth byte is min(depth + DEPTH_OFFSET, 127) + FORCED_EXTRA_DEPTH in 8 bits,
// so results found very deep read back negative and never cut.
inline void storeForced(TTEntry& e, uint64_t hash, uint16_t generation, int value, int depth, int ply) {
    if (ttLoad(e.key) != detail::keyOf(hash)) ttStore(e.move, NO_MOVE);
    detail::writeRest(e, hash, generation, valueToTT(value, ply), SCORE_NONE, BOUND_EXACT,
                      std::min(depth + DEPTH_OFFSET, 127) + FORCED_EXTRA_DEPTH);
}

} // namespace quoril
