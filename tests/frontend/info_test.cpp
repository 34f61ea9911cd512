/*
 * Tests how INFO lines are handled: parseInfoKey matches a key as a prefix, and handleInfo applies
 * it to the engine's settings, the global transposition table TT and the global pool Pool. It also
 * tests the memory planning behind MAX_MEMORY and HASH_SIZE (planMemory, tableBytesWithin,
 * leastMemory), and the search limits that startThinking derives from the settings. A Settings
 * snapshot gathers every value an INFO line can change, including Pool.count and TT.sizeBytes().
 * One comparison therefore proves that a key changed its own value and nothing else. TT and Pool
 * are shared by all tests, so TableRestorer and Pool.init put them back afterwards.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board/board.h"
#include "frontend/engine.h"
#include "search/limits.h"
#include "search/reductions.h"
#include "search/transposition_table.h"
#include "search/worker.h"
#include "tests/frontend/frontend_fixture.h"

using namespace quoril;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// Every value an INFO line may change.
struct Settings {
    // Mirrors EngineSettings, plus the engine's detail and database flags, its parameter text and
    // the two globals.
    int32_t turnTime, matchTime, timeLeft, increment;
    int64_t maxMemory;
    int32_t maxDepth;
    int64_t maxNodes;
    int32_t gameType, matchMode, width, height;
    bool pondering, showDetail, useDatabase;
    std::string params;
    uint64_t multiPV, workers, tableBytes;

    // The defaulted operator compares member by member, so EXPECT_EQ can compare whole snapshots,
    // and the operator<< below prints them when they differ.
    bool operator==(const Settings&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Settings& s) {
    return os << "turn " << s.turnTime << " match " << s.matchTime << " left " << s.timeLeft << " inc " << s.increment
              << " memory " << s.maxMemory << " depth " << s.maxDepth << " nodes " << s.maxNodes << " type "
              << s.gameType << " mode " << s.matchMode << " size " << s.width << "x" << s.height << " ponder "
              << s.pondering << " detail " << s.showDetail << " db " << s.useDatabase << " params " << s.params
              << " multipv " << s.multiPV << " workers " << s.workers << " table " << s.tableBytes;
}

// The atomics are loaded and the parameters turned into text, so the snapshot is plain values.
Settings settingsOf(const Engine& e) {
    const EngineSettings& s = e.settings;
    return {s.turnTime,  s.matchTime, s.timeLeft,          s.increment,           s.maxMemory,
            s.maxDepth,  s.maxNodes,  s.gameType,          s.matchMode,           s.width,
            s.height,    s.pondering.load(), e.showDetail.load(), e.useDatabase.load(), e.params.toText(),
            s.multiPV, Pool.count, TT.sizeBytes()};
}

using Change = std::function<void(Settings&)>;

// 8 << 20 is 8 MiB.
const uint64_t TEST_TABLE_BYTES = uint64_t(8) << 20;

// A table of the size the tests start from, whatever a case asked for.
struct TableRestorer {
    // The destructor runs even when an ASSERT leaves the test early, so later tests still start
    // from an 8 MiB table.
    ~TableRestorer() { TT.resize(TEST_TABLE_BYTES); }
};

} // namespace

// --- Keys --------------------------------------------------------------------------------------

TEST(InfoKeys, PrefixesInTableOrder) {
    // The value is the text after the key, with spaces around it trimmed ("TIME_LEFT   77  " gives
    // "77"). A key must match at the very start and in upper case. A text shorter than every key,
    // such as "TIME 5", matches none.
    struct Case {
        const char* text;
        InfoKey key;
        const char* value;
    } cases[] = {
        {"TIMEOUT_MATCH 100", INFO_TIMEOUT_MATCH, "100"},
        {"TIMEOUT_TURN 5000", INFO_TIMEOUT_TURN, "5000"},
        {"TIME_LEFT   77  ", INFO_TIME_LEFT, "77"},
        {"TIME_INCREMENT 3", INFO_TIME_INCREMENT, "3"},
        {"GAME_TYPE 1", INFO_GAME_TYPE, "1"},
        {"RULE 1", INFO_RULE, "1"},
        {"FOLDER C:/X", INFO_FOLDER, "C:/X"},
        {"MAX_MEMORY 1", INFO_MAX_MEMORY, "1"},
        {"PARAMS 0101 1", INFO_PARAMS, "0101 1"},
        {"MATCH_MODE 1", INFO_MATCH_MODE, "1"},
        {"PONDERING 1", INFO_PONDERING, "1"},
        {"MAX_DEPTH 10", INFO_MAX_DEPTH, "10"},
        {"MAX_DEPTH5", INFO_MAX_DEPTH, "5"},  // a plain prefix: nothing has to follow the key
        {"MAX_DEPTH", INFO_MAX_DEPTH, ""},
        {"MAX_NODE 10", INFO_MAX_NODE, "10"},
        {"MAX_NODEX 7", INFO_MAX_NODE, "X 7"},
        {"HASH_SIZE 1024", INFO_HASH_SIZE, "1024"},
        {"CAUTION_FACTOR 3", INFO_CAUTION_FACTOR, "3"},
        {"THREAD_NUM 4", INFO_THREAD_NUM, "4"},
        {"SHOW_DETAIL 1", INFO_SHOW_DETAIL, "1"},
        {"USEDATABASE 1", INFO_USEDATABASE, "1"},
        {"TIMEOUT 5", INFO_NONE, ""},
        {"TIME 5", INFO_NONE, ""},
        {"XTIMEOUT_TURN 5", INFO_NONE, ""},
        {" TIMEOUT_TURN 5", INFO_NONE, ""},
        {"timeout_turn 5", INFO_NONE, ""},
        {"", INFO_NONE, ""},
    };
    // The text is quoted in messages so that a leading or trailing space shows.
    for (const Case& c : cases) {
        const ParsedInfo info = parseInfoKey(c.text);
        EXPECT_EQ(info.key, c.key) << '"' << c.text << '"';
        EXPECT_EQ(info.value, c.value) << '"' << c.text << '"';
    }
}

// --- Settings ----------------------------------------------------------------------------------

TEST(InfoSettings, EachKeyChangesOnlyItsOwnValue) {
    // The reference values come from a fresh engine, so each case states only what its line
    // changes.
    const Settings defaults = [] {
        auto engine = test::quietEngine();
        return settingsOf(*engine);
    }();
    struct Case {
        const char* line;
        Change change;
        Change before = nullptr;  // a state to start from other than the defaults
    } cases[] = {
        {"TIMEOUT_TURN 5000", [](Settings& s) { s.turnTime = 5000; }},
        {"TIMEOUT_MATCH 100000", [](Settings& s) { s.matchTime = 100000; }},
        {"TIME_LEFT 900", [](Settings& s) { s.timeLeft = 900; }},
        {"TIME_LEFT -50", [](Settings& s) { s.timeLeft = -50; }},
        {"TIME_INCREMENT 7", [](Settings& s) { s.increment = 7; }},
        {"GAME_TYPE 1", [](Settings& s) { s.gameType = 1; }},
        {"MATCH_MODE 3", [](Settings& s) { s.matchMode = 3; }},
        {"MAX_DEPTH 10", [](Settings& s) { s.maxDepth = 10; }},
        {"MAX_DEPTH5", [](Settings& s) { s.maxDepth = 5; }},
        {"MAX_NODE 99999999999", [](Settings& s) { s.maxNodes = 99999999999; }},
        {"MAX_NODE -5", [](Settings& s) { s.maxNodes = -5; }},
        {"TIMEOUT_TURN 5000,6000", [](Settings& s) { s.turnTime = 5000; }},
        // Too large for 32 bits: saturated, never the low bits.
        {"TIMEOUT_TURN 99999999999", [](Settings& s) { s.turnTime = INT32_MAX; }},
        {"TIMEOUT_MATCH 4294967297", [](Settings& s) { s.matchTime = INT32_MAX; }},
        {"TIME_LEFT -99999999999", [](Settings& s) { s.timeLeft = INT32_MIN; }},
        {"MAX_DEPTH 4294967306", [](Settings& s) { s.maxDepth = INT32_MAX; }},
        {"GAME_TYPE 99999999999999999999", [](Settings& s) { s.gameType = INT32_MAX; }},
        {"PONDERING 1", [](Settings& s) { s.pondering = true; }},
        {"PONDERING 4294967296", [](Settings& s) { s.pondering = true; }},
        {"PONDERING 0", [](Settings& s) { s.pondering = false; },
         [](Settings& s) { s.pondering = true; }},
        {"PONDERING", [](Settings&) {}, [](Settings& s) { s.pondering = true; }},
        {"SHOW_DETAIL 1", [](Settings& s) { s.showDetail = true; }},
        {"SHOW_DETAIL 0", [](Settings& s) { s.showDetail = false; }, [](Settings& s) { s.showDetail = true; }},
        {"SHOW_DETAIL -3", [](Settings& s) { s.showDetail = false; }, [](Settings& s) { s.showDetail = true; }},
        {"USEDATABASE 2", [](Settings& s) { s.useDatabase = true; }},
        {"USEDATABASE 0", [](Settings& s) { s.useDatabase = false; }, [](Settings& s) { s.useDatabase = true; }},
        {"USEDATABASE -1", [](Settings& s) { s.useDatabase = false; }, [](Settings& s) { s.useDatabase = true; }},
        {"PARAMS 11111 1 1111 1111 1 11 1 111111",
         [](Settings& s) { s.params = ParamSet("11111 1 1111 1111 1 11 1 111111").toText(); }},
        // Nothing happens without a number or with a key of no effect.
        {"PARAMS", [](Settings&) {}},
        {"PARAMS ABC", [](Settings&) {}},
        {"RULE 1", [](Settings&) {}},
        {"FOLDER 7", [](Settings&) {}},
        {"MAX_MEMORY 0", [](Settings&) {}},
        {"MAX_MEMORY -5", [](Settings&) {}},
        {"TIMEOUT_TURN", [](Settings&) {}},
        {"TIMEOUT_TURN ABC", [](Settings&) {}},
        {"TIMEOUT_TURN -", [](Settings&) {}},
        {"NO_SUCH_KEY 5", [](Settings&) {}},
        {"", [](Settings&) {}},
    };
    // A fresh engine per case: nothing carries over from an earlier line.
    for (const Case& c : cases) {
        auto engine = test::quietEngine();
        Settings want = defaults;
        // The chosen start is applied to the expected values and to the engine alike, but only for
        // the three flags that the before functions set.
        if (c.before) {
            c.before(want);
            engine->settings.pondering = want.pondering;
            engine->showDetail = want.showDetail;
            engine->useDatabase = want.useDatabase;
        }
        c.change(want);
        // None of these keys sends a reply.
        EXPECT_EQ(test::capturedLines([&] { engine->handleInfo(c.line); }), Lines{}) << c.line;
        // The cases show how values are read. A number stops at the first non-digit, so
        // "5000,6000" gives 5000. A flag is on only for a positive value, so -3 and -1 turn it
        // off. A value is read at full width before being judged, so 4294967296 is nonzero rather
        // than its low 32 bits, 0.
        EXPECT_EQ(settingsOf(*engine), want) << c.line;
    }
}

// HASH_SIZE is given in KiB: 1024 gives 1048576 bytes. Anything below 256 KiB, negatives included,
// gives 262144 bytes. Anything above 67108864 KiB gives 68719476736 bytes.
TEST(InfoSettings, HashSizeIsClampedAndAnswered) {
    TableRestorer restore;
    struct Case {
        const char* line;
        uint64_t bytes;
    } cases[] = {
        {"HASH_SIZE 1024", 1048576},
        {"HASH_SIZE 100", 262144},
        {"HASH_SIZE 256", 262144},
        {"HASH_SIZE 0", 262144},
        // A negative size means the smallest table, not the largest.
        {"HASH_SIZE -1", 262144},
        {"HASH_SIZE -99999999999", 262144},
        {"HASH_SIZE 4294967552", 68719476736},  // 2^32 + 256: saturated, never the low bits
        {"HASH_SIZE 67108864", 68719476736},
        {"HASH_SIZE 2048", 2097152},
    };
    // One engine for all cases, so each request resizes the table left by the one before.
    auto engine = test::quietEngine();
    for (const Case& c : cases) {
        EXPECT_EQ(test::capturedLines([&] { engine->handleInfo(c.line); }),
                  Lines{"MESSAGE INFO HASH_SIZE " + std::to_string(c.bytes)})
            << c.line;
        // The largest request may be more than the machine maps; every other one is had.
        if (c.bytes < 68719476736) {
            // The size goes through clusterCountFor, so the expected value is rounded the same way
            // the table is.
            EXPECT_EQ(TT.sizeBytes(), uint64_t(clusterCountFor(c.bytes)) * sizeof(TTCluster)) << c.line;
        }
        // HASH_SIZE never changes the memory limit.
        EXPECT_EQ(engine->settings.maxMemory, 5242880) << c.line;
    }
    // Without a number nothing is resized or answered.
    EXPECT_EQ(test::capturedLines([&] { engine->handleInfo("HASH_SIZE"); }), Lines{});
    // The last request that was answered, 2048 KiB, still sets the size.
    EXPECT_EQ(TT.sizeBytes(), uint64_t(clusterCountFor(2097152)) * sizeof(TTCluster));
}

// The engine's own figures: the process without its workers and table, and each worker; a board
// is counted whole in both.
const int64_t ENGINE_BYTES = (int64_t(47) << 20) + int64_t(sizeof(Board));
const int64_t WORKER_BYTES = (int64_t(9) << 20) + int64_t(sizeof(Board));

TEST(InfoSettings, MaxMemoryResizesSilently) {
    TableRestorer restore;
    auto engine = test::quietEngine();
    // The limit is the whole process's: 1 MiB leaves nothing for the table beyond the smallest.
    EXPECT_EQ(test::capturedLines([&] { engine->handleInfo("MAX_MEMORY 1048576"); }), Lines{});
    EXPECT_EQ(engine->settings.maxMemory, 1048576);
    EXPECT_EQ(TT.sizeBytes(), uint64_t(clusterCountFor(262144)) * sizeof(TTCluster));
    // 100 MiB with one worker: about 51 MiB for the engine, 13 for the worker, the largest power
    // of two of the rest as the request; each further worker takes its share from the table.
    struct Case {
        int64_t limit;
        uint64_t workers, tableRequest;
    } cases[] = {
        {int64_t(100) << 20, 1, uint64_t(32) << 20},
        {int64_t(100) << 20, 2, uint64_t(16) << 20},
        {int64_t(100) << 20, 4, uint64_t(256) << 10},
        {int64_t(350) << 20, 1, uint64_t(256) << 20},
        {int64_t(350) << 20, 12, uint64_t(128) << 20},
        {-1, 1, uint64_t(256) << 10},
    };
    // By the figures above, 350 MiB with 12 workers leaves roughly 350 − 51 − 12·13 ≈ 143 MiB,
    // whose largest power of two is 128 MiB. A limit of -1 gives the smallest request.
    for (const Case& c : cases) EXPECT_EQ(tableBytesWithin(c.limit, c.workers), c.tableRequest) << c.limit << " " << c.workers;
    EXPECT_EQ(test::capturedLines([&] { engine->handleInfo("MAX_MEMORY 104857600"); }), Lines{});
    // The live resize uses the pool's current size, the same call the test makes here.
    EXPECT_EQ(TT.sizeBytes(), uint64_t(clusterCountFor(tableBytesWithin(104857600, Pool.count))) * sizeof(TTCluster));
    // Whatever is planned, the table never exceeds what the limit leaves after the engine and one
    // worker.
    EXPECT_LE(TT.sizeBytes(), uint64_t(104857600 - ENGINE_BYTES - WORKER_BYTES));
}

TEST(InfoSettings, MemoryLimitRunsTheWorkersItHolds) {
    const int64_t MiB = int64_t(1) << 20;
    // The least memory is the engine, the lead worker, and a 128 KiB table, which comes from the
    // smallest request of 256 KiB.
    ASSERT_EQ(leastMemory(), ENGINE_BYTES + WORKER_BYTES + 128 * 1024);
    struct Case {
        int64_t limit;
        uint64_t threads;
        MemoryPlan plan;
    } cases[] = {
        // No limit: every asked worker, the table untouched.
        {0, 12, {12, 0, false}},
        {-5, 4, {4, 0, false}},
        // 80 MiB holds two workers and leaves a 1 MiB table (a 2 MiB request).
        {80 * MiB, 12, {2, uint64_t(2) << 20, false}},
        {80 * MiB, 4, {2, uint64_t(2) << 20, false}},
        {80 * MiB, 2, {2, uint64_t(2) << 20, false}},
        {80 * MiB, 1, {1, uint64_t(8) << 20, false}},
        {350 * MiB, 12, {12, uint64_t(128) << 20, false}},
        // Exactly the least: the lead and the smallest table; a byte less is too small.
        {leastMemory(), 12, {1, uint64_t(256) << 10, false}},
        {leastMemory() - 1, 12, {1, uint64_t(256) << 10, true}},
        {leastMemory() + WORKER_BYTES, 12, {2, uint64_t(256) << 10, false}},
        {16 * MiB, 1, {1, uint64_t(256) << 10, true}},
    };
    for (const Case& c : cases) {
        const MemoryPlan p = planMemory({.limit = c.limit, .threads = c.threads});
        EXPECT_EQ(p.workers, c.plan.workers) << c.limit << " " << c.threads;
        EXPECT_EQ(p.tableBytes, c.plan.tableBytes) << c.limit << " " << c.threads;
        EXPECT_EQ(p.tooSmall, c.plan.tooSmall) << c.limit << " " << c.threads;
        // What the plan runs fits the limit by the engine's own figures, unless it cannot.
        if (c.limit > 0 && !p.tooSmall) {
            // The limit is checked against the engine's own byte figures. The smallest table is
            // 128 KiB here.
            EXPECT_LE(ENGINE_BYTES + int64_t(p.workers) * WORKER_BYTES + int64_t(clusterCountFor(p.tableBytes)) * 32, c.limit);
        }
    }
}

// The plan with what else asks for memory: the database's records, a HASH_SIZE request and the
// machine's own memory.
TEST(InfoSettings, MemoryPlanCountsTheDatabaseTheHashRequestAndTheMachine) {
    const int64_t MiB = int64_t(1) << 20;
    const uint64_t GiB = uint64_t(1) << 30, UMiB = uint64_t(MiB);
    // Passing this as the hash request means no HASH_SIZE was given. The table then takes what the
    // limit leaves, and with no limit it keeps its size (the "nothing asked" case).
    const uint64_t FILLS = TABLE_FILLS_LIMIT;
    struct Case {
        const char* what;
        // Positional fields: the limit, the thread count, the hash request, the database's bytes,
        // and the machine's memory, where 0 means unknown.
        MemoryAsk ask;
        uint64_t workers, table;  // table in bytes (half the plan's request)
        bool tooSmall, databaseTooLarge, cutByLimit, cutByMachine;
    } cases[] = {
        {"no database", {80 * MiB, 1, FILLS, 0, 0}, 1, 4 * UMiB, false, false, false, false},
        // The table gives way to the records first ...
        {"8 MiB of records", {80 * MiB, 1, FILLS, 8 * UMiB, 0}, 1, 2 * UMiB, false, false, false, false},
        // ... then the workers.
        {"workers, no database", {100 * MiB, 12, FILLS, 0, 0}, 3, 4 * UMiB, false, false, false, false},
        {"workers, 20 MiB of records", {100 * MiB, 12, FILLS, 20 * UMiB, 0}, 2, 1 * UMiB, false, false, false, false},
        // Records beyond what the limit leaves them: the lead and the smallest table, and a word.
        {"records beyond the limit", {100 * MiB, 12, FILLS, 40 * UMiB, 0}, 1, 128 * 1024, false, true, false, false},
        {"records and a limit too small", {16 * MiB, 1, FILLS, 1 * UMiB, 0}, 1, 128 * 1024, true, true, false, false},
        // HASH_SIZE within the limit gets its table, beyond it what the limit leaves.
        {"HASH_SIZE within", {350 * MiB, 1, 1 * UMiB, 0, 0}, 1, 512 * 1024, false, false, false, false},
        {"HASH_SIZE beyond", {100 * MiB, 1, GiB, 0, 0}, 1, 16 * UMiB, false, false, true, false},
        {"HASH_SIZE, no limit", {0, 4, GiB, 0, 0}, 4, 512 * UMiB, false, false, false, false},
        // No table takes more than half of the machine, whichever setting asks.
        {"HASH_SIZE 2^26 KiB", {0, 1, uint64_t(1) << 36, 0, 16 * GiB}, 1, 8 * GiB, false, false, false, true},
        {"limit of 2^63", {INT64_MAX, 1, FILLS, 0, 16 * GiB}, 1, 8 * GiB, false, false, false, true},
        {"half exactly", {0, 1, 2 * GiB + 1, 0, 4 * GiB}, 1, 2 * GiB, false, false, false, false},
        {"a byte short of half", {0, 1, 2 * GiB + 1, 0, 4 * GiB - 2}, 1, 1 * GiB, false, false, false, true},
        {"a small machine", {0, 1, 1 * UMiB, 0, 100 * UMiB}, 1, 512 * 1024, false, false, false, false},
        {"a limit the machine holds", {350 * MiB, 1, FILLS, 0, 16 * GiB}, 1, 128 * UMiB, false, false, false, false},
        // Without a limit or a request the table keeps its size.
        {"nothing asked", {0, 2, FILLS, 5 * UMiB, 16 * GiB}, 2, 0, false, false, false, false},
    };
    for (const Case& c : cases) {
        const MemoryPlan p = planMemory(c.ask);
        EXPECT_EQ(p.workers, c.workers) << c.what;
        // The plan's tableBytes is a request: the table it yields is half of it.
        EXPECT_EQ(p.tableBytes / 2, c.table) << c.what;
        EXPECT_EQ(p.tooSmall, c.tooSmall) << c.what;
        EXPECT_EQ(p.databaseTooLarge, c.databaseTooLarge) << c.what;
        EXPECT_EQ(p.cutByLimit, c.cutByLimit) << c.what;
        EXPECT_EQ(p.cutByMachine, c.cutByMachine) << c.what;
        // The request gives exactly the planned table.
        if (p.tableBytes != 0) {
            EXPECT_EQ(uint64_t(clusterCountFor(p.tableBytes)) * sizeof(TTCluster), c.table) << c.what;
        }
        // What runs fits the limit by the engine's own figures, unless it cannot.
        if (c.ask.limit > 0 && !p.tooSmall && !p.databaseTooLarge) {
            EXPECT_LE(ENGINE_BYTES + int64_t(p.workers) * WORKER_BYTES + int64_t(c.ask.databaseBytes) + int64_t(c.table),
                      c.ask.limit)
                << c.what;
        }
    }
}

TEST(InfoSettingsConcurrent, MemoryLimitShrinksThePoolAndSaysSoBeforeTheNextCommand) {
    TableRestorer restore;
    // A 15 by 15 board and a pool of one worker.
    auto engine = test::quietEngine(15, 1);
    // At 80 MiB only two workers fit. The notice waits until a command other than INFO runs, so a
    // burst of INFO lines in any order yields at most one notice.
    const std::string only2 = "MESSAGE only 2 search threads fit in a memory limit of 83886080 bytes";
    struct Step {
        const char* line;
        Lines replies;  // what the line itself sends
        uint64_t workers;
    } steps[] = {
        {"INFO THREAD_NUM 12", {}, 12},
        // Held while INFO lines come, whatever their order.
        {"INFO MAX_MEMORY 83886080", {}, 2},
        {"INFO TIMEOUT_TURN 500", {}, 2},
        {"YXSHOWINFO", {only2, "MESSAGE INFO MAX_THREAD_NUM 12", "MESSAGE INFO MAX_HASH_SIZE 26"}, 2},
        // Managers repeat the limit before every move: said once.
        {"INFO MAX_MEMORY 83886080", {}, 2},
        {"YXSHOWINFO", {"MESSAGE INFO MAX_THREAD_NUM 12", "MESSAGE INFO MAX_HASH_SIZE 26"}, 2},
        // Asking for fewer than fit, then for more again: the shortfall is news once more.
        {"INFO THREAD_NUM 1", {}, 1},
        {"EVAL", {}, 1},
        {"INFO THREAD_NUM 8", {}, 2},
        {"EVAL", {only2}, 2},
        // A larger limit gives back the full count.
        {"INFO MAX_MEMORY 367001600", {}, 8},
        {"EVAL", {}, 8},
        {"INFO MAX_MEMORY 16777216", {}, 1},
        {"EVAL",
         {"MESSAGE only 1 search thread fits in a memory limit of 16777216 bytes",
          "MESSAGE a memory limit of 16777216 bytes is too small: the engine needs at least " +
              std::to_string(leastMemory()) + " bytes"},
         1},
        {"INFO MAX_MEMORY 367001600", {}, 8},
    };
    for (const Step& s : steps) {
        // handleCommand takes whole lines, INFO prefix included. A shortfall notice comes out
        // ahead of that command's own replies.
        EXPECT_EQ(test::capturedLines([&] { engine->handleCommand(s.line); }), s.replies) << s.line;
        EXPECT_EQ(Pool.count, s.workers) << s.line;
    }
    // The table is what the last limit leaves the workers.
    EXPECT_EQ(TT.sizeBytes(), uint64_t(clusterCountFor(tableBytesWithin(367001600, 8))) * sizeof(TTCluster));
    // Puts the shared pool back to one worker for the tests after this one.
    Pool.init(1);
}

TEST(InfoSettings, CautionFactorOutsideZeroToFourMeansTwo) {
    using Table = std::vector<int32_t>;
    auto snapshot = [] {
        // Both global tables are copied flat as int32 arrays, so one vector comparison covers
        // every entry.
        Table t(&REDUCTION_TABLE[0][0][0][0], &REDUCTION_TABLE[0][0][0][0] + sizeof REDUCTION_TABLE / sizeof(int32_t));
        t.insert(t.end(), &MOVE_COUNT_ROWS[0][0], &MOVE_COUNT_ROWS[0][0] + sizeof MOVE_COUNT_ROWS / sizeof(int32_t));
        return t;
    };
    std::vector<Table> byCaution;
    // The reference tables for each caution from 0 to 4.
    for (unsigned c = 0; c <= 4; ++c) {
        initReductions(c);
        byCaution.push_back(snapshot());
    }
    // Without these differences, a case expecting 2 could pass by accident for 0 or 4.
    ASSERT_NE(byCaution[0], byCaution[2]);
    ASSERT_NE(byCaution[4], byCaution[2]);
    struct Case {
        const char* line;
        unsigned caution;
    } cases[] = {
        {"CAUTION_FACTOR 0", 0}, {"CAUTION_FACTOR 4", 4},          {"CAUTION_FACTOR 7", 2},
        {"CAUTION_FACTOR -1", 2}, {"CAUTION_FACTOR 4294967296", 2}, {"CAUTION_FACTOR 1", 1},
        {"CAUTION_FACTOR -4294967293", 2},
    };
    auto engine = test::quietEngine();
    for (const Case& c : cases) {
        // Starts from a different table each time, so a handleInfo that does nothing cannot pass.
        initReductions(c.caution == 0 ? 4 : 0);  // something else first
        EXPECT_EQ(test::capturedLines([&] { engine->handleInfo(c.line); }), Lines{}) << c.line;
        EXPECT_TRUE(snapshot() == byCaution[c.caution]) << c.line;
    }
    // Restores the default tables for the tests after this one.
    initReductions(DEFAULT_CAUTION);
}

TEST(InfoSettingsConcurrent, ThreadNumRebuildsThePoolKeepingItsLines) {
    struct Case {
        const char* line;
        uint64_t workers;
    } cases[] = {
        {"THREAD_NUM 3", 3},  {"THREAD_NUM 0", 1},  {"THREAD_NUM 64", 12}, {"THREAD_NUM -3", 1},
        {"THREAD_NUM 2", 2},  {"THREAD_NUM 99999999999", 12}, {"THREAD_NUM 4294967298", 12},
        {"THREAD_NUM 12", 12}, {"THREAD_NUM 1", 1},
    };
    auto engine = test::quietEngine();
    // Set by hand to check that rebuilding the pool keeps the engine's other settings.
    engine->settings.multiPV = 3;
    for (const Case& c : cases) {
        EXPECT_EQ(test::capturedLines([&] { engine->handleInfo(c.line); }), Lines{}) << c.line;
        EXPECT_EQ(Pool.count, c.workers) << c.line;
        EXPECT_EQ(engine->settings.multiPV, 3u) << c.line;
        // Every slot up to the new count holds a worker.
        for (uint64_t i = 0; i < Pool.count; ++i) EXPECT_NE(Pool.workers[i], nullptr) << c.line;
    }
}

TEST(InfoSettings, UseDatabaseZeroSavesTheOpenDatabase) {
    const fs::path dir = fs::temp_directory_path() / ("quoril-info-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "positions.db").string();
    auto engine = test::quietEngine(15);
    // Turning the database off with none open does nothing and sends nothing.
    EXPECT_EQ(test::capturedLines([&] { engine->handleInfo("USEDATABASE 0"); }), Lines{});  // none open

    engine->database = std::make_unique<Database>(path);
    DbRecord record = makeDbRecord(std::vector<Move>{squareOf(7, 7)}, 15, 15);
    record.setValue(12).setDepth(3).setLabel(DB_LABEL_NONE);
    engine->database->insertOrMerge(record);
    EXPECT_EQ(test::capturedLines([&] { engine->handleInfo("USEDATABASE 1"); }), Lines{});
    EXPECT_TRUE(engine->useDatabase.load());
    // Turning it on does not write the file.
    EXPECT_FALSE(fs::exists(path));  // in use, not saved

    EXPECT_EQ(test::capturedLines([&] { engine->handleInfo("USEDATABASE 0"); }), Lines{});
    EXPECT_FALSE(engine->useDatabase.load());
    ASSERT_TRUE(fs::exists(path));
    ASSERT_NE(engine->database, nullptr);  // saved and still open
    // Saving clears the modified mark.
    EXPECT_FALSE(engine->database->modified);
    Database reloaded(path);
    EXPECT_TRUE(reloaded.load());
    EXPECT_EQ(reloaded.count, 1u);
    // Destroyed before the directory goes, since teardown saves an open database into it.
    engine.reset();
    fs::remove_all(dir);
}

// --- Search limits from the settings -----------------------------------------------------------

TEST(InfoSearchConcurrent, LimitsOfASearchComeFromTheSettings) {
    struct Want {
        // The depth of 28 is the default maxDepth.
        int32_t timeLeft = 0, increment = 0, turnTime = 0, moveOverhead = 0, depth = 28;
        int64_t nodes = 0;
    };
    struct Case {
        std::vector<const char*> lines;
        Want want;
    } cases[] = {
        {{}, {}},
        {{"TIMEOUT_TURN 5000"}, {.turnTime = 4834}},  // 5000 - 10 - 5000/32
        // A turn or a clock of 10 ms or less binds with the least budget.
        {{"TIMEOUT_TURN 5"}, {.turnTime = 1}},
        {{"TIMEOUT_TURN 10"}, {.turnTime = 1}},
        {{"TIMEOUT_TURN 0"}, {.turnTime = 0}},
        {{"TIMEOUT_TURN -99999999999"}, {.turnTime = 0}},
        {{"TIME_LEFT 5"}, {.timeLeft = 1, .depth = 0}},
        {{"TIME_LEFT 10"}, {.timeLeft = 1, .depth = 0}},
        {{"TIME_LEFT 0"}, {.timeLeft = 0, .depth = 28}},
        {{"MAX_DEPTH 10"}, {.depth = 10}},
        {{"MAX_DEPTH 10", "TIME_LEFT 900"}, {.timeLeft = 890, .depth = 0}},
        {{"TIME_LEFT 99999999999"}, {.timeLeft = INT32_MAX - 10, .depth = 0}},
        {{"TIME_INCREMENT 300"}, {.increment = 300}},
        {{"TIMEOUT_MATCH 1023"}, {.moveOverhead = 0}},
        {{"TIMEOUT_MATCH 1024"}, {.moveOverhead = 1}},
        {{"TIMEOUT_MATCH 180000"}, {.moveOverhead = 175}},
        {{"MAX_NODE 2000"}, {.nodes = 2000}},
        {{"MAX_NODE 0"}, {.nodes = 0}},
        {{"MAX_NODE -5"}, {.nodes = 0}},  // 0 or below: no node limit
        {{"MAX_NODE -99999999999999999999"}, {.nodes = 0}},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const char* line : c.lines) what += std::string(line) + "; ";
        auto engine = test::quietEngine(15);
        // Blocked cells, encoded as x << 5 | y, must reach the search as its excluded cells.
        engine->blockList = {7 << 5 | 7, 3 << 5 | 4};
        for (const char* line : c.lines) engine->handleInfo(line);
        const int64_t before = steadyMillis();
        test::capturedLines([&] {
            engine->startThinking(false);
            // Stops the search at once, and waits for it to end before currentLimits, a global, is
            // read.
            Pool.stop = true;  // only the limits are looked at
            test::waitForSearch();
        });
        const SearchLimits& got = currentLimits;
        // The start time must fall between the moment before startThinking and now.
        EXPECT_GE(got.startTime, before) << what;
        EXPECT_LE(got.startTime, steadyMillis()) << what;
        EXPECT_EQ(got.timeLeft, c.want.timeLeft) << what;
        EXPECT_EQ(got.increment, c.want.increment) << what;
        EXPECT_EQ(got.turnTime, c.want.turnTime) << what;
        EXPECT_EQ(got.moveOverhead, c.want.moveOverhead) << what;
        EXPECT_EQ(got.depth, c.want.depth) << what;
        EXPECT_EQ(got.nodes, c.want.nodes) << what;
        // 225 is 15 × 15, the board's cell count.
        EXPECT_EQ(got.cells, 225) << what;
        EXPECT_EQ(got.excludedCells, engine->blockList) << what;
        EXPECT_TRUE(got.searchMoves.empty()) << what;
        EXPECT_EQ(got.moveTime, 0) << what;
        EXPECT_EQ(got.win, 0) << what;
        EXPECT_EQ(got.infinite.load(), 0) << what;
        EXPECT_FALSE(engine->searching.load()) << what;
    }
}
