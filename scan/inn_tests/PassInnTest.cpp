// A whole scanner pass against the real news server: the schedule's pass
// starts the server's scan, which enters the due newsgroup, hands its articles
// over, records the scan and ends the pass with its marker.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/Dates.h"
#include "core/ProgramFlags.h"
#include "core/TextUtil.h"
#include "core/i4id.h"
#include "interest/tests/ScreeningFixture.h"
#include "newsgroups/NgTable.h"
#include "scan/Gleanor.h"
#include "scan/GleanorScan.h"
#include "scan/GleanorSeam.h"
#include "scan/inn_tests/ScanPassFixture.h"
#include "storage/Message.h"
#include "storage/mmoclass.h"
#include "transfer/MsgList.h"
#include "transfer/SessionPool.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"
#include "transfer/tests/TestPeers.h"

namespace {

// The program's answer to the scan's question between articles.
// A dashboard request (set on the server) can be made at the first question
// asked while a chosen newsgroup is scanned.
class ScanHooks : public TransferHooks
{
public:
    bool ScanServerMayContinue(const sib* server) override
    {
        sib* scanned = const_cast<sib*>(server);
        const int newsgroup = GetScanningNewsgroup(server);
        if (request && newsgroup == requestIn) {
            request(scanned);
            request = nullptr;
        }
        return MayScanContinue(scanned, newsgroup, nullptr);
    }
    std::function<void(sib*)> request;
    int requestIn = -1;
};

class PassInnTest : public ScanPassFixture<screen_test::ScreeningFixture>
{
protected:
    void SetUp() override
    {
        InnPosting::SetUp();
        if (HasFatalFailure())
            return;
        // The server dates its articles by the real clock.
        SetUtcClockSource(nullptr);
        StartScanWorld({.multiServerScan = 0, .serversAtOnce = 1, .serverConnectTries = 2});
        if (HasFatalFailure())
            return;
        InstallGleanorMsgList(&m_list);
        InstallTransferHooks(&m_hooks);
    }
    void TearDown() override
    {
        EndScanWorld(m_list);
        InnPosting::TearDown();
    }

    sib* Server()
    {
        sib* server = new sib;
        CopyString(server->address, "127.0.0.1", sizeof server->address);
        server->port = TestPeers::Port(TestPeer::Inn);
        server->connectSpacing = 0;
        server->maxGleanor = 3;
        server->maxTotal = 4;
        server->id = 1;
        server->Append();
        SetCurrentSib(server);
        return server;
    }

    void Post(const std::string& newsgroup, const std::string& subject)
    {
        PostByHand({"From: Ann <ann@example.org>", "Newsgroups: " + newsgroup, "Subject: " + subject},
                   {"body of " + subject});
    }

    // Subjects handed over (sorted: the download workers finish in any order),
    // and whether the last message was the pass's marker.
    std::vector<std::string> Handed(bool* endedWithMarker)
    {
        std::vector<std::string> subjects;
        *endedWithMarker = TakeHanded(m_list, [&](const std::string& subject) { subjects.push_back(subject); });
        std::sort(subjects.begin(), subjects.end());
        return subjects;
    }

