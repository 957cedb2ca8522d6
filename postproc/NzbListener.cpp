// The listening loop and the handling of one request.
#include "postproc/NzbListener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <memory>
#include <vector>

#include "core/EventLog.h"
#include "core/LocalChannelFormat.h"
#include "core/ProgramFlags.h"
#include "core/Tio.h"
#include "core/WorkerThread.h"
#include "platform/LocalChannel.h"
#include "platform/LocalChannelSocket.h"
#include "postproc/NzbOrders.h"
#include "transfer/DownloadLog.h"

namespace {

constexpr int kBacklog = 20;
// Waits of one request: kHeaderWait for each word of the request's header and
// for sending the reply's header, kRecordWait for the request's body and for
// sending the reply's body.
constexpr std::chrono::seconds kHeaderWait{5};
constexpr std::chrono::seconds kRecordWait{10};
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

// Reads one part of a request: true when all of it came. Otherwise the
// connection is closed; a wait that ran out (or was cut short by the stop)
// goes to the I/O-error list as well.
bool ReadPart(int fd, void* buffer, size_t count, std::chrono::milliseconds wait, int wakeFd)
{
    const LocalIo result = ReadLocalChannel(fd, buffer, count, wait, wakeFd);
    if (result == LocalIo::Done)
        return true;
    if (result == LocalIo::TimedOut || result == LocalIo::Woken)
        LogIoError("SocketRead: timeout in NZB request");
    CloseLocalChannelSocket(fd);
    return false;
}

// The request body (validated), or empty after a failure, which has closed
// the connection already.
std::vector<unsigned char> ReadNzbRequest(int fd, int wakeFd)
{
    unsigned char word[4];
    if (!ReadPart(fd, word, 4, kHeaderWait, wakeFd)) {
        Log("Error reading record signature");
        return {};
    }
    const uint32_t signature = GetChannelWord(word);
    if (!ReadPart(fd, word, 4, kHeaderWait, wakeFd)) {
        Log("Error reading record length");
        return {};
    }
    const auto length = static_cast<int32_t>(GetChannelWord(word));
    if (signature != kNzbRequestSignature) {
        Log("Invalid record signature");
        CloseLocalChannelSocket(fd);
        return {};
    }
    if (!IsNzbRequestLength(length)) {
        Log("Invalid record length (%d)", length);
        CloseLocalChannelSocket(fd);
        return {};
    }
    std::vector<unsigned char> body(static_cast<size_t>(length));
    if (!ReadPart(fd, body.data(), body.size(), kRecordWait, wakeFd)) {
        Log("Error reading request record");
        return {};
    }
    const int code = CheckNzbRequestBody(body.data(), length);
    if (code != kTioValid) {
        Log("NZB validation error code = %d", code);
        CloseLocalChannelSocket(fd);
        return {};
    }
    return body;
}

bool WaitMs(int wakeFd, int ms)
{
    pollfd wake{wakeFd, POLLIN, 0};
    return poll(&wake, 1, ms) > 0;
}

}  // namespace

void SetNzbQueueFunction(NzbQueueFunction queue) { g_queue.store(queue); }

bool HandleNzbRequest(int fd, int wakeFd)
{
    std::vector<unsigned char> body = ReadNzbRequest(fd, wakeFd);
    if (body.empty())
        return false;
    const NzbRequestFields request = ReadNzbRequestBody(body.data(), static_cast<int>(body.size()));
    body.clear();
    if (request.function != kNzbFunctionQueue) {
        // No function at all reads as 0.
        Log("Invalid function request: %d", request.function);
        return true;
    }
    const int32_t options = request.hasOptions ? request.options : kNzbDefaultOptions;
    const std::string& path = request.path;

    NzbReplyFields reply;
    reply.status = kNzbStatusFailed;
    if (path.size() >= kNzbPathSize || path.find('\0') != std::string::npos) {
        // A cut path would name another file.
        reply.text = "Unable to open " + path.substr(0, path.find('\0'));
    } else {
        char reason[kNzbReplyTextSize] = {};
        int files = 0;
        int parts = 0;
        int64_t bytes = 0;
        const NzbQueueFunction queue = g_queue.load();
        if ((queue ? queue : QueueNzbFile)(path.c_str(), options, &files, &parts, &bytes, reason, sizeof reason)) {
            reply.status = kNzbStatusQueued;
            reply.files = files;
            reply.parts = parts;
            reply.size = static_cast<double>(bytes);
        }
        reply.text = reason;
    }

    const std::vector<unsigned char> message = MakeNzbReply(reply);
    if (WriteLocalChannel(fd, message.data(), kNzbHeaderSize, kHeaderWait, wakeFd) != LocalIo::Done)
        Log("Error writing reply header");
    else if (WriteLocalChannel(fd, message.data() + kNzbHeaderSize, message.size() - kNzbHeaderSize, kRecordWait,
                               wakeFd) != LocalIo::Done)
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
    LocalListenFault fault;
    m_listenFd = ListenLocalChannel(paths.socketPath, kBacklog, fault);
    if (m_listenFd < 0) {
        if (fault == LocalListenFault::Socket)
            Log("Error allocating socket for accept");
        else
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
        const LocalChannelPeer peer = AcceptLocalChannel(m_listenFd);
        if (peer.refused) {
            Log("Rejecting NZB connection from user %u (process %d)", peer.uid, peer.pid);
            continue;
        }
        if (peer.fd < 0) {
            const int error = peer.error;
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED)
                continue;
            Log("Error accepting socket connection");
            (void)WaitMs(wakeFd, kResourceRetryMs);
            continue;
        }
        if (HandleNzbRequest(peer.fd, wakeFd))
            CloseLocalChannelSocket(peer.fd);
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
