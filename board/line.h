// Lines (rows, columns, diagonals) as one 64-bit word of 2-bit cells, and the threat lists that
// they keep in step with the pattern words they store.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "board/patterns.h"
#include "board/types.h"

namespace quoril {

// ThreatEntry: square 0-9, colour 10-11, direction 12-13, key mask 14-24, level 25-26,
// cell class 27-30, forced mark 31. Bits 0-13 identify an entry. A list keeps bits 0-26 only:
// the class is the cell's, and the board stamps it in when an entry is read (see stampClass).
using ThreatEntry = uint32_t;
constexpr uint32_t THREAT_IDENTITY_MASK = 0x3fff;

// The most threat cells one line of each length (index) can carry for one colour: every content
// of the line was tried through LINE_PATTERN_TABLE (tests/board/threat_list_test.cpp redoes the
// search). Lines shorter than five carry none. The table reads other stones and walls alike for a
// colour's code, so a longer line carries at least as many as a shorter one.
inline constexpr uint8_t LINE_THREAT_BOUND[21] = {0, 0, 0, 0, 0, 2, 3, 4, 4, 4, 4, 5, 6, 7, 8, 8, 8, 9, 10, 11, 12};

// Why no list can overflow: an entry is one (empty cell, direction) whose code for the list's
// colour is above 4, and a stored code above 4 is always the one the cell's current window gives
// (the refresh re-reads every cell whose code can cross 4; only codes without a shape lag behind
// around sixes). So the entries of one direction on one line are at most that line's
// LINE_THREAT_BOUND, and a list holds at most the sum over every line of the board. A 20x20 board
// has 40 rows and columns of 20 and, per diagonal direction, one line of 20 and two of each length
// 1 to 19; a smaller board has fewer and shorter lines. The block copy and lookup work in steps
// of sixteen entries, hence the rounding up.
constexpr int threatBoundOnSquareBoard(int n) {
    int sum = 2 * n * LINE_THREAT_BOUND[n];
    for (int diagonal = 0; diagonal < 2; ++diagonal) {
        sum += LINE_THREAT_BOUND[n];
        for (int length = 1; length < n; ++length) sum += 2 * LINE_THREAT_BOUND[length];
    }
    return sum;
}
constexpr int THREAT_LIST_BOUND = threatBoundOnSquareBoard(20);
static_assert(THREAT_LIST_BOUND == 876);
constexpr int THREAT_LIST_CAPACITY = (THREAT_LIST_BOUND + 15) / 16 * 16;

struct ThreatList {
    uint64_t count = 0;
    ThreatEntry entries[THREAT_LIST_CAPACITY];

    // The lookup compares whole blocks of entries, so slots past the count must hold defined
    // values: they are zeroed once here, never per move.
    ThreatList() : entries{} {}
    // Copies carry only the live entries; a new copy's tail is zeroed, an assigned list keeps its own.
    ThreatList(const ThreatList& other) : count(other.count), entries{} {
        assert(count <= THREAT_LIST_CAPACITY);
        std::memcpy(entries, other.entries, count * sizeof(ThreatEntry));
    }
    ThreatList& operator=(const ThreatList& other) {
        if (this != &other) {
            assert(other.count <= THREAT_LIST_CAPACITY);
            count = other.count;
            std::memcpy(entries, other.entries, count * sizeof(ThreatEntry));
        }
        return *this;
    }

