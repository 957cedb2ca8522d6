// Multipart grouping of a large header download: 20,000 posts of 50 parts
// (1,000,000 headers by default; VANTLE_BENCH_HEADERS sets another count),
// interleaved, from about 200 senders, 2 % of them with two counters. Timed:
// AddManyToList over every header plus the pending pass in memory; reported in
// headers/s with the bytes per header at peak and the core count. Storing the
// heads in a message base is a second figure (BM_StoreHeads).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/ConfigAccessors.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "storage/MbHold.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/Message.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"

namespace {

constexpr int kPartsPerPost = 50;

int HeaderCount()
{
    const char* text = std::getenv("VANTLE_BENCH_HEADERS");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : 1000000;
}

struct Header
{
    std::string subject;
    std::string from;
    uint32_t accNum;
};

std::vector<Header> MakeHeaders(int count)
{
    const int posts = std::max(1, count / kPartsPerPost);
    std::mt19937 rng(2024);
    std::vector<Header> headers;
    headers.reserve(static_cast<size_t>(posts) * kPartsPerPost);
    std::vector<int> next(static_cast<size_t>(posts), 1);
    std::vector<int> open;
    for (int p = 0; p < posts; ++p)
        open.push_back(p);
    uint32_t acc = 0;
    // Posts are interleaved: each header comes from a random unfinished post.
    while (!open.empty()) {
        const size_t pick = rng() % std::min<size_t>(open.size(), 64);
        const int post = open[pick];
        const int part = next[static_cast<size_t>(post)]++;
        char subject[300];
        const int form = post % 50;
        if (form == 0) {
            std::snprintf(subject, sizeof subject, "\"album%05d.rar\" (%d/3) (%02d/%d)", post, 1 + post % 3, part,
                          kPartsPerPost);
        } else if (form % 4 == 1) {
            std::snprintf(subject, sizeof subject, "[%02d/25] - \"docs%05d.zip\" yEnc (%d/%d)", post % 25 + 1, post,
                          part, kPartsPerPost);
        } else if (form % 4 == 2) {
            std::snprintf(subject, sizeof subject, "debian%05d.iso [%02d/%d]", post, part, kPartsPerPost);
        } else if (form % 4 == 3) {
            std::snprintf(subject, sizeof subject, "Backup - files%05d.part01.rar (%d/%d)", post, part, kPartsPerPost);
        } else {
            std::snprintf(subject, sizeof subject, "\"name%05d.mkv\" yEnc (%02d/%d)", post, part, kPartsPerPost);
        }
        char from[64];
        std::snprintf(from, sizeof from, "Poster%03d <p%03d@example.org>", post % 200, post % 200);
        headers.push_back(Header{subject, from, ++acc});
        if (next[static_cast<size_t>(post)] > kPartsPerPost) {
            open[pick] = open.back();
            open.pop_back();
        }
    }
    return headers;
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"), 0 when unknown.
long StatusBytes(const char* field)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr)
        return 0;
    char line[256];
    long kb = 0;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            kb = std::atol(line + n + 1);
            break;
        }
    }
    std::fclose(f);
    return kb * 1024;
}

// Resets the kernel's high-water mark to the present size, which it returns.
long ResetPeak()
{
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    return StatusBytes("VmRSS");
}

// The size before the first list of the run, taken once. Descriptor slabs
// are kept for reuse, so a later figure is the peak of the run so far over
// this base.
long StartPeak()
{
    static const long base = ResetPeak();
    return base;
}

long PeakRssBytes() { return StatusBytes("VmHWM"); }

