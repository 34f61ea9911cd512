#include "search/lead.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>

#include "database/database.h"
#include "search/host.h"
#include "search/limits.h"
#include "search/movepick.h"
#include "search/root.h"

namespace quoril {

namespace {

int32_t scoreOf(const Worker* w) { return w->rootCandidates[0].score; }
Move moveOf(const Worker* w) { return w->rootCandidates[0].pv[0]; }

} // namespace

// --- The vote ----------------------------------------------------------------------------------

VoteResult voteOnMove(const WorkerPool& pool, SearchHost* host) {
    Worker* const lead = pool.workers[0];
    // A helper stopped inside its first iteration holds no searched score (a cut-short line can
    // read as a shorter win than there is): it takes no part in the vote.
    auto votes = [lead](const Worker* w) { return w == lead || w->completedDepth > 0; };
    VoteReport report;
    int32_t minScore = scoreOf(lead), maxScore = -SCORE_NONE;
    for (uint64_t i = 0; i < pool.active; ++i) {
        const Worker* w = pool.workers[i];
        if (host != nullptr) report.ballots.push_back({moveOf(w), scoreOf(w), w->completedDepth});
        if (!votes(w)) continue;
        minScore = std::min(minScore, scoreOf(w));
        maxScore = std::max(maxScore, scoreOf(w));
    }

    // First tally: completed depth weighted by the square of the score above the worst.
    std::unordered_map<uint32_t, int64_t> votes1;
    for (uint64_t i = 0; i < pool.active; ++i) {
        const Worker* w = pool.workers[i];
        if (!votes(w)) continue;
        const int64_t above = int64_t(scoreOf(w)) - minScore + 1;
        votes1[moveIdentity(moveOf(w))] += int64_t(w->completedDepth) * above * above + 200;
    }
    Worker* chosen = lead;
    int64_t bestVotes = votes1[moveIdentity(moveOf(lead))];
    int32_t bestScore = -SCORE_NONE;
    for (uint64_t i = 0; i < pool.active; ++i) {
        Worker* w = pool.workers[i];
        if (!votes(w)) continue;
        const int64_t v = votes1[moveIdentity(moveOf(w))];
        if (v > bestVotes || (v == bestVotes && scoreOf(w) > bestScore)) {
            chosen = w;
            bestVotes = v;
            bestScore = scoreOf(w);
        }
    }
    if (host != nullptr) report.firstTally.assign(votes1.begin(), votes1.end());

    // Second tally, only reported: linear in the score; forced results decide by score alone.
    std::map<uint32_t, int64_t> votes2;
    Worker* preferred = lead;
    for (uint64_t i = 0; i < pool.active; ++i) {
        Worker* w = pool.workers[i];
        if (!votes(w)) continue;
        votes2[moveOf(w)] += int32_t((scoreOf(w) + 14 - minScore) * w->completedDepth);
        const int32_t s = scoreOf(w), sf = scoreOf(preferred);
        if (isForcedScore(sf)) {
            if (s > sf) preferred = w;
        } else if (s > SCORE_FORCED_LIMIT || (s >= -SCORE_FORCED_LIMIT && votes2[moveOf(w)] > votes2[moveOf(preferred)])) {
            preferred = w;
        }
    }
    if (host != nullptr) {
        report.secondTally.assign(votes2.begin(), votes2.end());
        report.maxScore = maxScore;
        report.bestScore = bestScore;
        host->voteCounted(report);
    }
    return {chosen, preferred};
}

// --- Changes of mood ---------------------------------------------------------------------------

void reportMood(LeadWorker& lead, SearchHost& host, int32_t s) {
    lead.maxScore = std::max(lead.maxScore, s);
    if (!lead.winAnnounced && lead.maxScore > SCORE_FORCED_LIMIT + 1) lead.winAnnounced = true;
    bool sent = false;
    if (lead.winAnnounced) {
        if (s < -(SCORE_FORCED_LIMIT + 1)) {
            host.moodChanged(Mood::WIN_TO_LOSS, lead.maxScore, s);
            sent = true;
        } else if (s <= SCORE_FORCED_LIMIT) {
            host.moodChanged(Mood::WIN_TO_OPEN, lead.maxScore, s);
            sent = true;
        }
        if (sent) {
            lead.winAnnounced = false;
            lead.maxScore = -SCORE_INFINITE;
        }
    }
    if (!sent) {
        if (lead.lastScore > 100 && s < -50) {
            host.moodChanged(Mood::GOOD_TO_BAD, lead.lastScore, s);
            lead.maxScore = -SCORE_INFINITE;
        } else if (s < 0 && lead.maxScore > 150 && lead.maxScore - s > 300) {
            host.moodChanged(Mood::SLIPPED, lead.maxScore, s);
            lead.maxScore = -SCORE_INFINITE;
        }
    }
    lead.lastScore = s;
}

// --- Database records --------------------------------------------------------------------------

std::vector<DbRecord> makeDatabaseRecords(Board& board, int32_t depth, int32_t lower, int32_t upper) {
    const Worker& w = *board.worker;
    return makeDatabaseRecords(board, w.rootCandidates, w.pvIdx, depth, lower, upper);
}

std::vector<DbRecord> makeDatabaseRecords(Board& board, const std::vector<RootCandidate>& r, uint64_t p,
                                          int32_t depth, int32_t lower, int32_t upper) {
    const uint64_t n = std::min<uint64_t>(currentLimits.multiPV, r.size());
    std::vector<DbRecord> records;
    if (r.empty()) return records;

    const int32_t d = r[0].score;
    // -32001 is no searched value: the position is a proven win of its last mover only when a
    // five stands on it (no candidate then); a full board or a fully blocked root is not.
    const bool unsearched = d == -SCORE_INFINITE && !board.hasFive();
    if (isForcedScore(d) && !unsearched) {
        DbRecord rec = board.databaseKey();
        rec.setValue(int16_t(d + 1)).setDepth(uint16_t(depth + 1)).setLabel(scoreResultLetter(-d - 1));
        records.push_back(std::move(rec));
    }
    for (uint64_t i = 0; i < n; ++i) {
        const bool later = i > p;
        if (later && depth == 1) continue;
        const int32_t h = later ? r[i].previousScore : r[i].score;
        const int32_t dep = later ? depth - 1 : depth;
        if (!(lower < h && h < upper)) continue;
        const Move m = r[i].pv[0];
        board.makeMove(m);
        DbRecord rec = board.databaseKey();
        rec.setValue(int16_t(-h)).setDepth(uint16_t(dep)).setLabel(scoreResultLetter(h));
        records.push_back(std::move(rec));
        board.undoMove(m);
    }
    return records;
}

// --- The lead's run ----------------------------------------------------------------------------

Move fallbackMove(const Board& board, const std::vector<uint32_t>& excluded) {
    const Colour colour = board.sideColour();
    Move best = NO_MOVE, anyEmpty = NO_MOVE;
    int64_t bestDistance = INT64_MAX;
    for (uint32_t x = 0; x < board.sizeX; ++x)
        for (uint32_t y = 0; y < board.sizeY; ++y) {
            const Square s = squareOf(x, y);
            if (board.cells[s] != 0) continue;
            if (anyEmpty == NO_MOVE) anyEmpty = s | colour;
            if (std::find(excluded.begin(), excluded.end(), s) != excluded.end()) continue;
            // Twice the distance to the centre, so even sizes have a whole-numbered centre.
            const int64_t dx = 2 * int64_t(x) - int64_t(board.sizeX - 1), dy = 2 * int64_t(y) - int64_t(board.sizeY - 1);
            const int64_t d = dx * dx + dy * dy;
            if (d < bestDistance) {
                bestDistance = d;
                best = s | colour;
            }
        }
    return best != NO_MOVE ? best : anyEmpty;
}

void LeadWorker::search() {
    if (host != nullptr) host->searching.store(true);
    clearWorkerHistories();

    const int64_t emptyCells = int64_t(currentLimits.cells) - int64_t(board->moveCount);
    currentLimits.movesToGo = emptyCells > 3 ? int32_t(emptyCells / 2) : 1;
    searchTime.init(currentLimits, board->moveCount, board->startPly, host != nullptr && host->pondering.load());

    if (rootCandidates.empty()) {
        RootCandidate none;
        none.pv.push_back(NO_MOVE);
        rootCandidates.push_back(std::move(none));
    } else {
        for (uint64_t i = 1; i < Pool.active; ++i) Pool.workers[i]->startSearching();
        Worker::search();
    }

    // A ponder or infinite search that ends early waits for the hit or the stop.
    while (!Pool.stop.load() && (ponder.load() || currentLimits.infinite.load() != 0)) std::this_thread::yield();

    Pool.stop.store(true);
    for (uint64_t i = 1; i < Pool.active; ++i) Pool.workers[i]->waitForSearchFinished();

    Worker* chosen = this;
    Worker* preferred = this;
    if (currentLimits.multiPV == 1 && currentLimits.depth == 0 && moveOf(this) != NO_MOVE) {
        const VoteResult vote = voteOnMove(Pool, host);
        chosen = vote.chosen;
        preferred = vote.preferred;
    }

    if (host != nullptr) host->moveChosen({moveOf(chosen), scoreOf(chosen), moveOf(preferred), scoreOf(preferred)});
    previousScore = scoreOf(chosen);
    if (host != nullptr && chosen != this)
        host->helperChosen(searchReport(*chosen->board, chosen->completedDepth, -SCORE_INFINITE, SCORE_INFINITE));

    const Move m = moveOf(chosen);
    if (board->onBoard(squareX(m), squareY(m))) board->bestMove = m;
    RootCandidate& chosenFirst = chosen->rootCandidates[0];
    if (chosenFirst.pv.size() == 1) chosenFirst.extractPonderFromTT(*board);

    if (host == nullptr) return;

    if (chosen->rootDepth > 2 && !host->pondering.load()) reportMood(*this, *host, previousScore);

    auto storeRecords = [this] {
        if (!host->useDatabase.load()) return;
        if (!completedLines.empty()) {
            // Every line of the last completed iteration is whole, at the depth it reached.
            host->storeRecords(makeDatabaseRecords(*board, completedLines, completedLines.size(), completedDepth,
                                                   -SCORE_INFINITE, SCORE_INFINITE));
        } else if (board->hasFive()) {
            // Nothing searched: only a standing five is a proven result.
            host->storeRecords(makeDatabaseRecords(*board, completedDepth, -SCORE_INFINITE, SCORE_INFINITE));
        }
    };

    // The end of a ponder search and a ponder hit are settled by this one exchange: whichever
    // side takes the flag down decides, so exactly one move line follows a ponder search.
    if (host->pondering.exchange(false)) {
        host->searching.store(false);
        storeRecords();
        return;
    }

    // Never a taken cell or one off the board: a search without a move (no candidate, every
    // candidate blocked) plays the free cell nearest the centre instead.
    Move b = board->bestMove;
    const bool searched = colourOf(b) != 0 && board->onBoard(squareX(b), squareY(b)) && board->cells[squareOf(b)] == 0;
    if (!searched) b = fallbackMove(*board, currentLimits.excludedCells);
    board->bestMove = b;
    if (b == NO_MOVE) {
        host->searching.store(false);
        if (detail) host->noMoveLeft();
        storeRecords();
        return;
    }
    host->playMove(b);

    // Queued before the move line goes out, so it is handled before the manager's answer.
    if (searched && host->ponderLineWanted()) {
        bool known = chosenFirst.pv.size() >= 2;
        if (chosenFirst.pv.size() == 1) known = chosenFirst.extractPonderFromTT(*board);
        if (known) host->queuePonder(chosenFirst.pv[1]);
    }

    host->searching.store(false);
    if (detail) host->movePlayed(searchReport(*board, completedDepth, -SCORE_INFINITE, SCORE_INFINITE), b);

    storeRecords();
}

} // namespace quoril
