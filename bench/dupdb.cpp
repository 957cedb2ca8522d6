// The duplicate checks and the blocked-sender test against the bare engine.
//
// "DupMsg.db", "DupFiles.db" and "Block.db" are made by the program and filled
// with 1,000,000 rows each (--short: 20,000) in one transaction. Then
// undupmsg::Check, undup::Check (size 0: a lookup only) and
// BlockDb::IsBlocked (without the name cache, which a table of 1,000,000 names
// never has) run for known and unknown values, each beside the same prepared
// statements on a connection of the bench's own to the same file: for
// undupmsg::Check and undup::Check one SELECT; for IsBlocked the SELECT of the
// address, the SELECT of its site when the address is unknown, and the UPDATE
// of the count on a hit. Printed: the time per call of both and the ratio of
// the engine's time to ours (1.0 = as fast; the aim is 0.8 or more), each the
// best of three runs.
//
//   dupdb [--short] [benchmark flags]
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ConfigAccessors.h"
#include "core/Dates.h"
#include "core/cfgclass.h"
#include "interest/BlockDb.h"
#include "interest/DupDb.h"

namespace {

// main may lower this for --short, and must do so before MakeKeys and Setup run: the keys are
// drawn from 1 to g_rows and Fill inserts that same range.
int g_rows = 1000000;
constexpr int kKeys = 4096;  // distinct values each loop cycles through
// Set once in main from mkdtemp. The program's data folder, Fill and RawDb all point here, so both
// sides work on the same files.
std::string g_folder;

// These lists run in parallel: entry k of each is built from the same row number, so index k makes
// both sides of a pair look up the same thing.
std::vector<std::string> g_messageHits, g_messageMisses;
std::vector<std::string> g_fileHits, g_fileMisses;
std::vector<std::string> g_senderHits, g_senderMisses;    // From texts for IsBlocked
std::vector<std::string> g_addressHits, g_addressMisses;  // their addresses, for the engine
std::vector<std::string> g_siteMisses;                    // the sites of the unknown addresses

// A time of 0 means not measured yet: Measure then takes the first result as it is, and main
// leaves the pair out of the summary.
struct Pair
{
    const char* name;
    double ours = 0;  // nanoseconds per call
    double raw = 0;
};
// The benchmarks below address these entries by index, so the order here must match the numbers
// they use.
Pair g_pairs[] = {{"undupmsg::Check hit"}, {"undupmsg::Check miss"},   {"undup::Check hit"},
                  {"undup::Check miss"},   {"BlockDb::IsBlocked hit"}, {"BlockDb::IsBlocked miss"}};

// Scatters consecutive inputs over the table, so that neighbouring calls do not walk neighbouring
// rows. It is deterministic, which gives every run with the same row count the same keys.
uint64_t Mix(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
}

void MakeKeys()
{
    for (int k = 0; k < kKeys; ++k) {
        // The result lies in 1 to g_rows, as the inserted rows do. Mix(0) is 0, hence the k + 1.
        const int i = 1 + static_cast<int>(Mix(static_cast<uint64_t>(k) + 1) % static_cast<uint64_t>(g_rows));
        const int site = i % 1000;
        g_messageHits.push_back("<" + std::to_string(i) + ".part@news.example>");
        // Shares its beginning with a stored id and differs in the suffix, which no inserted row
        // has.
        g_messageMisses.push_back("<" + std::to_string(i) + ".other@news.example>");
        g_fileHits.push_back("file" + std::to_string(i) + ".rar");
        g_fileMisses.push_back("file" + std::to_string(i) + ".r00");
        const std::string hit = "user" + std::to_string(i) + "@site" + std::to_string(site) + ".example";
        // The site is unknown as well as the address, so a miss has to fail both lookups.
        const std::string miss = "nobody" + std::to_string(i) + "@else" + std::to_string(i) + ".example";
        g_addressHits.push_back(hit);
        g_addressMisses.push_back(miss);
        g_siteMisses.push_back(miss.substr(miss.find('@') + 1));
        // IsBlocked gets the whole From text while the engine gets the bare address, so any work
        // spent on finding the address counts as ours.
        g_senderHits.push_back("Poster " + std::to_string(i) + " <" + hit + ">");
        g_senderMisses.push_back("Someone <" + miss + ">");
    }
}

bool Exec(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), error != nullptr ? error : "?");
    // SQLite allocated the message, so SQLite's own function must free it; a null pointer is
    // accepted.
    sqlite3_free(error);
    return false;
}

