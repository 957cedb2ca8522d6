// The Download Queue window over the real dispatcher and the test news
// server: articles queued while the downloads are paused stay in the window's
// list, resuming downloads them all, the speed chart follows the bytes read,
// and "Shut down computer when downloads finish" is offered only while the
// downloads run.
#include <QAction>

#include "core/FrameCommands.h"
#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "core/cfgclass.h"
#include "download/Dispatcher.h"
#include "download/GroupDownloads.h"
#include "msglist/tests/ListFixture.h"
#include "transfer/OnlineStats.h"
#include "ui/msglist/tests/MessageListInnFixture.h"
#include "ui/shell/CMainFrame.h"
#include "ui/transfer/CQueueSpeedView.h"
#include "ui/transfer/CQueueView.h"
#include "ui/transfer/CShowQueue.h"

namespace {

class WindowInnShowQueue : public list_inn::MessageListInn
{
protected:
    void TearDown() override
    {
        if (CShowQueue* window = CShowQueue::Instance())
            window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetUserDownloadPause(0);
        list_inn::MessageListInn::TearDown();
    }
    // A group of its own with count text articles.
    igclass* OwnGroup(int count)
    {
        std::string failure;
        EXPECT_TRUE(inn_list::MakeGroup(Path("own"), false, count, &m_own, &failure)) << failure;
        m_names.name = m_own.group;
        return Subscribed();
    }
    inn_list::GroupPosts m_own;
};

TEST_F(WindowInnShowQueue, PausedArticlesWaitInTheWindowAndResumeDownloadsThem)
{
    igclass* group = OwnGroup(8);
    ASSERT_TRUE(FetchAll(group));
    CRowListView& list = ShowGroup(group);
    ASSERT_EQ(list.Core().GetRowCount(), 8);
    std::vector<int32_t> records;
    for (int row = 0; row < 8; ++row)
        records.push_back(list.Core().GetRowRecord(row));

    GetOnlineStats().Reset();
    ShowQueueHooks hooks;
    // The frame's pause; the program's installed hooks wake the dispatcher
    // at a resume, this fixture's name hooks do not.
    hooks.setDownloadsPaused = [](bool pause) {
        SetUserDownloadPause(pause ? 1 : 0);
        if (!pause)
            DispatcherWake();
    };
    hooks.autoShutdownAvailable = [] { return AnyDownloadPending(); };
    CShowQueue* window = CShowQueue::Open(nullptr, hooks);
    CQueueView* queue = window->QueueView();
    ASSERT_TRUE(RunEventsUntil([&] { return queue->IsLive(); }, 10000));
    QAction* shutdown = window->Action(CShowQueue::kIdAutoShutdown);
    window->OnTimer();
    EXPECT_FALSE(shutdown->isEnabled()) << "nothing downloads";

    window->Action(CShowQueue::kIdPause)->trigger();
    ASSERT_TRUE(IsUserDownloadPaused());
    for (int32_t record : records)
        ASSERT_TRUE(StrtMsgDl(group, record, nullptr, true));
    ASSERT_TRUE(WaitUntil([&] { return queue->RowCount() == 8; })) << queue->RowCount();
    window->OnTimer();
    EXPECT_TRUE(shutdown->isEnabled()) << "downloads are queued";
    EXPECT_TRUE(window->Action(CShowQueue::kIdResume)->isEnabled());
    EXPECT_TRUE(window->Action(CShowQueue::kIdStopAll)->isEnabled());
    for (int32_t record : records)
        EXPECT_NE(list_test::StoredFlags(group, record) & kStatusHeaderOnly, 0u) << "not fetched while paused";

    const QImage idle = window->SpeedView()->Picture().copy();
    window->Action(CShowQueue::kIdResume)->trigger();
    EXPECT_FALSE(IsUserDownloadPaused());
    // The statistics thread is not running here: the wait ticks the record.
    ASSERT_TRUE(WaitUntil([&] {
        GetOnlineStats().Tick();
        bool stored = true;
        for (int32_t record : records)
            stored = stored && (list_test::StoredFlags(group, record) & kStatusHeaderOnly) == 0;
        return stored && queue->RowCount() == 0 && !AnyDownloadPending();
    })) << queue->RowCount()
        << " rows";
    EXPECT_GT(GetOnlineStats().GetBytesRead(), 0u);
    window->SpeedView()->Redraw();
    EXPECT_NE(window->SpeedView()->Picture(), idle) << "the chart shows the transfer";
    window->OnTimer();
    EXPECT_FALSE(shutdown->isEnabled()) << "the downloads have ended";
    EXPECT_FALSE(window->Action(CShowQueue::kIdStopAll)->isEnabled());
}

}  // namespace

