// The PARAMS tuning set: eight named fields packed into 24 bits, sent by the manager as text.
// The search does not read it; the values are kept and can be read back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quoril {

struct ParamField {
    uint32_t id;
    uint16_t width;  // bits; 0 marks the two end rows
    uint16_t defaultValue;
    uint8_t reserved;
    uint8_t hasDefault;
    const char* name;
};

inline constexpr ParamField PARAM_FIELDS[10] = {
    {0, 0, 0, 0, 0, ""},
    {1, 5, 8, 0, 1, "Search depth"},
    {2, 1, 1, 0, 1, "Use tactic"},
    {3, 4, 5, 0, 1, "Tactic depth"},
    {4, 4, 4, 0, 1, "Tactic refute"},
    {5, 1, 1, 0, 1, "Use tactic cache"},
    {6, 2, 0, 0, 1, "Tactic depth offset"},
    {7, 1, 1, 0, 1, "Put TT move"},
    {8, 6, 20, 0, 1, "Gen count moves"},
    {0, 0, 0, 0, 0, nullptr},
};

inline constexpr char DEFAULT_PARAMS[] = "01111 0 0101 0100 1 00 1 010100 ";

struct ParamSet {
    std::vector<bool> bits;       // 24 once parsed; empty before
    std::vector<double> weights;  // one per bit, filled only by bitWeights
    uint16_t values[9] = {};      // by field id; slot 0 holds no field

    ParamSet() = default;
    explicit ParamSet(std::string_view text) { parse(text); }

    void clear();
    // Reads each field's characters, first character the highest bit, skipping one separator of
    // any kind after each field; characters beyond the end of the text count as '0'.
    void parse(std::string_view text);
    // A null text changes nothing.
    void parse(const char* text) {
        if (text) parse(std::string_view(text));
    }
    // Each field's bits lowest first, each group followed by a blank (32 characters).
    std::string toText() const;
    bool setDefaults();
    bool bitWeights();

    uint16_t value(uint32_t id) const { return id < 9 ? values[id] : 0; }
    bool enabled(uint32_t id) const { return value(id) != 0; }
    static constexpr uint32_t bitCount() { return 24; }
    static constexpr uint32_t slotCount() { return 9; }
    bool isConsistent() const { return bits.size() == weights.size(); }
};

} // namespace quoril
