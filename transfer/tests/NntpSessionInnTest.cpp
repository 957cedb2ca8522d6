// The session's commands against a real INN server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "core/tests/OutsideTools.h"
#include "transfer/MhdLine.h"
#include "transfer/tests/NntpSessionTestSupport.h"
#include "transfer/tests/TestPeers.h"
#include "transfer/xlate.h"

namespace {

// Overview lines of a group read by a plain socket, for comparison.
std::vector<std::string> RawXover(int port, const std::string& group)
{
    std::vector<std::string> lines;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return lines;
    }
    std::string command = "MODE READER\r\nGROUP " + group + "\r\nXOVER 1-\r\nQUIT\r\n";
    send(fd, command.data(), command.size(), MSG_NOSIGNAL);
    std::string all;
    char buffer[65536];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0)
        all.append(buffer, static_cast<size_t>(n));
    close(fd);
    // Skip greeting, MODE READER, GROUP and XOVER status lines; stop at ".".
    size_t pos = 0;
    int status = 0;
    while (pos < all.size()) {
        size_t end = all.find("\r\n", pos);
        if (end == std::string::npos)
            break;
        std::string line = all.substr(pos, end - pos);
        pos = end + 2;
        if (status < 4) {
            status++;
            continue;
        }
        if (line == ".")
            break;
        if (line.rfind("..", 0) == 0)
            line.erase(0, 1);
        lines.push_back(line);
    }
    return lines;
}

// How a session reaches the news server.
struct Route
{
    const char* name;
    TestPeer proxy;  // TestPeer::Count: no proxy
    int socksVersion;
    bool proxyLogon;
    bool tls;
    bool refuseName;  // the local resolver refuses the name, so SOCKS 4A sends it
};

const Route kRoutes[] = {
    {"Direct", TestPeer::Count, 0, false, false, false},
    {"Socks4Dante", TestPeer::Dante, 1, false, false, false},
    {"Socks4aName", TestPeer::Socks4a, 2, false, false, true},
    {"Socks5Microsocks", TestPeer::Microsocks, 3, false, false, false},
    {"Socks5MicrosocksLogon", TestPeer::MicrosocksAuth, 3, true, false, false},
    {"Socks5Dante", TestPeer::Dante, 3, false, false, false},
    {"Tls", TestPeer::Count, 0, false, true, false},
};

// The stunnel service in front of a news server.
TestPeer TlsFront(TestPeer news) { return news == TestPeer::InnAuth ? TestPeer::TlsAuth : TestPeer::TlsValid; }

class InnSessionTest : public SessionFixture, public ::testing::WithParamInterface<Route>
{
protected:
    void TearDown() override
    {
        cfg.useSocksProxy = 0;
        cfg.proxyNeedsLogon = 0;
        cfg.proxyLogon.Set("");
        cfg.proxyPassword.Set("");
        SetHostResolver(nullptr);
        ClearHostNameCache();
        SessionFixture::TearDown();
    }
    // False (the test ends) when a peer of the route is missing.
    bool UseRoute(TestPeer news)
    {
        const Route& route = GetParam();
        if (route.proxy != TestPeer::Count && !TestPeers::IsRunning(route.proxy))
            return false;
        m_server = MakeServer(TestPeers::Port(news), route.tls || route.refuseName ? "localhost" : "127.0.0.1");
        if (route.tls) {
            TestPeers::UseTestCa();
            m_server->ssl = 1;
            m_server->sslPort = TestPeers::Port(TlsFront(news));
        } else if (route.proxy != TestPeer::Count) {
            cfg.useSocksProxy = 1;
            cfg.proxyHost.Set("127.0.0.1");
            cfg.proxyPort = TestPeers::Port(route.proxy);
            cfg.socksVersion = route.socksVersion;
            cfg.proxyNeedsLogon = route.proxyLogon ? 1 : 0;
            cfg.proxyLogon.Set(route.proxyLogon ? TestPeers::kSocksUser : "");
            cfg.proxyPassword.Set(route.proxyLogon ? TestPeers::kSocksPassword : "");
        }
        if (route.refuseName) {
            ClearHostNameCache();
            SetHostResolver([](const char*, std::vector<sockaddr_storage>*) { return false; });
        }
        return true;
    }
    NntpSession* Open()
    {
        NntpSession* session = AllocateSession(m_server.get(), nullptr, nullptr, 0, nullptr);
        int rc = session->Connect_NNTP1();
        EXPECT_EQ(rc, kConnectOk) << session->GetErrorText();
        return session;
    }
    std::unique_ptr<sib> m_server;
};

