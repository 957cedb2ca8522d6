// The newsgroup subscription dialog over one server carrying 500,000
// newsgroups (--short: 50,000), 5 % of them new, with an "ng.cat" of 200
// nested categories, drawn offscreen:
//   open    the dialog made (categories read, row texts built) until its
//           list is painted once                                 (aim < 1 s)
//   refill  each keystroke's refill, timed from the filter box's tick
//           answering true to the list's repaint; the largest of 96
//           keystrokes (filters of 1-8 characters) over "All newsgroups",
//           "New newsgroups" and a nested category, by name and by count
//                                                               (aim < 100 ms)
// The same at a tenth of the size in the same run: the ratios of the large
// to the small figures (aim < 15) show the work stays linear. Times are
// asserted nowhere: the figures hold on an idle 8-core machine.
//
//   newsgroup_dialog [--short]
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/NgPickerBench.h"
#include "ui/base/MessageBox.h"
#include "ui/core/CFastList.h"
#include "ui/core/CTimeEdit.h"
#include "ui/shell/CSibNG.h"

namespace {

struct Figures
{
    double openSeconds = 0;
    double worstRefillSeconds = 0;
    double medianRefillSeconds = 0;
    int keystrokes = 0;
    int rowsAtOpening = 0;
};

Figures Run(int n)
{
    sib* server = ngbench::OpenPickerTable(n, 23);

    Figures figures;
    const double start = ngbench::Now();
    auto dialog = std::make_unique<CSibNG>(server);
    dialog->Timer()->stop();  // the keystrokes below drive the ticks
    dialog->resize(1000, 700);
    dialog->show();
    dialog->List()->viewport()->repaint();
    figures.openSeconds = ngbench::Now() - start;
    figures.rowsAtOpening = dialog->Rows().Count();

    std::vector<double> refills;
    const char* const nodes[] = {"All newsgroups", "New newsgroups", "Subject3x4"};
    const char* const words[] = {"binaries", "alt.pict"};
    for (const char* nodeName : nodes) {
        const NgCategory* node = ngbench::FindCategory(nodeName);
        for (QRadioButton* order : {dialog->NameOrderButton(), dialog->CountOrderButton()}) {
            dialog->ChooseCategory(node);
            order->click();
            for (const char* word : words) {
                dialog->FilterBox()->clear();
                dialog->Refill();
                for (const char* c = word; *c != '\0'; ++c) {
                    QKeyEvent key(QEvent::KeyPress, QChar(*c).toUpper().unicode(), Qt::NoModifier, QString(QChar(*c)));
                    QApplication::sendEvent(dialog->FilterBox(), &key);
                    for (int tick = 0; tick < 100; ++tick) {
                        const double before = ngbench::Now();
                        if (dialog->OnTick()) {
                            dialog->List()->viewport()->repaint();
                            refills.push_back(ngbench::Now() - before);
                            break;
                        }
                    }
                }
            }
        }
    }
    dialog.reset();
    figures.keystrokes = static_cast<int>(refills.size());
    if (!refills.empty()) {
        std::sort(refills.begin(), refills.end());
        figures.worstRefillSeconds = refills.back();
        figures.medianRefillSeconds = refills[refills.size() / 2];
    }
    return figures;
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
    // The categories' setting-up box is answered without being shown.
    BeginBoxScript();

    const int large = shortRun ? 50000 : 500000;
    const int small = large / 10;
    const Figures big = Run(large);
    const Figures little = Run(small);
    for (const auto& [n, f] : {std::pair<int, Figures>{large, big}, std::pair<int, Figures>{small, little}})
        std::printf("%d newsgroups (%d shown): open %.3f s (aim < 1 s), refill largest of %d keystrokes %.1f ms "
                    "(median %.1f ms, aim < 100 ms)\n",
                    n, f.rowsAtOpening, f.openSeconds, f.keystrokes, f.worstRefillSeconds * 1000,
                    f.medianRefillSeconds * 1000);
    EndBoxScript();
    ngbench::ReportRatios(large, small, big.openSeconds, little.openSeconds, big.worstRefillSeconds,
                          little.worstRefillSeconds);
    return 0;
}
