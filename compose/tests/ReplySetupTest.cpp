// Reply, follow-up, cancel and forward set-up over articles stored in a
// group's message base, and the pure pieces they are made of: subjects,
// References and the reply address check.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compose/Quoting.h"
#include "compose/ReplySetup.h"
#include "core/Dates.h"
#include "interest/igclass.h"
#include "interest/tests/IgFixture.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"

namespace {

// A leading "re:" in either case is recast as "Re:", not doubled, and what follows it stays as it
// is: "re:Hello" gains no blank, and "Re: Re: Hello" keeps both. An empty subject stays empty
// instead of turning into a bare "Re: ". A trailing part counter such as "(3/7)" goes together
// with the blank before it. Control characters are dropped, so a CR LF inside a stored subject
// cannot begin a second header line: "Bad\r\nBcc: ..." comes out on one line.
TEST(ReplySubject, Table)
{
    const struct
    {
        std::string in;
        std::string out;
    } cases[] = {
        {"Hello", "Re: Hello"},
        {"RE: Hello", "Re: Hello"},
        {"re:Hello", "Re:Hello"},
        {"Re: Re: Hello", "Re: Re: Hello"},
        {"", ""},
        {"holiday.rar (3/7)", "Re: holiday.rar"},
        {"Pictures - holiday.rar (3/7)", "Re: Pictures - holiday.rar"},
        {"Bad\r\nBcc: x@example.com", "Re: BadBcc: x@example.com"},
        {"Tab\there", "Re: Tabhere"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildReplySubject(c.in), c.out) << c.in;
}

// Builds a References value of exact size: count entries of length characters each, with single
// blanks between them. For length 9, entry 0 is "<0@rrrrr>" and entry 78 is "<78@rrrr>"; the
// filler shrinks as the number grows. The length must be at least three more than the digits of
// the largest number, because the unsigned subtraction would otherwise wrap round.
std::string Ids(int count, int length)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::string id = "<" + std::to_string(i) + "@";
        id += std::string(static_cast<size_t>(length) - id.size() - 1, 'r') + ">";
        text += (i ? " " : "") + id;
    }
    return text;
}

// The result has to stay below 800 characters. In the long case the text after the last '>' goes
// first, leaving 789 characters; with a blank and the 17 of the new id that makes 807, which is
// too long. One entry less gives 779 + 1 + 17 = 797. The newest old entry is given up, and the new
// id always ends the line.
TEST(ReplyReferences, Table)
{
    const std::string id = "<new@example.com>";  // 17 characters
    const std::string refs790 = Ids(79, 9);      // 79 entries of 9 and 78 blanks: 789
    const struct
    {
        const char* name;
        std::string references;
        std::string expected;
    } cases[] = {
        {"none gives the Message-ID alone", "", id},
        {"appended after a blank", "<a@b> <c@d>", "<a@b> <c@d> " + id},
        {"text after the last '>' goes", "<a@b> <c@d> trailing", "<a@b> <c@d> " + id},
        {"text without '>' goes whole", "junk", id},
        {"control characters go", "<a@b>\r\n\t<c@d>\r", "<a@b><c@d> " + id},
        {"790 characters lose their last entries", refs790 + " x", Ids(78, 9) + " " + id},
    };
    for (const auto& c : cases) {
        const std::string result = BuildReplyReferences(c.references, id);
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_LT(result.size(), 800u) << c.name;
    }
}

// The check has three outcomes. Words such as "spam" in either case, or "remove", still leave a
// usable address but ask for confirmation. Angle brackets, blanks or line breaks inside the
// address make it unsafe, as does a missing '@'; "b@c" shows that an '@' alone is not enough.
TEST(ReplyAddress, Check)
{
    const struct
    {
        const char* address;
        ReplyAddressCheck check;
    } cases[] = {
        {"jane@example.com", ReplyAddressCheck::kAccept},
        {"jane@nospam.example.com", ReplyAddressCheck::kConfirm},
        {"jane@SPAM.example.com", ReplyAddressCheck::kConfirm},
        {"remove.me@example.com", ReplyAddressCheck::kConfirm},
        {"<a>b@c", ReplyAddressCheck::kUnsafe},
        {"b@c.example>", ReplyAddressCheck::kUnsafe},
        {"a b@example.com", ReplyAddressCheck::kUnsafe},
        {"a@example.com\r\nBcc: x@example.com", ReplyAddressCheck::kUnsafe},
        {"b@c", ReplyAddressCheck::kUnsafe},
        {"no address", ReplyAddressCheck::kUnsafe},
        {"", ReplyAddressCheck::kUnsafe},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckReplyAddress(c.address), c.check) << c.address;

    // The same header goes through the three calls, so the refused ones must leave no entry behind
    // for the final count of 1 to hold. An address rated kConfirm is added without a further
    // question here; asking the user has to come before this call.
    ComposeHeader header;
    EXPECT_FALSE(AcceptReplyAddress(&header, ""));
    EXPECT_FALSE(AcceptReplyAddress(&header, "<a>b@c"));
    EXPECT_TRUE(header.recipients.empty());
    EXPECT_TRUE(AcceptReplyAddress(&header, "jane@nospam.example.com"));
    ASSERT_EQ(header.recipients.size(), 1u);
    EXPECT_EQ(header.recipients[0].address, "jane@nospam.example.com");
}

