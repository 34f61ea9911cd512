// Seeding the transposition table with the records of a position database.
#include <algorithm>
#include <cstring>

#include "database/database.h"
#include "database/record.h"
#include "search/transposition_table.h"
#include "search/tt_store.h"

namespace quoril {

namespace {

// The deepest record whose depth byte (depth + 12) still fits the signed entry byte; deeper
// ones are stored at this depth instead of wrapping to a negative one.
constexpr int DEEPEST_IMPORT = 127 - DEPTH_OFFSET - FORCED_EXTRA_DEPTH;

} // namespace

void TranspositionTable::importRecord(const DbRecord& record) {
    // A key that cannot be read would hash like the empty board.
    if (!record.hasWellFormedKey()) return;
    const uint64_t keyEnd = uint64_t(record.keyLength()) + 4;
    const bool hasValue = record.valueLength() >= 5 && record.size >= keyEnd + 5;
    const int value = record.value();
    const int depth = std::min<int>(record.depth(), DEEPEST_IMPORT);
    // One working copy; its key is rewritten by every symmetry, so it is restored each time.
    DbRecord image(record);
    for (int t = 0; t < 8; ++t) {
        if (t > 0) std::memcpy(image.data(), record.data(), record.size);
        const KeyImage k = image.applySymmetry(t);
        importImage(k.hash, int(k.stones), hasValue, value, depth);
    }
}

void TranspositionTable::importRecords(const Database& database) {
    for (const DbRecord& record : database.records)
        if (record.keyLength() > 4 && record.keyKind() == DB_KEY_KIND) importRecord(record);
}

} // namespace quoril
