// The main frame made through its real creation, offscreen, with temporary
// XDG folders and scripted boxes: the pane layout, the close questions and the
// close deferred while a long command runs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <cstdio>
#include <thread>

#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "core/cfgclass.h"
#include "core/tests/RegistryFixture.h"
#include "interest/igclass.h"
#include "msglist/ui/CRowListView.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/frame/InternalCommands.h"
#include "platform/ui/tests/UiTestMain.h"
#include "reader/ui/CMsgRView.h"
#include "shell/ui/CMainFrame.h"
#include "shell/ui/CNGTView.h"
#include "shell/ui/tests/FrameFixture.h"

namespace {
class FrameWindow : public FrameFixture
{};
}  // namespace

TEST_F(FrameWindow, StartUpLayoutFromIsplit)
{
    ASSERT_EQ(WriteRegString("Mainframe", "0 0 0 100 1100 50 850"), 1);
    ASSERT_EQ(WriteRegString("Isplit", "500 240 300 680"), 1);
    ScopedBoxScript script;
    int statusBuilt = 0;
    FrameHooks hooks;
    hooks.createStatusBar = [&](CMainFrame& frame) {
        ++statusBuilt;
        frame.statusBar()->showMessage(QStringLiteral("Online: Idle"));
    };
    hooks.init = [](char*, size_t) { return 0; };
    CMainFrame frame(hooks);
    ASSERT_TRUE(frame.Create());
    frame.ActivateFrame();
    RunEventsUntil([&] { return frame.isVisible(); });

    EXPECT_TRUE(g_UiReady.load());
    EXPECT_EQ(statusBuilt, 1);
    // The tree and the list side by side above, the message pane below.
    ASSERT_NE(frame.OuterSplitter(), nullptr);
    EXPECT_EQ(frame.OuterSplitter()->orientation(), Qt::Vertical);
    EXPECT_EQ(frame.OuterSplitter()->widget(0), frame.InnerSplitter());
    EXPECT_EQ(frame.OuterSplitter()->widget(1), frame.MessagePane());
    EXPECT_EQ(frame.InnerSplitter()->orientation(), Qt::Horizontal);
    EXPECT_EQ(frame.InnerSplitter()->widget(0), frame.Tree());
    EXPECT_EQ(frame.InnerSplitter()->widget(1), frame.List());
    // "Isplit" of a 1000 by 800 normal window is within bounds: kept in proportion.
    const SplitSizes sizes = frame.CurrentSplitSizes();
    ASSERT_GT(sizes.lower, 0);
    ASSERT_GT(sizes.right, 0);
    EXPECT_NEAR(double(sizes.upper) / sizes.lower, 500.0 / 240.0, 0.1);
    EXPECT_NEAR(double(sizes.left) / sizes.right, 300.0 / 680.0, 0.05);
    EXPECT_EQ(frame.StandardToolBar()->objectName(), QStringLiteral("Standard"));
    EXPECT_TRUE(TakeShownBoxes().isEmpty());

    // The frame's grab is kept as an artifact of the run.
    const QString artifact = QStringLiteral(VANTLE_BINARY_DIR) + QStringLiteral("/frame-window.png");
    ASSERT_TRUE(frame.grab().toImage().save(artifact, "PNG"));
    std::printf("frame grab: %s\n", qPrintable(artifact));

    frame.close();
    // The close wrote the layout back.
    char isplit[100];
    ASSERT_TRUE(GetRegString("Isplit", isplit, sizeof isplit));
    int values[4];
    EXPECT_EQ(std::sscanf(isplit, "%d %d %d %d", &values[0], &values[1], &values[2], &values[3]), 4);
    std::vector<unsigned char> bars;
    EXPECT_TRUE(GetRegBinary("CommandBars", &bars) && !bars.empty());
}

TEST_F(FrameWindow, FailedStartUpShowsItsTextAndCloses)
{
    ScopedBoxScript script;
    FrameHooks hooks;
    hooks.init = [](char* message, size_t size) {
        std::snprintf(message, size, "%s", "Another copy of Vantle is already running.");
        return 1;
    };
    CMainFrame frame(hooks);
    ASSERT_TRUE(frame.Create());
    frame.show();
    EXPECT_FALSE(g_UiReady.load());
    EXPECT_TRUE(g_Stopping.load());
    ASSERT_NE(frame.Tree(), nullptr);  // panes exist so the close runs normally
    const QList<ShownBox> boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Initialization error"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Another copy of Vantle is already running."));
    EXPECT_TRUE(RunEventsUntil([&] { return !frame.isVisible(); }));
}