namespace {

// The frame's own window: the menu command opens it with the frame's hooks,
// and "Stop all downloads" reaches the frame as its abort command, which
// stops the list's downloads: the queue empties and no article is fetched.
TEST_F(WindowInnShowQueue, StopAllThroughTheFrameEmptiesTheQueue)
{
    igclass* group = OwnGroup(8);
    ASSERT_TRUE(FetchAll(group));
    g_UiReady = false;
    g_FastExit = false;
    ResetFrameCommandState();
    cfg.warnBeforeStop = 0;
    ASSERT_EQ(WriteRegString("Path", Path("").c_str()), 1);
    FrameHooks frameHooks;
    frameHooks.init = [](char*, size_t) { return 0; };
    frameHooks.anyDownloadPending = [] { return AnyDownloadPending(); };
    CMainFrame frame(frameHooks);
    ASSERT_TRUE(frame.Create());
    frame.resize(1280, 800);
    frame.ActivateFrame();
    ASSERT_TRUE(RunEventsUntil([&] { return frame.isVisible(); }));
    CRowListView* list = frame.List();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->SetIG(group, false, 0), 1);
    ASSERT_EQ(list->Core().GetRowCount(), 8);
    std::vector<int32_t> records;
    for (int row = 0; row < 8; ++row)
        records.push_back(list->Core().GetRowRecord(row));

    frame.RunCommand(33040);
    CShowQueue* window = CShowQueue::Instance();
    ASSERT_NE(window, nullptr);
    CQueueView* queue = window->QueueView();
    ASSERT_TRUE(RunEventsUntil([&] { return queue->IsLive(); }, 10000));
    window->Action(CShowQueue::kIdPause)->trigger();
    ASSERT_TRUE(IsUserDownloadPaused());
    for (int32_t record : records)
        ASSERT_TRUE(StrtMsgDl(group, record, nullptr, true));
    ASSERT_TRUE(RunEventsUntil([&] { return queue->RowCount() == 8; }, list_inn::kEngineWaitMs)) << queue->RowCount();
    window->OnTimer();
    EXPECT_TRUE(window->Action(CShowQueue::kIdAutoShutdown)->isEnabled());

    const int aborts = frame.CommandsRun(kCmfAbortDownloads);
    window->Action(CShowQueue::kIdStopAll)->trigger();
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            return frame.CommandsRun(kCmfAbortDownloads) > aborts && queue->RowCount() == 0 && !AnyDownloadPending();
        },
        list_inn::kEngineWaitMs))
        << queue->RowCount() << " rows";
    window->Action(CShowQueue::kIdResume)->trigger();
    EXPECT_FALSE(IsUserDownloadPaused());
    for (int32_t record : records)
        EXPECT_NE(list_test::StoredFlags(group, record) & kStatusHeaderOnly, 0u) << "stopped before it was fetched";
    window->OnTimer();
    EXPECT_FALSE(window->Action(CShowQueue::kIdAutoShutdown)->isEnabled());

    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    list->SetIG(nullptr, false, 0);
    frame.close();
    g_UiReady = false;
    g_Stopping = false;
    g_Terminating = false;
}

}  // namespace
