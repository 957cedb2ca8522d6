/*
 * Keeps process-wide state in atomics, so that threads can read it without a lock: stop flags, the
 * window thread's id, a clock that moves only when TickProgramClock is called, and two independent
 * pause reasons. It also owns the dispatch and counter locks, taken through scoped holds. Without
 * NDEBUG, each hold is counted per thread, and a take in a forbidden order aborts the program;
 * with NDEBUG the checks compile to nothing.
 */
#include "core/ProgramFlags.h"

#include <cstdio>
#include <cstdlib>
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
    // The exchange sets the flag and returns the old value in one step, so of two threads setting
    // the same value only one sees a change.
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
    // Until SetWindowThread has run, the stored id is the default one, which stands for no thread,
    // so the answer is false everywhere.
    return window != std::thread::id() && window == std::this_thread::get_id();
}

uint32_t GetSecondsTicks() { return g_secondsTicks.load(std::memory_order_relaxed); }
double GetProgramClock() { return g_programClock.load(std::memory_order_relaxed); }

void TickProgramClock(double localNow)
{
    g_programClock.store(localNow, std::memory_order_relaxed);
    // The count wraps to 0 after 2^32 - 1; an age taken by unsigned subtraction stays right across
    // the wrap.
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

namespace {
#ifndef NDEBUG
constexpr int kOrderedLocks = 4;
const char* const kOrderedLockNames[kOrderedLocks] = {"the dispatch lock", "a message-base lock", "the request lock",
                                                      "the counter lock"};
// Which held locks forbid a take: bit k stands for OrderedLock k.
constexpr unsigned kRequestBit = 1u << static_cast<int>(OrderedLock::Request);
constexpr unsigned kCounterBit = 1u << static_cast<int>(OrderedLock::Counter);
// Indexed by the lock wanted. Wanting dispatch while the counter lock is held tests 0b1100 against
// 1 << 3 and aborts. The counter row forbids itself because std::mutex cannot be taken twice by
// one thread.
constexpr unsigned kForbiddenWhileHeld[kOrderedLocks] = {
    kRequestBit | kCounterBit,  // dispatch
    kRequestBit | kCounterBit,  // message base
    kCounterBit,                // request
    kCounterBit,                // counter
};
// Counts rather than flags, since the dispatch lock is recursive: after two takes and one release
// it is still held.
thread_local int t_holds[kOrderedLocks] = {};
#endif
}  // namespace

void CheckLockOrder([[maybe_unused]] OrderedLock lock)
{
#ifndef NDEBUG
    int wanted = static_cast<int>(lock);
    for (int held = 0; held < kOrderedLocks; ++held) {
        if (t_holds[held] > 0 && (kForbiddenWhileHeld[wanted] & (1u << held)) != 0) {
            std::fprintf(stderr, "Lock order broken: %s taken while %s is held\n", kOrderedLockNames[wanted],
                         kOrderedLockNames[held]);
            std::abort();
        }
    }
#endif
}

void NoteLockTaken([[maybe_unused]] OrderedLock lock)
{
#ifndef NDEBUG
    CheckLockOrder(lock);
    ++t_holds[static_cast<int>(lock)];
#endif
}

void NoteLockReleased([[maybe_unused]] OrderedLock lock)
{
#ifndef NDEBUG
    int& holds = t_holds[static_cast<int>(lock)];
    if (holds > 0)
        --holds;
#endif
}

DispatchLockHold::DispatchLockHold()
{
    // Checked before blocking, so a wrong order is reported instead of possibly ending in a
    // deadlock.
    CheckLockOrder(OrderedLock::Dispatch);
    GetDispatchLock().lock();
    NoteLockTaken(OrderedLock::Dispatch);
}

DispatchLockHold::~DispatchLockHold()
{
    NoteLockReleased(OrderedLock::Dispatch);
    GetDispatchLock().unlock();
}

CounterLockHold::CounterLockHold()
{
    CheckLockOrder(OrderedLock::Counter);
    GetCounterLock().lock();
    NoteLockTaken(OrderedLock::Counter);
}

CounterLockHold::~CounterLockHold()
{
    NoteLockReleased(OrderedLock::Counter);
    GetCounterLock().unlock();
}

void SetUserDownloadPause(int pause) { SetPauseFlag(g_userPause, pause != 0); }
void PauseDownloads(bool pause) { SetPauseFlag(g_autoPause, pause); }
bool IsUserDownloadPaused() { return g_userPause.load(); }
bool AreDownloadsAutoPaused() { return g_autoPause.load(); }
bool AreDownloadsPaused() { return g_userPause.load() || g_autoPause.load(); }
