// Newsgroup scans against the real news server: what is fetched, what is
// skipped, and that a second scan fetches only what is new. These tests post
// and make newsgroups, so they run in an executable of their own with a news
// server set of their own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Dates.h"
#include "core/ProgramFlags.h"
#include "core/TaskStatus.h"
#include "core/TextUtil.h"
#include "core/memalloc.h"
#include "interest/BlockDb.h"
#include "interest/tests/InnPosting.h"
#include "interest/tests/ScreeningFixture.h"
#include "newsgroups/NgTable.h"
#include "scan/GleanorScan.h"
#include "storage/Message.h"
#include "storage/mmoclass.h"
#include "transfer/MsgList.h"
#include "transfer/Nntp.h"
#include "transfer/SessionPool.h"
#include "transfer/sib.h"
#include "transfer/tests/TestPeers.h"

namespace {

class ScanInnTest : public InnPosting<screen_test::ScreeningFixture>
{
protected:
    static constexpr int kNewsgroup = 9;

    void SetUp() override
    {
        InnPosting::SetUp();
        if (HasFatalFailure())
            return;
        // The server dates its articles by the real clock.
        SetUtcClockSource(nullptr);
        cfg.rescanMissingMessages = 0;
        cfg.showGroupInStatus = 1;
        InstallGleanorMsgList(&m_list);
        AddGroup(kNewsgroup);
    }
    void TearDown() override
    {
        m_task.reset();
        FreeAllSessions();
        InstallGleanorMsgList(nullptr);
        m_list.DelAllMessages();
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
        return server;
    }

    int Scan(sib* server)
    {
        if (m_task == nullptr) {
            m_task = std::make_unique<Nntp>(false, false, nullptr);
            m_task->SetTaskStatus(&m_status);
        }
        if (!m_task->IsConnected()) {
            EXPECT_EQ(m_task->Connect(server), 0) << m_task->GetErrorText();
        }
        NgEntry entry;
        entry.name = m_group.c_str();
        entry.index = kNewsgroup;
        return StartGleanorDownloads(m_task.get(), server, kNewsgroup, &entry);
    }

    // Subjects of the articles handed to message processing, by article number.
    std::map<int64_t, std::string> Handed()
    {
        std::map<int64_t, std::string> out;
        while (m_list.Count() > 0) {
            Message* m = m_list.GetMessage();
            if (m == nullptr)
                break;
            char* text = m->GetText(0);
            std::string t = text != nullptr ? text : "";
            memfree(text);
            const size_t at = t.find("\nSubject: ");
            out[m->GetArticleNumber()] = at == std::string::npos ? "" : t.substr(at + 10, t.find('\r', at) - at - 10);
            MessageRelease(m);
        }
        return out;
    }

    void Post(const std::string& from, const std::string& subject)
    {
        PostByHand({"From: " + from, "Newsgroups: " + m_group, "Subject: " + subject}, {"body of " + subject});
    }

    // Posts articles on one connection, dated by dateOf(i) (UTC seconds),
    // with the subjects "prefix i", i = 1..count.
    void PostDated(sib* server, const std::string& prefix, int count, const std::function<double(int)>& dateOf)
    {
        Nntp poster(false, true, nullptr);
        ASSERT_EQ(poster.Connect(server), 0) << poster.GetErrorText();
        const int64_t stamp = static_cast<int64_t>(GetUtcNow());
        for (int i = 1; i <= count; ++i) {
            char date[64];
            FormatDate(date, "%a, %d %b %Y %H:%M:%S +0000", std::floor(dateOf(i)));
            const std::string text = "From: Dee <dee@example.org>\r\nNewsgroups: " + m_group +
                                     "\r\nSubject: " + prefix + " " + std::to_string(i) + "\r\nDate: " + date +
                                     "\r\nMessage-ID: <" + prefix + std::to_string(i) + "." + std::to_string(stamp) +
                                     "@example.org>\r\n\r\nbody " + std::to_string(i) + "\r\n";
            ASSERT_EQ(NntpPostText(&poster, text.data(), text.size()), kPostAccepted)
                << i << " " << poster.GetErrorText();
        }
    }

    // The first batch the scan logged (-1 none) and whether it searched by date.
    static int64_t FirstBatch(const std::vector<std::string>& log, bool* located)
    {
        int64_t first = -1;
        *located = false;
        for (const std::string& line : log) {
            if (line.find("Locating first message since ") != std::string::npos)
                *located = true;
            long long a = 0, b = 0;
            if (first < 0 && (sscanf(line.c_str(), "NNTP: Getting headers for articles %lld to %lld", &a, &b) == 2 ||
                              sscanf(line.c_str(), "NNTP: Getting header for article %lld", &a) == 1))
                first = a;
        }
        return first;
    }

