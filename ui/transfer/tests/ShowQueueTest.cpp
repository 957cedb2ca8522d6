// The Download Queue window: its pane sizes from "ShowQueueSplit", one
// window however often it is opened, placement and splitters kept across a
// reopen, moves ignored while it settles, its whole-queue commands and their
// enabling, and the frame's menu commands that open it and the statistics.
#include <gtest/gtest.h>

#include <QAction>
#include <QSplitter>
#include <cstdio>

#include "core/FrameCommands.h"
#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "core/WindowServices.h"
#include "download/Oig.h"
#include "download/tests/QueueModelSupport.h"
#include "interest/igclass.h"
#include "requests/Mrb.h"
#include "requests/RequestLock.h"
#include "ui/base/MessageBox.h"
#include "ui/shell/AutoShutdown.h"
#include "ui/shell/CMainFrame.h"
#include "ui/shell/tests/FrameFixture.h"
#include "ui/transfer/CQueueStatusView.h"
#include "ui/transfer/CQueueView.h"
#include "ui/transfer/CShowQueue.h"

namespace {

TEST(ShowQueueSplit, StoredSizesAreCheckedAgainstTheClientArea)
{
    struct Case
    {
        const char* stored;
        int width;
        int height;
        ShowQueueSplit expected;
    };
    const Case cases[] = {
        // A top row under 60 in a window 600 high: both rows half.
        {"40 300 222 160 342", 900, 600, {300, 300, {222, 160, 342}}},
        // Nothing stored, 800 high: the top row leaves 195 for the rest.
        {nullptr, 900, 800, {605, 150, {222, 160, 342}}},
        {"1 2", 900, 800, {605, 150, {222, 160, 342}}},
        {"500 200 250 170 300", 900, 800, {500, 200, {250, 170, 300}}},
        // A bottom row above height - 40, a top row above height - 10.
        {"100 770 250 170 300", 900, 800, {400, 400, {250, 170, 300}}},
        {"795 100 250 170 300", 900, 800, {400, 400, {250, 170, 300}}},
        // A first column under 60 or a second above width - 40: both half.
        {"500 200 50 170 300", 900, 800, {500, 200, {450, 450, 300}}},
        {"500 200 250 870 300", 900, 800, {500, 200, {450, 450, 300}}},
        // A third column under 10 takes its default.
        {"500 200 250 170 5", 900, 800, {500, 200, {250, 170, 342}}},
        // A tiny area: half of it is under 10, the defaults of last resort apply.
        {"40 30 20 20 20", 16, 16, {350, 129, {222, 160, 20}}},
    };
    for (const Case& c : cases) {
        const ShowQueueSplit s = ComputeShowQueueSplit(c.stored, c.width, c.height);
        const std::string name = c.stored ? c.stored : "none";
        EXPECT_EQ(s.top, c.expected.top) << name;
        EXPECT_EQ(s.bottom, c.expected.bottom) << name;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(s.columns[i], c.expected.columns[i]) << name << " column " << i;
    }
}

class ShowQueue : public FrameFixture
{
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        SetUserDownloadPause(0);
        g_ShutdownWhenDone = false;
    }
    void TearDown() override
    {
        CloseWindow();
        SetUserDownloadPause(0);
        g_ShutdownWhenDone = false;
        FrameFixture::TearDown();
    }

    static void CloseWindow()
    {
        if (CShowQueue* window = CShowQueue::Instance())
            window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Runs out the opening count-down, as a second of the window's timer would.
    static void Settle(CShowQueue* window)
    {
        for (int i = 0; i < CShowQueue::kOpeningTicks; ++i)
            window->OnTimer();
    }
    // The queue list follows the dispatcher (the commands act from then on).
    static bool WaitLive(CShowQueue* window)
    {
        return RunEventsUntil([window] { return window->QueueView()->IsLive(); }, 5000);
    }
    static int CountWindows()
    {
        int n = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<CShowQueue*>(widget) != nullptr)
                ++n;
        return n;
    }
    static std::string Stored(const char* name)
    {
        char text[200] = {};
        return GetRegString(name, text, sizeof text) ? text : "";
    }
};

