#include "shell/StatThread.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "core/ProgramFlags.h"
#include "core/StatusInfo.h"
#include "core/WorkerThread.h"
#include "transfer/OnlineStats.h"
#include "transfer/sib.h"

namespace {

constexpr double kTickSeconds = 0.1;
constexpr double kTickDueSeconds = 0.09;
constexpr double kMostBehindSeconds = 0.2;
constexpr unsigned kSleepMs = 10;

std::atomic<unsigned long long> g_ticks{0};
std::atomic<bool> g_running{false};
std::mutex g_threadGuard;

// Lives for the process: a thread left running past the shutdown deadline
// still reaches its state (WorkerThread keeps that alive on its own).
WorkerThread& StatWorker()
{
    static auto* worker = new WorkerThread();
    return *worker;
}

double MonotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void StatThreadBody(WorkerThread& self, void*)
{
    // A monotonic clock: a wall clock set back would stop the ticks until it
    // caught up again, set forward it would only cost the two catch-up ticks.
    double reference = StatClockStart(MonotonicSeconds());
    while (!g_Stopping.load(std::memory_order_acquire) && !self.IsStopRequested()) {
        if (StatClockStep(reference, MonotonicSeconds()))
            RunStatisticsTick();
        self.Sleep(kSleepMs);
    }
    g_running.store(false);
}

}  // namespace

bool StatClockStep(double& reference, double now)
{
    if (now - reference <= kTickDueSeconds)
        return false;
    reference += kTickSeconds;
    if (now - reference > kMostBehindSeconds)
        reference = now - kMostBehindSeconds;
    return true;
}

void RunStatisticsTick()
{
    GetOnlineStats().Tick();
    g_StatusInfo.TickConnected();
    UpdateSibSpeedHistory();
    // The window thread is changing the server list: skip the busy ticks once.
    if (g_SibGuard.load() == 0)
        for (sib* server = GetSibList(); server; server = server->next)
            server->CountBusyTick();
    g_ticks.fetch_add(1, std::memory_order_relaxed);
}

bool StartStatThread()
{
    std::lock_guard<std::mutex> hold(g_threadGuard);
    if (g_running.load())
        return false;
    g_running.store(true);
    if (!StatWorker().Start("StatThread", &StatThreadBody, nullptr, nullptr, ThreadPriority::AboveNormal)) {
        g_running.store(false);
        return false;
    }
    return true;
}

void WakeStatThread()
{
    // The sleep is 10 ms: nothing to wake early for.
}

bool StopStatThread(unsigned timeoutMs)
{
    std::lock_guard<std::mutex> hold(g_threadGuard);
    return StatWorker().Stop(timeoutMs);
}

bool IsStatThreadRunning() { return g_running.load(); }

unsigned long long GetStatTickCount() { return g_ticks.load(std::memory_order_relaxed); }
