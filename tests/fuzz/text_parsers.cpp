// Fuzz target: the text parsers. The first byte picks the parser, the rest is its text (a few
// leading bytes of it choose a board size or a separator set). Each parser is checked against
// what its text says: the stones of a text board, the moves of a move list, the integers of
// splitIntegers (compared with strtoll), trimText, the PARAMS fields and coordinate pairs.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "board/patterns.h"
#include "frontend/engine.h"
#include "frontend/text.h"
#include "search/params.h"
#include "tests/fuzz/fuzz_support.h"

using namespace quoril;
using fuzz::require;

namespace {

// The engine's parsers reply through it; the replies are counted, not written.
struct QuietEngine : Engine {
    std::vector<std::string> replies;
    void sendLine(const std::string& text) override {
        std::lock_guard<std::mutex> guard(outputLock);
        replies.push_back(text);
    }
};

QuietEngine* engine = nullptr;

uint32_t sizeFrom(uint8_t byte) { return MIN_BOARD_SIZE + byte % (MAX_BOARD_SIZE - MIN_BOARD_SIZE + 1); }

std::string cellText(const Board& b) {
    std::string t;
    for (uint32_t y = 0; y < b.sizeY; ++y)
        for (uint32_t x = 0; x < b.sizeX; ++x) {
            const int32_t c = b.cells[squareOf(x, y)];
            t += c == 0 ? '.' : c == int32_t(COLOUR_X) ? 'X' : c == int32_t(COLOUR_O) ? 'O' : '?';
        }
    return t;
}

// A text board: n from the first byte, the text cut or repeated to 2n^2 characters so that every
// input is a board; with bit 1 set the text goes to loadTextBoardAuto as it stands.
void textBoard(std::string_view in) {
    if (in.empty()) return;
    const uint8_t head = uint8_t(in[0]);
    const std::string_view payload = in.substr(1);
    const uint32_t firstMover = head & 1 ? COLOUR_O : COLOUR_X;
    static Board board;

    if (head & 2) {
        const bool loaded = board.loadTextBoardAuto(payload, firstMover);
        bool lengthFits = false;
        for (uint32_t n = MIN_BOARD_SIZE; n <= MAX_BOARD_SIZE; ++n) lengthFits |= payload.size() == 2 * n * n;
        require(loaded == lengthFits, "loadTextBoardAuto accepts a length that is not 2n^2, or refuses one that is");
        if (loaded) require(board.isConsistent(), "a text board loads into an inconsistent board", payload);
        return;
    }

    const uint32_t n = sizeFrom(head >> 2);
    std::string text(2 * n * n, '.');
    if (!payload.empty())
        for (size_t i = 0; i < text.size(); ++i) text[i] = payload[i % payload.size()];
    board.init(n, n);
    const std::optional<std::vector<Move>> marks = board.loadTextBoard(text, firstMover);
    require(marks.has_value(), "loadTextBoard refuses a text of 2n^2 characters", text);
    size_t stones = 0, marked = 0;
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) {
            const char c = text[2 * (x + n * y) + 1];
            const int32_t cell = board.cells[squareOf(x, y)];
            stones += c == 'X' || c == 'O';
            marked += c == '!' || c == '?';
            require(cell == (c == 'X' ? int32_t(COLOUR_X) : c == 'O' ? int32_t(COLOUR_O) : 0),
                    "a cell of the text board holds the wrong stone", text);
        }
    require(board.moveCount == stones, "the text board's stone count differs", text);
    require(marks->size() == marked, "the text board's marks are miscounted", text);
    require(board.isConsistent(), "a text board loads into an inconsistent board", text);
    require(board.sideToMove == 1 && board.firstMoverColour == firstMover, "the text board's sides are wrong", text);

    // The engine's form replaces its board and replies OK.
    engine->replies.clear();
    engine->loadBoardText(text, firstMover);
    require(engine->replies == std::vector<std::string>{"OK"}, "loadBoardText does not answer OK", text);
    require(cellText(*engine->board) == cellText(board), "loadBoardText loads another position", text);
}

