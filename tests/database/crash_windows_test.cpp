// The database file survives the process being ended at any file call of a load and a save, on
// Windows. There is no fork: the test starts this program again as the child, which runs only the
// disabled child test below with its orders in the environment; the file layer's kill hook ends
// it with TerminateProcess, as abruptly as a crash or a manager's kill. After each end a fresh load,
// as the next start would make it, must give a complete database: the last save that returned, or
// the one the child was making.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/file_calls.h"
#include "tests/database/crash_records.h"
#include "tests/support/temp_dir.h"

using namespace quoril;
using namespace quoril::test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t CHILD_FROM = 3000, CHILD_TO = 3300;

// Starts this program as the child with the given orders; its exit code, or -1 when it could
// not be started.
long runChild(const std::string& path, int64_t killAt, bool noLinks) {
    SetEnvironmentVariableA("QUORIL_CRASH_PATH", path.c_str());
    SetEnvironmentVariableA("QUORIL_CRASH_KILL_AT", std::to_string(killAt).c_str());
    SetEnvironmentVariableA("QUORIL_CRASH_NO_LINKS", noLinks ? "1" : "0");
    wchar_t self[MAX_PATH];
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return -1;
    std::wstring command = L"\"" + std::wstring(self) +
                           L"\" --gtest_filter=DatabaseCrashChild.DISABLED_LoadAddSave "
                           L"--gtest_also_run_disabled_tests";
    // The child's output (its recovery lines, the test report) would clutter this one's.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE null = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = null;
    start.hStdError = null;
    PROCESS_INFORMATION child{};
    const bool started = CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &start, &child);
    CloseHandle(null);
    if (!started) return -1;
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return long(code);
}

} // namespace

// The child: load, add records, save; the file call with the ordered index ends it.
TEST(DatabaseCrashChild, DISABLED_LoadAddSave) {
    const char* path = std::getenv("QUORIL_CRASH_PATH");
    const char* killAt = std::getenv("QUORIL_CRASH_KILL_AT");
    const char* noLinks = std::getenv("QUORIL_CRASH_NO_LINKS");
    ASSERT_TRUE(path && killAt && noLinks);
    filecalls::simulateNoHardLinks(noLinks[0] == '1');
    filecalls::armKill(std::atoll(killAt));
    Database db(path);
    db.load();
    addRecords(db, CHILD_FROM, CHILD_TO);
    const bool saved = db.save();
    db.modified = false;
    std::_Exit(saved ? 0 : 3);
}

TEST(DatabaseCrash, EndedAtEveryFileCallOfALoadAndSave) {
    const fs::path dir = test::makeTempDir("quoril-crash-test-");
    ASSERT_FALSE(dir.empty());
    const std::string path = (dir / "positions.db").string();
    const Snapshot older = snapshotOf({}, 0, 1000);
    const Snapshot last = snapshotOf({}, 0, 3000);  // the last save that returned
    const std::vector<CrashStart> starts = crashStarts(path, older, last);

    std::string summary;
    for (const bool links : {true, false}) {
        for (const CrashStart& start : starts) {
            if (!links && !start.copies) continue;
            const Snapshot after = snapshotOf(start.before, CHILD_FROM, CHILD_TO);
            const std::string name = std::string(start.name) + (links ? "" : ", no hard links");
            int64_t k = 0;
            for (;; ++k) {
                ASSERT_LT(k, 1000) << name << ": the save never got through";
                for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
                start.files();
                const long code = runChild(path, k, !links);
                const bool killed = code == long(filecalls::KILLED_EXIT_CODE);
                ASSERT_TRUE(killed || code == 0) << name << ", call " << k << ": exit code " << code;

                Database found(path);
                testing::internal::CaptureStderr();  // a recovery says so there
                const bool loaded = found.load();
                testing::internal::GetCapturedStderr();
                if (start.before.empty() && !loaded) {
                    EXPECT_TRUE(found.records.empty()) << name << ", call " << k;
                } else {
                    ASSERT_TRUE(loaded) << name << ", ended at call " << k;
                    EXPECT_TRUE(found.isSorted()) << name << ", call " << k;
                    EXPECT_TRUE(sameRecords(found.records, start.before) || sameRecords(found.records, after))
                        << name << ", ended at call " << k << ": " << found.records.size() << " records";
                }
                found.modified = false;  // this check must not write
                if (!killed) {
                    EXPECT_TRUE(sameRecords(found.records, after)) << name;
                    break;
                }
            }
            summary += "  " + name + ": " + std::to_string(k) + "\n";
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    std::printf("kill points per start state:\n%s", summary.c_str());
}

#endif // _WIN32
