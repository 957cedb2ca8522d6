// CRC-32 against zlib's crc32 in the same run, on 750 KB (a typical decoded
// part) and 4 KB buffers: the kernel chosen at run time (carry-less multiply
// folding where the CPU has it, else zlib itself) and zlib.
//
//   crc32 [--short] [benchmark flags]
// --short: short runs, for CI smoke runs.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/DecodeBenchMain.h"
#include "core/Simd.h"
#include "decoding/Crc32.h"

namespace {

const std::vector<uint8_t>& Buffer()
{
    static const std::vector<uint8_t> data = [] {
        std::mt19937 rng(1);
        std::vector<uint8_t> v(750 * 1024);
        for (auto& b : v)
            b = static_cast<uint8_t>(rng());
        return v;
    }();
    return data;
}

void Run(benchmark::State& state, uint32_t (*crc)(uint32_t, const void*, size_t))
{
    const std::vector<uint8_t>& data = Buffer();
    size_t n = static_cast<size_t>(state.range(0));
    uint32_t want = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(n)));
    for (auto _ : state) {
        uint32_t c = crc(0, data.data(), n);
        benchmark::DoNotOptimize(c);
        if (c != want) {
            state.SkipWithError("CRC differs from zlib's");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

uint32_t Zlib(uint32_t c, const void* p, size_t n)
{
    return static_cast<uint32_t>(crc32(c, static_cast<const Bytef*>(p), static_cast<uInt>(n)));
}

void BM_Crc32Chosen(benchmark::State& state)
{
    Run(state, Crc32Update);
    state.SetLabel(Crc32KernelName());
}
void BM_Crc32Zlib(benchmark::State& state) { Run(state, Zlib); }

BENCHMARK(BM_Crc32Chosen)->Arg(750 * 1024)->Arg(4096);
BENCHMARK(BM_Crc32Zlib)->Arg(750 * 1024)->Arg(4096);

}  // namespace

int main(int argc, char** argv)
{
    bool shortRun = false;
    if (!StartDecodeBench(argc, argv, &shortRun))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
