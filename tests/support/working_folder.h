// Runs a stretch of a test in another working folder (recovery files of the database land in
// the working folder), and goes back when it ends.
#pragma once

#include <filesystem>

namespace quoril::test {

struct WorkingFolder {
    std::filesystem::path before;
    explicit WorkingFolder(const std::filesystem::path& folder) : before(std::filesystem::current_path()) {
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(before); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;
};

} // namespace quoril::test
