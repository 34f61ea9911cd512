#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/file_calls.h"
#include "tests/support/temp_dir.h"
#include "tests/support/utf8_path.h"
#include "tests/support/working_folder.h"

using namespace quoril;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes countBytes(uint32_t n) { return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)}; }

Bytes bytesOf(const DbRecord& r) { return Bytes(r.data(), r.data() + r.size); }

DbRecord position(std::initializer_list<std::pair<int, int>> cells, int depth = 1) {
    std::vector<Move> moves;
    for (auto [x, y] : cells) moves.push_back(squareOf(x, y));
    DbRecord r = makeDbRecord(moves, 15, 15);
    r.setValue(int16_t(depth * 3)).setDepth(uint16_t(depth)).setLabel(DB_LABEL_NONE);
    return r;
}

// A raw record block with the given key and value lengths (contents are filler).
Bytes rawRecord(uint16_t keyLen, uint16_t valueLen) {
    Bytes b(size_t(keyLen) + valueLen + 4, 0x11);
    b[0] = uint8_t(keyLen);
    b[1] = uint8_t(keyLen >> 8);
    b[keyLen + 2] = uint8_t(valueLen);
    b[keyLen + 3] = uint8_t(valueLen >> 8);
    std::fill(b.begin() + keyLen + 4, b.end(), 0x22);
    return b;
}

const Bytes CENTRE = {5, 0, 1, 15, 15, 7, 7, 5, 0, 0xff, 0, 0, 1, 0};
const Bytes PAIR = {7, 0, 1, 15, 15, 6, 6, 7, 7, 5, 0, 0xff, 0, 0, 2, 0};
const Bytes TRIPLE = {9, 0, 1, 15, 15, 6, 6, 8, 8, 7, 7, 5, 0, 0xff, 0, 0, 3, 0};

class DatabaseFile : public testing::Test {
protected:
    void SetUp() override {
        dir = test::makeTempDir("quoril-db-test-");
        ASSERT_FALSE(dir.empty());
        path = (dir / "positions.db").string();
        backup = path + ".bak";
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    // Names in the folder besides the given ones: a save must leave no temporary file behind.
    std::vector<std::string> strayFiles(std::initializer_list<std::string> expected) const {
        std::vector<std::string> stray;
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end()) stray.push_back(name);
        }
        return stray;
    }

    fs::path dir;
    std::string path, backup;
};

} // namespace

TEST_F(DatabaseFile, WorkedFileBytes) {
    Database db(path);
    DbRecord r = makeDbRecord(std::vector<Move>{squareOf(7, 7)}, 15, 15);
    r.setValue(int16_t(-(SCORE_WIN - 10))).setDepth(12).setLabel(DB_LABEL_WIN);
    db.insertOrMerge(r);
    ASSERT_TRUE(db.save());
    EXPECT_EQ(readBytes(path), (Bytes{1, 0, 0, 0, 5, 0, 1, 15, 15, 7, 7, 5, 0, 0x77, 0x0a, 0x83, 0x0c, 0x00}));
    EXPECT_FALSE(db.modified);
    EXPECT_FALSE(fs::exists(backup)); // nothing was there to back up
    EXPECT_TRUE(strayFiles({"positions.db"}).empty());

    Database empty((dir / "empty.db").string());
    empty.clear(); // modified, no records
    ASSERT_TRUE(empty.save());
    EXPECT_EQ(readBytes(dir / "empty.db"), (Bytes{0, 0, 0, 0}));
}

