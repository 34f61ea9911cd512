#include "frontend/engine.h"

#include <iostream>
#include <optional>
#include <vector>

#include "frontend/text.h"

namespace quoril {

// --- Engine ------------------------------------------------------------------------------------

namespace {

// Eight hexadecimal digits naming this build in the ABOUT line.
constexpr char BUILD_ID[] = "0e7a51c3";

} // namespace

Engine::Engine(uint32_t size, const char* paramText, std::shared_ptr<std::istream> source)
    : board(new Board) {
    if (!board->init(size, size)) board->init(20, 20);
    if (source)
        reader.attachAndStart(input, std::move(source));
    else
        input.close();
    params.parse(paramText != nullptr ? paramText : DEFAULT_PARAMS);
}

Engine::~Engine() {
    // The reader may still be blocked in a read: it must not reach the queue once it is gone.
    reader.detach();
    std::lock_guard<std::mutex> guard(databaseLock);
    if (database) database->save();
    database.reset();
}

void Engine::writeLine(const std::string& text) {
    std::lock_guard<std::mutex> guard(outputLock);
    lastOutput = text;
    std::cout << text << '\n' << std::flush;
}

void Engine::printBoard(const char* title) {
    std::vector<std::string> lines;
    {
        // The lead worker draws while the main thread may change the board: read it whole under
        // the board lock, write it after.
        std::lock_guard<std::mutex> guard(boardLock);
        const Board& b = *board;
        std::ostringstream head;
        head << "DEBUG Board " << title << ", hash " << b.hash();
        lines.push_back(head.str());
        std::ostringstream dim;
        dim << "DEBUG Dim " << b.sizeX << ", " << b.sizeY << ", Ply " << b.moveCount;
        lines.push_back(dim.str());
        lines.emplace_back("DEBUG         a b c d e f g h i j k l m n o p q r s t");
        lines.emplace_back("DEBUG         0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9");
        for (uint32_t y = 0; y < b.sizeY; ++y) {
            std::string row = y <= 9 ? "DEBUG Row  " : "DEBUG Row ";
            row += std::to_string(y);
            row += ' ';
            for (uint32_t x = 0; x < b.sizeX; ++x) {
                const uint32_t cell = uint32_t(b.cells[squareOf(x, y)]) & 0xc00;
                row += cell == 0 ? " ." : cell == COLOUR_X ? " X" : cell == COLOUR_O ? " O" : "||";
            }
            lines.push_back(std::move(row));
        }
    }
    for (const std::string& line : lines) writeLine(line);
}

void Engine::sendCapabilities() {
    send("MESSAGE INFO MAX_THREAD_NUM ", int32_t(12));
    send("MESSAGE INFO MAX_HASH_SIZE ", int32_t(26));
}

void Engine::sendAbout() {
    send("name=\"Quoril\", version=\"", "1.0.5", "-", "HEAD", "-", BUILD_ID, "\", build=\"", "Tavrin",
         "\", variant=\"", "Standard\", author=\"The Quoril authors\", country=\"International\"");
}

void Engine::putOwnStone(int64_t x, int64_t y) { putStone(x, y, COLOUR_X); }
void Engine::putOpponentStone(int64_t x, int64_t y) { putStone(x, y, COLOUR_O); }

void Engine::putStone(int64_t x, int64_t y, uint32_t colour) {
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
    if (placed) return;
    // The refusal is written after the board lock is released: no two engine locks at once.
    const uint32_t ux = uint32_t(x), uy = uint32_t(y);
    if (onBoard)
        send("DEBUG make move [", ux, ",", uy, "] = ", word);
    else
        send("DEBUG check move [", ux, ",", uy, "]");
    printBoard("CmdPut ERR");
    send(colour == COLOUR_X ? "ERROR my move [" : "ERROR opponent's move [", ux, ",", uy, "]");
}

void Engine::feedInput(std::string_view text) {
    const std::string upper = upperCased(std::string(text));
    size_t from = 0;
    for (size_t nl; (nl = upper.find('\n', from)) != std::string::npos; from = nl + 1)
        input.push(trimText(std::string_view(upper).substr(from, nl - from)));
    input.push(trimText(std::string_view(upper).substr(from)));
}

std::string Engine::nextLine() {
    std::optional<std::string> line = input.pop();
    return line ? trimText(*line) : std::string("END");
}

} // namespace quoril
