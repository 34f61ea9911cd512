#include "search/worker.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "search/movepick.h"

// The leak checker scans only the heap, stacks and globals: a worker lives in its own mapping, so
// what it owns on the heap (its board, its root lines) would look lost unless that mapping is
// named to the checker as a place that holds pointers.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define QUORIL_LEAK_CHECKER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(QUORIL_LEAK_CHECKER)
#define QUORIL_LEAK_CHECKER 1
#endif
#ifdef QUORIL_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace quoril {

WorkerPool Pool;

namespace {

int32_t workerContempt(const Worker* worker) { return worker->contempt; }

// Workers prepare their memory one at a time: a pool that grows at the start of a move would
// otherwise have every new thread supplying pages at once, taking the cores (and the system's
// lock on the address space) from the search that runs meanwhile.
std::mutex preparationLock;
std::condition_variable preparationDone;
bool preparing = false;  // under preparationLock

// The board reads its owner's contempt through this seam; installed before main runs.
[[maybe_unused]] const bool contemptReaderInstalled = (readWorkerContempt = workerContempt, true);

} // namespace

// --- Worker ------------------------------------------------------------------------------------

Worker::Worker(uint64_t workerIndex) : index(workerIndex) {
    // The thread clears the flag once it has prepared the worker and waits for work.
    std::lock_guard<std::mutex> guard(lock);
    searching = true;
    thread.start([this] { idleLoop(); });
}

Worker::~Worker() {
    requestExit();
    thread.join();
}

void Worker::requestExit() {
    {
        std::lock_guard<std::mutex> guard(lock);
        exit = true;
    }
    condition.notify_all();
    {
        // A thread still waiting for its turn to prepare leaves without it.
        std::lock_guard<std::mutex> guard(preparationLock);
    }
    preparationDone.notify_all();
}

// The worker's own thread and one caller (the constructor, a waiter for the end of a search or
// a waitUntil) may sleep on the condition at once, so every wake-up reaches all of them: each
// one checks its own predicate, and no wake-up meant for the thread is taken by another waiter.
void Worker::startSearching() {
    {
        std::lock_guard<std::mutex> guard(lock);
        searching = true;
    }
    condition.notify_all();
}

void Worker::waitForSearchFinished() {
    std::unique_lock<std::mutex> guard(lock);
    condition.wait(guard, [this] { return !searching; });
}

void Worker::waitUntil(const std::atomic<bool>& flag) {
    std::unique_lock<std::mutex> guard(lock);
    condition.wait(guard, [&flag] { return flag.load(); });
}

void Worker::idleLoop() {
    threadId = std::this_thread::get_id();
    // Bound first, so the pages it supplies lie on its own node.
    if (index >= FIRST_BOUND_WORKER) bindToProcessorGroup(index);
    // The pages of the histories and the board are supplied here, on the worker's own thread,
    // rather than on the thread that builds the pool (the main thread, perhaps inside a move's
    // turn).
    {
        std::unique_lock<std::mutex> guard(preparationLock);
        preparationDone.wait(guard, [this] { return !preparing || exit; });
        if (exit) return;
        preparing = true;
    }
    std::memset(mainHistory, 0, sizeof mainHistory);
    std::memset(counterMoves, 0, sizeof counterMoves);
    std::memset(continuationHistory, 0, sizeof continuationHistory);
    board.reset(new Board);
    board->init(20, 20);
    board->worker = this;
    {
        std::lock_guard<std::mutex> guard(preparationLock);
        preparing = false;
    }
    preparationDone.notify_all();
    while (!exit) {
        std::unique_lock<std::mutex> guard(lock);
        searching = false;
        // Under the lock with the flag: a search is asked of a ready worker only once it is idle.
        ready.store(true, std::memory_order_release);
        condition.notify_all();  // the constructor or a waiter for the end of the search
        condition.wait(guard, [this] { return searching || exit; });
        guard.unlock();
        if (exit) break;
        search();
    }
    // Given back on the worker's own thread: workers leaving together free theirs side by side.
    board.reset();
}

// --- WorkerPool --------------------------------------------------------------------------------

