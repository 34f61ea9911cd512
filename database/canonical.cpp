// Keys under the board symmetries: the image of a key, its Zobrist hash, and the canonical
// (smallest) image. All work happens in stack buffers; only the returned copy allocates.
//
// Each side's stones are kept as a bitmap of Squares: mapping a stone sets one bit, the sorted
// pairs of the key come out in bit order, and two images compare without sorting at all, since
// for sets of equal size the sorted sequences differ first at the lowest Square that lies in
// exactly one of them. A key with two stones of one side on one cell has no bitmap and is sorted
// the slow way.
#include <algorithm>
#include <bit>
#include <cstring>

#include "board/zobrist.h"
#include "database/record.h"

namespace quoril {

namespace {

// Squares of a well-formed key are below MAX_BOARD_SIZE * 32.
constexpr int SET_WORDS = MAX_BOARD_SIZE * 32 / 64;

struct StoneSet {
    uint64_t words[SET_WORDS];
};

// A key's stones as Squares in two groups: [0, f) the side that moved first, [f, s) the other.
struct KeyStones {
    int width, height;
    uint32_t s, f;
    bool distinct; // no side has two stones on one cell
    uint16_t squares[DB_LOAD_BUFFER_SIZE / 2];
};

template <int S>
uint64_t mapToSets(const KeyStones& in, StoneSet& first, StoneSet& second) {
    std::memset(&first, 0, sizeof first);
    std::memset(&second, 0, sizeof second);
    uint64_t hash = 0;
    for (uint32_t i = 0; i < in.f; ++i) {
        const uint32_t c = squareOf(transformSquare(in.squares[i], S, in.width, in.height));
        hash ^= ZOBRIST_KEYS[1024 + c];
        first.words[c >> 6] |= 1ull << (c & 63);
    }
    for (uint32_t i = in.f; i < in.s; ++i) {
        const uint32_t d = squareOf(transformSquare(in.squares[i], S, in.width, in.height));
        hash ^= ZOBRIST_KEYS[d];
        second.words[d >> 6] |= 1ull << (d & 63);
    }
    return hash;
}

// The image's hash: the first mover's stones hashed as X stones, the others as O stones, no
// side-to-move key.
uint64_t mapToSets(const KeyStones& in, int s, StoneSet& first, StoneSet& second) {
    switch (s) {
    case 0: return mapToSets<0>(in, first, second);
    case 1: return mapToSets<1>(in, first, second);
    case 2: return mapToSets<2>(in, first, second);
    case 3: return mapToSets<3>(in, first, second);
    case 4: return mapToSets<4>(in, first, second);
    case 5: return mapToSets<5>(in, first, second);
    case 6: return mapToSets<6>(in, first, second);
    default: return mapToSets<7>(in, first, second);
    }
}

// Negative when a's sorted Squares come first, as the key order has it; sets of equal size.
int compareSets(const StoneSet& a, const StoneSet& b) {
    for (int i = 0; i < SET_WORDS; ++i)
        if (const uint64_t diff = a.words[i] ^ b.words[i]) return (a.words[i] & diff & -diff) ? -1 : 1;
    return 0;
}

uint16_t* setToSquares(const StoneSet& set, uint16_t* out) {
    for (int i = 0; i < SET_WORDS; ++i)
        for (uint64_t w = set.words[i]; w; w &= w - 1) *out++ = uint16_t(i * 64 + std::countr_zero(w));
    return out;
}

// Reads a well-formed key of at most DB_LOAD_BUFFER_SIZE bytes; false leaves the record alone.
// Longer keys come only from move lists far beyond a full board and are never stored.
bool readStones(const DbRecord& record, KeyStones& out) {
    if (!record.hasWellFormedKey()) return false;
    const uint32_t k = record.keyLength();
    if (k + 2 > DB_LOAD_BUFFER_SIZE) return false;
    const uint8_t* key = record.data() + 2;
    out.width = key[1];
    out.height = key[2];
    out.s = (k - 3) / 2;
    out.f = (out.s + 1) / 2;
    StoneSet sets[2] = {};
    out.distinct = true;
    for (uint32_t i = 0; i < out.s; ++i) {
        const uint32_t q = squareOf(key[3 + 2 * i], key[4 + 2 * i]);
        out.squares[i] = uint16_t(q);
        uint64_t& word = sets[i >= out.f].words[q >> 6];
        if (word & (1ull << (q & 63))) out.distinct = false;
        word |= 1ull << (q & 63);
    }
    return true;
}

// The image under symmetry s as sorted Squares per group; returns its hash.
uint64_t sortedImage(const KeyStones& in, int s, uint16_t* out) {
    if (in.distinct) {
        StoneSet first, second;
        const uint64_t hash = mapToSets(in, s, first, second);
        setToSquares(second, setToSquares(first, out));
        return hash;
    }
    uint64_t hash = 0;
    for (uint32_t i = 0; i < in.s; ++i) {
        const uint32_t q = squareOf(transformSquare(in.squares[i], s, in.width, in.height));
        hash ^= ZOBRIST_KEYS[(i < in.f ? 1024 : 0) + q];
        out[i] = uint16_t(q);
    }
    std::sort(out, out + in.f);
    std::sort(out + in.f, out + in.s);
    return hash;
}

void writeStones(DbRecord& record, const uint16_t* squares, uint32_t s) {
    uint8_t* pairs = record.data() + 2 + 3;
    for (uint32_t i = 0; i < s; ++i) {
        pairs[2 * i] = uint8_t(squareX(squares[i]));
        pairs[2 * i + 1] = uint8_t(squareY(squares[i]));
    }
}

// On a board that is not square symmetries 3, 4, 6 and 7 are the identity: never smaller.
bool distinctMap(int s, bool square) { return square || s == 1 || s == 2 || s == 5; }

} // namespace

KeyImage DbRecord::applySymmetry(int s) {
    KeyStones stones;
    if (s < 0 || s > 7 || !readStones(*this, stones)) return {0, 0};
    uint16_t image[DB_LOAD_BUFFER_SIZE / 2];
    const uint64_t hash = sortedImage(stones, s, image);
    writeStones(*this, image, stones.s);
    return {stones.s, hash};
}

void canonicalize(DbRecord& record) {
    KeyStones stones;
    if (!readStones(record, stones)) return;
    const bool square = stones.width == stones.height;
    uint16_t best[DB_LOAD_BUFFER_SIZE / 2];

    if (stones.distinct) {
        StoneSet bestFirst, bestSecond, first, second;
        mapToSets(stones, 0, bestFirst, bestSecond);
        for (int s = 1; s < 8; ++s) {
            if (!distinctMap(s, square)) continue;
            mapToSets(stones, s, first, second);
            // Width and height are the same in every image, so the pairs decide; equal images stay.
            const int c = compareSets(first, bestFirst);
            if (c < 0 || (c == 0 && compareSets(second, bestSecond) < 0)) {
                bestFirst = first;
                bestSecond = second;
            }
        }
        setToSquares(bestSecond, setToSquares(bestFirst, best));
    } else {
        uint16_t image[DB_LOAD_BUFFER_SIZE / 2];
        sortedImage(stones, 0, best);
        for (int s = 1; s < 8; ++s) {
            if (!distinctMap(s, square)) continue;
            sortedImage(stones, s, image);
            if (std::lexicographical_compare(image, image + stones.s, best, best + stones.s))
                std::memcpy(best, image, stones.s * sizeof(uint16_t));
        }
    }
    writeStones(record, best, stones.s);
}

DbRecord DbRecord::canonical(DbRecord& record) {
    canonicalize(record);
    return record;
}

} // namespace quoril
