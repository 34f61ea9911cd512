// Board set-up: sizes, lines and the geometry tables that tie cells to lines, positional values.
#include "board/board.h"

#include <algorithm>
#include <cstring>

#include "board/zobrist.h"

namespace quoril {

// This reader is null until one is installed. While it is null, or while the board has no worker,
// contempt() returns 0.
ContemptReader readWorkerContempt = nullptr;

int32_t Board::contempt() const { return worker && readWorkerContempt ? readWorkerContempt(worker) : 0; }

namespace {

// Each entry template joins a colour with the line's direction code in bits 12 and up. The codes
// are 0 for columns, 1 for rows, 2 for diagonals and 3 for anti-diagonals.
void clearLine(Line& line, uint32_t direction, uint32_t length) {
    line.length = length;
    line.state = emptyLineState(length);
    line.entryTemplates[0] = COLOUR_X | direction << 12;
    line.entryTemplates[1] = COLOUR_O | direction << 12;
    for (uint64_t& w : line.ownWords) w = EMPTY_PATTERN_WORD;
}

} // namespace

// A size out of range returns false before anything is touched. Otherwise all 22 rows and columns
// and all 43 diagonals of each kind are cleared to length 0, so lines beyond the new size stay
// empty. reset then gives the lines in use their real lengths.
bool Board::init(uint32_t newSizeX, uint32_t newSizeY) {
    if (newSizeX < MIN_BOARD_SIZE || newSizeX > MAX_BOARD_SIZE || newSizeY < MIN_BOARD_SIZE ||
        newSizeY > MAX_BOARD_SIZE)
        return false;
    for (BoardState& st : states) st.threats[0].count = st.threats[1].count = 0;
    bestMove = 0;
    sizeX = newSizeX;
    sizeY = newSizeY;
    sideToMove = 1;
    extendedProtocol = 0;
    moveCount = 0;
    startPly = 0;
    for (Line* family : {rowLines, columnLines})
        for (int i = 0; i < 22; ++i) clearLine(family[i], family == columnLines ? 0 : 1, 0);
    for (Line* family : {diagonalLines, antiDiagonalLines})
        for (int i = 0; i < 43; ++i) clearLine(family[i], family == diagonalLines ? 2 : 3, 0);
    std::memset(diagonalPlaces, 0, sizeof diagonalPlaces);
    std::memset(antiDiagonalPlaces, 0, sizeof antiDiagonalPlaces);
    std::memset(diagonalCells, 0, sizeof diagonalCells);
    reset();
    return true;
}

void Board::reset() {
    moveCount = 0;
    sideToMove = 1;
    nodes = 0;
    // Resetting detaches the worker, so contempt() reads 0 until a caller sets worker again.
    worker = nullptr;
    firstMoverColour = COLOUR_X;
    current = &states[0];
    BoardState& s0 = states[0];
    std::memset(&s0.candidateRows, 0, STATE_HEAD_BYTES);
    s0.hash = 0;
    s0.threats[0].clear();
    s0.threats[1].clear();
    std::memset(s0.changedCells, 0, sizeof s0.changedCells);
    std::memset(s0.oldCellType, 0, sizeof s0.oldCellType);
    s0.changedCount = 0;
    s0.pendingMove = 0;
    std::memset(cellType, 0, sizeof cellType);
    std::memset(classIndex, 0, sizeof classIndex);
    std::memset(cells, 0, sizeof cells);
    for (auto& words : patternWords)
        for (uint64_t& w : words) w = EMPTY_PATTERN_WORD;
    // These calls must run in this order. initLines sets the lengths and entry templates that
    // initDiagonalMaps stamps into the slots. linkLines reads diagonalCells. Refreshing the
    // patterns needs the patternWord links. The recount reads the refreshed words, and linkCells
    // reads diagonalPlaces.
    initLines();
    initDiagonalMaps();
    linkLines();
    initCellValues();
    refreshAllPatterns();
    recountCellTypes();
    linkCells();
}

void Board::initLines() {
    for (uint32_t x = 0; x < sizeX; ++x) clearLine(rowLines[x], 1, sizeY);
    for (uint32_t y = 0; y < sizeY; ++y) clearLine(columnLines[y], 0, sizeX);
    const uint32_t m = std::min(sizeX, sizeY), M = std::max(sizeX, sizeY);
    const uint32_t count = sizeX + sizeY - 1;
    for (uint32_t k = 0; k < count; ++k) {
        // Diagonal k has length k+1 while it is shorter than the short side, then the short side,
        // then count-k. For example, on 15 by 20 (count 34), k 0..14 gives 1..15, k 15..19 gives
        // 15, and k 20..33 gives 14..1.
        const uint32_t length = k < m ? k + 1 : (k <= M - 1 ? m : count - k);
        clearLine(diagonalLines[k], 2, length);
        clearLine(antiDiagonalLines[k], 3, length);
    }
}

LinePlace Board::diagonalOf(Move move) const {
    const uint32_t x = squareX(move), y = squareY(move);
    return {x + y, x + y < sizeY ? x : sizeY - 1 - y, colourOf(move)};
}

// With sizeY 15, (2,5) is anti-diagonal 11 at position 2, and (6,1) is anti-diagonal 19 at
// position 1.
LinePlace Board::antiDiagonalOf(Move move) const {
    const uint32_t x = squareX(move), y = squareY(move);
    const uint32_t a = sizeY - 1 + x - y;
    return {a, a < sizeY ? x : y, colourOf(move)};
}

// An X move is returned as transformSquare gives it. Any other move has COLOUR_MASK flipped on the
// image.
Move Board::transformMove(Move move, int symmetry) const {
    const Move image = transformSquare(move, symmetry, int(sizeX), int(sizeY));
    return colourOf(move) == COLOUR_X ? image : image ^ COLOUR_MASK;
}

void Board::initDiagonalMaps() {
    for (uint32_t x = 0; x < sizeX; ++x)
        for (uint32_t y = 0; y < sizeY; ++y) {
            const Square s = squareOf(x, y);
            const LinePlace d = diagonalOf(s | COLOUR_X), a = antiDiagonalOf(s | COLOUR_X);
            diagonalPlaces[s] = d;
            antiDiagonalPlaces[s] = a;
            // Each line has 32 slots in diagonalCells, so every line position must stay below 32.
            diagonalCells[0][d.line * 32 + d.position] = s | COLOUR_X;
            diagonalCells[1][a.line * 32 + a.position] = s | COLOUR_X;
            // The order is column, row, diagonal, anti-diagonal, matching the direction codes, the
            // patternWords index in linkLines and the cellLinks order.
            Line* lines[4] = {&columnLines[y], &rowLines[x], &diagonalLines[d.line], &antiDiagonalLines[a.line]};
            const uint32_t positions[4] = {x, y, d.position, a.position};
            for (int dir = 0; dir < 4; ++dir) {
                LineSlot& slot = lines[dir]->slots[positions[dir]];
                slot.xEntry = s | lines[dir]->entryTemplates[0];
                slot.oEntry = s | lines[dir]->entryTemplates[1];
            }
        }
}

void Board::linkLines() {
    // Each on-board row gets its sizeY low bits set, so sizeY 15 gives 0x7fff. Rows past sizeX get
    // 0.
    for (uint32_t x = 0; x < 32; ++x) emptyRows[x] = x < sizeX ? (1u << sizeY) - 1 : 0;
    for (uint32_t y = 0; y < sizeY; ++y)
        for (uint32_t x = 0; x < sizeX; ++x) columnLines[y].slots[x].patternWord = &patternWords[squareOf(x, y)][0];
    for (uint32_t x = 0; x < sizeX; ++x)
        for (uint32_t y = 0; y < sizeY; ++y) rowLines[x].slots[y].patternWord = &patternWords[squareOf(x, y)][1];
    for (uint32_t k = 0; k + 1 < sizeX + sizeY; ++k) {
        for (uint32_t p = 0; p < diagonalLines[k].length; ++p)
            diagonalLines[k].slots[p].patternWord = &patternWords[squareOf(diagonalCells[0][k * 32 + p])][2];
        for (uint32_t p = 0; p < antiDiagonalLines[k].length; ++p)
            antiDiagonalLines[k].slots[p].patternWord = &patternWords[squareOf(diagonalCells[1][k * 32 + p])][3];
    }
}

// For each direction, a cell scores one point for each way a five can reach one step beyond it
// inside the board. base therefore runs from 0 (corner) to 8, which the centre of a 15 by 15 board
// reaches. The local arrays limit both sizes to 20.
void Board::initCellValues() {
    std::memset(cellValue, 0, sizeof cellValue);
    const int w = int(sizeX), h = int(sizeY);
    auto on = [&](int x, int y) { return x >= 0 && x < w && y >= 0 && y < h; };
    static constexpr int DX[4] = {1, 0, 1, 1}, DY[4] = {0, 1, -1, 1};
    int base[20][20] = {};
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            for (int d = 0; d < 4; ++d) {
                const int dx = DX[d], dy = DY[d];
                base[x][y] += on(x - 4 * dx, y - 4 * dy) && on(x + dx, y + dy);
                base[x][y] += on(x - dx, y - dy) && on(x + 4 * dx, y + 4 * dy);
            }
    int v[20][20] = {};
    int64_t total = 0;
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
            int sum = 0;
            for (int i = std::max(0, x - 3); i <= std::min(x + 3, w - 1); ++i)
                for (int j = std::max(0, y - 3); j <= std::min(y + 3, h - 1); ++j) sum += base[i][j];
            // Each value is four times the sum of base over the 7 by 7 square around the cell,
            // clipped at the edges.
            v[x][y] = 4 * sum;
            total += v[x][y];
        }
    // Integer division truncates here. Subtracting the mean centres the values near zero.
    const int mean = int(total / (w * h));
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) cellValue[squareOf(x, y)] = v[x][y] - mean;
}

