/*
 * Turns the side to move's legal moves into root candidates, scores and prunes them by forced
 * results and database verdicts, then runs the iterative-deepening search over them on every ready
 * worker. beginSearch is the entry point. It waits for the lead, resets shared stop and ponder
 * state, replays the position onto each ready worker, and gives each worker its own copy of the
 * filtered candidates before the lead starts. Worker::search then deepens with aspiration windows
 * for each multi-PV line; only the lead makes stop and time decisions and reports each iteration.
 * searchReport and extractPonderFromTT read a worker's candidates after or during that loop.
 */
#include "search/root.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>
#include <span>

#include "board/movegen.h"
#include "database/database.h"
#include "database/record.h"
#include "search/host.h"
#include "search/limits.h"
#include "search/search.h"
#include "search/transposition_table.h"

namespace quoril {

// --- Candidates and their filter ---------------------------------------------------------------

std::vector<RootCandidate> buildRootCandidates(const Board& board, const SearchLimits& limits) {
    std::vector<RootCandidate> candidates;
    const MoveList moves(board);
    for (const ScoredMove& sm : moves) {
        const Move m = sm.move;
        // Cells are matched by square alone, so any move onto an excluded cell is dropped.
        if (std::find(limits.excludedCells.begin(), limits.excludedCells.end(), squareOf(m)) != limits.excludedCells.end())
            continue;
        // searchMoves is compared with sameMove, not ==, so a listed move need not carry exactly
        // the move list's encoding.
        if (!limits.searchMoves.empty() &&
            std::none_of(limits.searchMoves.begin(), limits.searchMoves.end(),
                         [m](Move e) { return sameMove(e, m); }))
            continue;
        RootCandidate c;
        c.pv.push_back(m);
        candidates.push_back(std::move(c));
    }
    return candidates;
}

void filterRootMoves(Board& board, std::vector<RootCandidate>& candidates, SearchHost* host) {
    std::set<DbRecord> seen;
    int32_t best = -SCORE_INFINITE;
    for (RootCandidate& c : candidates) {
        const Move m = c.pv[0];
        board.makeMove(m);
        DbRecord key = board.databaseKey();
        // A candidate whose resulting database key equals an earlier candidate's is flagged and
        // left unscored.
        if (seen.count(key) != 0) {
            c.duplicate = 1;
            board.undoMove(m);
            continue;
        }
        const int32_t r = board.quickWinOfSideToMove();
        // The result belongs to the opponent, who moves next, so its sign flips for this
        // candidate: r = 3 gives -31999, r = -3 gives 31999, and 0 stays 0.
        const int32_t s = r == 0 ? 0 : r > 0 ? r - 32002 : r + 32002;
        int32_t score = s;
        DbQueryResult q;
        // The database is asked only when the move is not already a forced win. Its value is
        // negated because it is read from the opponent's side; min keeps the worse score for a
        // loss and max the better one for a win.
        if (s <= 0 && host != nullptr && host->useDatabase.load() && host->queryDatabase(key, q)) {
            if (q.label == DB_LABEL_LOSS)
                score = std::min(s, -int32_t(q.value));
            else if (q.label == DB_LABEL_WIN)
                score = std::max(s, -int32_t(q.value));
        }
        seen.insert(std::move(key));
        c.score = score;
        board.undoMove(m);
        best = std::max(best, score);
    }
    if (best < 0) return;  // every candidate loses: nothing is dropped, duplicates included
    // The first pass keeps only candidates tied with best; the second removes any flagged
    // duplicate that survived it, since duplicates never received a score.
    std::erase_if(candidates, [best](const RootCandidate& c) { return c.score < best; });
    std::erase_if(candidates, [](const RootCandidate& c) { return c.duplicate != 0; });
}

int32_t filterRootMovesIfOpen(Board& board, std::vector<RootCandidate>& candidates, SearchHost* host) {
    const int32_t r = board.quickWinOfSideToMove();
    // With a forced result already on the board, the candidates are left unscored and unfiltered.
    if (r != 0) return r;
    filterRootMoves(board, candidates, host);
    return 0;
}

// --- Starting a search -------------------------------------------------------------------------

void WorkerPool::beginSearch(Board& board, const SearchLimits& limits, SearchHost* host, bool ponder, bool detail) {
    LeadWorker* leadWorker = lead();
    // Waiting first ensures no worker of the previous search still reads the limits, boards or
    // candidates rewritten below.
    leadWorker->waitForSearchFinished();

    // The lead's call counter is seeded from the node limit, so the first limit check comes no
    // later than that limit allows.
    leadWorker->callCounter = firstLimitCheck(limits.nodes);
    leadWorker->host = host;
    leadWorker->ponder.store(ponder);
    leadWorker->detail = detail;
    leadWorker->stopOnPonderHit.store(false);
    stop.store(false);

    currentLimits = limits;

    // The search runs on the workers that are ready: one that is still preparing its memory
    // (just built) joins a later search, so no move waits for it. Those that took part in the
    // last search are idle, since the lead waited for them.
    active = 1;
    while (active < count && workers[active]->ready.load(std::memory_order_acquire)) ++active;

    // Every worker gets the position replayed from the history, so its own incremental state
    // (lines, classes, threat lists, hash) is built the way its search will update it.
    for (uint64_t i = 0; i < active; ++i) workers[i]->board->copyFrom(board, workers[i]);

    // The list is built from the lead's replayed board, while the filter makes and undoes moves on
    // the caller's board, which it restores.
    std::vector<RootCandidate> candidates = buildRootCandidates(*leadWorker->board, limits);
    if (!candidates.empty()) filterRootMovesIfOpen(board, candidates, host);

    for (uint64_t i = 0; i < active; ++i) {
        Worker* w = workers[i];
        w->selDepth = 0;
        w->rootDepth = 0;
        w->completedDepth = 0;
        // Each worker gets its own copy, because each one writes scores and sorts the list
        // independently.
        w->rootCandidates = candidates;
    }

    if (host != nullptr) host->searching.store(true);
    leadWorker->startSearching();
}

// --- Iterative deepening -----------------------------------------------------------------------

void Worker::search() {
    SearchStackEntry stack[SEARCH_STACK_SIZE];
    SearchStackEntry* const root = initSearchStack(stack);
    // Worker 0 is the lead; helpers skip all lead-only bookkeeping.
    LeadWorker* const leadWorker = index == 0 ? static_cast<LeadWorker*>(this) : nullptr;
    Board& b = *board;

    completedDepth = 0;
    if (leadWorker != nullptr) {
        // The generation advances once per search and only on the lead, so older entries lose
        // replacement rank.
        TT.newSearch();
        leadWorker->completedLines.clear();
        leadWorker->failedLow = false;
        leadWorker->bestMoveChanges = 0.0;
    }
    contempt = 42;

    // The number of lines searched each iteration is the multi-PV count, capped by the number of
    // candidates.
    const uint64_t n = std::min<uint64_t>(currentLimits.multiPV, rootCandidates.size());
    // The depth cap is the empty cells less one, with at least 1: a 15x15 board with 10 stones
    // gives 214.
    int64_t maxDepth = int64_t(b.sizeY) * b.sizeX - 1 - int64_t(b.moveCount);
    if (maxDepth <= 0) maxDepth = 1;

    int32_t alpha = -SCORE_INFINITE, beta = SCORE_INFINITE, delta = -SCORE_INFINITE;
    int32_t bestValue = -SCORE_INFINITE;
    Move lastBestMove = NO_MOVE;
    int32_t lastBestMoveDepth = 0;
    double timeReduction = 1.0;

    // rootDepth is reset to 0 by beginSearch, so the first iteration is depth 1.
    for (rootDepth = rootDepth + 1; rootDepth <= MAX_PLY; ++rootDepth) {
        if (Pool.stop.load() || rootDepth > maxDepth) break;
        if (leadWorker != nullptr && currentLimits.depth != 0 && rootDepth > currentLimits.depth) break;
        // Helpers leave out the depths their skip row marks, which spreads them over different
        // depths.
        if (skipsDepth(index, rootDepth)) continue;

        if (leadWorker != nullptr) {
            leadWorker->bestMoveChanges *= 0.505;
            leadWorker->failedLow = false;
        }
        // The last iteration's scores are kept before this one overwrites them; they centre the
        // windows and fill the report's later lines.
        for (RootCandidate& c : rootCandidates) c.previousScore = c.score;
        pvIdx = 0;
        alpha = -SCORE_INFINITE;
        beta = SCORE_INFINITE;
        delta = -SCORE_INFINITE;
        int32_t searchedDepth = rootDepth;

        for (; pvIdx < n && !Pool.stop.load(); ++pvIdx) {
            // From depth 5 on, each line's window is 17 around its previous score. Contempt
            // follows that score: p = 200 gives 42 + 17600 / 400 = 86, and p = -200 gives -2.
            if (rootDepth >= 5) {
                const int32_t p = rootCandidates[pvIdx].previousScore;
                delta = 17;
                alpha = std::max(p - 17, -SCORE_INFINITE);
                beta = std::min(p + 17, SCORE_INFINITE);
                contempt = 42 + (88 * p) / (std::abs(p) + 200);
            }
            int failedHigh = 0;
            while (true) {
                // After a fail high the retry searches one ply deeper than rootDepth; a fail low
                // resets this.
                searchedDepth = std::max(failedHigh > 0 ? rootDepth + 1 : rootDepth, 1);
                bestValue = searchPv(b, root, alpha, beta, searchedDepth);
                // Only the lines from pvIdx on are re-sorted, so lines already finished in this
                // iteration keep their places; stable_sort keeps ties in their current order.
                std::stable_sort(rootCandidates.begin() + int64_t(pvIdx), rootCandidates.end());
                if (Pool.stop.load()) break;
                if (bestValue <= alpha) {
                    // A fail low pulls beta to the old midpoint and lowers alpha to delta below
                    // the returned value.
                    beta = (alpha + beta) / 2;
                    alpha = std::max(bestValue - delta, -SCORE_INFINITE);
                    failedHigh = 0;
                    if (leadWorker != nullptr) {
                        leadWorker->failedLow = true;
                        leadWorker->stopOnPonderHit.store(false);
                    }
                } else if (bestValue >= beta) {
                    alpha = (alpha + beta) / 2;
                    beta = std::min(bestValue + delta, SCORE_INFINITE);
                    ++failedHigh;
                } else {
                    break;
                }
                // The window grows on every retry: 17, then 26, then 37.
                delta += delta / 4 + 5;
            }
            // This places the line just finished among the earlier lines of this iteration.
            std::stable_sort(rootCandidates.begin(), rootCandidates.begin() + int64_t(pvIdx) + 1);
        }

        // A depth counts as completed only when every line finished without a stop.
        if (pvIdx == n && !Pool.stop.load()) {
            completedDepth = searchedDepth;
            if (leadWorker != nullptr)
                leadWorker->completedLines.assign(rootCandidates.begin(), rootCandidates.begin() + int64_t(n));
        }
        if (leadWorker == nullptr) continue;

        // The lead's end of the iteration, also after one cut short by the stop flag.
        LeadWorker& lw = *leadWorker;
        const Move bestMove = rootCandidates[0].pv[0];
        // This records the depth at which the best move last changed, which feeds the time
        // reduction.
        if (bestMove != lastBestMove) lastBestMoveDepth = searchedDepth;

        // The search stops once the win is close enough to SCORE_WIN: with win 5, a value within
        // 10 of SCORE_WIN stops it.
        if (currentLimits.win != 0 && bestValue > SCORE_FORCED_LIMIT &&
            2 * int64_t(currentLimits.win) >= SCORE_WIN - bestValue)
            Pool.stop.store(true);
        // This stop is skipped while pondering, so a ponder search keeps running.
        if (isForcedScore(bestValue) && rootDepth > selDepth + 2 && !lw.ponder.load())
            Pool.stop.store(true);

        const bool single = rootCandidates.size() == 1;
        // While pondering, an expired budget only arms stopOnPonderHit instead of stopping. A
        // single candidate stops after its first check.
        if ((currentLimits.timeManaged() || single) && !Pool.stop.load() && !lw.stopOnPonderHit.load()) {
            timeReduction = timeReductionOf(completedDepth, lastBestMoveDepth);
            const double budget = searchTime.iterationBudget(lw.failedLow, lw.previousScore - bestValue,
                                                             lw.bestMoveChanges, lw.previousTimeReduction,
                                                             timeReduction);
            if (single || double(searchTime.elapsed()) > budget) {
                if (lw.ponder.load())
                    lw.stopOnPonderHit.store(true);
                else
                    Pool.stop.store(true);
            }
        }
        lastBestMove = bestMove;

        SearchHost* host = lw.host;
        if (host != nullptr) host->iterationEnded(searchReport(b, rootDepth, alpha, beta), bestMove);
    }

    // The time reduction is carried into the next search's budget.
    if (leadWorker != nullptr) leadWorker->previousTimeReduction = timeReduction;
}

// --- Ponder move -------------------------------------------------------------------------------

bool RootCandidate::extractPonderFromTT(Board& board) {
    const Move m = pv[0];
    // A move whose identity is 0 has nothing to make, so no ponder move is looked up.
    if (moveIdentity(m) == 0) return false;
    board.makeMove(m);
    const TTProbe probe = TT.probe(board.hash());
    if (probe.found) {
        const Move t = ttLoad(probe.entry->move);
        const MoveList replies(board);
        // The table move is accepted only if it is a legal reply, since an entry may be torn or
        // belong to another position with the same upper key.
        if (std::any_of(replies.begin(), replies.end(), [t](const ScoredMove& r) { return sameMove(r.move, t); }))
            pv.push_back(t);
    }
    board.undoMove(m);
    // The result is true whenever the line has a second move, whether it was already there or was
    // just added.
    return pv.size() >= 2;
}

// --- Reports -----------------------------------------------------------------------------------

SearchReport searchReport(const Board& board, int32_t depth, int32_t alpha, int32_t beta) {
    const Worker& w = *board.worker;
    const std::vector<RootCandidate>& r = w.rootCandidates;
    const uint64_t p = w.pvIdx;
    SearchReport report;
    report.board = &board;
    report.selDepth = w.selDepth;
    // A start time in the future would make the speed divide by zero or less.
    report.elapsed = std::max<int64_t>(int64_t(searchTime.elapsed()) + 1, 1);
    const uint64_t n = std::min<uint64_t>(currentLimits.multiPV, r.size());
    report.multiPV = n != 1;
    report.nodes = Pool.nodesSearched();
    for (uint64_t i = 0; i < n; ++i) {
        // Lines after pvIdx have not been searched at this depth yet, so they report the previous
        // depth and score; at depth 1 they have neither.
        const bool later = i > p;
        if (later && depth == 1) continue;
        ReportedLine line;
        line.depth = later ? depth - 1 : depth;
        line.score = later ? r[i].previousScore : r[i].score;
        // Only the line being searched can lie outside the current window.
        if (i == p) {
            if (line.score >= beta)
                line.bound = ScoreBound::LOWER;
            else if (line.score <= alpha)
                line.bound = ScoreBound::UPPER;
        }
        line.pv = r[i].pv;
        report.lines.push_back(std::move(line));
    }
    return report;
}

} // namespace quoril
