#include "frontend/input.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <thread>

namespace quoril {

void InputQueue::push(std::string line, uint64_t tag) {
    {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(std::move(line));
        tags.push_back(tag);
        arrivals.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
    }
    condition.notify_one();
}

std::string InputQueue::takeAt(size_t at, uint64_t* tag, int64_t* arrival) {
    std::string line = std::move(lines[at]);
    if (tag != nullptr) *tag = tags[at];
    if (arrival != nullptr) *arrival = arrivals[at];
    lines.erase(lines.begin() + std::ptrdiff_t(at));
    tags.erase(tags.begin() + std::ptrdiff_t(at));
    arrivals.erase(arrivals.begin() + std::ptrdiff_t(at));
    return line;
}

std::optional<std::string> InputQueue::pop(uint64_t* tag, int64_t* arrival) {
    std::unique_lock<std::mutex> guard(mutex);
    condition.wait(guard, [this] { return !lines.empty() || closed; });
    if (lines.empty()) return std::nullopt;
    return takeAt(0, tag, arrival);
}

std::optional<std::string> InputQueue::popReceived(int64_t* arrival) {
    std::unique_lock<std::mutex> guard(mutex);
    size_t at = 0;
    condition.wait(guard, [&] {
        at = size_t(std::find(tags.begin(), tags.end(), 0u) - tags.begin());
        return at < tags.size() || closed;
    });
    if (at == tags.size()) return std::nullopt;
    return takeAt(at, nullptr, arrival);
}

void InputQueue::close() {
    {
        std::lock_guard<std::mutex> guard(mutex);
        closed = true;
    }
    condition.notify_all();
}

std::string upperCased(std::string line) {
    for (char& c : line)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return line;
}

StdinReader::~StdinReader() { detach(); }

void StdinReader::start() {
    std::lock_guard<std::mutex> guard(link->mutex);
    if (link->queue == nullptr || !link->source) return;
    link->stop.store(false);
    std::thread(run, link).detach();
}

void StdinReader::attachAndStart(InputQueue& queue, std::shared_ptr<std::istream> source) {
    {
        std::lock_guard<std::mutex> guard(link->mutex);
        link->queue = &queue;
        link->source = std::move(source);
    }
    start();
}

void StdinReader::requestStop() { link->stop.store(true); }

void StdinReader::detach() {
    requestStop();
    std::lock_guard<std::mutex> guard(link->mutex);
    link->queue = nullptr;
}

void StdinReader::run(std::shared_ptr<Link> link) {
    std::istream& in = *link->source;
    std::string line;
    bool ended = false;
    while (!ended && !link->stop.load()) {
        // getline delivers a last line without a newline and fails only when nothing was read.
        if (!std::getline(in, line)) break;
        // Managers that end their lines with CRLF must see END and empty lines for what they are.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // Queued as received: the command loop upper-cases what it reads, and a reader that needs
        // the letters as sent (a database path) still has them.
        ended = upperCased(line) == "END";
        std::lock_guard<std::mutex> guard(link->mutex);
        // Checked under the mutex: once the engine has detached, its queue is gone.
        if (link->queue == nullptr) return;
        if (ended) link->stop.store(true);
        link->queue->push(std::move(line));
    }
    std::lock_guard<std::mutex> guard(link->mutex);
    if (link->queue != nullptr) link->queue->close();
}

std::shared_ptr<std::istream> standardInput() {
    return std::shared_ptr<std::istream>(&std::cin, [](std::istream*) {});
}

} // namespace quoril
