// The handlers that change the engine's board: coordinate pairs, stones, take-backs, new boards,
// the multi-line BOARD input and the block list.
#include <algorithm>

#include "frontend/engine.h"
#include "frontend/text.h"

namespace quoril {

namespace {

// The largest coordinate a square can hold; a larger one would alias another cell.
constexpr int64_t MAX_SQUARE_COORD = 31;

bool sizeAllowed(int64_t n) { return n >= MIN_BOARD_SIZE && n <= MAX_BOARD_SIZE; }

} // namespace

std::string movesToText(const std::vector<Move>& moves, uint32_t colour) {
    std::string text = " ";
    for (const Move m : moves) {
        if (colourOf(m) != colour) continue;
        text += std::to_string(squareX(m));
        text += ',';
        text += std::to_string(squareY(m));
        text += ' ';
    }
    return text;
}

std::optional<std::pair<int64_t, int64_t>> Engine::parseCoordinates(std::string_view text) {
    const std::vector<int64_t> numbers = splitIntegers(text, ",");
    // Compared on the full 64-bit values, before anything is narrowed.
    if (numbers.size() == 2 && numbers[0] >= 0 && numbers[0] < settings.width && numbers[1] >= 0 &&
        numbers[1] < settings.height)
        return std::make_pair(numbers[0], numbers[1]);
    send("ERROR bad coordinates");
    return std::nullopt;
}

bool Engine::putOwnStone(int64_t x, int64_t y) { return putStone(x, y, COLOUR_X); }
bool Engine::putOpponentStone(int64_t x, int64_t y) { return putStone(x, y, COLOUR_O); }

bool Engine::putStone(int64_t x, int64_t y, uint32_t colour) {
    bool onBoard, placed = false;
    uint32_t word = 0;
    {
        std::lock_guard<std::mutex> guard(boardLock);
        onBoard = x >= 0 && y >= 0 && x < int64_t(board->sizeX) && y < int64_t(board->sizeY);
        if (onBoard) {
            const Square s = squareOf(uint32_t(x), uint32_t(y));
            word = uint32_t(board->cells[s]);
            if (word == 0) {
                board->makeMove(s | colour);
                placed = true;
            }
        }
    }
    if (placed) return true;
    // The refusal is written after the board lock is released: no two engine locks at once.
    const uint32_t ux = uint32_t(x), uy = uint32_t(y);
    if (onBoard)
        send("DEBUG make move [", ux, ",", uy, "] = ", word);
    else
        send("DEBUG check move [", ux, ",", uy, "]");
    printBoard("CmdPut ERR");
    send(colour == COLOUR_X ? "ERROR my move [" : "ERROR opponent's move [", ux, ",", uy, "]");
    return false;
}

bool Engine::takeBack(int64_t x, int64_t y, uint32_t colour, bool replyOk) {
    bool taken = false;
    uint32_t word = 0;
    {
        std::lock_guard<std::mutex> guard(boardLock);
        Board& b = *board;
        if (x >= 0 && y >= 0 && x < int64_t(b.sizeX) && y < int64_t(b.sizeY)) {
            const Square s = squareOf(uint32_t(x), uint32_t(y));
            word = uint32_t(b.cells[s]);
            if (word != 0) {
                const uint8_t side = b.sideToMove;
                if (b.moveCount > 0 && squareOf(b.history[b.moveCount - 1]) == s) {
                    b.undoMove(b.history[b.moveCount - 1]);
                } else {
                    // Not the last stone: the board can only pop its last ply, so the game is
                    // replayed without this one.
                    std::vector<Move> rest;
                    for (uint64_t i = 0; i < b.moveCount; ++i)
                        if (squareOf(b.history[i]) != s) rest.push_back(b.history[i]);
                    const uint32_t firstMover = b.firstMoverColour;
                    const uint64_t startPly = b.startPly;
                    b.reset();
                    for (const Move m : rest) b.makeMove(m);
                    b.firstMoverColour = firstMover;
                    b.startPly = std::min<uint64_t>(startPly, b.moveCount);
                }
                // As after popping the last stone: the side flips, and flips back for our own.
                b.sideToMove = side ^ 1;
                if (colour == COLOUR_X) b.sideToMove = side;
                taken = true;
            }
        }
    }
    if (!taken) {
        send("ERROR takeback move [", uint32_t(x), ",", uint32_t(y), "] = ", word);
        return false;
    }
    if (colour == COLOUR_X) {
        {
            std::lock_guard<std::mutex> guard(outputLock);
            lastOutput.clear();
        }
        if (replyOk) send("OK");
    }
    return true;
}

void Engine::handleTurnMove(std::string_view args) {
    if (const auto xy = parseCoordinates(args)) putOpponentStone(xy->first, xy->second);
}

void Engine::handlePlay(std::string_view args) {
    if (const auto xy = parseCoordinates(args)) putOwnStone(xy->first, xy->second);
}

void Engine::handleTakeback(std::string_view args) {
    if (const auto xy = parseCoordinates(args)) takeBack(xy->first, xy->second, COLOUR_X, true);
}

void Engine::replaceBoard(uint32_t width, uint32_t height) {
    // The board is set up again in place: a new one beside the old would hold two boards at
    // once, over the memory limit's plan.
    std::lock_guard<std::mutex> guard(boardLock);
    const uint32_t extended = board->extendedProtocol;
    board->init(width, height);
    board->extendedProtocol = extended;
}

void Engine::newBoard(uint32_t width, uint32_t height) {
    settings.width = int32_t(width);
    settings.height = int32_t(height);
    replaceBoard(width, height);
    send("OK");
}

void Engine::handleStart(std::string_view args) {
    const bool extended = board->extendedProtocol == 1;
    const std::vector<int64_t> n = splitIntegers(args, extended ? " ," : ",");
    if (n.size() == 1 && sizeAllowed(n[0]))
        newBoard(uint32_t(n[0]), uint32_t(n[0]));
    else if (n.size() == 2 && extended && sizeAllowed(n[0]) && sizeAllowed(n[1]))
        newBoard(uint32_t(n[1]), uint32_t(n[0]));
    else
        send("ERROR size of the board");
}

void Engine::handleRectStart(std::string_view args) {
    const std::vector<int64_t> n = splitIntegers(args, ",");
    if (n.size() == 2 && sizeAllowed(n[0]) && sizeAllowed(n[1]))
        newBoard(uint32_t(n[0]), uint32_t(n[1]));
    else
        send("ERROR size of the board");
}

void Engine::readBoard() {
    replaceBoard(uint32_t(settings.width), uint32_t(settings.height));
    readBoardStones();
    // The engine moves next, whatever order the manager listed the stones in: a list that ends
    // with one of the engine's own stones would otherwise leave the opponent to move, and the
    // search would look for the opponent's move.
    std::lock_guard<std::mutex> guard(boardLock);
    board->sideToMove = 1;
}

void Engine::startWithoutStones() {
    std::lock_guard<std::mutex> guard(boardLock);
    board->firstMoverColour = COLOUR_X;
    board->startPly = board->moveCount;
}

void Engine::readBoardStones() {
    bool first = true;
    for (;;) {
        const std::string line = nextDataLine();
        if (line.find("DONE") != std::string::npos) {
            if (first) startWithoutStones();
            return;
        }
        const std::vector<int64_t> n = splitIntegers(line, ",");
        const bool ownerKnown = n.size() == 3 && (n[2] == 1 || n[2] == 2);
        if (n.size() != 3 || !ownerKnown) {
            send("ERROR x,y,who or DONE expected after BOARD");
            // A stone of an unknown owner is skipped and the stones after it still count; a
            // line that is not a stone at all ends the reading.
            if (n.size() == 3) continue;
            std::lock_guard<std::mutex> guard(boardLock);
            board->startPly = board->moveCount;
            return;
        }
        if (first) {
            std::lock_guard<std::mutex> guard(boardLock);
            board->firstMoverColour = n[2] == 1 ? COLOUR_X : COLOUR_O;
        }
        if (n[2] == 1)
            putOwnStone(n[0], n[1]);
        else
            putOpponentStone(n[0], n[1]);
        first = false;
    }
}

void Engine::readBlockList(bool add) {
    for (;;) {
        const std::string line = nextDataLine();
        if (line.find("DONE") != std::string::npos) return;
        const std::vector<int64_t> n = splitIntegers(line, ",");
        if (n.size() != 2) {
            send("ERROR x,y or DONE expected after YXBLOCK");
            return;
        }
        // x << 5 | y only names a cell for coordinates of five bits; others are refused.
        if (n[0] < 0 || n[0] > MAX_SQUARE_COORD || n[1] < 0 || n[1] > MAX_SQUARE_COORD) {
            send("ERROR x,y or DONE expected after YXBLOCK");
            continue;
        }
        const uint32_t entry = uint32_t(n[0]) << 5 | uint32_t(n[1]);
        if (add)
            blockList.push_back(entry);
        else
            std::erase_if(blockList, [entry](uint32_t e) { return sameMove(e, entry); });
    }
}

void Engine::loadBoardText(std::string_view text, uint32_t firstMoverColour) {
    uint32_t n = 0;
    for (uint32_t k = MIN_BOARD_SIZE; k <= MAX_BOARD_SIZE; ++k)
        if (text.size() == 2 * k * k) n = k;
    if (n == 0) {
        send("ERROR bad board text");
        return;
    }
    auto fresh = std::make_unique<Board>();
    fresh->init(n, n);
    const std::optional<std::vector<Move>> marks = fresh->loadTextBoard(text, firstMoverColour);
    if (!marks) {
        send("ERROR bad board text");
        return;
    }
    std::unique_ptr<Board> old;
    {
        std::lock_guard<std::mutex> guard(boardLock);
        fresh->extendedProtocol = board->extendedProtocol;
        old = std::exchange(board, std::move(fresh));
    }
    markTextX = movesToText(*marks, COLOUR_X);
    markTextO = movesToText(*marks, COLOUR_O);
    send("OK");
}

void Engine::loadMoveText(std::string_view text) {
    {
        std::lock_guard<std::mutex> guard(boardLock);
        Board& b = *board;
        b.reset();
        b.firstMoverColour = COLOUR_X;
        for (const Move m : b.parseMoveList(text)) b.makeMove(m);
        b.sideToMove = 1;
        b.extendedProtocol = 1;
    }
    markTextX.clear();
    markTextO.clear();
    send("OK");
}

void Engine::setParams(const char* text) { params.parse(text != nullptr ? text : DEFAULT_PARAMS); }

} // namespace quoril
