#include "frontend/startup.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "board/patterns.h"
#include "board/random.h"
#include "frontend/engine.h"
#include "frontend/log.h"
#include "frontend/text.h"
#include "search/bench.h"
#include "search/limits.h"
#include "search/reductions.h"
#include "search/transposition_table.h"
#include "search/worker.h"

namespace quoril {

int64_t wordNumber(const char* word) {
    const std::vector<int64_t> n = splitIntegers(word, "");
    return n.empty() ? 0 : clampToInt32(n[0]);
}

StartupOptions parseCommandLine(int argc, const char* const* argv) {
    StartupOptions o;
    auto is = [](const char* word, const char* name) { return ::strcasecmp(word, name) == 0; };
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        const bool hasNext = i + 1 < argc;
        if (is(w, "TRACE")) o.logLevel = LOG_TRACE;
        else if (is(w, "DEBUG")) o.logLevel = LOG_DEBUG;
        else if (is(w, "INFO")) o.logLevel = LOG_INFO;
        else if (is(w, "WARN")) o.logLevel = LOG_WARN;
        else if (is(w, "ERROR")) o.logLevel = LOG_ERROR;
        else if (is(w, "BENCH")) o.bench = true;
        else if (is(w, "PONDERING")) o.pondering = true;
        else if (is(w, "THREADS") && hasNext) {
            o.threads = wordNumber(argv[++i]);
            if (o.threads == 0) o.threads = 1;
        } else if (is(w, "MULTIPV") && hasNext) {
            o.multiPV = wordNumber(argv[++i]);
            if (o.multiPV == 0) o.multiPV = 1;
        } else if (is(w, "HASH_SIZE") && hasNext) {
            // 0 and a negative size keep the default: a negative one cannot be allocated.
            const int64_t v = wordNumber(argv[++i]);
            o.hashBytes = v > 0 ? v * 1024 : DEFAULT_HASH_BYTES;
        } else if (is(w, "DATABASE") && hasNext) {
            o.databasePath = argv[++i];
        }
    }
    return o;
}

void exitOnOutOfMemory() {
    std::fputs("quoril: out of memory\n", stderr);
    std::_Exit(1);
}

int runProgram(const StartupOptions& options) {
    initLog(options.logLevel);
    // Not a duplicate of main's: each seeding draws from the generator and steps it on by an
    // amount mixed with the clock, so the stream depends on both.
    seedRandom();
    initReductions(DEFAULT_CAUTION);
    initPatternTables();
    initCellClassTable();
    // Run at exit in the reverse order: the pool's workers stop before the table they probe goes.
    std::atexit(destroyTranspositionTable);
    std::atexit(destroyWorkerPool);
    // A negative count means a pool of one, as more than twelve does.
    const uint64_t threads = options.threads < 0 ? MAX_WORKERS + 1 : uint64_t(options.threads);
    // The engine's helpers wait for its first search: by then the manager has sent its memory
    // limit, which helpers built now could already exceed.
    buildPool(options.bench ? threads : 1);
    TT.resize(uint64_t(options.hashBytes));
    // The benchmark's searches all run on every worker.
    if (options.bench) Pool.waitUntilReady();
    const uint64_t multiPV = options.multiPV < 0 ? uint64_t(INT32_MAX) : uint64_t(options.multiPV);
    if (options.bench) {
        runBench(multiPV);
        return 0;
    }
    Engine engine(20, nullptr, standardInput());
    engine.settings.multiPV = multiPV;
    engine.deferPool(threads);
    engine.tableRequest = uint64_t(options.hashBytes);
    if (options.pondering) engine.feedInput("info pondering 1");
    if (!options.databasePath.empty()) engine.setDatabase(options.databasePath);
    engine.commandLoop();
    return 0;
}

} // namespace quoril
