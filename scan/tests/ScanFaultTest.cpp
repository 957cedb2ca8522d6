// One newsgroup's scan against a scripted news peer, for what real servers do
// not do on demand: lines far longer than any article's, a stop in the middle
// of an article, refused date probes. The peer keeps every command, so a test
// can tell what was never sent.
#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Dates.h"
#include "core/ProgramFlags.h"
#include "core/TaskStatus.h"
#include "core/TextUtil.h"
#include "core/memalloc.h"
#include "download/OisSession.h"
#include "interest/tests/ScreeningFixture.h"
#include "newsgroups/NgTable.h"
#include "scan/GleanorInternal.h"
#include "scan/GleanorScan.h"
#include "storage/Message.h"
#include "storage/mmoclass.h"
#include "transfer/ArticleRangeSeam.h"
#include "transfer/MsgList.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/SessionPool.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"
#include "transfer/tests/FaultPeer.h"

namespace {

const double kPosted = DateTimeToSeconds(2026, 1, 5, 12, 0, 0);
std::atomic<double> g_clock{0};
double TestClock() { return g_clock.load(); }

struct Article
{
    int64_t number;
    std::string messageId;
    std::string body;  // lines ended by CR LF
};

// A news server for one newsgroup at a time, answering from its articles.
class NewsScript
{
public:
    std::map<std::string, std::vector<Article>> groups;
    bool refuseProbes = false;  // a single-number XOVER gets 503
    // Called instead of sending an article; false sends it as usual.
    std::function<bool(FaultConnection&, const Article&)> articleFault;
    // Called instead of sending a range's overview (its lines as they would
    // go); false sends it as usual.
    std::function<bool(FaultConnection&, const std::string&)> overviewFault;
    // The first range's end line waits (5 s at most) for the next command.
    bool holdFirstEnd = false;

    // The command that came while the first range's end line waited.
    std::string ReadBeforeEnd()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_beforeEnd;
    }

