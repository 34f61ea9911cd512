// The command loop and the dispatcher: the command table, the search-mode filter, ponder hits and
// misses, extended mode, and the action of each command.
#include <array>

#include "board/eval.h"
#include "frontend/engine.h"
#include "frontend/text.h"
#include "search/transposition_table.h"
#include "search/worker.h"

namespace quoril {

namespace {

struct CommandName {
    std::string_view name;
    CommandId id;
};

// Searched in this order; SWAP2BOARD stands twice and the second row is never reached.
constexpr std::array<CommandName, 28> COMMAND_TABLE = {{
    {"ABOUT", CMD_ABOUT},
    {"BEGIN", CMD_BEGIN},
    {"END", CMD_END},
    {"EVAL", CMD_EVAL},
    {"TURN", CMD_TURN},
    {"TAKEBACK", CMD_TAKEBACK},
    {"BOARD", CMD_BOARD},
    {"PLAY", CMD_PLAY},
    {"START", CMD_START},
    {"RECTSTART", CMD_RECTSTART},
    {"RESTART", CMD_RESTART},
    {"INFO", CMD_INFO},
    {"PARAMS", CMD_PARAMS},
    {"PONDER", CMD_PONDER},
    {"SWAP2BOARD", CMD_SWAP2BOARD},
    {"SWAP2BOARD", CMD_SWAP2BOARD},
    {"YXBLOCK", CMD_YXBLOCK},
    {"YXBLOCKRESET", CMD_YXBLOCKRESET},
    {"YXBLOCKUNDO", CMD_YXBLOCKUNDO},
    {"YXBOARD", CMD_YXBOARD},
    {"YXHASHCLEAR", CMD_YXHASHCLEAR},
    {"YXNBEST", CMD_YXNBEST},
    {"YXQUERYDATABASEALL", CMD_YXQUERYDATABASEALL},
    {"YXSETDATABASE", CMD_YXSETDATABASE},
    {"YXSHOWFORBID", CMD_YXSHOWFORBID},
    {"YXSHOWINFO", CMD_YXSHOWINFO},
    {"YXSTOP", CMD_YXSTOP},
    {"YXSWAP2STEP2", CMD_YXSWAP2STEP2},
}};

// Accepted while a search that is not a ponder search runs.
bool allowedInSearchMode(CommandId id) {
    return id == CMD_END || id == CMD_PONDER || id == CMD_YXQUERYDATABASEALL || id == CMD_YXSTOP;
}

bool isExtendedCommand(CommandId id) { return id >= CMD_YXBLOCK; }

} // namespace

bool startsWithWord(std::string_view text, std::string_view word) {
    return text.substr(0, word.size()) == word && (text.size() == word.size() || text[word.size()] == ' ');
}

ParsedCommand parseCommand(std::string_view line) {
    for (const CommandName& c : COMMAND_TABLE)
        if (startsWithWord(line, c.name)) return {c.id, trimText(line.substr(c.name.size()))};
    return {};
}

int Engine::commandLoop() {
    while (handleCommand(nextLine()) != 0) {
    }
    return 1;
}

int Engine::handleCommand(std::string_view text) {
    const std::string line = upperCased(std::string(text));
    const ParsedCommand command = parseCommand(line);
    const CommandId id = command.id;
    const std::string& args = command.args;

    if (id != CMD_INFO) sendHeldReplies();

    if (searching.load() && !pondering.load() && !allowedInSearchMode(id)) {
        send("MESSAGE : BAD COMMAND ", line, " IN SEARCH MODE");
        return 1;
    }

    if (pondering.load() && pendingPonderMove != 0) {
        if (id == CMD_TURN) {
            if (isPonderHit(args)) {
                pendingPonderMove = 0;
                // Whoever takes the flag down settles the ponder search: here the hit, and the
                // running search plays its move as the real one.
                const bool hit = pondering.exchange(false);
                Pool.ponderHit();
                if (!hit) startThinking(false);  // it had already ended: search afresh
                return 1;
            }
            abandonPonder();
            handleTurnMove(args);
            startThinking(false);
            return 1;
        }
        // INFO lines go on during the ponder search, unless they rebuild what the workers use.
        if (id == CMD_INFO && !infoRebuilds(args)) {
            handleInfo(args);
            return 1;
        }
        // So does a ponder line the engine queued itself for another position (a SWAP2 answer
        // queues one for each of its searches): it is dropped.
        if (id == CMD_PONDER && ponderLineStale()) return 1;
        abandonPonder();
    }

    if (isExtendedCommand(id)) {
        std::lock_guard<std::mutex> guard(boardLock);
        board->extendedProtocol = 1;
    }

    switch (id) {
    case CMD_ABOUT: sendAbout(); break;
    case CMD_BEGIN:
        {
            std::lock_guard<std::mutex> guard(boardLock);
            board->firstMoverColour = COLOUR_X;
        }
        Pool.resetGameScores();
        startThinking(false);
        break;
    case CMD_BOARD:
        readBoard();
        Pool.resetGameScores();
        startThinking(false);
        break;
    case CMD_END:
        ponderAccepted.store(false);
        // A running search stops now and still sends its move; managers kill an engine that
        // lingers after END.
        Pool.stopSearch();
        Pool.waitUntilIdle();
        Pool.ponderHit();  // and the lead is left with no ponder search pending
        return 0;
    case CMD_EVAL: {
        std::lock_guard<std::mutex> guard(boardLock);
        evaluatePosition(*board);
        break;
    }
    case CMD_INFO: handleInfo(args); break;
    case CMD_PARAMS: break;
    case CMD_PLAY: handlePlay(args); break;
    case CMD_PONDER:
        Pool.waitUntilIdle();
        handlePonder(args);
        break;
    case CMD_RECTSTART:
        handleRectStart(args);
        Pool.resetGameScores();
        break;
    case CMD_RESTART:
        {
            std::lock_guard<std::mutex> guard(boardLock);
            board->reset();
        }
        Pool.resetGameScores();
        send("OK");
        break;
    case CMD_START:
        handleStart(args);
        Pool.resetGameScores();
        break;
    case CMD_SWAP2BOARD: {
        const int step = readSwap2Board();
        Pool.resetGameScores();
        if (step == 1) swap2Open();
        else if (step == 2) swap2Second();
        else if (step == 3) swap2Third();
        break;
    }
    case CMD_TAKEBACK: handleTakeback(args); break;
    case CMD_TURN:
        handleTurnMove(args);
        startThinking(false);
        break;
    case CMD_NONE: send("UNKNOWN ", line); break;
    case CMD_YXBLOCK: readBlockList(true); break;
    case CMD_YXBLOCKRESET: clearBlockList(); break;
    case CMD_YXBLOCKUNDO: readBlockList(false); break;
    case CMD_YXBOARD: {
        readBoard();
        Pool.resetGameScores();
        std::lock_guard<std::mutex> guard(boardLock);
        board->markBoundingBox();
        break;
    }
    case CMD_YXHASHCLEAR:
        Pool.waitUntilIdle();
        TT.clear();
        break;
    case CMD_YXNBEST:
        handleNBest(args);
        startThinking(false);
        break;
    case CMD_YXQUERYDATABASEALL: queryDatabaseAll(); break;
    case CMD_YXSETDATABASE: handleSetDatabase(); break;
    case CMD_YXSHOWFORBID: showForbidden(); break;
    case CMD_YXSHOWINFO: sendCapabilities(); break;
    case CMD_YXSTOP: Pool.stopSearch(); break;
    case CMD_YXSWAP2STEP2: break;
    }
    return 1;
}

} // namespace quoril
