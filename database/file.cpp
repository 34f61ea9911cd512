// The database file: a little-endian 32-bit record count, then the record blocks back to back.
// No magic number, version or checksum, so the reader checks every size before it trusts it.
//
// The path names a complete file at every moment, whenever the process dies: a save writes the new
// contents to path + ".tmp" and syncs them, keeps the old file as path + ".bak" (a hard link, or a
// synced copy where links fail, put in place by one rename), and then renames the new file over
// the path in one step. When the path is missing at load, the newest complete one of the finished
// new file and the backup is loaded and put back at the path. Records that cannot be written to
// the path (a file there that did not load, a read-only file, a missing folder, a full disk) go
// to a new recovery file in the working folder instead, in the same format.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "database/database.h"
#include "database/file_calls.h"

namespace quoril {

namespace {

bool entryExists(const std::string& path) { return filecalls::exists(path.c_str()); }

// Buffered reads from a descriptor; readExact fails on a short read or an error.
struct FileReader {
    int fd;
    uint8_t buffer[1 << 16];
    size_t begin = 0, end = 0;
    int error = 0;

    explicit FileReader(int f) : fd(f) {}

    bool readExact(uint8_t* out, size_t n) {
        while (n > 0) {
            if (begin == end && !refill()) return false;
            const size_t take = std::min(n, end - begin);
            std::memcpy(out, buffer + begin, take);
            begin += take;
            out += take;
            n -= take;
        }
        return true;
    }

    bool atEnd() { return begin == end && !refill() && error == 0; }

    bool refill() {
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                begin = 0;
                end = size_t(got);
                return true;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) error = errno;
            return false;
        }
    }
};

// Buffered writes to a descriptor; the first failure sticks and later writes are dropped.
struct FileWriter {
    int fd;
    uint8_t buffer[1 << 16];
    size_t used = 0;
    int error = 0;

    explicit FileWriter(int f) : fd(f) {}

    void write(const uint8_t* data, size_t n) {
        if (n >= sizeof buffer) {
            flush();
            writeAll(data, n);
            return;
        }
        if (used + n > sizeof buffer) flush();
        std::memcpy(buffer + used, data, n);
        used += n;
    }

    void flush() {
        writeAll(buffer, used);
        used = 0;
    }

    void writeAll(const uint8_t* data, size_t n) {
        while (n > 0 && error == 0) {
            const ssize_t put = filecalls::write(fd, data, n);
            if (put > 0) {
                data += put;
                n -= size_t(put);
            } else if (put < 0 && errno != EINTR) {
                error = errno;
            } else if (put == 0) {
                error = EIO;
            }
        }
    }
};

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) filecalls::close(fd);
    }
    // Closes now and gives the result, which a written file must not ignore.
    int closeNow() {
        const int f = fd;
        fd = -1;
        return filecalls::close(f) == 0 ? 0 : errno;
    }
};

// What a database file holds, as far as it could be read.
struct FileContents {
    std::vector<DbRecord> records;
    uint32_t announced = 0;        // the count field
    const char* failure = nullptr; // why reading stopped before the announced count; none when it did not
    int error = 0;
    bool trailing = false; // bytes after the last record
    bool empty = false;    // not a byte: a file made for a new database, which holds nothing to lose
};

FileContents readContents(int fd) {
    FileContents c;
    FileReader in(fd);
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Only a plain file: a device that reads as empty (/dev/null) must never be replaced.
    c.empty = regular && in.atEnd();
    uint8_t head[4];
    if (!in.readExact(head, 4)) {
        c.failure = "shorter than its record count";
        c.error = in.error;
        return c;
    }
    const uint32_t n = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
    c.announced = n;
    // The count is untrusted: reserve no more than the file could hold (4 bytes per record at
    // least), and past a million records let the array grow as records actually arrive.
    if (regular && st.st_size > 4)
        c.records.reserve(std::min<uint64_t>({n, uint64_t(st.st_size - 4) / 4, 1u << 20}));

    uint8_t bytes[DB_LOAD_BUFFER_SIZE];
    for (uint32_t i = 0; i < n; ++i) {
        if (!in.readExact(bytes, 2)) {
            c.failure = "truncated record";
            break;
        }
        const uint64_t keyLen = readU16(bytes);
        if (keyLen + 4 > DB_LOAD_BUFFER_SIZE) {
            c.failure = "record larger than 1024 bytes";
            break;
        }
        if (!in.readExact(bytes + 2, keyLen + 2)) {
            c.failure = "truncated record";
            break;
        }
        const uint64_t valueLen = readU16(bytes + 2 + keyLen);
        const uint64_t size = keyLen + valueLen + 4;
        if (size > DB_LOAD_BUFFER_SIZE) {
            c.failure = "record larger than 1024 bytes";
            break;
        }
        if (!in.readExact(bytes + 4 + keyLen, valueLen)) {
            c.failure = "truncated record";
            break;
        }
        c.records.emplace_back(bytes, size);
    }
    c.error = in.error;
    if (!c.failure) c.trailing = !in.atEnd();
    return c;
}

