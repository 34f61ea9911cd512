// Line-pattern machinery: the pattern records, the two window tables built from them, and the
// cell-class table that folds four directional codes into one class.
#pragma once

#include <cstdint>

#include "board/types.h"

namespace quoril {

// An 11-cell window of one line, 2 bits a cell (0 empty, 1 X, 2 O, 3 wall), cell 5 the centre.
constexpr uint32_t WINDOW_COUNT = 1u << 22;

// PatternCode values of one colour at one cell in one direction.
enum PatternCode : uint8_t {
    CODE_OCCUPIED = 0, CODE_NONE = 1, CODE_WEAK = 2, CODE_DOUBLE_WEAK = 3, CODE_OVERLINE = 4,
    CODE_FORBIDDEN_5 = 5, CODE_FORBIDDEN_6 = 6,  // forbidden shapes of other rules; never produced
    CODE_SPLIT_THREE = 7, CODE_STRAIGHT_THREE = 8, CODE_FOUR = 9, CODE_FOUR_WEAK = 10,
    CODE_OPEN_FOUR = 11, CODE_FIVE = 12, CODE_MADE_FIVE = 13,
};

// Pattern word layout (one LINE_PATTERN_TABLE entry).
//   bits 0-7 X code, 8-15 O code, 16-23 X score byte, 24-31 O score byte,
//   bits 32-47 X pattern field, 48-63 O pattern field (key mask 0-10, level 11-13).
constexpr uint64_t EMPTY_PATTERN_WORD = 0x0101;  // what a word holds before its first refresh
constexpr uint16_t NO_SHAPE_FIELD = 0x2800;      // level 5, no key cell

inline uint32_t codeX(uint64_t word) { return uint32_t(word) & 0xff; }
inline uint32_t codeO(uint64_t word) { return uint32_t(word >> 8) & 0xff; }
inline uint32_t scoreX(uint64_t word) { return uint32_t(word >> 16) & 0xff; }
inline uint32_t scoreO(uint64_t word) { return uint32_t(word >> 24) & 0xff; }
inline uint32_t fieldX(uint64_t word) { return uint32_t(word >> 32) & 0xffff; }
inline uint32_t fieldO(uint64_t word) { return uint32_t(word >> 48) & 0xffff; }

// One pattern record; see PATTERN_SPECS.
struct PatternSpec {
    uint8_t ruleMask;
    uint8_t kind;
    uint32_t level;
    uint32_t length;
    uint32_t centre;
    uint32_t pattern;      // 2 bits per record cell: 0 empty, 1 own, 2 other, 3 wall
    uint32_t mustBeEmpty;  // both bits set for a cell that must be empty
    uint32_t keyCells;     // bit j: record cell j is a key cell
    bool isValid() const;
};

constexpr int PATTERN_SPEC_COUNT = 109;
extern const PatternSpec PATTERN_SPECS[PATTERN_SPEC_COUNT];

// Built once by initPatternTables(); read-only afterwards, by all threads.
extern uint64_t LINE_PATTERN_TABLE[WINDOW_COUNT];
extern uint16_t LINE_CHANGE_TABLE[WINDOW_COUNT];

// Builds both window tables; safe to call more than once and from several threads.
void initPatternTables();
// The generator behind it: fills WINDOW_COUNT entries of each array, every call.
void buildPatternTables(uint64_t* patternTable, uint16_t* changeTable);

inline uint16_t lineChangeMask(uint32_t window) { return LINE_CHANGE_TABLE[window]; }

// Literal scans over the records (slow; the tables hold their results for rule 2).
int findLinePattern(uint32_t window, uint32_t colour, int rule);
int findFivePattern(uint32_t window, uint32_t colour, int rule);
uint16_t lineChangeCells(uint32_t window, uint32_t colour, int rule);

// The full table word of one window computed by the literal record scan.
uint64_t literalPatternWord(uint32_t window);

// What a stone of one colour on a cell achieves over its four lines, the strongest first.
enum CellClass : uint8_t {
    CLASS_MADE_FIVE = 10,    // the stone here completed an exact five when it was placed
    CLASS_FIVE = 9,          // a stone here makes five
    CLASS_OPEN_FOUR = 8,     // an open four, or two fours
    CLASS_FOUR_THREE = 7,    // a four and an open three
    CLASS_DOUBLE_THREE = 6,  // two open threes
    CLASS_FOUR_WEAK = 5,     // a four with a weak shape, or a four with a three-in-five on its line
    CLASS_FOUR = 4,          // a four
    CLASS_THREE = 3,         // one open three
    CLASS_WEAK_PAIR = 2,     // two weak shapes, a weak shape and an open three, or a double weak line
    CLASS_FORBIDDEN = 1,     // from the forbidden codes only, so it never arises
    CLASS_NONE = 0,          // none of these; also every stone but the one that completed a five
};

// Cell classes: CLASS_COMBINE_TABLE[c0 + 16 c1 + 256 c2 + 4096 c3].
extern uint8_t CLASS_COMBINE_TABLE[65536];

// Both classes of a cell from its four pattern words (O's class << 8 | X's class), folded in two
// steps so that a cell whose words change one direction at a time can keep its table indexes and
// swap one nibble: X's index in bits 0-15, O's in bits 16-31, the codes of direction d at bits 4d
// and 16 + 4d.
inline uint32_t classNibbles(uint64_t word) { return uint32_t(word & 0xf) | uint32_t(word & 0xf00) << 8; }
inline uint32_t classIndexOf(const uint64_t words[4]) {
    return classNibbles(words[0]) | classNibbles(words[1]) << 4 | classNibbles(words[2]) << 8 |
           classNibbles(words[3]) << 12;
}
inline uint16_t cellTypeOfIndex(uint32_t index) {
    return uint16_t(CLASS_COMBINE_TABLE[index >> 16] << 8 | CLASS_COMBINE_TABLE[index & 0xffff]);
}
void initCellClassTable();
int combineCellClass(int c0, int c1, int c2, int c3);

} // namespace quoril
