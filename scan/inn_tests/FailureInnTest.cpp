// Failures of a whole pass against the real news servers: A scans on while
// B's readers are cut in the middle of its scan and B then refuses readers;
// a refused logon; a new newsgroup found by the new-newsgroups check. The
// scanner's sleeps and its clock are the test's: back-offs of minutes pass
// by moving the clock, never by waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Dates.h"
#include "core/ProgramFlags.h"
#include "core/TextUtil.h"
#include "core/i4id.h"
#include "download/OisSession.h"
#include "interest/tests/ScreeningFixture.h"
#include "newsgroups/NgTable.h"
#include "scan/Gleanor.h"
#include "scan/GleanorScan.h"
#include "scan/GleanorSeam.h"
#include "scan/inn_tests/ScanPassFixture.h"
#include "storage/Message.h"
#include "storage/mmoclass.h"
#include "transfer/MsgList.h"
#include "transfer/Nntp.h"
#include "transfer/SessionPool.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"
#include "transfer/tests/TestPeers.h"

namespace {

// The test clock: the real UTC time moved on by g_offset seconds.
std::atomic<double> g_offset{0};
double TestUtc()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return UnixEpochSeconds + std::chrono::duration<double>(since).count() + g_offset.load();
}

// The scanner's world on the test clock; its sleeps take a hundredth of their
// time. Each sleep notes the scan text of the watched server, so a test reads
// what the server's scan showed while it waited.
class TestWorld : public GleanorSeam
{
public:
    double UtcNow() override { return TestUtc(); }
    double LocalNow() override { return TestUtc(); }
    bool Sleep(int ms) override
    {
        if (watched != nullptr) {
            char text[512];
            watched->GetScanText(text, sizeof text);
            std::lock_guard<std::mutex> hold(lock);
            if (texts.empty() || texts.back() != text)
                texts.emplace_back(text);
        }
        return GleanorSeam::Sleep(std::max(ms / 100, 1));
    }
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> hold(lock);
        return texts;
    }

    sib* watched = nullptr;
    std::mutex lock;
    std::vector<std::string> texts;
};

// The program's answers: the scan's question between articles (where a test
// acts on the server at chosen points of a scan) and the newsgroup table for
// the new-newsgroups check.
class FailureHooks : public TransferHooks
{
public:
    bool ScanServerMayContinue(const sib* server) override
    {
        sib* scanned = const_cast<sib*>(server);
        if (onQuestion)
            onQuestion(scanned);
        return MayScanContinue(scanned, GetScanningNewsgroup(server), nullptr);
    }
    void LockNewsgroupNames() override { g_NgTable.LockNameIndex(); }
    int AddServerNewsgroup(const sib* server, const char* name, uint32_t count, bool markNew) override
    {
        return g_NgTable.AddFromServer(server, name, count, markNew, false);
    }
    void EndNewsgroupNames(const sib*, bool) override
    {
        g_NgTable.Flush();
        g_NgTable.UnlockNameIndex();
    }
    std::function<void(sib*)> onQuestion;
};

class FailureInnTest : public ScanPassFixture<screen_test::ScreeningFixture>
{
protected:
    void SetUp() override
    {
        InnPosting::SetUp();
        if (HasFatalFailure())
            return;
        g_offset.store(0);
        SetUtcClockSource(TestUtc);
        SetTransferWaitScale(0.01);
        InstallGleanorSeam(&m_world);
        cfg.suppressNewGroupCheck = 0;
        StartScanWorld({.multiServerScan = 1, .serversAtOnce = 2, .serverConnectTries = 3});
        if (HasFatalFailure())
            return;
        InstallGleanorMsgList(&m_list);
        InstallTransferHooks(&m_hooks);
    }
    void TearDown() override
    {
        EndScanWorld(m_list);
        InstallGleanorSeam(nullptr);
        SetTransferWaitScale(1);
        SetUtcClockSource(nullptr);
        for (TestPeer peer : {TestPeer::Inn, TestPeer::InnAuth})
            if (TestPeers::IsRunning(peer))
                (void)TestPeers::Ctlinnd(TestPeers::InnConf(peer), {"readers", "yes", ""});
        InnPosting::TearDown();
    }

