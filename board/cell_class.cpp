// The cell-class table: four directional pattern codes folded into one class per colour.
#include <mutex>

#include "board/patterns.h"

namespace quoril {

uint8_t CLASS_COMBINE_TABLE[65536];

int combineCellClass(int c0, int c1, int c2, int c3) {
    int n[14] = {};
    for (int c : {c0, c1, c2, c3}) {
        if (c < 0 || c > 13) return 0;  // codes 14 and 15 name nothing
        ++n[c];
    }
    const int fours = n[9] + n[10], threes = n[7] + n[8];
    if (n[13] > 0) return 10;
    if (n[12] > 0) return 9;
    if (n[5] + n[6] > 0) return 1;
    if (n[11] > 0) return 8;
    if (fours >= 2) return 8;
    if (fours == 1 && threes > 0) return 7;
    if (fours == 0 && threes >= 2) return 6;
    if ((n[2] + n[3] > 0 && n[9] > 0) || n[10] > 0) return 5;
    if ((n[2] > 0 && (n[2] >= 2 || threes == 1)) || n[3] > 0) return 2;
    if (n[9] == 1) return 4;
    if (threes == 1) return 3;
    return 0;
}

void initCellClassTable() {
    static std::once_flag filled;
    std::call_once(filled, [] {
        for (int i = 0; i < 65536; ++i)
            CLASS_COMBINE_TABLE[i] =
                uint8_t(combineCellClass(i & 15, (i >> 4) & 15, (i >> 8) & 15, (i >> 12) & 15));
    });
}

} // namespace quoril
