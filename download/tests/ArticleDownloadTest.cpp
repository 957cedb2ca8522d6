// Article downloads against a scripted news server: the reader's line
// handling, the retry on "unavailable", cancels and deletions at the next
// line, parts stored raw, Message-IDs that must not be sent, and a store that
// fails.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "decoding/tests/DecodeTestSupport.h"
#include "download/DownloadResult.h"
#include "download/tests/ArticleTestSupport.h"
#include "interest/IgEvents.h"

namespace article_test {
namespace {

using decodetest::YencArticle;

// The reader alone, on a session to a server that sends one article.
class ReaderWatch final : public ArticleReadWatch
{
public:
    int CancelState() override { return ++lines > cancelAfter && cancelAfter > 0 ? cancelWith : 0; }
    bool HasRoom() override { return room; }
    void Progress(int64_t bytes, int64_t) override { reported = bytes; }
    int lines = 0;
    int cancelAfter = 0;
    int cancelWith = kDlStopped;
    bool room = true;
    int64_t reported = 0;
};

using ArticleReadTest = ArticleFixture;

TEST_F(ArticleReadTest, LinesWholeAndUnstuffed)
{
    const std::string longLine(10000, 'x');
    const std::string body = Crlf({"Subject: dots", "", ".", "..", "..x", ".x", longLine, "x.", "", "end"});
    struct Case
    {
        const char* name;
        std::string sent;  // after "220"
        int result;
        std::string body;
        int cancelAfter;
        bool room;
    };
    const Case cases[] = {
        {"whole article", Stuffed(body), 0, body, 0, true},
        {"cancel at the third line", Stuffed(body), kDlStopped, "", 3, true},
        {"no room", Stuffed(body), kDlDiskFull, "", 0, false},
        {"line over 1 MiB", "short\r\n" + std::string(kMaxDataLine + 10, 'y') + "\r\n.\r\n", kIoFailed, "", 0, true},
        {"connection ends", "one\r\ntwo\r\n", kIoFailed, "", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](FaultConnection& conn, const std::string&) {
            conn.Send("220 0 <a@b> article\r\n" + c.sent);
            if (c.result == kIoFailed && c.sent.find(".\r\n") == std::string::npos)
                conn.Close();
        });
        sib* record = Server(server.Port());
        NntpSession* session = AllocateSession(record, nullptr, nullptr, 0, nullptr);
        ASSERT_EQ(session->Connect_NNTP1(), kConnectOk) << session->GetErrorText();
        ASSERT_EQ(NntpRequest(session, "ARTICLE", "<a@b>"), 0);
        Message* m = MessageGet(1);
        ReaderWatch watch;
        watch.cancelAfter = c.cancelAfter;
        watch.room = c.room;
        int64_t bytes = -1;
        EXPECT_EQ(c.result, ReadArticleLines(session, m, 10, watch, &bytes));
        if (c.result == 0) {
            m->EndWrite();
            char* text = m->GetText(0);
            EXPECT_EQ(c.body, std::string(text));
            memfree(text);
            // Each line as received, stuffing dot included, and its CR LF.
            EXPECT_EQ(static_cast<int64_t>(Stuffed(body).size()) - 3, bytes);
            EXPECT_EQ(bytes, watch.reported);
        }
        if (c.cancelAfter > 0) {
            EXPECT_EQ(c.cancelAfter + 1, watch.lines);
        }
        MessageRelease(m);
        DisconnectSession(session, 0);
        session->SesInactive();
    }
}

TEST(ArticleArguments, MessageIdsAreBracketedAndChecked)
{
    const std::string tooLong(200, 'a');
    const struct
    {
        const char* given;
        bool ok;
        const char* sent;
    } cases[] = {
        {"a@b", true, "<a@b>"},   {"<a@b>", true, "<a@b>"}, {"<a@b", true, "<a@b>"}, {"<a@b>\r\nQUIT", false, ""},
        {"a@b\nQUIT", false, ""}, {"<a b@c>", false, ""},   {"", false, ""},         {tooLong.c_str(), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        char out[kMaxRequestArticle + 8];
        char reason[200];
        EXPECT_EQ(c.ok, PrepareMessageId(c.given, out, sizeof out, reason, sizeof reason));
        if (c.ok) {
            EXPECT_STREQ(c.sent, out);
        } else {
            EXPECT_NE(reason[0], '\0');
        }
    }
}

using ArticleSessionTest = ArticleFixture;

// Refusals of ARTICLE: "unavailable" (423) three times with three tries
// allowed ends after the third answer; "no such article" (430) re-enters the
// newsgroup at most four times. Either way kDlUnavailable, the newsgroup
// entered again before each retry, and the record keeps its header only.
TEST_F(ArticleSessionTest, RefusedArticleEndsUnavailableAfterItsRetries)
{
    const struct
    {
        const char* reply;
        int articles;
        int groups;  // the first entry included
    } cases[] = {{"423 no such article number", 3, 3}, {"430 no such article", 5, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const std::string reply = std::string(c.reply) + "\r\n";
        ScriptedServer server([&](FaultConnection& conn, const std::string&) { conn.Send(reply); });
        igclass* group = Group();
        const int32_t record = AddHeader(group, 2, "missing", "<m@x>");
        OisSession* session = OisInGroup(group, Server(server.Port()), "vantle.scripted");
        cfg.unavailableRetries = 3;
        const int result = GetMessage9(session, &m_request, record, record, "missing", 1, m_error, nullptr, 0);
        EXPECT_EQ(kDlUnavailable, result);
        EXPECT_EQ(c.articles, server.ArticleCommands());
        const std::string received = server.Received();
        int groups = 0;
        for (size_t at = 0; (at = received.find("GROUP vantle.scripted", at)) != std::string::npos; ++at)
            ++groups;
        EXPECT_EQ(c.groups, groups);
        EXPECT_NE(kMsgHeaderOnly & Load(group, record).flags, 0u);
        m_session.reset();
    }
}

// The connection fails in the middle of the article: the session reconnects,
// enters the newsgroup again and fetches the article whole.
TEST_F(ArticleSessionTest, BrokenConnectionReconnectsAndFetchesAgain)
{
    const std::string article = Crlf({"Subject: again", "", "first", "second", "third"});
    ScriptedServer server([&](FaultConnection& conn, const std::string&) {
        if (conn.Number() == 1) {
            conn.Send("220 2 <r@x> article\r\nSubject: again\r\n\r\nfir");
            conn.Reset();
            return;
        }
        conn.Send("220 2 <r@x> article\r\n" + Stuffed(article));
    });
    igclass* group = Group();
    const int32_t record = AddHeader(group, 2, "again", "<r@x>");
    OisSession* session = OisInGroup(group, Server(server.Port()), "vantle.scripted");
    cfg.serverConnectTries = 2;
    EXPECT_EQ(record, GetMessage9(session, &m_request, record, record, "again", 1, m_error, nullptr, 0)) << m_error;
    EXPECT_EQ(2, server.ArticleCommands());
    const Stored stored = Load(group, record);
    EXPECT_EQ(0u, stored.flags & kMsgHeaderOnly);
    EXPECT_NE(std::string::npos, stored.body.find("third")) << stored.body;
}

// A cancel or a deletion while the article arrives ends the download at the
// next line; the record keeps its header only.
TEST_F(ArticleSessionTest, CancelAndDeletionEndAtTheNextLine)
{
    const struct
    {
        const char* name;
        bool deleteIt;
        int result;
    } cases[] = {{"cancel", false, kDlStopped}, {"delete", true, kDlDeleted}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gate linesSent;
        Gate marked;
        ScriptedServer server([&](FaultConnection& conn, const std::string&) {
            conn.Send("220 2 <c@x> article\r\nSubject: slow\r\n\r\nline one\r\nline two\r\n");
            linesSent.Open();
            if (!marked.Wait())
                return;
            conn.Send("line three\r\nline four\r\n.\r\n");
        });
        igclass* group = Group();
        const int32_t record = AddHeader(group, 2, "slow", "<c@x>");
        OisSession* session = OisInGroup(group, Server(server.Port()), "vantle.scripted");
        int result = 0;
        std::thread download(
            [&] { result = GetMessage9(session, &m_request, record, record, "slow", 1, m_error, nullptr, 0); });
        ASSERT_TRUE(linesSent.Wait());
        // The session's current message is the mark the queue window matches.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (session->currentMessage.load() != record && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        (c.deleteIt ? session->deletedMark : session->cancelledMark).store(record);
        marked.Open();
        download.join();
        EXPECT_EQ(c.result, result);
        EXPECT_STREQ(kDownloadCanceledText, m_error);
        if (session->status != nullptr) {
            char shown[700];
            session->status->GetText(shown, sizeof shown);
            EXPECT_STREQ(kDownloadCanceledText, shown);
        }
        EXPECT_NE(kMsgHeaderOnly & Load(group, record).flags, 0u);
        m_session.reset();
    }
}

// The block's own flags cancel too (the dispatcher's withdrawal).
TEST_F(ArticleSessionTest, BlockFlagsCancel)
{
    ScriptedServer server([](FaultConnection& conn, const std::string&) {
        conn.Send("220 2 <f@x> article\r\nSubject: s\r\n\r\nbody\r\n.\r\n");
    });
    igclass* group = Group();
    const int32_t record = AddHeader(group, 2, "s", "<f@x>");
    OisSession* session = OisInGroup(group, Server(server.Port()), "vantle.scripted");
    m_request.cancelRequested.store(1);
    m_request.withdrawn.store(1);
    EXPECT_EQ(kDlDeleted, GetMessage9(session, &m_request, record, record, "s", 1, m_error, nullptr, 0));
}

// A part is stored raw with 0x1000: not decoded (no file), not announced. A
// block of a multipart request is a part; so is a fetch given a message for
// the part's body, which receives it.
TEST_F(ArticleSessionTest, PartIsStoredRawNeitherDecodedNorAnnounced)
{
    const std::string bytes = decodetest::RandomBytes(5000, 3);
    const std::string article = YencArticle("part.bin", bytes, nullptr, "post (1/2)");
    for (const bool givenMessage : {false, true}) {
        SCOPED_TRACE(givenMessage ? "part message given" : "block of a multipart request");
        ScriptedServer server([&](FaultConnection& conn, const std::string&) {
            conn.Send("220 2 <p@x> article\r\n" + Stuffed(article));
        });
        igclass* group = Group();
        const int32_t record = AddHeader(group, 2, "post (1/2)", "<p@x>");
        RequestNotifications(group, kObserverMessageList);
        OisSession* session = OisInGroup(group, Server(server.Port()), "vantle.scripted");
        mrb block;
        // Only whether the block has a request is looked at, never the request.
        block.multipart = givenMessage ? nullptr : reinterpret_cast<MultipartRequest*>(&block);
        Message* part = givenMessage ? MessageGet(group->number) : nullptr;
        const int result = GetMessage9(session, &block, record, record, "post (1/2)", 1, m_error, part, 1);
        EXPECT_EQ(record, result) << m_error;
        const Stored stored = Load(group, record);
        EXPECT_NE(0u, stored.flags & kMsgPartUnlinked);
        EXPECT_EQ(0u, stored.flags & (kMsgHeaderOnly | kMsgQueued));
        EXPECT_EQ(article, stored.body);
        EXPECT_TRUE(FilesIn(group).empty());
        if (part != nullptr) {
            char* copy = part->GetText(0);
            EXPECT_EQ(article, std::string(copy));
            memfree(copy);
            MessageRelease(part);
        }
        for (auto event = CheckNotification(group, kObserverMessageList); event;
             event = CheckNotification(group, kObserverMessageList))
            EXPECT_NE(0u, event->code) << "a part was announced";
        ClearNotifications(group, kObserverMessageList);
        DropSessions();
    }
}

// A Message-ID with a line break in it is refused before anything is sent:
// the server receives no byte of it, and the fetch fails as unavailable with
// the checker's text.
TEST_F(ArticleSessionTest, MessageIdWithLineBreakSendsNothing)
{
    ScriptedServer server([](FaultConnection& conn, const std::string&) { conn.Send("430 no\r\n"); });
    igclass* group = Group();
    const int32_t record = AddHeader(group, 2, "evil", "<e@x>");
    OisSession* session = OisInGroup(group, Server(server.Port()), "vantle.scripted");
    const int result = GetIgMessageBody(session, &m_request, session->server, kNewsgroup, "<e@x>\r\nQUIT", record,
                                        record, "evil", 1, m_error, m_failure, nullptr, 0);
    EXPECT_EQ(kDlUnavailable, result);
    EXPECT_NE(m_error[0], '\0');
    EXPECT_NE(std::string(m_failure).find(m_error), std::string::npos) << m_failure;
    const std::string received = server.Received();
    EXPECT_EQ(std::string::npos, received.find("QUIT")) << received;
    EXPECT_EQ(std::string::npos, received.find("<e@x>")) << received;
    EXPECT_EQ(0, server.ArticleCommands());
}

std::atomic<int> g_storedFiles{0};

// The message base cannot take the decoded message: the download ends as
// disk full, the record keeps its header only, and the file the decoder saved
// is gone.
TEST_F(ArticleSessionTest, FailedStoreIsDiskFullAndLeavesNoFile)
{
    const std::string bytes = decodetest::RandomBytes(3000, 4);
    // Enough text that the stored message needs a body file.
    std::string text;
    for (int i = 0; i < 800; ++i)
        text += "a line of text that makes the decoded message long enough " + std::to_string(i) + "\r\n";
    const std::string file = YencArticle("kept.bin", bytes, nullptr, "one file");
    const size_t bodyAt = file.find("\r\n\r\n") + 4;
    const std::string article = file.substr(0, bodyAt) + text + file.substr(bodyAt);
    ScriptedServer server(
        [&](FaultConnection& conn, const std::string&) { conn.Send("220 2 <d@x> article\r\n" + Stuffed(article)); });
    igclass* group = Group();
    const int32_t record = AddHeader(group, 2, "one file", "<d@x>");
    DecoderHooks hooks = DefaultDecoderHooks();
    hooks.countStoredFile = [] { g_storedFiles.fetch_add(1); };
    InstallDecoderHooks(&hooks);
    // A file where the body files' folder should be: no body file can be made.
    const std::string bodies = ProjectFolder(group->number) + "/Msg";
    std::filesystem::remove_all(bodies);
    {
        std::ofstream(bodies) << "in the way";
    }
    OisSession* session = OisInGroup(group, Server(server.Port()), "vantle.scripted");
    const int result = GetMessage9(session, &m_request, record, record, "one file", 1, m_error, nullptr, 0);
    EXPECT_EQ(kDlDiskFull, result);
    EXPECT_EQ(1, g_storedFiles.load());  // the decoder did save the file
    const Stored stored = Load(group, record);
    EXPECT_NE(kMsgHeaderOnly & stored.flags, 0u) << stored.body.size();
    EXPECT_TRUE(FilesIn(group).empty());
}

}  // namespace
}  // namespace article_test
