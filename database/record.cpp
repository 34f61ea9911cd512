#include "database/record.h"

#include <algorithm>
#include <cstring>

namespace quoril {

namespace {
std::unique_ptr<uint8_t[]> copyBlock(const uint8_t* bytes, uint64_t length) {
    auto block = std::make_unique_for_overwrite<uint8_t[]>(length);
    if (length) std::memcpy(block.get(), bytes, length);
    return block;
}
} // namespace

DbRecord::DbRecord() : size(4), block(std::make_unique<uint8_t[]>(4)) {}

DbRecord::DbRecord(const uint8_t* bytes, uint64_t length) : size(length), block(copyBlock(bytes, length)) {}

DbRecord::DbRecord(const DbRecord& other) : size(other.size), block(copyBlock(other.block.get(), other.size)) {}

DbRecord& DbRecord::operator=(const DbRecord& other) {
    if (this != &other) {
        block = copyBlock(other.block.get(), other.size);
        size = other.size;
    }
    return *this;
}

DbRecord::DbRecord(DbRecord&& other) noexcept : size(other.size), block(std::move(other.block)) { other.size = 0; }

DbRecord& DbRecord::operator=(DbRecord&& other) noexcept {
    if (this != &other) {
        block = std::move(other.block);
        size = other.size;
        other.size = 0;
    }
    return *this;
}

uint16_t DbRecord::valueLength() const {
    const uint64_t k = keyLength();
    return size >= k + 4 ? readU16(block.get() + k + 2) : 0;
}

uint64_t DbRecord::valueBytes() const {
    const uint64_t k = keyLength();
    if (size < k + 4) return 0;
    return std::min<uint64_t>(readU16(block.get() + k + 2), size - k - 4);
}

std::string DbRecord::text() const {
    // A one-character text is read back too (it lives at value byte 5).
    const uint64_t n = valueBytes();
    if (n < 6) return {};
    const char* begin = reinterpret_cast<const char*>(valuePtr() + 5);
    const char* end = begin + (n - 5);
    return std::string(begin, std::find(begin, end, '\0'));
}

bool DbRecord::isValid() const {
    const uint64_t k = keyLength();
    if (size < k + 4) return false;
    return (k % 2 == 1 || k <= 4) && size == k + valueLength() + 4;
}

bool DbRecord::sameBytes(const DbRecord& other) const {
    return keyLength() == other.keyLength() && valueLength() == other.valueLength() && size == other.size &&
           (size == 0 || std::memcmp(block.get(), other.block.get(), size) == 0);
}

bool DbRecord::hasWellFormedKey() const {
    const uint64_t k = keyLength();
    if (k % 2 == 0 || k < 3 || size < k + 2) return false;
    const uint8_t* key = block.get() + 2;
    const int w = key[1], h = key[2];
    if (w < MIN_BOARD_SIZE || w > MAX_BOARD_SIZE || h < MIN_BOARD_SIZE || h > MAX_BOARD_SIZE) return false;
    for (uint64_t i = 3; i < k; i += 2)
        if (key[i] >= w || key[i + 1] >= h) return false;
    return true;
}

void DbRecord::resize(uint64_t newSize) {
    if (newSize <= size) return;
    const uint64_t k = keyLength();
    // valueLen must fit its 16-bit field.
    if (newSize < k + 4 || newSize - k - 4 > 0xffff) return;
    auto grown = std::make_unique<uint8_t[]>(newSize);
    if (size) std::memcpy(grown.get(), block.get(), size);
    // A block too short for its key-length field reads key length 0; the grown one must read the
    // same, or the writers would index past it.
    if (size < 2) writeU16(grown.get(), uint32_t(k));
    block = std::move(grown);
    size = newSize;
    writeU16(block.get() + k + 2, uint32_t(newSize - k - 4));
}

void DbRecord::growValue(uint32_t length) {
    if (valueBytes() >= length) return;
    const uint64_t k = keyLength();
    if (size < k + 4 + length) resize(k + 4 + length);
    else writeU16(block.get() + k + 2, length); // a raw block with room but a short valueLen
}

DbRecord& DbRecord::setLabel(uint8_t label) {
    growValue(5);
    block[keyLength() + 4] = label;
    return *this;
}

DbRecord& DbRecord::setValue(int16_t value) {
    growValue(5);
    writeU16(block.get() + keyLength() + 5, uint16_t(value));
    return *this;
}

DbRecord& DbRecord::setDepth(uint16_t depth) {
    growValue(5);
    writeU16(block.get() + keyLength() + 7, depth);
    return *this;
}

DbRecord& DbRecord::setText(const std::string& text) {
    const uint64_t k = keyLength();
    // A longer record could be saved but never loaded again.
    if (k + 4 + 5 >= DB_LOAD_BUFFER_SIZE) return *this;
    const uint64_t room = DB_LOAD_BUFFER_SIZE - k - 4 - 5;
    const uint64_t n = std::min<uint64_t>(text.size(), room);
    growValue(uint32_t(5 + n));
    if (n) std::memcpy(block.get() + k + 4 + 5, text.data(), n);
    return *this;
}

bool operator<(const DbRecord& a, const DbRecord& b) {
    const uint16_t ka = a.keyLength(), kb = b.keyLength();
    if (ka != kb) return ka < kb;
    // The length fields are equal; compare the keys, staying inside blocks that are short.
    const uint64_t na = std::min<uint64_t>(a.size, ka + 2u), nb = std::min<uint64_t>(b.size, kb + 2u);
    const uint64_t n = std::min(na, nb);
    if (n > 2) {
        const int c = std::memcmp(a.block.get() + 2, b.block.get() + 2, n - 2);
        if (c != 0) return c < 0;
    }
    return na < nb;
}

namespace {

// A record with room for s stones: the key's header and a five-byte zero value; the pairs are
// left for the caller.
DbRecord blankRecord(size_t s, int width, int height) {
    DbRecord record;
    record.size = 2 * s + 12;
    record.block = std::make_unique<uint8_t[]>(record.size);
    uint8_t* p = record.block.get();
    const uint32_t keyLen = uint32_t(2 * s + 3);
    writeU16(p, keyLen);
    uint8_t* key = p + 2;
    key[0] = DB_KEY_KIND;
    // A size that does not fit the byte is stored as 0, which no board has.
    key[1] = uint8_t(width >= 0 && width <= 255 ? width : 0);
    key[2] = uint8_t(height >= 0 && height <= 255 ? height : 0);
    writeU16(p + 2 + keyLen, 5);
    return record;
}

void writePair(uint8_t* pair, Move m) {
    pair[0] = uint8_t(squareX(m));
    pair[1] = uint8_t(squareY(m));
}

} // namespace

DbRecord makeDbRecord(std::span<const Move> moves, int width, int height) {
    const size_t s = std::min(moves.size(), DB_MAX_KEY_STONES);
    const size_t f = (s + 1) / 2;
    DbRecord record = blankRecord(s, width, height);
    uint8_t* key = record.data() + 2;
    for (size_t i = 0; i < s; ++i) writePair(key + (i % 2 == 0 ? 3 + i : 2 * f + 2 + i), moves[i]);
    canonicalize(record);
    return record;
}

DbRecord makeDbRecordByColour(std::span<const Move> moves, int width, int height, uint32_t colourToMove) {
    const size_t s = std::min(moves.size(), DB_MAX_KEY_STONES);
    auto isX = [](Move m) { return (m & COLOUR_MASK) == COLOUR_X; }; // anything else is an O stone
    size_t xs = 0;
    for (size_t i = 0; i < s; ++i) xs += isX(moves[i]);
    const size_t os = s - xs;

    // Played alternately, the side that moved first has the extra stone of an odd count, and with
    // an even count it is the side to move.
    bool xFirst;
    if (xs == os + 1) xFirst = true;
    else if (os == xs + 1) xFirst = false;
    else if (xs == os) xFirst = colourToMove == COLOUR_X;
    else {
        // No alternate game reaches these counts, and the key has no form for them: the stones
        // keep their places in the list, and the kind keeps them apart from every played position.
        DbRecord record = makeDbRecord(moves.first(s), width, height);
        record.data()[2] = DB_KEY_KIND_UNBALANCED;
        return record;
    }

    const size_t f = (s + 1) / 2;
    DbRecord record = blankRecord(s, width, height);
    uint8_t* key = record.data() + 2;
    uint8_t* first = key + 3;
    uint8_t* second = key + 3 + 2 * f;
    for (size_t i = 0; i < s; ++i) {
        uint8_t*& out = isX(moves[i]) == xFirst ? first : second;
        writePair(out, moves[i]);
        out += 2;
    }
    canonicalize(record);
    return record;
}

} // namespace quoril
