/*
 * Tests the platform layer on fixed inputs and on the real machine. The fixed inputs are CPU-list
 * text, sysfs and cgroup trees written to a temporary directory, and Windows processor records
 * built byte by byte. The topology readers fill a NumaTopology whose nodes, cores and threads
 * drive chooseNodeFor, which gives each worker index a node or -1. Large-block allocation and
 * NativeThread start, join, stack size and binding run on the real machine.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "search/platform.h"
#include "tests/support/temp_dir.h"

using namespace quoril;
namespace fs = std::filesystem;

namespace {

// A throw-away directory that holds a fake /sys/devices/system or /sys/fs/cgroup tree.
struct FakeSys {
    fs::path root;
    // Each instance has its own directory, removed with its contents on destruction, so cases in a
    // loop never see each other's files.
    FakeSys() {
        root = test::makeTempDir("quoril-sys-");
    }
    ~FakeSys() { fs::remove_all(root); }
    // Parent directories are made first, since the stream does not create them.
    void write(const std::string& relative, const std::string& text) const {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << text;
    }
};

} // namespace

TEST(Platform, ParseCpuList) {
    struct Case {
        const char* text;
        std::vector<int> cpus;
    } cases[] = {
        {"0-3,8,10-11\n", {0, 1, 2, 3, 8, 10, 11}},
        {"5", {5}},
        {"", {}},
        {"\n", {}},
        {"0-3,x", {0, 1, 2, 3}},  // stops at the first malformed item
        {"3-1", {}},
        {"0-", {}},
        {"-2", {}},
        {"1,,2", {1}},
        {"99999999999", {}},
    };
    // Items are numbers or low-high ranges joined by commas. Parsing stops at the first unreadable
    // item and keeps what came before, so "1,,2" gives only 1.
    for (const Case& c : cases) EXPECT_EQ(parseCpuList(c.text), c.cpus) << c.text;
}

TEST(Platform, BuildNodeList) {
    // One entry per core, node by node (8 of 0, then 8 of 1), then one per extra hardware thread,
    // alternating nodes.
    std::vector<int> twoNodes(8, 0);
    twoNodes.insert(twoNodes.end(), 8, 1);
    for (int i = 0; i < 16; ++i) twoNodes.push_back(i % 2);
    struct Case {
        const char* what;
        uint32_t nodes, cores, threads;
        std::vector<int> list;
    } cases[] = {
        {"2 nodes of 8 two-thread cores", 2, 16, 32, twoNodes},
        {"no node reported", 0, 8, 16, {}},
        {"one node without SMT", 1, 4, 4, {0, 0, 0, 0}},
        {"cores not divisible by nodes", 3, 8, 8, {0, 0, 1, 1, 2, 2}},
        {"more nodes than cores", 4, 2, 4, {0, 1}},
        {"fewer threads than cores", 2, 4, 2, {0, 0, 1, 1}},
        {"nothing at all", 0, 0, 0, {}},
    };
    // 8 cores over 3 nodes gives 2 per node and leaves two cores out. When threads do not exceed
    // cores, no extra entries come.
    for (const Case& c : cases) EXPECT_EQ(buildNodeList(c.nodes, c.cores, c.threads), c.list) << c.what;
}

TEST(Platform, ReadsTopologyFromSysfs) {
    FakeSys sys;
    sys.write("node/node0/cpulist", "0-3\n");
    sys.write("node/node1/cpulist", "4-7\n");
    sys.write("node/possible", "0-1\n");  // not a node directory
    // Four cores of two threads each: CPUs 0/1, 2/3, 4/5 and 6/7 are siblings.
    for (int cpu = 0; cpu < 8; ++cpu) {
        // Clearing the low bit pairs each CPU with its even-numbered sibling.
        const int first = cpu & ~1;
        sys.write("cpu/cpu" + std::to_string(cpu) + "/topology/thread_siblings_list",
                  std::to_string(first) + "-" + std::to_string(first + 1) + "\n");
    }
    // Neither cpu8, which has no topology, nor cpufreq may add to the counts of 4 cores and 8
    // threads.
    sys.write("cpu/cpu8/online", "0\n");  // offline: no topology
    sys.write("cpu/cpufreq/x", "");

    const NumaTopology t = readNumaTopology(sys.root.string());
    ASSERT_EQ(t.nodes.size(), 2u);
    EXPECT_EQ(t.nodes[1].id, 1);
    EXPECT_EQ(t.nodes[1].cpus, (std::vector<int>{4, 5, 6, 7}));
    EXPECT_EQ(t.cores, 4u);
    EXPECT_EQ(t.threads, 8u);
    // List: 0 0 1 1, then 0 1 0 1.
    const int expected[] = {0, 0, 1, 1, 0, 1, 0, 1, -1, -1, -1, -1};
    // Indexes past the eight entries get -1, no node.
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(chooseNodeFor(i, t), expected[i]) << i;
}

TEST(Platform, GroupMemoryLimitIsTheLowestAlongThePath) {
    const uint64_t GiB = uint64_t(1) << 30;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // relative path, contents
        std::string selfGroups;
        GroupMemory expected;
    };
    // A "0::" line is read under the root itself; a line naming memory is read under root/memory,
    // at its root when the path is absent.
    const std::vector<Case> cases = {
        {"unified hierarchy, the group's own limit",
         {{"box/memory.max", "4294967296\n"}, {"box/memory.current", "1073741824\n"}},
         "0::/box\n", {4 * GiB, 3 * GiB}},
        {"unified, a parent's lower limit binds its child",
         {{"a/memory.max", "2147483648\n"}, {"a/memory.current", "536870912\n"},
          {"a/b/memory.max", "max\n"}, {"a/b/memory.current", "268435456\n"}},
         "0::/a/b\n", {2 * GiB, GiB + GiB / 2}},
        {"unified, no limit anywhere", {{"x/memory.max", "max\n"}, {"memory.max", "max\n"}}, "0::/x\n", {}},
        {"memory controller among others, the path not under the mount: its root is the group",
         {{"memory/memory.limit_in_bytes", "3221225472\n"}, {"memory/memory.usage_in_bytes", "1073741824\n"}},
         "5:cpu,cpuacct:/gone\n4:memory:/process/abc\n0::/\n", {3 * GiB, 2 * GiB}},
        {"memory controller, unlimited (the page counter's largest value)",
         {{"memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         "4:memory:/\n", {9223372036854771712ull, 0}},
        {"a group over its limit has no room, whatever its parent has",
         {{"a/memory.max", "8589934592\n"}, {"a/memory.current", "1073741824\n"},
          {"a/b/memory.max", "1073741824\n"}, {"a/b/memory.current", "1073745920\n"}},
         "0::/a/b\n", {GiB, 1}},
        {"a limit without its usage: no room told",
         {{"memory/m/memory.limit_in_bytes", "1073741824\n"}}, "3:memory:/m\n", {GiB, 0}},
        {"a malformed or oversized figure is no limit",
         {{"p/memory.max", "12abc\n"}, {"q/memory.max", "999999999999999999999\n"}, {"memory.max", "\n"}},
         "0::/p\n0::/q\n", {}},
        {"no group file text", {{"memory.max", "1073741824\n"}}, "", {}},
        {"only hierarchies without memory", {{"memory.max", "1073741824\n"}}, "2:cpuset:/\n1:name=systemd:/\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSys sys;
        for (const auto& [path, text] : c.files) sys.write(path, text);
        const GroupMemory got = readGroupMemory(sys.root.string(), c.selfGroups);
        // limit is the lowest along the path, and room is the binding limit minus its usage: 2 GiB
        // less 0.5 GiB gives 1.5 GiB. Room is 0 when no usage is read, so an over-limit group
        // reports 1.
        EXPECT_EQ(got.limit, c.expected.limit);
        EXPECT_EQ(got.room, c.expected.room);
    }
    // The machine's figure is never above what sysconf or the system reports.
    EXPECT_GT(physicalMemoryBytes(), 0u);
}

TEST(Platform, MissingSysfsLeavesEveryWorkerUnbound) {
    // A root that does not exist gives an empty topology, and every index maps to -1.
    const NumaTopology t = readNumaTopology("/nonexistent/quoril");
    EXPECT_TRUE(t.nodes.empty());
    EXPECT_EQ(t.cores, 0u);
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(chooseNodeFor(i, t), -1);
}

// Records as GetLogicalProcessorInformationEx writes them: relationship, size, then the data (a
// node's number; a core's flags byte, 1 for two hardware threads).
std::vector<uint8_t> nodeRecord(uint32_t number) {
    // Relationship 1 is a NUMA node; only the low byte of the number is set.
    std::vector<uint8_t> r(80, 0);
    r[0] = 1;
    r[4] = 80;
    r[8] = uint8_t(number);
    return r;
}

std::vector<uint8_t> coreRecord(bool twoThreads) {
    // Relationship 0 is a core; flags 1 counts two threads, 0 counts one.
    std::vector<uint8_t> r(48, 0);
    r[4] = 48;
    r[8] = twoThreads ? 1 : 0;
    return r;
}

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(Platform, ParseProcessorInformation) {
    std::vector<uint8_t> cache(32, 0);  // a relationship that counts nothing
    cache[0] = 2;
    cache[4] = 32;
    std::vector<uint8_t> zeroSize = coreRecord(true);
    // A size of 0 must end the walk rather than repeat the same record.
    zeroSize[4] = 0;
    // Three SMT cores and one single-thread core give 7 threads; the cache record counts nothing.
    const std::vector<uint8_t> twoNodes = joined({nodeRecord(0), coreRecord(true), coreRecord(true), cache,
                                                  nodeRecord(1), coreRecord(true), coreRecord(false)});
    struct Case {
        const char* what;
        std::vector<uint8_t> records;
        size_t length;
        std::vector<int> nodes;
        uint32_t cores, threads;
    } cases[] = {
        {"two nodes, SMT on three cores", twoNodes, twoNodes.size(), {0, 1}, 4, 7},
        {"a record of size 0 ends the walk", joined({nodeRecord(0), zeroSize, coreRecord(true)}), 200, {0}, 0, 0},
        {"a record past the length is not read", joined({coreRecord(false), nodeRecord(3)}), 48 + 40, {}, 1, 1},
        {"cores without a node", joined({coreRecord(true), coreRecord(true)}), 96, {}, 2, 4},
        {"nothing", {}, 0, {}, 0, 0},
    };
    for (const Case& c : cases) {
        // The length bounds the walk: a node record starting at 48 runs past 88, so only the core
        // is counted.
        const NumaTopology t = parseProcessorInformation(c.records.data(), c.length);
        std::vector<int> ids;
        for (const NumaNode& n : t.nodes) ids.push_back(n.id);
        EXPECT_EQ(ids, c.nodes) << c.what;
        EXPECT_EQ(t.cores, c.cores) << c.what;
        EXPECT_EQ(t.threads, c.threads) << c.what;
    }
    // Two nodes of two cores: 0 0 1 1, then one entry per further thread: 0 1 0.
    const NumaTopology t = parseProcessorInformation(twoNodes.data(), twoNodes.size());
    // Four cores over two nodes give 0 0 1 1, and three extra threads give 0 1 0. Index 7 is past
    // the seven entries.
    const int expected[] = {0, 0, 1, 1, 0, 1, 0, -1};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(chooseNodeFor(i, t), expected[i]) << i;
    // Without a node every worker stays unbound.
    const auto coresOnly = joined({coreRecord(true), coreRecord(true)});
    EXPECT_EQ(chooseNodeFor(0, parseProcessorInformation(coresOnly.data(), coresOnly.size())), -1);
}

TEST(Platform, LargeBlocksAreZeroedAndAligned) {
    for (size_t bytes : {size_t(8192), size_t(3) << 20, size_t(5) << 20}) {
        MemoryBlock b = allocateLargeBlock(bytes);
        ASSERT_NE(b.base, nullptr) << bytes;
        // The block may be larger than asked for, so only a lower bound is checked.
        EXPECT_GE(b.bytes, bytes);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.base) % 4096, 0u);
        const size_t huge = largePageSize();
        // Large-page alignment is required only when the request covers a whole large page.
        if (huge && bytes >= huge) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b.base) % huge, 0u);
        }
        // Large pages only where they are offered: else the ordinary pages of the fallback.
        if (huge == 0) {
            EXPECT_FALSE(b.largePages) << bytes;
        }
        const auto* p = static_cast<const unsigned char*>(b.base);
        // The first, middle and last bytes sample the zeroing.
        EXPECT_EQ(p[0] | p[bytes / 2] | p[bytes - 1], 0);
        std::memset(b.base, 0xab, bytes);  // all of it is writable
        releaseLargeBlock(b);
        EXPECT_EQ(b.base, nullptr);
        EXPECT_EQ(b.bytes, 0u);
    }
    EXPECT_EQ(allocateLargeBlock(0).base, nullptr);
}

TEST(Platform, ConcurrentWorkerThreadHasDeepStackAndHandshake) {
    std::mutex lock;
    std::condition_variable condition;
    bool started = false;
    size_t stackSize = 0;
    NativeThread thread;
    // started and stackSize are read only after the handshake and join, which order the thread's
    // writes before those reads.
    thread.start([&] {
#ifdef _WIN32
        ULONG_PTR low = 0, high = 0;
        GetCurrentThreadStackLimits(&low, &high);
        stackSize = size_t(high - low);  // the reservation
#else
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &stackSize);
            pthread_attr_destroy(&attr);
        }
#endif
        bindToProcessorGroup(9);  // bound or not, the thread works on
        std::lock_guard<std::mutex> guard(lock);
        started = true;
        condition.notify_one();
    });
    EXPECT_TRUE(thread.joinable());
    {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate covers a notify that comes before the wait begins, and spurious wake-ups.
        condition.wait(guard, [&] { return started; });
    }
    thread.join();
    EXPECT_FALSE(thread.joinable());
    // At least, since the system may round the reservation up.
    EXPECT_GE(stackSize, WORKER_STACK_BYTES);
}

#ifdef _WIN32
// A worker is bound to its node's processors when the system gives the node's mask, and stays
// where it was otherwise (Wine gives no mask: the fallback runs there).
TEST(Platform, ConcurrentBindingFollowsTheNodeMask) {
    GROUP_AFFINITY before{}, after{}, node{};
    bool nodeKnown = false;
    NativeThread thread;
    thread.start([&] {
        GetThreadGroupAffinity(GetCurrentThread(), &before);
        const int id = chooseProcessorGroup(0);
        // The node counts as known only if the id is valid, the call succeeds and the mask is
        // non-zero.
        nodeKnown = id >= 0 && GetNumaNodeProcessorMaskEx(USHORT(id), &node) && node.Mask != 0;
        bindToProcessorGroup(0);
        GetThreadGroupAffinity(GetCurrentThread(), &after);
    });
    thread.join();
    std::printf("node mask %s; thread mask %llx before, %llx after\n", nodeKnown ? "given" : "not given",
                (unsigned long long)before.Mask, (unsigned long long)after.Mask);
    if (nodeKnown) {
        EXPECT_EQ(after.Group, node.Group);
        EXPECT_EQ(after.Mask, node.Mask);
    } else {
        EXPECT_EQ(after.Group, before.Group);
        EXPECT_EQ(after.Mask, before.Mask);
    }
}
#endif

TEST(Platform, ConcurrentThreadsJoinOnDestruction) {
    std::atomic<int> ran{0};
    {
        NativeThread threads[4];
        // No join is called; the count being 4 after the block shows that destruction waited for
        // every thread.
        for (auto& t : threads) t.start([&] { ran.fetch_add(1); });
    }
    EXPECT_EQ(ran.load(), 4);
}
