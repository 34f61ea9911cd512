// Move generation from the current ply: the threat moves of the side to move, its quiet
// candidates, the defence cascade for a side that must answer a threat, and the root-move list
// that combines them.
//
// Output bound. Every generator takes the first free element `out` and the end of the caller's
// array `end` (one past its last element) and returns one past the last element written; an
// empty result returns `out`. A value that finds no room is dropped, and since no generator reads
// back what it wrote, the result is always the first (end - out) values of the output an
// unbounded array would get, in the same order. See MOVE_LIST_CAPACITY for why no move is lost.
//
// Generators write only the move word of each element; the score is the move selector's.
#pragma once

#include <cstdint>

#include "board/board.h"

namespace quoril {

struct ScoredMove {
    Move move;
    int32_t score;
};

// Why no move is lost. Every generated move names an empty cell of the board, so an output that
// holds each Square once has at most MAX_BOARD_SIZE^2 = 400 elements (fewer once a stone stands).
// The raw outputs repeat Squares and have no such bound: threat moves give one element per entry
// of a threat list (up to THREAT_LIST_BOUND, 876: four directions of one cell are four entries,
// and crowded boards pass 400), and the defence cascade adds key cells and a counter-threat walk
// of up to 32 cells per key cell before repeats go (a crowded board gives 1,506 values on 264
// Squares). An array that size in every search frame would multiply the stack the recursion
// needs, for boards no game reaches. So the lists hold 400 elements: the move selector
// takes the raw output while it fits (a raw list that fills the array may have lost moves) and
// otherwise generates again with each Square once (genThreatMovesOnce, genDefenceOnce); MoveList
// always keeps each Square once as it writes.
constexpr int MOVE_LIST_CAPACITY = MAX_BOARD_SIZE * MAX_BOARD_SIZE;
static_assert(MOVE_LIST_CAPACITY == 400);
// Marks a generated move that makes or blocks a five; the search treats it as forced.
constexpr uint32_t FORCED_MOVE_BIT = 0x80000000u;

// ThreatEntry fields (a generated move keeps them).
constexpr uint32_t entrySquare(uint32_t e) { return squareOf(e); }
constexpr uint32_t entryDirection(uint32_t e) { return (e >> 12) & 3; }
constexpr uint32_t entryKeyMask(uint32_t e) { return (e >> 14) & 0x7ff; }
constexpr uint32_t entryLevel(uint32_t e) { return (e >> 25) & 3; }
constexpr uint32_t entryClass(uint32_t e) { return (e >> 27) & 15; }
// Class and level together (bits 25-30), the form the generators filter on.
constexpr uint32_t entryClassLevel(uint32_t e) { return (e >> 25) & 0x3f; }
constexpr uint32_t classLevel(uint32_t cls, uint32_t level) { return cls << 2 | level; }

// The cell k - 5 steps from the entry's cell along its direction, in 10 bits. A step off any
// edge lands on x >= 20 or y >= 20 (rows have a stride of 32), so a bounds test on x and y
// catches every cell off the board.
constexpr Square keyCellSquare(uint32_t entry, uint32_t k) {
    return squareOf(entrySquare(entry) + uint32_t((int32_t(k) - 5) * DIRECTION_STEPS[entryDirection(entry)]));
}

// True when the list holds an entry on the Square with level 0, 1 or 2: a stone there makes a
// four or a five.
inline bool hasFourOn(const ThreatList& list, Square s) {
    for (uint64_t i = 0; i < list.count; ++i) {
        const uint32_t e = list.entries[i];
        if (entrySquare(e) == s && entryLevel(e) <= 2) return true;
    }
    return false;
}

// One value per key cell of the entry, k ascending: the entry with its Square replaced by the
// key cell's. Key cells off the board are dropped (a key-cell copy expanded again can reach
// past an edge).
ScoredMove* expandThreatEntry(const Board& board, uint32_t entry, ScoredMove* out, ScoredMove* end);

// Quiet candidates: empty cells of the candidate area whose class for the side is at most 2,
// x then y ascending; on a board without stones the centre alone.
ScoredMove* genCandidatesX(const Board& board, ScoredMove* out, ScoredMove* end);
ScoredMove* genCandidatesO(const Board& board, ScoredMove* out, ScoredMove* end);

// Threat moves of the side, taken from its threat list.
ScoredMove* genThreatMovesX(const Board& board, ScoredMove* out, ScoredMove* end);
ScoredMove* genThreatMovesO(const Board& board, ScoredMove* out, ScoredMove* end);

// Defence cascade for the side to move (X for genDefenceX), stopping at the first step that
// yields anything.
ScoredMove* genDefenceX(const Board& board, ScoredMove* out, ScoredMove* end);
ScoredMove* genDefenceO(const Board& board, ScoredMove* out, ScoredMove* end);

// The same for the side to move with each Square once, at its first place: what a raw output
// that did not fit is cut down to (see MOVE_LIST_CAPACITY). Always fits MOVE_LIST_CAPACITY.
ScoredMove* genThreatMovesOnce(const Board& board, ScoredMove* out, ScoredMove* end);
ScoredMove* genDefenceOnce(const Board& board, ScoredMove* out, ScoredMove* end);

// The root moves of the side to move, each Square once (its first occurrence kept): nothing when
// a five stands, the defence cascade when the side must defend, else its threat moves followed by
// its quiet candidates unless its own threats dominate.
struct MoveList {
    ScoredMove moves[MOVE_LIST_CAPACITY];
    ScoredMove* last;  // one past the last valid element

    explicit MoveList(const Board& board);
    MoveList(const MoveList& other);
    MoveList& operator=(const MoveList& other);

    ScoredMove* begin() { return moves; }
    ScoredMove* end() { return last; }
    const ScoredMove* begin() const { return moves; }
    const ScoredMove* end() const { return last; }
    size_t size() const { return size_t(last - moves); }
    bool empty() const { return last == moves; }
    // True when some element has the move's Square and colour (sameMove).
    bool contains(Move move) const;
};

} // namespace quoril
