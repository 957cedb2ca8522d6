// The mails that carry messages through a remailer: one per newsgroup of a
// post, one per e-mail recipient, each with the remailer's commands and the
// record's body; placeholder values that cannot start lines of their own; and
// a remailer removed after the message was queued, which fails the delivery.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compose/EncodeMessageBody.h"
#include "compose/Remailer.h"
#include "compose/RemailerSend.h"
#include "compose/tests/mail/NewsPostSupport.h"
#include "core/HeaderWords.h"
#include "core/memalloc.h"
#include "storage/Message.h"

using namespace newspost;

namespace {

constexpr const char* kRemailerName = "Anon.Test";

class RemailerSend : public PostingTest
{
protected:
    void SetUp() override
    {
        PostingTest::SetUp();
        FreeRemailers();
        Remailer remailer;
        CopyString(remailer.name, kRemailerName, sizeof remailer.name);
        remailer.emailEnabled = 1;
        CopyString(remailer.emailAddress, "mail@remailer.test", sizeof remailer.emailAddress);
        remailer.usenetEnabled = 1;
        CopyString(remailer.usenetAddress, "post@remailer.test", sizeof remailer.usenetAddress);
        InsertRemailer(remailer);
    }
    void TearDown() override
    {
        FreeRemailers();
        PostingTest::TearDown();
    }

    std::unique_ptr<DeliveryRecord> Record(const std::string& subject, const std::string& body)
    {
        auto record = NewsRecord(subject, WriteBody(body));
        record->remailerFlags = kRemailNews;
        record->remailerName = "anon.test";  // names match without regard to case
        CopyString(record->account.senderName, "Jo", sizeof record->account.senderName);
        CopyString(record->account.address, "jo@example.org", sizeof record->account.address);
        return record;
    }