TEST_F(DatabaseFile, UnchangedDatabaseWritesNothing) {
    Database db(path);
    EXPECT_TRUE(db.save());
    EXPECT_FALSE(fs::exists(path));
    writeBytes(path, cat({countBytes(1), CENTRE}));
    ASSERT_TRUE(db.load());
    const auto stamp = fs::last_write_time(path);
    EXPECT_TRUE(db.save());
    EXPECT_EQ(fs::last_write_time(path), stamp);
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(DatabaseFile, LoadCases) {
    struct Case {
        const char* name;
        Bytes file;
        bool ok;
        size_t records;
    };
    const std::string text = "MESSAGE this is a log, not a database\n";
    const std::vector<Case> cases = {
        {"no records", countBytes(0), true, 0},
        {"three records", cat({countBytes(3), CENTRE, PAIR, TRIPLE}), true, 3},
        {"bytes after the last record are ignored", cat({countBytes(1), CENTRE, {9, 9, 9}}), true, 1},
        {"ends inside the third record", cat({countBytes(3), CENTRE, PAIR, Bytes(TRIPLE.begin(), TRIPLE.end() - 3)}), false, 2},
        {"ends inside a length field", cat({countBytes(2), CENTRE, {7}}), false, 1},
        {"count larger than the records", cat({countBytes(4), CENTRE, PAIR}), false, 2},
        {"empty file: a new database", {}, true, 0},
        {"count cut short", {1, 0}, false, 0},
        {"one byte", {0}, false, 0},
        {"record of 1029 bytes", cat({countBytes(2), CENTRE, rawRecord(1020, 5)}), false, 1},
        {"key alone over 1024 bytes", cat({countBytes(1), rawRecord(1021, 0)}), false, 0},
        {"record of exactly 1024 bytes", cat({countBytes(1), rawRecord(1015, 5)}), true, 1},
        {"text file", Bytes(text.begin(), text.end()), false, 0},
        {"huge count, one record", cat({countBytes(0xffffffffu), CENTRE}), false, 1},
    };
    for (const Case& c : cases) {
        writeBytes(path, c.file);
        Database db(path);
        DbRecord stale = position({{1, 1}});
        db.insertOrMerge(stale); // replaced by whatever the file holds
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(db.load(), c.ok) << c.name;
        // The store itself writes to neither stream: its owner passes the notice on.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
        EXPECT_EQ(db.records.size(), c.records) << c.name;
        EXPECT_EQ(db.count, c.records) << c.name;
        EXPECT_FALSE(db.modified) << c.name;
        EXPECT_EQ(db.fileRejected, !c.ok) << c.name;
        // A failed load is noted once, naming the file.
        ASSERT_EQ(db.notices.size(), c.ok ? 0u : 1u) << c.name;
        if (!c.ok) {
            EXPECT_EQ(db.notices[0].rfind("database " + path + ": ", 0), 0u) << c.name << ": " << db.notices[0];
        }
    }
}

TEST_F(DatabaseFile, MissingFileChangesNothing) {
    Database db(path);
    DbRecord r = position({{7, 7}});
    db.insertOrMerge(r);
    EXPECT_FALSE(db.load());
    EXPECT_EQ(db.notices, std::vector<std::string>{}); // a new database is no failure
    EXPECT_EQ(db.count, 1u);
    EXPECT_EQ(db.records.size(), 1u);
    EXPECT_TRUE(db.modified);
    EXPECT_FALSE(db.fileRejected);
    EXPECT_TRUE(db.save());
    EXPECT_EQ(readBytes(path), cat({countBytes(1), bytesOf(db.records[0])}));
}

TEST_F(DatabaseFile, RoundTrip) {
    Database db(path);
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; ++i) {
        std::vector<Move> moves;
        const int n = int(rng() % 30);
        for (int k = 0; k < n; ++k) moves.push_back(squareOf(rng() % 20, rng() % 20));
        DbRecord r = makeDbRecord(moves, 20, 20);
        r.setValue(int16_t(rng())).setDepth(uint16_t(rng())).setLabel(uint8_t(rng()));
        if (i % 7 == 0) r.setText("pv " + std::to_string(i));
        db.insertOrMerge(r);
    }
    ASSERT_TRUE(db.save());

    Bytes expected = countBytes(db.count);
    for (const DbRecord& r : db.records) expected.insert(expected.end(), r.data(), r.data() + r.size);
    EXPECT_EQ(readBytes(path), expected);

    Database other(path);
    ASSERT_TRUE(other.load());
    ASSERT_EQ(other.count, db.count);
    for (size_t i = 0; i < db.records.size(); ++i) ASSERT_TRUE(other.records[i].sameBytes(db.records[i])) << i;
    EXPECT_TRUE(other.isSorted());
    EXPECT_FALSE(other.modified);
}

TEST_F(DatabaseFile, EverySaveKeepsThePreviousFileAsBackup) {
    Database db(path);
    DbRecord a = position({{7, 7}});
    db.insertOrMerge(a);
    ASSERT_TRUE(db.save());
    const Bytes first = readBytes(path);

    DbRecord b = position({{7, 7}, {8, 8}});
    db.insertOrMerge(b);
    ASSERT_TRUE(db.save());
    const Bytes second = readBytes(path);
    EXPECT_EQ(readBytes(backup), first);
    EXPECT_NE(second, first);

    DbRecord c = position({{7, 7}, {8, 8}, {9, 6}});
    db.insertOrMerge(c);
    ASSERT_TRUE(db.save());
    EXPECT_EQ(readBytes(backup), second); // the older backup is gone
    EXPECT_TRUE(strayFiles({"positions.db", "positions.db.bak"}).empty());
}

