// The file-system calls of the database file, in one place so that a crash test can stop the
// process at any one of them. Every call below counts; reads do not, since they change nothing.
//
// On Windows the same calls keep the same meaning: open gives a C runtime descriptor in binary
// mode over a handle that others may read, write and rename; fsync is FlushFileBuffers; link is
// CreateHardLinkW; rename replaces the target in one step (MoveFileExW, write-through), as the
// POSIX rename does. Paths are UTF-8, or the ANSI code page when they are not valid UTF-8.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <fcntl.h>
// Flags with no Windows counterpart: handles are not inherited anyway, and a directory cannot be
// opened (Windows needs no directory sync: the write-through rename is durable).
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0x200000
#endif
#endif

namespace quoril::filecalls {

int open(const char* path, int flags, mode_t mode = 0);
ssize_t write(int fd, const void* data, size_t n);
int fsync(int fd);
int close(int fd);
int link(const char* from, const char* to);
int rename(const char* from, const char* to);
int unlink(const char* path);

// Whether anything (a file, a folder, a link) stands at the path; not counted.
bool exists(const char* path);

// Crash testing: the call with the given index, counted from 0 at this arming, kills the process
// before it is made (SIGKILL; on Windows TerminateProcess with KILLED_EXIT_CODE). A negative index
// disarms.
void armKill(int64_t index);
constexpr unsigned KILLED_EXIT_CODE = 137;
// Calls counted since the last arming (or since the start).
uint64_t callsSinceArming();
// Every link fails with EPERM while this is on, as on a file system without hard links.
void simulateNoHardLinks(bool on);

} // namespace quoril::filecalls
