// The engine object: the game board as the manager sees it, the open position database, the
// queue of command lines, the INFO settings and the flags of the running search. It is the
// search's host: the lead worker hands it what the search found (which it writes as replies),
// plays its move, queues its ponder line and stores its records through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/board.h"
#include "database/database.h"
#include "frontend/input.h"
#include "frontend/startup.h"
#include "search/host.h"
#include "search/params.h"

namespace quoril {

struct EngineSettings {
    int32_t turnTime = 0;      // ms, TIMEOUT_TURN
    int32_t matchTime = 0;     // ms, TIMEOUT_MATCH
    int32_t timeLeft = 0;      // ms, TIME_LEFT
    int32_t increment = 0;     // ms, TIME_INCREMENT
    int64_t maxMemory = DEFAULT_HASH_BYTES;
    int32_t maxDepth = 28;
    int64_t maxNodes = 0;      // 0 or less: none
    int32_t gameType = 0;
    int32_t matchMode = 1;
    int32_t width = 20;        // size of the next BOARD board and the bounds of coordinate pairs
    int32_t height = 20;
    uint64_t multiPV = 1;      // YXNBEST, or MULTIPV at start-up
    std::atomic<bool> pondering{false};  // PONDERING; read by the lead worker after a search
};

// The commands, numbered in alphabetical order; NONE for a line that names none.
enum CommandId : int {
    CMD_ABOUT, CMD_BEGIN, CMD_BOARD, CMD_END, CMD_EVAL, CMD_INFO, CMD_PARAMS, CMD_PLAY, CMD_PONDER,
    CMD_RECTSTART, CMD_RESTART, CMD_START, CMD_SWAP2BOARD, CMD_TAKEBACK, CMD_TURN, CMD_NONE,
    CMD_YXBLOCK, CMD_YXBLOCKRESET, CMD_YXBLOCKUNDO, CMD_YXBOARD, CMD_YXHASHCLEAR, CMD_YXNBEST,
    CMD_YXQUERYDATABASEALL, CMD_YXSETDATABASE, CMD_YXSHOWFORBID, CMD_YXSHOWINFO, CMD_YXSTOP,
    CMD_YXSWAP2STEP2,
};

struct ParsedCommand {
    CommandId id = CMD_NONE;
    std::string args;  // the rest of the line after the name, trimmed
};

// The text begins with the word, followed by the end or a blank (a tab does not count).
bool startsWithWord(std::string_view text, std::string_view word);
// The first command of the table whose name starts the line as a word.
ParsedCommand parseCommand(std::string_view line);

// The INFO keys, tried as plain prefixes in this order.
enum InfoKey : int {
    INFO_NONE, INFO_TIMEOUT_MATCH, INFO_TIMEOUT_TURN, INFO_TIME_LEFT, INFO_TIME_INCREMENT, INFO_GAME_TYPE,
    INFO_RULE, INFO_FOLDER, INFO_MAX_MEMORY, INFO_PARAMS, INFO_MATCH_MODE, INFO_PONDERING, INFO_MAX_DEPTH,
    INFO_MAX_NODE, INFO_HASH_SIZE, INFO_CAUTION_FACTOR, INFO_THREAD_NUM, INFO_SHOW_DETAIL, INFO_USEDATABASE,
};
struct ParsedInfo {
    InfoKey key = INFO_NONE;
    std::string value;  // the rest after the key, trimmed
};
ParsedInfo parseInfoKey(std::string_view text);

// INFO HASH_SIZE takes up to 2^26 KiB; YXSHOWINFO names the power.
constexpr int HASH_SIZE_MAX_LOG2_KIB = 26;

// Brings the pool to that many workers, keeping those it has; when the system refuses threads, the
// pool keeps those it got (the process ends, status 1, when not even the lead can start). Returns
// the number of workers.
uint64_t buildPool(uint64_t threads);

// The table request for a memory limit on the whole process with that many workers.
uint64_t tableBytesWithin(int64_t maxMemory, uint64_t workers);

// The least memory limit the engine runs in: itself, the lead worker and the smallest table.
int64_t leastMemory();

// A table request that takes what the memory limit leaves (MAX_MEMORY asked last).
constexpr uint64_t TABLE_FILLS_LIMIT = UINT64_MAX;

// What the process is asked to fit.
struct MemoryAsk {
    int64_t limit = 0;                         // MAX_MEMORY in bytes; 0 or less for none
    uint64_t threads = 1;                      // the workers asked for
    uint64_t tableRequest = TABLE_FILLS_LIMIT; // bytes HASH_SIZE asked for, or TABLE_FILLS_LIMIT
    uint64_t databaseBytes = 0;                // what the open database's records hold
    uint64_t machineBytes = 0;                 // physical memory; 0 when unknown (no bound)
};

// How the process fits a memory limit: the database's records first (they cannot be dropped),
// then as many of the asked workers as the rest holds, at least the lead, and the table in what
// they leave, so the table gives way first. A HASH_SIZE request gets the smaller of its table and
// that one. No table takes more than half of the machine's memory. Without a limit every asked
// worker runs and the table is the request's (tableBytes 0 when there is none: it keeps its size).
struct MemoryPlan {
    uint64_t workers = 1;
    uint64_t tableBytes = 0;       // the request for TT.resize: exactly the table's clusters
    bool tooSmall = false;         // below leastMemory(): the lead runs over the limit
    bool databaseTooLarge = false; // the records alone take more than the limit leaves them
    bool cutByLimit = false;       // the HASH_SIZE request got a smaller table from the limit
    uint64_t uncappedTableBytes = 0; // the table before the machine's bound (in table bytes)
    bool cutByMachine = false;     // the machine's bound made the table smaller
};
MemoryPlan planMemory(const MemoryAsk& ask);

// " x,y x,y " of the moves of one colour, in list order: a blank, then each move and a blank.
std::string movesToText(const std::vector<Move>& moves, uint32_t colour);

struct alignas(64) Engine : SearchHost {
    std::unique_ptr<Board> board;
    std::unique_ptr<Database> database;  // none until one is opened; under databaseLock
    InputQueue input;
    StdinReader reader;
    EngineSettings settings;
    ParamSet params;
    std::atomic<bool> ponderAccepted{true};  // PONDER is ignored while it is false
    std::atomic<bool> showDetail{false};  // SHOW_DETAIL: the realtime lines of extended mode
    uint32_t pendingPonderMove = 0;  // the guessed opponent move of a ponder search; main thread only
    std::string databasePath;
    std::vector<uint32_t> queryPath;  // moves read by YXQUERYDATABASEALL
    std::vector<uint32_t> blockList;  // cells x<<5|y kept out of the root moves
    std::string lastOutput;  // under outputLock
    std::string markTextX, markTextO;  // marked cells of the last text board loaded
    std::mutex outputLock;    // standard output and lastOutput
    std::mutex databaseLock;  // the database and its pointer
    std::mutex boardLock;     // the board where the lead worker and the main thread both reach it
    uint64_t currentLineTag = 0;  // the queue's tag of the line taken last (main thread only)
    int64_t currentLineArrival = 0;  // when that line arrived, steady-clock ms; 0 for none
    // The workers THREADS or THREAD_NUM asked for, and the memory limit on the whole process
    // (MAX_MEMORY, 0 for none): the pool runs as many of them as the limit holds.
    uint64_t askedThreads = 1;
    int64_t memoryLimit = 0;
    // The table asked for in bytes: HASH_SIZE (the command line's at start), or TABLE_FILLS_LIMIT
    // once MAX_MEMORY has set a new limit. The plan gives the table the smaller of it and what the
    // limit leaves.
    uint64_t tableRequest = DEFAULT_HASH_BYTES;
    // What the open database's records hold, measured when a database loads and at every plan.
    uint64_t databaseBytes = 0;
    // The plan's inputs as they stand.
    MemoryAsk memoryAsk() const;

