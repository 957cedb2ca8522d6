// The Gleanor dashboard offscreen while 32 servers scan: a worker changes every
// figure of every server and of the status record each 100 ms, as the scan
// threads would, and the window ticks on its own 200 ms timer.
//   tick       each tick of the window's own timer: copy the figures and
//              write what changed          (aim: median < 0.5 ms, longest < 5 ms)
//   burst      2,000 ticks (--short: 200) back to back, each after a scan
//              step on the window thread
// Each tick figure is given twice: wall time, and the window thread's
// processor time ("cpu"), which a busy machine's other work leaves out.
//   share      the window thread's processor time over the run (ticks,
//              layout and offscreen painting) as a share of one core (aim < 2 %)
//   unchanged  one tick after the worker stopped and one more: the second
//              writes no control (the run fails otherwise)
// The run lasts 60 s (--short: 5 s; --seconds=N). Times are asserted nowhere.
//
//   dashboard [--short] [--seconds=N]
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchHome.h"
#include "core/ProgramFlags.h"
#include "core/StatusInfo.h"
#include "core/TextUtil.h"
#include "interest/Dashboard.h"
#include "transfer/sib.h"
#include "ui/interest/CDash2.h"

namespace {

constexpr int kServers = 32;

double Seconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

long PeakResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One step of every server's scan and of the run's counters: each value the
// dashboard shows moves, the speeds by more than their thresholds.
void ScanStep(const std::vector<sib*>& servers, int step)
{
    char text[kSibStatusSize];
    for (size_t i = 0; i < servers.size(); ++i) {
        sib* server = servers[i];
        const int n = step + static_cast<int>(i);
        std::snprintf(text, sizeof text, "Retrieving article %d of %d", n % 500, 500);
        server->SetScanText(text);
        std::snprintf(text, sizeof text, "alt.binaries.test.%d", n % 40);
        server->SetCurrentGroup(text, n % 40);
        if (step % 50 == 0)
            server->SetGroupRange(1000, 1000 + 5000);
        server->SetGroupPosition(1000 + (step % 50) * 100 + 1);
        server->SetScanGroupsDone(step % 40);
        server->SetArticleProgress(100, n % 100);
        // Connections 1, 2, 3, 1, ... and speeds of 1, 2 and 3 MB/s (one
        // busy tick each): whichever tick reads them, they have moved.
        server->AdjustGleanorCount(step % 3 == 0 ? -2 : 1);
        server->ResetSpeedStats();
        server->AddSampleBytes(100000 * (1 + step % 3));
        server->CountBusyTick();
    }
    std::snprintf(text, sizeof text, "Scanning %d servers, step %d", kServers, step);
    g_StatusInfo.SetActionText(text);
    g_StatusInfo.AddNewsgroupsScanned(1);
    g_StatusInfo.AddMessagesScanned(250);
    g_StatusInfo.AddMessageKept();
    g_StatusInfo.AddFilesKept(1);
    g_StatusInfo.AddFilesCompleted(1);
    g_StatusInfo.AddDuplicates(1);
    // Bytes growing faster each step keep the overall rate moving.
    g_StatusInfo.AddBytesReceived(static_cast<uint64_t>(1000000) * static_cast<uint64_t>(1 + step));
    g_StatusInfo.TickConnected();
}

// The window thread's own event loop for a while: idle between events.
// Median, 99th percentile and longest of a set of tick times.
void Report(const char* name, std::vector<double> times, long writes)
{
    if (times.empty())
        return;
    const size_t n = times.size();
    std::sort(times.begin(), times.end());
    std::printf("%-9s %5zu ticks  median %.3f ms  p99 %.3f ms  longest %.3f ms  (aim: median < 0.5 ms, longest < 5 ms)",
                name, n, times[n / 2] * 1000, times[std::min(n - 1, n * 99 / 100)] * 1000, times.back() * 1000);
    if (writes >= 0)
        std::printf(", %.0f controls written a tick", static_cast<double>(writes) / static_cast<double>(n));
    std::printf("\n");
}

void RunEvents(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    double runSeconds = 60;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0) {
            runSeconds = 5;
            quick = true;
        } else if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            runSeconds = std::max(1.0, std::atof(argv[i] + 10));
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string home = MakeBenchHome("dashboard");
    if (home.empty()) {
        std::fprintf(stderr, "dashboard: no temporary folder\n");
        return 1;
    }
    QApplication app(argc, argv);
    SetWindowThread();

