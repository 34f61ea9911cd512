// Helpers of the search tests: the process-wide tables, the pool, boards from move lists and a
// search run to its end.
#pragma once

#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "search/host.h"
#include "search/limits.h"
#include "search/reductions.h"
#include "search/transposition_table.h"
#include "search/worker.h"
#include "tests/support/board_fixture.h"

namespace quoril::test {

// The lines of a text, without their line ends.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The principal variations of a test's searches and of its direct calls, as prepareSearch was
// given them.
inline uint64_t testMultiPV = 1;

// Tables, reductions and a small transposition table, then a fresh pool and an empty table.
inline void prepareSearch(uint64_t threads, uint64_t multiPV = 1) {
    initTables();
    static const bool once = (initReductions(DEFAULT_CAUTION), TT.resize(uint64_t(8) << 20), true);
    (void)once;
    Pool.init(threads);
    TT.clear();
    testMultiPV = multiPV;
    currentLimits.multiPV = multiPV;
}

// A board with the stones played in order, X first and then alternating.
inline std::unique_ptr<Board> boardWith(uint32_t sizeX, uint32_t sizeY,
                                        std::initializer_list<std::pair<uint32_t, uint32_t>> stones) {
    auto board = newBoard(sizeX, sizeY);
    uint32_t colour = COLOUR_X;
    for (const auto& [x, y] : stones) {
        board->makeMove(squareOf(x, y) | colour);
        colour ^= COLOUR_X | COLOUR_O;
    }
    return board;
}

// Searches the board with the pool and returns once the lead is idle again.
inline void searchToEnd(Board& board, SearchLimits limits, SearchHost* host = nullptr, bool detail = true) {
    limits.cells = int32_t(board.sizeX * board.sizeY);
    limits.startTime = steadyMillis();
    limits.multiPV = testMultiPV;
    Pool.beginSearch(board, limits, host, false, detail);
    Pool.lead()->waitForSearchFinished();
}

inline SearchLimits depthLimit(int32_t depth) {
    SearchLimits limits;
    limits.depth = depth;
    return limits;
}

} // namespace quoril::test
