// The interest-group list and the scan-priority dialog over 2,000 interest
// groups with their folders and project files on tmpfs (/dev/shm unless
// VANTLE_BENCH_TMP names another folder; --short: 200 groups), offscreen:
//   list open   IGDlg made, filled and shown until its list's first paint,
//               best of 5                                      (aim < 200 ms)
//   prio open   CIGPrio made, filled and shown until its first paint, best of 5
//                                                              (aim < 200 ms)
//   reorder     "Set priority" with a scripted new priority: the row moves,
//               the group is committed and the scanned set rebuilt; median
//               and longest of 50                              (aim < 20 ms)
//   close       IGDlg closed after every row's check was clicked: each group
//               committed once, the scanned set rebuilt
// Times are asserted nowhere.
//
//   ig_dialogs [--short]
#include <sys/resource.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchHome.h"
#include "core/i4id.h"
#include "interest/GroupLists.h"
#include "interest/ScanPriority.h"
#include "interest/igclass.h"
#include "newsgroups/NgTable.h"
#include "ui/base/MessageBox.h"
#include "ui/core/CFastList.h"
#include "ui/interest/CIGPrio.h"
#include "ui/interest/CIGSetPri.h"
#include "ui/interest/IGDlg.h"

namespace {

// Seconds on a clock that never steps back; only differences between two calls mean anything.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The peak for the whole process so far, which Linux gives in kilobytes. It never falls, so one
// reading at the end covers every section.
long PeakResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Installed on a list's viewport, where the paints arrive. Each pass declares its counter before
// the dialog, so the counter outlives the widget it watches.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False lets the event go on to the viewport; true would swallow the paint being timed.
        return false;
    }
};

// Sends a left press, without a release, to the middle of the row's height. The row must already
// be scrolled into view, because the point is used in viewport coordinates.
void Click(CFastList* list, int row, int x)
{
    QWidget* viewport = list->viewport();
    const QPoint point(x, list->RowY(row) + list->RowHeight() / 2);
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(point), QPointF(viewport->mapToGlobal(point)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &event);
}

}  // namespace

