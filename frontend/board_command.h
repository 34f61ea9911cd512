// The text of a "board" or "yxboard" command for a position given by centre-relative stones.
#pragma once

#include <string>
#include <string_view>

namespace quoril {

struct Board;

// list holds dx,dy pairs from the board's centre, alternating sides so that the last stone is
// the opponent's ("2") for board and the engine's own ("1") for yxboard; an odd count of numbers
// gives the command with no stone lines. With boardForm the board is also reset and the stones
// are played on it, the engine's as X; a list that puts a stone outside the board or twice on one
// cell is then refused as a whole (no stone lines, board untouched).
std::string boardCommandText(std::string_view list, Board& board, bool boardForm);

} // namespace quoril
