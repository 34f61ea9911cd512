// A database record: one position (board size and the stones of both sides) folded over the board
// symmetries into a canonical key, with a result label, a score and a depth. The block is the very
// byte layout of the database file:
//   keyLen (2, little-endian) | key | valueLen (2, little-endian) | value
// key   = kind (1; 2 for colour counts no game reaches), width, height, then x,y pairs of the side
//         that moved first, then of the other side
// value = label (1), value (2, signed), depth (2), optional text
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "board/types.h"

namespace quoril {

constexpr uint8_t DB_KEY_KIND = 1;
// The kind of a key whose colours no alternate game reaches (one side two or more stones ahead).
constexpr uint8_t DB_KEY_KIND_UNBALANCED = 2;
constexpr uint8_t DB_LABEL_WIN = 'w';
constexpr uint8_t DB_LABEL_LOSS = 'l';
constexpr uint8_t DB_LABEL_NONE = 0xff;

// The largest record, in bytes, the file reader accepts; a full 20x20 board needs 812.
constexpr uint64_t DB_LOAD_BUFFER_SIZE = 1024;
// The most stones a key can hold before its 16-bit length field would overflow.
constexpr size_t DB_MAX_KEY_STONES = (0xffff - 3) / 2;

inline uint16_t readU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline void writeU16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Stone count and Zobrist hash of a key's image under one symmetry.
struct KeyImage {
    uint32_t stones;
    uint64_t hash;
};

struct DbRecord {
    uint64_t size = 0;
    std::unique_ptr<uint8_t[]> block;

    DbRecord();                                      // 4 zero bytes: keyLen 0, valueLen 0
    DbRecord(const uint8_t* bytes, uint64_t length); // the caller vouches for the layout
    DbRecord(const DbRecord& other);
    DbRecord& operator=(const DbRecord& other);
    DbRecord(DbRecord&& other) noexcept;
    DbRecord& operator=(DbRecord&& other) noexcept;
    ~DbRecord() = default;

    // Readers: 0 (or the empty text) when the field is missing. Every reader also stays inside
    // the block, so a record built from raw bytes can be read whatever it holds.
    uint16_t keyLength() const { return size >= 2 ? readU16(block.get()) : 0; }
    uint16_t valueLength() const;
    uint8_t label() const { return valueBytes() >= 1 ? valueAt(0) : 0; }
    int16_t value() const { return valueBytes() >= 5 ? int16_t(readU16(valuePtr() + 1)) : 0; }
    uint16_t depth() const { return valueBytes() >= 5 ? readU16(valuePtr() + 3) : 0; }
    uint8_t keyKind() const { return keyLength() >= 5 && size >= 3 ? block[2] : 0; }
    std::string text() const;
    const uint8_t* data() const { return block.get(); }
    uint8_t* data() { return block.get(); }
    bool isValid() const;
    bool sameBytes(const DbRecord& other) const;
    // True when symmetry and hashing can read the key: an odd length of at least 3 inside the
    // block, width and height 5 to 20, and every stone on that board.
    bool hasWellFormedKey() const;

    // Writers grow the value to 5 bytes first when it is shorter; they return the record so
    // that calls chain.
    DbRecord& setLabel(uint8_t label);
    DbRecord& setValue(int16_t value);
    DbRecord& setDepth(uint16_t depth);
    // Written from value byte 5 on, without a terminating zero; cut short so that the record
    // never outgrows what the file reader accepts.
    DbRecord& setText(const std::string& text);
    // Grows the block to newSize zero-filled bytes and rewrites valueLen; smaller sizes change
    // nothing.
    void resize(uint64_t newSize);

    // Rewrites the key to its image under symmetry s (0-7). A malformed key is left unchanged
    // and gives (0, 0).
    KeyImage applySymmetry(int s);
    // Turns the record into the smallest of its images in place and returns a copy.
    static DbRecord canonical(DbRecord& record);

private:
    uint64_t valueBytes() const; // value bytes both announced and present in the block
    const uint8_t* valuePtr() const { return block.get() + keyLength() + 4; }
    uint8_t valueAt(int i) const { return valuePtr()[i]; }
    void growValue(uint32_t length);
};

// Key order: fewer key bytes first, then the length field and key bytes as unsigned bytes. The
// value plays no part, so == means equal keys.
bool operator<(const DbRecord& a, const DbRecord& b);
inline bool operator==(const DbRecord& a, const DbRecord& b) { return !(a < b) && !(b < a); }

// The canonical record of the position reached by a list of moves that alternates between the two
// sides (places 0, 2, 4 ... the side that moved first); colours and upper bits are ignored.
DbRecord makeDbRecord(std::span<const Move> moves, int width, int height);
inline DbRecord makeDbRecord(const std::vector<Move>& moves, int width, int height) {
    return makeDbRecord(std::span<const Move>(moves), width, height);
}

// The same for coloured stones put down in any order (a BOARD set-up may list one side's stones
// first, a text board goes cell by cell): each stone belongs to its colour's side, and the key is
// the one of the position played alternately, byte for byte what makeDbRecord gives for that game.
// The side with the extra stone of an odd count moved first; with an even count the side to move
// did. Counts that no alternate game reaches (one side two stones ahead or more) keep the places of
// the list and get kind DB_KEY_KIND_UNBALANCED, so they never match a played position.
// Board::databaseKey is this over the board's history, sizeX, sizeY and side to move.
DbRecord makeDbRecordByColour(std::span<const Move> moves, int width, int height, uint32_t colourToMove);

// In-place canonical form without the returned copy.
void canonicalize(DbRecord& record);

} // namespace quoril
