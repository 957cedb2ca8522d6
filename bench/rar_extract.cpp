// RAR extraction against bsdtar in the same run: a stored RAR 4 archive of 8
// files (1 GiB; 16 MiB with --short) from the test writer, extracted by
// RAR3class::Extract and by "bsdtar -xf" into fresh folders, alternating,
// five rounds each with a warm cache; the figures are the medians. The target
// is at least 0.9 of bsdtar's MB/s.
//
//   rar_extract [--short] [benchmark flags]
// The archive and the outputs go to a folder under TMPDIR (or /tmp), removed
// at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/DecodeBenchMain.h"
#include "decoding/RAR3class.h"
#include "decoding/tests/RarTestWriter.h"

namespace {

// main writes one archive and leaves its path, folder and payload size in file-level variables for
// the benchmark. Each round extracts it with both programs into separate folders and compares the
// output size with the expected sum before the times count. Failures travel as values: a negative
// time or an empty archive path becomes a benchmark error. The option has to be parsed before the
// archive is sized, and the archive written before the benchmarks run.
constexpr int kFiles = 8;
constexpr int kRounds = 5;
bool g_short = false;

std::string g_folder;
std::string g_archive;
int64_t g_bytes = 0;

// On failure g_archive stays empty, which the benchmark tests. g_folder is set as soon as the
// folder exists, so main can remove it even if writing the archive fails.
bool MakeArchive()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantle-rar-bench-XXXXXX";
    // mkdtemp fills in the six X characters in place, so it needs the string's own buffer.
    if (!mkdtemp(pattern.data()))
        return false;
    g_folder = pattern;
    const int64_t total = g_short ? (16ll << 20) : (1ll << 30);
    std::vector<rartest::StoredFile> files;
    // Sizes grow by 1234 bytes per file: with --short from 2,097,152 (i = 0) to 2,105,790 (i = 7),
    // which adds 34,552 bytes to the 16 MiB.
    for (int i = 0; i < kFiles; ++i)
        files.push_back(rartest::SeededFile("file" + std::to_string(i) + ".bin", total / kFiles + 1234 * i,
                                            static_cast<uint64_t>(i + 1)));
    g_bytes = 0;
    for (const rartest::StoredFile& f : files)
        g_bytes += f.size;
    const auto volumes = rartest::WriteStoredRar4(g_folder + "/set", files);
    if (volumes.size() != 1)
        return false;
    g_archive = volumes[0];
    return true;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Folder and extractor are set up before the clock starts, so only Extract is timed. -1 can mean
// failure because a steady clock span is never negative.
double RunOurs(const std::string& out)
{
    std::filesystem::create_directories(out);
    RAR3class rar;
    rar.SetDestFolder(out.c_str());
    const auto start = std::chrono::steady_clock::now();
    const int result = rar.Extract(g_archive.c_str());
    const double seconds = Seconds(start);
    return result == 0 ? seconds : -1;
}

double RunBsdtar(const std::string& out)
{
    std::filesystem::create_directories(out);
    const std::string command = "bsdtar -xf '" + g_archive + "' -C '" + out + "'";
    const auto start = std::chrono::steady_clock::now();
    // The time includes starting the shell and bsdtar.
    const int status = std::system(command.c_str());
    const double seconds = Seconds(start);
    return status == 0 ? seconds : -1;
}

int64_t FolderBytes(const std::string& folder)
{
    int64_t bytes = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            bytes += static_cast<int64_t>(e.file_size());
    return bytes;
}

// Sorts its own copy, so the caller keeps the round order. Five values give index 2, the middle
// one; the vector must not be empty.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_RarExtractVsBsdtar(benchmark::State& state)
{
    if (g_archive.empty()) {
        state.SkipWithError("the archive could not be written");
        return;
    }
    for (auto _ : state) {
        std::vector<double> ours, theirs;
        for (int round = 0; round < kRounds; ++round) {
            const std::string a = g_folder + "/ours" + std::to_string(round);
            const std::string b = g_folder + "/bsdtar" + std::to_string(round);
            const double mine = RunOurs(a);
            const double other = RunBsdtar(b);
            // Checked after the clocks stopped: every byte came out.
            if (mine < 0 || other < 0 || FolderBytes(a) != g_bytes || FolderBytes(b) != g_bytes) {
                state.SkipWithError("an extraction failed");
                return;
            }
            ours.push_back(mine);
            theirs.push_back(other);
            // Deleting both outputs after each round keeps at most two extracted copies on disk.
            std::filesystem::remove_all(a);
            std::filesystem::remove_all(b);
        }
        const double mb = static_cast<double>(g_bytes) / 1e6;
        const double oursRate = mb / Median(ours);
        const double theirRate = mb / Median(theirs);
        state.SetIterationTime(Median(ours));
        state.counters["ours_MBps"] = oursRate;
        state.counters["bsdtar_MBps"] = theirRate;
        // The size cancels out: medians of 2.0 s here and 1.8 s for bsdtar give 0.9.
        state.counters["ratio"] = oursRate / theirRate;
        state.counters["MiB"] = static_cast<double>(g_bytes) / (1 << 20);
    }
}

BENCHMARK(BM_RarExtractVsBsdtar)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (!StartDecodeBench(argc, argv, &g_short))
        return 1;
    if (std::system("command -v bsdtar >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "rar_extract: bsdtar is not on PATH (packages-test.txt installs it)\n");
        return 1;
    }
    if (!MakeArchive())
        std::fprintf(stderr, "rar_extract: cannot write the archive\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_folder.empty())
        std::filesystem::remove_all(g_folder);
    return 0;
}
