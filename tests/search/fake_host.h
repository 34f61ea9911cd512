// A stand-in for the program that hosts a search: it keeps the lines, plays on its own board,
// keeps the ponder lines and owns a database, so the search's side can be checked alone. What the
// search reports becomes short lines of its own: "LINES depth d pv moves" for the first line of a
// report ("LINES none" without one), "BEST x,y" after an iteration, "x,y" for the move and
// "MOOD name from -> to" for a change of mood.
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

    void sendLine(const std::string& line) override {
        std::lock_guard<std::mutex> guard(lock);
        output.push_back(line);
    }
    void iterationEnded(const SearchReport& report, Move best) override {
        sendLines(report);
        send("BEST ", squareX(best), ",", squareY(best));
    }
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
    void drawBoard(const char* title) override { send("DEBUG Board ", title, ", hash ", board->hash()); }
    void playMove(Move move) override {
        const Square s = move & 0x3ff;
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