namespace {
// The block's length is kept in front of the object, one cache line ahead.
constexpr size_t WORKER_HEADER = 64;
} // namespace

// Fails as the global allocation does: the installed new-handler gets its turn first.
void* Worker::operator new(size_t bytes) {
    for (;;) {
        MemoryBlock block = allocateLargeBlock(bytes + WORKER_HEADER);
        if (block.base) {
            std::memcpy(block.base, &block.bytes, sizeof block.bytes);
#ifdef QUORIL_LEAK_CHECKER
            __lsan_register_root_region(block.base, block.bytes);
#endif
            return static_cast<char*>(block.base) + WORKER_HEADER;
        }
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void Worker::operator delete(void* p) {
    if (!p) return;
    MemoryBlock block;
    block.base = static_cast<char*>(p) - WORKER_HEADER;
    std::memcpy(&block.bytes, block.base, sizeof block.bytes);
#ifdef QUORIL_LEAK_CHECKER
    __lsan_unregister_root_region(block.base, block.bytes);
#endif
    releaseLargeBlock(block);
}

LeadWorker* newLeadWorker(uint64_t index) { return new LeadWorker(index); }
Worker* newWorker(uint64_t index) { return new Worker(index); }

void WorkerPool::deleteLast() {
    Worker* last = workers[--count];
    workers[count] = nullptr;
    active = std::min(active, count);
    delete last;
}

void WorkerPool::clear() {
    while (count > 0) deleteLast();
}

void WorkerPool::init(uint64_t threads) {
    clear();
    LeadWorker* leadWorker = makeLead(count);
    leadWorker->detail = true;
    leadWorker->host = nullptr;
    append(leadWorker);
    resetGameScores();
    // A pool of 0 would run past the slots while looking for its size.
    threads = std::max<uint64_t>(threads, 1);
    if (threads <= MAX_WORKERS)
        while (count < threads) append(makeHelper(count));
    waitUntilReady();
}

void WorkerPool::waitUntilReady() {
    for (uint64_t i = 0; i < count; ++i) workers[i]->waitForSearchFinished();
    active = count;
}

void WorkerPool::resetGameScores() {
    LeadWorker* leadWorker = lead();
    leadWorker->winAnnounced = false;
    leadWorker->maxScore = -SCORE_INFINITE;
    leadWorker->lastScore = -SCORE_INFINITE;
}

void WorkerPool::setSize(uint64_t n) {
    if (n == 0 || n > MAX_WORKERS) n = 1;
    // Every user of the pool takes the first worker for the lead.
    if (count == 0) append(makeLead(0));
    while (count < n) append(makeHelper(count));
    for (uint64_t i = n; i < count; ++i) workers[i]->requestExit();
    while (count > n) deleteLast();
}

void WorkerPool::teardown() {
    if (count == 0) return;
    stop = true;
    // The process may be ending from inside a search (out of memory on a worker's thread): that
    // thread cannot join itself, so only the others are stopped and waited for, and the threads
    // end with the process.
    for (uint64_t i = 0; i < count; ++i) {
        if (!workers[i]->onOwnThread()) continue;
        for (uint64_t j = 1; j < count; ++j)
            if (j != i) workers[j]->waitForSearchFinished();
        return;
    }
    // The lead waits for the helpers at the end of its run, so once it is idle they all are.
    workers[0]->waitForSearchFinished();
    for (uint64_t i = 1; i < count; ++i) workers[i]->waitForSearchFinished();
    clear();
}

uint64_t WorkerPool::nodesSearched() const {
    uint64_t total = 0;
    for (uint64_t i = 0; i < active; ++i)
        total += std::atomic_ref<uint64_t>(workers[i]->board->nodes).load(std::memory_order_relaxed);
    return total;
}

void clearWorkerHistories() {
    for (uint64_t i = 0; i < Pool.active; ++i) clearHistories(*Pool.workers[i]);
    if (LeadWorker* lead = Pool.count ? Pool.lead() : nullptr) {
        lead->previousScore = SCORE_INFINITE;
        lead->previousTimeReduction = 1.0;
    }
}

void destroyWorkerPool() { Pool.teardown(); }

} // namespace quoril
