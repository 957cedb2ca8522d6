// Storing and scanning news headers: the message base against SQLite.
//
// The same generated headers (Subject 60-120 bytes, From 20-50, Message-ID
// 30-60, References on one in five, date, lines, bytes, article number) are
// stored by MsgBase::AddMessage under one MbLock up to a safe point, and by
// SQLite in one table (one transaction, bound parameters, WAL,
// synchronous=NORMAL, COMMIT and checkpoint); then both are read back in full.
// The record count is 1,000,000, or --records=N (the CI smoke run uses 20,000).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/ConfigAccessors.h"
#include "interest/igclass.h"
#include "storage/MbHold.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"

namespace {

int g_records = 1000000;
std::string g_folder;

struct Header
{
    std::string subject, from, messageId, references;
    double date;
    int lines, bytes;
    int64_t article;
};
std::vector<Header> g_headers;

// Both ends of the length range are included. Every ninth character keeps the space it was filled
// with, so a text of 20 has spaces at 8 and 17 and reads as words of eight characters.
std::string RandomText(std::mt19937& rng, int minimum, int maximum)
{
    std::uniform_int_distribution<int> length(minimum, maximum);
    // The upper bound is inclusive: 0 to 61 covers the 26 + 26 + 10 characters and leaves out the
    // terminating zero behind them.
    std::uniform_int_distribution<int> letter(0, 61);
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string text(static_cast<size_t>(length(rng)), ' ');
    for (size_t i = 0; i < text.size(); ++i)
        if (i % 9 != 8)
            text[i] = kLetters[letter(rng)];
    return text;
}

// The fixed seed gives both stores the same input, and the same input again in the next run with
// the same count. g_records must be final before this is called.
void MakeHeaders()
{
    std::mt19937 rng(20240601);
    g_headers.resize(static_cast<size_t>(g_records));
    for (int i = 0; i < g_records; ++i) {
        Header& h = g_headers[static_cast<size_t>(i)];
        h.subject = RandomText(rng, 60, 120);
        h.from = RandomText(rng, 20, 50);
        // The brackets add two characters, so 28 to 58 random ones make an ID of 30 to 60.
        h.messageId = "<" + RandomText(rng, 28, 58) + ">";
        if (i % 5 == 0)
            h.references = "<" + RandomText(rng, 30, 60) + ">";
        h.date = 63800000000.0 + i;
        // Lines run from 100 to 5,099 and start over every 5,000 records; bytes follow from them,
        // 13,000 to 662,870.
        h.lines = 100 + i % 5000;
        h.bytes = h.lines * 130;
        // Past 2,147,483,647, the most a signed 32-bit integer holds, so article numbers need the
        // 64-bit calls in both stores.
        h.article = 4000000000LL + i;
    }
}

// Seconds of the latest pass. Zero means that the benchmark has not finished one, which main tests
// before it divides.
double g_ourInsert = 0, g_ourScan = 0, g_sqlInsert = 0, g_sqlScan = 0;

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

igclass g_group;
// Owned here. The insert benchmark leaves the base open because the scan reads from it; main
// deletes it.
MsgBase* g_base = nullptr;

void BM_MsgBaseInsert(benchmark::State& state)
{
    for (auto _ : state) {
        std::filesystem::remove_all(g_folder + "/Projects");
        delete g_base;
        g_base = new MsgBase(&g_group);
        g_group.number = 1;
        if (!g_base->Create(&g_group, 1, "New", "bench", false)) {
            state.SkipWithError("cannot create the base");
            return;
        }
        // The clock starts after Create, so the summary's insert time leaves out the setup. Google
        // Benchmark's own figure covers the loop's whole body, setup included.
        const auto start = std::chrono::steady_clock::now();
        MbHold hold(g_base, "bench", false, kMbPriority);
        for (const Header& h : g_headers) {
            Message* m = MessageGet(1);
            m->SetSubject(h.subject.c_str());
            m->SetFrom(h.from.c_str());
            m->SetMessageId(h.messageId.c_str());
            if (!h.references.empty())
                m->SetReferences(h.references.c_str());
            m->SetDate(h.date);
            m->SetLines(h.lines);
            m->SetBytes(h.bytes);
            m->SetArticleNumber(h.article);
            m->SetHeaderOnly(true);
            if (!g_base->AddMessage(m, false)) {
                // The return skips the release at the end of the loop, so the message is given
                // back here.
                MessageRelease(m);
                state.SkipWithError("AddMessage failed");
                return;
            }
            MessageRelease(m);
        }
        // Counted in the insert time, as COMMIT and the checkpoint are for SQLite.
        g_base->SetSafe(false, true);
        hold.Release();
        g_ourInsert = Seconds(start);
    }
    state.SetItemsProcessed(state.iterations() * g_records);
}

void BM_MsgBaseScan(benchmark::State& state)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        int64_t count = 0;
        int64_t sum = 0;
        char subject[kMbSubjectSize], from[kMbFromSize], id[kMbMessageIdSize], refs[kMbReferencesSize];
        MbHold hold(g_base, "scan", false, kMbPriority);
        g_base->Rewind();
        int32_t address = 0;
        while (g_base->ReadNext(&address)) {
            g_base->GetSubject(subject);
            g_base->GetFrom(from);
            g_base->GetMessageId(id);
            g_base->GetReferences(refs);
            // Using every field keeps the reads from being optimized away. id[1] is taken because
            // id[0] is '<' in every header. A row adds roughly 67.8 billion, so a million rows
            // come to about 6.8e16, far below the 64-bit limit of 9.2e18.
            sum += static_cast<int64_t>(g_base->GetDate()) + g_base->GetLines() + g_base->GetBytes() +
                   g_base->GetArticleNumber() + subject[0] + from[0] + id[1] + refs[0];
            ++count;
        }
        hold.Release();
        benchmark::DoNotOptimize(sum);
        g_ourScan = Seconds(start);
        if (count != g_records)
            state.SkipWithError("scan count differs");
    }
    state.SetItemsProcessed(state.iterations() * g_records);
}