    // No position fills a list (see THREAT_LIST_CAPACITY): a full one is a fault, and a build
    // without assertions drops the entry rather than write past the end.
    void append(ThreatEntry entry) {
        assert(count < THREAT_LIST_CAPACITY);
        if (count < THREAT_LIST_CAPACITY) entries[count++] = entry;
    }
    // Swap-remove of the first entry with the key's identity; no such entry changes nothing.
    void remove(ThreatEntry key) {
        const int i = find(key);
        if (i >= 0) entries[i] = entries[--count];
    }
    // remove(key) then append(entry) in one step: the last entry fills the hole and the new
    // one takes the last place.
    void replace(ThreatEntry key, ThreatEntry entry) {
        const int i = find(key);
        if (i < 0) return append(entry);
        entries[i] = entries[count - 1];
        entries[count - 1] = entry;
    }
    // Keeps the key's entry in step with a cell whose threat in one direction was there (had)
    // or is there now (has): dropped, replaced, appended, or left alone.
    void refresh(ThreatEntry key, bool had, bool has, ThreatEntry entry) {
        if (had) {
            if (has) replace(key, entry);
            else remove(key);
        } else if (has) {
            append(entry);
        }
    }
    // The live entries of another list, copied in whole blocks of sixteen: the slots past the
    // count get the other list's (defined) values, which lookups ignore. Cheaper than an exact
    // copy for the short lists a search pushes on every ply.
    void copyBlocksFrom(const ThreatList& other) {
        count = other.count;
        for (uint64_t base = 0; base < count; base += 16)
            std::memcpy(entries + base, other.entries + base, 16 * sizeof(ThreatEntry));
    }
    void clear() { count = 0; }
    // Index of the first entry whose bits 0-13 equal the key's, or -1.
    int find(ThreatEntry key) const;
    bool hasDuplicate() const;
    bool isValid() const;
};

// The plain loop the vector lookup must agree with.
inline int findThreatScalar(const ThreatList& list, ThreatEntry key) {
    for (uint32_t i = 0; i < list.count; ++i)
        if (((list.entries[i] ^ key) & THREAT_IDENTITY_MASK) == 0) return int(i);
    return -1;
}

// Compares sixteen entries per step; a hit at or past the count is ignored, and since blocks are
// taken only while they start below the count, the first hit in a block decides.
inline int findThreatVector(const ThreatList& list, ThreatEntry key) {
#if defined(__AVX2__)
    const __m256i idMask = _mm256_set1_epi32(int(THREAT_IDENTITY_MASK));
    const __m256i k = _mm256_set1_epi32(int(key & THREAT_IDENTITY_MASK));
    for (uint32_t base = 0; base < list.count; base += 16) {
        const __m256i* p = reinterpret_cast<const __m256i*>(list.entries + base);
        const __m256i a = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_loadu_si256(p), idMask), k);
        const __m256i b = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_loadu_si256(p + 1), idMask), k);
        const uint32_t bits = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(a))) |
                              uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(b))) << 8;
        if (bits) {
            const uint32_t i = base + uint32_t(__builtin_ctz(bits));
            return i < list.count ? int(i) : -1;
        }
    }
    return -1;
#elif defined(__SSE2__)
    const __m128i idMask = _mm_set1_epi32(int(THREAT_IDENTITY_MASK));
    const __m128i k = _mm_set1_epi32(int(key & THREAT_IDENTITY_MASK));
    for (uint32_t base = 0; base < list.count; base += 16) {
        const __m128i* p = reinterpret_cast<const __m128i*>(list.entries + base);
        const __m128i c0 = _mm_cmpeq_epi32(_mm_and_si128(_mm_loadu_si128(p), idMask), k);
        const __m128i c1 = _mm_cmpeq_epi32(_mm_and_si128(_mm_loadu_si128(p + 1), idMask), k);
        const __m128i c2 = _mm_cmpeq_epi32(_mm_and_si128(_mm_loadu_si128(p + 2), idMask), k);
        const __m128i c3 = _mm_cmpeq_epi32(_mm_and_si128(_mm_loadu_si128(p + 3), idMask), k);
        // Saturating packs keep 0 and -1, so byte i of the result is entry base + i's verdict.
        const __m128i packed = _mm_packs_epi16(_mm_packs_epi32(c0, c1), _mm_packs_epi32(c2, c3));
        const uint32_t bits = uint32_t(_mm_movemask_epi8(packed));
        if (bits) {
            const uint32_t i = base + uint32_t(__builtin_ctz(bits));
            return i < list.count ? int(i) : -1;
        }
    }
    return -1;
