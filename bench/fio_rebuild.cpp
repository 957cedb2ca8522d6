// Rebuild speed of a record file against the time it took to fill it.
//
// Fills a new base with N header-sized records (one block each), then rebuilds
// it twice: once left dirty (nothing to repair) and once with 1 % of its blocks
// overwritten (everything after the first hole is renumbered and moves).
// Reported: seconds for the insert and each rebuild, each rebuild's ratio to
// the insert (target at most 1.5), and the extra peak memory of a rebuild per
// block (target at most 40 bytes).
//
// N comes from --records=N or the environment variable VANTLE_BENCH_RECORDS
// (default 1,000,000; CI runs 20,000). Files go to $TMPDIR (else /tmp).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "storage/CFio.h"

namespace {

int g_records = 1000000;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
long StatusBytes(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t n = strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::atol(line.c_str() + n + 1) * 1024;
    return 0;
}

// Resets the peak resident size, so the next VmHWM is the peak from now on.
void ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

void SetFlag(const std::string& path, uint32_t flag)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char b[4];
    f.seekg(8);
    f.read(reinterpret_cast<char*>(b), 4);
    uint32_t flags = b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
    flags |= flag;
    for (int i = 0; i < 4; i++)
        b[i] = static_cast<unsigned char>(flags >> (8 * i));
    f.seekp(8);
    f.write(reinterpret_cast<char*>(b), 4);
}

// Rebuilds by opening a file marked dirty; returns seconds, and the extra peak memory.
double RebuildOnce(const std::string& path, long* extra, int* records)
{
    SetFlag(path, kFioDirty);
    // Memory freed by earlier work goes back first, so the peak shows this rebuild's own.
    malloc_trim(0);
    long before = StatusBytes("VmRSS");
    ResetPeak();
    double t0 = Now();
    CFio fio;
    if (fio.open(nullptr, 1, path.c_str(), "bench", 5) != 1)
        return -1;
    double seconds = Now() - t0;
    *extra = StatusBytes("VmHWM") - before;
    *records = fio.CountRecords();
    fio.close();
    return seconds;
}

void BM_FioRebuild(benchmark::State& state)
{
    const char* tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantle-fio-bench-" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    std::string path = folder + "/New.vtl";
    std::mt19937 random(42);
    for (auto _ : state) {
        double t0 = Now();
        {
            CFio fio;
            if (fio.create(nullptr, 1, path.c_str(), "bench", 5) != 1) {
                state.SkipWithError("cannot create the base");
                break;
            }
            std::string header;
            for (int i = 0; i < g_records; i++) {
                // A header's segment 0: subject, sender, id, references and numbers, 150 to 420 bytes.
                header.assign(150 + random() % 270, 'a' + char(i % 26));
                fio.WriteRec(0, 0, 0, header.data(), int(header.size()), nullptr, 0, nullptr, false, 0, 0);
            }
            fio.SetSafe(false, true);
            fio.close();
        }
        double insert = Now() - t0;

        long extraDirty = 0, extraDamaged = 0;
        int kept = 0;
        double dirty = RebuildOnce(path, &extraDirty, &kept);

        // Overwrite 1 % of the record blocks with garbage.
        {
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            std::vector<char> junk(512, '\x5a');
            for (int i = 0; i < g_records / 100; i++) {
                long block = 1 + long(random() % unsigned(g_records));
                f.seekp(block * 512);
                f.write(junk.data(), 512);
            }
        }
        int keptDamaged = 0;
        double damaged = RebuildOnce(path, &extraDamaged, &keptDamaged);

        state.counters["records"] = g_records;
        state.counters["insert_s"] = insert;
        state.counters["inserts_per_s"] = g_records / insert;
        state.counters["rebuild_dirty_s"] = dirty;
        state.counters["rebuild_damaged_s"] = damaged;
        state.counters["ratio_dirty"] = dirty / insert;
        state.counters["ratio_damaged"] = damaged / insert;
        state.counters["extra_bytes_per_block_dirty"] = double(extraDirty) / g_records;
        state.counters["extra_bytes_per_block_damaged"] = double(extraDamaged) / g_records;
        state.counters["kept_after_damage"] = keptDamaged;
        if (kept != g_records)
            state.SkipWithError("the dirty rebuild lost records");
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FioRebuild)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    if (const char* env = getenv("VANTLE_BENCH_RECORDS"))
        g_records = std::max(100, atoi(env));
    std::vector<char*> rest;
    for (int i = 0; i < argc; i++) {
        if (strncmp(argv[i], "--records=", 10) == 0)
            g_records = std::max(100, atoi(argv[i] + 10));
        else
            rest.push_back(argv[i]);
    }
    int n = int(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
