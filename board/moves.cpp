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
    const CellLink& link = b.cellLinks[s];
    // The table lines of all four directions are requested first; the work below then finds them
    // arriving rather than waiting for each in turn.
    for (uint32_t k = 0; k < 4; ++k) link.line[k]->template prefetchPlace<IsX>(uint32_t(link.position[k]));
    BoardState& r = *b.current;
    b.history[b.moveCount++] = move & 0xfff;
    b.cells[s] = IsX ? COLOUR_X : COLOUR_O;
    b.emptyRows[x] &= ~(1u << y);

    // Each refreshed cell lies on one line through s only, so its four words are final as soon as
    // that line has stored its word, and its classes are settled there: the entries appended for it
    // are born with them. Entries of the other directions keep the classes they were made or last
    // stamped with, which are the cell's stored classes; when those change, they are stamped again
    // below.
    Square* out = r.changedCells;
    uint32_t moved[40];  // refreshed cells whose classes changed: Square | direction << 10 | old classes << 12
    uint32_t movedCount = 0;
    uint32_t d = 0;
    const auto settle = [&b, &r, &moved, &movedCount, &d](Square* at) {
        const Square t = *at;
        const uint16_t old = b.cellType[t];
        r.oldCellType[at - r.changedCells] = old;
        const uint16_t type = cellTypeOf(b.patternWords[t]);
        if (type != old) {
            b.cellType[t] = type;
            --r.classCount[0][old & 0xff];
            ++r.classCount[0][type & 0xff];
            --r.classCount[1][old >> 8];
            ++r.classCount[1][type >> 8];
            moved[movedCount++] = t | d << 10 | uint32_t(old) << 12;
        }
        return type;
    };
    for (d = 0; d < 4; ++d)
        out = link.line[d]->template place<IsX>(uint32_t(link.position[d]), r.threats[0], r.threats[1],
                                                r.changeMask[d], out, r.ownOldWords[d],
                                                r.oldWords + (out - r.changedCells), settle);
    // The stone's own cell: no entry is left for it in any direction.
    {
        const uint16_t old = b.cellType[s];
        r.oldCellType[out - r.changedCells] = old;
        *out++ = s;
        const uint16_t type = cellTypeOf(b.patternWords[s]);
        b.cellType[s] = type;
        --r.classCount[0][old & 0xff];
        ++r.classCount[0][type & 0xff];
        --r.classCount[1][old >> 8];
        ++r.classCount[1][type >> 8];
    }
    r.changedCount = uint64_t(out - r.changedCells);

    const uint64_t* w = b.patternWords[s];
    const int shift = IsX ? 16 : 24;
    const int32_t scores = int32_t((w[0] >> shift & 0xff) + (w[1] >> shift & 0xff) + (w[2] >> shift & 0xff) +
                                   (w[3] >> shift & 0xff));
    if constexpr (IsX)
        r.accumulator += b.cellValue[s] + 7 * scores;
    else
        r.accumulator -= b.cellValue[s] + 7 * scores;

    // A cell has an entry in a direction exactly when its stored code there is above 4; the
    // entries of the line through s are stamped already, those of the other three get the colour's
    // new class when it changed.
    for (uint32_t k = 0; k < movedCount; ++k) {
        const Square t = moved[k] & 0x3ff;
        const uint32_t own = moved[k] >> 10 & 3;
        const uint32_t old = moved[k] >> 12;
        const uint32_t type = b.cellType[t];
        const uint64_t* tw = b.patternWords[t];
        const bool xMoved = ((old ^ type) & 0xff) != 0, oMoved = (old ^ type) >> 8 != 0;
        for (uint32_t e = 0; e < 4; ++e) {
            if (e == own) continue;
            if (xMoved && codeX(tw[e]) > 4) {
                ThreatList& list = r.threats[0];
                const int i = list.find(t | COLOUR_X | e << 12);
                if (i >= 0) list.entries[i] = (list.entries[i] & 0x87ffffffu) | (type & 0xff) << 27;
            }
            if (oMoved && codeO(tw[e]) > 4) {
                ThreatList& list = r.threats[1];
                const int i = list.find(t | COLOUR_O | e << 12);
                if (i >= 0) list.entries[i] = (list.entries[i] & 0x87ffffffu) | (type >> 8) << 27;
            }
        }
    }
    r.fourFlag[0] = hasFour(r.classCount[0]);
    r.fourFlag[1] = hasFour(r.classCount[1]);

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
    const uint64_t* saved = r->oldWords;
    for (int d = 0; d < 4; ++d)
        saved = link.line[d]->restore(uint32_t(link.position[d]), r->changeMask[d], r->ownOldWords[d], saved);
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
