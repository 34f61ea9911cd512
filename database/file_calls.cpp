/*
 * Routes the database's file-system calls through one place so that a crash test can end the
 * process at a chosen call. Each of open, write, fsync, close, link, rename and unlink first runs
 * count(), which numbers the call in a shared atomic counter and kills the process when that
 * number equals the armed index; armKill resets the counter and sets the index. On POSIX the calls
 * pass straight to the system; on Windows UTF-8 or ANSI paths become wide strings and Win32 errors
 * become errno values. The path helpers are shared by both.
 */
#include "database/file_calls.h"

#ifdef _WIN32
#include <windows.h>

#include <io.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace quoril::filecalls {

namespace {

// Calls counted since the last arming; fetch_add hands out the value before the increment, so the
// first call after arming is number 0.
std::atomic<uint64_t> calls{0};
// The call number to kill at, or -1 when disarmed.
std::atomic<int64_t> killAt{-1};
std::atomic<bool> noHardLinks{false};

// Ends the process at once, with no destructors and no buffer flushes, as a real crash would;
// SIGKILL cannot be caught.
void killNow() {
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), KILLED_EXIT_CODE);
#else
    ::kill(::getpid(), SIGKILL);
#endif
}

// One relaxed increment and a compare: nothing a save would notice.
void count() {
    // Example: after armKill(2), calls 0 and 1 go through and call 2 kills the process before its
    // real call is made.
    const uint64_t n = calls.fetch_add(1, std::memory_order_relaxed);
    const int64_t at = killAt.load(std::memory_order_relaxed);
    if (at >= 0 && n == uint64_t(at)) killNow();
}

#ifdef _WIN32

// The path read as UTF-8, or in the ANSI code page when it is not valid UTF-8; used tells which.
std::wstring decodePath(const char* path, UINT& used) {
    // UTF-8 is tried first with MB_ERR_INVALID_CHARS, so invalid UTF-8 makes the size query return
    // 0 and the loop moves on to the ANSI code page; with length -1 the count includes the
    // terminating zero.
    for (const UINT codePage : {UINT(CP_UTF8), UINT(CP_ACP)}) {
        const DWORD strict = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int n = MultiByteToWideChar(codePage, strict, path, -1, nullptr, 0);
        if (n <= 0) continue;
        std::wstring wide(size_t(n), L'\0');
        MultiByteToWideChar(codePage, strict, path, -1, wide.data(), n);
        wide.pop_back();  // the terminating zero
        used = codePage;
        return wide;
    }
    // Neither code page decoded the path: an empty wide name, spelled as UTF-8.
    used = CP_UTF8;
    return std::wstring();
}

// Empty on failure; absolutePath takes an empty result as a failed conversion.
std::string encodeWide(const wchar_t* text, UINT codePage) {
    const int n = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string narrow(size_t(n), '\0');
    WideCharToMultiByte(codePage, 0, text, -1, narrow.data(), n, nullptr, nullptr);
    narrow.pop_back();
    return narrow;
}

// Error codes without a listed counterpart become EIO.
int errnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return EPERM;
    default: return EIO;
    }
}

// Follows the POSIX convention: errno set, -1 returned.
int failWith(DWORD error) {
    errno = errnoOf(error);
    return -1;
}

#endif

} // namespace

