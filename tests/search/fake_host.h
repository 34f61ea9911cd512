// A stand-in for the program that hosts a search: it keeps the lines, plays on its own board,
// keeps the ponder lines and owns a database, so the search's side can be checked alone. What the
// search reports becomes short lines of its own: "LINES depth d pv moves" for the first line of a
// report ("LINES none" without one), "BEST x,y" after every iteration, "VOTER move score depth"
// for each worker in a vote and "VOTES1"/"VOTES2 move votes" for its tallies, "MAX S max best"
// after them, "CHOSEN score score move move" at the end of a search, "x,y" for the move,
// "NO MOVE" when none was left and "MOOD name from -> to" for a change of mood.
#pragma once

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "database/database.h"
#include "search/host.h"
#include "tests/support/board_fixture.h"

namespace quoril::test {

struct FakeHost : SearchHost {
    std::unique_ptr<Board> board;
    std::unique_ptr<Database> database;
    std::mutex lock;                  // the lead writes while a test may read
    std::vector<std::string> output;  // every line sent
    std::vector<std::string> queued;  // ponder lines
    bool ponderSetting = false;

    explicit FakeHost(uint32_t size = 15) : board(newBoard(size, size)) {}

    void sendLine(const std::string& line) {
        std::lock_guard<std::mutex> guard(lock);
        output.push_back(line);
    }
    template <class... Parts>
    void send(const Parts&... parts) {
        std::ostringstream text;
        (text << ... << parts);
        sendLine(text.str());
    }
    void iterationEnded(const SearchReport&, Move best) override { send("BEST ", squareX(best), ",", squareY(best)); }
    void voteCounted(const VoteReport& vote) override {
        for (const Ballot& b : vote.ballots) send("VOTER ", debugMoveText(b.move), " ", b.score, " ", b.depth);
        for (const auto& [move, votes] : vote.firstTally) send("VOTES1 ", debugMoveText(move), " ", votes);
        for (const auto& [move, votes] : vote.secondTally) send("VOTES2 ", debugMoveText(move), " ", votes);
        send("MAX S ", vote.maxScore, " ", vote.bestScore);
    }
    void moveChosen(const MoveChoice& c) override {
        send("CHOSEN ", c.chosenScore, " ", c.preferredScore, " ", debugMoveText(c.chosen), " ", debugMoveText(c.preferred));
    }
    void noMoveLeft() override { sendLine("NO MOVE"); }
    void helperChosen(const SearchReport& report) override { sendLines(report); }
    void movePlayed(const SearchReport& report, Move move) override {
        sendLines(report);
        send(squareX(move), ",", squareY(move));
    }
    void sendLines(const SearchReport& report) {
        if (report.lines.empty()) return sendLine("LINES none");
        std::ostringstream text;
        text << "LINES depth " << report.lines[0].depth << " pv";
        for (const Move m : report.lines[0].pv) text << ' ' << report.board->moveText(m);
        sendLine(text.str());
    }
    void moodChanged(Mood mood, int32_t from, int32_t to) override {
        static constexpr const char* NAMES[] = {"win to loss", "win to open", "good to bad", "slipped"};
        send("MOOD ", NAMES[uint8_t(mood)], " ", from, " -> ", to);
    }
    void playMove(Move move) override {
        const Square s = squareOf(move);
        if (board->onBoard(squareX(s), squareY(s)) && board->cells[s] == 0)
            board->makeMove(s | COLOUR_X);
        else
            send("ERROR my move [", squareX(s), ",", squareY(s), "]");
    }
    bool ponderLineWanted() override { return ponderSetting; }
    void queuePonder(Move reply) override {
        queued.push_back("PONDER " + std::to_string(squareX(reply)) + "," + std::to_string(squareY(reply)));
    }
    bool queryDatabase(const DbRecord& key, DbQueryResult& result) override {
        if (!database) return false;
        result = database->query(key);
        return true;
    }
    void storeRecords(const std::vector<DbRecord>& records) override {
        if (!database) return;
        for (DbRecord rec : records) database->insertOrMerge(rec);
    }
    std::vector<std::string> takeOutput() {
        std::lock_guard<std::mutex> guard(lock);
        return std::exchange(output, {});
    }
};

} // namespace quoril::test
