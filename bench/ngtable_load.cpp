// Loading "ng.dat" of 500,000 newsgroups (under 1 s) and of 50,000 in the same
// run: the time ratio shows the load stays near linear (under 15).
//   ngtable_load [--short] [benchmark flags]
// --short: 50,000 and 5,000 newsgroups, for CI smoke runs.
#include "bench/NgTableBench.h"

namespace {

// Writes an "ng.dat" of n records through the table's own record writer.
void WriteTableFile(int n)
{
    const std::vector<std::string> names = ngbench::MakeNames(n, 11);
    std::vector<unsigned char> bytes(static_cast<size_t>(n + 1) * kNgRecordSize);
    NgPackHeader(bytes.data());
    for (int i = 0; i < n; ++i) {
        NgRecordFields fields;
        std::snprintf(fields.name, sizeof fields.name, "%s", names[static_cast<size_t>(i)].c_str());
        fields.servers = 1u | (i % 3 == 0 ? 2u : 0u);
        fields.count = static_cast<uint32_t>(i * 37 % 100000);
        NgPackRecord(fields, bytes.data() + static_cast<size_t>(i + 1) * kNgRecordSize);
    }
    FILE* file = std::fopen(ngbench::DataPath("ng.dat").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

void BM_NgTableLoad(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    ngbench::FreshTable();
    WriteTableFile(n);
    for (auto _ : state) {
        state.PauseTiming();
        g_NgTable.Shutdown();
        g_NgTable.ResetForTest();
        state.ResumeTiming();
        if (!ngbench::OpenTable()) {
            state.SkipWithError("ng.dat did not open");
            return;
        }
        g_NgTable.Load();
        benchmark::DoNotOptimize(g_NgTable.EntryCount());
    }
    if (g_NgTable.EntryCount() != n)
        state.SkipWithError("not every newsgroup was loaded");
    state.counters["newsgroups"] = n;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool shortRun = ngbench::TakeShort(&argc, argv);
    const int large = shortRun ? 50000 : 500000;
    const int small = shortRun ? 5000 : 50000;
    ngbench::MakeFolder();
    for (int n : {large, small})
        benchmark::RegisterBenchmark("BM_NgTableLoad", BM_NgTableLoad)
            ->Arg(n)
            ->Iterations(1)
            ->Repetitions(n == large ? 3 : 5)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    const int status = ngbench::RunAndReport(argc, argv, {"BM_NgTableLoad"}, large, small, 1.0, 15.0, !shortRun);
    g_NgTable.Shutdown();
    ngbench::RemoveFolder();
    return status;
}