    MsgList m_list{5000, kMsgListTotalLimit};  // no consumer: room for the whole newsgroup
    TaskStatus m_status;
    std::unique_ptr<Nntp> m_task;
};

// A first scan fetches every article of the last days but the blocked
// sender's; the next fetches nothing; after new posts, exactly those.
TEST_F(ScanInnTest, FirstScanThenOnlyWhatIsNew)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    m_group = "vantle.scan.first";
    ASSERT_TRUE(TestPeers::NewGroup(m_group));
    BlockDb::AddSender("spam@blocked.example", false);
    Post("Ann <ann@example.org>", "one");
    Post("Spam <spam@blocked.example>", "blocked");
    Post("Bob <bob@example.org>", "two");
    Post("Ann <ann@example.org>", "three");
    sib* server = Server();

    EXPECT_EQ(Scan(server), kScanDone);
    std::map<int64_t, std::string> handed = Handed();
    std::vector<std::string> subjects;
    for (const auto& [n, s] : handed)
        subjects.push_back(s);
    EXPECT_EQ(subjects, (std::vector<std::string>{"one", "two", "three"})) << ::testing::PrintToString(TakeLogLines());
    mmoclass marks(server->id, kNewsgroup, 0);
    ASSERT_EQ(marks.mmoRead(server->id, kNewsgroup, 0), 1);
    EXPECT_EQ(marks.GetHigh(), 4);

    EXPECT_EQ(Scan(server), kScanDone);
    EXPECT_TRUE(Handed().empty());

    Post("Cy <cy@example.org>", "four");
    Post("Cy <cy@example.org>", "five");
    EXPECT_EQ(Scan(server), kScanDone);
    handed = Handed();
    subjects.clear();
    for (const auto& [n, s] : handed)
        subjects.push_back(s);
    EXPECT_EQ(subjects, (std::vector<std::string>{"four", "five"}));
}

// A start date eight days back on a newsgroup of 600 articles over 20
// days: the scan locates the first article since then by date and its first
// batch begins within 100 numbers of it; every article since is fetched.
TEST_F(ScanInnTest, StartDateOnADenseNewsgroupLocatesTheFirstArticle)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    m_group = "vantle.scan.dense";
    ASSERT_TRUE(TestPeers::NewGroup(m_group));
    sib* server = Server();
    const double now = GetUtcNow();
    const double first = now - 20 * 86400.0;
    constexpr int kArticles = 600;  // the posting takes about 50 ms an article
    const double since = now - 8 * 86400.0;
    int firstSince = 0;  // article number of the first article posted at or after since
    {
        Nntp poster(false, true, nullptr);
        ASSERT_EQ(poster.Connect(server), 0) << poster.GetErrorText();
        for (int i = 1; i <= kArticles; ++i) {
            const double posted = std::floor(first + (i - 1) * (20 * 86400.0 / kArticles));
            if (firstSince == 0 && posted >= since)
                firstSince = i;
            char date[64];
            FormatDate(date, "%a, %d %b %Y %H:%M:%S +0000", posted);
            const std::string text = "From: Dee <dee@example.org>\r\nNewsgroups: " + m_group + "\r\nSubject: dense " +
                                     std::to_string(i) + "\r\nDate: " + date + "\r\nMessage-ID: <dense" +
                                     std::to_string(i) + "." + std::to_string(static_cast<int64_t>(now)) +
                                     "@example.org>\r\n\r\nbody " + std::to_string(i) + "\r\n";
            ASSERT_EQ(NntpPostText(&poster, text.data(), text.size()), kPostAccepted)
                << i << " " << poster.GetErrorText() << "\n"
                << text;
        }
    }
    {
        mmoclass marks(server->id, kNewsgroup, 0);
        marks.SetStartDate(since);
        ASSERT_EQ(marks.mmoWrite(server->id, kNewsgroup, 0), 1);
    }
    TakeLogLines();
    EXPECT_EQ(Scan(server), kScanDone);
    const std::vector<std::string> log = TakeLogLines();
    bool located = false;
    int64_t batchStart = -1;
    for (const std::string& line : log) {
        if (line.find("Locating first message since ") != std::string::npos)
            located = true;
        long long a = 0, b = 0;
        if (batchStart < 0 && sscanf(line.c_str(), "NNTP: Getting headers for articles %lld to %lld", &a, &b) == 2)
            batchStart = a;
    }
    EXPECT_TRUE(located) << ::testing::PrintToString(log);
    EXPECT_LE(batchStart, firstSince);
    EXPECT_GE(batchStart, firstSince - 100);
    const std::map<int64_t, std::string> handed = Handed();
    ASSERT_FALSE(handed.empty());
    EXPECT_EQ(handed.begin()->first, firstSince);
    EXPECT_EQ(handed.rbegin()->first, kArticles);
    EXPECT_EQ(handed.size(), static_cast<size_t>(kArticles - firstSince + 1));
}