TEST_F(ShowQueue, FrameOpensOneWindowAndTheStatisticsDialog)
{
    FrameHooks hooks;
    bool downloading = false;
    hooks.anyDownloadPending = [&] { return downloading; };
    CMainFrame frame(hooks);
    frame.RunCommand(33037);
    CShowQueue* window = CShowQueue::Instance();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitLive(window));
    EXPECT_EQ(window->windowTitle(), "Vantle Download Queue");
    frame.RunCommand(33040);
    frame.RunCommand(33037);
    EXPECT_EQ(CShowQueue::Instance(), window);
    EXPECT_EQ(CountWindows(), 1);

    // "Shut down computer when downloads finish" follows the frame's work
    // and the armed wish.
    window->OnTimer();
    EXPECT_FALSE(window->Action(CShowQueue::kIdAutoShutdown)->isEnabled());
    downloading = true;
    window->OnTimer();
    EXPECT_TRUE(window->Action(CShowQueue::kIdAutoShutdown)->isEnabled());
    downloading = false;
    g_ShutdownWhenDone = true;
    window->OnTimer();
    EXPECT_TRUE(window->Action(CShowQueue::kIdAutoShutdown)->isEnabled());

    // Stop all reaches the frame as its abort command.
    window->RunCommand(CShowQueue::kIdStopAll);
    EXPECT_TRUE(RunEventsUntil([&] { return frame.CommandsRun(kCmfAbortDownloads) >= 1; }, 3000));

    CloseWindow();
    EXPECT_EQ(CShowQueue::Instance(), nullptr);
    EXPECT_EQ(CountWindows(), 0);
    frame.RunCommand(33040);
    EXPECT_NE(CShowQueue::Instance(), nullptr);
    CloseWindow();

    ScopedBoxScript script;
    frame.RunCommand(32976);
    const QList<ShownBox> shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].dialog);
    EXPECT_EQ(shown[0].caption, "COlStDlg");
}

TEST_F(ShowQueue, PauseAndResumeFollowTheFlag)
{
    ShowQueueHooks hooks;
    int holds = 0;
    hooks.holdClose = [&](bool release) { holds += release ? -1 : 1; };
    hooks.setDownloadsPaused = [](bool pause) { SetUserDownloadPause(pause ? 1 : 0); };
    CShowQueue* window = CShowQueue::Open(nullptr, hooks);
    ASSERT_TRUE(WaitLive(window));
    EXPECT_TRUE(window->Action(CShowQueue::kIdPause)->isEnabled());
    EXPECT_FALSE(window->Action(CShowQueue::kIdResume)->isEnabled());
    window->Action(CShowQueue::kIdPause)->trigger();
    EXPECT_TRUE(IsUserDownloadPaused());
    EXPECT_FALSE(window->Action(CShowQueue::kIdPause)->isEnabled());
    EXPECT_TRUE(window->Action(CShowQueue::kIdResume)->isEnabled());
    window->Action(CShowQueue::kIdResume)->trigger();
    EXPECT_FALSE(IsUserDownloadPaused());
    EXPECT_TRUE(window->Action(CShowQueue::kIdPause)->isEnabled());
    EXPECT_EQ(holds, 0) << "every command releases the frame's close again";
    // Row commands wait for rows: an empty queue enables none of them.
    for (int id : {CShowQueue::kIdCancelSelected, CShowQueue::kIdStopAll, CShowQueue::kIdMoveTop,
                   CShowQueue::kIdMoveBottom, CShowQueue::kIdMoveUp, CShowQueue::kIdMoveDown})
        EXPECT_FALSE(window->Action(id)->isEnabled()) << id;
    window->SetRowSelected(true);
    window->SetQueueNotEmpty(true);
    EXPECT_TRUE(window->Action(CShowQueue::kIdMoveTop)->isEnabled());
    EXPECT_TRUE(window->Action(CShowQueue::kIdCancelSelected)->isEnabled());
    EXPECT_TRUE(window->Action(CShowQueue::kIdStopAll)->isEnabled());
}

// One download request queued as the dispatcher queues it, in a group of
// its own; the lists are emptied again at the end.
class QueuedDownload
{
public:
    explicit QueuedDownload(const char* subject)
    {
        std::snprintf(m_group.name, sizeof m_group.name, "alt.binaries.queue");
        m_group.kind = kIgSubscribed;
        m_context = new Oig();
        m_context->group = &m_group;
        mrb* block = AllocateMrb();
        block->priority = 2;
        block->context = m_context;
        block->group = &m_group;
        block->record = block->rowRecord = 1;
        block->sizeEstimate = 5000;
        std::snprintf(block->subject, sizeof block->subject, "%s", subject);
        LockMrb("QueuedDownload");
        QueueLikeDispatcher(block);
        UnlockMrb();
    }
    ~QueuedDownload()
    {
        Finish();
        Oig::Destroy(m_context);
    }
    QueuedDownload(const QueuedDownload&) = delete;
    QueuedDownload& operator=(const QueuedDownload&) = delete;

    // The request ends and leaves the dispatcher's lists.
    static void Finish()
    {
        LockMrb("QueuedDownload");
        FreeQueuedBlocks();
        UnlockMrb();
    }

private:
    igclass m_group;
    Oig* m_context = nullptr;
};

