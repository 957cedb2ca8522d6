// The dispatcher thread and the connection threads at work: the pause,
// blocks that need no server, header requests on INN that reuse the pooled
// connection, a connect that fails for good, withdrawing a waiting and a
// running request, and the shutdown stop of a session stuck in its connect
// or started by a pass that was running when the stop came.
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include "download/DispatcherState.h"
#include "download/HeaderDownload.h"
#include "download/Oig.h"
#include "download/tests/DownloadCoreSupport.h"
#include "download/tests/RequestLists.h"
#include "interest/igclass.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/tests/FaultPeer.h"
#include "transfer/tests/TestPeers.h"

namespace {

constexpr int kNewsgroup = 21;

// A focus source that holds the dispatcher's pass, once armed, until the
// test lets it go: the pass reads the focus just before it starts a session.
struct HeldPass
{
    std::mutex lock;
    std::condition_variable changed;
    bool armed = false;
    bool entered = false;
    bool released = false;
};
HeldPass g_held;

DispatchFocus HoldingFocus()
{
    std::unique_lock<std::mutex> hold(g_held.lock);
    if (g_held.armed) {
        g_held.entered = true;
        g_held.changed.notify_all();
        g_held.changed.wait_for(hold, std::chrono::seconds(30), [] { return g_held.released; });
    }
    return DispatchFocus{};
}

class ConnectionThreadTest : public DownloadCoreFixture
{
protected:
    void SetUp() override
    {
        DownloadCoreFixture::SetUp();
        FreeSibList();
        InstallDispatcher();
        // A header batch ends on the header thread; the next one waits for it.
        StartHeaderThread();
        m_group.kind = kIgSubscribed;
        m_group.serverId = 0;
        m_group.newsgroupIndex = kNewsgroup;
        m_hooks.names[kNewsgroup] = TestPeers::kFilledGroup;
        m_context = new Oig();
        m_context->group = &m_group;
        // Headers are stored: the group has a folder and a message base.
        ASSERT_TRUE(m_group.CreateFolder());
        m_context->base = m_group.OpenMessageBase(6);
    }
    void TearDown() override
    {
        SetDispatchFocusSource(nullptr);
        {
            std::lock_guard<std::mutex> hold(g_held.lock);
            g_held.armed = false;
            g_held.released = true;
        }
        g_held.changed.notify_all();
        EXPECT_TRUE(KillDispatcher(10000));
        EXPECT_TRUE(StopHeaderThread());
        InstallRequestDispatch(nullptr);
        LockMrb("test");
        FreeQueuedBlocks();
        UnlockMrb();
        Oig::Destroy(m_context);
        FreeSibList();
        DownloadCoreFixture::TearDown();
    }

    // The server record with id 0 in the program's list.
    sib* ListServer(int port)
    {
        sib* server = Server(port, 0).release();
        server->Append();
        SetCurrentSib(server);
        m_context->server = server;
        return server;
    }

    mrb* Article(int32_t record)
    {
        mrb* block = AllocateMrb();
        block->context = m_context;
        block->group = &m_group;
        block->record = record;
        block->rowRecord = record;
        block->priority = 2;
        return block;
    }

    bool Idle()
    {
        return WaitFor([] {
            LockMrb("test");
            const bool done = GetMasterCount() == 0;
            UnlockMrb();
            return done && !AnyDownloadPending() && Dispatch().connectionThreads.load() == 0;
        });
    }

    bool FailureListed(const std::string& text)
    {
        for (const std::string& line : CopyDownloadFailures())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    igclass m_group;
    Oig* m_context = nullptr;
};

TEST_F(ConnectionThreadTest, ABlockQueuedWhilePausedWaitsForTheLastResume)
{
    igclass search;
    search.kind = kIgTextResults;
    Oig* context = new Oig();
    context->group = &search;
    SetDispatchPause(true);
    SetDispatchPause(true);
    mrb* block = AllocateMrb();
    block->context = context;
    block->group = &search;
    QueueMrb(block);
    EXPECT_TRUE(AnyDownloadPending());
    SetDispatchPause(false);
    LockMrb("test");
    EXPECT_EQ(GetPendingHead(), block);
    UnlockMrb();
    // The last resume wakes the dispatcher; the text-search block needs no server.
    SetDispatchPause(false);
    EXPECT_TRUE(Idle());
    EXPECT_EQ(GetWebFetchCount(), 0);
    Oig::Destroy(context);
}

TEST_F(ConnectionThreadTest, HeaderRequestsReuseThePooledConnection)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    ListServer(TestPeers::Port(TestPeer::Inn));
    m_context->QueueHeaderDownload(5, false, false, false, false);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(m_context->headerRequestPending.load(), 0);
    EXPECT_EQ(m_context->sessionsWorking.load(), 0);
    EXPECT_EQ(m_context->count.load(), TestPeers::kFilledArticles);
    Nntp* pooled = m_context->idleTasks;
    ASSERT_NE(pooled, nullptr);
    EXPECT_EQ(pooled->next, nullptr);
    ASSERT_NE(pooled->GetSession(), nullptr);
    EXPECT_TRUE(pooled->GetSession()->IsConnected());
    EXPECT_STREQ(pooled->GetSession()->GetCurrentGroup(), TestPeers::kFilledGroup);

