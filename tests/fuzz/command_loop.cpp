// Fuzz target: the command loop. The input is a session as a manager would send it, one command
// per line. An engine without standard input gets the lines as its reader would queue them and
// handles them in turn; every search it begins is waited for before the next line, so thousands
// of sessions run per minute. The harness keeps the searches tiny (node, depth and time limits
// it rewrites, one worker), the table small and every database file inside its scratch folder.
// It checks that every reply has a protocol shape, that every stone the engine plays lands on an
// empty cell, that a move line names the stone just played, and that the board stays consistent.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/patterns.h"
#include "board/random.h"
#include "frontend/engine.h"
#include "frontend/text.h"
#include "search/reductions.h"
#include "search/transposition_table.h"
#include "search/worker.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/working_folder.h"

using namespace quoril;
namespace fs = std::filesystem;

namespace {

constexpr int64_t NODE_CAP = 200;
constexpr int32_t DEPTH_CAP = 4;
// Only the SWAP2 searches run on the clock (the others stop at the node limit). A SWAP2 answer
// ends by a share of the smaller of the two times; the time left must still allow the balancing
// search its budget.
constexpr int64_t TURN_CAP_MS = 100;
constexpr int64_t TIME_LEFT_CAP_MS = 1000;
constexpr int64_t HASH_CAP_KIB = 1024;
constexpr int64_t MEMORY_CAP_BYTES = int64_t(1) << 20;
constexpr uint64_t TABLE_BYTES = uint64_t(256) << 10;
constexpr size_t MAX_LINES = 400;

// --- Reply shapes ------------------------------------------------------------------------------

struct Cell {
    uint32_t x, y;
};

bool parseNumber(std::string_view s, uint32_t& out) {
    if (s.empty() || s.size() > 2 || (s.size() == 2 && s[0] == '0')) return false;
    out = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + uint32_t(c - '0');
    }
    return true;
}

// "x,y" in plain decimal.
bool parseMove(std::string_view token, Cell& cell) {
    const size_t comma = token.find(',');
    return comma != std::string_view::npos && parseNumber(token.substr(0, comma), cell.x) &&
           parseNumber(token.substr(comma + 1), cell.y);
}

// One to three moves separated by single blanks.
bool parseMoveLine(std::string_view line, std::vector<Cell>& cells) {
    size_t from = 0;
    for (;;) {
        const size_t blank = line.find(' ', from);
        Cell c;
        if (!parseMove(line.substr(from, blank == std::string_view::npos ? std::string_view::npos : blank - from), c))
            return false;
        cells.push_back(c);
        if (blank == std::string_view::npos) break;
        from = blank + 1;
    }
    return cells.size() <= 3;
}

// name="..", version="..", build="..", variant="..", author="..", country=".."
bool isAboutLine(std::string_view line) {
    static constexpr std::array<std::string_view, 6> KEYS = {"name", "version", "build", "variant", "author", "country"};
    size_t at = 0;
    for (size_t k = 0; k < KEYS.size(); ++k) {
        const std::string head = (k == 0 ? "" : ", ") + std::string(KEYS[k]) + "=\"";
        if (line.substr(at, head.size()) != head) return false;
        at += head.size();
        const size_t quote = line.find('"', at);
        if (quote == std::string_view::npos) return false;
        at = quote + 1;
    }
    return at == line.size();
}

// --- The engine under test ---------------------------------------------------------------------

struct CheckedEngine : Engine {
    CheckedEngine() : Engine(20) {}

    // Nothing reaches standard output; every line of a reply is checked as it is sent. (The
    // information lines of several principal variations are one reply of several lines.)
    void sendLine(const std::string& text) override {
        size_t from = 0;
        for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
            checkReply(text.substr(from, nl - from));
        checkReply(text.substr(from));
        std::lock_guard<std::mutex> guard(outputLock);
        lastOutput = text;
    }

    // The lead plays its move here: it must land on an empty cell of the engine's board.
    void playMove(Move move) override {
        {
            std::lock_guard<std::mutex> guard(boardLock);
            const uint32_t x = squareX(move), y = squareY(move);
            fuzz::require(board->onBoard(x, y), "the search plays off the board",
                          std::to_string(x) + "," + std::to_string(y));
            fuzz::require(board->cells[squareOf(x, y)] == 0, "the search plays on a taken cell",
                          std::to_string(x) + "," + std::to_string(y));
        }
        Engine::playMove(move);
    }

