/*
 * Helpers for end-to-end tests that run the engine as a child process and talk to it line by line
 * over its text protocol. Free functions scale timeouts to the build, parse moves, principal
 * variations and board drawings, and decide whether an output line belongs to the protocol.
 * GameBoard models the stones so tests can check moves and find immediate fives. The E2ETest
 * fixture makes a fresh temporary working folder in SetUp, and launch starts the engine there
 * after retiring any earlier process. retire runs on each relaunch and at TearDown: it drains the
 * output, checks every received line and standard error, and prints the exchange when the test
 * failed.
 */
#include "tests/e2e/e2e_support.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <thread>

namespace quoril::e2e {

namespace {

#if defined(__SANITIZE_THREAD__)
// Timeouts are multiplied by this under sanitizers, since those builds run the engine several
// times slower; scaled replaces it when the environment sets a positive factor.
constexpr double BUILD_SLOWNESS = 10;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double BUILD_SLOWNESS = 4;
#else
constexpr double BUILD_SLOWNESS = 1;
#endif

// substr clamps to the text's length, so a text shorter than the prefix simply fails the
// comparison.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// An empty string is refused and no sign is accepted, so "-1" and "" both fail.
bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The two header lines of a board drawing; parseDrawing compares them as whole lines, so they must
// match exactly, trailing characters included.
constexpr std::string_view LETTERS = "DEBUG         a b c d e f g h i j k l m n o p q r s t";
constexpr std::string_view DIGITS = "DEBUG         0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9";

} // namespace

// A non-empty QUORIL_E2E_PROGRAM overrides the path built in through QUORIL_PROGRAM; an empty
// value is treated as unset.
std::string programPath() {
    if (const char* p = ::getenv("QUORIL_E2E_PROGRAM"); p != nullptr && *p != '\0') return p;
    return QUORIL_PROGRAM;
}

// Turns a path the engine wrote in drive form back into a local one by dropping the letter and
// colon and flipping backslashes, e.g. "Z:\tmp\a.db" becomes "/tmp/a.db"; the letter may be either
// case, and anything else is returned unchanged.
std::filesystem::path drivePath(const std::string& written) {
    if (written.size() < 3 || (written[0] != 'Z' && written[0] != 'z') || written.compare(1, 2, ":\\") != 0)
        return written;
    std::string local = written.substr(2);
    std::replace(local.begin(), local.end(), '\\', '/');
    return local;
}

// std::atof yields 0 for text that is not a number, so such a value is ignored like an unset one.
// Example: 10000 ms under the address sanitizer with no override gives 40000 ms.
Millis scaled(Millis base) {
    double scale = BUILD_SLOWNESS;
    if (const char* s = ::getenv("QUORIL_E2E_TIME_SCALE"); s != nullptr && std::atof(s) > 0)
        scale = std::atof(s);
    return Millis(static_cast<long long>(double(base.count()) * scale));
}

std::string cellText(Cell c) { return std::to_string(c.x) + "," + std::to_string(c.y); }

// Accepts only "digits,digits" with 1 to 6 digits on each side, which keeps std::stoi from
// overflowing; "7,7,1" fails because "7,1" is not all digits.
std::optional<Cell> parseMove(std::string_view line) {
    const size_t comma = line.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view xs = line.substr(0, comma), ys = line.substr(comma + 1);
    if (!allDigits(xs) || !allDigits(ys) || xs.size() > 6 || ys.size() > 6) return std::nullopt;
    return Cell{std::stoi(std::string(xs)), std::stoi(std::string(ys))};
}

bool isMoveLine(std::string_view line) { return parseMove(line).has_value(); }

// The author is read up to its first quote, which must open the country field; the country ends at
// the only remaining quote, so an empty country is accepted and a quote inside it is not.
bool isAboutLine(std::string_view line) {
    // name, version with its build identifier, build and variant are fixed; author and country
    // are free texts in quotes.
    constexpr std::string_view HEAD = "name=\"Quoril\", version=\"1.0.5-HEAD-";
    constexpr std::string_view MIDDLE = "\", build=\"Tavrin\", variant=\"Standard\", author=\"";
    constexpr std::string_view COUNTRY = "\", country=\"";
    if (!startsWith(line, HEAD)) return false;
    line.remove_prefix(HEAD.size());
    if (line.size() < 8) return false;
    // Exactly eight lowercase hexadecimal characters must follow the version prefix.
    for (char c : line.substr(0, 8))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    line.remove_prefix(8);
    if (!startsWith(line, MIDDLE)) return false;
    line.remove_prefix(MIDDLE.size());
    const size_t authorEnd = line.find('"');
    if (authorEnd == std::string_view::npos || !startsWith(line.substr(authorEnd), COUNTRY)) return false;
    line.remove_prefix(authorEnd + COUNTRY.size());
    return !line.empty() && line.back() == '"' && line.find('"') == line.size() - 1;
}

// retire applies this to every line the engine wrote, so any new kind of reply must be recognised
// here or every test that receives it fails.
bool isProtocolLine(std::string_view line) {
    if (isMoveLine(line) || line == "OK" || line == "SWAP" || isAboutLine(line)) return true;
    for (std::string_view prefix : {"ERROR ", "MESSAGE ", "DEBUG ", "FORBID ", "UNKNOWN "})
        if (startsWith(line, prefix)) return true;
    // Two or three moves separated by blanks (the opening answers).
    size_t moves = 0;
    // Each blank-separated word must be a move, e.g. "1,2 3,4" counts two moves; a doubled blank
    // yields an empty word, which parseMove refuses.
    for (std::string_view rest = line; !rest.empty(); ++moves) {
        const size_t blank = rest.find(' ');
        if (!isMoveLine(rest.substr(0, blank))) return false;
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        // A trailing blank would leave an empty rest and end the loop with a valid count, so it is
        // refused here.
        if (blank != std::string_view::npos && rest.empty()) return false;
    }
    return moves == 2 || moves == 3;
}

// Either SWAP or a line whose first word is a move, so one, two or three move answers all end the
// wait.
bool isSwap2Answer(std::string_view line) { return line == "SWAP" || isMoveLine(line.substr(0, line.find(' '))); }

// The time is measured from before the board is sent until the answer arrives; timeout is used as
// given, not scaled, and the text is empty when no answer came.
Swap2Answer swap2(EngineProcess& engine, const std::vector<Cell>& stones, Millis timeout) {
    const auto t0 = std::chrono::steady_clock::now();
    engine.send("SWAP2BOARD");
    for (Cell c : stones) engine.send(cellText(c));
    engine.send("DONE");
    const auto got = engine.readUntil([](const std::string& l) { return isSwap2Answer(l); }, timeout);
    EXPECT_TRUE(got.found) << "no SWAP2 answer";
    const auto took = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - t0);
    return {got.found ? got.lines.back() : std::string(), took};
}

