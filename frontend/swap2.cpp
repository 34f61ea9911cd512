// The SWAP2 opening rule: reading the stones placed so far, proposing an opening, deciding as the
// second player (swap, play, or offer two stones) and as the first player (swap or play).
#include "frontend/swap2.h"

#include <algorithm>
#include <cstdlib>

#include "board/random.h"
#include "frontend/engine.h"
#include "frontend/text.h"
#include "search/limits.h"
#include "search/root.h"
#include "search/worker.h"

namespace quoril {

namespace {

// The deadline of one SWAP2 answer, a share of the turn (or of the time left, when less): the
// blocking searches and the balancing search together must not make the manager wait past the
// turn. A turn or a clock of 10 ms or less leaves 1 ms to share out. Without a turn time the
// blocking searches take 1 ms whatever the clock: no deadline then.
int64_t answerDeadline(const EngineSettings& s, int64_t now, int share) {
    if (s.turnTime <= 0) return 0;
    int64_t g = std::max<int64_t>(int64_t(s.turnTime) - TIME_OVERHEAD, 1);
    if (s.timeLeft > 0) g = std::min<int64_t>(g, std::max<int64_t>(int64_t(s.timeLeft) - TIME_OVERHEAD, 1));
    return now + std::max<int64_t>(g * share / 100, 1);
}

// Ends the SWAP2 answer's deadline on every way out.
struct DeadlineScope {
    int64_t& deadline;
    DeadlineScope(int64_t& d, int64_t value) : deadline(d) { deadline = value; }
    ~DeadlineScope() { deadline = 0; }
};

std::string moveReply(Move m) { return std::to_string(squareX(m)) + "," + std::to_string(squareY(m)); }

} // namespace

int Engine::readSwap2Board() {
    int stones = 0;
    bool first = true, refused = false;
    for (;;) {
        const std::string line = nextDataLine();
        if (line.find("DONE") != std::string::npos) {
            if (first) {
                startWithoutStones();
                return 1;
            }
            // A refused stone leaves a position that lacks it: no step is decided on that.
            if (refused) return 4;
            return stones == 3 ? 2 : stones == 5 ? 3 : 4;
        }
        const std::vector<int64_t> n = splitIntegers(line, ",");
        if (n.size() != 2) {
            send("ERROR x,y or DONE expected after SWAP2BOARD");
            std::lock_guard<std::mutex> guard(boardLock);
            board->startPly = board->moveCount;
            return 4;
        }
        bool odd;
        {
            std::lock_guard<std::mutex> guard(boardLock);
            if (first) board->firstMoverColour = COLOUR_O;
            odd = board->moveCount % 2 == 1;
        }
        first = false;
        if (refused) continue;  // the rest of the lines up to DONE are read and ignored
        if (odd ? putOwnStone(n[0], n[1]) : putOpponentStone(n[0], n[1]))
            ++stones;
        else
            refused = true;
    }
}

void Engine::swap2Open() {
    const uint32_t first = randomU32() & 3;
    // Only an opening whose three stones all fit this board is proposed.
    for (uint32_t k = 0; k < SWAP2_OPENINGS.size(); ++k) {
        const std::vector<Move> moves = board->parseMoveList(SWAP2_OPENINGS[(first + k) % SWAP2_OPENINGS.size()]);
        if (moves.size() != 3) continue;
        send(moveReply(moves[0]), " ", moveReply(moves[1]), " ", moveReply(moves[2]));
        return;
    }
    send("ERROR no opening fits this board");
}

void Engine::swap2Second() {
    const int64_t start = commandStart();
    int64_t packed;
    {
        // Half the turn for the decision's own search, the rest for the balancing pair.
        DeadlineScope scope(commandDeadline, answerDeadline(settings, start, 45));
        packed = searchBlocking(false);
    }
    const int32_t s = int32_t(packed >> 32);
    const Move m = Move(packed & 0xffffffff);
    const Swap2Step2 choice = swap2SecondChoice(s);
    if (choice == Swap2Step2::Swap) {
        send("SWAP");
        return;
    }
    if (choice == Swap2Step2::Play) {
        putOwnStone(squareX(m), squareY(m));
        send(moveReply(m));
        return;
    }
    std::optional<std::pair<Move, Move>> pair;
    {
        DeadlineScope scope(commandDeadline, answerDeadline(settings, start, 85));
        pair = findBalancingPair();
    }
    if (pair) {
        const auto [f, g] = *pair;
        putOpponentStone(squareX(f), squareY(f));
        putOwnStone(squareX(g), squareY(g));
        send(moveReply(f), " ", moveReply(g));
    } else if (swap2Swaps(s)) {
        send("SWAP");
    } else {
        putOwnStone(squareX(m), squareY(m));
        send(moveReply(m));
    }
}

void Engine::swap2Third() {
    int64_t packed;
    {
        DeadlineScope scope(commandDeadline, answerDeadline(settings, commandStart(), 85));
        packed = searchBlocking(false);
    }
    const int32_t s = int32_t(packed >> 32);
    const Move m = Move(packed & 0xffffffff);
    if (swap2Swaps(s)) {
        send("SWAP");
        return;
    }
    putOwnStone(squareX(m), squareY(m));
    send(moveReply(m));
}

std::optional<std::pair<Move, Move>> Engine::findBalancingPair() {
    if (board->moveCount < 3) return std::nullopt;
    const Move s0 = board->history[0], s1 = board->history[1], s2 = board->history[2];
    const Move centre = squareOf(board->sizeX / 2, board->sizeY / 2);
    const int r = std::max({squareDistance(s0, centre), squareDistance(s1, centre), squareDistance(s2, centre)});
    const int d02 = squareDistance(s0, s2), d01 = squareDistance(s0, s1), d21 = squareDistance(s2, s1);
    const int half = (std::max(d01, d21) + 1) / 2;
    {
        std::lock_guard<std::mutex> guard(boardLock);
        board->markBoundingBox();
    }
    uint32_t tried[20] = {};
    int attempts = 2;

    auto accepted = [&](Move c) {
        const int e0 = squareDistance(c, s0), e2 = squareDistance(c, s2), eC = squareDistance(c, centre);
        if (d02 > 2) return eC <= r || (e0 > 2 && e2 <= 2 && e0 >= d02) || (e0 <= 2 && e2 >= d02);
        if (d01 <= 2 || d21 <= 2) return e0 <= 2 || e2 <= 2 || eC <= r;
        return e0 >= 2 && e0 <= half && e2 >= 2 && e2 <= half && eC <= r;
    };

    for (int series = 0; series < BALANCE_MAX_SERIES; ++series) {
        Move c = 0;
        for (int draw = 1;; ++draw) {
            do {
                const uint32_t w1 = randomU32(), w2 = randomU32();
                c = squareOf(w2 % board->sizeX, w1 % board->sizeY);
            } while (board->cells[c] != 0);
            if (draw == BALANCE_DRAWS_PER_SERIES || accepted(c)) break;
        }
        uint32_t& word = tried[squareX(c) % 20];
        const uint32_t bit = uint32_t(1) << squareY(c);
        if (word & bit) continue;
        word |= bit;
        if (!((board->current->candidateRows.rows[squareX(c) + 3] >> (squareY(c) + 3)) & 1)) continue;

        --attempts;
        putOwnStone(squareX(c), squareY(c));
        {
            std::lock_guard<std::mutex> guard(boardLock);
            board->swapColours();
        }
        const Move g = findBalancedMove();
        {
            std::lock_guard<std::mutex> guard(boardLock);
            board->swapColours();
        }
        takeBack(squareX(c), squareY(c), COLOUR_X, false);
        if (g != 0) return std::make_pair(c | COLOUR_O, g);
        if (attempts <= 0) break;
    }
    return std::nullopt;
}

Move Engine::findBalancedMove() {
    // The root moves: none when a five stands, each cell once.
    std::vector<RootCandidate> candidates;
    {
        std::lock_guard<std::mutex> guard(boardLock);
        candidates = buildRootCandidates(*board, SearchLimits());
    }
    if (!candidates.empty() && board->quickWinOfSideToMove() == 0) filterRootMoves(*board, candidates, this);
    std::vector<Move> searchMoves;
    for (const RootCandidate& c : candidates) searchMoves.push_back(c.pv[0]);

    auto searchBoard = std::make_unique<Board>();
    searchBoard->init(board->sizeX, board->sizeY);
    SearchLimits limits;
    fillLimits(limits, steadyMillis());
    limits.increment = 0;
    limits.nodes = 0;
    limits.searchMoves = searchMoves;
    TimeManager plan;
    plan.init(limits, 4, 4, false);
    // Half of what the clock allows a search here: the plan's maximum under a match clock, the
    // turn (within the answer's deadline) without one.
    const int64_t budget = plan.clockLimit(limits) / 2;
    send("DEBUG time max ", budget);

    bool searched = false;
    for (int32_t depth = 6; !searchMoves.empty() && steadyMillis() - plan.start < budget - TIME_OVERHEAD; ++depth) {
        fillLimits(limits, steadyMillis());  // a fresh start, and what is left of the answer's deadline
        limits.multiPV = searchMoves.size();
        limits.increment = 0;
        limits.nodes = 0;
        limits.depth = depth;
        limits.searchMoves = searchMoves;
        searchBoard->copyFrom(*board, nullptr);
        searchBoard->markBoundingBox();
        searchBoard->sideToMove = 1;

        Pool.beginSearch(*searchBoard, limits, this, false, false);
        Pool.waitUntilIdle();
        searched = true;
        takeBackSearchMove(Pool.chosenMove());

        const std::vector<RootCandidate>& all = Pool.rootLines();
        const auto [low, high] = balancingWindow(depth);
        std::vector<RootCandidate> kept;
        for (const RootCandidate& c : all)
            if (c.score >= low && c.score <= high) kept.push_back(c);
        const RootCandidate* first = !kept.empty() ? &kept.front() : !all.empty() ? &all.front() : nullptr;
        if (first != nullptr && first->score <= BALANCE_LOW_SIDE) {
            send("DEBUG All moves on low side ");
            return 0;
        }
        if (!kept.empty() && kept.back().score > BALANCE_HIGH_SIDE) {
            send("DEBUG All moves on high side ");
            return 0;
        }
        searchMoves.clear();
        for (const RootCandidate& c : kept) searchMoves.push_back(c.pv[0]);
        send("DEBUG time elapsed ", steadyMillis() - plan.start);
    }
    // Without a search in this call the lead's candidates belong to another position.
    if (!searched) return 0;
    const RootCandidate* best = nullptr;
    for (const RootCandidate& c : Pool.rootLines())
        if (best == nullptr || std::abs(c.score - BALANCE_SCORE) < std::abs(best->score - BALANCE_SCORE)) best = &c;
    return best != nullptr ? best->pv[0] : 0;
}

} // namespace quoril
