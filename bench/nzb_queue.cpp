// QueueNzbFile on generated .nzb files of 10,000, 50,000 and 100,000
// segments, in two shapes: RAR volumes with a PAR2 set (1,000 segments a
// file; 100 files at 100,000) and files of 10 segments (10,000 files at
// 100,000). Each run queues with options 5 (file sets made, files tagged, so
// stored and not downloaded) into the "Newsgroup Search" group of a fresh
// temporary data folder, in a child process of its own; beside it, in the
// same run, `xmllint --noout` reads the same file in a child too.
//
// Measured: the wall time of the queueing (QueueNzbFile alone) and of
// xmllint's whole run, and each child's peak resident memory (wait4). For
// the bytes per segment the queueing child counts its allocations (a hook on
// the C allocator, each block its usable size): their peak during the call
// above what was allocated just before it. The group exists before the call.
//
// Targets at 100,000 segments, per shape: at most 8 times xmllint's time,
// a peak no higher than xmllint's, and time and bytes per segment within 25 %
// and 15 % of those at 10,000. The exit code is 1 when one is missed (with
// --short, one iteration per size and the 50,000 files left out, only the
// memory targets count).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/BenchHome.h"
#include "core/ConfigAccessors.h"
#include "core/ProgramFlags.h"
#include "core/cfgclass.h"
#include "core/i4id.h"
#include "download/Oig.h"
#include "interest/GroupLists.h"
#include "interest/igclass.h"
#include "postproc/NzbOrders.h"
#include "storage/Message.h"

