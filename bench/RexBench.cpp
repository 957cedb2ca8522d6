// rex_cmp on 600-character subjects with filters of the kinds users write:
// a file-set name, words anywhere, a part counter after a marker, a plain
// prefix, and a counter at the start that fails at once.
#include <benchmark/benchmark.h>

#include <string>

#include "core/RexClass.h"

namespace {

const char* const kPatterns[] = {
    ".*part%D+\\.rar", ".*(sample|proof|password)", ".*yEnc.*\\(%D+/%D+\\)", "Fw: holiday", "\\[%D+/%D+\\]",
};

// A subject line of exactly 600 characters: long descriptive text, then the
// part that the filters look for (or a near miss of it).
std::string MakeSubject(bool hit)
{
    std::string subject = "Fw: ";
    const char* words[] = {"Holiday", "Photos", "2009",   "Collection", "Volume", "Three", "scanned", "slides",
                           "from",    "the",    "family", "archive",    "with",   "index", "and",     "checksums"};
    for (int i = 0; subject.size() < 480; ++i) {
        subject += words[i % 16];
        subject += i % 3 == 0 ? " - " : ".";
    }
    subject += hit ? "\"Holiday.Photos.2009.part07.rar\" sample yEnc (12/137)"
                   : "\"Holiday.Photos.2009.part07.zip\" sampel yEnc (12 of 137)";
    subject.resize(600, ' ');
    return subject;
}

void BM_RexCmp(benchmark::State& state)
{
    RexClass rex;
    if (rex.rex_parse(kPatterns[state.range(0)]) != kRexOk) {
        state.SkipWithError("pattern does not compile");
        return;
    }
    const std::string subject = MakeSubject(state.range(1) != 0);
    state.SetLabel(std::string(kPatterns[state.range(0)]) + (state.range(1) ? " (hit)" : " (miss)"));
    for (auto _ : state)
        benchmark::DoNotOptimize(rex.rex_cmp(subject.c_str()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RexCmp)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
