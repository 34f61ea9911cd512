// Memory at its edges, through the pipes: a HASH_SIZE after max_memory, tables larger than the
// machine, a resize, a BOARD-driven game at the least limit and a large position database. Each
// case reads the process's peak resident memory (VmHWM) before END and checks the notices, which
// are MESSAGE lines so that a manager waiting for a move skips them.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "search/platform.h"
#include "tests/e2e/e2e_support.h"

namespace quoril::e2e {
namespace {

using MemoryEdges = E2ETest;

constexpr uint64_t MiB = uint64_t(1) << 20;

// Script directives among the protocol lines of a case.
const std::string MOVE = "=move";  // wait for the engine's move
const std::string SWAP2_ANSWER = "=swap2";  // wait for a SWAP2 answer: SWAP or one to three moves
const std::string SYNC = "=sync";  // ABOUT, and wait for its answer (10 s at most, scaled)
// The same after a table of half the machine is sized or cleared: its pages are supplied then,
// about a second a GiB on an idle machine, and several times that beside a parallel test run.
const std::string SLOW_SYNC = "=slow sync";

// A sanitizer's shadow memory and quarantine count in the peak, so that it is not the engine's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

bool underLauncher() {
    const char* launcher = std::getenv("QUORIL_E2E_LAUNCHER");
    return launcher != nullptr && *launcher != '\0';
}

// The peak resident set of the process, in bytes; 0 when it cannot be read.
uint64_t peakResident(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    uint64_t kib = 0;
    while (in >> key) {
        if (key == "VmHWM:") {
            in >> kib;
            return kib * 1024;
        }
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

// A database file of n records, in key order: four stones on a 15 by 15 board each, no result,
// depth 1; 20 bytes a record.
void writeDatabase(const std::string& path, uint32_t n) {
    std::string bytes;
    bytes.reserve(4 + size_t(n) * 20);
    for (int i = 0; i < 4; ++i) bytes.push_back(char(n >> (8 * i)));
    uint32_t written = 0;
    for (int a = 0; a < 225 && written < n; ++a)
        for (int b = 0; b < 225 && written < n; ++b)
            for (int c = 0; c < 225 && written < n; ++c)
                for (int d = 0; d < 225 && written < n; ++d) {
                    if (a == b || a == c || a == d || b == c || b == d || c == d) continue;
                    const char record[20] = {11, 0, 1, 15, 15, char(a / 15), char(a % 15), char(b / 15), char(b % 15),
                                             char(c / 15), char(c % 15), char(d / 15), char(d % 15),
                                             5, 0, char(0xff), 0, 0, 1, 0};
                    bytes.append(record, sizeof record);
                    ++written;
                }
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// BOARD input with the engine's stones on row 9 and the opponent's on row 7, n of each.
std::vector<std::string> boardInput(int n) {
    std::vector<std::string> lines = {"BOARD"};
    for (int i = 0; i < n; ++i) {
        lines.push_back(std::to_string(3 + i) + ",7,2");
        lines.push_back(std::to_string(3 + i) + ",9,1");
    }
    lines.push_back("DONE");
    lines.push_back(MOVE);
    return lines;
}

TEST_F(MemoryEdges, PeaksStayWithinTheLimitAndCutsAreTold) {
    const uint64_t machine = physicalMemoryBytes();  // the engine's own figure
    const uint64_t half = machine / 2;
    // A machine notice is due when the table asked for is more than half of the machine.
    auto machineCut = [&](uint64_t table) {
        if (table <= half) return std::string();
        return "MESSAGE a table of " + std::to_string(table) + " bytes would take more than half of this machine's ";
    };

    // The least limit the engine runs in depends on its build: it names it.
    launch();
    sendAll({"INFO max_memory 1", "START 15"});
    const std::string tooSmall = "MESSAGE a memory limit of 1 bytes is too small: the engine needs at least ";
    std::string line = nextLine();
    ASSERT_TRUE(line.starts_with(tooSmall)) << line;
    const std::string least = line.substr(tooSmall.size(), line.size() - tooSmall.size() - std::string(" bytes").size());
    ASSERT_EQ(nextLine(), "OK");
    endGame();
    const std::string nearLeast = std::to_string(std::stoull(least) + 2 * MiB);

    // 2,000,000 records hold about 93 MiB in memory here: 16 bytes of the array and a 32-byte
    // heap block each, the array grown to 2^21 places.
    writeDatabase((workDir() / "games.db").string(), 2000000);
    const std::string limit170 = std::to_string(170 * MiB);

    struct Case {
        const char* what;
        std::vector<std::string> words;
        std::vector<std::string> lines;
        std::vector<std::string> notices;  // each must begin a line that came (in any order)
        uint64_t peakMax;                  // bytes; 0: not checked
    };
    const std::vector<Case> cases = {
        // A HASH_SIZE is a request within the limit: 1 GiB after a limit of 100 MiB gets what the
        // limit leaves, and a notice; the reply still names the request.
        {"HASH_SIZE after max_memory", {},
         {"START 15", "INFO max_memory 104857600", "INFO timeout_turn 300", "TURN 7,7", MOVE, "INFO hash_size 1048576", SYNC,
          "TURN 8,8", MOVE},
         {"MESSAGE INFO HASH_SIZE 1073741824",
          "MESSAGE a hash size of 1073741824 bytes does not fit in a memory limit of 104857600 bytes: the table gets 16777216 bytes"},
         104857600},
        // The largest table asked for, on the command line, by INFO and through the limit: half of
        // the machine at most; a YXHASHCLEAR then answers within the sync's deadline.
        {"HASH_SIZE 2^26 KiB on the command line", {"HASH_SIZE", "67108864"},
         {"START 15", SLOW_SYNC, "YXHASHCLEAR", SLOW_SYNC},
         {machineCut(uint64_t(1) << 35)},
         half + 128 * MiB},
        {"INFO HASH_SIZE 2^26 KiB", {},
         {"START 15", "INFO hash_size 67108864", SLOW_SYNC, "YXHASHCLEAR", SLOW_SYNC},
         {"MESSAGE INFO HASH_SIZE 68719476736", machineCut(uint64_t(1) << 35)},
         half + 128 * MiB},
        {"max_memory of 20 digits", {},
         {"START 15", "INFO max_memory 99999999999999999999", SLOW_SYNC, "YXHASHCLEAR", SLOW_SYNC},
         {machineCut(uint64_t(1) << 36)},
         half + 128 * MiB},
        // A resize frees the old table first: 256 MiB, 128 MiB, then 256 MiB again never hold two
        // tables at once (the new 128 MiB beside the old 256 MiB would peak about 444 MiB).
        {"a resize holds one table", {},
         {"START 15", "INFO max_memory 700000000", SYNC, "INFO hash_size 262144", SYNC, "INFO hash_size 524288", SYNC},
         {"MESSAGE INFO HASH_SIZE 268435456", "MESSAGE INFO HASH_SIZE 536870912"},
         384 * MiB},
        // A BOARD-driven game near the least limit (2 MiB above it, the table's share then 1 MiB):
        // every BOARD sets the board up again in place, where a new board beside the old one
        // would add its 4.4 MB.
        {"BOARD near the least limit", {},
         [&] {
             std::vector<std::string> l = {"START 15", "INFO max_memory " + nearLeast, "INFO timeout_turn 200"};
             for (int n = 0; n < 5; ++n)
                 for (const std::string& s : boardInput(n)) l.push_back(s);
             return l;
         }(),
         {},
         std::stoull(nearLeast)},
        // The balancing search of a SWAP2 answer sets up a board of its own beside the engine's:
        // near the least limit it must fit too (three stones get two more, or a SWAP).
        {"SWAP2 near the least limit", {},
         {"START 15", "INFO max_memory " + nearLeast, "INFO timeout_turn 1000", "SWAP2BOARD", "7,7", "8,8", "7,9", "DONE",
          SWAP2_ANSWER},
         {},
         std::stoull(nearLeast)},
        // The records count in the plan and the table gives way to them.
        {"a database the limit holds", {"DATABASE", "games.db"},
         {"START 15", "INFO max_memory " + limit170, "INFO timeout_turn 300", "TURN 7,7", MOVE},
         {},
         170 * MiB},
        // Loading one re-plans: the table is at its smallest while the records load.
        {"YXSETDATABASE under a limit", {},
         {"START 15", "INFO max_memory " + limit170, "INFO timeout_turn 300", "TURN 7,7", MOVE, "YXSETDATABASE", "games.db",
          SYNC, "TURN 8,8", MOVE},
         {},
         170 * MiB},
        // Records beyond what the limit leaves them cannot be dropped: a notice says so (the peak
        // is then the records and the least the engine needs, over the limit).
        {"a database beyond the limit", {"DATABASE", "games.db"},
         {"START 15", "INFO max_memory 150000000", "INFO timeout_turn 300", "TURN 7,7", MOVE},
         {"MESSAGE the position database takes "},
         0},
        // A manager's 50 MB: the notice comes before the move as a MESSAGE line, never an ERROR.
        {"a limit below the least", {},
         {"START 15", "INFO max_memory 52428800", "INFO timeout_turn 300", "TURN 7,7", MOVE},
         {"MESSAGE a memory limit of 52428800 bytes is too small: the engine needs at least " + least + " bytes"},
         0},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineProcess& engine = launch(c.words);
        std::vector<std::string> got;
        for (const std::string& l : c.lines) {
            if (l == MOVE) {
                const SearchReply reply = awaitMove();
                got.insert(got.end(), reply.lines.begin(), reply.lines.end());
            } else if (l == SWAP2_ANSWER) {
                const auto answer = engine.readUntil([](const std::string& r) { return isSwap2Answer(r); }, scaled(Millis(20000)));
                EXPECT_TRUE(answer.found) << "no SWAP2 answer";
                got.insert(got.end(), answer.lines.begin(), answer.lines.end());
            } else if (l == SYNC || l == SLOW_SYNC) {
                const std::vector<std::string> replies = sync(l == SYNC ? Millis(10000) : Millis(90000));
                got.insert(got.end(), replies.begin(), replies.end());
            } else {
                send(l);
            }
        }
        for (const std::string& notice : c.notices) {
            if (notice.empty()) continue;
            bool found = false;
            for (const std::string& g : got) found = found || g.starts_with(notice);
            EXPECT_TRUE(found) << "no line begins [" << notice << "]";
        }
        for (const std::string& g : got) {
            EXPECT_FALSE(g.starts_with("ERROR ")) << g;
            // Cut notices only where a case expects them.
            if (g.starts_with("MESSAGE a table of ") || g.starts_with("MESSAGE a hash size of ") ||
                g.starts_with("MESSAGE the position database ")) {
                bool expected = false;
                for (const std::string& notice : c.notices) expected = expected || (!notice.empty() && g.starts_with(notice));
                EXPECT_TRUE(expected) << "unexpected notice: " << g;
            }
        }
        // Under Wine the process started is Wine's loader: its peak counts Wine's own libraries
        // and mappings, so it is not the engine's figure. There, and in a sanitizer build, the
        // rows check the notices alone.
        if (c.peakMax != 0 && !underLauncher() && !SANITIZED) {
            const uint64_t peak = peakResident(engine.pid());
            ASSERT_NE(peak, 0u) << "no VmHWM for the process";
            EXPECT_LE(peak, c.peakMax) << "peak " << peak / 1024 << " KiB";
            std::printf("[ memory   ] %s: peak %llu KiB\n", c.what, static_cast<unsigned long long>(peak / 1024));
        }
        endGame(Millis(30000));
    }
}

} // namespace
} // namespace quoril::e2e
