// Header downloads from the transfer tests' INN: a group of 5,000 articles
// comes into the group's base equal to the server's overview; later fetches
// store only what is new, and with the marks on a repeat stores nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/TaskStatus.h"
#include "core/cfgclass.h"
#include "core/tests/OutsideTools.h"
#include "interest/igclass.h"
#include "interest/tests/IgFixture.h"
#include "interest/tests/InnPosting.h"
#include "storage/MsgBase.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/SessionPool.h"
#include "transfer/download/HeaderDownload.h"
#include "transfer/download/Oig.h"
#include "transfer/download/OisSession.h"
#include "transfer/sib.h"
#include "transfer/tests/FaultPeer.h"
#include "transfer/tests/TestPeers.h"

namespace {

// Runs GetHeaders as a connection thread would, against a real news server and against a scripted
// peer that breaks off its reply, and compares the group's message base with what the server sent.
// Each test first needs a group, a server record, a context bound to both and a running header
// thread; StartGroup sets these up for the real server, and the cut-reply test does it by hand.
// GetHeaders only queues lines, so results are read after the context's queue has drained, and the
// base is read under MbLock. The tests share the context, so a later fetch sees the records and
// last article number of the earlier ones.
class HeaderFixture : public ig_test::IgFixture
{
protected:
    std::string ReadText(const std::string& path) const { return config_test::ReadText(path); }
};

class HeaderInnTest : public InnPosting<HeaderFixture>
{
protected:
    void SetUp() override
    {
        InnPosting<HeaderFixture>::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so it has to be looked
        // for here before going on.
        if (HasFatalFailure())
            return;
        cfg.rescanMissingMessages = 0;
    }
    void TearDown() override
    {
        // The header thread is stopped before the context goes, because it stores lines on behalf
        // of that context.
        StopHeaderThread();
        if (m_context != nullptr)
            Oig::Destroy(m_context);
        m_context = nullptr;
        InnPosting<HeaderFixture>::TearDown();
    }

    // Posts count small articles through several connections at once (each
    // post waits for the server's answer).
    void Post(int count)
    {
        // Large posts are split: 5000 articles go out as 8 connections of 625 each, while 10 go
        // through a single one.
        const int connections = count >= 80 ? 8 : 1;
        // Each poster runs in the background and is waited for by its own process id. A bare wait
        // would answer 0 even if a poster had failed; this way one failure makes the whole command
        // fail.
        std::string command = "pids=''; for i in $(seq " + std::to_string(connections) + "); do perl '" +
                              std::string(VANTLE_SOURCE_DIR) + "/tools/testpeers/nntp-post.pl' " +
                              std::to_string(TestPeers::Port(TestPeer::Inn)) + " '' '' " + m_group + " " +
                              std::to_string(count / connections) + " > '" + Path("post") +
                              "'$i.log 2>&1 & pids=\"$pids $!\"; done; rc=0; for p in $pids; do wait $p || rc=1; "
                              "done; exit $rc";
        // A remainder would be lost in the division above, and the tests would then expect more
        // articles than were posted.
        ASSERT_EQ(count % connections, 0);
        ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(Path("post1.log"));
    }

    // The condition is tested before the first sleep, then every 10 ms. After about 60 seconds the
    // answer is false, so a hung header thread fails the test instead of blocking it.
    static bool WaitFor(const std::function<bool()>& condition)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // One header request of up to count headers, run as the connection
    // thread runs it, then waited for until the header thread ended the batch.
    void Fetch(int count)
    {
        Nntp task(true, false, m_context);
        NntpSession* nntp = SessionInGroup(m_server.get());
        ASSERT_NE(nntp, nullptr);
        task.SetSession(nntp);
        int64_t articles = 0, low = 0, high = 0;
        // The numbers come from the GROUP reply of this connection and are copied to the context,
        // where a request finds the range the server offers.
        ASSERT_TRUE(nntp->GetGroupNumbers(&articles, &low, &high));
        m_context->low = low;
        m_context->high = high;
        m_context->count = articles;
        m_context->headerWanted = count;
        m_context->headerRequestPending = 1;
        OisSession session(m_context);
        session.server = m_server.get();
        session.task = &task;
        GetHeaders(&session, nullptr, count, false, false, false, 0);
        // The session's destructor deletes whatever task it still holds, and this one lives on the
        // stack.
        session.task = nullptr;
        // GetHeaders returns while its lines may still wait in the queue; record counts and the
        // status text are final only after the header thread has worked them off.
        ASSERT_TRUE(WaitFor([this] { return CountQueuedHeaders(m_context->GetId()) == 0; }));
        // Detached before the sessions are freed, since the task itself lives until the end of
        // this function and must not keep a pointer to a freed session.
        task.SetSession(nullptr);
        FreeAllSessions();
    }

