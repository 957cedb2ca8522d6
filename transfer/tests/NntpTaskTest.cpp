// The news client task against a scripted peer: the list-line parsers,
// article requests (reply codes, refused arguments that send nothing),
// posting (dot-stuffing, long lines whole, refusals), MODE READER and the
// posting mark, the newsgroup-list downloads' ends (complete, aborted, cut
// off, refused) through recording transfer hooks, and the task list.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Dates.h"
#include "core/TaskStatus.h"
#include "transfer/Nntp.h"
#include "transfer/TransferHooks.h"
#include "transfer/tests/FaultPeer.h"
#include "transfer/tests/NntpSessionTestSupport.h"

namespace {

TEST(NntpLineParsers, GroupCount)
{
    struct Case
    {
        const char* line;
        int count;
    } cases[] = {
        {"alt.test 20 10 y", 11},
        {"alt.test 10 20 y", 0},  // high below low
        {"alt.test 10 10 y", 1},
        {"alt.test 0000000000 0000000001 y", 0},
        {"alt.test 20 10", 11},      // two blanks are enough
        {"alt.test 20", 0},          // fewer than two blanks
        {"alt.test", 0},             //
        {"", 0},                     //
        {"big 2147483647 0 y", -1},  // 2^31 does not fit
        {"big 2147483646 0 y", 2147483647},
        {"huge 9223372036854775807 -9223372036854775807 y", -1},  // no overflow on the way
        {"wrap 99999999999999999999999 1 y", -1},                 // saturated high
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseGroupCount(c.line), c.count) << c.line;
}

TEST(NntpLineParsers, OverviewField)
{
    const char* line = "123\tSubject here\tme@x\tdate\t<id@x>\t\t4567\t89";
    struct Case
    {
        int n;
        int size;
        const char* want;
    } cases[] = {
        {0, 50, "123"}, {1, 50, "Subject here"}, {1, 5, "Subj"}, {4, 50, "<id@x>"},
        {5, 50, ""},    {7, 50, "89"},           {8, 50, ""},    {-1, 50, ""},
    };
    for (const Case& c : cases) {
        char buffer[64] = "junk";
        ParseOverviewField(line, buffer, c.size, c.n);
        EXPECT_STREQ(buffer, c.want) << c.n;
    }
}

// Transfer hooks that record what a list download does with the table.
class RecordingHooks : public TransferHooks
{
public:
    struct Added
    {
        std::string name;
        uint32_t count;
        bool markNew;
    };
    void BeginNewsgroupList() override { calls.push_back("begin"); }
    void LockNewsgroupNames() override { calls.push_back("lock"); }
    int AddServerNewsgroup(const sib*, const char* name, uint32_t count, bool markNew) override
    {
        added.push_back({name, count, markNew});
        if (abortAt > 0 && static_cast<int>(added.size()) == abortAt && task != nullptr) {
            if (windowCancel != nullptr)
                windowCancel->store(true);
            else
                task->RequestAbort();
        }
        return 1;
    }
    void EndNewsgroupNames(const sib*, bool complete) override
    {
        calls.push_back(complete ? "end complete" : "end early");
    }

    std::vector<std::string> calls;
    std::vector<Added> added;
    int abortAt = 0;
    Nntp* task = nullptr;
    std::atomic<bool>* windowCancel = nullptr;  // the fetch window's Cancel, the task's abort source
};

class NntpTaskTest : public SessionFixture
{
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        cfg.suppressModeReader = 1;
        InstallTransferHooks(&m_hooks);
    }
    void TearDown() override
    {
        InstallTransferHooks(nullptr);
        m_task.reset();
        cfg.suppressModeReader = 0;
        GetGroupListStatus().Clear();
        SessionFixture::TearDown();
        FreeSibList();
    }
    // A server record for the peer, in the program's list (the posting mark
    // is kept there).
    sib* Server(const FaultPeer& peer)
    {
        sib* server = new sib;
        CopyServerText(server->address, "127.0.0.1");
        server->port = peer.Port();
        server->connectSpacing = 0;
        // Ids of their own: records stay until the sessions that name them are freed.
        server->id = m_nextId++;
        server->Append();
        return server;
    }
    Nntp* Task()
    {
        m_task = std::make_unique<Nntp>(true, false, nullptr);
        return m_task.get();
    }