std::string_view fileName(std::string_view path) {
#ifdef _WIN32
    // A drive's colon ("C:games.db") ends the root; a colon further on is no separator.
    const size_t cut = path.find_last_of("/\\");
    // No separator but a drive colon: "C:games.db" gives "games.db".
    if (cut == std::string_view::npos && path.size() >= 2 && path[1] == ':') return path.substr(2);
#else
    const size_t cut = path.rfind('/');
#endif
    // A path ending in a separator gives an empty name.
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string folderOf(std::string_view path) {
    const std::string_view name = fileName(path);
    // The folder keeps its trailing separator here: "/data/x.db" gives "/data/", then "/data";
    // "/x.db" gives "/", kept as the root; "x.db" gives ".".
    std::string_view folder = path.substr(0, path.size() - name.size());
    if (folder.empty()) return ".";
    // The separator goes, except where it is the root itself ("/", "C:\\").
    const bool root = folder.size() == 1 || (folder.size() == 3 && folder[1] == ':');
    if (!root && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
    return std::string(folder);
}

std::string cutToBytes(std::string text, size_t max) {
    if (text.size() <= max) return text;
    size_t end = max;
    // Back over continuation bytes (10xxxxxx) to the start of the character that did not fit.
    while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

#ifdef _WIN32

std::wstring widePath(const char* path) {
    UINT used;
    return decodePath(path, used);
}

std::string utf8FromWide(const wchar_t* text) { return encodeWide(text, CP_UTF8); }

std::string absolutePath(const std::string& path) {
    UINT used;
    const std::wstring wide = decodePath(path.c_str(), used);
    // The first call returns the buffer size needed, terminator included; the second returns the
    // length without it, so got >= n means the result grew between the calls.
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(size_t(n), L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) return path;
    full.resize(got);
    // Back in the spelling the path came in.
    const std::string spelled = encodeWide(full.c_str(), used);
    return spelled.empty() ? path : spelled;
}

bool readOnly(const char* path) {
    const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
           !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int open(const char* path, int flags, mode_t) {
    count();
    // Directories cannot be opened here, so syncDirectoryOf stops at its failed open.
    if (flags & O_DIRECTORY) {
        errno = EISDIR;
        return -1;
    }
    const std::wstring wide = widePath(path);
    const int access = flags & (_O_WRONLY | _O_RDWR);
    const DWORD desired = access == _O_WRONLY ? GENERIC_WRITE
                          : access == _O_RDWR ? GENERIC_READ | GENERIC_WRITE
                                              : GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    // With O_CREAT and O_EXCL an existing file fails with ERROR_FILE_EXISTS, mapped to EEXIST,
    // which the recovery-file loop treats as a taken name.
    if ((flags & _O_CREAT) && (flags & _O_EXCL)) disposition = CREATE_NEW;
    else if ((flags & _O_CREAT) && (flags & _O_TRUNC)) disposition = CREATE_ALWAYS;
    else if (flags & _O_CREAT) disposition = OPEN_ALWAYS;
    else if (flags & _O_TRUNC) disposition = TRUNCATE_EXISTING;
    // Shared for deleting too: a file still open here may be renamed or replaced, as on Linux.
    HANDLE h = CreateFileW(wide.c_str(), desired, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failWith(GetLastError());
    // On success the descriptor owns the handle and _close releases it; on failure the handle is
    // closed here. _O_BINARY stops newline translation.
    const int fd = _open_osfhandle(intptr_t(h), (flags & (_O_WRONLY | _O_RDWR | _O_APPEND)) | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

ssize_t write(int fd, const void* data, size_t n) {
    count();
    // _write takes an unsigned count and returns int, so larger writes are clamped to INT_MAX and
    // the caller's loop writes the rest.
    return ::_write(fd, data, unsigned(n > INT_MAX ? INT_MAX : n));
}

int fsync(int fd) {
    count();
    const HANDLE h = HANDLE(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    return FlushFileBuffers(h) ? 0 : failWith(GetLastError());
}

int close(int fd) {
    count();
    return ::_close(fd);
}

int link(const char* from, const char* to) {
    count();
    if (noHardLinks.load(std::memory_order_relaxed)) {
        errno = EPERM;
        return -1;
    }
    // CreateHardLinkW takes the new name first, the reverse of link's argument order.
    return CreateHardLinkW(widePath(to).c_str(), widePath(from).c_str(), nullptr) ? 0 : failWith(GetLastError());
}

int rename(const char* from, const char* to) {
    count();
    // MOVEFILE_REPLACE_EXISTING makes the rename replace the target, as POSIX rename does.
    const BOOL moved = MoveFileExW(widePath(from).c_str(), widePath(to).c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    return moved ? 0 : failWith(GetLastError());
}

int unlink(const char* path) {
    count();
    return DeleteFileW(widePath(path).c_str()) ? 0 : failWith(GetLastError());
}

bool exists(const char* path) {
    if (GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = GetLastError();
    // Something there that cannot be looked at still counts as there.
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_INVALID_NAME;
}

#else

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

bool exists(const char* path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link still counts as present.
    return ::lstat(path, &st) == 0;
}

bool readOnly(const char* path) {
    struct stat st;
    // stat follows links; a missing file or a folder is never read-only, and the file counts as
    // read-only only when all three write bits are clear.
    return ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::string folder(256, '\0');
    // The buffer doubles for as long as getcwd reports ERANGE; any other failure returns the path
    // unchanged.
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) return path;
        folder.resize(folder.size() * 2);
    }
    folder.resize(std::strlen(folder.c_str()));
    if (folder.back() != '/') folder += '/';
    return folder + path;
}

#endif

void armKill(int64_t index) {
    // Disarming first keeps a counted call on another thread from comparing the reset counter
    // against the old index.
    killAt.store(-1, std::memory_order_relaxed);
    calls.store(0, std::memory_order_relaxed);
    killAt.store(index, std::memory_order_relaxed);
}

uint64_t callsSinceArming() { return calls.load(std::memory_order_relaxed); }

void simulateNoHardLinks(bool on) { noHardLinks.store(on, std::memory_order_relaxed); }

} // namespace quoril::filecalls
