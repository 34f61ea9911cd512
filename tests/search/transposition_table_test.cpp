#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mman.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "search/transposition_table.h"
#include "search/tt_store.h"
#include "tests/support/address_space.h"

using namespace quoril;

namespace {

constexpr uint64_t KIB = 1024, MIB = KIB * KIB;

uint64_t hashOf(uint32_t upper, uint64_t low) { return uint64_t(upper) << 32 | low; }

void storeDepth(TranspositionTable& tt, uint64_t hash, int depth) {
    storeResult(*tt.probe(hash).entry, hash, tt.currentGeneration(), squareOf(3, 4) | COLOUR_X, 100, 50, BOUND_LOWER,
                depth, 0);
}

} // namespace

TEST(TranspositionTable, ClusterCountForRequests) {
    struct Case {
        uint64_t bytes;
        uint32_t clusters;
    } cases[] = {
        {0, 1u << 22},
        {1, 256},
        {16 * KIB, 256},
        {16 * KIB + 1, 512},
        {5242880, 1u << 17},
        {8 * MIB, 1u << 17},  // an exact power of two stays below the request
        {8 * MIB + 1, 1u << 18},
        {uint64_t(1) << 37, 1u << 31},
        {(uint64_t(1) << 37) + 1, 1u << 31},  // beyond the largest table: clamped
        {uint64_t(-1024), 1u << 31},          // a negative request read as unsigned
        {UINT64_MAX, 1u << 31},
    };
    for (const Case& c : cases) EXPECT_EQ(clusterCountFor(c.bytes), c.clusters) << c.bytes;
}

TEST(TranspositionTable, ResizeKeepsEntriesOnlyWhenTheCountStays) {
    TranspositionTable tt;
    tt.resize(5242880);
    ASSERT_EQ(tt.clusterCount, 1u << 17);
    EXPECT_EQ(tt.sizeBytes(), 4 * MIB);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(tt.clusters) % 64, 0u);
    tt.newSearch();
    const uint64_t h = hashOf(0xabcdef, 12345);
    storeDepth(tt, h, 7);

    tt.resize(8 * MIB);  // the same count: nothing happens
    EXPECT_EQ(tt.clusterCount, 1u << 17);
    EXPECT_TRUE(tt.probe(h).found);

    tt.resize(8 * MIB + 1);
    EXPECT_EQ(tt.clusterCount, 1u << 18);
    EXPECT_FALSE(tt.probe(h).found);
    EXPECT_EQ(tt.currentGeneration(), 8);
}

TEST(TranspositionTable, ProbeChoosesSlots) {
    TranspositionTable tt;
    tt.resize(1);
    const uint64_t low = 77;

    TTProbe p = tt.probe(hashOf(1, low));
    EXPECT_EQ(p.entry, &tt.clusters[low].entry[0]);
    EXPECT_FALSE(p.found);

    storeDepth(tt, hashOf(1, low), 5);
    p = tt.probe(hashOf(1, low));
    EXPECT_TRUE(p.found);
    EXPECT_EQ(p.entry, &tt.clusters[low].entry[0]);

    p = tt.probe(hashOf(2, low));
    EXPECT_FALSE(p.found);
    EXPECT_EQ(p.entry, &tt.clusters[low].entry[1]);
    storeDepth(tt, hashOf(2, low), 5);

    // Both slots taken with equal rank: entry 0 goes.
    p = tt.probe(hashOf(3, low));
    EXPECT_FALSE(p.found);
    EXPECT_EQ(p.entry, &tt.clusters[low].entry[0]);

    // A shallower entry 1 goes first.
    storeDepth(tt, hashOf(1, low), 9);
    EXPECT_EQ(tt.probe(hashOf(3, low)).entry, &tt.clusters[low].entry[1]);

    // An entry of a later search outweighs a deeper one from an older search.
    tt.newSearch();
    storeDepth(tt, hashOf(2, low), 2);
    EXPECT_EQ(tt.probe(hashOf(3, low)).entry, &tt.clusters[low].entry[0]);
}

TEST(TranspositionTable, ReplacementSurvivesGenerationWrap) {
    TranspositionTable tt;
    tt.resize(1);
    tt.generation = 65528;
    storeDepth(tt, hashOf(1, 0), 4);  // older: written just before the counter wraps
    tt.newSearch();                   // 0
    storeDepth(tt, hashOf(2, 0), 4);
    tt.newSearch();  // 8
    // A plain generation + depth sum would call the wrapped, newer entry older.
    EXPECT_EQ(tt.probe(hashOf(3, 0)).entry, &tt.clusters[0].entry[0]);
}

