// NzbClass::Parse + NzbClass::Summarize on generated .nzb files of 25,000,
// 50,000 and 100,000 segments: the time, and the peak of allocated bytes
// above what was live before the parse (the text itself excluded), per
// segment. The memory of a parse should grow with the segments and nothing
// else, so the bytes per segment at 100,000 must stay within 15 % of the
// figure at 25,000; and no finished element may keep its text work buffer.
//
// Allocated bytes are counted by a hook on the C allocator of this program
// (malloc, calloc, realloc, free and the aligned forms), which every
// allocation of the reader and of the library reaches; each block counts its
// usable size.
//
// --short: one iteration per size, for CI smoke runs. The exit code is 1 when
// the memory target is missed or a work buffer is kept.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/AllocationCounter.h"
#include "decoding/NzbClass.h"

namespace {

constexpr int kSegmentsPerFile = 50;

// An .nzb as posting tools write it: one file per 50 segments, two groups per
// file, CR LF line ends and indentation.
std::string MakeNzb(int segments)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                       "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.1//EN\" "
                       "\"http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd\">\r\n"
                       "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\r\n";
    char line[400];
    for (int done = 0, file = 0; done < segments; ++file) {
        std::snprintf(line, sizeof line,
                      " <file poster=\"Poster &lt;poster@example.com&gt;\" date=\"1700000000\" "
                      "subject=\"Holiday set - &quot;holiday.part%03d.rar&quot; yEnc (1/%d)\">\r\n"
                      "  <groups>\r\n   <group>alt.binaries.pictures</group>\r\n"
                      "   <group>alt.binaries.misc</group>\r\n  </groups>\r\n  <segments>\r\n",
                      file + 1, kSegmentsPerFile);
        text += line;
        for (int n = 1; n <= kSegmentsPerFile && done < segments; ++n, ++done) {
            std::snprintf(line, sizeof line,
                          "   <segment bytes=\"%d\" number=\"%d\">part%dof%d.%08x%04x@news.example.com</segment>\r\n",
                          768000 - (n * 37) % 1000, n, n, kSegmentsPerFile, 0x5eed0000u + static_cast<unsigned>(file),
                          static_cast<unsigned>(n));
            text += line;
        }
        text += "  </segments>\r\n </file>\r\n";
    }
    text += "</nzb>\r\n";
    return text;
}

int CountKeptBuffers(const NzbElement* e)
{
    int kept = 0;
    while (e != nullptr) {
        kept += e->buffer != nullptr ? 1 : 0;
        if (e->firstChild != nullptr) {
            e = e->firstChild;
            continue;
        }
        while (e != nullptr && e->nextSibling == nullptr)
            e = e->parent;
        if (e != nullptr)
            e = e->nextSibling;
    }
    return kept;
}

struct Measure
{
    bool ok = false;
    int64_t peakBytes = 0;  // above the bytes live before the parse
    int64_t treeBytes = 0;  // live after the parse
    int keptBuffers = 0;
};

// One parse and summary, with the allocation figures.
Measure ParseAndSummarize(const std::string& text)
{
    Measure m;
    const int64_t base = g_live.load();
    g_peak.store(base);
    {
        NzbClass nzb;
        bool ok = nzb.Parse(text.c_str(), nullptr, "bench.nzb");
        m.treeBytes = g_live.load() - base;
        m.keptBuffers = CountKeptBuffers(nzb.GetRoot());
        int files = 0;
        int parts = 0;
        int64_t size = 0;
        NzbFileEntry* fileList = nullptr;
        NzbGroupEntry* groupList = nullptr;
        ok = ok && nzb.Summarize(&files, &parts, &size, &fileList, &groupList);
        benchmark::DoNotOptimize(size);
        FreeNzbFileList(fileList);
        FreeNzbGroupList(groupList);
        m.ok = ok;
    }
    m.peakBytes = g_peak.load() - base;
    return m;
}

std::map<int, Measure> g_measured;
std::map<int, std::string> g_texts;

const std::string& TextOf(int segments)
{
    auto found = g_texts.find(segments);
    if (found == g_texts.end())
        found = g_texts.emplace(segments, MakeNzb(segments)).first;
    return found->second;
}

void BM_NzbParseSummarize(benchmark::State& state)
{
    const int segments = static_cast<int>(state.range(0));
    const std::string& text = TextOf(segments);
    Measure m;
    for (auto _ : state) {
        m = ParseAndSummarize(text);
        if (!m.ok) {
            state.SkipWithError("parse or summary failed");
            return;
        }
    }
    g_measured[segments] = m;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * segments);
    state.counters["peak_bytes"] = static_cast<double>(m.peakBytes);
    state.counters["peak_per_segment"] = static_cast<double>(m.peakBytes) / segments;
    state.counters["tree_per_segment"] = static_cast<double>(m.treeBytes) / segments;
    state.counters["text_per_segment"] = static_cast<double>(text.size()) / segments;
    state.counters["kept_buffers"] = m.keptBuffers;
}

}  // namespace

int main(int argc, char** argv)
{
    bool shortRun = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0)
            shortRun = true;
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    auto* bench = benchmark::RegisterBenchmark("NzbParseSummarize", BM_NzbParseSummarize);
    bench->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
    if (shortRun)
        bench->Iterations(1);
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    int status = 0;
    for (const auto& [segments, m] : g_measured) {
        if (m.keptBuffers != 0) {
            std::printf("%d segments: %d elements kept their work buffer\n", segments, m.keptBuffers);
            status = 1;
        }
    }
    const auto small = g_measured.find(25000);
    const auto large = g_measured.find(100000);
    if (small != g_measured.end() && large != g_measured.end()) {
        const double a = static_cast<double>(small->second.peakBytes) / 25000;
        const double b = static_cast<double>(large->second.peakBytes) / 100000;
        const double change = (b - a) / a * 100;
        std::printf("Peak bytes per segment: %.1f at 25,000, %.1f at 100,000 (%+.1f %%, target within 15 %%)\n", a, b,
                    change);
        if (change > 15 || change < -15)
            status = 1;
    }
    return status;
}
