// Static evaluation: weighted cell-class counts plus the positional accumulator, from the side to
// move's view; evaluatePosition puts the forced-win check in front of it.
#pragma once

#include <cstdint>

#include "board/board.h"

namespace quoril {

// Weights of CLASS_WEAK_PAIR to CLASS_FIVE (index class - CLASS_WEAK_PAIR); the side to move gets the larger table.
constexpr int16_t CLASS_WEIGHTS_OWN[8] = {1050, 714, 840, 1176, 1386, 1512, 1612, 2419};
constexpr int16_t CLASS_WEIGHTS_OPP[8] = {250, 170, 200, 280, 330, 360, 384, 576};

int32_t staticEval(const Board& board);
// Runs the forced-win check, which makes and takes back trial stones.
int32_t evaluatePosition(Board& board);

} // namespace quoril
