// The article a post builds: the cancel form chosen by the subject in any
// letter case, header values that cannot start lines of their own, custom
// lines kept only in the "Name: value" form, no post without its body file;
// and the retries of a post on network errors (a scripted peer: a real server
// does not drop every POST).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "compose/NewsPost.h"
#include "compose/tests/mail/NewsPostSupport.h"
#include "core/memalloc.h"
#include "storage/Message.h"
#include "transfer/tests/FaultPeer.h"

using namespace newspost;

namespace {

class NewsArticle : public PostingTest
{
protected:
    // The article built for record, or "" when none was built.
    static std::string Built(const DeliveryRecord& record, const char* line = "Newsgroups: a.b\r\n")
    {
        Message* message = MessageGet(0);
        std::string text;
        if (BuildArticle(record, line, message)) {
            char* bytes = message->GetText(0);
            text.assign(bytes, static_cast<size_t>(message->GetSize()));
            memfree(bytes);
        }
        MessageRelease(message);
        return text;
    }
    static bool Has(const std::string& article, const std::string& line)
    {
        const std::string head = article.substr(0, article.find("\r\n\r\n") + 2);
        return head.find(line) != std::string::npos;
    }
};

// The header lines in the order they are written, with and without the MIME lines.
TEST_F(NewsArticle, HeaderLineOrder)
{
    struct Case
    {
        int encoding;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {3,
         {"Newsgroups", "Subject", "From", "Reply-to", "References", "Organization", "Date", "X-Newsreader", "X-A",
          "X-B"}},
        {2,
         {"Newsgroups", "Subject", "From", "Reply-to", "References", "Organization", "Date", "Mime-Version",
          "Content-type", "X-Newsreader", "X-A", "X-B"}},
    };
    cfg.identityField96.Set("replies@vantle.test");
    cfg.identityField49.Set("Vantle Test Bench");
    FreeIdentities();
    const int32_t body = WriteBody("body\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        cfg.newsAttachmentEncoding = c.encoding;
        auto record = NewsRecord("ordered", body);
        record->references = "<a@b>";
        record->customHeaders = "X-A: 1\r\nX-B: 2\r\n";
        const std::string article = Built(*record);
        std::vector<std::string> names;
        for (size_t at = 0; at < article.size() && article.compare(at, 2, "\r\n") != 0;
             at = article.find("\r\n", at) + 2)
            names.push_back(article.substr(at, article.find(':', at) - at));
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(article.substr(article.size() - 6), "body\r\n");
    }
    cfg.identityField96.Set("");
    cfg.identityField49.Set("");
    FreeIdentities();
}

TEST_F(NewsArticle, CancelFormBySubject)
{
    struct Case
    {
        const char* subject;
        bool cancel;
    };
    const Case cases[] = {
        {"cmsg cancel <id@host>", true},      {"CMSG CANCEL <id@host>", true}, {"Cmsg Cancel <id@host>", true},
        {"Re: cmsg cancel <id@host>", false}, {"cmsg <id@host>", false},       {"cancel <id@host>", false},
    };
    const int32_t body = WriteBody("Canceling a message\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(IsCancelSubject(c.subject), c.cancel);
        auto record = NewsRecord(c.subject, body);
        record->sender = "Jo <jo@example.org>";
        // A cancel names exactly one article.
        record->references = "<id@host> <other@host>";
        const std::string article = Built(*record);
        ASSERT_FALSE(article.empty());
        EXPECT_EQ(Has(article, "\r\nControl: cancel <id@host>\r\n"), c.cancel);
        EXPECT_EQ(Has(article, "\r\nMessage-Id: <cancel.id@host>\r\n"), c.cancel);
        EXPECT_EQ(Has(article, "\r\nX-Canceled-By: Jo <jo@example.org>\r\n"), c.cancel);
        EXPECT_EQ(Has(article, "\r\nSender: Jo <jo@example.org>\r\nApproved: Jo <jo@example.org>\r\n"), c.cancel);
        EXPECT_EQ(Has(article, "\r\nFrom: Jo <jo@example.org>\r\n"), c.cancel);
        EXPECT_EQ(Has(article, "\r\nX-Newsreader: "), !c.cancel);
        EXPECT_EQ(Has(article, "\r\nReferences: <id@host> <other@host>\r\n"), !c.cancel);
        EXPECT_EQ(article.compare(0, 17, "Newsgroups: a.b\r\n"), 0);
    }
    // Without a sender the From value signs the cancel; the bare address approves it.
    auto record = NewsRecord("cmsg cancel <id@host>", body);
    record->references = "<id@host>";
    const std::string article = Built(*record);
    EXPECT_TRUE(Has(article, "\r\nFrom: \"Vantle Tester\" <tester@vantle.test>\r\n"));
    EXPECT_TRUE(Has(article, "\r\nSender: \"Vantle Tester\" <tester@vantle.test>\r\nApproved: tester@vantle.test\r\n"));
    EXPECT_TRUE(Has(article, "\r\nX-Canceled-By: \"Vantle Tester\" <tester@vantle.test>\r\n"));
}

TEST_F(NewsArticle, HeaderValuesStayOnTheirLines)
{
    struct Case
    {
        std::string references;
        std::string want;  // the References value, "" for no line
    };
    const Case cases[] = {
        {"<a@b>", "<a@b>"},
        {"<a@b>\r\nX-Bad: 1", "<a@b>"},
        {"<a@b>  <c@d>\t<e@f>", "<a@b> <c@d> <e@f>"},
        {"no ids here", ""},
        {"<no-at-sign>", ""},
        {"<no-at-sign> <a b@c> <@> <x@y", ""},
        {std::string("<a@b>\0<c@d>", 11), "<a@b> <c@d>"},
    };
    const int32_t body = WriteBody("x\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.references);
        EXPECT_EQ(MessageIdsOnly(c.references, false), c.want);
        auto record = NewsRecord("plain", body);
        record->references = c.references;
        const std::string article = Built(*record);
        EXPECT_EQ(Has(article, "\r\nReferences: "), !c.want.empty());
        if (!c.want.empty()) {
            EXPECT_TRUE(Has(article, "\r\nReferences: " + c.want + "\r\n"));
        }
        EXPECT_FALSE(Has(article, "X-Bad"));
    }

    struct Custom
    {
        const char* text;
        const char* kept;
    };
    const Custom customs[] = {
        {"X-A: 1\r\n", "X-A: 1\r\n"},
        {"X-A: 1\r\nno colon line\r\nX-B: 2\r\n", "X-A: 1\r\nX-B: 2\r\n"},
        {"X A: space in name\r\n: no name\r\nX-C:no blank\r\nX-D: \r\n", ""},
        {"X-E: lf only\nX-F: cr only\rX-G: last", "X-E: lf only\r\nX-F: cr only\r\nX-G: last\r\n"},
    };
    for (const Custom& c : customs) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CheckedCustomHeaders(c.text), c.kept);
    }

    auto record = NewsRecord("subject\r\nX-Evil: yes\0tail", body);
    record->subject = std::string("subject\r\nX-Evil: yes\0tail", 25);
    const std::string article = Built(*record);
    EXPECT_TRUE(Has(article, "\r\nSubject: subject  X-Evil: yes tail\r\n"));
}

