// What a search needs of the program that runs it: a place for its lines and for what it finds,
// the board on which it plays its move, the input queue for its ponder line, and the position
// database. The search hands over facts and the program writes them as it speaks. The search
// declares it here and the front end implements it, so the search never reaches up into the
// program; tests put a fake in its place. Without a host (the benchmark) nothing is sent, played
// or stored.
#pragma once

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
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

struct SearchHost {
    // Raised for the whole search, cleared by the lead once its move is on the host's board.
    std::atomic<bool> searching{false};
    // A ponder search runs; whoever settles it (the hit or the lead at its end) exchanges it to 0.
    std::atomic<bool> pondering{false};
    // The realtime lines of extended mode after every iteration.
    std::atomic<bool> showDetail{false};
    // The open database is consulted and extended.
    std::atomic<bool> useDatabase{false};

    SearchHost() = default;
    SearchHost(const SearchHost&) = delete;
    SearchHost& operator=(const SearchHost&) = delete;
    virtual ~SearchHost() = default;

    // One output line, written whole.
    virtual void sendLine(const std::string& line) = 0;
    // The parts written one after the other (integers in plain decimal) as one line.
    template <class... Parts>
    void send(const Parts&... parts) {
        std::ostringstream text;
        (text << ... << parts);
        sendLine(text.str());
    }
    // An iteration of the lead ended with this move first; only in extended mode with detail shown
    // and no ponder search running.
    virtual void iterationEnded(const SearchReport& report, Move best) = 0;
    // The vote chose a helper's move over the lead's: the helper's lines.
    virtual void helperChosen(const SearchReport& report) = 0;
    // The move is on the host's board (its ponder reply queued): the lines and the move.
    virtual void movePlayed(const SearchReport& report, Move move) = 0;
    // The outlook turned between the two scores; at most once a move, not while pondering.
    virtual void moodChanged(Mood mood, int32_t from, int32_t to) = 0;
    // The drawing of the host's board in "DEBUG " lines.
    virtual void drawBoard(const char* title) = 0;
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
