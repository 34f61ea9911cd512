// What a piece of test code writes to standard output, line by line.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace quoril::test {

inline std::vector<std::string> capturedLines(const std::function<void()>& calls) {
    testing::internal::CaptureStdout();
    calls();
    std::vector<std::string> lines;
    std::istringstream in(testing::internal::GetCapturedStdout());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

} // namespace quoril::test
