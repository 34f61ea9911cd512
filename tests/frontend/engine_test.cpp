/*
 * Tests the engine's front end: the defaults it is built with, how it queues input lines and reads
 * them back, its teardown, how it formats replies and how it draws the board. Input comes from
 * feedInput, from lines pushed into the queue directly, or from a source stream that the engine's
 * reader empties into the same queue. The Concurrent tests use a pipe as that source, so the
 * reader really blocks and lines arrive while the test runs. Output is checked by capturing
 * standard output around the calls and splitting it into lines.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frontend/engine.h"
#include "tests/support/board_fixture.h"
#include "tests/search/search_setup.h"
#include "tests/support/pipe_stream.h"

using namespace quoril;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// std::getline drops each newline and makes no empty last line, so "a\nb\n" gives two lines and an
// empty text gives none.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What the calls write to standard output, line by line.
std::vector<std::string> captured(const std::function<void()>& calls) {
    // CaptureStdout must come before the calls, and GetCapturedStdout ends the capture, so
    // everything written in between is returned at once.
    testing::internal::CaptureStdout();
    calls();
    return splitLines(testing::internal::GetCapturedStdout());
}

// The tables are set up before every engine is built. A null parameter text gives the default
// parameters, as the first test checks. Without a source, only fed lines ever reach the queue.
std::unique_ptr<Engine> newEngine(uint32_t size, std::shared_ptr<std::istream> source = nullptr) {
    test::initTables();
    return std::make_unique<Engine>(size, nullptr, std::move(source));
}

// A dump row from one character per cell: '.' empty, 'X', 'O', '|' both colour bits.
std::string row(uint32_t y, std::string_view cells) {
    // Rows below 10 get an extra space so every row starts at the same column: "DEBUG Row  3 " and
    // "DEBUG Row 10 " are both 13 characters long, and each cell adds two more.
    std::string text = (y <= 9 ? "DEBUG Row  " : "DEBUG Row ") + std::to_string(y) + " ";
    for (char c : cells) text += c == '.' ? " ." : c == '|' ? "||" : std::string(" ") + c;
    return text;
}

// The dump prints both header lines in full, 20 columns, whatever the board's width. The digit
// line counts 0 to 9 twice.
const std::string LETTERS = "DEBUG         a b c d e f g h i j k l m n o p q r s t";
const std::string DIGITS = "DEBUG         0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9";

// Polls about 5 s (500 × 10 ms) until the reader has queued at least n lines. The mutex is held
// only for the size check, so the reader can keep pushing between polls.
bool queuedLines(Engine& engine, size_t n) {
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> guard(engine.input.mutex);
            if (engine.input.lines.size() >= n) return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

} // namespace

// --- Construction and input --------------------------------------------------------------------

TEST(Engine, StartsWithItsBoardSettingsFlagsAndParams) {
    auto engine = newEngine(15);
    EXPECT_EQ(engine->board->sizeX, 15u);
    EXPECT_EQ(engine->board->sizeY, 15u);
    EXPECT_EQ(engine->board->moveCount, 0u);
    // The 5242880 below matches the HASH_SIZE that sendCapabilities and the INFO tests report when
    // nothing is set.
    EXPECT_EQ(engine->settings.width, 20);  // whatever the board's size
    EXPECT_EQ(engine->settings.height, 20);
    EXPECT_EQ(engine->settings.maxDepth, 28);
    EXPECT_EQ(engine->settings.maxMemory, 5242880);
    EXPECT_EQ(engine->settings.matchMode, 1);
    EXPECT_FALSE(engine->searching.load());
    EXPECT_FALSE(engine->pondering.load());
    EXPECT_TRUE(engine->ponderAccepted.load());
    EXPECT_FALSE(engine->useDatabase.load());
    EXPECT_EQ(engine->pendingPonderMove, 0u);
    EXPECT_EQ(engine->database, nullptr);
    EXPECT_EQ(engine->params.toText(), ParamSet(DEFAULT_PARAMS).toText());

    // This engine is built without initTables, so it relies on the tables that newEngine set up
    // above.
    Engine refused(4);  // no 4 by 4 board: the default 20 by 20
    EXPECT_EQ(refused.board->sizeX, 20u);
    EXPECT_EQ(refused.board->sizeY, 20u);

    // A parameter text unlike the defaults. The engine parses it the same way a ParamSet does, so
    // the two texts match.
    const char* text = "11111 1 1111 1111 1 11 1 111111 ";
    Engine tuned(20, text);
    EXPECT_EQ(tuned.params.toText(), ParamSet(text).toText());
    EXPECT_NE(tuned.params.toText(), engine->params.toText());
}

// feedInput splits on '\n' and keeps empty pieces. A trailing "\r\n" leaves an empty last piece,
// so the third case gives two lines. The spaces and '\r' around each piece are stripped.
TEST(Engine, FeedInputQueuesEveryPieceUpperCasedAndTrimmed) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"ponder 7,8", {"PONDER 7,8"}},
        {"a\n\nb", {"A", "", "B"}},
        {" info pondering 1 \r\n", {"INFO PONDERING 1", ""}},
    };
    for (const Case& c : cases) {
        // A fresh engine for each case keeps the queues apart.
        auto engine = newEngine(15);
        engine->feedInput(c.text);
        // The queue is read without its lock: with no source there is no reader thread to push
        // into it.
        std::vector<std::string> got(engine->input.lines.begin(), engine->input.lines.end());
        EXPECT_EQ(got, c.lines) << c.text;
    }
}

// A line of only spaces becomes an empty line, not a skipped one. "END " is trimmed to END, just
// like the END that is reported once the stream ends.
TEST(EngineConcurrent, NextLineTrimsAndEndsAsOnEndOnceInputEnds) {
    auto engine = newEngine(15, std::make_shared<std::istringstream>("turn 7,7\n   \nEND \n\nplay 1,1\nC:/Db/Games.db\n"));
    // Each call returns the next queued line, trimmed and upper-cased.
    for (const char* expected : {"TURN 7,7", "", "END", "PLAY 1,1"}) EXPECT_EQ(engine->nextLine(), expected);
    // A reader that needs the letters as sent (a database path) gets them.
    EXPECT_EQ(engine->nextRawLine(), "C:/Db/Games.db");
    // The input has ended: the loop is told END, as often as it asks, instead of waiting.
    EXPECT_EQ(engine->nextLine(), "END");
    // Once the source has ended, nextLine answers END right away on every call instead of
    // blocking.
    EXPECT_EQ(engine->nextLine(), "END");
    // A line the engine feeds itself afterwards is still taken first.
    engine->feedInput("ponder 7,8");
    // A line fed after the end is queued ahead of the END answer, which only stands in when the
    // queue is empty.
    EXPECT_EQ(engine->nextLine(), "PONDER 7,8");
    EXPECT_EQ(engine->nextLine(), "END");
}

TEST(EngineConcurrent, FedLinesQueueBehindReceivedOnes) {
    test::Pipe pipe;
    auto engine = newEngine(15, pipe.stream);
    pipe.write("begin\n");
    // Waits until "begin" is queued. Without this, the reader could push it after the fed line and
    // the order checked below would not hold.
    ASSERT_TRUE(queuedLines(*engine, 1));
    engine->feedInput("ponder 7,8");
    // Written after feeding, so it queues behind the ponder line.
    pipe.write("turn 7,8\n");
    EXPECT_EQ(engine->nextLine(), "BEGIN");
    EXPECT_EQ(engine->nextLine(), "PONDER 7,8");
    EXPECT_EQ(engine->nextLine(), "TURN 7,8");
    // Closing the write end ends the source, so nextLine reports END instead of blocking.
    pipe.closeWrite();
    EXPECT_EQ(engine->nextLine(), "END");
}

TEST(Engine, WithoutASourceNextLineNeverWaits) {
    auto engine = newEngine(15);
    engine->feedInput("about");
    EXPECT_EQ(engine->nextLine(), "ABOUT");
    EXPECT_EQ(engine->nextLine(), "END");
}

// The lead queues its ponder line while a multi-line command may be reading (YXQUERYDATABASEALL
// during a search, or any of them right after the move): the reader takes the manager's lines and
// leaves the ponder line in its place as the next command.
TEST(Engine, MultiLineCommandsReadPastTheEnginesOwnLine) {
    // Each database switch waits for the lead worker, so one search thread must exist.
    test::prepareSearch(1);  // a database switch waits for the lead
    // The process id in the name keeps test runs that happen at the same time out of each other's
    // files.
    const fs::path dir = fs::temp_directory_path() / ("quoril-engine-data-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string dbPath = (dir / "Data.db").string();
    struct Case {
        const char* command;
        std::vector<std::string> data;  // the manager's lines, the ponder line queued before them
        std::function<void(Engine&)> read;
        std::function<void(Engine&)> check;
    };
    // Block and query cells are encoded as x << 5 | y, so "3,4" is 3·32 + 4 = 100.
    const Case cases[] = {
        {"BOARD", {"7,7,2", "8,8,1", "DONE"}, [](Engine& e) { e.readBoard(); },
         [](Engine& e) {
             EXPECT_EQ(e.board->moveCount, 2u);
             EXPECT_EQ(uint32_t(e.board->cells[squareOf(8, 8)]), COLOUR_X);
         }},
        {"SWAP2BOARD", {"7,7", "8,8", "9,9", "DONE"}, [](Engine& e) { EXPECT_EQ(e.readSwap2Board(), 2); },
         [](Engine& e) { EXPECT_EQ(e.board->moveCount, 3u); }},
        {"YXBLOCK", {"3,4", "5,6", "DONE"}, [](Engine& e) { e.readBlockList(true); },
         [](Engine& e) { EXPECT_EQ(e.blockList, (std::vector<uint32_t>{3 << 5 | 4, 5 << 5 | 6})); }},
        {"YXBLOCKUNDO", {"3,4", "DONE"},
         [](Engine& e) {
             // Starts with both cells blocked, so that undoing "3,4" leaves only 5,6.
             e.blockList = {3 << 5 | 4, 5 << 5 | 6};
             e.readBlockList(false);
         },
         [](Engine& e) { EXPECT_EQ(e.blockList, std::vector<uint32_t>{5 << 5 | 6}); }},
        {"YXQUERYDATABASEALL", {"7,7", "8,8", "DONE"}, [](Engine& e) { e.queryDatabaseAll(); },
         [](Engine& e) { EXPECT_EQ(e.queryPath, (std::vector<uint32_t>{7 << 5 | 7, 8 << 5 | 8})); }},
        {"YXSETDATABASE", {dbPath}, [](Engine& e) { e.handleSetDatabase(); },
         [&](Engine& e) { EXPECT_EQ(e.databasePath, dbPath); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        auto engine = newEngine(15);
        // The tag 77 travels with the line; the end of the loop checks that it is still attached.
        engine->feedInput("ponder 1,2", 77);  // the lead's line, tagged with its position
        // Pushed behind the ponder line, so each reader must take lines from past the front of the
        // queue, not from its head.
        for (const std::string& line : c.data) engine->input.push(line);
        // None of these readers writes anything to standard output.
        EXPECT_EQ(captured([&] { c.read(*engine); }), std::vector<std::string>{});
        c.check(*engine);
        std::vector<std::string> left(engine->input.lines.begin(), engine->input.lines.end());
        // The ponder line is still the only one left, in front.
        EXPECT_EQ(left, std::vector<std::string>{"PONDER 1,2"});
        // The tags run parallel to the lines, so the front tag must still belong to the ponder
        // line.
        EXPECT_EQ(engine->input.tags.front(), 77u);
    }
    fs::remove_all(dir);
}

// --- Teardown ----------------------------------------------------------------------------------

TEST(Engine, TeardownSavesTheOpenDatabase) {
    const fs::path dir = fs::temp_directory_path() / ("quoril-engine-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "positions.db").string();
    {
        auto engine = newEngine(15);
        engine->database = std::make_unique<Database>(path);
        // A record of one move, 7,7, on a 15 by 15 board.
        DbRecord record = makeDbRecord(std::vector<Move>{squareOf(7, 7)}, 15, 15);
        record.setValue(12).setDepth(3).setLabel(DB_LABEL_NONE);
        engine->database->insertOrMerge(record);
    }
    // A fresh Database on the same path sees only what reached the disk.
    Database reloaded(path);
    EXPECT_TRUE(reloaded.load());
    EXPECT_EQ(reloaded.count, 1u);
    fs::remove_all(dir);
}

TEST(EngineConcurrent, TeardownDoesNotWaitForABlockedReader) {
    test::Pipe pipe;
    // The weak pointer shows when the reader has let go of the stream, without keeping it alive
    // itself.
    std::weak_ptr<std::istream> stream = pipe.stream;
    auto engine = newEngine(15, std::move(pipe.stream));
    pipe.write("begin\n");
    EXPECT_EQ(engine->nextLine(), "BEGIN");
    // Gives the reader time to go back into its blocking read.
    std::this_thread::sleep_for(20ms);  // back in its read
    const auto start = std::chrono::steady_clock::now();
    engine.reset();  // the reader is blocked in a read now
    // Teardown must return within a second even though the reader is still blocked.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // A line read after the teardown goes nowhere (the sanitizers would see a late push).
    pipe.write("turn 7,7\n");
    pipe.closeWrite();
    // Waits up to about 5 s for the last owner of the stream, the reader, to release it.
    for (int i = 0; i < 500 && !stream.expired(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(stream.expired());
}

// --- Replies -----------------------------------------------------------------------------------

TEST(EngineSend, WritesOneLineOfPlainDecimals) {
    // send joins its arguments into one line. Integers of any width and sign come out as plain
    // decimals, including the extremes. Strings, string views and chars are copied as they are.
    struct Case {
        std::function<void(Engine&)> send;
        std::string line;
    } cases[] = {
        {[](Engine& e) { e.send("OK"); }, "OK"},
        {[](Engine& e) { e.send(uint32_t(7), ",", uint32_t(12)); }, "7,12"},
        {[](Engine& e) { e.send("DEBUG Score ", int32_t(-250), " ", int32_t(0)); }, "DEBUG Score -250 0"},
        {[](Engine& e) { e.send("MESSAGE INFO HASH_SIZE ", uint64_t(5242880)); }, "MESSAGE INFO HASH_SIZE 5242880"},
        {[](Engine& e) { e.send("A ", UINT32_MAX, " ", INT64_MIN, " ", UINT64_MAX); },
         "A 4294967295 -9223372036854775808 18446744073709551615"},
        {[](Engine& e) { e.send("UNKNOWN ", std::string()); }, "UNKNOWN "},
        {[](Engine& e) { e.send(std::string("MESSAGE "), std::string_view("x"), "y", 'z'); }, "MESSAGE xyz"},
    };
    // One engine for all cases: lastOutput must hold the latest line each time.
    auto engine = newEngine(15);
    for (const Case& c : cases) {
        EXPECT_EQ(captured([&] { c.send(*engine); }), std::vector<std::string>{c.line});
        EXPECT_EQ(engine->lastOutput, c.line);
    }
}

TEST(EngineSend, CapabilitiesAndAbout) {
    auto engine = newEngine(15);
    EXPECT_EQ(captured([&] { engine->sendCapabilities(); }),
              (std::vector<std::string>{"MESSAGE INFO MAX_THREAD_NUM 12", "MESSAGE INFO MAX_HASH_SIZE 26"}));
    const auto about = captured([&] { engine->sendAbout(); });
    ASSERT_EQ(about.size(), 1u);
    // name, version with its eight-digit build id, build, variant, then free author and country
    const std::string head = "name=\"Quoril\", version=\"1.0.5-HEAD-";
    const std::string middle = "\", build=\"Tavrin\", variant=\"Standard\", author=\"";
    const std::string& line = about[0];
    // Makes sure the line is long enough before the substr calls below cut it into pieces.
    ASSERT_GT(line.size(), head.size() + 8 + middle.size()) << line;
    EXPECT_EQ(line.substr(0, head.size()), head);
    const std::string id = line.substr(head.size(), 8);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << line;
    EXPECT_EQ(line.substr(head.size() + 8, middle.size()), middle);
    const std::string tail = line.substr(head.size() + 8 + middle.size());
    const size_t country = tail.find("\", country=\"");
    ASSERT_NE(country, std::string::npos) << line;
    // The author's text may be anything except a quote.
    EXPECT_EQ(tail.substr(0, country).find('"'), std::string::npos) << line;
    EXPECT_EQ(tail.back(), '"');
    // Only the closing quote may follow the country's opening quote.
    EXPECT_EQ(std::count(tail.begin() + long(country) + 12, tail.end(), '"'), 1) << line;
}

TEST(EngineSendConcurrent, LinesFromSeveralThreadsNeverInterleave) {
    // 800 lines of over 300 characters each, so interleaved writes would show up as broken lines.
    constexpr int THREADS = 4, LINES = 200;
    auto engine = newEngine(15);
    const std::string filler(300, 'x');
    const auto lines = captured([&] {
        std::vector<std::thread> senders;
        for (int t = 0; t < THREADS; ++t)
            senders.emplace_back([&, t] {
                for (int i = 0; i < LINES; ++i) engine->send("DEBUG ", t, " ", i, " ", filler);
            });
        for (std::thread& s : senders) s.join();
    });
    ASSERT_EQ(lines.size(), size_t(THREADS * LINES));
    // Each thread's lines must arrive complete and in the order that thread sent them.
    std::vector<int> next(THREADS, 0);
    for (const std::string& line : lines) {
        int t = -1, i = -1;
        char rest[400] = {};
        // The filler has no spaces, so %399s reads it whole, and 399 characters plus the
        // terminator fit in rest.
        ASSERT_EQ(std::sscanf(line.c_str(), "DEBUG %d %d %399s", &t, &i, rest), 3) << line;
        ASSERT_TRUE(t >= 0 && t < THREADS) << line;
        EXPECT_EQ(i, next[t]++);
        EXPECT_EQ(rest, filler);
    }
}

// --- Board dump --------------------------------------------------------------------------------

TEST(EngineBoardDump, AWholeSmallBoard) {
    auto engine = newEngine(5);
    // Column 1, row 0 gets X. The dump below shows it as the second cell of row 0.
    engine->board->makeMove(squareOf(1, 0) | COLOUR_X);
    engine->board->makeMove(squareOf(3, 2) | COLOUR_O);
    // The title line carries the board hash in decimal.
    const std::string hash = std::to_string(engine->board->hash());
    const std::vector<std::string> expected = {
        "DEBUG Board Search, hash " + hash,
        "DEBUG Dim 5, 5, Ply 2",
        "DEBUG         a b c d e f g h i j k l m n o p q r s t",
        "DEBUG         0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9",
        "DEBUG Row  0  . X . . .",
        "DEBUG Row  1  . . . . .",
        "DEBUG Row  2  . . . O .",
        "DEBUG Row  3  . . . . .",
        "DEBUG Row  4  . . . . .",
    };
    EXPECT_EQ(captured([&] { engine->printBoard("Search"); }), expected);
    // lastOutput holds the last row of the dump.
    EXPECT_EQ(engine->lastOutput, expected.back());
}

TEST(EngineBoardDump, RowsAndColumnsOfEachShape) {
    struct Stone {
        uint32_t x, y, word;
    };
    struct Case {
        const char* name;
        uint32_t sizeX, sizeY;
        std::vector<Stone> stones;  // X and O are played; a word with both bits is written as is
        // Four header lines plus one line per row: 15 rows give 19 lines, 10 rows give 14, 20 rows
        // give 24.
        size_t lineCount;
        // Maps a line index to its expected text. Row y is at index 4 + y.
        std::map<size_t, std::string> lines;
    } cases[] = {
        {"empty 15 by 15", 15, 15, {}, 19,
         {{1, "DEBUG Dim 15, 15, Ply 0"}, {2, LETTERS}, {3, DIGITS},
          {4 + 3, row(3, "...............")}, {4 + 9, row(9, "...............")},
          {4 + 10, "DEBUG Row 10  . . . . . . . . . . . . . . ."}}},
        {"X at 7,3 stands under h", 15, 15, {{7, 3, COLOUR_X}}, 19,
         {{1, "DEBUG Dim 15, 15, Ply 1"}, {4 + 3, row(3, ".......X.......")}, {4 + 7, row(7, "...............")}}},
        {"twenty wide, ten high", 20, 10, {{19, 9, COLOUR_O}, {0, 0, COLOUR_X}}, 14,
         {{1, "DEBUG Dim 20, 10, Ply 2"}, {2, LETTERS},
          {4 + 0, row(0, "X...................")}, {4 + 9, row(9, "...................O")}}},
        {"both colour bits on the last row", 20, 20, {{0, 19, COLOUR_X | COLOUR_O}}, 24,
         {{4 + 19, row(19, "|...................")}}},
    };
    for (const Case& c : cases) {
        test::initTables();
        // Built at 20, then init gives the board any shape, including one that is not square, such
        // as 20 by 10.
        Engine engine(20);
        engine.board->init(c.sizeX, c.sizeY);
        for (const Stone& s : c.stones) {
            // A cell with both colour bits cannot be played as a move, so the word is written into
            // the cell directly.
            if (s.word == (COLOUR_X | COLOUR_O))
                engine.board->cells[squareOf(s.x, s.y)] = int32_t(s.word);
            else
                engine.board->makeMove(squareOf(s.x, s.y) | s.word);
        }
        const auto lines = captured([&] { engine.printBoard("T"); });
        ASSERT_EQ(lines.size(), c.lineCount) << c.name;
        EXPECT_EQ(lines[0], "DEBUG Board T, hash " + std::to_string(engine.board->hash())) << c.name;
        for (const auto& [index, text] : c.lines) EXPECT_EQ(lines[index], text) << c.name << ", line " << index;
        // Every row is 13 + 2·sizeX characters long; for example, 15 wide gives 43.
        for (size_t i = 4; i < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 13 + 2 * c.sizeX) << c.name;
    }
}
