// Threat moves, quiet candidates, the defence cascade and the root-move list; the candidate-area
// helpers.
#include "board/movegen.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quoril {

// ---- Candidate area ----

void CandidateRows::copyFrom(const CandidateRows& other) { std::memcpy(rows, other.rows, sizeof rows); }

void CandidateRows::clear() { std::memset(rows, 0, sizeof rows); }

void CandidateRows::setRectangle(int x0, int y0, int x1, int y1) {
    // Word x + 3, bit y + 3: only x in -3..22 and y in -3..28 have a place; the rest is dropped.
    x0 = std::max(x0, -3);
    y0 = std::max(y0, -3);
    x1 = std::min(x1, 22);
    y1 = std::min(y1, 28);
    if (x0 > x1 || y0 > y1) return;
    const uint32_t span = uint32_t(y1 - y0 + 1);
    const uint32_t bits = (span >= 32 ? ~0u : (1u << span) - 1) << (y0 + 3);
    for (int x = x0; x <= x1; ++x) rows[x + 3] |= bits;
}

uint64_t bitRange(const uint32_t* words, uint32_t a, uint32_t b) {
    // Bit i of the result is bit a + i of the set; a range longer than 64 keeps its low 64 bits.
    if (a >= b) return 0;
    if (b - a > 64) b = a + 64;
    uint64_t result = 0;
    uint32_t shift = 0;
    while (a < b) {
        const uint32_t offset = a & 31;
        const uint32_t take = std::min(32 - offset, b - a);
        const uint64_t chunk = (uint64_t(words[a >> 5]) >> offset) & ((uint64_t(1) << take) - 1);
        result |= chunk << shift;
        shift += take;
        a += take;
    }
    return result;
}

// ---- Generators ----

namespace {

// The caller's array from `p` to `end`; a value that finds no room is dropped. With Once, a value
// whose Square an earlier one had is dropped too: `seen` (word x, bit y) carries the Squares
// written so far.
template <bool Once>
struct Out {
    ScoredMove* p;
    ScoredMove* end;
    uint32_t* seen = nullptr;
    void put(Move m) {
        if constexpr (Once) {
            const Square s = squareOf(m);
            const uint32_t bit = 1u << (s & 31);
            if (seen[s >> 5] & bit) return;
            seen[s >> 5] |= bit;
        }
        if (p < end) (p++)->move = m;
    }
};

inline bool onBoard(const Board& b, Square s) { return squareX(s) < b.sizeX && squareY(s) < b.sizeY; }

// The entry's on-board key cells, each as a move that keeps the entry's upper bits.
template <class F>
inline void forEachKeyCell(const Board& b, uint32_t entry, F f) {
    for (uint32_t m = entryKeyMask(entry); m; m &= m - 1) {
        const Square s = keyCellSquare(entry, uint32_t(__builtin_ctz(m)));
        if (onBoard(b, s)) f((entry & ~SQUARE_MASK) | s);
    }
}

template <class O>
inline void putKeyCells(const Board& b, uint32_t entry, O& o) {
    forEachKeyCell(b, entry, [&](Move m) { o.put(m); });
}

inline Move asColour(uint32_t entry, uint32_t colour) { return (entry & ~COLOUR_MASK) | colour; }

// True when some on-board key cell of the entry is a four-point of the other side.
inline bool keyCellMeetsFour(const Board& b, uint32_t entry, const ThreatList& other) {
    for (uint32_t m = entryKeyMask(entry); m; m &= m - 1) {
        const Square s = keyCellSquare(entry, uint32_t(__builtin_ctz(m)));
        if (onBoard(b, s) && hasFourOn(other, s)) return true;
    }
    return false;
}

template <bool IsX>
constexpr uint32_t ownColour() {
    return IsX ? COLOUR_X : COLOUR_O;
}

// Level 3 of the side in one direction, from the 2-bit level of its half of the pattern word.
template <bool IsX>
inline bool ownLevel3(uint64_t word) {
    return ((word >> (IsX ? 43 : 59)) & 3) == 3;
}

// Bit y set when the side's class at (x, y) is at most CLASS_WEAK_PAIR; the whole row is compared at once.
template <bool IsX>
inline uint32_t quietRowMask(const Board& b, uint32_t x) {
    const uint16_t* row = b.cellType + x * 32;
#if defined(__SSE2__)
    const __m128i limit = _mm_set1_epi16(CLASS_WEAK_PAIR + 1);
    const __m128i lowByte = _mm_set1_epi16(0xff);
    __m128i quiet[4];
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8 * k));
        const __m128i cls = IsX ? _mm_and_si128(v, lowByte) : _mm_srli_epi16(v, 8);
        quiet[k] = _mm_cmplt_epi16(cls, limit);
    }
    // Saturating packs keep 0 and -1, so byte y of each half is cell y's verdict.
    const uint32_t low = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(quiet[0], quiet[1])));
    const uint32_t high = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(quiet[2], quiet[3])));
    return low | high << 16;
