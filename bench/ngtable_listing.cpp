// A LIST ACTIVE reply of 500,000 unsorted hierarchical names (5 % upper-case
// first letters) fed to an empty table and again to the loaded one, each under
// 2 s, and the same at 50,000 in the run: the time ratio stays under 15, which
// a listing that walks the chain for each new name (O(n^2)) cannot meet.
// Each size runs several times; the ratio is taken between the fastest runs,
// since a slower one measures the machine's other load rather than the code.
//   ngtable_listing [--short] [benchmark flags]
// --short: 50,000 and 5,000 names, for CI smoke runs.
#include "bench/NgTableBench.h"

namespace {

std::map<int, std::string>& Replies()
{
    static std::map<int, std::string> replies;
    return replies;
}

const std::string& Reply(int n)
{
    std::string& reply = Replies()[n];
    if (reply.empty()) {
        for (const std::string& name : ngbench::MakeNames(n, 23)) {
            reply += name;
            reply += " 0000012345 0000010001 y\r\n";
        }
    }
    return reply;
}

// Feeds one reply as the fetch does: each line's name and its high - low count.
void Feed(const std::string& reply)
{
    g_NgTable.BeginFullList();
    const char* p = reply.data();
    const char* end = p + reply.size();
    char name[128];
    while (p < end) {
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (lineEnd == nullptr)
            lineEnd = end;
        const char* space = static_cast<const char*>(std::memchr(p, ' ', static_cast<size_t>(lineEnd - p)));
        if (space != nullptr && space - p < static_cast<long>(sizeof name)) {
            std::memcpy(name, p, static_cast<size_t>(space - p));
            name[space - p] = '\0';
            char* after = nullptr;
            const unsigned long high = std::strtoul(space + 1, &after, 10);
            const unsigned long low = std::strtoul(after, nullptr, 10);
            g_NgTable.AddFromServer(0, name, static_cast<uint32_t>(high >= low ? high - low : 0), false, false);
        }
        p = lineEnd + 1;
    }
    g_NgTable.Flush();
    g_NgTable.Close(true);
    ngbench::OpenTable();
    g_NgTable.EndFullList(0);
}

void BM_ListingIntoEmptyTable(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string& reply = Reply(n);
    for (auto _ : state) {
        state.PauseTiming();
        ngbench::FreshTable();
        ngbench::OpenTable();
        g_NgTable.SetLoaded();
        state.ResumeTiming();
        Feed(reply);
    }
    if (g_NgTable.EntryCount() != n)
        state.SkipWithError("not every name was added");
}

void BM_ListingIntoLoadedTable(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string& reply = Reply(n);
    for (auto _ : state) {
        state.PauseTiming();
        ngbench::FreshTable();
        ngbench::OpenTable();
        g_NgTable.SetLoaded();
        Feed(reply);
        state.ResumeTiming();
        Feed(reply);
    }
    if (g_NgTable.EntryCount() != n || g_NgTable.HighestIndex() != n)
        state.SkipWithError("a second listing changed the table");
}

}  // namespace

int main(int argc, char** argv)
{
    const bool shortRun = ngbench::TakeShort(&argc, argv);
    const int large = shortRun ? 50000 : 500000;
    const int small = shortRun ? 5000 : 50000;
    ngbench::MakeFolder();
    for (int n : {large, small}) {
        benchmark::RegisterBenchmark("BM_ListingIntoEmptyTable", BM_ListingIntoEmptyTable)
            ->Arg(n)
            ->Iterations(1)
            ->Repetitions(n == large ? 3 : 5)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_ListingIntoLoadedTable", BM_ListingIntoLoadedTable)
            ->Arg(n)
            ->Iterations(1)
            ->Repetitions(n == large ? 3 : 5)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    const int status = ngbench::RunAndReport(argc, argv, {"BM_ListingIntoEmptyTable", "BM_ListingIntoLoadedTable"},
                                             large, small, 2.0, 15.0, !shortRun);
    g_NgTable.Shutdown();
    ngbench::RemoveFolder();
    return status;
}
