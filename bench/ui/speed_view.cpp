// The speed pane of the Download Queue window, offscreen at 600 × 200: the
// 600-sample history and the gauge drawn into the pane's picture and copied
// to the screen, while a worker runs the statistics tick every 100 ms as the
// program's statistics thread does.
//   paced   ten redraws a second for 10 s (--short: 1 s), as the pane's
//           timer paces them: each frame's time            (aim < 1 ms)
//   burst   2,000 frames back to back (--short: 200): the same figures
//           without idle time between frames
// Each line gives the median, the 99th percentile and the slowest frame.
// Times are asserted nowhere: the figures hold on an idle machine.
//
//   speed_view [--short]
#include <sys/resource.h>

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/ProgramFlags.h"
#include "transfer/OnlineStats.h"
#include "ui/transfer/CQueueSpeedView.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

long PeakResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A download that rises and falls over about half a minute, in bytes a tick.
uint64_t BytesOfTick(int tick)
{
    const int phase = tick % 300;
    const uint64_t peak = 400000;  // 4 MB/s
    return phase < 100 ? peak * static_cast<uint64_t>(phase) / 100 : phase < 250 ? peak : peak / 3;
}

// One frame: the picture drawn from the statistics and copied to the screen.
double Frame(CQueueSpeedView& view)
{
    const double start = Now();
    view.Redraw();
    view.repaint();
    return Now() - start;
}

void Report(const char* name, std::vector<double> frames)
{
    std::sort(frames.begin(), frames.end());
    const size_t n = frames.size();
    const double median = frames[n / 2];
    const double p99 = frames[std::min(n - 1, n * 99 / 100)];
    std::printf("%-6s %5zu frames  median %7.3f ms  p99 %7.3f ms  slowest %7.3f ms  (aim < 1 ms a frame)\n", name, n,
                median * 1000, p99 * 1000, frames.back() * 1000);
}

}  // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--short") == 0)
            quick = true;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    SetWindowThread();

    // A full minute of history before the first frame.
    OnlineStats& stats = GetOnlineStats();
    int tick = 0;
    for (; tick < OnlineStats::kHistorySize; ++tick) {
        stats.AddBytesRead(BytesOfTick(tick));
        stats.Tick();
    }
    std::atomic<bool> stop{false};
    std::thread ticker([&stats, &stop, tick]() mutable {
        auto next = std::chrono::steady_clock::now();
        while (!stop.load()) {
            next += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(next);
            stats.AddBytesRead(BytesOfTick(tick++));
            stats.Tick();
        }
    });

    CQueueSpeedView view;
    view.resize(600, 200);
    view.show();
    QApplication::processEvents();
    Frame(view);  // fonts and the picture are made once

    const int pacedFrames = quick ? 10 : 100;
    std::vector<double> paced;
    double next = Now();
    for (int i = 0; i < pacedFrames; ++i) {
        next += CQueueSpeedView::kRedrawSeconds;
        while (Now() < next) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        paced.push_back(Frame(view));
    }
    const int burstFrames = quick ? 200 : 2000;
    std::vector<double> burst;
    for (int i = 0; i < burstFrames; ++i)
        burst.push_back(Frame(view));
    stop = true;
    ticker.join();

    std::printf("speed pane 600 x 200, history of %d samples\n", OnlineStats::kHistorySize);
    Report("paced", paced);
    Report("burst", burst);
    std::printf("peak resident memory %ld KB, %u cores\n", PeakResidentKb(), std::thread::hardware_concurrency());
    return 0;
}