    std::vector<std::string> Commands()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_commands;
    }
    bool Saw(const std::string& prefix)
    {
        for (const std::string& c : Commands())
            if (c.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    static std::string Overview(const Article& a)
    {
        return std::to_string(a.number) + "\tpicture " + std::to_string(a.number) +
               ".jpg\tJo <jo@example.org>\tMon, 05 Jan 2026 12:00:00 +0000\t" + a.messageId + "\t\t" +
               std::to_string(a.body.size() + 200) + "\t10";
    }
    static std::string Text(const Article& a)
    {
        return "From: Jo <jo@example.org>\r\nSubject: picture " + std::to_string(a.number) +
               ".jpg\r\nMessage-ID: " + a.messageId + "\r\nDate: Mon, 05 Jan 2026 12:00:00 +0000\r\n\r\n" + a.body;
    }

    FaultPeer::Handler Handler()
    {
        return [this](FaultConnection& c) {
            c.Send("200 scripted news server\r\n");
            std::string group;
            std::string line;
            std::string queued;
            while (!queued.empty() || c.ReadLine(&line, 20000)) {
                if (!queued.empty())
                    line = std::move(queued), queued.clear();
                {
                    std::lock_guard<std::mutex> hold(m_lock);
                    m_commands.push_back(line);
                }
                const std::string word = line.substr(0, line.find(' '));
                const std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
                if (word == "MODE") {
                    c.Send("200 reader\r\n");
                } else if (word == "GROUP") {
                    auto found = groups.find(arg);
                    if (found == groups.end()) {
                        c.Send("411 no such group\r\n");
                        continue;
                    }
                    group = arg;
                    const auto& list = found->second;
                    const int64_t low = list.empty() ? 0 : list.front().number;
                    const int64_t high = list.empty() ? 0 : list.back().number;
                    c.Send("211 " + std::to_string(list.size()) + " " + std::to_string(low) + " " +
                           std::to_string(high) + " " + arg + "\r\n");
                } else if (word == "XOVER") {
                    const bool single = arg.find('-') == std::string::npos;
                    if (single && refuseProbes) {
                        c.Send("503 overview not available\r\n");
                        continue;
                    }
                    const int64_t from = std::strtoll(arg.c_str(), nullptr, 10);
                    const int64_t to = single ? from : std::strtoll(arg.c_str() + arg.find('-') + 1, nullptr, 10);
                    std::string reply;
                    for (const Article& a : groups[group])
                        if (a.number >= from && a.number <= to)
                            reply += Overview(a) + "\r\n";
                    if (!single && !reply.empty() && overviewFault && overviewFault(c, reply))
                        continue;
                    if (!single && holdFirstEnd && !reply.empty()) {
                        holdFirstEnd = false;
                        c.Send("224 overview\r\n" + reply);
                        const bool next = c.ReadLine(&queued, 5000);
                        {
                            std::lock_guard<std::mutex> hold(m_lock);
                            m_beforeEnd = next ? queued : "";
                        }
                        if (!next)
                            queued.clear();
                        c.Send(".\r\n");
                        continue;
                    }
                    c.Send(reply.empty() ? "420 no articles\r\n" : "224 overview\r\n" + reply + ".\r\n");
                } else if (word == "ARTICLE" || word == "HEAD" || word == "BODY") {
                    const int64_t n = std::strtoll(arg.c_str(), nullptr, 10);
                    const Article* article = nullptr;
                    for (const Article& a : groups[group])
                        if (a.number == n)
                            article = &a;
                    if (article == nullptr) {
                        c.Send("423 no such article\r\n");
                        continue;
                    }
                    if (articleFault && articleFault(c, *article))
                        continue;
                    c.Send("220 " + arg + " " + article->messageId + "\r\n" + Text(*article) + ".\r\n");
                } else if (word == "QUIT") {
                    c.Send("205 bye\r\n");
                    return;
                } else {
                    c.Send("500 what?\r\n");
                }
            }
        };
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_commands;
    std::string m_beforeEnd;
};

class ScanFaultTest : public screen_test::ScreeningFixture
{
protected:
    static constexpr int kNewsgroup = 5;
    static constexpr int kHeadersOnly = 8;  // its one group keeps headers only

    void SetUp() override
    {
        ScreeningFixture::SetUp();
        if (HasFatalFailure())
            return;
        g_clock.store(kPosted + 86400.0);
        SetUtcClockSource(TestClock);
        cfg.ioTimeoutSeconds = 10;
        cfg.serverConnectTries = 1;
        cfg.rescanMissingMessages = 0;
        cfg.showGroupInStatus = 1;
        InstallGleanorMsgList(&m_list);
        for (int id = kNewsgroup; id < kNewsgroup + 3; ++id)
            AddGroup(id);
        AddGroup(kHeadersOnly, [](igclass& g) { g.headersOnly = 1; });
    }
    void TearDown() override
    {
        m_task.reset();
        FreeAllSessions();
        InstallGleanorMsgList(nullptr);
        m_list.DelAllMessages();
        g_Stopping.store(false);
        SetUtcClockSource(nullptr);
        ScreeningFixture::TearDown();
    }

    sib* Server(const FaultPeer& peer)
    {
        sib* server = new sib;
        CopyString(server->address, "127.0.0.1", sizeof server->address);
        server->port = peer.Port();
        server->connectSpacing = 0;
        server->maxGleanor = 1;  // the scanning connection alone
        server->id = m_nextId++;
        server->Append();
        return server;
    }

    int Scan(sib* server, const char* name, int newsgroup = kNewsgroup)
    {
        if (m_task == nullptr) {
            m_task = std::make_unique<Nntp>(false, false, nullptr);
            m_task->SetTaskStatus(&m_status);
        }
        if (!m_task->IsConnected()) {
            EXPECT_EQ(m_task->Connect(server), 0) << m_task->GetErrorText();
        }
        NgEntry entry;
        entry.name = name;
        entry.index = newsgroup;
        return StartGleanorDownloads(m_task.get(), server, newsgroup, &entry);
    }

    // The articles handed to message processing: number -> text.
    std::map<int64_t, std::string> Handed()
    {
        std::map<int64_t, std::string> out;
        while (m_list.Count() > 0) {
            Message* m = m_list.GetMessage();
            if (m == nullptr)
                break;
            char* text = m->GetText(0);
            EXPECT_EQ(out.count(m->GetArticleNumber()), 0u) << "handed twice: " << m->GetArticleNumber();
            out[m->GetArticleNumber()] = text != nullptr ? text : "";
            memfree(text);
            MessageRelease(m);
        }
        return out;
    }

    int64_t HighMark(const sib* server)
    {
        mmoclass marks(server->id, kNewsgroup, 0);
        (void)marks.mmoRead(server->id, kNewsgroup, 0);
        return marks.GetHigh();
    }

    MsgList m_list{1000, kMsgListTotalLimit};  // no consumer: room for a whole newsgroup
    TaskStatus m_status;
    std::unique_ptr<Nntp> m_task;
    int m_nextId = 0;
};

std::vector<Article> Articles(int64_t first, int count)
{
    std::vector<Article> out;
    for (int i = 0; i < count; ++i) {
        const int64_t n = first + i;
        out.push_back({n, "<a" + std::to_string(n) + "@example.org>", "line one of " + std::to_string(n) + "\r\n"});
    }
    return out;
}

// A 3,000-character line arrives whole; a 2 MiB line gives that article up
// (not available) and the next article is fetched on a new connection. The
// peer never sees NEXT.
TEST_F(ScanFaultTest, LongLinesWholeOverlongLineSkipsOneArticle)
{
    NewsScript script;
    std::vector<Article> articles = Articles(1, 3);
    const std::string longLine(3000, 'x');
    articles[0].body = longLine + "\r\n..dot-stuffed\r\n";
    articles[1].body = std::string(2 << 20, 'y') + "\r\n";
    script.groups["test.faults"] = articles;
    FaultPeer peer(script.Handler());
    sib* server = Server(peer);

    EXPECT_EQ(Scan(server, "test.faults"), kScanDone);
    const std::map<int64_t, std::string> handed = Handed();
    ASSERT_EQ(handed.size(), 2u);
    ASSERT_TRUE(handed.count(1));
    EXPECT_NE(handed.at(1).find("\r\n\r\n" + longLine + "\r\n.dot-stuffed\r\n"), std::string::npos);
    EXPECT_TRUE(handed.count(3));
    EXPECT_EQ(peer.Connections(), 2);
    EXPECT_FALSE(script.Saw("NEXT"));
    EXPECT_EQ(HighMark(server), 3);
}

// A stop in the middle of an article: it is not handed over, and the marks
// go back below it so that the next scan fetches it.
TEST_F(ScanFaultTest, StopMidArticleLowersItsMark)
{
    NewsScript script;
    script.groups["test.faults"] = Articles(1, 3);
    script.articleFault = [](FaultConnection& c, const Article& a) {
        if (a.number != 2)
            return false;
        c.Send("220 2 " + a.messageId + "\r\nFrom: Jo <jo@example.org>\r\n");
        g_Stopping.store(true);
        c.Send("Subject: half\r\n");
        c.Silence(5000);
        return true;
    };
    FaultPeer peer(script.Handler());
    sib* server = Server(peer);

    const int result = Scan(server, "test.faults");
    EXPECT_NE(result, kScanDone);
    g_Stopping.store(false);  // the queue hands nothing out while stopping
    const std::map<int64_t, std::string> handed = Handed();
    EXPECT_TRUE(handed.count(1));
    EXPECT_FALSE(handed.count(2));
    EXPECT_EQ(HighMark(server), 1);
}

// Refused date probes hold date searches off on that server for two days:
// the next newsgroup makes none, one 48 hours later does.
TEST_F(ScanFaultTest, RefusedProbesHoldTheDateSearchOff)
{
    NewsScript script;
    script.refuseProbes = true;
    // 300 articles: a range wide enough for a date search.
    script.groups["test.first"] = Articles(1, 300);
    script.groups["test.second"] = Articles(1, 300);
    script.groups["test.third"] = Articles(1, 300);
    FaultPeer peer(script.Handler());
    sib* server = Server(peer);

    (void)Scan(server, "test.first");
    const auto probes = [&] {
        int n = 0;
        for (const std::string& c : script.Commands())
            if (c.rfind("XOVER ", 0) == 0 && c.find('-') == std::string::npos)
                ++n;
        return n;
    };
    EXPECT_EQ(probes(), 1);
    EXPECT_DOUBLE_EQ(server->firstArticleSearchFailed, g_clock.load());
    (void)Handed();

    (void)Scan(server, "test.second", kNewsgroup + 1);
    EXPECT_EQ(probes(), 1) << "no date search within two days of a refusal";
    (void)Handed();

    g_clock.store(g_clock.load() + 48 * 3600.0 + 60);
    (void)Scan(server, "test.third", kNewsgroup + 2);
    EXPECT_EQ(probes(), 2);
    EXPECT_FALSE(script.Saw("NEXT"));
    (void)Handed();
}

// A batch with no articles (the server answers 420) raises the high mark to
// the batch end and the scan goes on with the next batch.
TEST_F(ScanFaultTest, EmptyBatchRaisesTheHighMarkAndGoesOn)
{
    NewsScript script;
    std::vector<Article> articles = Articles(1, 3);
    for (const Article& a : Articles(500, 3))
        articles.push_back(a);
    script.groups["test.gaps"] = articles;
    FaultPeer peer(script.Handler());
    sib* server = Server(peer);
    server->connectionType = kSibAutoDialUp;  // batches of 200

    EXPECT_EQ(Scan(server, "test.gaps"), kScanDone);
    const std::map<int64_t, std::string> handed = Handed();
    std::vector<int64_t> numbers;
    for (const auto& [n, text] : handed)
        numbers.push_back(n);
    EXPECT_EQ(numbers, (std::vector<int64_t>{1, 2, 3, 500, 501, 502}));
    int batches = 0;  // one of them in the gap, answered 420
    for (const std::string& c : script.Commands())
        if (c.rfind("XOVER ", 0) == 0 && c.find('-') != std::string::npos)
            ++batches;
    EXPECT_EQ(batches, 3);
    EXPECT_EQ(HighMark(server), 502);
}

// The scanner's checks say stop once two articles were handed over.
class StopAfterTwoHooks : public TransferHooks
{
public:
    explicit StopAfterTwoHooks(MsgList& list) : m_list(list) {}
    bool ScanServerMayContinue(const sib*) override { return !armed.load() || m_list.Count() < 2; }
    std::atomic<bool> armed{true};

private:
    MsgList& m_list;
};

// The next range is asked for before the current reply has ended. A stop
// while its reply is still unread (the scanning connection fetching
// meanwhile) leaves nothing on the connection: the next scan on it enters
// the newsgroup and fetches every other article exactly once.
TEST_F(ScanFaultTest, NextRangeAskedAheadAndNoReplyLeftUnread)
{
    NewsScript script;
    script.groups["test.ahead"] = Articles(1, 300);
    script.holdFirstEnd = true;
    FaultPeer peer(script.Handler());
    sib* server = Server(peer);
    server->connectionType = kSibAutoDialUp;  // batches of 200
    StopAfterTwoHooks hooks(m_list);
    InstallTransferHooks(&hooks);

    EXPECT_EQ(Scan(server, "test.ahead"), kScanStopped);
    std::vector<std::string> ranges;
    for (const std::string& c : script.Commands())
        if (c.rfind("XOVER ", 0) == 0 && c.find('-') != std::string::npos)
            ranges.push_back(c);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(script.ReadBeforeEnd(), ranges[1]);
    hooks.armed.store(false);
    const std::map<int64_t, std::string> first = Handed();
    EXPECT_EQ(first.size(), 2u);

    EXPECT_EQ(Scan(server, "test.ahead"), kScanDone);
    InstallTransferHooks(nullptr);
    std::map<int64_t, std::string> handed = Handed();
    for (const auto& [n, text] : first)
        EXPECT_TRUE(handed.emplace(n, text).second) << "handed twice: " << n;
    ASSERT_EQ(handed.size(), 300u);
    EXPECT_EQ(handed.begin()->first, 1);
    EXPECT_EQ(handed.rbegin()->first, 300);
    EXPECT_EQ(peer.Connections(), 1);
    EXPECT_EQ(HighMark(server), 300);
}

// The connection is cut in the middle of an article: the scan reconnects,
// enters the newsgroup again and every article arrives exactly once.
TEST_F(ScanFaultTest, CutMidArticleReconnectsAndFetchesEachOnce)
{
    NewsScript script;
    script.groups["test.faults"] = Articles(1, 3);
    std::atomic<int> cuts{0};
    script.articleFault = [&cuts](FaultConnection& c, const Article& a) {
        if (a.number != 2 || cuts.fetch_add(1) > 0)
            return false;
        c.Send("220 2 " + a.messageId + "\r\nFrom: Jo <jo@example.org>\r\n");
        c.Reset();
        return true;
    };
    FaultPeer peer(script.Handler());
    sib* server = Server(peer);
    SetTransferWaitScale(0.001);  // the pause before reconnecting

    EXPECT_EQ(Scan(server, "test.faults"), kScanDone);
    SetTransferWaitScale(1);
    const std::map<int64_t, std::string> handed = Handed();
    std::vector<int64_t> numbers;
    for (const auto& [n, text] : handed)
        numbers.push_back(n);
    EXPECT_EQ(numbers, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_NE(handed.at(2).find("line one of 2"), std::string::npos);
    EXPECT_EQ(peer.Connections(), 2);
    EXPECT_EQ(HighMark(server), 3);
}

// The connection breaks in the middle of an overview listing: the scan
// reports the lost connection with nothing handed on and the marks where they
// were, so the server scan's retry on a new connection asks for the same
// range again and fetches every article once.
TEST_F(ScanFaultTest, CutMidOverviewLeavesTheMarksForTheRetry)
{
    NewsScript script;
    script.groups["test.faults"] = Articles(1, 3);
    std::atomic<int> listings{0};
    script.overviewFault = [&listings](FaultConnection& c, const std::string& lines) {
        if (listings.fetch_add(1) > 0)
            return false;
        // One whole line and the start of the next, then the cut.
        const size_t firstEnd = lines.find('\n') + 1;
        c.Send("224 overview\r\n" + lines.substr(0, firstEnd) + lines.substr(firstEnd, 7));
        c.Reset();
        return true;
    };
    FaultPeer peer(script.Handler());
    sib* server = Server(peer);

    EXPECT_EQ(Scan(server, "test.faults"), -1);
    EXPECT_TRUE(Handed().empty());
    EXPECT_EQ(HighMark(server), 0);

    EXPECT_EQ(Scan(server, "test.faults"), kScanDone);  // connects again first
    const std::map<int64_t, std::string> handed = Handed();
    std::vector<int64_t> numbers;
    for (const auto& [n, text] : handed)
        numbers.push_back(n);
    EXPECT_EQ(numbers, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(listings.load(), 2);
    EXPECT_EQ(peer.Connections(), 2);
    EXPECT_EQ(HighMark(server), 3);
}

// With "Rescan missing messages" on, an article the server could not give
// stays wanted: the next scan asks for it alone.
TEST_F(ScanFaultTest, RescanFetchesOnlyTheMissingArticle)
{
    cfg.rescanMissingMessages = 1;
    NewsScript script;
    script.groups["test.faults"] = Articles(1, 5);
    std::atomic<bool> missing{true};
    script.articleFault = [&missing](FaultConnection& c, const Article& a) {
        if (a.number != 3 || !missing.load())
            return false;
        c.Send("423 not now\r\n");
        return true;
    };
    FaultPeer peer(script.Handler());
    sib* server = Server(peer);

    EXPECT_EQ(Scan(server, "test.faults"), kScanDone);
    std::vector<int64_t> numbers;
    for (const auto& [n, text] : Handed())
        numbers.push_back(n);
    EXPECT_EQ(numbers, (std::vector<int64_t>{1, 2, 4, 5}));

    missing.store(false);
    EXPECT_EQ(Scan(server, "test.faults"), kScanDone);
    numbers.clear();
    for (const auto& [n, text] : Handed())
        numbers.push_back(n);
    EXPECT_EQ(numbers, (std::vector<int64_t>{3}));
    cfg.rescanMissingMessages = 0;
}

// Records the ranges the scan reports.
class RecordingRanges : public ArticleRangeSeam
{
public:
    void Update(int32_t server, int32_t newsgroup, int64_t low, int64_t high, int64_t count) override
    {
        updates.push_back({server, newsgroup, low, high, count});
    }
    std::vector<std::vector<int64_t>> updates;
};

// A newsgroup whose groups keep headers only: the overview lines go to message
// processing as header-only messages, no article is requested, and the
// server's range is recorded for the message list. A newsgroup whose groups
// want bodies records no range.
TEST_F(ScanFaultTest, HeadersOnlyHandsHeadersAndRecordsTheRange)
{
    NewsScript script;
    script.groups["test.headers"] = Articles(11, 3);
    script.groups["test.faults"] = Articles(1, 2);
    FaultPeer peer(script.Handler());
    sib* server = Server(peer);
    RecordingRanges ranges;
    InstallArticleRangeSeam(&ranges);

    EXPECT_EQ(Scan(server, "test.headers", kHeadersOnly), kScanDone);
    EXPECT_EQ(m_list.FullCount(), 0);
    std::vector<int64_t> numbers;
    for (const auto& [n, text] : Handed()) {
        numbers.push_back(n);
        EXPECT_NE(text.find("Message-ID: <a" + std::to_string(n) + "@example.org>\r\n"), std::string::npos);
    }
    EXPECT_EQ(numbers, (std::vector<int64_t>{11, 12, 13}));
    EXPECT_FALSE(script.Saw("ARTICLE"));
    EXPECT_FALSE(script.Saw("HEAD"));

    EXPECT_EQ(Scan(server, "test.faults"), kScanDone);
    (void)Handed();
    InstallArticleRangeSeam(nullptr);
    EXPECT_EQ(ranges.updates, (std::vector<std::vector<int64_t>>{{server->id, kHeadersOnly, 11, 13, 3}}));
}

// Online work waiting for the server: scanner slots are refused.
class OnlineWaitingHooks : public TransferHooks
{
public:
    OnlineSendCounts OnlineSendCensus(const sib*) override
    {
        OnlineSendCounts counts;
        counts.onlineWaiting = 1;
        return counts;
    }
    int CountGleanorSessions(const sib*) override { return 0; }
};

// A worker gives back its slot and its connection only when it took them: a
// refused claim or a connection that cannot be had leaves the server's
// counts as they were, and the requests go back to the queue.
TEST_F(ScanFaultTest, WorkerGivesBackOnlyWhatItTook)
{
    struct Case
    {
        const char* name;
        bool onlineWaiting;  // the claim is refused
        bool peerUp;         // else the connection fails
        int gleanorAfter;
    } cases[] = {
        {"RefusedClaim", true, true, 1},
        {"NoConnection", false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewsScript script;
        script.groups["test.faults"] = Articles(1, 3);
        auto peer = std::make_unique<FaultPeer>(script.Handler());
        sib* server = Server(*peer);
        server->maxGleanor = 3;
        server->maxTotal = 4;
        if (!c.peerUp)
            peer.reset();  // the port is closed now
        OnlineWaitingHooks hooks;
        if (c.onlineWaiting)
            InstallTransferHooks(&hooks);
        server->AdjustGleanorCount(1);  // the scanning connection's own slot
        mmoclass marks(server->id, kNewsgroup, 0);
        const std::string line = NewsScript::Overview(Articles(1, 1)[0]);
        QueueScanDownload(server, nullptr, kNewsgroup, line.c_str(), 100, "test.faults", false, true, false, 1, &marks,
                          1, 1, false);
        ScanControl control;
        control.server = server;
        control.running.store(1);
        news_WorkerThread(&control);
        InstallTransferHooks(nullptr);
        EXPECT_EQ(server->GetGleanorCount(), c.gleanorAfter);
        EXPECT_EQ(CountScanWorkerConnections(), 0);
        EXPECT_EQ(control.running.load(), 0);
        EXPECT_EQ(CountScanQueue(server), 1) << "the request went back";
        EmptyScanQueue(server);
        server->AdjustGleanorCount(-1);
    }
}

}  // namespace