// One article as a news server sends it.
struct Article
{
    explicit Article(std::string subjectText, std::string referencesText = {})
        : subject(std::move(subjectText)), references(std::move(referencesText))
    {}
    std::string subject;
    std::string from = "Jane Doe <jane@example.com>";
    std::string messageId = "<answered@example.com>";
    std::string references;
    std::string extraHeaders;  // more header lines, each ending CR LF
    std::string body = "First line of the body.\r\n";
    std::vector<std::string> files;  // stored files of the message
};

// Gives each test its own group with an open message base, and a newsgroup lookup served from a
// small map instead of a real newsgroup list.
class ReplySetupTest : public ig_test::IgFixture
{
protected:
    void SetUp() override
    {
        IgFixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the set-up would carry on with a half-built fixture.
        if (HasFatalFailure())
            return;
        auto group = std::make_unique<igclass>(0);
        group->InitNamed("answered");
        ASSERT_TRUE(group->CreateFolder());
        // The list takes over the group here, so m_group is a plain pointer that stays valid until
        // igDeleteAll in TearDown.
        m_group = igInsert(std::move(group));
        m_base = m_group->OpenMessageBase(kMbPriority);
        ASSERT_NE(m_base, nullptr);
        // An unknown name gives index 0, which stands for "no such newsgroup". Using find keeps a
        // failed lookup from adding the name to the map.
        m_lookup.findByName = [this](const std::string& name) {
            auto it = m_indexes.find(name);
            return it == m_indexes.end() ? 0 : it->second;
        };
        m_lookup.nameOf = [](int) { return std::string(); };
    }
    void TearDown() override
    {
        igDeleteAll();
        IgFixture::TearDown();
    }

    // Writes one article to the message base and returns its record number. Subject, From,
    // Message-ID and References go both into the message's own fields and into the raw header
    // text, so the two agree; what stands in extraHeaders exists in the text alone.
    int32_t Store(const Article& article)
    {
        Message* m = MessageGet(0);
        m->SetSubject(article.subject.c_str());
        m->SetFrom(article.from.c_str());
        m->SetMessageId(article.messageId.c_str());
        if (!article.references.empty())
            m->SetReferences(article.references.c_str());
        m->SetDate(DateTimeToSeconds(2009, 1, 5, 14, 3, 11));
        m->SetFlags(0x1);
        std::string text = "Path: news.example.com!not-for-mail\r\nFrom: " + article.from +
                           "\r\nSubject: " + article.subject + "\r\nMessage-ID: " + article.messageId + "\r\n";
        if (!article.references.empty())
            text += "References: " + article.references + "\r\n";
        // Every header line already ends in CR LF, so this one CR LF forms the empty line that
        // separates header and body. An extraHeaders value without its final CR LF would lose that
        // separation.
        text += article.extraHeaders + "\r\n" + article.body;
        m->AppendString(text.c_str());
        for (const std::string& file : article.files)
            m->AddAttachedFile(file.c_str(), 10);
        m->EndWrite();
        // This is EXPECT and not ASSERT because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(m_base->AddMessage(m, false));
        // The record number must be read before the message is released.
        const int32_t record = m->GetRecord();
        MessageRelease(m);
        return record;
    }