    // A board of size by size (20 by 20 when the size is refused) and the PARAMS set from the
    // text (the defaults when none). Lines are read from the source on the reader thread; with
    // no source (tests) only fed lines arrive, and the queue counts as closed from the start.
    // The program passes standardInput().
    explicit Engine(uint32_t size = 20, const char* paramText = nullptr,
                    std::shared_ptr<std::istream> source = nullptr);
    // Stops the reader and saves an open database, once. No search may run.
    ~Engine() override;

    // --- What the search reaches (the host) ---
    // In extended mode with detail shown and no ponder search running: the information line and
    // the realtime lines of the move found first. Nothing otherwise.
    void iterationEnded(const SearchReport& report, Move best) override;
    // The "DEBUG " lines of the vote.
    void voteCounted(const VoteReport& vote) override;
    // The chosen and preferred scores and moves in "DEBUG " lines, then the board's drawing.
    void moveChosen(const MoveChoice& choice) override;
    void helperChosen(const SearchReport& report) override;
    // The information line, then the move as "x,y".
    void movePlayed(const SearchReport& report, Move move) override;
    void noMoveLeft() override { sendLine("ERROR no empty cell to play"); }
    void moodChanged(Mood mood, int32_t from, int32_t to) override;
    void playMove(Move move) override { putOwnStone(squareX(move), squareY(move)); }
    bool ponderLineWanted() override { return settings.pondering.load(); }
    void queuePonder(Move reply) override;
    bool queryDatabase(const DbRecord& key, DbQueryResult& result) override;
    void storeRecords(const std::vector<DbRecord>& records) override;

