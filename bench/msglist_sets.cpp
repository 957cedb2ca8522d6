// Collecting a RAR set of 1,500 volumes from the message list, as "Download
// and decompress RAR archive" does before its dialog: every row is read once
// and each volume of the focus message's set by its sender finds its slot
// (the set gathered by file name, then counted for the dialog). The list is
// the message-list benchmarks' stored group of 1,000,000 headers
// (bench/MsglistBench.h; --short: 20,000; --rows=N another count) with the
// set's 1,500 volumes (partNNNN.rar; the 1,500th lies past the last slot,
// 1,499, and is skipped as the list skips it) and 3 PAR2 files added, shown under "All messages"
// threaded by order received (no window).
//   collect  CollectRarSetByName + CountRarSet, median of 5   (aim < 0.25 s)
// Times are asserted nowhere: the figures hold on an idle 8-core machine.
//
//   msglist_sets [--short] [--rows=N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchHome.h"
#include "bench/MsglistBench.h"
#include "download/Oig.h"
#include "interest/igclass.h"
#include "msglist/ListCore.h"
#include "msglist/ListFileSets.h"
#include "msglist/RowStore.h"
#include "storage/MbHold.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"

using namespace msglist_bench;

namespace {

constexpr int kVolumes = 1500;
constexpr const char* kSender = "Set Poster <sets@x>";

// The set's volumes and PAR2 files, stored once in the kept base.
bool StoreSet(igclass* group)
{
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    const MbHold hold(base, "bench set", false, kMbPriority);
    if (!hold)
        return false;
    bool ok = true;
    char subject[160];
    char id[64];
    std::vector<std::string> names;
    for (int v = 1; v <= kVolumes; ++v) {
        std::snprintf(subject, sizeof subject, "big \"bigset.part%04d.rar\" yEnc (1/1)", v);
        names.push_back(subject);
    }
    names.push_back("big \"bigset.par2\" yEnc (1/1)");
    names.push_back("big \"bigset.vol000+100.par2\" yEnc (1/1)");
    names.push_back("big \"bigset.vol100+100.par2\" yEnc (1/1)");
    for (size_t i = 0; i < names.size() && ok; ++i) {
        Message* m = MessageGet(0);
        std::snprintf(id, sizeof id, "<bigset%zu@bench>", i);
        m->SetSubject(names[i].c_str());
        m->SetFrom(kSender);
        m->SetMessageId(id);
        m->SetDate(kBaseDate - static_cast<double>(i));
        m->SetLines(5000);
        m->SetBytes(5000 * 130);
        m->SetFlags(0x3);
        m->SetHeaderOnly(true);
        ok = base->AddMessage(m, false);
        MessageRelease(m);
    }
    base->SetSafe(false, true);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rows = RowsFromArguments(argc, argv);
    // A kept base of its own: the shared one stays as the other benchmarks know it.
    const std::string fixture = FixtureFolder(rows) + "-sets";
    const std::string home = MakeBenchHome("msglist");
    if (home.empty()) {
        std::fprintf(stderr, "no bench home\n");
        return 1;
    }
    InstallOnlineContexts(true);
    const bool hadSet = std::filesystem::exists(fixture + "/set-complete");
    double buildSeconds = 0;
    igclass* group = OpenFixtureGroup(fixture, rows, &buildSeconds);
    if (group == nullptr) {
        std::fprintf(stderr, "the kept base could not be made\n");
        return 1;
    }
    if (!hadSet || buildSeconds > 0) {
        if (!StoreSet(group)) {
            std::fprintf(stderr, "the set could not be stored\n");
            return 1;
        }
        std::ofstream(fixture + "/set-complete") << kVolumes << "\n";
    }

    QuietWindow window;
    RowStore store(kRowOwnerTexts);
    ListCore core(&window);
    core.SetRowStore(&store);
    core.OnInitialUpdate();
    core.SetIG(group, false, 0);
    int focus = -1;
    for (int row = 0; row < core.GetRowCount() && focus < 0; ++row) {
        char subject[700];
        store.GetColumnText(row, 0, subject, sizeof subject);
        if (std::strstr(subject, "bigset.part0001.rar") != nullptr)
            focus = row;
    }
    if (focus < 0) {
        int named = 0;
        for (int row = 0; row < core.GetRowCount(); ++row) {
            char subject[700];
            store.GetColumnText(row, 0, subject, sizeof subject);
            if (std::strstr(subject, "bigset") != nullptr && named++ < 3)
                std::fprintf(stderr, "row %d: %s\n", row, subject);
        }
        std::fprintf(stderr, "rows %d, %d name the set\n", core.GetRowCount(), named);
        std::fprintf(stderr, "the set's first volume has no row\n");
        return 1;
    }
    std::vector<double> times;
    int members = 0;
    int pars = 0;
    for (int run = 0; run < 5; ++run) {
        FileSetCollection set;
        const double start = Seconds();
        core.CollectRarSetByName(focus, &set);
        const ListSetCounts counts = core.CountRarSet(set);
        times.push_back(Seconds() - start);
        members = counts.members;
        pars = counts.parEntries;
    }
    std::sort(times.begin(), times.end());
    std::printf("rows %d, set of %d volumes and %d PAR2 files\n", core.GetRowCount(), members, pars);
    std::printf("collect (3119, median of 5)   %8.3f s   (aim < 0.25 s)\n", times[times.size() / 2]);
    core.SetIG(nullptr, false, 0);
    core.Shutdown();
    return members == kVolumes - 1 ? 0 : 1;
}