#else
    uint32_t mask = 0;
    for (uint32_t y = 0; y < 32; ++y) {
        const uint32_t cls = IsX ? (row[y] & 0xff) : (row[y] >> 8);
        mask |= uint32_t(cls <= CLASS_WEAK_PAIR) << y;
    }
    return mask;
#endif
}

inline uint32_t emptyCandidates(const Board& b, uint32_t x) {
    return (b.current->candidateRows.rows[x + 3] >> 3) & b.emptyRows[x];
}

// Quiet candidates; squares whose bit is set in `exclude` (word x, bit y) are skipped.
template <bool IsX>
ScoredMove* candidates(const Board& b, ScoredMove* out, ScoredMove* end, const uint32_t* exclude) {
    Out<false> o{out, end};
    if (b.moveCount == 0) {
        o.put(squareOf(b.sizeX / 2, b.sizeY / 2) | ownColour<IsX>());
        return o.p;
    }
    for (uint32_t x = 0; x < b.sizeX; ++x) {
        uint32_t m = emptyCandidates(b, x);
        if (!m) continue;
        m &= quietRowMask<IsX>(b, x);
        if (exclude) m &= ~exclude[x];
        for (; m; m &= m - 1) o.put(squareOf(x, uint32_t(__builtin_ctz(m))) | ownColour<IsX>());
    }
    return o.p;
}

template <bool IsX, bool Once>
ScoredMove* threatMoves(const Board& b, ScoredMove* out, ScoredMove* end, uint32_t* seen) {
    constexpr int own = IsX ? COLOUR_INDEX_X : COLOUR_INDEX_O, opp = 1 - own;
    const BoardState& st = *b.current;
    const ThreatList& list = st.threats[own];
    Out<Once> o{out, end, seen};
    auto putAll = [&](auto keep) {
        for (uint64_t i = 0; i < list.count; ++i) {
            const uint32_t e = stampClass(b, list.entries[i]);
            if (keep(e)) o.put(e);
        }
    };
    if (st.classCount[own][CLASS_FIVE] > 0) {
        putAll([](uint32_t e) { return entryClassLevel(e) == classLevel(CLASS_FIVE, 1); });
    } else if (st.classCount[own][CLASS_OPEN_FOUR] > 0) {
        putAll([](uint32_t e) { return entryClass(e) == CLASS_OPEN_FOUR; });
    } else if (st.classCount[own][CLASS_FOUR_THREE] > 0) {
        // A four-three counts only if the other side cannot answer on one of its key cells with
        // a four of its own; otherwise every threat is worth a look.
        for (uint64_t i = 0; i < list.count; ++i) {
            const uint32_t e = stampClass(b, list.entries[i]);
            if (entryClassLevel(e) != classLevel(CLASS_FOUR_THREE, 2)) continue;
            if (!keyCellMeetsFour(b, e, st.threats[opp])) {
                putAll([](uint32_t v) { return entryClass(v) == CLASS_FOUR_THREE; });
                return o.p;
            }
        }
        putAll([](uint32_t) { return true; });
    } else {
        putAll([](uint32_t) { return true; });
    }
    return o.p;
}