#else
    return findThreatScalar(list, key);
#endif
}

inline int ThreatList::find(ThreatEntry key) const { return findThreatVector(*this, key); }

// Bit 7 set when the word's X code is above 4 (a threat), bit 15 when its O code is: codes stay
// below 16, so adding 123 to each byte carries into its top bit exactly from 5 up.
inline uint32_t threatBits(uint64_t word) { return (uint32_t(word & 0xffff) + 0x7b7b) & 0x8080; }

struct LineSlot {
    uint32_t xEntry;
    uint32_t oEntry;
    uint64_t* patternWord;
};

// The list work of one cell, kept out of line: it is needed for about one refreshed cell in
// eight, and inlined into every direction of both colours' placing it would crowd the
// instruction cache. refreshThreats keeps both lists in step with a cell whose word changed
// from one with the threat bits had to one with has; dropThreats removes the entries of a cell
// that has just been occupied.
[[gnu::noinline]] void refreshThreats(ThreatList& listX, ThreatList& listO, const LineSlot& slot, uint32_t had,
                                      uint32_t has, uint64_t word);
[[gnu::noinline]] void dropThreats(ThreatList& listX, ThreatList& listO, const LineSlot& slot, uint64_t word);

struct LineMasks {
    uint64_t clear, x, o, wall;
};

constexpr uint64_t LINE_CELL_BITS = (uint64_t(1) << 60) - 1;  // bits 0-59: the longest line with walls

namespace detail {
constexpr std::array<LineMasks, 20> makeLineMasks() {
    std::array<LineMasks, 20> t{};
    for (int p = 0; p < 20; ++p) {
        const int shift = 10 + 2 * p;
        t[p] = {LINE_CELL_BITS & ~(uint64_t(3) << shift), uint64_t(1) << shift, uint64_t(2) << shift,
                uint64_t(3) << shift};
    }
    return t;
}
} // namespace detail

// Per position: clear (bits 0-59 but the position's two), X, O and wall bits.
inline constexpr std::array<LineMasks, 20> LINE_MASKS = detail::makeLineMasks();

// The state word of an empty line: five walls before position 0 and five after the last.
constexpr uint64_t emptyLineState(uint32_t length) {
    return 0x3ffull | (0x3ffull << (10 + 2 * length));
}

struct Line {
    uint64_t state;
    uint32_t length;
    uint32_t entryTemplates[2];
    LineSlot slots[20];
    uint64_t ownWords[20];

    uint32_t window(uint32_t position) const { return windowIn(state, position); }
    static uint32_t windowIn(uint64_t lineState, uint32_t position) {
        return uint32_t(lineState >> (2 * position)) & 0x3fffff;
    }
    // The state with a stone of the colour on the empty position p.
    template <bool IsX>
    uint64_t stateWith(uint32_t p) const {
        return state | (IsX ? LINE_MASKS[p].x : LINE_MASKS[p].o);
    }