// --- GameBoard -----------------------------------------------------------------------------------

bool GameBoard::fiveThrough(Cell c, char s) const {
    // Counts the stones of colour s in line with c along each of the four directions, both ways,
    // with c counted as one; only a run of exactly five matches, so an overline of six does not.
    // Example: stones at x 3 to 7 of a row and c at x 5 give 1 + 2 + 2 = 5.
    static constexpr int DIRS[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    for (const auto& d : DIRS) {
        int run = 1;
        for (int sign : {1, -1})
            for (Cell p{c.x + sign * d[0], c.y + sign * d[1]}; onBoard(p) && at(p) == s;
                 p = {p.x + sign * d[0], p.y + sign * d[1]})
                ++run;
        if (run == 5) return true;
    }
    return false;
}

bool GameBoard::hasFive(char s) const {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (at({x, y}) == s && fiveThrough({x, y}, s)) return true;
    return false;
}

// Each empty cell is tried on a copy and cleared again afterwards, so only lines through that cell
// are checked and the board itself is never changed.
std::vector<Cell> GameBoard::winningCells(char s) const {
    std::vector<Cell> result;
    GameBoard probe = *this;
    for (Cell c : emptyCells()) {
        probe.set(c, s);
        if (probe.fiveThrough(c, s)) result.push_back(c);
        probe.set(c, EMPTY);
    }
    return result;
}

std::vector<Cell> GameBoard::emptyCells() const {
    std::vector<Cell> result;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (at({x, y}) == EMPTY) result.push_back({x, y});
    return result;
}

// Each cell is a blank followed by its character, so a 15-wide row has 30 characters, the form
// parseDrawing accepts for a row.
std::vector<std::string> GameBoard::drawingRows() const {
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            row += ' ';
            row += at({x, y});
        }
        rows.push_back(row);
    }
    return rows;
}

