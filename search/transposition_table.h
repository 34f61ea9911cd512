// The process-wide transposition table: clusters of two 16-byte entries indexed by the low bits
// of the position hash, shared by every worker without locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "board/types.h"
#include "search/platform.h"

namespace quoril {

struct Database;
struct DbRecord;

constexpr uint8_t BOUND_NONE = 0;
constexpr uint8_t BOUND_UPPER = 1;
constexpr uint8_t BOUND_LOWER = 2;
constexpr uint8_t BOUND_EXACT = 3;

// Workers read and write entries concurrently without locks. Every field access goes through
// these relaxed atomics: a torn entry can mislead one node, which the search tolerates, and the
// accesses compile to plain moves on x86.
template <class T>
inline T ttLoad(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <class T, class V>
inline void ttStore(T& field, V value) {
    std::atomic_ref<T>(field).store(T(value), std::memory_order_relaxed);
}

struct TTEntry {
    Move move;            // best or cutting move, NO_MOVE for none
    uint32_t key;         // upper half of the position hash; 0 marks an empty entry
    int16_t value;        // in table form (forced results relative to this position), SCORE_NONE for none
    int16_t eval;         // static evaluation, SCORE_NONE for none
    uint16_t generation;  // the table's generation when last written
    uint8_t bound;        // BOUND_*
    int8_t depth;         // search depth + 6
};

// Half a cache line; the table's memory starts on a page boundary, so no cluster straddles lines.
struct alignas(32) TTCluster {
    TTEntry entry[2];
};

static_assert(sizeof(TTEntry) == 16, "entries are 16 bytes");
static_assert(sizeof(TTCluster) == 32, "a probe reads one half cache line");

struct TTProbe {
    TTEntry* entry;  // where this position is, or where it is to be stored
    bool found;
};

// Cluster count for a request in bytes: the largest power of two whose table stays strictly below
// the request, from 256 clusters up to 2^31; 0 asks for 2^22 clusters (128 MiB). Requests above
// 2^37 bytes (negative sizes read as unsigned among them) are clamped to 2^31 clusters.
constexpr uint32_t clusterCountFor(uint64_t bytes) {
    if (bytes == 0) return uint32_t(1) << 22;
    for (int i = 8; i < 31; ++i)
        if ((uint64_t(64) << i) >= bytes) return uint32_t(1) << i;
    return uint32_t(1) << 31;
}

// The most clusters a table takes on a machine with that much physical memory: the largest power
// of two whose table holds half of it at most (the rest is the system's and the other programs'),
// never fewer than 256. 0 bytes (a system that does not tell) bounds nothing.
constexpr uint32_t machineClusterLimit(uint64_t machineBytes) {
    if (machineBytes == 0) return uint32_t(1) << 31;
    uint32_t n = 256;
    while (n < (uint32_t(1) << 31) && uint64_t(n) * 2 * sizeof(TTCluster) <= machineBytes / 2) n *= 2;
    return n;
}

// The cluster count a request gives on this machine: clusterCountFor, bounded by
// machineClusterLimit of its physical memory.
uint32_t boundedClusterCount(uint64_t bytes);

// Replacement rank of an entry: its depth less its age in generations. Ages are taken modulo
// 2^16, so the order survives the wrap of the generation counter.
inline int replacementRank(const TTEntry& e, uint16_t generation) {
    const uint16_t age = uint16_t(generation - ttLoad(e.generation));
    return int(ttLoad(e.depth)) - int(age);
}

struct TranspositionTable {
    uint32_t clusterCount = 0;         // a power of two; 0 when the table has no memory
    TTCluster* clusters = &spare;      // never null, so a probe without memory is harmless
    std::atomic<uint16_t> generation{0};
    uint64_t indexMask = 0;            // clusterCount - 1, or 0 without memory
    MemoryBlock block;
    bool supplied = false;             // every page of the block was supplied when it was sized
    TTCluster spare{};                 // stands in for the table while it has no memory

    TranspositionTable() = default;
    TranspositionTable(const TranspositionTable&) = delete;
    TranspositionTable& operator=(const TranspositionTable&) = delete;
    ~TranspositionTable() { release(); }

    TTProbe probe(uint64_t hash) {
        TTCluster& c = clusters[hash & indexMask];
        const uint32_t k = uint32_t(hash >> 32);
        for (TTEntry& e : c.entry) {
            const uint32_t key = ttLoad(e.key);
            if (key == 0 || key == k) return {&e, key != 0};
        }
        const uint16_t g = currentGeneration();
        TTEntry* victim = replacementRank(c.entry[1], g) < replacementRank(c.entry[0], g) ? &c.entry[1] : &c.entry[0];
        return {victim, false};
    }

    void prefetch(uint64_t hash) const { __builtin_prefetch(&clusters[hash & indexMask]); }

    uint16_t currentGeneration() const { return generation.load(std::memory_order_relaxed); }
    // The lead's step at the start of every search.
    void newSearch() { generation.fetch_add(8, std::memory_order_relaxed); }

    uint64_t sizeBytes() const { return uint64_t(clusterCount) * sizeof(TTCluster); }

    // Sizes the table for a request in bytes (boundedClusterCount). The entries are lost with
    // any change of size, so the old block is given back before the new one is obtained: the
    // process never holds both. When the new one cannot be had, smaller powers of two are tried;
    // only when no table can be had at all does the process end, with status 1 and one line on
    // standard error.
    void resize(uint64_t bytes);
    // Empties every entry; the cluster count and the generation stay. A table whose pages were
    // all supplied when it was sized is zeroed in place; any other is given back and taken anew as
    // resize takes it, since zeroing it page by page would fault in every page the searches never
    // reached.
    void clear();
    // Gives the memory back; the cluster count becomes 0.
    void release();

    // Writes one symmetric image of a database record: hash and stone count of the image, and the
    // record's value and depth when it holds them (hasValue false gives value 0, depth byte 12).
    void importImage(uint64_t hash, int stones, bool hasValue, int value, int depth);
    // Writes a database record's result under all eight images of its position. A key that
    // cannot be read is skipped; a depth too large for the entry's byte is stored as the
    // largest one it holds.
    void importRecord(const DbRecord& record);
    // importRecord for every record of the database whose key holds at least one stone.
    void importRecords(const Database& database);
};

// The table all workers share; start-up sizes it before any search.
extern TranspositionTable TT;

// Process-exit teardown.
void destroyTranspositionTable();

} // namespace quoril
