// The web client on libcurl. The fetch drives its own multi handle on the
// caller's thread; curl_multi_wakeup is the only call made from elsewhere.
#include "transfer/WebGet.h"

#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "resources/ArchiveSite.h"
#include "transfer/Socket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kHttpPort = 80;
// The page is kept in blocks while it arrives, so growing it never copies
// it and a page cut off at the limit never held more than the limit.
constexpr size_t kPageBlockSize = 256 * 1024;
// The "</html>" search starts this far before each new piece, so a tag split
// across two pieces is found.
constexpr size_t kEndSearchBack = 20;
constexpr int kHostTextSize = 300;

constexpr const char* kAcceptHeader =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-excel, "
    "application/vnd.ms-powerpoint, application/msword, */*";
constexpr const char* kLanguageHeader = "Accept-Language: en-us";
constexpr const char* kUserAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; Q312461; .NET CLR 1.0.3705; .NET CLR 1.1.4322)";

std::mutex& SiteLock()
{
    static std::mutex lock;
    return lock;
}

std::string& SiteRoot()
{
    static std::string root = kArchiveSiteRoot;
    return root;
}

void SetMessage(char* message, int size, const char* text)
{
    if (message == nullptr || size <= 0)
        return;
    std::snprintf(message, static_cast<size_t>(size), "%s", text);
}

// An address split into its parts. The scheme is "http" when none is given.
struct WebAddress
{
    std::string scheme;
    std::string host;  // without the port
    int port = kHttpPort;
    std::string path;  // from the first '/', "/" when none
};

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// "scheme://host[:port]/path" or "host[:port]/path". False when the port is
// not a number from 1 to 65535 or the host is empty.
bool SplitAddress(const char* text, WebAddress* out)
{
    std::string rest = text;
    const size_t mark = rest.find("://");
    const size_t slash = rest.find('/');
    if (mark != std::string::npos && (slash == std::string::npos || mark < slash)) {
        out->scheme = rest.substr(0, mark);
        for (char& c : out->scheme)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        rest.erase(0, mark + 3);
    } else {
        out->scheme = "http";
    }
    const size_t end = rest.find('/');
    std::string authority = rest.substr(0, end);
    out->path = end == std::string::npos ? "/" : rest.substr(end);
    out->port = kHttpPort;
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos) {
        const std::string digits = authority.substr(colon + 1);
        if (digits.empty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        out->port = std::stoi(digits);
        if (out->port < 1 || out->port > 65535)
            return false;
        authority.erase(colon);
    }
    out->host = authority;
    return !out->host.empty();
}

bool HasBlankOrControl(const char* text)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p <= 0x20 || *p == 0x7F)
            return true;
    }
    return false;
}

// Bytes above 0x7E become %XX; the rest stays as given.
std::string EncodePath(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x7E) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// The host as the refusal names it: host, or host:port.
std::string HostText(const char* address)
{
    WebAddress parts;
    if (!SplitAddress(address, &parts)) {
        std::string text = address;
        text = text.substr(0, std::min<size_t>(text.find('/'), kHostTextSize));
        return text;
    }
    std::string text = parts.host.substr(0, kHostTextSize);
    if (parts.port != kHttpPort)
        text += ":" + std::to_string(parts.port);
    return text;
}

// Why the address may not be fetched, or empty when it may.
std::string RefusalOf(const char* address, WebAddress* parts)
{
    if (HasBlankOrControl(address))
        return "Refused the web address for " + HostText(address) + ": it holds blanks or control characters";
    WebAddress site;
    const std::string root = GetArchiveSiteRoot();
    const bool parsed = SplitAddress(address, parts);
    if (root.empty() || !SplitAddress(root.c_str(), &site) || !parsed || site.scheme != "http" ||
        parts->scheme != site.scheme || !EqualNoCase(parts->host, site.host) || parts->port != site.port)
        return "Refused the web address for " + HostText(address) + ": it is not on the web archive's site";
    return {};
}

}  // namespace

// ---- The fetch ----------------------------------------------------------------------------------

class WebFetch
{
public:
    WebFetch() = default;
    ~WebFetch();
    WebFetch(const WebFetch&) = delete;
    WebFetch& operator=(const WebFetch&) = delete;

    bool Setup(const WebAddress& address, const sockaddr_storage& peer);
    bool StopAsked() const { return IsShuttingDown() || (watch != nullptr && watch->Stopped()); }

