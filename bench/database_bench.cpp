/*
 * Times the position database: lookups of stored and unstored keys, insert-or-merge of existing
 * and new keys, key building, and whole-file save and load. One fixture, built on first use and
 * shared by every benchmark, holds 100,000 distinct random records in a temporary directory, along
 * with sample keys known to be present or absent. The benchmark that inserts new keys erases each
 * one again, so the database stays the same size. Because fixture() is called before each timing
 * loop, building the fixture is never timed.
 */
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "database/database.h"

using namespace quoril;

namespace {

constexpr size_t DATABASE_RECORDS = 100000;

// n distinct random cells of a 15x15 board, as a game's history.
std::vector<Move> randomGame(std::mt19937& rng, int n) {
    std::vector<Move> cells;
    for (uint32_t x = 0; x < 15; ++x)
        for (uint32_t y = 0; y < 15; ++y) cells.push_back(squareOf(x, y));
    std::shuffle(cells.begin(), cells.end(), rng);
    cells.resize(size_t(n));
    return cells;
}

// A random position of 4 to 40 stones on a 15x15 board, with a search result.
DbRecord randomRecord(std::mt19937& rng) {
    // rng() % 37 gives 0..36, so each game has 4 to 40 stones.
    DbRecord r = makeDbRecord(randomGame(rng, 4 + int(rng() % 37)), 15, 15);
    // rng() % 2001 spans 0..2000, so the value lies in -1000..1000. The label is taken from the
    // negated value.
    const int16_t value = int16_t(int(rng() % 2001) - 1000);
    r.setValue(value).setDepth(uint16_t(rng() % 40)).setLabel(scoreResultLetter(-value));
    return r;
}

struct Fixture {
    std::string dir, path;
    std::vector<DbRecord> present, absent; // keys to look up
    Database* db = nullptr;

    Fixture() {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather
        // than a literal.
        char pattern[] = "/tmp/quoril-db-bench-XXXXXX";
        dir = mkdtemp(pattern);
        path = dir + "/positions.db";
        db = new Database(path);
        // The fixed seed gives the same records and sample keys on every run.
        std::mt19937 rng(42);
        std::vector<DbRecord>& records = db->records;
        // Records go straight into the database's vector, bypassing insertOrMerge. Sorting and
        // unique leave them ordered with no two equal, and the loop refills whatever unique
        // dropped. For example, 100,000 records with 3 duplicates leave 99,997, and the next round
        // draws 3 more.
        while (records.size() < DATABASE_RECORDS) {
            for (size_t i = records.size(); i < DATABASE_RECORDS; ++i) records.push_back(randomRecord(rng));
            std::stable_sort(records.begin(), records.end());
            records.erase(std::unique(records.begin(), records.end()), records.end());
        }
        // count and modified are set by hand because the records were pushed directly into the
        // vector.
        db->count = uint32_t(records.size());
        db->modified = true;
        // present may repeat keys, but it always holds exactly 4096, so lookups can wrap with &
        // 4095. A random record joins absent only when contains() rejects it, so absent can be
        // shorter, and its users wrap with % absent.size().
        for (int i = 0; i < 4096; ++i) {
            present.push_back(records[rng() % records.size()]);
            DbRecord r = randomRecord(rng);
            if (!db->contains(r)) absent.push_back(std::move(r));
        }
    }
    ~Fixture() {
        // modified is cleared before the delete, so the destructor sees no pending changes. The
        // directory is then removed.
        db->modified = false;
        delete db;
        std::filesystem::remove_all(dir);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

} // namespace

static void BM_DbQueryHit(benchmark::State& state) {
    Fixture& f = fixture();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.db->query(f.present[i++ & 4095]));
    }
}
BENCHMARK(BM_DbQueryHit);

static void BM_DbQueryMiss(benchmark::State& state) {
    Fixture& f = fixture();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.db->query(f.absent[i++ % f.absent.size()]));
    }
}
BENCHMARK(BM_DbQueryMiss);

// A search's records mostly land on keys already stored: canonical form, lookup, merge.
static void BM_DbInsertOrMergeExisting(benchmark::State& state) {
    Fixture& f = fixture();
    size_t i = 0;
    for (auto _ : state) {
        // The loop works on a copy, so the sample keys stay unchanged whatever insertOrMerge does
        // with its argument.
        DbRecord r = f.present[i++ & 4095];
        f.db->insertOrMerge(r);
    }
}
BENCHMARK(BM_DbInsertOrMergeExisting);

// A new key shifts the records after its place; the erase that restores the size is not timed.
static void BM_DbInsertOrMergeNew(benchmark::State& state) {
    Fixture& f = fixture();
    size_t i = 0;
    for (auto _ : state) {
        DbRecord r = f.absent[i++ % f.absent.size()];
        f.db->insertOrMerge(r);
        // The erase brings the record count back to 100,000, so every timed insert sees the same
        // size.
        state.PauseTiming();
        f.db->erase(r);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DbInsertOrMergeNew);

// The root filter keys every candidate this way.
static void BM_MakeDbRecord(benchmark::State& state) {
    std::mt19937 rng(1);
    std::vector<std::vector<Move>> lists(256);
    // The 256 lists are built before timing and reused through & 255. The argument 225 fills the
    // whole board.
    for (auto& moves : lists) moves = randomGame(rng, int(state.range(0)));
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(makeDbRecord(lists[i++ & 255], 15, 15));
}
BENCHMARK(BM_MakeDbRecord)->Arg(10)->Arg(40)->Arg(225);

// Whole-file save of 100,000 records, fsync and renames included.
static void BM_DbSave(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // Setting modified before each save means every iteration asks for a full write. Items are
        // iterations times the record count.
        f.db->modified = true;
        if (!f.db->save()) state.SkipWithError("save failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * f.db->count);
}
BENCHMARK(BM_DbSave)->Unit(benchmark::kMillisecond);

static void BM_DbLoad(benchmark::State& state) {
    Fixture& f = fixture();
    // The fixture's records are written to the file first. A separate Database then loads that
    // file again on each iteration.
    f.db->modified = true;
    f.db->save();
    Database db(f.path);
    for (auto _ : state) {
        if (!db.load()) state.SkipWithError("load failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * db.count);
}
BENCHMARK(BM_DbLoad)->Unit(benchmark::kMillisecond);
