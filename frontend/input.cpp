#include "frontend/input.h"

#include <iostream>
#include <thread>

namespace quoril {

void InputQueue::push(std::string line, uint64_t tag) {
    {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(std::move(line));
        tags.push_back(tag);
    }
    condition.notify_one();
}

std::optional<std::string> InputQueue::pop(uint64_t* tag) {
    std::unique_lock<std::mutex> guard(mutex);
    condition.wait(guard, [this] { return !lines.empty() || closed; });
    if (lines.empty()) return std::nullopt;
    std::string line = std::move(lines.front());
    lines.pop_front();
    if (tag != nullptr) *tag = tags.front();
    tags.pop_front();
    return line;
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
        line = upperCased(std::move(line));
        if (line.empty()) continue;
        ended = line == "END";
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
