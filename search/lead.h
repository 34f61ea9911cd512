// The lead worker's run after the workers have searched: the vote on the move, the changes of mood
// and the database records of a finished search.
#pragma once

#include <cstdint>
#include <vector>

#include "board/board.h"
#include "database/record.h"
#include "search/worker.h"

namespace quoril {

struct SearchHost;

struct VoteResult {
    Worker* chosen;     // the worker whose move is played
    Worker* preferred;  // the worker the second tally prefers; only reported
};

// The vote among the pool's workers on their first candidates (each worker must hold one). With
// a host the tallies are sent in "DEBUG " lines.
VoteResult voteOnMove(const WorkerPool& pool, SearchHost* host);

// Updates the lead's game scores with the chosen score and reports at most one change of mood.
void reportMood(LeadWorker& lead, SearchHost& host, int32_t score);

// The records a finished search adds to the database: the position itself when its best score is
// a forced result, then the position after each principal variation's move whose score lies
// strictly inside (lower, upper). board is the lead's board at the root.
std::vector<DbRecord> makeDatabaseRecords(Board& board, int32_t depth, int32_t lower, int32_t upper);
// The same over a given list of lines, of which the first pvIdx + 1 hold scores of the given depth
// and the later ones scores of the depth before.
std::vector<DbRecord> makeDatabaseRecords(Board& board, const std::vector<RootCandidate>& lines, uint64_t pvIdx,
                                          int32_t depth, int32_t lower, int32_t upper);

// The free cell nearest the centre that is not excluded, else any free cell, as a move of the
// side to move; NO_MOVE on a full board.
Move fallbackMove(const Board& board, const std::vector<uint32_t>& excluded);

} // namespace quoril
