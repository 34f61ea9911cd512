// The position database: canonical records kept in one array sorted by key, loaded from and saved
// to one binary file (a little-endian 32-bit count, then the record blocks back to back).
// The owner serialises all access (the engine's database lock); the store itself takes no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "board/types.h"
#include "database/record.h"

namespace quoril {

struct DbQueryResult {
    uint8_t label = 0;
    int16_t value = 0;
    uint16_t depth = 0; // 0 reads as no record
};

// Label of a position whose last mover has the given score.
constexpr uint8_t scoreResultLetter(Score score) {
    return score > SCORE_FORCED_LIMIT ? DB_LABEL_WIN : score <= -(SCORE_FORCED_LIMIT + 1) ? DB_LABEL_LOSS : DB_LABEL_NONE;
}

// The record that survives a merge of a stored record with an incoming one of the same key.
DbRecord mergeRecords(const DbRecord& existing, const DbRecord& incoming);

struct Database {
    std::string path;
    uint32_t count = 0;
    bool modified = false;
    std::vector<DbRecord> records;
    // Set when a file exists at path but did not load: saving over it would lose it.
    bool fileRejected = false;

    explicit Database(std::string filePath) : path(std::move(filePath)) {}
    ~Database(); // saves first
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Reads the file at path; false on a missing, unreadable or malformed file. Records read
    // before a failure are kept. Records out of key order are sorted (stably) after reading.
    // When nothing is at the path but a save left a complete path + ".tmp" or path + ".bak",
    // the newer of them is loaded and put back at the path, and standard error says so.
    bool load();
    // Refuses (false, nothing touched) a wrong count, records out of order or an empty path;
    // otherwise write().
    bool save();
    // Writes and syncs path + ".tmp", keeps the old file as path + ".bak" (a hard link or a copy)
    // and renames the new file over the path: the path names a complete file at every moment.
    // Does nothing when nothing changed. Failures go to standard error.
    bool write();

    void insertOrMerge(DbRecord& record);   // canonicalises the record in place
    void insertOrReplace(DbRecord& record); // canonicalises the record in place
    void append(DbRecord record);           // as given, at the end, order not kept
    void erase(DbRecord& key);              // canonicalises the key in place
    void clear();

    // The key must already be canonical.
    DbQueryResult query(const DbRecord& key) const;
    DbRecord get(const DbRecord& key) const;
    bool contains(const DbRecord& key) const;
    bool isSorted() const;

    // Load the other database's file and insertOrReplace its records here; importReplace clears
    // this database first, but only once the other file has loaded.
    bool importReplace(Database& other);
    bool importMerge(Database& other);

private:
    bool recoverMissingFile();
    std::vector<DbRecord>::iterator lowerBound(const DbRecord& key);
    std::vector<DbRecord>::const_iterator lowerBound(const DbRecord& key) const;
};

// Opens the database file at newPath in place of current (none when no database is open), saving
// current first. When current holds changes that cannot be saved, or newPath is empty (a database
// that could never be saved), nothing changes and false comes back: the switch is refused rather
// than records lost. The new database's load result does not matter: a missing or damaged file
// leaves it empty or partly filled.
bool switchDatabase(std::unique_ptr<Database>& current, const std::string& newPath);

} // namespace quoril