// --- Replies -------------------------------------------------------------------------------------

std::optional<Drawing> parseDrawing(const std::vector<std::string>& lines, size_t at, std::string* why) {
    // A drawing is a "DEBUG Board <title>, hash <digits>" line, a Dim line, the letter and digit
    // lines, then one line per row; why, when given, receives the reason for a refusal.
    auto fail = [&](const std::string& reason) -> std::optional<Drawing> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (at + 4 > lines.size()) return fail("drawing cut short");
    Drawing d;
    const std::string& head = lines[at];
    const size_t hash = head.rfind(", hash ");
    if (!startsWith(head, "DEBUG Board ") || hash == std::string::npos || !allDigits(head.substr(hash + 7)))
        return fail("bad first line: " + head);
    // Twelve is the length of "DEBUG Board "; the title runs to the last ", hash ", whose seven
    // characters are skipped before the digits.
    d.title = head.substr(12, hash - 12);
    // The Dim line, read and written back: it must be exactly the line that was read.
    unsigned long long ply = 0;
    // Writing the parsed numbers back and comparing refuses forms sscanf would accept, such as
    // "Ply 07" or trailing text, since "Ply 7" would not equal the line.
    if (std::sscanf(lines[at + 1].c_str(), "DEBUG Dim %d, %d, Ply %llu", &d.width, &d.height, &ply) != 3 ||
        lines[at + 1] != "DEBUG Dim " + std::to_string(d.width) + ", " + std::to_string(d.height) + ", Ply " +
                             std::to_string(ply))
        return fail("bad Dim line: " + lines[at + 1]);
    d.ply = ply;
    if (lines[at + 2] != LETTERS) return fail("bad letter line: " + lines[at + 2]);
    if (lines[at + 3] != DIGITS) return fail("bad digit line: " + lines[at + 3]);
    if (at + 4 + size_t(d.height) > lines.size()) return fail("rows cut short");
    for (int y = 0; y < d.height; ++y) {
        const std::string& line = lines[at + 4 + size_t(y)];
        // Rows 0 to 9 carry an extra blank so numbers line up: "DEBUG Row  3 " and "DEBUG Row 12
        // ".
        const std::string prefix = (y <= 9 ? "DEBUG Row  " : "DEBUG Row ") + std::to_string(y) + " ";
        if (!startsWith(line, prefix)) return fail("bad row start: " + line);
        const std::string cells = line.substr(prefix.size());
        if (cells.size() != size_t(2 * d.width)) return fail("bad row width: " + line);
        for (size_t i = 0; i < cells.size(); i += 2) {
            const std::string pair = cells.substr(i, 2);
            // Besides empty, X and O, the pair "||" is accepted as a cell.
            if (pair != " ." && pair != " X" && pair != " O" && pair != "||")
                return fail("bad cell in row: " + line);
        }
        d.rows.push_back(cells);
    }
    return d;
}

// Every line starting a drawing is parsed; a malformed one adds a failure and is skipped, and an
// empty title keeps all drawings.
std::vector<Drawing> drawingsIn(const std::vector<std::string>& lines, std::string_view title) {
    std::vector<Drawing> result;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!startsWith(lines[i], "DEBUG Board ")) continue;
        std::string why;
        std::optional<Drawing> d = parseDrawing(lines, i, &why);
        if (!d) {
            ADD_FAILURE() << "malformed board drawing: " << why;
            continue;
        }
        if (title.empty() || d->title == title) result.push_back(*d);
    }
    return result;
}

