/*
 * Scores the class counts and accumulator from X's side, then negates for O, so both functions
 * answer for the side to move.
 */
#include "board/eval.h"

namespace quoril {

namespace {

inline int32_t weighted(const int16_t* counts, const int16_t* weights) {
    int32_t sum = 0;
    // Count index CLASS_WEAK_PAIR + k meets weight k, so the eight classes from CLASS_WEAK_PAIR up
    // must be consecutive.
    for (int k = 0; k < 8; ++k) sum += int32_t(counts[CLASS_WEAK_PAIR + k]) * weights[k];
    return sum;
}

} // namespace

int32_t staticEval(const Board& board) {
    const BoardState& st = *board.current;
    const int16_t* cx = st.classCount[COLOUR_INDEX_X];
    const int16_t* co = st.classCount[COLOUR_INDEX_O];
    const bool xToMove = board.sideToMove == 1;
    const int32_t raw = xToMove ? weighted(cx, CLASS_WEIGHTS_OWN) - weighted(co, CLASS_WEIGHTS_OPP)
                                : weighted(cx, CLASS_WEIGHTS_OPP) - weighted(co, CLASS_WEIGHTS_OWN);
    // Integer division truncates toward zero, which the scale relies on (-9 gives -1, not -2).
    const int32_t v = (raw + st.accumulator - board.contempt()) * 4 / 32;
    return xToMove ? v : -v;
}

int32_t evaluatePosition(Board& board) {
    const int32_t r = board.quickWinOfSideToMove();
    // A positive r gives SCORE_INFINITE - r, so a smaller r scores higher; r = -4 gives
    // -SCORE_INFINITE + 4.
    if (r > 0) return SCORE_INFINITE - r;
    if (r < 0) return -SCORE_INFINITE - r;
    return staticEval(board);
}

} // namespace quoril
