// The status bar's five panes: their first texts, the task line and online
// state, the task count, the scanner state, the speed, and the holds that keep
// the last texts, and pane widths that never cut a text.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QStatusBar>
#include <string>

#include "core/ProgramFlags.h"
#include "core/TaskStatus.h"
#include "core/cfgclass.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/shell/FrameTimer.h"
#include "ui/shell/StatusBar.h"

namespace {

// Drives the five panes through replaceable sources and reads back the text each one shows. The
// fixture builds a new main window and pane set for each test; a test installs its sources, may
// activate a TaskStatus line, calls Update() and compares PaneText(). Sources capture test locals
// by reference, so they must be replaced before an Update() that runs after those locals have
// ended. The message-pane hold, the user's download pause and the width setting are program-wide,
// so whatever a test changes there is put back.
class StatusBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is built, so this stays ahead of
        // the window.
        EnsureUiApplication();
        m_frame = std::make_unique<QMainWindow>();
        m_panes = new StatusBarPanes(m_frame.get());
        ASSERT_TRUE(m_panes->Create());
    }
    void TearDown() override
    {
        // The tests' sources read their own locals, gone by now.
        m_panes->SetSources({});
        // The hold outlives the panes: left counting, it would keep the next test's Update() from
        // changing any text.
        SetMessagePaneHold(0);
        m_frame.reset();
    }
    std::unique_ptr<QMainWindow> m_frame;
    // Nothing here deletes this pointer; it is built on the window and must not be used once
    // m_frame is reset.
    StatusBarPanes* m_panes = nullptr;
};

}  // namespace

TEST_F(StatusBarTest, FirstTextsOfAnIdleProgram)
{
    // No source is set and no task line exists, so these are the fallback texts.
    m_panes->Update();
    EXPECT_EQ(m_panes->PaneText(0), "");
    EXPECT_EQ(m_panes->PaneText(1), "Online: Idle");
    EXPECT_EQ(m_panes->PaneText(2), "Online tasks: 0 / 0");
    EXPECT_EQ(m_panes->PaneText(3), "Gleanor: Idle");
    EXPECT_EQ(m_panes->PaneText(4), "Speed: 0.00 Mb");
    EXPECT_EQ(m_frame->statusBar(), m_panes->Bar());
}

// The setting is a percentage of a base width: pane 2 has 135, so 200 gives 135 * 200 / 100 = 270.
TEST_F(StatusBarTest, PaneWidthsFollowTheWidthSetting)
{
    EXPECT_EQ(StatusBarPanes::PaneWidth(1, 100), 90);
    EXPECT_EQ(StatusBarPanes::PaneWidth(2, 100), 135);
    EXPECT_EQ(StatusBarPanes::PaneWidth(3, 100), 125);
    EXPECT_EQ(StatusBarPanes::PaneWidth(4, 100), 90);
    EXPECT_EQ(StatusBarPanes::PaneWidth(2, 200), 270);
    EXPECT_EQ(StatusBarPanes::PaneWidth(1, 0), 90) << "an unset width setting counts as 100 %";
}

