// The platform layer on Windows: threads with a deep stack, NUMA binding through the processor-group
// functions (looked up by name, since older kernels lack them), and table memory from VirtualAlloc,
// on large pages when the account may lock memory.
#ifdef _WIN32

#include "search/platform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <cstdio>
#include <memory>
#include <system_error>

namespace quoril {

namespace {

// A kernel32 function by name, or null when this Windows lacks it.
template <class F>
F kernelFunction(const char* name) {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return nullptr;
    // void (*)() converts to any function type without a cast warning.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, name)));
}

unsigned __stdcall threadEntry(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return 0;
}

} // namespace

// --- Threads -----------------------------------------------------------------------------------

void NativeThread::start(std::function<void()> body) {
    join();
    auto* arg = new std::function<void()>(std::move(body));
    // _beginthreadex rather than CreateThread: the thread uses the C runtime.
    const uintptr_t h = _beginthreadex(nullptr, unsigned(WORKER_STACK_BYTES), threadEntry, arg,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == 0) {
        const int err = errno;
        delete arg;
        throw std::system_error(err, std::generic_category(), "_beginthreadex");
    }
    handle = reinterpret_cast<void*>(h);
    running = true;
}

void NativeThread::join() {
    if (!running) return;
    WaitForSingleObject(static_cast<HANDLE>(handle), INFINITE);
    CloseHandle(static_cast<HANDLE>(handle));
    handle = nullptr;
    running = false;
}

// --- NUMA --------------------------------------------------------------------------------------

namespace {

using GetProcessorInformationFn = BOOL(WINAPI*)(LOGICAL_PROCESSOR_RELATIONSHIP, void*, DWORD*);
using GetNodeMaskFn = BOOL(WINAPI*)(USHORT, GROUP_AFFINITY*);
using SetGroupAffinityFn = BOOL(WINAPI*)(HANDLE, const GROUP_AFFINITY*, GROUP_AFFINITY*);

// The machine's nodes and cores; empty when the function is missing or fails.
NumaTopology readWindowsTopology() {
    const auto getInformation = kernelFunction<GetProcessorInformationFn>("GetLogicalProcessorInformationEx");
    if (!getInformation) return {};
    const auto all = static_cast<LOGICAL_PROCESSOR_RELATIONSHIP>(0xffff);
    DWORD length = 0;
    if (getInformation(all, nullptr, &length) || length == 0) return {};
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[length]);
    if (!buffer || !getInformation(all, buffer.get(), &length)) return {};
    return parseProcessorInformation(buffer.get(), length);
}

} // namespace

int chooseProcessorGroup(size_t index) {
    const NumaTopology topology = readWindowsTopology();
    const int position = chooseNodeFor(index, topology);
    return position < 0 ? -1 : topology.nodes[size_t(position)].id;
}

void bindToProcessorGroup(size_t index) {
    const int node = chooseProcessorGroup(index);
    if (node < 0) return;
    const auto nodeMask = kernelFunction<GetNodeMaskFn>("GetNumaNodeProcessorMaskEx");
    const auto setAffinity = kernelFunction<SetGroupAffinityFn>("SetThreadGroupAffinity");
    if (!nodeMask || !setAffinity) return;
    GROUP_AFFINITY affinity{};
    if (nodeMask(USHORT(node), &affinity)) setAffinity(GetCurrentThread(), &affinity, nullptr);
}

// --- Table memory ------------------------------------------------------------------------------

namespace {

size_t grantedLargePageSize() {
    using LargePageMinimumFn = SIZE_T(WINAPI*)();
    const auto minimum = kernelFunction<LargePageMinimumFn>("GetLargePageMinimum");
    if (!minimum) return 0;
    const size_t size = minimum();
    if (size == 0) return 0;

    TOKEN_PRIVILEGES privileges{};
    if (!LookupPrivilegeValueA(nullptr, "SeLockMemoryPrivilege", &privileges.Privileges[0].Luid)) return 0;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return 0;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // The call succeeds even when the account lacks the privilege; the last error tells.
    SetLastError(ERROR_SUCCESS);
    const bool granted = AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
                         GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return granted ? size : 0;
}

} // namespace

size_t largePageSize() {
    // The privilege is the process's for its whole life: ask once.
    static const size_t size = grantedLargePageSize();
    return size;
}

MemoryBlock allocateLargeBlock(size_t bytes) {
    MemoryBlock block;
    if (bytes == 0) return block;
    const size_t large = largePageSize();
    if (large != 0 && bytes <= SIZE_MAX - large) {
        const size_t rounded = (bytes + large - 1) / large * large;
        if (void* p = VirtualAlloc(nullptr, rounded, MEM_RESERVE | MEM_COMMIT | MEM_LARGE_PAGES, PAGE_READWRITE)) {
            block.base = p;
            block.bytes = rounded;
            block.largePages = true;
            return block;
        }
    }
    // Ordinary pages: committed memory reads as zero and starts on a page boundary.
    if (void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)) {
        block.base = p;
        block.bytes = bytes;
    }
    return block;
}

void releaseLargeBlock(MemoryBlock& block) {
    if (block.base) VirtualFree(block.base, 0, MEM_RELEASE);
    block = MemoryBlock{};
}

uint64_t physicalMemoryBytes() {
    static const uint64_t bytes = [] {
        MEMORYSTATUSEX status{};
        status.dwLength = sizeof status;
        return GlobalMemoryStatusEx(&status) ? uint64_t(status.ullTotalPhys) : uint64_t(0);
    }();
    return bytes;
}

uint64_t availableMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? uint64_t(status.ullAvailPhys) : 0;
}

// --- Standard streams --------------------------------------------------------------------------

void prepareProcessStreams() {
    // A write to a closed pipe fails with an error and raises nothing, so there is nothing to
    // ignore; the streams only need to carry bytes as they are.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

} // namespace quoril

#endif // _WIN32
