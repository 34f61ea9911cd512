// The program's start-up: the command-line words and the order in which the process-wide objects
// are prepared.
#pragma once

#include <cstdint>
#include <string>

namespace quoril {

// The table's size when the command line names none, and the memory limit until the manager
// sends one.
constexpr int64_t DEFAULT_HASH_BYTES = 5242880;

struct StartupOptions {
    int logLevel = 2;  // INFO
    bool bench = false;
    bool pondering = false;
    int64_t threads = 1;
    int64_t multiPV = 1;
    int64_t hashBytes = DEFAULT_HASH_BYTES;
    std::string databasePath;  // empty: no database
};

// A word read as a decimal the way atoi reads it (white space, a sign, the digits up to the first
// other character; 0 without digits), saturated to the 32-bit range instead of overflowing.
int64_t wordNumber(const char* word);

// The words after the program's name, matched without regard to case; unknown words are skipped
// and the word after THREADS, MULTIPV, HASH_SIZE or DATABASE is consumed whatever it is.
StartupOptions parseCommandLine(int argc, const char* const* argv);

// The new-handler: a memory request that cannot be met ends the process with status 1 and one
// line on standard error.
[[noreturn]] void exitOnOutOfMemory();

// Prepares the process-wide objects in order, then runs the benchmark or the engine until END.
// Returns the process's exit status.
int runProgram(const StartupOptions& options);

} // namespace quoril