// The bound k + 6 <= sizeX + sizeY keeps only lines with count-k of at least 5. On 15 by 15 that
// is k 4..24.
void Board::refreshAllPatterns() {
    for (uint32_t x = 0; x < sizeX; ++x) rowLines[x].refreshPatternWords();
    for (uint32_t y = 0; y < sizeY; ++y) columnLines[y].refreshPatternWords();
    // Only diagonals of length 5 or more can hold a shape; the shorter ones keep 0x0101.
    for (uint32_t k = 4; k + 6 <= sizeX + sizeY; ++k) {
        diagonalLines[k].refreshPatternWords();
        antiDiagonalLines[k].refreshPatternWords();
    }
}

void Board::recountCellTypes() {
    // The counts are zeroed first, so this is a full recount over every cell. The low byte of
    // cellType indexes the X count and the high byte the O count.
    std::memset(current->classCount, 0, sizeof current->classCount);
    for (uint32_t x = 0; x < sizeX; ++x)
        for (uint32_t y = 0; y < sizeY; ++y) {
            const Square s = squareOf(x, y);
            classIndex[s] = classIndexOf(patternWords[s]);
            cellType[s] = cellTypeOfIndex(classIndex[s]);
            ++current->classCount[COLOUR_INDEX_X][cellType[s] & 0xff];
            ++current->classCount[COLOUR_INDEX_O][cellType[s] >> 8];
        }
}

