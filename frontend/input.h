// The queue of received command lines and the reader thread that fills it from standard input.
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quoril {

// Received command lines, oldest first.
struct InputQueue {
    std::deque<std::string> lines;
    // One tag per line: 0 for a received line, else what the engine gave the line it fed itself.
    std::deque<uint64_t> tags;
    // When each line arrived (steady-clock ms): a move's time runs from there, not from when the
    // command loop got round to it.
    std::deque<int64_t> arrivals;
    std::mutex mutex;
    std::condition_variable condition;
    // Set once the reader has ended: no line will come from outside any more. Lines fed by the
    // engine itself (the ponder line) are still queued and taken.
    bool closed = false;

    void push(std::string line, uint64_t tag = 0);
    // The front line; waits while the queue is empty and open. None once it is empty and closed.
    std::optional<std::string> pop(uint64_t* tag = nullptr, int64_t* arrival = nullptr);
    // The oldest received line (tag 0); the engine's own lines stay where they are, ahead of it.
    // Waits while there is none and the queue is open; none once it is closed with none left.
    std::optional<std::string> popReceived(int64_t* arrival = nullptr);
    void close();

private:
    // Takes the line at that place out of the queue (under the mutex).
    std::string takeAt(size_t at, uint64_t* tag, int64_t* arrival);
};

// Reads the input stream line by line on a detached thread: one trailing carriage return taken
// off, empty lines dropped, the rest queued with the letters as received, ending after a line that is exactly END or when the stream ends or fails. Whenever
// the thread ends it closes the queue, so the command loop cannot wait for ever on it.
struct StdinReader {
    // What the thread shares with the reader. The thread may stay blocked in a read after the
    // engine is gone, so it keeps this alive itself; detach() clears the queue pointer under the
    // mutex, after which the thread never touches the queue again.
    struct Link {
        std::mutex mutex;
        InputQueue* queue = nullptr;
        std::shared_ptr<std::istream> source;
        std::atomic<bool> stop{false};
    };

    std::shared_ptr<Link> link = std::make_shared<Link>();

    StdinReader() = default;
    ~StdinReader();
    StdinReader(const StdinReader&) = delete;
    StdinReader& operator=(const StdinReader&) = delete;

    // Clears the stop flag and starts the thread; nothing happens without a queue and a source.
    void start();
    void attachAndStart(InputQueue& queue, std::shared_ptr<std::istream> source);
    void requestStop();
    // Stops the reader and forgets the queue; waits only for a push in progress.
    void detach();

    // The thread body.
    static void run(std::shared_ptr<Link> link);
};

// The process's standard input as a reader source (never freed).
std::shared_ptr<std::istream> standardInput();

// The line with the letters a to z made capitals; every other byte unchanged.
std::string upperCased(std::string line);

} // namespace quoril