    // The mail built for one recipient or newsgroup, "" when none was built.
    static std::string Mail(const DeliveryRecord& record, const char* recipient, const char* newsgroup,
                            const char* references, std::string* to)
    {
        Message* mail = MessageGet(0);
        std::string text;
        if (BuildRemailerMail(record, recipient, newsgroup, references, mail, to)) {
            char* bytes = mail->GetText(0);
            text.assign(bytes, static_cast<size_t>(mail->GetSize()));
            memfree(bytes);
        }
        MessageRelease(mail);
        return text;
    }
    static std::string Head(const std::string& mail) { return mail.substr(0, mail.find("\r\n\r\n") + 2); }
    static std::string Body(const std::string& mail) { return mail.substr(mail.find("\r\n\r\n") + 4); }
};

// Three newsgroups make three mails to the remailer's posting address, each
// naming its newsgroup; an e-mail recipient makes one to its mail address.
TEST_F(RemailerSend, OneMailPerNewsgroupOrRecipient)
{
    cfg.maxCrossPostGroups = 10;  // the limit does not group remailer posts
    auto record = Record("three groups", "the body\r\n");
    struct Case
    {
        const char* recipient;
        const char* newsgroup;
        const char* to;
        const char* command;
    };
    const Case cases[] = {
        {nullptr, "alt.one", "post@remailer.test", "Anon-Post-To: alt.one\r\n"},
        {nullptr, "alt.two", "post@remailer.test", "Anon-Post-To: alt.two\r\n"},
        {nullptr, "alt.three", "post@remailer.test", "Anon-Post-To: alt.three\r\n"},
        {"bob@example.org", nullptr, "mail@remailer.test", "Request-Remailing-To: bob@example.org\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        std::string to;
        const std::string mail = Mail(*record, c.recipient, c.newsgroup, "<ref@example.org>", &to);
        ASSERT_FALSE(mail.empty()) << GetSendStatus().Snapshot().status;
        EXPECT_EQ(to, c.to);
        const std::string head = Head(mail);
        EXPECT_EQ(head.rfind("From: \"Jo\" <jo@example.org>\r\n", 0), 0u) << head;
        EXPECT_NE(head.find(std::string("\r\nTo: <") + c.to + ">\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nSubject: three groups\r\n"), std::string::npos);
        EXPECT_NE(head.find(c.command), std::string::npos) << head;
        EXPECT_EQ(Body(mail), "##\r\nSubject: three groups\r\nReferences: <ref@example.org>\r\n\r\nthe body\r\n");
        EXPECT_STREQ(GetSendStatus().Snapshot().target, c.recipient != nullptr ? c.recipient : c.newsgroup);
    }
}

// Placeholder values go into the remailer's lines as one line each, the
// References only as Message-IDs.
TEST_F(RemailerSend, PlaceholderValuesStayOnTheirLines)
{
    auto record = Record(std::string("subject\r\nX-Evil: 1\0", 19), "b\r\n");
    std::string to;
    const std::string mail = Mail(*record, "bob@example.org\r\nX-Also: 2", nullptr, "<r@e.org>\r\nX-Ref: 3", &to);
    ASSERT_FALSE(mail.empty());
    EXPECT_NE(mail.find("Request-Remailing-To: bob@example.org  X-Also: 2\r\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("\r\nSubject: subject  X-Evil: 1 \r\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("\r\nReferences: <r@e.org>\r\n"), std::string::npos) << mail;
    for (const char* line : {"\r\nX-Evil", "\r\nX-Also", "\r\nX-Ref"})
        EXPECT_EQ(mail.find(line), std::string::npos) << line;
}

// A subject and text holding UTF-8: the subject as encoded words on one line,
// in the mail's head and in the remailer's command alike, and the text said to
// be UTF-8.
TEST_F(RemailerSend, Utf8SubjectAndTextGoOutEncoded)
{
    std::string subject = "Re:";
    for (int i = 0; i < 6; ++i)
        subject += " Gr\xC3\xBC\xC3\x9F"
                   "e aus K\xC3\xB6ln";
    auto record = Record(subject, "Gr\xC3\xBC\xC3\x9F"
                                  "e\r\n");
    std::string to;
    const std::string mail = Mail(*record, nullptr, "alt.one", nullptr, &to);
    ASSERT_FALSE(mail.empty());
    const std::string head = Head(mail);
    const size_t at = head.find("\r\nSubject: ");
    ASSERT_NE(at, std::string::npos) << head;
    const std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
    EXPECT_EQ(line.rfind("Subject: Re: =?UTF-8?B?", 0), 0u) << line;
    EXPECT_NE(line.find("?= =?UTF-8?B?"), std::string::npos) << line;  // several words, one line
    for (char c : line)
        EXPECT_LT(static_cast<unsigned char>(c), 128u) << line;
    char decoded[600];
    std::snprintf(decoded, sizeof decoded, "%s", line.c_str() + 9);
    DecodeHeaderWords(decoded, sizeof decoded);
    EXPECT_EQ(decoded, subject);
    EXPECT_NE(head.find(kUtf8TextHeaderLines), std::string::npos) << head;
    EXPECT_EQ(Body(mail), "##\r\n" + line +
                              "\r\n\r\nGr\xC3\xBC\xC3\x9F"
                              "e\r\n");
}

// A remailer removed after the message was queued: nothing is sent and the
// delivery fails, every newsgroup staying to be posted.
TEST_F(RemailerSend, RemovedRemailerFailsTheDelivery)
{
    auto record = Record("removed", "b\r\n");
    RemoveRemailer(kRemailerName);
    std::string to;
    EXPECT_EQ(Mail(*record, nullptr, "alt.one", nullptr, &to), "");
    EXPECT_STREQ(GetSendStatus().Snapshot().status, "Specified remailer has been removed");
    EXPECT_EQ(SendViaRemailer(*record, nullptr, "alt.one", nullptr), 0);

    Bitvec remaining(1);
    const std::vector<int> groups = {Newsgroup(Name("remailer.one")), Newsgroup(Name("remailer.two")),
                                     Newsgroup(Name("remailer.three"))};
    for (int index : groups)
        remaining.SetGrow(index, 100);
    SendLog log;
    EXPECT_EQ(PostNewsMessage(*record, &remaining, &log), 0);
    for (int index : groups)
        EXPECT_TRUE(remaining.Test(index));
    size_t failures = 0;
    for (size_t at = log.Text().find(":Post failed\r\n"); at != std::string::npos;
         at = log.Text().find(":Post failed\r\n", at + 1))
        ++failures;
    EXPECT_EQ(failures, 3u);
    EXPECT_STREQ(GetSendStatus().Snapshot().status, "Specified remailer has been removed");
}

}  // namespace