    enum class Drive
    {
        Reached,   // the condition holds
        Ended,     // the transfer ended (result holds how)
        Stopped,   // the watch or the program asked to stop
        TimedOut,  // the deadline passed
    };
    template <class Until, class Deadline>
    Drive Run(Until until, Deadline deadline);

    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    curl_slist* resolve = nullptr;
    bool added = false;
    int socket = kNoSocket;
    bool socketGiven = false;
    bool socketClosed = false;
    const WebFetchWatch* watch = nullptr;
    // A stop asked while the connect waits (set by WakeWebFetches).
    std::atomic<bool> connectAbort{false};

    std::vector<std::unique_ptr<char[]>> blocks;
    size_t pageSize = 0;
    char tail[kEndSearchBack] = {};  // the page's last bytes, up to kEndSearchBack
    size_t tailSize = 0;
    bool pageEnded = false;  // "</html>" seen
    bool overLimit = false;
    bool requestSent = false;
    bool ended = false;
    CURLcode result = CURLE_OK;
    Clock::time_point lastByte = Clock::now();
};

namespace {

std::mutex& FetchListLock()
{
    static std::mutex lock;
    return lock;
}

std::set<WebFetch*>& FetchList()
{
    static std::set<WebFetch*> list;
    return list;
}

void Register(WebFetch* fetch)
{
    std::lock_guard<std::mutex> hold(FetchListLock());
    FetchList().insert(fetch);
}

void Unregister(WebFetch* fetch)
{
    std::lock_guard<std::mutex> hold(FetchListLock());
    FetchList().erase(fetch);
}

curl_socket_t OpenSocket(void* user, curlsocktype /*purpose*/, curl_sockaddr* /*address*/)
{
    auto* fetch = static_cast<WebFetch*>(user);
    // The one connection of the fetch is already open; curl gets it once.
    if (fetch->socketGiven || fetch->socket == kNoSocket)
        return CURL_SOCKET_BAD;
    fetch->socketGiven = true;
    return fetch->socket;
}

int SocketOptions(void* /*user*/, curl_socket_t /*socket*/, curlsocktype /*purpose*/)
{
    return CURL_SOCKOPT_ALREADY_CONNECTED;
}

int CloseFetchSocket(void* user, curl_socket_t socket)
{
    auto* fetch = static_cast<WebFetch*>(user);
    if (socket == fetch->socket && !fetch->socketClosed) {
        fetch->socketClosed = true;
        CloseSocket(socket);
    }
    return 0;
}

// Header bytes count as bytes read for the time-out.
size_t OnHeader(char* /*data*/, size_t size, size_t count, void* user)
{
    static_cast<WebFetch*>(user)->lastByte = Clock::now();
    return size * count;
}

// The request is out once curl reports its header bytes sent.
int Debug(CURL* /*easy*/, curl_infotype type, char* /*data*/, size_t /*size*/, void* user)
{
    if (type == CURLINFO_HEADER_OUT)
        static_cast<WebFetch*>(user)->requestSent = true;
    return 0;
}

constexpr char kEndTag[] = "</html>";
constexpr size_t kEndTagSize = sizeof kEndTag - 1;

bool FindEndTag(const char* text, size_t n)
{
    for (size_t i = 0; i + kEndTagSize <= n; ++i) {
        size_t k = 0;
        while (k < kEndTagSize && std::tolower(static_cast<unsigned char>(text[i + k])) == kEndTag[k])
            ++k;
        if (k == kEndTagSize)
            return true;
    }
    return false;
}

// Whether "</html>" lies in the new piece or starts in the kEndSearchBack
// bytes before it; then keeps the page's last bytes for the next piece.
bool EndTagArrived(WebFetch* fetch, const char* data, size_t n)
{
    // The seam between the old bytes and the new: no allocation per piece.
    char seam[kEndSearchBack + kEndTagSize];
    const size_t head = std::min(n, kEndTagSize - 1);
    std::memcpy(seam, fetch->tail, fetch->tailSize);
    std::memcpy(seam + fetch->tailSize, data, head);
    const bool found = FindEndTag(seam, fetch->tailSize + head) || FindEndTag(data, n);
    if (n >= kEndSearchBack) {
        std::memcpy(fetch->tail, data + n - kEndSearchBack, kEndSearchBack);
        fetch->tailSize = kEndSearchBack;
    } else {
        const size_t keep = std::min(fetch->tailSize, kEndSearchBack - n);
        std::memmove(fetch->tail, fetch->tail + fetch->tailSize - keep, keep);
        std::memcpy(fetch->tail + keep, data, n);
        fetch->tailSize = keep + n;
    }
    return found;
}

void AppendToBlocks(WebFetch* fetch, const char* data, size_t n)
{
    while (n > 0) {
        const size_t offset = fetch->pageSize % kPageBlockSize;
        if (offset == 0 && fetch->pageSize / kPageBlockSize == fetch->blocks.size())
            fetch->blocks.push_back(std::unique_ptr<char[]>(new char[kPageBlockSize]));
        const size_t part = std::min(n, kPageBlockSize - offset);
        std::memcpy(fetch->blocks[fetch->pageSize / kPageBlockSize].get() + offset, data, part);
        fetch->pageSize += part;
        data += part;
        n -= part;
    }
}

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* fetch = static_cast<WebFetch*>(user);
    const size_t n = size * count;
    fetch->lastByte = Clock::now();
    if (fetch->pageSize + n > kWebPageLimit) {
        fetch->overLimit = true;
        return 0;
    }
    try {
        AppendToBlocks(fetch, data, n);
        if (EndTagArrived(fetch, data, n) && fetch->pageSize >= kEndSearchBack) {
            // The document is complete: the short count ends the transfer,
            // which a keep-alive server would otherwise hold open.
            fetch->pageEnded = true;
            return 0;
        }
    } catch (const std::bad_alloc&) {
        // No exception may pass through curl: the page ends as a read error.
        fetch->overLimit = true;
        return 0;
    }
    return n;
}

}  // namespace