// Fills a file the program made, in one transaction.
bool Fill(const char* file, const std::string& insert)
{
    sqlite3* db = nullptr;
    const std::string path = g_folder + "/" + file;
    // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database. The
    // common table n supplies the numbers 1 to g_rows, so the insert text passed in has to select
    // FROM n. The chain stops at the first failure.
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK && Exec(db, "BEGIN") &&
              Exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                           std::to_string(g_rows) + ") " + insert) &&
              Exec(db, "COMMIT");
    // Needed after a failed open too, since SQLite usually hands out a handle even then. If a step
    // failed after BEGIN, closing rolls the unfinished transaction back.
    sqlite3_close(db);
    return ok;
}

// The bench's own connection with the same settings as the program's.
struct RawDb
{
    sqlite3* db = nullptr;
    std::vector<sqlite3_stmt*> statements;

    // The synchronous setting belongs to a connection and is not stored in the file, so it has to
    // be set here again.
    bool Open(const char* file)
    {
        const std::string path = g_folder + "/" + file;
        return sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) ==
                   SQLITE_OK &&
               Exec(db, "PRAGMA synchronous=NORMAL");
    }
    // The returned statement stays owned by this object and must not be finalized by the caller.
    // On failure it is null, which Setup tests for; storing the null does no harm, as finalizing
    // it does nothing.
    sqlite3_stmt* Prepare(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        statements.push_back(statement);
        return statement;
    }
    // Statements go first: sqlite3_close_v2 would otherwise keep the connection alive until the
    // last of them is finalized.
    ~RawDb()
    {
        for (sqlite3_stmt* statement : statements)
            sqlite3_finalize(statement);
        sqlite3_close_v2(db);
    }
};

// Null until Setup reaches them, so the deletes in main are harmless when Setup stops early.
RawDb* g_rawMessages = nullptr;
RawDb* g_rawFiles = nullptr;
RawDb* g_rawBlock = nullptr;
// Borrowed from the RawDb objects above and valid until those are deleted.
sqlite3_stmt *g_messageSelect, *g_fileSelect, *g_blockSelect, *g_blockUpdate;

// One lookup of the engine: bind, step, read the columns, rewind.
bool RawLookup(sqlite3_stmt* select, const std::string& value, int columns, int64_t* key, int64_t* second)
{
    // SQLITE_STATIC makes SQLite use the caller's bytes without a copy. That holds because the
    // binding is cleared before this function returns.
    sqlite3_bind_text(select, 1, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    const bool row = sqlite3_step(select) == SQLITE_ROW;
    if (row) {
        *key = sqlite3_column_int64(select, 0);
        // The number of columns passed in must fit the SELECT. On a miss neither output is
        // written.
        if (columns > 1)
            *second = sqlite3_column_int64(select, 1);
        // The text is not used; DoNotOptimize keeps its fetch as part of the measured work.
        if (columns > 2)
            benchmark::DoNotOptimize(sqlite3_column_text(select, 2));
    }
    // Ends the read and makes the statement ready for the next bind, which SQLite refuses on a
    // statement still in progress. A reset alone keeps the old binding, hence the clearing after
    // it.
    sqlite3_reset(select);
    sqlite3_clear_bindings(select);
    return row;
}

// Takes an index instead of a text because a miss needs two prepared values, the address and its
// site. Returns whether a row was found, and on a hit writes the date and the raised count back.
bool RawIsBlocked(size_t k, bool hits)
{
    const std::string& address = hits ? g_addressHits[k] : g_addressMisses[k];
    int64_t key = 0;
    int64_t count = 0;
    bool found = RawLookup(g_blockSelect, address, 2, &key, &count);
    // A known address is found by the first SELECT, so the site list exists for the misses alone.
    if (!found && !hits)
        found = RawLookup(g_blockSelect, g_siteMisses[k], 2, &key, &count);
    if (found) {
        char now[32];
        FormatCompactDate(GetUtcNow(), now);
        sqlite3_bind_text(g_blockUpdate, 1, now, -1, SQLITE_STATIC);
        // The new value comes from the count just read: a fresh row holds 0 and is written back as
        // 1.
        sqlite3_bind_int64(g_blockUpdate, 2, count + 1);
        sqlite3_bind_int64(g_blockUpdate, 3, key);
        // No transaction is open around this, so every UPDATE commits by itself and that cost is
        // part of the hit's time.
        sqlite3_step(g_blockUpdate);
        sqlite3_reset(g_blockUpdate);
        sqlite3_clear_bindings(g_blockUpdate);
    }
    return found;
}

// Shared loop of all twelve benchmarks. The call is a template parameter, so it needs no indirect
// call that would add to the time. The best time goes to the given field of g_pairs, where it
// outlives the single run.
template <typename Call>
void Measure(benchmark::State& state, double* nanoseconds, bool expected, Call call)
{
    size_t k = 0;
    int64_t wrong = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Adds 0 or 1, so checking the answer costs the timed loop next to nothing and is the same
        // for both sides.
        wrong += call(k) != expected;
        k = (k + 1) % kKeys;
    }
    // Timed here besides the library's own clock, because the summary in main needs the figure.
    // For example, 0.05 s over 10,000 iterations is 5,000 ns per call.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double perCall = seconds * 1e9 / static_cast<double>(state.iterations());
    // The best of the repetitions: the machine's other work only ever adds time.
    if (*nanoseconds == 0 || perCall < *nanoseconds)
        *nanoseconds = perCall;
    if (wrong != 0)
        state.SkipWithError("a call gave the wrong answer");
    state.SetItemsProcessed(state.iterations());
}

