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
#include "download/HeaderDownload.h"
#include "download/Oig.h"
#include "download/OisSession.h"
#include "interest/igclass.h"
#include "interest/tests/IgFixture.h"
#include "interest/tests/InnPosting.h"
#include "storage/MsgBase.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/SessionPool.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"
#include "transfer/tests/FaultPeer.h"
#include "transfer/tests/TestPeers.h"

namespace {

// The newsgroup table as the sessions read it: one name.
class OneNewsgroup : public TransferHooks
{
public:
    bool GetNewsgroupName(int id, char* out, int size) override
    {
        if (id != kNewsgroup)
            return false;
        std::snprintf(out, static_cast<size_t>(size), "%s", name.c_str());
        return true;
    }
    static constexpr int kNewsgroup = 7;
    std::string name;
};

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
        if (HasFatalFailure())
            return;
        cfg.rescanMissingMessages = 0;
        cfg.sessionRetries = 1;
        InstallTransferHooks(&m_names);
        SetTransferWaitScale(0.001);
    }
    void TearDown() override
    {
        StopHeaderThread();
        if (m_context != nullptr)
            Oig::Destroy(m_context);
        m_context = nullptr;
        InstallTransferHooks(nullptr);
        SetTransferWaitScale(1.0);
        cfg.sessionRetries = 10;
        InnPosting<HeaderFixture>::TearDown();
    }

    // Posts count small articles through several connections at once (each
    // post waits for the server's answer).
    void Post(int count)
    {
        const int connections = count >= 80 ? 8 : 1;
        std::string command = "pids=''; for i in $(seq " + std::to_string(connections) + "); do perl '" +
                              std::string(VANTLE_SOURCE_DIR) + "/tools/testpeers/nntp-post.pl' " +
                              std::to_string(TestPeers::Port(TestPeer::Inn)) + " '' '' " + m_group + " " +
                              std::to_string(count / connections) + " > '" + Path("post") +
                              "'$i.log 2>&1 & pids=\"$pids $!\"; done; rc=0; for p in $pids; do wait $p || rc=1; "
                              "done; exit $rc";
        ASSERT_EQ(count % connections, 0);
        ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(Path("post1.log"));
    }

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
        m_context->headerWanted = count;
        m_context->headerRequestPending = 1;
        OisSession session(m_context);
        GetHeaders(&session, nullptr, count, false, false, false, 0);
        EXPECT_EQ(session.errorText[0], '\0') << session.errorText;
        EXPECT_EQ(m_context->headerRequestPending.load(), 0);
        ASSERT_TRUE(WaitFor([this] { return CountQueuedHeaders(m_context->GetId()) == 0; }));
    }

    std::string StatusText() const
    {
        char text[kTaskTextSize];
        m_context->GetStatus()->GetText(text, sizeof text);
        return text;
    }

    // The server's overview lines of the group, on a session of the test's
    // own (the pool keeps it until the fixture ends: the context's tasks
    // still point at theirs).
    std::vector<std::string> Overview()
    {
        NntpSession* nntp = SessionInGroup(m_server.get());
        EXPECT_EQ(nntp->CmdXover("1-", 0, 0), 0);
        std::vector<std::string> lines = nntp->GetReplyLines();
        nntp->Disconnect();
        return lines;
    }

    // A group of newsgroup name on the server at port, its context and the
    // header thread.
    void Bind(const std::string& name, int port)
    {
        m_group = name;
        m_names.name = name;
        auto group = std::make_unique<igclass>(0);
        group->InitNamed(name.c_str());
        group->newsgroupIndex = OneNewsgroup::kNewsgroup;
        ASSERT_TRUE(group->CreateFolder());
        m_igroup = igInsert(std::move(group));
        m_server = ServerRecord();
        m_server->port = port;
        m_context = new Oig;
        m_context->server = m_server.get();
        ASSERT_EQ(m_context->SetGroup(m_igroup), 0);
        StartHeaderThread();
    }

    OneNewsgroup m_names;
    std::unique_ptr<sib> m_server;
    igclass* m_igroup = nullptr;
    Oig* m_context = nullptr;
};