namespace {

enum Shape
{
    kRarSet = 0,
    kSmallFiles = 1
};
const char* const kShapeNames[] = {"rar_par2", "small_files"};

std::string g_folder;

// The .nzb of the shape with that many segments, written to a file.
std::string MakeNzbFile(Shape shape, int segments)
{
    const int perFile = shape == kRarSet ? 1000 : 10;
    const int files = segments / perFile;
    const int parFiles = shape == kRarSet ? files / 10 : 0;
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.1//EN\" "
                       "\"http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd\">\n"
                       "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
    char line[600];
    for (int file = 0; file < files; ++file) {
        char name[64];
        if (shape == kSmallFiles)
            std::snprintf(name, sizeof name, "picture%05d.jpg", file + 1);
        else if (file < files - parFiles)
            std::snprintf(name, sizeof name, "holiday.part%03d.rar", file + 1);
        else if (file == files - parFiles)
            std::snprintf(name, sizeof name, "holiday.par2");
        else
            std::snprintf(name, sizeof name, "holiday.vol%03d+%02d.par2", file - (files - parFiles) - 1, 10);
        std::snprintf(line, sizeof line,
                      " <file poster=\"Poster &lt;poster@example.com&gt;\" date=\"1700000000\" "
                      "subject=\"Holiday [%d/%d] - &quot;%s&quot; yEnc (1/%d)\">\n"
                      "  <groups>\n   <group>alt.binaries.pictures</group>\n"
                      "   <group>alt.binaries.misc</group>\n  </groups>\n  <segments>\n",
                      file + 1, files, name, perFile);
        text += line;
        for (int n = 1; n <= perFile; ++n) {
            std::snprintf(line, sizeof line,
                          "   <segment bytes=\"%d\" number=\"%d\">part%dof%d.%08x%04x@news.example.com</segment>\n",
                          768000 - (n * 37) % 1000, n, n, perFile, 0x5eed0000u + static_cast<unsigned>(file),
                          static_cast<unsigned>(n));
            text += line;
        }
        text += "  </segments>\n </file>\n";
    }
    text += "</nzb>\n";
    const std::string path = g_folder + "/" + kShapeNames[shape] + "-" + std::to_string(segments) + ".nzb";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

struct ChildResult
{
    bool ok = false;
    double seconds = 0;
    int64_t peakKb = 0;         // the child's peak resident memory
    int64_t beforeBytes = 0;    // queueing child: allocated just before the call
    int64_t callPeakBytes = 0;  // and the peak of allocated bytes from then on
};

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The queueing child: a fresh data folder and program state, then
// QueueNzbFile alone is timed. Writes its figures to the pipe.
[[noreturn]] void QueueChild(const std::string& path, int round, int out)
{
    const std::string root = g_folder + "/run" + std::to_string(round);
    UseBenchHome(root);
    cfg.SetNewInstallationValues();
    cfg.programFolder.Set((root + "/program").c_str());
    g_Stopping.store(false);
    SetMessageCacheLimits();
    g_i4id.Set(0, 1000);
    g_i4id.Set(1, 100);
    InstallOnlineContexts(true);
    ReadGroupLists();
    // The group exists before, as it does in a running program.
    if (GetNewsgroupSearchGroup() == nullptr)
        _exit(2);
    // The allocated bytes' peak from here on, above what is allocated now.
    const int64_t before = g_live.load();
    g_peak.store(before);

    int files = 0;
    int parts = 0;
    int64_t size = 0;
    char text[kNzbReplyTextSize];
    const double start = Now();
    const bool ok =
        QueueNzbFile(path.c_str(), kNzbOptionFileSets | kNzbOptionTagOnly, &files, &parts, &size, text, sizeof text);
    const double seconds = Now() - start;
    if (!ok)
        std::fprintf(stderr, "QueueNzbFile: %s\n", text);
    const int64_t peak = g_peak.load();
    char line[128];
    const int length = std::snprintf(line, sizeof line, "%d %.9f %lld %lld\n", ok ? 1 : 0, seconds,
                                     static_cast<long long>(before), static_cast<long long>(peak));
    (void)!write(out, line, static_cast<size_t>(length));
    std::fflush(nullptr);
    _exit(0);
}

ChildResult RunQueue(const std::string& path, int round)
{
    ChildResult result;
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        QueueChild(path, round, fds[1]);
    }
    close(fds[1]);
    char buffer[256] = {};
    size_t used = 0;
    for (ssize_t n; (n = read(fds[0], buffer + used, sizeof buffer - 1 - used)) > 0;)
        used += static_cast<size_t>(n);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return result;
    int ok = 0;
    long long before = 0;
    long long callPeak = 0;
    if (std::sscanf(buffer, "%d %lf %lld %lld", &ok, &result.seconds, &before, &callPeak) != 4)
        return result;
    result.callPeakBytes = callPeak;
    result.ok = ok == 1;
    result.peakKb = usage.ru_maxrss;
    result.beforeBytes = before;
    std::error_code ignored;
    std::filesystem::remove_all(g_folder + "/run" + std::to_string(round), ignored);
    return result;
}

ChildResult RunXmllint(const std::string& path)
{
    ChildResult result;
    const double start = Now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execlp("xmllint", "xmllint", "--noout", "--nonet", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return result;
    result.seconds = Now() - start;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.peakKb = usage.ru_maxrss;
    return result;
}

struct Figures
{
    ChildResult queue;
    ChildResult xmllint;
};
std::map<std::pair<int, int>, Figures> g_figures;  // (shape, segments)
std::map<std::pair<int, int>, std::string> g_paths;
int g_round = 0;

void BM_NzbQueue(benchmark::State& state)
{
    const auto shape = static_cast<Shape>(state.range(0));
    const int segments = static_cast<int>(state.range(1));
    std::string& path = g_paths[{shape, segments}];
    if (path.empty())
        path = MakeNzbFile(shape, segments);
    Figures best;
    for (auto _ : state) {
        const ChildResult queue = RunQueue(path, ++g_round);
        const ChildResult xmllint = RunXmllint(path);
        if (!queue.ok || !xmllint.ok) {
            state.SkipWithError(!queue.ok ? "QueueNzbFile failed" : "xmllint failed");
            return;
        }
        state.SetIterationTime(queue.seconds);
        if (best.queue.seconds == 0 || queue.seconds < best.queue.seconds)
            best.queue = queue;
        if (best.xmllint.seconds == 0 || xmllint.seconds < best.xmllint.seconds)
            best.xmllint = xmllint;
    }
    g_figures[{shape, segments}] = best;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * segments);
    state.counters["xmllint_ms"] = best.xmllint.seconds * 1000;
    state.counters["time_ratio"] = best.queue.seconds / best.xmllint.seconds;
    state.counters["peak_kb"] = static_cast<double>(best.queue.peakKb);
    state.counters["xmllint_peak_kb"] = static_cast<double>(best.xmllint.peakKb);
    state.counters["bytes_per_segment"] =
        static_cast<double>(best.queue.callPeakBytes - best.queue.beforeBytes) / segments;
    state.counters["us_per_segment"] = best.queue.seconds * 1e6 / segments;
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
    const char* tmp = getenv("VANTLE_BENCH_TMP");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/var/tmp") + "/vantle-nzbq-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    g_folder = pattern;

    int count = static_cast<int>(args.size());
    auto* bench = benchmark::RegisterBenchmark("NzbQueue", BM_NzbQueue);
    bench->ArgNames({"shape", "segments"});
    for (const int shape : {kRarSet, kSmallFiles})
        for (const int segments : {10000, 50000, 100000})
            if (!shortRun || segments != 50000)
                bench->Args({shape, segments});
    bench->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(shortRun ? 1 : 3);
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    int status = 0;
    for (const int shape : {kRarSet, kSmallFiles}) {
        const auto small = g_figures.find({shape, 10000});
        const auto large = g_figures.find({shape, 100000});
        if (small == g_figures.end() || large == g_figures.end()) {
            std::printf("%s: not measured\n", kShapeNames[shape]);
            status = 1;
            continue;
        }
        const Figures& a = small->second;
        const Figures& b = large->second;
        const double ratio = b.queue.seconds / b.xmllint.seconds;
        const double timeA = a.queue.seconds / 10000;
        const double timeB = b.queue.seconds / 100000;
        const double bytesA = static_cast<double>(a.queue.callPeakBytes - a.queue.beforeBytes) / 10000;
        const double bytesB = static_cast<double>(b.queue.callPeakBytes - b.queue.beforeBytes) / 100000;
        const double timeChange = (timeB - timeA) / timeA * 100;
        const double bytesChange = (bytesB - bytesA) / bytesA * 100;
        std::printf("%s at 100,000 segments: %.1f ms against xmllint's %.1f ms (%.2fx, target at most 8x); "
                    "peak %lld KB against xmllint's %lld KB\n",
                    kShapeNames[shape], b.queue.seconds * 1000, b.xmllint.seconds * 1000, ratio,
                    static_cast<long long>(b.queue.peakKb), static_cast<long long>(b.xmllint.peakKb));
        std::printf("%s per segment: %.2f us at 10,000, %.2f us at 100,000 (%+.1f %%, target within 25 %%); "
                    "%.0f bytes at 10,000, %.0f bytes at 100,000 (%+.1f %%, target within 15 %%)\n",
                    kShapeNames[shape], timeA * 1e6, timeB * 1e6, timeChange, bytesA, bytesB, bytesChange);
        if (b.queue.peakKb > b.xmllint.peakKb || bytesChange > 15 || bytesChange < -15)
            status = 1;
        if (!shortRun && (ratio > 8 || timeChange > 25 || timeChange < -25))
            status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
    if (status != 0)
        std::printf("A target was missed\n");
    return status;
}
