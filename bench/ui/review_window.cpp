// The message review window over a stored group of 100,000 messages with
// bodies (--short: 5,000; --rows=N another count), kept outside the checkout
// ($VANTLE_BENCH_DATA, else ~/.cache/vantle-bench, "review-<rows>"), offscreen:
//   open    CMsgRevw::Open until its list has painted once   (aim < 1 s),
//           the median of three opens after one that warms the page cache
//           and the descriptor pools
//   walk    the reference of the same run: one walk over the stored records
//           (read without descriptors); open is also printed as a multiple
// The messages: threads up to depth 6 (35 %), 5 % replies to missing
// articles, a third new, one in ten with two listed files.
// Times are asserted nowhere: the figures hold on an idle 8-core machine.
//
//   review_window [--short] [--rows=N]
#include <QApplication>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchHome.h"
#include "bench/MsglistBench.h"
#include "core/ConfigAccessors.h"
#include "core/ProgramFlags.h"
#include "interest/igclass.h"
#include "storage/MbHold.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "ui/reader/CMsgRevw.h"

using msglist_bench::Seconds;

namespace {

bool StoreMessages(igclass* group, int rows)
{
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    const MbHold hold(base, "bench", false, kMbPriority);
    if (!hold)
        return false;
    std::mt19937 rng(91);
    std::vector<int> depth;
    depth.reserve(static_cast<size_t>(rows));
    bool ok = true;
    char subject[120];
    char from[64];
    char id[64];
    char refs[64];
    for (int i = 0; i < rows && ok; ++i) {
        Message* m = MessageGet(0);
        const unsigned kind = rng() % 100;
        std::snprintf(from, sizeof from, "User%03d <u%d@example.com>", i % 300, i % 300);
        msglist_bench::ThreadedSubject(rng, i, kind, 0, 5, 40, depth, subject, refs);
        std::snprintf(id, sizeof id, "<%d@bench>", i);
        m->SetSubject(subject);
        m->SetFrom(from);
        m->SetMessageId(id);
        if (refs[0] != '\0')
            m->SetReferences(refs);
        m->SetDate(msglist_bench::kBaseDate + i);
        m->SetFlags(rng() % 3 == 0 ? 0x1u : 0u);
        m->AppendString("A short body of the message.\r\n");
        if (i % 10 == 0) {
            char file[64];
            std::snprintf(file, sizeof file, "/files/a%d.jpg", i);
            m->AddAttachedFile(file, 1000);
            std::snprintf(file, sizeof file, "/files/b%d.jpg", i);
            m->AddAttachedFile(file, 1000);
        }
        m->EndWrite();
        ok = base->AddMessage(m, false);
        MessageRelease(m);
    }
    base->SetSafe(false, true);
    return ok;
}

// Opens the window, paints its list once and closes it; the seconds to the
// end of the paint, and the rows shown.
double OpenOnce(igclass* group, int* shown)
{
    const double start = Seconds();
    CMsgRevw* window = CMsgRevw::Open(group, nullptr);
    if (window == nullptr)
        return -1;
    window->View()->viewport()->repaint();
    const double seconds = Seconds() - start;
    *shown = window->Rows().Count();
    delete window;
    QApplication::processEvents();
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    int rows = 100000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0)
            rows = 5000;
        else if (std::strncmp(argv[i], "--rows=", 7) == 0)
            rows = std::max(1, std::atoi(argv[i] + 7));
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string kept = msglist_bench::BenchDataFolder("review-" + std::to_string(rows));
    if (MakeBenchHome("review").empty()) {
        std::fprintf(stderr, "no bench home\n");
        return 1;
    }
    QApplication app(argc, argv);
    SetWindowThread();
    double built = 0;
    igclass* group = msglist_bench::OpenKeptGroup(kept, "review bench", kIgEmail, rows, "messages", &built,
                                                  [rows](igclass* listed) { return StoreMessages(listed, rows); });
    if (group == nullptr) {
        std::fprintf(stderr, "the kept base could not be made\n");
        return 1;
    }
    if (built > 0)
        std::printf("kept base built in %.1f s\n", built);
    std::printf("cores %u, messages %d\n", std::thread::hardware_concurrency(), rows);

    int shown = 0;
    const double warm = OpenOnce(group, &shown);
    std::vector<double> opens;
    for (int i = 0; i < 3; ++i)
        opens.push_back(OpenOnce(group, &shown));
    std::sort(opens.begin(), opens.end());
    const double open = opens[1];
    const double walk = msglist_bench::RecordWalkSeconds(group);
    std::printf("first open (cold pools)      %8.3f s\n", warm);
    std::printf("open to first paint          %8.3f s  (aim < 1 s), %d rows\n", open, shown);
    std::printf("walk of the records alone    %8.3f s\n", walk);
    if (walk > 0)
        std::printf("open / walk                  %8.1f\n", open / walk);
    igDeleteAll();
    return open >= 0 ? 0 : 1;
}
