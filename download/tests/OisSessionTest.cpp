// The download session against INN and a scripted peer: entering the
// newsgroup only when needed, GROUP failures, error texts, stop requests,
// at least one connect attempt, and newsgroup names that would add commands.
#include <string>

#include "core/TaskStatus.h"
#include "download/DownloadResult.h"
#include "download/Oig.h"
#include "download/tests/DownloadCoreSupport.h"
#include "interest/igclass.h"
#include "transfer/DownloadLog.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/tests/FaultPeer.h"
#include "transfer/tests/TestPeers.h"

namespace {

// Ties the group to its name: m_group carries this index, and Session() stores the newsgroup name
// under it in the hooks.
constexpr int kNewsgroup = 11;

class OisSessionTest : public DownloadCoreFixture
{
protected:
    void SetUp() override
    {
        DownloadCoreFixture::SetUp();
        m_group.kind = kIgSubscribed;
        m_group.newsgroupIndex = kNewsgroup;
        m_context = new Oig();
        m_context->group = &m_group;
    }
    void TearDown() override
    {
        // The session was built on the context, so it has to go first.
        m_session.reset();
        Oig::Destroy(m_context);
        DownloadCoreFixture::TearDown();
    }

    // Sets the name and server before building the session on the shared context. A later call
    // replaces the session, so a reference from an earlier call is no longer valid. The caller
    // keeps ownership of the server.
    OisSession& Session(sib* server, const std::string& newsgroup)
    {
        m_hooks.names[kNewsgroup] = newsgroup;
        m_context->server = server;
        m_session = std::make_unique<OisSession>(m_context);
        return *m_session;
    }

    igclass m_group;
    Oig* m_context = nullptr;
    std::unique_ptr<OisSession> m_session;
};

TEST_F(OisSessionTest, GroupIsSentOnlyWhenNotInTheNewsgroupOrForced)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    auto server = Server(TestPeers::Port(TestPeer::Inn));
    OisSession& session = Session(server.get(), TestPeers::kFilledGroup);
    ASSERT_EQ(session.ConnectWithRetries(true), 0) << session.errorText;
    EXPECT_EQ(m_context->count.load(), TestPeers::kFilledArticles);
    EXPECT_GT(m_context->high.load(), 0);

    // A count no GROUP reply gives shows whether one was sent.
    m_context->count.store(-1);
    // The connect above already entered the newsgroup, so an unforced call succeeds without a
    // command and the -1 stays. Forcing it, by the argument or by the setting, sends GROUP again
    // and the reply overwrites the -1.
    EXPECT_EQ(EnterNewsgroup(&session, false), 0);
    EXPECT_EQ(m_context->count.load(), -1);
    EXPECT_EQ(EnterNewsgroup(&session, true), 0);
    EXPECT_EQ(m_context->count.load(), TestPeers::kFilledArticles);
    m_context->count.store(-1);
    cfg.forceGroupSelect = 1;
    EXPECT_EQ(EnterNewsgroup(&session, false), 0);
    EXPECT_EQ(m_context->count.load(), TestPeers::kFilledArticles);
    // Has to be off again before the second session below, which expects to enter the newsgroup
    // without a GROUP.
    cfg.forceGroupSelect = 0;

    // The task goes back to the pool still in the newsgroup and comes back from it.
    Nntp* task = session.task;
    session.ReturnNntp(true);
    EXPECT_EQ(m_context->idleTasks, task);
    // A second session on the same context borrows the pooled task, whose connection is still in
    // the newsgroup, so the count stays at -1.
    OisSession again(m_context);
    m_context->count.store(-1);
    ASSERT_EQ(again.ConnectWithRetries(true), 0);
    EXPECT_EQ(again.task, task);
    EXPECT_EQ(m_context->count.load(), -1);
    again.ReturnNntp(true);
}

TEST_F(OisSessionTest, OnlyASocketErrorReconnectsAndOnlyWithinTheRetrySetting)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    auto server = Server(TestPeers::Port(TestPeer::Inn));
    OisSession& session = Session(server.get(), TestPeers::kFilledGroup);
    ASSERT_EQ(session.ConnectWithRetries(true), 0) << session.errorText;
    int tries = 0;
    // A successful reconnect returns 1, adds one to the tries and leaves the task connected and
    // back in its newsgroup, ready to repeat the failed work.
    EXPECT_EQ(session.Reconnect(kDlSocketError, &tries), 1);
    EXPECT_EQ(tries, 1);
    ASSERT_NE(session.task, nullptr);
    ASSERT_NE(session.task->GetSession(), nullptr);
    EXPECT_TRUE(session.task->GetSession()->IsConnected());
    EXPECT_STREQ(session.task->GetSession()->GetCurrentGroup(), TestPeers::kFilledGroup);
    // Another failure disconnects without reconnecting.
    EXPECT_EQ(session.Reconnect(kDlUnavailable, &tries), 0);
    EXPECT_FALSE(session.task->GetSession()->IsConnected());
    // Past the retry setting: no more reconnects.
    ASSERT_EQ(session.ConnectWithRetries(true), 0);
    // One past the limit: with a setting of 3, tries starts at 4. The code is again a socket
    // error, so only the count can be what refuses the reconnect.
    tries = cfg.sessionRetries + 1;
    EXPECT_EQ(session.Reconnect(kDlSocketError, &tries), 0);
    session.DropNntp();
}

