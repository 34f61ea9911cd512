// Database files as a user names and keeps them: names in any script, given on the command line,
// by YXSETDATABASE, and as the recovery file that a message names, opened again by that very
// path; and a database file made read-only, which the engine reads but never replaces. The
// Windows program under Wine runs the same tests (scripts/test_windows.sh).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "tests/e2e/e2e_support.h"

namespace quoril::e2e {
namespace {

namespace fs = std::filesystem;

// One name in three scripts: é (Latin-1), ā (not in the Western ANSI code page) and 棋谱 (CJK).
const std::string NAMES[] = {"donn\xc3\xa9" "es.db", "games-\xc4\x81.db", "\xe6\xa3\x8b\xe8\xb0\xb1.db"};

bool startsWith(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

// What the working folder holds besides the log folder, as the system spells the names.
std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != "log") names.insert(e.path().filename().string());
    return names;
}

// The file's bytes; empty when it cannot be read.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The "MESSAGE DATABASE x y label value depth" lines among the replies: stored records.
size_t recordLines(const std::vector<std::string>& lines) {
    return size_t(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return startsWith(l, "MESSAGE DATABASE ") && l != "MESSAGE DATABASE REFRESH" && l != "MESSAGE DATABASE DONE";
    }));
}

// The one reply that names a recovery file (what follows its last " in "); empty when none or more.
std::string recoveryNamed(const std::vector<std::string>& lines) {
    std::vector<std::string> named;
    for (const std::string& l : lines)
        if ((startsWith(l, "ERROR ") || startsWith(l, "MESSAGE ")) && l.find(".recovered-") != std::string::npos)
            named.push_back(l.substr(l.rfind(" in ") + 4));
    EXPECT_EQ(named.size(), 1u);
    return named.size() == 1 ? named[0] : std::string();
}

class FileNames : public E2ETest {
protected:
    // One search on an empty 15 by 15 board with the database in use: it stores records.
    void searchWithDatabase() {
        sendAll({"START 15", "INFO MAX_DEPTH 4", "INFO TIMEOUT_TURN 1000", "INFO USEDATABASE 1", "BEGIN"});
        EXPECT_TRUE(awaitMove().move.has_value());
    }
    // The records the open database holds for the empty board's root moves, as replies.
    size_t storedForEmptyBoard() {
        sendAll({"INFO USEDATABASE 1", "YXQUERYDATABASEALL", "DONE"});
        return recordLines(sync());
    }
};

} // namespace

// The first run creates the file under the name as typed; the second opens that same file (its
// records answer a query) and saves over it, so its backup appears beside it and nothing else.
TEST_F(FileNames, CommandLineNamesOpenTheFileOfThatName) {
    std::set<std::string> expected;
    for (const std::string& name : NAMES) {
        SCOPED_TRACE(name);
        launch({"DATABASE", name});
        searchWithDatabase();
        endGame();
        expected.insert(name);
        EXPECT_EQ(entries(workDir()), expected);
        const std::string first = contents(workDir() / name);
        EXPECT_GT(first.size(), 4u);

        launch({"DATABASE", name});
        start(15);
        EXPECT_GT(storedForEmptyBoard(), 0u) << "the file's records were not read";
        sendAll({"INFO MAX_DEPTH 4", "INFO TIMEOUT_TURN 1000", "TURN 3,3"});
        ASSERT_TRUE(awaitMove().move.has_value());
        endGame();
        expected.insert(name + ".bak");
        EXPECT_EQ(entries(workDir()), expected);
        EXPECT_EQ(contents(workDir() / (name + ".bak")), first);
    }
}

// YXSETDATABASE takes the name as sent, letters and bytes: each switch saves the database before
// it under its own name.
TEST_F(FileNames, SetDatabaseNamesOpenTheFileOfThatName) {
    launch();
    start(15);
    sendAll({"INFO MAX_DEPTH 4", "INFO TIMEOUT_TURN 1000", "INFO USEDATABASE 1"});
    int turn = 0;
    for (const std::string& name : NAMES) {
        sendAll({"YXSETDATABASE", name});
        send("TURN " + std::to_string(2 + 3 * turn++) + ",2");
        ASSERT_TRUE(awaitMove().move.has_value()) << name;
    }
    endGame();
    EXPECT_EQ(entries(workDir()), std::set<std::string>(std::begin(NAMES), std::end(NAMES)));
    for (const std::string& name : NAMES) EXPECT_GT(contents(workDir() / name).size(), 4u) << name;
}