TEST_F(DatabaseFile, RefusedSavesTouchNothing) {
    writeBytes(path, cat({countBytes(1), CENTRE}));
    const Bytes before = readBytes(path);

    Database unordered(path);
    unordered.append(position({{7, 7}, {8, 8}}));
    unordered.append(position({{7, 7}}));
    EXPECT_FALSE(unordered.save());

    Database miscounted(path);
    miscounted.append(position({{7, 7}}));
    miscounted.count = 2;
    EXPECT_FALSE(miscounted.save());
    miscounted.count = 1;
    miscounted.modified = false;

    Database noPath("");
    noPath.append(position({{7, 7}}));
    EXPECT_FALSE(noPath.save());

    EXPECT_EQ(readBytes(path), before);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_TRUE(unordered.modified);
    unordered.records.clear(); // let teardown's save through without the broken order
    unordered.count = 0;
    unordered.modified = false;
}

TEST_F(DatabaseFile, FailedLoadIsNeverOverwritten) {
    const std::string text = "not a database";
    const std::vector<std::pair<const char*, Bytes>> bad = {
        {"truncated", cat({countBytes(3), CENTRE, PAIR, {9, 0, 1}})},
        {"oversized record", cat({countBytes(2), CENTRE, rawRecord(1020, 5)})},
        {"not a database", Bytes(text.begin(), text.end())},
    };
    for (const auto& [name, file] : bad) {
        fs::remove(path);
        fs::remove(backup);
        writeBytes(path, file);
        Database db(path);
        EXPECT_FALSE(db.load()) << name;
        db.notices.clear();
        const size_t kept = db.records.size();

        DbRecord r = position({{2, 3}, {4, 5}});
        db.insertOrMerge(r);
        EXPECT_FALSE(db.save()) << name;
        ASSERT_EQ(db.notices.size(), 1u) << name;
        EXPECT_NE(db.notices[0].find(path), std::string::npos) << name;
        EXPECT_EQ(readBytes(path), file) << name;
        EXPECT_FALSE(fs::exists(backup)) << name;
        EXPECT_TRUE(db.modified) << name;
        EXPECT_EQ(db.records.size(), kept + 1) << name;

        // Once the user moves the file aside, the records are saved.
        fs::rename(path, dir / "aside");
        EXPECT_TRUE(db.save()) << name;
        Database reread(path);
        EXPECT_TRUE(reread.load()) << name;
        EXPECT_EQ(reread.count, kept + 1) << name;
        EXPECT_EQ(readBytes(dir / "aside"), file) << name;
        fs::remove(dir / "aside");
    }
}

// A file made empty for a new database (touch) holds nothing to lose: its records are saved there,
// through the usual backup, and never to a recovery file.
TEST_F(DatabaseFile, EmptyFileIsSavedInPlace) {
    writeBytes(path, {});
    Database db(path);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(db.load());
    DbRecord r = position({{7, 7}});
    db.insertOrMerge(r);
    const SaveReport report = db.saveOrRecover();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(report.result, SaveResult::SAVED) << report.message;
    EXPECT_EQ(readBytes(path), cat({countBytes(1), bytesOf(db.records[0])}));
    EXPECT_EQ(readBytes(backup), Bytes{});
    EXPECT_TRUE(strayFiles({"positions.db", "positions.db.bak"}).empty());
}

TEST_F(DatabaseFile, DirectoryAtThePathIsNeitherLoadedNorReplaced) {
    fs::create_directory(path);
    Database db(path);
    EXPECT_FALSE(db.load());
    DbRecord r = position({{7, 7}});
    db.insertOrMerge(r);
    EXPECT_FALSE(db.save());
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_FALSE(fs::exists(backup));
    db.modified = false;
}