    // A (id 1, priority 80) or B (id 2, priority 50, with its logon).
    sib* Server(TestPeer peer, const char* password = TestPeers::kNewsPassword)
    {
        sib* server = new sib;
        CopyString(server->address, "127.0.0.1", sizeof server->address);
        server->port = TestPeers::Port(peer);
        server->connectSpacing = 0;
        server->maxTotal = 4;
        if (peer == TestPeer::InnAuth) {
            server->id = 2;
            server->scanPriority = 50;
            server->maxGleanor = 1;  // one connection: every cut ends the scan's only one
            server->logonRequired = 1;
            CopyString(server->logon, TestPeers::kNewsUser, sizeof server->logon);
            CopyString(server->password, password, sizeof server->password);
        } else {
            server->id = 1;
            server->scanPriority = 80;
            server->maxGleanor = 3;
        }
        server->lastNewGroupCheck = TestUtc() - 3600;
        server->Append();
        if (peer == TestPeer::Inn)
            SetCurrentSib(server);
        return server;
    }

    // Posts count articles "prefix i" to newsgroup on server.
    void Post(sib* server, const std::string& newsgroup, const std::string& prefix, int count)
    {
        Nntp poster(false, true, nullptr);
        ASSERT_EQ(poster.Connect(server), 0) << poster.GetErrorText();
        for (int i = 1; i <= count; ++i) {
            const std::string text = "From: Ann <ann@example.org>\r\nNewsgroups: " + newsgroup +
                                     "\r\nSubject: " + prefix + " " + std::to_string(i) + "\r\n\r\nbody " +
                                     std::to_string(i) + "\r\n";
            ASSERT_EQ(NntpPostText(&poster, text.data(), text.size()), kPostAccepted) << poster.GetErrorText();
        }
        poster.Release();
        FreeAllSessions();
    }

    // How often each subject was handed over.
    std::map<std::string, int> Handed()
    {
        std::map<std::string, int> subjects;
        TakeHanded(m_list, [&](const std::string& subject) { ++subjects[subject]; });
        return subjects;
    }

    static std::map<std::string, int> Each(const std::string& prefix, int from, int to)
    {
        std::map<std::string, int> out;
        for (int i = from; i <= to; ++i)
            out[prefix + " " + std::to_string(i)] = 1;
        return out;
    }

    // Every line, one a line (gtest prints only the first 32 of a vector).
    static std::string Joined(const std::vector<std::string>& lines)
    {
        std::string out;
        for (const std::string& line : lines)
            out += line + "\n";
        return out;
    }

    static int Count(const std::vector<std::string>& lines, const std::string& text)
    {
        return static_cast<int>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    MsgList m_list{1000, kMsgListTotalLimit};  // no consumer: room for every pass
    TestWorld m_world;
    FailureHooks m_hooks;
};

// B's scan loses its connection three times between articles (its reader
// ended): after its fifth article and after its sixth, and, once B has
// stopped taking readers, after its tenth. The first two are reconnected and
// the scan goes on; the third cannot reconnect, which backs B off for 5
// minutes and ends its scan, while A's scan is untouched. Once B takes
// readers again and 5 minutes (the rescan interval) have passed, the next
// pass fetches B's last articles: every article arrives exactly once.
TEST_F(FailureInnTest, CutsThenRefusalBackOffBWhileAScans)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TEST_PEER(TestPeer::InnAuth);
    cfg.gleanorMinutes = 5;
    const std::string groupA = "vantle.fail.a";
    const std::string groupB = "vantle.fail.b";
    ASSERT_TRUE(TestPeers::NewGroup(groupA));
    ASSERT_TRUE(TestPeers::NewGroup(groupB));
    sib* a = Server(TestPeer::Inn);
    sib* b = Server(TestPeer::InnAuth);
    Post(a, groupA, "a", 4);
    Post(b, groupB, "b", 12);
    Newsgroup(a, groupA);
    const int newsgroupB = Newsgroup(b, groupB);