template <bool IsX, bool Once>
ScoredMove* defence(const Board& b, ScoredMove* out, ScoredMove* end, uint32_t* seen) {
    constexpr int own = IsX ? COLOUR_INDEX_X : COLOUR_INDEX_O, opp = 1 - own;
    constexpr uint32_t colour = ownColour<IsX>();
    constexpr uint32_t oppColour = IsX ? COLOUR_O : COLOUR_X;
    const BoardState& st = *b.current;
    const ThreatList& mine = st.threats[own];
    const ThreatList& theirs = st.threats[opp];
    const int16_t* ownCount = st.classCount[own];
    const int16_t* oppCount = st.classCount[opp];
    Out<Once> o{out, end, seen};
    // Our entries that match, each followed by its key cells when asked.
    auto putOurs = [&](auto match, bool keys) {
        for (uint64_t i = 0; i < mine.count; ++i) {
            const uint32_t e = stampClass(b, mine.entries[i]);
            if (!match(e)) continue;
            o.put(e);
            if (keys) putKeyCells(b, e, o);
        }
    };
    // Their entries that match, as our moves on the same cells, each followed by its key cells
    // when asked: handed to f, or put.
    auto forEachBlock = [&](auto match, bool keys, auto f) {
        for (uint64_t i = 0; i < theirs.count; ++i) {
            const uint32_t e = stampClass(b, theirs.entries[i]);
            if (!match(e)) continue;
            const Move v = asColour(e, colour);
            f(v);
            if (keys) forEachKeyCell(b, v, f);
        }
    };
    auto putBlocks = [&](auto match, bool keys) { forEachBlock(match, keys, [&](Move v) { o.put(v); }); };
    const auto openFour = [](uint32_t e) { return entryClassLevel(e) == classLevel(CLASS_OPEN_FOUR, 2); };
    const auto ofClass = [](uint32_t cls) { return [cls](uint32_t e) { return entryClass(e) == cls; }; };

    // 1-2: make our five, else block theirs.
    if (ownCount[CLASS_FIVE] > 0) {
        for (uint64_t i = 0; i < mine.count; ++i) {
            const uint32_t e = stampClass(b, mine.entries[i]);
            if (entryClassLevel(e) == classLevel(CLASS_FIVE, 1)) o.put(e | FORCED_MOVE_BIT);
        }
        if (o.p != out) return o.p;
    }
    if (oppCount[CLASS_FIVE] > 0) {
        for (uint64_t i = 0; i < theirs.count; ++i) {
            const uint32_t e = stampClass(b, theirs.entries[i]);
            if (entryClassLevel(e) == classLevel(CLASS_FIVE, 1)) o.put(asColour(e, colour) | FORCED_MOVE_BIT);
        }
        if (o.p != out) return o.p;
    }
    // 3: our open four.
    if (ownCount[CLASS_OPEN_FOUR] > 0) {
        putOurs(openFour, ownCount[CLASS_OPEN_FOUR] == 1);
        if (o.p != out) return o.p;
    }
    // 4: their open four: block it, or answer with a four of ours.
    if (oppCount[CLASS_OPEN_FOUR] > 0) {
        putBlocks(openFour, oppCount[CLASS_OPEN_FOUR] == 1);
        for (uint64_t i = 0; i < mine.count; ++i)
            if (entryLevel(mine.entries[i]) <= 2) o.put(entrySquare(mine.entries[i]) | colour);
        if (o.p != out) return o.p;
    }
    // 5: our four-three.
    if (ownCount[CLASS_FOUR_THREE] > 0) {
        putOurs(ofClass(CLASS_FOUR_THREE), ownCount[CLASS_FOUR_THREE] == 1);
        if (o.p != out) return o.p;
    }
    // 6: their four-three.
    if (oppCount[CLASS_FOUR_THREE] > 0) {
        // Block A: their four-three entries as our moves, each followed by its key cells. It is
        // walked again below from the list rather than read back from the output, which with
        // Once holds each Square only once.
        const auto forEachFourThreeBlock = [&](auto f) { forEachBlock(ofClass(CLASS_FOUR_THREE), true, f); };
        bool anyBlock = false;
        forEachFourThreeBlock([&](Move v) {
            anyBlock = true;
            o.put(v);
        });

        if (st.fourFlag[own] && anyBlock) {
            // If one of their four-three's key cells is a four-point of ours, our fours come
            // with tempo: every threat and every candidate is worth a look.
            bool counterFour = false;
            forEachFourThreeBlock([&](Move v) {
                counterFour = counterFour ||
                              (entryClassLevel(v) == classLevel(CLASS_FOUR_THREE, 2) && keyCellMeetsFour(b, v, mine));
            });
            if (counterFour) {
                for (uint64_t i = 0; i < mine.count; ++i) o.put(entrySquare(mine.entries[i]) | colour);
                if (b.moveCount == 0) {
                    o.put(squareOf(b.sizeX / 2, b.sizeY / 2) | colour);
                } else {
                    for (uint32_t x = 0; x < b.sizeX; ++x)
                        for (uint32_t m = emptyCandidates(b, x); m; m &= m - 1)
                            o.put(squareOf(x, uint32_t(__builtin_ctz(m))) | colour);
                }
                return o.p;
            }
        }
        for (uint64_t i = 0; i < mine.count; ++i)
            if (entryLevel(mine.entries[i]) <= 2) o.put(entrySquare(mine.entries[i]) | colour);
        // Counter-threats: our threes on the lines through their key cells.
        forEachFourThreeBlock([&](Move v) {
            if (entryClassLevel(v) != classLevel(CLASS_FOUR_THREE, 2)) return;
            for (uint32_t km = entryKeyMask(v); km; km &= km - 1) {
                const Square q = keyCellSquare(v, uint32_t(__builtin_ctz(km)));
                if (!onBoard(b, q)) continue;
                for (uint32_t d = 0; d < 4; ++d) {
                    for (int32_t step : {DIRECTION_STEPS[d], -DIRECTION_STEPS[d]}) {
                        Square s = q;
                        for (int i = 0; i < 4; ++i) {
                            s = squareOf(s + uint32_t(step));
                            if (!onBoard(b, s) || uint32_t(b.cells[s]) == oppColour) break;
                            if (b.cells[s] == 0 && ownLevel3<IsX>(b.patternWords[s][d])) o.put(s | colour | d << 12);
                        }
                    }
                }
            }
        });
        if (o.p != out) return o.p;
    }
    // 7: our double three.
    if (ownCount[CLASS_DOUBLE_THREE] > 0) {
        putOurs(ofClass(CLASS_DOUBLE_THREE), ownCount[CLASS_DOUBLE_THREE] == 1);
        if (o.p != out) return o.p;
    }
    // 8: a four of ours outruns their double three; without one there is nothing to answer.
    if (st.fourFlag[own] || oppCount[CLASS_DOUBLE_THREE] == 0) return o.p;
    // 9: their double three.
    putBlocks(ofClass(CLASS_DOUBLE_THREE), true);
    for (uint64_t i = 0; i < mine.count; ++i) o.put(entrySquare(mine.entries[i]) | colour);
    for (uint32_t x = 0; x < b.sizeX; ++x) {
        for (uint32_t m = emptyCandidates(b, x); m; m &= m - 1) {
            const uint32_t y = uint32_t(__builtin_ctz(m));
            const uint64_t* w = b.patternWords[squareOf(x, y)];
            if (ownLevel3<IsX>(w[0]) || ownLevel3<IsX>(w[1]) || ownLevel3<IsX>(w[2]) || ownLevel3<IsX>(w[3]))
                o.put(squareOf(x, y) | colour);
        }
    }
    return o.p;
}