    std::string StatusText() const
    {
        char text[kTaskTextSize];
        m_context->GetStatus()->GetText(text, sizeof text);
        return text;
    }

    // The server's overview lines of the group.
    std::vector<std::string> Overview()
    {
        NntpSession* nntp = SessionInGroup(m_server.get());
        EXPECT_EQ(nntp->CmdXover("1-", 0, 0), 0);
        std::vector<std::string> lines = nntp->GetReplyLines();
        // The reply lines were copied above because the session holding them is freed here.
        FreeAllSessions();
        return lines;
    }

    void StartGroup()
    {
        // The process id keeps the newsgroup apart from one that another run left on the same
        // server.
        m_group = "vantle.test.headers" + std::to_string(getpid());
        ASSERT_TRUE(TestPeers::NewGroup(m_group));
        auto group = std::make_unique<igclass>(0);
        group->InitNamed(m_group.c_str());
        ASSERT_TRUE(group->CreateFolder());
        m_igroup = igInsert(std::move(group));
        m_server = ServerRecord();
        m_context = new Oig;
        ASSERT_EQ(m_context->SetGroup(m_igroup), 0);
        m_context->server = m_server.get();
        // Started last, when the group and context it works for are complete.
        StartHeaderThread();
    }

    std::unique_ptr<sib> m_server;
    igclass* m_igroup = nullptr;
    // Destroyed by hand in TearDown; the group itself was handed over to igInsert.
    Oig* m_context = nullptr;
};

// Field n of an overview line.
std::string Field(const std::string& line, int n)
{
    size_t start = 0;
    // Skips n tabs. For "7<tab>Hello<tab>a@b" and n = 1, start moves to 2 and the next tab is at
    // 7, so the answer is the five characters "Hello". A line with too few tabs gives an empty
    // string.
    for (int i = 0; i < n; ++i) {
        start = line.find('\t', start);
        if (start == std::string::npos)
            return "";
        ++start;
    }
    const size_t end = line.find('\t', start);
    // The last field has no tab behind it and runs to the end of the line.
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST_F(HeaderInnTest, AGroupComesInWholeThenOnlyWhatIsNew)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("perl");
    ASSERT_NO_FATAL_FAILURE(StartGroup());
    ASSERT_NO_FATAL_FAILURE(Post(5000));

    // The limit of 10000 lies above the 5000 articles posted, so it doesn't cut the batch.
    ASSERT_NO_FATAL_FAILURE(Fetch(10000));
    EXPECT_EQ(StatusText(), "Finished getting 5000 message headers for " + m_group);
    MsgBase* base = m_context->base;
    ASSERT_EQ(base->CountRecords(), 5000);
    const std::vector<std::string> overview = Overview();
    ASSERT_EQ(overview.size(), 5000u);
    {
        // The header thread writes records under this same lock, so the walk holds it from Rewind
        // to the last read.
        ASSERT_TRUE(base->MbLock("test"));
        base->Rewind();
        int32_t address = 0;
        size_t i = 0;
        char text[kMbReferencesSize];
        while (base->ReadNext(&address) && i < overview.size()) {
            const std::string& line = overview[i++];
            SCOPED_TRACE(line);
            EXPECT_EQ(base->GetArticleNumber(), std::stoll(Field(line, 0)));
            base->GetSubject(text);
            EXPECT_EQ(std::string(text), Field(line, 1));
            base->GetMessageId(text);
            EXPECT_EQ(std::string(text), Field(line, 4));
            EXPECT_EQ(base->GetBytes(), std::stoi(Field(line, 6)));
            EXPECT_EQ(base->GetLines(), std::stoi(Field(line, 7)));
            // One differing record usually shifts all those after it, so the loop stops at the
            // first instead of reporting thousands.
            if (HasFailure())
                break;
        }
        base->MbUnlock();
        // Catches a walk that ended early, which the comparisons inside the loop can't notice.
        EXPECT_EQ(i, overview.size());
    }
    EXPECT_EQ(m_igroup->lastArticle, std::stoll(Field(overview.back(), 0)));

    // Ten more: exactly those ten, here with the marks on.
    ASSERT_NO_FATAL_FAILURE(Post(10));
    cfg.rescanMissingMessages = 1;
    ASSERT_NO_FATAL_FAILURE(Fetch(10000));
    EXPECT_EQ(base->CountRecords(), 5010);
    EXPECT_EQ(StatusText(), "Finished getting 10 message headers for " + m_group);

    // A repeat with the marks finds nothing missing.
    ASSERT_NO_FATAL_FAILURE(Fetch(10000));
    EXPECT_EQ(base->CountRecords(), 5010);
    EXPECT_EQ(StatusText(), "No new articles have been posted since last scan");

    // Without the marks, a group whose last article is the server's high end
    // fetches nothing and switches the header-count limit off.
    cfg.rescanMissingMessages = 0;
    // Set to 1 first, so that the 0 expected below can only come from the fetch.
    m_igroup->SetLimitHeaders(1);
    ASSERT_NO_FATAL_FAILURE(Fetch(10000));
    EXPECT_EQ(base->CountRecords(), 5010);
    EXPECT_EQ(m_igroup->headerCountLimit, 0);
    EXPECT_EQ(StatusText(), "No new articles have been posted since last scan");
}

// A reply cut in the middle of the overview: every line that came is stored
// once, and the group's last article never passes the last one stored, so
// the next fetch asks for the rest.
TEST_F(HeaderInnTest, ACutOverviewLosesNoHeader)
{
    // The script announces articles 1 to 100 but sends overview lines for 1 to 40 only. It then
    // resets the connection without the closing dot line, so the client can't take the reply as
    // complete. Other commands get a plain 200, which is enough to get through connecting.
    FaultPeer peer([](FaultConnection& c) {
        c.Send("200 fault peer ready\r\n");
        std::string line;
        while (c.ReadLine(&line)) {
            if (line.rfind("GROUP", 0) == 0) {
                c.Send("211 100 1 100 fault.group\r\n");
            } else if (line.rfind("XOVER", 0) == 0) {
                std::string reply = "224 overview follows\r\n";
                for (int n = 1; n <= 40; ++n)
                    reply += std::to_string(n) + "\tpart " + std::to_string(n) +
                             "\ta@b.example\tMon, 05 Jan 2009 14:03:11 +0000\t<" + std::to_string(n) +
                             "@fault>\t\t100\t2\r\n";
                c.Send(reply);
                c.Reset();
                return;
            } else {
                c.Send("200 ok\r\n");
            }
        }
    });
    ASSERT_TRUE(peer.IsListening());
    m_group = "fault.group";
    auto group = std::make_unique<igclass>(0);
    group->InitNamed(m_group.c_str());
    ASSERT_TRUE(group->CreateFolder());
    m_igroup = igInsert(std::move(group));
    m_server = ServerRecord();
    // The record made by ServerRecord is pointed at the scripted peer instead of the real server.
    m_server->port = peer.Port();
    m_context = new Oig;
    ASSERT_EQ(m_context->SetGroup(m_igroup), 0);
    m_context->server = m_server.get();
    StartHeaderThread();

    Nntp task(true, false, m_context);
    NntpSession* nntp = AllocateSession(m_server.get(), nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(nntp->Connect_NNTP1(), kConnectOk) << nntp->GetErrorText();
    ASSERT_EQ(nntp->CmdGroup(m_group.c_str()), 0);
    task.SetSession(nntp);
    m_context->low = 1;
    m_context->high = 100;
    m_context->count = 100;
    // More than the 100 articles announced, so the limit doesn't shorten the range.
    m_context->headerWanted = 1000;
    OisSession session(m_context);
    session.server = m_server.get();
    session.task = &task;
    GetHeaders(&session, nullptr, 1000, false, false, false, 0);
    session.task = nullptr;
    ASSERT_TRUE(WaitFor([this] { return CountQueuedHeaders(m_context->GetId()) == 0; }));
    task.SetSession(nullptr);
    FreeAllSessions();

    MsgBase* base = m_context->base;
    EXPECT_EQ(base->CountRecords(), 40);
    // A value of 100 would make the next fetch start at 101 and lose 41 to 100 for good.
    EXPECT_EQ(m_igroup->lastArticle, 40) << "not the range end 100";
    std::vector<int64_t> numbers;
    ASSERT_TRUE(base->MbLock("test"));
    base->Rewind();
    int32_t address = 0;
    while (base->ReadNext(&address))
        numbers.push_back(base->GetArticleNumber());
    base->MbUnlock();
    // Together with the count of 40 this proves that each of 1 to 40 is there once and in order.
    for (size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], static_cast<int64_t>(i + 1));
}

}  // namespace
