// A worker of its own for the selector and search tests: a position drawn as a picture, cleared
// histories, an empty table and a fresh search stack.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "search/movepick.h"
#include "search/reductions.h"
#include "search/search.h"
#include "search/transposition_table.h"
#include "search/worker.h"
#include "tests/board/movegen_fixture.h"

namespace quoril::test {

struct SearchFixture {
    std::unique_ptr<Worker> worker{new Worker(1)};
    SearchStackEntry stack[SEARCH_STACK_SIZE];
    SearchStackEntry* root = initSearchStack(stack);

    SearchFixture() {
        worker->waitForSearchFinished();  // its board is made on its own thread
        initTables();
        initReductions(DEFAULT_CAUTION);
        if (TT.clusterCount < (1u << 16)) TT.resize(uint64_t(4) << 20);
        TT.clear();
        Pool.stop = false;
    }

    Board& board() { return *worker->board; }

    // Puts the picture on the worker's board the way a search start does: the board points back
    // to the worker, the side key is mixed in for O and the positional accumulator starts at 0.
    void setPosition(uint32_t size, const std::vector<std::string>& rows, uint8_t sideToMove) {
        setBoard(drawBoard(size, size, rows, sideToMove));
    }

    void setBoard(std::unique_ptr<Board> b) {
        b->worker = worker.get();
        b->applySideKey(*b->current);
        worker->board = std::move(b);
        reset();
    }

    // A new search on the same position: no histories, no table entries, a fresh stack.
    void reset() {
        clearHistories(*worker);
        TT.clear();
        root = initSearchStack(stack);
        worker->selDepth = 0;
        worker->pvIdx = 0;
        worker->rootCandidates.clear();
        for (const ScoredMove& m : MoveList(board()))
            worker->rootCandidates.push_back(RootCandidate{-SCORE_INFINITE, -SCORE_INFINITE, 0, {m.move}});
    }

    // The root candidate with the highest score (the first of equals).
    const RootCandidate& best() const {
        const RootCandidate* b = &worker->rootCandidates.front();
        for (const RootCandidate& c : worker->rootCandidates)
            if (c.score > b->score) b = &c;
        return *b;
    }
};

} // namespace quoril::test