    // Acts at B's questions by the article the scan has reached.
    int stage = 0;
    std::vector<int> cut;
    m_hooks.onQuestion = [&](sib* server) {
        if (server != b)
            return;
        const int64_t at = server->GetScanProgress().currentArticle;
        if ((stage == 0 && at == 5) || (stage == 1 && at == 6) || (stage == 2 && at == 10)) {
            if (stage == 2) {
                EXPECT_TRUE(TestPeers::Ctlinnd(TestPeers::InnConf(TestPeer::InnAuth), {"readers", "no", "closed"}));
            }
            cut.push_back(TestPeers::CutReaders(TestPeer::InnAuth));
            ++stage;
        }
    };
    SetGleanorMode(1);
    TakeLogLines();
    RunGleanorPass();
    m_hooks.onQuestion = nullptr;
    EXPECT_EQ(cut, (std::vector<int>{1, 1, 1}));
    std::map<std::string, int> handed = Handed();
    std::map<std::string, int> expected = Each("a", 1, 4);
    const std::map<std::string, int> firstB = Each("b", 1, 10);
    expected.insert(firstB.begin(), firstB.end());
    EXPECT_EQ(handed, expected);
    // A is untouched; B is backed off. Its reconnections are read from the
    // event log, which has every one in order: B's scan text shows "Server
    // I/O error.  Reconnecting..." only until the new connection is made, so
    // a look at the text now and then can miss it.
    EXPECT_EQ(SibBackoffMinutes(a), 0);
    EXPECT_EQ(SibBackoffMinutes(b), 4);
    const std::vector<std::string> log = TakeLogLines();
    std::vector<std::string> reconnects;
    std::copy_if(log.begin(), log.end(), std::back_inserter(reconnects), [](const std::string& line) {
        return line.find("reconnect") != std::string::npos || line.find("Failed to restart") != std::string::npos;
    });
    EXPECT_EQ(reconnects, (std::vector<std::string>{
                              "NNTP: Attempting to reconnect to news server",
                              "NNTP: Successfully reconnected to news server",
                              "NNTP: Attempting to reconnect to news server",
                              "NNTP: Successfully reconnected to news server",
                              "NNTP: Attempting to reconnect to news server",
                              "Error: Failed to restart. Skipping this message.",
                          }))
        << Joined(log);
    EXPECT_EQ(a->GetGleanorCount(), 0);
    EXPECT_EQ(b->GetGleanorCount(), 0);
    EXPECT_EQ(GleanorState.runningThreads.load(), 0);
    EXPECT_EQ(GleanorState.openConnections.load(), 0);

    // B takes readers again; within the rescan interval nothing is due, after
    // it B's last articles follow.
    ASSERT_TRUE(TestPeers::Ctlinnd(TestPeers::InnConf(TestPeer::InnAuth), {"readers", "yes", ""}));
    RunGleanorPass();
    EXPECT_TRUE(Handed().empty());
    g_offset.store(g_offset.load() + 301);
    RunGleanorPass();
    EXPECT_EQ(Handed(), Each("b", 11, 12));
    mmoclass marks(b->id, newsgroupB, 0);
    ASSERT_EQ(marks.mmoRead(b->id, newsgroupB, 0), 1);
    EXPECT_EQ(marks.GetHigh(), 12);
    EXPECT_EQ(SibBackoffMinutes(b), 0);
    EXPECT_EQ(GleanorState.openConnections.load(), 0);
}

