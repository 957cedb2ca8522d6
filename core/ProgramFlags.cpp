#include "core/ProgramFlags.h"

#include <thread>

#include "core/CoreHooks.h"
#include "core/EventLog.h"

std::atomic<bool> g_Terminating{false};
std::atomic<bool> g_Stopping{false};
std::atomic<bool> g_StartupFailed{false};

namespace {
std::atomic<std::thread::id> g_windowThread{};
std::atomic<uint32_t> g_secondsTicks{0};
std::atomic<double> g_programClock{0.0};
std::atomic<bool> g_userPause{false};
std::atomic<bool> g_autoPause{false};

// Sets one pause reason; logs and wakes the dispatcher only on a change, so a
// repeated command neither floods the log nor starts a pass for nothing.
void SetPauseFlag(std::atomic<bool>& flag, bool pause)
{
    if (flag.exchange(pause) == pause)
        return;
    LogEvent(g_EventLog.load(), kEventNote, pause ? "Downloads have been paused" : "Downloads have been resumed");
    if (!pause)
        WakeDispatcher();
}
}  // namespace

void SetWindowThread() { g_windowThread.store(std::this_thread::get_id()); }

bool IsWindowThread()
{
    std::thread::id window = g_windowThread.load();
    return window != std::thread::id() && window == std::this_thread::get_id();
}

uint32_t GetSecondsTicks() { return g_secondsTicks.load(std::memory_order_relaxed); }
double GetProgramClock() { return g_programClock.load(std::memory_order_relaxed); }

void TickProgramClock(double localNow)
{
    g_programClock.store(localNow, std::memory_order_relaxed);
    g_secondsTicks.fetch_add(1, std::memory_order_relaxed);
}

std::mutex& GetCounterLock()
{
    static std::mutex lock;
    return lock;
}

std::recursive_mutex& GetDispatchLock()
{
    static std::recursive_mutex lock;
    return lock;
}

void SetUserDownloadPause(int pause) { SetPauseFlag(g_userPause, pause != 0); }
void PauseDownloads(bool pause) { SetPauseFlag(g_autoPause, pause); }
bool IsUserDownloadPaused() { return g_userPause.load(); }
bool AreDownloadsAutoPaused() { return g_autoPause.load(); }
bool AreDownloadsPaused() { return g_userPause.load() || g_autoPause.load(); }
