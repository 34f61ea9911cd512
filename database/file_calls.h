// The file-system calls of the database file, in one place so that a crash test can stop the
// process at any one of them. Every call below counts; reads do not, since they change nothing.
//
// On Windows the same calls keep the same meaning: open gives a C runtime descriptor in binary
// mode over a handle that others may read, write and rename; fsync is FlushFileBuffers; link is
// CreateHardLinkW; rename replaces the target in one step (MoveFileExW, write-through), as the
// POSIX rename does. Paths are UTF-8, or the ANSI code page when they are not valid UTF-8.
//
// A path keeps one spelling from the protocol to the disk and back into every message: the
// conversions to and from the system's own form of a name happen here only, and nothing else
// turns a path into a std::filesystem::path (whose narrow form on Windows is not UTF-8).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
// Whether the file at the path is marked read-only: no write permission bit at all on Linux, the
// read-only attribute on Windows (which Wine shows for a file without write bits). Decided by the
// mark alone, so that a process that could write anyway (root) keeps the file as well. Not counted.
bool readOnly(const char* path);

// The last part of a path: what follows the last folder separator ('/'; on Windows '\\' and
// a drive's ':' too). Empty for a path that ends in a separator.
std::string_view fileName(std::string_view path);
// The folder part of a path, for opening the folder itself: "." when there is none.
std::string folderOf(std::string_view path);
// The path with the working folder put in front when it is relative, in the path's own spelling.
// The path itself when the working folder cannot be read.
std::string absolutePath(const std::string& path);
// At most max bytes of the text, cut before a UTF-8 character that would not fit whole.
std::string cutToBytes(std::string text, size_t max);

#ifdef _WIN32
// A path as Windows takes it: read as UTF-8, or in the ANSI code page when it is not valid UTF-8.
std::wstring widePath(const char* path);
// Wide text (a name from the system, a command-line word) as UTF-8; an unpaired surrogate
// becomes U+FFFD.
std::string utf8FromWide(const wchar_t* text);
#endif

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
