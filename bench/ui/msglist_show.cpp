// The message list over a stored group of 1,000,000 headers (--short: 20,000;
// --rows=N another count), kept outside the checkout (bench/MsglistBench.h),
// shown under "All messages" threaded by order received, through the list
// core and the row list control as the view drives them (offscreen):
//   show    SetIG until the list is ready                       (aim < 1.5 s)
//           (after two shows of the descriptor list alone, so the descriptor
//           pool is filled; the first of those is printed too)
//   paint   one 1280x800 screen after a page-down, median of
//           1,000 pages spread over the list, threads collapsed  (aim < 8 ms)
//   thumb   the paint after a jump of the scroll bar to the middle, median of
//           21 jumps                                          (aim < 8 ms)
//   sort    each of the sort commands 3700-3708 on the shown list (aim < 1 s)
//   memory  heap in use with the list shown minus the same with only the
//           descriptor list built, a row                      (aim <= 16 bytes)
// The reference of the same run is one walk over the stored records (read
// without descriptors); the show time is also printed as a multiple of it.
// Times are asserted nowhere: the figures hold on an idle 8-core machine.
//
// --sort=C shows the list, then runs sort command C five times and prints
// each time (for profiling one command).
//
//   msglist_show [--short] [--rows=N] [--sort=C]
#include <QApplication>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchHome.h"
#include "bench/MsglistBench.h"
#include "core/ProgramFlags.h"
#include "download/Oig.h"
#include "interest/igclass.h"
#include "msglist/ListCore.h"
#include "msglist/RowStore.h"
#include "storage/MsgBase.h"
#include "ui/msglist/CRowList.h"
#include "ui/msglist/RowIcons.h"

using namespace msglist_bench;

