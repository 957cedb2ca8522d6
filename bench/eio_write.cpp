// Writing 1 GiB in 64 KiB pieces through the buffered file layer's writer
// thread, against a plain write() loop of the same bytes into the same folder.
// Both end with the file's data on disk (fsync), so the page cache cannot hide
// the cost of either. The folder is $VANTLE_BENCH_DIR, else a new one in /tmp.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/eioclass.h"

namespace {

constexpr int64_t kTotal = int64_t{1} << 30;
constexpr int kPiece = 64 << 10;

const std::string& BenchFolder()
{
    static const std::string folder = [] {
        if (const char* dir = getenv("VANTLE_BENCH_DIR"))
            return std::string(dir);
        char pattern[] = "/tmp/vantle-eio-bench-XXXXXX";
        return std::string(mkdtemp(pattern) ? pattern : "/tmp");
    }();
    return folder;
}

const std::vector<unsigned char>& Piece()
{
    static const std::vector<unsigned char> piece = [] {
        std::vector<unsigned char> bytes(kPiece);
        uint32_t x = 12345;
        for (auto& b : bytes) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<unsigned char>(x >> 24);
        }
        return bytes;
    }();
    return piece;
}

bool SyncFile(const std::string& path)
{
    // fsync through any descriptor of the file writes all of its dirty pages.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void BM_EioBufferedWrite(benchmark::State& state)
{
    std::string path = BenchFolder() + "/eio.bin";
    const unsigned char* piece = Piece().data();
    for (auto _ : state) {
        eioclass file;
        if (!file.OpenBuffered(path.c_str(), "wb")) {
            state.SkipWithError("cannot create the file");
            return;
        }
        bool ok = true;
        for (int64_t done = 0; ok && done < kTotal; done += kPiece)
            ok = file.Write(piece, kPiece);
        ok = file.Close() && ok && SyncFile(path);
        if (!ok) {
            state.SkipWithError("write failed");
            return;
        }
        state.PauseTiming();
        ::unlink(path.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

void BM_PlainWriteLoop(benchmark::State& state)
{
    std::string path = BenchFolder() + "/plain.bin";
    const unsigned char* piece = Piece().data();
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            state.SkipWithError("cannot create the file");
            return;
        }
        bool ok = true;
        for (int64_t done = 0; ok && done < kTotal; done += kPiece) {
            ssize_t n;
            do
                n = ::write(fd, piece, kPiece);
            while (n < 0 && errno == EINTR);
            ok = n == kPiece;
        }
        ok = ok && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) {
            state.SkipWithError("write failed");
            return;
        }
        state.PauseTiming();
        ::unlink(path.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

// Alternating runs, so that a change of the disk's pace during the run falls on both.
BENCHMARK(BM_PlainWriteLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(2);
BENCHMARK(BM_EioBufferedWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(2);

}  // namespace

BENCHMARK_MAIN();
