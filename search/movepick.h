// The move selector of every search node and the history statistics that order its moves.
#pragma once

#include <cstdint>

#include "board/board.h"
#include "board/movegen.h"
#include "search/search.h"

namespace quoril {

struct Worker;

// Stages of MoveSelector::next, in the order they run.
enum SelectorStage : int32_t {
    STAGE_TT = 0,          // main mode: the table move
    STAGE_THREAT_GEN = 1,  // the side to move's threat moves
    STAGE_THREATS = 2,
    STAGE_KILLER = 3,
    STAGE_COUNTER = 4,
    STAGE_QUIET_GEN = 5,   // quiet candidates, unless skipQuiets
    STAGE_QUIETS = 6,
    STAGE_DEFENCE_TT = 7,  // defence mode: the table move
    STAGE_DEFENCE_GEN = 8,
    STAGE_DEFENCES = 9,
};

// Hands out one move per call, generating each stage only when it is reached. Lives in the
// node's own frame; never allocates.
struct MoveSelector {
    Board* board;
    SearchStackEntry* ss;
    Move counterMove;  // main mode only
    Move ttMove;       // NO_MOVE unless it can be played here
    Move killer;       // main mode only
    int32_t stage;
    ScoredMove* cursor;
    ScoredMove* end;
    uint32_t tried[20];  // square s is bit s & 31 of word s >> 5
    ScoredMove moves[MOVE_LIST_CAPACITY];  // the stage's list, raw or each Square once (see MOVE_LIST_CAPACITY)

    // Main searches; defend selects the defence stages.
    MoveSelector(Board& board, SearchStackEntry* ss, Move ttMove, bool defend);
    // Quiescence threat nodes: the table move, then the defence moves.
    MoveSelector(Board& board, SearchStackEntry* ss, Move ttMove);

    // The next move, or NO_MOVE when the node has no more.
    Move next(bool skipQuiets);
    // Scores the elements from cursor to end from the worker's histories and the cell values.
    void scoreMoves();

private:
    Move pick();
    // Sets the square's tried bit; true when it was clear.
    bool markTried(Move m) {
        const Square s = squareOf(m);
        const uint32_t bit = 1u << (s & 31);
        const bool fresh = (tried[s >> 5] & bit) == 0;
        tried[s >> 5] |= bit;
        return fresh;
    }
};

// The killer, main history, continuation histories and counter move of a move that cut (or
// became a PV node's best move), and the malus of the count (at most 64) moves tried before it.
void recordQuietCutoff(Board& board, SearchStackEntry* ss, Move move, const Move* tried, int count, int bonus);
// The continuation entries of move in the rows 1, 2, 4 and 6 plies above ss (half the bonus 6 up).
void updateContinuation(SearchStackEntry* ss, Move move, int bonus);
// Zeroes one worker's main history, counter moves and continuation history.
void clearHistories(Worker& worker);

} // namespace quoril
