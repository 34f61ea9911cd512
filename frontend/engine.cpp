#include "frontend/engine.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <vector>

#include "frontend/search_text.h"
#include "frontend/text.h"
#include "search/worker.h"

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
    askedThreads = std::max<uint64_t>(Pool.count, 1);
}

Engine::~Engine() {
    // The reader may still be blocked in a read: it must not reach the queue once it is gone.
    reader.detach();
    SaveReport report;
    {
        std::lock_guard<std::mutex> guard(databaseLock);
        report = closeDatabase(database);
    }
    reportSave(report);
    // The run is over and a manager reads no more replies: standard error keeps where the records
    // went for whoever keeps the engine's output.
    if (report.result != SaveResult::SAVED) std::fprintf(stderr, "%s\n", report.message.c_str());
}

void Engine::sendLine(const std::string& text) {
    std::lock_guard<std::mutex> guard(outputLock);
    lastOutput = text;
    std::cout << text << '\n' << std::flush;
}

void Engine::iterationEnded(const SearchReport& report, Move best) {
    if (pondering.load() || report.board->extendedProtocol != 1 || !showDetail.load()) return;
    send("MESSAGE ", infoLineText(report));
    send("MESSAGE REALTIME REFRESH");
    send("MESSAGE REALTIME BEST ", squareX(best), ",", squareY(best));
}

void Engine::voteCounted(const VoteReport& vote) {
    for (const std::string& line : voteLinesText(vote)) sendLine(line);
}

void Engine::moveChosen(const MoveChoice& choice) {
    send("DEBUG Score ", choice.chosenScore, " ", choice.preferredScore);
    send("DEBUG Moves ", debugMoveText(choice.chosen), " ", debugMoveText(choice.preferred));
    printBoard("Search");
}

void Engine::helperChosen(const SearchReport& report) { send("MESSAGE ", infoLineText(report)); }

void Engine::movePlayed(const SearchReport& report, Move move) {
    send("MESSAGE ", infoLineText(report));
    send(squareX(move), ",", squareY(move));
}

void Engine::moodChanged(Mood mood, int32_t from, int32_t to) { send("MESSAGE ", moodLineText(mood, from, to)); }

uint64_t Engine::positionTag() const {
    const Board& b = *board;
    const uint64_t shape = b.moveCount | uint64_t(b.sizeX) << 40 | uint64_t(b.sizeY) << 50;
    const uint64_t tag = b.hash() ^ shape * 0x9e3779b97f4a7c15ull;
    return tag != 0 ? tag : 1;
}

bool Engine::ponderLineStale() {
    if (currentLineTag == 0) return false;  // a line the manager sent
    std::lock_guard<std::mutex> guard(boardLock);
    return currentLineTag != positionTag();
}

void Engine::queuePonder(Move reply) {
    uint64_t tag;
    {
        std::lock_guard<std::mutex> guard(boardLock);
        tag = positionTag();
    }
    // Tagged with the position it belongs to: a blocking search's move that is taken back and
    // played again leaves the same position, and the line still starts its ponder search.
    feedInput("ponder " + std::to_string(squareX(reply)) + "," + std::to_string(squareY(reply)), tag);
}

bool Engine::queryDatabase(const DbRecord& key, DbQueryResult& result) {
    std::lock_guard<std::mutex> guard(databaseLock);
    if (!database || !useDatabase.load()) return false;
    result = database->query(key);
    return true;
}

void Engine::storeRecords(const std::vector<DbRecord>& records) {
    std::lock_guard<std::mutex> guard(databaseLock);
    if (!database) return;
    for (const DbRecord& rec : records) {
        DbRecord copy = rec;
        database->insertOrMerge(copy);
    }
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
                const Colour cell = colourOf(b.cells[squareOf(x, y)]);
                row += cell == 0 ? " ." : cell == COLOUR_X ? " X" : cell == COLOUR_O ? " O" : "||";
            }
            lines.push_back(std::move(row));
        }
    }
    for (const std::string& line : lines) sendLine(line);
}

void Engine::sendCapabilities() {
    send("MESSAGE INFO MAX_THREAD_NUM ", int32_t(MAX_WORKERS));
    send("MESSAGE INFO MAX_HASH_SIZE ", int32_t(HASH_SIZE_MAX_LOG2_KIB));
}

void Engine::sendAbout() {
    send("name=\"Quoril\", version=\"", "1.0.5", "-", "HEAD", "-", BUILD_ID, "\", build=\"", "Tavrin",
         "\", variant=\"", "Standard\", author=\"The Quoril authors\", country=\"International\"");
}

void Engine::feedInput(std::string_view text, uint64_t tag) {
    const std::string upper = upperCased(std::string(text));
    size_t from = 0;
    for (size_t nl; (nl = upper.find('\n', from)) != std::string::npos; from = nl + 1)
        input.push(trimText(std::string_view(upper).substr(from, nl - from)), tag);
    input.push(trimText(std::string_view(upper).substr(from)), tag);
}

std::string Engine::nextLine() { return upperCased(nextRawLine()); }

std::string Engine::nextRawLine() {
    std::optional<std::string> line = input.pop(&currentLineTag, &currentLineArrival);
    if (!line) {
        currentLineTag = 0;
        currentLineArrival = 0;
        return "END";
    }
    return trimText(*line);
}

std::string Engine::nextDataLine() { return upperCased(nextRawDataLine()); }

std::string Engine::nextRawDataLine() {
    // The command's time runs from its last line.
    std::optional<std::string> line = input.popReceived(&currentLineArrival);
    if (!line) {
        currentLineArrival = 0;
        return "";
    }
    return trimText(*line);
}

} // namespace quoril
