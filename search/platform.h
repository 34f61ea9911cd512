// The few operating-system services the search needs: worker threads with a deep stack, binding of
// workers to NUMA nodes, and large aligned memory blocks for the transposition table.
#pragma once

#include <pthread.h>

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
    pthread_t handle{};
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

// The NUMA node id for a worker index on this machine, or -1 for none.
int chooseProcessorGroup(size_t index);

// Binds the calling thread to the CPUs of the node chosen for the index that the process may
// use; leaves it unbound when anything is missing.
void bindToProcessorGroup(size_t index);

// --- Table memory ------------------------------------------------------------------------------

struct MemoryBlock {
    void* base = nullptr;
    size_t bytes = 0;  // mapped length, what release gives back
};

// The huge-page size the kernel offers for anonymous memory (transparent huge pages), or 0.
size_t largePageSize();

// Zero-filled anonymous memory of at least the given size, on a huge-page boundary with huge
// pages requested (when they are offered) over every huge page the size fills, else on ordinary
// pages. base is null on failure.
MemoryBlock allocateLargeBlock(size_t bytes);
void releaseLargeBlock(MemoryBlock& block);

} // namespace quoril