#define REQUIRE_ROUTE(news)                                                                                            \
    do {                                                                                                               \
        REQUIRE_TEST_PEER(news);                                                                                       \
        if (GetParam().tls)                                                                                            \
            REQUIRE_TEST_PEER(TlsFront(news));                                                                         \
        else if (GetParam().proxy != TestPeer::Count)                                                                  \
            REQUIRE_TEST_PEER(GetParam().proxy);                                                                       \
        REQUIRE_CONDITION(UseRoute(news), "route " << GetParam().name << " to " << TestPeerName(news));                \
    } while (0)

TEST_P(InnSessionTest, ReaderCommandsMatchTheServersOwnAnswers)
{
    REQUIRE_ROUTE(TestPeer::Inn);
    NntpSession* s = Open();
    ASSERT_EQ(s->Moderdr(), kIoOk);
    EXPECT_EQ(s->GetStatusCode() / 100, 2);

    ASSERT_EQ(s->CmdGroup(TestPeers::kFilledGroup), 0);
    int64_t count = 0, low = 0, high = 0;
    ASSERT_TRUE(s->GetGroupNumbers(&count, &low, &high));
    EXPECT_EQ(count, TestPeers::kFilledArticles);
    EXPECT_STREQ(s->GetCurrentGroup(), TestPeers::kFilledGroup);

    ASSERT_EQ(s->CmdNext(), 0);
    EXPECT_EQ(s->GetStatusCode(), 223);
    EXPECT_EQ(s->GetNextArticle(), low + 1);

    // XOVER through the pooled reader and through the list reader, both equal
    // to what a plain socket gets.
    std::vector<std::string> expected = RawXover(TestPeers::Port(TestPeer::Inn), TestPeers::kFilledGroup);
    ASSERT_EQ(expected.size(), static_cast<size_t>(TestPeers::kFilledArticles));
    ASSERT_EQ(s->XoverBegin("1-"), 0);
    std::vector<std::string> pooled;
    for (;;) {
        MhdLine* line = nullptr;
        ASSERT_EQ(s->XoverGetHead(m_server.get(), &line), 0);
        if (line == nullptr)
            break;
        pooled.emplace_back(line->text, static_cast<size_t>(line->length));
        MhdRelease(line);
    }
    EXPECT_EQ(pooled, expected);
    ASSERT_EQ(s->CmdXover("1-", 0, 0), 0);
    EXPECT_EQ(s->GetReplyLines(), expected);

    char article[64];
    snprintf(article, sizeof(article), "%lld", static_cast<long long>(low));
    ASSERT_EQ(s->CmdHead(article, 1, 1), 0);
    EXPECT_EQ(s->GetStatusCode(), 221);
    bool hasSubject = false;
    for (const std::string& line : s->GetReplyLines())
        hasSubject = hasSubject || line.rfind("Subject: ", 0) == 0;
    EXPECT_TRUE(hasSubject);

    // A group made now is new since yesterday.
    std::string fresh = "vantle.test.new" + std::to_string(getpid());
    ASSERT_TRUE(TestPeers::NewGroup(fresh));
    time_t yesterday = time(nullptr) - 86400;
    char since[32];
    strftime(since, sizeof(since), "%Y%m%d %H%M%S GMT", gmtime(&yesterday));
    ASSERT_EQ(s->CmdNewgroups(since), 0);
    EXPECT_EQ(s->GetStatusCode(), 231);
    bool listed = false;
    for (const std::string& line : s->GetReplyLines())
        listed = listed || line.rfind(fresh + " ", 0) == 0;
    EXPECT_TRUE(listed);

    // LIST through io_write and the multi-line reader.
    ASSERT_EQ(s->io_write("LIST"), kIoOk);
    ASSERT_EQ(s->io_readsts(10), kIoOk);
    ASSERT_EQ(s->GetStatusCode(), 215);
    std::vector<std::string> groups;
    ASSERT_EQ(s->MsgGet(m_server.get(), groups, kMsgGetGroups, 0, 0), 0);
    bool found = false;
    for (const std::string& line : groups)
        found = found || line.rfind(std::string(TestPeers::kPostGroup) + " ", 0) == 0;
    EXPECT_TRUE(found);
}

