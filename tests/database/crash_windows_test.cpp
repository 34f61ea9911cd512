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

// How a child run ended: its exit code, or the error of CreateProcessW when it never started.
struct ChildEnd {
    bool started = false;
    DWORD code = 0;
};

ChildEnd startChild(const std::string& path, int64_t killAt, bool noLinks) {
    SetEnvironmentVariableA("QUORIL_CRASH_PATH", path.c_str());
    SetEnvironmentVariableA("QUORIL_CRASH_KILL_AT", std::to_string(killAt).c_str());
    SetEnvironmentVariableA("QUORIL_CRASH_NO_LINKS", noLinks ? "1" : "0");
    wchar_t self[MAX_PATH];
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return {false, GetLastError()};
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
    const DWORD error = GetLastError();
    CloseHandle(null);
    if (!started) return {false, error};
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return {true, code};
}

// Runs the child; a start that fails is tried again, as Wine can refuse one while the machine is
// loaded, and the test is about the file, not the start.
ChildEnd runChild(const std::string& path, int64_t killAt, bool noLinks) {
    ChildEnd end;
    for (int attempt = 0; attempt < 3; ++attempt) {
        end = startChild(path, killAt, noLinks);
        if (end.started) break;
        Sleep(200);
    }
    return end;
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
            int strays = 0;
            for (;; ++k) {
                ASSERT_LT(k, 1000) << name << ": the save never got through";
                for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
                start.files();
                const ChildEnd end = runChild(path, k, !links);
                ASSERT_TRUE(end.started) << name << ", call " << k << ": the child did not start, error "
                                         << end.code;
                ASSERT_NE(end.code, 3u) << name << ", call " << k << ": the save failed";
                const bool killed = end.code == filecalls::KILLED_EXIT_CODE;
                // An end outside the hook (Wine has once reported -1 on a loaded machine) is a crash
                // all the same: the file is checked, and the same call is tried again.
                const bool stray = !killed && end.code != 0;
                if (stray) {
                    summary += "  " + name + ", call " + std::to_string(k) + ": the child ended with code " +
                               std::to_string(long(end.code)) + "\n";
                    ASSERT_LT(++strays, 3) << name << ", call " << k << ": exit code " << long(end.code);
                }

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
                if (stray) {
                    --k;
                    continue;
                }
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
