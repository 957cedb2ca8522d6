// The "Message selection list" over 2,000 interest groups, offscreen: the
// once-a-second step with no count changed, with a tenth of the new counts
// changed and with every one changed, each step followed by a paint of the
// list.
//   open    the dialog made and painted once
//   tick    one step with its paint: median and longest     (aim < 5 ms)
// 200 steps of each kind (--short: 20). Reported with the cores and the peak
// resident memory. Times are asserted nowhere.
//
//   ig_msg_tick [--short]
#include <QApplication>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchHome.h"
#include "core/ProgramFlags.h"
#include "interest/igclass.h"
#include "ui/core/CReptList.h"
#include "ui/interest/IGMsg.h"

namespace {

constexpr int kGroups = 2000;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

long PeakResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void Report(const char* kind, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    std::printf("tick, %-22s median %7.3f ms, longest %7.3f ms  (aim < 5 ms)\n", kind, times[times.size() / 2] * 1e3,
                times.back() * 1e3);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool shortRun = argc > 1 && std::strcmp(argv[1], "--short") == 0;
    const int steps = shortRun ? 20 : 200;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string home = MakeBenchHome("igmsg");
    if (home.empty()) {
        std::fprintf(stderr, "ig_msg_tick: no temporary folder\n");
        return 1;
    }
    QApplication app(argc, argv);
    SetWindowThread();
    std::vector<igclass*> groups;
    for (int i = 1; i <= kGroups; ++i) {
        auto group = std::make_unique<igclass>(i);
        char name[64];
        std::snprintf(name, sizeof name, "Interest group %04d", i);
        group->InitNamed(name);
        group->messageCount = 1000 + i;
        group->newCount = i % 100;
        groups.push_back(igInsert(std::move(group)));
    }

    double start = Now();
    auto dialog = std::make_unique<IGMsg>();
    dialog->resize(500, 900);
    dialog->show();
    dialog->List()->viewport()->repaint();
    std::printf("open with %d groups: %.1f ms\n", kGroups, (Now() - start) * 1e3);

    auto run = [&](const char* kind, int every) {
        std::vector<double> times;
        for (int step = 0; step < steps; ++step) {
            if (every > 0)
                for (size_t i = static_cast<size_t>(step % every); i < groups.size(); i += static_cast<size_t>(every))
                    groups[i]->newCount.fetch_add(1);
            start = Now();
            dialog->Tick();
            dialog->List()->viewport()->repaint();
            times.push_back(Now() - start);
        }
        Report(kind, times);
    };
    run("nothing changed", 0);
    run("a tenth changed", 10);
    run("every count changed", 1);
    std::printf("cores %u, peak resident memory %ld KiB\n", std::thread::hardware_concurrency(), PeakResidentKb());
    dialog.reset();
    igDeleteAll();
    std::filesystem::remove_all(home);
    return 0;
}