// Where scans start on the real server, from the marks a case leaves. A
// sparse newsgroup (50 articles after its high mark was set to 10,000) is
// never searched by date: with a start date its first batch is the last 500
// numbers, or goes on after a high mark at or above them. A newsgroup the
// server renumbered (the marks' high mark more than 10 above its high) starts
// again from the marks' header date and fetches exactly what is newer.
TEST_F(ScanInnTest, StartChoiceOnTheRealServer)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    constexpr double kDay = 86400.0;
    sib* server = Server();
    const double now = GetUtcNow();
    const std::string sparse = "vantle.scan.sparse";
    m_group = sparse;
    ASSERT_TRUE(TestPeers::NewGroup(sparse));
    ASSERT_TRUE(TestPeers::SetActiveHigh(TestPeer::Inn, sparse, 10000));
    PostDated(server, "sparse", 50, [now](int) { return now - 60; });
    const std::string renumbered = "vantle.scan.renumbered";
    m_group = renumbered;
    ASSERT_TRUE(TestPeers::NewGroup(renumbered));
    // Six articles four days old, then six one day old.
    PostDated(server, "renumbered", 12, [now](int i) { return now - (i <= 6 ? 4 : 1) * kDay; });
    constexpr int64_t kSparseHigh = 10050;

    const struct
    {
        const char* name;
        const std::string& group;
        int64_t high;                  // the marks' high mark; 0 none
        double startDaysAgo;           // the marks' start date; 0 none
        double headerDaysAgo;          // the marks' header date; 0 none
        int64_t firstBatch;            // where the first XOVER batch begins
        std::vector<int64_t> fetched;  // first and last article handed over, and how many
    } cases[] = {
        {"sparse with a start date: the last 500 numbers", sparse, 0, 3, 0, kSparseHigh - 499, {10001, 10050, 50}},
        {"sparse with a start date and a high mark above them",
         sparse,
         kSparseHigh - 300,
         3,
         0,
         kSparseHigh - 299,
         {10001, 10050, 50}},
        {"renumbered: again from the header date", renumbered, 500, 0, 2, 1, {7, 12, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_group = c.group;
        {
            mmoclass marks(server->id, kNewsgroup, 0);
            if (c.startDaysAgo > 0)
                marks.SetStartDate(now - c.startDaysAgo * kDay);
            if (c.headerDaysAgo > 0)
                marks.SetExpireDate(now - c.headerDaysAgo * kDay);
            if (c.high > 0) {
                marks.SetRange(1, c.high);
                marks.SetHigh(c.high);
            }
            ASSERT_EQ(marks.mmoWrite(server->id, kNewsgroup, 0), 1);
        }
        TakeLogLines();
        m_task.reset();
        FreeAllSessions();
        EXPECT_EQ(Scan(server), kScanDone);
        const std::vector<std::string> log = TakeLogLines();
        bool located = false;
        EXPECT_EQ(FirstBatch(log, &located), c.firstBatch) << ::testing::PrintToString(log);
        EXPECT_FALSE(located);
        const std::map<int64_t, std::string> handed = Handed();
        ASSERT_FALSE(handed.empty());
        EXPECT_EQ(handed.begin()->first, c.fetched[0]);
        EXPECT_EQ(handed.rbegin()->first, c.fetched[1]);
        EXPECT_EQ(static_cast<int64_t>(handed.size()), c.fetched[2]);
        mmoclass after(server->id, kNewsgroup, 0);
        ASSERT_EQ(after.mmoRead(server->id, kNewsgroup, 0), 1);
        EXPECT_EQ(after.GetHigh(), c.fetched[1]);
    }
}

// A newsgroup the server does not carry ends with result 4.
TEST_F(ScanInnTest, MissingNewsgroup)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    m_group = "vantle.scan.nonexistent";
    sib* server = Server();
    EXPECT_EQ(Scan(server), kScanNoNewsgroup);
}

}  // namespace
