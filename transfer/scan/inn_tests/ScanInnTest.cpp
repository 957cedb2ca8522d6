// Newsgroup scans against the real news server: what is fetched, what is
// skipped, and that a second scan fetches only what is new. These tests post
// and make newsgroups, so they run in an executable of their own with a news
// server set of their own.
#include <gtest/gtest.h>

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
#include "shell/newsgroups/NgTable.h"
#include "storage/Message.h"
#include "storage/mmoclass.h"
#include "transfer/MsgList.h"
#include "transfer/Nntp.h"
#include "transfer/SessionPool.h"
#include "transfer/scan/GleanorScan.h"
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

    MsgList m_list{1000, kMsgListTotalLimit};  // no consumer: room for the whole newsgroup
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

// A newsgroup the server does not carry ends with result 4.
TEST_F(ScanInnTest, MissingNewsgroup)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    m_group = "vantle.scan.nonexistent";
    sib* server = Server();
    EXPECT_EQ(Scan(server), kScanNoNewsgroup);
}

}  // namespace
