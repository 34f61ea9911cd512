// What a search needs of the program that runs it: a place for its lines, the board on which it
// plays its move, the input queue for its ponder line, and the position database. The search
// declares it here and the front end implements it, so the search never reaches up into the
// program; tests put a fake in its place. Without a host (the benchmark) nothing is sent, played
// or stored.
#pragma once

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "board/types.h"
#include "database/database.h"
#include "database/record.h"

namespace quoril {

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
