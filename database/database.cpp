// The in-memory side of the database: lookups, insertions and merges on the sorted array.
#include "database/database.h"

#include <algorithm>

namespace quoril {

namespace {

bool isLabelled(const DbRecord& r) {
    const uint8_t label = r.label();
    return label == DB_LABEL_WIN || label == DB_LABEL_LOSS;
}

uint32_t magnitude(int16_t v) { return v < 0 ? uint32_t(-int32_t(v)) : uint32_t(v); }

// Whether the incoming record replaces the stored one: a proven result beats an unproven one, the
// larger proven magnitude wins, and among unproven ones the deeper search. Ties keep the stored one.
bool incomingWins(const DbRecord& existing, const DbRecord& incoming) {
    const bool e = isLabelled(existing), i = isLabelled(incoming);
    if (e && i) return magnitude(existing.value()) < magnitude(incoming.value());
    if (e != i) return i;
    return existing.depth() < incoming.depth();
}

} // namespace

DbRecord mergeRecords(const DbRecord& existing, const DbRecord& incoming) {
    return incomingWins(existing, incoming) ? incoming : existing;
}

std::vector<DbRecord>::iterator Database::lowerBound(const DbRecord& key) {
    return std::lower_bound(records.begin(), records.end(), key);
}

std::vector<DbRecord>::const_iterator Database::lowerBound(const DbRecord& key) const {
    return std::lower_bound(records.begin(), records.end(), key);
}

void Database::insertOrMerge(DbRecord& record) {
    canonicalize(record);
    const auto it = lowerBound(record);
    if (it == records.end() || record < *it) {
        records.insert(it, record);
        ++count;
    } else if (incomingWins(*it, record)) {
        *it = record;
    }
    modified = true;
}

void Database::insertOrReplace(DbRecord& record) {
    canonicalize(record);
    const auto it = lowerBound(record);
    if (it == records.end() || record < *it) {
        records.insert(it, record);
        ++count;
    } else {
        *it = record;
    }
    modified = true;
}

void Database::append(DbRecord record) {
    records.push_back(std::move(record));
    ++count;
    modified = true;
}

void Database::erase(DbRecord& key) {
    canonicalize(key);
    const auto [first, last] = std::equal_range(records.begin(), records.end(), key);
    if (first == last) return;
    records.erase(first, last);
    count = uint32_t(records.size());
    modified = true;
}

void Database::clear() {
    records.clear();
    count = 0;
    modified = true;
}

DbQueryResult Database::query(const DbRecord& key) const {
    const auto it = lowerBound(key);
    if (it == records.end() || key < *it) return {};
    return {it->label(), it->value(), it->depth()};
}

DbRecord Database::get(const DbRecord& key) const {
    const auto it = lowerBound(key);
    if (it == records.end() || key < *it) return DbRecord();
    return *it;
}

bool Database::contains(const DbRecord& key) const {
    const auto it = lowerBound(key);
    return it != records.end() && !(key < *it);
}

bool Database::isSorted() const {
    return count == records.size() && std::is_sorted(records.begin(), records.end());
}

uint64_t Database::memoryBytes() const {
    // A heap block costs its size and an 8-byte header, rounded to 16 bytes, 32 at least: glibc's
    // chunks, and the Windows heap's on 64-bit systems.
    constexpr uint64_t HEAP_HEADER = 8;
    uint64_t bytes = uint64_t(records.capacity()) * sizeof(DbRecord);
    for (const DbRecord& r : records) bytes += std::max<uint64_t>(32, (r.size + HEAP_HEADER + 15) / 16 * 16);
    return bytes;
}

bool Database::importReplace(Database& other) {
    // Clearing first would lose this database's records to a file that turns out not to load.
    if (!other.load()) return false;
    clear();
    for (const DbRecord& r : other.records) {
        DbRecord copy = r;
        insertOrReplace(copy);
    }
    return true;
}

bool Database::importMerge(Database& other) {
    if (!other.load()) return false;
    for (const DbRecord& r : other.records) {
        DbRecord copy = r;
        insertOrReplace(copy);
    }
    return true;
}

SaveReport closeDatabase(std::unique_ptr<Database>& current) {
    if (!current) return {};
    SaveReport report = current->saveOrRecover();
    // Saved, recovered or told as lost: the destructor's save would only fail and tell it again.
    current->modified = false;
    current.reset();
    return report;
}

SaveReport switchDatabase(std::unique_ptr<Database>& current, const std::string& newPath) {
    // The old one is saved before the new one loads: the same path then reads what was saved.
    SaveReport report = closeDatabase(current);
    auto next = std::make_unique<Database>(newPath);
    next->load();
    current = std::move(next);
    return report;
}

} // namespace quoril
