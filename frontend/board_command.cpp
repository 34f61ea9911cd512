#include "frontend/board_command.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "board/board.h"
#include "frontend/text.h"

namespace quoril {

namespace {

// Centre plus offset; an offset far beyond any board saturates instead of overflowing.
int64_t fromCentre(uint32_t length, int64_t offset) {
    int64_t v;
    if (__builtin_add_overflow(int64_t(length / 2), offset, &v))
        return offset < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return v;
}

} // namespace

std::string boardCommandText(std::string_view list, Board& board, bool boardForm) {
    std::string text = boardForm ? "board\n" : "yxboard\n";
    const std::vector<int64_t> numbers = splitIntegers(list, ",");
    if (numbers.size() % 2 != 0) return text + "done";
    const size_t stones = numbers.size() / 2;

    std::vector<int64_t> xs(stones), ys(stones);
    uint32_t taken[32] = {};
    for (size_t i = 0; i < stones; ++i) {
        xs[i] = fromCentre(board.sizeX, numbers[2 * i]);
        ys[i] = fromCentre(board.sizeY, numbers[2 * i + 1]);
        if (!boardForm) continue;
        // Every stone is checked before the board is touched: one played off the board or on a
        // taken cell would corrupt it.
        if (xs[i] < 0 || xs[i] >= board.sizeX || ys[i] < 0 || ys[i] >= board.sizeY) return text + "done";
        if (taken[xs[i]] >> ys[i] & 1) return text + "done";
        taken[xs[i]] |= 1u << ys[i];
    }

    bool own = boardForm != (stones % 2 == 1);
    if (boardForm) {
        board.reset();
        board.firstMoverColour = stones % 2 == 1 ? COLOUR_O : COLOUR_X;
    }
    for (size_t i = 0; i < stones; ++i) {
        if (boardForm) board.makeMove(squareOf(uint32_t(xs[i]), uint32_t(ys[i])) | (own ? COLOUR_X : COLOUR_O));
        text += std::to_string(xs[i]) + ',' + std::to_string(ys[i]) + (own ? ",1\n" : ",2\n");
        own = !own;
    }
    return text + "done";
}

} // namespace quoril
