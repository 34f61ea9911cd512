#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/engine.h"
#include "tests/search/search_setup.h"
#include "tests/support/capture.h"
#include "tests/support/working_folder.h"

using namespace quoril;
namespace fs = std::filesystem;

namespace {

using test::capturedLines;

struct DatabaseCommands : testing::Test {
    fs::path dir;
    std::unique_ptr<Engine> engine;

    void SetUp() override {
        test::prepareSearch(1);
        dir = fs::temp_directory_path() /
              ("quoril-dbcmd-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        engine = std::make_unique<Engine>(15);
        capturedLines([&] { engine->handleCommand("START 15"); });
    }
    void TearDown() override {
        engine.reset();
        fs::remove_all(dir);
    }
    // Lines as the reader queues them: the letters as sent.
    void receive(std::initializer_list<const char*> lines) {
        for (const char* l : lines) engine->input.push(l);
    }
    std::vector<std::string> run(const char* command) {
        return capturedLines([&] { engine->handleCommand(command); });
    }
};

} // namespace

TEST_F(DatabaseCommands, QueryAnswersPerRootMoveOnlyWhenInUse) {
    // Off-centre, so no other root move gives the same position under a symmetry.
    run("PLAY 3,5");
    const std::string path = (dir / "q.db").string();
    engine->setDatabase(path);
    DbRecord rec = makeDbRecord(std::vector<Move>{squareOf(3, 5), squareOf(4, 6)}, 15, 15);
    rec.setLabel(DB_LABEL_LOSS).setValue(int16_t(-(32000 - 5))).setDepth(9);
    engine->database->insertOrMerge(rec);

    receive({"3,5", "done"});
    EXPECT_TRUE(run("YXQUERYDATABASEALL").empty());  // not in use: read up to DONE, no reply
    EXPECT_EQ(engine->queryPath, std::vector<uint32_t>{squareOf(3, 5)});

    run("INFO USEDATABASE 1");
    receive({"3,5", "xDONEx"});
    EXPECT_EQ(run("YXQUERYDATABASEALL"),
              (std::vector<std::string>{"MESSAGE DATABASE REFRESH", "MESSAGE DATABASE 4 6 108 -31995 9",
                                        "MESSAGE DATABASE DONE"}));
}

TEST_F(DatabaseCommands, QueryWithoutADatabaseAndBadPathLines) {
    run("INFO USEDATABASE 1");
    receive({"DONE"});
    EXPECT_EQ(run("YXQUERYDATABASEALL"),
              (std::vector<std::string>{"MESSAGE DATABASE REFRESH", "MESSAGE DATABASE DONE"}));
    // A pair of three numbers, and one outside 0..31 (it would alias another square), end the
    // command; the rest of the path reaches the loop as commands.
    for (const char* bad : {"7,7,1", "40,3", "3,-1"}) {
        receive({"7,7", bad, "DONE"});
        EXPECT_EQ(run("YXQUERYDATABASEALL"),
                  std::vector<std::string>{"ERROR x,y or DONE expected after YXQUERYDATABASEALL"})
            << bad;
        EXPECT_EQ(engine->nextLine(), "DONE");
    }
}

TEST_F(DatabaseCommands, SetDatabaseKeepsThePathAsSentAndSavesTheOldOne) {
    const std::string first = (dir / "First.db").string();
    const std::string second = (dir / "MixedCase.db").string();
    receive({first.c_str()});
    EXPECT_TRUE(run("YXSETDATABASE").empty());
    EXPECT_EQ(engine->databasePath, first);
    DbRecord rec = makeDbRecord(std::vector<Move>{squareOf(7, 7)}, 15, 15);
    rec.setLabel(DB_LABEL_NONE).setValue(12).setDepth(3);
    engine->database->insertOrMerge(rec);

    receive({second.c_str()});
    EXPECT_TRUE(run("YXSETDATABASE").empty());
    EXPECT_EQ(engine->databasePath, second);
    EXPECT_EQ(engine->board->extendedProtocol, 1u);
    // The first one was saved under its own name, letters and all.
    Database reloaded(first);
    EXPECT_TRUE(reloaded.load());
    EXPECT_EQ(reloaded.count, 1u);
}

// A file that does not load is never written over. Its changes go, at each of the three saves
// (USEDATABASE 0, a switch, the teardown), to a new file in the working folder, told in one MESSAGE
// line (a manager may be waiting for a move); only the teardown, once the run is over, says it on
// standard error as well. The switch goes through and the teardown saves once.
TEST_F(DatabaseCommands, ChangesThatCannotBeSavedGoToARecoveryFileAtEverySave) {
    test::WorkingFolder here(dir / "work");
    const std::string damaged = (dir / "damaged.db").string();
    std::ofstream(damaged) << "not a database";
    const std::string other = (dir / "other.db").string();
    const std::vector<std::string> loaded = capturedLines([&] { engine->setDatabase(damaged); });
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].rfind("MESSAGE database " + damaged + ": ", 0), 0u) << loaded[0];

    struct Step {
        const char* name;
        std::function<void()> save;
        uint32_t records;       // in the recovery file: every record, not only the changed ones
        std::string pathAfter;  // the database open afterwards; empty when the engine is gone
        bool runOver;           // standard error has the line too
    };
    const Step steps[] = {
        {"USEDATABASE 0", [&] { engine->handleCommand("INFO USEDATABASE 0"); }, 1, damaged, false},
        {"YXSETDATABASE", [&] { receive({other.c_str()}); engine->handleCommand("YXSETDATABASE"); }, 2, other, false},
        {"teardown", [&] { engine.reset(); }, 1, "", true},
    };
    int x = 0;
    for (const Step& s : steps) {
        // The database stays open after USEDATABASE 0; after the switch it is opened again.
        if (engine->databasePath != damaged) capturedLines([&] { engine->setDatabase(damaged); });
        DbRecord rec = makeDbRecord(std::vector<Move>{squareOf(7, 7), squareOf(uint32_t(x++), 0)}, 15, 15);
        rec.setLabel(DB_LABEL_NONE).setValue(12).setDepth(3);
        engine->database->insertOrMerge(rec);

        testing::internal::CaptureStderr();
        const std::vector<std::string> replies = capturedLines(s.save);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(replies.size(), 1u) << s.name;
        EXPECT_EQ(replies[0].rfind("MESSAGE database " + damaged + ": ", 0), 0u) << replies[0];
        EXPECT_EQ(said, s.runOver ? replies[0].substr(8) + "\n" : "") << s.name;
        const std::string kept = replies[0].substr(replies[0].rfind(" in ") + 4);
        EXPECT_EQ(fs::path(kept).parent_path(), fs::current_path()) << kept;
        Database recovered(kept);
        EXPECT_TRUE(recovered.load()) << s.name;
        EXPECT_EQ(recovered.count, s.records) << s.name;
        EXPECT_TRUE(recovered.contains(rec)) << s.name;
        if (engine) {
            EXPECT_EQ(engine->databasePath, s.pathAfter) << s.name;
        }
    }
    std::ifstream in(damaged);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a database");
}

TEST_F(DatabaseCommands, ShowForbidHasNoCellsUnderThisRule) {
    run("PLAY 7,7");
    EXPECT_EQ(run("YXSHOWFORBID"), std::vector<std::string>{"FORBID ."});
}
