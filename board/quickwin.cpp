// The forced-win check and the must-defend test: judgements on the current ply from its class
// counts, four-flags and threat lists, with single trial blocks where one block decides.
#include <algorithm>

#include "board/board.h"
#include "board/movegen.h"

namespace quoril {

namespace {

template <bool IsX>
int32_t quickWin(Board& b);

// Puts a blocking stone of the checking side on the Square, asks the opponent's check and takes
// the stone back. The side to move is restored too, whatever it was on entry.
template <bool IsX>
inline int32_t tryBlock(Board& b, Square s) {
    const uint8_t side = b.sideToMove;
    b.makeMove(s | (IsX ? COLOUR_X : COLOUR_O));
    const int32_t r = quickWin<!IsX>(b);
    b.undoMove(s);
    b.sideToMove = side;
    return r;
}

template <bool IsX>
int32_t quickWin(Board& b) {
    constexpr int own = IsX ? COLOUR_INDEX_X : COLOUR_INDEX_O, opp = 1 - own;
    // The trial stones push plies, so the record is read through a pointer that stays put.
    const BoardState* const st = b.current;
    const int16_t* ownCount = st->classCount[own];
    const int16_t* oppCount = st->classCount[opp];

    if (ownCount[CLASS_MADE_FIVE] > 0) return 1;
    if (oppCount[CLASS_MADE_FIVE] > 0) return -1;
    if (ownCount[CLASS_FIVE] > 0) return 2;
    if (oppCount[CLASS_FIVE] > 1) return -3;
    if (oppCount[CLASS_FIVE] == 1) {
        const ThreatList& theirs = st->threats[opp];
        for (uint64_t i = 0; i < theirs.count; ++i) {
            const uint32_t e = stampClass(b, theirs.entries[i]);
            if (entryClassLevel(e) != classLevel(CLASS_FIVE, 1)) continue;
            const int32_t r = tryBlock<IsX>(b, entrySquare(e));
            return r < 0 ? 1 - r : r > 0 ? -(r + 1) : 0;
        }
    }
    if (ownCount[CLASS_OPEN_FOUR] > 0) return 4;
    if (oppCount[CLASS_OPEN_FOUR] <= 1 || st->fourFlag[own]) {
        if (ownCount[CLASS_FOUR_THREE] > 0) {
            if (!st->fourFlag[opp]) return 6;
            // The four-three fails when the opponent can make a four on one of its key cells.
            const ThreatList& mine = st->threats[own];
            const ThreatList& theirs = st->threats[opp];
            for (uint64_t i = 0; i < mine.count; ++i) {
                const uint32_t e = stampClass(b, mine.entries[i]);
                if (entryClassLevel(e) != classLevel(CLASS_FOUR_THREE, 2)) continue;
                for (uint32_t m = entryKeyMask(e); m; m &= m - 1) {
                    const Square s = keyCellSquare(e, uint32_t(__builtin_ctz(m)));
                    if (squareX(s) < b.sizeX && squareY(s) < b.sizeY && hasFourOn(theirs, s)) return 0;
                }
            }
            return 6;
        }
        return ownCount[CLASS_DOUBLE_THREE] > 0 && !st->fourFlag[opp] ? 6 : 0;
    }
    // Two or more open fours against us and no four to make: every block must still lose.
    int32_t best = -5;
    const ThreatList& theirs = st->threats[opp];
    for (uint64_t i = 0; i < theirs.count; ++i) {
        const uint32_t e = stampClass(b, theirs.entries[i]);
        if (entryClass(e) != CLASS_OPEN_FOUR) continue;
        const int32_t r = tryBlock<IsX>(b, entrySquare(e));
        if (r <= 0) return 0;
        best = std::min(best, -r - 1);
    }
    return best;
}

} // namespace

int32_t Board::quickWinX() { return quickWin<true>(*this); }
int32_t Board::quickWinO() { return quickWin<false>(*this); }

int Board::mustDefend() const {
    const BoardState& st = *current;
    const int own = sideIndex(), opp = 1 - own;
    // Bits 3..0: the colour has a cell of class 10, 9, 8, 7.
    auto high = [&](int c) {
        const int16_t* n = st.classCount[c];
        return uint32_t(n[CLASS_MADE_FIVE] > 0) << 3 | uint32_t(n[CLASS_FIVE] > 0) << 2 |
               uint32_t(n[CLASS_OPEN_FOUR] > 0) << 1 | uint32_t(n[CLASS_FOUR_THREE] > 0);
    };
    const uint32_t ownMask = high(own);
    const uint32_t oppOnly = high(opp) & ~ownMask;
    // Disjoint masks compare as their highest bits: the opponent's best threat outranks ours.
    if (oppOnly > ownMask) return 1;
    if (ownMask) return 0;
    return st.classCount[opp][CLASS_DOUBLE_THREE] > 0 && st.classCount[own][CLASS_DOUBLE_THREE] == 0 && !st.fourFlag[own];
}

} // namespace quoril
