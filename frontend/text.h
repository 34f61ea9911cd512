// Text helpers of the command parsers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quoril {

// The text without leading and trailing blanks, tabs, vertical tabs, carriage returns and newlines.
std::string trimText(std::string_view text);

// The integers of the runs of characters outside the separator set, read the way strtoll reads
// a decimal (leading white space, a sign, the digits; the rest of the run ignored; out-of-range
// values saturate). Stops at the first run that does not begin with a number.
std::vector<int64_t> splitIntegers(std::string_view text, std::string_view separators);

// The text after the last '/', or the whole path when it has none.
std::string baseName(std::string_view path);

void sleepMicros(int32_t micros);

} // namespace quoril
