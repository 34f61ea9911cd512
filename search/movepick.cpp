#include "search/movepick.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "search/worker.h"

namespace quoril {

namespace {

// Table moves come from a table shared by every search (and every board size the process has
// seen), killers can come from a table cut; a move is handed out only when the side to move can
// play it here: its colour, on the board, on an empty cell.
inline bool playable(const Board& b, Move m) {
    return colourOf(m) == b.sideColour() && b.isEmptyCell(squareOf(m));
}

// i16 history entry moved towards 32 * limit * sign(bonus) by the bonus.
inline void addBonus(int16_t& entry, int bonus, int limit) {
    const int e = entry;
    const int magnitude = bonus < 0 ? -bonus : bonus;
    entry = int16_t(e + 32 * bonus - e * magnitude / limit);
}

constexpr int MAX_HISTORY_BONUS = 323;

} // namespace


MoveSelector::MoveSelector(Board& b, SearchStackEntry* s, Move tt, bool defend)
    : board(&b), ss(s), counterMove(b.worker->counterMoves[historyIndex((s - 1)->currentMove)]), ttMove(tt),
      killer(s->killer) {
    if (tt != NO_MOVE && playable(b, tt)) {
        stage = defend ? STAGE_DEFENCE_TT : STAGE_TT;
    } else {
        ttMove = NO_MOVE;
        stage = defend ? STAGE_DEFENCE_GEN : STAGE_THREAT_GEN;
    }
}

MoveSelector::MoveSelector(Board& b, SearchStackEntry* s, Move tt)
    : board(&b), ss(s), counterMove(NO_MOVE), ttMove(tt), killer(NO_MOVE) {
    if (tt != NO_MOVE && playable(b, tt)) {
        stage = STAGE_DEFENCE_TT;
    } else {
        ttMove = NO_MOVE;
        stage = STAGE_DEFENCE_GEN;
    }
}

void MoveSelector::scoreMoves() {
    const Worker& w = *board->worker;
    const int16_t* c1 = (ss - 1)->continuationHistory;
    const int16_t* c2 = (ss - 2)->continuationHistory;
    const int16_t* c4 = (ss - 4)->continuationHistory;
    const int16_t* c6 = (ss - 6)->continuationHistory;
    for (ScoredMove* p = cursor; p < end; ++p) {
        const uint32_t i = historyIndex(p->move);
        int score = w.mainHistory[i] + board->cellValue[squareOf(p->move)];
        if (c1) score += c1[i];
        if (c2) score += c2[i];
        if (c4) score += c4[i];
        if (c6) score += c6[i] / 2;
        p->score = score;
    }
}

namespace {

#if defined(__SSE2__)
// The scores of p[0..3].
inline __m128i scoresOf(const ScoredMove* p) {
    const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(p));
    const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(p + 2));
    return _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Lanes where the scores beat top take them (SSE2 has no signed 32-bit max: compare and blend).
inline __m128i higher(__m128i scores, __m128i top) {
    const __m128i gt = _mm_cmpgt_epi32(scores, top);
    return _mm_xor_si128(top, _mm_and_si128(gt, _mm_xor_si128(scores, top)));
}

// Bit 2k set when element k of p[0..7] holds the score.
inline unsigned hitsOf(const ScoredMove* p, __m128i want) {
    const __m128i a = _mm_cmpeq_epi32(scoresOf(p), want);
    const __m128i b = _mm_cmpeq_epi32(scoresOf(p + 4), want);
    return unsigned(_mm_movemask_epi8(_mm_packs_epi32(a, b)));
}
#endif

// The first element of [first, end) with the highest score; the list is not empty.
ScoredMove* firstBest(ScoredMove* first, ScoredMove* end) {
#if defined(__SSE2__)
    if (end - first >= 8) {
        // The highest score eight lanes at a time, then the first element that has it. The
        // final eight elements are read whole, overlapping what came before: neither the highest
        // score nor the first hit changes for elements read twice.
        ScoredMove* const last = end - 8;
        __m128i topA = scoresOf(first), topB = scoresOf(first + 4);
        for (ScoredMove* p = first + 8; p < last; p += 8) {
            topA = higher(scoresOf(p), topA);
            topB = higher(scoresOf(p + 4), topB);
        }
        topA = higher(scoresOf(last), topA);
        topB = higher(scoresOf(last + 4), topB);
        topA = higher(topB, topA);
        topA = higher(_mm_shuffle_epi32(topA, _MM_SHUFFLE(1, 0, 3, 2)), topA);
        topA = higher(_mm_shuffle_epi32(topA, _MM_SHUFFLE(2, 3, 0, 1)), topA);
        const __m128i want = _mm_shuffle_epi32(topA, 0);
        for (ScoredMove* p = first; p < last; p += 8)
            if (const unsigned hits = hitsOf(p, want)) return p + __builtin_ctz(hits) / 2;
        return last + __builtin_ctz(hitsOf(last, want)) / 2;
    }
#endif
    // Short lists: conditional moves, since which element beats the best so far is a coin toss.
    ScoredMove* best = first;
    int32_t top = first->score;
    for (ScoredMove* p = first + 1; p < end; ++p) {
        const int32_t s = p->score;
        const bool higher = s > top;
        top = higher ? s : top;
        best = higher ? p : best;
    }
    return best;
}

} // namespace

// Best remaining score first, the first of equals in the list's current order; the element at the
// cursor moves into the picked one's place.
Move MoveSelector::pick() {
    while (cursor < end) {
        ScoredMove* best = firstBest(cursor, end);
        const Move m = best->move;
        *best = *cursor;
        ++cursor;
        if (markTried(m)) return m;
    }
    return NO_MOVE;
}