    m_context->QueueHeaderDownload(5, false, false, false, false);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(m_context->idleTasks, pooled);
    EXPECT_EQ(pooled->next, nullptr);
    EXPECT_EQ(m_context->server->GetOnlineCount(), 0);
}

TEST_F(ConnectionThreadTest, AConnectThatFailsOnTheOnlyServerIsFinal)
{
    FaultPeer peer(FaultPeer::GreetAndEcho("400 service not available", "400 no"));
    ASSERT_TRUE(peer.IsListening());
    ListServer(peer.Port());
    cfg.sessionRetries = 1;
    WriteFailureReport(Path("earlier.txt").c_str());
    m_context->QueueHeaderDownload(5, false, false, false, false);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(peer.Connections(), 1);
    EXPECT_TRUE(FailureListed("Could not connect to server: @ ")) << CopyDownloadFailures().size();
    EXPECT_EQ(m_context->headerRequestPending.load(), 0);
    EXPECT_EQ(m_context->server->GetOnlineCount(), 0);
}

TEST_F(ConnectionThreadTest, WithdrawingWaitingAndRunningRequests)
{
    FaultPeer peer(FaultPeer::Silent());
    ASSERT_TRUE(peer.IsListening());
    ListServer(peer.Port());

    // Waiting: a block for a server that does not exist never starts.
    mrb* waiting = Article(55);
    waiting->requestedServer = nullptr;
    m_group.serverId = 9;
    QueueMrb(waiting);
    m_group.serverId = 0;
    LockMrb("test");
    EXPECT_TRUE(GetRequestDispatch().IsDownloading(&m_group, m_context, 55));
    EXPECT_FALSE(GetRequestDispatch().IsDownloading(&m_group, m_context, 56));
    EXPECT_TRUE(GetRequestDispatch().WithdrawDownloads(&m_group, m_context, 55, false, 1));
    EXPECT_EQ(GetMasterCount(), 0);
    EXPECT_FALSE(GetRequestDispatch().WithdrawDownloads(&m_group, m_context, 55, false, 1));
    UnlockMrb();

    // Running: its session waits for the silent server's greeting.
    QueueMrb(Article(77));
    ASSERT_TRUE(WaitFor([&] { return peer.Connections() == 1; }));
    LockMrb("test");
    EXPECT_TRUE(GetRequestDispatch().IsDownloading(&m_group, m_context, 77));
    EXPECT_TRUE(GetRequestDispatch().WithdrawDownloads(&m_group, m_context, 77, false, 1));
    UnlockMrb();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(peer.Connections(), 1);  // stopped, not retried
}

TEST_F(ConnectionThreadTest, KillDispatcherEndsASessionStuckInItsConnect)
{
    FaultPeer peer(FaultPeer::Silent());
    ASSERT_TRUE(peer.IsListening());
    ListServer(peer.Port());
    m_context->QueueHeaderDownload(5, false, false, false, false);
    ASSERT_TRUE(WaitFor([&] { return peer.Connections() == 1; }));
    EXPECT_EQ(CountOisSessions(), 1);
    EXPECT_TRUE(KillDispatcher(10000));
    EXPECT_EQ(Dispatch().connectionThreads.load(), 0);
    EXPECT_EQ(CountOisSessions(), 0);
    EXPECT_EQ(GetActiveWork(), 0);
    LockMrb("test");
    EXPECT_EQ(GetMasterCount(), 0);
    UnlockMrb();
    EXPECT_EQ(m_context->headerRequestPending.load(), 0);
}

// The stop comes while a pass is about to start a session: the stop has
// walked the sessions and stopped the online connections before the pass
// starts its session. That session still ends (before its connect to the
// silent server), so the stop ends in time.
TEST_F(ConnectionThreadTest, KillDispatcherStopsTheSessionOfAPassRunningAtTheStop)
{
    FaultPeer peer(FaultPeer::Silent());
    ASSERT_TRUE(peer.IsListening());
    ListServer(peer.Port());
    SetEventLoggingEnabled(true);
    {
        std::lock_guard<std::mutex> hold(g_held.lock);
        g_held.armed = true;
        g_held.entered = false;
        g_held.released = false;
    }
    SetDispatchFocusSource(&HoldingFocus);
    QueueMrb(Article(77));
    {
        std::unique_lock<std::mutex> hold(g_held.lock);
        ASSERT_TRUE(g_held.changed.wait_for(hold, std::chrono::seconds(10), [] { return g_held.entered; }));
    }
    std::future<bool> killed = std::async(std::launch::async, [] { return KillDispatcher(5000); });
    // The stop's last step before it waits for the threads.
    const bool walked = WaitFor([&] {
        for (const std::string& text : Ring())
            if (text.find("Stopping all online sessions") != std::string::npos)
                return true;
        return false;
    });
    {
        std::lock_guard<std::mutex> hold(g_held.lock);
        g_held.released = true;
    }
    g_held.changed.notify_all();
    ASSERT_TRUE(walked);
    EXPECT_TRUE(killed.get());
    EXPECT_EQ(peer.Connections(), 0);
    EXPECT_EQ(Dispatch().connectionThreads.load(), 0);
    EXPECT_EQ(CountOisSessions(), 0);
    EXPECT_EQ(GetActiveWork(), 0);
}

}  // namespace
