// The cold parts of threat lists: consistency checks.
#include "board/line.h"

namespace quoril {

// Pairwise scan. Two entries count as duplicates when they agree on every bit of
// THREAT_IDENTITY_MASK, whatever their other bits.
bool ThreatList::hasDuplicate() const {
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t j = i + 1; j < count; ++j)
            if (((entries[i] ^ entries[j]) & THREAT_IDENTITY_MASK) == 0) return true;
    return false;
}

// Checks only the count bound and that every entry's colour bits are X (1) or O (2).
bool ThreatList::isValid() const {
    if (count > THREAT_LIST_CAPACITY) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t colour = (entries[i] >> 10) & 3;
        if (colour != 1 && colour != 2) return false;
    }
    return true;
}

} // namespace quoril
