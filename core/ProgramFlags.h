#pragma once
// Program-wide run state that workers test in their loops.
#include <atomic>
#include <cstdint>
#include <mutex>

// Raised while the main window is being destroyed.
extern std::atomic<bool> g_Terminating;
// Raised once the workers have been told to end; every worker loop ends when it sees it.
extern std::atomic<bool> g_Stopping;
// Raised when start-up failed: the configuration, id counters, message bases and
// mark files then write nothing, so the last good files stay untouched.
extern std::atomic<bool> g_StartupFailed;

inline bool IsShuttingDown()
{
    return g_Terminating.load(std::memory_order_acquire) || g_Stopping.load(std::memory_order_acquire);
}

// The window thread, recorded once at start-up before any worker starts; disk
// admission and the record-file locks never make it wait.
void SetWindowThread();
bool IsWindowThread();

// The program clock: the frame's timer advances it once a second. Caches that
// age their entries count by SecondsTicks rather than reading the clock.
uint32_t GetSecondsTicks();
double GetProgramClock();
void TickProgramClock(double localNow);

// ---- Program-wide locks -----------------------------------------------------
// Lock order: the dispatch lock, then a request lock or the session pool's
// session lock, then the counter lock. A group's message-base lock (MbLock)
// may be held when the request lock is taken, never the reverse.
//
// The counter lock: every server's connection counts, byte counters and limit
// reduction, the download statistics and the failure lists change under it.
// Innermost: hold nothing else's lock inside it and call nothing that waits.
std::mutex& GetCounterLock();
// The dispatch lock: held by a dispatcher pass and around a scanner's claim of
// connection slots, so that a count of free slots and its claim are one step.
// Recursive because a pass may claim slots on its own behalf.
std::recursive_mutex& GetDispatchLock();

// ---- Lock order checks ------------------------------------------------------
// The locks of the order above. Debug builds keep the holds of each thread and
// end the program at a take that breaks the order, naming both locks: the
// dispatch lock and a message-base lock while the request or counter lock is
// held, the request lock while the counter lock is held, anything while the
// counter lock is held. Other builds check and keep nothing.
enum class OrderedLock : uint8_t
{
    Dispatch,
    MessageBase,
    Request,
    Counter,
};
// Called before a take may wait: ends the program when it would break the order.
void CheckLockOrder(OrderedLock lock);
// Checks, then counts one hold of the calling thread; every hold is undone by one release.
void NoteLockTaken(OrderedLock lock);
void NoteLockReleased(OrderedLock lock);

// The dispatch and counter locks held for a scope with the order checked.
class DispatchLockHold
{
public:
    DispatchLockHold();
    ~DispatchLockHold();
    DispatchLockHold(const DispatchLockHold&) = delete;
    DispatchLockHold& operator=(const DispatchLockHold&) = delete;
};

class CounterLockHold
{
public:
    CounterLockHold();
    ~CounterLockHold();
    CounterLockHold(const CounterLockHold&) = delete;
    CounterLockHold& operator=(const CounterLockHold&) = delete;
};

// ---- Download pause ---------------------------------------------------------
// Two reasons to pause: the user's (the queue window's pause and resume) and
// the automatic one (the search screens). While either holds, the dispatcher
// starts no download and the session pool disconnects idle sessions at its
// next check. A change logs "Downloads have been paused" or "Downloads have
// been resumed"; a resume wakes the dispatcher. Setting a flag to the value it
// has changes nothing and logs nothing.
void SetUserDownloadPause(int pause);  // 1 pause, 0 resume
void PauseDownloads(bool pause);
bool IsUserDownloadPaused();
bool AreDownloadsAutoPaused();
// Either reason holds.
bool AreDownloadsPaused();
