// The cell-class table: four directional pattern codes folded into one class per colour.
#include <mutex>

#include "board/patterns.h"

namespace quoril {

// Indexed by four 4-bit direction codes packed low to high (the first in bits 0-3); it holds zeros
// until initCellClassTable fills every entry.
uint8_t CLASS_COMBINE_TABLE[65536];

// Takes the strongest shape first: for example, one CODE_FOUR plus one CODE_STRAIGHT_THREE gives
// fours 1 and threes 1, so CLASS_FOUR_THREE, while two fours in any directions already count as
// CLASS_OPEN_FOUR.
int combineCellClass(int c0, int c1, int c2, int c3) {
    int n[CODE_MADE_FIVE + 1] = {};
    for (int c : {c0, c1, c2, c3}) {
        if (c < 0 || c > CODE_MADE_FIVE) return CLASS_NONE;  // codes 14 and 15 name nothing
        ++n[c];
    }
    const int fours = n[CODE_FOUR] + n[CODE_FOUR_WEAK], threes = n[CODE_SPLIT_THREE] + n[CODE_STRAIGHT_THREE];
    const int weak = n[CODE_WEAK], doubleWeak = n[CODE_DOUBLE_WEAK];
    if (n[CODE_MADE_FIVE] > 0) return CLASS_MADE_FIVE;
    if (n[CODE_FIVE] > 0) return CLASS_FIVE;
    if (n[CODE_FORBIDDEN_5] + n[CODE_FORBIDDEN_6] > 0) return CLASS_FORBIDDEN;
    if (n[CODE_OPEN_FOUR] > 0) return CLASS_OPEN_FOUR;
    if (fours >= 2) return CLASS_OPEN_FOUR;
    if (fours == 1 && threes > 0) return CLASS_FOUR_THREE;
    if (fours == 0 && threes >= 2) return CLASS_DOUBLE_THREE;
    if ((weak + doubleWeak > 0 && n[CODE_FOUR] > 0) || n[CODE_FOUR_WEAK] > 0) return CLASS_FOUR_WEAK;
    if ((weak > 0 && (weak >= 2 || threes == 1)) || doubleWeak > 0) return CLASS_WEAK_PAIR;
    if (n[CODE_FOUR] == 1) return CLASS_FOUR;
    if (threes == 1) return CLASS_THREE;
    return CLASS_NONE;
}

// std::call_once lets concurrent first callers fill the table exactly once; later calls return at
// once.
void initCellClassTable() {
    static std::once_flag filled;
    std::call_once(filled, [] {
        for (int i = 0; i < 65536; ++i)
            CLASS_COMBINE_TABLE[i] =
                uint8_t(combineCellClass(i & 15, (i >> 4) & 15, (i >> 8) & 15, (i >> 12) & 15));
    });
}

} // namespace quoril
