// Resident memory of a message list: descriptors loaded by Md::Load from a base
// of generated headers, their texts in the list's arena. Reports the resident
// bytes added per header (target: at most 700). The record count is 1,000,000,
// or --records=N (the CI smoke run uses 20,000).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/ConfigAccessors.h"
#include "interest/igclass.h"
#include "storage/MbHold.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"

namespace {

// Set by main from --records before BuildBase runs. BuildBase, the vector reservations in
// BM_MdLoad and the closing printout all use this one count.
int g_records = 1000000;
std::string g_folder;
igclass g_group;
MsgBase* g_base = nullptr;
double g_bytesPerHeader = 0;

// Takes the second field of statm, the resident size in pages, and multiplies it by the page size:
// 25,000 pages of 4,096 bytes give 102,400,000. A failed open or parse yields 0, not an error.
int64_t ResidentBytes()
{
    long pages = 0;
    long resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(f);
    return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

// Both length limits are inclusive. Every ninth character stays a space, so a text of 20 letters
// has gaps at indexes 8 and 17 and reads as words.
std::string RandomText(std::mt19937& rng, int minimum, int maximum)
{
    std::uniform_int_distribution<int> length(minimum, maximum);
    std::uniform_int_distribution<int> letter(0, 25);
    std::string text(static_cast<size_t>(length(rng)), ' ');
    for (size_t i = 0; i < text.size(); ++i)
        if (i % 9 != 8)
            text[i] = static_cast<char>('a' + letter(rng));
    return text;
}

bool BuildBase()
{
    g_group.number = 1;
    g_base = new MsgBase(&g_group);
    if (!g_base->Create(&g_group, 1, "New", "bench", false))
        return false;
    // The fixed seed makes repeated runs with the same count and standard library generate the
    // same texts, so their figures can be compared.
    std::mt19937 rng(7);
    const MbHold hold(g_base, "build", false, kMbPriority);
    for (int i = 0; i < g_records; ++i) {
        Message* m = MessageGet(1);
        m->SetSubject(RandomText(rng, 60, 120).c_str());
        m->SetFrom(RandomText(rng, 20, 50).c_str());
        m->SetMessageId(("<" + RandomText(rng, 28, 58) + ">").c_str());
        // One header in five gets a References text: records 0, 5, 10 and so on, 200,000 of
        // 1,000,000.
        if (i % 5 == 0)
            m->SetReferences(("<" + RandomText(rng, 30, 60) + ">").c_str());
        m->SetDate(63800000000.0 + i);
        m->SetLines(100 + i % 5000);
        m->SetBytes(13000);
        m->SetArticleNumber(1000 + i);
        m->SetHeaderOnly(true);
        g_base->AddMessage(m, false);
        MessageRelease(m);
    }
    g_base->SetSafe(false, true);
    return true;
}

void BM_MdLoad(benchmark::State& state)
{
    for (auto _ : state) {
        const int64_t before = ResidentBytes();
        auto* list = new MdList;
        std::vector<Md*> mds;
        mds.reserve(static_cast<size_t>(g_records));
        // The baseline for the result: the earlier reading cancels out of the subtraction below,
        // leaving the growth from here on less the address list.
        const int64_t afterVector = ResidentBytes();
        MbHold hold(g_base, "load", false, kMbPriority);
        g_base->Rewind();
        int32_t address = 0;
        std::vector<int32_t> addresses;
        addresses.reserve(static_cast<size_t>(g_records));
        while (g_base->ReadNext(&address))
            addresses.push_back(address);
        // Loading starts only once all the addresses are gathered. Only descriptors whose Load
        // returns 1 enter mds and count in the average.
        for (int32_t a : addresses) {
            Md* md = MdGet(list);
            if (md->Load(g_base, a, &g_group) == 1)
                mds.push_back(md);
        }
        hold.Release();
        // Must be read while the descriptors and their list are still alive, since their memory is
        // what is measured.
        const int64_t after = ResidentBytes();
        // The pointer vector and the address list are the caller's, not the
        // descriptors'.
        const int64_t own =
            (after - before) - (afterVector - before) - static_cast<int64_t>(addresses.capacity() * sizeof(int32_t));
        // With no descriptor loaded the result is 0, which avoids a division by zero.
        g_bytesPerHeader = mds.empty() ? 0 : static_cast<double>(own) / static_cast<double>(mds.size());
        state.counters["bytes_per_header"] = g_bytesPerHeader;
        state.counters["headers"] = static_cast<double>(mds.size());
        // Descriptors go back before the list they were taken from is deleted.
        for (Md* md : mds)
            MdRelease(md);
        delete list;
    }
}
// One iteration only: a second could reuse heap pages freed by the first, and the resident growth
// would come out too small.
BENCHMARK(BM_MdLoad)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--records=", 10) == 0) {
            g_records = std::atoi(argv[i] + 10);
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            // The next argument has moved into slot i, so the index steps back to examine it too.
            --i;
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vantle-mdmem-bench-XXXXXX";
    // A count that atoi could not read is 0 and stops here, before any folder is made. mkdtemp
    // writes the final name into pattern itself.
    if (g_records < 1 || mkdtemp(pattern.data()) == nullptr)
        return 1;
    g_folder = pattern;
    SetDataFolder(g_folder.c_str());
    if (!BuildBase())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("records %d: %.0f resident bytes per header\n", g_records, g_bytesPerHeader);
    delete g_base;
    std::error_code ignored;
    // With the error code overload a failed removal does not throw, and the exit status stays 0.
    std::filesystem::remove_all(g_folder, ignored);
    return 0;
}
