// Shared test helpers: the process-wide tables, heap boards and board comparison.
#pragma once

#include <memory>

#include "board/board.h"
#include "board/patterns.h"

namespace quoril::test {

inline void initTables() {
    initPatternTables();
    static const bool classes = (initCellClassTable(), true);
    (void)classes;
}

inline std::unique_ptr<Board> newBoard(uint32_t sizeX, uint32_t sizeY) {
    initTables();
    auto board = std::make_unique<Board>();
    board->init(sizeX, sizeY);
    return board;
}

} // namespace quoril::test