TEST_P(InnSessionTest, PostedArticleWithDotLinesComesBackByteIdentical)
{
    REQUIRE_ROUTE(TestPeer::Inn);
    NntpSession* s = Open();
    ASSERT_EQ(s->Moderdr(), kIoOk);
    std::string id = "<dots." + std::string(GetParam().name) + "." + std::to_string(getpid()) + "." +
                     std::to_string(time(nullptr)) + "@vantle.test>";
    std::vector<std::string> body = {".leading dot",         "..two dots",  ".", "plain line",
                                     std::string(3000, 'x'), "tab\tinside", ""};
    std::vector<std::string> head = {"From: tester <tester@vantle.test>",
                                     std::string("Newsgroups: ") + TestPeers::kPostGroup, "Subject: dot lines",
                                     "Message-ID: " + id};
    ASSERT_EQ(s->io_write("POST"), kIoOk);
    ASSERT_EQ(s->io_readsts(10), kIoOk);
    ASSERT_EQ(s->GetStatusCode(), 340);
    for (const std::string& line : head)
        ASSERT_EQ(s->io_write(line.c_str()), kIoOk);
    ASSERT_EQ(s->io_write(""), kIoOk);
    for (const std::string& line : body) {
        std::string stuffed = (!line.empty() && line[0] == '.') ? "." + line : line;
        ASSERT_EQ(s->io_write(stuffed.c_str()), kIoOk);
    }
    ASSERT_EQ(s->io_write("."), kIoOk);
    ASSERT_EQ(s->io_readsts(10), kIoOk);
    ASSERT_EQ(s->GetStatusCode(), 240) << s->GetStatusLine();

    ASSERT_EQ(s->io_write(("BODY " + id).c_str()), kIoOk);
    ASSERT_EQ(s->io_readsts(10), kIoOk);
    ASSERT_EQ(s->GetStatusCode(), 222);
    std::vector<std::string> got;
    ASSERT_EQ(s->MsgGet(m_server.get(), got, kMsgGetGroups, 0, 0), 0);
    const std::vector<std::string>& expected = body;
    EXPECT_TRUE(got == expected) << got.size() << " lines back";

    ASSERT_EQ(s->io_write(("ARTICLE " + id).c_str()), kIoOk);
    ASSERT_EQ(s->io_readsts(10), kIoOk);
    ASSERT_EQ(s->GetStatusCode(), 220);
    ASSERT_EQ(s->MsgGet(m_server.get(), got, kMsgGetGroups, 0, 0), 0);
    ASSERT_GE(got.size(), expected.size());
    EXPECT_TRUE(std::vector<std::string>(got.end() - static_cast<long>(expected.size()), got.end()) == expected);
}

TEST_P(InnSessionTest, ProtectedServerWantsLogonBeforeReading)
{
    REQUIRE_ROUTE(TestPeer::InnAuth);
    NntpSession* s = Open();
    EXPECT_EQ(s->CmdGroup(TestPeers::kFilledGroup), 1);
    EXPECT_EQ(s->GetStatusCode(), 480);
    s->Disconnect();

    m_server->logonRequired = 1;
    CopyServerText(m_server->logon, TestPeers::kNewsUser);
    CopyServerText(m_server->password, TestPeers::kNewsPassword);
    ASSERT_EQ(s->Connect_NNTP1(), kConnectOk) << s->GetErrorText();
    EXPECT_EQ(s->GetStatusCode(), 281);
    EXPECT_TRUE(m_server->loggedOnOnce.load());
    ASSERT_EQ(s->CmdGroup(TestPeers::kFilledGroup), 0);
    EXPECT_EQ(s->GetStatusCode(), 211);
}

TEST_P(InnSessionTest, WrongPasswordIsALogonFailure)
{
    REQUIRE_ROUTE(TestPeer::InnAuth);
    m_server->logonRequired = 1;
    CopyServerText(m_server->logon, TestPeers::kNewsUser);
    CopyServerText(m_server->password, "not-the-password");
    NntpSession* s = AllocateSession(m_server.get(), nullptr, nullptr, 0, nullptr);
    char code[32];
    EXPECT_EQ(s->Connect_NNTP1(code, sizeof(code)), kConnectFailed);
    EXPECT_EQ(std::string(code).rfind("LogOnErr=", 0), 0u) << code;
    EXPECT_NE(strstr(s->GetErrorText(), "said the name and password you specified were incorrect"), nullptr)
        << s->GetErrorText();
    EXPECT_FALSE(s->IsConnected());
}

INSTANTIATE_TEST_SUITE_P(Routes, InnSessionTest, ::testing::ValuesIn(kRoutes),
                         [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

}  // namespace