// Bits 2, 1, 0: the colour has a cell of class 10, 9, 8.
inline uint32_t topClassMask(const int16_t* count) {
    return uint32_t(count[CLASS_MADE_FIVE] > 0) << 2 | uint32_t(count[CLASS_FIVE] > 0) << 1 |
           uint32_t(count[CLASS_OPEN_FOUR] > 0);
}

} // namespace

ScoredMove* expandThreatEntry(const Board& board, uint32_t entry, ScoredMove* out, ScoredMove* end) {
    Out<false> o{out, end};
    putKeyCells(board, entry, o);
    return o.p;
}

ScoredMove* genCandidatesX(const Board& b, ScoredMove* out, ScoredMove* end) { return candidates<true>(b, out, end, nullptr); }
ScoredMove* genCandidatesO(const Board& b, ScoredMove* out, ScoredMove* end) { return candidates<false>(b, out, end, nullptr); }
ScoredMove* genThreatMovesX(const Board& b, ScoredMove* out, ScoredMove* end) { return threatMoves<true, false>(b, out, end, nullptr); }
ScoredMove* genThreatMovesO(const Board& b, ScoredMove* out, ScoredMove* end) { return threatMoves<false, false>(b, out, end, nullptr); }
ScoredMove* genDefenceX(const Board& b, ScoredMove* out, ScoredMove* end) { return defence<true, false>(b, out, end, nullptr); }
ScoredMove* genDefenceO(const Board& b, ScoredMove* out, ScoredMove* end) { return defence<false, false>(b, out, end, nullptr); }

