#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "search/worker.h"
#include "tests/support/address_space.h"
#include "tests/support/board_fixture.h"

using namespace quoril;

namespace {

// Doubles of the search: they count their runs, note the thread they ran on and leave a mark
// only as their very last step, so a wait that returned early would find it missing.
struct SearchRecord {
    std::atomic<int> runs{0};
    std::atomic<bool> finished{false};
    std::thread::id ranOn;
    int movesPerSearch = 0;  // stones played, each taken back at once, on the worker's board
    bool waitForStop = false;

    void run(Worker& w, WorkerPool* pool) {
        ranOn = std::this_thread::get_id();
        // Enough work that an early return from the wait would be caught.
        for (int i = 0; i < movesPerSearch; ++i) {
            const Move m = squareOf(uint32_t(i % 20), uint32_t(i % 7)) | COLOUR_X;
            w.board->makeMove(m);
            w.board->undoMove(m);
        }
        while (waitForStop && !pool->stop.load()) std::this_thread::yield();
        runs.fetch_add(1);
        finished.store(true);
    }
};

std::vector<uint64_t> deletedIndices;  // written by the destructors, on the test's thread
WorkerPool* activePool = nullptr;

struct CountingWorker : Worker {
    SearchRecord record;
    using Worker::Worker;
    ~CountingWorker() override { deletedIndices.push_back(index); }
    void search() override { record.run(*this, activePool); }
};

// A lead that runs its helpers the way the lead's run does: wake them all, then wait for each.
struct CountingLead : LeadWorker {
    SearchRecord record;
    using LeadWorker::LeadWorker;
    ~CountingLead() override { deletedIndices.push_back(index); }
    void search() override {
        for (uint64_t i = 1; i < activePool->count; ++i) activePool->workers[i]->startSearching();
        record.run(*this, activePool);
        for (uint64_t i = 1; i < activePool->count; ++i) activePool->workers[i]->waitForSearchFinished();
    }
};

SearchRecord& recordOf(Worker* w) {
    if (auto* lead = dynamic_cast<CountingLead*>(w)) return lead->record;
    return dynamic_cast<CountingWorker&>(*w).record;
}

struct DoublePool : WorkerPool {
    DoublePool() {
        test::initTables();
        makeLead = [](uint64_t index) -> LeadWorker* { return new CountingLead(index); };
        makeHelper = [](uint64_t index) -> Worker* { return new CountingWorker(index); };
        activePool = this;
        deletedIndices.clear();
    }
    ~DoublePool() {
        clear();
        activePool = nullptr;
    }
};

} // namespace

TEST(WorkerPool, InitBuildsTheLeadAndItsHelpers) {
    test::initTables();
    struct Case {
        uint64_t threads;
        uint64_t expected;
    } cases[] = {
        {1, 1}, {2, 2}, {12, 12},
        {13, 1},          // more than the pool holds gives the lead alone, not 12
        {uint64_t(-4), 1},  // a negative count read as unsigned
        {0, 1},           // would otherwise run past the slots
    };
    WorkerPool pool;
    for (const Case& c : cases) {
        pool.init(c.threads);
        ASSERT_EQ(pool.count, c.expected) << c.threads;
        for (uint64_t i = 0; i < MAX_WORKERS; ++i) {
            Worker* w = pool.workers[i];
            if (i >= pool.count) {
                EXPECT_EQ(w, nullptr);
                continue;
            }
            EXPECT_EQ(w->index, i);
            EXPECT_EQ(dynamic_cast<LeadWorker*>(w) != nullptr, i == 0);
            EXPECT_EQ(w->board->worker, w);
            EXPECT_EQ(w->board->sizeX, 20u);
            EXPECT_EQ(w->board->sizeY, 20u);
            EXPECT_EQ(w->contempt, 0);
            EXPECT_TRUE(w->rootCandidates.empty());
        }
        const LeadWorker* lead = pool.lead();
        EXPECT_TRUE(lead->detail);
        EXPECT_FALSE(lead->winAnnounced);
        EXPECT_EQ(lead->maxScore, -32001);
        EXPECT_EQ(lead->lastScore, -32001);
        EXPECT_EQ(lead->host, nullptr);
    }
    pool.clear();
    EXPECT_EQ(pool.count, 0u);
    EXPECT_EQ(pool.workers[0], nullptr);
}

