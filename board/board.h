// The position object: the ply stack, cells, pattern words, lines, cell classes and history.
// A Board is large (about 4.2 MiB, mostly the threat lists' room) and lives on the heap, 64-byte
// aligned; it never allocates after construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/line.h"
#include "board/patterns.h"
#include "board/types.h"

namespace quoril {

struct Worker;
struct DbRecord;

// Candidate area: word x + 3, bit y + 3 stands for the cell (x, y).
struct CandidateRows {
    uint32_t rows[26];
    void copyFrom(const CandidateRows& other);
    void clear();
    void setRectangle(int x0, int y0, int x1, int y1);
};
// Bits a to b - 1 of a bit set of 32-bit words, bit b - 1 most significant; 0 when a >= b.
uint64_t bitRange(const uint32_t* words, uint32_t a, uint32_t b);

// The candidate bits a stone at (x, y) adds: row j goes into word x + j, shifted left by y.
constexpr uint32_t CANDIDATE_STAR_ROWS[8] = {73, 62, 62, 119, 62, 62, 73, 0};

constexpr int CLASS_COUNT = CLASS_MADE_FIVE + 1;

struct BoardState {
    // Head: copied forward as one block on every push.
    CandidateRows candidateRows;
    int16_t classCount[2][CLASS_COUNT];
    int32_t accumulator;
    uint8_t fourFlag[2];
    uint16_t changeMask[4];
    // Tail.
    uint64_t hash;
    // The refreshed cells (Square | the line's direction << 12), then the stone's own Square.
    uint32_t changedCells[40];
    uint16_t oldCellType[40];
    uint32_t oldClassIndex[40];
    uint64_t changedCount;
    // The pattern words the stone overwrote: the placed cell's per direction, and one per other
    // changed cell (same order as changedCells). Undoing puts them back.
    uint64_t ownOldWords[4];
    uint64_t oldWords[40];
    uint32_t pendingMove;
    // Last: only their live entries are touched, so the rest of the record stays close together.
    ThreatList threats[2];
};

constexpr size_t STATE_HEAD_BYTES = offsetof(BoardState, changeMask) + sizeof(BoardState::changeMask);

struct CellLink {
    Line* line[4];
    uint64_t position[4];
};

// 401 records for a full 20x20 game, plus room for the plies a search stacks on top (null moves
// and lazy pushes add records without stones).
constexpr int MAX_SEARCH_PLY = 130;
constexpr int STATE_STACK_SIZE = 401 + MAX_SEARCH_PLY;

// How a worker's contempt is read; the search installs it. A board without a worker has none.
using ContemptReader = int32_t (*)(const Worker*);
extern ContemptReader readWorkerContempt;

struct alignas(64) Board {
    BoardState states[STATE_STACK_SIZE];
    uint64_t moveCount;
    uint64_t startPly;
    uint32_t bestMove;
    uint32_t sizeX;
    uint32_t sizeY;
    uint64_t nodes;
    Worker* worker;
    BoardState* current;
    uint8_t sideToMove;  // 1 X to move, 0 O to move; sideColour and sideIndex read it as a colour
    uint32_t extendedProtocol;
    uint32_t firstMoverColour;
    int32_t cells[704];
    uint64_t patternWords[704][4];
    CellLink cellLinks[704];
    uint32_t emptyRows[32];
    uint16_t cellType[640];  // low byte X class, high byte O class
    uint32_t classIndex[640];  // the class table indexes cellType was read with (classIndexOf)
    uint32_t history[640];
    uint32_t historyBackup[640];
    Line rowLines[22];
    Line columnLines[22];
    Line diagonalLines[43];
    Line antiDiagonalLines[43];
    LinePlace diagonalPlaces[1024];
    LinePlace antiDiagonalPlaces[1024];
    uint32_t diagonalCells[2][43 * 32];
    int32_t cellValue[704];