ScoredMove* genThreatMovesOnce(const Board& b, ScoredMove* out, ScoredMove* end) {
    uint32_t seen[32] = {};
    return b.sideToMove ? threatMoves<true, true>(b, out, end, seen) : threatMoves<false, true>(b, out, end, seen);
}
ScoredMove* genDefenceOnce(const Board& b, ScoredMove* out, ScoredMove* end) {
    uint32_t seen[32] = {};
    return b.sideToMove ? defence<true, true>(b, out, end, seen) : defence<false, true>(b, out, end, seen);
}

// ---- Root-move list ----

namespace {

template <bool IsX>
ScoredMove* rootMoves(const Board& b, ScoredMove* out, ScoredMove* end) {
    constexpr int own = IsX ? COLOUR_INDEX_X : COLOUR_INDEX_O, opp = 1 - own;
    const BoardState& st = *b.current;
    if (b.hasFive()) return out;
    // Each Square is kept at its first place as it is written, so the list never holds more
    // than the board's empty cells.
    uint32_t seen[32] = {};
    if (b.mustDefend()) return defence<IsX, true>(b, out, end, seen);
    ScoredMove* p = threatMoves<IsX, true>(b, out, end, seen);
    const uint32_t ownTop = topClassMask(st.classCount[own]);
    const uint32_t oppOnly = topClassMask(st.classCount[opp]) & ~ownTop;
    if (ownTop != 0 && ownTop >= oppOnly) return p;
    // Squares already taken by a threat move are left out here.
    return candidates<IsX>(b, p, end, seen);
}

} // namespace

MoveList::MoveList(const Board& board)
    : last(board.sideToMove ? rootMoves<true>(board, moves, moves + MOVE_LIST_CAPACITY)
                            : rootMoves<false>(board, moves, moves + MOVE_LIST_CAPACITY)) {}

MoveList::MoveList(const MoveList& other) : last(moves + other.size()) {
    std::copy(other.begin(), other.end(), moves);
}

MoveList& MoveList::operator=(const MoveList& other) {
    if (this != &other) {
        std::copy(other.begin(), other.end(), moves);
        last = moves + other.size();
    }
    return *this;
}

bool MoveList::contains(Move move) const {
    for (const ScoredMove* m = moves; m != last; ++m)
        if (sameMove(m->move, move)) return true;
    return false;
}

} // namespace quoril