void Board::linkCells() {
    std::memset(cellLinks, 0, sizeof cellLinks);
    for (uint32_t x = 0; x < sizeX; ++x)
        for (uint32_t y = 0; y < sizeY; ++y) {
            const Square s = squareOf(x, y);
            CellLink& link = cellLinks[s];
            link.line[0] = &columnLines[y];
            link.position[0] = x;
            link.line[1] = &rowLines[x];
            link.position[1] = y;
            link.line[2] = &diagonalLines[diagonalPlaces[s].line];
            link.position[2] = diagonalPlaces[s].position;
            link.line[3] = &antiDiagonalLines[antiDiagonalPlaces[s].line];
            link.position[3] = antiDiagonalPlaces[s].position;
        }
}

// An out-of-range size returns false before any copying. The stones are replayed in x-then-y
// order, not in the other board's move order, so only the cells and the side to move carry over.
// startPly is reset to 0.
bool Board::copyCellsFrom(const Board& other) {
    if (!init(other.sizeX, other.sizeY)) return false;
    for (uint32_t x = 0; x < sizeX; ++x)
        for (uint32_t y = 0; y < sizeY; ++y) {
            const Square s = squareOf(x, y);
            if (other.cells[s]) makeMove(s | uint32_t(other.cells[s]));
        }
    sideToMove = other.sideToMove;
    applySideKey(*current);
    return true;
}

Move Board::centreMoveIfEmpty() const {
    // On 15 by 15 this is (7,7); on 20 by 20 it is (10,10).
    return moveCount == 0 ? squareOf(sizeX / 2, sizeY / 2) | COLOUR_X : NO_MOVE;
}

// Only the size and the stones are compared, not the side to move, the history or the hashes.
bool Board::operator==(const Board& other) const {
    if (!sameSize(other)) return false;
    for (uint32_t x = 0; x < sizeX; ++x)
        for (uint32_t y = 0; y < sizeY; ++y)
            if (cells[squareOf(x, y)] != other.cells[squareOf(x, y)]) return false;
    return true;
}

bool Board::isConsistent() const { return linesMatchStones() && startPly <= moveCount; }

// Every stone lies on exactly one line of each family, so each family's total must equal
// moveCount. With 9 stones, all four sums must be 9.
bool Board::linesMatchStones() const {
    uint64_t rows = 0, columns = 0, diagonals = 0, antiDiagonals = 0;
    for (uint32_t x = 0; x < sizeX; ++x) rows += rowLines[x].stoneCount();
    for (uint32_t y = 0; y < sizeY; ++y) columns += columnLines[y].stoneCount();
    for (uint32_t k = 0; k + 1 < sizeX + sizeY; ++k) {
        diagonals += diagonalLines[k].stoneCount();
        antiDiagonals += antiDiagonalLines[k].stoneCount();
    }
    return rows == moveCount && columns == moveCount && diagonals == moveCount && antiDiagonals == moveCount;
}

} // namespace quoril
