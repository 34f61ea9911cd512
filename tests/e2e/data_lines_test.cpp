// The further lines of a multi-line command are the manager's. With pondering on, the engine
// queues its own ponder line after its move; a YXQUERYDATABASEALL sent during the search (or a
// multi-line command sent right after the move) is still reading its lines then. The ponder line
// must not be read as one of them: it keeps its place as a command, and its ponder search runs.
#include <algorithm>

#include "tests/e2e/e2e_support.h"

namespace quoril::e2e {
namespace {

using DataLines = E2ETest;

bool startsWith(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

TEST_F(DataLines, EnginesPonderLineIsNeverReadAsData) {
    struct Case {
        const char* name;
        std::vector<std::string> settings;
        std::string duringSearch;          // sent with the TURN, before the move comes
        std::vector<std::string> afterMove; // sent once the move has come
        std::vector<std::string> replies;   // what the lines get, DEBUG lines aside
    };
    const std::string badPath = "ERROR x,y or DONE expected after YXQUERYDATABASEALL";
    const Case cases[] = {
        {"query not in use", {}, "YXQUERYDATABASEALL", {"7,7", "DONE"}, {}},
        {"query in use, no database", {"INFO USEDATABASE 1"}, "YXQUERYDATABASEALL", {"7,7", "DONE"},
         {"MESSAGE DATABASE REFRESH", "MESSAGE DATABASE DONE"}},
        // A path line that is no pair still ends the command, and what follows it is a command.
        {"query with a bad path line", {"INFO USEDATABASE 1"}, "YXQUERYDATABASEALL", {"7,7,1", "DONE"},
         {badPath, "UNKNOWN DONE"}},
        // Right after the move the ponder line may come before or after the command line.
        {"block list after the move", {}, "", {"YXBLOCK", "1,1", "DONE"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        launch({"PONDERING"});
        start(15);
        // A search that runs on the clock for a good while, so the query comes during it.
        sendAll({"INFO TIMEOUT_TURN 1000"});
        sendAll(c.settings);
        send("TURN 7,7");
        if (!c.duringSearch.empty()) send(c.duringSearch);
        GameBoard board;
        board.set({7, 7}, THEIRS);
        const SearchReply reply = awaitMove();
        const Cell mine = expectLegalMove(reply, board);
        const std::optional<Cell> guess = expectedReply(reply.lines, mine);
        ASSERT_TRUE(guess.has_value()) << "the information line names no expected reply";
        ASSERT_TRUE(board.emptyAt(*guess)) << cellText(*guess);
        sendAll(c.afterMove);

        const std::vector<std::string> lines = sync();
        std::vector<std::string> replies;
        for (const std::string& l : lines)
            if (!startsWith(l, "DEBUG ")) replies.push_back(l);
        EXPECT_EQ(replies, c.replies);
        // One ponder search on the guess ran, and the next command ended it without a move.
        const std::vector<Drawing> drawings = drawingsIn(lines, "Search");
        ASSERT_EQ(drawings.size(), 1u) << "no ponder search after the move";
        GameBoard guessed = board;
        guessed.set(*guess, THEIRS);
        EXPECT_EQ(drawings[0].rows, guessed.drawingRows());
        endGame();
    }
}

} // namespace
} // namespace quoril::e2e
