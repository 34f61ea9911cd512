// The README's run line, the first thing a newcomer runs once the build is done: it is read from
// README.md and run as written by /bin/sh, in a folder where build/quoril is the program under
// test, so the README cannot drift from what the program does.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/e2e/e2e_support.h"

namespace quoril::e2e {
namespace {

using Readme = E2ETest;

// The first indented (code) line of README.md that pipes into ./build/quoril, without its indent.
std::string readmeRunLine() {
    std::ifstream in(std::filesystem::path(QUORIL_SOURCE_DIR) / "README.md");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("    ", 0) == 0 && line.find("| ./build/quoril") != std::string::npos) return line.substr(4);
    return {};
}

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

TEST_F(Readme, RunLineShowsASearchedMove) {
    // The line starts the Linux program itself; a program that needs a launcher has its own.
    if (const char* launcher = std::getenv("QUORIL_E2E_LAUNCHER"); launcher != nullptr && *launcher != '\0')
        GTEST_SKIP() << "the README's run line starts ./build/quoril, not a launched program";
    const std::string line = readmeRunLine();
    ASSERT_FALSE(line.empty()) << "README.md has no indented line that pipes into ./build/quoril";
    std::filesystem::create_directories(workDir() / "build");
    std::filesystem::create_symlink(std::filesystem::absolute(programPath()), workDir() / "build" / "quoril");

    EngineProcess& shell = launchShell(line);
    shell.closeInput();
    const std::optional<ExitStatus> status = shell.waitExit(scaled(Millis(30000)));
    ASSERT_TRUE(status.has_value()) << "the run line still ran after its time: " << line;
    EXPECT_TRUE(status->ok()) << status->text();
    std::vector<std::string> lines;
    while (std::optional<std::string> l = shell.readLine(Millis(0))) lines.push_back(*l);

    // Nothing refused or unknown: every command came when the engine could take it.
    for (const std::string& l : lines) {
        EXPECT_FALSE(startsWith(l, "MESSAGE : BAD COMMAND")) << l;
        EXPECT_FALSE(startsWith(l, "ERROR ")) << l;
        EXPECT_FALSE(startsWith(l, "UNKNOWN ")) << l;
    }
    // A real search: its line is deeper than 0.
    int depth = -1;
    for (const std::string& l : lines)
        if (startsWith(l, "MESSAGE depth ")) depth = std::max(depth, std::atoi(l.c_str() + 14));
    EXPECT_GT(depth, 0) << "no search line deeper than 0";
    // And its move comes last, on an empty cell of the board the line starts.
    ASSERT_FALSE(lines.empty());
    const std::optional<Cell> move = parseMove(lines.back());
    ASSERT_TRUE(move.has_value()) << "the last line is no move: " << lines.back();
    GameBoard board;
    board.set({8, 8}, THEIRS);
    EXPECT_TRUE(board.emptyAt(*move)) << cellText(*move);
}

} // namespace
} // namespace quoril::e2e
