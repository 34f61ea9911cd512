// The 109 pattern records behind the line tables, written as shapes and packed at compile time.
#include <bit>

#include "board/patterns.h"

namespace quoril {

namespace {

// Shape text: X own stone, _ empty cell, + empty key cell; the bracketed cell is the centre.
constexpr PatternSpec spec(uint8_t ruleMask, uint8_t kind, uint32_t level, const char* shape) {
    // Record cells are numbered from the leftmost shape character, with brackets not counted.
    PatternSpec s{ruleMask, kind, level, 0, 0, 0, 0, 0};
    uint32_t j = 0;
    for (const char* p = shape; *p; ++p) {
        // '[' gives the centre the index of the cell that follows it.
        if (*p == '[') { s.centre = j; continue; }
        if (*p == ']') continue;
        if (*p == 'X') s.pattern |= 1u << (2 * j);
        else s.mustBeEmpty |= 3u << (2 * j);
        // Example: "XX+[_]+" gives length 5, centre 3, pattern 0x5, mustBeEmpty 0x3f0 and keyCells
        // 0x14.
        if (*p == '+') s.keyCells |= 1u << j;
        ++j;
    }
    s.length = j;
    return s;
}

// The low five bits, one for each rule value.
constexpr uint8_t ALL = 31;  // every rule value
// Bit 1 alone.
constexpr uint8_t EXACT = 2; // the exact-five rule only

} // namespace

bool PatternSpec::isValid() const {
    // No cell may be both an own stone and a cell that must be empty.
    if ((pattern & mustBeEmpty) != 0) return false;
    // A centre past 5 would put the record's first cell left of an 11-cell window centred on cell
    // 5.
    if (length < 5 || centre >= length || centre > 5) return false;
    // For 5- and 6-cell records the level is the number of stones still missing. "XXXX[_]" has 4
    // stones and level 1, and "+XXX[_]+" has 3 stones and level 2.
    if ((length == 5 || length == 6) && level != 5u - uint32_t(std::popcount(pattern))) return false;
    // Key cells must lie among the first 11 record cells.
    return keyCells < 2048;
}

// constinit gives constant initialisation, so the records are filled before any dynamic
// initialiser runs. If fewer records than PATTERN_SPEC_COUNT were listed, the rest would be zero
// and fail isValid. The first and last records share one shape and differ only in kind.
constinit const PatternSpec PATTERN_SPECS[PATTERN_SPEC_COUNT] = {
    spec(ALL, CODE_OCCUPIED, 5, "__[_]__"),
    // Exact five through an own stone at the centre.
    spec(ALL, CODE_MADE_FIVE, 0, "XXXX[X]"), spec(ALL, CODE_MADE_FIVE, 0, "XXX[X]X"),
    spec(ALL, CODE_MADE_FIVE, 0, "XX[X]XX"), spec(ALL, CODE_MADE_FIVE, 0, "X[X]XXX"),
    spec(ALL, CODE_MADE_FIVE, 0, "[X]XXXX"),
    // Overlines.
    spec(EXACT, CODE_OVERLINE, 0, "XXXX[_]XXXX"), spec(EXACT, CODE_OVERLINE, 0, "XXXX[_]XXX"),
    spec(EXACT, CODE_OVERLINE, 0, "XXX[_]XXXX"), spec(EXACT, CODE_OVERLINE, 0, "XXXX[_]XX"),
    spec(EXACT, CODE_OVERLINE, 0, "XXX[_]XXX"), spec(EXACT, CODE_OVERLINE, 0, "XX[_]XXXX"),
    spec(EXACT, CODE_OVERLINE, 0, "XXXXX[_]"), spec(EXACT, CODE_OVERLINE, 0, "XXXX[_]X"),
    spec(EXACT, CODE_OVERLINE, 0, "XXX[_]XX"), spec(EXACT, CODE_OVERLINE, 0, "XX[_]XXX"),
    spec(EXACT, CODE_OVERLINE, 0, "X[_]XXXX"), spec(EXACT, CODE_OVERLINE, 0, "[_]XXXXX"),
    // Fives.
    spec(ALL, CODE_FIVE, 1, "XXXX[_]"), spec(ALL, CODE_FIVE, 1, "XXX[_]X"), spec(ALL, CODE_FIVE, 1, "XX[_]XX"),
    spec(ALL, CODE_FIVE, 1, "X[_]XXX"), spec(ALL, CODE_FIVE, 1, "[_]XXXX"),
    // Two fours on one line.
    spec(EXACT, CODE_OPEN_FOUR, 2, "XXX+[_]+XXX"), spec(EXACT, CODE_OPEN_FOUR, 2, "XX+[_]X+XX"),
    spec(EXACT, CODE_OPEN_FOUR, 2, "XX+X[_]+XX"), spec(EXACT, CODE_OPEN_FOUR, 2, "X+[_]XX+X"),
    spec(EXACT, CODE_OPEN_FOUR, 2, "X+X[_]X+X"), spec(EXACT, CODE_OPEN_FOUR, 2, "X+XX[_]+X"),
    // Open fours.
    spec(ALL, CODE_OPEN_FOUR, 2, "+XXX[_]+"), spec(ALL, CODE_OPEN_FOUR, 2, "+XX[_]X+"),
    spec(ALL, CODE_OPEN_FOUR, 2, "+X[_]XX+"), spec(ALL, CODE_OPEN_FOUR, 2, "+[_]XXX+"),
    // A four with a three-in-five beyond the centre.
    spec(ALL, CODE_FOUR_WEAK, 2, "XX__[_]+XXX"), spec(ALL, CODE_FOUR_WEAK, 2, "X_X_[_]+XXX"),
    spec(ALL, CODE_FOUR_WEAK, 2, "XXX+[_]_X_X"), spec(ALL, CODE_FOUR_WEAK, 2, "XXX+[_]__XX"),
    // Fours.
    spec(ALL, CODE_FOUR, 2, "XXX+[_]"), spec(ALL, CODE_FOUR, 2, "XXX[_]+"), spec(ALL, CODE_FOUR, 2, "XX+X[_]"),
    spec(ALL, CODE_FOUR, 2, "XX[_]X+"), spec(ALL, CODE_FOUR, 2, "X+XX[_]"), spec(ALL, CODE_FOUR, 2, "X[_]XX+"),
    spec(ALL, CODE_FOUR, 2, "+XXX[_]"), spec(ALL, CODE_FOUR, 2, "[_]XXX+"), spec(ALL, CODE_FOUR, 2, "XX+[_]X"),
    spec(ALL, CODE_FOUR, 2, "XX[_]+X"), spec(ALL, CODE_FOUR, 2, "X+X[_]X"), spec(ALL, CODE_FOUR, 2, "X[_]X+X"),
    spec(ALL, CODE_FOUR, 2, "+XX[_]X"), spec(ALL, CODE_FOUR, 2, "[_]XX+X"), spec(ALL, CODE_FOUR, 2, "X+[_]XX"),
    spec(ALL, CODE_FOUR, 2, "X[_]+XX"), spec(ALL, CODE_FOUR, 2, "+X[_]XX"), spec(ALL, CODE_FOUR, 2, "[_]X+XX"),
    spec(ALL, CODE_FOUR, 2, "+[_]XXX"), spec(ALL, CODE_FOUR, 2, "[_]+XXX"),
    // Straight open threes.
    spec(ALL, CODE_STRAIGHT_THREE, 3, "_+[_]XX+_"), spec(ALL, CODE_STRAIGHT_THREE, 3, "_+X[_]X+_"),
    spec(ALL, CODE_STRAIGHT_THREE, 3, "_+XX[_]+_"), spec(ALL, CODE_STRAIGHT_THREE, 3, "+XX[_]++"),
    spec(ALL, CODE_STRAIGHT_THREE, 3, "+[_]XX++"), spec(ALL, CODE_STRAIGHT_THREE, 3, "++XX[_]+"),
    spec(ALL, CODE_STRAIGHT_THREE, 3, "+X[_]X++"), spec(ALL, CODE_STRAIGHT_THREE, 3, "++X[_]X+"),
    spec(ALL, CODE_STRAIGHT_THREE, 3, "++[_]XX+"),
    // Split open threes.
    spec(ALL, CODE_SPLIT_THREE, 3, "+XX+[_]+"), spec(ALL, CODE_SPLIT_THREE, 3, "+X+X[_]+"),
    spec(ALL, CODE_SPLIT_THREE, 3, "+X+[_]X+"), spec(ALL, CODE_SPLIT_THREE, 3, "+X[_]+X+"),
    spec(ALL, CODE_SPLIT_THREE, 3, "+[_]X+X+"), spec(ALL, CODE_SPLIT_THREE, 3, "+[_]+XX+"),
    // Two three-in-five shapes on one line.
    spec(ALL, CODE_DOUBLE_WEAK, 3, "XX_+[_]+_XX"), spec(ALL, CODE_DOUBLE_WEAK, 3, "X_X+[_]+X_X"),
    spec(ALL, CODE_DOUBLE_WEAK, 3, "X_X+[_]+_XX"), spec(ALL, CODE_DOUBLE_WEAK, 3, "XX_+[_]+X_X"),
    spec(ALL, CODE_DOUBLE_WEAK, 3, "XX++[_]+XX"), spec(ALL, CODE_DOUBLE_WEAK, 3, "XX+[_]++XX"),
    // Three-in-five shapes.
    spec(ALL, CODE_WEAK, 3, "XX[_]++"), spec(ALL, CODE_WEAK, 3, "XX+[_]+"), spec(ALL, CODE_WEAK, 3, "XX++[_]"),
    spec(ALL, CODE_WEAK, 3, "X[_]X++"), spec(ALL, CODE_WEAK, 3, "X+X[_]+"), spec(ALL, CODE_WEAK, 3, "X+X+[_]"),
    spec(ALL, CODE_WEAK, 3, "X[_]+X+"), spec(ALL, CODE_WEAK, 3, "X+[_]X+"), spec(ALL, CODE_WEAK, 3, "X++X[_]"),
    spec(ALL, CODE_WEAK, 3, "[_]XX++"), spec(ALL, CODE_WEAK, 3, "+XX[_]+"), spec(ALL, CODE_WEAK, 3, "+XX+[_]"),
    spec(ALL, CODE_WEAK, 3, "[_]X+X+"), spec(ALL, CODE_WEAK, 3, "+X[_]X+"), spec(ALL, CODE_WEAK, 3, "+X+X[_]"),
    spec(ALL, CODE_WEAK, 3, "[_]+XX+"), spec(ALL, CODE_WEAK, 3, "+[_]XX+"), spec(ALL, CODE_WEAK, 3, "++XX[_]"),
    spec(ALL, CODE_WEAK, 3, "X[_]++X"), spec(ALL, CODE_WEAK, 3, "X+[_]+X"), spec(ALL, CODE_WEAK, 3, "X++[_]X"),
    spec(ALL, CODE_WEAK, 3, "[_]X++X"), spec(ALL, CODE_WEAK, 3, "+X[_]+X"), spec(ALL, CODE_WEAK, 3, "+X+[_]X"),
    spec(ALL, CODE_WEAK, 3, "[_]+X+X"), spec(ALL, CODE_WEAK, 3, "+[_]X+X"), spec(ALL, CODE_WEAK, 3, "++X[_]X"),
    spec(ALL, CODE_WEAK, 3, "++[_]XX"), spec(ALL, CODE_WEAK, 3, "+[_]+XX"), spec(ALL, CODE_WEAK, 3, "[_]++XX"),
    spec(ALL, CODE_NONE, 5, "__[_]__"),
};

} // namespace quoril
