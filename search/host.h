// What a search needs of the program that runs it: a place for what it finds, the board on which
// it plays its move, the input queue for its ponder line, and the position database. The search
// hands over facts and the program decides what it writes of them, and how. The search
// declares it here and the front end implements it, so the search never reaches up into the
// program; tests put a fake in its place. Without a host (the benchmark) nothing is sent, played
// or stored.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "board/types.h"
#include "database/database.h"
#include "database/record.h"

namespace quoril {

struct Board;

// A principal variation's score: exact, or the bound its search failed high (LOWER) or low on.
enum class ScoreBound : uint8_t { EXACT, LOWER, UPPER };

// One principal variation: the depth it was searched to, its score and its moves from the root.
struct ReportedLine {
    int32_t depth = 0;
    int32_t score = 0;
    ScoreBound bound = ScoreBound::EXACT;
    std::vector<Move> pv;
};

// Where one worker's search stands, after an iteration or at the end of the search.
struct SearchReport {
    const Board* board = nullptr;  // the searched position, which writes the moves; only during the call
    int32_t selDepth = 0;
    bool multiPV = false;             // more than one line was asked for and offered: they are numbered
    std::vector<ReportedLine> lines;  // best first; none when the root offered no move
    uint64_t nodes = 0;               // of every worker
    int64_t elapsed = 1;              // ms since the search began, at least 1
};

// How the engine's outlook turned from one score of the game to the score of the move it chose.
enum class Mood : uint8_t {
    WIN_TO_LOSS,  // a forced win it had found is now a forced loss
    WIN_TO_OPEN,  // a forced win it had found is gone, with no forced loss
    GOOD_TO_BAD,  // the last move's good score is now a bad one
    SLIPPED,      // the best score since the last change has slipped to a disadvantage
};

// One worker's part in the vote: the move it found first, its score and its completed depth.
struct Ballot {
    Move move = NO_MOVE;
    int32_t score = 0;
    int32_t depth = 0;
};

// How the workers' results were weighed: the deciding tally counts a move by its square and
// colour, the second (only reported) by the move word.
struct VoteReport {
    std::vector<Ballot> ballots;  // every worker, the lead first, whether it voted or not
    std::vector<std::pair<Move, int64_t>> firstTally;   // in the order the tally holds them
    std::vector<std::pair<Move, int64_t>> secondTally;  // by move
    int32_t maxScore = 0;   // the best score among the voters
    int32_t bestScore = 0;  // the chosen worker's score
};

// The move a search chose and the one the second tally preferred.
struct MoveChoice {
    Move chosen = NO_MOVE;
    int32_t chosenScore = 0;
    Move preferred = NO_MOVE;
    int32_t preferredScore = 0;
};

struct SearchHost {
    // Raised for the whole search, cleared by the lead once its move is on the host's board.
    std::atomic<bool> searching{false};
    // A ponder search runs; whoever settles it (the hit or the lead at its end) exchanges it to 0.
    std::atomic<bool> pondering{false};
    // The open database is consulted and extended.
    std::atomic<bool> useDatabase{false};

    SearchHost() = default;
    SearchHost(const SearchHost&) = delete;
    SearchHost& operator=(const SearchHost&) = delete;
    virtual ~SearchHost() = default;

    // An iteration of the lead ended with this move first; after every iteration of a search.
    virtual void iterationEnded(const SearchReport& report, Move best) = 0;
    // The workers' results were weighed to choose the move (one worker's search votes too).
    virtual void voteCounted(const VoteReport& vote) = 0;
    // The search is over: the move it chose and the one the second tally preferred, with scores.
    virtual void moveChosen(const MoveChoice& choice) = 0;
    // The vote chose a helper's move over the lead's: the helper's lines.
    virtual void helperChosen(const SearchReport& report) = 0;
    // The move is on the host's board (its ponder reply queued): the lines and the move. Not for
    // a search begun without detail.
    virtual void movePlayed(const SearchReport& report, Move move) = 0;
    // The board had no free cell, so no move was played; not for a search begun without detail.
    virtual void noMoveLeft() = 0;
    // The outlook turned between the two scores; at most once a move, not while pondering.
    virtual void moodChanged(Mood mood, int32_t from, int32_t to) = 0;
    // Plays the engine's stone on the host's board; the move is legal on the searched position.
    virtual void playMove(Move move) = 0;
    // The PONDERING setting: whether the lead queues a ponder line after its move.
    virtual bool ponderLineWanted() = 0;
    // Queues "ponder x,y" for the opponent's expected reply, for the position as it stands now.
    virtual void queuePonder(Move reply) = 0;
    // The database's verdict on a canonical key; false when no database is in use.
    virtual bool queryDatabase(const DbRecord& key, DbQueryResult& result) = 0;
    // Merges the records of a finished search into the database in use, if any.
    virtual void storeRecords(const std::vector<DbRecord>& records) = 0;
};

} // namespace quoril
