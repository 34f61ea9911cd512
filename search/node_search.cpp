// The main search (PV and zero-window nodes) and the threat quiescence below it.
#include <algorithm>
#include <cstring>

#include "board/eval.h"
#include "board/movegen.h"
#include "board/zobrist.h"
#include "search/limits.h"
#include "search/movepick.h"
#include "search/reductions.h"
#include "search/search.h"
#include "search/transposition_table.h"
#include "search/tt_store.h"
#include "search/worker.h"

namespace quoril {

// Zeroes every frame, so the frames below the returned root keep ply 0 and null history rows. The
// root frame gets ply 1, and that is how nodeSearch recognises the root: its caller's frame, (ss -
// 1), has ply 0.
SearchStackEntry* initSearchStack(SearchStackEntry (&stack)[SEARCH_STACK_SIZE]) {
    std::memset(static_cast<void*>(stack), 0, sizeof stack);
    SearchStackEntry* root = stack + STACK_BEFORE_ROOT;
    // Frame i gets ply i + 1, so the last frame, root[MAX_PLY], has ply MAX_PLY + 1 and trips each
    // "ply > MAX_PLY" cap without indexing past the array.
    for (int i = 0; i <= MAX_PLY; ++i) root[i].ply = i + 1;
    return root;
}

namespace {

inline bool stopped() { return Pool.stop.load(std::memory_order_relaxed); }

// Only the board run by Pool.workers[0] gets a non-null result. So only that worker polls the
// limits and counts best-move changes.
inline LeadWorker* leadOf(const Board& board) {
    return board.worker != nullptr && board.worker == Pool.workers[0] ? static_cast<LeadWorker*>(board.worker)
                                                                       : nullptr;
}

// A quick result r found at ply p: a win in r plies or a loss in -r plies, counted from the root.
constexpr int32_t forcedValue(int32_t r, int32_t ply) { return r > 0 ? 32002 - ply - r : ply - 32002 - r; }

// Classifies the move's square for the side about to play it: the x table when sideToMove is
// nonzero, otherwise the o table. The callers compare the result with CLASS_THREE and the
// CLASS_FOUR levels.
inline uint32_t classOfMove(const Board& board, Move m) {
    return board.sideToMove ? board.xClass(squareOf(m)) : board.oClass(squareOf(m));
}

// Gives 0 or 1, since it feeds arithmetic such as (220 - 40 * improving). It compares with two
// plies up, the same side's last evaluation, and counts a SCORE_NONE there as improving.
inline int improvingOf(const SearchStackEntry* ss) {
    return ss->staticEval >= (ss - 2)->staticEval || (ss - 2)->staticEval == SCORE_NONE;
}

// dst := m followed by the child's line (none: m alone) and the terminating 0.
inline void writePv(Move* dst, Move m, const Move* child) {
    *dst++ = m;
    if (child != nullptr)
        while (*child != NO_MOVE) *dst++ = *child++;
    *dst = NO_MOVE;
}

// The stand-pat leaf at the ply cap evaluates its own position, so a lazily pushed stone is placed
// first: the record it would otherwise read was never filled.
inline int32_t evalAtCap(Board& board) {
    board.applyPendingMove();
    return staticEval(board);
}

// --- quiescence ---------------------------------------------------------------------------------

template <bool Pv>
int32_t qsearchLeaf(Board& board, SearchStackEntry* ss, int32_t beta, int32_t depth) {
    // A leaf never generates moves. It returns the stand-pat value, tightened by a table bound
    // when one applies, and only beta decides what it stores.
    ss->currentMove = NO_MOVE;
    (ss + 2)->statScore = 0;
    if constexpr (Pv) {
        ss->pv[0] = NO_MOVE;
        board.worker->selDepth = std::max(board.worker->selDepth, ss->ply);
    }
    // The cap is checked before the full board, so a capped leaf still evaluates instead of
    // scoring a draw.
    if (ss->ply > MAX_PLY) return evalAtCap(board);
    if (board.isFull()) return 0;

    const uint64_t hash = board.hash();
    const TTProbe probe = TT.probe(hash);
    TTEntry& tte = *probe.entry;
    const uint16_t generation = TT.currentGeneration();
    TTRead tt{};
    if (probe.found) {
        tt = readEntry(tte, ss->ply);
        // readEntry adjusts the stored value by ply. Only non-PV leaves may return a table value
        // straight away.
        if (!Pv && ttCutAllowed(tt.value, tt.depth, tt.bound, depth, beta)) return tt.value;
    }

    // The table cut above runs before the parent's lazily pushed stone is placed. From here on the
    // board itself is read, so the stone must be applied.
    board.applyPendingMove();

    if (const int32_t r = board.quickWinOfSideToMove()) {
        // Nearer wins score higher and later losses score less badly. At ply 5, r = 3 gives 32002
        // - 5 - 3 = 31994, and r = -2 gives 5 - 32002 + 2 = -31995.
        const int32_t value = forcedValue(r, ss->ply);
        storeForced(tte, hash, generation, value, depth, ss->ply);
        return value;
    }
    // The stone that fills the board arrives only now: a full board is a draw.
    if (board.isFull()) return 0;

    if (probe.found) {
        ss->staticEval = tt.eval == SCORE_NONE ? staticEval(board) : tt.eval;
        int32_t standPat = ss->staticEval;
        // The table value replaces the evaluation only if it was searched at least this deep, is
        // not a forced score, and its bound points the right way: a lower bound when it lies above
        // the evaluation, an upper bound otherwise.
        if (tt.depth >= depth && tt.value >= -SCORE_WIN && tt.value <= SCORE_WIN &&
            (tt.bound & (tt.value > ss->staticEval ? BOUND_LOWER : BOUND_UPPER)) != 0)
            standPat = tt.value;
        // A fail-high on a table hit returns without rewriting the entry. Every other case stores
        // an upper bound at this depth.
        if (standPat >= beta) return standPat;
        storeResult(tte, hash, generation, NO_MOVE, standPat, ss->staticEval, BOUND_UPPER, depth, ss->ply);
        return standPat;
    }

    // After a null move the evaluation comes from the parent's instead of a new evaluation: a
    // parent at 100 gives 352 - 100 = 252.
    ss->staticEval = (ss - 1)->currentMove == NULL_MOVE ? 352 - (ss - 1)->staticEval : staticEval(board);
    if (ss->staticEval >= beta) {
        // The fail-high is stored through storeUnsearched as a lower bound, with no depth
        // argument.
        storeUnsearched(tte, hash, generation, valueToTT(ss->staticEval, ss->ply), ss->staticEval, BOUND_LOWER);
        return ss->staticEval;
    }
    storeResult(tte, hash, generation, NO_MOVE, ss->staticEval, ss->staticEval, BOUND_UPPER, depth, ss->ply);
    return ss->staticEval;
}

// Searches a node that must answer a threat, at depth 0. The selector yields the table move, then
// the defence moves. A reply on a square of class three or lower ends in a leaf; a stronger reply
// recurses into another threat node. A node with no reply is lost at this ply.
template <bool Pv>
int32_t qsearchThreat(Board& board, SearchStackEntry* ss, int32_t alpha, int32_t beta, int32_t depth) {
    Worker& w = *board.worker;
    // Non-PV nodes never write a line, so one slot is enough for them.
    Move childPv[Pv ? PV_CAPACITY : 1];
    ss->currentMove = NO_MOVE;
    (ss + 2)->statScore = 0;
    if constexpr (Pv) {
        childPv[0] = NO_MOVE;
        (ss + 1)->pv = childPv;
        ss->pv[0] = NO_MOVE;
        w.selDepth = std::max(w.selDepth, ss->ply);
    }
    // Unlike the leaf, a threat node at the ply cap scores 0 instead of evaluating.
    if (board.isFull() || ss->ply > MAX_PLY) return 0;

    const uint64_t hash = board.hash();
    const TTProbe probe = TT.probe(hash);
    TTEntry& tte = *probe.entry;
    const uint16_t generation = TT.currentGeneration();
    Move ttMove = NO_MOVE;
    if (probe.found) {
        const TTRead tt = readEntry(tte, ss->ply);
        // The table move is kept for ordering even when the entry may not cut.
        ttMove = tt.move;
        if (!Pv && ttCutAllowed(tt.value, tt.depth, tt.bound, depth, beta)) return tt.value;
    }

    board.applyPendingMove();

    if (const int32_t r = board.quickWinOfSideToMove()) {
        const int32_t value = forcedValue(r, ss->ply);
        storeForced(tte, hash, generation, value, depth, ss->ply);
        return value;
    }

    // A threat node has no evaluation. A node two plies down that compares against SCORE_NONE
    // counts itself as improving.
    ss->staticEval = SCORE_NONE;
    MoveSelector selector(board, ss, ttMove);
    int32_t bestValue = -SCORE_INFINITE;
    Move bestMove = NO_MOVE;

    for (Move m; (m = selector.next(false)) != NO_MOVE;) {
        // The class is read before the move is pushed, while the square is still empty.
        const uint32_t cls = classOfMove(board, m);
        ss->currentMove = m;
        // The child reads this row as (ss - 1)->continuationHistory when ordering and scoring its
        // own moves.
        ss->continuationHistory = w.continuationHistory[historyIndex(m)];
        // Prefetches the entry of the current hash xored with the move's key, ahead of the child's
        // probe.
        TT.prefetch(board.hash() ^ ZOBRIST_KEYS[historyIndex(m)]);
        // The child places the stone itself through applyPendingMove; undoMove below restores the
        // board either way.
        board.pushLazyMove(m);
        // A leaf needs only its beta, which is -alpha here; a threat child gets the whole window
        // negated.
        const int32_t value = cls <= CLASS_THREE ? -qsearchLeaf<Pv>(board, ss + 1, -alpha, depth - 1)
                                       : -qsearchThreat<Pv>(board, ss + 1, -beta, -alpha, depth - 1);
        board.undoMove(m);

        // Values that only tie the best so far change nothing, so the first move reaching a value
        // keeps the line.
        if (value <= bestValue) continue;
        bool cut = false;
        if constexpr (!Pv) {
            // In a non-PV node, any value above alpha ends the node at once as a lower bound.
            cut = value > alpha;
            if (!cut) bestValue = value;
        } else {
            bestValue = value;
            if (value > alpha) {
                // A PV node writes its line on any value above alpha, and raises alpha when the
                // value stays below beta.
                writePv(ss->pv, m, childPv);
                cut = value >= beta;
                if (!cut) {
                    bestMove = m;
                    alpha = value;
                }
            }
        }
        if (cut) {
            // A cutting node's statScore is raised to at least 0, which the LMR sign test of the
            // next ply reads.
            ss->statScore = std::max(ss->statScore, 0);
            storeResult(tte, hash, generation, m, value, SCORE_NONE, BOUND_LOWER, depth, ss->ply);
            return value;
        }
    }

    // No answer to a four: lost here.
    if (bestValue == -SCORE_INFINITE) return ss->ply - SCORE_WIN;
    // An exact bound needs a PV node whose best move raised alpha; every other non-cutting result
    // is an upper bound.
    const uint8_t bound = bestValue >= beta ? BOUND_LOWER : Pv && bestMove != NO_MOVE ? BOUND_EXACT : BOUND_UPPER;
    storeResult(tte, hash, generation, bestMove, bestValue, SCORE_NONE, bound, depth, ss->ply);
    return bestValue;
}

// --- main search --------------------------------------------------------------------------------

constexpr int MAX_TRIED = 64;

// Filled by a root node before its moves: for a move's square and colour (moveIdentity), 1 + the
// index of the first candidate from pvIdx on that plays it, 0 for none. One per thread, as a
// worker's root runs on its own thread; PV frames stay small.
thread_local uint16_t rootSlot[MOVE_IDENTITY_MASK + 1];

// Searches both PV (Pv) and zero-window nodes; the numbered comments mark its stages. noPrune
// turns off reverse futility, the null move and move-count, futility and history pruning in non-PV
// nodes. The null-move, verification and singular searches pass true. At the root, only moves
// matching rootCandidates from pvIdx on are searched, and their scores and lines go into those
// candidates.
template <bool Pv>
int32_t nodeSearch(Board& board, SearchStackEntry* ss, int32_t alpha, int32_t beta, int32_t depth, bool noPrune) {
    Worker& w = *board.worker;
    const bool root = Pv && (ss - 1)->ply == 0;

    // 1. Entry.
    ss->moveCount = 0;
    // Only the lead worker polls the limits, and the stop flag it sets halts every worker.
    if (LeadWorker* lead = leadOf(board);
        lead != nullptr && pollLimits(lead->callCounter, currentLimits, searchTime, lead->ponder,
                                      lead->stopOnPonderHit, [] { return Pool.nodesSearched(); }))
        Pool.stop.store(true, std::memory_order_relaxed);
    if constexpr (Pv) w.selDepth = std::max(w.selDepth, ss->ply);

    if (!root) {
        // 2. Stop, full board, ply cap.
        // A full board is a draw unless its last stone made a five: that one the forced-result
        // check below scores as the win it is.
        if (stopped() || (board.isFull() && !board.hasFive()) || ss->ply > MAX_PLY)
            return ss->ply > MAX_PLY && !board.mustDefend() ? staticEval(board) : 0;
        // 3. Mate-distance bounds.
        alpha = std::max(alpha, ss->ply - SCORE_WIN);
        beta = std::min(beta, SCORE_WIN - 1 - ss->ply);
        if (alpha >= beta) return alpha;
    }

    // 4. Stack resets.
    (ss + 1)->excludedMove = NO_MOVE;
    ss->currentMove = NO_MOVE;
    // Children null-check (ss - 1)->continuationHistory, so the row stays null until a move is
    // made.
    ss->continuationHistory = nullptr;
    (ss + 2)->killer = NO_MOVE;
    if (root)
        (ss + 4)->statScore = 0;
    else
        (ss + 2)->statScore = 0;

    // 5. Transposition probe.
    const Move excluded = ss->excludedMove;
    const Move previous = (ss - 1)->currentMove;
    const uint64_t hash = board.hash();
    const uint16_t generation = TT.currentGeneration();
    TTProbe probe = TT.probe(hash);
    TTEntry* tte = probe.entry;
    TTRead tt{};
    int32_t ttValue = SCORE_NONE;
    Move ttMove = NO_MOVE;
    if (probe.found) {
        // In a singular search, excluded is set and the entry's value and move stay hidden. That
        // sub-search then cannot cut on, or first try, the very entry it is testing.
        tt = readEntry(*tte, ss->ply);
        if (excluded == NO_MOVE) {
            ttValue = tt.value;
            ttMove = tt.move;
        }
    }
    // At the root, the line of the candidate being searched supplies the first move to try.
    if (root && w.pvIdx < w.rootCandidates.size()) ttMove = w.rootCandidates[w.pvIdx].pv[0];

    // 6. Transposition cut.
    if (!Pv && probe.found && excluded == NO_MOVE && ttCutAllowed(ttValue, tt.depth, tt.bound, depth, beta)) {
        // With a move, the table cut also updates the histories: a fail-high rewards ttMove, and
        // the parent's move loses continuation score.
        if (ttMove == NO_MOVE) return ttValue;
        if (ttValue >= beta) {
            recordQuietCutoff(board, ss, ttMove, nullptr, 0, historyBonus(depth));
            if ((ss - 1)->moveCount == 1 && isRealMove(previous))
                updateContinuation(ss - 1, previous, -historyBonus(depth + 1));
        } else if (isRealMove(previous)) {
            updateContinuation(ss - 1, previous, -historyBonus(depth + 1));
        }
        return ttValue;
    }

    // 7. Forced result.
    if (!root) {
        // The root never takes the forced shortcut, since it must score its candidate moves.
        if (const int32_t r = board.quickWinOfSideToMove()) {
            const int32_t value = forcedValue(r, ss->ply);
            storeForced(*tte, hash, generation, value, depth, ss->ply);
            return value;
        }
    }

    // 8. Must-defend node: no evaluation, no node pruning.
    const bool md = board.mustDefend() != 0;
    int improving = 1;
    if (md) {
        ss->staticEval = SCORE_NONE;
    } else {
        // 9. Static evaluation.
        int32_t eval;
        if (probe.found) {
            ss->staticEval = tt.eval == SCORE_NONE ? staticEval(board) : tt.eval;
            eval = ss->staticEval;
            if (ttRefinesEval(ttValue, tt.bound, eval)) eval = ttValue;
        } else {
            // The fresh evaluation is stored at once with BOUND_NONE so later visits can reuse it.
            ss->staticEval = previous == NULL_MOVE ? 352 - (ss - 1)->staticEval : staticEval(board);
            eval = ss->staticEval;
            storeUnsearched(*tte, hash, generation, SCORE_NONE, ss->staticEval, BOUND_NONE);
        }
        improving = improvingOf(ss);

        // 10. Reverse futility.
        if ((Pv ? !root : !noPrune) && depth <= 6 && eval - (220 - 40 * improving) * depth >= beta && eval < 10000)
            return eval;

        // 11. Null move (zero-window nodes) or internal iterative deepening (PV nodes).
        if constexpr (!Pv) {
            // Example at depth 8, not improving: the static evaluation must reach beta - 264 +
            // 299, which is beta + 35.
            if (!noPrune && eval >= beta && ss->staticEval >= beta - 33 * depth - 55 * improving + 299) {
                // Only when the side to move has no threat the opponent would have to answer.
                board.sideToMove ^= 1;
                const bool threatens = board.mustDefend() != 0;
                board.sideToMove ^= 1;
                if (!threatens) {
                    // Example at depth 8 with eval - beta = 400: 1359 / 256 = 5, plus min(3, 2) =
                    // 2, gives R = 7 and a null depth of 1.
                    const int R = (67 * depth + 823) / 256 + std::min(3, (eval - beta) / 188);
                    const int nullDepth = depth - R;
                    ss->currentMove = NULL_MOVE;
                    ss->continuationHistory = nullptr;
                    board.makeNullMove();
                    // The child runs with noPrune, so two null moves never follow each other.
                    int32_t nullValue = nullDepth <= 0 ? -qsearchNonPvLeaf(board, ss + 1, 1 - beta, 0)
                                                       : -searchNonPv(board, ss + 1, -beta, 1 - beta, nullDepth, true);
                    board.undoNullMove();
                    if (stopped()) return 0;
                    if (nullValue >= beta) {
                        // A null value in forced range is cut back to beta.
                        if (nullValue > SCORE_FORCED_LIMIT) nullValue = beta;
                        if (depth <= 11 && std::abs(beta) < 10000) return nullValue;
                        // Deeper nodes verify the cut with a search of this same frame at the null
                        // depth, with null moves off.
                        const int32_t v = nullDepth <= 0 ? qsearchNonPvLeaf(board, ss, beta, 0)
                                                         : searchNonPv(board, ss, beta - 1, beta, nullDepth, true);
                        if (v >= beta) return nullValue;
                    }
                    // The verification search rewrites ss->staticEval in this frame, so improving
                    // is read again.
                    improving = improvingOf(ss);
                }
            }
        } else {
            // Without a table move, a deep PV node first runs a shallower search: depth 8 gives 3
            // * 8 / 4 - 2 = 4. It then probes again, because that search may have replaced the
            // entry and tte must point at the current one.
            if (depth > 5 && moveIdentity(ttMove) == 0) {
                searchPv(board, ss, alpha, beta, 3 * depth / 4 - 2);
                probe = TT.probe(hash);
                tte = probe.entry;
                ttMove = probe.found ? ttLoad(tte->move) : NO_MOVE;
                improving = improvingOf(ss);
            }
        }
    }

    // 12. Move loop set-up.
    MoveSelector selector(board, ss, ttMove, md);
    int32_t bestValue = -SCORE_INFINITE;
    Move bestMove = NO_MOVE;
    bool skipQuiets = false;
    // Example: ttValue 300 at depth 10 gives 280, never below -SCORE_WIN.
    const int32_t singularBeta = std::max(ttValue - 2 * depth, -SCORE_WIN);
    Move tried[MAX_TRIED];
    int triedCount = 0;
    int moveCount = 0;
    Move childPv[Pv ? PV_CAPACITY : 1];
    // Read once: the tables stay put during a search and improving is settled by now.
    const int countLimit = moveCountLimit(improving, depth);
    const int32_t* reductions = reductionRow(Pv, improving, depth);
    if (root) {
        std::memset(rootSlot, 0, sizeof rootSlot);
        // The slots fill from the last candidate down, so a lower index overwrites a higher one.
        // If candidates 2 and 5 share an identity, the slot holds 3.
        for (size_t i = w.rootCandidates.size(); i-- > w.pvIdx;)
            rootSlot[moveIdentity(w.rootCandidates[i].pv[0])] = uint16_t(i + 1);
    }

    // 13. Moves.
    for (Move m; (m = selector.next(skipQuiets)) != NO_MOVE;) {
        if (sameMove(m, excluded)) continue;
        RootCandidate* candidate = nullptr;
        if (root) {
            const uint16_t slot = rootSlot[moveIdentity(m)];
            // A root move outside the remaining candidates is skipped before it is counted.
            if (slot == 0) continue;
            candidate = &w.rootCandidates[slot - 1];
        }

        ss->moveCount = ++moveCount;
        // The child line stays null unless a PV re-search hands the child a buffer.
        if constexpr (Pv) (ss + 1)->pv = nullptr;

        const uint32_t cls = classOfMove(board, m);
        const bool forced = (m & FORCED_MOVE_BIT) != 0;
        // Forced moves are never cut by the move count.
        const bool mcp = !forced && moveCount >= countLimit;
        const bool isTTMove = sameMove(m, ttMove);

        // New depth, with the singular extension of the table move.
        int newDepth;
        // These moves keep the full depth without a singular test. PV nodes keep it for forced
        // moves and those of class CLASS_FOUR_THREE or above; non-PV nodes only for forced moves
        // and a table move of that class not past the count limit.
        if (Pv ? forced || cls >= CLASS_FOUR_THREE : forced || (isTTMove && cls >= CLASS_FOUR_THREE && !mcp)) {
            newDepth = depth;
        } else {
            int ext = 0;
            // The table move gets a singular test only with a deep enough lower-bound entry. Every
            // other move is searched at depth / 2, just below singularBeta. If all of them fail
            // there, the move is extended by one ply: ext is 1.
            if (!root && depth > 7 && std::abs(ttValue) <= SCORE_WIN - 1 && isTTMove && excluded == NO_MOVE &&
                (ttLoad(tte->bound) & BOUND_LOWER) != 0 && depthFromByte(ttLoad(tte->depth)) >= depth - 3) {
                ss->excludedMove = m;
                const int32_t v = searchNonPv(board, ss, singularBeta - 1, singularBeta, depth / 2, true);
                ss->excludedMove = NO_MOVE;
                ext = v < singularBeta;
            }
            newDepth = depth - 1 + ext;
        }

        // Pruning, once some move has scored above a forced loss.
        if (!root && bestValue >= -SCORE_FORCED_LIMIT) {
            bool skip;
            if (mcp && (cls <= CLASS_THREE || !md)) {
                // skipQuiets makes the selector drop its remaining quiet stage for the rest of
                // this node.
                skipQuiets = true;
                skip = true;
            } else if (md && cls >= CLASS_FOUR) {
                skip = depth <= 6;  // a defence is cut only near the leaves
            } else {
                // Example: newDepth 5 with reduction 2 gives lmrDepth 3. The move is then pruned
                // when the static evaluation plus 1520 is at most alpha.
                const int lmrDepth = std::max(0, newDepth - reductionAt(reductions, moveCount));
                if (lmrDepth > 6) {
                    skip = false;
                } else if (ss->staticEval + 512 * lmrDepth - 16 <= alpha) {
                    skip = true;
                } else {
                    const uint32_t i = historyIndex(m);
                    const int16_t* r1 = (ss - 1)->continuationHistory;
                    const int16_t* r2 = (ss - 2)->continuationHistory;
                    // A missing row counts as negative, so the move is pruned unless some present
                    // row rates it at 0 or more.
                    skip = !((r1 != nullptr && r1[i] >= 0) || (r2 != nullptr && r2[i] >= 0));
                }
            }
            if (skip) continue;
        }

        // Make.
        TT.prefetch(board.hash() ^ ZOBRIST_KEYS[historyIndex(m)]);
        ss->currentMove = m;
        ss->continuationHistory = w.continuationHistory[historyIndex(m)];
        board.makeMove(m);

        int32_t value = -SCORE_INFINITE;
        bool fullZeroWindow;
        if (depth >= 3 && moveCount >= 2) {
            // Late-move reduction.
            int r = reductionAt(reductions, moveCount);
            // The reduction is smaller when the parent has already tried more than 17 moves.
            if ((ss - 1)->moveCount > 17) r -= 1;
            const uint32_t i = historyIndex(m);
            int statScore = w.mainHistory[i] - 4150;
            if (const int16_t* c = (ss - 1)->continuationHistory) statScore += c[i];
            if (const int16_t* c = (ss - 2)->continuationHistory) statScore += c[i];
            if (const int16_t* c = (ss - 4)->continuationHistory) statScore += c[i];
            ss->statScore = statScore;
            if (statScore >= 0) {
                if ((ss - 1)->statScore < 0) r -= 1;
            } else if ((ss - 1)->statScore >= 0) {
                r += 1;
            }
            // The division truncates toward zero: a statScore of 20000 takes 2 plies off, and
            // -20000 adds 2.
            r -= statScore / 9950;
            r = std::max(0, r);
            const int reduced = std::max(1, newDepth - r);
            value = -searchNonPv(board, ss + 1, -(alpha + 1), -alpha, reduced, false);
            // A full-depth zero-window search follows only when the reduced one was actually
            // shallower and beat alpha.
            fullZeroWindow = reduced != newDepth && value > alpha;
        } else {
            // Without LMR, a PV node's first move skips the zero window and goes straight to the
            // full window.
            fullZeroWindow = !Pv || moveCount >= 2;
        }

        if (fullZeroWindow) {
            // At depth 0 the child drops into quiescence: a leaf after a move of class three or
            // below, a threat node otherwise.
            if (newDepth > 0)
                value = -searchNonPv(board, ss + 1, -(alpha + 1), -alpha, newDepth, false);
            else if (cls <= CLASS_THREE)
                value = -qsearchNonPvLeaf(board, ss + 1, -alpha, 0);
            else
                value = -qsearchNonPvThreat(board, ss + 1, -(alpha + 1), -alpha, 0);
        }

        if constexpr (Pv) {
            // The full window is searched for the first move, and for one that beat alpha: at the
            // root at any height, elsewhere only below beta.
            if (moveCount == 1 || (value > alpha && (root || value < beta))) {
                childPv[0] = NO_MOVE;
                (ss + 1)->pv = childPv;
                if (newDepth > 0)
                    value = -searchPv(board, ss + 1, -beta, -alpha, newDepth);
                else if (cls <= CLASS_THREE)
                    value = -qsearchPvLeaf(board, ss + 1, -alpha, 0);
                else
                    value = -qsearchPvThreat(board, ss + 1, -beta, -alpha, 0);
            }
        }

        board.undoMove(m);
        // A stopped search returns 0, and no candidate, history or table entry is written after
        // the stop.
        if (stopped()) return 0;

        if (root) {
            if (moveCount == 1 || value > alpha) {
                candidate->score = value;
                // The candidate keeps its first move, pv[0], and takes the child's line after it.
                // Moves that neither come first nor beat alpha are scored -SCORE_INFINITE.
                candidate->pv.resize(1);
                if (const Move* line = (ss + 1)->pv)
                    for (; *line != NO_MOVE; ++line) candidate->pv.push_back(*line);
                if (moveCount > 1)
                    if (LeadWorker* lead = leadOf(board)) lead->bestMoveChanges += 1.0;
            } else {
                candidate->score = -SCORE_INFINITE;
            }
        }

        bool cut = false, best = false;
        if (value > bestValue) {
            bestValue = value;
            if (value > alpha) {
                if constexpr (Pv) {
                    // The root's result lives in the candidates, so only non-root PV nodes write
                    // ss->pv.
                    if (!root) writePv(ss->pv, m, (ss + 1)->pv);
                }
                cut = !Pv || value >= beta;
                if (!cut) {
                    best = true;
                    bestMove = m;
                    alpha = value;
                }
            } else if (Pv && !root && value == alpha) {
                // A move that ties alpha and beats every earlier move still gets its line written.
                writePv(ss->pv, m, (ss + 1)->pv);
            }
        }

        if (cut) {
            // 14. Cut.
            ss->statScore = std::max(ss->statScore, 0);
            bestMove = m;
            // Every earlier move stored in tried gets the malus; at most MAX_TRIED are stored.
            recordQuietCutoff(board, ss, bestMove, tried, triedCount, historyBonus(depth));
            if ((ss - 1)->moveCount == 1 && isRealMove(previous))
                updateContinuation(ss - 1, previous, -historyBonus(depth + 1));
            // The result of a singular search belongs to the reduced move set, so it is never
            // stored.
            if (excluded == NO_MOVE)
                storeResult(*tte, hash, generation, bestMove, value, ss->staticEval, BOUND_LOWER, depth, ss->ply);
            return value;
        }
        // A move that raised alpha is left out of tried, so it gets no malus even if a later move
        // beats it.
        if (!best && triedCount < MAX_TRIED) tried[triedCount++] = m;
    }

    // 15. End of the moves.
    if (moveCount == 0) {
        // When no other move exists, the singular search returns alpha, which fails low for the
        // window it was given.
        if (excluded != NO_MOVE) return alpha;
        // A node with no move loses at this ply if it had to defend; otherwise it is a draw.
        bestValue = md ? ss->ply - SCORE_WIN : 0;
    } else if (Pv && bestMove != NO_MOVE) {
        recordQuietCutoff(board, ss, bestMove, tried, triedCount, historyBonus(depth));
        if ((ss - 1)->moveCount == 1 && isRealMove(previous))
            updateContinuation(ss - 1, previous, -historyBonus(depth + 1));
    } else if (depth >= 4 && isRealMove(previous)) {
        // A node that failed low at depth 4 or more gives the parent's move a continuation bonus.
        updateContinuation(ss - 1, previous, historyBonus(depth));
    }

    // 17. Store.
    if (excluded == NO_MOVE) {
        const uint8_t bound =
            bestValue >= beta ? BOUND_LOWER : Pv && bestMove != NO_MOVE ? BOUND_EXACT : BOUND_UPPER;
        storeResult(*tte, hash, generation, bestMove, bestValue, ss->staticEval, bound, depth, ss->ply);
    }
    return bestValue;
}

} // namespace

// The exported entry points fix the template flag. Only non-PV searches take noPrune, and the PV
// ones always search with pruning on.
int32_t searchPv(Board& board, SearchStackEntry* ss, int32_t alpha, int32_t beta, int32_t depth) {
    return nodeSearch<true>(board, ss, alpha, beta, depth, false);
}

int32_t searchNonPv(Board& board, SearchStackEntry* ss, int32_t alpha, int32_t beta, int32_t depth, bool noPrune) {
    return nodeSearch<false>(board, ss, alpha, beta, depth, noPrune);
}

int32_t qsearchNonPvLeaf(Board& board, SearchStackEntry* ss, int32_t beta, int32_t depth) {
    return qsearchLeaf<false>(board, ss, beta, depth);
}

int32_t qsearchPvLeaf(Board& board, SearchStackEntry* ss, int32_t beta, int32_t depth) {
    return qsearchLeaf<true>(board, ss, beta, depth);
}

int32_t qsearchNonPvThreat(Board& board, SearchStackEntry* ss, int32_t alpha, int32_t beta, int32_t depth) {
    return qsearchThreat<false>(board, ss, alpha, beta, depth);
}

int32_t qsearchPvThreat(Board& board, SearchStackEntry* ss, int32_t alpha, int32_t beta, int32_t depth) {
    return qsearchThreat<true>(board, ss, alpha, beta, depth);
}

} // namespace quoril
