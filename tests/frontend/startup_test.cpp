/*
 * Checks how startup words are read: wordNumber's conversion of a numeric word, and
 * parseCommandLine's mapping of a word list onto StartupOptions. Each parse case builds its
 * expected options from the defaults with a single lambda change. It then compares every field, so
 * a word that disturbs any other option also fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/log.h"
#include "frontend/startup.h"

using namespace quoril;

namespace {

// The program name goes first, so the words sit where a real command line puts them, from argv[1]
// on.
StartupOptions parse(const std::vector<const char*>& words) {
    std::vector<const char*> argv{"quoril"};
    argv.insert(argv.end(), words.begin(), words.end());
    return parseCommandLine(int(argv.size()), argv.data());
}

} // namespace

// Leading blanks and a sign are read, and digits stop at the first other character. A word without
// digits gives 0. Values past the 32-bit range saturate: 4294967297 is 2^32 + 1, so wrapping would
// give 1.
TEST(CommandLine, NumbersAreReadLikeAtoiButSaturate) {
    struct Case {
        const char* word;
        int64_t value;
    } cases[] = {
        {"12", 12},          {"  12", 12},      {"+7", 7},           {"-3", -3},
        {"12abc", 12},       {"abc", 0},        {"", 0},             {"-", 0},
        {"BENCH", 0},        {"2147483647", INT32_MAX},              {"2147483648", INT32_MAX},
        {"99999999999999999999", INT32_MAX},    {"-99999999999", INT32_MIN},
        {"4294967297", INT32_MAX},  // never the low bits (1)
    };
    for (const Case& c : cases) EXPECT_EQ(wordNumber(c.word), c.value) << '"' << c.word << '"';
}

TEST(CommandLine, WordsAndTheirValues) {
    const StartupOptions defaults;
    EXPECT_EQ(defaults.logLevel, LOG_INFO);
    // 5242880 is 5 * 1048576 bytes.
    EXPECT_EQ(defaults.hashBytes, 5242880);
    struct Case {
        std::vector<const char*> words;
        StartupOptions want;
    };
    // Returns fresh default options with one change applied, giving each case its expectation.
    auto with = [&](auto change) {
        StartupOptions o;
        change(o);
        return o;
    };
    // Keywords match in any case. A value of 0 or a non-number leaves the default, while negative
    // threads and multipv values are kept. HASH_SIZE counts KiB, so 1024 gives 1048576 bytes, and
    // a negative size resets even an earlier valid one. A later value replaces an earlier one, and
    // a keyword with no value keeps the earlier one. DATABASE takes the next word literally, the
    // last log-level word wins, and unknown words are skipped.
    const Case cases[] = {
        {{}, defaults},
        {{"THREADS", "4"}, with([](StartupOptions& o) { o.threads = 4; })},
        {{"threads", "4"}, with([](StartupOptions& o) { o.threads = 4; })},
        {{"ThReAdS", "4"}, with([](StartupOptions& o) { o.threads = 4; })},
        {{"THREADS", "0"}, defaults},
        {{"THREADS", "X"}, defaults},
        {{"THREADS", "-2"}, with([](StartupOptions& o) { o.threads = -2; })},
        {{"THREADS", "99999999999"}, with([](StartupOptions& o) { o.threads = INT32_MAX; })},
        {{"THREADS", "3", "THREADS"}, with([](StartupOptions& o) { o.threads = 3; })},
        // The word after THREADS is its number whatever it is: no benchmark here.
        {{"THREADS", "BENCH"}, defaults},
        {{"BENCH", "THREADS", "2"}, with([](StartupOptions& o) { o.bench = true, o.threads = 2; })},
        {{"bench"}, with([](StartupOptions& o) { o.bench = true; })},
        {{"MULTIPV", "3"}, with([](StartupOptions& o) { o.multiPV = 3; })},
        {{"MULTIPV", "0"}, defaults},
        {{"MULTIPV", "-1"}, with([](StartupOptions& o) { o.multiPV = -1; })},
        {{"HASH_SIZE", "1024"}, with([](StartupOptions& o) { o.hashBytes = 1048576; })},
        {{"hash_size", "0"}, defaults},
        {{"HASH_SIZE", "ABC"}, defaults},
        {{"HASH_SIZE"}, defaults},
        {{"HASH_SIZE", "2048", "HASH_SIZE"}, with([](StartupOptions& o) { o.hashBytes = 2097152; })},
        // A negative size keeps the default rather than asking for an impossible table.
        {{"HASH_SIZE", "-5"}, defaults},
        {{"HASH_SIZE", "2048", "HASH_SIZE", "-5"}, defaults},
        {{"HASH_SIZE", "99999999999"}, with([](StartupOptions& o) { o.hashBytes = int64_t(INT32_MAX) * 1024; })},
        {{"DATABASE", "My/Path.db"}, with([](StartupOptions& o) { o.databasePath = "My/Path.db"; })},
        {{"database", "a.db", "DATABASE", "B.db"}, with([](StartupOptions& o) { o.databasePath = "B.db"; })},
        {{"DATABASE"}, defaults},
        {{"DATABASE", "a.db", "DATABASE"}, with([](StartupOptions& o) { o.databasePath = "a.db"; })},
        {{"DATABASE", "THREADS", "4"}, with([](StartupOptions& o) { o.databasePath = "THREADS"; })},
        {{"DATABASE", ""}, defaults},
        {{"PONDERING"}, with([](StartupOptions& o) { o.pondering = true; })},
        {{"TRACE"}, with([](StartupOptions& o) { o.logLevel = LOG_TRACE; })},
        {{"debug"}, with([](StartupOptions& o) { o.logLevel = LOG_DEBUG; })},
        {{"WARN", "ERROR"}, with([](StartupOptions& o) { o.logLevel = LOG_ERROR; })},
        {{"ERROR", "INFO"}, defaults},
        {{"WARN", "SOMETHING", "4", "BENCHX"}, with([](StartupOptions& o) { o.logLevel = LOG_WARN; })},
    };
    for (const Case& c : cases) {
        std::string what;
        // Each word is shown in brackets, so an empty word reads [] in a failure message.
        for (const char* w : c.words) what += std::string("[") + w + "]";
        const StartupOptions got = parse(c.words);
        EXPECT_EQ(got.logLevel, c.want.logLevel) << what;
        EXPECT_EQ(got.bench, c.want.bench) << what;
        EXPECT_EQ(got.pondering, c.want.pondering) << what;
        EXPECT_EQ(got.threads, c.want.threads) << what;
        EXPECT_EQ(got.multiPV, c.want.multiPV) << what;
        EXPECT_EQ(got.hashBytes, c.want.hashBytes) << what;
        EXPECT_EQ(got.databasePath, c.want.databasePath) << what;
    }
}