    struct Prepared
    {
        bool ok = false;
        ComposeHeader header;
        AttributionInfo info;
        ReplyState state;
    };
    // Stores the article and prepares a reply to it in one step, returning everything PrepareReply
    // filled in. The newsgroup set is created with 16, which covers indexes 5 and 9 used by the
    // tests; no test replies to de.test, whose index is 40.
    Prepared Reply(const Article& article, int kind)
    {
        Prepared p;
        p.header.newsgroups.Create(16);
        p.ok = PrepareReply(m_group, Store(article), kind, m_lookup, &p.header, &p.info, &p.state);
        return p;
    }

    igclass* m_group = nullptr;
    MsgBase* m_base = nullptr;
    std::map<std::string, int> m_indexes{{"alt.test", 5}, {"comp.lang.c", 9}, {"de.test", 40}};
    NewsgroupLookup m_lookup;
};

TEST_F(ReplySetupTest, SubjectsAndReferences)
{
    // The expected value for this entry comes from BuildReplyReferences itself, so the case shows
    // that PrepareReply applies the same trimming; the exact result of trimming is pinned down in
    // the ReplyReferences table.
    const std::string refs790 = Ids(79, 9) + " x";
    const struct
    {
        const char* name;
        Article article;
        int kind;
        std::string subject;
        std::string references;
    } cases[] = {
        {"\"RE:\" in capitals", Article{"RE: Hello"}, kComposeNews, "Re: Hello", "<answered@example.com>"},
        {"empty subject stays empty", Article{""}, kComposeNews, "", "<answered@example.com>"},
        {"part counter removed", Article{"holiday.rar (3/7)"}, kComposeEmail, "Re: holiday.rar",
         "<answered@example.com>"},
        {"References extended", Article{"Hi", "<a@example.com> <b@example.com>"}, kComposeNews, "Re: Hi",
         "<a@example.com> <b@example.com> <answered@example.com>"},
        {"text after the last '>' dropped", Article{"Hi", "<a@example.com> junk"}, kComposeNews, "Re: Hi",
         "<a@example.com> <answered@example.com>"},
        {"790 characters of References", Article{"Hi", refs790}, kComposeNews, "Re: Hi",
         BuildReplyReferences(refs790, "<answered@example.com>")},
        {"cancel", Article{"Hi"}, kComposeCancel, "cmsg cancel <answered@example.com>", "<answered@example.com>"},
    };
    for (const auto& c : cases) {
        const Prepared p = Reply(c.article, c.kind);
        ASSERT_TRUE(p.ok) << c.name;
        EXPECT_EQ(p.header.subject, c.subject) << c.name;
        // The answered subject is kept exactly as stored, part counter and "RE:" included, beside
        // the rewritten one.
        EXPECT_EQ(p.header.answeredSubject, c.article.subject) << c.name;
        EXPECT_EQ(p.state.references, c.references) << c.name;
        EXPECT_LT(p.state.references.size(), 800u) << c.name;
    }
}

TEST_F(ReplySetupTest, ReplyAddresses)
{
    const struct
    {
        const char* name;
        std::string from;
        std::string extraHeaders;
        std::string address;
        ReplyAddressCheck check;
    } cases[] = {
        {"From", "Jane Doe <jane@example.com>", "", "jane@example.com", ReplyAddressCheck::kAccept},
        {"Reply-To first", "Jane Doe <jane@example.com>", "Reply-To: Desk <desk@example.org>\r\n", "desk@example.org",
         ReplyAddressCheck::kAccept},
        {"\"spam\" is confirmed", "Jane <jane@NOSPAM.example.com>", "", "jane@NOSPAM.example.com",
         ReplyAddressCheck::kConfirm},
        {"angle brackets inside", "Jane Doe", "Reply-To: <a>b@c\r\n", "", ReplyAddressCheck::kUnsafe},
    };
    for (const auto& c : cases) {
        Article article{"Question"};
        article.from = c.from;
        article.extraHeaders = c.extraHeaders;
        const Prepared p = Reply(article, kComposeEmail);
        ASSERT_TRUE(p.ok) << c.name;
        EXPECT_EQ(p.state.addressCheck, c.check) << c.name << ": " << p.state.replyAddress;
        // Only an accepted address becomes a recipient at once. One that needs confirming is left
        // in the state for the question to the user, while the recipient list stays empty. The
        // empty address in the last case means that the test makes no demand on replyAddress
        // there.
        if (c.check == ReplyAddressCheck::kAccept) {
            EXPECT_EQ(p.state.replyAddress, c.address) << c.name;
            ASSERT_EQ(p.header.recipients.size(), 1u) << c.name;
            EXPECT_EQ(p.header.recipients[0].address, c.address) << c.name;
        } else {
            EXPECT_TRUE(p.header.recipients.empty()) << c.name;
            if (!c.address.empty()) {
                EXPECT_EQ(p.state.replyAddress, c.address) << c.name;
            }
        }
    }
}

