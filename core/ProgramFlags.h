#pragma once
// Program-wide run state that workers test in their loops.
#include <atomic>
#include <cstdint>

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
