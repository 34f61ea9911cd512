// The log: levels, the log folder and one file of records per day. Records and their echo never
// go to standard output, which belongs to the protocol.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace quoril {

enum LogLevel : int {
    LOG_TRACE = 0,
    LOG_DEBUG = 1,
    LOG_INFO = 2,
    LOG_WARN = 3,
    LOG_ERROR = 4,
    LOG_FATAL = 5,
    LOG_COMMON = 6,
};

// Set at start-up before any other thread exists.
extern int logLevel;
extern bool logEcho;             // also print every record on standard error
extern std::string logFolder;    // with its trailing slash; "./log/" unless initLog names another
extern std::mutex logMutex;      // serialises the appends

// Stores the level; names the folder when one is given, then creates the folder (one level)
// when it is missing. Failures are ignored: logging never stops the engine.
void initLog(int level, const char* folder = nullptr);

// The level's name padded to six characters; other levels are "FATAL ".
const char* logLevelName(int level);
// The level's console text attribute (9, 11, 2, 14, 12, 13, 15); 7 is the normal one.
int logLevelAttribute(int level);

// One record "<file>:<line>, <function>(): <text>" when level >= logLevel; the function text ends
// before its first '('.
void logPrintf(int level, const char* file, unsigned line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// Wraps the message into a dated record and writes it.
void logFormat(int level, std::string_view message);
// Echoes the record (coloured for the level when standard error is a terminal) and appends it to
// the file of the day; a file that cannot be opened loses the record silently.
void writeLogLine(std::string_view record, int level = -1);

} // namespace quoril