// A missing body file fails the post: nothing is sent with an empty body.
TEST_F(NewsArticle, MissingBodyFileBuildsNothing)
{
    const int32_t accession = WriteBody("x\r\n");
    std::filesystem::remove(OutboxBodyPath(accession));
    auto record = NewsRecord("no body", accession);
    EXPECT_EQ(Built(*record), "");
    EXPECT_STREQ(GetSendStatus().Snapshot().status, "Error opening message file");
}

// A connection that drops at every POST: the post is tried three times in all.
TEST_F(NewsArticle, NetworkErrorsTryThePostThreeTimes)
{
    FaultPeer peer([](FaultConnection& connection) {
        connection.Send("200 fault peer ready, posting ok\r\n");
        std::string line;
        while (connection.ReadLine(&line)) {
            if (line == "POST") {
                connection.Reset();
                return;
            }
            connection.Send("200 ok\r\n");
        }
    });
    ASSERT_TRUE(peer.IsListening());
    sib* server = ServerRecord(kFaultServer, peer.Port());
    ASSERT_EQ(GetSenderTask()->Connect(server), 0) << GetSenderTask()->GetErrorText();
    auto record = NewsRecord("never posted", WriteBody("body\r\n"), kFaultServer);
    EXPECT_EQ(PostArticle(*record, "Newsgroups: a.b\r\n"), 0);
    size_t posts = 0;
    const std::string received = peer.Received();
    for (size_t at = received.find("POST\r\n"); at != std::string::npos; at = received.find("POST\r\n", at + 1))
        ++posts;
    EXPECT_EQ(posts, 3u);
    EXPECT_EQ(peer.Connections(), 3);
    EXPECT_FALSE(GetSendStatus().IsBusy());
}

}  // namespace