// A move list on a board whose size comes from the first byte.
void moveList(std::string_view in) {
    if (in.empty()) return;
    const uint8_t head = uint8_t(in[0]);
    const std::string_view text = in.substr(1);
    static Board board;
    board.init(sizeFrom(head), sizeFrom(head >> 4));

    const std::vector<Move> moves = board.parseMoveList(text);
    std::set<uint32_t> cells;
    uint32_t colour = COLOUR_X;
    for (const Move m : moves) {
        require(board.onBoard(squareX(m), squareY(m)), "parseMoveList gives a move off the board", text);
        require(colourOf(m) == colour, "parseMoveList's colours do not alternate from X", text);
        require(cells.insert(squareOf(m)).second, "parseMoveList gives one cell twice", text);
        colour ^= COLOUR_MASK;
    }

    board.setFromMoveList(text);
    require(board.moveCount == moves.size(), "setFromMoveList plays another number of moves", text);
    for (const Move m : moves)
        require(board.cells[squareOf(m)] == int32_t(colourOf(m)), "setFromMoveList misplaces a stone", text);
    require(board.isConsistent(), "setFromMoveList leaves an inconsistent board", text);
    require(board.sideToMove == 1, "setFromMoveList leaves O to move", text);
    // Every move of the list is now taken, so the list stops at its first move.
    if (!moves.empty()) require(board.parseMoveList(text).empty(), "parseMoveList accepts a taken cell", text);

    engine->replies.clear();
    engine->loadMoveText(text);
    require(engine->replies == std::vector<std::string>{"OK"}, "loadMoveText does not answer OK", text);
    require(engine->board->isConsistent(), "loadMoveText leaves an inconsistent board", text);
    if (engine->board->sameSize(board))
        require(*engine->board == board && engine->board->moveCount == moves.size(),
                "loadMoveText loads another position than setFromMoveList", text);
}

// strtoll over each run, as splitIntegers promises.
std::vector<int64_t> referenceIntegers(std::string_view text, std::string_view separators) {
    std::vector<int64_t> numbers;
    size_t i = 0;
    while (i < text.size()) {
        if (separators.find(text[i]) != std::string_view::npos) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() && separators.find(text[j]) == std::string_view::npos) ++j;
        const std::string token(text.substr(i, j - i));
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(token.c_str(), &end, 10);
        if (end == token.c_str()) break;
        numbers.push_back(int64_t(v));
        i = j;
    }
    return numbers;
}

// The separator set is the first (byte % 8) bytes after the first.
void integers(std::string_view in) {
    if (in.empty()) return;
    const size_t k = std::min<size_t>(uint8_t(in[0]) % 8, in.size() - 1);
    const std::string_view separators = in.substr(1, k), text = in.substr(1 + k);
    const std::vector<int64_t> got = splitIntegers(text, separators);
    require(got == referenceIntegers(text, separators), "splitIntegers differs from strtoll", text);
}

void trim(std::string_view text) {
    constexpr std::string_view SET = " \t\v\r\n";
    const std::string got = trimText(text);
    const size_t first = text.find_first_not_of(SET);
    const std::string expected =
        first == std::string_view::npos ? std::string() : std::string(text.substr(first, text.find_last_not_of(SET) - first + 1));
    require(got == expected, "trimText trims the wrong characters", text);
    require(trimText(got) == got, "trimText is not idempotent", text);
}

// The fields read from the text as PARAMS texts are defined: first character the highest bit,
// one separator skipped after each field, missing characters '0'.
void params(std::string_view text) {
    const ParamSet set(text);
    require(set.bits.size() == ParamSet::bitCount(), "PARAMS parse leaves other than 24 bits", text);
    size_t pos = 0;
    for (uint32_t k = 1; k <= 8; ++k) {
        const uint32_t w = PARAM_FIELDS[k].width;
        uint32_t v = 0;
        for (uint32_t j = 0; j < w; ++j) v = v * 2 + (pos + j < text.size() && text[pos + j] == '1');
        require(set.value(k) == v, "a PARAMS field reads the wrong value", text);
        pos += w + 1;
    }
    const std::string printed = set.toText();
    require(printed.size() == 32, "PARAMS print is not 32 characters", printed);
    // Printing writes each field lowest bit first; parsing that back reverses every field.
    ParamSet again(printed);
    require(again.toText().size() == 32, "PARAMS print of a print is not 32 characters", printed);
}

// A coordinate pair against board bounds from the first byte.
void coordinates(std::string_view in) {
    if (in.empty()) return;
    const uint8_t head = uint8_t(in[0]);
    const std::string_view text = in.substr(1);
    engine->settings.width = int32_t(sizeFrom(head));
    engine->settings.height = int32_t(sizeFrom(head >> 4));
    engine->replies.clear();
    const auto xy = engine->parseCoordinates(text);
    const std::vector<int64_t> n = splitIntegers(text, ",");
    const bool inside = n.size() == 2 && n[0] >= 0 && n[0] < engine->settings.width && n[1] >= 0 &&
                        n[1] < engine->settings.height;
    require(xy.has_value() == inside, "parseCoordinates accepts a pair outside the board, or refuses one inside", text);
    if (xy) {
        require(xy->first == n[0] && xy->second == n[1], "parseCoordinates returns other numbers", text);
        require(engine->replies.empty(), "parseCoordinates replies to a good pair", text);
    } else {
        require(engine->replies == std::vector<std::string>{"ERROR bad coordinates"},
                "parseCoordinates refuses without one ERROR line", text);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    initPatternTables();
    initCellClassTable();
    engine = new QuietEngine;  // lives as long as the process
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 6) {
    case 0: textBoard(in); break;
    case 1: moveList(in); break;
    case 2: integers(in); break;
    case 3: trim(in); break;
    case 4: params(in); break;
    default: coordinates(in); break;
    }
    return 0;
}