    // --- Replies ---
    // One reply, whole under the output lock: the text, a newline and a flush. Virtual: the
    // command-loop fuzz target checks every reply here.
    virtual void sendLine(const std::string& text);
    // The parts written one after the other (integers in plain decimal) as one reply.
    template <class... Parts>
    void send(const Parts&... parts) {
        std::ostringstream text;
        (text << ... << parts);
        sendLine(text.str());
    }
    // The board drawing in "DEBUG " lines, one reply each.
    void printBoard(const char* title);
    // The two YXSHOWINFO lines.
    void sendCapabilities();
    // The ABOUT identification line.
    void sendAbout();

    // --- Input ---
    // Queues the lines of a text, upper-cased and trimmed, as if they had been received.
    void feedInput(std::string_view text, uint64_t tag = 0);
    // The next command line, trimmed; waits while none is queued. Once the reader has ended and
    // nothing is queued, END: the engine then ends as on END instead of waiting for ever.
    std::string nextLine();
    // The same with the letters as the manager sent them.
    std::string nextRawLine();
    // A further line of a multi-line command: the next line the manager sent, trimmed. A line
    // the engine queued itself (its ponder line) keeps its place as a command. Once the input
    // has ended with no such line left, an empty line, which every reader refuses.
    std::string nextDataLine();
    std::string nextRawDataLine();

    // --- The command loop ---
    // Handles one line; 0 after END, 1 otherwise.
    int handleCommand(std::string_view line);
    // Runs until END (or the end of input); returns 1.
    int commandLoop();

    // --- Board and move handlers ---
    // Two numbers inside the settings' width and height, else "ERROR bad coordinates" and none.
    std::optional<std::pair<int64_t, int64_t>> parseCoordinates(std::string_view text);
    // Place the engine's (X) or the opponent's (O) stone; a cell that is taken or off the board
    // is refused with error lines and the board stays as it was. True when placed.
    bool putOwnStone(int64_t x, int64_t y);
    bool putOpponentStone(int64_t x, int64_t y);
    // Takes the stone at x,y back (COLOUR_X or COLOUR_O); a stone that is not the last one is
    // taken out by replaying the rest of the game. True when a stone was taken.
    bool takeBack(int64_t x, int64_t y, uint32_t colour, bool replyOk);
    void handleTurnMove(std::string_view args);
    void handlePlay(std::string_view args);
    void handleTakeback(std::string_view args);
    void newBoard(uint32_t width, uint32_t height);
    void handleStart(std::string_view args);
    void handleRectStart(std::string_view args);
    // The stone lines of BOARD and YXBOARD, up to DONE.
    void readBoard();
    // The cell lines of YXBLOCK (add) and YXBLOCKUNDO, up to DONE.
    void readBlockList(bool add);
    void clearBlockList() { blockList.clear(); }
    void newSquareBoard(uint32_t n) { newBoard(n, n); }
    // A text board of 2n^2 characters (n in 5..20); anything else is refused with an ERROR line.
    void loadBoardText(std::string_view text, uint32_t firstMoverColour);
    void loadMoveText(std::string_view text);
    void setParams(const char* text);

