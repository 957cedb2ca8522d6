// The interest group's "Newsgroups to scan" page over one server carrying
// 500,000 newsgroups (--short: 50,000), 5 % of them new, with an "ng.cat" of
// 200 nested categories, drawn offscreen:
//   open    the page made (categories read, the rows sized and filled) and
//           made active as a sheet makes it, until its list is painted once
//                                                                (aim < 1 s)
//   refill  each keystroke's refill, timed from the filter box's tick
//           answering true to the list's repaint; the largest of 50
//           keystrokes over "All newsgroups", "New newsgroups" and a nested
//           category, by name and by count                     (aim < 100 ms)
//   bytes   the most memory any refill took beyond what it found, beside
//           the most rows a refill listed            (aim: no allocation per row)
// The same at a tenth of the size in the same run: the ratios of the large
// to the small figures (aim < 15) show the work stays linear. Without
// --short each size runs three times and the medians count. Times are
// asserted nowhere.
//
//   newsgroup_page [--short]
#include "bench/AllocationCounter.h"
// (the allocator hook above counts every allocation of this program)
#include <QApplication>
#include <QKeyEvent>
#include <QRadioButton>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/NgPickerBench.h"
#include "interest/igclass.h"
#include "shell/EditedGroup.h"
#include "ui/base/MessageBox.h"
#include "ui/core/CFastList.h"
#include "ui/core/CTimeEdit.h"
#include "ui/interest/CNgsProp.h"
#include "ui/interest/NgPicker.h"

namespace {

struct Figures
{
    double openSeconds = 0;
    double worstRefillSeconds = 0;
    double medianRefillSeconds = 0;
    int keystrokes = 0;
    int rowsAtOpening = 0;
    int64_t worstRefillBytes = 0;  // beyond the memory in use before the refill
    int mostRows = 0;              // the most rows a timed refill listed
};

Figures Run(int n)
{
    ngbench::OpenPickerTable(n, 29);
    cfg.multiServerScan = 0;
    cfg.newsgroupListOption = 1;

    // A group with nothing chosen yet: the page opens on "All newsgroups".
    auto made = std::make_unique<igclass>();
    made->kind = kIgInterest;
    igclass* group = igInsert(std::move(made));
    group->GrowNewsgroupSet(n + 1);

    Figures figures;
    {
        EditedGroupHold edited(group);
        const double start = ngbench::Now();
        auto page = std::make_unique<CNgsProp>();
        page->Picker()->Timer()->stop();  // the keystrokes below drive the ticks
        page->resize(1000, 700);
        page->show();
        page->OnSetActive();
        page->List()->viewport()->repaint();
        figures.openSeconds = ngbench::Now() - start;
        figures.rowsAtOpening = page->Picker()->Rows().Count();

        struct Typing
        {
            const char* category;
            bool byCount;
            const char* word;
        };
        // 50 keystrokes in all.
        const Typing typing[] = {
            {"All newsgroups", false, "binaries"}, {"All newsgroups", true, "binaries"},
            {"All newsgroups", false, "alt.pict"}, {"All newsgroups", true, "alt.pict"},
            {"New newsgroups", true, "sci.math"},  {"Subject3x4", false, "comp.os"},
            {"All newsgroups", true, "k12"},
        };
        std::vector<double> refills;
        NgPicker& picker = *page->Picker();
        for (const Typing& t : typing) {
            const NgCategory* node = ngbench::FindCategory(t.category);
            picker.ChooseCategory(node);
            page->FilterBox()->clear();
            (t.byCount ? page->CountOrderButton() : page->NameOrderButton())->click();
            for (const char* c = t.word; *c != '\0'; ++c) {
                QKeyEvent key(QEvent::KeyPress, QChar(*c).toUpper().unicode(), Qt::NoModifier, QString(QChar(*c)));
                QApplication::sendEvent(page->FilterBox(), &key);
                for (int tick = 0; tick < 100; ++tick) {
                    const int64_t base = g_live.load();
                    g_peak.store(base);
                    const double before = ngbench::Now();
                    if (picker.OnTick()) {
                        page->List()->viewport()->repaint();
                        refills.push_back(ngbench::Now() - before);
                        const int64_t taken = g_peak.load() - base;
                        figures.worstRefillBytes = std::max(figures.worstRefillBytes, taken);
                        figures.mostRows = std::max(figures.mostRows, picker.Rows().Count());
                        break;
                    }
                }
            }
        }
        figures.keystrokes = static_cast<int>(refills.size());
        if (!refills.empty()) {
            std::sort(refills.begin(), refills.end());
            figures.worstRefillSeconds = refills.back();
            figures.medianRefillSeconds = refills[refills.size() / 2];
        }
    }
    igDeleteAll();
    return figures;
}

// Each figure the median of the runs (bytes and rows: the most of any run).
Figures Median(std::vector<Figures> runs)
{
    auto median = [&](auto member) {
        std::sort(runs.begin(), runs.end(), [&](const Figures& a, const Figures& b) { return a.*member < b.*member; });
        return runs[runs.size() / 2].*member;
    };
    Figures result = runs.front();
    result.openSeconds = median(&Figures::openSeconds);
    result.worstRefillSeconds = median(&Figures::worstRefillSeconds);
    result.medianRefillSeconds = median(&Figures::medianRefillSeconds);
    for (const Figures& f : runs) {
        result.worstRefillBytes = std::max(result.worstRefillBytes, f.worstRefillBytes);
        result.mostRows = std::max(result.mostRows, f.mostRows);
    }
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    bool shortRun = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--short") == 0)
            shortRun = true;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ngbench::MakeFolder();
    BeginBoxScript();

    const int large = shortRun ? 50000 : 500000;
    const int small = large / 10;
    // Each size runs three times, the small one first each round, so both pay
    // for fresh memory alike; the medians make the figures and the ratios.
    const int rounds = shortRun ? 1 : 3;
    std::vector<Figures> bigs;
    std::vector<Figures> littles;
    for (int round = 0; round < rounds; ++round) {
        littles.push_back(Run(small));
        bigs.push_back(Run(large));
    }
    const Figures big = Median(bigs);
    const Figures little = Median(littles);
    for (const auto& [n, f] : {std::pair<int, Figures>{large, big}, std::pair<int, Figures>{small, little}})
        std::printf("%d newsgroups (%d listed at opening): open %.3f s (aim < 1 s), refill largest of %d keystrokes "
                    "%.1f ms (median %.1f ms, aim < 100 ms); most bytes any refill took %lld, most rows "
                    "a refill listed %d (aim: no allocation per row)\n",
                    n, f.rowsAtOpening, f.openSeconds, f.keystrokes, f.worstRefillSeconds * 1000,
                    f.medianRefillSeconds * 1000, static_cast<long long>(f.worstRefillBytes), f.mostRows);
    EndBoxScript();
    ngbench::ReportRatios(large, small, big.openSeconds, little.openSeconds, big.worstRefillSeconds,
                          little.worstRefillSeconds);
    return 0;
}
