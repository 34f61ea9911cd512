/*
 * Turns log calls into dated records and appends each one to a file named after the current day,
 * optionally echoing it on standard error. logPrintf builds the "file:line, function(): text"
 * message in a fixed buffer; logFormat adds the local time with milliseconds and the level name;
 * writeLogLine echoes the record, then appends it under logMutex. initLog sets the level and
 * folder globals, so it must run before other threads log.
 */
#include "frontend/log.h"

#ifdef _WIN32
#include <windows.h>

#include <direct.h>
#include <io.h>
#else
#include <unistd.h>
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "frontend/text.h"

namespace quoril {

int logLevel = LOG_INFO;
bool logEcho = false;
std::string logFolder = "./log/";
std::mutex logMutex;

namespace {

constexpr size_t MESSAGE_CAPACITY = 1024;
// The prefix is always 34 bytes (19 date, 15 for ".mmm [LEVEL ]: "), leaving 1089 bytes for the
// message, so any message up to 1023 bytes fits whole.
constexpr size_t RECORD_CAPACITY = 1124;  // newline included

#ifndef _WIN32
// Console attributes as terminal colours: 9 bright blue, 11 bright cyan, 2 green, 14 bright
// yellow, 12 bright red, 13 bright magenta, 15 bright white.
const char* ansiColour(int attribute) {
    switch (attribute) {
    case 9: return "\x1b[94m";
    case 11: return "\x1b[96m";
    case 2: return "\x1b[32m";
    case 14: return "\x1b[93m";
    case 12: return "\x1b[91m";
    case 13: return "\x1b[95m";
    case 15: return "\x1b[97m";
    default: return "";
    }
}
#endif

void localTime(time_t seconds, tm& local) {
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
}

// The echo on standard error, in the level's colour when it is a console or a terminal.
void echoRecord(std::string_view record, int level) {
#ifdef _WIN32
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // Level -1 from writeLogLine's default, or a redirected stderr, gives plain text.
    const bool coloured = level >= 0 && console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode);
    // Flushed before the attribute changes so earlier buffered output keeps its own colour.
    std::fflush(stderr);
    if (coloured) SetConsoleTextAttribute(console, WORD(logLevelAttribute(level)));
    std::fprintf(stderr, "%.*s", int(record.size()), record.data());
    std::fflush(stderr);
    if (coloured) SetConsoleTextAttribute(console, 7);  // the console's normal attribute
#else
    // A non-terminal gets no escape codes, and no reset is appended when the colour is empty.
    const char* colour = level >= 0 && isatty(STDERR_FILENO) ? ansiColour(logLevelAttribute(level)) : "";
    std::fprintf(stderr, "%s%.*s%s", colour, int(record.size()), record.data(), *colour ? "\x1b[0m" : "");
#endif
}

int openForAppend(const std::string& path) {
#ifdef _WIN32
    return ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
#endif
}

void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // A write interrupted by a signal is retried; zero or any other error drops the rest of
        // the record.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= size_t(n);
    }
}

} // namespace

void initLog(int level, const char* folder) {
    logLevel = level;
    if (folder) logFolder = folder;
    struct stat st;
    // Only the last path component is created; a missing parent or a failed mkdir is ignored.
    if (stat(logFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
#ifdef _WIN32
        _mkdir(logFolder.c_str());
#else
        mkdir(logFolder.c_str(), 0755);
#endif
    }
}

const char* logLevelName(int level) {
    switch (level) {
    case LOG_TRACE: return "TRACE ";
    case LOG_DEBUG: return "DEBUG ";
    case LOG_INFO: return "INFO  ";
    case LOG_WARN: return "WARN  ";
    case LOG_ERROR: return "ERROR ";
    case LOG_COMMON: return "COMMON";
    default: return "FATAL ";
    }
}

int logLevelAttribute(int level) {
    static constexpr int ATTRIBUTES[7] = {9, 11, 2, 14, 12, 13, 15};
    // Levels outside 0 to 6 share FATAL's attribute 13.
    return level >= 0 && level <= LOG_COMMON ? ATTRIBUTES[level] : 13;
}

void logPrintf(int level, const char* file, unsigned line, const char* function, const char* format, ...) {
    if (level < logLevel) return;
    char buffer[MESSAGE_CAPACITY];
    int n = std::snprintf(buffer, sizeof buffer, "%s:%u, %s", baseName(file ? file : "").c_str(), line,
                          function ? function : "");
    // snprintf reports the length it wanted; this is clamped so an overlong prefix still ends
    // inside the buffer.
    size_t used = n < 0 ? 0 : std::min(size_t(n), sizeof buffer - 1);
    buffer[used] = '\0';
    if (char* paren = std::strchr(buffer, '(')) used = size_t(paren - buffer);  // a signature keeps its name
    n = std::snprintf(buffer + used, sizeof buffer - used, "(): ");
    used = n < 0 ? used : std::min(used + size_t(n), sizeof buffer - 1);
    if (format) {
        va_list args;
        va_start(args, format);
        // Text that does not fit is cut at the buffer's end.
        std::vsnprintf(buffer + used, sizeof buffer - used, format, args);
        va_end(args);
    }
    logFormat(level, buffer);
}

void logFormat(int level, std::string_view message) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    const time_t seconds = tv.tv_sec;
    tm local{};
    localTime(seconds, local);
    char prefix[64];
    const size_t dateLength = std::strftime(prefix, sizeof prefix, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(prefix + dateLength, sizeof prefix - dateLength, ".%03u [%s]: ",
                  unsigned(tv.tv_usec / 1000 % 1000), logLevelName(level));
    std::string record(prefix);
    const size_t room = RECORD_CAPACITY - 1 - record.size();
    record.append(message.substr(0, room));
    record += '\n';
    writeLogLine(record, level);
}

void writeLogLine(std::string_view record, int level) {
    if (logEcho) echoRecord(record, level);
    std::lock_guard<std::mutex> lock(logMutex);
    // The file is chosen by the time of writing, so a record stamped just before midnight can land
    // in the next day's file.
    const time_t seconds = std::time(nullptr);
    tm local{};
    localTime(seconds, local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    const std::string path = logFolder + date + ".txt";
    // Opening and closing per record keeps no handle between records and starts a new day's file
    // with its first record.
    const int fd = openForAppend(path);
    if (fd < 0) return;
    writeAll(fd, record.data(), record.size());
    ::close(fd);
}

} // namespace quoril
