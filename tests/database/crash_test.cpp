// The database file survives the process being killed at any moment: at every file-system call of
// a load and a save in turn, and at random moments of a run that grows and saves a database. After
// each kill a fresh load, as the next start would make it, must give a complete database holding at
// least every record of the last save that returned.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "database/database.h"
#include "database/file_calls.h"
#include "tests/database/crash_records.h"

using namespace quoril;
using namespace quoril::test;
namespace fs = std::filesystem;

namespace {

// What a new start finds at the path: the load's result and the records it gave.
struct Found {
    bool loaded;
    bool complete; // count matches, records in key order
    Snapshot records;
};

Found loadAsANewStart(const std::string& path) {
    Database db(path);
    testing::internal::CaptureStderr(); // a recovery says so there
    const bool loaded = db.load();
    testing::internal::GetCapturedStderr();
    Found f{loaded, db.isSorted(), db.records};
    db.modified = false; // this check must not write
    return f;
}

// Runs body in a child process that only does file work, and returns its wait status.
int inChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2); // the child's recovery lines would clutter the report
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

class DatabaseCrash : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quoril-crash-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = (dir / "positions.db").string();
    }
    void TearDown() override {
        filecalls::simulateNoHardLinks(false);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void emptyFolder() {
        for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    }

    fs::path dir;
    std::string path;
};

} // namespace

// The child loads, adds records and saves; the call with index k kills it, for k = 0, 1, 2 ... until
// the save gets through. Every start state holds the files a save may leave behind, this build's
// and the older order's (old file renamed to .bak, new file not yet in place); where a file is
// copied when links fail, the run goes once more without hard links.
TEST_F(DatabaseCrash, KilledAtEveryFileCallOfALoadAndSave) {
    const Snapshot older = snapshotOf({}, 0, 1000);
    const Snapshot last = snapshotOf({}, 0, 3000);  // the last save that returned
    const std::vector<CrashStart> starts = crashStarts(path, older, last);

    std::string summary;
    int killPoints = 0;
    for (const bool links : {true, false}) {
        filecalls::simulateNoHardLinks(!links);
        for (const CrashStart& start : starts) {
            if (!links && !start.copies) continue;
            const Snapshot after = snapshotOf(start.before, 3000, 3300);
            const std::string name = std::string(start.name) + (links ? "" : ", no hard links");
            int64_t k = 0;
            for (;; ++k) {
                ASSERT_LT(k, 1000) << name << ": the save never got through";
                emptyFolder();
                start.files();
                const int status = inChild([&] {
                    filecalls::armKill(k);
                    Database db(path);
                    db.load();
                    addRecords(db, 3000, 3300);
                    const bool saved = db.save();
                    db.modified = false;
                    return saved ? 0 : 3;
                });
                const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
                ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
                    << name << ", call " << k << ": status " << status;

                const Found found = loadAsANewStart(path);
                if (start.before.empty() && !found.loaded) {
                    // Nothing was ever saved: a start without a file is right, with nothing in it.
                    EXPECT_TRUE(found.records.empty()) << name << ", call " << k;
                } else {
                    ASSERT_TRUE(found.loaded) << name << ", killed at call " << k;
                    EXPECT_TRUE(found.complete) << name << ", call " << k;
                    EXPECT_TRUE(sameRecords(found.records, start.before) || sameRecords(found.records, after))
                        << name << ", killed at call " << k << ": " << found.records.size() << " records";
                }
                if (!killed) {
                    EXPECT_TRUE(sameRecords(found.records, after)) << name;
                    break;
                }
            }
            killPoints += int(k);
            summary += "  " + name + ": " + std::to_string(k) + "\n";
        }
    }
    std::printf("kill points per start state:\n%s  in all: %d\n", summary.c_str(), killPoints);
}

// A child grows a database and saves it again and again, telling the parent through a pipe when a
// save begins and when it has returned; the parent kills it after a random pause of up to 4 ms.
TEST_F(DatabaseCrash, KilledAtRandomMomentsWhileGrowing) {
    std::mt19937 rng(20240611);
    {
        // A file of over 64 KiB, so that every save writes it in more than one call.
        Database seed(path);
        addRecords(seed, 0, 3000);
        ASSERT_TRUE(seed.save());
    }
    uint32_t returned = 3000; // every id below this was in a save that returned
    int killedInSave = 0;
    const int rounds = 30;
    for (int round = 0; round < rounds; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const uint32_t startId = returned;
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
            Database db(path);
            db.load();
            uint32_t next = startId;
            for (int save = 0; save < 2000; ++save) {
                addRecords(db, next, next + 40);
                next += 40;
                uint32_t message[2] = {0, next};
                if (::write(fds[1], message, sizeof message) != sizeof message) _exit(4);
                if (!db.save()) _exit(3);
                message[0] = 1;
                if (::write(fds[1], message, sizeof message) != sizeof message) _exit(4);
            }
            db.modified = false;
            _exit(0);
        }
        close(fds[1]);
        // Starting a process and loading take milliseconds on a busy machine or under sanitizers:
        // the pause counts from the beginning of the child's first save.
        uint32_t message[2];
        const bool started = ::read(fds[0], message, sizeof message) == sizeof message;
        if (started) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(started) << "round " << round << ": the child never began a save";
        bool lastWasStart = true;
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "round " << round;

        while (::read(fds[0], message, sizeof message) == sizeof message) {
            if (message[0] == 1) returned = std::max(returned, message[1]);
            lastWasStart = message[0] == 0;
        }
        close(fds[0]);
        killedInSave += lastWasStart;

        const Found found = loadAsANewStart(path);
        ASSERT_TRUE(found.loaded) << "round " << round;
        ASSERT_TRUE(found.complete) << "round " << round;
        Database check("");
        check.records = found.records;
        check.count = uint32_t(found.records.size());
        for (uint32_t id = 0; id < returned; ++id) {
            DbRecord key = recordFor(id);
            canonicalize(key);
            ASSERT_TRUE(check.contains(key)) << "round " << round << ": record " << id << " of " << returned << " lost";
        }
        check.modified = false;
    }
    std::printf("%d kills, %d of them inside a save; %u records saved at last\n", rounds, killedInSave, returned);
}
