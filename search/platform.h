// The few operating-system services the search needs: worker threads with a deep stack, binding of
// workers to NUMA nodes, and large aligned memory blocks for the transposition table. Linux in
// platform.cpp, Windows in platform_windows.cpp; the parts that only read data are shared.
#pragma once

#ifndef _WIN32
#include <pthread.h>
#endif

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quoril {

// The search recurses a few hundred plies deep with sizeable frames.
constexpr size_t WORKER_STACK_BYTES = size_t(8) << 20;

// One joinable thread with a WORKER_STACK_BYTES stack. The per-worker handshake around it uses
// std::mutex and std::condition_variable directly.
class NativeThread {
public:
    NativeThread() = default;
    NativeThread(const NativeThread&) = delete;
    NativeThread& operator=(const NativeThread&) = delete;
    ~NativeThread() { join(); }

    // Runs body on a new thread (joining a previous one first); throws std::system_error when
    // the system refuses a thread.
    void start(std::function<void()> body);
    void join();
    bool joinable() const { return running; }

private:
#ifdef _WIN32
    void* handle = nullptr;  // the thread's HANDLE
#else
    pthread_t handle{};
#endif
    bool running = false;
};

// --- NUMA nodes --------------------------------------------------------------------------------

struct NumaNode {
    int id;                 // the N of /sys/devices/system/node/nodeN
    std::vector<int> cpus;  // its logical CPUs
};

struct NumaTopology {
    std::vector<NumaNode> nodes;  // ascending id
    uint32_t cores = 0;           // physical cores
    uint32_t threads = 0;         // hardware threads: 2 for a core with siblings, else 1
};

// "0-3,8,10-11" -> 0 1 2 3 8 10 11. Parsing stops at the first malformed item.
std::vector<int> parseCpuList(std::string_view text);

// Reads nodes from <root>/node and cores from <root>/cpu/cpuN/topology; root is normally
// "/sys/devices/system". Whatever is missing stays empty or 0.
NumaTopology readNumaTopology(const std::string& root = "/sys/devices/system");

// Worker index -> node position: each node (cores / nodes) times in node order, then one entry
// per further hardware thread, the nodes taken in turn. No node gives an empty list.
std::vector<int> buildNodeList(uint32_t nodes, uint32_t cores, uint32_t threads);

// Position in topology.nodes for a worker index, or -1 when the worker stays unbound.
int chooseNodeFor(size_t index, const NumaTopology& topology);

// Windows: nodes, cores and hardware threads from the records GetLogicalProcessorInformationEx
// fills (a relationship word, a size word, then the relationship's data). Nodes keep their
// numbers; a walk stops at a record of size 0 or one that runs past the length.
NumaTopology parseProcessorInformation(const uint8_t* records, size_t length);

// The NUMA node id for a worker index on this machine, or -1 for none.
int chooseProcessorGroup(size_t index);

// Binds the calling thread to the CPUs of the node chosen for the index that the process may
// use; leaves it unbound when anything is missing.
void bindToProcessorGroup(size_t index);

// --- Table memory ------------------------------------------------------------------------------

struct MemoryBlock {
    void* base = nullptr;
    size_t bytes = 0;         // mapped length, what release gives back
    bool largePages = false;  // large pages were asked for and granted (Linux: advised)
};

// Linux: the huge-page size the kernel offers for anonymous memory (transparent huge pages), or 0.
// Windows: the large-page size when the process holds the lock-memory privilege, else 0.
size_t largePageSize();

// Zero-filled anonymous memory of at least the given size, on a huge-page boundary with huge
// pages requested (when they are offered) over every huge page the size fills, else on ordinary
// pages. base is null on failure.
MemoryBlock allocateLargeBlock(size_t bytes);
void releaseLargeBlock(MemoryBlock& block);

// The memory limit of a Linux control group (a container's, or a service's) and the room left
// under it, in bytes; 0 for none, or for a room that cannot be told (a group at its limit has a
// room of 1).
struct GroupMemory {
    uint64_t limit = 0;
    uint64_t room = 0;
};

// The group's limit as the lowest along the process's group path (a parent's limit binds its
// children), and the least room left along it. selfGroups is the text of /proc/self/cgroup;
// root is normally "/sys/fs/cgroup", where the unified hierarchy (memory.max, memory.current) or
// the memory controller's own (memory/memory.limit_in_bytes, memory.usage_in_bytes) is mounted.
// A group path that is not under the mount (a container sees its own group as the root) is read
// from the mount's root. Whatever is missing or unlimited gives no limit.
GroupMemory readGroupMemory(const std::string& root, const std::string& selfGroups);

// The machine's physical memory in bytes, as far as this process may use it: on Linux the smaller
// of sysconf's figure and the process's group limit; on Windows GlobalMemoryStatusEx. 0 when the
// system does not tell. Read once.
uint64_t physicalMemoryBytes();

// Bytes of physical memory the machine has free for a process now (Linux: MemAvailable, and no
// more than the room under the group limit; Windows: the available physical memory), or 0 when
// that cannot be told.
uint64_t availableMemory();

// A block is supplied at once only while it takes at most this share of the memory the machine
// has free: the other engine of a match may do the same, and the rest is the system's.
constexpr uint64_t SUPPLY_FREE_SHARE = 4;

// Supplies every page of the block now, one write a page, so that no search later waits for the
// system to supply them (zeroed, and on Linux perhaps compacted into huge pages) against its
// clock. A block larger than a SUPPLY_FREE_SHARE-th of the memory the machine has free is left to
// be supplied as it is used: supplied at once, such a block could push the machine into reclaim,
// stalling every program on it, or into its out-of-memory killer; on Linux it then keeps to
// ordinary pages, whose faults cost a search microseconds, not the milliseconds of a huge page
// the kernel must compact memory for. True when supplied.
bool supplyPages(MemoryBlock& block);

// --- Standard streams --------------------------------------------------------------------------

// Called once at start: a manager that closes its end of a pipe must not end the engine before
// its database is saved (Linux: SIGPIPE ignored; Windows has no such signal), and on Windows the
// standard streams carry the protocol's bytes unchanged (no CRLF translation, no Ctrl-Z end).
void prepareProcessStreams();

} // namespace quoril
