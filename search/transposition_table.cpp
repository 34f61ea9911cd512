#include "search/transposition_table.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "search/tt_store.h"

namespace quoril {

TranspositionTable TT;

void destroyTranspositionTable() { TT.release(); }

uint32_t boundedClusterCount(uint64_t bytes) {
    return std::min(clusterCountFor(bytes), machineClusterLimit(physicalMemoryBytes()));
}

void TranspositionTable::resize(uint64_t bytes) {
    const uint32_t wanted = boundedClusterCount(bytes);
    if (wanted == clusterCount) return;
    release();
    for (uint32_t n = wanted; n >= 256; n /= 2) {
        MemoryBlock fresh = allocateLargeBlock(size_t(n) * sizeof(TTCluster));
        if (!fresh.base) continue;
        // Fresh memory reads as zero, but its pages are only supplied on first touch: supplied
        // here, while the table is sized, no search pays for them against its clock.
        supplied = supplyPages(fresh);
        block = fresh;
        clusters = static_cast<TTCluster*>(fresh.base);
        clusterCount = n;
        indexMask = uint64_t(n) - 1;
        return;
    }
    std::fprintf(stderr, "quoril: cannot allocate a transposition table of %" PRIu64 " bytes\n",
                 uint64_t(wanted) * sizeof(TTCluster));
    std::exit(1);
}

void TranspositionTable::clear() {
    if (clusterCount == 0) {
        spare = TTCluster{};
        return;
    }
    if (supplied) {
        std::memset(static_cast<void*>(clusters), 0, size_t(clusterCount) * sizeof(TTCluster));
        return;
    }
    const uint32_t n = clusterCount;
    release();
    resize(uint64_t(n) * 2 * sizeof(TTCluster));
}

void TranspositionTable::release() {
    releaseLargeBlock(block);
    clusters = &spare;
    spare = TTCluster{};
    clusterCount = 0;
    indexMask = 0;
    supplied = false;
}

void TranspositionTable::importImage(uint64_t hash, int stones, bool hasValue, int value, int depth) {
    if (!hasValue) {
        storeForced(*probe(hash).entry, hash, currentGeneration(), 0, 0, 0);
        return;
    }
    // A record from a file may hold any 16-bit value; keep the shifted one inside the field. The
    // store is given it in table form already (ply 0).
    const int v = std::clamp(valueToTT(value, stones), int(INT16_MIN), int(INT16_MAX));
    storeForced(*probe(hash).entry, hash, currentGeneration(), v, depth, 0);
}

} // namespace quoril
