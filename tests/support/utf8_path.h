// Test paths in UTF-8, the spelling the engine uses for every name: a std::filesystem::path made
// from a narrow string on Windows reads it in the ANSI code page instead.
#pragma once

#include <filesystem>
#include <string>

namespace quoril::test {

inline std::string utf8Of(const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

inline std::filesystem::path pathOfUtf8(const std::string& s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

} // namespace quoril::test
