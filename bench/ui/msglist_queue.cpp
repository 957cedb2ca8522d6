// Tagging and queueing from the message list over a copy of the stored group
// of 1,000,000 headers (--short: 20,000; --rows=N another count) kept outside
// the checkout (bench/MsglistBench.h), shown under "All messages" threaded by
// order received. The dispatcher is a recording one: blocks are counted and
// freed, nothing goes to the network.
//   tag     100,000 rows (a tenth of the stored count) selected evenly over
//           the shown rows, tagged by the list's tag command (aim < 1 s)
//   queue   QueueTaggedMessages of those tagged messages  (aim < 2 s)
// The work runs on a copy of the kept base, so the kept one stays untouched.
// Times are asserted nowhere: the figures hold on an idle 8-core machine.
// Each figure is followed by the window thread's processor time, which a busy
// machine disturbs less than the wall time.
//
//   msglist_queue [--short] [--rows=N]
#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <time.h>

#include "bench/BenchHome.h"
#include "bench/MsglistBench.h"
#include "download/Oig.h"
#include "interest/igclass.h"
#include "msglist/ListCore.h"
#include "msglist/RowStatus.h"
#include "msglist/RowStore.h"
#include "requests/Mrb.h"
#include "storage/Md.h"

using namespace msglist_bench;

namespace {

class CountingDispatch : public RequestDispatch
{
public:
    void QueueMrb(mrb* block) override
    {
        ++queued;
        FreeMrb(block);
    }
    void SetDispatchPause(bool pause) override { pauses += pause ? 1 : 0; }
    int queued = 0;
    int pauses = 0;
};

double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rows = RowsFromArguments(argc, argv, 10);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string kept = FixtureFolder(rows);
    const std::string home = MakeBenchHome("msglist-queue");
    if (home.empty()) {
        std::fprintf(stderr, "no bench home\n");
        return 1;
    }
    QApplication app(argc, argv);
    InstallOnlineContexts(true);
    // Tagging and queueing change the base: the benchmark works on a copy.
    igclass* group = OpenFixtureCopy(kept, rows, home + "/work-copy");
    if (group == nullptr)
        return 1;
    CountingDispatch dispatch;
    InstallRequestDispatch(&dispatch);
    QuietWindow window;
    RowStore store(kRowOwnerTexts);
    ListCore core(&window);
    core.SetRowStore(&store);
    core.OnInitialUpdate();
    core.SetIG(group, false, 0);
    const int shown = core.GetRowCount();

    // Every tenth row is selected and the tag command toggles them.
    const int wanted = std::max(1, rows / 10);
    const int stride = std::max(1, shown / wanted);
    int selected = 0;
    for (int row = 0; row < shown && selected < wanted; row += stride) {
        store.SelectItem(row, true);
        ++selected;
    }
    const double tagStart = Seconds();
    const double tagCpuStart = ThreadSeconds();
    core.TagSelected();
    const double tagCpu = ThreadSeconds() - tagCpuStart;
    const double tagSeconds = Seconds() - tagStart;
    int tagged = 0;
    for (int row = store.NextSelectedItem(-1); row >= 0; row = store.NextSelectedItem(row)) {
        const Md* md = core.GetRowMd(row);
        if (md != nullptr && (md->flags & kStatusTagged) != 0)
            ++tagged;
    }

    const double queueStart = Seconds();
    const double queueCpuStart = ThreadSeconds();
    const int result = core.QueueTaggedMessages();
    const double queueCpu = ThreadSeconds() - queueCpuStart;
    const double queueSeconds = Seconds() - queueStart;

    std::printf("cores %u, rows %d, selected %d, tagged %d, queued %d\n", std::thread::hardware_concurrency(), shown,
                selected, tagged, dispatch.queued);
    std::printf("tag the selected rows          %8.3f s (aim < 1 s for 100,000; processor %.3f s)\n", tagSeconds,
                tagCpu);
    std::printf("QueueTaggedMessages            %8.3f s (aim < 2 s for 100,000; processor %.3f s)\n", queueSeconds,
                queueCpu);
    std::fflush(stdout);
    core.SetIG(nullptr, false, 0);
    core.Shutdown();
    InstallRequestDispatch(nullptr);
    InstallOnlineContexts(false);
    std::error_code error;
    std::filesystem::remove_all(home, error);
    return result == 1 && dispatch.queued > 0 ? 0 : 1;
}
