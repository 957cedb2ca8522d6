// StartTls, the upgrade of a plain SMTP or POP3 connection to TLS, at the raw
// protocol level against aiosmtpd (STARTTLS) and dovecot (STLS): only the
// valid chain encrypts, a wrong name, an expired and a self-signed certificate
// end the connection before any logon byte; a go-ahead with bytes injected
// after it is refused (scripted peer: no real server sends them).
#include <gtest/gtest.h>

#include <string>

#include "transfer/SslConnection.h"
#include "transfer/tests/FaultPeer.h"
#include "transfer/tests/NntpSessionTestSupport.h"
#include "transfer/tests/SocketTestSupport.h"
#include "transfer/tests/TestPeers.h"

namespace {

constexpr int kTimeout = 20;

class StartTlsTest : public SessionFixture
{
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        TestPeers::UseTestCa();
    }
    // A plain session to localhost:port, its greeting read (SMTP 220 or POP3 "+OK").
    std::unique_ptr<NntpSession> Open(uint16_t port, bool smtp)
    {
        m_server = MakeServer(port, "localhost");
        auto s = std::make_unique<NntpSession>("localhost", port, m_server.get(), nullptr, 0, nullptr);
        if (smtp) {
            EXPECT_EQ(s->Connect_SMTP(port), kConnectOk) << s->GetErrorText();
        } else {
            EXPECT_EQ(s->Connect(false), kConnectOk) << s->GetErrorText();
            EXPECT_EQ(Line(*s).rfind("+OK", 0), 0u);
        }
        return s;
    }
    static std::string Line(NntpSession& s)
    {
        char line[kSessionLineSize];
        return s.ReadLine(line, sizeof line, kTimeout) == kIoOk ? std::string(line) : std::string("(failed)");
    }
    // Sends an SMTP command; the code of its last reply line.
    static int Smtp(NntpSession& s, const std::string& command, bool secret = false)
    {
        if (s.WriteLine(command.c_str(), secret) != kIoOk || s.Readsts2(kTimeout) != kIoOk)
            return -1;
        return s.GetStatusCode();
    }
    static std::string Pop(NntpSession& s, const std::string& command, bool secret = false)
    {
        if (s.WriteLine(command.c_str(), secret) != kIoOk)
            return "(failed)";
        return Line(s);
    }

    std::unique_ptr<sib> m_server;
};

std::string AuthPlain()
{
    // "\0vantle\0mail-secret-5" in Base64.
    return "AHZhbnRsZQBtYWlsLXNlY3JldC01";
}

// "\0vantle\0wrong-secret" in Base64: sent in the clear to see it refused.
std::string WrongAuthPlain() { return "AHZhbnRsZQB3cm9uZy1zZWNyZXQ="; }

