// The address space a test process holds, for tests that cap it to make an allocation fail.
#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

namespace quoril {

// Virtual memory the process holds now, from /proc.
inline rlim_t currentAddressSpace() {
    std::ifstream in("/proc/self/statm");
    unsigned long long pages = 0;
    in >> pages;
    return rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE));
}

} // namespace quoril

#endif // !_WIN32: Windows has no address-space limit to set
