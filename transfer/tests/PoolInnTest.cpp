// The session pool against a real INN server: reuse, the wanted group, the
// transport change, in-use sessions, the online limit and idle drops.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "core/ProgramFlags.h"
#include "core/TaskStatus.h"
#include "transfer/TransferHooks.h"
#include "transfer/tests/NntpSessionTestSupport.h"
#include "transfer/tests/TestPeers.h"

namespace {

// Established client connections to a port on loopback, as "ss" shows them.
int EstablishedTo(int port)
{
    char command[128];
    snprintf(command, sizeof(command), "ss -Htn state established '( dport = :%d )' 2>/dev/null | wc -l", port);
    FILE* pipe = popen(command, "r");
    int n = -1;
    if (pipe != nullptr) {
        if (fscanf(pipe, "%d", &n) != 1)
            n = -1;
        pclose(pipe);
    }
    return n;
}

// Polls condition every 10 ms for up to limitMs; true once it holds.
bool WaitUntil(const std::function<bool()>& condition, int limitMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct OnlineHooks : TransferHooks
{
    bool IsOnlineContext(const Oig*) override { return true; }
};

class PoolInnTest : public SessionFixture
{
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        if (!TestPeers::IsRunning(TestPeer::Inn))
            return;
        m_port = TestPeers::Port(TestPeer::Inn);
        m_server = MakeServer(m_port);
    }
    void TearDown() override
    {
        StopCheckTimeoutThread(2000);
        InstallTransferHooks(nullptr);
        SessionFixture::TearDown();
    }
    NntpSession* Take(const char* group = nullptr, Oig* context = nullptr, TaskStatus* status = nullptr)
    {
        NntpSession* s = AllocateSession(m_server.get(), group, status, 0, context);
        EXPECT_EQ(s->Connect_NNTP1(), kConnectOk) << s->GetErrorText();
        return s;
    }
    int m_port = 0;
    std::unique_ptr<sib> m_server;
};

TEST_F(PoolInnTest, ConsecutiveTasksReuseOneConnection)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    NntpSession* first = Take();
    ASSERT_EQ(first->CmdGroup(TestPeers::kFilledGroup), 0);
    first->SesInactive();
    NntpSession* second = Take();
    EXPECT_EQ(second, first);
    EXPECT_TRUE(second->IsConnected());
    EXPECT_EQ(CountSessions(), 1);
    EXPECT_EQ(EstablishedTo(m_port), 1);
    // A session in use is never lent, even when its task let it go.
    second->AddUse();
    second->SesInactive();
    NntpSession* third = Take();
    EXPECT_NE(third, second);
    second->ReleaseUse();
}

TEST_F(PoolInnTest, IdleSessionInTheWantedGroupWins)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    NntpSession* older = Take();
    NntpSession* newer = Take();
    ASSERT_NE(older, newer);
    ASSERT_EQ(older->CmdGroup(TestPeers::kFilledGroup), 0);
    ASSERT_EQ(newer->CmdGroup(TestPeers::kPostGroup), 0);
    older->SesInactive();
    newer->SesInactive();
    EXPECT_EQ(AllocateSession(m_server.get(), TestPeers::kFilledGroup, nullptr, 0, nullptr), older);
}

TEST_F(PoolInnTest, PlainIdleSessionServesTlsOnlyAfterADisconnect)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TEST_PEER(TestPeer::TlsValid);
    TestPeers::UseTestCa();
    NntpSession* plain = Take();
    plain->SesInactive();
    m_server->ssl = 1;
    m_server->sslPort = TestPeers::Port(TestPeer::TlsValid);
    CopyServerText(m_server->address, "localhost");
    NntpSession* tls = AllocateSession(m_server.get(), nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(tls, plain);
    EXPECT_FALSE(tls->IsConnected());
    EXPECT_EQ(tls->GetTransport(), kTransportSsl);
    EXPECT_EQ(tls->GetPort(), TestPeers::Port(TestPeer::TlsValid));
}

TEST_F(PoolInnTest, OnlineLimitMakesTheThirdWait)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    OnlineHooks hooks;
    InstallTransferHooks(&hooks);
    m_server->maxOnline = 2;
    m_server->maxTotal = 3;
    int context = 0;
    Oig* online = reinterpret_cast<Oig*>(&context);
    NntpSession* a = Take(nullptr, online);
    NntpSession* b = Take(nullptr, online);
    TaskStatus status;
    std::atomic<bool> connected{false};
    std::atomic<int> peak{0};
    std::thread third([&] {
        NntpSession* c = AllocateSession(m_server.get(), nullptr, &status, 0, online);
        EXPECT_EQ(c->Connect_NNTP1(), kConnectOk);
        connected.store(true);
    });
    bool sawWaiting = false;
    for (int i = 0; i < 20; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        char text[kTaskTextSize];
        status.GetText(text, sizeof(text));
        sawWaiting = sawWaiting || strcmp(text, "Waiting, connection limit to 127.0.0.1 is 2") == 0;
        peak.store(std::max(peak.load(), EstablishedTo(m_port)));
    }
    EXPECT_TRUE(sawWaiting);
    EXPECT_FALSE(connected.load());
    a->SesInactive();  // idle, online: the waiting session disconnects it
    third.join();
    EXPECT_TRUE(connected.load());
    EXPECT_FALSE(a->IsConnected());
    EXPECT_LE(peak.load(), 2);
    EXPECT_LE(EstablishedTo(m_port), 2);
    b->SesInactive();
}

TEST_F(PoolInnTest, IdleSessionsDropAfterTheServersIdleTime)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    ASSERT_TRUE(StartCheckTimeoutThread());
    // One idle second is two checks of 500 ms: the drop comes 0.5 to 1 s after
    // the task lets go. The waits are bounded generously (a loaded machine
    // only delays the checks); a drop before 0.3 s would be a fault.
    m_server->idleSeconds = 1;
    NntpSession* s = Take();
    s->SesInactive();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(s->IsConnected());
    EXPECT_TRUE(WaitUntil([&] { return !s->IsConnected(); }, 5000));
    // While downloads are paused, by the user or automatically, an idle
    // session drops at the next check whatever its idle time.
    m_server->idleSeconds = 600;
    const std::function<void(bool)> pauses[] = {[](bool on) { SetUserDownloadPause(on ? 1 : 0); },
                                                [](bool on) { PauseDownloads(on); }};
    for (const auto& pause : pauses) {
        s = Take();
        s->SesInactive();
        ASSERT_TRUE(s->IsConnected());
        pause(true);
        EXPECT_TRUE(WaitUntil([&] { return !s->IsConnected(); }, 5000));
        pause(false);
    }
    // Without a pause an idle session stays.
    s = Take();
    s->SesInactive();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_TRUE(s->IsConnected());
}

}  // namespace
