// The node searches: the per-ply stack record, the open-window (PV) and zero-window searches, and
// the threat quiescence below them. Every function runs on a worker's own board (board.worker set)
// and leaves the board exactly as it found it.
#pragma once

#include <cstdint>

#include "board/board.h"
#include "board/types.h"

namespace quoril {

// Nodes deeper than this return at once; the stack below leaves room for every look-ahead of a
// node at this ply, and the board's ply stack for every stone, null move and lazy push of the line.
constexpr int MAX_PLY = 127;
// Seven entries before the root (the look-backs reach six plies above a child of the root), the
// root entry, and 130 after it (a node at the cap still clears the entry two below it).
constexpr int STACK_BEFORE_ROOT = 7;
constexpr int STACK_AFTER_ROOT = 130;
constexpr int SEARCH_STACK_SIZE = STACK_BEFORE_ROOT + 1 + STACK_AFTER_ROOT;
// A principal variation: at most one move per ply up to the cap, then the terminating 0.
constexpr int PV_CAPACITY = MAX_PLY + 2;

// One ply of the current line.
struct SearchStackEntry {
    int32_t ply;         // 1 at the root, 0 in the entries before it
    int32_t staticEval;  // SCORE_NONE at a must-defend node and in a quiescence threat node
    int32_t statScore;   // history score of the move being searched from here (read by the children)
    int32_t moveCount;   // moves taken from the selector and counted
    Move currentMove;    // NULL_MOVE during a null-move search, NO_MOVE before the first move
    Move excludedMove;   // left out during a singular-extension search
    Move killer;         // last move passed to recordQuietCutoff at this ply
    Move* pv;            // where a PV node writes its line (moves, then 0); unused by non-PV nodes
    int16_t* continuationHistory;  // row of Worker::continuationHistory for currentMove, or null
};

// Prepares the stack of one search: zeroes the entries from seven before the root to two after it,
// numbers the root and the 127 entries after it 1 to 128, and returns the root entry. The rest of
// an entry is written by the node that owns it before any child reads it.
SearchStackEntry* initSearchStack(SearchStackEntry (&stack)[SEARCH_STACK_SIZE]);

// The reward of a move that cut at depth d (and the malus of those tried before it).
constexpr int historyBonus(int depth) { return depth <= 17 ? depth * depth : 0; }

// A move with a colour, as opposed to NO_MOVE and NULL_MOVE.
constexpr bool isRealMove(Move m) { return (m & ~SQUARE_MASK) != 0; }

// Main search. The root is the entry whose predecessor has ply 0; only Worker::search calls
// searchPv with it, after filling the worker's root candidates (the root searches only the
// candidates from pvIdx on and writes their scores and lines). Both return 0 once the pool's stop
// flag is raised. depth is at least 1; searchNonPv takes a zero window (beta = alpha + 1), and
// noPrune turns off reverse futility and the null move at that node.
int32_t searchPv(Board& board, SearchStackEntry* ss, int32_t alpha, int32_t beta, int32_t depth);
int32_t searchNonPv(Board& board, SearchStackEntry* ss, int32_t alpha, int32_t beta, int32_t depth, bool noPrune);

// Quiescence, depth 0 or less. A leaf (after a move that makes no four) stands pat; a threat node
// (after a four or better) must answer with a defence and is lost when it has none.
int32_t qsearchNonPvLeaf(Board& board, SearchStackEntry* ss, int32_t beta, int32_t depth);
int32_t qsearchPvLeaf(Board& board, SearchStackEntry* ss, int32_t beta, int32_t depth);
int32_t qsearchNonPvThreat(Board& board, SearchStackEntry* ss, int32_t alpha, int32_t beta, int32_t depth);
int32_t qsearchPvThreat(Board& board, SearchStackEntry* ss, int32_t alpha, int32_t beta, int32_t depth);

} // namespace quoril