TEST_F(FrameWindow, CloseQuestionsInOrder)
{
    struct Case
    {
        bool sending, queued, scanning, warn;
        const char* text;  // the one question asked, or null
    } cases[] = {
        {true, true, true, true, "Message send in progress.  Terminate anyway?"},
        {false, true, true, true,
         "There are messages in the download queue.  Do you want to stop downloads and exit Vantle?"},
        {false, false, true, true, "Automated scanning is running.  Do you want to stop it and exit Vantle?"},
        {false, false, false, true, "Do you want to stop Vantle?"},
        {false, false, false, false, nullptr},
    };
    for (const Case& c : cases) {
        ScopedBoxScript script;
        FrameHooks hooks;
        hooks.isSending = [&] { return c.sending; };
        hooks.anyDownloadPending = [&] { return c.queued; };
        hooks.gleanorScanning = [&] { return c.scanning; };
        cfg.warnBeforeStop = c.warn ? 1 : 0;
        ResetFrameCommandState();
        if (c.scanning)
            PostStartRun();  // a run is shown as running
        CMainFrame frame(hooks);
        ASSERT_TRUE(frame.Create());
        frame.show();
        TakeShownBoxes();
        // Cancel keeps the program running; OK closes.
        QueueBoxAnswer(MessageBoxResult::Cancel);
        frame.close();
        QList<ShownBox> boxes = TakeShownBoxes();
        if (c.text == nullptr) {
            EXPECT_TRUE(boxes.isEmpty());
            EXPECT_FALSE(frame.isVisible());
            continue;
        }
        ASSERT_EQ(boxes.size(), 1) << c.text;
        EXPECT_EQ(boxes[0].text, QString::fromLatin1(c.text));
        EXPECT_EQ(boxes[0].caption, QStringLiteral("Confirm exit from Vantle"));
        EXPECT_TRUE(frame.isVisible()) << c.text;
        QueueBoxAnswer(MessageBoxResult::Ok);
        frame.close();
        EXPECT_FALSE(frame.isVisible()) << c.text;
    }
    cfg.warnBeforeStop = 0;
}

TEST_F(FrameWindow, CloseDeferredWhileHeld)
{
    ScopedBoxScript script;
    CMainFrame frame;
    ASSERT_TRUE(frame.Create());
    frame.show();
    frame.HoldClose(false);
    frame.HoldClose(false);
    frame.close();
    EXPECT_TRUE(frame.isVisible());
    EXPECT_TRUE(frame.IsCloseRequested());
    frame.HoldClose(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame.isVisible());  // one long command still runs
    frame.HoldClose(true);
    EXPECT_TRUE(RunEventsUntil([&] { return !frame.isVisible(); }));
    EXPECT_FALSE(frame.IsCloseRequested());
}

TEST_F(FrameWindow, FastExitClosesDespiteHold)
{
    ScopedBoxScript script;
    CMainFrame frame;
    ASSERT_TRUE(frame.Create());
    frame.show();
    frame.HoldClose(false);
    g_FastExit = true;
    cfg.warnBeforeStop = 1;
    frame.close();
    cfg.warnBeforeStop = 0;
    EXPECT_FALSE(frame.isVisible());
    EXPECT_TRUE(TakeShownBoxes().isEmpty());
}

// A group's count change on a worker reaches the navigation tree as its
// counts command with the group's number.
TEST_F(FrameWindow, GroupCountChangeReachesTheTree)
{
    ScopedBoxScript script;
    FrameHooks hooks;
    hooks.init = [](char*, size_t) { return 0; };
    CMainFrame frame(hooks);
    ASSERT_TRUE(frame.Create());
    frame.ActivateFrame();
    ASSERT_TRUE(RunEventsUntil([&] { return frame.isVisible(); }));
    igclass group;
    group.number = 42;
    std::thread worker([&] { group.AddMessageCount(3, true); });
    worker.join();
    EXPECT_TRUE(RunEventsUntil([&] { return frame.Tree()->LastPaneCommand() == kNgtGroupCountsChanged; }));
    EXPECT_EQ(frame.Tree()->LastPaneParam(), 42);
    EXPECT_EQ(group.messageCount.load(), 3);
    frame.close();
}
