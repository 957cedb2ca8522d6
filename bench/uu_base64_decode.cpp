// UU and base64 line decoding from in-memory articles, counted in decoded
// output bytes: sharutils uuencode output (61-character lines) through the
// UU file decoder's block path, and coreutils base64 output with 72- and
// 76-character lines through the MIME line decoder, once per kernel level.
//
//   uu_base64_decode [--short] [benchmark flags]
// --short: a 75 KB input and short runs, for CI smoke runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/DecodeBenchMain.h"
#include "core/Base64Kernel.h"
#include "core/Simd.h"
#include "decoding/Uu.h"

namespace {

std::string g_data;
std::string g_uu;  // data lines of the uuencode output, after "begin"
std::string g_b64_72;
std::string g_b64_76;

std::string Run(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

bool MakeInputs(size_t size)
{
    const char* tmp = getenv("TMPDIR");
    std::string file = std::string(tmp && *tmp ? tmp : "/tmp") + "/uu_base64_decode." + std::to_string(getpid());
    std::mt19937 rng(3);
    g_data.resize(size);
    for (auto& c : g_data)
        c = static_cast<char>(rng());
    {
        std::ofstream f(file, std::ios::binary);
        f << g_data;
    }
    std::string uu = Run("uuencode " + file + " data.bin");
    g_b64_72 = Run("base64 -w 72 " + file);
    g_b64_76 = Run("base64 -w 76 " + file);
    unlink(file.c_str());
    size_t start = uu.find('\n');
    size_t end = uu.rfind("\nend");
    if (start == std::string::npos || end == std::string::npos || g_b64_72.empty() || g_b64_76.empty())
        return false;
    g_uu = uu.substr(start + 1, end + 1 - (start + 1));
    return true;
}

struct NullSink : DecodeSink
{
    bool Write(const uint8_t* data, size_t, uint32_t) override
    {
        benchmark::DoNotOptimize(data);
        return true;
    }
};

void BM_Uu(benchmark::State& state)
{
    int64_t bytes = 0;
    for (auto _ : state) {
        NullSink sink;
        UuFileDecoder dec(&sink);
        UuFileDecoder::Progress p = dec.FeedBlock(g_uu.data(), g_uu.size(), 0, true);
        UuFileResult r = dec.Finish();
        if (p.consumed != g_uu.size() || r.bytes != static_cast<int64_t>(g_data.size())) {
            state.SkipWithError("UU output does not check out");
            break;
        }
        bytes += r.bytes;
    }
    state.SetBytesProcessed(bytes);
}

// The MIME part loop: split at LF, drop CR, decode each line with carry.
void BM_Base64(benchmark::State& state, const std::string* text, SimdLevel level)
{
    std::vector<uint8_t> out(g_data.size() + 64);
    int64_t bytes = 0;
    for (auto _ : state) {
        Base64LineDecoder dec;
        dec.SetSimdLevel(level);
        size_t o = 0;
        const char* p = text->data();
        const char* end = p + text->size();
        while (p < end) {
            const char* lf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
            const char* lineEnd = lf ? lf : end;
            ptrdiff_t n = dec.DecodeLine(p, static_cast<size_t>(lineEnd - p), out.data() + o);
            if (n > 0)
                o += static_cast<size_t>(n);
            p = lf ? lf + 1 : end;
        }
        if (o != g_data.size() || memcmp(out.data(), g_data.data(), o) != 0) {
            state.SkipWithError("base64 output does not check out");
            break;
        }
        bytes += static_cast<int64_t>(o);
    }
    state.SetBytesProcessed(bytes);
    state.SetLabel(SimdLevelName(level));
}

}  // namespace

int main(int argc, char** argv)
{
    bool shortRun = false;
    if (!StartDecodeBench(argc, argv, &shortRun))
        return 1;
    if (!MakeInputs(shortRun ? 75 * 1024 : 750 * 1024)) {
        fprintf(stderr, "uu_base64_decode: could not run uuencode or base64\n");
        return 1;
    }
    benchmark::RegisterBenchmark("UuDecode/61", BM_Uu);
    for (SimdLevel level : {SimdLevel::Avx2, SimdLevel::Ssse3, SimdLevel::Scalar}) {
        if (!IsSimdLevelSupported(level))
            continue;
        std::string suffix = std::string("/") + SimdLevelName(level);
        benchmark::RegisterBenchmark(("Base64Decode/72" + suffix).c_str(), BM_Base64, &g_b64_72, level);
        benchmark::RegisterBenchmark(("Base64Decode/76" + suffix).c_str(), BM_Base64, &g_b64_76, level);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
