/*
 * Runs the program as a child process with its standard input, output and error on pipes, and
 * reads its replies under deadlines. The constructor forks and execs, and learns whether the exec
 * worked through a fourth, close-on-exec pipe. send and sendRaw write to the input pipe; pump
 * polls both output pipes into outBuf_ and errBuf_, and readLine splits outBuf_ into lines. reap
 * records the exit status once, which waitExit, kill and the destructor rely on; every wait also
 * gets the start-up allowance until the first output line has been handed out.
 */
#include "tests/e2e/engine_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

namespace quoril::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Closes only an open descriptor and marks it -1, so a second call, as on the failed-start path
// and then in the destructor, closes nothing twice.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Never negative: a passed deadline gives 0, so poll returns at once instead of waiting with no
// limit as it would on a negative timeout.
Millis remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    return left.count() > 0 ? left : Millis(0);
}

} // namespace

std::string ExitStatus::text() const {
    if (exited) return "exit status " + std::to_string(code);
    return std::string("killed by signal ") + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
}

EngineProcess::EngineProcess(const std::string& program, const std::vector<std::string>& words,
                             const std::string& workDir) {
    // A write to an engine that has gone must fail with EPIPE, not end the test program.
    ::signal(SIGPIPE, SIG_IGN);

    // All ends are close-on-exec; dup2 does not copy that flag, so in the exec'd program only
    // descriptors 0, 1 and 2 stay open.
    int inPipe[2], outPipe[2], errPipe[2], execPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
        ::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(execPipe, O_CLOEXEC) != 0) {
        startError_ = std::string("pipe: ") + ::strerror(errno);
        return;
    }

    // Everything the child needs is prepared before the fork: after it, only calls that are
    // safe in the child of a threaded process.
    std::vector<std::string> argStore;
    if (const char* launcher = ::getenv("QUORIL_E2E_LAUNCHER"); launcher != nullptr) {
        std::istringstream words(launcher);
        for (std::string w; words >> w;) argStore.push_back(w);
    }
    if (const char* ms = ::getenv("QUORIL_E2E_STARTUP_MS"); ms != nullptr && std::atol(ms) > 0)
        startupAllowance_ = Millis(std::atol(ms));
    // With a launcher such as "wine64", argv is wine64, program, words, and wine64 is executed;
    // without one, argv is program, words.
    const std::string executable = argStore.empty() ? program : argStore.front();
    argStore.push_back(program);
    argStore.insert(argStore.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        startError_ = std::string("fork: ") + ::strerror(errno);
        return;
    }
    if (pid == 0) {
        // The child starts with the default SIGPIPE, as under a manager.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        // The child may inherit a blocked signal mask from the test's thread; the engine starts
        // with none blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int err = 0;
        // errno is saved before any other call can change it; on any failure it goes over the exec
        // pipe and the child leaves by _exit(127), running no destructors of the parent's objects.
        if (::dup2(inPipe[0], 0) < 0 || ::dup2(outPipe[1], 1) < 0 || ::dup2(errPipe[1], 2) < 0)
            err = errno;
        else if (::chdir(workDir.c_str()) != 0)
            err = errno;
        else {
            ::execv(executable.c_str(), argv.data());
            err = errno;
        }
        [[maybe_unused]] ssize_t n = ::write(execPipe[1], &err, sizeof err);
        ::_exit(127);
    }

    // The parent closes the child's ends: otherwise out_ and err_ would never reach end of file,
    // and the exec-pipe read below would never return 0.
    pid_ = pid;
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::close(execPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    err_ = errPipe[0];

    // The exec pipe closes on a successful exec; otherwise it carries the child's errno.
    int childErr = 0;
    // Returns 0 once exec has closed the write end, or sizeof(int) bytes holding the child's
    // errno; an interrupted read is retried.
    ssize_t n;
    do n = ::read(execPipe[0], &childErr, sizeof childErr);
    while (n < 0 && errno == EINTR);
    ::close(execPipe[0]);
    // The failed child has exited with 127, so waitpid reaps it at once; pid_ -1 makes started()
    // false.
    if (n == sizeof childErr) {
        startError_ = "cannot start " + executable + " in " + workDir + ": " + ::strerror(childErr);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        closeFd(in_);
        closeFd(out_);
        closeFd(err_);
    }
}

EngineProcess::~EngineProcess() {
    if (running()) kill();
    closeFd(in_);
    closeFd(out_);
    closeFd(err_);
}