    RecordingHooks m_hooks;
    std::unique_ptr<Nntp> m_task;
    int m_nextId = 0;
};

// Reads commands and answers each from replies (CR LF added) in order; then
// stays silent until the client leaves.
FaultPeer::Handler Answers(std::string greeting, std::vector<std::string> replies)
{
    return [greeting, replies](FaultConnection& c) {
        c.Send(greeting + "\r\n");
        std::string line;
        for (const std::string& reply : replies) {
            if (!c.ReadLine(&line))
                return;
            c.Send(reply + "\r\n");
        }
        c.Silence(10000);
    };
}

TEST_F(NntpTaskTest, RequestReplyCodes)
{
    struct Case
    {
        const char* reply;
        int result;
    } cases[] = {
        {"220 0 <a@b> article", 0},
        {"222 0 <a@b> body", 0},
        {"423 no such number", kRequestUnavailable},
        {"412 no group", kRequestNoArticle},
        {"430 no such article", kRequestNoArticle},
        {"400 going away", kRequestUnavailable},  // a refusal, never an article
        {"500 what?", kRequestUnavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        FaultPeer peer(Answers("200 ready", {c.reply}));
        Nntp* task = Task();
        ASSERT_EQ(task->Connect(Server(peer)), 0) << task->GetErrorText();
        EXPECT_EQ(NntpRequest(task->GetSession(), "ARTICLE", "<a@b>"), c.result);
        task->Release();
    }
}

// Arguments that would inject a command, or name another article once cut,
// fail as unavailable with the checker's text, and not one byte of them
// reaches the server.
TEST_F(NntpTaskTest, RequestRefusesArgumentsAndSendsNothingOfThem)
{
    FaultPeer peer(Answers("200 ready", {"430 no", "430 no"}));
    Nntp* task = Task();
    ASSERT_EQ(task->Connect(Server(peer)), 0) << task->GetErrorText();
    NntpSession* s = task->GetSession();
    const std::string tooLong = "<" + std::string(150, 'l') + "@x>";
    struct Case
    {
        const char* word;
        std::string article;
    } refused[] = {
        {"ARTICLE", "<evil@x>\r\nQUIT"},
        {"BODY", "<evil@x>\nQUIT"},
        {"HEAD", "12\r\nQUIT"},
        {"ARTICLE", "<sp ace@x>"},
        {"ARTICLE", tooLong},
        {"HEAD", "12x"},
        {"BODY", ""},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.article);
        EXPECT_EQ(NntpRequest(s, c.word, c.article.c_str()), kRequestUnavailable);
        EXPECT_STREQ(s->GetErrorText(), "Invalid article number or Message-ID");
    }
    // A Message-ID of 119 characters goes out whole; a number too.
    const std::string longest = "<" + std::string(115, 'm') + "@x>";
    ASSERT_EQ(longest.size(), 119u);
    EXPECT_EQ(NntpRequest(s, "ARTICLE", longest.c_str()), kRequestNoArticle);
    EXPECT_EQ(NntpRequest(s, "HEAD", "12345"), kRequestNoArticle);
    task->Release();
    const std::string received = peer.Received();
    EXPECT_EQ(received, "ARTICLE " + longest + "\r\nHEAD 12345\r\n");
    EXPECT_EQ(received.find("QUIT"), std::string::npos);
    EXPECT_EQ(received.find("evil"), std::string::npos);
}

// The poster's side of POST: every line received as sent on the wire.
struct PostCapture
{
    std::vector<std::string> lines;  // the body lines as they arrived (still stuffed)
    std::string postReply = "340 send it";
    std::string endReply = "240 article posted";
    bool dropInBody = false;

