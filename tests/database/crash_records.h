// What the crash tests of the database file share: records that every process builds alike from
// their ids, and the files and snapshots made of them.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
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

// A state of the folder a crashed save can leave, made before the save under test runs.
struct CrashStart {
    const char* name;
    std::function<void()> files;
    Snapshot before;  // what the last save that returned holds
    bool copies;      // a file is copied here where links fail
};

// Every state a save may leave behind at path, this build's and the older order's (old file
// renamed to .bak, new file not yet in place); older and last are the two saves before, last over
// 64 KiB so that it is written in more than one call.
inline std::vector<CrashStart> crashStarts(const std::string& path, const Snapshot& older, const Snapshot& last) {
    Bytes partial = fileBytes(last);
    partial.resize(partial.size() / 2);
    return {
        {"first save", [] {}, {}, false},
        {"one file", [=] { writeBytes(path, fileBytes(last)); }, last, false},
        {"file and backup",
         [=] {
             writeBytes(path, fileBytes(last));
             writeBytes(path + ".bak", fileBytes(older));
         },
         last, true},
        {"leftovers of a save that died",
         [=] {
             writeBytes(path, fileBytes(last));
             writeBytes(path + ".bak", fileBytes(older));
             writeBytes(path + ".tmp", partial);
             writeBytes(path + ".bak.tmp", partial);
         },
         last, true},
        {"path lost between the older order's renames",
         [=] {
             writeBytes(path + ".bak", fileBytes(older));
             writeBytes(path + ".tmp", fileBytes(last));
         },
         last, false},
        {"path lost, new file partial",
         [=] {
             writeBytes(path + ".bak", fileBytes(last));
             writeBytes(path + ".tmp", partial);
         },
         last, true},
    };
}

} // namespace quoril::test