WebFetch::~WebFetch()
{
    Unregister(this);
    if (added)
        curl_multi_remove_handle(multi, easy);
    if (easy != nullptr)
        curl_easy_cleanup(easy);
    if (multi != nullptr)
        curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    // A socket curl never took is still ours.
    if (socket != kNoSocket && !socketGiven)
        CloseSocket(socket);
}

bool WebFetch::Setup(const WebAddress& address, const sockaddr_storage& peer)
{
    easy = curl_easy_init();
    if (multi == nullptr || easy == nullptr)
        return false;
    char ip[INET6_ADDRSTRLEN + 2] = {};
    FormatSocketAddress(peer, ip, sizeof ip);
    const bool v6 = peer.ss_family == AF_INET6;
    // curl takes the host name only to pin it to the address reached.
    const std::string pin =
        address.host + ":" + std::to_string(address.port) + ":" + (v6 ? "[" : "") + ip + (v6 ? "]" : "");
    resolve = curl_slist_append(nullptr, pin.c_str());
    for (const char* line : {kAcceptHeader, kLanguageHeader, "Connection: close"})
        headers = curl_slist_append(headers, line);
    if (resolve == nullptr || headers == nullptr)
        return false;
    const std::string url = "http://" + address.host + ":" + std::to_string(address.port) + "/";
    const std::string target = EncodePath(address.path);
    bool ok = true;
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()));
    // The path goes out as given (after the checks), not as curl would
    // normalise it.
    set(curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, target.c_str()));
    set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http"));
    set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(easy, CURLOPT_PROXY, ""));
    set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
    set(curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent));
    set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers));
    set(curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve));
    set(curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OpenSocket));
    set(curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this));
    set(curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, SocketOptions));
    set(curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, CloseFetchSocket));
    set(curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this));
    set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody));
    set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, this));
    set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader));
    set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, this));
    set(curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, Debug));
    set(curl_easy_setopt(easy, CURLOPT_DEBUGDATA, this));
    set(curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L));
    set(curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L));
    if (!ok)
        return false;
    added = curl_multi_add_handle(multi, easy) == CURLM_OK;
    return added;
}

template <class Until, class Deadline>
WebFetch::Drive WebFetch::Run(Until until, Deadline deadline)
{
    for (;;) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg == CURLMSG_DONE) {
                ended = true;
                result = m->data.result;
            }
        }
        if (until())
            return Drive::Reached;
        if (ended)
            return Drive::Ended;
        if (StopAsked())
            return Drive::Stopped;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline() - Clock::now()).count();
        if (wait <= 0)
            return Drive::TimedOut;
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(wait, INT32_MAX)), nullptr);
    }
}

void WebFetchClose::operator()(WebFetch* fetch) const { delete fetch; }

void SetArchiveSiteRoot(const char* root)
{
    std::lock_guard<std::mutex> hold(SiteLock());
    SiteRoot() = root != nullptr ? root : "";
}