TEST_F(DatabaseFile, OutOfOrderFileIsSortedStably) {
    // TRIPLE, then two records with the CENTRE key (depth 1, then depth 7), then PAIR.
    Bytes centreDeep = CENTRE;
    centreDeep[12] = 7;
    writeBytes(path, cat({countBytes(4), TRIPLE, CENTRE, centreDeep, PAIR}));
    Database db(path);
    ASSERT_TRUE(db.load());
    ASSERT_EQ(db.count, 4u);
    EXPECT_TRUE(db.isSorted());
    EXPECT_EQ(bytesOf(db.records[0]), CENTRE);
    EXPECT_EQ(bytesOf(db.records[1]), centreDeep);
    EXPECT_EQ(bytesOf(db.records[2]), PAIR);
    EXPECT_EQ(bytesOf(db.records[3]), TRIPLE);
    EXPECT_FALSE(db.modified);
    EXPECT_EQ(db.query(position({{7, 7}})).depth, 1); // the first of the equal pair

    DbRecord r = position({{0, 0}, {1, 1}});
    db.insertOrMerge(r);
    ASSERT_TRUE(db.save());
    Database reread(path);
    ASSERT_TRUE(reread.load());
    EXPECT_EQ(reread.count, 5u);
    Bytes expected = countBytes(5);
    for (const DbRecord& x : db.records) expected.insert(expected.end(), x.data(), x.data() + x.size);
    EXPECT_EQ(readBytes(path), expected);
}

TEST_F(DatabaseFile, TemporaryFileThatCannotBeCreatedLeavesBothFiles) {
    writeBytes(path, cat({countBytes(1), CENTRE}));
    writeBytes(backup, cat({countBytes(0)}));
    fs::create_directory(path + ".tmp"); // the temporary file's name is taken by a folder
    Database db(path);
    ASSERT_TRUE(db.load());
    DbRecord r = position({{7, 7}, {8, 8}});
    db.insertOrMerge(r);
    EXPECT_FALSE(db.save());
    ASSERT_EQ(db.notices.size(), 1u);
    EXPECT_NE(db.notices[0].find(path), std::string::npos);
    EXPECT_EQ(readBytes(path), cat({countBytes(1), CENTRE}));
    EXPECT_EQ(readBytes(backup), countBytes(0));
    EXPECT_TRUE(db.modified);

    // The next save tries again.
    fs::remove(path + ".tmp");
    EXPECT_TRUE(db.save());
    EXPECT_EQ(readBytes(backup), cat({countBytes(1), CENTRE}));
    EXPECT_EQ(readBytes(path), cat({countBytes(2), CENTRE, bytesOf(db.records[1])}));
}

TEST_F(DatabaseFile, ParentThatIsAFile) {
    writeBytes(dir / "plain", {1, 2, 3});
    Database db((dir / "plain" / "positions.db").string());
    EXPECT_FALSE(db.load());
    EXPECT_FALSE(db.fileRejected);
    DbRecord r = position({{7, 7}});
    db.insertOrMerge(r);
    EXPECT_FALSE(db.save());
    EXPECT_TRUE(db.modified);
    EXPECT_EQ(readBytes(dir / "plain"), (Bytes{1, 2, 3}));
    db.modified = false;
}

#ifndef _WIN32 // a file-size limit is a POSIX resource limit
TEST_F(DatabaseFile, WriteFailureLeavesBothFiles) {
    // Root ignores permissions, so a file-size limit makes the write itself fail.
    writeBytes(path, cat({countBytes(1), CENTRE}));
    writeBytes(backup, countBytes(0));
    Database db(path);
    ASSERT_TRUE(db.load());
    std::mt19937 rng(5);
    for (int i = 0; i < 2000; ++i) {
        DbRecord r = makeDbRecord(std::vector<Move>{squareOf(rng() % 15, rng() % 15), squareOf(rng() % 15, rng() % 15),
                                                    squareOf(rng() % 15, rng() % 15)},
                                  15, 15);
        db.insertOrMerge(r);
    }
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 4096;
    auto previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = db.save();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    ASSERT_EQ(db.notices.size(), 1u);
    EXPECT_NE(db.notices[0].find(path), std::string::npos);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(db.modified);
    EXPECT_EQ(readBytes(path), cat({countBytes(1), CENTRE}));
    EXPECT_EQ(readBytes(backup), countBytes(0));
    EXPECT_TRUE(strayFiles({"positions.db", "positions.db.bak"}).empty());
    EXPECT_TRUE(db.save());
}
#endif

