// The database file: a little-endian 32-bit record count, then the record blocks back to back.
// No magic number, version or checksum, so the reader checks every size before it trusts it.
// Saving never leaves the only good copy at risk: the new contents go to a temporary file beside
// the old one and are synced; only then does the old file become path + ".bak" and the new one path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "database/database.h"

namespace quoril {

namespace {

// Failures go to standard error: standard output belongs to the protocol.
void report(const std::string& path, const char* what, int err = 0) {
    if (err) std::fprintf(stderr, "database %s: %s: %s\n", path.c_str(), what, std::strerror(err));
    else std::fprintf(stderr, "database %s: %s\n", path.c_str(), what);
}

bool entryExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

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
            const ssize_t put = ::write(fd, data, n);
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
        if (fd >= 0) ::close(fd);
    }
};

// Makes the renames durable; a directory that cannot be synced costs durability, not data.
void syncDirectoryOf(const std::string& path) {
    const std::string dir = std::filesystem::path(path).parent_path().string();
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

Database::~Database() { save(); }

bool Database::load() {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        const int err = errno;
        // Something there that cannot be read must not be replaced by this run's records.
        fileRejected = entryExists(path);
        if (fileRejected) report(path, "cannot be opened and will not be overwritten", err);
        return false;
    }

    records.clear();
    count = 0;
    modified = false;

    FileReader in(file.fd);
    const char* failure = nullptr;
    uint8_t head[4];
    uint32_t n = 0;
    if (!in.readExact(head, 4)) {
        failure = "shorter than its record count";
    } else {
        n = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
        // The count is untrusted: reserve no more than the file could hold (4 bytes per record at
        // least), and past a million records let the array grow as records actually arrive.
        struct stat st;
        if (::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 4)
            records.reserve(std::min<uint64_t>({n, uint64_t(st.st_size - 4) / 4, 1u << 20}));
    }

    uint8_t bytes[DB_LOAD_BUFFER_SIZE];
    for (uint32_t i = 0; !failure && i < n; ++i) {
        if (!in.readExact(bytes, 2)) {
            failure = "truncated record";
            break;
        }
        const uint64_t keyLen = readU16(bytes);
        if (keyLen + 4 > DB_LOAD_BUFFER_SIZE) {
            failure = "record larger than 1024 bytes";
            break;
        }
        if (!in.readExact(bytes + 2, keyLen + 2)) {
            failure = "truncated record";
            break;
        }
        const uint64_t valueLen = readU16(bytes + 2 + keyLen);
        const uint64_t size = keyLen + valueLen + 4;
        if (size > DB_LOAD_BUFFER_SIZE) {
            failure = "record larger than 1024 bytes";
            break;
        }
        if (!in.readExact(bytes + 4 + keyLen, valueLen)) {
            failure = "truncated record";
            break;
        }
        records.emplace_back(bytes, size);
        ++count;
    }

    // Files written by other tools may be out of key order; lookups and saves need the order,
    // and a stable sort keeps equal keys side by side in file order.
    if (!std::is_sorted(records.begin(), records.end())) std::stable_sort(records.begin(), records.end());

    if (failure) {
        fileRejected = true;
        char what[160];
        std::snprintf(what, sizeof what, "%s after %u of %u records; kept what loaded, the file will not be overwritten",
                      failure, count, n);
        report(path, what, in.error);
        return false;
    }
    fileRejected = false;
    return true;
}

bool Database::save() {
    // A database without a path has no file to fail on.
    if (path.empty()) return false;
    if (!isSorted()) {
        if (modified) report(path, "not saved: the records are out of key order");
        return false;
    }
    return write();
}

bool Database::write() {
    if (!modified) return true;
    if (fileRejected && entryExists(path)) {
        report(path, "not saved: the file there did not load; move it aside to save");
        return false;
    }

    const std::string temp = path + ".tmp";
    const std::string backup = path + ".bak";
    Descriptor file{::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666)};
    if (file.fd < 0) {
        report(path, "not saved: cannot create the temporary file", errno);
        return false;
    }

    FileWriter out(file.fd);
    uint8_t head[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)};
    out.write(head, 4);
    for (const DbRecord& r : records) out.write(r.data(), r.size);
    out.flush();
    int err = out.error;
    if (!err && ::fsync(file.fd) != 0) err = errno;
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0 && !err) err = errno;
    if (err) {
        ::unlink(temp.c_str());
        report(path, "not saved: writing the temporary file failed", err);
        return false;
    }

    // rename replaces an older backup in one step.
    const bool hadFile = entryExists(path);
    if (hadFile && ::rename(path.c_str(), backup.c_str()) != 0) {
        err = errno;
        ::unlink(temp.c_str());
        report(path, "not saved: cannot move the old file to .bak", err);
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        err = errno;
        if (hadFile) ::rename(backup.c_str(), path.c_str()); // put the old file back
        ::unlink(temp.c_str());
        report(path, "not saved: cannot move the new file into place", err);
        return false;
    }
    syncDirectoryOf(path);
    modified = false;
    return true;
}

} // namespace quoril
