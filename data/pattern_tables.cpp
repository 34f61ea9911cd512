// The two window tables: the record scans and counting rules that define them, and the generator
// that fills them at start-up. The scans are far too slow to run 4M times; the generator splits
// every window into its five cells left of the centre, the centre and its five cells right of it,
// and reads each rule's answer from small tables over those pieces.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "board/patterns.h"

namespace quoril {

alignas(64) uint64_t LINE_PATTERN_TABLE[WINDOW_COUNT];
alignas(64) uint16_t LINE_CHANGE_TABLE[WINDOW_COUNT];

namespace {

constexpr uint32_t EMPTY = 0, WALL = 3;
constexpr uint32_t CENTRE_BITS = 3u << 10;
constexpr int KIND_ONE_RECORD = PATTERN_SPEC_COUNT - 1;

constexpr uint32_t cellAt(uint32_t window, int k) { return k > 10 ? EMPTY : (window >> (2 * k)) & 3; }

// Window cell value of a stone colour: 1 for X, 2 for O, 0 for anything else.
constexpr uint32_t stoneValue(uint32_t colour) {
    return colour == COLOUR_X ? 1 : colour == COLOUR_O ? 2 : 0;
}

bool inRule(const PatternSpec& s, int rule) { return rule > 0 && (s.ruleMask & rule) == rule; }

// Window value that record cell j asks for, or -1 when the cell may hold anything.
int recordCellWants(const PatternSpec& s, uint32_t j, uint32_t own) {
    if ((s.mustBeEmpty >> (2 * j)) & 3) return int(EMPTY);
    switch ((s.pattern >> (2 * j)) & 3) {
    case 1: return int(own);
    case 2: return int(own ^ 3);
    case 3: return int(WALL);
    default: return -1;
    }
}

bool recordMatches(const PatternSpec& s, uint32_t window, uint32_t own) {
    const int first = 5 - int(s.centre);
    for (uint32_t j = 0; j < s.length; ++j) {
        const int want = recordCellWants(s, j, own);
        if (want >= 0 && cellAt(window, first + int(j)) != uint32_t(want)) return false;
    }
    // A run of exactly five: no own stone right before or right after the record.
    if (s.centre <= 4)
        if (cellAt(window, first - 1) == own || cellAt(window, first + int(s.length)) == own) return false;
    return true;
}

uint16_t patternField(const PatternSpec& s) {
    uint32_t keys = 0;
    for (uint32_t j = 0; j < s.length; ++j)
        if ((s.keyCells >> j) & 1) keys |= 1u << (5 - s.centre + j);
    return uint16_t((s.level << 11) | (keys & 0x7ff));
}

// One colour's half of a table word: code and field at the places of that colour.
uint64_t codeHalf(uint32_t code, uint32_t field, uint32_t own) {
    return own == 1 ? (uint64_t(code) | uint64_t(field) << 32) : (uint64_t(code) << 8 | uint64_t(field) << 48);
}

uint64_t recordHalf(int record, uint32_t own) {
    const PatternSpec& s = PATTERN_SPECS[record];
    return codeHalf(s.kind, patternField(s), own);
}

uint64_t occupiedHalf(uint32_t own) { return codeHalf(CODE_OCCUPIED, NO_SHAPE_FIELD, own); }

// Score of one five-cell stretch t (-4 to 0: cells 5 + t to 9 + t) for colour `own`; the centre
// of `window` must already be empty.
int stretchScore(uint32_t window, int t, uint32_t own) {
    int n = 0, m = 0;
    for (int k = 5 + t; k <= 9 + t; ++k) {
        const uint32_t c = cellAt(window, k);
        if (c == WALL) return 0;
        n += c == own;
        m += c == (own ^ 3);
    }
    const uint32_t left = cellAt(window, 4 + t), right = cellAt(window, 10 + t);
    int score = 0;
    if (m == 0 && left != own && right != own) {
        score += n < 4 ? 19 + n : 25;
        if (right == EMPTY && !(t == 0 && left != EMPTY)) score += 3;
    }
    if (n == 0) {
        if (m > 0) score += 14 + m;
        else score += 6 + (left == EMPTY) + (right == EMPTY ? (t == 0 ? 1 : -1) : 0);
    }
    return score;
}

int scoreByte(uint32_t window, uint32_t own) {
    window &= ~CENTRE_BITS;
    int sum = 0;
    for (int t = -4; t <= 0; ++t) sum += stretchScore(window, t, own);
    return sum;
}

// Whether stretch k (cells k to k + 4) is refreshed for colour `k` stones around a centre stone
// of value `centreStone`; the centre of `window` must already be empty.
bool stretchMarked(uint32_t window, int k, uint32_t colour, uint32_t centreStone) {
    int stones = 0;
    for (int i = k; i <= k + 4; ++i) {
        const uint32_t c = cellAt(window, i);
        if (c == WALL || c == (colour ^ 3)) return false;
        stones += c == colour;
    }
    if (k + 5 <= 10 && cellAt(window, k) == colour && cellAt(window, k + 5) == colour) return false;
    if (k >= 1 && cellAt(window, k - 1) == colour && cellAt(window, k + 4) == colour) return false;
    return stones >= (colour == centreStone ? 1 : 2);
}

// Bits of the cells of stretch k that are empty in `window`, the centre never among them.
uint16_t stretchEmptyCells(uint32_t window, int k) {
    uint16_t bits = 0;
    for (int i = k; i <= k + 4; ++i)
        if (i != 5 && cellAt(window, i) == EMPTY) bits |= uint16_t(1u << i);
    return bits;
}

} // namespace

// ---- The defining scans ----------------------------------------------------------------------

int findLinePattern(uint32_t window, uint32_t colour, int rule) {
    window &= WINDOW_COUNT - 1;
    const uint32_t own = stoneValue(colour);
    const uint32_t centre = cellAt(window, 5);
    if (own == 0 || (centre != EMPTY && centre != own)) return KIND_ONE_RECORD;
    for (int r = 1; r < KIND_ONE_RECORD; ++r)
        if (inRule(PATTERN_SPECS[r], rule) && recordMatches(PATTERN_SPECS[r], window, own)) return r;
    return KIND_ONE_RECORD;
}

int findFivePattern(uint32_t window, uint32_t colour, int rule) {
    window &= WINDOW_COUNT - 1;
    const uint32_t own = stoneValue(colour);
    if (own == 0 || cellAt(window, 5) != own) return 0;
    for (int r = 1; r < KIND_ONE_RECORD; ++r) {
        const PatternSpec& s = PATTERN_SPECS[r];
        if (s.kind == CODE_MADE_FIVE && inRule(s, rule) && recordMatches(s, window, own)) return r;
    }
    return 0;
}

uint16_t lineChangeCells(uint32_t window, uint32_t colour, int /*rule*/) {
    window &= WINDOW_COUNT - 1;
    const uint32_t centreStone = stoneValue(colour);
    if (centreStone == 0) return 0;
    const uint32_t cleared = window & ~CENTRE_BITS;
    uint16_t mask = 0;
    for (uint32_t k = 1; k <= 2; ++k)
        for (int s = 0; s <= 6; ++s)
            if (stretchMarked(cleared, s, k, centreStone)) mask |= stretchEmptyCells(window, s);
    return mask;
}

uint64_t literalPatternWord(uint32_t window) {
    window &= WINDOW_COUNT - 1;
    const uint32_t centre = cellAt(window, 5);
    uint64_t word = 0;
    for (uint32_t own = 1; own <= 2; ++own) {
        const uint32_t colour = own == 1 ? COLOUR_X : COLOUR_O;
        if (centre != EMPTY && centre != own) {
            word |= occupiedHalf(own);
            continue;
        }
        const int r = findLinePattern(window, colour, 2);
        const bool standsInFive = centre == EMPTY || PATTERN_SPECS[r].kind == CODE_MADE_FIVE;
        word |= standsInFive ? recordHalf(r, own) : occupiedHalf(own);
        word |= uint64_t(scoreByte(window, own)) << (own == 1 ? 16 : 24);
    }
    return word;
}

// ---- The generator ---------------------------------------------------------------------------

namespace {

constexpr int FIRST_OPEN_RECORD = 6;  // records 6-107 have an empty centre, 1-5 an own stone
constexpr int OPEN_RECORDS = KIND_ONE_RECORD - FIRST_OPEN_RECORD;
static_assert(OPEN_RECORDS <= 128);

// Records, as bits, that a half window allows: bit r - 6 for the open records.
struct RecordSet {
    uint64_t lo, hi;
};

struct GeneratorTables {
    // [colour value - 1][half window]: left = cells 0-4, right = cells 6-10.
    RecordSet openLeft[2][1024], openRight[2][1024];
    uint8_t fiveLeft[2][1024], fiveRight[2][1024];  // bit r - 1 for the five records
    uint64_t openHalf[2][OPEN_RECORDS + 1];         // last entry: no record matched
    uint64_t fiveHalf[2][5];
    // Score of stretch t + 4 over cells 4 + t to 10 + t: X's byte low, O's byte high.
    uint16_t stretchScores[5][1 << 14];
    // Change cells of stretch k over cells k - 1 to k + 5: centre X low half, centre O high half.
    uint32_t stretchChanges[7][1 << 14];
};

// The value each window cell must hold for a record (-1: any), and the cells that must not hold
// an own stone (the cells around an exact five).
struct CellDemands {
    int want[11];
    uint32_t notOwn;
};

CellDemands demandsOf(const PatternSpec& s, uint32_t own) {
    CellDemands d{};
    for (int& w : d.want) w = -1;
    const int first = 5 - int(s.centre);
    for (uint32_t j = 0; j < s.length; ++j)
        if (first + int(j) <= 10) d.want[first + j] = recordCellWants(s, j, own);
    d.notOwn = 0;
    if (s.centre <= 4) {
        d.notOwn |= 1u << (first - 1);
        if (first + int(s.length) <= 10) d.notOwn |= 1u << (first + s.length);
    }
    return d;
}

bool halfAllows(const CellDemands& d, uint32_t half, int firstCell, uint32_t own) {
    for (int i = 0; i < 5; ++i) {
        const uint32_t c = (half >> (2 * i)) & 3;
        const int k = firstCell + i;
        if (d.want[k] >= 0 && c != uint32_t(d.want[k])) return false;
        if (((d.notOwn >> k) & 1) && c == own) return false;
    }
    return true;
}

void buildRecordSets(GeneratorTables& g) {
    for (uint32_t own = 1; own <= 2; ++own) {
        const int ci = int(own) - 1;
        for (int r = 1; r < KIND_ONE_RECORD; ++r) {
            const PatternSpec& s = PATTERN_SPECS[r];
            if (!inRule(s, 2)) continue;
            const CellDemands d = demandsOf(s, own);
            const bool open = r >= FIRST_OPEN_RECORD;
            for (uint32_t h = 0; h < 1024; ++h) {
                const bool left = halfAllows(d, h, 0, own), right = halfAllows(d, h, 6, own);
                if (open) {
                    const int b = r - FIRST_OPEN_RECORD;
                    uint64_t& l = b < 64 ? g.openLeft[ci][h].lo : g.openLeft[ci][h].hi;
                    uint64_t& rr = b < 64 ? g.openRight[ci][h].lo : g.openRight[ci][h].hi;
                    l |= uint64_t(left) << (b & 63);
                    rr |= uint64_t(right) << (b & 63);
                } else {
                    g.fiveLeft[ci][h] |= uint8_t(left << (r - 1));
                    g.fiveRight[ci][h] |= uint8_t(right << (r - 1));
                }
            }
            if (open) g.openHalf[ci][r - FIRST_OPEN_RECORD] = recordHalf(r, own);
            else g.fiveHalf[ci][r - 1] = recordHalf(r, own);
        }
        g.openHalf[ci][OPEN_RECORDS] = recordHalf(KIND_ONE_RECORD, own);
    }
}

void buildStretchTables(GeneratorTables& g) {
    for (uint32_t idx = 0; idx < (1u << 14); ++idx) {
        for (int t = -4; t <= 0; ++t) {
            const uint32_t w = (idx << (2 * (4 + t))) & (WINDOW_COUNT - 1) & ~CENTRE_BITS;
            g.stretchScores[t + 4][idx] = uint16_t(stretchScore(w, t, 1) | stretchScore(w, t, 2) << 8);
        }
        for (int k = 0; k <= 6; ++k) {
            // idx starts one cell before the stretch; for k = 0 that cell lies outside the window.
            const uint32_t w = ((idx << (2 * k)) >> 2) & (WINDOW_COUNT - 1) & ~CENTRE_BITS;
            uint32_t masks = 0;
            for (uint32_t stone = 1; stone <= 2; ++stone)
                for (uint32_t colour = 1; colour <= 2; ++colour)
                    if (stretchMarked(w, k, colour, stone))
                        masks |= uint32_t(stretchEmptyCells(w, k)) << (16 * (stone - 1));
            g.stretchChanges[k][idx] = masks;
        }
    }
}

inline uint32_t firstRecord(const RecordSet& a, const RecordSet& b) {
    const uint64_t lo = a.lo & b.lo, hi = a.hi & b.hi;
    if (lo) return uint32_t(std::countr_zero(lo));
    if (hi) return 64 + uint32_t(std::countr_zero(hi));
    return OPEN_RECORDS;
}

// Windows right << 12 | centre << 10 | left for every centre and left: 4,096 consecutive entries.
void buildRightBlock(const GeneratorTables& g, uint32_t right, uint64_t* pattern, uint16_t* change) {
    uint32_t scoreBytes[1024], changeMasks[1024];  // per left half: both are the same for every centre
    for (uint32_t left = 0; left < 1024; ++left) {
        const uint32_t w = right << 12 | left;
        uint32_t score = 0;
        for (int t = 0; t < 5; ++t) score += g.stretchScores[t][(w >> (2 * t)) & 0x3fff];
        uint32_t masks = 0;
        for (int k = 0; k < 7; ++k) masks |= g.stretchChanges[k][((w << 2) >> (2 * k)) & 0x3fff];
        scoreBytes[left] = score;
        changeMasks[left] = masks;
    }

    const RecordSet rightX = g.openRight[0][right], rightO = g.openRight[1][right];
    const uint8_t fiveRightX = g.fiveRight[0][right], fiveRightO = g.fiveRight[1][right];
    const uint64_t occupiedX = occupiedHalf(1), occupiedO = occupiedHalf(2);

    uint64_t* p = pattern + (right << 12);
    uint16_t* c = change + (right << 12);
    for (uint32_t left = 0; left < 1024; ++left, ++p, ++c) {  // centre empty
        const uint64_t x = g.openHalf[0][firstRecord(g.openLeft[0][left], rightX)];
        const uint64_t o = g.openHalf[1][firstRecord(g.openLeft[1][left], rightO)];
        *p = x | o | uint64_t(scoreBytes[left]) << 16;
        *c = 0;
    }
    for (uint32_t left = 0; left < 1024; ++left, ++p, ++c) {  // centre X
        const uint32_t five = g.fiveLeft[0][left] & fiveRightX;
        const uint64_t x = five ? g.fiveHalf[0][std::countr_zero(five)] : occupiedX;
        *p = x | occupiedO | uint64_t(scoreBytes[left] & 0xff) << 16;
        *c = uint16_t(changeMasks[left]);
    }
    for (uint32_t left = 0; left < 1024; ++left, ++p, ++c) {  // centre O
        const uint32_t five = g.fiveLeft[1][left] & fiveRightO;
        const uint64_t o = five ? g.fiveHalf[1][std::countr_zero(five)] : occupiedO;
        *p = occupiedX | o | uint64_t(scoreBytes[left] & 0xff00) << 16;
        *c = uint16_t(changeMasks[left] >> 16);
    }
    for (uint32_t left = 0; left < 1024; ++left, ++p, ++c) {  // centre wall
        *p = occupiedX | occupiedO;
        *c = 0;
    }
}

// Asks for huge pages over a table about to be written: first touching 40 MiB page by page costs
// several times what filling it does. Only advice; nothing changes when it is refused.
void adviseHugePages([[maybe_unused]] void* start, [[maybe_unused]] size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t HUGE_PAGE = uintptr_t(1) << 21;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(HUGE_PAGE - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

} // namespace

void buildPatternTables(uint64_t* patternTable, uint16_t* changeTable) {
    adviseHugePages(patternTable, WINDOW_COUNT * sizeof(uint64_t));
    adviseHugePages(changeTable, WINDOW_COUNT * sizeof(uint16_t));
    const auto g = std::make_unique<GeneratorTables>();
    buildRecordSets(*g);
    buildStretchTables(*g);
    for (uint32_t right = 0; right < 1024; ++right) buildRightBlock(*g, right, patternTable, changeTable);
}

void initPatternTables() {
    static std::once_flag once;
    std::call_once(once, [] { buildPatternTables(LINE_PATTERN_TABLE, LINE_CHANGE_TABLE); });
}

} // namespace quoril