void BM_MessageHit(benchmark::State& state)
{
    Measure(state, &g_pairs[0].ours, true,
            [](size_t k) { return undupmsg::Check(g_messageHits[k].c_str(), 0, false); });
}
void BM_MessageHitRaw(benchmark::State& state)
{
    int64_t key, mask;
    Measure(state, &g_pairs[0].raw, true,
            [&](size_t k) { return RawLookup(g_messageSelect, g_messageHits[k], 3, &key, &mask); });
}
void BM_MessageMiss(benchmark::State& state)
{
    Measure(state, &g_pairs[1].ours, false,
            [](size_t k) { return undupmsg::Check(g_messageMisses[k].c_str(), 0, false); });
}
void BM_MessageMissRaw(benchmark::State& state)
{
    int64_t key, mask;
    Measure(state, &g_pairs[1].raw, false,
            [&](size_t k) { return RawLookup(g_messageSelect, g_messageMisses[k], 3, &key, &mask); });
}
void BM_FileHit(benchmark::State& state)
{
    Measure(state, &g_pairs[2].ours, true, [](size_t k) { return undup::Check(g_fileHits[k].c_str(), 0, 0); });
}
void BM_FileHitRaw(benchmark::State& state)
{
    int64_t key, size;
    Measure(state, &g_pairs[2].raw, true,
            [&](size_t k) { return RawLookup(g_fileSelect, g_fileHits[k], 2, &key, &size); });
}
void BM_FileMiss(benchmark::State& state)
{
    Measure(state, &g_pairs[3].ours, false, [](size_t k) { return undup::Check(g_fileMisses[k].c_str(), 0, 0); });
}
void BM_FileMissRaw(benchmark::State& state)
{
    int64_t key, size;
    Measure(state, &g_pairs[3].raw, false,
            [&](size_t k) { return RawLookup(g_fileSelect, g_fileMisses[k], 2, &key, &size); });
}
void BM_BlockHit(benchmark::State& state)
{
    Measure(state, &g_pairs[4].ours, true, [](size_t k) { return BlockDb::IsBlocked(g_senderHits[k].c_str()); });
}
// Measuring changes the file: Date and Count of the rows found are rewritten. The names stay as
// they are, so later runs still get the same answers.
void BM_BlockHitRaw(benchmark::State& state)
{
    Measure(state, &g_pairs[4].raw, true, [](size_t k) { return RawIsBlocked(k, true); });
}
void BM_BlockMiss(benchmark::State& state)
{
    Measure(state, &g_pairs[5].ours, false, [](size_t k) { return BlockDb::IsBlocked(g_senderMisses[k].c_str()); });
}
void BM_BlockMissRaw(benchmark::State& state)
{
    Measure(state, &g_pairs[5].raw, false, [](size_t k) { return RawIsBlocked(k, false); });
}

// Each pair runs the engine first and ours second, each three times; the
// best time of each counts.
constexpr int kRepetitions = 3;
// The library runs benchmarks in the order of their registration, so the order of these lines is
// the order of the runs.
BENCHMARK(BM_MessageHitRaw)->Repetitions(kRepetitions);
BENCHMARK(BM_MessageHit)->Repetitions(kRepetitions);
BENCHMARK(BM_MessageMissRaw)->Repetitions(kRepetitions);
BENCHMARK(BM_MessageMiss)->Repetitions(kRepetitions);
BENCHMARK(BM_FileHitRaw)->Repetitions(kRepetitions);
BENCHMARK(BM_FileHit)->Repetitions(kRepetitions);
BENCHMARK(BM_FileMissRaw)->Repetitions(kRepetitions);
BENCHMARK(BM_FileMiss)->Repetitions(kRepetitions);
BENCHMARK(BM_BlockHitRaw)->Repetitions(kRepetitions);
BENCHMARK(BM_BlockHit)->Repetitions(kRepetitions);
BENCHMARK(BM_BlockMissRaw)->Repetitions(kRepetitions);
BENCHMARK(BM_BlockMiss)->Repetitions(kRepetitions);

