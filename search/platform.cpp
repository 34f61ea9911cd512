#include "search/platform.h"

#include <dirent.h>
#ifndef _WIN32
#include <sched.h>
#include <csignal>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <system_error>

namespace quoril {

// --- Threads -----------------------------------------------------------------------------------
#ifndef _WIN32

namespace {

void* threadEntry(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}

} // namespace

void NativeThread::start(std::function<void()> body) {
    join();
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_attr_init");
    rc = pthread_attr_setstacksize(&attr, WORKER_STACK_BYTES);
    auto* arg = new std::function<void()>(std::move(body));
    if (rc == 0) rc = pthread_create(&handle, &attr, threadEntry, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete arg;
        throw std::system_error(rc, std::generic_category(), "pthread_create");
    }
    running = true;
}

void NativeThread::join() {
    if (!running) return;
    pthread_join(handle, nullptr);
    running = false;
}

void prepareProcessStreams() { std::signal(SIGPIPE, SIG_IGN); }

#endif // !_WIN32

// --- NUMA --------------------------------------------------------------------------------------

namespace {

bool readFirstLine(const std::string& path, std::string& line) {
    std::ifstream in(path);
    return in && std::getline(in, line);
}

// Numeric suffixes of the entries of dir named prefix<N>, ascending.
std::vector<int> numberedEntries(const std::string& dir, std::string_view prefix) {
    std::vector<int> ids;
    DIR* d = opendir(dir.c_str());
    if (!d) return ids;
    while (const dirent* e = readdir(d)) {
        std::string_view name(e->d_name);
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
        std::string_view digits = name.substr(prefix.size());
        if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        int n = 0;
        for (char c : digits) n = n * 10 + (c - '0');
        ids.push_back(n);
    }
    closedir(d);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Reads a bounded non-negative decimal; false when there are no digits.
bool readNumber(std::string_view text, size_t& pos, int& out) {
    const size_t start = pos;
    long long v = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        v = v * 10 + (text[pos] - '0');
        if (v > 1 << 20) return false;  // no machine has that many CPUs; a garbled file
        ++pos;
    }
    out = int(v);
    return pos > start;
}

} // namespace

std::vector<int> parseCpuList(std::string_view text) {
    std::vector<int> cpus;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    size_t pos = 0;
    while (pos < text.size()) {
        int first = 0, last = 0;
        if (!readNumber(text, pos, first)) break;
        last = first;
        if (pos < text.size() && text[pos] == '-') {
            ++pos;
            if (!readNumber(text, pos, last) || last < first) break;
        }
        for (int c = first; c <= last; ++c) cpus.push_back(c);
        if (pos < text.size()) {
            if (text[pos] != ',') break;
            ++pos;
        }
    }
    return cpus;
}

NumaTopology readNumaTopology(const std::string& root) {
    NumaTopology topology;
    const std::string nodeDir = root + "/node";
    for (int id : numberedEntries(nodeDir, "node")) {
        std::string line;
        if (!readFirstLine(nodeDir + "/node" + std::to_string(id) + "/cpulist", line)) continue;
        topology.nodes.push_back({id, parseCpuList(line)});
    }
    // A core is identified by its sibling list; offline CPUs have no topology and do not count.
    std::set<std::vector<int>> cores;
    const std::string cpuDir = root + "/cpu";
    for (int id : numberedEntries(cpuDir, "cpu")) {
        std::string line;
        if (!readFirstLine(cpuDir + "/cpu" + std::to_string(id) + "/topology/thread_siblings_list", line)) continue;
        std::vector<int> siblings = parseCpuList(line);
        if (siblings.empty()) continue;
        if (cores.insert(siblings).second) {
            ++topology.cores;
            topology.threads += siblings.size() > 1 ? 2 : 1;
        }
    }
    return topology;
}

std::vector<int> buildNodeList(uint32_t nodes, uint32_t cores, uint32_t threads) {
    std::vector<int> list;
    if (nodes == 0) return list;
    for (uint32_t n = 0; n < nodes; ++n)
        for (uint32_t i = 0; i < cores / nodes; ++i) list.push_back(int(n));
    for (uint32_t t = 0; threads > cores && t < threads - cores; ++t) list.push_back(int(t % nodes));
    return list;
}

int chooseNodeFor(size_t index, const NumaTopology& topology) {
    const std::vector<int> list = buildNodeList(uint32_t(topology.nodes.size()), topology.cores, topology.threads);
    return index < list.size() ? list[index] : -1;
}

NumaTopology parseProcessorInformation(const uint8_t* records, size_t length) {
    constexpr uint32_t RELATION_CORE = 0, RELATION_NODE = 1;
    auto word = [records](size_t at) {
        return uint32_t(records[at]) | uint32_t(records[at + 1]) << 8 | uint32_t(records[at + 2]) << 16 |
               uint32_t(records[at + 3]) << 24;
    };
    NumaTopology topology;
    for (size_t at = 0; at + 8 <= length;) {
        const uint32_t relation = word(at);
        const uint32_t size = word(at + 4);
        if (size == 0 || size > length - at) break;
        if (relation == RELATION_NODE && size >= 12) {
            topology.nodes.push_back({int(word(at + 8)), {}});
        } else if (relation == RELATION_CORE && size >= 9) {
            ++topology.cores;
            topology.threads += records[at + 8] == 1 ? 2 : 1;  // the flags byte: 1 for two threads
        }
        at += size;
    }
    return topology;
}

// --- Group memory limits -----------------------------------------------------------------------

namespace {

// A byte count on the first line of a group file; false for "max", a missing file or anything
// that is not a number.
bool readBytes(const std::string& path, uint64_t& bytes) {
    std::string line;
    if (!readFirstLine(path, line)) return false;
    const char* end = line.data() + line.size();
    const auto [at, error] = std::from_chars(line.data(), end, bytes);
    return error == std::errc() && at == end;
}

// Folds the limits of one hierarchy into found (its room UINT64_MAX while none is known): every
// level of the group's path from the group up to the mount's root, each level that exists and
// names a limit.
void foldHierarchy(const std::string& mount, std::string path, const char* limitFile, const char* usageFile,
                   GroupMemory& found) {
    if (path.empty() || path[0] != '/') path = "/" + path;
    for (;;) {
        const std::string dir = mount + (path == "/" ? "" : path);
        uint64_t limit = 0;
        if (readBytes(dir + "/" + limitFile, limit) && limit > 0) {
            uint64_t usage = 0;
            const bool used = readBytes(dir + "/" + usageFile, usage);
            if (found.limit == 0 || limit < found.limit) found.limit = limit;
            if (used) found.room = std::min(found.room, usage < limit ? limit - usage : 0);
        }
        if (path == "/") break;
        const size_t slash = path.find_last_of('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
}

} // namespace

GroupMemory readGroupMemory(const std::string& root, const std::string& selfGroups) {
    GroupMemory found{0, UINT64_MAX};
    size_t begin = 0;
    while (begin < selfGroups.size()) {
        size_t end = selfGroups.find('\n', begin);
        if (end == std::string::npos) end = selfGroups.size();
        const std::string line = selfGroups.substr(begin, end - begin);
        begin = end + 1;
        // id:controllers:path, the path itself may hold colons.
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string id = line.substr(0, first), controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (id == "0" && controllers.empty()) {
            foldHierarchy(root, path, "memory.max", "memory.current", found);
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            foldHierarchy(root + "/memory", path, "memory.limit_in_bytes", "memory.usage_in_bytes", found);
        }
    }
    // A room is only known under a limit; a group at its limit has a byte, so that no room stays
    // apart from a room that cannot be told.
    if (found.limit == 0 || found.room == UINT64_MAX) found.room = 0;
    else if (found.room == 0) found.room = 1;
    return found;
}

// --- Table memory ------------------------------------------------------------------------------

bool supplyPages(MemoryBlock& block) {
    if (!block.base) return false;
    const uint64_t free = availableMemory();
    if (free != 0 && block.bytes > free / SUPPLY_FREE_SHARE) {
#ifndef _WIN32
        // Left to come in as the search touches it, and then in ordinary pages: a huge page
        // faulted in the middle of a search waits while the kernel compacts memory for it, and
        // the first moves over such a table took seconds past their turn.
        madvise(block.base, block.bytes, MADV_NOHUGEPAGE);
        block.largePages = false;
#endif
        return false;
    }
    // The smallest page of both systems: a write to each supplies it, or the large page that
    // holds it.
    constexpr size_t PAGE_BYTES = 4096;
    volatile char* const bytes = static_cast<volatile char*>(block.base);
    for (size_t at = 0; at < block.bytes; at += PAGE_BYTES) bytes[at] = 0;
    return true;
}

#ifndef _WIN32

int chooseProcessorGroup(size_t index) {
    const NumaTopology topology = readNumaTopology();
    const int position = chooseNodeFor(index, topology);
    return position < 0 ? -1 : topology.nodes[size_t(position)].id;
}

void bindToProcessorGroup(size_t index) {
    const NumaTopology topology = readNumaTopology();
    const int position = chooseNodeFor(index, topology);
    if (position < 0) return;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // The main thread's mask is the process's: a worker must not leave the CPUs it was given.
    if (sched_getaffinity(getpid(), sizeof allowed, &allowed) != 0) return;
    cpu_set_t wanted;
    CPU_ZERO(&wanted);
    for (int cpu : topology.nodes[size_t(position)].cpus)
        if (cpu < CPU_SETSIZE && CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &wanted);
    if (CPU_COUNT(&wanted) == 0) return;
    pthread_setaffinity_np(pthread_self(), sizeof wanted, &wanted);
}

// --- Table memory ------------------------------------------------------------------------------

size_t largePageSize() {
    std::string enabled;
    if (!readFirstLine("/sys/kernel/mm/transparent_hugepage/enabled", enabled)) return 0;
    if (enabled.find("[never]") != std::string::npos) return 0;
    std::string text;
    if (readFirstLine("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", text) && text.size() <= 12) {
        uint64_t v = 0;
        for (char c : text) {
            if (c < '0' || c > '9') break;
            v = v * 10 + uint64_t(c - '0');
        }
        // Trust only a sane power of two (4 KiB to 1 GiB).
        if (v >= 4096 && v <= (uint64_t(1) << 30) && (v & (v - 1)) == 0) return size_t(v);
    }
    return size_t(2) << 20;
}

namespace {

void* mapAnonymous(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

} // namespace

MemoryBlock allocateLargeBlock(size_t bytes) {
    MemoryBlock block;
    if (bytes == 0) return block;
    const size_t huge = largePageSize();
    if (huge != 0 && bytes >= huge && bytes <= SIZE_MAX - 2 * huge) {
        const size_t rounded = (bytes + huge - 1) / huge * huge;
        // Map one huge page more, then cut the ends so the block starts on a huge-page boundary.
        if (auto* raw = static_cast<char*>(mapAnonymous(rounded + huge))) {
            const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + huge - 1) / huge * huge;
            char* aligned = reinterpret_cast<char*>(start);
            const size_t head = size_t(aligned - raw);
            const size_t tail = huge - head;
            if (head) munmap(raw, head);
            if (tail) munmap(aligned + rounded, tail);
            // Only over the huge pages the block fills: a partly used last one would cost its
            // whole size in memory. A refusal still leaves ordinary pages.
            block.largePages = madvise(aligned, bytes / huge * huge, MADV_HUGEPAGE) == 0;
            block.base = aligned;
            block.bytes = rounded;
            return block;
        }
    }
    if (void* p = mapAnonymous(bytes)) {
        block.base = p;
        block.bytes = bytes;
    }
    return block;
}

void releaseLargeBlock(MemoryBlock& block) {
    if (block.base) munmap(block.base, block.bytes);
    block = MemoryBlock{};
}

namespace {

GroupMemory ownGroupMemory() {
    std::ifstream in("/proc/self/cgroup");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return readGroupMemory("/sys/fs/cgroup", text);
}

// The smaller of two byte counts of which 0 means unknown.
uint64_t lesserKnown(uint64_t a, uint64_t b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

} // namespace

uint64_t physicalMemoryBytes() {
    // A container's limit is the machine as far as this process goes: past it the group's
    // out-of-memory killer ends the engine.
    static const uint64_t bytes = [] {
        const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
        const uint64_t machine = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : uint64_t(0);
        return lesserKnown(machine, ownGroupMemory().limit);
    }();
    return bytes;
}

uint64_t availableMemory() {
    uint64_t free = 0;
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    std::string unit;
    while (in >> key >> kib >> unit)
        if (key == "MemAvailable:") {
            free = kib * 1024;
            break;
        }
    return lesserKnown(free, ownGroupMemory().room);
}

#endif // !_WIN32

} // namespace quoril
