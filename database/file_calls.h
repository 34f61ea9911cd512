// The file-system calls of the database file, in one place so that a crash test can stop the
// process at any one of them. Every call below counts; reads do not, since they change nothing.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace quoril::filecalls {

int open(const char* path, int flags, mode_t mode = 0);
ssize_t write(int fd, const void* data, size_t n);
int fsync(int fd);
int close(int fd);
int link(const char* from, const char* to);
int rename(const char* from, const char* to);
int unlink(const char* path);

// Crash testing: the call with the given index, counted from 0 at this arming, kills the process
// with SIGKILL before it is made. A negative index disarms.
void armKill(int64_t index);
// Calls counted since the last arming (or since the start).
uint64_t callsSinceArming();
// Every link fails with EPERM while this is on, as on a file system without hard links.
void simulateNoHardLinks(bool on);

} // namespace quoril::filecalls
