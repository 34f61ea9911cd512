// INFO settings, the start of searches, pondering and the blocking searches of the SWAP2 logic.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "board/board.h"
#include "frontend/engine.h"
#include "frontend/text.h"
#include "search/limits.h"
#include "search/reductions.h"
#include "search/transposition_table.h"
#include "search/worker.h"

namespace quoril {

namespace {

struct InfoKeyName {
    InfoKey key;
    std::string_view name;
};

// Tried in this order as plain prefixes: TIMEOUT_MATCH before TIMEOUT_TURN, and so on.
constexpr std::array<InfoKeyName, 18> INFO_KEY_TABLE = {{
    {INFO_TIMEOUT_MATCH, "TIMEOUT_MATCH"}, {INFO_TIMEOUT_TURN, "TIMEOUT_TURN"},
    {INFO_TIME_LEFT, "TIME_LEFT"},         {INFO_TIME_INCREMENT, "TIME_INCREMENT"},
    {INFO_GAME_TYPE, "GAME_TYPE"},         {INFO_RULE, "RULE"},
    {INFO_FOLDER, "FOLDER"},               {INFO_MAX_MEMORY, "MAX_MEMORY"},
    {INFO_PARAMS, "PARAMS"},               {INFO_MATCH_MODE, "MATCH_MODE"},
    {INFO_PONDERING, "PONDERING"},         {INFO_MAX_DEPTH, "MAX_DEPTH"},
    {INFO_MAX_NODE, "MAX_NODE"},           {INFO_HASH_SIZE, "HASH_SIZE"},
    {INFO_CAUTION_FACTOR, "CAUTION_FACTOR"}, {INFO_THREAD_NUM, "THREAD_NUM"},
    {INFO_SHOW_DETAIL, "SHOW_DETAIL"},     {INFO_USEDATABASE, "USEDATABASE"},
}};

constexpr int64_t HASH_SIZE_MIN_KIB = 256;
constexpr int64_t HASH_SIZE_MAX_KIB = int64_t(1) << HASH_SIZE_MAX_LOG2_KIB;
// Peak resident set measured after real games through the pipes (turns of 500 ms and 3 s, 1 to 12
// threads, a 128 KiB table): 45 MiB for the process without its workers, its own board and the
// table (40 MiB of it the pattern tables), and for each worker 8 MiB of histories, the few stack
// pages a search touches and its board. A board is zeroed when it is made, so all of it counts.
// The margins cover a stack run to the deepest ply (4 KiB a ply, about 0.6 MiB) and what a
// machine's libraries add.
constexpr int64_t ENGINE_FIXED_BYTES = (int64_t(47) << 20) + int64_t(sizeof(Board));
constexpr int64_t WORKER_BYTES = (int64_t(9) << 20) + int64_t(sizeof(Board));
constexpr uint64_t TABLE_MIN_BYTES = uint64_t(HASH_SIZE_MIN_KIB) * 1024;
// The table stays below its request: the smallest request gives half of it.
constexpr int64_t SMALLEST_TABLE_BYTES = int64_t(TABLE_MIN_BYTES / 2);

} // namespace

uint64_t buildPool(uint64_t threads) {
    try {
        // The workers kept are ready at once; those added prepare their memory on their own
        // threads and join the searches that begin once they are ready, so a pool built here,
        // even at the start of a move, costs that move nothing. A rebuilt pool's lead starts the
        // game's score record afresh, as a new lead would.
        Pool.setSize(threads);
        Pool.resetGameScores();
    } catch (const std::system_error&) {
        // The system refused a thread: keep the workers it gave, and without even a lead there is
        // no engine to run.
        if (Pool.count == 0) {
            std::fputs("quoril: cannot start a search thread\n", stderr);
            std::_Exit(1);
        }
    }
    return Pool.count;
}

ParsedInfo parseInfoKey(std::string_view text) {
    for (const InfoKeyName& k : INFO_KEY_TABLE)
        if (text.substr(0, k.name.size()) == k.name) return {k.key, trimText(text.substr(k.name.size()))};
    return {};
}

uint64_t tableBytesWithin(int64_t maxMemory, uint64_t workers) {
    const int64_t budget = maxMemory - ENGINE_FIXED_BYTES - int64_t(workers) * WORKER_BYTES;
    // The largest power of two inside the budget, never below the smallest request; the table
    // it gives is half of it.
    uint64_t bytes = TABLE_MIN_BYTES;
    while (int64_t(bytes * 2) <= budget && bytes < (uint64_t(1) << 37)) bytes *= 2;
    return bytes;
}

int64_t leastMemory() { return ENGINE_FIXED_BYTES + WORKER_BYTES + SMALLEST_TABLE_BYTES; }

MemoryPlan planMemory(const MemoryAsk& ask) {
    MemoryPlan plan;
    plan.workers = ask.threads;
    const bool fills = ask.tableRequest == TABLE_FILLS_LIMIT;
    uint32_t clusters = fills ? 0 : clusterCountFor(ask.tableRequest);
    if (ask.limit > 0) {
        const int64_t least = leastMemory();
        const int64_t database = int64_t(std::min<uint64_t>(ask.databaseBytes, uint64_t(INT64_MAX / 2)));
        plan.tooSmall = ask.limit < least;
        plan.databaseTooLarge = database > 0 && ask.limit - least < database;
        const int64_t spare = ask.limit - least - database;
        const uint64_t fit = spare < 0 ? 1 : 1 + uint64_t(spare / WORKER_BYTES);
        plan.workers = std::min(ask.threads, fit);
        const uint32_t share = clusterCountFor(tableBytesWithin(ask.limit - database, plan.workers));
        plan.cutByLimit = !fills && share < clusters;
        clusters = fills ? share : std::min(clusters, share);
    }
    if (clusters == 0) return plan;  // no limit and no request: the table keeps its size
    plan.uncappedTableBytes = uint64_t(clusters) * sizeof(TTCluster);
    const uint32_t capped = std::min(clusters, machineClusterLimit(ask.machineBytes));
    plan.cutByMachine = capped < clusters;
    // Twice the table: a request of exactly that gives exactly these clusters.
    plan.tableBytes = uint64_t(capped) * 2 * sizeof(TTCluster);
    return plan;
}

MemoryAsk Engine::memoryAsk() const {
    return {memoryLimit, askedThreads, tableRequest, databaseBytes, physicalMemoryBytes()};
}

void Engine::measureDatabase() {
    std::lock_guard<std::mutex> guard(databaseLock);
    databaseBytes = database ? database->memoryBytes() : 0;
}

void Engine::deferPool(uint64_t threads) {
    // The counts the pool itself takes for one.
    askedThreads = threads == 0 || threads > MAX_WORKERS ? 1 : threads;
    poolDeferred = true;
}

void Engine::fitPool(bool rebuild) {
    const MemoryPlan plan = planMemory(memoryAsk());
    const uint64_t workers = poolDeferred ? 1 : plan.workers;
    // What shrinks goes first (a resize gives the old table back before it makes the new one),
    // so the process never holds more than the limit at once.
    const bool poolFirst = workers <= Pool.count;
    if (poolFirst && (rebuild || workers != Pool.count)) buildPool(workers);
    if (plan.tableBytes != 0) TT.resize(plan.tableBytes);
    if (!poolFirst) buildPool(workers);
    if (Pool.count < workers) heldReplies.push_back("MESSAGE only " + std::to_string(Pool.count) + " search threads could be started");
}

void Engine::readyPool() {
    if (!poolDeferred) return;
    poolDeferred = false;
    fitPool(false);
    sendHeldReplies();
}

void Engine::sendHeldReplies() {
    for (const std::string& line : heldReplies) sendLine(line);
    heldReplies.clear();
    // The memory lines tell what the last settings came to, once; a limit that holds every
    // asked worker again says nothing, and a later shortfall is told anew. They are MESSAGE
    // lines: a manager waiting for a move skips those.
    const MemoryPlan plan = planMemory(memoryAsk());
    const std::string limit = std::to_string(memoryLimit);
    std::vector<std::string> notice;
    if (plan.workers < askedThreads)
        notice.push_back("MESSAGE only " + std::to_string(plan.workers) +
                         (plan.workers == 1 ? " search thread fits" : " search threads fit") +
                         " in a memory limit of " + limit + " bytes");
    if (plan.tooSmall)
        notice.push_back("MESSAGE a memory limit of " + limit + " bytes is too small: the engine needs at least " +
                         std::to_string(leastMemory()) + " bytes");
    if (plan.databaseTooLarge)
        notice.push_back("MESSAGE the position database takes " + std::to_string(databaseBytes) +
                         " bytes, more than a memory limit of " + limit + " bytes leaves it (" +
                         std::to_string(std::max<int64_t>(memoryLimit - leastMemory(), 0)) + " bytes)");
    const std::string table = std::to_string(TT.sizeBytes());
    if (plan.cutByLimit)
        notice.push_back("MESSAGE a hash size of " + std::to_string(tableRequest) +
                         " bytes does not fit in a memory limit of " + limit + " bytes: the table gets " + table +
                         " bytes");
    if (plan.cutByMachine)
        notice.push_back("MESSAGE a table of " + std::to_string(plan.uncappedTableBytes) +
                         " bytes would take more than half of this machine's " +
                         std::to_string(physicalMemoryBytes()) + " bytes of memory: the table gets " + table +
                         " bytes");
    if (notice == memoryNotice) return;
    for (const std::string& line : notice) sendLine(line);
    memoryNotice = std::move(notice);
}

bool Engine::infoRebuilds(std::string_view args) const {
    const ParsedInfo info = parseInfoKey(args);
    const std::vector<int64_t> numbers = splitIntegers(info.value, ",");
    if (numbers.empty()) return false;
    const int64_t v = numbers[0];
    switch (info.key) {
    case INFO_THREAD_NUM:
    case INFO_CAUTION_FACTOR: return true;
    case INFO_HASH_SIZE: {
        MemoryAsk ask = memoryAsk();
        ask.tableRequest = uint64_t(std::clamp(v, HASH_SIZE_MIN_KIB, HASH_SIZE_MAX_KIB)) * 1024;
        return clusterCountFor(planMemory(ask).tableBytes) != TT.clusterCount;
    }
    // Managers repeat max_memory before every move: the same size rebuilds nothing.
    case INFO_MAX_MEMORY: {
        if (v <= 0) return false;
        MemoryAsk ask = memoryAsk();
        ask.limit = v;
        if (v != memoryLimit) ask.tableRequest = TABLE_FILLS_LIMIT;
        const MemoryPlan plan = planMemory(ask);
        return (!poolDeferred && plan.workers != Pool.count) || clusterCountFor(plan.tableBytes) != TT.clusterCount;
    }
    default: return false;
    }
}

void Engine::handleInfo(std::string_view args) {
    const ParsedInfo info = parseInfoKey(args);
    if (info.key == INFO_NONE) return;
    const std::vector<int64_t> numbers = splitIntegers(info.value, ",");
    if (numbers.empty()) return;
    const int64_t v = numbers[0];
    // Values too large for their setting saturate rather than wrap.
    const int32_t v32 = clampToInt32(v);

    // The records a game added count from the next plan on: measured before the plan decides
    // whether a search must end first, and not while a ponder search runs, whose plan the
    // dispatcher has already checked.
    const bool plans = info.key == INFO_MAX_MEMORY || info.key == INFO_HASH_SIZE || info.key == INFO_THREAD_NUM;
    if (plans && !searching.load()) measureDatabase();
    // The pool, the table and the reduction tables are rebuilt only while no search runs.
    if (infoRebuilds(args)) Pool.waitUntilIdle();

    switch (info.key) {
    case INFO_TIMEOUT_MATCH: settings.matchTime = v32; break;
    case INFO_TIMEOUT_TURN: settings.turnTime = v32; break;
    case INFO_TIME_LEFT: settings.timeLeft = v32; break;
    case INFO_TIME_INCREMENT: settings.increment = v32; break;
    case INFO_GAME_TYPE: settings.gameType = v32; break;
    case INFO_RULE:
    case INFO_FOLDER:
    case INFO_NONE: break;
    case INFO_MAX_MEMORY:
        if (v > 0) {
            // The limit is the whole process's: the pool runs what it holds, the table gets the
            // rest. Said (when short) at the next command that is not an INFO.
            settings.maxMemory = v;
            // A new limit asks for the table it leaves; the same one, repeated before a move,
            // keeps a HASH_SIZE sent after it.
            if (v != memoryLimit) tableRequest = TABLE_FILLS_LIMIT;
            memoryLimit = v;
            fitPool(false);
        }
        break;
    case INFO_PARAMS: params.parse(std::string_view(info.value)); break;
    case INFO_MATCH_MODE: settings.matchMode = v32; break;
    case INFO_PONDERING: settings.pondering.store(v32 != 0); break;
    case INFO_MAX_DEPTH: settings.maxDepth = v32; break;
    case INFO_MAX_NODE: settings.maxNodes = v; break;
    case INFO_HASH_SIZE: {
        // A negative size saturates to the smallest table instead of wrapping to the largest.
        const int64_t k = std::clamp(v, HASH_SIZE_MIN_KIB, HASH_SIZE_MAX_KIB);
        // A request within the memory limit and the machine: the reply names the request, and
        // a held line says when the table came out smaller.
        tableRequest = uint64_t(k) * 1024;
        TT.resize(planMemory(memoryAsk()).tableBytes);
        send("MESSAGE INFO HASH_SIZE ", tableRequest);
        break;
    }
    case INFO_CAUTION_FACTOR: initReductions(v >= 0 && v <= 4 ? unsigned(v) : DEFAULT_CAUTION); break;
    case INFO_THREAD_NUM: {
        askedThreads = v <= 0 ? 1 : uint64_t(std::min<int64_t>(v, int64_t(MAX_WORKERS)));
        fitPool(true);
        break;
    }
    case INFO_SHOW_DETAIL: showDetail.store(v > 0); break;
    case INFO_USEDATABASE:
        awaitSearchRecords();
        useDatabase.store(v > 0);
        if (v <= 0) {
            SaveReport report;
            {
                std::lock_guard<std::mutex> guard(databaseLock);
                if (database) report = database->saveOrRecover();
            }
            reportSave(report);
        }
        break;
    }
}

void Engine::handleNBest(std::string_view args) {
    const std::vector<int64_t> numbers = splitIntegers(args, ",");
    if (numbers.size() != 1 || numbers[0] <= 0) {
        send("ERROR bad PV count");
        return;
    }
    // The running search keeps the count its limits carry.
    settings.multiPV = uint64_t(std::min<int64_t>(numbers[0], INT32_MAX));
}

int64_t Engine::commandStart() const {
    const int64_t now = steadyMillis();
    return currentLineArrival > 0 && currentLineArrival <= now ? currentLineArrival : now;
}

void Engine::fillLimits(SearchLimits& limits, int64_t startTime) const {
    limits.startTime = startTime;
    limits.timeLeft = searchTimeLeft(settings.timeLeft);
    limits.increment = settings.increment;
    limits.turnTime = searchTurnTime(settings.turnTime);
    limits.moveOverhead = matchOverhead(settings.matchTime);
    limits.cells = int32_t(board->sizeX * board->sizeY);
    // 0 or below: no node limit.
    limits.nodes = std::max<int64_t>(settings.maxNodes, 0);
    limits.excludedCells = blockList;
    limits.multiPV = settings.multiPV;
    limits.depth = limits.timeLeft == 0 ? settings.maxDepth : 0;
    // Inside a SWAP2 answer every search ends by the answer's deadline (there is one only under a
    // turn time).
    if (commandDeadline != 0 && limits.turnTime > 0) {
        const int32_t remaining = clampToInt32(std::max<int64_t>(commandDeadline - limits.startTime, 1));
        limits.turnTime = std::min(limits.turnTime, remaining);
    }
}

void Engine::startThinking(bool ponder) {
    readyPool();
    SearchLimits limits;
    fillLimits(limits, commandStart());
    Pool.beginSearch(*board, limits, this, ponder, true);
}

bool Engine::isPonderHit(std::string_view args) {
    const auto xy = parseCoordinates(args);
    return xy && xy->first == int64_t(squareX(pendingPonderMove)) && xy->second == int64_t(squareY(pendingPonderMove));
}

void Engine::handlePonder(std::string_view args) {
    if (!ponderAccepted.load()) return;
    // A ponder line the lead queued for a position that no longer stands (a new game, another
    // move) would ponder on the wrong board.
    if (ponderLineStale()) return;
    const auto xy = parseCoordinates(args);
    if (!xy) return;
    const auto [x, y] = *xy;
    {
        std::lock_guard<std::mutex> guard(boardLock);
        if (x >= int64_t(board->sizeX) || y >= int64_t(board->sizeY)) return;
        if (board->cells[squareOf(uint32_t(x), uint32_t(y))] != 0) return;
    }
    pendingPonderMove = squareOf(uint32_t(x), uint32_t(y)) | COLOUR_O;
    putOpponentStone(x, y);
    // Raised before the lead is woken, so its time allocation and its decision to play both see
    // a ponder search.
    pondering.store(true);
    startThinking(true);
}

void Engine::abandonPonder() {
    Pool.stopSearch();
    Pool.waitUntilIdle();
    // The lead has settled the ponder search by now; the guessed stone comes off only after it
    // has drawn the board.
    pondering.store(false);
    takeBack(squareX(pendingPonderMove), squareY(pendingPonderMove), COLOUR_O, false);
    pendingPonderMove = 0;
}

int64_t Engine::searchBlocking(bool halveTurnTime) {
    readyPool();
    board->markBoundingBox();
    SearchLimits limits;
    fillLimits(limits, commandStart());
    limits.increment = 0;
    limits.nodes = 0;
    if (halveTurnTime) limits.turnTime /= 2;
    // Searched as a move is: by the clock under a match clock, to the depth limit within the turn
    // with a turn time alone (a turn of 10 ms or less gives 1 ms). With neither the clock's budget
    // is 1 ms.
    if (limits.timeLeft > 0 || limits.turnTime <= 0) limits.depth = 0;
    ponderAccepted.store(false);
    Pool.beginSearch(*board, limits, this, false, false);
    Pool.waitUntilIdle();
    ponderAccepted.store(true);
    const int32_t score = Pool.chosenScore();
    const Move move = Pool.chosenMove();
    takeBackSearchMove(move);
    return int64_t(uint64_t(uint32_t(score)) << 32 | move);
}

void Engine::takeBackSearchMove(Move move) {
    // A move that carries no colour was not played (a full board).
    if (colourOf(move) == 0) return;
    uint8_t side;
    {
        std::lock_guard<std::mutex> guard(boardLock);
        side = board->sideToMove;
    }
    takeBack(squareX(move), squareY(move), colourOf(move), false);
    // The position is the one searched, its side to move included: the keys of the database and
    // the searches that follow depend on it.
    std::lock_guard<std::mutex> guard(boardLock);
    board->sideToMove = side ^ 1;
}

int32_t Engine::thinkAndWait() {
    ponderAccepted.store(false);
    startThinking(false);
    Pool.waitUntilIdle();
    ponderAccepted.store(true);
    return Pool.chosenScore();
}

} // namespace quoril
