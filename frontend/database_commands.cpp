// The database commands (YXSETDATABASE, YXQUERYDATABASEALL) and the forbidden-cell reply.
#include <vector>

#include "board/movegen.h"
#include "frontend/engine.h"
#include "frontend/text.h"
#include "search/transposition_table.h"
#include "search/worker.h"

namespace quoril {

namespace {

// Two-digit form of a coordinate in the FORBID line.
void appendTwoDigits(std::string& text, uint32_t v) {
    if (v < 10) text += '0';
    text += std::to_string(v);
}

} // namespace

void Engine::awaitSearchRecords() {
    if (!pondering.load()) Pool.waitUntilIdle();
}

void Engine::setDatabase(const std::string& path) {
    awaitSearchRecords();
    // Under a limit the table gives way to the records: it is at its smallest while they load,
    // and gets what they leave afterwards. The dispatcher has stopped any ponder search by now;
    // should one still run, the table it uses stays as it is.
    const bool replan = memoryLimit > 0 && !pondering.load();
    if (replan) {
        Pool.waitUntilIdle();
        TT.resize(1);
    }
    SaveReport report;
    std::vector<std::string> notices;
    {
        std::lock_guard<std::mutex> guard(databaseLock);
        report = switchDatabase(database, path);
        notices.swap(database->notices);
        databasePath = path;
    }
    reportSave(report, notices);
    // The records count in the memory plan: under a limit the table gives way to them.
    measureDatabase();
    if (replan) fitPool(false);
}

void Engine::reportSave(const SaveReport& report, const std::vector<std::string>& notices) {
    // Unasked lines, which may come while a manager waits for a move or for the OK to START: only
    // a MESSAGE line is never taken for either.
    if (report.result != SaveResult::SAVED) send("MESSAGE ", report.message);
    for (const std::string& line : notices) send("MESSAGE ", line);
}

void Engine::handleSetDatabase() {
    // The path keeps the letters the manager sent: on a case-sensitive file system another
    // spelling names another file.
    const std::string path = nextRawDataLine();
    if (path.empty()) {
        send("ERROR a database path is expected after YXSETDATABASE");
        return;
    }
    setDatabase(path);
}

void Engine::queryDatabaseAll() {
    queryPath.clear();
    for (;;) {
        const std::string line = nextDataLine();
        if (line.find("DONE") != std::string::npos) break;
        const std::vector<int64_t> n = splitIntegers(line, ",");
        // A coordinate beyond five bits would alias another square.
        if (n.size() != 2 || n[0] < 0 || n[0] > 31 || n[1] < 0 || n[1] > 31) {
            send("ERROR x,y or DONE expected after YXQUERYDATABASEALL");
            return;
        }
        queryPath.push_back(uint32_t(n[0]) << 5 | uint32_t(n[1]));
    }
    if (!useDatabase.load()) return;
    // A search that has sent its move stores its records just after: a query that follows the
    // move must find them. A search still running is not waited for.
    if (!searching.load() && !pondering.load()) Pool.waitUntilIdle();
    send("MESSAGE DATABASE REFRESH");

    bool open;
    {
        std::lock_guard<std::mutex> guard(databaseLock);
        open = database != nullptr;
    }
    if (open) {
        std::vector<Move> roots;
        uint32_t sizeX, sizeY;
        {
            std::lock_guard<std::mutex> guard(boardLock);
            sizeX = board->sizeX;
            sizeY = board->sizeY;
            // The root moves: none when a five stands, each cell once.
            const MoveList moves(*board);
            for (const ScoredMove& sm : moves) roots.push_back(moveIdentity(sm.move));
        }
        for (const Move m : roots) {
            queryPath.push_back(m);
            const DbRecord key = makeDbRecord(queryPath, int(sizeX), int(sizeY));
            queryPath.pop_back();
            DbQueryResult r;
            {
                std::lock_guard<std::mutex> guard(databaseLock);
                if (!database) break;
                r = database->query(key);
            }
            if (r.depth != 0)
                send("MESSAGE DATABASE ", squareX(m), " ", squareY(m), " ", uint32_t(r.label), " ", int32_t(r.value),
                     " ", uint32_t(r.depth));
        }
    }
    send("MESSAGE DATABASE DONE");
}

void Engine::showForbidden() {
    std::vector<Square> cells;  // ascending, each once
    {
        std::lock_guard<std::mutex> guard(boardLock);
        cells = board->threatCells();
    }
    std::string text = "FORBID ";
    for (const Square s : cells) {
        appendTwoDigits(text, squareX(s));
        appendTwoDigits(text, squareY(s));
    }
    text += '.';
    send(text);
}

} // namespace quoril
