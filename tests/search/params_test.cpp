/*
 * Checks that ParamSet reads a text of eight bit groups into field values by id and prints them
 * back. PARAM_FIELDS gives each field an id and a width, and parsing fills 24 bits group by group.
 * value and enabled read a field by id, toText prints the groups, and bitWeights fills the weights
 * that isConsistent checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/params.h"

using namespace quoril;

namespace {

std::vector<uint16_t> valuesOf(const ParamSet& p) {
    std::vector<uint16_t> v;
    // Ids 1 to 8 are the fields that have a width.
    for (uint32_t id = 1; id <= 8; ++id) v.push_back(p.value(id));
    return v;
}

} // namespace

TEST(Params, FieldTableCovers24Bits) {
    uint32_t bits = 0, id = 1;
    for (const ParamField& f : PARAM_FIELDS)
        if (f.width != 0) {
            EXPECT_EQ(f.id, id++);
            bits += f.width;
        }
    EXPECT_EQ(bits, ParamSet::bitCount());
}

TEST(Params, Parse) {
    using V = std::vector<uint16_t>;
    // The widths are 5,1,4,4,1,2,1,6. Each group is read first character as highest bit, so
    // "01111" gives 15 and "010100" gives 20.
    const V defaults = {15, 0, 5, 4, 1, 0, 1, 20};
    struct Case {
        std::string text;
        V values;
    } cases[] = {
        {DEFAULT_PARAMS, defaults},
        {"01111 0 0101 0100 1 00 1 010100", defaults},  // no trailing blank
        {"01111,0,0101,0100,1,00,1,010100,", defaults},  // separators are skipped unread
        {"01111X0X0101X0100X1X00X1X010100X", defaults},
        {"11111 1 1111 1111 1 11 1 111111", {31, 1, 15, 15, 1, 3, 1, 63}},
        {"1", {16, 0, 0, 0, 0, 0, 0, 0}},  // missing characters count as '0'
        {"", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"01111 0 01", {15, 0, 4, 0, 0, 0, 0, 0}},
        {"2aZ11 1 ????", {3, 1, 0, 0, 0, 0, 0, 0}},  // only '1' sets a bit
    };
    for (const Case& c : cases) {
        ParamSet p(c.text);
        EXPECT_EQ(valuesOf(p), c.values) << c.text;
        EXPECT_EQ(p.bits.size(), 24u);
    }
}

TEST(Params, ParseReadsNothingBeyondTheText) {
    // The text ends inside a field; the bytes after it in memory must not be read as '1'.
    const std::string memory = "01111 0 0101 01111111111111111111111";
    // The text stops after "01" of the fourth group, so that group reads as 0100 = 4.
    ParamSet p(std::string_view(memory).substr(0, 15));
    EXPECT_EQ(valuesOf(p), (std::vector<uint16_t>{15, 0, 5, 4, 0, 0, 0, 0}));
}

TEST(Params, PrintReversesEachGroup) {
    ParamSet p(DEFAULT_PARAMS);
    // Each group is printed last bit first with a blank after it, so 15 comes out as "11110".
    EXPECT_EQ(p.toText(), "11110 0 1010 0010 1 00 1 001010 ");
    ParamSet d(DEFAULT_PARAMS);
    EXPECT_TRUE(d.setDefaults());
    const std::string text = d.toText();
    EXPECT_EQ(text, "01000 1 0101 0100 1 00 1 010100 ");
    ParamSet back(text);
    EXPECT_EQ(valuesOf(back), (std::vector<uint16_t>{8, 1, 5, 4, 1, 0, 1, 20}));
    ParamSet cleared;
    EXPECT_EQ(cleared.toText(), "00000 0 0000 0000 0 00 0 000000 ");
}

TEST(Params, NullTextChangesNothing) {
    ParamSet p(DEFAULT_PARAMS);
    p.parse(static_cast<const char*>(nullptr));
    EXPECT_EQ(valuesOf(p), (std::vector<uint16_t>{15, 0, 5, 4, 1, 0, 1, 20}));
}

TEST(Params, AccessorsAndWeights) {
    ParamSet p(DEFAULT_PARAMS);
    EXPECT_EQ(p.value(1), 15);
    EXPECT_FALSE(p.enabled(2));
    EXPECT_TRUE(p.enabled(3));
    EXPECT_EQ(p.value(9), 0);  // no such field
    EXPECT_EQ(p.value(1000), 0);
    EXPECT_EQ(ParamSet::slotCount(), 9u);
    // A freshly parsed set is not consistent until bitWeights succeeds.
    EXPECT_FALSE(p.isConsistent());
    EXPECT_TRUE(p.bitWeights());
    EXPECT_TRUE(p.isConsistent());
    ParamSet d;
    d.setDefaults();
    ASSERT_EQ(p.weights.size(), 24u);
    // Each weight is 1.0 exactly where the default set has its bit on.
    for (size_t i = 0; i < 24; ++i) EXPECT_EQ(p.weights[i], d.bits[i] ? 1.0 : 0.0) << i;
    // clear empties both vectors; value then reads 0.
    p.clear();
    EXPECT_TRUE(p.bits.empty());
    EXPECT_TRUE(p.weights.empty());
    EXPECT_EQ(p.value(1), 0);
}
