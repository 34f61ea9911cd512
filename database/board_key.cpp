// The board's own position as a database key: its stones by colour, whatever order they went down in.
#include <span>

#include "board/board.h"
#include "database/record.h"

namespace quoril {

DbRecord Board::databaseKey() const {
    return makeDbRecordByColour(std::span<const Move>(history, moveCount), int(sizeX), int(sizeY),
                                sideColour());
}

} // namespace quoril