// Words after " pv " may carry an X or O colour prefix, then a column letter a to t and a row
// number, e.g. "Xh8" gives {7, 8}; reading stops at the first word of another shape.
std::vector<Cell> pvOf(std::string_view infoLine) {
    std::vector<Cell> pv;
    const size_t at = infoLine.find(" pv ");
    if (at == std::string_view::npos) return pv;
    std::string_view rest = infoLine.substr(at + 4);
    while (!rest.empty()) {
        const size_t blank = rest.find(' ');
        std::string_view token = rest.substr(0, blank);
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        if (!token.empty() && (token[0] == 'X' || token[0] == 'O')) token.remove_prefix(1);
        if (token.size() < 2 || token[0] < 'a' || token[0] > 't' || !allDigits(token.substr(1))) break;
        pv.push_back({token[0] - 'a', std::stoi(std::string(token.substr(1)))});
    }
    return pv;
}

std::optional<Cell> expectedReply(const std::vector<std::string>& lines, Cell move) {
    // Searched from the last line back, so the deepest reported line whose variation starts with
    // move supplies the expected reply.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (!startsWith(*it, "MESSAGE depth ")) continue;
        const std::vector<Cell> pv = pvOf(*it);
        if (pv.size() >= 2 && pv[0] == move) return pv[1];
    }
    return std::nullopt;
}

// --- Fixture -------------------------------------------------------------------------------------

void E2ETest::SetUp() {
    // mkdtemp replaces the XXXXXX in place, so the string then holds the folder's real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "quoril-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "cannot make a working directory";
    dir_ = pattern;
}