Move MoveSelector::next(bool skipQuiets) {
    switch (stage) {
    case STAGE_TT:
    case STAGE_DEFENCE_TT:
        ++stage;
        return ttMove;

    case STAGE_THREAT_GEN:
        std::memset(tried, 0, sizeof tried);
        if (ttMove != NO_MOVE) markTried(ttMove);
        cursor = moves;
        end = board->sideToMove ? genThreatMovesX(*board, moves, moves + MOVE_LIST_CAPACITY)
                                : genThreatMovesO(*board, moves, moves + MOVE_LIST_CAPACITY);
        // A raw list that fills the array may have lost moves; each Square once always fits.
        if (end == moves + MOVE_LIST_CAPACITY) [[unlikely]]
            end = genThreatMovesOnce(*board, moves, moves + MOVE_LIST_CAPACITY);
        scoreMoves();
        stage = STAGE_THREATS;
        [[fallthrough]];

    case STAGE_THREATS: {
        if (const Move m = pick()) return m;
        // A side whose own threats are at least as strong as anything the opponent alone has
        // needs no quiet move.
        const int16_t* mine = board->current->classCount[board->sideIndex()];
        const int16_t* theirs = board->current->classCount[1 - board->sideIndex()];
        int own = 0, oppOnly = 0;
        for (int cls = CLASS_MADE_FIVE, bit = 4; cls >= CLASS_OPEN_FOUR; --cls, bit >>= 1) {
            if (mine[cls] > 0) own |= bit;
            else if (theirs[cls] > 0) oppOnly |= bit;
        }
        if (own != 0 && own >= oppOnly) return NO_MOVE;
        stage = STAGE_KILLER;
    }
        [[fallthrough]];

    case STAGE_KILLER:
        stage = STAGE_COUNTER;
        if (killer != NO_MOVE && playable(*board, killer) && markTried(killer)) return killer;
        [[fallthrough]];

    case STAGE_COUNTER:
        stage = STAGE_QUIET_GEN;
        if (counterMove != NO_MOVE && playable(*board, counterMove) && markTried(counterMove)) return counterMove;
        [[fallthrough]];

    case STAGE_QUIET_GEN:
        if (skipQuiets) return NO_MOVE;
        cursor = moves;
        end = board->sideToMove ? genCandidatesX(*board, moves, moves + MOVE_LIST_CAPACITY)
                                : genCandidatesO(*board, moves, moves + MOVE_LIST_CAPACITY);
        scoreMoves();
        stage = STAGE_QUIETS;
        [[fallthrough]];

    case STAGE_QUIETS:
        if (skipQuiets) return NO_MOVE;
        return pick();

    case STAGE_DEFENCE_GEN: {
        std::memset(tried, 0, sizeof tried);
        if (ttMove != NO_MOVE) markTried(ttMove);
        cursor = end = moves;
        if (!board->hasFive()) {
            end = board->sideToMove ? genDefenceX(*board, moves, moves + MOVE_LIST_CAPACITY)
                                    : genDefenceO(*board, moves, moves + MOVE_LIST_CAPACITY);
            if (end == moves + MOVE_LIST_CAPACITY) [[unlikely]]
                end = genDefenceOnce(*board, moves, moves + MOVE_LIST_CAPACITY);
        }
        scoreMoves();
        stage = STAGE_DEFENCES;
    }
        [[fallthrough]];

    case STAGE_DEFENCES:
        return pick();
    }
    return NO_MOVE;
}

void updateContinuation(SearchStackEntry* ss, Move move, int bonus) {
    const uint32_t i = historyIndex(move);
    if (bonus <= MAX_HISTORY_BONUS && bonus >= -MAX_HISTORY_BONUS) {
        for (int k : {1, 2, 4})
            if (int16_t* row = (ss - k)->continuationHistory) addBonus(row[i], bonus, 936);
    }
    const int half = bonus / 2;
    if (half <= MAX_HISTORY_BONUS && half >= -MAX_HISTORY_BONUS)
        if (int16_t* row = (ss - 6)->continuationHistory) addBonus(row[i], half, 936);
}

void recordQuietCutoff(Board& board, SearchStackEntry* ss, Move move, const Move* tried, int count, int bonus) {
    Worker& w = *board.worker;
    ss->killer = move;
    if (bonus <= MAX_HISTORY_BONUS && bonus >= -MAX_HISTORY_BONUS) addBonus(w.mainHistory[historyIndex(move)], bonus, 324);
    if (isRealMove(move)) updateContinuation(ss, move, bonus);
    const Move previous = (ss - 1)->currentMove;
    if (isRealMove(previous)) w.counterMoves[historyIndex(previous)] = move;
    const int malus = -bonus;
    for (int k = 0; k < count; ++k) {
        const Move t = tried[k];
        if (malus <= MAX_HISTORY_BONUS && malus >= -MAX_HISTORY_BONUS) addBonus(w.mainHistory[historyIndex(t)], malus, 324);
        if (isRealMove(t)) updateContinuation(ss, t, malus);
    }
}

void clearHistories(Worker& worker) {
    std::memset(worker.mainHistory, 0, sizeof worker.mainHistory);
    std::memset(worker.counterMoves, 0, sizeof worker.counterMoves);
    std::memset(worker.continuationHistory, 0, sizeof worker.continuationHistory);
}

} // namespace quoril