std::string GetArchiveSiteRoot()
{
    std::lock_guard<std::mutex> hold(SiteLock());
    return SiteRoot();
}

bool WebGet(const char* address, WebFetchHandle* fetch, char* message, int messageSize, const WebFetchWatch* watch)
{
    fetch->reset();
    if (address == nullptr)
        address = "";
    WebAddress parts;
    const std::string refusal = RefusalOf(address, &parts);
    if (!refusal.empty()) {
        LogEvent(g_EventLog.load(), kEventError, "%s", refusal.c_str());
        SetMessage(message, messageSize, refusal.c_str());
        return false;
    }
    auto made = std::unique_ptr<WebFetch>(new WebFetch());
    made->watch = watch;
    // The multi handle exists before the fetch is listed: a waker may use it
    // from then on.
    made->multi = curl_multi_init();
    if (made->multi == nullptr) {
        SetMessage(message, messageSize, kWebConnectFailedText);
        return false;
    }
    Register(made.get());
    if (made->StopAsked()) {
        SetMessage(message, messageSize, kWebConnectFailedText);
        return false;
    }
    sockaddr_storage peer{};
    int status = kConnStatusOk;
    made->socket = ConnectToServer(kConnectTypeHttp, parts.host.c_str(), parts.port, &peer, &status, true, false,
                                   &made->connectAbort);
    if (made->socket == kNoSocket) {
        // ConnectToServer has logged the status text as an error.
        SetMessage(message, messageSize, kWebConnectFailedText);
        return false;
    }
    if (!made->Setup(parts, peer)) {
        SetMessage(message, messageSize, kWebSendFailedText);
        return false;
    }
    const auto sendBy = Clock::now() + std::chrono::seconds(kWebSendSeconds);
    WebFetch* f = made.get();
    const WebFetch::Drive how = f->Run([f] { return f->requestSent; }, [sendBy] { return sendBy; });
    // The answer may already be in: a transfer that ended after the request
    // went out is the reader's to judge.
    if (how == WebFetch::Drive::Reached || (how == WebFetch::Drive::Ended && f->requestSent)) {
        SetMessage(message, messageSize, "");
        fetch->reset(made.release());
        return true;
    }
    SetMessage(message, messageSize, kWebSendFailedText);
    return false;
}

std::optional<WebPage> WebGetReply(WebFetch* fetch, char* message, int messageSize, int timeoutSeconds)
{
    if (fetch == nullptr) {
        SetMessage(message, messageSize, kWebReadErrorText);
        return std::nullopt;
    }
    const auto idle = std::chrono::seconds(std::max(timeoutSeconds, 1));
    fetch->lastByte = Clock::now();
    WebFetch::Drive how = WebFetch::Drive::Ended;
    if (!fetch->ended && !fetch->pageEnded)
        how = fetch->Run([fetch] { return fetch->pageEnded; }, [fetch, idle] { return fetch->lastByte + idle; });
    bool complete = fetch->pageEnded;
    if (!complete && how == WebFetch::Drive::Ended)
        complete = fetch->result == CURLE_OK;
    if (complete && !fetch->overLimit) {
        // Each block goes as soon as it is copied.
        WebPage page;
        page.bytes.reserve(fetch->pageSize + 1);
        for (size_t i = 0; i < fetch->blocks.size(); ++i) {
            const size_t part = std::min(kPageBlockSize, fetch->pageSize - i * kPageBlockSize);
            page.bytes.insert(page.bytes.end(), fetch->blocks[i].get(), fetch->blocks[i].get() + part);
            fetch->blocks[i].reset();
        }
        fetch->blocks.clear();
        page.bytes.push_back('\0');
        SetMessage(message, messageSize, "");
        return page;
    }
    fetch->blocks.clear();
    const bool timedOut = how == WebFetch::Drive::TimedOut ||
                          (how == WebFetch::Drive::Ended && fetch->result == CURLE_OPERATION_TIMEDOUT);
    SetMessage(message, messageSize, timedOut ? kWebTimeoutText : kWebReadErrorText);
    return std::nullopt;
}

void WakeWebFetches()
{
    std::lock_guard<std::mutex> hold(FetchListLock());
    for (WebFetch* fetch : FetchList()) {
        if (fetch->StopAsked())
            fetch->connectAbort.store(true, std::memory_order_release);
        if (fetch->multi != nullptr)
            curl_multi_wakeup(fetch->multi);
    }
}
