// The listening loop and the handling of one request.
#include "decoding/post/NzbListener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "core/Tio.h"
#include "core/WorkerThread.h"
#include "decoding/post/NzbOrders.h"
#include "platform/LocalChannel.h"
#include "transfer/Socket.h"
#include "transfer/Watchdog.h"

namespace {

constexpr uint32_t kRequestSignature = 0x0131CC12;
constexpr uint32_t kReplySignature = 0x0131CC13;
constexpr int kMaxRequestLength = 5000;
constexpr int kHighestRequestTag = 50;
constexpr int kBacklog = 20;
constexpr int kHeaderSeconds = 5;
constexpr int kRecordSeconds = 10;
constexpr int kStatusQueued = 1;
constexpr int kStatusFailed = 2;
constexpr int kFunctionQueueNzb = 1;
// Paths of this length or more are refused whole, never cut to another name.
constexpr size_t kPathSize = 400;
constexpr int kResourceRetryMs = 100;

std::atomic<NzbQueueFunction> g_queue{nullptr};

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VLogEvent(g_EventLog.load(), kEventNzbRequest, format, args);
    va_end(args);
}

void PutWord(unsigned char* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t GetWord(const unsigned char* at)
{
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// The request list (validated), or empty after a failure, which has closed
// the connection already.
std::vector<unsigned char> ReadNzbRequest(int fd)
{
    unsigned char word[4];
    if (SocketRead(fd, word, 4, kHeaderSeconds, "NZB request") != 4) {
        Log("Error reading record signature");
        return {};
    }
    const uint32_t signature = GetWord(word);
    if (SocketRead(fd, word, 4, kHeaderSeconds, "NZB request") != 4) {
        Log("Error reading record length");
        return {};
    }
    const auto length = static_cast<int32_t>(GetWord(word));
    if (signature != kRequestSignature) {
        Log("Invalid record signature");
        CloseSocket(fd);
        return {};
    }
    if (length < 1 || length > kMaxRequestLength) {
        Log("Invalid record length (%d)", length);
        CloseSocket(fd);
        return {};
    }
    std::vector<unsigned char> list(static_cast<size_t>(length) + 100, 0);
    if (SocketRead(fd, list.data(), length, kRecordSeconds, "NZB request") != length) {
        Log("Error reading request record");
        return {};
    }
    const int code = TioValidate(list.data(), kHighestRequestTag, length - 2, length);
    if (code != kTioValid) {
        Log("NZB validation error code = %d", code);
        CloseSocket(fd);
        return {};
    }
    list.resize(static_cast<size_t>(length));
    return list;
}

// Sends under the socket watchdog; the connection stays open either way.
bool SendWithin(int fd, const unsigned char* bytes, size_t count, int seconds)
{
    BeginSocketTimeout(fd, seconds);
    const bool sent = SendAll(fd, bytes, count);
    const bool fired = EndSocketTimeout(fd);
    return sent && !fired;
}

bool WaitMs(int wakeFd, int ms)
{
    pollfd wake{wakeFd, POLLIN, 0};
    return poll(&wake, 1, ms) > 0;
}

}  // namespace

void SetNzbQueueFunction(NzbQueueFunction queue) { g_queue.store(queue); }

bool HandleNzbRequest(int fd)
{
    std::vector<unsigned char> list = ReadNzbRequest(fd);
    if (list.empty())
        return false;
    const int size = static_cast<int>(list.size());
    int32_t function = 0;
    if (!TioGetIntChecked(list.data(), 10, &function, size) || function != kFunctionQueueNzb) {
        // No function at all reads as 0.
        Log("Invalid function request: %d", function);
        return true;
    }
    int32_t options = kNzbDefaultOptions;
    if (!TioGetIntChecked(list.data(), 12, &options, size))
        options = kNzbDefaultOptions;
    std::string path;
    const unsigned char* value = TioFind(list.data(), 11);
    const int pathLength = TioValueLength(list.data(), 11);
    if (value && pathLength > 0)
        path.assign(reinterpret_cast<const char*>(value), static_cast<size_t>(pathLength));
    list.clear();

    int files = 0;
    int parts = 0;
    int64_t bytes = 0;
    std::string text;
    bool queued = false;
    if (path.size() >= kPathSize || path.find('\0') != std::string::npos) {
        // A cut path would name another file.
        text = "Unable to open " + path.substr(0, path.find('\0'));
    } else {
        char reason[kNzbReplyTextSize] = {};
        const NzbQueueFunction queue = g_queue.load();
        queued = (queue ? queue : QueueNzbFile)(path.c_str(), options, &files, &parts, &bytes, reason, sizeof reason);
        text = reason;
        if (!queued) {
            files = 0;
            parts = 0;
            bytes = 0;
        }
    }

    std::vector<unsigned char> reply(text.size() + 500);
    unsigned char* at = reply.data() + 8;
    at = TioPutInt(at, 10, queued ? kStatusQueued : kStatusFailed);
    at = TioPutInt(at, 11, files);
    at = TioPutInt(at, 12, parts);
    at = TioPutDouble(at, 13, static_cast<double>(bytes));
    at = TioPutString(at, 14, text.c_str());
    at = TioPutEnd(at);
    const size_t bodyLength = static_cast<size_t>(at - reply.data()) - 8;
    PutWord(reply.data(), kReplySignature);
    PutWord(reply.data() + 4, static_cast<uint32_t>(bodyLength));
    if (!SendWithin(fd, reply.data(), 8, kHeaderSeconds))
        Log("Error writing reply header");
    else if (!SendWithin(fd, reply.data() + 8, bodyLength, kRecordSeconds))
        Log("Error writing reply body");
    return true;
}

NzbListener::~NzbListener() { Close(); }

bool NzbListener::Open()
{
    Close();
    LocalChannelPaths paths;
    std::string why;
    if (!GetLocalChannelPaths(paths, why)) {
        Log("%s", why.c_str());
        return false;
    }
    // The lock decides which Vantle serves: a second one must neither remove
    // the first one's socket nor bind beside it.
    m_lockFd = open(paths.lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockFd < 0 || flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        Log("Unable to bind to %s", paths.socketPath.c_str());
        Close();
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (paths.socketPath.size() >= sizeof(address.sun_path)) {
        Log("Unable to bind to %s", paths.socketPath.c_str());
        Close();
        return false;
    }
    std::memcpy(address.sun_path, paths.socketPath.c_str(), paths.socketPath.size() + 1);
    m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listenFd < 0) {
        Log("Error allocating socket for accept");
        Close();
        return false;
    }
    unlink(paths.socketPath.c_str());
    if (bind(m_listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(m_listenFd, kBacklog) != 0) {
        Log("Unable to bind to %s", paths.socketPath.c_str());
        Close();
        return false;
    }
    m_socketPath = paths.socketPath;
    return true;
}

void NzbListener::Close()
{
    if (m_listenFd >= 0) {
        close(m_listenFd);
        m_listenFd = -1;
        unlink(m_socketPath.c_str());
    }
    m_socketPath.clear();
    if (m_lockFd >= 0) {
        close(m_lockFd);  // lets go of the lock
        m_lockFd = -1;
    }
}

// One connection at a time: poll waits for a connection or the wake-up, the
// peer's user is checked, the request is served on this thread, the
// connection is closed (once: a failed read closed it already). accept fails
// for passing reasons (a peer gone, a signal, descriptors or memory short);
// each is retried, so the loop ends only at stop.
void NzbListener::Serve(const std::atomic<bool>& stop, int wakeFd)
{
    if (m_listenFd < 0)
        return;
    const uid_t self = getuid();
    for (;;) {
        if (stop.load() || IsShuttingDown())
            return;
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = poll(fds, wakeFd >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno != EINTR)
                (void)WaitMs(wakeFd, kResourceRetryMs);
            continue;
        }
        if (wakeFd >= 0 && (fds[1].revents & POLLIN)) {
            uint64_t count;
            (void)!read(wakeFd, &count, sizeof count);
            continue;
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED)
                continue;
            Log("Error accepting socket connection");
            (void)WaitMs(wakeFd, kResourceRetryMs);
            continue;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != self) {
            Log("Rejecting NZB connection from user %u (process %d)", static_cast<unsigned>(peer.uid),
                static_cast<int>(peer.pid));
            CloseSocket(fd);
            continue;
        }
        if (HandleNzbRequest(fd))
            CloseSocket(fd);
    }
}

namespace {

struct Row
{
    WorkerThread thread;
    int wakeFd = -1;
    std::atomic<bool> stop{false};
};

// Lives for the whole run: a thread left running at exit still reaches it.
Row& GetRow()
{
    static Row* row = new Row;
    return *row;
}

void RowWake(void*)
{
    const int fd = GetRow().wakeFd;
    if (fd >= 0) {
        const uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
    }
}

void RowStop(void*)
{
    GetRow().stop.store(true);
    RowWake(nullptr);
}

void NzbListenerThread(WorkerThread&, void*)
{
    Row& row = GetRow();
    Log("Starting thread to accept .nzb file download requests");
    NzbListener listener;
    if (!listener.Open())
        return;
    listener.Serve(row.stop, row.wakeFd);
    listener.Close();
}

}  // namespace

bool StartNzbListener()
{
    Row& row = GetRow();
    if (row.wakeFd < 0)
        row.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (row.wakeFd < 0)
        return false;
    row.stop.store(false);
    return row.thread.Start("NzbListener", NzbListenerThread, RowStop, nullptr, ThreadPriority::Normal);
}

void WakeNzbListener() { RowWake(nullptr); }

bool JoinNzbListener(unsigned ms) { return GetRow().thread.Stop(ms); }
