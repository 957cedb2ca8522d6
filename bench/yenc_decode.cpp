// yEnc decoding from an in-memory article to a sink, CRC-32 check included,
// once per kernel. The input is about 750 KB of random data encoded by
// uuenview (-y -6000: one part of 128-character lines) with CR LF line ends,
// and a variant whose lines start with an unescaped '.', as articles are
// stored once the transfer has undone dot-stuffing. Throughput counts
// decoded output bytes.
//
//   yenc_decode [--short] [--article=FILE] [benchmark flags]
// --short: a 75 KB input and short runs, for CI smoke runs.
// --article: decode this uuenview output instead of making one (the driver
// script yenc_vs_python.sh passes the file it also gives python3-yenc).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/DecodeBenchMain.h"
#include "core/ConfigAccessors.h"
#include "core/Simd.h"
#include "decoding/DecodeControl.h"
#include "decoding/DecodeMessage.h"
#include "decoding/Yenc.h"
#include "interest/igclass.h"
#include "storage/Message.h"

namespace {

struct Input
{
    YencHeader header;
    std::string body;        // the lines after the start line, CR LF ends
    std::string dotVariant;  // the same with '.' unescaped at line starts
    int64_t size = 0;
};
Input g_input;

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

std::string ReadWhole(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Makes random data, has uuenview encode it and returns its output.
std::string EncodeWithUuenview(size_t size)
{
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/yenc_decode." + std::to_string(getpid());
    std::string file = dir + "/data.bin";
    if (system(("mkdir -p " + dir).c_str()) != 0)
        return std::string();
    std::mt19937 rng(42);
    std::string data(size, '\0');
    for (auto& c : data)
        c = static_cast<char>(rng());
    {
        std::ofstream f(file, std::ios::binary);
        f << data;
    }
    std::string out;
    if (FILE* p = popen(("uuenview -y -6000 " + file + " 2>/dev/null").c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    if (system(("rm -rf " + dir).c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", dir.c_str());
    return out;
}

bool LoadInput(const std::string& encoded)
{
    size_t start = encoded.find("=ybegin ");
    if (start == std::string::npos)
        return false;
    size_t lineEnd = encoded.find('\n', start);
    std::string startLine = encoded.substr(start, lineEnd - start);
    while (!startLine.empty() && startLine.back() == '\r')
        startLine.pop_back();
    ParseYencHeader(startLine.data(), startLine.size(), &g_input.header);
    g_input.size = g_input.header.size;
    // CR LF line ends, as articles arrive.
    std::string& body = g_input.body;
    for (size_t i = lineEnd + 1; i < encoded.size(); i++) {
        if (encoded[i] == '\n' && (body.empty() || body.back() != '\r'))
            body += '\r';
        body += encoded[i];
    }
    // uuenview escapes a '.' that starts a line ("=n"); the stored form of
    // such a line starts with the '.' itself.
    std::string& dot = g_input.dotVariant;
    bool lineStart = true;
    for (size_t i = 0; i < body.size(); i++) {
        if (lineStart && body.compare(i, 2, "=n") == 0) {
            dot += '.';
            i++;
        } else {
            dot += body[i];
        }
        lineStart = body[i] == '\n';
    }
    return true;
}

// One decode of the whole body, as the message decoder's fast path runs it.
YencFileResult DecodeOnce(const std::string& body, SimdLevel level, CountingSink* sink)
{
    YencFileDecoder dec(g_input.header, sink);
    dec.SetSimdLevel(level);
    size_t pos = 0;
    while (pos < body.size()) {
        YencFileDecoder::Progress p = dec.FeedBlock(body.data() + pos, body.size() - pos, 0, true);
        pos += p.consumed;
        if (pos >= body.size())
            break;
        // A line the block path leaves to the line path ("=yend").
        size_t lf = body.find('\n', pos);
        size_t raw = (lf == std::string::npos ? body.size() : lf) - pos;
        const char* text;
        size_t n = TrimDecodeLine(body.data() + pos, raw, &text);
        dec.FeedLine(text, n);
        pos += raw + 1;
    }
    return dec.Finish();
}

void BM_YencDecode(benchmark::State& state, SimdLevel level, const std::string* body)
{
    int64_t decoded = 0;
    for (auto _ : state) {
        CountingSink sink;
        YencFileResult r = DecodeOnce(*body, level, &sink);
        if (!r.ended || r.warning[0] || r.bytes != g_input.size) {
            state.SkipWithError("decoded file does not check out");
            break;
        }
        decoded += r.bytes;
    }
    state.SetBytesProcessed(decoded);
    state.SetLabel(std::string("kernel ") + SimdLevelName(level) +
                   (level == GetSimdLevel() ? " (chosen at run time)" : ""));
}

// The whole decoder: an article in a pooled Message, decoded into the files
// folder of a group under a temporary data folder (made once per process, as
// the program keeps its folders); the file is removed between runs, outside
// the timing, so every run creates it anew.
std::string g_dataFolder;

void BM_DecodeMessage(benchmark::State& state, bool blocks)
{
    SetDecodeBlockReading(blocks);
    igclass group;
    group.number = 7;
    group.kind = kIgSubscribed;
    std::string article = "Subject: bench\r\nFrom: bench\r\n\r\n=ybegin line=128 size=" + std::to_string(g_input.size) +
                          " name=data.bin\r\n" + g_input.body;
    std::string file = g_dataFolder + "/Projects/7/Files/data.bin";
    int64_t decoded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Message* source = MessageGet(1);
        source->Append(article.data(), static_cast<int64_t>(article.size()));
        source->EndWrite();
        state.ResumeTiming();
        Message* result = DecodeMessage(source, &group, 0, 1);
        state.PauseTiming();
        bool ok = result != nullptr && unlink(file.c_str()) == 0;
        if (result)
            MessageRelease(result);
        MessageRelease(source);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("the decoder did not write data.bin");
            break;
        }
        decoded += g_input.size;
    }
    state.SetBytesProcessed(decoded);
    SetDecodeBlockReading(true);
}

}  // namespace

int main(int argc, char** argv)
{
    bool shortRun = false;
    std::string article;
    if (!StartDecodeBench(argc, argv, &shortRun, "--article=", &article))
        return 1;

    std::string encoded = article.empty() ? EncodeWithUuenview(shortRun ? 75 * 1024 : 750 * 1024) : ReadWhole(article);
    if (!LoadInput(encoded)) {
        fprintf(stderr, "yenc_decode: no yEnc input (is uuenview installed?)\n");
        return 1;
    }
    for (SimdLevel level : {SimdLevel::Avx2, SimdLevel::Ssse3, SimdLevel::Sse2, SimdLevel::Scalar}) {
        if (!IsSimdLevelSupported(level))
            continue;
        std::string name = std::string("YencDecode/") + SimdLevelName(level);
        benchmark::RegisterBenchmark(name.c_str(), BM_YencDecode, level, &g_input.body);
        benchmark::RegisterBenchmark((name + "/dot_unescaped").c_str(), BM_YencDecode, level, &g_input.dotVariant);
    }
    const char* tmp = getenv("TMPDIR");
    g_dataFolder = std::string(tmp && *tmp ? tmp : "/tmp") + "/yenc_decode_data." + std::to_string(getpid());
    if (system(("mkdir -p " + g_dataFolder).c_str()) == 0) {
        SetDataFolder(g_dataFolder.c_str());
        SetMessageCacheLimits();  // the message memory cache, as the program sets it up
        benchmark::RegisterBenchmark("DecodeMessage/chosen", BM_DecodeMessage, true);
        // The same with every line read one at a time: the gain of the block path.
        benchmark::RegisterBenchmark("DecodeMessage/chosen/line_by_line", BM_DecodeMessage, false);
    }
    benchmark::RunSpecifiedBenchmarks();
    if (system(("rm -rf " + g_dataFolder).c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", g_dataFolder.c_str());
    benchmark::Shutdown();
    return 0;
}
