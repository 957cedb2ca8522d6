// The web client against a loopback web server that records what it is sent.
#include "transfer/WebGet.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "transfer/tests/WebPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

class WebGetTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    static void TearDownTestSuite() { curl_global_cleanup(); }
};

struct Fetched
{
    bool sent = false;
    bool read = false;
    std::string page;
    std::string message;
};

Fetched Fetch(const std::string& address, int timeout = 10, const WebFetchWatch* watch = nullptr)
{
    Fetched out;
    char message[512] = "not set";
    WebFetchHandle fetch;
    out.sent = WebGet(address.c_str(), &fetch, message, sizeof message, watch);
    out.message = message;
    if (!out.sent)
        return out;
    std::optional<WebPage> page = WebGetReply(fetch.get(), message, sizeof message, timeout);
    out.message = message;
    out.read = page.has_value();
    if (page)
        out.page.assign(page->Text(), page->Size());
    return out;
}

TEST_F(WebGetTest, RequestCarriesTheFixedHeadersWithCrLfAndAsksToClose)
{
    START_WEB_PEER(peer);
    peer.WritePage("a.html", "<html>short</html>");
    const Fetched got = Fetch(peer.Address("/length/a.html"));
    ASSERT_TRUE(got.read) << got.message;
    const std::string request = peer.LastRequest();
    EXPECT_EQ(request.rfind("GET /length/a.html HTTP/1.1\r\n", 0), 0u) << request;
    for (const std::string& line : std::vector<std::string>{
             "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-excel, "
             "application/vnd.ms-powerpoint, application/msword, */*",
             "Accept-Language: en-us",
             "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; Q312461; .NET CLR 1.0.3705; .NET CLR "
             "1.1.4322)",
             "Host: 127.0.0.1:" + std::to_string(peer.Port()), "Connection: close"}) {
        EXPECT_NE(request.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << request;
    }
    // The fixed Accept line stands in for curl's own.
    EXPECT_EQ(request.find("\r\nAccept: "), request.rfind("\r\nAccept: "));
    ASSERT_GE(request.size(), 4u);
    EXPECT_EQ(request.substr(request.size() - 4), "\r\n\r\n");
    for (size_t i = 0; i < request.size(); ++i) {
        if (request[i] == '\n') {
            EXPECT_TRUE(i > 0 && request[i - 1] == '\r') << "bare LF at " << i;
        }
    }
}

TEST_F(WebGetTest, EveryBodyFramingGivesThePageWhole)
{
    START_WEB_PEER(peer);
    const std::string subjectPage =
        "<html><body><table><tr><td>Subject: Split here</td></tr></table>\r\nlast line</body></html>";
    const size_t inSubject = subjectPage.find("<td>Subject: ") + 7;
    const size_t inEnd = subjectPage.find("</html>") + 3;
    // A page without an end tag ends only with its length or the connection.
    const std::string plain = "<html><body>" + std::string(50000, 'p') + "</body>\r\n";
    struct Row
    {
        const char* what;
        const char* kind;
        std::string page;
        std::string cuts;
    } rows[] = {
        {"content length", "length", plain, ""},
        {"close-delimited", "close", plain, ""},
        {"chunked, cut inside the subject cell and the end tag", "chunked", subjectPage,
         std::to_string(inSubject) + "\n" + std::to_string(inEnd) + "\n"},
        {"chunked, one byte pieces at the end tag", "chunked", subjectPage,
         std::to_string(inEnd - 2) + "\n" + std::to_string(inEnd - 1) + "\n" + std::to_string(inEnd) + "\n"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string name = "page" + std::to_string(n++) + ".html";
        peer.WritePage(name, row.page, row.cuts);
        const Fetched got = Fetch(peer.Address(std::string("/") + row.kind + "/" + name));
        ASSERT_TRUE(got.read) << got.message;
        EXPECT_EQ(got.page, row.page);
        EXPECT_EQ(got.message, "");
    }
}

TEST_F(WebGetTest, KeepAliveWithoutLengthOrEndTagTimesOut)
{
    START_WEB_PEER(peer);
    const int timeout = 2;
    const auto start = Clock::now();
    const Fetched got = Fetch(peer.Address("/keepalive"), timeout);
    const auto took = Clock::now() - start;
    EXPECT_TRUE(got.sent);
    EXPECT_FALSE(got.read);
    EXPECT_EQ(got.message, "Timeout reading web page");
    EXPECT_LT(took, std::chrono::seconds(timeout + 1));
}

long ResidentKib(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string name;
    long value = 0;
    while (in >> name) {
        if (name == field) {
            in >> value;
            return value;
        }
        in.ignore(1 << 20, '\n');
    }
    return -1;
}

TEST_F(WebGetTest, PageOverTheLimitIsAReadErrorAndMemoryStaysBounded)
{
    START_WEB_PEER(peer);
    // Writing 5 resets the peak resident size, so the peak measured is this
    // fetch's alone.
    const bool resettable = std::ofstream("/proc/self/clear_refs") << "5" << std::flush ? true : false;
    const long before = ResidentKib("VmRSS:");
    const Fetched got = Fetch(peer.Address("/big/20"));
    const long peak = ResidentKib("VmHWM:");
    EXPECT_TRUE(got.sent);
    EXPECT_FALSE(got.read);
    EXPECT_EQ(got.message, "Error reading web page");
    if (resettable && before > 0 && peak > 0) {
        EXPECT_LT(peak - before, 40L * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
    }
}

TEST_F(WebGetTest, PageOfManyPiecesComesBackInOrder)
{
    START_WEB_PEER(peer);
    const Fetched got = Fetch(peer.Address("/big/3"));
    ASSERT_TRUE(got.read) << got.message;
    const std::string line = std::string(1023, 'x') + "\n";
    ASSERT_EQ(got.page.size(), 3u * 1024 * 1024);
    for (size_t at = 0; at < got.page.size(); at += line.size())
        ASSERT_EQ(got.page.compare(at, line.size(), line), 0) << "at " << at;
}

TEST_F(WebGetTest, AddressesOffTheSiteOrWithBlanksAreRefusedBeforeConnecting)
{
    START_WEB_PEER(peer);
    const std::string port = std::to_string(peer.Port());
    struct Row
    {
        std::string address;
        std::string host;
    } rows[] = {
        {"http://localhost:" + port + "/length/a.html", "localhost:"},
        {"http://127.0.0.1:" + std::to_string(peer.Port() == 65535 ? 1 : peer.Port() + 1) + "/x", "127.0.0.1:"},
        {"http://127.0.0.1/x", "127.0.0.1"},
        {"https://127.0.0.1:" + port + "/x", "127.0.0.1"},
        {"ftp://127.0.0.1:" + port + "/x", "127.0.0.1"},
        {"http://127.0.0.1:" + port + "/x\r\nX-Added: 1", "127.0.0.1:" + port},
        {"http://127.0.0.1:" + port + "/a b", "127.0.0.1:" + port},
        {"http://127.0.0.1:" + port + "/a\tb", "127.0.0.1:" + port},
        {"http://127.0.0.1:" + port + "/a\x7F", "127.0.0.1:" + port},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        const Fetched got = Fetch(row.address);
        EXPECT_FALSE(got.sent);
        EXPECT_NE(got.message.find("Refused the web address for " + row.host), std::string::npos) << got.message;
    }
    EXPECT_EQ(peer.Connections(), 0);
    // With no site root nothing is fetched at all.
    SetArchiveSiteRoot("");
    EXPECT_FALSE(Fetch(peer.Address("/length/a.html")).sent);
    EXPECT_EQ(peer.Connections(), 0);
}

TEST_F(WebGetTest, AddressFormsAndPathBytes)
{
    START_WEB_PEER(peer);
    peer.WritePage("a.html", "<html>a</html>");
    const std::string hostPort = "127.0.0.1:" + std::to_string(peer.Port());
    struct Row
    {
        std::string address;
        const char* requestLine;
    } rows[] = {
        {"HTTP://" + hostPort + "/length/a.html", "GET /length/a.html HTTP/1.1\r\n"},
        {"hTtP://" + hostPort + "/length/a.html", "GET /length/a.html HTTP/1.1\r\n"},
        {hostPort + "/length/a.html", "GET /length/a.html HTTP/1.1\r\n"},
        {"http://" + hostPort, "GET / HTTP/1.1\r\n"},
        {hostPort, "GET / HTTP/1.1\r\n"},
        {"http://" + hostPort + "/caf\xE9/../x?q=1", "GET /caf%E9/../x?q=1 HTTP/1.1\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        const Fetched got = Fetch(row.address);
        ASSERT_TRUE(got.read) << got.message;
        EXPECT_EQ(peer.LastRequest().rfind(row.requestLine, 0), 0u) << peer.LastRequest();
    }
}

TEST_F(WebGetTest, SiteNamedByHostNameMatchesInAnyCase)
{
    START_WEB_PEER(peer);
    peer.WritePage("a.html", "<html>a</html>");
    const std::string port = std::to_string(peer.Port());
    // The name resolves to the server's address (and maybe first to ::1,
    // where nothing listens); curl is held to the address connected to.
    SetArchiveSiteRoot(("http://localhost:" + port).c_str());
    const Fetched got = Fetch("http://LocalHost:" + port + "/length/a.html");
    ASSERT_TRUE(got.read) << got.message;
    EXPECT_EQ(got.page, "<html>a</html>");
    EXPECT_NE(peer.LastRequest().find("\r\nHost: LocalHost:" + port + "\r\n"), std::string::npos);
}

TEST_F(WebGetTest, NoServerGivesTheConnectText)
{
    // A port that was free a moment ago: nothing listens there.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(fd);
    const std::string root = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    SetArchiveSiteRoot(root.c_str());
    const Fetched got = Fetch(root + "/x");
    SetArchiveSiteRoot("");
    EXPECT_FALSE(got.sent);
    EXPECT_EQ(got.message, "Unable to connect to server.\r\nPlease try again later.");
}

TEST_F(WebGetTest, ProxyVariablesAreIgnored)
{
    START_WEB_PEER(peer);
    peer.WritePage("a.html", "<html>a</html>");
    // A proxy that answers nothing: a fetch through it would fail.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        setenv(name, "http://127.0.0.1:9/", 1);
    const Fetched got = Fetch(peer.Address("/length/a.html"));
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
    ASSERT_TRUE(got.read) << got.message;
    EXPECT_EQ(got.page, "<html>a</html>");
    EXPECT_EQ(peer.Connections(), 1);
}

class FlagWatch final : public WebFetchWatch
{
public:
    bool Stopped() const override { return stop.load(); }
    std::atomic<bool> stop{false};
};

TEST_F(WebGetTest, StopEndsAWaitingReadAtOnce)
{
    START_WEB_PEER(peer);
    FlagWatch watch;
    char message[512];
    WebFetchHandle fetch;
    ASSERT_TRUE(WebGet(peer.Address("/keepalive").c_str(), &fetch, message, sizeof message, &watch)) << message;
    std::thread stopper([&watch] {
        watch.stop.store(true);
        WakeWebFetches();
    });
    const auto start = Clock::now();
    // The time-out is far away: only the stop can end the read in time.
    const std::optional<WebPage> page = WebGetReply(fetch.get(), message, sizeof message, 60);
    const auto took = Clock::now() - start;
    stopper.join();
    EXPECT_FALSE(page.has_value());
    EXPECT_LT(took, std::chrono::seconds(1));
    // Releasing the fetch closes its connection.
    EXPECT_EQ(peer.Closed(), 0);
    fetch.reset();
    const auto bound = Clock::now() + std::chrono::seconds(20);
    while (peer.Closed() == 0 && Clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(peer.Closed(), 1);
}

}  // namespace