int main(int argc, char** argv)
{
    int groups = 2000;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--short") == 0)
            groups = 200;
    // The final 0 keeps a value already set by the caller. This has to come before MakeBenchHome.
    setenv("VANTLE_BENCH_TMP", "/dev/shm", 0);
    const std::string home = MakeBenchHome("ig-dialogs");
    if (home.empty()) {
        std::fprintf(stderr, "no bench home\n");
        return 1;
    }
    QApplication app(argc, argv);
    g_NgTable.SetLoaded();
    g_i4id.Set(0, 5000);
    ReadGroupLists();

    double start = Now();
    for (int n = 0; n < groups; ++n) {
        auto group = std::make_unique<igclass>(0);
        char name[64];
        std::snprintf(name, sizeof name, "Interest group %04d", n);
        group->InitNamed(name);
        // Priorities repeat, so many groups tie: 8 and 58 both get 8, while 14 (a multiple of 7)
        // and 50 both get 0.
        group->priority = n % 7 == 0 ? 0 : n % 50;
        group->enabled = n % 5 == 0 ? 0 : 1;
        group->newsgroupSet.SetGrow(n % 4000, 0);
        if (!group->CreateFolder()) {
            std::fprintf(stderr, "no folder for %s\n", name);
            return 1;
        }
        // igInsert takes ownership; the group is reached afterwards only through the pointer it
        // returns.
        igInsert(std::move(group))->changed = false;
    }
    WriteGroupList(false);
    BuildScannedNewsgroupSet();
    std::printf("%d interest groups made in %.2f s under %s\n", groups, Now() - start, home.c_str());

    // Paired with EndBoxScript below; the answers queued in the reorder section need the script to
    // be running.
    BeginBoxScript();
    int status = 0;
    {
        double best = 1e9;
        for (int pass = 0; pass < 5 && status == 0; ++pass) {
            PaintCounter counter;
            // The clock starts before the constructor, so making, filling, showing and painting
            // all count.
            start = Now();
            IGDlg dialog;
            dialog.resize(640, 480);
            dialog.InitDialog();
            // Installed before show(), so that the first paint is not missed.
            dialog.List()->viewport()->installEventFilter(&counter);
            dialog.show();
            QApplication::processEvents();
            // If the event pass brought no paint, repaint() forces one at once and the time still
            // ends after a paint.
            if (counter.paints == 0)
                dialog.List()->viewport()->repaint();
            const double took = Now() - start;
            // A time counts only if something was painted and every group has a row; otherwise the
            // status ends the passes and becomes the exit code.
            if (counter.paints == 0 || dialog.RowCount() != groups) {
                std::fprintf(stderr, "IGDlg: %d paints, %d rows\n", counter.paints, dialog.RowCount());
                status = 1;
            }
            best = std::min(best, took);
            dialog.Close();
        }
        std::printf("IGDlg to first paint, best of 5          %8.2f ms  (aim < 200 ms)\n", best * 1000);
    }
    {
        double best = 1e9;
        // Skipped altogether if the list section failed, since status is then already 1.
        for (int pass = 0; pass < 5 && status == 0; ++pass) {
            PaintCounter counter;
            start = Now();
            CIGPrio dialog;
            dialog.resize(480, 480);
            dialog.List()->viewport()->installEventFilter(&counter);
            dialog.show();
            QApplication::processEvents();
            if (counter.paints == 0)
                dialog.List()->viewport()->repaint();
            const double took = Now() - start;
            if (counter.paints == 0 || dialog.List()->count() != groups) {
                std::fprintf(stderr, "CIGPrio: %d paints, %d rows\n", counter.paints, dialog.List()->count());
                status = 2;
            }
            best = std::min(best, took);
        }
        std::printf("CIGPrio to first paint, best of 5        %8.2f ms  (aim < 200 ms)\n", best * 1000);
    }
    {
        CIGPrio dialog;
        dialog.resize(480, 480);
        dialog.show();
        std::vector<double> times;
        for (int i = 0; i < 50; ++i) {
            // 37 shares no factor with 2000 or 200, so the 50 steps hit 50 different rows,
            // scattered over the list.
            const int row = (i * 37) % groups;
            dialog.List()->setCurrentRow(row);
            const int now = EffectivePriority(dialog.Order().GroupAt(row));
            // The shift runs from 17 to 66, never a multiple of 100, so the priority really
            // changes: 40 becomes 57 at step 0 and 6 at step 49.
            const int next = (now + 17 + i) % 100;
            // Queued before the click that opens the box. The new value is captured by copy, and
            // OK is clicked so that the dialog's own accept path runs.
            QueueBoxAnswer([next](QDialog* box, const ShownBox&) {
                auto* set = qobject_cast<CIGSetPri*>(box);
                if (set == nullptr)
                    return 0;
                set->PriorityEdit()->setText(QString::number(next));
                set->OkButton()->click();
                return set->result();
            });
            start = Now();
            dialog.SetButton()->click();
            dialog.List()->viewport()->repaint();
            times.push_back(Now() - start);
        }
        // Sorting puts the longest last; the median is element 25 of 50, the upper of the two
        // middle ones.
        std::sort(times.begin(), times.end());
        std::printf("reorder (set priority, commit, repaint)  %8.2f ms median, %.2f ms longest of 50  (aim < 20 ms)\n",
                    times[times.size() / 2] * 1000, times.back() * 1000);
    }
    {
        IGDlg dialog;
        dialog.resize(640, 480);
        dialog.InitDialog();
        dialog.show();
        dialog.List()->viewport()->repaint();
        CFastList* list = dialog.List();
        std::vector<bool> before(static_cast<size_t>(groups));
        for (int row = 0; row < groups; ++row)
            before[static_cast<size_t>(row)] = dialog.RowChecked(row);
        for (int row = 0; row < groups; ++row) {
            // Brings the row into view before the click. Near the end the bar stops at its
            // maximum, and RowY then gives the row's lower place.
            list->verticalScrollBar()->setValue(row);
            Click(list, row, 2);
        }
        // Compares with the states saved before the clicks, so the printed count is of checks that
        // really changed.
        int toggled = 0;
        for (int row = 0; row < groups; ++row)
            toggled += dialog.RowChecked(row) != before[static_cast<size_t>(row)] ? 1 : 0;
        // Only the close is timed, not the clicks before it.
        start = Now();
        dialog.Button(2)->click();
        const double took = Now() - start;
        std::printf("IGDlg close after %d toggled checks    %8.1f ms\n", toggled, took * 1000);
    }
    EndBoxScript();
    std::printf("peak resident memory %ld KB, %u cores\n", PeakResidentKb(), std::thread::hardware_concurrency());
    // The dialogs above live in their own blocks, so they are gone before the groups they show are
    // deleted.
    igDeleteAll();
    std::filesystem::remove_all(home);
    return status;
}