// Stays open between the insert and the scan, which reads through the same connection; main closes
// it.
sqlite3* g_db = nullptr;

void Exec(const char* sql) { sqlite3_exec(g_db, sql, nullptr, nullptr, nullptr); }

void BM_SqliteInsert(benchmark::State& state)
{
    for (auto _ : state) {
        if (g_db != nullptr)
            sqlite3_close(g_db);
        const std::string path = g_folder + "/headers.db";
        // WAL mode keeps two more files beside the database, and the new one must not meet those
        // of an earlier pass. Removing a file that does not exist is no error.
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(path + suffix);
        sqlite3_open(path.c_str(), &g_db);
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=NORMAL");
        Exec("CREATE TABLE headers (subject TEXT, sender TEXT, msgid TEXT, refs TEXT, date REAL, lines INTEGER, "
             "bytes INTEGER, article INTEGER)");
        const auto start = std::chrono::steady_clock::now();
        Exec("BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(g_db, "INSERT INTO headers VALUES (?,?,?,?,?,?,?,?)", -1, &insert, nullptr);
        for (const Header& h : g_headers) {
            // SQLITE_STATIC makes SQLite use the string where it lies, without a copy, so
            // g_headers must not change while the statement runs. Empty references are bound as
            // empty text, not NULL, so the scan gets a string for each row.
            sqlite3_bind_text(insert, 1, h.subject.c_str(), static_cast<int>(h.subject.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, h.from.c_str(), static_cast<int>(h.from.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, h.messageId.c_str(), static_cast<int>(h.messageId.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 4, h.references.c_str(), static_cast<int>(h.references.size()), SQLITE_STATIC);
            sqlite3_bind_double(insert, 5, h.date);
            sqlite3_bind_int(insert, 6, h.lines);
            sqlite3_bind_int(insert, 7, h.bytes);
            sqlite3_bind_int64(insert, 8, h.article);
            sqlite3_step(insert);
            // A statement that has been stepped must be reset before its parameters can be bound
            // again.
            sqlite3_reset(insert);
        }
        // sqlite3_close refuses to close a connection that still has an unfinalized statement.
        sqlite3_finalize(insert);
        Exec("COMMIT");
        // Moves the rows from the log into the database file and cuts the log to zero length, so
        // the time includes that work and the scan reads from the main file.
        sqlite3_wal_checkpoint_v2(g_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        g_sqlInsert = Seconds(start);
    }
    state.SetItemsProcessed(state.iterations() * g_records);
}

void BM_SqliteScan(benchmark::State& state)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sqlite3_stmt* select = nullptr;
        // Result columns count from 0 in the order of this list, while the insert's parameters
        // count from 1.
        sqlite3_prepare_v2(g_db, "SELECT subject, sender, msgid, refs, date, lines, bytes, article FROM headers", -1,
                           &select, nullptr);
        int64_t count = 0;
        int64_t sum = 0;
        char subject[kMbSubjectSize], from[kMbFromSize], id[kMbMessageIdSize], refs[kMbReferencesSize];
        while (sqlite3_step(select) == SQLITE_ROW) {
            // The same copies into fixed buffers as the message base's getters make.
            std::snprintf(subject, sizeof subject, "%s", sqlite3_column_text(select, 0));
            std::snprintf(from, sizeof from, "%s", sqlite3_column_text(select, 1));
            std::snprintf(id, sizeof id, "%s", sqlite3_column_text(select, 2));
            std::snprintf(refs, sizeof refs, "%s", sqlite3_column_text(select, 3));
            sum += static_cast<int64_t>(sqlite3_column_double(select, 4)) + sqlite3_column_int(select, 5) +
                   sqlite3_column_int(select, 6) + sqlite3_column_int64(select, 7) + subject[0] + from[0] + id[1] +
                   refs[0];
            ++count;
        }
        sqlite3_finalize(select);
        benchmark::DoNotOptimize(sum);
        g_sqlScan = Seconds(start);
        if (count != g_records)
            state.SkipWithError("scan count differs");
    }
    state.SetItemsProcessed(state.iterations() * g_records);
}

// Benchmarks run in the order registered here, and each scan needs the data its insert left. One
// iteration means one full pass over the records.
BENCHMARK(BM_MsgBaseInsert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MsgBaseScan)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteScan)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Takes --records out before Google Benchmark sees the arguments. The later ones move down a
    // place and i steps back, so the one that moved into the gap is looked at too.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--records=", 10) == 0) {
            g_records = std::atoi(argv[i] + 10);
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    }
    // atoi gives 0 for text without a number; such a count becomes 1.
    if (g_records < 1)
        g_records = 1;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vantle-msgbase-bench-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        return 1;
    g_folder = pattern;
    SetDataFolder(g_folder.c_str());
    MakeHeaders();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The SQLite times are the divisors, so nothing is printed when a filter left one of them at
    // zero. A ratio below 1 means the message base was faster: 2 s against 4 s prints 0.50.
    if (g_sqlInsert > 0 && g_sqlScan > 0) {
        std::printf("records %d: insert %.3f s vs SQLite %.3f s (ratio %.2f); scan %.3f s vs SQLite %.3f s (ratio "
                    "%.2f)\n",
                    g_records, g_ourInsert, g_sqlInsert, g_ourInsert / g_sqlInsert, g_ourScan, g_sqlScan,
                    g_ourScan / g_sqlScan);
    }
    // The base and the database are closed before their folder is removed.
    delete g_base;
    if (g_db != nullptr)
        sqlite3_close(g_db);
    // With an error code, remove_all reports a failure there instead of throwing, and the exit
    // status stays 0.
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
    return 0;
}
