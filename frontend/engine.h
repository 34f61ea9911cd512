// The engine object: the game board as the manager sees it, the open position database, the
// queue of command lines, the INFO settings and the flags of the running search. The lead worker
// reaches it to send its lines, play its move, queue its ponder line and store its records.
#pragma once

#include <atomic>
#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "database/database.h"
#include "frontend/input.h"
#include "search/params.h"

namespace quoril {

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
    StdinReader reader;
    EngineSettings settings;
    ParamSet params;
    std::atomic<bool> searching{false};  // raised when a search begins, cleared by the lead
    std::atomic<bool> pondering{false};  // a ponder search runs
    std::atomic<bool> ponderAccepted{true};  // PONDER is ignored while it is false
    std::atomic<bool> showDetail{false};
    std::atomic<bool> useDatabase{false};
    uint32_t pendingPonderMove = 0;  // the guessed opponent move of a ponder search; main thread only
    std::string databasePath;
    std::vector<uint32_t> queryPath;  // moves read by YXQUERYDATABASEALL
    std::vector<uint32_t> blockList;  // cells x<<5|y kept out of the root moves
    std::string lastOutput;  // under outputLock
    std::string markTextX, markTextO;  // marked cells of the last text board loaded
    std::mutex outputLock;    // standard output and lastOutput
    std::mutex databaseLock;  // the database and its pointer
    std::mutex boardLock;     // the board where the lead worker and the main thread both reach it

    // A board of size by size (20 by 20 when the size is refused) and the PARAMS set from the
    // text (the defaults when none). Lines are read from the source on the reader thread; with
    // no source (tests) only fed lines arrive, and the queue counts as closed from the start.
    // The program passes standardInput().
    explicit Engine(uint32_t size = 20, const char* paramText = nullptr,
                    std::shared_ptr<std::istream> source = nullptr);
    // Stops the reader and saves an open database. No search may run.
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

    // The board drawing in "DEBUG " lines, one reply each.
    void printBoard(const char* title);
    // The two YXSHOWINFO lines.
    void sendCapabilities();
    // The ABOUT identification line.
    void sendAbout();

    // Place the engine's (X) or the opponent's (O) stone; a cell that is taken or off the board
    // is refused with error lines and the board stays as it was.
    void putOwnStone(int64_t x, int64_t y);
    void putOpponentStone(int64_t x, int64_t y);

    // Queues the lines of a text, upper-cased and trimmed, as if they had been received.
    void feedInput(std::string_view text);
    // The next command line, trimmed; waits while none is queued. Once the reader has ended and
    // nothing is queued, END: the engine then ends as on END instead of waiting for ever.
    std::string nextLine();

private:
    void putStone(int64_t x, int64_t y, uint32_t colour);
};

} // namespace quoril