// The order matters: the program makes the files and their tables, closes them, Fill loads the
// rows, then the program and the bench each open the full files. Returns false at the first step
// that fails, and main still cleans up.
bool Setup()
{
    cfg.gleanorDuplicateChecks = 3;
    cfg.duplicateMessageExclusion = 1;
    cfg.duplicateMessageDays = 3;
    cfg.blockedSenderChecks = 0;
    char now[32];
    FormatCompactDate(GetUtcNow(), now);
    // Quoted, since it is pasted into the insert texts as an SQL literal. All rows get this one
    // date.
    const std::string date = std::string("'") + now + "'";
    if (!undupmsg::Create() || !undup::Create() || !BlockDb::Create())
        return false;
    undupmsg::Close();
    undup::Close();
    BlockDb::Close();
    // The names built in SQL here must match the strings of MakeKeys letter for letter, or the
    // hits would turn into misses and Measure would report wrong answers.
    if (!Fill("DupMsg.db", "INSERT INTO DupMessage (MessageID, Date, SibMask) SELECT '<' || i || "
                           "'.part@news.example>', " +
                               date + ", 1 FROM n") ||
        !Fill("DupFiles.db",
              "INSERT INTO DupFiles (FileName, Date, FileSize) SELECT 'file' || i || '.rar', " + date + ", i FROM n") ||
        !Fill("Block.db", "INSERT INTO Blocking (Name, Date, Count) SELECT 'user' || i || '@site' || (i % 1000) || "
                          "'.example', " +
                              date + ", 0 FROM n"))
        return false;
    if (!undupmsg::Open() || !undup::Open() || !BlockDb::Open())
        return false;
    g_rawMessages = new RawDb;
    g_rawFiles = new RawDb;
    g_rawBlock = new RawDb;
    if (!g_rawMessages->Open("DupMsg.db") || !g_rawFiles->Open("DupFiles.db") || !g_rawBlock->Open("Block.db"))
        return false;
    // RawLookup reads by position: column 0 into key, column 1 into second, column 2 as text.
    // Changing a column list means changing the count passed with it.
    g_messageSelect = g_rawMessages->Prepare("SELECT Key, Date, SibMask FROM DupMessage WHERE MessageID=?");
    g_fileSelect = g_rawFiles->Prepare("SELECT Key, FileSize FROM DupFiles WHERE FileName=?");
    g_blockSelect = g_rawBlock->Prepare("SELECT Key, Count FROM Blocking WHERE Name=?");
    // RawIsBlocked binds by number: 1 is the date, 2 the count, 3 the key.
    g_blockUpdate = g_rawBlock->Prepare("UPDATE Blocking SET Date=?, Count=? WHERE Key=?");
    return g_messageSelect != nullptr && g_fileSelect != nullptr && g_blockSelect != nullptr &&
           g_blockUpdate != nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    // Google Benchmark keeps pointers into the argument list.
    static std::vector<char*> args;
    static char minTime[] = "--benchmark_min_time=0.05";
    bool shortRun = false;
    for (int i = 0; i < argc; ++i) {
        // Taken out of the list because the library does not know this flag and would report it as
        // unrecognized.
        if (std::strcmp(argv[i], "--short") == 0)
            shortRun = true;
        else
            args.push_back(argv[i]);
    }
    if (shortRun) {
        g_rows = 20000;
        args.push_back(minTime);
    }
    int n = static_cast<int>(args.size());
    // Removes the flags it knows and lowers n, so the next check sees just the leftovers.
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vantle-dupdb-bench-XXXXXX";
    // mkdtemp writes the final name into the string itself, which is why pattern is not const.
    if (mkdtemp(pattern.data()) == nullptr)
        return 1;
    g_folder = pattern;
    SetDataFolder(g_folder.c_str());
    MakeKeys();
    const auto start = std::chrono::steady_clock::now();
    const bool ready = Setup();
    std::printf("rows %d, set up in %.1f s; Block.db name cache: %s\n", g_rows,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                BlockDb::HasCache() ? "yes" : "no");
    int status = 1;
    if (ready) {
        benchmark::RunSpecifiedBenchmarks();
        status = 0;
        for (const Pair& pair : g_pairs) {
            // A benchmark filter can leave a side unmeasured; this also keeps the ratio from
            // dividing by zero.
            if (pair.ours <= 0 || pair.raw <= 0)
                continue;
            // Engine 4,000 ns against ours 5,000 ns prints 0.80; above 1 ours is the faster.
            std::printf("%-26s ours %8.0f ns, engine %8.0f ns, ratio %.2f\n", pair.name, pair.ours, pair.raw,
                        pair.raw / pair.ours);
        }
    } else {
        std::fprintf(stderr, "the databases could not be set up\n");
    }
    benchmark::Shutdown();
    undupmsg::Close();
    undup::Close();
    BlockDb::Close();
    // Finalizes the statements and closes the bench's connections before their files are removed.
    delete g_rawMessages;
    delete g_rawFiles;
    delete g_rawBlock;
    // With an error code remove_all reports a failure there instead of throwing, so a failed
    // cleanup does not change the exit status.
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
    return status;
}
