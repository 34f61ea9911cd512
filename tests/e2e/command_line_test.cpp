// The command-line words of the program: worker count, table size, log level, and BENCH.
#include <cstdio>

#include "tests/e2e/e2e_support.h"

namespace quoril::e2e {
namespace {

using CommandLine = E2ETest;

size_t threadLines(const std::vector<std::string>& lines) {
    size_t n = 0;
    for (const std::string& l : lines) n += l.rfind("DEBUG Thread ", 0) == 0;
    return n;
}

TEST_F(CommandLine, WordsGiveAWorkingEngine) {
    struct Case {
        std::vector<std::string> words;
        size_t workers;  // the voters of a search on the clock; 0: no vote
    };
    const Case cases[] = {
        {{}, 1},
        {{"threads", "3"}, 3},
        {{"THREADS", "0"}, 1},
        {{"THREADS", "-2"}, 1},
        {{"THREADS", "13"}, 1},
        {{"THREADS", "BENCH"}, 1},  // BENCH is the number here, not the benchmark
        {{"THREADS"}, 1},
        {{"THREADS", "2", "MULTIPV", "2"}, 0},
        {{"MULTIPV", "0"}, 1},
        {{"HASH_SIZE", "1024"}, 1},
        {{"HASH_SIZE", "0"}, 1},
        {{"HASH_SIZE", "-5"}, 1},  // keeps the default size
        {{"HASH_SIZE"}, 1},
        {{"debug", "bogus", "WARN", "INFO"}, 1},
        {{"DATABASE"}, 1},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& w : c.words) name += w + " ";
        SCOPED_TRACE("words: " + name);
        launch(c.words);
        start(15);
        sendAll({"INFO time_left 100000", "INFO timeout_turn 100"});
        GameBoard board;
        send("TURN 7,7");
        board.set({7, 7}, THEIRS);
        // The helpers join once ready; the lead alone may play the first move.
        const SearchReply first = awaitMove();
        EXPECT_LE(threadLines(first.lines), c.workers);
        expectLegalMove(awaitVoters(first, {7, 7}, c.workers), board);
        endGame();
        EXPECT_TRUE(std::filesystem::is_directory(workDir() / "log"));
    }
}

TEST_F(CommandLine, BenchReportsOnStandardErrorOnly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the benchmark's fixed depth takes too long under a sanitizer";
#endif
    expectQuietStandardError = false;
    launch({"BENCH", "THREADS", "1", "PONDERING"});
    engine().closeInput();
    const std::optional<ExitStatus> status = engine().waitExit(scaled(Millis(240000)));
    ASSERT_TRUE(status.has_value()) << "the benchmark did not end";
    EXPECT_TRUE(status->ok()) << status->text();
    EXPECT_FALSE(engine().readLine(Millis(0)).has_value()) << "the benchmark wrote to standard output";

    std::vector<std::string> lines;
    std::string err = engine().errorText();
    for (size_t nl; (nl = err.find('\n')) != std::string::npos; err.erase(0, nl + 1))
        lines.push_back(err.substr(0, nl));
    EXPECT_EQ(err, "") << "standard error does not end with a newline";
    ASSERT_EQ(lines.size(), 40u);
    for (int i = 0; i < 39; ++i) EXPECT_EQ(lines[size_t(i)], "Position: " + std::to_string(i + 1) + "/39");
    unsigned long long time = 0, nodes = 0, nps = 0;
    ASSERT_EQ(std::sscanf(lines[39].c_str(), "Time (ms) %llu Nodes %llu nps %llu", &time, &nodes, &nps), 3)
        << lines[39];
    EXPECT_EQ(lines[39], "Time (ms) " + std::to_string(time) + " Nodes " + std::to_string(nodes) + " nps " +
                             std::to_string(nps));
    EXPECT_GE(time, 1u);
    EXPECT_GT(nodes, 1000000u);
    EXPECT_EQ(nps, nodes * 1000 / time);
    // BENCH builds no engine: no reader, no log of a game, but the log folder is made at start.
    EXPECT_TRUE(std::filesystem::is_directory(workDir() / "log"));
}

} // namespace
} // namespace quoril::e2e
