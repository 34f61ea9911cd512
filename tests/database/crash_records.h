// What the crash tests of the database file share: records that every process builds alike from
// their ids, and the files and snapshots made of them.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "database/database.h"

namespace quoril::test {

using Bytes = std::vector<uint8_t>;
using Snapshot = std::vector<DbRecord>;

// A position of six stones and a value, the same for the same id in every process.
inline DbRecord recordFor(uint32_t id) {
    uint32_t state = id * 2654435761u + 12345u;
    std::vector<Move> moves;
    for (int i = 0; i < 6; ++i) {
        state = state * 1103515245u + 12345u;
        moves.push_back(squareOf((state >> 8) % 20, (state >> 16) % 20));
    }
    DbRecord r = makeDbRecord(moves, 20, 20);
    r.setValue(int16_t(id % 30000)).setDepth(uint16_t(id % 60000 + 1)).setLabel(DB_LABEL_NONE);
    return r;
}

inline void addRecords(Database& db, uint32_t from, uint32_t to) {
    for (uint32_t id = from; id < to; ++id) {
        DbRecord r = recordFor(id);
        db.insertOrMerge(r);
    }
}

// The records a database holds after the given ids went in, in memory only.
inline Snapshot snapshotOf(const Snapshot& start, uint32_t from, uint32_t to) {
    Database mem("");
    mem.records = start;
    mem.count = uint32_t(start.size());
    addRecords(mem, from, to);
    mem.modified = false;
    return mem.records;
}

inline Bytes fileBytes(const Snapshot& s) {
    const uint32_t n = uint32_t(s.size());
    Bytes b = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    for (const DbRecord& r : s) b.insert(b.end(), r.data(), r.data() + r.size);
    return b;
}

inline void writeBytes(const std::string& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline bool sameRecords(const Snapshot& a, const Snapshot& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!a[i].sameBytes(b[i])) return false;
    return true;
}

} // namespace quoril::test