    // Put a stone on an empty position; returns the end of the cells written.
    Square* placeX(uint32_t position, ThreatList& listX, ThreatList& listO, uint16_t& changeMask, Square* cells) {
        uint64_t saved[12];
        return cells + place<true>(position, stateWith<true>(position), listX, listO, changeMask, cells, 0,
                                   saved[11], saved, [](uint32_t, Square, uint64_t) {});
    }
    Square* placeO(uint32_t position, ThreatList& listX, ThreatList& listO, uint16_t& changeMask, Square* cells) {
        uint64_t saved[12];
        return cells + place<false>(position, stateWith<false>(position), listX, listO, changeMask, cells, 0,
                                    saved[11], saved, [](uint32_t, Square, uint64_t) {});
    }
    // The same for a board, which settles every refreshed cell as soon as its word is stored. The
    // cells written go to cells[n], cells[n + 1], ... with the line's direction in bits 12-13,
    // and the words they overwrite to savedWords at the same places (the position's own to
    // ownSaved), so that undoing can put them back without reading the table again.
    // onCell(place, the cell's Square, its new word) sees each; returns the next free place.
    // after is stateWith<IsX>(p), which the caller has already worked out to prefetch with.
    template <bool IsX, class OnCell>
    uint32_t place(uint32_t p, uint64_t after, ThreatList& listX, ThreatList& listO, uint16_t& changeMask,
                   Square* cells, uint32_t n, uint64_t& ownSaved, uint64_t* savedWords, OnCell&& onCell) {
        state = after;
        const uint32_t w = windowIn(after, p);
        LineSlot& own = slots[p];
        // The cell is occupied now: its own entries go, and none come back for it.
        const uint64_t before = *own.patternWord;
        ownSaved = before;
        if (threatBits(before)) dropThreats(listX, listO, own, before);
        *own.patternWord = LINE_PATTERN_TABLE[w];

        const uint32_t mask = LINE_CHANGE_TABLE[w];
        changeMask = uint16_t(mask);
        for (uint32_t m = mask; m; m &= m - 1, ++n) {
            const uint32_t q = p + uint32_t(__builtin_ctz(m)) - 5;
            LineSlot& slot = slots[q];
            cells[n] = slot.xEntry & 0x33ff;
            const uint64_t word = LINE_PATTERN_TABLE[window(q)];
            const uint64_t old = *slot.patternWord;
            savedWords[n] = old;
            *slot.patternWord = word;
            onCell(n, squareOf(slot.xEntry), word);
            // Most refreshed cells hold no threat of either colour before or after: one test
            // lets them pass.
            const uint32_t had = threatBits(old), has = threatBits(word);
            if (had | has) refreshThreats(listX, listO, slot, had, has, word);
        }
        return n;
    }
    // Take the stone off and re-read the words the placing mask named.
    void remove(uint32_t position, uint16_t changeMask) {
        state &= LINE_MASKS[position].clear;
        *slots[position].patternWord = LINE_PATTERN_TABLE[window(position)];
        for (uint32_t m = changeMask; m; m &= m - 1) {
            const uint32_t q = position + uint32_t(__builtin_ctz(m)) - 5;
            *slots[q].patternWord = LINE_PATTERN_TABLE[window(q)];
        }
    }
    // Take the stone off and put back the words that placing it overwrote (ownSaved for the
    // position, savedWords for the cells of changeMask in ascending order); returns the end of
    // the saved words used. Unlike remove, a word that was stale before the stone stays stale.
    const uint64_t* restore(uint32_t position, uint16_t changeMask, uint64_t ownSaved, const uint64_t* savedWords) {
        state &= LINE_MASKS[position].clear;
        *slots[position].patternWord = ownSaved;
        for (uint32_t m = changeMask; m; m &= m - 1)
            *slots[position + uint32_t(__builtin_ctz(m)) - 5].patternWord = *savedWords++;
        return savedWords;
    }
    // Starts the two table loads that placing a stone at p begins with (after is the line's state
    // with it), so that the four directions' misses overlap instead of queueing one behind the
    // other. Inlined by force: out of line the compiler deems it free of effects and drops the call.
    [[gnu::always_inline]] static void prefetchPlace(uint64_t after, uint32_t p) {
        const uint32_t w = windowIn(after, p);
        __builtin_prefetch(&LINE_PATTERN_TABLE[w]);
        __builtin_prefetch(&LINE_CHANGE_TABLE[w]);
    }
    void refreshPatternWords();
    // A standalone line from text: 'x' and 'o' are stones, the last character is position 0.
    // A text longer than 20 characters returns 0 and leaves the line as it was.
    uint32_t setFromText(const char* text);
    bool isValid() const;
    uint32_t stoneCount() const;
};

} // namespace quoril
