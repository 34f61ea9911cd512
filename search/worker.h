// The search threads: a Worker owns a thread, a board, its root candidates and its history
// tables; the LeadWorker adds what time management, the vote and the reply need; the one
// process-wide WorkerPool holds up to MAX_WORKERS of them, the lead first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/types.h"
#include "search/platform.h"

namespace quoril {

struct SearchHost;
struct SearchLimits;

constexpr uint64_t MAX_WORKERS = 12;
// Pools of up to this many workers leave their threads where the scheduler puts them.
constexpr uint64_t UNBOUND_POOL_SIZE = 8;
// A worker binds its thread to a NUMA node when the pool it starts in already holds more than
// UNBOUND_POOL_SIZE workers; worker i starts while the pool counts i, so binding begins at 9.
constexpr uint64_t FIRST_BOUND_WORKER = UNBOUND_POOL_SIZE + 1;
// History tables are indexed by historyIndex(move): O's squares 0-1023, X's 1024-2047.
constexpr int HISTORY_SLOTS = 2048;

// One root move of a search.
struct RootCandidate {
    int32_t score = -SCORE_INFINITE;
    int32_t previousScore = -SCORE_INFINITE;
    uint8_t duplicate = 0;  // the position after the move repeats an earlier candidate's
    std::vector<Move> pv;   // pv[0] is the root move as the generator produced it

    // Appends the reply that the table holds for the position after pv[0], when that reply is a
    // move the position offers; true when pv then holds two moves or more. For a pv of one move.
    bool extractPonderFromTT(Board& board);
};

// Candidate order: the better score first, then the better previous score; sorts are stable.
inline bool operator<(const RootCandidate& a, const RootCandidate& b) {
    return a.score != b.score ? a.score > b.score : a.previousScore > b.previousScore;
}

// Built only on the heap: the histories make a worker about 8 MiB. The constructor only starts the
// thread, which then prepares the worker's memory itself (its board, its histories) before it
// waits for work, so that building a pool costs its caller no more than the threads' start; the
// destructor tells the thread to exit and joins it.
struct Worker {
    NativeThread thread;
    std::mutex lock;                    // guards searching and the exit request
    std::condition_variable condition;  // every wait and wake-up of this worker
    std::atomic<bool> exit{false};
    bool searching = false;  // under lock: a search was asked for and has not finished
    uint64_t index;          // place in the pool, 0 for the lead
    uint64_t pvIdx = 0;
    int32_t selDepth = 0;
    std::unique_ptr<Board> board;  // made by the thread; 20 by 20 until a search needs another size
    std::vector<RootCandidate> rootCandidates;
    int32_t rootDepth = 0;
    int32_t completedDepth = 0;
    int32_t contempt = 0;  // subtracted by the static evaluation of this worker's board
    std::atomic<std::thread::id> threadId{};  // the worker's own thread, once it runs
    // Set by the thread, once, when its memory is prepared and it is idle: from then on a search
    // may include the worker.
    std::atomic<bool> ready{false};
    // Zeroed at the start of every search (and once by the worker's own thread before it is
    // ready, so their pages are in place before any search's clock runs).
    int16_t mainHistory[HISTORY_SLOTS];
    Move counterMoves[HISTORY_SLOTS];
    int16_t continuationHistory[HISTORY_SLOTS][HISTORY_SLOTS];

    // Throws std::system_error when the system refuses a thread. Returns at once; until the
    // thread has prepared the worker, waitForSearchFinished waits for that.
    explicit Worker(uint64_t index);
    virtual ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // The iterative deepening, in root.cpp beside the root set-up.
    virtual void search();

    // On huge pages where the system offers them: the continuation history is read at random
    // on every node, and ordinary pages would cost a translation miss on most reads.
    static void* operator new(size_t bytes);
    static void operator delete(void* p);

