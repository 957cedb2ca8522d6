// The attachment encoders' kernels memory to memory, once per kernel level:
// yEnc as the body writer runs it (blocks of 256 KiB, the part CRC and the
// whole file's CRC included), over 64 MiB of seeded random bytes cut into
// 600,000-byte parts and as one part; beside it the landed yEnc decoder
// (block path, CRC check) reading the same encoded lines, and UU and base64
// encoding of the same input. Throughput counts input bytes of the encoders
// and decoded bytes of the decoder. A closing summary gives the best yEnc
// kernel's rate against the best decoder's, measured in the same run.
//
//   yenc_encode [--short] [benchmark flags]
// --short: 4 MiB and short runs, for CI smoke runs.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/DecodeBenchMain.h"
#include "compose/EncodeKernels.h"
#include "core/Simd.h"
#include "decoding/Crc32.h"
#include "decoding/Yenc.h"

namespace {

constexpr size_t kBlock = 256 << 10;     // the body writer's read block
constexpr int64_t kSplitPart = 600000;   // the default split size
constexpr size_t kBodyBuffer = 4 << 20;  // BodyWriter::kBodyBufferSize
// UU and base64 blocks: whole lines of both (855 = 45 x 19 = 57 x 15).
constexpr size_t kLineBlock = 855 * 256;

std::vector<uint8_t> g_input;
std::vector<uint8_t> g_output;
std::string g_encodedLines;  // one part's data lines (CR LF), for the decoder

struct Encoded
{
    size_t bytes = 0;
    uint32_t fileCrc = 0;
};

// Encodes the input in parts of partSize bytes as YencEncodePart does: each
// block's CRC, then the kernel into the body writer's buffer, which starts
// over when full (the writer hands it to the file there; keep, when given,
// receives the bytes instead); the file's CRC combined from the parts'.
Encoded EncodeParts(YencEncodeKernel kernel, int64_t partSize, std::string* keep = nullptr)
{
    Encoded e;
    uint8_t* const buffer = g_output.data();
    uint8_t* o = buffer;
    auto flush = [&] {
        e.bytes += static_cast<size_t>(o - buffer);
        if (keep)
            keep->append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(o - buffer));
        o = buffer;
    };
    const int64_t size = static_cast<int64_t>(g_input.size());
    for (int64_t start = 0; start < size; start += partSize) {
        const int64_t end = std::min(size, start + partSize);
        uint32_t crc = 0;
        uint32_t column = 0;
        uint64_t lines = 0;
        for (int64_t at = start; at < end; at += kBlock) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(kBlock, end - at));
            if (static_cast<size_t>(o - buffer) + YencEncodeBound(n) > kBodyBuffer)
                flush();
            crc = Crc32Update(crc, g_input.data() + at, n);
            o += kernel(g_input.data() + at, n, o, &column, at + static_cast<int64_t>(n) == end, &lines);
        }
        if (column) {
            if (static_cast<size_t>(o - buffer) + 2 > kBodyBuffer)
                flush();
            *o++ = '\r';
            *o++ = '\n';
        }
        e.fileCrc = static_cast<uint32_t>(crc32_combine(e.fileCrc, crc, static_cast<z_off_t>(end - start)));
    }
    flush();
    return e;
}

