// The article a post builds: the cancel form chosen by the subject in any
// letter case, header values that cannot start lines of their own, custom
// lines kept only in the "Name: value" form, no post without its body file;
// and the retries of a post on network errors (a scripted peer: a real server
// does not drop every POST).
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "VantleVersion.h"
#include "compose/EncodeMessageBody.h"
#include "compose/NewsPost.h"
#include "compose/tests/mail/NewsPostSupport.h"
#include "core/HeaderWords.h"
#include "core/memalloc.h"
#include "storage/Message.h"
#include "transfer/tests/FaultPeer.h"

using namespace newspost;

namespace {

// Builds news articles from delivery records and compares their bytes or header lines with
// expected tables; one post also goes to the real server and one to a scripted peer. A test writes
// a body file, puts its number in a record, turns the record into text with Built, and looks for
// lines in the head with Has. The tests share the global cfg and the clock source, so one that
// changes the identity fields calls FreeIdentities after setting them and puts them back at its
// end.
class NewsArticle : public PostingTest
{
protected:
    // The article built for record, or "" when none was built.
    static std::string Built(const DeliveryRecord& record, const char* line = "Newsgroups: a.b\r\n")
    {
        Message* message = MessageGet(0);
        std::string text;
        // When BuildArticle fails the text stays empty, which is how the tests tell that no
        // article was built.
        if (BuildArticle(record, line, message)) {
            char* bytes = message->GetText(0);
            // The length comes from GetSize, not from a terminating zero, so raw attachment bytes
            // are compared as they are. The copy is made before the buffer is freed and the
            // message released.
            text.assign(bytes, static_cast<size_t>(message->GetSize()));
            memfree(bytes);
        }
        MessageRelease(message);
        return text;
    }
    static bool Has(const std::string& article, const std::string& line)
    {
        // The + 2 keeps the line end of the last header line, so a pattern ending in "\r\n"
        // matches there too, while body text stays out of the search. With no blank line, npos + 2
        // wraps to 1, leaving at most one character, and longer patterns are not found. A pattern
        // that starts with "\r\n" is tied to the start of a line, and so cannot match the first
        // line of the article.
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
    // The second case differs only by the two MIME lines between Date and X-Newsreader; the custom
    // lines come last in both.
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
        // at stands on the start of a header line and moves past the next line end; the loop stops
        // where a line starts with "\r\n", the blank line that ends the head. A folded line would
        // be counted as a name of its own, so the values set above are short.
        for (size_t at = 0; at < article.size() && article.compare(at, 2, "\r\n") != 0;
             at = article.find("\r\n", at) + 2)
            names.push_back(article.substr(at, article.find(':', at) - at));
        EXPECT_EQ(names, c.names);
        // "body\r\n" is six bytes, so this checks that the article ends with the body file's text
        // unchanged.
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
    // The two words must open the subject: a "Re: " in front, or either word missing, makes it an
    // ordinary post.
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
        // Only the first of the two ids in references becomes the target of the cancel.
        EXPECT_EQ(Has(article, "\r\nControl: cancel <id@host>\r\n"), c.cancel);
        // The cancel's own id is derived from the target by putting "cancel." after the opening
        // bracket: <id@host> gives <cancel.id@host>.
        EXPECT_EQ(Has(article, "\r\nMessage-Id: <cancel.id@host>\r\n"), c.cancel);
        EXPECT_EQ(Has(article, "\r\nX-Canceled-By: Jo <jo@example.org>\r\n"), c.cancel);
        // One pattern spans both lines, so Approved must come directly after Sender. A sender set
        // in the record is used whole in both.
        EXPECT_EQ(Has(article, "\r\nSender: Jo <jo@example.org>\r\nApproved: Jo <jo@example.org>\r\n"), c.cancel);
        EXPECT_EQ(Has(article, "\r\nFrom: Jo <jo@example.org>\r\n"), c.cancel);
        // The newsreader and References lines belong to the ordinary form only; a cancel names its
        // target in Control instead.
        EXPECT_EQ(Has(article, "\r\nX-Newsreader: "), !c.cancel);
        EXPECT_EQ(Has(article, "\r\nReferences: <id@host> <other@host>\r\n"), !c.cancel);
        // Compared at position 0 because the patterns given to Has start with a line end and
        // cannot match the first line; "Newsgroups: a.b\r\n" is 17 characters.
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
    // Only complete ids survive, joined by single blanks. The sixth case has one defect in each
    // id: no @, a blank inside, nothing around the @, no closing bracket. The last string is given
    // its length, 5 + 1 + 5 = 11, because a plain literal would end at the zero byte.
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
        // When no id is left the line is missing altogether, not written with an empty value.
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
    // A line is dropped when its name holds a blank or is empty, when no blank follows the colon,
    // or when the value is empty. CR LF, a lone LF and a lone CR each end a line, and what is kept
    // is written with CR LF, even a last line that had no end.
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
    // Set again with its length, since the literal above converts only up to its zero byte: 7 + 2
    // + 11 + 1 + 4 = 25.
    record->subject = std::string("subject\r\nX-Evil: yes\0tail", 25);
    const std::string article = Built(*record);
    // CR, LF and the zero byte each become one blank, hence two blanks before X-Evil and one
    // before tail; the would-be header stays inside the subject's value.
    EXPECT_TRUE(Has(article, "\r\nSubject: subject  X-Evil: yes tail\r\n"));
}

// The lines that say what the text is. A text holding a byte above 127 in a
// post without MIME parts is UTF-8 and 8bit; encoded files and their names
// are not text; plain text keeps the lines it always had.
TEST_F(NewsArticle, TextTypeLinesFollowTheText)
{
    const std::string utf8 = kUtf8TextHeaderLines;
    const std::string asciiMime = "Mime-Version: 1.0\r\nContent-type: text/plain; charset=us-ascii\r\n";
    const std::string multipart =
        std::string("Mime-Version: 1.0\r\nContent-type: multipart/mixed; boundary=\"") + kMimeBoundary + "\"\r\n";
    struct Case
    {
        const char* name;
        int encoding;
        int attachments;
        std::string body;
        std::string lines;  // between Date and X-Newsreader
    };
    // Only bytes ahead of the encoded data decide. In the fourth case \xC3\xA9 stands in the yEnc
    // name and \x8b\xe9 in the data, so no lines are added; in the fifth the same \xC3\xA9 stands
    // before =ybegin and the UTF-8 lines appear. Some literals are split because a hex escape
    // takes in every hex digit that follows: "\x9F" "e" must not become \x9Fe.
    const Case cases[] = {
        {"plain text", kEncodeYenc, 0, "plain\r\n", ""},
        {"UTF-8 text", kEncodeYenc, 0,
         "Gr\xC3\xBC\xC3\x9F"
         "e\r\n",
         utf8},
        {"UTF-8 on a last line without its end", kEncodeUu, 0, "a\r\nb\xC3\xA9", utf8},
        {"yEnc data and name are not text", kEncodeYenc, 1,
         "plain\r\n\r\n=ybegin line=128 size=2 name=\xC3\xA9.bin\r\n\x8b\xe9\r\n=yend size=2 crc32=0\r\n", ""},
        {"UTF-8 text before yEnc data", kEncodeYenc, 1,
         "\xC3\xA9\r\n\r\n=ybegin line=128 size=1 name=a.bin\r\n\x8b\r\n=yend size=1\r\n", utf8},
        {"a later yEnc part has no text", kEncodeYenc, 1,
         "\r\n=ybegin part=2 total=2 line=128 size=4 name=a.bin\r\n=ypart begin=3 end=4\r\n\xe9\xe9\r\n=yend "
         "size=2\r\n",
         ""},
        {"a UU name is not text", kEncodeUu, 1, "plain\r\n\r\n\r\nbegin 644 \xC3\xA9.txt\r\n#86)C\r\n`\r\nend\r\n", ""},
        {"MIME, plain text: as before", kEncodeMime, 0, "plain\r\n", asciiMime},
        {"MIME, UTF-8 text", kEncodeMime, 0, "\xC3\xA9\r\n", utf8},
        {"MIME parts: the text part says it itself", kEncodeMime, 1,
         std::string(kMimeDelimiter) +
             "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\xC3\xA9\r\n",
         multipart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cfg.newsAttachmentEncoding = c.encoding;
        auto record = NewsRecord("types", WriteBody(c.body));
        record->attachments = c.attachments;
        const std::string article = Built(*record);
        const size_t headEnd = article.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos) << article;
        // The inner find + 2 steps onto the Date line itself, the outer one past its end, so this
        // is the start of the line after Date.
        const size_t afterDate = article.find("\r\n", article.find("\r\nDate: ") + 2) + 2;
        const size_t newsreader = article.find("X-Newsreader: ");
        // Equal positions are right when no type lines are expected; a smaller newsreader would
        // make the length below wrap around.
        ASSERT_LE(afterDate, newsreader) << article;
        EXPECT_EQ(article.substr(afterDate, newsreader - afterDate), c.lines);
        EXPECT_EQ(article.substr(headEnd + 4), c.body);
    }
}

// Restores the identity settings a test changed.
struct IdentitySettings
{
    // A destructor does this because a failed ASSERT returns from the test at once, and later
    // tests expect the name "Vantle Tester" and the real clock.
    ~IdentitySettings()
    {
        cfg.identityField94.Set("Vantle Tester");
        cfg.identityField96.Set("");
        cfg.identityField49.Set("");
        FreeIdentities();
        SetUtcClockSource(nullptr);
    }
};

// Sat, 14 Mar 2026 09:26:53 UTC.
double FixedClock() { return DateToSeconds(2026, 3, 14) + 9 * 3600 + 26 * 60 + 53; }

// A post whose subject, name, reply address, organization and text hold
// UTF-8: the bytes written, and the lines the news server keeps of them.
TEST_F(NewsArticle, Utf8PostBytes)
{
    // Declared before the first change, so that every way out of the test restores the settings.
    IdentitySettings restore;
    cfg.identityField94.Set("Zo\xC3\xAB \xC3\x9Cnal");
    cfg.identityField96.Set("Zo\xC3\xAB <answers@vantle.test>");
    cfg.identityField49.Set("Caf\xC3\xA9 Society");
    FreeIdentities();
    const std::string text = "Gr\xC3\xBC\xC3\x9F"
                             "e, Zo\xC3\xAB\r\n";
    char newsreader[80];
    std::snprintf(newsreader, sizeof newsreader, "X-Newsreader: Vantle %d.%d.%d\r\n", VANTLE_VERSION_MAJOR,
                  VANTLE_VERSION_MINOR, VANTLE_VERSION_REVISION);
    // The whole article is compared below, Date line included, so the time must be fixed.
    SetUtcClockSource(&FixedClock);
    auto record = NewsRecord("Re: Gr\xC3\xBC\xC3\x9F"
                             "e aus K\xC3\xB6ln",
                             WriteBody(text));
    // Encoding covers only the stretch that needs it: "Re:" and "Society" stay plain, while the
    // plain "aus" between two encoded words goes in with them. An encoded name is written without
    // the quotes that a plain one gets.
    EXPECT_EQ(Built(*record), "Newsgroups: a.b\r\n"
                              "Subject: Re: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=\r\n"
                              "From: =?UTF-8?B?Wm/DqyDDnG5hbA==?= <tester@vantle.test>\r\n"
                              "Reply-to: =?UTF-8?B?Wm/Dqw==?= <answers@vantle.test>\r\n"
                              "Organization: =?UTF-8?B?Q2Fmw6k=?= Society\r\n"
                              "Date: Sat, 14 Mar 2026 09:26:53 GMT\r\n"
                              "Mime-Version: 1.0\r\n"
                              "Content-Type: text/plain; charset=UTF-8\r\n"
                              "Content-Transfer-Encoding: 8bit\r\n" +
                                  std::string(newsreader) + "\r\n" + text);
    SetUtcClockSource(nullptr);  // the server refuses old dates

    // A subject long enough to be folded reaches the server and comes back as
    // it was written.
    REQUIRE_TEST_PEER(TestPeer::Inn);
    sib* server = Inn();
    const std::string group = Name("utf8");
    ASSERT_TRUE(TestPeers::NewGroup(group));
    std::string subject = "Re: ";
    // Each round adds six characters of three bytes and a blank, 19 bytes; the subject comes to 4
    // + 8 * 19 + 5 = 161 bytes, more than one encoded word of at most 75 characters can hold.
    for (int i = 0; i < 8; ++i)
        subject += "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D ";
    subject += "(1/1)";
    auto posted = NewsRecord(subject, WriteBody(text));
    // This copy serves for comparison only; PostNewsMessage makes its own article. Newsgroups and
    // Date can differ between the two, so the list of compared names leaves them out.
    const std::string article = Built(*posted);
    Bitvec remaining(1);
    remaining.SetGrow(Newsgroup(group), 100);
    SendLog log;
    ASSERT_EQ(PostNewsMessage(*posted, &remaining, &log), 1) << GetSendStatus().Snapshot().status;
    Reader reader(server);
    ASSERT_EQ(reader.Count(group), 1);
    std::vector<std::string> lines;
    ASSERT_TRUE(reader.Article("1", &lines));
    std::string kept;
    for (const std::string& line : lines)
        kept += line + "\r\n";
    // The server writes the names in a letter case of its own.
    std::string keptNames = kept;
    // Lowering works byte for byte, so a position found in the lowered copy holds in the original
    // too. The cast matters because tolower is undefined for negative values, and UTF-8 bytes can
    // be negative as char.
    for (char& c : keptNames)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::string name : {"\r\nsubject: ", "\r\nfrom: ", "\r\nreply-to: ", "\r\norganization: ",
                             "\r\nmime-version: ", "\r\ncontent-type: ", "\r\ncontent-transfer-encoding: "}) {
        // The value with its continuation lines, as written.
        std::string lower = article;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t at = lower.find(name);
        ASSERT_NE(at, std::string::npos) << name;
        size_t end = article.find("\r\n", at + 2);
        // A line starting with a blank continues the value, so end moves on to the end of the last
        // such line.
        while (article.compare(end, 3, "\r\n ") == 0)
            end = article.find("\r\n", end + 2);
        // The value includes its final line end, so a longer value on the server would not pass as
        // equal.
        const std::string value = article.substr(at + name.size(), end + 2 - at - name.size());
        const size_t keptAt = keptNames.find(name);
        ASSERT_NE(keptAt, std::string::npos) << name << "\nnot in\n" << kept;
        EXPECT_EQ(kept.substr(keptAt + name.size(), value.size()), value) << kept;
    }
    EXPECT_NE(article.find("Subject: Re: =?UTF-8?B?"), std::string::npos) << article;
    // Shows that the subject really was folded between two encoded words; without it the
    // comparison above could pass on an unfolded line.
    EXPECT_NE(article.find("?=\r\n =?UTF-8?B?"), std::string::npos) << article;
    char decoded[400];
    std::string unfolded = Reader::Header(lines, "Subject");
    // Adds the continuation lines of the subject, up to the blank line that ends the head. Their
    // leading blanks can stay, as blanks between adjacent encoded words are dropped in decoding.
    for (size_t i = 0; i < lines.size() && !lines[i].empty(); ++i)
        if (lines[i].compare(0, 9, "Subject: ") == 0)
            for (size_t j = i + 1; j < lines.size() && !lines[j].empty() && lines[j][0] == ' '; ++j)
                unfolded += lines[j];
    // DecodeHeaderWords works in place, so it gets a writable, zero-terminated copy.
    std::snprintf(decoded, sizeof decoded, "%s", unfolded.c_str());
    DecodeHeaderWords(decoded, sizeof decoded);
    EXPECT_EQ(std::string(decoded), subject);
    EXPECT_EQ(kept.substr(kept.find("\r\n\r\n") + 4), text);
}

// A missing body file fails the post: nothing is sent with an empty body.
TEST_F(NewsArticle, MissingBodyFileBuildsNothing)
{
    const int32_t accession = WriteBody("x\r\n");
    // The record still carries a valid number; only the file behind it is gone.
    std::filesystem::remove(OutboxBodyPath(accession));
    auto record = NewsRecord("no body", accession);
    EXPECT_EQ(Built(*record), "");
    EXPECT_STREQ(GetSendStatus().Snapshot().status, "Error opening message file");
}

// A connection that drops at every POST: the post is tried three times in all.
TEST_F(NewsArticle, NetworkErrorsTryThePostThreeTimes)
{
    // The script runs anew for each connection: it greets, answers other commands with 200, and
    // resets the connection when it reads POST.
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
    // The sender is connected beforehand, so the first attempt uses this connection and the two
    // retries open one each, which makes the three connections counted below.
    ASSERT_EQ(GetSenderTask()->Connect(server), 0) << GetSenderTask()->GetErrorText();
    auto record = NewsRecord("never posted", WriteBody("body\r\n"), kFaultServer);
    EXPECT_EQ(PostArticle(*record, "Newsgroups: a.b\r\n"), 0);
    size_t posts = 0;
    const std::string received = peer.Received();
    // Received holds what came in over all the connections, so counting "POST" lines in it counts
    // the attempts.
    for (size_t at = received.find("POST\r\n"); at != std::string::npos; at = received.find("POST\r\n", at + 1))
        ++posts;
    EXPECT_EQ(posts, 3u);
    EXPECT_EQ(peer.Connections(), 3);
    // Giving up must also clear the busy state, not only return 0.
    EXPECT_FALSE(GetSendStatus().IsBusy());
}

}  // namespace