    // Tells the thread to end once it is idle (at once when it is), freeing what it made; the
    // destructor then joins it.
    void requestExit();
    // Asks an idle worker for a search; a request made while a search is still ending is lost,
    // so callers wait for the worker first.
    void startSearching();
    // Returns once the worker is idle (at once when it is), its memory prepared.
    void waitForSearchFinished();
    // Waits on this worker's condition until the flag reads true; whoever sets the flag takes
    // the lock and wakes the condition.
    void waitUntil(const std::atomic<bool>& flag);
    // The thread body.
    void idleLoop();
    bool onOwnThread() const { return threadId.load() == std::this_thread::get_id(); }
};

struct LeadWorker : Worker {
    bool failedLow = false;
    bool detail = true;
    double bestMoveChanges = 0;
    double previousTimeReduction = 1.0;
    int32_t previousScore = SCORE_INFINITE;
    // The principal variations of the last iteration that ran to its end, as it left them: the
    // records stored after the search hold what was searched, never a line cut short.
    std::vector<RootCandidate> completedLines;
    bool winAnnounced = false;
    int32_t maxScore = -SCORE_INFINITE;
    int32_t lastScore = -SCORE_INFINITE;
    SearchHost* host = nullptr;  // null: nothing is sent, played or stored
    int32_t callCounter = 0;
    std::atomic<bool> ponder{false};
    std::atomic<bool> stopOnPonderHit{false};

    using Worker::Worker;
    // The lead's whole run (time budgets, the deepening, the vote, the reply), in lead.cpp.
    void search() override;
};

// The pool's own way of building its workers.
LeadWorker* newLeadWorker(uint64_t index);
Worker* newWorker(uint64_t index);

struct WorkerPool {
    std::atomic<bool> stop{false};
    uint64_t count = 0;
    // The running (or last) search runs on workers [0, active): those that were ready when it
    // began. A worker still preparing its memory joins the searches that begin after it is
    // ready, so no search waits for it.
    uint64_t active = 0;
    Worker* workers[MAX_WORKERS] = {};  // owned; the lead first, null from count on

    // How the pool builds its workers; a test puts doubles of the search here.
    LeadWorker* (*makeLead)(uint64_t index) = newLeadWorker;
    Worker* (*makeHelper)(uint64_t index) = newWorker;

    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() { teardown(); }

    // Rebuilds the pool: a new lead and helpers up to threads workers. 0 counts as 1, and more
    // than MAX_WORKERS (a negative count among them) gives the lead alone. Returns once every
    // worker is ready. Only while no search runs. A refused thread throws; the workers built so
    // far stay counted.
    void init(uint64_t threads);
    // Adds helpers or removes workers from the back until the pool holds n; n of 0 or above
    // MAX_WORKERS counts as 1. An empty pool gets its lead first. Returns at once: the workers
    // added prepare themselves on their own threads. Only while no search runs.
    void setSize(uint64_t n);
    // Returns once every worker is ready; every one then takes part in the next search.
    void waitUntilReady();
    // Deletes every worker, the last first. Only while no search runs.
    void clear();
    // Process exit: stops a search that is still running and waits for it before clearing.
    void teardown();

    // Prepares a search of the board on every worker and wakes the lead; returns at once. The
    // caller waits for the end with waitUntilIdle. host may be null. In root.cpp, with the root
    // set-up it starts.
    void beginSearch(Board& board, const SearchLimits& limits, SearchHost* host, bool ponder, bool detail);

    LeadWorker* lead() const { return static_cast<LeadWorker*>(workers[0]); }

    // What the program driving the searches needs of the pool.
    // The running search ends at its next check and still plays what it has.
    void stopSearch() { stop.store(true); }
    // The opponent played the expected reply: the ponder search goes on as the real one.
    void ponderHit() { lead()->ponder.store(false); }
    // Returns once no search runs (at once when none does).
    void waitUntilIdle() { lead()->waitForSearchFinished(); }
    // After a search: the score of the chosen move, the move the lead's board holds as best, and
    // the lead's root candidates in their final order.
    int32_t chosenScore() const { return lead()->previousScore; }
    Move chosenMove() const { return lead()->board->bestMove; }
    const std::vector<RootCandidate>& rootLines() const { return lead()->rootCandidates; }
    // A new game: the lead's record of the game's scores (behind its mood lines) starts afresh.
    void resetGameScores();
    // Sum of the node counters of the boards of the search's workers; may be read while they
    // search.
    uint64_t nodesSearched() const;

private:
    void append(Worker* worker) { workers[count++] = worker; }
    void deleteLast();
};

// The pool every search runs on; start-up builds it.
extern WorkerPool Pool;

// Zeroes the histories of every worker of the search and resets the lead's previous score and
// time reduction; runs while the other workers are idle.
void clearWorkerHistories();

// Process-exit teardown of Pool. It must run before the transposition table is released, so
// start-up registers it after destroyTranspositionTable: std::atexit(destroyTranspositionTable)
// and then std::atexit(destroyWorkerPool).
void destroyWorkerPool();

} // namespace quoril
