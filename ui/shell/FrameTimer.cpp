/*
 * Divides one 100 ms timer into slower beats: five ticks make a half-second step, two of those a
 * second, sixty seconds a minute. Tick does the fast work and the half-second steps, then calls
 * OnSecond, which handles idle time, closing and schedules. The work itself sits in hooks that the
 * frame supplies. The message-pane hold is kept apart in an atomic count that Tick lowers, while a
 * mutex guards the renderer.
 */
#include "ui/shell/FrameTimer.h"

#include <atomic>
#include <ctime>
#include <mutex>

#include "core/Dates.h"
#include "core/ProgramFlags.h"
#include "core/TaskStatus.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "transfer/sib.h"

namespace {

std::atomic<int> g_messagePaneHold{0};
std::mutex g_rendererGuard;
std::function<void()> g_renderer;

void Run(const std::function<void()>& hook)
{
    if (hook)
        hook();
}

bool Ask(const std::function<bool()>& hook) { return hook && hook(); }

}  // namespace

void SetStatusBarRenderer(std::function<void()> renderer)
{
    std::lock_guard<std::mutex> hold(g_rendererGuard);
    g_renderer = std::move(renderer);
}

// The renderer is copied under the lock and called outside it, so it may itself call
// SetStatusBarRenderer without a deadlock. The hold is zero while it draws, or a renderer that
// checks IsMessagePaneHeld would skip the new text. A hold of 30 lasts about 3 s.
void SetMessagePaneHold(int ticks)
{
    std::function<void()> render;
    {
        std::lock_guard<std::mutex> hold(g_rendererGuard);
        render = g_renderer;
    }
    g_messagePaneHold.store(0);
    if (render)
        render();
    g_messagePaneHold.store(ticks > 0 ? ticks : 0);
}

bool IsMessagePaneHeld() { return g_messagePaneHold.load() > 0; }

void CountMessagePaneHold()
{
    int held = g_messagePaneHold.load();
    // If another thread stores 50 after 1 was read here, the exchange fails, reloads 50 and leaves
    // 49, so a new hold is not lost.
    while (held > 0 && !g_messagePaneHold.compare_exchange_weak(held, held - 1)) {
    }
}

FrameTimer::FrameTimer(QObject* parent) : QObject(parent)
{
    m_timer.setInterval(kPeriodMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &FrameTimer::Tick);
    m_hooks.ageTaskStatus = [] { AgeTaskStatusList(); };
    m_hooks.resetByteCounts = [] { ResetSibByteCounts(); };
}

FrameTimer::~FrameTimer() = default;

// For these two steps an empty hook means "keep the present one"; to silence them, pass a function
// that does nothing. The other hooks are replaced even by empty ones.
void FrameTimer::SetHooks(FrameTimerHooks hooks)
{
    if (!hooks.ageTaskStatus)
        hooks.ageTaskStatus = m_hooks.ageTaskStatus;
    if (!hooks.resetByteCounts)
        hooks.resetByteCounts = m_hooks.resetByteCounts;
    m_hooks = std::move(hooks);
}

void FrameTimer::Start() { m_timer.start(); }

void FrameTimer::Stop() { m_timer.stop(); }

void FrameTimer::Tick()
{
    ++m_ticks;
    ++m_tickCounter;
    // Counted before the early returns, so the hold also runs out while the request lock is held.
    CountMessagePaneHold();
    if (g_Stopping.load(std::memory_order_acquire))
        return;
    Run(m_hooks.sizeGuardTick);
    // The timer never waits for the request lock: its holder may be a worker
    // that is waiting for this very thread.
    if (Ask(m_hooks.isRequestLockHeld))
        return;
    Run(m_hooks.listTimerWork);
    Run(m_hooks.updateStatusBar);
    // Ticks skipped for the lock still raise the counter, but however many there were, the next
    // free tick makes just one half-second step.
    if (m_tickCounter <= 4)
        return;
    m_tickCounter = 0;

    if (m_minimiseCountdown > 0 && --m_minimiseCountdown == 0)
        Run(m_hooks.showMinimized);
    Run(m_hooks.ageTaskStatus);
    if (++m_halfCounter <= 1)
        return;
    m_halfCounter = 0;
    OnSecond();
}

bool FrameTimer::OnSecond()
{
    TickProgramClock(GetLocalNow());
    AdvanceIdleTime();

    // Whole minutes count: with a limit of 5, 299 s of idle time gives 4 and 300 s gives 5.
    if (Ask(m_hooks.isPrivilegedMode) && cfg.protectAfterIdle != 0 && cfg.protectIdleMinutes > 0 &&
        static_cast<int>(GetIdleTime() / 60) >= cfg.protectIdleMinutes)
        Run(m_hooks.leaveProtectedMode);

    if (m_shutdown.OnSecond(Ask(m_hooks.isBusyForShutdown))) {
        Run(m_hooks.armShutdown);
        Run(m_hooks.postClose);
        return false;
    }

    // Posts once, on the change from 1 to 0. Closing comes before the schedule steps, so no
    // download or header fetch starts in that second.
    if (m_closeCountdown > 0 && --m_closeCountdown == 0) {
        Run(m_hooks.postClose);
        return false;
    }

    Run(m_hooks.checkScheduledDownloads);
    Run(m_hooks.autoGetHeaders);
    if (++m_secondCounter > 59) {
        m_secondCounter = 0;
        Run(m_hooks.resetByteCounts);
    }
    return true;
}
