// Whole sessions through the command loop that once went wrong: each runs line by line, every
// search waited for, and must answer in protocol lines with a move on a free cell.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/engine.h"
#include "search/worker.h"
#include "tests/search/search_setup.h"
#include "tests/support/capture.h"

using namespace quoril;

namespace {

using test::capturedLines;

bool isMove(const std::string& line, uint32_t& x, uint32_t& y) {
    char rest = 0;
    return std::sscanf(line.c_str(), "%u,%u%c", &x, &y, &rest) == 2 && line.find_first_not_of("0123456789,") == std::string::npos;
}

bool hasProtocolShape(const std::string& line) {
    for (const char* prefix : {"ERROR ", "MESSAGE ", "DEBUG ", "FORBID ", "UNKNOWN "})
        if (line.rfind(prefix, 0) == 0) return true;
    uint32_t x, y;
    return line == "OK" || line == "SWAP" || isMove(line, x, y);
}

// The lines as the reader queues them, then the loop until END (the engine reads END once they
// run out); searches are kept small.
std::vector<std::string> runSession(Engine& engine, const std::vector<std::string>& lines) {
    engine.settings.maxNodes = 2000;
    engine.settings.maxDepth = 4;
    for (const std::string& l : lines) engine.input.push(l);
    return capturedLines([&] {
        for (int more = 1; more != 0;) {
            more = engine.handleCommand(engine.nextLine());
            Pool.lead()->waitForSearchFinished();
        }
    });
}

// BOARD with stripes of stones that give each side more than a hundred threats.
std::vector<std::string> denseBoardSession() {
    const std::string stripe = " X O . ! ? X O $./";
    std::vector<std::string> lines = {"START 20", "BOARD"};
    for (uint32_t x = 0; x < 20; ++x)
        for (uint32_t y = 0; y < 20; ++y) {
            const char c = stripe[(2 * (x + 20 * y) + 1) % stripe.size()];
            if (c == 'X' || c == 'O') lines.push_back(std::to_string(x) + "," + std::to_string(y) + (c == 'X' ? ",1" : ",2"));
        }
    lines.push_back("DONE");
    return lines;
}

} // namespace

TEST(Session, ABoardCrowdedWithThreatsIsAnsweredWithAFreeCell) {
    test::prepareSearch(1);
    Engine engine(20);
    const std::vector<std::string> out = runSession(engine, denseBoardSession());
    std::vector<std::string> moves;
    for (const std::string& line : out) {
        EXPECT_TRUE(hasProtocolShape(line)) << line;
        uint32_t x, y;
        if (isMove(line, x, y)) moves.push_back(line);
    }
    ASSERT_EQ(moves.size(), 1u);
    uint32_t x = 0, y = 0;
    ASSERT_TRUE(isMove(moves[0], x, y));
    // The engine's stone is the last one on its board, on a cell the position left free.
    const Board& b = *engine.board;
    EXPECT_EQ(b.moveCount, 179u);
    EXPECT_EQ(moveIdentity(b.history[b.moveCount - 1]), squareOf(x, y) | COLOUR_X);
    EXPECT_TRUE(b.isConsistent());
}