// Field n of an overview line.
std::string Field(const std::string& line, int n)
{
    size_t start = 0;
    for (int i = 0; i < n; ++i) {
        start = line.find('\t', start);
        if (start == std::string::npos)
            return "";
        ++start;
    }
    const size_t end = line.find('\t', start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST_F(HeaderInnTest, AGroupComesInWholeThenOnlyWhatIsNew)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("perl");
    const std::string name = "vantle.test.headers" + std::to_string(getpid());
    ASSERT_TRUE(TestPeers::NewGroup(name));
    ASSERT_NO_FATAL_FAILURE(Bind(name, TestPeers::Port(TestPeer::Inn)));
    ASSERT_NO_FATAL_FAILURE(Post(5000));

    ASSERT_NO_FATAL_FAILURE(Fetch(10000));
    EXPECT_EQ(StatusText(), "Finished getting 5000 message headers for " + m_group);
    MsgBase* base = m_context->base;
    ASSERT_EQ(base->CountRecords(), 5000);
    const std::vector<std::string> overview = Overview();
    ASSERT_EQ(overview.size(), 5000u);
    {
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
            if (HasFailure())
                break;
        }
        base->MbUnlock();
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
    m_igroup->SetLimitHeaders(1);
    ASSERT_NO_FATAL_FAILURE(Fetch(10000));
    EXPECT_EQ(base->CountRecords(), 5010);
    EXPECT_EQ(m_igroup->headerCountLimit, 0);
    EXPECT_EQ(StatusText(), "No new articles have been posted since last scan");
}

// A reply cut in the middle of the overview: the session reconnects and asks
// again from the first article it did not get, so every header is stored
// exactly once, and the group's last article ends at the range's end.
TEST_F(HeaderInnTest, ACutOverviewIsResumedWithoutLossOrRepeat)
{
    FaultPeer peer([](FaultConnection& c) {
        c.Send("200 fault peer ready\r\n");
        std::string line;
        while (c.ReadLine(&line)) {
            if (line.rfind("GROUP", 0) == 0) {
                c.Send("211 100 1 100 fault.group\r\n");
            } else if (line.rfind("XOVER ", 0) == 0) {
                const int64_t from = std::stoll(line.substr(6));
                const int64_t to = std::stoll(line.substr(line.find('-') + 1));
                // The first connection is cut after 40 lines.
                const int64_t last = c.Number() == 1 ? std::min<int64_t>(from + 39, to) : to;
                std::string reply = "224 overview follows\r\n";
                for (int64_t n = from; n <= last; ++n)
                    reply += std::to_string(n) + "\tpart " + std::to_string(n) +
                             "\ta@b.example\tMon, 05 Jan 2009 14:03:11 +0000\t<" + std::to_string(n) +
                             "@fault>\t\t100\t2\r\n";
                if (c.Number() == 1) {
                    c.Send(reply);
                    c.Reset();
                    return;
                }
                c.Send(reply + ".\r\n");
            } else {
                c.Send("200 ok\r\n");
            }
        }
    });
    ASSERT_TRUE(peer.IsListening());
    ASSERT_NO_FATAL_FAILURE(Bind("fault.group", peer.Port()));
    ASSERT_NO_FATAL_FAILURE(Fetch(1000));

    MsgBase* base = m_context->base;
    EXPECT_EQ(peer.Connections(), 2);
    EXPECT_EQ(base->CountRecords(), 100);
    EXPECT_EQ(m_igroup->lastArticle, 100);
    std::vector<int64_t> numbers;
    ASSERT_TRUE(base->MbLock("test"));
    base->Rewind();
    int32_t address = 0;
    while (base->ReadNext(&address))
        numbers.push_back(base->GetArticleNumber());
    base->MbUnlock();
    ASSERT_EQ(numbers.size(), 100u);
    for (size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], static_cast<int64_t>(i + 1));
    EXPECT_EQ(StatusText(), "Finished getting 100 message headers for fault.group");
}

}  // namespace