    // --- INFO, searches and pondering ---
    void handleInfo(std::string_view args);
    // The INFO line would rebuild the pool, the table or the reduction tables (a running search
    // must end first); repeating the current size rebuilds nothing.
    bool infoRebuilds(std::string_view args) const;
    // Start-up: the pool holds the lead alone until the first search, when the helpers up to
    // threads are built within the memory limit known by then.
    void deferPool(uint64_t threads);
    // Sends the MESSAGE lines that INFO settings gave rise to: managers do not read while they
    // send INFO lines, so they wait for the next command that is not an INFO.
    void sendHeldReplies();
    void handleNBest(std::string_view args);
    // Begins a search of the engine's board with the detail flag and returns at once.
    void startThinking(bool ponder);
    void handlePonder(std::string_view args);
    bool isPonderHit(std::string_view args);
    // Runs a search without the detail flag, waits for it, takes its move back and returns the
    // score in the high half and the move in the low half.
    int64_t searchBlocking(bool halveTurnTime);
    // A search with the detail flag whose move stays on the board; returns the chosen score.
    int32_t thinkAndWait();
    // Takes back the stone a search without the detail flag played, side to move and all.
    void takeBackSearchMove(Move move);

    // --- Database and forbidden cells ---
    // Opens the database file at the path in place of the open one, which is saved first; changes
    // its own file cannot take go to a recovery file, and a MESSAGE line names it.
    void setDatabase(const std::string& path);
    // The search whose move was just sent stores its records after the move line: a switch or a
    // save waits for that, so those records go where the manager expects. A ponder search runs on.
    void awaitSearchRecords();
    // The MESSAGE lines of a save that did not reach the database's own file (none for one that
    // did) and of the database's notices. Called without the database lock, since sending takes
    // the output lock.
    void reportSave(const SaveReport& report, const std::vector<std::string>& notices = {});
    void handleSetDatabase();
    void queryDatabaseAll();
    void showForbidden();

    // --- SWAP2 ---
    // Reads the stones up to DONE and returns the step to answer (1 to 3), or 4 for none.
    int readSwap2Board();
    void swap2Open();
    void swap2Second();
    void swap2Third();
    // A fourth stone (the opponent's colour) and a fifth (the engine's) that leave the position
    // balanced, or none.
    std::optional<std::pair<Move, Move>> findBalancingPair();
    // In the colour-exchanged position, the fifth stone whose score lies closest to the balance,
    // or 0.
    Move findBalancedMove();
    // Steady-clock ms by which the running SWAP2 answer must be out; 0 for none. Searches
    // started meanwhile end by then.
    int64_t commandDeadline = 0;

private:
    bool putStone(int64_t x, int64_t y, uint32_t colour);
    void readBoardStones();
    // A multi-line reader met DONE before any stone: the engine moves first from here.
    void startWithoutStones();
    // Sets the engine's board up again, empty and of that size, in place; extended mode stays.
    void replaceBoard(uint32_t width, uint32_t height);
    // The position of the engine's board as a tag, never 0 (under boardLock): its stones, their
    // count and the board's size. A ponder line queued by the lead carries the tag of the position
    // it was queued for, and is dropped once another position stands.
    uint64_t positionTag() const;
    // The line being handled is a ponder line the engine queued itself for another position.
    bool ponderLineStale();
    // Ends a running ponder search: stop, wait for the lead, take the guessed stone back.
    void abandonPonder();
    // The limits of a search of the engine's board from the settings.
    void fillLimits(struct SearchLimits& limits, int64_t startTime) const;
    // When the command being handled arrived (its last line), else now.
    int64_t commandStart() const;
    // Brings the pool and the table to the memory plan of askedThreads and memoryLimit; rebuild
    // builds the pool afresh even when its size stays.
    void fitPool(bool rebuild);
    // Before a search: the helpers that start-up left out are built.
    void readyPool();
    bool poolDeferred = false;
    // Measures the open database again (databaseBytes).
    void measureDatabase();
    std::vector<std::string> heldReplies;  // refused threads, for sendHeldReplies
    std::vector<std::string> memoryNotice;  // the memory-limit lines sent last
};

} // namespace quoril