TEST_F(DatabaseFile, ImportReplaceClearsOnlyAfterTheOtherFileLoads) {
    const std::string otherPath = (dir / "other.db").string();
    writeBytes(otherPath, cat({countBytes(3), CENTRE, PAIR, {1, 2}}));
    Database db(path);
    DbRecord mine = position({{0, 0}, {1, 1}, {2, 2}});
    db.insertOrMerge(mine);
    {
        Database other(otherPath);
        EXPECT_FALSE(db.importReplace(other));
        other.modified = false;
    }
    ASSERT_EQ(db.count, 1u);
    EXPECT_TRUE(db.records[0].sameBytes(mine));
    EXPECT_EQ(readBytes(otherPath), cat({countBytes(3), CENTRE, PAIR, {1, 2}}));

    writeBytes(otherPath, cat({countBytes(2), CENTRE, PAIR}));
    {
        Database other(otherPath);
        EXPECT_TRUE(db.importReplace(other));
    }
    ASSERT_EQ(db.count, 2u);
    EXPECT_EQ(bytesOf(db.records[0]), CENTRE);
    EXPECT_EQ(bytesOf(db.records[1]), PAIR);
    EXPECT_TRUE(db.modified);

    DbRecord again = position({{0, 0}, {1, 1}, {2, 2}});
    db.insertOrMerge(again);
    {
        Database other(otherPath);
        EXPECT_TRUE(db.importMerge(other));
    }
    EXPECT_EQ(db.count, 3u);
}

TEST_F(DatabaseFile, DestructionSaves) {
    {
        Database db(path);
        DbRecord r = position({{7, 7}});
        db.insertOrMerge(r);
    }
    Database reread(path);
    ASSERT_TRUE(reread.load());
    EXPECT_EQ(reread.count, 1u);
}

// With nothing at the path, the newest complete copy a save left behind is loaded and put back:
// a finished new file before the backup, and neither when it is cut short or has bytes too many.
TEST_F(DatabaseFile, MissingPathIsRecoveredFromTheNewestCompleteCopy) {
    const Bytes older = cat({countBytes(1), CENTRE});
    const Bytes newer = cat({countBytes(2), CENTRE, PAIR});
    const Bytes cut = cat({countBytes(3), CENTRE, PAIR, Bytes(TRIPLE.begin(), TRIPLE.end() - 1)});
    const Bytes tooFew = cat({countBytes(3), CENTRE, PAIR});
    const Bytes tail = cat({countBytes(2), CENTRE, PAIR, {0}});
    const std::optional<Bytes> none;
    struct Case {
        const char* name;
        std::optional<Bytes> temp, bak;
        const char* from; // "tmp", "bak" or nothing loaded
        Bytes loaded;
    };
    const std::vector<Case> cases = {
        {"finished new file and backup", newer, older, "tmp", newer},
        {"finished new file alone", newer, none, "tmp", newer},
        {"new file cut inside a record", cut, older, "bak", older},
        {"new file with fewer records than its count", tooFew, older, "bak", older},
        {"new file with bytes after its records", tail, older, "bak", older},
        {"empty new file", Bytes{}, older, "bak", older},
        {"backup alone", none, older, "bak", older},
        {"cut new file and no backup", cut, none, nullptr, {}},
        {"cut backup and no new file", none, cut, nullptr, {}},
    };
    for (const Case& c : cases) {
        for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
        if (c.temp) writeBytes(path + ".tmp", *c.temp);
        if (c.bak) writeBytes(backup, *c.bak);

        Database db(path);
        DbRecord mine = position({{0, 0}, {1, 1}, {2, 2}});
        db.insertOrMerge(mine);
        ASSERT_EQ(db.load(), c.from != nullptr) << c.name;
        if (!c.from) {
            // Nothing to recover: as with no file at all, the database and the folder stay as they were.
            EXPECT_EQ(db.notices, std::vector<std::string>{}) << c.name;
            EXPECT_EQ(db.count, 1u) << c.name;
            EXPECT_TRUE(db.modified) << c.name;
            EXPECT_FALSE(fs::exists(path)) << c.name;
            EXPECT_EQ(readBytes(path + ".tmp"), c.temp.value_or(Bytes{})) << c.name;
            db.modified = false;
            continue;
        }
        // One notice names the path and the copy that was taken.
        const std::string source = path + (std::string(c.from) == "tmp" ? ".tmp" : ".bak");
        ASSERT_EQ(db.notices.size(), 1u) << c.name;
        const std::string& said = db.notices[0];
        EXPECT_EQ(said.rfind("database " + path + ": ", 0), 0u) << c.name << ": " << said;
        EXPECT_NE(said.find(source), std::string::npos) << c.name << ": " << said;

        Bytes held = countBytes(db.count);
        for (const DbRecord& r : db.records) held.insert(held.end(), r.data(), r.data() + r.size);
        EXPECT_EQ(held, c.loaded) << c.name;
        EXPECT_FALSE(db.modified) << c.name;
        EXPECT_FALSE(db.fileRejected) << c.name;
        // Put back at the path; the backup stays, the new file is used up.
        EXPECT_EQ(readBytes(path), c.loaded) << c.name;
        if (c.bak) {
            EXPECT_EQ(readBytes(backup), *c.bak) << c.name;
        }
        EXPECT_TRUE(strayFiles({"positions.db", "positions.db.bak"}).empty()) << c.name;

        // Saving from there keeps the recovered file as the backup.
        DbRecord more = position({{3, 3}});
        db.insertOrMerge(more);
        ASSERT_TRUE(db.save()) << c.name;
        EXPECT_EQ(readBytes(backup), c.loaded) << c.name;
        Database reread(path);
        ASSERT_TRUE(reread.load()) << c.name;
        EXPECT_EQ(reread.count, db.count) << c.name;
    }
}