void BM_GroupHeaders(benchmark::State& state)
{
    cfg.analyseAmbiguousParts = 0;
    static const std::vector<Header> headers = MakeHeaders(HeaderCount());
    const long before = StartPeak();
    int heads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* list = new MdList;
        std::vector<Md*> mds;
        mds.reserve(headers.size());
        for (const Header& h : headers) {
            Md* md = MdGet(list);
            const std::string row = h.subject + "\t0\t100\t" + h.from + "\t";
            md->rowText = list->CopyText(row.c_str());
            md->accNum = h.accNum;
            md->record = static_cast<int32_t>(h.accNum);
            md->lines = 100;
            mds.push_back(md);
        }
        std::vector<int> results(mds.size());
        state.ResumeTiming();
        list->AddManyToList(mds.data(), mds.size(), results.data());
        list->ProcessPendingPartsInMemory();
        state.PauseTiming();
        for (size_t i = 0; i < mds.size(); ++i) {
            if (results[i] != kMdListed)
                MdRelease(mds[i]);
        }
        heads = 0;
        for (Mph* m = list->GetMphList(); m != nullptr; m = m->next)
            ++heads;
        delete list;
        state.ResumeTiming();
    }
    const int expected = static_cast<int>(headers.size()) / kPartsPerPost;
    if (heads != expected)
        state.SkipWithError("not every post got its head");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(headers.size()));
    state.counters["heads"] = heads;
    state.counters["bytes_per_header_peak"] =
        static_cast<double>(PeakRssBytes() - before) / static_cast<double>(headers.size());
    state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_GroupHeaders)->Unit(benchmark::kMillisecond)->UseRealTime();

// Storing the heads of a grouped download in a message base: 100,000 part
// records by default (VANTLE_BENCH_STORE_HEADERS sets another count) grouped
// in memory first; timed: Mph::Store of every head, which adds the head
// record and links its parts. Reported in part headers/s. A smaller
// VANTLE_BENCH_HEADERS caps the default.
void BM_StoreHeads(benchmark::State& state)
{
    cfg.analyseAmbiguousParts = 0;
    const char* text = std::getenv("VANTLE_BENCH_STORE_HEADERS");
    // A short run of the grouping (VANTLE_BENCH_HEADERS) shortens this one too.
    const int count = text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : std::min(100000, HeaderCount());
    const std::vector<Header> headers = MakeHeaders(count);
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vantle-store-bench-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    SetDataFolder(folder.c_str());
    // Its own peak: descriptor slots left by the grouping figure are reused.
    const long before = ResetPeak();
    int heads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(folder + "/Projects");
        igclass group;
        group.number = 1;
        auto base = std::make_unique<MsgBase>(&group);
        group.messageBase = base.get();
        if (!base->Create(&group, 1, "New", "bench", false)) {
            state.SkipWithError("cannot create the base");
            break;
        }
        std::vector<int32_t> records;
        records.reserve(headers.size());
        MbHold hold(base.get(), "bench", false, kMbPriority);
        for (const Header& h : headers) {
            Message* m = MessageGet(1);
            m->SetSubject(h.subject.c_str());
            m->SetFrom(h.from.c_str());
            m->SetMessageId("<part@bench>");
            m->SetDate(63800000000.0 + h.accNum);
            m->SetLines(100);
            m->SetBytes(13000);
            m->SetArticleNumber(h.accNum);
            m->SetFlags(0x3);
            m->SetHeaderOnly(true);
            if (base->AddMessage(m, false))
                records.push_back(m->GetRecord());
            MessageRelease(m);
        }
        base->SetSafe(false, true);
        hold.Release();
        auto list = std::make_unique<MdList>(&group);
        std::vector<Md*> mds;
        for (int32_t r : records) {
            Md* md = MdGet(list.get());
            if (md->Load(base.get(), r, &group) == 1)
                mds.push_back(md);
            else
                MdRelease(md);
        }
        std::vector<int> results(mds.size());
        list->AddManyToList(mds.data(), mds.size(), results.data());
        for (size_t i = 0; i < mds.size(); ++i) {
            if (results[i] != kMdListed)
                MdRelease(mds[i]);
        }
        list->ProcessPendingPartsInMemory();
        state.ResumeTiming();
        heads = 0;
        for (Mph* m = list->GetMphList(); m != nullptr; m = m->next) {
            if ((m->flags & kMphChanged) != 0)
                heads += m->Store(list.get());
        }
        state.PauseTiming();
        list.reset();
        group.messageBase = nullptr;
        base.reset();
        state.ResumeTiming();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (heads != count / kPartsPerPost)
        state.SkipWithError("not every head was stored");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(headers.size()));
    state.counters["heads"] = heads;
    state.counters["bytes_per_header_peak"] =
        static_cast<double>(PeakRssBytes() - before) / static_cast<double>(headers.size());
    state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_StoreHeads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
