// File digests of a 512 MiB file in the page cache, against the openssl command on
// the same file in the same run. The counter "vs_openssl" is our throughput divided
// by openssl's (best run of each).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/CRCclass.h"

namespace {

constexpr size_t FileSize = 512u << 20;

std::string& BenchFile()
{
    static std::string path;
    return path;
}

bool CreateBenchFile()
{
    const char* folder = std::getenv("TMPDIR");
    BenchFile() = std::string(folder && *folder ? folder : "/tmp") + "/vantle-digest-bench.bin";
    const int fd = ::open(BenchFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::mt19937_64 random(512);
    std::vector<uint64_t> block((1u << 20) / sizeof(uint64_t));
    bool ok = true;
    for (size_t done = 0; ok && done < FileSize; done += 1u << 20) {
        for (auto& word : block)
            word = random();
        ok = ::write(fd, block.data(), 1u << 20) == (1 << 20);
    }
    ::close(fd);
    // Read it once so every run below finds it in the page cache.
    CRCclass warm;
    return ok && warm.DigestFile(BenchFile().c_str(), CRCclass::KindMd5);
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double BestOpensslSeconds(const char* algorithm, int runs)
{
    const std::string command = std::string("openssl dgst -") + algorithm + " '" + BenchFile() + "' >/dev/null";
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0)
            return 0;
        best = std::min(best, Seconds(start));
    }
    return best;
}

void DigestFileAgainstOpenssl(benchmark::State& state, int kind, const char* algorithm)
{
    double best = 1e9;
    for (auto _ : state) {
        CRCclass crc;
        const auto start = std::chrono::steady_clock::now();
        if (!crc.DigestFile(BenchFile().c_str(), kind)) {
            state.SkipWithError("DigestFile failed");
            return;
        }
        best = std::min(best, Seconds(start));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize));
    const double openssl = BestOpensslSeconds(algorithm, 3);
    if (openssl <= 0) {
        state.SkipWithError("openssl dgst failed");
        return;
    }
    const double mib = static_cast<double>(FileSize) / (1 << 20);
    state.counters["ours_MiBps"] = mib / best;
    state.counters["openssl_MiBps"] = mib / openssl;
    state.counters["vs_openssl"] = openssl / best;
}

void BM_DigestFileMd5(benchmark::State& state) { DigestFileAgainstOpenssl(state, CRCclass::KindMd5, "md5"); }
void BM_DigestFileSha1(benchmark::State& state) { DigestFileAgainstOpenssl(state, CRCclass::KindSha1, "sha1"); }

BENCHMARK(BM_DigestFileMd5)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DigestFileSha1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!CreateBenchFile()) {
        std::fprintf(stderr, "cannot create %s\n", BenchFile().c_str());
        ::unlink(BenchFile().c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ::unlink(BenchFile().c_str());
    return 0;
}