TEST(WorkerPool, InitAgainDeletesEveryWorkerLastFirst) {
    DoublePool pool;
    pool.init(4);
    pool.init(2);
    EXPECT_EQ(deletedIndices, (std::vector<uint64_t>{3, 2, 1, 0}));
    EXPECT_EQ(pool.count, 2u);
    deletedIndices.clear();
    pool.init(13);
    EXPECT_EQ(deletedIndices, (std::vector<uint64_t>{1, 0}));
    EXPECT_EQ(pool.count, 1u);
    EXPECT_NE(dynamic_cast<CountingLead*>(pool.workers[0]), nullptr);
}

TEST(WorkerPool, SetSizeGrowsAndShrinksInPlace) {
    DoublePool pool;
    pool.init(2);
    Worker* const lead = pool.workers[0];
    pool.setSize(5);
    ASSERT_EQ(pool.count, 5u);
    EXPECT_EQ(pool.workers[0], lead);
    for (uint64_t i = 1; i < 5; ++i) {
        EXPECT_EQ(pool.workers[i]->index, i);
        EXPECT_EQ(dynamic_cast<LeadWorker*>(pool.workers[i]), nullptr);
    }
    deletedIndices.clear();
    pool.setSize(2);
    EXPECT_EQ(deletedIndices, (std::vector<uint64_t>{4, 3, 2}));
    EXPECT_EQ(pool.workers[2], nullptr);
    struct Case {
        uint64_t n, expected;
    } cases[] = {{13, 1}, {3, 3}, {0, 1}, {uint64_t(-1), 1}};
    for (const Case& c : cases) {
        pool.setSize(c.n);
        EXPECT_EQ(pool.count, c.expected) << c.n;
        EXPECT_EQ(pool.workers[0], lead);  // the lead is never rebuilt or removed
    }
    // An empty pool gets its lead first.
    pool.clear();
    pool.setSize(3);
    ASSERT_EQ(pool.count, 3u);
    EXPECT_NE(dynamic_cast<CountingLead*>(pool.workers[0]), nullptr);
    EXPECT_EQ(dynamic_cast<LeadWorker*>(pool.workers[1]), nullptr);
}

TEST(WorkerPool, WaitOnAnIdleWorkerReturnsAtOnce) {
    DoublePool pool;
    pool.init(3);
    for (uint64_t i = 0; i < pool.count; ++i) {
        pool.workers[i]->waitForSearchFinished();
        pool.workers[i]->waitForSearchFinished();
        EXPECT_EQ(recordOf(pool.workers[i]).runs, 0) << "building a worker runs no search";
    }
}

// The lead's run as the search uses it: the main thread wakes the lead and waits for it; the
// lead wakes every helper and waits for each. Round after round, every worker's search must
// have run exactly once, on its own thread, and be over when the wait returns.
TEST(WorkerPool, ConcurrentRoundsRunEverySearchOnItsOwnThread) {
    DoublePool pool;
    pool.init(MAX_WORKERS);
    for (uint64_t i = 0; i < pool.count; ++i) recordOf(pool.workers[i]).movesPerSearch = 1 + int(i);
    constexpr int ROUNDS = 150;
    std::vector<std::thread::id> firstThread(pool.count);
    for (int round = 0; round < ROUNDS; ++round) {
        for (uint64_t i = 0; i < pool.count; ++i) recordOf(pool.workers[i]).finished = false;
        pool.workers[0]->waitForSearchFinished();
        pool.workers[0]->startSearching();
        pool.workers[0]->waitForSearchFinished();
        for (uint64_t i = 0; i < pool.count; ++i) {
            SearchRecord& r = recordOf(pool.workers[i]);
            ASSERT_TRUE(r.finished) << "worker " << i << " round " << round;
            ASSERT_EQ(r.runs, round + 1) << "worker " << i;
            if (round == 0) firstThread[i] = r.ranOn;
            ASSERT_EQ(r.ranOn, firstThread[i]);
        }
    }
    for (uint64_t i = 0; i < pool.count; ++i) {
        EXPECT_NE(firstThread[i], std::this_thread::get_id());
        for (uint64_t j = 0; j < i; ++j) EXPECT_NE(firstThread[i], firstThread[j]);
    }
}

