// The frame timer's steps: the half-second and second counters, the
// minimise and close count-downs, the request-lock skip, and the automatic
// shutdown that arms after six idle seconds and runs its command once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/WindowServices.h"
#include "core/tests/EventLogFixture.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/shell/AutoShutdown.h"
#include "ui/shell/FrameTimer.h"

namespace {

// Calls the frame timer's Tick() by hand and counts what it asks of its hooks, so time here is a
// number of ticks rather than real waiting. HooksFor() ties each hook to a Recorder counter or
// switch, and the fixture installs them before each test. A test sets a switch, a count-down or
// the shutdown wish, runs Ticks() and compares the counters. The wish and the shutdown command are
// program-wide, so the fixture resets both.
struct Recorder
{
    int listWork = 0;
    int statusBar = 0;
    int minimized = 0;
    int closes = 0;
    int armed = 0;
    int ageing = 0;
    int byteResets = 0;
    int scheduled = 0;
    bool busy = false;
    bool lockHeld = false;
};

// The hooks hold a reference to the recorder, so it must outlive the timer. The switches are read
// at each call, which lets a test flip them between ticks.
FrameTimerHooks HooksFor(Recorder& r)
{
    FrameTimerHooks hooks;
    hooks.isRequestLockHeld = [&r] { return r.lockHeld; };
    hooks.listTimerWork = [&r] { ++r.listWork; };
    hooks.updateStatusBar = [&r] { ++r.statusBar; };
    hooks.showMinimized = [&r] { ++r.minimized; };
    hooks.postClose = [&r] { ++r.closes; };
    hooks.armShutdown = [&r] { ++r.armed; };
    hooks.isBusyForShutdown = [&r] { return r.busy; };
    hooks.ageTaskStatus = [&r] { ++r.ageing; };
    hooks.resetByteCounts = [&r] { ++r.byteResets; };
    hooks.checkScheduledDownloads = [&r] { ++r.scheduled; };
    return hooks;
}

class StatusTimerTest : public EventLogFixture
{
protected:
    void SetUp() override
    {
        EventLogFixture::SetUp();
        EnsureUiApplication();
        g_ShutdownWhenDone.store(false);
        m_timer.SetHooks(HooksFor(m_rec));
    }
    void TearDown() override
    {
        g_ShutdownWhenDone.store(false);
        SetAutoShutdownCommand({});
        EventLogFixture::TearDown();
    }
    // One tick stands for 100 ms: 5 make half a second, 10 a second, 600 a minute.
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            m_timer.Tick();
    }
    // Declared before the timer and so destroyed after it, which keeps the hooks' references
    // valid.
    Recorder m_rec;
    FrameTimer m_timer;
};

}  // namespace

TEST_F(StatusTimerTest, CountersRunEveryTickHalfSecondSecondAndMinute)
{
    Ticks(600);
    EXPECT_EQ(m_rec.listWork, 600);
    EXPECT_EQ(m_rec.statusBar, 600);
    EXPECT_EQ(m_rec.ageing, 120) << "every 500 ms";
    EXPECT_EQ(m_rec.scheduled, 60) << "every second";
    EXPECT_EQ(m_rec.byteResets, 1) << "every minute";
}

TEST_F(StatusTimerTest, RequestLockHeldSkipsListWorkAndStatusBar)
{
    m_rec.lockHeld = true;
    // Without the lock, 20 ticks would age the task status 20 / 5 = 4 times.
    Ticks(20);
    EXPECT_EQ(m_rec.listWork, 0);
    EXPECT_EQ(m_rec.statusBar, 0);
    EXPECT_EQ(m_rec.ageing, 0);
    m_rec.lockHeld = false;
    Ticks(1);
    EXPECT_EQ(m_rec.statusBar, 1);
}

TEST_F(StatusTimerTest, MinimiseAndCloseCountDowns)
{
    // Counted in half-seconds: 2 * 5 ticks, so the ninth tick is one short and the tenth
    // minimises.
    m_timer.SetMinimiseCountdown(2);  // start iconized
    Ticks(9);
    EXPECT_EQ(m_rec.minimized, 0);
    Ticks(1);
    EXPECT_EQ(m_rec.minimized, 1) << "at the second half-second";
    Ticks(50);
    EXPECT_EQ(m_rec.minimized, 1);

    // Counted in seconds. 60 ticks have run, a whole number of seconds, so 20 seconds end exactly
    // at the 200th tick from here and 199 must not close.
    m_timer.SetCloseCountdown(20);
    Ticks(199);
    EXPECT_EQ(m_rec.closes, 0);
    Ticks(10);
    EXPECT_EQ(m_rec.closes, 1) << "after 20 seconds";
}