// Files written by other tools may be out of key order; lookups and saves need the order, and a
// stable sort keeps equal keys side by side in file order.
void sortRecords(std::vector<DbRecord>& records) {
    if (!std::is_sorted(records.begin(), records.end())) std::stable_sort(records.begin(), records.end());
}

// Makes the renames durable; a directory that cannot be synced costs durability, not data.
void syncDirectoryOf(const std::string& path) {
    const std::string dir = filecalls::folderOf(path);
    const int fd = filecalls::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    filecalls::fsync(fd);
    filecalls::close(fd);
}

// A synced copy of the file from under the new name to; false with err set on failure.
bool copyFile(const std::string& from, const std::string& to, int& err) {
    Descriptor in{filecalls::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return err = errno, false;
    Descriptor out{filecalls::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666)};
    if (out.fd < 0) return err = errno, false;
    FileReader reader(in.fd);
    FileWriter writer(out.fd);
    while (reader.refill()) writer.write(reader.buffer, reader.end);
    writer.flush();
    err = reader.error ? reader.error : writer.error;
    if (!err && filecalls::fsync(out.fd) != 0) err = errno;
    const int closed = out.closeNow();
    if (!err) err = closed;
    return err == 0;
}

// Puts the file from under the name to as well, replacing whatever is there in one step: a hard
// link where the file system has them, else a synced copy; scratch is the name used on the way.
bool placeCopy(const std::string& from, const std::string& to, const std::string& scratch, int& err) {
    filecalls::unlink(scratch.c_str()); // left over by a run that died here; usually missing
    if (filecalls::link(from.c_str(), scratch.c_str()) != 0 && !copyFile(from, scratch, err)) {
        filecalls::unlink(scratch.c_str());
        return false;
    }
    if (filecalls::rename(scratch.c_str(), to.c_str()) != 0) {
        err = errno;
        filecalls::unlink(scratch.c_str());
        return false;
    }
    return true;
}

std::string failureText(const char* what, int err) {
    std::string text = what;
    if (err) text += std::string(": ") + std::strerror(err);
    return text;
}

// The count and the record blocks to an open file, synced and closed; 0 or the first error.
int writeRecords(Descriptor& file, const std::vector<DbRecord>& records, uint32_t count) {
    FileWriter out(file.fd);
    const uint8_t head[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)};
    out.write(head, 4);
    for (const DbRecord& r : records) out.write(r.data(), r.size);
    out.flush();
    int err = out.error;
    if (!err && filecalls::fsync(file.fd) != 0) err = errno;
    const int closed = file.closeNow();
    return err ? err : closed;
}

// The first part of a recovery file's name: the database's file name without its folders, so
// that it lands in the working folder whatever the path, kept short enough for the suffix (and
// cut between characters, so that the name keeps its spelling).
std::string recoveryBase(const std::string& path) {
    std::string name(filecalls::fileName(path));
    if (name.empty() || name == "." || name == "..") name = "database";
    return filecalls::cutToBytes(std::move(name), 200);
}

// "-20250131-235959" in UTC: the standard library gives it on every system.
std::string timeStamp() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char text[32];
    std::snprintf(text, sizeof text, "-%04d%02u%02u-%02d%02d%02d", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()),
                  int(time.seconds().count()));
    return text;
}

// Writes the records in the database format to a new file in the working folder, created
// exclusively so that it replaces nothing: the base name, ".recovered" and the time, then a
// counter while such a file exists. name is the file's full path, or why tells what failed.
bool writeRecoveryFile(const std::vector<DbRecord>& records, const std::string& path, std::string& name,
                       std::string& why) {
    const std::string stem = recoveryBase(path) + ".recovered" + timeStamp();
    for (int n = 1; n <= 1000; ++n) {
        const std::string candidate = n == 1 ? stem : stem + "-" + std::to_string(n);
        Descriptor file{filecalls::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
        if (file.fd < 0) {
            const int err = errno;
            if (err == EEXIST) continue;
            why = failureText(("cannot create " + candidate).c_str(), err);
            return false;
        }
        const int err = writeRecords(file, records, uint32_t(records.size()));
        if (err) {
            filecalls::unlink(candidate.c_str());
            why = failureText(("writing " + candidate + " failed").c_str(), err);
            return false;
        }
        syncDirectoryOf(candidate);
        name = filecalls::absolutePath(candidate);
        return true;
    }
    why = "every name tried for a recovery file exists: " + stem + "...";
    return false;
}

} // namespace

Database::~Database() { save(); }

void Database::note(const char* what, int err) { notices.push_back("database " + path + ": " + failureText(what, err)); }

