// Article downloads from the transfer tests' news server: a text article with
// dot lines and a 10,000-character line posted by the program and fetched
// back, and a UU post by uuenview decoded into the original file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/tests/OutsideTools.h"
#include "decoding/tests/DecodeTestSupport.h"
#include "download/Dispatcher.h"
#include "download/tests/ArticleTestSupport.h"
#include "interest/tests/InnPosting.h"
#include "transfer/tests/TestPeers.h"

namespace article_test {
namespace {

// The fixture puts the posting helpers of InnPosting on top of ArticleFixture, so one test can
// post to the running news server and fetch the article back through the download code. Each test
// asks OwnGroup for a new newsgroup, which makes its post article number 1 there. Two tests drive
// a session directly; the last one queues a block and lets the dispatcher do the work.
class ArticleInnTest : public InnPosting<ArticleFixture>
{
protected:
    void SetUp() override
    {
        InnPosting<ArticleFixture>::SetUp();
        cfg.suppressModeReader = 0;
    }
    void TearDown() override
    {
        // Runs before the base class's teardown, the reverse of SetUp, so the sessions are dropped
        // while the fixture they were made in still stands.
        DropSessions();
        InnPosting<ArticleFixture>::TearDown();
    }

    // A newsgroup of this test's own on the news server.
    std::string OwnGroup(const char* stem)
    {
        // Shared by all tests of the process, while the process id separates concurrent runs. The
        // "x" keeps the two numbers apart: without it, pid 12 with serial 34 and pid 123 with
        // serial 4 would both end in 1234.
        static std::atomic<int> serial{0};
        m_group = std::string("vantle.test.article.") + stem + std::to_string(getpid()) + "x" +
                  std::to_string(serial.fetch_add(1));
        // EXPECT, because an ASSERT cannot be used in a function that returns a value; after a
        // failure the test goes on with the name.
        EXPECT_TRUE(TestPeers::NewGroup(m_group));
        return m_group;
    }

    sib* Inn() { return Server(TestPeers::Port(TestPeer::Inn)); }
};

// The body of an article: everything after its first empty line.
std::string BodyOf(const std::string& article)
{
    // For "A: b\r\n\r\nhi" the match is at 4 and the body starts at 8. Without an empty line the
    // result is empty, which fails any comparison with a real body.
    const size_t at = article.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : article.substr(at + 4);
}

TEST_F(ArticleInnTest, TextWithDotLinesAndALongLineComesBackWhole)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    const std::string newsgroup = OwnGroup("text");
    // A news server refuses a Message-ID it already holds, so the process id keeps repeated runs
    // from colliding.
    const std::string id = "<dots-" + std::to_string(getpid()) + "@vantle.test>";
    const std::string longLine(10000, 'L');
    const std::string body = Crlf({"First line", ".", "..", "..x", ".x", longLine, "x.", "", "Last line"});
    // The empty last entry becomes the blank line that ends the header. The dots are not doubled
    // here: the text is handed over as it should come back.
    const std::string posted =
        Crlf({"From: Jo <jo@example.org>", "Newsgroups: " + newsgroup, "Subject: Dot lines", "Message-ID: " + id, ""}) +
        body;
    sib* server = Inn();
    {
        Nntp poster(false, true, nullptr);
        ASSERT_EQ(poster.Connect(server), 0) << poster.GetErrorText();
        ASSERT_EQ(kPostAccepted, NntpPostText(&poster, posted.data(), posted.size())) << poster.GetErrorText();
        DisconnectSession(poster.GetSession(), 0);
    }

    // Byte-identical through ARTICLE and the reader.
    {
        NntpSession* session = AllocateSession(server, nullptr, nullptr, 0, nullptr);
        ASSERT_EQ(session->Connect_NNTP1(), kConnectOk) << session->GetErrorText();
        ASSERT_EQ(session->Moderdr(), kIoOk);
        ASSERT_EQ(NntpRequest(session, "ARTICLE", id.c_str()), 0) << session->GetErrorText();
        Message* m = MessageGet(1);
        ArticleReadWatch watch;
        ASSERT_EQ(0, ReadArticleLines(session, m, 20, watch, nullptr));
        m->EndWrite();
        char* text = m->GetText(0);
        // Only the bodies are compared, since the server adds header lines of its own, such as
        // Path.
        EXPECT_EQ(body, BodyOf(text));
        memfree(text);
        MessageRelease(m);
        session->SesInactive();
    }

    // GetMessage9 by number in a kind-8 group, and GetMessageBody9 by
    // Message-ID: the stored message holds the lines unstuffed.
    igclass* group = Group();
    const int32_t byNumber = AddHeader(group, 1, "Dot lines", id);
    OisSession* session = OisInGroup(group, server, newsgroup);
    EXPECT_EQ(byNumber, GetMessage9(session, &m_request, byNumber, byNumber, "Dot lines", 1, m_error, nullptr, 0))
        << m_error;
    const Stored first = Load(group, byNumber);
    EXPECT_EQ(0u, first.flags & (kMsgHeaderOnly | kMsgQueued));
    // The decoded text holds the lines unstuffed (its line ends are the
    // decoder's, and the decoder's text lines hold 4,100 characters at most).
    std::string decoded = first.body;
    // With the carriage returns gone, the search below can use plain "\n" whichever line end the
    // decoder wrote.
    std::erase(decoded, '\r');
    // 4,000 characters stay under the decoder's limit of 4,100, so the match does not depend on
    // where the long line is broken. The line ends around the dots show that none was dropped or
    // doubled.
    EXPECT_NE(std::string::npos, decoded.find("First line\n.\n..\n..x\n.x\n" + longLine.substr(0, 4000)))
        << decoded.size();

