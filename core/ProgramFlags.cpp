#include "core/ProgramFlags.h"

#include <thread>

std::atomic<bool> g_Terminating{false};
std::atomic<bool> g_Stopping{false};
std::atomic<bool> g_StartupFailed{false};

namespace {
std::atomic<std::thread::id> g_windowThread{};
std::atomic<uint32_t> g_secondsTicks{0};
std::atomic<double> g_programClock{0.0};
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
