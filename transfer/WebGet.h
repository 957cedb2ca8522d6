#pragma once
// The web client: one HTTP/1.1 GET of one page of the web archive, for the
// message locator and the text search. WebGet connects and sends the request;
// WebGetReply reads the page; closing the fetch handle ends the transfer and
// closes the connection.
//
// The HTTP exchange runs in libcurl, one easy handle on its own multi handle
// per fetch. The connection itself is ours: ConnectToServer (direct, never
// through the proxy, host-name cache, bounded connect) opens it, curl is told
// the address it reached (so it resolves no name) and gets the socket as
// already connected. Only http is spoken; no redirect is followed, no proxy
// variable applies and the request asks the server to close the connection.
//
// Only pages of the archive's site are fetched: the address's scheme, host and
// port must equal the site root's (resources/ArchiveSite.h; tests set their
// own). An address holding a blank or a control character is refused before
// any connection, and bytes above 0x7E in its path are sent percent-encoded.
//
// The page ends when the server closes the connection, when its length or the
// last chunk is reached, or at the first "</html>" (any case). A page over
// kWebPageLimit bytes is an error; so is a wait of the time-out without a
// byte. A stop (the fetch's watch answering true, or the program stopping)
// ends the wait at once once WakeWebFetches is called.
//
// libcurl's global state is set up once at start-up (curl_global_init) and
// torn down at shutdown after the last fetch (curl_global_cleanup).
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The user's texts of the four ways a fetch fails.
constexpr const char* kWebConnectFailedText = "Unable to connect to server.\r\nPlease try again later.";
constexpr const char* kWebSendFailedText = "Unable to send request to server.\r\nPlease try again later.";
constexpr const char* kWebReadErrorText = "Error reading web page";
constexpr const char* kWebTimeoutText = "Timeout reading web page";

// The largest page kept: the archive's message pages are a few hundred
// kilobytes, and a server sending without end must not fill the memory.
constexpr size_t kWebPageLimit = 16 * 1024 * 1024;
// The longest wait for the request to go out.
constexpr int kWebSendSeconds = 40;

// Asked by the fetch (on its own thread, and by WakeWebFetches on the waker's)
// whether to end early. Reads atomics only.
class WebFetchWatch
{
public:
    virtual ~WebFetchWatch() = default;
    virtual bool Stopped() const { return false; }
};

class WebFetch;
struct WebFetchClose
{
    void operator()(WebFetch* fetch) const;
};
// A running fetch; releasing it ends the transfer and closes the connection.
using WebFetchHandle = std::unique_ptr<WebFetch, WebFetchClose>;

// A page's bytes, followed by one 0 byte that size does not count.
struct WebPage
{
    std::vector<char> bytes;
    const char* Text() const { return bytes.data(); }
    size_t Size() const { return bytes.empty() ? 0 : bytes.size() - 1; }
};

// The site root fetches are held to. The program keeps the built-in one.
void SetArchiveSiteRoot(const char* root);
std::string GetArchiveSiteRoot();

// Connects to the address's host and sends the request. True with *fetch set
// and message cleared; else false, *fetch empty and one of the texts above
// (or the refusal, naming the host) in message (may be null; messageSize
// counts the terminator). A refusal is also logged as an error.
[[nodiscard]] bool WebGet(const char* address, WebFetchHandle* fetch, char* message, int messageSize,
                          const WebFetchWatch* watch = nullptr);

// Reads the page. None, with the read error or time-out text in message, when
// the read fails, the page is too long, no byte came for timeoutSeconds, or the
// fetch was stopped.
[[nodiscard]] std::optional<WebPage> WebGetReply(WebFetch* fetch, char* message, int messageSize, int timeoutSeconds);

// Makes every running fetch ask its watch (and the program's stopping flag)
// at once. Called after setting what a watch reads.
void WakeWebFetches();
