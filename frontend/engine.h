// The engine object: the game board as the manager sees it, the open position database, the
// queue of command lines, the INFO settings and the flags of the running search. The lead worker
// reaches it to send its lines, play its move, queue its ponder line and store its records.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include "board/board.h"
#include "database/database.h"

namespace quoril {

// Received command lines, oldest first.
struct InputQueue {
    std::deque<std::string> lines;
    std::mutex mutex;
    std::condition_variable condition;

    void push(std::string line);
    // Waits while the queue is empty.
    std::string pop();
};

struct EngineSettings {
    int32_t turnTime = 0;      // ms, TIMEOUT_TURN
    int32_t matchTime = 0;     // ms, TIMEOUT_MATCH
    int32_t timeLeft = 0;      // ms, TIME_LEFT
    int32_t increment = 0;     // ms, TIME_INCREMENT
    int64_t maxMemory = 5242880;
    int32_t maxDepth = 28;
    int64_t maxNodes = 0;      // 0: none
    int32_t gameType = 0;
    int32_t matchMode = 1;
    int32_t width = 20;        // size of the next BOARD board and the bounds of coordinate pairs
    int32_t height = 20;
    std::atomic<bool> pondering{false};  // PONDERING; read by the lead worker after a search
};

struct alignas(64) Engine {
    std::unique_ptr<Board> board;
    std::unique_ptr<Database> database;  // none until one is opened; under databaseLock
    InputQueue input;
    EngineSettings settings;
    std::atomic<bool> searching{false};  // raised when a search begins, cleared by the lead
    std::atomic<bool> pondering{false};  // a ponder search runs
    std::atomic<bool> showDetail{false};
    std::atomic<bool> useDatabase{false};
    std::string lastOutput;  // under outputLock
    std::mutex outputLock;    // standard output and lastOutput
    std::mutex databaseLock;  // the database and its pointer
    std::mutex boardLock;     // the board where the lead worker and the main thread both reach it

    explicit Engine(uint32_t size = 20);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // One reply: the parts written one after the other (integers in plain decimal), then a
    // newline and a flush, whole under the output lock.
    template <class... Parts>
    void send(const Parts&... parts) {
        std::ostringstream text;
        (text << ... << parts);
        writeLine(text.str());
    }
    void writeLine(const std::string& text);

    // The board drawing in "DEBUG " lines.
    void printBoard(const char* title);

    // Place the engine's (X) or the opponent's (O) stone; a cell that is taken or off the board
    // is refused with error lines and the board stays as it was.
    void putOwnStone(int64_t x, int64_t y);
    void putOpponentStone(int64_t x, int64_t y);

    // Queues the lines of a text, upper-cased and trimmed, as if they had been received.
    void feedInput(std::string_view text);
    // The next command line, trimmed; waits while none is queued.
    std::string nextLine();

private:
    void putStone(int64_t x, int64_t y, uint32_t colour);
};

} // namespace quoril
