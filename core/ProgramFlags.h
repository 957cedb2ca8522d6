#pragma once
// Program-wide run state that workers test in their loops.
#include <atomic>

// Raised while the main window is being destroyed.
extern std::atomic<bool> g_Terminating;
// Raised once the workers have been told to end; every worker loop ends when it sees it.
extern std::atomic<bool> g_Stopping;

inline bool IsShuttingDown()
{
    return g_Terminating.load(std::memory_order_acquire) || g_Stopping.load(std::memory_order_acquire);
}
