// The mail test servers behave as the mail tests rely on: every one listens
// (started as root, as CI runs), the SMTP servers keep each mail whole with its
// envelope, refuse "refuse" recipients, lines over 998 characters and, before
// STARTTLS, any logon; dovecot serves dropped mail and logs encryption; the
// news server withdraws our own article on a plain cancel.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "transfer/tests/TestPeers.h"

namespace {

// A text-line client for SMTP, POP3 and NNTP on loopback.
class LineClient
{
public:
    // Connects to loopback and reads the greeting. A failed connect leaves m_fd at -1; later sends
    // and reads then fail too, so commands return "" and a test sees a wrong reply code instead of
    // a crash.
    explicit LineClient(uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // After 30 seconds without data recv fails, so a silent server ends in a failed check and
        // not in a hung test.
        timeval timeout{30, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        // The greeting has to be taken off the stream here, or the first Command would read it as
        // its own reply.
        m_greeting = ReadLine();
    }
    ~LineClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The destructor closes m_fd, so a copy would close the same descriptor twice.
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool IsConnected() const { return m_fd >= 0 && !m_greeting.empty(); }
    // Sends text and CR LF; the first reply line.
    std::string Command(const std::string& text)
    {
        std::string line = text + "\r\n";
        // MSG_NOSIGNAL turns a send to a closed connection into an error return; SIGPIPE would
        // otherwise end the whole test program.
        if (::send(m_fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
            return "";
        return ReadLine();
    }
    // The reply lines of an SMTP command up to the last ("250 ...").
    std::vector<std::string> Replies(const std::string& text)
    {
        std::vector<std::string> lines{Command(text)};
        // A hyphen after the code means that more lines follow: "250-STARTTLS" goes on, "250 ..."
        // ends the reply. The length check keeps the index valid and also ends the loop on the ""
        // of a failed read.
        while (lines.back().size() > 3 && lines.back()[3] == '-')
            lines.push_back(ReadLine());
        return lines;
    }
    // Data lines up to ".", dot-stuffing undone.
    std::vector<std::string> DataLines()
    {
        std::vector<std::string> lines;
        // A blank line in a message is "" just like a failed read, so m_failed and not the text
        // decides whether to stop. "..leading dot" comes back as ".leading dot".
        for (std::string line = ReadLine(); line != "." && !m_failed; line = ReadLine())
            lines.push_back(line.rfind("..", 0) == 0 ? line.substr(1) : line);
        return lines;
    }
    std::string ReadLine()
    {
        for (;;) {
            // One recv may bring several lines or part of one. Whole lines are cut from the front
            // and the rest waits in m_buffer for the next call; searching the joined buffer also
            // finds a CR LF split between two chunks.
            size_t end = m_buffer.find("\r\n");
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 2);
                return line;
            }
            char chunk[8192];
            ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            // Zero means the server closed the connection, a negative value an error or the
            // timeout. An unfinished line in the buffer is not returned.
            if (n <= 0) {
                m_failed = true;
                return "";
            }
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    int m_fd = -1;
    std::string m_buffer;
    std::string m_greeting;
    // Set by the first failed read and never cleared.
    bool m_failed = false;
};

// True when a TCP connect to the port succeeds (the implicit TLS servers say
// nothing before a handshake).
bool Accepts(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// The name given here is the one the SMTP test expects back in the helo field of a captured mail.
std::vector<std::string> Ehlo(LineClient& client) { return client.Replies("EHLO vantle.test"); }

// True when a line begins with start; a match further along the line does not count.
bool HasLine(const std::vector<std::string>& lines, const std::string& start)
{
    for (const std::string& l : lines)
        if (l.rfind(start, 0) == 0)
            return true;
    return false;
}

}  // namespace

TEST(MailPeers, EveryServerListensStartedAsRoot)
{
    // CI runs as root; dovecot then drops to its own users by itself.
    EXPECT_EQ(getuid(), 0u) << "the mail servers are started as root in CI";
    for (int i = static_cast<int>(TestPeer::Smtp); i < static_cast<int>(TestPeer::Count); ++i) {
        TestPeer peer = static_cast<TestPeer>(i);
        SCOPED_TRACE(TestPeerName(peer));
        REQUIRE_TEST_PEER(peer);
        EXPECT_TRUE(Accepts(TestPeers::Port(peer)));
    }
}

TEST(MailPeers, SmtpKeepsMailsWholeAndRefusesWhatTheTestsNeedRefused)
{
    REQUIRE_TEST_PEER(TestPeer::SmtpNoAuth);
    struct Case
    {
        const char* name;
        std::string body;  // lines ended by CR LF, dot-stuffed as sent
        const char* reply;
        std::string kept;  // what the server keeps after the header
    };
    // The two lengths on either side of the limit, counted without CR LF.
    const std::string line998(998, 'a');
    const std::string line999(999, 'b');
    const Case cases[] = {
        {"998 characters", line998 + "\r\n", "250", line998 + "\r\n"},
        {"999 characters", line999 + "\r\n", "500", ""},
        {"2000 characters", std::string(2000, 'c') + "\r\n", "500", ""},
        {"dot-stuffed", "..leading dot\r\n", "250", ".leading dot\r\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Process id and case number set this case's mail apart from others the server has
        // captured.
        std::string from = "peer-check-" + std::to_string(getpid()) + "-" + std::to_string(++n) + "@example.org";
        LineClient client(TestPeers::Port(TestPeer::SmtpNoAuth));
        // "250 " is the last line of the reply. Finding it shows that the reply was read to its
        // end, so the next Command gets its own answer.
        ASSERT_TRUE(HasLine(Ehlo(client), "250 "));
        EXPECT_EQ(client.Command("MAIL FROM:<" + from + ">").substr(0, 3), "250");
        // The refusal comes first to show that it leaves the transaction usable: the next
        // recipient is accepted and must be the only one in the envelope.
        EXPECT_EQ(client.Command("RCPT TO:<please-refuse-me@example.org>").substr(0, 3), "550");
        EXPECT_EQ(client.Command("RCPT TO:<kept@example.org>").substr(0, 3), "250");
        EXPECT_EQ(client.Command("DATA").substr(0, 3), "354");
        // Header, body and final dot go out as one Command, which adds the CR LF after the dot and
        // reads a single reply. A second reply from the server would turn up as the answer to QUIT
        // below.
        EXPECT_EQ(client.Command("Subject: check\r\n\r\n" + c.body + ".").substr(0, 3), c.reply);
        EXPECT_EQ(client.Command("QUIT").substr(0, 3), "221");
        int found = 0;
        for (const auto& mail : TestPeers::CapturedMails(TestPeer::SmtpNoAuth)) {
            if (mail.mailFrom != from)
                continue;
            ++found;
            EXPECT_EQ(mail.rcptTo, std::vector<std::string>{"kept@example.org"});
            EXPECT_EQ(mail.login, "");
            EXPECT_EQ(mail.tls, "no");
            EXPECT_EQ(mail.helo, "vantle.test");
            EXPECT_EQ(mail.content, "Subject: check\r\n\r\n" + c.kept);
        }
        // The checks in the loop run only for a matching mail, so the count is what proves that a
        // refused mail was not kept and an accepted one was kept exactly once.
        EXPECT_EQ(found, c.kept.empty() ? 0 : 1);
    }
}

TEST(MailPeers, SmtpLogonOffers)
{
    struct Case
    {
        TestPeer peer;
        const char* authLine;  // the EHLO line offering AUTH, "" for none
    };
    const Case cases[] = {
        {TestPeer::Smtp, "250-AUTH CRAM-MD5 LOGIN PLAIN"},
        {TestPeer::SmtpLoginPlain, "250-AUTH LOGIN PLAIN"},
        {TestPeer::SmtpUnknownAuth, "250-AUTH X-VANTLE-TEST"},
        {TestPeer::SmtpNoAuth, ""},
        {TestPeer::SmtpStartTls, ""},  // only after STARTTLS
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(TestPeerName(c.peer));
        REQUIRE_TEST_PEER(c.peer);
        LineClient client(TestPeers::Port(c.peer));
        std::vector<std::string> lines = Ehlo(client);
        // HasLine finds an empty start in every line, so servers without an offer need the
        // opposite check.
        if (c.authLine[0] != '\0')
            EXPECT_TRUE(HasLine(lines, c.authLine));
        else
            EXPECT_FALSE(HasLine(lines, "250-AUTH"));
        EXPECT_EQ(HasLine(lines, "250-STARTTLS"), c.peer == TestPeer::SmtpStartTls);
    }
    // Before STARTTLS: no logon, no mail.
    REQUIRE_TEST_PEER(TestPeer::SmtpStartTls);
    // A new connection that has sent EHLO but not STARTTLS, so the 530 replies are not about a
    // missing greeting.
    LineClient client(TestPeers::Port(TestPeer::SmtpStartTls));
    Ehlo(client);
    EXPECT_EQ(client.Command("AUTH PLAIN AHZhbnRsZQBtYWlsLXNlY3JldC01").substr(0, 3), "530");
    EXPECT_EQ(client.Command("MAIL FROM:<a@example.org>").substr(0, 3), "530");
}

TEST(MailPeers, PopServesDroppedMailAndLogsPlainLogons)
{
    REQUIRE_TEST_PEER(TestPeer::Pop);
    // The process id makes the text differ from mails dropped by other runs, which may still be in
    // the mailbox.
    std::string marker = "X-Check: " + std::to_string(getpid()) + "\r\n";
    std::string message = "From: a@example.org\r\n" + marker + "Subject: dropped\r\n\r\nbody\r\n";
    std::string name;
    ASSERT_TRUE(TestPeers::DropMail(TestPeer::Pop, message, &name));
    // Counted before logging on: with 4 earlier logons in the log, exactly 5 are expected
    // afterwards.
    size_t before = TestPeers::PopLogins(TestPeer::Pop, 0, 0, TestPeers::kMailUser).size();
    LineClient client(TestPeers::Port(TestPeer::Pop));
    ASSERT_TRUE(client.IsConnected());
    EXPECT_EQ(client.Command(std::string("USER ") + TestPeers::kMailUser).substr(0, 3), "+OK");
    EXPECT_EQ(client.Command(std::string("PASS ") + TestPeers::kMailPassword).substr(0, 3), "+OK");
    std::string stat = client.Command("STAT");
    ASSERT_EQ(stat.substr(0, 3), "+OK");
    // Skips "+OK " and reads up to the next space: "+OK 3 1200" gives 3 messages.
    int count = std::atoi(stat.c_str() + 4);
    bool found = false;
    for (int i = 1; i <= count && !found; ++i) {
        // A refused RETR sends no data lines; reading them anyway would block until the timeout.
        if (client.Command("RETR " + std::to_string(i)).substr(0, 3) != "+OK")
            continue;
        std::string text;
        for (const std::string& l : client.DataLines())
            text += l + "\r\n";
        // The rebuilt text must equal the dropped message byte for byte, so other mails are passed
        // over.
        found = text == message;
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(client.Command("QUIT").substr(0, 3), "+OK");
    auto logins = TestPeers::PopLogins(TestPeer::Pop, before + 1, 5000, TestPeers::kMailUser);
    ASSERT_EQ(logins.size(), before + 1);
    // A plain logon from loopback: "secured", not "TLS".
    EXPECT_EQ(logins.back().substr(logins.back().size() - 8), " secured") << logins.back();
}

TEST(MailPeers, NewsServerWithdrawsOurArticleOnAPlainCancel)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    // A news server takes a Message-ID only once, so each run needs its own.
    std::string id = "<cancel-check." + std::to_string(getpid()) + "@vantle.test>";
    LineClient reader(TestPeers::Port(TestPeer::Inn));
    ASSERT_EQ(reader.Command("POST").substr(0, 3), "340");
    std::string article = std::string("From: tester@example.org\r\nNewsgroups: ") + TestPeers::kPostGroup +
                          "\r\nSubject: to be cancelled\r\nMessage-ID: " + id + "\r\n\r\nbody\r\n.";
    ASSERT_EQ(reader.Command(article).substr(0, 3), "240");
    // Shows that the article is there before the cancel; without this the 430 at the end could
    // also mean that it was never filed.
    ASSERT_EQ(reader.Command("STAT " + id).substr(0, 3), "223");
    ASSERT_EQ(reader.Command("POST").substr(0, 3), "340");
    // The Control header names the article to withdraw, and From is the same as in that article.
    std::string cancel = std::string("From: tester@example.org\r\nNewsgroups: ") + TestPeers::kPostGroup +
                         "\r\nSubject: cmsg cancel " + id + "\r\nControl: cancel " + id +
                         "\r\n\r\nThis message was cancelled.\r\n.";
    ASSERT_EQ(reader.Command(cancel).substr(0, 3), "240");
    // innd withdraws it while filing the cancel, before nnrpd's 240 is sent.
    LineClient after(TestPeers::Port(TestPeer::Inn));
    EXPECT_EQ(after.Command("STAT " + id).substr(0, 3), "430");
}