bool Database::load() {
    Descriptor file{filecalls::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        const int err = errno;
        // Something there that cannot be read must not be replaced by this run's records.
        fileRejected = entryExists(path);
        if (fileRejected) {
            note("cannot be opened; it will not be overwritten, and changes go to a recovery file", err);
            return false;
        }
        return recoverMissingFile();
    }

    FileContents c = readContents(file.fd);
    records = std::move(c.records);
    count = uint32_t(records.size());
    modified = false;
    sortRecords(records);

    // An empty file at the path is an empty database (made with touch, say), saved in place like
    // any other. An empty new file beside a missing path is still no copy to recover from.
    if (c.failure && !c.empty) {
        fileRejected = true;
        char what[200];
        std::snprintf(what, sizeof what, "%s after %u of %u records; kept what loaded, the file will not be overwritten and changes go to a recovery file",
                      c.failure, count, c.announced);
        note(what, c.error);
        return false;
    }
    fileRejected = false;
    return true;
}

bool Database::recoverMissingFile() {
    // A finished new file is newer than the backup: its save died before or at the rename that
    // would have put it in place. Either counts only when every announced record is there and
    // nothing follows them.
    const std::string temp = path + ".tmp";
    const std::string backup = path + ".bak";
    for (const std::string& from : {temp, backup}) {
        Descriptor file{filecalls::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
        if (file.fd < 0) continue;
        FileContents c = readContents(file.fd);
        if (c.failure || c.trailing) continue;

        int err = 0;
        bool putBack;
        if (from == temp) {
            putBack = filecalls::rename(temp.c_str(), path.c_str()) == 0;
            if (!putBack) err = errno;
        } else {
            putBack = placeCopy(backup, path, temp, err);
        }
        if (putBack) syncDirectoryOf(path);

        records = std::move(c.records);
        count = uint32_t(records.size());
        sortRecords(records);
        fileRejected = false;
        // Not put back: the next save writes the path.
        modified = !putBack;
        char what[200];
        std::snprintf(what, sizeof what, "missing; loaded %u records from the newest complete copy %s%s", count,
                      from.c_str(), putBack ? " and put it back in place" : ", which could not be put back");
        note(what, putBack ? 0 : err);
        return true;
    }
    return false;
}

bool Database::save() {
    std::string why;
    if (trySave(why)) return true;
    if (!why.empty()) note(why.c_str());
    return false;
}

bool Database::write() {
    std::string why;
    if (tryWrite(why)) return true;
    note(why.c_str());
    return false;
}

bool Database::trySave(std::string& why) {
    // A database without a path has no file to fail on.
    if (path.empty()) return false;
    if (!isSorted()) {
        if (modified) why = "not saved: the records are out of key order";
        return false;
    }
    return tryWrite(why);
}

bool Database::tryWrite(std::string& why) {
    if (!modified) return true;
    if (fileRejected && entryExists(path)) {
        why = "not saved: the file there did not load and is kept as it is";
        return false;
    }
    // Whoever made the file read-only wants it kept as it is, even where the rename could go
    // through (Linux, or root).
    if (filecalls::readOnly(path.c_str())) {
        why = "not saved: the file is read-only and is kept as it is";
        return false;
    }

    const std::string temp = path + ".tmp";
    const std::string backup = path + ".bak";
    {
        Descriptor file{filecalls::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666)};
        if (file.fd < 0) {
            why = failureText("not saved: cannot create the temporary file", errno);
            return false;
        }
        const int err = writeRecords(file, records, count);
        if (err) {
            filecalls::unlink(temp.c_str());
            why = failureText("not saved: writing the temporary file failed", err);
            return false;
        }
    }

    // The old file stays at the path while its backup is made, and the rename then swaps the new
    // one in: there is no moment without a complete file at the path.
    int err = 0;
    if (entryExists(path) && !placeCopy(path, backup, backup + ".tmp", err)) {
        filecalls::unlink(temp.c_str());
        why = failureText("not saved: cannot keep the old file as .bak", err);
        return false;
    }
    if (filecalls::rename(temp.c_str(), path.c_str()) != 0) {
        err = errno;
        filecalls::unlink(temp.c_str());
        why = failureText("not saved: cannot move the new file into place", err);
        return false;
    }
    syncDirectoryOf(path);
    modified = false;
    return true;
}

SaveReport Database::saveOrRecover() {
    std::string why;
    // Nothing unsaved (a refusal without changes) is nothing lost.
    if (trySave(why) || !modified) return {};
    if (why.empty()) why = "not saved: it has no file name";

    SaveReport r;
    const size_t n = records.size();
    const std::string counted = std::to_string(n) + (n == 1 ? " record" : " records");
    std::string name, failure;
    if (writeRecoveryFile(records, path, name, failure)) {
        modified = false;
        r.result = SaveResult::RECOVERED;
        r.recoveryPath = name;
        r.message = "database " + path + ": " + why + "; its " + counted + (n == 1 ? " is in " : " are in ") + name;
    } else {
        r.result = SaveResult::FAILED;
        r.message = "database " + path + ": " + why + "; its " + counted +
                    " could not be written to a recovery file in the working folder either: " + failure;
    }
    return r;
}

} // namespace quoril
