// The main frame made through its real creation, offscreen, with temporary
// XDG folders and scripted boxes: the pane layout, the close questions and the
// close deferred while a long command runs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "core/cfgclass.h"
#include "core/tests/RegistryFixture.h"
#include "interest/igclass.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/frame/InternalCommands.h"
#include "ui/msglist/CRowListView.h"
#include "ui/reader/CMsgRView.h"
#include "ui/shell/CMainFrame.h"
#include "ui/shell/CNGTView.h"
#include "ui/shell/tests/FrameFixture.h"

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

namespace {

// Runs dialog modally; a bound ends it should nothing else (the test then fails).
int ExecWithBound(QDialog& dialog, bool* boundHit)
{
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &dialog, [&] {
        *boundHit = true;
        dialog.done(QDialog::Accepted);
    });
    bound.start(10000);
    return dialog.exec();
}

}  // namespace

// A close that comes while windows run their own event loops on the stack (a
// modal dialog, a menu) ends them first, innermost first, and runs once their
// loops have returned: the frame never frees a window that is still in its
// exec(), and the frame is gone afterwards.
TEST_F(FrameWindow, CloseWhileWindowsRunOnTheStackEndsThemFirst)
{
    struct Case
    {
        const char* name;
        bool fastExit;  // the session's end (no questions), or a plain close
        bool menu;      // the inner window is a context menu, else a dialog
    } cases[] = {
        {"session end over two dialogs", true, false},
        {"plain close over two dialogs", false, false},
        {"session end over a menu in a dialog", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedBoxScript script;
        g_FastExit = false;
        QPointer<CMainFrame> frame = new CMainFrame;
        frame->setAttribute(Qt::WA_DeleteOnClose);
        ASSERT_TRUE(frame->Create());
        frame->show();
        std::vector<std::string> ended;
        bool boundHit = false;
        auto closeFrame = [&] {
            g_FastExit = c.fastExit;
            frame->close();
        };
        auto record = [&](const char* what, bool outerOpen) {
            std::string line = what;
            if (frame.isNull())
                line += ", frame gone";
            if (outerOpen)
                line += ", outer still open";
            ended.push_back(line);
        };
        QDialog* outerSeen = nullptr;
        QTimer::singleShot(0, frame, [&] {
            // Runs inside the outer dialog's loop.
            if (c.menu) {
                QMenu menu(frame->List());
                menu.addAction(QStringLiteral("Copy"));
                QTimer::singleShot(0, frame, closeFrame);
                QTimer bound;
                QObject::connect(&bound, &QTimer::timeout, &menu, [&] {
                    boundHit = true;
                    menu.close();
                });
                bound.start(10000);
                menu.exec(frame->mapToGlobal(QPoint(40, 40)));
                record("menu", outerSeen->isVisible());
            } else {
                QDialog inner(frame);
                QTimer::singleShot(0, frame, closeFrame);
                const int result = ExecWithBound(inner, &boundHit);
                EXPECT_EQ(result, QDialog::Rejected);
                record("inner", outerSeen->isVisible());
            }
        });
        {
            QDialog outer(frame);
            outerSeen = &outer;
            const int result = ExecWithBound(outer, &boundHit);
            EXPECT_EQ(result, QDialog::Rejected);
            record("outer", false);
        }
        EXPECT_FALSE(boundHit);
        EXPECT_TRUE(RunEventsUntil([&] { return frame.isNull(); }));
        EXPECT_EQ(ended,
                  (std::vector<std::string>{c.menu ? "menu, outer still open" : "inner, outer still open", "outer"}));
        EXPECT_TRUE(TakeShownBoxes().isEmpty());
    }
}

// A close while the frame is still being made (the first-start questions run
// their own loops) ends the question and each one after it; the creation
// finishes with the frame intact and the close runs once it has returned.
TEST_F(FrameWindow, CloseDuringTheFirstStartQuestionsWaitsForTheCreation)
{
    ScopedBoxScript script;
    std::vector<int> answers;
    bool boundHit = false;
    bool frameKept = true;
    FrameHooks hooks;
    hooks.firstStartChain = [&](CMainFrame& made) {
        QPointer<CMainFrame> self(&made);
        for (int question = 0; question < 2; ++question) {
            QDialog dialog(&made);
            if (question == 0)
                QTimer::singleShot(0, &made, [&] {
                    g_FastExit = true;
                    made.close();
                });
            answers.push_back(ExecWithBound(dialog, &boundHit));
            frameKept = frameKept && !self.isNull();
        }
        return true;
    };
    QPointer<CMainFrame> frame = new CMainFrame(hooks);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    ASSERT_TRUE(frame->Create());
    EXPECT_FALSE(frame.isNull());
    EXPECT_TRUE(frameKept);
    EXPECT_FALSE(boundHit);
    EXPECT_EQ(answers, (std::vector<int>{QDialog::Rejected, QDialog::Rejected}));
    EXPECT_TRUE(RunEventsUntil([&] { return frame.isNull(); }));
}