    FaultPeer::Handler Handler()
    {
        return [this](FaultConnection& c) {
            c.Send("200 ready\r\n");
            std::string line;
            if (!c.ReadLine(&line) || line != "POST")
                return;
            c.Send(postReply + "\r\n");
            if (postReply.compare(0, 3, "340") != 0)
                return (void)c.Silence(10000);
            while (c.ReadLine(&line)) {
                if (dropInBody) {
                    c.Reset();
                    return;
                }
                if (line == ".")
                    break;
                lines.push_back(line);
            }
            c.Send(endReply + "\r\n");
            c.Silence(10000);
        };
    }
};

void Progress(int64_t sent, int64_t size, void* context)
{
    static_cast<std::vector<std::pair<int64_t, int64_t>>*>(context)->push_back({sent, size});
}

TEST_F(NntpTaskTest, PostStuffsLeadingDotsAndSendsLongLinesWhole)
{
    PostCapture capture;
    FaultPeer peer(capture.Handler());
    Nntp* task = Task();
    ASSERT_EQ(task->Connect(Server(peer)), 0) << task->GetErrorText();
    const std::string longLine(10000, 'x');
    const std::string article = "Subject: dots\r\n\r\n.\r\n..\r\n..x\r\n.x\r\n" + longLine + "\nplain\r\nlast";
    std::vector<std::pair<int64_t, int64_t>> progress;
    ASSERT_EQ(NntpPostText(task, article.data(), article.size(), Progress, &progress), kPostAccepted)
        << task->GetErrorText();
    const std::vector<std::string> want = {"Subject: dots", "", "..", "...", "...x", "..x", longLine, "plain", "last"};
    EXPECT_EQ(capture.lines, want);
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress[progress.size() - 2].first, static_cast<int64_t>(article.size()));
    EXPECT_EQ(progress.back().first, -1);
    EXPECT_EQ(progress.back().second, static_cast<int64_t>(article.size()));
}