void E2ETest::TearDown() {
    retire();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

void E2ETest::retire() {
    if (!engine_) return;
    // A process still running counts as a failure and is killed before its output is checked.
    if (engine_->running()) {
        ADD_FAILURE() << "the program was still running at the end of the test";
        engine_->kill();
    }
    // A zero timeout drains only lines already available, so received holds everything before the
    // checks.
    while (engine_->readLine(Millis(0))) {
    }
    for (const std::string& line : engine_->received())
        EXPECT_TRUE(isProtocolLine(line)) << "not a protocol line on standard output: [" << line << "]";
    if (expectQuietStandardError) {
        EXPECT_EQ(engine_->errorText(), "") << "standard error was written";
    }
    // The last 400 exchanged lines and at most 20000 characters of standard error are printed, on
    // failure or when QUORIL_E2E_VERBOSE is set.
    if (HasFailure() || ::getenv("QUORIL_E2E_VERBOSE") != nullptr) {
        const std::vector<std::string>& log = engine_->log();
        const size_t from = log.size() > 400 ? log.size() - 400 : 0;
        std::string text;
        for (size_t i = from; i < log.size(); ++i) text += log[i] + "\n";
        std::string err = engine_->errorText();
        if (err.size() > 20000) err = err.substr(0, 20000) + "...";
        std::cerr << "--- exchange (last " << log.size() - from << " of " << log.size() << " lines)\n"
                  << text << "--- standard error\n" << err << "---\n";
    }
    engine_.reset();
}

// The earlier engine is retired first, so its checks run before the new process starts in the same
// working folder.
EngineProcess& E2ETest::launch(const std::vector<std::string>& words) {
    retire();
    engine_ = std::make_unique<EngineProcess>(programPath(), words, dir_.string());
    EXPECT_TRUE(engine_->started()) << engine_->startError();
    return *engine_;
}

EngineProcess& E2ETest::launchShell(const std::string& commandLine) {
    retire();
    engine_ = std::make_unique<EngineProcess>("/bin/sh", std::vector<std::string>{"-c", commandLine}, dir_.string());
    EXPECT_TRUE(engine_->started()) << engine_->startError();
    return *engine_;
}

void E2ETest::send(std::string_view line, LineEnd end) {
    EXPECT_TRUE(engine_->send(line, end)) << "cannot write [" << line << "]: the program's input is closed";
}

void E2ETest::sendAll(const std::vector<std::string>& lines, LineEnd end) {
    for (const std::string& line : lines) send(line, end);
}

// On a timeout or ended output an empty string is returned after the failure, so a caller's
// comparison also fails.
std::string E2ETest::nextLine(Millis timeout) {
    std::optional<std::string> line = engine_->readLine(scaled(timeout));
    if (!line) {
        ADD_FAILURE() << (engine_->outputEnded() ? "the output ended" : "no line within the time");
        return std::string();
    }
    return *line;
}

// ABOUT serves as a marker: every line before its answer replies to earlier commands, and the
// ABOUT line itself is removed.
std::vector<std::string> E2ETest::sync(Millis timeout) {
    send("ABOUT");
    EngineProcess::Collected c = engine_->readUntil([](const std::string& l) { return isAboutLine(l); },
                                                    scaled(timeout));
    EXPECT_TRUE(c.found) << "no ABOUT line";
    if (c.found) c.lines.pop_back();
    return c.lines;
}

SearchReply E2ETest::awaitMove(Millis timeout, bool stopOnError) {
    SearchReply reply;
    EngineProcess::Collected c = engine_->readUntil(
        [&](const std::string& l) { return isMoveLine(l) || (stopOnError && startsWith(l, "ERROR ")); },
        scaled(timeout));
    reply.lines = std::move(c.lines);
    if (!c.found) {
        ADD_FAILURE() << (engine_->outputEnded() ? "the output ended before a move"
                                                 : "no move within the time");
        return reply;
    }
    reply.move = parseMove(reply.lines.back());
    return reply;
}

// Restarts and replays the same TURN every 100 ms until the reply has wanted "DEBUG Thread " lines
// or a scaled ten seconds pass.
SearchReply E2ETest::awaitVoters(SearchReply reply, Cell theirs, size_t wanted) {
    const auto voters = [](const SearchReply& r) {
        return size_t(std::count_if(r.lines.begin(), r.lines.end(),
                                    [](const std::string& l) { return startsWith(l, "DEBUG Thread "); }));
    };
    const auto deadline = std::chrono::steady_clock::now() + scaled(Millis(10000));
    while (voters(reply) < wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(Millis(100));
        send("RESTART");
        EXPECT_EQ(nextLine(), "OK");
        send("TURN " + cellText(theirs));
        reply = awaitMove();
    }
    EXPECT_EQ(voters(reply), wanted);
    return reply;
}

// The move is recorded on board as MINE only when it is on the board, so an off-board move fails
// without touching it.
Cell E2ETest::expectLegalMove(const SearchReply& reply, GameBoard& board) {
    if (!reply.move) {
        ADD_FAILURE() << "a move was expected";
        return {};
    }
    const Cell m = *reply.move;
    EXPECT_TRUE(board.onBoard(m)) << "move " << cellText(m) << " is off the " << board.width << "x"
                                  << board.height << " board";
    if (board.onBoard(m)) {
        EXPECT_EQ(board.at(m), EMPTY) << "move " << cellText(m) << " is on a taken cell";
        board.set(m, MINE);
    }
    return m;
}

void E2ETest::start(int size) {
    send("START " + std::to_string(size));
    EXPECT_EQ(nextLine(), "OK") << "after START " << size;
}

void E2ETest::endGame(Millis timeout) {
    send("END");
    expectExitZero(timeout);
}

void E2ETest::expectExitZero(Millis timeout) {
    std::optional<ExitStatus> status = engine_->waitExit(scaled(timeout));
    ASSERT_TRUE(status.has_value()) << "the program did not end within " << scaled(timeout).count() << " ms";
    EXPECT_TRUE(status->ok()) << status->text();
}

// Stones are gathered row by row for each colour and then interleaved; mine always carries field 1
// and theirs field 2, and mineFirst only picks which colour leads. Example: mine {7,7}, theirs
// {8,8} and {9,9}, mineFirst false gives "8,8,2", "7,7,1", "9,9,2".
std::vector<std::string> E2ETest::boardLines(const GameBoard& board, bool mineFirst, std::string_view command) {
    std::vector<Cell> mine, theirs;
    for (int y = 0; y < board.height; ++y)
        for (int x = 0; x < board.width; ++x) {
            if (board.at({x, y}) == MINE) mine.push_back({x, y});
            if (board.at({x, y}) == THEIRS) theirs.push_back({x, y});
        }
    // Alternate the two colours, as a manager sends a game, the first mover first.
    std::vector<std::string> lines{std::string(command)};
    const std::vector<Cell>& first = mineFirst ? mine : theirs;
    const std::vector<Cell>& second = mineFirst ? theirs : mine;
    const char* firstWho = mineFirst ? ",1" : ",2";
    const char* secondWho = mineFirst ? ",2" : ",1";
    for (size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
        if (i < first.size()) lines.push_back(cellText(first[i]) + firstWho);
        if (i < second.size()) lines.push_back(cellText(second[i]) + secondWho);
    }
    lines.push_back("DONE");
    return lines;
}

// The last drawing titled Search is compared, and its ply must equal the number of stones on the
// expected board.
void E2ETest::expectSearchedPosition(const SearchReply& reply, const GameBoard& expected) {
    const std::vector<Drawing> drawings = drawingsIn(reply.lines, "Search");
    ASSERT_FALSE(drawings.empty()) << "no drawing of the searched position";
    const Drawing& d = drawings.back();
    EXPECT_EQ(d.width, expected.width);
    EXPECT_EQ(d.height, expected.height);
    EXPECT_EQ(d.rows, expected.drawingRows()) << "the searched position differs from the expected one";
    const auto stones = std::count_if(expected.cells.begin(), expected.cells.end(), [](char c) { return c != EMPTY; });
    EXPECT_EQ(d.ply, static_cast<unsigned long long>(stones)) << "the ply count differs from the stones";
}

// The lines written after the ones read so far, up to the program's exit with status 0.
std::vector<std::string> linesToExit(EngineProcess& engine) {
    // Waiting for the exit first means all output has been written, so the zero-timeout reads then
    // collect every remaining line.
    const std::optional<ExitStatus> status = engine.waitExit(scaled(Millis(10000)));
    EXPECT_TRUE(status && status->ok()) << (status ? status->text() : "the program did not end");
    std::vector<std::string> lines;
    while (const std::optional<std::string> l = engine.readLine(Millis(0))) lines.push_back(*l);
    return lines;
}

} // namespace quoril::e2e

