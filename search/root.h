// The root of a search: the candidate moves and their filter, the depth skipping of the helper
// workers, and the report of where a worker's search stands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"
#include "search/host.h"
#include "search/worker.h"

namespace quoril {

// Depth skipping of the helpers, indexed by (worker index - 1) mod 20: a helper leaves out the
// depths d for which (d + SKIP_PHASE) / SKIP_SIZE is odd.
constexpr int SKIP_TABLE_SIZE = 20;
constexpr int SKIP_SIZE[SKIP_TABLE_SIZE] = {1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4};
constexpr int SKIP_PHASE[SKIP_TABLE_SIZE] = {0, 1, 0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 6, 7};

constexpr bool skipsDepth(uint64_t workerIndex, int depth) {
    if (workerIndex == 0) return false;
    const int i = int((workerIndex - 1) % SKIP_TABLE_SIZE);
    return ((depth + SKIP_PHASE[i]) / SKIP_SIZE[i]) % 2 == 1;
}

// The root moves of the board's side to move, less the excluded cells and, when searchMoves is
// not empty, the moves it does not name.
std::vector<RootCandidate> buildRootCandidates(const Board& board, const SearchLimits& limits);

// Scores every candidate by the forced result after it (and the database's verdict when the
// host has one in use), flags the candidates whose position repeats an earlier one's under a
// board symmetry and, unless every unflagged candidate loses, keeps only the best unflagged ones.
// The board is left as it was found.
void filterRootMoves(Board& board, std::vector<RootCandidate>& candidates, SearchHost* host);
// The side to move's forced result when it has one (candidates untouched), else filterRootMoves
// and 0.
int32_t filterRootMovesIfOpen(Board& board, std::vector<RootCandidate>& candidates, SearchHost* host);

// The lines of the board's worker at depth: those after pvIdx were last searched an iteration
// earlier (and are left out at depth 1); the line at pvIdx is a bound when its score lies outside
// (alpha, beta).
SearchReport searchReport(const Board& board, int32_t depth, int32_t alpha, int32_t beta);

} // namespace quoril