TEST_F(OisSessionTest, NoSuchNewsgroupGivesMinusSeven)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    auto server = Server(TestPeers::Port(TestPeer::Inn));
    OisSession& session = Session(server.get(), "vantle.test.never.created");
    // The server is reachable and only GROUP fails, so the code is the newsgroup's own and not
    // kDlConnectFailed.
    EXPECT_EQ(session.ConnectWithRetries(true), kDlNoGroup);
    EXPECT_STREQ(session.errorText, "No such newsgroup");
    EXPECT_STREQ(session.errorLocation, "EnterNewsgroup");
    bool logged = false;
    // The log can hold other lines too, so every line is searched for the location and text
    // together.
    for (const std::string& line : CopyDownloadAborts())
        logged = logged || line.find("EnterNewsgroup: No such newsgroup") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(OisSessionTest, ErrorTextsByCode)
{
    // No server is needed, as SetError only turns a code into text and nothing here connects.
    OisSession& session = Session(nullptr, "any.group");
    const struct
    {
        int code;
        const char* text;
    } cases[] = {
        {kDlSocketError, "Socket I/O error occurred"},
        {kDlSocketError2, "Socket I/O error occurred"},
        {kDlUnavailable, "Message no longer available on server"},
        {kDlNoHeader, "Message header not in the database"},
        {kDlDeleted, "Message has been deleted"},
        {kDlDiskFull, "Insufficient free disk space"},
        {kDlNoGroup, "No such newsgroup"},
        {kDlConnectFailed, "Could not connect to server"},
        {kDlGroupFailed, "Other error entering newsgroup"},
        {kDlAuthRequired, "News server says authentication required to access it"},
        {kDlByteLimit, "Reached server download byte limit"},
        {kDlStopped, "Download aborted by user"},
        {2, "Download aborted by user"},
    };
    for (const auto& c : cases) {
        // Cleared before each case, because neighbouring codes share a text: if kDlSocketError2
        // set nothing, the text left by kDlSocketError would pass for it.
        session.errorText[0] = '\0';
        session.SetError(c.code, "Where");
        EXPECT_STREQ(session.errorText, c.text) << c.code;
        EXPECT_STREQ(session.errorLocation, "Where");
    }
    // -11 has no text of its own: the one there stays.
    session.SetError(kDlErrorText, "Elsewhere");
    // This is the text of the table's last case, code 2.
    EXPECT_STREQ(session.errorText, "Download aborted by user");
}

TEST_F(OisSessionTest, AStopRequestTurnsLaterErrorsIntoStopped)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    auto server = Server(TestPeers::Port(TestPeer::Inn));
    OisSession& session = Session(server.get(), TestPeers::kFilledGroup);
    ASSERT_EQ(session.ConnectWithRetries(true), 0) << session.errorText;
    EXPECT_EQ(StopOisSession(&session, 1), 1);
    EXPECT_EQ(session.stop.load(), 1);
    // Without the stop this code would read "Message no longer available on server". The stop flag
    // outranks the code, so a failure caused by stopping is reported as a stop and the task state
    // follows.
    session.SetError(kDlUnavailable, "GetMessage9a");
    EXPECT_STREQ(session.errorText, "Stopped at your request");
    EXPECT_EQ(session.status->GetState(), kTaskStopped);
    // Waits of a stopped session end at once, whatever their length.
    SetTransferWaitScale(1.0);
    EXPECT_FALSE(TransferWait(600000, &session.stop));
    session.DropNntp();
}

TEST_F(OisSessionTest, ARetrySettingOfZeroStillMakesOneAttempt)
{
    // The peer accepts the connection and then greets with 400, so each attempt fails and can
    // still be counted.
    FaultPeer peer(FaultPeer::GreetAndEcho("400 service not available", "400 no"));
    ASSERT_TRUE(peer.IsListening());
    auto server = Server(peer.Port());
    for (int setting : {0, -3}) {
        cfg.sessionRetries = setting;
        // The peer counts connections over both rounds, so each round compares against its own
        // starting number.
        const int before = peer.Connections();
        OisSession& session = Session(server.get(), TestPeers::kFilledGroup);
        EXPECT_EQ(session.ConnectWithRetries(true), kDlConnectFailed) << setting;
        EXPECT_EQ(peer.Connections(), before + 1) << setting;
        EXPECT_EQ(session.task, nullptr);
        EXPECT_NE(session.errorText[0], '\0');
    }
    // The logged number is the attempts really made: 1, and not the configured 0 or -3.
    bool logged = false;
    for (const std::string& line : CopyDownloadAborts())
        logged = logged || line.find("Connect: Cannot connect to 127.0.0.1 after 1 retries") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(OisSessionTest, ANewsgroupNameWithLineEndsIsRefusedWithNothingSent)
{
    // This peer would answer a GROUP with a successful 211, so a refusal can only come from the
    // client's own check of the name.
    FaultPeer peer(FaultPeer::GreetAndEcho("200 hello", "211 3 1 3 whatever"));
    ASSERT_TRUE(peer.IsListening());
    auto server = Server(peer.Port());
    // A line end closes an NNTP command, so this name sent as it stands would become GROUP
    // alt.binaries followed by a separate QUIT.
    OisSession& session = Session(server.get(), "alt.binaries\r\nQUIT");
    EXPECT_EQ(session.ConnectWithRetries(true), kDlUnavailable);
    EXPECT_NE(session.errorText[0], '\0');
    EXPECT_STREQ(session.errorLocation, "EnterNewsgroup");
    const std::string received = peer.Received();
    // The name is refused whole and not cut at the line end, so not even the GROUP for its first
    // half reaches the peer.
    EXPECT_EQ(received.find("GROUP"), std::string::npos) << received;
    EXPECT_EQ(received.find("QUIT"), std::string::npos) << received;
    session.DropNntp();
}

}  // namespace