// A database whose folder is missing goes to a recovery file named after it in the working folder;
// the message names the file in the spelling it has on the disk, and that path, given back on the
// command line or by YXSETDATABASE, opens the records.
TEST_F(FileNames, RecoveryFilesOpenByThePathTheirMessageNames) {
    expectQuietStandardError = false;  // the failed save is told there too
    for (const std::string& name : NAMES) {
        SCOPED_TRACE(name);
        launch({"DATABASE", "nodir/" + name});
        searchWithDatabase();
        send("END");
        const std::string written = recoveryNamed(linesToExit(engine()));
        ASSERT_FALSE(written.empty());
        const fs::path kept = drivePath(written);
        EXPECT_EQ(kept.filename().string().rfind(name + ".recovered-", 0), 0u) << written;
        EXPECT_TRUE(fs::exists(kept)) << written;
        std::error_code ec;
        EXPECT_TRUE(fs::equivalent(kept.parent_path(), workDir(), ec)) << written;
        EXPECT_NE(engine().errorText().find("nodir/" + name), std::string::npos) << engine().errorText();
        EXPECT_NE(engine().errorText().find(written + "\n"), std::string::npos) << engine().errorText();

        for (const bool byCommand : {true, false}) {
            launch(byCommand ? std::vector<std::string>{"DATABASE", written} : std::vector<std::string>{});
            start(15);
            if (!byCommand) sendAll({"YXSETDATABASE", written});
            EXPECT_GT(storedForEmptyBoard(), 0u) << (byCommand ? "DATABASE " : "YXSETDATABASE ") << written;
            endGame();
            EXPECT_EQ(engine().errorText(), "");
        }
    }
}

// A database file made read-only is read and used, and kept as it is: when the run has changes,
// they go to a recovery file with the usual MESSAGE line, and the file, its mark and its neighbours
// stay as they were. A run without changes says nothing. Root could write the file, and still
// keeps it.
TEST_F(FileNames, ReadOnlyDatabaseIsReadButNeverReplaced) {
    expectQuietStandardError = false;
    launch({"DATABASE", "kept.db"});
    searchWithDatabase();
    endGame();
    const fs::path file = workDir() / "kept.db";
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = contents(file);
    ASSERT_GT(before.size(), 4u);

    // Unchanged: read, and nothing to say.
    launch({"DATABASE", "kept.db"});
    start(15);
    EXPECT_GT(storedForEmptyBoard(), 0u) << "the read-only file was not read";
    endGame();
    EXPECT_EQ(engine().errorText(), "");

    // Changed: the records go to a recovery file, at END as at a switch.
    for (const bool atSwitch : {false, true}) {
        SCOPED_TRACE(atSwitch ? "switch" : "END");
        launch({"DATABASE", "kept.db"});
        start(15);
        sendAll({"INFO MAX_DEPTH 4", "INFO TIMEOUT_TURN 1000", "INFO USEDATABASE 1", "TURN 3,3"});
        ASSERT_TRUE(awaitMove().move.has_value());
        std::vector<std::string> lines;
        if (atSwitch) {
            sendAll({"YXSETDATABASE", "other.db"});
            lines = sync();
            endGame();
        } else {
            send("END");
            lines = linesToExit(engine());
        }
        const std::string written = recoveryNamed(lines);
        ASSERT_FALSE(written.empty());
        const auto error = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(written) != std::string::npos;
        });
        EXPECT_NE(error->find("kept.db: not saved: the file is read-only and is kept as it is"), std::string::npos) << *error;
        // Standard error repeats only what the end of the run left unsaved.
        if (atSwitch)
            EXPECT_EQ(engine().errorText().find(written), std::string::npos) << engine().errorText();
        else
            // Standard error repeats only what the end of the run left unsaved.
        if (atSwitch)
            EXPECT_EQ(engine().errorText().find(written), std::string::npos) << engine().errorText();
        else
            EXPECT_NE(engine().errorText().find(written + "\n"), std::string::npos) << engine().errorText();
        EXPECT_GT(contents(drivePath(written)).size(), 4u);
        EXPECT_EQ(contents(file), before);
        EXPECT_EQ(fs::status(file).permissions() & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
                  fs::perms::none);
        EXPECT_FALSE(fs::exists(workDir() / "kept.db.bak"));
        EXPECT_FALSE(fs::exists(workDir() / "kept.db.tmp"));
    }
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);  // lets the folder be removed
}

} // namespace quoril::e2e
