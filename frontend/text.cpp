/*
 * Text helpers for the command parsers: trimming, splitting a line into integers, taking a path's
 * last part, and sleeping. splitIntegers cuts the text into runs between separators and passes
 * each run to readInteger. readInteger reads a run the way strtoll reads a decimal, but it
 * saturates instead of reporting a range error.
 */
#include "frontend/text.h"

#include <chrono>
#include <thread>

namespace quoril {

namespace {

constexpr std::string_view TRIMMED = " \t\v\r\n";
// The white space strtoll skips; unlike TRIMMED it includes form feed.
constexpr std::string_view STRTOLL_SPACE = " \t\n\v\f\r";

// One run read as a decimal; false when it does not begin with a number.
bool readInteger(std::string_view token, int64_t& out) {
    size_t i = 0;
    while (i < token.size() && STRTOLL_SPACE.find(token[i]) != std::string_view::npos) ++i;
    bool negative = false;
    // Only '-' makes the value negative; a '+' is consumed as well.
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    if (i >= token.size() || token[i] < '0' || token[i] > '9') return false;
    // The magnitude saturates at 2^63, enough for both ends of the range.
    constexpr uint64_t LIMIT = uint64_t(1) << 63;
    uint64_t magnitude = 0;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
        const uint64_t digit = uint64_t(token[i] - '0');
        // Comparing with (LIMIT - digit) / 10 before multiplying keeps the product from wrapping:
        // once a step would pass 2^63 the magnitude stays at LIMIT.
        magnitude = magnitude > (LIMIT - digit) / 10 ? LIMIT : magnitude * 10 + digit;
    }
    if (negative)
        out = magnitude >= LIMIT ? INT64_MIN : -int64_t(magnitude);
    else
        out = magnitude >= LIMIT ? INT64_MAX : int64_t(magnitude);
    return true;
}

} // namespace

std::string trimText(std::string_view text) {
    const size_t first = text.find_first_not_of(TRIMMED);
    // An empty or all-blank text returns here, before the substring arithmetic.
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(TRIMMED);
    return std::string(text.substr(first, last - first + 1));
}

std::vector<int64_t> splitIntegers(std::string_view text, std::string_view separators) {
    std::vector<int64_t> numbers;
    size_t pos = 0;
    while (true) {
        // Runs of separators are skipped, so "3,,4" gives 3 and 4; an empty separator set makes
        // the rest of the text one run.
        const size_t begin = text.find_first_not_of(separators, pos);
        if (begin == std::string_view::npos) break;
        size_t end = text.find_first_of(separators, begin);
        if (end == std::string_view::npos) end = text.size();
        int64_t v = 0;
        // A run that does not begin with a number ends the scan, so "2,x,5" gives only 2.
        if (!readInteger(text.substr(begin, end - begin), v)) break;
        numbers.push_back(v);
        pos = end;
    }
    return numbers;
}

std::string baseName(std::string_view path) {
    const size_t slash = path.rfind('/');
    // Only '/' splits: a backslash stays part of the name.
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void sleepMicros(int32_t micros) {
    // Zero and negative durations return without sleeping.
    if (micros > 0) std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

} // namespace quoril