void BM_YencEncode(benchmark::State& state, SimdLevel level, int64_t partSize)
{
    const YencEncodeKernel kernel = YencEncodeKernelFor(level);
    const uint32_t want = Crc32Update(0, g_input.data(), g_input.size());
    for (auto _ : state) {
        Encoded e = EncodeParts(kernel, partSize);
        benchmark::DoNotOptimize(e);
        if (e.fileCrc != want) {
            state.SkipWithError("the file's CRC is wrong");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(g_input.size()));
    state.SetLabel(std::string("kernel ") + SimdLevelName(level));
}

struct CountingSink : DecodeSink
{
    int64_t bytes = 0;
    bool Write(const uint8_t* data, size_t size, uint32_t) override
    {
        benchmark::DoNotOptimize(data);
        bytes += static_cast<int64_t>(size);
        return true;
    }
};

// The decoder's block path over the encoded lines and the end line.
YencFileResult DecodeOnce(SimdLevel level, CountingSink* sink)
{
    char start[128];
    const int n = snprintf(start, sizeof start, "=ybegin line=128 size=%zu name=bench.bin", g_input.size());
    YencHeader header;
    ParseYencHeader(start, static_cast<size_t>(n), &header);
    YencFileDecoder dec(header, sink);
    dec.SetSimdLevel(level);
    const std::string& body = g_encodedLines;
    size_t pos = 0;
    while (pos < body.size()) {
        YencFileDecoder::Progress p = dec.FeedBlock(body.data() + pos, body.size() - pos, 0, true);
        pos += p.consumed;
        if (pos >= body.size())
            break;
        const size_t lf = body.find('\n', pos);
        const size_t raw = (lf == std::string::npos ? body.size() : lf) - pos;
        const char* text;
        const size_t length = TrimDecodeLine(body.data() + pos, raw, &text);
        dec.FeedLine(text, length);
        pos += raw + 1;
    }
    return dec.Finish();
}

void BM_YencDecode(benchmark::State& state, SimdLevel level)
{
    for (auto _ : state) {
        CountingSink sink;
        YencFileResult r = DecodeOnce(level, &sink);
        if (!r.ended || r.warning[0] || r.bytes != static_cast<int64_t>(g_input.size())) {
            state.SkipWithError("the decoded file does not check out");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(g_input.size()));
    state.SetLabel(std::string("kernel ") + SimdLevelName(level));
}

template <typename Kernel>
void BM_LineEncode(benchmark::State& state, Kernel kernel, SimdLevel level)
{
    for (auto _ : state) {
        size_t n = 0;
        for (size_t at = 0; at < g_input.size(); at += kLineBlock) {
            const size_t block = std::min(g_input.size() - at, kLineBlock);
            n += kernel(g_input.data() + at, block, g_output.data());
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(g_input.size()));
    state.SetLabel(std::string("kernel ") + SimdLevelName(level));
}

template <typename F>
double BestSeconds(F f, int rounds)
{
    double best = 1e30;
    for (int i = 0; i < rounds; i++) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    bool shortRun = false;
    if (!StartDecodeBench(argc, argv, &shortRun))
        return 1;
    g_input.resize(shortRun ? 4 << 20 : 64 << 20);
    std::mt19937_64 rng(20);
    for (size_t i = 0; i < g_input.size(); i += 8) {
        const uint64_t v = rng();
        std::memcpy(g_input.data() + i, &v, std::min<size_t>(8, g_input.size() - i));
    }
    g_output.resize(std::max(kBodyBuffer, Base64EncodeBound(kLineBlock)));
    const Encoded one = EncodeParts(YencEncodeScalar, static_cast<int64_t>(g_input.size()), &g_encodedLines);
    char end[96];
    snprintf(end, sizeof end, "=yend size=%zu crc32=%08x\r\n", g_input.size(), one.fileCrc);
    g_encodedLines += end;

    std::vector<SimdLevel> levels;
    for (SimdLevel level : {SimdLevel::Avx2, SimdLevel::Ssse3, SimdLevel::Sse2, SimdLevel::Scalar})
        if (IsSimdLevelSupported(level))
            levels.push_back(level);
    for (SimdLevel level : levels) {
        const std::string name = SimdLevelName(level);
        benchmark::RegisterBenchmark(("YencEncode/" + name + "/parts_600000").c_str(), BM_YencEncode, level,
                                     kSplitPart);
        benchmark::RegisterBenchmark(("YencEncode/" + name + "/one_part").c_str(), BM_YencEncode, level,
                                     static_cast<int64_t>(g_input.size()));
        benchmark::RegisterBenchmark(("YencDecode/" + name).c_str(), BM_YencDecode, level);
        benchmark::RegisterBenchmark(("UuEncode/" + name).c_str(), BM_LineEncode<UuEncodeKernel>,
                                     UuEncodeKernelFor(level), level);
        benchmark::RegisterBenchmark(("Base64Encode/" + name).c_str(), BM_LineEncode<Base64EncodeKernel>,
                                     Base64EncodeKernelFor(level), level);
    }
    benchmark::RunSpecifiedBenchmarks();

    // The summary: the best kernels of both directions, alternating rounds.
    const SimdLevel best = levels.front();
    const int rounds = shortRun ? 2 : 5;
    double encode = 1e30, decode = 1e30, scalar = 1e30;
    for (int r = 0; r < rounds; r++) {
        encode = std::min(encode, BestSeconds([&] { EncodeParts(YencEncodeKernelFor(best), kSplitPart); }, 1));
        decode = std::min(decode, BestSeconds(
                                      [&] {
                                          CountingSink sink;
                                          DecodeOnce(best, &sink);
                                      },
                                      1));
        scalar = std::min(scalar, BestSeconds([&] { EncodeParts(YencEncodeScalar, kSplitPart); }, 1));
    }
    const double mb = static_cast<double>(g_input.size()) / 1e6;
    printf("yEnc encode, %s kernel, 600,000-byte parts, CRCs included: %.0f MB/s (%.2f GB/s)\n", SimdLevelName(best),
           mb / encode, mb / encode / 1000);
    printf("yEnc decode, %s kernel, same lines, CRC checked: %.0f MB/s\n", SimdLevelName(best), mb / decode);
    printf("encode / decode: %.2f\n", decode / encode);
    printf("yEnc encode, scalar kernel: %.0f MB/s\n", mb / scalar);
    benchmark::Shutdown();
    return 0;
}
