/*
 * Maps parameter text to a 24-bit vector and per-id values by walking PARAM_FIELDS in order,
 * skipping width-0 rows, with a running base marking each field's first bit; setDefaults and
 * bitWeights fill bits and weights from field defaults instead.
 */
#include "search/params.h"

namespace quoril {

void ParamSet::clear() {
    bits.clear();
    weights.clear();
    for (auto& v : values) v = 0;
}

void ParamSet::parse(std::string_view text) {
    bits.assign(bitCount(), false);
    size_t pos = 0;
    uint32_t base = 0;
    for (const ParamField& f : PARAM_FIELDS) {
        if (f.width == 0) continue;
        uint16_t v = 0;
        for (uint32_t j = 0; j < f.width; ++j) {
            const bool one = pos + j < text.size() && text[pos + j] == '1';
            // A 5-wide field read as "01111" gives value 15, with the '0' at bits[base+4] and the
            // last '1' at bits[base].
            bits[base + f.width - 1 - j] = one;
            v = uint16_t(v << 1 | (one ? 1 : 0));
        }
        values[f.id] = v;
        // One character after each field is skipped without being checked.
        pos += f.width + 1u;
        base += f.width;
    }
}

std::string ParamSet::toText() const {
    std::string text;
    uint32_t base = 0;
    for (const ParamField& f : PARAM_FIELDS) {
        if (f.width == 0) continue;
        // Bits go out in ascending index, so each field's characters come out reversed from the
        // order parse read them.
        for (uint32_t b = base; b < base + f.width; ++b) text += b < bits.size() && bits[b] ? '1' : '0';
        text += ' ';
        base += f.width;
    }
    return text;
}

bool ParamSet::setDefaults() {
    bits.assign(bitCount(), false);
    uint32_t base = 0;
    for (const ParamField& f : PARAM_FIELDS) {
        if (f.width == 0) continue;
        // The default's lowest bit lands in the field's highest bit, as parse would put it.
        uint32_t d = f.defaultValue;
        for (uint32_t n = base + f.width; n-- > base; d >>= 1) bits[n] = (d & 1) != 0;
        base += f.width;
    }
    return true;
}

bool ParamSet::bitWeights() {
    weights.clear();
    for (const ParamField& f : PARAM_FIELDS) {
        if (f.width == 0) continue;
        const size_t first = weights.size();
        // Bits of a field without a default keep 0.5.
        weights.insert(weights.end(), f.width, 0.5);
        if (!f.hasDefault) continue;
        uint32_t d = f.defaultValue;
        for (size_t n = first + f.width; n-- > first; d >>= 1) weights[n] = (d & 1) ? 1.0 : 0.0;
    }
    return true;
}

} // namespace quoril
