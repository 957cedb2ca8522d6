// Quoting a large answered message: QuoteText over 1 MB of text with nested
// quotes, long paragraphs and UTF-8, rewrapped at column 76 with "> ". The
// aim on an idle 8-core machine is under 50 ms an iteration.
//
//   compose_quote [--short] [benchmark flags]
// --short: short runs, for CI smoke runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <thread>

#include "DecodeBenchMain.h"
#include "compose/Quoting.h"

namespace {

constexpr size_t kTextSize = 1 << 20;

// Paragraphs of 40 to 200 words at quote depths 0 to 3, a quarter of the
// words with accented letters or a euro sign, lines of 60 to 90 characters.
std::string MakeAnsweredText()
{
    static const char* const kWords[] = {"the",   "message",    "caf\u00e9", "quoted",      "paragraph", "\u20ac20",
                                         "reply", "na\u00efve", "line",      "stra\u00dfe", "with",      "wrapping"};
    std::string text;
    text.reserve(kTextSize + 512);
    unsigned seed = 27;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    while (text.size() < kTextSize) {
        const std::string prefix(next() % 4, '>');
        const std::string lead = prefix.empty() ? "" : prefix + " ";
        const unsigned words = 40 + next() % 161;
        size_t lineStart = text.size();
        text += lead;
        for (unsigned w = 0; w < words; ++w) {
            text += kWords[next() % (sizeof kWords / sizeof kWords[0])];
            if (text.size() - lineStart > 60 + next() % 30) {
                text += "\n";
                lineStart = text.size();
                text += lead;
            } else {
                text += ' ';
            }
        }
        text += "\n\n";
    }
    return text;
}

void BM_QuoteText(benchmark::State& state)
{
    const std::string text = MakeAnsweredText();
    const std::string attribution = "\r\nOn  5-Jan-2009, Jane Doe <jane@example.com> wrote:\r\n\r\n";
    size_t produced = 0;
    for (auto _ : state) {
        std::string quoted = QuoteText(text, "> ", 76, attribution);
        produced = quoted.size();
        benchmark::DoNotOptimize(quoted.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["input_bytes"] = static_cast<double>(text.size());
    state.counters["output_bytes"] = static_cast<double>(produced);
}
BENCHMARK(BM_QuoteText)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    std::printf("machine  %u processors\n", std::thread::hardware_concurrency());
    bool shortRun = false;
    if (!StartDecodeBench(argc, argv, &shortRun))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
