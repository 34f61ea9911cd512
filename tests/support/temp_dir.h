// A fresh folder under the system's temporary folder for a test's files (mkdtemp where there is
// one, so it is the owner's alone).
#pragma once

#ifndef _WIN32
#include <stdlib.h>
#endif

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

namespace quoril::test {

// An empty path when no folder could be made.
inline std::filesystem::path makeTempDir(const std::string& prefix) {
    namespace fs = std::filesystem;
#ifndef _WIN32
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    return mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
#else
    std::mt19937_64 rng(std::random_device{}() ^ uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path p = fs::temp_directory_path() / (prefix + std::to_string(rng() % 1000000000));
        std::error_code ec;
        if (fs::create_directory(p, ec)) return p;
    }
    return fs::path();
#endif
}

} // namespace quoril::test