namespace {

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The heap in use with only the descriptor list built (a list core without
// rows shows the group), and the time that took.
size_t HeapWithListOnly(igclass* group, double* seconds)
{
    QuietWindow window;
    ListCore core(&window);
    core.OnInitialUpdate();
    const double start = Seconds();
    core.SetIG(group, false, 0);
    *seconds = Seconds() - start;
    const size_t heap = HeapInUse();
    core.SetIG(nullptr, false, 0);
    core.Shutdown();
    return heap;
}

void MakeColumns(CRowList& list)
{
    list.AddColumn("Subject", 560, kAlignLeft);
    list.AddColumn("Size", 80, kAlignRight);
    list.AddColumn("Lines", 60, kAlignRight);
    list.AddColumn("Sender", 300, kAlignLeft);
    list.AddColumn("Date Posted", 180, kAlignRight);
    list.AddImageList(RowIconStrip(kFirstIconStrip), kImageListClickable);
    list.AddImageList(RowIconStrip(kSecondIconStrip), 0);
    list.FinishCreate();
    list.SetColumnTotal(1, 0);
    list.SetColumnFormat(1, kFormatSize);
    list.SetColumnTotal(2, 1);
    list.SetColumnFormat(2, kFormatInteger);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rows = RowsFromArguments(argc, argv);
    int onlySort = 0;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--sort=", 7) == 0)
            onlySort = std::atoi(argv[i] + 7);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string fixture = FixtureFolder(rows);
    const std::string home = MakeBenchHome("msglist");
    if (home.empty()) {
        std::fprintf(stderr, "no bench home\n");
        return 1;
    }
    QApplication app(argc, argv);
    InstallOnlineContexts(true);

    double buildSeconds = 0;
    igclass* group = OpenFixtureGroup(fixture, rows, &buildSeconds);
    if (group == nullptr) {
        std::fprintf(stderr, "the kept base could not be made\n");
        return 1;
    }
    if (buildSeconds > 0)
        std::printf("kept base built in %.1f s\n", buildSeconds);
    const double walk = RecordWalkSeconds(group);

    QuietWindow window;
    CRowList list;
    if (!list.Create(kRowOwnerTexts, true, true, nullptr, nullptr, 1)) {
        std::fprintf(stderr, "row list not created\n");
        return 1;
    }
    MakeColumns(list);
    list.resize(1280, 800);
    list.show();
    QApplication::processEvents();

    // The descriptor list alone, with the window already shown (this also
    // brings the base into the page cache). The first build fills the
    // descriptor pools; the second is measured.
    double coldSeconds = 0;
    double listOnlySeconds = 0;
    HeapWithListOnly(group, &coldSeconds);
    const size_t heapListOnly = HeapWithListOnly(group, &listOnlySeconds);

    ListCore core(&window);
    core.SetRowStore(&list.Store());
    core.OnInitialUpdate();

    const size_t heapBeforeShow = HeapInUse();
    const double showStart = Seconds();
    core.SetIG(group, false, 0);
    const double show = Seconds() - showStart;
    const int shownRows = core.GetRowCount();
    const size_t heapShown = HeapInUse();
    QApplication::processEvents();
    if (onlySort != 0) {
        std::printf("show (SetIG until ready)      %8.3f s\n", show);
        for (int i = 0; i < 5; ++i) {
            core.OnSortOrder(kSortCommandFirst + (onlySort == kSortCommandFirst ? 1 : 0));
            const double start = Seconds();
            core.OnSortOrder(onlySort);
            std::printf("sort command %d            %8.3f s\n", onlySort, Seconds() - start);
            QApplication::processEvents();
        }
        return 0;
    }

    // Paint after a page-down at 1,000 places spread over the collapsed list.
    list.CollapseAll();
    list.RecalcAll();
    QApplication::processEvents();
    QWidget* viewport = list.viewport();
    const int visible = list.CountShow();
    const int pages = 1000;
    std::vector<double> paints;
    paints.reserve(pages);
    for (int p = 0; p < pages; ++p) {
        list.ScrollToShownIndex(static_cast<int>(static_cast<int64_t>(visible) * p / pages));
        QApplication::processEvents();
        const double start = Seconds();
        list.OnKeyDown(Qt::Key_PageDown, Qt::NoModifier);
        viewport->repaint();
        paints.push_back(Seconds() - start);
        QApplication::processEvents();
    }
    // Jumps of the scroll bar's thumb from the top to the middle (the median of 21).
    QScrollBar* bar = list.verticalScrollBar();
    std::vector<double> jumps;
    for (int i = 0; i < 21; ++i) {
        list.ScrollToShownIndex(0);
        QApplication::processEvents();
        const double start = Seconds();
        bar->setValue((bar->minimum() + bar->maximum()) / 2);
        viewport->repaint();
        jumps.push_back(Seconds() - start);
        QApplication::processEvents();
    }
    const double thumb = Median(jumps);

    // The sort commands on the shown list.
    std::vector<double> sorts;
    for (int command = kSortCommandFirst; command <= kSortCommandLast; ++command) {
        const double start = Seconds();
        core.OnSortOrder(command);
        sorts.push_back(Seconds() - start);
        QApplication::processEvents();
    }
    core.OnSortOrder(kSortCommandFirst);

    const double bytesPerRow =
        shownRows > 0 ? (static_cast<double>(heapShown) - static_cast<double>(heapListOnly)) / shownRows : 0;
    std::printf("cores %u, rows %d (stored %d), bytes per row %.1f\n", std::thread::hardware_concurrency(), shownRows,
                rows, bytesPerRow);
    std::printf("heap: list alone %zu, before the show %zu, shown %zu\n", heapListOnly, heapBeforeShow, heapShown);
    std::printf("reference: record walk %.3f s\n", walk);
    std::printf("show (SetIG until ready)        %8.3f s  (%.1f x the record walk; aim < 1.5 s)\n", show,
                walk > 0 ? show / walk : 0.0);
    std::printf("descriptor list alone           %8.3f s (the first in the process: %.3f s)\n", listOnlySeconds,
                coldSeconds);
    std::printf("paint after page-down, median   %8.3f ms over %d pages of %d shown rows (aim < 8 ms)\n",
                Median(paints) * 1000, pages, visible);
    std::printf("paint after thumb to the middle %8.3f ms, median of 21 (aim < 8 ms)\n", thumb * 1000);
    for (size_t i = 0; i < sorts.size(); ++i)
        std::printf("sort command %d                %8.3f s (aim < 1 s)\n", kSortCommandFirst + static_cast<int>(i),
                    sorts[i]);
    std::printf("memory above the descriptor list %6.1f bytes a row (aim <= 16)\n", bytesPerRow);
    std::fflush(stdout);

    core.SetIG(nullptr, false, 0);
    core.Shutdown();
    InstallOnlineContexts(false);
    std::error_code error;
    std::filesystem::remove_all(home, error);
    return window.ready > 0 ? 0 : 1;
}
