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

// What became of a database's changes when it was saved.
enum class SaveResult {
    SAVED,     // in its own file, or nothing was left to write
    RECOVERED, // its own file could not take them: all the records are in a new recovery file
    FAILED,    // neither its own file nor a recovery file could be written
};

struct SaveReport {
    SaveResult result = SaveResult::SAVED;
    std::string recoveryPath; // with RECOVERED: where the records are
    std::string message;      // unless SAVED: one line saying what happened, for the owner to pass on
};

struct Database {
    std::string path;
    uint32_t count = 0;
    bool modified = false;
    std::vector<DbRecord> records;
    // Set when a file exists at path but did not load: saving over it would lose it.
    bool fileRejected = false;
    // What went wrong or was put right, one line each ("database <path>: ..."), oldest first. The
    // store writes nothing itself: only its owner knows where a line can be read safely.
    std::vector<std::string> notices;

    explicit Database(std::string filePath) : path(std::move(filePath)) {}
    ~Database(); // saves first
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Reads the file at path; false on a missing, unreadable or malformed file. Records read
    // before a failure are kept. Records out of key order are sorted (stably) after reading.
    // When nothing is at the path but a save left a complete path + ".tmp" or path + ".bak",
    // the newer of them is loaded and put back at the path, and a notice says so.
    bool load();
    // Refuses (false, nothing touched) a wrong count, records out of order or an empty path;
    // otherwise write(), which keeps a read-only file as it is (false).
    bool save();
    // Writes and syncs path + ".tmp", keeps the old file as path + ".bak" (a hard link or a copy)
    // and renames the new file over the path: the path names a complete file at every moment.
    // Does nothing when nothing changed. Failures are noted.
    bool write();
    // save(); when that fails with changes unsaved (a file there that did not load, a read-only
    // file, a folder that does not exist, a full disk ...), every record is written in the same
    // format to a file of a new name in the working folder, made from the file name and the time,
    // which never replaces anything. The report tells what became of the changes (no notice repeats it).
    // Recovered records count as saved: only a later change makes the database modified again.
    SaveReport saveOrRecover();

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
    // The memory the records hold: the array's places and each record's own block as the heap
    // hands it out (a header and 16-byte rounding).
    uint64_t memoryBytes() const;

    // Load the other database's file and insertOrReplace its records here; importReplace clears
    // this database first, but only once the other file has loaded.
    bool importReplace(Database& other);
    bool importMerge(Database& other);

private:
    // save() and write() without the notice: why tells what failed.
    bool trySave(std::string& why);
    bool tryWrite(std::string& why);
    bool recoverMissingFile();
    void note(const char* what, int err = 0);
    std::vector<DbRecord>::iterator lowerBound(const DbRecord& key);
    std::vector<DbRecord>::const_iterator lowerBound(const DbRecord& key) const;
};

// The one save of a database that is let go (saveOrRecover), then frees it; nothing is tried
// again when it is destroyed. Nothing happens when none is open.
SaveReport closeDatabase(std::unique_ptr<Database>& current);

// Closes current (none when no database is open) and opens the database file at newPath in its
// place, always: changes that its own file cannot take go to a recovery file, as the report says.
// The new database's load result does not matter: a missing or damaged file leaves it empty or
// partly filled.
SaveReport switchDatabase(std::unique_ptr<Database>& current, const std::string& newPath);

} // namespace quoril
