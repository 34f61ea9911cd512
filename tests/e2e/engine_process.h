// The program as a game manager sees it: a child process with its standard input, output and
// error on pipes. Every wait has a deadline; a process that outlives its deadline is killed, so
// a hanging engine fails a test instead of hanging the suite.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoril::e2e {

using Millis = std::chrono::milliseconds;

// How a process ended: a normal exit with its status, or a signal.
struct ExitStatus {
    bool exited = false;
    int code = -1;    // with exited
    int signal = 0;   // without exited
    bool ok() const { return exited && code == 0; }
    std::string text() const;
};

enum class LineEnd { LF, CRLF };

class EngineProcess {
public:
    // Starts the program with the words as its command line, in the given working directory.
    // QUORIL_E2E_LAUNCHER, when set, names a program (and its words, split at blanks) that starts
    // the program instead, for instance "/usr/lib/wine/wine64" for a Windows build; its start-up
    // time, QUORIL_E2E_STARTUP_MS (default 0), is added to every wait until the first line of
    // standard output has come, and to no wait after it.
    EngineProcess(const std::string& program, const std::vector<std::string>& words,
                  const std::string& workDir);
    // Kills the process when it still runs.
    ~EngineProcess();
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    // False when the program could not be started; startError() says why.
    bool started() const { return pid_ > 0; }
    const std::string& startError() const { return startError_; }

    // Writes the line and its ending; false when standard input is closed or broken.
    bool send(std::string_view line, LineEnd end = LineEnd::LF);
    // Writes the bytes as they are.
    bool sendRaw(std::string_view bytes);
    void closeInput();
    // Closes the read end of standard output, as a manager that has gone away.
    void closeOutput();

    // The next line of standard output without its newline, or none when the deadline passes or
    // the output has ended (outputEnded() tells which). A last line without a newline is returned
    // once the output has ended.
    std::optional<std::string> readLine(Millis timeout);
    bool outputEnded() const { return outEof_ && outBuf_.empty(); }

    // Lines up to and including the first one for which the predicate holds. found is false when
    // the deadline passed or the output ended first; lines then holds what came.
    struct Collected {
        std::vector<std::string> lines;
        bool found = false;
    };
    Collected readUntil(const std::function<bool(const std::string&)>& stop, Millis timeout);

    // Waits for the process to end, reading its output meanwhile. Past the deadline the process
    // is killed and the result is none.
    std::optional<ExitStatus> waitExit(Millis timeout);
    bool running() const { return pid_ > 0 && !status_; }
    // The process started (the launcher's, when there is one).
    pid_t pid() const { return pid_; }
    void kill();

    // Standard error as received so far (read along with standard output).
    const std::string& errorText() const { return errBuf_; }
    // Every line sent ("> ") and read ("< ") in order, for failure reports.
    const std::vector<std::string>& log() const { return log_; }
    // Every standard-output line handed out by readLine so far.
    const std::vector<std::string>& received() const { return received_; }

private:
    // Reads what is available on standard output and error, waiting at most the timeout.
    void pump(Millis timeout);
    bool reap(bool block);

    // The launcher's start-up allowance while nothing has come on standard output.
    Millis startAllowance() const { return received_.empty() ? startupAllowance_ : Millis(0); }

    pid_t pid_ = -1;
    Millis startupAllowance_{0};
    int in_ = -1, out_ = -1, err_ = -1;
    bool outEof_ = false, errEof_ = false;
    std::string outBuf_, errBuf_;
    std::optional<ExitStatus> status_;
    std::string startError_;
    std::vector<std::string> log_;
    std::vector<std::string> received_;
};

} // namespace quoril::e2e
