#pragma once
// What the two newsgroup-table benchmarks share: a scratch data folder, a
// fresh program table, generated names, a reporter that keeps each run's time
// so that main can print the large/small ratio, peak memory and core count.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/ConfigAccessors.h"
#include "core/cfgclass.h"
#include "core/i4id.h"
#include "newsgroups/NgTable.h"

namespace ngbench {

inline std::string& Folder()
{
    static std::string folder;
    return folder;
}

inline void MakeFolder()
{
    std::string pattern = "/tmp/vantle-ngbench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    Folder() = pattern;
    std::filesystem::create_directories(pattern + "/program");
    SetDataFolder(pattern.c_str());
    cfg.programFolder.Set((pattern + "/program").c_str());
}

inline void RemoveFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
}

inline std::string DataPath(const char* name) { return Folder() + "/" + name; }

// Empties the program table and removes its files, so the next Open starts a new table.
inline void FreshTable()
{
    g_NgTable.Shutdown();
    g_NgTable.ResetForTest();
    std::error_code ignored;
    for (const char* name : {"ng.dat", "ng.old"})
        std::filesystem::remove(DataPath(name), ignored);
    g_i4id.Set(0, 0);
    cfg.lastFullGroupList = 1e12;  // no daily backup inside the timed part
}

inline bool OpenTable()
{
    char text[200];
    return g_NgTable.Open(nullptr, text, sizeof text) == 1;
}

// n unsorted hierarchical names, 5 % with an upper-case first letter.
inline std::vector<std::string> MakeNames(int n, unsigned seed)
{
    static const char* const tops[] = {"alt",  "comp",       "rec",   "sci",       "soc", "misc",  "news",
                                       "talk", "humanities", "de",    "fr",        "uk",  "japan", "it",
                                       "nl",   "free",       "local", "microcosm", "biz", "k12"};
    static const char* const words[] = {"binaries", "pictures", "music",    "games",   "lang",    "os",
                                        "linux",    "sport",    "football", "history", "physics", "math",
                                        "discuss",  "test",     "announce", "misc",    "d",       "answers",
                                        "sources",  "video",    "audio",    "tv",      "movies",  "books"};
    std::mt19937 random(seed);
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        std::string name = tops[random() % 20];
        const int depth = 1 + static_cast<int>(random() % 3);
        for (int d = 0; d < depth; ++d) {
            name += '.';
            name += words[random() % 24];
        }
        name += '.';
        name += std::to_string(i);
        if (random() % 100 < 5)
            name[0] = static_cast<char>(name[0] - 'a' + 'A');
        names.push_back(std::move(name));
    }
    return names;
}

// Keeps the real time of every repetition of each benchmark and size, keyed
// "family/size".
class KeepingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                seconds[run.run_name.function_name + "/" + run.run_name.args].push_back(run.GetAdjustedRealTime() /
                                                                                        1000.0);  // reported in ms
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> seconds;
};

inline long PeakResidentKb()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs the benchmarks, then for each pair of large and small sizes prints the
// range of each size's repetitions and the ratio of their fastest runs (the
// machine is shared: a slower repetition measures the neighbours, not the
// code) against its limit. 0 when every figure is within its limit. A short
// run (checkTimes false) is CI's smoke run on a machine it shares with other
// jobs: it reports the figures, and only a failed run fails it.
inline int RunAndReport(int argc, char** argv, const std::vector<std::string>& families, int large, int small,
                        double largeLimitSeconds, double ratioLimit, bool checkTimes)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    int status = 0;
    for (const std::string& family : families) {
        auto big = reporter.seconds.find(family + "/" + std::to_string(large));
        auto little = reporter.seconds.find(family + "/" + std::to_string(small));
        if (big == reporter.seconds.end() || little == reporter.seconds.end())
            continue;
        const auto [bigLow, bigHigh] = std::minmax_element(big->second.begin(), big->second.end());
        const auto [smallLow, smallHigh] = std::minmax_element(little->second.begin(), little->second.end());
        const double ratio = *bigLow / *smallLow;
        const bool ok = *bigLow < largeLimitSeconds && ratio < ratioLimit;
        std::printf("%s: %d names %.3f-%.3f s (limit %.1f s), %d names %.4f-%.4f s, ratio of the fastest %.2f "
                    "(limit %.0f): %s\n",
                    family.c_str(), large, *bigLow, *bigHigh, largeLimitSeconds, small, *smallLow, *smallHigh, ratio,
                    ratioLimit,
                    ok           ? "ok"
                    : checkTimes ? "OVER"
                                 : "over, not checked in a short run");
        if (!ok && checkTimes)
            status = 1;
    }
    std::printf("peak resident memory %ld KB, %u cores\n", PeakResidentKb(), std::thread::hardware_concurrency());
    benchmark::Shutdown();
    return status;
}

// Removes "--short" from the arguments; true when it was there.
inline bool TakeShort(int* argc, char** argv)
{
    bool found = false;
    int out = 0;
    for (int i = 0; i < *argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0)
            found = true;
        else
            argv[out++] = argv[i];
    }
    *argc = out;
    return found;
}

}  // namespace ngbench