    // Number 0 instead of 1: this fetch has to find the article by its Message-ID.
    const int32_t byId = AddHeader(group, 0, "Dot lines", id);
    Message* part = MessageGet(group->number);
    EXPECT_EQ(byId, GetMessageBody9(session, &m_request, 1, server, newsgroup.c_str(), id.c_str(), byId, byId,
                                    "Dot lines", 1, m_error, part, false, kNewsgroup, false))
        << m_error;
    // The part message receives the article undecoded, so here the whole 10,000-character line and
    // the CR LFs can be compared exactly.
    char* raw = part->GetText(0);
    EXPECT_EQ(body, BodyOf(raw));
    memfree(raw);
    MessageRelease(part);
}

TEST_F(ArticleInnTest, UuPostDecodesToTheOriginalFile)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("uuenview");
    REQUIRE_CONDITION(access(kInews, X_OK) == 0, "INN's inews at " << kInews);
    const std::string newsgroup = OwnGroup("uu");
    // Must be set before uuenview runs, because the tool takes its posting program from this
    // variable.
    SetVariable("INEWS", InewsScript().c_str());
    const std::string original = WriteRandomFile("notes.zip", 20000, 7);
    Uuenview("-u", "Ann <ann@example.net>", "Meeting notes", "notes.zip");

    igclass* group = Group();
    // The Message-ID given here was not taken from the post; the article is found by its number,
    // 1.
    const int32_t record = AddHeader(group, 1, "Meeting notes", "<uu@x>");
    OisSession* session = OisInGroup(group, Inn(), newsgroup);
    EXPECT_EQ(record, GetMessage9(session, &m_request, record, record, "Meeting notes", 1, m_error, nullptr, 0))
        << m_error;
    const Stored stored = Load(group, record);
    EXPECT_EQ(1, stored.files) << stored.body;
    EXPECT_NE(0u, stored.flags & kMsgHasFiles);
    // Comparing digests keeps a failure message short instead of printing both files.
    EXPECT_EQ(decodetest::Sha1Hex(original),
              decodetest::Sha1Hex(decodetest::ReadAll(FilesFolder(group) + "/notes.zip")));
}

// The same post queued as a request block: the dispatcher starts a session on
// a connection thread, which fetches, decodes and stores it.
TEST_F(ArticleInnTest, QueuedUuPostIsFetchedThroughTheDispatcher)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("uuenview");
    REQUIRE_CONDITION(access(kInews, X_OK) == 0, "INN's inews at " << kInews);
    const std::string newsgroup = OwnGroup("queued");
    SetVariable("INEWS", InewsScript().c_str());
    const std::string original = WriteRandomFile("plan.zip", 30000, 8);
    Uuenview("-u", "Ann <ann@example.net>", "The plan", "plan.zip");

    sib* server = new sib();
    std::strncpy(server->address, "127.0.0.1", kSibTextSize - 1);
    server->port = TestPeers::Port(TestPeer::Inn);
    server->idleSeconds = 60;
    server->connectSpacing = 0;
    // The group names its server by this id, so it must equal the serverId set on the group below.
    server->id = 2;
    server->Append();
    {
        // The name is entered before the block is queued, and under the lock, because the fetch
        // runs on another thread.
        std::lock_guard<std::mutex> hold(m_names.lock);
        m_names.names[kNewsgroup] = newsgroup;
    }
    igclass* group = Group();
    group->serverId = server->id;
    const int32_t record = AddHeader(group, 1, "The plan", "<plan@x>");
    // The block keeps just a pointer to this context, so it has to outlive the download.
    Oig* context = new Oig();
    context->server = server;
    context->SetGroup(group);
    m_contexts.push_back(context);

    InstallDispatcher();
    mrb* block = AllocateMrb();
    block->context = context;
    block->group = group;
    block->record = record;
    block->rowRecord = record;
    CopyString(block->subject, "The plan", kMrbSubjectSize);
    QueueMrb(block);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The deadline merely ends the wait; the check after the loop is what turns a download still
    // pending after 60 seconds into a failure.
    while (AnyDownloadPending() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(AnyDownloadPending());
    // The dispatcher is stopped before the record is read and before the sessions and servers are
    // freed, so that it no longer works with them.
    EXPECT_TRUE(KillDispatcher());
    InstallRequestDispatch(nullptr);

    const Stored stored = Load(group, record);
    EXPECT_EQ(0u, stored.flags & (kMsgHeaderOnly | kMsgQueued | kMsgDownloading));
    EXPECT_EQ(1, stored.files) << stored.body;
    EXPECT_EQ(decodetest::Sha1Hex(original),
              decodetest::Sha1Hex(decodetest::ReadAll(FilesFolder(group) + "/plan.zip")));
    // Sessions go before the server list, since they were opened for a server record in it.
    DropSessions();
    FreeAllSessions();
    FreeSibList();
}

}  // namespace
}  // namespace article_test
