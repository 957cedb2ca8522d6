// A post through a remailer sent for real: three newsgroups make three mails
// to the remailer's posting address, whatever the cross-post limit, each
// naming its newsgroup and carrying the record's body; every group leaves the
// set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compose/Remailer.h"
#include "compose/tests/mail/NewsPostSupport.h"

using namespace newspost;

namespace {

// Runs one queued record through PostNewsMessage to a live SMTP peer, then reads back the mails
// that peer captured and compares them with the newsgroups asked for. The remailer list outlives a
// single test, so it is cleared before the remailer is inserted and again in teardown.
class RemailerSmtp : public PostingTest
{
protected:
    void TearDown() override
    {
        FreeRemailers();
        PostingTest::TearDown();
    }
};

TEST_F(RemailerSmtp, ThreeNewsgroupsMakeThreeMails)
{
    REQUIRE_TEST_PEER(TestPeer::SmtpNoAuth);
    FreeRemailers();
    Remailer remailer;
    CopyString(remailer.name, "Anon.Smtp", sizeof remailer.name);
    remailer.usenetEnabled = 1;
    CopyString(remailer.usenetAddress, "post@remailer.test", sizeof remailer.usenetAddress);
    InsertRemailer(remailer);
    // Three groups fit under a limit of 10, so grouping them as a cross-post would show up as
    // fewer than three mails.
    cfg.maxCrossPostGroups = 10;

    // The run tag lets the loop below pick out this run's mails among others the peer has
    // captured.
    const std::string subject = "via remailer " + Environment::Get().RunTag();
    auto record = NewsRecord(subject, WriteBody("sent through the remailer\r\n"));
    record->remailerFlags = kRemailNews;
    record->remailerName = "Anon.Smtp";
    CopyString(record->account.senderName, "Jo", sizeof record->account.senderName);
    CopyString(record->account.address, "jo@example.org", sizeof record->account.address);
    CopyString(record->account.smtpServer, "127.0.0.1", sizeof record->account.smtpServer);
    record->account.smtpPort = TestPeers::Port(TestPeer::SmtpNoAuth);

    const std::vector<std::string> names = {Name("smtp.one"), Name("smtp.two"), Name("smtp.three")};
    Bitvec remaining(1);
    for (const std::string& name : names)
        remaining.SetGrow(Newsgroup(name), 100);
    SendLog log;
    ASSERT_EQ(PostNewsMessage(*record, &remaining, &log), 1) << GetSendStatus().Snapshot().status;
    EXPECT_EQ(remaining.NextSet(-1), -1);

    std::vector<std::string> posted;
    for (const TestPeers::CapturedMail& mail : TestPeers::CapturedMails(TestPeer::SmtpNoAuth)) {
        if (mail.content.find("Subject: " + subject + "\r\n") == std::string::npos)
            continue;
        EXPECT_EQ(mail.rcptTo, std::vector<std::string>{"post@remailer.test"});
        // The blank line matched here is the one ending the remailer's command block, which itself
        // follows the mail's head.
        EXPECT_NE(mail.content.find("\r\n\r\nsent through the remailer\r\n"), std::string::npos);
        const size_t at = mail.content.find("Anon-Post-To: ");
        ASSERT_NE(at, std::string::npos) << mail.content;
        // 14 is the length of "Anon-Post-To: ", so the rest of that line is the group name.
        posted.push_back(mail.content.substr(at + 14, mail.content.find("\r\n", at) - at - 14));
    }
    // Comparing whole vectors also fails on a missing, doubled or reordered mail.
    EXPECT_EQ(posted, names);
}

}  // namespace