TEST_F(StartTlsTest, SmtpStartTlsEncryptsOnlyWithAValidCertificate)
{
    struct Case
    {
        TestPeer peer;
        bool encrypts;
        const char* reason;  // part of the error text of a refused certificate
    };
    const Case cases[] = {
        {TestPeer::SmtpStartTls, true, ""},
        {TestPeer::SmtpStartTlsWrongName, false, "not accepted"},
        {TestPeer::SmtpStartTlsExpired, false, "expired"},
        {TestPeer::SmtpStartTlsSelfSigned, false, "not accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(TestPeerName(c.peer));
        REQUIRE_TEST_PEER(c.peer);
        uint16_t port = TestPeers::Port(c.peer);
        std::string marker = "starttls-" + std::string(TestPeerName(c.peer)) + "@example.org";
        auto s = Open(port, true);
        ASSERT_EQ(Smtp(*s, "EHLO vantle.test"), 250);
        // Before the upgrade the server takes neither a logon nor mail.
        EXPECT_EQ(Smtp(*s, "AUTH PLAIN " + WrongAuthPlain(), true) / 10, 53);
        EXPECT_EQ(Smtp(*s, "MAIL FROM:<" + marker + ">"), 530);
        ASSERT_EQ(Smtp(*s, "STARTTLS"), 220);
        EXPECT_FALSE(s->IsTls());
        int rc = s->StartTls();
        if (!c.encrypts) {
            EXPECT_EQ(rc, kIoFailed);
            EXPECT_FALSE(s->IsConnected());
            EXPECT_FALSE(s->IsTls());
            EXPECT_NE(std::string(s->GetErrorText()).find(c.reason), std::string::npos) << s->GetErrorText();
            // Fails closed: nothing more can be sent in the clear.
            EXPECT_NE(s->WriteLine("AUTH PLAIN x"), kIoOk);
            continue;
        }
        ASSERT_EQ(rc, kIoOk) << s->GetErrorText();
        EXPECT_TRUE(s->IsTls());
        ASSERT_EQ(Smtp(*s, "EHLO vantle.test"), 250);
        ASSERT_EQ(Smtp(*s, "AUTH PLAIN " + AuthPlain(), true), 235);
        ASSERT_EQ(Smtp(*s, "MAIL FROM:<" + marker + ">"), 250);
        ASSERT_EQ(Smtp(*s, "RCPT TO:<someone@example.org>"), 250);
        ASSERT_EQ(Smtp(*s, "DATA"), 354);
        ASSERT_EQ(s->WriteLine("Subject: over TLS"), kIoOk);
        ASSERT_EQ(s->WriteLine(""), kIoOk);
        ASSERT_EQ(Smtp(*s, "."), 250);
        EXPECT_EQ(Smtp(*s, "QUIT"), 221);
        s->Disconnect();
        bool found = false;
        for (const auto& mail : TestPeers::CapturedMails(c.peer)) {
            if (mail.mailFrom != marker)
                continue;
            found = true;
            EXPECT_EQ(mail.login, TestPeers::kMailUser);
            EXPECT_EQ(mail.tls.rfind("TLSv1.", 0), 0u) << mail.tls;
            EXPECT_EQ(mail.content, "Subject: over TLS\r\n\r\n");
        }
        EXPECT_TRUE(found);
    }
    // No logon reached a server whose certificate was refused.
    for (TestPeer peer :
         {TestPeer::SmtpStartTlsWrongName, TestPeer::SmtpStartTlsExpired, TestPeer::SmtpStartTlsSelfSigned}) {
        if (!TestPeers::IsRunning(peer))
            continue;
        std::string received = TestPeers::SmtpReceived(peer);
        EXPECT_EQ(received.find(AuthPlain()), std::string::npos) << TestPeerName(peer);
        EXPECT_EQ(received.find("=== TLS"), std::string::npos) << TestPeerName(peer);
    }
}

TEST_F(StartTlsTest, PopStlsEncryptsOnlyWithAValidCertificate)
{
    struct Case
    {
        TestPeer peer;
        bool encrypts;
    };
    const Case cases[] = {
        {TestPeer::Pop, true},
        {TestPeer::PopWrongName, false},
        {TestPeer::PopExpired, false},
        {TestPeer::PopSelfSigned, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(TestPeerName(c.peer));
        REQUIRE_TEST_PEER(c.peer);
        size_t loginsBefore = TestPeers::PopLogins(c.peer, 0, 0, TestPeers::kMailUserStls).size();
        auto s = Open(TestPeers::Port(c.peer), false);
        EXPECT_EQ(Pop(*s, "STLS").rfind("+OK", 0), 0u);
        int rc = s->StartTls();
        if (!c.encrypts) {
            EXPECT_EQ(rc, kIoFailed);
            EXPECT_FALSE(s->IsConnected());
            EXPECT_NE(std::string(s->GetErrorText()).find("SSL"), std::string::npos) << s->GetErrorText();
            EXPECT_EQ(TestPeers::PopLogins(c.peer, 0, 0, TestPeers::kMailUserStls).size(), loginsBefore);
            continue;
        }
        ASSERT_EQ(rc, kIoOk) << s->GetErrorText();
        EXPECT_EQ(Pop(*s, std::string("USER ") + TestPeers::kMailUserStls).rfind("+OK", 0), 0u);
        EXPECT_EQ(Pop(*s, std::string("PASS ") + TestPeers::kMailPassword, true).rfind("+OK", 0), 0u);
        EXPECT_EQ(Pop(*s, "QUIT").rfind("+OK", 0), 0u);
        s->Disconnect();
        auto logins = TestPeers::PopLogins(c.peer, loginsBefore + 1, 5000, TestPeers::kMailUserStls);
        ASSERT_EQ(logins.size(), loginsBefore + 1);
        const std::string& last = logins.back();
        EXPECT_EQ(last.substr(last.size() - 4), " TLS") << last;
    }
}

TEST_F(StartTlsTest, BytesAfterTheGoAheadAreRefused)
{
    // A man in the middle answers STARTTLS and appends a reply of its own,
    // which a client would otherwise read as the encrypted server's.
    struct Case
    {
        const char* name;
        std::string command;
        std::string reply;
    };
    const Case cases[] = {
        {"smtp", "STARTTLS", "220 go ahead\r\n250 injected\r\n"},
        {"pop3", "STLS", "+OK begin\r\n+OK injected\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultPeer peer([&c](FaultConnection& connection) {
            connection.Send("220 ready\r\n");
            std::string line;
            if (connection.ReadLine(&line) && line == c.command)
                connection.Send(c.reply);
            connection.Silence(10000);
        });
        m_server = MakeServer(peer.Port(), "localhost");
        NntpSession s("localhost", peer.Port(), m_server.get(), nullptr, 0, nullptr);
        ASSERT_EQ(s.Connect_SMTP(peer.Port()), kConnectOk) << s.GetErrorText();
        ASSERT_EQ(s.WriteLine(c.command.c_str()), kIoOk);
        char line[kSessionLineSize];
        ASSERT_EQ(s.ReadLine(line, sizeof line, kTimeout), kIoOk);
        EXPECT_EQ(s.StartTls(), kIoFailed);
        EXPECT_FALSE(s.IsConnected());
        EXPECT_NE(std::string(s.GetErrorText()).find("before the TLS handshake"), std::string::npos)
            << s.GetErrorText();
        // The handshake never began: no ClientHello reached the peer.
        EXPECT_EQ(peer.Received(), c.command + "\r\n");
    }
}

TEST_F(StartTlsTest, OnlyAConnectedPlainSessionUpgrades)
{
    REQUIRE_TEST_PEER(TestPeer::SmtpTls);
    m_server = MakeServer(1, "localhost");
    NntpSession idle("localhost", 1, m_server.get(), nullptr, 0, nullptr);
    EXPECT_EQ(idle.StartTls(), kIoFailed);
    EXPECT_STREQ(idle.GetErrorText(), "Not connected");

    uint16_t port = TestPeers::Port(TestPeer::SmtpTls);
    NntpSession tls("localhost", port, m_server.get(), nullptr, 0, nullptr);
    tls.SetConnectionType(kTransportSsl);
    ASSERT_EQ(tls.Connect_SMTP(port), kConnectOk) << tls.GetErrorText();
    EXPECT_TRUE(tls.IsTls());
    EXPECT_EQ(tls.StartTls(), kIoFailed);
    EXPECT_STREQ(tls.GetErrorText(), "The connection is encrypted already");
    EXPECT_TRUE(tls.IsConnected());
    tls.Disconnect();
    EXPECT_EQ(SslConnectionCount(), 0);
}

}  // namespace