TEST_F(StatusTimerTest, AutomaticShutdownArmsAtTheSixthIdleSecondOnce)
{
    g_ShutdownWhenDone.store(true);
    // 59 ticks complete five seconds; the next one completes the sixth. Arming also posts the
    // close and clears the wish, so the 200 ticks after that do nothing more.
    Ticks(59);
    EXPECT_EQ(m_rec.armed, 0);
    EXPECT_EQ(m_timer.ShutdownCounter().IdleSeconds(), 5);
    Ticks(1);
    EXPECT_EQ(m_rec.armed, 1);
    EXPECT_EQ(m_rec.closes, 1);
    EXPECT_FALSE(g_ShutdownWhenDone.load()) << "the wish is used up";
    Ticks(200);
    EXPECT_EQ(m_rec.armed, 1);
    EXPECT_EQ(m_rec.closes, 1);
}

TEST_F(StatusTimerTest, WorkInTheFifthIdleSecondStartsTheCountAgain)
{
    g_ShutdownWhenDone.store(true);
    Ticks(40);          // four idle seconds
    m_rec.busy = true;  // a download is queued in the fifth
    Ticks(10);
    EXPECT_EQ(m_timer.ShutdownCounter().IdleSeconds(), 0);
    m_rec.busy = false;
    // Five new idle seconds. Had the first four still counted, the sixth would have come after 20
    // of these ticks.
    Ticks(50);
    EXPECT_EQ(m_rec.armed, 0);
    Ticks(10);
    EXPECT_EQ(m_rec.armed, 1);
}

TEST_F(StatusTimerTest, WithoutTheWishNothingArms)
{
    // Thirty idle seconds, five times what arming takes when the wish is set.
    Ticks(300);
    EXPECT_EQ(m_rec.armed, 0);
    EXPECT_EQ(m_rec.closes, 0);
}

TEST_F(StatusTimerTest, ArmedShutdownRunsTheCommandOnce)
{
    // Logging must be on, or the empty ring at the end would prove nothing.
    SetEventLoggingEnabled(true);
    // Passed as the word after the script, which "sh -c" makes $0, so the path needs no quoting
    // inside the script. Each run appends a line, so a second run would show as a count of 2.
    const std::string marker = Path("poweroff-requests");
    // A stand-in for the power-off command that only records each run.
    SetAutoShutdownCommand({"/bin/sh", "-c", "echo request >> \"$0\"", marker});
    g_ShutdownWhenDone.store(true);
    Ticks(60);
    ASSERT_EQ(m_rec.armed, 1);
    // The frame closes, and after its destruction the request goes out.
    EXPECT_TRUE(RunAutomaticShutdown(10));
    Ticks(140);
    EXPECT_EQ(m_rec.armed, 1);
    std::ifstream in(marker);
    int lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(Ring().empty()) << "an accepted request logs nothing";
}

TEST_F(StatusTimerTest, RefusedShutdownIsLogged)
{
    struct Case
    {
        std::vector<std::string> command;
        const char* logged;
    };
    // The first command starts and its exit code 1 is the logged error; the second cannot be
    // started, and 2 is ENOENT, no such file.
    const Case cases[] = {
        {{"/bin/sh", "-c", "exit 1"}, "Unable to initiate shutdown.  Error = 1"},
        {{"/nonexistent/poweroff"}, "Unable to initiate shutdown.  Error = 2"},
    };
    SetEventLoggingEnabled(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        SetAutoShutdownCommand(c.command);
        EXPECT_FALSE(RunAutomaticShutdown(10));
        std::vector<std::string> ring = Ring();
        ASSERT_FALSE(ring.empty());
        EXPECT_NE(ring.front().find(c.logged), std::string::npos) << ring.front();
    }
    // Only reads the default back; it is never run here.
    SetAutoShutdownCommand({});
    EXPECT_EQ(GetAutoShutdownCommand(), (std::vector<std::string>{"systemctl", "poweroff"}));
}
