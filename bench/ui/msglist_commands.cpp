// The message list's commands over a stored group of 1,000,000 headers
// (--short: 20,000; --rows=N another count), on a copy of the kept base of
// bench/MsglistBench.h (the commands change it), shown under "All messages"
// threaded by order received, through the list core and the row list control
// as the view drives them (offscreen):
//   delete  "Delete selected messages" of 50,000 rows (one per 20 stored
//           headers) spread evenly over the list, with their records: the rows marked, each message
//           deleted, the marked rows removed in one pass  (aim < 2 s)
// Times are asserted nowhere: the figures hold on an idle 8-core machine.
//
//   msglist_commands [--short] [--rows=N]
#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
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

using namespace msglist_bench;

namespace {

// One row in this many stored headers is selected (50,000 of 1,000,000),
// spread evenly over the shown rows.
constexpr int kSelectEvery = 20;

}  // namespace

int main(int argc, char** argv)
{
    const int rows = RowsFromArguments(argc, argv, kSelectEvery);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string fixture = FixtureFolder(rows);
    const std::string home = MakeBenchHome("msglist-commands");
    if (home.empty()) {
        std::fprintf(stderr, "no bench home\n");
        return 1;
    }
    QApplication app(argc, argv);
    InstallOnlineContexts(true);

    // Deleting changes the base: the benchmark works on a copy.
    igclass* group = OpenFixtureCopy(fixture, rows, home + "/msglist-copy");
    if (group == nullptr)
        return 1;

    QuietWindow window;
    CRowList list;
    if (!list.Create(kRowOwnerTexts, true, true, nullptr, nullptr, 1)) {
        std::fprintf(stderr, "row list not created\n");
        return 1;
    }
    list.AddColumn("Subject", 560, kAlignLeft);
    list.AddColumn("Size", 80, kAlignRight);
    list.AddColumn("Lines", 60, kAlignRight);
    list.AddColumn("Sender", 300, kAlignLeft);
    list.AddColumn("Date Posted", 180, kAlignRight);
    list.FinishCreate();
    list.resize(1280, 800);
    list.show();
    QApplication::processEvents();

    ListCore core(&window);
    core.SetRowStore(&list.Store());
    core.OnInitialUpdate();
    core.SetIG(group, false, 0);
    const int shownRows = core.GetRowCount();
    const int recordsBefore = CountRecords(group);

    // The selection, spread over the whole list.
    list.SelectAll(false);
    const int wanted = std::min(shownRows, rows / kSelectEvery);
    for (int i = 0; i < wanted; ++i)
        list.SelectItem(static_cast<int>(static_cast<int64_t>(i) * shownRows / wanted), true);
    const int selected = list.GetSelectedCount();
    QApplication::processEvents();

    // "Delete selected messages" as the view runs it.
    const double start = Seconds();
    MsgBase* base = core.GetCurrentBase();
    base->AllowDeletes(false);
    base->HoldFrees(true);
    list.SetRowMark(1, core.GetFocusRow());
    list.SelectHiddenReplies();
    std::vector<int> chosen;
    chosen.reserve(static_cast<size_t>(selected));
    for (int row = list.NextSelectedItem(-1); row >= 0; row = list.NextSelectedItem(row))
        chosen.push_back(row);
    int deleted = 0;
    if (const ListCore::BaseHold hold{core, "bench delete"})
        deleted = core.DeleteRowsOnePass(chosen.data(), chosen.size(), ListCore::DeletePass{});
    MsgBase::RequestFlush(base);
    base->HoldFrees(false);
    base->AllowDeletes(true);
    const double seconds = Seconds() - start;
    QApplication::processEvents();

    const int rowsAfter = core.GetRowCount();
    const int recordsAfter = CountRecords(group);
    std::printf("rows %d (stored %d), selected %d\n", shownRows, recordsBefore, selected);
    std::printf("delete selected                %8.3f s for %d rows with their records (aim < 2 s)\n", seconds,
                deleted);
    std::printf("rows left %d, records left %d\n", rowsAfter, recordsAfter);
    std::fflush(stdout);

    const bool right =
        deleted == selected && rowsAfter == shownRows - selected && recordsAfter == recordsBefore - selected;
    if (!right)
        std::fprintf(stderr, "the deletion did not remove exactly the selected rows and records\n");
    core.SetIG(nullptr, false, 0);
    core.Shutdown();
    InstallOnlineContexts(false);
    std::error_code error;
    std::filesystem::remove_all(home, error);
    return right ? 0 : 1;
}
