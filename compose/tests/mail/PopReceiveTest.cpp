// Receiving from dovecot: identifiers remembered so nothing is fetched twice
// and forgotten once the server no longer holds the message, lines beginning
// with "." and lines of 10,000 characters arriving as sent, the line count
// a stored mail keeps, the remove-from-server mode, and encryption before any
// logon: STLS and implicit TLS log on only with a valid certificate.
#include <algorithm>

#include "compose/tests/mail/PopTestSupport.h"

namespace {

using namespace pop_test;

class PopReceiveTest : public PopFixture
{
protected:
    void SetUp() override
    {
        PopFixture::SetUp();
        TestPeers::UseTestCa();
    }
};

TEST_F(PopReceiveTest, UniqueIdsFetchEachMessageOnceAndForgetWhatTheServerDropped)
{
    REQUIRE_TEST_PEER(TestPeer::Pop);
    Mailbox mailbox(TestPeer::Pop);
    ASSERT_TRUE(mailbox.IsReady());
    const EmailAccount account = Account(TestPeers::Port(TestPeer::Pop), false, false);

    // The first: a body with lines beginning with dots and one of 10,000 characters.
    const std::string longLine(10000, 'L');
    const std::string body = "first line\r\n.\r\n..two dots\r\n" + longLine + "\r\nlast\r\n";
    ASSERT_TRUE(mailbox.Drop(Mail("first", body)));
    EXPECT_EQ(PopReceive(account), 1) << GetReceiveStatus().Snapshot().status;
    EXPECT_STREQ(GetReceiveStatus().Snapshot().status, "Finished receiving mail");
    std::vector<Received> inbox = Inbox();
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(inbox[0].subject, "first");
    EXPECT_NE(inbox[0].from.find("ann@example.org"), std::string::npos) << inbox[0].from;
    EXPECT_NE(inbox[0].body.find("\r\n.\r\n..two dots\r\n" + longLine + "\r\nlast"), std::string::npos);
    const std::vector<std::string> firstIds = SavedIds();
    ASSERT_EQ(firstIds.size(), 1u);
    EXPECT_EQ(mailbox.Count(), 1u) << "left on the server";

    // Two on the server, one known: only the other is fetched, both remembered.
    ASSERT_TRUE(mailbox.Drop(Mail("second")));
    EXPECT_EQ(PopReceive(account), 1);
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"first", "second"}));
    std::vector<std::string> ids = SavedIds();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], firstIds[0]);

    // Nothing new: nothing fetched, the list unchanged.
    EXPECT_EQ(PopReceive(account), 0);
    EXPECT_STREQ(GetReceiveStatus().Snapshot().status, "There are no new mail messages for you");
    EXPECT_EQ(SavedIds(), ids);

    // Gone from the server: forgotten at the next check.
    mailbox.Empty();
    ASSERT_TRUE(mailbox.Drop(Mail("third")));
    EXPECT_EQ(PopReceive(account), 1);
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"first", "second", "third"}));
    const std::vector<std::string> last = SavedIds();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_NE(last[0], ids[0]);
    EXPECT_NE(last[0], ids[1]);
}

// A mail has no overview count and the decoder counts only the lines of the
// files it wrote: the stored count (the row's Lines) is that of the body as
// it arrived, never 0 for a body with lines.
TEST_F(PopReceiveTest, AReceivedMailKeepsTheLineCountOfItsBody)
{
    REQUIRE_TEST_PEER(TestPeer::Pop);
    Mailbox mailbox(TestPeer::Pop);
    ASSERT_TRUE(mailbox.IsReady());
    const std::string withFile =
        "From: Ann Sender <ann@example.org>\r\nTo: vantle-tls@localhost\r\nSubject: with a file\r\n"
        "Date: Mon, 05 Jan 2009 14:03:11 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
        "\r\n"
        "--b1\r\n"
        "Content-Type: text/plain\r\n"
        "\r\n"
        "The table is attached.\r\n"
        "--b1\r\n"
        "Content-Type: application/octet-stream; name=\"tide.bin\"\r\n"
        "Content-Disposition: attachment; filename=\"tide.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\r\n"
        "MDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5f\r\n"
        "--b1--\r\n";
    struct Case
    {
        const char* subject;
        std::string mail;  // as it lies in the mailbox
        int32_t lines;
        int files;
    };
    const Case cases[] = {
        {"three lines", Mail("three lines", "High water at noon.\r\nLow water at six.\r\nNeaps next week.\r\n"), 3, 0},
        {"empty", Mail("empty", ""), 0, 0},
        {"one line without a line end", Mail("one line without a line end", "High water at noon."), 1, 0},
        // The parts' header lines and boundaries are body lines too.
        {"with a file", withFile, 12, 1},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(mailbox.Drop(c.mail));
    ASSERT_EQ(PopReceive(Account(TestPeers::Port(TestPeer::Pop), false, false)), 4)
        << GetReceiveStatus().Snapshot().status;
    const std::vector<Received> inbox = Inbox();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        const auto found =
            std::find_if(inbox.begin(), inbox.end(), [&](const Received& r) { return r.subject == c.subject; });
        ASSERT_NE(found, inbox.end());
        EXPECT_EQ(found->lines, c.lines);
        EXPECT_EQ(found->totalLines, c.lines);
        EXPECT_EQ(found->files, c.files);
    }
}

