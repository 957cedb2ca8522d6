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
// to the small figures (aim < 15) show the work stays linear. Times are
// asserted nowhere.
//
//   newsgroup_page [--short]
#include "bench/AllocationCounter.h"
// (the allocator hook above counts every allocation of this program)
#include <QApplication>
#include <QKeyEvent>
#include <QRadioButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/NgTableBench.h"
#include "core/ui/CFastList.h"
#include "core/ui/CTimeEdit.h"
#include "interest/igclass.h"
#include "interest/ui/CNgsProp.h"
#include "interest/ui/NgPicker.h"
#include "platform/ui/MessageBox.h"
#include "shell/EditedGroup.h"
#include "shell/newsgroups/NgCategories.h"
#include "transfer/sib.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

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

// "ng.dat" of n newsgroups on server 0, 5 % new there; "ng.cat" of 20
// top-level categories of 9 sub-categories each, naming newsgroups of the table.
void WriteFiles(int n)
{
    std::vector<std::string> names = ngbench::MakeNames(n, 29);
    std::vector<unsigned char> bytes(static_cast<size_t>(n + 1) * kNgRecordSize);
    NgPackHeader(bytes.data());
    for (int i = 0; i < n; ++i) {
        NgRecordFields fields;
        std::snprintf(fields.name, sizeof fields.name, "%s", names[static_cast<size_t>(i)].c_str());
        fields.servers = 1;
        fields.newOn = i % 20 == 0 ? 1 : 0;
        fields.count = static_cast<uint32_t>(i * 7919 % 250000);
        NgPackRecord(fields, bytes.data() + static_cast<size_t>(i + 1) * kNgRecordSize);
    }
    FILE* file = std::fopen(ngbench::DataPath("ng.dat").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);

    std::ofstream cat(ngbench::Folder() + "/program/ng.cat");
    size_t next = 0;
    auto name = [&] { return names[(next++ * 7) % names.size()]; };
    for (int top = 1; top <= 20; ++top) {
        cat << "Topic" << top << " {\n";
        for (int i = 0; i < 100; ++i)
            cat << "  " << name() << "\n";
        for (int sub = 1; sub <= 9; ++sub) {
            cat << "  Subject" << top << "x" << sub << " {\n";
            for (int i = 0; i < 400; ++i)
                cat << "    " << name() << "\n";
            cat << "  }\n";
        }
        cat << "}\n";
    }
}

const NgCategory* FindNode(const char* wanted)
{
    std::vector<const NgCategory*> stack = {NgCategoryHead()};
    while (!stack.empty()) {
        const NgCategory* node = stack.back();
        stack.pop_back();
        for (; node != nullptr; node = node->next) {
            if (std::strcmp(node->name, wanted) == 0)
                return node;
            if (node->child != nullptr)
                stack.push_back(node->child);
        }
    }
    return nullptr;
}

Figures Run(int n)
{
    ngbench::FreshTable();
    FreeSibList();
    NgFreeCategories();
    WriteFiles(n);
    if (!ngbench::OpenTable()) {
        std::fprintf(stderr, "ng.dat did not open\n");
        std::exit(1);
    }
    g_NgTable.Load();
    g_NgTable.SetLoaded();
    auto* server = new sib();
    server->id = 0;
    std::snprintf(server->address, sizeof server->address, "news.bench.test");
    server->Append();
    SetCurrentSib(server);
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
        const double start = Now();
        auto page = std::make_unique<CNgsProp>();
        page->Picker()->Timer()->stop();  // the keystrokes below drive the ticks
        page->resize(1000, 700);
        page->show();
        page->OnSetActive();
        page->List()->viewport()->repaint();
        figures.openSeconds = Now() - start;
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
            const NgCategory* node = FindNode(t.category);
            if (node == nullptr) {
                std::fprintf(stderr, "category %s missing\n", t.category);
                std::exit(1);
            }
            picker.ChooseCategory(node);
            page->FilterBox()->clear();
            (t.byCount ? page->CountOrderButton() : page->NameOrderButton())->click();
            for (const char* c = t.word; *c != '\0'; ++c) {
                QKeyEvent key(QEvent::KeyPress, QChar(*c).toUpper().unicode(), Qt::NoModifier, QString(QChar(*c)));
                QApplication::sendEvent(page->FilterBox(), &key);
                for (int tick = 0; tick < 100; ++tick) {
                    const int64_t base = g_live.load();
                    g_peak.store(base);
                    const double before = Now();
                    if (picker.OnTick()) {
                        page->List()->viewport()->repaint();
                        refills.push_back(Now() - before);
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
    const Figures big = Run(large);
    const Figures little = Run(small);
    for (const auto& [n, f] : {std::pair<int, Figures>{large, big}, std::pair<int, Figures>{small, little}})
        std::printf("%d newsgroups (%d listed at opening): open %.3f s (aim < 1 s), refill largest of %d keystrokes "
                    "%.1f ms (median %.1f ms, aim < 100 ms); most bytes any refill took %lld, most rows "
                    "a refill listed %d (aim: no allocation per row)\n",
                    n, f.rowsAtOpening, f.openSeconds, f.keystrokes, f.worstRefillSeconds * 1000,
                    f.medianRefillSeconds * 1000, static_cast<long long>(f.worstRefillBytes), f.mostRows);
    std::printf("ratio %d/%d: open %.2f, largest refill %.2f (aim < 15)\n", large, small,
                little.openSeconds > 0 ? big.openSeconds / little.openSeconds : 0,
                little.worstRefillSeconds > 0 ? big.worstRefillSeconds / little.worstRefillSeconds : 0);
    std::printf("peak resident memory %ld KB, %u cores\n", ngbench::PeakResidentKb(),
                std::thread::hardware_concurrency());
    EndBoxScript();
    FreeSibList();
    NgFreeCategories();
    g_NgTable.Shutdown();
    ngbench::RemoveFolder();
    return 0;
}
