// Making and unmaking moves: the ply stack, cell classes, class counts, accumulator and hash.
#include <atomic>
#include <cassert>
#include <cstring>

#include "board/board.h"
#include "board/zobrist.h"

namespace quoril {

namespace {

// The pool sums every worker's counter while the workers search: a relaxed atomic add, which is
// the same instruction as a plain one.
inline void countNode(uint64_t& nodes) {
    std::atomic_ref<uint64_t>(nodes).store(nodes + 1, std::memory_order_relaxed);
}

inline void copyForward(BoardState& to, const BoardState& from) {
    to.threats[0].copyBlocksFrom(from.threats[0]);
    to.threats[1].copyBlocksFrom(from.threats[1]);
    std::memcpy(&to.candidateRows, &from.candidateRows, STATE_HEAD_BYTES);
}

// A cell's classes went from old to type (X's in the low byte, O's in the high): one count each
// moves from the old class to the new.
inline void moveClassCounts(BoardState& r, uint16_t old, uint16_t type) {
    --r.classCount[COLOUR_INDEX_X][old & 0xff];
    ++r.classCount[COLOUR_INDEX_X][type & 0xff];
    --r.classCount[COLOUR_INDEX_O][old >> 8];
    ++r.classCount[COLOUR_INDEX_O][type >> 8];
}

// Classes 4, 5, 7, 8 and 9 are the ones that hold a four.
inline uint8_t hasFour(const int16_t* counts) {
    return (counts[CLASS_FOUR] | counts[CLASS_FOUR_WEAK] | counts[CLASS_FOUR_THREE] | counts[CLASS_OPEN_FOUR] |
            counts[CLASS_FIVE]) != 0;
}

} // namespace

// Debug builds check what callers promise: a stone of X or O on an empty cell of the board, and
// room for the ply.
static inline void checkNewStone(const Board& b, Move move) {
    assert(colourOf(move) == COLOUR_X || colourOf(move) == COLOUR_O);
    assert(b.onBoard(squareX(squareOf(move)), squareY(squareOf(move))));
    assert(b.isEmptyCell(squareOf(move)) && b.cells[squareOf(move)] == 0);
    assert(b.current + 1 < b.states + STATE_STACK_SIZE);
    (void)b;
    (void)move;
}

uint8_t Board::makeMove(Move move) {
    checkNewStone(*this, move);
    countNode(nodes);
    BoardState* next = current + 1;
    next->hash = current->hash ^ ZOBRIST_KEYS[historyIndex(move)];
    copyForward(*next, *current);
    current = next;
    if (colourOf(move) == COLOUR_X) {
        placeX(move);
        sideToMove = 0;
        assert(linesMatchStones());
        return 0;
    }
    placeO(move);
    sideToMove = 1;
    assert(linesMatchStones());
    return 1;
}

// One direction of placing a stone. The direction is a constant here, so the class-index nibble
// that its refreshed cells swap is too.
template <bool IsX, uint32_t D>
static inline uint32_t placeDirection(Board& b, BoardState& r, const CellLink& link, uint64_t after, uint32_t n) {
    constexpr uint32_t nibble = 4 * D;
    const auto settle = [&b, &r](uint32_t i, Square t, uint64_t word) {
        const uint32_t oldIndex = b.classIndex[t];
        const uint32_t index = (oldIndex & ~(0x000f000fu << nibble)) | classNibbles(word) << nibble;
        b.classIndex[t] = index;
        const uint16_t old = b.cellType[t];
        r.oldCellType[i] = old;
        r.oldClassIndex[i] = oldIndex;
        const uint16_t type = cellTypeOfIndex(index);
        if (type != old) {
            b.cellType[t] = type;
            moveClassCounts(r, old, type);
        }
    };
    return link.line[D]->template place<IsX>(uint32_t(link.position[D]), after, r.threats[0], r.threats[1],
                                              r.changeMask[D], r.changedCells, n, r.ownOldWords[D], r.oldWords, settle);
}

template <bool IsX>
static inline void placeStone(Board& b, Move move) {
    const Square s = squareOf(move);
    const uint32_t x = squareX(s), y = squareY(s);
    const CellLink& link = b.cellLinks[s];
    // The table lines of all four directions are requested first; the work below then finds them
    // arriving rather than waiting for each in turn.
    uint64_t after[4];
    for (uint32_t k = 0; k < 4; ++k) {
        after[k] = link.line[k]->template stateWith<IsX>(uint32_t(link.position[k]));
        Line::prefetchPlace(after[k], uint32_t(link.position[k]));
    }
    BoardState& r = *b.current;
    b.history[b.moveCount++] = moveIdentity(move);
    b.cells[s] = IsX ? COLOUR_X : COLOUR_O;
    b.emptyRows[x] &= ~(1u << y);

    // Each refreshed cell lies on one line through s only, so its four words are final as soon as
    // that line has stored its word, and its classes are settled there. The entries carry no
    // class: readers stamp the cell's, so a class change touches no list.
    uint32_t n = placeDirection<IsX, 0>(b, r, link, after[0], 0);
    n = placeDirection<IsX, 1>(b, r, link, after[1], n);
    n = placeDirection<IsX, 2>(b, r, link, after[2], n);
    n = placeDirection<IsX, 3>(b, r, link, after[3], n);
    // The stone's own cell: no entry is left for it in any direction.
    {
        const uint16_t old = b.cellType[s];
        r.oldCellType[n] = old;
        r.oldClassIndex[n] = b.classIndex[s];
        r.changedCells[n++] = s;
        b.classIndex[s] = classIndexOf(b.patternWords[s]);
        const uint16_t type = cellTypeOfIndex(b.classIndex[s]);
        b.cellType[s] = type;
        moveClassCounts(r, old, type);
    }
    r.changedCount = n;
    assert(n <= sizeof r.changedCells / sizeof r.changedCells[0]);

    const uint64_t* w = b.patternWords[s];
    const int shift = IsX ? 16 : 24;
    const int32_t scores = int32_t((w[0] >> shift & 0xff) + (w[1] >> shift & 0xff) + (w[2] >> shift & 0xff) +
                                   (w[3] >> shift & 0xff));
    if constexpr (IsX)
        r.accumulator += b.cellValue[s] + 7 * scores;
    else
        r.accumulator -= b.cellValue[s] + 7 * scores;

    r.fourFlag[COLOUR_INDEX_X] = hasFour(r.classCount[COLOUR_INDEX_X]);
    r.fourFlag[COLOUR_INDEX_O] = hasFour(r.classCount[COLOUR_INDEX_O]);

    for (uint32_t j = 0; j < 7; ++j) r.candidateRows.rows[x + j] |= CANDIDATE_STAR_ROWS[j] << y;
    r.pendingMove = 0;
}

void Board::placeX(Move move) { placeStone<true>(*this, move); }
void Board::placeO(Move move) { placeStone<false>(*this, move); }

void Board::undoMove(Move move) {
    assert(current > states);
    sideToMove ^= 1;
    BoardState* r = current;
    if (r->pendingMove) {
        current = r - 1;
        return;
    }
    const Square s = squareOf(move);
    assert(moveCount > 0 && squareOf(history[moveCount - 1]) == s && cells[s] != 0);
    cells[s] = 0;
    emptyRows[squareX(s)] |= 1u << squareY(s);
    const CellLink& link = cellLinks[s];
    for (int d = 0; d < 4; ++d) {
        link.line[d]->state &= LINE_MASKS[link.position[d]].clear;
        patternWords[s][d] = r->ownOldWords[d];
    }
    // Every refreshed cell was written with its line's direction, and each (cell, direction) word
    // appears once, so the saved words go back in any order; the last record is the stone's cell.
    const uint64_t n = r->changedCount - 1;
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t c = r->changedCells[i];
        patternWords[squareOf(c)][c >> 12] = r->oldWords[i];
        cellType[squareOf(c)] = r->oldCellType[i];
        classIndex[squareOf(c)] = r->oldClassIndex[i];
    }
    cellType[s] = r->oldCellType[n];
    classIndex[s] = r->oldClassIndex[n];
    --moveCount;
    current = r - 1;
    assert(linesMatchStones());
}

