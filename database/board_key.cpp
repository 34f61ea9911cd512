// The board's own position as a database key: its history in order of play.
#include <span>

#include "board/board.h"
#include "database/record.h"

namespace quoril {

DbRecord Board::databaseKey() const {
    return makeDbRecord(std::span<const Move>(history, moveCount), int(sizeX), int(sizeY));
}

} // namespace quoril
