// Helpers of the front-end tests: an engine that reads only what the test feeds it, over a fresh
// pool, and the lines it writes to standard output.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/engine.h"
#include "tests/search/search_setup.h"

namespace quoril::test {

// What the calls write to standard output, line by line.
inline std::vector<std::string> capturedLines(const std::function<void()>& calls) {
    testing::internal::CaptureStdout();
    calls();
    return linesOf(testing::internal::GetCapturedStdout());
}

// An engine with no input source over a pool of the given size; its board is 20 by 20, or size
// by size after a START (whose "OK" is swallowed).
inline std::unique_ptr<Engine> quietEngine(uint32_t size = 20, uint64_t threads = 1) {
    prepareSearch(threads);
    auto engine = std::make_unique<Engine>(20, nullptr, nullptr);
    if (size != 20) capturedLines([&] { engine->newSquareBoard(size); });
    return engine;
}

// Queues lines as if the manager had sent them.
inline void feedLines(Engine& engine, const std::vector<std::string_view>& lines) {
    for (std::string_view line : lines) engine.feedInput(line);
}

// The lines still waiting in the engine's queue.
inline std::vector<std::string> queuedLines(Engine& engine) {
    std::lock_guard<std::mutex> guard(engine.input.mutex);
    return {engine.input.lines.begin(), engine.input.lines.end()};
}

// Returns once the running search (if any) has ended and sent what it sends.
inline void waitForSearch() { Pool.lead()->waitForSearchFinished(); }

// The colour word of a cell of the engine's board: 0, COLOUR_X or COLOUR_O.
inline uint32_t cellAt(const Engine& engine, uint32_t x, uint32_t y) {
    return uint32_t(engine.board->cells[squareOf(x, y)]);
}

// The drawing the engine would send now under that title.
inline std::vector<std::string> boardDrawing(Engine& engine, const char* title) {
    return capturedLines([&] { engine.printBoard(title); });
}

// A move line "x,y" with both inside the board, read into x and y.
inline bool readMoveLine(const std::string& line, const Board& board, uint32_t& x, uint32_t& y) {
    unsigned a = 0, b = 0;
    char tail = 0;
    if (std::sscanf(line.c_str(), "%u,%u%c", &a, &b, &tail) != 2) return false;
    if (line != std::to_string(a) + "," + std::to_string(b)) return false;
    x = a;
    y = b;
    return board.onBoard(a, b);
}

} // namespace quoril::test