TEST(TranspositionTable, HashWithZeroUpperHalfIsNeverFound) {
    TranspositionTable tt;
    tt.resize(1);
    storeDepth(tt, hashOf(0, 5), 3);
    EXPECT_FALSE(tt.probe(hashOf(0, 5)).found);
}

TEST(TranspositionTable, ClearEmptiesAndKeepsGeneration) {
    TranspositionTable tt;
    tt.resize(64 * KIB);
    tt.newSearch();
    tt.newSearch();
    for (uint32_t i = 1; i < 100; ++i) storeDepth(tt, hashOf(i * 7919, i * 31), 3);
    tt.clear();
    for (uint32_t i = 1; i < 100; ++i) EXPECT_FALSE(tt.probe(hashOf(i * 7919, i * 31)).found);
    EXPECT_EQ(tt.currentGeneration(), 16);
    EXPECT_EQ(tt.clusterCount, 1024u);
}

TEST(TranspositionTable, ReleaseLeavesNoClustersAndAHarmlessProbe) {
    TranspositionTable tt;
    tt.resize(64 * KIB);
    tt.release();
    EXPECT_EQ(tt.clusterCount, 0u);
    EXPECT_EQ(tt.sizeBytes(), 0u);
    TTProbe p = tt.probe(hashOf(9, 123456789));
    EXPECT_FALSE(p.found);
    tt.clear();
    tt.resize(64 * KIB);
    EXPECT_EQ(tt.clusterCount, 1024u);
}

TEST(TranspositionTable, LargeTableStartsOnAHugePageBoundary) {
    const size_t huge = largePageSize();
    if (huge == 0) GTEST_SKIP() << "no transparent huge pages here";
    TranspositionTable tt;
    tt.resize(64 * MIB);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(tt.clusters) % huge, 0u);
}

#ifndef _WIN32 // residence is read with mincore
// Every page of a sized table is there before any search: a search that faulted them in (and on
// Linux had them zeroed and compacted into huge pages) stalled between two limit checks. A size
// too large a share of the free memory stays as it was, supplied as it is used.
TEST(TranspositionTable, SizedTableIsResidentBeforeAnySearch) {
    for (uint64_t bytes : {1 * MIB, 64 * MIB, 600 * MIB}) {
        if (availableMemory() != 0 && bytes > availableMemory() / SUPPLY_FREE_SHARE) continue;
        TranspositionTable tt;
        tt.resize(bytes);
        const long page = sysconf(_SC_PAGESIZE);
        std::vector<unsigned char> resident((tt.block.bytes + size_t(page) - 1) / size_t(page));
        ASSERT_EQ(mincore(tt.block.base, tt.block.bytes, resident.data()), 0);
        size_t missing = 0;
        for (unsigned char r : resident) missing += (r & 1) == 0;
        EXPECT_EQ(missing, 0u) << bytes;
    }
}
#endif

#ifndef _WIN32 // the failures are made with an address-space limit, which Windows does not have
// The old block is given back before the new one is asked for, so the process never holds both:
// with the address space capped at what it holds now, the old table's room is enough for a new one
// of its size. The entries are lost with the resize.
TEST(TranspositionTable, FreesTheOldTableBeforeMakingTheNewOne) {
    TranspositionTable tt;
    tt.resize(1 * MIB);
    const uint64_t h = hashOf(0x1234, 99);
    storeDepth(tt, h, 6);

    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = currentAddressSpace();
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < tight.rlim_cur) GTEST_SKIP();
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    tt.resize(1024 * MIB);
    setrlimit(RLIMIT_AS, &saved);

    // Larger ones could not be had; the old table's size could, in the room it left.
    EXPECT_EQ(tt.clusterCount, 1u << 14);
    EXPECT_FALSE(tt.probe(h).found);
}

TEST(TranspositionTableDeathTest, NoTableAtAllEndsTheProcessWithStatusOne) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer runtime cannot itself run below its own address space and exit cleanly";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rlimit tight;
            getrlimit(RLIMIT_AS, &tight);
            // Below what the process holds already: memory freed before the resize cannot make room.
            tight.rlim_cur = currentAddressSpace() - 8 * MIB;
            setrlimit(RLIMIT_AS, &tight);
            TranspositionTable tt;
            tt.resize(1 * MIB);
        },
        testing::ExitedWithCode(1), "cannot allocate a transposition table");
}
#endif