    void checkReply(const std::string& line) {
        if (line == "OK" || line == "SWAP") return;
        for (const std::string_view prefix : {"ERROR ", "MESSAGE ", "DEBUG ", "FORBID ", "UNKNOWN "})
            if (line.starts_with(prefix)) return;
        if (line.starts_with("name=\"")) {
            fuzz::require(isAboutLine(line), "a malformed ABOUT line", line);
            return;
        }
        std::vector<Cell> cells;
        fuzz::require(parseMoveLine(line, cells), "not a protocol line", line);

        std::lock_guard<std::mutex> guard(boardLock);
        const Board& b = *board;
        auto played = [&](uint64_t back, const Cell& c, uint32_t colour) {
            return b.moveCount >= back && moveIdentity(b.history[b.moveCount - back]) == (squareOf(c.x, c.y) | colour);
        };
        if (cells.size() == 1) {
            // The move is on the board as the engine's last stone before its line goes out.
            fuzz::require(played(1, cells[0], COLOUR_X), "a move line that is not the stone just played", line);
        } else if (cells.size() == 2) {
            // SWAP2: the fourth stone (the opponent's colour) and the fifth (the engine's).
            fuzz::require(played(2, cells[0], COLOUR_O) && played(1, cells[1], COLOUR_X),
                          "a pair that is not the two stones just placed", line);
        } else {
            // SWAP2 opening: three stones proposed, none placed; each must be free.
            for (size_t i = 0; i < cells.size(); ++i) {
                fuzz::require(b.onBoard(cells[i].x, cells[i].y), "an opening stone off the board", line);
                fuzz::require(b.cells[squareOf(cells[i].x, cells[i].y)] == 0, "an opening stone on a taken cell", line);
                for (size_t j = 0; j < i; ++j)
                    fuzz::require(cells[i].x != cells[j].x || cells[i].y != cells[j].y, "an opening stone twice", line);
            }
        }
    }
};

// --- The input as the reader would queue it, made safe --------------------------------------------

struct LimitedKey {
    InfoKey key;
    const char* name;
    int64_t low, high;
};

// INFO values rewritten into these bounds, so that searches stay tiny and the table small. Small
// and negative values stay as sent wherever the engine must cope with them anyway.
constexpr LimitedKey LIMITED_KEYS[] = {
    {INFO_MAX_NODE, "MAX_NODE", 1, NODE_CAP},  // 0 or less would lift the node limit
    {INFO_MAX_DEPTH, "MAX_DEPTH", INT64_MIN, DEPTH_CAP},
    {INFO_TIMEOUT_TURN, "TIMEOUT_TURN", INT64_MIN, TURN_CAP_MS},
    {INFO_TIME_LEFT, "TIME_LEFT", INT64_MIN, TIME_LEFT_CAP_MS},
    {INFO_HASH_SIZE, "HASH_SIZE", INT64_MIN, HASH_CAP_KIB},
    {INFO_MAX_MEMORY, "MAX_MEMORY", INT64_MIN, MEMORY_CAP_BYTES},
};

// A database path inside the scratch folder in place of whatever the input names: the prepared
// files (a good one, a damaged one, an empty one), one that does not exist, and one whose folder
// does not exist (it can never be saved).
std::string safeDatabasePath(std::string_view sent) {
    static const char* const NAMES[] = {"good.db", "damaged.db", "empty.db", "new.db", "missing/new.db"};
    size_t h = 0;
    for (const char c : sent) h = h * 31 + uint8_t(c);
    return (fuzz::scratchDir() / NAMES[h % std::size(NAMES)]).string();
}

struct Session {
    std::vector<std::string> lines;
    bool usesDatabase = false;
};

Session sessionOf(const uint8_t* data, size_t size) {
    Session s;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t from = 0;
    while (from <= text.size() && s.lines.size() < MAX_LINES) {
        size_t nl = text.find('\n', from);
        if (nl == std::string_view::npos) nl = text.size();
        std::string line(text.substr(from, nl - from));
        from = nl + 1;
        // As the reader: one carriage return off, empty lines dropped, nothing after an exact END.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const bool end = upperCased(line) == "END";
        s.lines.push_back(std::move(line));
        if (end) break;
    }

    for (size_t i = 0; i < s.lines.size(); ++i) {
        const std::string command = upperCased(trimText(s.lines[i]));
        const ParsedCommand parsed = parseCommand(command);
        if (parsed.id == CMD_YXSETDATABASE) {
            // Dispatched, it takes the next queued line as its path; that line is always ours.
            s.usesDatabase = true;
            if (i + 1 == s.lines.size()) s.lines.emplace_back();
            const std::string& sent = s.lines[i + 1];
            if (!trimText(sent).empty()) s.lines[i + 1] = safeDatabasePath(sent);
            ++i;
            continue;
        }
        if (parsed.id != CMD_INFO) continue;
        const ParsedInfo info = parseInfoKey(parsed.args);
        const std::vector<int64_t> numbers = splitIntegers(info.value, ",");
        if (numbers.empty()) continue;
        const std::string done = command.find("DONE") != std::string::npos ? " DONE" : "";
        if (info.key == INFO_THREAD_NUM) {
            // Rebuilding the pool maps every worker's tables afresh under the sanitizer (a fifth
            // of a second per line), which would slow the fuzzer tenfold: the key is kept, its
            // number dropped, and every session searches with one worker.
            s.lines[i] = "INFO THREAD_NUM" + done;
            continue;
        }
        for (const LimitedKey& k : LIMITED_KEYS) {
            if (k.key != info.key) continue;
            const int64_t v = std::clamp(numbers[0], k.low, k.high);
            // A DONE in the line still ends a multi-line reader that takes the line as data.
            s.lines[i] = std::string("INFO ") + k.name + " " + std::to_string(v) + done;
        }
    }
    return s;
}

