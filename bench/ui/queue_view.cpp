// The Download Queue list over a large queue: 100,000 single-article
// requests and one 9,000-part post, queued the dispatcher's way (serial,
// master list, pending list, row), with a fake server state that keeps 16
// requests running and advances them every 100 ms. Nothing goes to the network.
//   addrow   100,000 AddRow calls on a live model, in all     (aim < 200 ms)
//   open     the list opened on the full queue: rebuild, order and first paint (aim < 1 s)
//   finish   UpdateFinishTimes over every row                 (aim < 20 ms)
//   share    the window thread and the list's threads over 60 s (--short: 5 s),
//            processor time as a share of one core            (aim < 5 %)
// The share counts every thread of the process but the fake server's, so it
// is an upper bound of the list's own. Times are asserted nowhere.
//
//   queue_view [--short]
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "bench/BenchHome.h"
#include "core/Dates.h"
#include "download/Dispatcher.h"
#include "download/DispatcherState.h"
#include "download/Oig.h"
#include "download/QueueModel.h"
#include "download/tests/RequestLists.h"
#include "interest/igclass.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "requests/RequestLock.h"
#include "ui/transfer/CQueueView.h"

namespace {

constexpr int kSingles = 100000;
constexpr int kPostParts = 9000;
constexpr int kRunning = 16;

// The fake server finishes 4 requests of 400,000 bytes every 100 ms: the
// average speed the finish times use is that rate.
constexpr double kFakeSpeed = 4 * 400000 / 0.1;

class BenchWorld : public QueueModelWorld
{
public:
    double AverageSpeed() override { return kFakeSpeed; }
};

double Seconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long PeakResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

mrb* MakeBlock(Oig* context, igclass* group, int n, double size)
{
    mrb* block = AllocateMrb();
    block->context = context;
    block->group = group;
    block->record = n;
    block->rowRecord = n;
    block->priority = 2;
    block->sizeEstimate = size;
    block->date = GetLocalNow() - 86400.0 * (n % 30);
    std::snprintf(block->subject, sizeof block->subject, "Bench posting %d - \"file%06d.rar\" yEnc (1/1)", n, n);
    return block;
}

// The dispatcher's queueing without its thread; the request lock is held.
void Enqueue(mrb* block)
{
    block->serial = Dispatch().nextSerial++;
    InsMasterTail(block, false);
    InsertPendingByPriority(block);
}

}  // namespace

int main(int argc, char** argv)
{
    bool brief = false;
    for (int i = 1; i < argc; ++i)
        brief = brief || std::strcmp(argv[i], "--short") == 0;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string home = MakeBenchHome("queue-view");
    if (home.empty()) {
        std::fprintf(stderr, "no bench home\n");
        return 1;
    }
    QApplication app(argc, argv);
    igclass group;
    std::snprintf(group.name, sizeof group.name, "alt.binaries.bench");
    group.kind = kIgSubscribed;
    Oig* context = new Oig();
    context->group = &group;
    BenchWorld world;

    // 1. AddRow on a live model, as the dispatcher calls it once a block is
    // in the pending list (the blocks are queued first, so that only the
    // model's work is timed).
    double addSeconds = 0;
    double addCpu = 0;
    {
        QueueModel model(&world);
        MrbHold requestHold("bench");
        model.AttachLocked();
        std::vector<mrb*> blocks;
        blocks.reserve(kSingles);
        for (int n = 1; n <= kSingles; ++n) {
            blocks.push_back(MakeBlock(context, &group, n, 400000));
            Enqueue(blocks.back());
        }
        const double cpuStart = Seconds(CLOCK_THREAD_CPUTIME_ID);
        const double wallStart = WallSeconds();
        for (mrb* block : blocks)
            QueueModelAddRow(block);
        addSeconds = WallSeconds() - wallStart;
        addCpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
        model.DetachLocked();
        requestHold.Release();
    }
    std::printf("addrow   %d AddRow calls: %.1f ms in all, %.1f ms processor time (aim < 200 ms)\n", kSingles,
                addSeconds * 1000, addCpu * 1000);

    // The post's parts join the queue before the window opens.
    auto* post = new MultipartRequest(nullptr, &group, kPostParts);
    {
        const MrbHold requestHold("bench");
        for (int i = 1; i <= kPostParts; ++i) {
            mrb* block = MakeBlock(context, &group, kSingles + i, 700000);
            std::snprintf(block->subject, sizeof block->subject, "Bench post \"big.iso\" yEnc (1/%d)", kPostParts);
            block->multipart = post;
            block->partIndex = i;
            Enqueue(block);
        }
    }

    // 2. Opening: rebuild, order, first paint.
    double start = WallSeconds();
    auto* view = new CQueueView(nullptr, &world);
    view->resize(1200, 600);
    view->show();
    while (!view->IsLive())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    view->repaint();
    QCoreApplication::processEvents();
    std::printf("open     %d rows: %.1f ms (aim < 1000 ms)\n", view->RowCount(), (WallSeconds() - start) * 1000);

    // 3. Finish times over every row.
    MrbHold requestHold("bench");
    start = WallSeconds();
    view->Model()->UpdateFinishTimes(true);
    const double finishMs = (WallSeconds() - start) * 1000;
    requestHold.Release();
    std::printf("finish   UpdateFinishTimes over %d rows: %.2f ms (aim < 20 ms)\n", view->RowCount(), finishMs);

    // 4. The share: a fake server state keeps 16 running and moves on every 100 ms.
    std::atomic<bool> stop{false};
    std::atomic<double> serverCpu{0};
    std::atomic<int> steps{0};
    std::thread server([&] {
        const double cpuStart = Seconds(CLOCK_THREAD_CPUTIME_ID);
        std::deque<mrb*> running;
        while (!stop.load()) {
            MrbHold serverHold("BenchServer");
            for (mrb* block : running)
                block->bytesReceived.store(block->bytesReceived.load() + 20000);
            for (int i = 0; i < 4 && !running.empty(); ++i) {
                mrb* done = running.front();
                running.pop_front();
                MasterDelink(done, false);
                FreeMrb(done);
            }
            while (static_cast<int>(running.size()) < kRunning) {
                mrb* next = GetPendingHead();
                if (next == nullptr)
                    break;
                RemovePending(next);
                next->inProgress.store(1);
                MrbChange(next, false);
                running.push_back(next);
            }
            for (mrb* block : running)
                MrbChange(block, false);
            serverHold.Release();
            steps.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        serverCpu.store(Seconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart);
    });
    const double seconds = brief ? 5.0 : 60.0;
    const double processStart = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double windowStart = Seconds(CLOCK_THREAD_CPUTIME_ID);
    start = WallSeconds();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double windowCpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - windowStart;
    const double elapsed = WallSeconds() - start;
    stop.store(true);
    server.join();
    const double listCpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - processStart - serverCpu.load();
    std::printf("share    %.0f s, %d server steps: window thread %.2f %%, window and list threads %.2f %% of one core "
                "(aim < 5 %%)\n",
                elapsed, steps.load(), 100 * windowCpu / elapsed, 100 * listCpu / elapsed);

    view->Detach();
    delete view;
    while (CQueueView::CountClosing() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    requestHold.Retake("bench");
    FreeQueuedBlocks();
    requestHold.Release();
    MultipartRequest::Free(post);
    Oig::Destroy(context);
    std::printf("peak resident memory %ld KB, %u cores\n", PeakResidentKb(), std::thread::hardware_concurrency());
    std::filesystem::remove_all(home);
    return 0;
}