bool EngineProcess::send(std::string_view line, LineEnd end) {
    std::string text(line);
    text += end == LineEnd::CRLF ? "\r\n" : "\n";
    // A CRLF ending is logged as a literal \r so failure reports show which ending was sent.
    log_.push_back("> " + std::string(line) + (end == LineEnd::CRLF ? "\\r" : ""));
    return sendRaw(text);
}

bool EngineProcess::sendRaw(std::string_view bytes) {
    if (in_ < 0) return false;
    while (!bytes.empty()) {
        // Loops over partial writes; an error such as EPIPE, possible because SIGPIPE is ignored,
        // returns false.
        const ssize_t n = ::write(in_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

void EngineProcess::closeInput() {
    if (in_ >= 0) log_.push_back("> (standard input closed)");
    closeFd(in_);
}

void EngineProcess::closeOutput() {
    if (out_ >= 0) log_.push_back("> (standard output closed by the reader)");
    closeFd(out_);
    // outEof_ keeps pump from polling the closed descriptor and makes readLine return none.
    outEof_ = true;
}

void EngineProcess::pump(Millis timeout) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out_ >= 0 && !outEof_) fds[count++] = {out_, POLLIN, 0};
    if (err_ >= 0 && !errEof_) fds[count++] = {err_, POLLIN, 0};
    if (count == 0) {
        // With nothing left to poll, a short sleep of at most 10 ms keeps loops that call pump
        // from spinning.
        if (timeout.count() > 0) std::this_thread::sleep_for(std::min(timeout, Millis(10)));
        return;
    }
    const int ready = ::poll(fds, count, int(timeout.count()));
    if (ready <= 0) return;
    char chunk[4096];
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0) continue;
        const bool isOut = fds[i].fd == out_;
        // One read of up to 4096 bytes per ready descriptor; a hang-up reads 0 and marks that
        // stream ended.
        const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            (isOut ? outEof_ : errEof_) = true;
            continue;
        }
        (isOut ? outBuf_ : errBuf_).append(chunk, size_t(n));
    }
}

std::optional<std::string> EngineProcess::readLine(Millis timeout) {
    const auto deadline = Clock::now() + timeout + startAllowance();
    for (;;) {
        const size_t nl = outBuf_.find('\n');
        // Buffered lines are returned before the deadline is checked, so readLine(Millis(0)) still
        // drains complete lines already read.
        if (nl != std::string::npos || (outEof_ && !outBuf_.empty())) {
            std::string line = outBuf_.substr(0, nl);
            outBuf_.erase(0, nl == std::string::npos ? outBuf_.size() : nl + 1);
            log_.push_back("< " + line);
            received_.push_back(line);
            return line;
        }
        if (outEof_ || Clock::now() >= deadline) return std::nullopt;
        pump(remaining(deadline));
    }
}

EngineProcess::Collected EngineProcess::readUntil(const std::function<bool(const std::string&)>& stop,
                                                  Millis timeout) {
    const auto deadline = Clock::now() + timeout + startAllowance();
    Collected result;
    while (std::optional<std::string> line = readLine(remaining(deadline))) {
        result.lines.push_back(*line);
        if (stop(*line)) {
            result.found = true;
            break;
        }
    }
    return result;
}

bool EngineProcess::reap(bool block) {
    // True with no process or with a status already recorded, so the status is taken once.
    if (pid_ <= 0 || status_) return true;
    int raw = 0;
    pid_t r;
    do r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    // WNOHANG returns 0 while the child runs; that or an error gives false.
    if (r != pid_) return false;
    ExitStatus s;
    s.exited = WIFEXITED(raw);
    if (s.exited)
        s.code = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw))
        s.signal = WTERMSIG(raw);
    status_ = s;
    return true;
}

std::optional<ExitStatus> EngineProcess::waitExit(Millis timeout) {
    const auto deadline = Clock::now() + timeout + startAllowance();
    while (!reap(false)) {
        if (Clock::now() >= deadline) {
            log_.push_back("> (killed: still running after " + std::to_string(timeout.count()) + " ms)");
            kill();
            return std::nullopt;
        }
        // Reading keeps the engine from blocking on a full pipe while it ends.
        pump(std::min(remaining(deadline), Millis(20)));
    }
    // The output of an ended process is complete once its pipes report their end.
    const auto drainDeadline = Clock::now() + Millis(2000);
    // After the exit, output is read for at most 2 s more, until both pipes report their end.
    while ((!outEof_ && out_ >= 0) || (!errEof_ && err_ >= 0)) {
        if (Clock::now() >= drainDeadline) break;
        pump(remaining(drainDeadline));
    }
    return status_;
}

void EngineProcess::kill() {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGKILL);
    // Blocks until the SIGKILL takes effect, so status_ records the signal.
    reap(true);
}

} // namespace quoril::e2e