// --- Process state ------------------------------------------------------------------------------

std::string goodDatabaseBytes, emptyDatabaseBytes;

// The prepared files of safeDatabasePath, written afresh for every session that opens one.
void prepareDatabaseFiles() {
    const fs::path& dir = fuzz::scratchDir();
    std::error_code ignored;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ignored)) fs::remove_all(e.path(), ignored);
    fuzz::writeFile(dir / "good.db", goodDatabaseBytes);
    fuzz::writeFile(dir / "empty.db", emptyDatabaseBytes);
    fuzz::writeFile(dir / "damaged.db", goodDatabaseBytes.substr(0, goodDatabaseBytes.size() - 3));
}

// Every session starts from the same process state: one worker, one line, a small empty table,
// default reductions, the same random numbers.
void resetProcessState() {
    if (Pool.count != 1) Pool.init(1);
    if (TT.sizeBytes() != TABLE_BYTES) TT.resize(TABLE_BYTES);
    TT.clear();
    initReductions(DEFAULT_CAUTION);
    randomState = RandomState{};
    Pool.resetGameScores();
}

void checkState(CheckedEngine& engine) {
    {
        std::lock_guard<std::mutex> guard(engine.boardLock);
        // The lines must hold the stones of the history. The set-up ply is left out: a new game
        // on the same board (RESTART) and take-backs keep it, by design, above the stone count.
        const uint64_t startPly = engine.board->startPly;
        engine.board->startPly = 0;
        const bool consistent = engine.board->isConsistent();
        engine.board->startPly = startPly;
        fuzz::require(consistent, "the engine's board is inconsistent");
        const Board& b = *engine.board;
        fuzz::require(b.sizeX >= MIN_BOARD_SIZE && b.sizeX <= MAX_BOARD_SIZE && b.sizeY >= MIN_BOARD_SIZE &&
                          b.sizeY <= MAX_BOARD_SIZE,
                      "the engine's board has a size outside 5..20");
    }
    std::lock_guard<std::mutex> guard(engine.databaseLock);
    if (engine.database) fuzz::require(engine.database->isSorted(), "the open database is out of order");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    initPatternTables();
    initCellClassTable();
    initReductions(DEFAULT_CAUTION);
    Pool.init(1);
    TT.resize(TABLE_BYTES);

    // Two records for the good file, none for the empty one.
    const fs::path dir = fuzz::scratchDir();
    // Changes a database cannot save go to a recovery file in the working folder: keep them
    // inside the scratch folder, which every session that opens a database empties.
    fs::current_path(dir);
    {
        Database db((dir / "seed.db").string());
        DbRecord a = makeDbRecord(std::vector<Move>{squareOf(9, 9)}, 20, 20);
        a.setLabel(DB_LABEL_NONE).setValue(-30).setDepth(4);
        DbRecord b = makeDbRecord(std::vector<Move>{squareOf(9, 9), squareOf(10, 10)}, 20, 20);
        b.setLabel(DB_LABEL_WIN).setValue(-(SCORE_WIN - 7)).setDepth(9);
        db.insertOrMerge(a);
        db.insertOrMerge(b);
        db.save();
    }
    goodDatabaseBytes = fuzz::readFile(dir / "seed.db");
    emptyDatabaseBytes = std::string(4, '\0');
    fuzz::require(goodDatabaseBytes.size() > 4, "the good database file was not written");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Session session = sessionOf(data, size);
    resetProcessState();
    // Changes a database cannot save go to a recovery file in the working folder: a session that
    // opens one runs inside the scratch folder, which the next such session empties.
    std::optional<test::WorkingFolder> inScratch;
    if (session.usesDatabase) {
        prepareDatabaseFiles();
        inScratch.emplace(fuzz::scratchDir());
    }

    auto engine = std::make_unique<CheckedEngine>();
    engine->settings.maxNodes = NODE_CAP;
    engine->settings.maxDepth = DEPTH_CAP;
    for (const std::string& line : session.lines) engine->input.push(line);

    // Once the lines run out the engine reads END, so the loop always ends.
    for (;;) {
        const int more = engine->handleCommand(engine->nextLine());
        // A ponder search runs until a line settles it; every other search is waited for.
        if (!engine->pondering.load()) Pool.lead()->waitForSearchFinished();
        if (more == 0) break;
        if (!engine->pondering.load()) checkState(*engine);
    }
    fuzz::require(!engine->searching.load(), "a search still runs after END");
    engine.reset();
    return 0;
}