TEST_F(ReplySetupTest, AttributionNewsgroupsAndBodyStart)
{
    Article article{"Weekly notes"};
    // Names may be separated by commas or blanks. The two known ones set indexes 9 and 5,
    // unknown.group adds nothing, and the first name listed becomes the newsgroup of the
    // attribution.
    article.extraHeaders = "Newsgroups: comp.lang.c,alt.test unknown.group\r\nOrganization: Example Org\r\nLines: 3\r\n"
                           "Date: Mon, 05 Jan 2009 14:03:11 +0000\r\n";
    // The body opens with an empty line, which bodyStart must skip, and holds a tab that becomes
    // four blanks. The offset counts in the expanded text.
    article.body = "\r\nBody\tstarts here.\r\n";
    const Prepared p = Reply(article, kComposeNews);
    ASSERT_TRUE(p.ok);

    EXPECT_EQ(p.info.from, "Jane Doe <jane@example.com>");
    EXPECT_EQ(p.info.replyTo, p.info.from);
    EXPECT_EQ(p.info.organization, "Example Org");
    EXPECT_EQ(p.info.newsgroup, "comp.lang.c");
    EXPECT_EQ(p.info.messageId, "<answered@example.com>");
    EXPECT_EQ(p.info.subject, "Weekly notes");
    EXPECT_EQ(p.info.lines, 3);
    EXPECT_EQ(p.info.date, DateTimeToSeconds(2009, 1, 5, 14, 3, 11));
    EXPECT_TRUE(p.header.recipients.empty());

    EXPECT_EQ(p.header.newsgroups.CountSet(0, -1), 2);
    EXPECT_TRUE(p.header.newsgroups.Test(5));
    EXPECT_TRUE(p.header.newsgroups.Test(9));

    // Fatal, because a negative offset cast to size_t would make substr throw.
    ASSERT_GT(p.state.bodyStart, 0) << p.state.text;
    EXPECT_EQ(p.state.text.substr(static_cast<size_t>(p.state.bodyStart)), "Body    starts here.\r\n");
    EXPECT_EQ(p.state.text.find('\t'), std::string::npos);

    // The day is padded to two places with a blank, hence the two blanks after "On".
    char attribution[kAttributionSize];
    ExpandAttribution(p.info, attribution, sizeof attribution);
    EXPECT_STREQ(attribution, "\r\nOn  5-Jan-2009, Jane Doe <jane@example.com> wrote:\r\n\r\n");
}

TEST_F(ReplySetupTest, AMissingRecordLeavesANewMessage)
{
    Prepared p;
    EXPECT_FALSE(PrepareReply(m_group, 999999, kComposeEmail, m_lookup, &p.header, &p.info, &p.state));
    EXPECT_TRUE(p.header.subject.empty());
    EXPECT_TRUE(p.header.recipients.empty());
}

// A forwarded subject loses its part counter but gains no "Re:". Attachments must keep their
// stored order, and a blank within a path must not split it.
TEST_F(ReplySetupTest, Forward)
{
    Article article{"holiday.rar (3/7)"};
    article.body = "See the files.\r\n";
    const std::string longPath = "/files/" + std::string(392, 'n');  // 399 bytes, the longest path kept
    article.files = {"/files/a.jpg", longPath, "/files/b c.txt"};
    const int32_t record = Store(article);
    ComposeHeader header;
    std::string preload;
    ASSERT_TRUE(PrepareForward(m_group, record, &header, &preload));
    EXPECT_EQ(header.subject, "holiday.rar");
    // With a start position of 0, rfind can match at the very beginning alone, so this tests for a
    // prefix.
    EXPECT_EQ(preload.rfind("\r\n\r\n ----------  Forwarded Message Follows  ----------\r\n\r\n", 0), 0u);
    EXPECT_NE(preload.find("See the files.\r\n"), std::string::npos);
    std::vector<std::string> paths;
    for (const AttachmentNode& node : header.attachments) {
        paths.push_back(node.path);
        // The flag follows the group the files are stored in, not the single file.
        EXPECT_EQ(node.storedEncrypted, m_group->FilesEncrypted());
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/files/a.jpg", longPath, "/files/b c.txt"}));
}

}  // namespace