namespace quoril::e2e {

// Expects in this order the debug line, a drawing of 4 + height lines titled "CmdPut ERR" showing
// the board unchanged, then the error line.
void E2ETest::expectRefusedStone(const std::string& debugLine, const GameBoard& board,
                                 const std::string& errorLine) {
    EXPECT_EQ(nextLine(), debugLine);
    std::vector<std::string> lines;
    for (int i = 0; i < 4 + board.height; ++i) lines.push_back(nextLine());
    std::string why;
    const std::optional<Drawing> d = parseDrawing(lines, 0, &why);
    ASSERT_TRUE(d.has_value()) << why;
    EXPECT_EQ(d->title, "CmdPut ERR");
    EXPECT_EQ(d->width, board.width);
    EXPECT_EQ(d->height, board.height);
    EXPECT_EQ(d->rows, board.drawingRows()) << "the refused stone changed the board";
    EXPECT_EQ(nextLine(), errorLine);
}

// A five of its own must be taken when one exists; only without one must the move block one of the
// opponent's fives; with neither nothing is checked.
void expectSensibleMove(const GameBoard& before, Cell move) {
    const std::vector<Cell> wins = before.winningCells(MINE);
    const std::vector<Cell> threats = before.winningCells(THEIRS);
    auto names = [](const std::vector<Cell>& cells) {
        std::string t;
        for (Cell c : cells) {
            t += ' ';
            t += cellText(c);
        }
        return t;
    };
    if (!wins.empty()) {
        EXPECT_NE(std::find(wins.begin(), wins.end(), move), wins.end())
            << "the engine played " << cellText(move) << " instead of its five at" << names(wins);
    } else if (!threats.empty()) {
        EXPECT_NE(std::find(threats.begin(), threats.end(), move), threats.end())
            << "the engine played " << cellText(move) << " and left the opponent's five at" << names(threats);
    }
}

} // namespace quoril::e2e