    std::vector<sib*> servers;
    for (int id = 0; id < kServers; ++id) {
        sib* server = AddBenchServer(11900 + id, id);
        std::snprintf(server->nickname, kSibTextSize, "news%02d.example", id);
        if (GetCurrentSib() == nullptr)
            SetCurrentSib(server);
        server->BeginScan();
        server->SetScanGroupTotal(40);
        server->AdjustActiveDownloads(1);
        servers.push_back(server);
    }
    g_StatusInfo.ChangeConnections(true);
    for (sib* server : servers)
        server->AdjustGleanorCount(2);
    ScanStep(servers, 0);

    DashHooks hooks;
    hooks.frameStates = [] { return DashFrameStates{false, true, false, true}; };
    CDash2* dash = CDash2::Open(nullptr, std::move(hooks));
    dash->resize(640, 560);
    QApplication::processEvents();
    // Back to back on the window thread: a scan step, then a timed tick.
    std::vector<double> burst;
    std::vector<double> burstCpu;
    const int burstTicks = quick ? 200 : 2000;
    for (int i = 0; i < burstTicks; ++i) {
        ScanStep(servers, 1000 + i);
        const double start = Seconds(CLOCK_MONOTONIC);
        const double cpuStart = Seconds(CLOCK_THREAD_CPUTIME_ID);
        dash->OnTimer();
        burstCpu.push_back(Seconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart);
        burst.push_back(Seconds(CLOCK_MONOTONIC) - start);
    }
    QApplication::processEvents();

    // Each tick of the window's own timer, timed.
    std::vector<double> ticks;
    ticks.reserve(static_cast<size_t>(runSeconds * 6) + 16);
    int lastWrites = dash->Writes();
    long writesInRun = 0;
    QObject::disconnect(dash->Timer(), &QTimer::timeout, dash, nullptr);
    std::vector<double> tickCpu;
    tickCpu.reserve(ticks.capacity());
    QObject::connect(dash->Timer(), &QTimer::timeout, dash, [&] {
        const double start = Seconds(CLOCK_MONOTONIC);
        const double cpuStart = Seconds(CLOCK_THREAD_CPUTIME_ID);
        dash->OnTimer();
        tickCpu.push_back(Seconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart);
        ticks.push_back(Seconds(CLOCK_MONOTONIC) - start);
        writesInRun += dash->Writes() - lastWrites;
        lastWrites = dash->Writes();
    });

    std::atomic<bool> stop{false};
    std::thread scanner([&] {
        auto next = std::chrono::steady_clock::now();
        for (int step = 1; !stop.load(); ++step) {
            next += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(next);
            ScanStep(servers, step);
        }
    });

    const double windowStart = Seconds(CLOCK_THREAD_CPUTIME_ID);
    const double wallStart = Seconds(CLOCK_MONOTONIC);
    RunEvents(runSeconds);
    const double windowCpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - windowStart;
    const double wall = Seconds(CLOCK_MONOTONIC) - wallStart;
    stop = true;
    scanner.join();

    // The figures stand still: the first tick shows the last step, the next writes nothing.
    dash->Timer()->stop();
    dash->OnTimer();
    const int before = dash->Writes();
    dash->OnTimer();
    const int unchangedWrites = dash->Writes() - before;

    std::printf("dashboard, %d servers scanning, every figure changing each 100 ms\n", kServers);
    Report("tick", ticks, writesInRun);
    Report("tick cpu", tickCpu, -1);
    Report("burst", burst, -1);
    Report("burst cpu", burstCpu, -1);
    std::printf("share     window thread %.3f s of %.1f s: %.2f %% of one core (aim < 2 %%)\n", windowCpu, wall,
                windowCpu / wall * 100);
    std::printf("unchanged %d controls written (must be 0)\n", unchangedWrites);
    std::printf("peak resident memory %ld KB, %u cores\n", PeakResidentKb(), std::thread::hardware_concurrency());

    delete dash;
    FreeSibList();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return unchangedWrites == 0 ? 0 : 1;
}