    // Boards are built with new (aligned allocation) and then init; nothing else prepares them.
    // Lines point into their own board, so a Board is never copied.
    Board() = default;
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;
    // Set-up. init refuses (returns false, board unchanged) a size outside 5..20.
    bool init(uint32_t sizeX, uint32_t sizeY);
    bool initSquare(uint32_t n) { return init(n, n); }
    void reset();
    void initLines();
    void initDiagonalMaps();
    void linkLines();
    void initCellValues();
    void refreshAllPatterns();
    void recountCellTypes();
    void linkCells();
    bool copyCellsFrom(const Board& other);

    // Geometry.
    Move transformMove(Move move, int symmetry) const;
    LinePlace diagonalOf(Move move) const;
    LinePlace antiDiagonalOf(Move move) const;
    bool sameSize(const Board& other) const { return sizeX == other.sizeX && sizeY == other.sizeY; }
    bool onBoard(uint32_t x, uint32_t y) const { return x < sizeX && y < sizeY; }

    // Moves.
    uint8_t makeMove(Move move);
    void undoMove(Move move);
    void pushLazyMove(Move move);
    void applyPendingMove();
    void makeNullMove();
    void undoNullMove();
    void placeX(Move move);
    void placeO(Move move);
    void backupHistory();
    void applySideKey(BoardState& state);

    Colour sideColour() const { return sideToMove ? COLOUR_X : COLOUR_O; }
    int sideIndex() const { return sideToMove ? COLOUR_INDEX_X : COLOUR_INDEX_O; }
    uint32_t xClass(Square s) const { return cellType[s] & 0xff; }
    uint32_t oClass(Square s) const { return cellType[s] >> 8; }
    bool isEmptyCell(Square s) const { return (emptyRows[(s >> 5) & 31] >> (s & 31)) & 1; }
    uint64_t hash() const { return current->hash; }

    // Forced wins and defence.
    int32_t quickWinX();
    int32_t quickWinO();
    int32_t quickWinOfSideToMove() { return sideToMove ? quickWinX() : quickWinO(); }
    // A stone of a made five stands on the board.
    bool hasFive() const { return current->classCount[COLOUR_INDEX_X][CLASS_MADE_FIVE] +
                                             current->classCount[COLOUR_INDEX_O][CLASS_MADE_FIVE] > 0; }
    int mustDefend() const;

    // Evaluation.
    int32_t contempt() const;

    Move centreMoveIfEmpty() const;

    // Text forms (returned by value).
    std::string squareText(Move move) const;
    std::string moveText(Move move) const;
    std::vector<Move> parseMoveList(std::string_view text) const;

    // Position set-up from text and utilities.
    // Refused (no value, board unchanged) unless the board is n by n and the text 2n^2 long.
    std::optional<std::vector<Move>> loadTextBoard(std::string_view text, uint32_t firstMover);
    bool loadTextBoardAuto(std::string_view text, uint32_t firstMover);
    void setFromMoveList(std::string_view text);
    void setFirstMoverColour(uint32_t colour) { firstMoverColour = colour; }
    void copyFrom(const Board& source, Worker* worker);
    void swapColours();
    void replayHistory(bool exchange);
    bool randomOpening(int count, int distance);
    void markBoundingBox();
    bool isFull() const { return uint64_t(sizeX) * sizeY == moveCount; }
    bool operator==(const Board& other) const;
    bool operator!=(const Board& other) const { return !(*this == other); }
    bool isConsistent() const;
    // The stones of every direction's lines number moveCount; debug builds check it after every
    // make and undo (isConsistent adds the set-up ply, which a new game or a take-back may leave
    // above the stone count).
    bool linesMatchStones() const;
    std::vector<Square> threatCells() const;
    // The canonical database record of the position (defined with the database).
    DbRecord databaseKey() const;
};

// A threat entry as readers see it: the list leaves bits 27-30 clear, and the cell's class for
// the entry's colour (X's in the low byte of cellType, O's in the high) goes there.
inline ThreatEntry stampClass(const Board& b, ThreatEntry e) {
    return e | uint32_t(b.cellType[squareOf(e)] >> ((e >> 8) & 8) & 0xff) << 27;
}

// Text helpers that need no board.
std::string debugMoveText(uint32_t move);
std::string cellCodesText(const uint64_t words[4]);

} // namespace quoril
