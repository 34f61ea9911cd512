#include "search/transposition_table.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quoril {

TranspositionTable TT;

namespace {
constexpr size_t TABLE_PREFAULT_BYTES = size_t(256) << 20;
} // namespace

void destroyTranspositionTable() { TT.release(); }

void TranspositionTable::resize(uint64_t bytes) {
    const uint32_t wanted = clusterCountFor(bytes);
    if (wanted == clusterCount) return;
    for (uint32_t n = wanted; n >= 256; n /= 2) {
        if (n == clusterCount) return;  // nothing larger could be had: keep the table we have
        MemoryBlock fresh = allocateLargeBlock(size_t(n) * sizeof(TTCluster));
        if (!fresh.base) continue;
        // Fresh anonymous memory reads as zero, but its pages are only supplied on first touch:
        // touched here, the first search of a game does not pay for them against its clock. A
        // huge table is touched only so far: the rest may never be needed, and its pages come
        // as the search reaches them.
        std::memset(fresh.base, 0, std::min<size_t>(size_t(n) * sizeof(TTCluster), TABLE_PREFAULT_BYTES));
        releaseLargeBlock(block);
        block = fresh;
        clusters = static_cast<TTCluster*>(fresh.base);
        clusterCount = n;
        indexMask = uint64_t(n) - 1;
        return;
    }
    if (clusterCount != 0) return;
    std::fprintf(stderr, "quoril: cannot allocate a transposition table of %" PRIu64 " bytes\n",
                 uint64_t(wanted) * sizeof(TTCluster));
    std::exit(1);
}

void TranspositionTable::clear() {
    std::memset(static_cast<void*>(clusters), 0, std::max<size_t>(clusterCount, 1) * sizeof(TTCluster));
}

void TranspositionTable::release() {
    releaseLargeBlock(block);
    clusters = &spare;
    spare = TTCluster{};
    clusterCount = 0;
    indexMask = 0;
}

void TranspositionTable::importImage(uint64_t hash, int stones, bool hasValue, int value, int depth) {
    int v = 0, depthByte = 12;
    if (hasValue) {
        v = value > SCORE_FORCED_LIMIT ? value + stones : value < -SCORE_FORCED_LIMIT ? value - stones : value;
        // A record from a file may hold any 16-bit value; keep the shifted one inside the field.
        v = std::clamp(v, int(INT16_MIN), int(INT16_MAX));
        depthByte = std::min(depth + 6, 127) + 6;
    }
    TTEntry& e = *probe(hash).entry;
    const uint32_t k = uint32_t(hash >> 32);
    if (ttLoad(e.key) != k) ttStore(e.move, NO_MOVE);
    ttStore(e.value, v);
    ttStore(e.eval, SCORE_NONE);
    ttStore(e.generation, currentGeneration());
    ttStore(e.bound, BOUND_EXACT);
    ttStore(e.depth, int8_t(uint8_t(depthByte)));
    ttStore(e.key, k);
}

} // namespace quoril
