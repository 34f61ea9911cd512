// Fuzz target: the position database's file loader and its record readers. With the first byte
// even, the rest is a database file: it is loaded, compared with what the format says it holds,
// and saved again after a change; a file that did not load must never be overwritten. With the
// first byte odd, the rest is cut into two records made from raw bytes, which every reader,
// writer, symmetry, merge and the in-memory store must handle.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "board/patterns.h"
#include "database/database.h"
#include "tests/fuzz/fuzz_support.h"

using namespace quoril;
using fuzz::require;
namespace fs = std::filesystem;

namespace {

std::string bytesOf(const DbRecord& r) { return std::string(reinterpret_cast<const char*>(r.data()), r.size); }

// What the file format says the bytes hold: the records up to the first one that is cut short or
// larger than the reader accepts, and whether all the counted records were there.
struct FileContents {
    bool complete = false;
    std::vector<std::string> records;
};

FileContents contentsOf(std::string_view file) {
    FileContents c;
    // An empty file is an empty database; a count cut short is a file that did not load.
    c.complete = file.empty();
    if (file.size() < 4) return c;
    auto u8 = [&](size_t i) { return uint64_t(uint8_t(file[i])); };
    const uint64_t n = u8(0) | u8(1) << 8 | u8(2) << 16 | u8(3) << 24;
    size_t pos = 4;
    for (uint64_t i = 0; i < n; ++i) {
        if (pos + 2 > file.size()) return c;
        const uint64_t keyLen = u8(pos) | u8(pos + 1) << 8;
        if (keyLen + 4 > DB_LOAD_BUFFER_SIZE || pos + keyLen + 4 > file.size()) return c;
        const uint64_t valueLen = u8(pos + 2 + keyLen) | u8(pos + 3 + keyLen) << 8;
        const uint64_t size = keyLen + valueLen + 4;
        if (size > DB_LOAD_BUFFER_SIZE || pos + size > file.size()) return c;
        c.records.emplace_back(file.substr(pos, size));
        pos += size;
    }
    c.complete = true;
    return c;
}

void readEverything(const DbRecord& r) {
    volatile uint64_t sink = r.keyLength() + r.valueLength() + r.label() + uint16_t(r.value()) + r.depth() + r.keyKind() +
                             r.text().size() + r.isValid() + r.hasWellFormedKey();
    (void)sink;
}

void databaseFile(std::string_view file) {
    const fs::path path = fuzz::scratchDir() / "fuzz.db";
    const std::string bak = path.string() + ".bak";
    std::error_code ignored;
    fs::remove(bak, ignored);
    fs::remove(path.string() + ".tmp", ignored);
    fuzz::writeFile(path, file);

    const FileContents expected = contentsOf(file);
    Database db(path.string());
    const bool loaded = db.load();
    require(loaded == expected.complete, "load's result disagrees with the file's contents");
    require(!db.modified, "a load leaves the database marked as changed");
    require(db.count == expected.records.size() && db.records.size() == db.count,
            "load keeps another number of records than the file holds");
    require(db.isSorted(), "load leaves the records out of key order");
    std::vector<std::string> got;
    for (const DbRecord& r : db.records) {
        readEverything(r);
        require(db.contains(r), "a loaded record cannot be found by its own key");
        got.push_back(bytesOf(r));
    }
    std::vector<std::string> want = expected.records;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    require(got == want, "load keeps other bytes than the file's records");

    // A change, then a save: the file that did not load stays as it was, with no backup made.
    DbRecord added = makeDbRecord(std::vector<Move>{squareOf(7, 7), squareOf(8, 8), squareOf(6, 9)}, 15, 15);
    added.setLabel(DB_LABEL_NONE).setValue(12).setDepth(5);
    db.insertOrMerge(added);
    require(db.isSorted(), "an insertion after a load breaks the key order");
    const bool saved = db.save();
    if (!loaded) {
        require(!saved, "a database whose file did not load is saved over it");
        require(fuzz::readFile(path) == file, "a file that did not load was overwritten");
        require(!fs::exists(bak), "a file that did not load was moved aside");
        return;
    }
    require(saved, "a database that loaded cannot be saved again");
    require(fuzz::readFile(bak) == file, "the backup does not hold the old file");
    Database again(path.string());
    require(again.load(), "a saved database does not load");
    require(again.count == db.count, "a saved database loads another number of records");
    for (size_t i = 0; i < db.records.size(); ++i)
        require(again.records[i].sameBytes(db.records[i]), "a saved database loads other records");
}

void rawRecords(std::string_view in) {
    if (in.empty()) return;
    const size_t cut = std::min<size_t>(uint8_t(in[0]) * 4u, in.size() - 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(in.data()) + 1;
    DbRecord a(bytes, cut), b(bytes + cut, in.size() - 1 - cut);

    for (DbRecord* r : {&a, &b}) {
        readEverything(*r);
        require(*r == *r && !(*r < *r), "a record does not equal itself");
        const DbRecord copy = *r;
        require(copy.sameBytes(*r), "a copy has other bytes");

        // Symmetries keep the size; the canonical form is the same from every image.
        DbRecord canon = *r;
        canonicalize(canon);
        require(canon.size == r->size, "canonicalize changes the size");
        for (int s = 0; s < 8; ++s) {
            DbRecord image = *r;
            image.applySymmetry(s);
            require(image.size == r->size, "a symmetry changes the size");
            canonicalize(image);
            require(image.sameBytes(canon), "two images of one key have different canonical forms");
        }

        // Written fields read back and the key stays as it was, once the key's length field is
        // whole (a block of one byte has half of it, and growing the block completes it).
        DbRecord w = *r;
        w.setLabel(DB_LABEL_WIN).setValue(-1234).setDepth(77);
        if (r->size != 1) {
            require(w.label() == DB_LABEL_WIN && w.value() == -1234 && w.depth() == 77,
                    "written label, value or depth read back otherwise");
            require(w.keyLength() == r->keyLength(), "writing the value changes the key length");
        }
        w.setText(std::string(in.substr(0, std::min<size_t>(in.size(), 40))));
        readEverything(w);
        w.resize(w.size + uint8_t(in[0]));
        readEverything(w);
    }

    require(!(a < b && b < a), "two records each come before the other");
    const DbRecord merged = mergeRecords(a, b);
    require(merged.sameBytes(a) || merged.sameBytes(b), "a merge mixes two records");

    // The in-memory store keeps its order whatever it is given.
    Database store("");
    DbRecord ca = a, cb = b;
    store.insertOrMerge(ca);
    store.insertOrMerge(cb);
    require(store.isSorted() && store.records.size() == store.count, "the store loses its order");
    require(store.contains(ca) && store.contains(cb), "the store loses a record");
    DbRecord ra = a;
    store.insertOrReplace(ra);
    store.erase(cb);
    require(store.isSorted() && store.records.size() == store.count, "the store loses its order");
    volatile uint16_t sink = store.query(ca).depth + store.get(ca).keyLength();
    (void)sink;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    initPatternTables();
    fuzz::scratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        databaseFile(in);
    else
        rawRecords(in);
    return 0;
}
