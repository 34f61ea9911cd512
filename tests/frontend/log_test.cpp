/*
 * Tests the logger: how initLog makes its folder and sets the level, which records are dropped,
 * the layout of a record, how long messages are cut, where echo goes, and the level name and
 * attribute tables. The fixture gives each test a fresh temporary directory as the current
 * directory, so relative folders such as "./log/" land inside it. It also restores the global
 * logLevel, logEcho and logFolder afterwards, so a test may change them freely. Records are read
 * back from the file named after today's local date.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "frontend/log.h"
#include "tests/support/temp_dir.h"

using namespace quoril;
namespace fs = std::filesystem;

namespace {

// Runs each test in a fresh temporary directory and puts the log settings back afterwards.
class Log : public testing::Test {
protected:
    // The three saved settings are copied when the fixture is built, before SetUp runs, and
    // TearDown puts them back.
    fs::path dir, previousDir;
    int savedLevel = logLevel;
    bool savedEcho = logEcho;
    std::string savedFolder = logFolder;

    void SetUp() override {
        dir = test::makeTempDir("quoril-log-");
        ASSERT_FALSE(dir.empty());
        previousDir = fs::current_path();
        fs::current_path(dir);
    }
    void TearDown() override {
        // The old directory is restored before remove_all, so the directory being deleted is no
        // longer the working one.
        fs::current_path(previousDir);
        fs::remove_all(dir);
        logLevel = savedLevel;
        logEcho = savedEcho;
        logFolder = savedFolder;
    }

    // Builds a name such as "2024-01-31.txt" from the local date and returns the file's whole
    // text, or an empty string if the file cannot be opened.
    static std::string todaysLog(const fs::path& folder) {
        char date[32];
        const time_t now = time(nullptr);
        tm local{};
#ifdef _WIN32
        localtime_s(&local, &now);
#else
        localtime_r(&now, &local);
#endif
        strftime(date, sizeof date, "%Y-%m-%d", &local);
        std::ifstream in(folder / (std::string(date) + ".txt"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

} // namespace

TEST_F(Log, InitCreatesTheLogFolderInTheCurrentDirectory) {
    logFolder = "./log/";
    initLog(LOG_INFO);
    EXPECT_EQ(logLevel, LOG_INFO);
    EXPECT_TRUE(fs::is_directory(dir / "log"));
    initLog(LOG_WARN);  // already there: nothing changes
    EXPECT_TRUE(fs::is_directory(dir / "log"));
    EXPECT_EQ(logLevel, LOG_WARN);
}

TEST_F(Log, FolderInTheWayIsIgnored) {
    // A plain file named "log" takes the path, so initLog cannot create the folder there.
    std::ofstream(dir / "log") << "a file, not a folder";
    logFolder = "./log/";
    initLog(LOG_ERROR);
    EXPECT_FALSE(fs::is_directory(dir / "log"));
    logFormat(LOG_ERROR, "lost");  // cannot be opened: lost without a trace
}

TEST_F(Log, RecordsBelowTheLevelAreDropped) {
    initLog(LOG_ERROR, "./records/");
    EXPECT_TRUE(fs::is_directory(dir / "records"));
    logPrintf(LOG_WARN, "src/a.cpp", 12, "void f(int)", "dropped %d", 1);
    logPrintf(LOG_ERROR, "src/search/b.cpp", 34, "int Search::g(int, char)", "kept %s", "text");
    const std::string text = todaysLog(dir / "records");
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    // Only the base name of the source path is kept, and the signature is cut at its first '(', so
    // "int Search::g(int, char)" becomes "int Search::g()".
    const size_t at = text.find("[ERROR ]: b.cpp:34, int Search::g(): kept text\n");
    ASSERT_NE(at, std::string::npos) << text;
    // The record starts with the local date and time and the milliseconds.
    ASSERT_GE(at, 24u);
    EXPECT_EQ(text[4], '-');
    EXPECT_EQ(text[10], 'T');
    EXPECT_EQ(text[19], '.');
#ifndef _WIN32 // Windows keeps access in the folder's ACL, not in mode bits
    // The single log file in the folder must give no access to group or others.
    EXPECT_EQ(fs::status(dir / "records" / fs::directory_iterator(dir / "records")->path().filename()).permissions() &
                  (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
#endif
}

TEST_F(Log, LongMessagesAreCutAndKeepTheirNewline) {
    initLog(LOG_TRACE, "./long/");
    logFormat(LOG_INFO, std::string(5000, 'x'));
    logFormat(LOG_INFO, "next");
    const std::string text = todaysLog(dir / "long");
    const size_t firstEnd = text.find('\n');
    ASSERT_NE(firstEnd, std::string::npos);
    // A 5000-character message is cut so that its whole record, including the kept newline, is
    // exactly 1124 bytes.
    EXPECT_EQ(firstEnd + 1, 1124u);
    EXPECT_NE(text.find("[INFO  ]: next\n"), std::string::npos);
}

TEST_F(Log, EchoGoesToStandardErrorNeverStandardOutput) {
    initLog(LOG_TRACE, "./echo/");
    logEcho = true;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    logFormat(LOG_WARN, "echoed");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("[WARN  ]: echoed\n"), std::string::npos);
    // Standard error is captured and so is not a terminal, which is why no escape byte is
    // expected.
    EXPECT_EQ(err.find('\x1b'), std::string::npos);  // not a terminal: no colour codes
}

TEST(LogLevels, NamesAndAttributes) {
    struct Case {
        int level;
        const char* name;
        int attribute;
    } cases[] = {
        {0, "TRACE ", 9}, {1, "DEBUG ", 11}, {2, "INFO  ", 2},  {3, "WARN  ", 14}, {4, "ERROR ", 12},
        {5, "FATAL ", 13}, {6, "COMMON", 15}, {7, "FATAL ", 13}, {-1, "FATAL ", 13},
    };
    // Levels outside 0 to 6, such as 7 and -1, get the same name and attribute as FATAL.
    for (const Case& c : cases) {
        EXPECT_STREQ(logLevelName(c.level), c.name) << c.level;
        EXPECT_EQ(logLevelAttribute(c.level), c.attribute) << c.level;
    }
}
