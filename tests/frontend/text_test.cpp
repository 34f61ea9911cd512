/*
 * Checks the text helpers on tables of inputs. trimText strips blanks, tabs, carriage returns,
 * line feeds and vertical tabs at both ends, but keeps form feeds and inner characters, NUL
 * included. splitIntegers skips empty fields and leading blanks, keeps a field's leading digits,
 * stops at the first field that does not begin with a number, and saturates to the int64 range.
 * baseName splits only at '/'.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/text.h"

using namespace quoril;

TEST(Text, TrimText) {
    struct Case {
        std::string text, trimmed;
    } cases[] = {
        {" \t PLAY 7,7 \r\n", "PLAY 7,7"},
        {"\r\n", ""},
        {"", ""},
        {"\v\v", ""},
        {"\fPLAY\f", "\fPLAY\f"},  // a form feed is not trimmed
        {"A  B", "A  B"},
        {std::string("X\0", 2), std::string("X\0", 2)},
    };
    for (const Case& c : cases) EXPECT_EQ(trimText(c.text), c.trimmed) << c.text;
}

TEST(Text, SplitIntegers) {
    using V = std::vector<int64_t>;
    struct Case {
        std::string text, separators;
        V numbers;
    } cases[] = {
        {"7,7", ",", {7, 7}},
        {",,7,,8,", ",", {7, 8}},
        {"-3,+4", ",", {-3, 4}},
        {"a,1", ",", {}},
        {"99999999999999999999", ",", {INT64_MAX}},
        {"-99999999999999999999", ",", {INT64_MIN}},
        {"9223372036854775807,-9223372036854775808", ",", {INT64_MAX, INT64_MIN}},
        {"9223372036854775808", ",", {INT64_MAX}},
        {" 12 , 13", ",", {12, 13}},
        {"3,x,5", ",", {3}},
        {"3,5x", ",", {3, 5}},
        {"12ab", ",", {12}},
        {"-,5", ",", {}},  // a sign alone is no number
        {"+-5", ",", {}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"15 15", " ,", {15, 15}},
        {"20, 15", " ,", {20, 15}},
        {"\t7", ",", {7}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitIntegers(c.text, c.separators), c.numbers) << c.text;
}

TEST(Text, SplitIntegersReadsOnlyItsText) {
    // A view that ends inside a number must not take the digits that follow in memory.
    const std::string memory = "12,345678";
    // The view is "12,3", so the second number is 3, not 345678.
    EXPECT_EQ(splitIntegers(std::string_view(memory).substr(0, 4), ","), (std::vector<int64_t>{12, 3}));
}

TEST(Text, BaseName) {
    EXPECT_EQ(baseName("a/b/c"), "c");
    EXPECT_EQ(baseName("c"), "c");
    // A trailing slash leaves an empty name, and a backslash is an ordinary character.
    EXPECT_EQ(baseName("a/"), "");
    EXPECT_EQ(baseName("a\\b"), "a\\b");
    EXPECT_EQ(baseName(""), "");
}
