#include "database/file_calls.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace quoril::filecalls {

namespace {

std::atomic<uint64_t> calls{0};
std::atomic<int64_t> killAt{-1};
std::atomic<bool> noHardLinks{false};

// One relaxed increment and a compare: nothing a save would notice.
void count() {
    const uint64_t n = calls.fetch_add(1, std::memory_order_relaxed);
    const int64_t at = killAt.load(std::memory_order_relaxed);
    if (at >= 0 && n == uint64_t(at)) ::kill(::getpid(), SIGKILL);
}

} // namespace

int open(const char* path, int flags, mode_t mode) {
    count();
    return ::open(path, flags, mode);
}

ssize_t write(int fd, const void* data, size_t n) {
    count();
    return ::write(fd, data, n);
}

int fsync(int fd) {
    count();
    return ::fsync(fd);
}

int close(int fd) {
    count();
    return ::close(fd);
}

int link(const char* from, const char* to) {
    count();
    if (noHardLinks.load(std::memory_order_relaxed)) {
        errno = EPERM;
        return -1;
    }
    return ::link(from, to);
}

int rename(const char* from, const char* to) {
    count();
    return ::rename(from, to);
}

int unlink(const char* path) {
    count();
    return ::unlink(path);
}

void armKill(int64_t index) {
    killAt.store(-1, std::memory_order_relaxed);
    calls.store(0, std::memory_order_relaxed);
    killAt.store(index, std::memory_order_relaxed);
}

uint64_t callsSinceArming() { return calls.load(std::memory_order_relaxed); }

void simulateNoHardLinks(bool on) { noHardLinks.store(on, std::memory_order_relaxed); }

} // namespace quoril::filecalls
