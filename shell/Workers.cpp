// The long-lived worker table and its joins against one shared deadline.
#include "shell/Workers.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "compose/Pop3.h"
#include "compose/Sender.h"
#include "core/ProgramFlags.h"
#include "core/WorkerThread.h"
#include "download/HeaderDownload.h"
#include "interest/DeleteQueue.h"
#include "interest/MessageProcessing.h"
#include "newsgroups/NgTable.h"
#include "postproc/BackMP.h"
#include "postproc/NzbListener.h"
#include "scan/Gleanor.h"
#include "settings/Maintenance.h"
#include "shell/StatThread.h"
#include "storage/CFio.h"
#include "transfer/SessionPool.h"
#include "transfer/Watchdog.h"

namespace {

// The newsgroup loader runs once; its holder lives for the whole process so a
// loader left running never outlives what it reaches.
WorkerThread& NgReader()
{
    static WorkerThread* reader = new WorkerThread;
    return *reader;
}

// The id counters' flush thread is started by their open (start-up step 8)
// and ended by their close in the shutdown: the row only records it.
bool IdCountersRunning() { return true; }

bool StartNgReader()
{
    return NgReader().Start("NgReadThread", NgReadThread, nullptr, nullptr, ThreadPriority::Normal);
}
bool JoinNgReader(unsigned ms) { return NgReader().Stop(ms); }

// StopFlushThread waits with a bound of its own; it runs on a helper so the
// shared deadline holds. A helper left waiting is detached.
bool JoinFlushThread(unsigned ms)
{
    struct Done
    {
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    auto stop = [done] {
        StopFlushThread();
        std::lock_guard<std::mutex> hold(done->lock);
        done->done = true;
        done->cv.notify_all();
    };
    WorkerThread helper;
    if (!helper.Start("FlushJoin", stop))
        stop();  // no thread to be had: waited for here
    std::unique_lock<std::mutex> hold(done->lock);
    bool ended = done->cv.wait_for(hold, std::chrono::milliseconds(ms), [&] { return done->done; });
    hold.unlock();
    if (ended)
        helper.Join();
    else
        helper.Detach();
    return ended;
}

bool JoinStatThread(unsigned ms) { return StopStatThread(ms); }
bool StartHeaders()
{
    StartHeaderThread();
    return IsHeaderThreadRunning();
}
bool JoinHeaders(unsigned ms) { return StopHeaderThread(ms); }
bool JoinWatchdog(unsigned ms) { return StopSocketWatchdog(ms); }
bool JoinTimeoutThread(unsigned ms) { return StopCheckTimeoutThread(ms); }

// Rows without a start operation belong to subsystems not built yet.
constexpr WorkerRow kTable[kWorkerRowCount] = {
    {0, "i4id::FlushThread", ThreadPriority::Normal, IdCountersRunning, nullptr, nullptr},
    {1, "NgReadThread", ThreadPriority::Normal, StartNgReader, nullptr, JoinNgReader},
    {2, "SendThread", ThreadPriority::Normal, StartSendThread, WakeSendThread, JoinSendThread},
    {3, "NzbListenerThread", ThreadPriority::Normal, StartNzbListener, WakeNzbListener, JoinNzbListener},
    {4, "ExpirationThread", ThreadPriority::Normal, StartExpirationThread, WakeExpirationThread, JoinExpirationThread},
    {5, "MessageProcessingThread", ThreadPriority::Normal, StartMessageProcessingThread, WakeMessageProcessingThread,
     JoinMessageProcessingThread},
    {6, "DelThread", ThreadPriority::BelowNormal, StartDelThread, WakeDelThread, JoinDelThread},
    {7, "PopCheckThread", ThreadPriority::BelowNormal, StartPopCheckThread, WakePopCheckThread, JoinPopCheckThread},
    {8, "GleanorThread", ThreadPriority::Normal, StartGleanorThread, WakeGleanorThread, JoinGleanorThread},
    {9, "FlushThread", ThreadPriority::Normal, StartFlushThread, nullptr, JoinFlushThread},
    {10, "HeaderThread", ThreadPriority::Normal, StartHeaders, nullptr, JoinHeaders},
    {11, "BackMPThread", ThreadPriority::Normal, StartBackMPThread, WakeBackMPThread, JoinBackMPThread},
    {12, "SocketWatchdog", ThreadPriority::Normal, StartSocketWatchdog, nullptr, JoinWatchdog},
    {13, "CheckTimeoutThread", ThreadPriority::Normal, StartCheckTimeoutThread, nullptr, JoinTimeoutThread},
    {14, "StatThread", ThreadPriority::AboveNormal, StartStatThread, WakeStatThread, JoinStatThread},
    {15, "SearchScheduleThread", ThreadPriority::Normal, nullptr, nullptr, nullptr},
};

std::mutex g_tableLock;
const WorkerRow* g_rows = kTable;
int g_count = kWorkerRowCount;
// One slot a row: 1 started and not joined, 0 otherwise.
bool g_running[64] = {};

}  // namespace

const WorkerRow* GetWorkerTable()
{
    std::lock_guard<std::mutex> hold(g_tableLock);
    return g_rows;
}

void SetWorkerTableForTest(const WorkerRow* rows, int count)
{
    std::lock_guard<std::mutex> hold(g_tableLock);
    g_rows = rows ? rows : kTable;
    g_count = rows ? (count < 64 ? count : 64) : kWorkerRowCount;
    for (bool& running : g_running)
        running = false;
}

int StartWorkers()
{
    std::lock_guard<std::mutex> hold(g_tableLock);
    int started = 0;
    for (int i = 0; i < g_count; ++i) {
        const WorkerRow& row = g_rows[i];
        if (!row.start)
            continue;
        if (row.start()) {
            g_running[i] = true;
            ++started;
        }
    }
    return started;
}

void WakeWorkers()
{
    std::lock_guard<std::mutex> hold(g_tableLock);
    for (int i = 0; i < g_count; ++i)
        if (g_running[i] && g_rows[i].wake)
            g_rows[i].wake();
}

bool JoinWorkers(unsigned deadlineMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
    std::lock_guard<std::mutex> hold(g_tableLock);
    bool all = true;
    for (int i = 0; i < g_count; ++i) {
        if (!g_running[i])
            continue;
        g_running[i] = false;  // joined now or abandoned: never waited for again
        const WorkerRow& row = g_rows[i];
        if (!row.join)
            continue;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // A join of 0 ms would mean "no limit" to some joins: the last moment is 1 ms.
        unsigned ms = left > 1 ? static_cast<unsigned>(left) : 1u;
        if (!row.join(ms))
            all = false;
    }
    return all;
}

int CountRunningWorkers()
{
    std::lock_guard<std::mutex> hold(g_tableLock);
    int n = 0;
    for (int i = 0; i < g_count; ++i)
        n += g_running[i] ? 1 : 0;
    return n;
}

void ResetWorkerRecord()
{
    std::lock_guard<std::mutex> hold(g_tableLock);
    for (bool& running : g_running)
        running = false;
}
