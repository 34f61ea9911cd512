// Text forms of moves and boards, and the utilities that set up or rebuild whole positions.
// Every text is returned by value, so callers on different threads never share a buffer.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "board/board.h"
#include "board/random.h"

namespace quoril {

namespace {

// Indexed by the colour bits (move >> 10) & 3: blank for no colour, X, O, and '.' for value 3.
constexpr char COLOUR_MARKS[4] = {' ', 'X', 'O', '.'};
// In the order of DIRECTION_STEPS: x+1, y+1, (x+1, y-1), (x+1, y+1).
constexpr char DIRECTION_MARKS[4] = {'-', '|', '/', '\\'};

inline char colourMark(uint32_t move) { return COLOUR_MARKS[(move >> 10) & 3]; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::string Board::squareText(Move move) const {
    const uint32_t x = squareX(move), y = squareY(move);
    // Column or row 31 lies off every board, and NULL_MOVE (0x3ff) has both, so such moves give
    // empty text.
    if (x == 31 || y == 31) return {};
    std::string text;
    // The extended form inverts parseMoveList: the letter is y and the number counts x down from
    // sizeX. Example: on a board of width 15, x 0 and y 0 give "a15". The other form is the colour
    // mark, the letter of x and y from zero, so an X at (2, 7) gives "Xc7".
    if (extendedProtocol) {
        text += char('a' + y);
        text += std::to_string(int(sizeX) - int(x));
    } else {
        text += colourMark(move);
        text += char('a' + x);
        text += std::to_string(y);
    }
    return text;
}

std::string Board::moveText(Move move) const {
    // Only the square and colour bits are compared, so a generated move with upper bits set still
    // reads as NO_MOVE or NULL_MOVE.
    if (moveIdentity(move) == NO_MOVE) return "(none)";
    if (moveIdentity(move) == NULL_MOVE) return "(0000)";
    return squareText(move);
}

std::string debugMoveText(uint32_t move) {
    if (moveIdentity(move) == NO_MOVE) return "(none)";
    if (moveIdentity(move) == NULL_MOVE) return "(0000)";
    const uint32_t x = squareX(move), y = squareY(move);
    if (x == 31 || y == 31) return {};
    std::string text;
    text += char('a' + x);
    // Rows below 10 are padded with a blank so the fields line up: (2, 7) gives "c7  X" and (2,
    // 12) gives "c12 X".
    if (y < 10) {
        text += char('0' + y);
        text += ' ';
    } else {
        text += char('0' + y / 10);
        text += char('0' + y % 10);
    }
    text += ' ';
    text += colourMark(move);
    // Bits 12-13 are the direction, bits 25-26 the level and bits 27-30 the class; plain moves
    // have none of these set and print no suffix.
    if (move >> 14) {  // a threat entry or a generated move: direction, level and class
        text += ' ';
        text += DIRECTION_MARKS[(move >> 12) & 3];
        text += ' ';
        text += char('0' + ((move >> 25) & 3));
        text += char('0' + ((move >> 27) & 15));
    }
    return text;
}

std::string cellCodesText(const uint64_t words[4]) {
    // One character per direction, each the code added to '0', first for X and then for O.
    std::string text = "X 0 ";
    for (int d = 0; d < 4; ++d) text += char('0' + codeX(words[d]));
    text += " O 0 ";
    for (int d = 0; d < 4; ++d) text += char('0' + codeO(words[d]));
    return text;
}

// Letter-and-number moves, X first, up to the first token that is malformed, off the board or on a
// cell already taken (on this board or earlier in the list), so the result can always be played.
std::vector<Move> Board::parseMoveList(std::string_view text) const {
    std::vector<Move> moves;
    // Cells already named in the list: bit y of taken[x]. A board width of 20 at most fits in 32
    // bits.
    uint32_t taken[32] = {};
    uint32_t colour = COLOUR_X;
    size_t i = 0;
    // Tokens must follow one another with no separator: a blank or any other non-letter ends the
    // list.
    while (i < text.size()) {
        const char c = text[i];
        uint32_t y;
        // Letters of either case give the same row.
        if (c >= 'a' && c <= 'z')
            y = uint32_t(c - 'a');
        else if (c >= 'A' && c <= 'Z')
            y = uint32_t(c - 'A');
        else
            break;
        if (i + 1 >= text.size() || !isDigit(text[i + 1])) break;
        uint32_t n = uint32_t(text[i + 1] - '0');
        size_t length = 2;
        // One or two digits are read. In "a123", "a12" is taken and the next token starts with
        // '3', which ends the list.
        if (i + 2 < text.size() && isDigit(text[i + 2])) {
            n = 10 * n + uint32_t(text[i + 2] - '0');
            length = 3;
        }
        // Numbers run from 1 to sizeX, so "a0" and numbers past the width stop the parse. Example:
        // on a 15-wide board "h8" gives y 7 and x 15 - 8 = 7.
        if (y >= sizeY || n < 1 || n > sizeX) break;
        const uint32_t x = sizeX - n;
        const Square s = squareOf(x, y);
        if (cells[s] || (taken[x] >> y & 1)) break;
        taken[x] |= 1u << y;
        moves.push_back(s | colour);
        // Colours alternate from X whatever the board's side to move.
        colour = otherColour(colour);
        i += length;
    }
    return moves;
}

std::optional<std::vector<Move>> Board::loadTextBoard(std::string_view text, uint32_t firstMover) {
    const uint32_t n = sizeX;
    // Only square boards are read, from exactly two characters a cell. On a mismatch nothing is
    // changed, not even firstMoverColour.
    if (sizeY != n || text.size() != 2 * size_t(n) * n) return std::nullopt;
    firstMoverColour = firstMover;
    std::vector<Move> marks;
    // Stones go down in order of x, then y: the text carries no order of play.
    for (uint32_t x = 0; x < n; ++x)
        for (uint32_t y = 0; y < n; ++y) {
            const Square s = squareOf(x, y);
            // Cell (x, y) is the second character of its pair. '!' and '?' are not placed: they
            // are returned as X and O marks for the caller.
            switch (text[2 * (x + n * y) + 1]) {
            case 'X': makeMove(s | COLOUR_X); break;
            case 'O': makeMove(s | COLOUR_O); break;
            case '!': marks.push_back(s | COLOUR_X); break;
            case '?': marks.push_back(s | COLOUR_O); break;
            default: break;
            }
        }
    // Set to 1 whatever the numbers of X and O stones read.
    sideToMove = 1;
    return marks;
}

bool Board::loadTextBoardAuto(std::string_view text, uint32_t firstMover) {
    // The first size whose 2 n * n matches the text length wins; an 800-character text gives n =
    // 20. The marks that loadTextBoard returns are dropped.
    for (uint32_t n = MIN_BOARD_SIZE; n <= MAX_BOARD_SIZE; ++n)
        if (text.size() == 2 * size_t(n) * n) {
            init(n, n);
            loadTextBoard(text, firstMover);
            return true;
        }
    return false;
}

void Board::setFromMoveList(std::string_view text) {
    reset();
    firstMoverColour = COLOUR_X;
    // A malformed token ends the list without error; the moves before it are still played.
    for (Move m : parseMoveList(text)) makeMove(m);
    sideToMove = 1;
}

void Board::copyFrom(const Board& source, Worker* owner) {
    // A board copied onto itself only takes the new owner.
    if (&source == this) {
        worker = owner;
        return;
    }
    // Replaying onto a board of another size would put stones outside its lines.
    if (!sameSize(source))
        init(source.sizeX, source.sizeY);
    else
        reset();
    firstMoverColour = source.firstMoverColour;
    // The source's current candidate rows are copied in before the replay, so the replayed moves
    // start from them rather than from empty rows.
    std::memcpy(current->candidateRows.rows, source.current->candidateRows.rows, sizeof current->candidateRows.rows);
    for (uint64_t i = 0; i < source.moveCount; ++i) makeMove(source.history[i]);
    worker = owner;
    extendedProtocol = source.extendedProtocol;
    sideToMove = source.sideToMove;
    applySideKey(*current);
}

void Board::swapColours() {
    backupHistory();
    replayHistory(true);
}

void Board::replayHistory(bool exchange) {
    // reset zeroes the move count, so it is taken first.
    const uint64_t count = moveCount;
    const uint8_t side = sideToMove;
    // XOR with COLOUR_MASK turns 0x400 into 0x800 and back, exchanging every stone's colour.
    const uint32_t flip = exchange ? COLOUR_MASK : 0;
    reset();
    for (uint64_t i = 0; i < count; ++i) makeMove(historyBackup[i] ^ flip);
    // The side is toggled from its value on entry whether or not colours were exchanged.
    sideToMove = side ^ 1;
}

bool Board::randomOpening(int count, int distance) {
    reset();
    auto draw = [this] {
        const uint32_t y = randomU32() % sizeY;
        const uint32_t x = randomU32() % sizeX;
        return squareOf(x, y);
    };
    Square first;
    // The first stone goes on any empty cell, as X; every later stone must lie within Chebyshev
    // distance of it.
    do first = draw();
    while (cells[first]);
    makeMove(first | COLOUR_X);
    const int fx = int(squareX(first)), fy = int(squareY(first));
    for (int i = 1; i < count && !isFull(); ++i) {
        for (int tries = 1;;) {
            const Square s = draw();
            if (cells[s]) continue;  // occupied draws are not tries
            // Only empty draws outside the distance count as tries. At the 10,000th such draw the
            // opening is abandoned with the stones placed so far left on the board.
            if (tries == 10000) return false;
            if (std::abs(int(squareX(s)) - fx) <= distance && std::abs(int(squareY(s)) - fy) <= distance) {
                makeMove(s | (i % 2 == 0 ? COLOUR_X : COLOUR_O));
                break;
            }
            ++tries;
        }
    }
    if (count % 2 != 0) {
        // For an odd count, colours are exchanged. The extra toggle undoes the one replayHistory
        // makes, so only the colours change: X, O, X becomes O, X, O.
        swapColours();
        sideToMove ^= 1;
    }
    return true;
}

void Board::markBoundingBox() {
    if (moveCount == 0) return;
    // The box is seeded at the board centre, so it always contains it.
    uint32_t x0 = sizeX / 2, x1 = x0, y0 = sizeY / 2, y1 = y0;
    for (uint64_t i = 0; i < moveCount; ++i) {
        const uint32_t x = squareX(history[i]), y = squareY(history[i]);
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
    // Rows and bits are offset by 3 to leave a margin on each side. Example: stones at (5, 5) and
    // (8, 6) on a 15 board give x 5..8 and y 5..7. That yields bits 0x700, set on rows 8 to 11.
    const uint32_t bits = ((1u << (y1 - y0 + 1)) - 1) << (y0 + 3);
    for (uint32_t x = x0; x <= x1; ++x) current->candidateRows.rows[x + 3] |= bits;
}

std::vector<Square> Board::threatCells() const {
    const int c = colourIndex(firstMoverColour);
    std::vector<Square> squares;
    // Only the first mover's colour is scanned, and only when it has a cell of CLASS_FORBIDDEN.
    if (current->classCount[c][CLASS_FORBIDDEN] > 0) {
        const ThreatList& list = current->threats[c];
        for (uint64_t i = 0; i < list.count; ++i)
            if ((stampClass(*this, list.entries[i]) >> 27 & 15) == CLASS_FORBIDDEN) squares.push_back(squareOf(list.entries[i]));
        // Several entries can share one square, so the list is sorted and duplicates removed.
        std::sort(squares.begin(), squares.end());
        squares.erase(std::unique(squares.begin(), squares.end()), squares.end());
    }
    return squares;
}

} // namespace quoril