    bool Logged(const std::string& text)
    {
        for (const std::string& line : TakeLogLines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    MsgList m_list{1000, kMsgListTotalLimit};  // no consumer: room for the whole pass
    ScanHooks m_hooks;
};

TEST_F(PassInnTest, APassScansTheDueNewsgroupAndTheNextFindsNothingDue)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    m_group = "vantle.pass.one";
    ASSERT_TRUE(TestPeers::NewGroup(m_group));
    for (const char* subject : {"one", "two", "three"})
        Post(m_group, subject);
    sib* server = Server();
    const int newsgroup = Newsgroup(server, m_group);
    ASSERT_GT(newsgroup, 0);
    SetGleanorMode(1);
    ASSERT_TRUE(MayGleanorRun());
    NgEntry* entry = nullptr;
    ASSERT_GE(PickNextNewsgroup(&entry, nullptr), 60);

    const double before = GetUtcNow();
    RunGleanorPass();
    bool marker = false;
    EXPECT_EQ(Handed(&marker), (std::vector<std::string>{"one", "three", "two"}));
    EXPECT_TRUE(marker);
    EXPECT_TRUE(Logged("Entering " + m_group));
    EXPECT_FALSE(IsGleanorScanning());
    EXPECT_EQ(GleanorState.runningThreads.load(), 0);
    EXPECT_EQ(GleanorState.openConnections.load(), 0);
    EXPECT_EQ(server->GetGleanorCount(), 0);
    // The scan is recorded: the newsgroup's last scan is the scan's start.
    mmoclass marks(server->id, newsgroup, 0);
    ASSERT_EQ(marks.mmoRead(server->id, newsgroup, 0), 1);
    EXPECT_GE(marks.GetExpireDate(), before - 1);
    EXPECT_LT(MinutesSinceGroupDate(server, newsgroup), 60);

    // Nothing is due now: a second pass starts no scan and hands over only its marker.
    entry = nullptr;
    EXPECT_LT(PickNextNewsgroup(&entry, nullptr), 60);
    RunGleanorPass();
    EXPECT_TRUE(Handed(&marker).empty());
    EXPECT_TRUE(marker);
    EXPECT_FALSE(Logged("Entering " + m_group));
}

// The dashboard's requests during a server's scan: Skip group ends the
// newsgroup at the next question, records it as scanned and the next
// newsgroup follows; Skip server ends the server's scan after its newsgroup
// (a later walk of the pass may start it again). Either way the server's
// flags are clear afterwards.
TEST_F(PassInnTest, SkipGroupAndSkipServerSteerTheScan)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    const struct
    {
        const char* name;
        std::function<void(sib*)> request;
        bool secondScanned;
    } cases[] = {
        {"skip group", [](sib* s) { s->SetScanState(1); }, true},
        {"skip server",
         [](sib* s) {
             s->SetConnectFailed(true);
             s->SetScanState(1);
         },
         false},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string first = "vantle.steer.first" + std::to_string(round);
        const std::string second = "vantle.steer.second" + std::to_string(round);
        ++round;
        ASSERT_TRUE(TestPeers::NewGroup(first));
        ASSERT_TRUE(TestPeers::NewGroup(second));
        for (const char* subject : {"a1", "a2", "a3"})
            Post(first, subject);
        Post(second, "b1");
        FreeSibList();
        sib* server = Server();
        // The first newsgroup's group has the higher priority, so it is scanned first.
        const int a = Newsgroup(server, first, 9);
        const int b = Newsgroup(server, second, 1);
        m_hooks.requestIn = a;
        m_hooks.request = c.request;
        SetGleanorMode(1);
        TakeLogLines();
        const double before = GetUtcNow();
        server->BeginScan();
        AddGleanorThreads(1);
        OneServerThread(server);
        bool marker = false;
        const std::vector<std::string> handed = Handed(&marker);
        // The first newsgroup stopped at once and counts as scanned from its start.
        EXPECT_EQ(std::count(handed.begin(), handed.end(), "a3"), 0) << ::testing::PrintToString(handed);
        EXPECT_GE(server->GetGroupHeaderDate(a), before - 1);
        EXPECT_EQ(std::count(handed.begin(), handed.end(), "b1"), c.secondScanned ? 1 : 0);
        EXPECT_EQ(server->GetScanState(), 0);
        EXPECT_FALSE(server->IsConnectFailed());
        EXPECT_EQ(server->GetGleanorCount(), 0);
        EXPECT_EQ(GleanorState.runningThreads.load(), 0);
        SetGleanorMode(0);
        igDeleteAll();
        (void)b;
    }
}

// A real-speed local clock set to start at a chosen time.
class ScheduleWorld : public GleanorSeam
{
public:
    double LocalNow() override { return GetUtcNow() + offset; }
    std::atomic<double> offset{0};
};

// By schedule, the scan stops at its first question once the scheduled hour
// has ended: the newsgroup is left with its last-scan time unchanged.
TEST_F(PassInnTest, TheEndOfTheScheduledHourStopsTheScanAtItsNextQuestion)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    m_group = "vantle.pass.hour";
    ASSERT_TRUE(TestPeers::NewGroup(m_group));
    for (const char* subject : {"h1", "h2", "h3"})
        Post(m_group, subject);
    sib* server = Server();
    const int newsgroup = Newsgroup(server, m_group);
    ScheduleWorld world;
    // Local time 10:59:30 today; hour 10 is scheduled.
    const double now = GetUtcNow();
    const double day = now - std::fmod(now, 86400.0);
    world.offset.store(day + 10 * 3600.0 + 3570.0 - now);
    InstallGleanorSeam(&world);
    cfg.gleanorOnlyWhenCommanded = 0;
    cfg.scheduledHours.ClearAll();
    cfg.scheduledHours.Set(10, true);
    SetGleanorMode(2);
    ASSERT_TRUE(MayGleanorRun());
    const double lastScan = server->GetGroupHeaderDate(newsgroup);
    // At the scan's first question the clock has reached 11:00.
    m_hooks.requestIn = newsgroup;
    m_hooks.request = [&world](sib*) { world.offset.store(world.offset.load() + 30.0); };
    server->BeginScan();
    AddGleanorThreads(1);
    OneServerThread(server);
    InstallGleanorSeam(nullptr);
    cfg.scheduledHours.ClearAll();
    bool marker = false;
    const std::vector<std::string> handed = Handed(&marker);
    EXPECT_EQ(std::count(handed.begin(), handed.end(), "h3"), 0) << ::testing::PrintToString(handed);
    EXPECT_EQ(server->GetGroupHeaderDate(newsgroup), lastScan);
    EXPECT_EQ(GleanorState.runningThreads.load(), 0);
    EXPECT_EQ(server->GetGleanorCount(), 0);
}

}  // namespace