// A file at the path is what loads; whatever a save that died left beside it is neither read nor
// kept, and the next save clears it away.
TEST_F(DatabaseFile, LeftoversBesideAPresentFileAreIgnored) {
    writeBytes(path, cat({countBytes(1), CENTRE}));
    writeBytes(path + ".tmp", cat({countBytes(2), CENTRE, PAIR}));
    writeBytes(backup + ".tmp", {1, 2, 3});
    Database db(path);
    ASSERT_TRUE(db.load());
    EXPECT_EQ(db.notices, std::vector<std::string>{});
    EXPECT_EQ(db.count, 1u);
    DbRecord r = position({{7, 7}, {8, 8}, {9, 6}});
    db.insertOrMerge(r);
    ASSERT_TRUE(db.save());
    EXPECT_EQ(readBytes(backup), cat({countBytes(1), CENTRE}));
    EXPECT_EQ(readBytes(path), cat({countBytes(2), CENTRE, bytesOf(db.records[1])}));
    EXPECT_TRUE(strayFiles({"positions.db", "positions.db.bak"}).empty());
}

// The file a path names: its inode, or on Windows its file index.
uint64_t fileIdentity(const std::string& p) {
#ifdef _WIN32
    const HANDLE h = CreateFileA(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return known ? uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow : 0;
#else
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? uint64_t(st.st_ino) : 0;
#endif
}

// The backup is the old file itself, linked under the new name; where links fail, a copy of it.
TEST_F(DatabaseFile, BackupIsTheOldFileLinkedOrCopied) {
    for (const bool links : {true, false}) {
        for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
        filecalls::simulateNoHardLinks(!links);
        writeBytes(path, cat({countBytes(1), CENTRE}));
        writeBytes(backup, countBytes(0));
        const uint64_t old = fileIdentity(path);
        ASSERT_NE(old, 0u);
        Database db(path);
        ASSERT_TRUE(db.load());
        DbRecord r = position({{7, 7}, {8, 8}});
        db.insertOrMerge(r);
        ASSERT_TRUE(db.save()) << links;
        EXPECT_EQ(fileIdentity(backup) == old, links);
        EXPECT_EQ(readBytes(backup), cat({countBytes(1), CENTRE})) << links;
        EXPECT_EQ(readBytes(path), cat({countBytes(2), CENTRE, bytesOf(db.records[1])})) << links;
        EXPECT_TRUE(strayFiles({"positions.db", "positions.db.bak"}).empty()) << links;

        // Recovery from the backup goes the same way.
        fs::remove(path);
        Database again(path);
        ASSERT_TRUE(again.load()) << links;
        EXPECT_EQ(readBytes(path), cat({countBytes(1), CENTRE})) << links;
        EXPECT_EQ(readBytes(backup), cat({countBytes(1), CENTRE})) << links;
    }
    filecalls::simulateNoHardLinks(false);
}

// Switching databases saves the old one first and always opens the new path. Changes that the old
// one's own file cannot take go to a new file in the working folder, in the database format, that
// replaces nothing; the report names it, and nothing is tried again afterwards.
TEST_F(DatabaseFile, SwitchingAlwaysOpensTheNewPathAndRecoversWhatCannotBeSaved) {
    const std::string next = (dir / "next.db").string();
    writeBytes(next, cat({countBytes(1), CENTRE}));

    // None open yet: the new one opens and loads. Changes are saved before the switch.
    std::unique_ptr<Database> current;
    EXPECT_EQ(switchDatabase(current, path).result, SaveResult::SAVED);
    ASSERT_TRUE(current);
    DbRecord r = position({{7, 7}, {8, 8}});
    current->insertOrMerge(r);
    EXPECT_EQ(switchDatabase(current, next).result, SaveResult::SAVED);
    EXPECT_EQ(current->path, next);
    EXPECT_EQ(current->count, 1u);
    Database saved(path);
    ASSERT_TRUE(saved.load());
    EXPECT_EQ(saved.count, 1u);

    const fs::path work = dir / "work";
    const Bytes damaged = cat({countBytes(3), CENTRE, PAIR, {9, 0}});  // two whole records of three
    struct Case {
        const char* name;
        std::string file;   // the database that cannot be saved
        Bytes contents;     // written there first, unless empty
        size_t loaded;      // records it loads
        bool folderGone;    // the working folder is removed too: the recovery file fails as well
    };
    const Case cases[] = {
        {"a damaged file", path, damaged, 2, false},
        {"a folder that does not exist", (dir / "nodir" / "Lost.db").string(), {}, 0, false},
        {"an empty file name", "", {}, 0, false},
        {"both files fail", (dir / "nodir" / "Lost.db").string(), {}, 0, true},
    };
    for (const Case& c : cases) {
#ifdef _WIN32
        // Windows keeps a process's working folder from being removed; the end-to-end suite
        // removes it from outside the program instead.
        if (c.folderGone) continue;
#endif
        fs::remove_all(work);
        test::WorkingFolder here(work);
        if (!c.contents.empty()) writeBytes(c.file, c.contents);
        EXPECT_EQ(switchDatabase(current, c.file).result, SaveResult::SAVED) << c.name;
        EXPECT_EQ(current->count, c.loaded) << c.name;
        DbRecord mine = position({{2, 3}});
        current->insertOrMerge(mine);
        if (c.folderGone) fs::remove_all(work);

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const SaveReport report = switchDatabase(current, next);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
        EXPECT_EQ(current->path, next) << c.name;
        EXPECT_EQ(report.message.rfind("database " + c.file + ": ", 0), 0u) << report.message;
        if (!c.contents.empty()) {
            EXPECT_EQ(readBytes(c.file), c.contents) << c.name;
        }
        if (c.folderGone) {
            EXPECT_EQ(report.result, SaveResult::FAILED) << c.name;
            EXPECT_NE(report.message.find("1 record could not be written to a recovery file"), std::string::npos)
                << report.message;
            continue;
        }
        ASSERT_EQ(report.result, SaveResult::RECOVERED) << c.name << ": " << report.message;
        const fs::path kept = report.recoveryPath;
        std::error_code ec;
        EXPECT_TRUE(fs::equivalent(kept.parent_path(), work, ec)) << kept;
        const std::string base = c.file.empty() ? "database" : fs::path(c.file).filename().string();
        EXPECT_EQ(kept.filename().string().rfind(base + ".recovered-", 0), 0u) << kept;
        EXPECT_NE(report.message.find(report.recoveryPath), std::string::npos) << report.message;
        Database recovered(kept.string());
        ASSERT_TRUE(recovered.load()) << c.name;
        EXPECT_EQ(recovered.count, c.loaded + 1) << c.name;
        EXPECT_TRUE(recovered.contains(mine)) << c.name;
    }

    // Two recoveries of one file in a row get two names, and the second replaces nothing.
    fs::remove_all(work);
    test::WorkingFolder here(work);
    std::vector<fs::path> kept;
    for (int round = 0; round < 2; ++round) {
        switchDatabase(current, path);
        DbRecord mine = position({{round, 1}});
        current->insertOrMerge(mine);
        kept.push_back(switchDatabase(current, next).recoveryPath);
    }
    ASSERT_NE(kept[0], kept[1]);
    Database first(kept[0].string());
    ASSERT_TRUE(first.load());
    EXPECT_EQ(first.count, 3u);
    EXPECT_TRUE(first.contains(position({{0, 1}})));
    EXPECT_FALSE(first.contains(position({{1, 1}})));
    EXPECT_EQ(readBytes(path), damaged);
}

// A database named in any script keeps that name on the disk, in its messages and in the name of
// its recovery file, and the path a message names opens that file again.
TEST_F(DatabaseFile, NamesInAnyScriptKeepOneSpelling) {
    const fs::path work = dir / "work";
    test::WorkingFolder here(work);
    const std::string folder = test::utf8Of(fs::current_path());
    const std::string names[] = {"donn\xc3\xa9" "es.db", "games-\xc4\x81.db", "\xe6\xa3\x8b\xe8\xb0\xb1.db"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        {
            Database db(name);
            DbRecord r = position({{7, 7}});
            db.insertOrMerge(r);
            ASSERT_TRUE(db.save());
        }
        EXPECT_TRUE(fs::exists(work / test::pathOfUtf8(name)));
        Database again(name);
        ASSERT_TRUE(again.load());
        EXPECT_EQ(again.count, 1u);

        // Its folder is missing: the records go to the working folder, under the same name.
        const std::string lost = "nodir/" + name;
        std::unique_ptr<Database> current = std::make_unique<Database>(lost);
        current->load();
        DbRecord mine = position({{2, 3}});
        current->insertOrMerge(mine);
        testing::internal::CaptureStderr();
        const SaveReport report = closeDatabase(current);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(report.result, SaveResult::RECOVERED) << report.message;
        const std::string& kept = report.recoveryPath;
        EXPECT_EQ(kept.rfind(folder, 0), 0u) << kept;
        EXPECT_EQ(std::string(filecalls::fileName(kept)).rfind(name + ".recovered-", 0), 0u) << kept;
        EXPECT_NE(report.message.find("database " + lost + ": "), std::string::npos) << report.message;
        EXPECT_EQ(said, "");  // the report carries the message; the engine tells it
        EXPECT_TRUE(fs::exists(test::pathOfUtf8(kept))) << kept;
        Database recovered(kept);
        ASSERT_TRUE(recovered.load());
        EXPECT_TRUE(recovered.contains(mine));
    }
}

// A read-only database file is read and used but never replaced, on either system and whoever
// runs the program: changes go to a recovery file, and the file, its mark and its folder stay as
// they were. Unchanged, it is left alone without a word; once writable again, it is saved.
TEST_F(DatabaseFile, ReadOnlyFileIsKeptAndChangesGoToARecoveryFile) {
    const fs::path work = dir / "work";
    test::WorkingFolder here(work);
    writeBytes(path, cat({countBytes(1), CENTRE}));
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(path, readOnly);
    const Bytes before = readBytes(path);

    std::unique_ptr<Database> current = std::make_unique<Database>(path);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(current->load());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(current->count, 1u);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(current->save());  // nothing changed
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    DbRecord r = position({{2, 3}, {4, 5}});
    current->insertOrMerge(r);
    EXPECT_TRUE(current->notices.empty());
    EXPECT_FALSE(current->save());
    ASSERT_EQ(current->notices.size(), 1u);
    const std::string& refused = current->notices[0];
    EXPECT_NE(refused.find("database " + path + ": not saved: the file is read-only and is kept as it is"), std::string::npos)
        << refused;
    EXPECT_TRUE(current->modified);

    testing::internal::CaptureStderr();
    const SaveReport report = closeDatabase(current);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(report.result, SaveResult::RECOVERED) << report.message;
    EXPECT_NE(report.message.find("read-only"), std::string::npos) << report.message;
    EXPECT_EQ(said, "");
    Database recovered(report.recoveryPath);
    ASSERT_TRUE(recovered.load());
    EXPECT_EQ(recovered.count, 2u);
    EXPECT_TRUE(recovered.contains(r));

    EXPECT_EQ(readBytes(path), before);
    const fs::perms writeBits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    EXPECT_EQ(fs::status(path).permissions() & writeBits, fs::perms::none);
    EXPECT_TRUE(strayFiles({"positions.db", "work"}).empty());

    // Made writable again, the same changes are saved in place.
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    Database writable(path);
    ASSERT_TRUE(writable.load());
    writable.insertOrMerge(r);
    EXPECT_TRUE(writable.save());
    Database reread(path);
    ASSERT_TRUE(reread.load());
    EXPECT_EQ(reread.count, 2u);
}