void Board::pushLazyMove(Move move) {
    checkNewStone(*this, move);
    countNode(nodes);
    BoardState* next = current + 1;
    next->hash = current->hash ^ ZOBRIST_KEYS[historyIndex(move)];
    next->pendingMove = move;
    current = next;
    sideToMove ^= 1;
}

void Board::applyPendingMove() {
    BoardState* r = current;
    if (moveIdentity(r->pendingMove) == 0) return;
    copyForward(*r, *(r - 1));
    if (colourOf(r->pendingMove) == COLOUR_X)
        placeX(r->pendingMove);
    else
        placeO(r->pendingMove);
    assert(linesMatchStones());
}

void Board::makeNullMove() {
    assert(current + 1 < states + STATE_STACK_SIZE);
    BoardState* next = current + 1;
    next->hash = current->hash ^ SIDE_TO_MOVE_KEY;
    next->pendingMove = 0;
    copyForward(*next, *current);
    current = next;
    sideToMove ^= 1;
}

void Board::undoNullMove() {
    assert(current > states);
    --current;
    sideToMove ^= 1;
}

void Board::backupHistory() { std::memcpy(historyBackup, history, moveCount * sizeof history[0]); }

void Board::applySideKey(BoardState& state) {
    if (sideToMove == 0) state.hash ^= SIDE_TO_MOVE_KEY;
    state.accumulator = 0;
}

} // namespace quoril