TEST_F(PopReceiveTest, RemoveFromServerDeletesWhatWasStored)
{
    REQUIRE_TEST_PEER(TestPeer::Pop);
    Mailbox mailbox(TestPeer::Pop);
    ASSERT_TRUE(mailbox.IsReady());
    ASSERT_TRUE(mailbox.Drop(Mail("one")));
    ASSERT_TRUE(mailbox.Drop(Mail("two")));
    EXPECT_EQ(PopReceive(Account(TestPeers::Port(TestPeer::Pop), false, true)), 2)
        << GetReceiveStatus().Snapshot().status;
    std::vector<std::string> subjects = Subjects();
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(mailbox.Count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(MailIdFilePath())) << "no identifiers in this mode";
}

TEST_F(PopReceiveTest, OnlyAValidCertificateLogsOnAndAPlainServerIsWarnedAbout)
{
    REQUIRE_TEST_PEER(TestPeer::Pop);
    Mailbox mailbox(TestPeer::Pop);  // empty, and no other test process drops mail meanwhile
    struct Case
    {
        TestPeer peer;
        bool implicit;  // the account's POP SSL flag
        bool logsOn;
    };
    const Case cases[] = {
        {TestPeer::Pop, false, true},              // STLS offered: upgraded first
        {TestPeer::PopTls, true, true},            // implicit TLS
        {TestPeer::PopWrongName, false, false},    // STLS, certificate for another host
        {TestPeer::PopTlsWrongName, true, false},  // implicit, certificate for another host
        {TestPeer::PopExpired, false, false},
        {TestPeer::PopSelfSigned, false, false},
        {TestPeer::PopTlsExpired, true, false},
        {TestPeer::PopTlsSelfSigned, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(TestPeerName(c.peer));
        REQUIRE_TEST_PEER(c.peer);
        const size_t before = TestPeers::PopLogins(c.peer, 0, 0, TestPeers::kMailUserTls).size();
        const int result = PopReceive(Account(TestPeers::Port(c.peer), c.implicit, false));
        const std::string status = GetReceiveStatus().Snapshot().status;
        if (c.logsOn) {
            EXPECT_EQ(result, 0) << status;
            EXPECT_EQ(status, "There are no new mail messages for you");
            const auto logins = TestPeers::PopLogins(c.peer, before + 1, 5000, TestPeers::kMailUserTls);
            ASSERT_GE(logins.size(), before + 1);
            EXPECT_EQ(logins.back().substr(logins.back().size() - 4), " TLS") << logins.back();
        } else {
            EXPECT_EQ(result, kPopFailed) << status;
            EXPECT_FALSE(status.empty());
            EXPECT_EQ(status.find(TestPeers::kMailPassword), std::string::npos);
            // The server's log shows no logon: nothing was sent in the clear.
            EXPECT_EQ(TestPeers::PopLogins(c.peer, 0, 0, TestPeers::kMailUserTls).size(), before);
            EXPECT_EQ(TestPeers::PopLog(c.peer).find(TestPeers::kMailPassword), std::string::npos);
        }
    }
    const std::vector<std::string> log = TakeLogLines();
    EXPECT_FALSE(HasLine(log, "sent unencrypted"));
    EXPECT_FALSE(HasLine(log, TestPeers::kMailPassword));
}

}  // namespace
