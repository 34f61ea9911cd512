// The encodings of board/types.h are all inline; this unit keeps them compiled on their own.
#include "board/types.h"

namespace quoril {
static_assert(transformSquare(squareOf(0, 0), 5, 15, 10) == (squareOf(14, 9) | COLOUR_X));
static_assert(squareDistance(squareOf(3, 4), squareOf(7, 2)) == 4);
} // namespace quoril
