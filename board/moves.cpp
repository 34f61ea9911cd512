// Making and unmaking moves: the ply stack, cell classes, class counts, accumulator and hash.
#include <atomic>
#include <cstring>

#include "board/board.h"
#include "data/zobrist.h"

namespace quoril {

namespace {

// The pool sums every worker's counter while the workers search: a relaxed atomic add, which is
// the same instruction as a plain one.
inline void countNode(uint64_t& nodes) {
    std::atomic_ref<uint64_t>(nodes).store(nodes + 1, std::memory_order_relaxed);
}

inline void copyForward(BoardState& to, const BoardState& from) {
    to.threats[0] = from.threats[0];
    to.threats[1] = from.threats[1];
    std::memcpy(&to.candidateRows, &from.candidateRows, STATE_HEAD_BYTES);
}

// Classes 4, 5, 7, 8 and 9 are the ones that hold a four.
inline uint8_t hasFour(const int16_t* counts) {
    return (counts[4] | counts[5] | counts[7] | counts[8] | counts[9]) != 0;
}

} // namespace

uint8_t Board::makeMove(Move move) {
    countNode(nodes);
    BoardState* next = current + 1;
    next->hash = current->hash ^ ZOBRIST_KEYS[move & 0x7ff];
    copyForward(*next, *current);
    current = next;
    if ((move & COLOUR_MASK) == COLOUR_X) {
        placeX(move);
        sideToMove = 0;
        return 0;
    }
    placeO(move);
    sideToMove = 1;
    return 1;
}

template <bool IsX>
static inline void placeStone(Board& b, Move move) {
    const Square s = move & 0x3ff;
    const uint32_t x = squareX(s), y = squareY(s);
    BoardState& r = *b.current;
    b.history[b.moveCount++] = move & 0xfff;
    b.cells[s] = IsX ? COLOUR_X : COLOUR_O;
    b.emptyRows[x] &= ~(1u << y);

    Square* out = r.changedCells;
    const CellLink& link = b.cellLinks[s];
    for (int d = 0; d < 4; ++d) {
        if constexpr (IsX)
            out = link.line[d]->placeX(uint32_t(link.position[d]), r.threats[0], r.threats[1], r.changeMask[d], out);
        else
            out = link.line[d]->placeO(uint32_t(link.position[d]), r.threats[0], r.threats[1], r.changeMask[d], out);
    }
    *out++ = s;
    const uint64_t n = uint64_t(out - r.changedCells);
    for (uint64_t i = 0; i < n; ++i) {
        const Square t = r.changedCells[i];
        const uint16_t old = b.cellType[t];
        r.oldCellType[i] = old;
        const uint16_t type = cellTypeOf(b.patternWords[t]);
        b.cellType[t] = type;
        --r.classCount[0][old & 0xff];
        ++r.classCount[0][type & 0xff];
        --r.classCount[1][old >> 8];
        ++r.classCount[1][type >> 8];
    }
    r.changedCount = n;

    const uint64_t* w = b.patternWords[s];
    const int shift = IsX ? 16 : 24;
    const int32_t scores = int32_t((w[0] >> shift & 0xff) + (w[1] >> shift & 0xff) + (w[2] >> shift & 0xff) +
                                   (w[3] >> shift & 0xff));
    if constexpr (IsX)
        r.accumulator += b.cellValue[s] + 7 * scores;
    else
        r.accumulator -= b.cellValue[s] + 7 * scores;

    for (int c = 0; c < 2; ++c) {
        ThreatList& list = r.threats[c];
        const int shiftClass = c ? 8 : 0;
        for (uint64_t i = 0; i < list.count; ++i) {
            const ThreatEntry e = list.entries[i];
            list.entries[i] = (e & 0x87ffffffu) | uint32_t((b.cellType[e & 0x3ff] >> shiftClass) & 0xff) << 27;
        }
        r.fourFlag[c] = hasFour(r.classCount[c]);
    }

    for (uint32_t j = 0; j < 7; ++j) r.candidateRows.rows[x + j] |= CANDIDATE_STAR_ROWS[j] << y;
    r.pendingMove = 0;
}

void Board::placeX(Move move) { placeStone<true>(*this, move); }
void Board::placeO(Move move) { placeStone<false>(*this, move); }

void Board::undoMove(Move move) {
    sideToMove ^= 1;
    BoardState* r = current;
    if (r->pendingMove) {
        current = r - 1;
        return;
    }
    const Square s = move & 0x3ff;
    cells[s] = 0;
    emptyRows[squareX(s)] |= 1u << squareY(s);
    const CellLink& link = cellLinks[s];
    for (int d = 0; d < 4; ++d) link.line[d]->remove(uint32_t(link.position[d]), r->changeMask[d]);
    --moveCount;
    for (uint64_t i = r->changedCount; i-- > 0;) cellType[r->changedCells[i]] = r->oldCellType[i];
    current = r - 1;
}

void Board::pushLazyMove(Move move) {
    countNode(nodes);
    BoardState* next = current + 1;
    next->hash = current->hash ^ ZOBRIST_KEYS[move & 0x7ff];
    next->pendingMove = move;
    current = next;
    sideToMove ^= 1;
}

void Board::applyPendingMove() {
    BoardState* r = current;
    if ((r->pendingMove & 0xfff) == 0) return;
    copyForward(*r, *(r - 1));
    if ((r->pendingMove & COLOUR_MASK) == COLOUR_X)
        placeX(r->pendingMove);
    else
        placeO(r->pendingMove);
}

void Board::makeNullMove() {
    BoardState* next = current + 1;
    next->hash = current->hash ^ SIDE_TO_MOVE_KEY;
    next->pendingMove = 0;
    copyForward(*next, *current);
    current = next;
    sideToMove ^= 1;
}

void Board::undoNullMove() {
    --current;
    sideToMove ^= 1;
}

void Board::backupHistory() { std::memcpy(historyBackup, history, moveCount * sizeof history[0]); }

void Board::applySideKey(BoardState& state) {
    if (sideToMove == 0) state.hash ^= SIDE_TO_MOVE_KEY;
    state.accumulator = 0;
}

} // namespace quoril
