#pragma once
// Timer 1 of the main frame, the heartbeat of the window thread: every 100 ms
// the message list's queued work and the status bar; every 500 ms the
// minimise count-down and the task-status ageing; every second the idle
// count, the automatic return to protected mode, the automatic shutdown, the
// close count-down, the scheduled downloads and the automatic header fetch;
// every minute the servers' byte-counter reset.
//
// The frame owns one FrameTimer and tells it through FrameTimerHooks what to
// do on its behalf; a hook left empty does nothing (a query answers false).
// Tests call Tick directly instead of starting the timer.
#include <QObject>
#include <QTimer>
#include <functional>

#include "ui/shell/AutoShutdown.h"

struct FrameTimerHooks
{
    // True while anyone holds the request lock: list work and the status bar
    // are skipped for the tick.
    std::function<bool()> isRequestLockHeld;
    // The message list's timer work (group events, queued list work).
    std::function<void()> listTimerWork;
    // Renders the status bar.
    std::function<void()> updateStatusBar;
    // The frame's size-guard count step.
    std::function<void()> sizeGuardTick;
    // Shows the frame minimised (the start-iconized count-down ran out).
    std::function<void()> showMinimized;
    // Posts a close request to the frame.
    std::function<void()> postClose;
    // The automatic shutdown is due: the frame sets ShutdownArmed (then
    // postClose follows).
    std::function<void()> armShutdown;
    // Leaves privileged mode as the "protect" menu command does.
    std::function<void()> leaveProtectedMode;
    // True when protection is on and privileged mode is entered.
    std::function<bool()> isPrivilegedMode;
    // True while work the automatic shutdown must wait for runs: sending,
    // queued downloads, Gleanor scanning, post-processing.
    std::function<bool()> isBusyForShutdown;
    // The scheduled-download step and the automatic header fetch.
    std::function<void()> checkScheduledDownloads;
    std::function<void()> autoGetHeaders;
    // Steps of the engine with real bodies by default (task-status ageing,
    // byte-counter reset); tests replace them.
    std::function<void()> ageTaskStatus;
    std::function<void()> resetByteCounts;
};

class FrameTimer : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPeriodMs = 100;

    explicit FrameTimer(QObject* parent = nullptr);
    ~FrameTimer() override;

    void SetHooks(FrameTimerHooks hooks);
    // Starts and stops the 100 ms timer.
    void Start();
    void Stop();
    bool IsRunning() const { return m_timer.isActive(); }

    // One tick of the timer.
    void Tick();

    // Half-seconds until the frame minimises itself (2 with StartIconized).
    void SetMinimiseCountdown(int halfSeconds) { m_minimiseCountdown = halfSeconds; }
    // Seconds until the program closes itself (20 after the new-version notice).
    void SetCloseCountdown(int seconds) { m_closeCountdown = seconds; }
    int CloseCountdown() const { return m_closeCountdown; }
    const AutoShutdownCounter& ShutdownCounter() const { return m_shutdown; }
    // Ticks counted since the timer was made.
    unsigned long long TickCount() const { return m_ticks; }

private:
    // The once-a-second steps; false when the tick ends early.
    bool OnSecond();

    QTimer m_timer;
    FrameTimerHooks m_hooks;
    unsigned long long m_ticks = 0;
    int m_tickCounter = 0;    // 0..4
    int m_halfCounter = 0;    // 0..1
    int m_secondCounter = 0;  // 0..59
    int m_minimiseCountdown = 0;
    int m_closeCountdown = 0;
    AutoShutdownCounter m_shutdown;
};

// Message-pane hold: the status bar is not rendered for the given ticks, so
// the pane keeps showing an error text. SetMessagePaneHold renders the status
// bar once (through the installed renderer) and then sets the count.
void SetMessagePaneHold(int ticks);
bool IsMessagePaneHeld();
// The frame timer counts the hold down once a tick.
void CountMessagePaneHold();
// The renderer SetMessagePaneHold calls; the status bar installs itself.
void SetStatusBarRenderer(std::function<void()> renderer);