TEST(WorkerPool, WaitReturnsOnlyAfterTheSearchHasReturned) {
    DoublePool pool;
    pool.init(1);
    SearchRecord& r = recordOf(pool.workers[0]);
    r.movesPerSearch = 300;
    for (int round = 0; round < 50; ++round) {
        r.finished = false;
        pool.workers[0]->startSearching();
        pool.workers[0]->waitForSearchFinished();
        ASSERT_TRUE(r.finished) << round;
    }
    EXPECT_EQ(r.runs, 50);
}

// Every stone played during a search counts, on every board, on top of the nodes a board
// already holds (the replayed position).
TEST(WorkerPool, NodesSearchedSumsEveryBoard) {
    DoublePool pool;
    pool.init(3);
    EXPECT_EQ(pool.nodesSearched(), 0u);
    pool.workers[2]->board->makeMove(squareOf(9, 9) | COLOUR_X);
    for (uint64_t i = 0; i < pool.count; ++i) recordOf(pool.workers[i]).movesPerSearch = 10 * int(i + 1);
    pool.workers[0]->startSearching();
    pool.workers[0]->waitForSearchFinished();
    EXPECT_EQ(pool.nodesSearched(), 1u + 10 + 20 + 30);
    pool.setSize(1);
    EXPECT_EQ(pool.nodesSearched(), pool.workers[0]->board->nodes);
    EXPECT_EQ(pool.nodesSearched(), 10u);
}

TEST(WorkerPool, BoardReadsItsWorkersContempt) {
    test::initTables();
    auto w = std::make_unique<Worker>(0);
    w->waitForSearchFinished();  // the board is made on the worker's own thread
    EXPECT_EQ(w->board->contempt(), 0);
    w->contempt = 37;
    EXPECT_EQ(w->board->contempt(), 37);
    w->board->reset();  // a reset board has no owner until a search claims it
    EXPECT_EQ(w->board->contempt(), 0);
}

TEST(WorkerPool, WaitUntilSharesTheConditionWithTheThread) {
    DoublePool pool;
    pool.init(1);
    Worker& w = *pool.workers[0];
    std::atomic<bool> flag{false};
    std::thread waiter([&] { w.waitUntil(flag); });
    // Searches while another thread sleeps on the same condition: no wake-up may go astray.
    for (int round = 0; round < 100; ++round) {
        w.startSearching();
        w.waitForSearchFinished();
    }
    {
        std::lock_guard<std::mutex> guard(w.lock);
        flag = true;
    }
    w.condition.notify_all();
    waiter.join();
    EXPECT_EQ(recordOf(&w).runs, 100);
}

// At exit a search may still be running (one that waits for the stop flag, as a ponder search
// does): the teardown raises the flag and waits for it before deleting any worker.
TEST(WorkerPool, TeardownStopsARunningSearchBeforeDeletingWorkers) {
    DoublePool pool;
    pool.init(4);
    for (uint64_t i = 0; i < pool.count; ++i) recordOf(pool.workers[i]).waitForStop = true;
    pool.workers[0]->startSearching();
    pool.teardown();
    EXPECT_TRUE(pool.stop);
    EXPECT_EQ(pool.count, 0u);
    EXPECT_EQ(deletedIndices, (std::vector<uint64_t>{3, 2, 1, 0}));
}

TEST(WorkerPool, DestroyWorkerPoolEmptiesTheProcessPool) {
    test::initTables();
    Pool.init(2);
    ASSERT_EQ(Pool.count, 2u);
    destroyWorkerPool();
    EXPECT_EQ(Pool.count, 0u);
    EXPECT_EQ(Pool.workers[0], nullptr);
    destroyWorkerPool();  // nothing left to do
    EXPECT_EQ(Pool.count, 0u);
}

#ifndef _WIN32 // the failure is made with an address-space limit, which Windows does not have
// A worker lives on memory of its own; when that cannot be had, the installed new-handler gets
// its turn as with any other allocation, so the program reports and exits rather than dying of
// an exception nobody catches.
TEST(WorkerPoolDeathTest, AWorkerThatCannotBeHadReachesTheNewHandler) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer runtime cannot itself run below its own address space";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rlimit tight;
            getrlimit(RLIMIT_AS, &tight);
            tight.rlim_cur = currentAddressSpace() + (rlim_t(4) << 20);  // a worker needs 8 MiB
            setrlimit(RLIMIT_AS, &tight);
            std::set_new_handler([] {
                std::fputs("new-handler called\n", stderr);
                std::_Exit(3);
            });
            delete newWorker(1);
        },
        testing::ExitedWithCode(3), "new-handler called");
}
#endif