// One task line feeds two panes: its level decides both the prefix in pane 0 and whether pane 1
// follows its progress.
TEST_F(StatusBarTest, TaskLineGivesTheOnlineState)
{
    struct Case
    {
        int level;
        int state;
        int total;
        int done;
        bool paused;
        const char* pane0;
        const char* pane1;
    };
    // A total of 0 gives no percentage, so the text is "Running"; 100 of 200 gives 50%. The
    // scanner's line leaves pane 1 at "Idle" even when half done, yet a pause still shows there.
    const Case cases[] = {
        {kTaskLevelDownload, kTaskActive, 0, 0, false, "Getting headers", "Online: Running"},
        {kTaskLevelDownload, kTaskActive, 200, 100, false, "Getting headers", "Online: 50%"},
        {kTaskLevelDownload, kTaskError, 0, 0, false, "Getting headers", "Online: Error"},
        {kTaskLevelDownload, kTaskCompleted, 0, 0, false, "Getting headers", "Online: Completed"},
        {kTaskLevelDownload, kTaskStopped, 0, 0, false, "Getting headers", "Online: Stopped"},
        {kTaskLevelScanner, kTaskActive, 200, 100, false, "Gleanor: Getting headers", "Online: Idle"},
        {kTaskLevelScanner, kTaskActive, 0, 0, true, "Gleanor: Getting headers", "Online: Paused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pane0) + " / " + c.pane1);
        bool paused = c.paused;
        StatusBarSources sources;
        sources.isDownloadPaused = [&paused] { return paused; };
        m_panes->SetSources(sources);
        // The line lives for one pass only. Its end takes it off the panes, so no case sees the
        // line of the case before.
        TaskStatus line;
        line.SetText("Getting headers");
        line.SetActive(c.level);
        line.SetTotal(c.total);
        line.SetDone(c.done);
        // An active case must skip this, since SetFinal() would replace the running state. The
        // text is repeated so that pane 0 is expected to read the same in every download case.
        if (c.state != kTaskActive)
            line.SetFinal("Getting headers", c.state);
        m_panes->Update();
        EXPECT_EQ(m_panes->PaneText(0), c.pane0);
        EXPECT_EQ(m_panes->PaneText(1), c.pane1);
    }
    // The whole pane text, prefix included, is cut at 160 characters.
    {
        // "Gleanor: " takes 9 of the 160 characters, which leaves 151 of the 300 x's.
        TaskStatus line;
        line.SetText(std::string(300, 'x').c_str());
        line.SetActive(kTaskLevelScanner);
        // The loop's last source still refers to its ended local "paused", so it has to go before
        // the next Update().
        m_panes->SetSources({});
        m_panes->Update();
        EXPECT_EQ(m_panes->PaneText(0).toStdString(), "Gleanor: " + std::string(151, 'x'));
    }
    // Without a source the program's download pause shows.
    SetUserDownloadPause(1);
    m_panes->SetSources({});
    m_panes->Update();
    EXPECT_EQ(m_panes->PaneText(1), "Online: Paused");
    // The pause is program-wide; left on, it would turn the idle text expected below into "Online:
    // Paused".
    SetUserDownloadPause(0);
    // With the line gone the panes go back to idle.
    m_panes->SetSources({});
    m_panes->Update();
    EXPECT_EQ(m_panes->PaneText(0), "");
    EXPECT_EQ(m_panes->PaneText(1), "Online: Idle");
}

TEST_F(StatusBarTest, TaskCountClosingAndSpeed)
{
    bool closing = false;
    StatusBarSources sources;
    sources.isCloseRequested = [&closing] { return closing; };
    sources.countOnlineTasks = [](int* sessions, int* connected) {
        *sessions = 12;
        *connected = 1234;
    };
    // 1,250,000 bytes * 8 = 10,000,000 bits, shown with one decimal, where the idle 0.00 has two.
    sources.downloadSpeed = [] { return 1250000.0; };  // 10 megabits per second
    m_panes->SetSources(sources);
    m_panes->Update();
    EXPECT_EQ(m_panes->PaneText(2), "Online tasks: 12 / 1,234");
    EXPECT_EQ(m_panes->PaneText(4), "Speed: 10.0 Mb");
    // The source reads this variable by reference, so the next Update() sees the change without
    // new sources.
    closing = true;
    m_panes->Update();
    EXPECT_EQ(m_panes->PaneText(2), "Closing...");

    // Negative counts from a census racing a disconnect show as 0.
    sources.isCloseRequested = nullptr;
    sources.countOnlineTasks = [](int* sessions, int* connected) {
        *sessions = -1;
        *connected = -3;
    };
    // "closing" is still true here; the counts can show again only because its source was dropped
    // above.
    m_panes->SetSources(sources);
    m_panes->Update();
    EXPECT_EQ(m_panes->PaneText(2), "Online tasks: 0 / 0");
}

TEST_F(StatusBarTest, ScannerStates)
{
    struct Case
    {
        GleanorBarState state;
        bool paused;
        const char* text;
    };
    // The first number picks the resting text: 0 Idle, 1 Sleeping, 2 Scheduled. The third is the
    // count in brackets, and with mode 0 a count of 4 reads as "Stopping (4)". A pause replaces
    // each of the three resting texts; no row pairs it with a running scanner.
    const Case cases[] = {
        {{0, false, 0, false}, false, "Gleanor: Idle"},         {{1, true, 3, true}, false, "Gleanor: Running (3)"},
        {{1, false, 0, true}, false, "Gleanor: Sleeping"},      {{1, false, 0, true}, true, "Gleanor: Paused"},
        {{2, true, 2, true}, false, "Gleanor: Running (2)"},    {{2, false, 0, true}, false, "Gleanor: Scheduled"},
        {{2, false, 0, true}, true, "Gleanor: Paused"},         {{0, false, 0, false}, true, "Gleanor: Paused"},
        {{0, false, 4, false}, false, "Gleanor: Stopping (4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StatusBarSources sources;
        sources.gleanorState = [&c] { return c.state; };
        sources.isDownloadPaused = [&c] { return c.paused; };
        m_panes->SetSources(sources);
        m_panes->Update();
        EXPECT_EQ(m_panes->PaneText(3), c.text);
    }
    // An unknown mode leaves the pane as it was.
    StatusBarSources sources;
    // The text expected below is the one left by the table's last row, so a row added at its end
    // changes it.
    sources.gleanorState = [] { return GleanorBarState{7, false, 0, true}; };
    m_panes->SetSources(sources);
    m_panes->Update();
    EXPECT_EQ(m_panes->PaneText(3), "Gleanor: Stopping (4)");
}

TEST_F(StatusBarTest, HoldsKeepTheLastTexts)
{
    bool lockHeld = false;
    StatusBarSources sources;
    sources.isRequestLockHeld = [&lockHeld] { return lockHeld; };
    m_panes->SetSources(sources);
    // Puts a known "Online: Idle" in the pane, which the locked Update() below must leave alone.
    m_panes->Update();

    TaskStatus line;
    line.SetText("Rebuilding");
    line.SetActive(kTaskLevelDownload);
    lockHeld = true;
    m_panes->Update();

    EXPECT_EQ(m_panes->PaneText(1), "Online: Idle") << "request lock held: nothing rendered";
    lockHeld = false;

    // The message-pane hold renders once, then keeps the texts for its ticks.
    SetMessagePaneHold(3);
    // No Update() has run since the lock was released: setting the hold drew this text itself.
    EXPECT_EQ(m_panes->PaneText(1), "Online: Running");
    // The line ends during the hold, so a render that slipped through would show "Completed" and
    // fail the loop.
    line.SetFinal("Rebuilt", kTaskCompleted);
    for (int tick = 0; tick < 3; ++tick) {
        EXPECT_TRUE(IsMessagePaneHeld());
        m_panes->Update();
        EXPECT_EQ(m_panes->PaneText(1), "Online: Running");
        // Uses up one tick per pass. The hold is checked before counting, so it is seen with 3, 2
        // and 1 left and is over after the loop.
        CountMessagePaneHold();
    }
    EXPECT_FALSE(IsMessagePaneHeld());
    m_panes->Update();
    EXPECT_EQ(m_panes->PaneText(1), "Online: Completed");
}

namespace {

// Where pane (1..4) shows a text it cannot hold whole, the text; else empty.
// A framed label indents its text by one 'x' and draws inside its frame.
std::string CutText(const StatusBarPanes& panes, int pane)
{
    // Labels are found by object name, "pane" plus the pane's ID. A missing label returns a text
    // too, so the caller's comparison with "" fails instead of passing unnoticed.
    const auto* label = panes.Bar()->findChild<QLabel*>(QStringLiteral("pane%1").arg(StatusBarPanes::kPaneIds[pane]));
    if (label == nullptr)
        return "no pane " + std::to_string(pane);
    // Measured in the label's own font, so the need grows with a larger one.
    const QFontMetrics metrics = label->fontMetrics();
    const int needed = metrics.horizontalAdvance(label->text()) + metrics.horizontalAdvance(QLatin1Char('x')) +
                       2 * label->frameWidth();
    if (label->width() >= needed)
        return std::string();
    return label->text().toStdString() + ": " + std::to_string(label->width()) + " < " + std::to_string(needed);
}

}  // namespace

// Every pane holds its longest texts whole, whatever the width setting and in
// a larger font; a wider setting still widens the panes.
TEST_F(StatusBarTest, PanesHoldTheirLongestTexts)
{
    // The setting is shared by the whole program, so it is kept here and put back at the end.
    const int setting = cfg.statusFieldPercent;
    struct Shown
    {
        int state;          // of the download line
        int sessions;       // and connected sessions
        GleanorBarState g;  // the scanner
        bool closing;
        double speed;  // bytes per second
    };
    // Each row fills several panes at once. Speeds are bytes: 1.2e9 * 8 is 9600 megabits, 1.1e6 *
    // 8 is 8.80.
    const Shown shown[] = {
        {kTaskCompleted, 4321, {0, false, 12, false}, false, 1.2e9},  // Stopping (12), 9600 Mb
        {kTaskStopped, 0, {1, true, 16, true}, true, 12.5e6},         // Running (16), Closing...
        {kTaskActive, 987, {2, false, 0, true}, false, 1.1e6},        // Scheduled, 8.80 Mb
        {kTaskError, 12, {1, false, 0, true}, false, 0},              // Sleeping
    };
    // Shown, and wide enough for all panes, so that the layout hands out real widths to measure.
    m_frame->resize(1400, 300);
    m_frame->show();
    const QFont normal = m_frame->font();
    QFont large = normal;
    large.setPointSizeF(normal.pointSizeF() * 1.5);
    for (int percent : {100, 50}) {
        // Must be set before Create(), which applies it. Half of pane 1's base 90 is only 45, so
        // here the text's need has to decide the width.
        cfg.statusFieldPercent = percent;
        ASSERT_TRUE(m_panes->Create());  // as the settings page re-applies the widths
        for (const QFont& font : {normal, large}) {
            // Qt passes the window's font down to its children. Create() is not called again, so
            // the panes have to adjust to the new font by themselves.
            m_frame->setFont(font);
            for (const Shown& s : shown) {
                SCOPED_TRACE(std::to_string(percent) + "% at " + std::to_string(font.pointSizeF()) + " pt");
                StatusBarSources sources;
                sources.isCloseRequested = [&s] { return s.closing; };
                sources.countOnlineTasks = [&s](int* sessions, int* connected) {
                    *sessions = s.sessions;
                    *connected = s.sessions;
                };
                sources.gleanorState = [&s] { return s.g; };
                sources.downloadSpeed = [&s] { return s.speed; };
                m_panes->SetSources(sources);
                TaskStatus line;
                line.SetText("Getting headers");
                line.SetActive(kTaskLevelDownload);
                if (s.state != kTaskActive)
                    line.SetFinal("Got headers", s.state);
                m_panes->Update();
                // Qt would otherwise lay out again only when a later event is handled, and the
                // widths read below would be stale.
                m_frame->statusBar()->layout()->activate();
                // Starts at 1 because pane 0 takes messages of any length and has no longest text
                // to hold.
                for (int pane = 1; pane < StatusBarPanes::kPaneCount; ++pane)
                    EXPECT_EQ(CutText(*m_panes, pane), "") << "pane " << pane;
            }
        }
    }
    // Back to the normal font first, so that the doubled widths exceed what the texts need and the
    // exact comparison below holds.
    m_frame->setFont(normal);
    cfg.statusFieldPercent = 200;
    ASSERT_TRUE(m_panes->Create());
    m_frame->statusBar()->layout()->activate();
    for (int pane = 1; pane < StatusBarPanes::kPaneCount; ++pane) {
        const auto* label =
            m_panes->Bar()->findChild<QLabel*>(QStringLiteral("pane%1").arg(StatusBarPanes::kPaneIds[pane]));
        EXPECT_EQ(label->width(), StatusBarPanes::PaneWidth(pane, 200)) << "pane " << pane;
    }
    cfg.statusFieldPercent = setting;
}