TEST_F(NntpTaskTest, PostRefusalsAndDrops)
{
    struct Case
    {
        const char* name;
        std::string postReply;
        std::string endReply;
        bool drop;
        int result;
        const char* error;
    } cases[] = {
        {"POST refused", "440 posting not allowed", "", false, kPostRefused, "440 posting not allowed"},
        {"article refused", "340 go", "441 no such group", false, kPostRefused, "Server rejected message"},
        {"dropped in the body", "340 go", "", true, kPostNetworkError, "Network Error posting message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PostCapture capture;
        capture.postReply = c.postReply;
        capture.endReply = c.endReply;
        capture.dropInBody = c.drop;
        FaultPeer peer(capture.Handler());
        Nntp* task = Task();
        ASSERT_EQ(task->Connect(Server(peer)), 0) << task->GetErrorText();
        std::string article = "Subject: x\r\n\r\n";
        // Enough lines that a drop is seen while the body is still going out.
        for (int i = 0; i < 2000; ++i)
            article += std::string(200, 'b') + "\r\n";
        EXPECT_EQ(NntpPostText(task, article.data(), article.size()), c.result);
        EXPECT_STREQ(task->GetErrorText(), c.error);
        task->Release();
    }
}

// MODE READER goes out unless suppressed; either way the greeting's posting
// permission is recorded, and the provider's quirk reply is noticed.
TEST_F(NntpTaskTest, ModeReaderAndThePostingMark)
{
    struct Case
    {
        bool suppress;
        const char* greeting;
        const char* modeReply;
        bool modeSent;
        int postingAllowed;
        int quirk;
    } cases[] = {
        {true, "201 no posting", nullptr, false, 0, 0},
        {true, "200 posting ok", nullptr, false, 1, 0},
        {false, "200 ready", "200 Reader Rabbit Was Gay here", true, 1, 1},
        {false, "200 ready", "201 reading only", true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.greeting + std::string(c.suppress ? " suppressed" : " sent"));
        cfg.suppressModeReader = c.suppress ? 1 : 0;
        FaultPeer peer(
            Answers(c.greeting, c.modeReply ? std::vector<std::string>{c.modeReply} : std::vector<std::string>{}));
        sib* server = Server(peer);
        server->postingAllowed = c.postingAllowed ? 0 : 1;
        Nntp* task = Task();
        ASSERT_EQ(task->Connect(server), 0) << task->GetErrorText();
        EXPECT_TRUE(task->IsConnected());
        EXPECT_EQ(task->ConnectedSibId(), server->id);
        task->Release();
        EXPECT_EQ(peer.Received().find("MODE READER") != std::string::npos, c.modeSent);
        EXPECT_EQ(server->postingAllowed, c.postingAllowed);
        EXPECT_EQ(server->noFirstArticleSearch, c.quirk);
    }
}

// A LIST server: names lines, then the end mark unless cut off.
FaultPeer::Handler ListServer(int names, bool end, const std::string& listReply = "215 list follows")
{
    return [names, end, listReply](FaultConnection& c) {
        c.Send("200 ready\r\n");
        std::string line;
        if (!c.ReadLine(&line) || line != "LIST")
            return;
        c.Send(listReply + "\r\n");
        if (listReply[0] != '2')
            return (void)c.Silence(10000);
        std::string reply;
        for (int i = 0; i < names; ++i) {
            reply += (i == 1 ? ".." : "") + std::string("vantle.list.g") + std::to_string(i) + " " +
                     std::to_string(100 + i) + " 100 y\r\n";
        }
        if (!c.Send(reply))
            return;
        if (!end) {
            c.Close();
            return;
        }
        c.Send(".\r\n");
        c.Silence(10000);
    };
}

TEST_F(NntpTaskTest, FullListEndsCompleteOnlyAtItsEndMark)
{
    struct Case
    {
        const char* name;
        int names;
        bool end;
        int abortAt;
        const char* listReply;
        int result;  // -1: any failure
        size_t added;
        const char* end_;
        const char* error;
    } cases[] = {
        {"complete", 1000, true, 0, "215 list follows", 0, 1000, "end complete", ""},
        {"aborted after 500", 1000, true, 500, "215 list follows", kIoStopped, 500, "end early",
         "User requested abort while getting newsgroups"},
        // Negative: the fetch window's Cancel, read through the abort source.
        {"cancelled in the window after 300", 1000, true, -300, "215 list follows", kIoStopped, 300, "end early",
         "User requested abort while getting newsgroups"},
        {"cut off", 700, false, 0, "215 list follows", -1, 700, "end early", nullptr},
        {"refused", 0, true, 0, "502 not for you", 1, 0, "end early", "502 not for you"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultPeer peer(ListServer(c.names, c.end, c.listReply));
        sib* server = Server(peer);
        server->lastNewGroupCheck = 1234.0;
        m_hooks = RecordingHooks();
        Nntp* task = Task();
        m_hooks.task = task;
        m_hooks.abortAt = c.abortAt < 0 ? -c.abortAt : c.abortAt;
        std::atomic<bool> windowCancel{false};
        if (c.abortAt < 0) {
            task->SetAbortSource(&windowCancel);
            m_hooks.windowCancel = &windowCancel;
        }
        const int result = GetGroupList(task, server, true);
        task->SetAbortSource(nullptr);
        if (c.result >= 0) {
            EXPECT_EQ(result, c.result);
        } else {
            EXPECT_NE(result, 0);
        }
        EXPECT_EQ(m_hooks.added.size(), c.added);
        EXPECT_EQ(m_hooks.calls, (std::vector<std::string>{"begin", c.end_}));
        const bool complete = std::string(c.end_) == "end complete";
        if (complete) {
            EXPECT_GT(server->lastNewGroupCheck, GetUtcNow() - 60);
        } else {
            EXPECT_EQ(server->lastNewGroupCheck, 1234.0);
        }
        if (c.error != nullptr) {
            EXPECT_STREQ(task->GetErrorText(), c.error);
        }
        EXPECT_FALSE(task->IsListBusy());
        char text[100];
        GetGroupListStatus().GetText(text, sizeof text);
        if (complete) {
            EXPECT_STREQ(text, "Got 1000 newsgroup names");
            EXPECT_EQ(GetGroupListStatus().GetState(), kTaskCompleted);
            ASSERT_GE(m_hooks.added.size(), 2u);
            EXPECT_EQ(m_hooks.added[1].name, ".vantle.list.g1");  // the doubled dot undone
            EXPECT_EQ(m_hooks.added[1].count, 2u);
            EXPECT_TRUE(m_hooks.added[0].markNew);
        } else {
            EXPECT_EQ(GetGroupListStatus().GetState(), kTaskIdle);
        }
        // The session went back to the pool, closed.
        EXPECT_EQ(task->GetSession(), nullptr);
    }
}

TEST_F(NntpTaskTest, NewNamesSinceTheLastCheck)
{
    struct Case
    {
        const char* reply;
        int result;
        size_t added;
        bool moved;
    } cases[] = {
        {"231 new groups follow", 0, 2, true},
        {"502 not allowed", 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        std::string command;
        FaultPeer peer([&](FaultConnection& conn) {
            conn.Send("200 ready\r\n");
            if (!conn.ReadLine(&command))
                return;
            conn.Send(std::string(c.reply) + "\r\n");
            if (c.reply[0] == '2')
                conn.Send("alt.new.one 5 1 y\r\nalt.new.two 0 1 m\r\n.\r\n");
            conn.Silence(10000);
        });
        sib* server = Server(peer);
        // 5 March 2026, 07:08:09 UTC.
        const double check = ParseCompactDate("20260305070809");
        server->lastNewGroupCheck = check;
        m_hooks = RecordingHooks();
        Nntp* task = Task();
        EXPECT_EQ(GetNewNamesThread(task, server), c.result) << task->GetErrorText();
        EXPECT_EQ(command, "NEWGROUPS 260305 070809 GMT");
        ASSERT_EQ(m_hooks.added.size(), c.added);
        if (c.added > 0) {
            EXPECT_EQ(m_hooks.added[0].name, "alt.new.one");
            EXPECT_EQ(m_hooks.added[0].count, 5u);
            EXPECT_TRUE(m_hooks.added[1].markNew);
            EXPECT_EQ(m_hooks.calls, (std::vector<std::string>{"lock", "end early"}));
        }
        if (c.moved) {
            EXPECT_GT(server->lastNewGroupCheck, check);
        } else {
            EXPECT_EQ(server->lastNewGroupCheck, check);
        }
    }
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every task is on the list from constructor to destructor; the report shows
// each; the shutdown gives the sessions back and empties the list.
TEST_F(NntpTaskTest, TaskListReportAndShutdown)
{
    FreeNntpTasks();
    ASSERT_EQ(CountNntpTasks(), 0);
    char path[] = "/tmp/nntp-report-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ReportNntp(path);
    EXPECT_EQ(ReadFile(path), "There are no NNTP connections.\n");

    FaultPeer peer(Answers("200 ready", {}));
    sib* server = Server(peer);
    {
        Nntp scanner(false, false, nullptr);
        EXPECT_EQ(CountNntpTasks(), 1);
        scanner.SetErrorText("last failure");
        scanner.SetBusy(1);
        ReportNntp(path);
        EXPECT_EQ(ReadFile(path), "Oig=0, Session=0, Active=0, Itime=0, Busy=1, Online=0, Err=last failure\n");
        Nntp* list = GetGroupListTask();
        EXPECT_EQ(GetGroupListTask(), list);
        EXPECT_TRUE(list->IsOnline());
        EXPECT_TRUE(GetPostingTask()->IsSend());
        EXPECT_EQ(CountNntpTasks(), 3);
        ASSERT_EQ(list->Connect(server), 0) << list->GetErrorText();
        NntpSession* session = list->GetSession();
        EXPECT_TRUE(session->IsActive());
        FreeNntpTasks();
        // The session went back to the pool (idle, still connected) and the
        // list is empty; the scanner's task is still its owner's.
        EXPECT_FALSE(session->IsActive());
        EXPECT_EQ(CountNntpTasks(), 0);
    }
    EXPECT_EQ(CountNntpTasks(), 0);
    unlink(path);
}

}  // namespace
