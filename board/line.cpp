// The cold parts of lines: refresh, checks and the text form of a lone line.
#include "board/line.h"

#include <cstring>

namespace quoril {

void refreshThreats(ThreatList& listX, ThreatList& listO, const LineSlot& slot, uint32_t had, uint32_t has,
                    uint64_t word) {
    // Key mask and the two low level bits go to bits 14-26 of the entry.
    listX.refresh(slot.xEntry, had & 0x80, has & 0x80, slot.xEntry | (uint32_t(word >> 32) & 0x1fff) << 14);
    listO.refresh(slot.oEntry, had & 0x8000, has & 0x8000, slot.oEntry | (uint32_t(word >> 48) & 0x1fff) << 14);
}

void dropThreats(ThreatList& listX, ThreatList& listO, const LineSlot& slot, uint64_t word) {
    if (codeX(word) > CODE_OVERLINE) listX.remove(slot.xEntry);
    if (codeO(word) > CODE_OVERLINE) listO.remove(slot.oEntry);
}

void Line::refreshPatternWords() {
    for (uint32_t p = 0; p < length; ++p) *slots[p].patternWord = LINE_PATTERN_TABLE[window(p)];
}

uint32_t Line::setFromText(const char* text) {
    const size_t n = strnlen(text, 21);
    if (n > 20) return 0;
    length = uint32_t(n);
    state = emptyLineState(length);
    entryTemplates[0] = COLOUR_X;
    entryTemplates[1] = COLOUR_O;
    for (uint32_t i = 0; i < 20; ++i) {
        ownWords[i] = EMPTY_PATTERN_WORD;
        slots[i] = {squareOf(i, 0) | COLOUR_X, squareOf(i, 0) | COLOUR_O, &ownWords[i]};
    }
    ThreatList scratchX, scratchO;
    Square cells[16];
    uint16_t mask = 0;
    for (uint32_t j = 0; j < length; ++j) {
        const uint32_t p = length - 1 - j;
        if (text[j] == 'x') placeX(p, scratchX, scratchO, mask, cells);
        else if (text[j] == 'o') placeO(p, scratchX, scratchO, mask, cells);
    }
    refreshPatternWords();
    return length;
}

namespace {
// The ten wall cells around a line of the given length.
uint64_t wallBits(uint32_t length) { return emptyLineState(length); }
} // namespace

bool Line::isValid() const {
    if (length > 20) return false;
    const uint64_t walls = wallBits(length);
    if ((state & walls) != walls) return false;
    uint32_t stones = 0;
    for (uint32_t p = 0; p < length; ++p) {
        const uint32_t cell = uint32_t(state >> (10 + 2 * p)) & 3;
        if (cell == 3) return false;
        stones += cell != 0;
    }
    // A set bit past the trailing walls would count here but not as a stone.
    return uint32_t(__builtin_popcountll(state & ~walls)) == stones && stones <= length;
}

uint32_t Line::stoneCount() const {
    return uint32_t(__builtin_popcountll(state & ~wallBits(length < 20 ? length : 20)));
}

} // namespace quoril