// A table never takes more than half of the machine: whatever the request, the count is within
// the machine's bound and a power of two.
TEST(TranspositionTable, MachineBoundsEveryTable) {
    const uint64_t GIB = uint64_t(1) << 30;
    struct Case {
        uint64_t machine;
        uint32_t limit;
    } cases[] = {
        {0, 1u << 31},                     // unknown: no bound
        {16 * GIB, 1u << 28},              // 8 GiB: half exactly
        {16 * GIB - 1, 1u << 27},          // a byte short of 16 GiB: 4 GiB
        {uint64_t(25274503168), 1u << 28}, // 23.5 GiB: 8 GiB
        {1 * MIB, 1u << 14},               // 512 KiB
        {4 * KIB, 256},                    // never below the smallest table
        {UINT64_MAX, 1u << 31},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(machineClusterLimit(c.machine), c.limit) << c.machine;
        if (c.machine >= 16 * KIB) {
            EXPECT_LE(uint64_t(machineClusterLimit(c.machine)) * sizeof(TTCluster), c.machine / 2) << c.machine;
        }
    }
    const uint32_t here = machineClusterLimit(physicalMemoryBytes());
    EXPECT_EQ(boundedClusterCount(UINT64_MAX), here);
    EXPECT_EQ(boundedClusterCount(5242880), std::min(here, 1u << 17));
}

TEST(TranspositionTable, ImportImageWritesExactEntries) {
    struct Case {
        bool hasValue;
        int value, depth, stones;
        int16_t storedValue;
        int8_t depthByte;
    } cases[] = {
        {true, 32000 - 10, 12, 9, 31999, 24},
        {true, -(32000 - 10), 12, 9, -31999, 24},
        {true, 150, 3, 9, 150, 15},
        {true, 500, 121, 4, 500, int8_t(-123)},  // 133 in 8 bits
        {false, 777, 40, 9, 0, 12},
        {true, 32767, 1, 9, 32767, 13},  // a shifted value stays inside 16 bits
    };
    TranspositionTable tt;
    tt.resize(1);
    tt.newSearch();
    const uint64_t h = hashOf(0x55aa, 17);
    tt.importImage(h, 0, false, 0, 0);
    for (const Case& c : cases) {
        TTEntry& e = *tt.probe(h).entry;
        ttStore(e.move, squareOf(1, 1) | COLOUR_O);
        tt.importImage(h, c.stones, c.hasValue, c.value, c.depth);
        TTProbe p = tt.probe(h);
        ASSERT_TRUE(p.found);
        EXPECT_EQ(p.entry->value, c.storedValue) << c.value;
        EXPECT_EQ(p.entry->depth, c.depthByte) << c.depth;
        EXPECT_EQ(p.entry->bound, BOUND_EXACT);
        EXPECT_EQ(p.entry->eval, SCORE_NONE);
        EXPECT_EQ(p.entry->generation, 8);
        EXPECT_EQ(p.entry->move, squareOf(1, 1) | COLOUR_O);  // the same position keeps its move
    }
    const uint64_t other = hashOf(0x77, 17);
    tt.importImage(other, 3, true, 10, 5);
    EXPECT_EQ(tt.probe(other).entry->move, NO_MOVE);
}

// Workers share the table without locks: several threads storing and probing at once, each on
// clusters of its own and all together on a few shared ones.
TEST(TranspositionTable, ConcurrentStoresAndProbes) {
    TranspositionTable tt;
    tt.resize(512 * KIB);  // 8,192 clusters: own keys and the shared ones never share a cluster
    constexpr int THREADS = 4, PER_THREAD = 1000;
    auto valueFor = [](uint32_t key) { return int(key % 20000); };
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (int i = 0; i < PER_THREAD; ++i) {
                    const uint32_t key = uint32_t(t * PER_THREAD + i + 1);
                    const uint64_t own = hashOf(key, uint64_t(i) * THREADS + uint64_t(t));
                    storeResult(*tt.probe(own).entry, own, tt.currentGeneration(), key, valueFor(key), 0, BOUND_EXACT,
                                round, 0);
                    const uint64_t shared = hashOf(key, uint64_t(i % 3) + 8000);
                    TTProbe p = tt.probe(shared);
                    storeUnsearched(*p.entry, shared, tt.currentGeneration(), SCORE_NONE, valueFor(key), BOUND_NONE);
                    const int eval = ttLoad(tt.probe(shared).entry->eval);
                    EXPECT_TRUE(eval == 0 || (eval >= 0 && eval < 20000)) << eval;
                }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < THREADS; ++t)
        for (int i = 0; i < PER_THREAD; ++i) {
            const uint32_t key = uint32_t(t * PER_THREAD + i + 1);
            const uint64_t own = hashOf(key, uint64_t(i) * THREADS + uint64_t(t));
            TTProbe p = tt.probe(own);
            ASSERT_TRUE(p.found);
            const TTRead r = readEntry(*p.entry, 0);
            EXPECT_EQ(r.move, key);
            EXPECT_EQ(r.value, valueFor(key));
            EXPECT_EQ(r.depth, 2);
        }
}