// A download already queued when the window opens: the list shows its row
// as it is made, and "Stop all downloads" is on from then on, not only after
// the queue has once been empty; it goes off when the queue empties.
TEST_F(ShowQueue, StopAllIsOnForAQueueThatHeldRowsBeforeTheWindowOpened)
{
    QueuedDownload queued("queued before the window");
    CShowQueue* window = CShowQueue::Open(nullptr, {});
    ASSERT_TRUE(WaitLive(window));
    ASSERT_EQ(window->QueueView()->RowCount(), 1);
    window->OnTimer();
    EXPECT_TRUE(window->Action(CShowQueue::kIdStopAll)->isEnabled());
    EXPECT_FALSE(window->Action(CShowQueue::kIdCancelSelected)->isEnabled()) << "no row is selected";

    QueuedDownload::Finish();
    ASSERT_TRUE(RunEventsUntil([&] { return window->QueueView()->RowCount() == 0; }, 5000));
    window->OnTimer();
    EXPECT_FALSE(window->Action(CShowQueue::kIdStopAll)->isEnabled());
    CloseWindow();
    EXPECT_TRUE(RunEventsUntil([] { return CQueueView::CountClosing() == 0; }, 5000));
}

TEST_F(ShowQueue, MovesWhileOpeningDoNotCount)
{
    CShowQueue* window = CShowQueue::Open(nullptr, {});
    RunEventsUntil([&] { return window->isVisible(); }, 2000);
    window->resize(window->width() - 50, window->height() - 40);
    window->move(window->x() + 20, window->y() + 10);
    RunEventsUntil([] { return false; }, 50);
    EXPECT_FALSE(window->WindowMoved());
    EXPECT_FALSE(window->SplitterMoved());
    CloseWindow();
    EXPECT_EQ(Stored("ShowQueue"), "") << "the placement is not saved";
    EXPECT_NE(Stored("ShowQueueSplit"), "");

    window = CShowQueue::Open(nullptr, {});
    Settle(window);
    window->resize(window->width() - 50, window->height() - 40);
    EXPECT_TRUE(RunEventsUntil([&] { return window->WindowMoved(); }, 2000));
    CloseWindow();
    EXPECT_NE(Stored("ShowQueue"), "");
}

TEST_F(ShowQueue, PlacementAndSplittersSurviveAReopen)
{
    CShowQueue* window = CShowQueue::Open(nullptr, {});
    Settle(window);
    window->setGeometry(40, 30, 700, 600);
    EXPECT_TRUE(RunEventsUntil([&] { return window->WindowMoved() && window->width() == 700; }, 2000));
    const int rows = window->OuterSplitter()->sizes().value(0) + window->OuterSplitter()->sizes().value(1);
    window->OuterSplitter()->setSizes({rows - 230, 230});
    window->InnerSplitter()->setSizes({300, 250, 350});
    RunEventsUntil([&] { return window->SplitterMoved(); }, 2000);
    EXPECT_TRUE(window->SplitterMoved());
    const QList<int> outer = window->OuterSplitter()->sizes();
    const QList<int> inner = window->InnerSplitter()->sizes();
    const QRect geometry = window->geometry();
    CloseWindow();
    EXPECT_EQ(Stored("ShowQueueSplit"), std::to_string(outer[0]) + " " + std::to_string(outer[1]) + " " +
                                            std::to_string(inner[0]) + " " + std::to_string(inner[1]) + " " +
                                            std::to_string(inner[2]));

    window = CShowQueue::Open(nullptr, {});
    RunEventsUntil([&] { return window->isVisible(); }, 2000);
    RunEventsUntil([] { return false; }, 50);
    EXPECT_EQ(window->geometry(), geometry);
    EXPECT_EQ(window->OuterSplitter()->sizes(), outer);
    EXPECT_EQ(window->InnerSplitter()->sizes(), inner);
    // Closed again untouched, it stores the same sizes.
    CloseWindow();
    EXPECT_EQ(Stored("ShowQueueSplit"), std::to_string(outer[0]) + " " + std::to_string(outer[1]) + " " +
                                            std::to_string(inner[0]) + " " + std::to_string(inner[1]) + " " +
                                            std::to_string(inner[2]));
}

TEST_F(ShowQueue, StoredRowsUnder60GiveHalfTheArea)
{
    ASSERT_EQ(WriteRegString("ShowQueueSplit", "40 300 222 160 342"), 1);
    CShowQueue* window = CShowQueue::Open(nullptr, {});
    RunEventsUntil([&] { return window->isVisible(); }, 2000);
    const QList<int> rows = window->OuterSplitter()->sizes();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_LE(std::abs(rows[0] - rows[1]), 1);
}

}  // namespace
