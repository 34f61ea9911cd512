// INFO settings, the start of searches, pondering and the blocking searches of the SWAP2 logic.
#include <algorithm>
#include <array>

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
constexpr int64_t HASH_SIZE_MAX_KIB = int64_t(1) << 26;

} // namespace

ParsedInfo parseInfoKey(std::string_view text) {
    for (const InfoKeyName& k : INFO_KEY_TABLE)
        if (text.substr(0, k.name.size()) == k.name) return {k.key, trimText(text.substr(k.name.size()))};
    return {};
}

void Engine::handleInfo(std::string_view args) {
    const ParsedInfo info = parseInfoKey(args);
    if (info.key == INFO_NONE) return;
    const std::vector<int64_t> numbers = splitIntegers(info.value, ",");
    if (numbers.empty()) return;
    const int64_t v = numbers[0];
    // Values too large for their setting saturate rather than wrap.
    const int32_t v32 = clampToInt32(v);

    // The pool, the table and the reduction tables are rebuilt only while no search runs.
    const bool rebuilds = info.key == INFO_THREAD_NUM || info.key == INFO_HASH_SIZE ||
                          info.key == INFO_CAUTION_FACTOR || (info.key == INFO_MAX_MEMORY && v > 0);
    if (rebuilds) Pool.lead()->waitForSearchFinished();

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
            settings.maxMemory = v;
            TT.resize(uint64_t(v));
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
        TT.resize(uint64_t(k) * 1024);
        send("MESSAGE INFO HASH_SIZE ", uint64_t(k) * 1024);
        break;
    }
    case INFO_CAUTION_FACTOR: initReductions(v >= 0 && v <= 4 ? unsigned(v) : DEFAULT_CAUTION); break;
    case INFO_THREAD_NUM: {
        const uint64_t n = v <= 0 ? 1 : uint64_t(std::min<int64_t>(v, int64_t(MAX_WORKERS)));
        Pool.init(n, Pool.multiPV);
        break;
    }
    case INFO_SHOW_DETAIL: showDetail.store(v > 0); break;
    case INFO_USEDATABASE:
        useDatabase.store(v > 0);
        if (v <= 0) {
            std::lock_guard<std::mutex> guard(databaseLock);
            if (database) database->save();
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
    // The running search keeps the count it began with.
    Pool.lead()->waitForSearchFinished();
    Pool.multiPV = uint64_t(std::min<int64_t>(numbers[0], INT32_MAX));
}

void Engine::fillLimits(SearchLimits& limits) const {
    limits.startTime = steadyMillis();
    limits.timeLeft = std::max(clampToInt32(int64_t(settings.timeLeft) - 10), 0);
    limits.increment = settings.increment;
    limits.turnTime = std::max(clampToInt32(int64_t(settings.turnTime) - 10), 0);
    limits.moveOverhead = int32_t(uint32_t(settings.matchTime) >> 10);
    limits.cells = int32_t(board->sizeX * board->sizeY);
    // 0 or below: no node limit.
    limits.nodes = std::max<int64_t>(settings.maxNodes, 0);
    limits.excludedCells = blockList;
    limits.depth = limits.timeLeft == 0 ? settings.maxDepth : 0;
}

void Engine::startThinking(bool ponder) {
    SearchLimits limits;
    fillLimits(limits);
    Pool.beginSearch(*board, limits, this, ponder, true);
}

bool Engine::isPonderHit(std::string_view args) {
    const auto xy = parseCoordinates(args);
    return xy && xy->first == int64_t(squareX(pendingPonderMove)) && xy->second == int64_t(squareY(pendingPonderMove));
}

void Engine::handlePonder(std::string_view args) {
    if (!ponderAccepted.load()) return;
    // A ponder line the lead queued for a position that has changed since (a new game, another
    // move) would ponder on the wrong board.
    if (currentLineTag != 0) {
        std::lock_guard<std::mutex> guard(boardLock);
        if (currentLineTag != boardSerial) return;
    }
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
    Pool.stop.store(true);
    Pool.lead()->waitForSearchFinished();
    // The lead has settled the ponder search by now; the guessed stone comes off only after it
    // has drawn the board.
    pondering.store(false);
    takeBack(squareX(pendingPonderMove), squareY(pendingPonderMove), COLOUR_O, false);
    pendingPonderMove = 0;
}

int64_t Engine::searchBlocking(bool halveTurnTime) {
    board->markBoundingBox();
    SearchLimits limits;
    fillLimits(limits);
    limits.increment = 0;
    limits.depth = 0;
    limits.nodes = 0;
    if (halveTurnTime) limits.turnTime /= 2;
    ponderAccepted.store(false);
    Pool.beginSearch(*board, limits, this, false, false);
    Pool.lead()->waitForSearchFinished();
    ponderAccepted.store(true);
    const int32_t score = Pool.lead()->previousScore;
    const Move move = Pool.lead()->board->bestMove;
    // A move that carries no colour was not played (a full board).
    if ((move & 0xc00) != 0) takeBack(squareX(move), squareY(move), move & 0xc00, false);
    return int64_t(uint64_t(uint32_t(score)) << 32 | move);
}

int32_t Engine::thinkAndWait() {
    ponderAccepted.store(false);
    startThinking(false);
    Pool.lead()->waitForSearchFinished();
    ponderAccepted.store(true);
    return Pool.lead()->previousScore;
}

} // namespace quoril
