// What the end-to-end tests share: a fixture that starts the program in a fresh working
// directory, the board a test keeps on its side of the game, and readers for the program's
// replies (move lines, the board drawing, the search information line).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/engine_process.h"

namespace quoril::e2e {

// The program under test: QUORIL_E2E_PROGRAM when set, else the one built with the suite.
std::string programPath();

// A path as the engine wrote it, as this driver finds it: a Windows program under Wine writes
// its absolute paths on drive Z:, the root folder, with backslashes.
std::filesystem::path drivePath(const std::string& written);

// Deadlines grow with the slowness of the build (sanitizers), or with QUORIL_E2E_TIME_SCALE.
Millis scaled(Millis base);

// The lines written after the ones read so far, up to the program's exit with status 0.
std::vector<std::string> linesToExit(EngineProcess& engine);

struct Cell {
    int x = -1, y = -1;
    bool operator==(const Cell&) const = default;
};
std::string cellText(Cell c);  // "x,y"

// A reply "x,y" with two plain decimal numbers.
std::optional<Cell> parseMove(std::string_view line);
bool isMoveLine(std::string_view line);
// A line the protocol allows on standard output.
bool isProtocolLine(std::string_view line);
// The ABOUT line, whole.
bool isAboutLine(std::string_view line);

enum Stone : char { EMPTY = '.', MINE = 'X', THEIRS = 'O' };  // X: the engine's stones

// The position as the test sees it, to check the engine's moves against.
struct GameBoard {
    int width = 15, height = 15;
    std::vector<char> cells;
    GameBoard(int w = 15, int h = 15) : width(w), height(h), cells(size_t(w * h), EMPTY) {}
    bool onBoard(Cell c) const { return c.x >= 0 && c.y >= 0 && c.x < width && c.y < height; }
    char at(Cell c) const { return cells[size_t(c.y * width + c.x)]; }
    void set(Cell c, char s) { cells[size_t(c.y * width + c.x)] = s; }
    bool emptyAt(Cell c) const { return onBoard(c) && at(c) == EMPTY; }
    // A line of exactly five of that stone through the cell (six or more do not count).
    bool fiveThrough(Cell c, char s) const;
    bool hasFive(char s) const;
    // The empty cells where that stone would make a five.
    std::vector<Cell> winningCells(char s) const;
    std::vector<Cell> emptyCells() const;
    // The rows as the drawing shows them: " ." " X" " O" per cell.
    std::vector<std::string> drawingRows() const;
};

// One board drawing as the program writes it in "DEBUG " lines.
struct Drawing {
    std::string title;
    int width = 0, height = 0;
    unsigned long long ply = 0;
    std::vector<std::string> rows;  // the cell part of each row line
};
// Reads the drawing that begins at lines[at]; on a malformed drawing returns none and says why.
std::optional<Drawing> parseDrawing(const std::vector<std::string>& lines, size_t at, std::string* why);
// Every drawing among the lines, with the given title (all when the title is empty).
std::vector<Drawing> drawingsIn(const std::vector<std::string>& lines, std::string_view title = "");

// The principal variation of a "MESSAGE depth ..." line in the plain notation (colour mark,
// letter of x, y): Xh7 is 7,7. Empty when the line holds none.
std::vector<Cell> pvOf(std::string_view infoLine);
// The reply the engine expects after its move, read from the information line whose variation
// begins with that move.
std::optional<Cell> expectedReply(const std::vector<std::string>& lines, Cell move);

// What a search sent up to its move line.
struct SearchReply {
    std::vector<std::string> lines;  // the move line included
    std::optional<Cell> move;
};

class E2ETest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the program with the words in this test's directory.
    EngineProcess& launch(const std::vector<std::string>& words = {});
    // Runs a command line with /bin/sh in this test's directory, in the program's place (its
    // output is checked as the program's is).
    EngineProcess& launchShell(const std::string& commandLine);
    EngineProcess& engine() { return *engine_; }
    const std::filesystem::path& workDir() const { return dir_; }

    void send(std::string_view line, LineEnd end = LineEnd::LF);
    void sendAll(const std::vector<std::string>& lines, LineEnd end = LineEnd::LF);
    // The next line; fails the test on a timeout.
    std::string nextLine(Millis timeout = Millis(10000));
    // Sends ABOUT and returns the lines that came before its reply: the replies of everything
    // sent before. Only while no search runs (a search would refuse or end on it).
    std::vector<std::string> sync(Millis timeout = Millis(10000));
    // Lines up to the engine's move (or an ERROR line when stopOnError); fails on a timeout.
    SearchReply awaitMove(Millis timeout = Millis(20000), bool stopOnError = false);
    // Workers added to the pool prepare their memory on their own threads and join the searches
    // that begin once they are ready, so no move waits for them: the first searches after the
    // thread count grows may have fewer voters ("DEBUG Thread " lines). Plays the game's first
    // move again (RESTART, TURN at the cell) until a search has the voters wanted, for a few
    // seconds at most; no search may have more. Returns the last reply.
    SearchReply awaitVoters(SearchReply reply, Cell theirs, size_t wanted);
    // A move that must be legal on the board: on it and on an empty cell. It is then placed.
    Cell expectLegalMove(const SearchReply& reply, GameBoard& board);
    // START n answered OK.
    void start(int size);
    // Ends with END and expects a prompt exit with status 0.
    void endGame(Millis timeout = Millis(10000));
    // Waits for an exit with status 0.
    void expectExitZero(Millis timeout = Millis(10000));
    // BOARD (or YXBOARD) lines for the stones of the board, mine first when mineFirst.
    static std::vector<std::string> boardLines(const GameBoard& board, bool mineFirst,
                                               std::string_view command = "BOARD");
    // The drawing of the last search must show the position the test expects.
    void expectSearchedPosition(const SearchReply& reply, const GameBoard& expected);
    // A refused stone: the DEBUG line, the drawing titled "CmdPut ERR" of the unchanged board
    // and the ERROR line, read in that order.
    void expectRefusedStone(const std::string& debugLine, const GameBoard& board, const std::string& errorLine);

    // Lines that are not allowed on standard output are reported at the end of every test;
    // tests that expect standard error to be written clear this.
    bool expectQuietStandardError = true;

private:
    // Checks what the current program wrote and ends it.
    void retire();

    std::filesystem::path dir_;
    std::unique_ptr<EngineProcess> engine_;
};

// A SWAP2 answer: SWAP, or one to three moves "x,y" separated by blanks.
bool isSwap2Answer(std::string_view line);

// SWAP2BOARD with the stones and DONE, and the answer with the time it took from the first line
// sent. An empty line (and a failure) when none came within the timeout.
struct Swap2Answer {
    std::string line;
    Millis took{0};
};
Swap2Answer swap2(EngineProcess& engine, const std::vector<Cell>& stones, Millis timeout);

// The engine's move must take a five when it has one, else block the opponent's five.
void expectSensibleMove(const GameBoard& before, Cell move);

// The usual small limits: the depth limit, and the clock as well where the program reads it.
inline const std::vector<std::string> QUICK_SEARCH = {"INFO MAX_DEPTH 4", "INFO TIMEOUT_TURN 1000"};

} // namespace quoril::e2e