// Logons B refuses or asks for: a wrong password fails every connect, so the
// scan gives up after the tries of setting 198 with a 5-minute back-off; a
// record that sends no logon meets "authentication required" when it enters
// the newsgroup (result 5), which backs B off for 10 minutes at once.
// A connect's failure text is noted by the scan's own sleep that follows it.
// The refusal in the newsgroup is read from the event log: its text shows
// only during a short wait that is not the scan's sleep, and the scan clears
// it right after, so a look at the text from another thread can miss it.
TEST_F(FailureInnTest, LogonRefusedOrMissing)
{
    REQUIRE_TEST_PEER(TestPeer::InnAuth);
    const std::string group = "vantle.fail.logon";
    ASSERT_TRUE(TestPeers::NewGroup(group));
    {
        sib* poster = Server(TestPeer::InnAuth);
        Post(poster, group, "l", 1);
        FreeSibList();
    }
    const struct
    {
        const char* name;
        const char* password;
        int logonRequired;
        int backoffMinutes;              // as SibBackoffMinutes shows it just after
        std::vector<std::string> shown;  // texts of the scan's sleeps or lines of its event log
    } cases[] = {
        {"wrong password",
         "not-the-password",
         1,
         4,
         {"said the name and password you specified were incorrect", "(Try 1 of 3)", "(Try 2 of 3)",
          "Max. retries reached.  Skipping server..."}},
        {"no logon sent", "", 0, 9, {"handle_xover: Auth error = 480"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sib* b = Server(TestPeer::InnAuth, c.password);
        b->logonRequired = c.logonRequired;
        Newsgroup(b, group);
        m_world.watched = b;
        {
            std::lock_guard<std::mutex> hold(m_world.lock);
            m_world.texts.clear();
        }
        SetGleanorMode(1);
        TakeLogLines();
        RunGleanorPass();
        EXPECT_TRUE(Handed().empty());
        EXPECT_EQ(SibBackoffMinutes(b), c.backoffMinutes);
        std::vector<std::string> seen = m_world.Texts();
        const std::vector<std::string> log = TakeLogLines();
        seen.insert(seen.end(), log.begin(), log.end());
        for (const std::string& text : c.shown)
            EXPECT_GE(Count(seen, text), 1) << text << "\n" << ::testing::PrintToString(seen);
        EXPECT_EQ(b->GetGleanorCount(), 0);
        EXPECT_EQ(GleanorState.runningThreads.load(), 0);
        SetGleanorMode(0);
        igDeleteAll();
        FreeAllSessions();
        m_world.watched = nullptr;
        FreeSibList();
    }
}

// A newsgroup made on the servers after their last new-newsgroups check:
// A's check is 13 hours old, so its scan asks for new newsgroups and the new
// one enters the table carried by A; B's is an hour old and is not repeated.
TEST_F(FailureInnTest, NewNewsgroupEntersTheTable)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TEST_PEER(TestPeer::InnAuth);
    const std::string group = "vantle.fail.checked";
    ASSERT_TRUE(TestPeers::NewGroup(group));
    sib* a = Server(TestPeer::Inn);
    sib* b = Server(TestPeer::InnAuth);
    Post(a, group, "c", 1);
    Post(b, group, "c", 1);
    Newsgroup(a, group);
    Newsgroup(b, group);
    a->lastNewGroupCheck = TestUtc() - 13 * 3600.0;
    const double checkedB = b->lastNewGroupCheck;
    const std::string fresh = "vantle.fail.new";
    ASSERT_TRUE(TestPeers::NewGroup(fresh));
    ASSERT_LE(NgFindByName(fresh.c_str()), 0);
    SetGleanorMode(1);
    RunGleanorPass();
    EXPECT_EQ(Handed(), (std::map<std::string, int>{{"c 1", 2}}));
    const int index = NgFindByName(fresh.c_str());
    ASSERT_GT(index, 0);
    NgEntry* entry = NgGetEntry(index);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Servers(), 1u << a->id);
    EXPECT_GT(a->lastNewGroupCheck, TestUtc() - 600);
    EXPECT_EQ(b->lastNewGroupCheck, checkedB);
}

}  // namespace
