// The local channel's sockets: Unix-domain stream sockets whose peers are
// checked by their credentials, with reads and writes bounded in poll.
#include "platform/LocalChannelSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds; -1 until the first time-out.
std::atomic<long long> g_lastLateness{-1};

enum class Wait
{
    Ready,  // the socket is ready, or has an error the next call reports
    TimedOut,
    Woken,
    Failed,
};

LocalIo ToIo(Wait wait)
{
    switch (wait) {
    case Wait::TimedOut: return LocalIo::TimedOut;
    case Wait::Woken: return LocalIo::Woken;
    default: return LocalIo::Failed;
    }
}

// Waits until the socket is ready for events, the wake descriptor is
// readable or the deadline passes. A signal restarts the wait with the time
// that is left.
Wait WaitFor(int fd, short events, Clock::time_point deadline, int wakeFd)
{
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            g_lastLateness = std::chrono::duration_cast<std::chrono::nanoseconds>(now - deadline).count();
            return Wait::TimedOut;
        }
        // poll counts whole milliseconds: rounded up, the wait never ends
        // before the deadline.
        const long long left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        const int ms = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int ready = poll(fds, wakeFd >= 0 ? 2 : 1, ms);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Failed;
        }
        if (ready == 0)
            continue;  // the deadline is checked at the top
        // A stop wins over data that arrived at the same moment; a wake
        // descriptor in error ends the wait as well, rather than spinning.
        if (wakeFd >= 0 && fds[1].revents != 0)
            return Wait::Woken;
        if (fds[0].revents & POLLNVAL)
            return Wait::Failed;
        if (fds[0].revents != 0)
            return Wait::Ready;
    }
}

bool IsPassing(int error) { return error == EINTR || error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

int ListenLocalChannel(const std::string& path, int backlog, LocalListenFault& fault)
{
    fault = LocalListenFault::None;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        fault = LocalListenFault::Bind;
        return kNoLocalSocket;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        fault = LocalListenFault::Socket;
        return kNoLocalSocket;
    }
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        fault = LocalListenFault::Bind;
        return kNoLocalSocket;
    }
    return fd;
}

LocalChannelPeer AcceptLocalChannel(int listenFd)
{
    LocalChannelPeer peer;
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        peer.error = errno;
        return peer;
    }
    ucred credentials{};
    socklen_t size = sizeof credentials;
    const bool asked = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0;
    peer.uid = static_cast<unsigned>(credentials.uid);
    peer.pid = static_cast<int>(credentials.pid);
    if (!asked || credentials.uid != getuid()) {
        peer.refused = true;
        CloseLocalChannelSocket(fd);
        return peer;
    }
    peer.fd = fd;
    return peer;
}

int ConnectLocalChannel(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return kNoLocalSocket;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return kNoLocalSocket;
    int r;
    do
        r = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    while (r != 0 && errno == EINTR);
    // The listener must be this user's: a request names a file to read, and
    // its reply is shown as Vantle's.
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (r != 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
        CloseLocalChannelSocket(fd);
        return kNoLocalSocket;
    }
    return fd;
}

void CloseLocalChannelSocket(int fd)
{
    if (fd < 0)
        return;
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

LocalIo ReadLocalChannel(int fd, void* buffer, size_t count, std::chrono::milliseconds wait, int wakeFd)
{
    if (fd < 0)
        return LocalIo::Failed;
    auto* at = static_cast<char*>(buffer);
    size_t got = 0;
    Clock::time_point deadline = Clock::now() + wait;
    while (got < count) {
        const Wait waited = WaitFor(fd, POLLIN, deadline, wakeFd);
        if (waited != Wait::Ready)
            return ToIo(waited);
        const ssize_t r = recv(fd, at + got, count - got, MSG_DONTWAIT);
        if (r < 0 && IsPassing(errno))
            continue;
        if (r <= 0)
            return LocalIo::Failed;
        got += static_cast<size_t>(r);
        deadline = Clock::now() + wait;
    }
    return LocalIo::Done;
}

LocalIo WriteLocalChannel(int fd, const void* bytes, size_t count, std::chrono::milliseconds limit, int wakeFd)
{
    if (fd < 0)
        return LocalIo::Failed;
    const Clock::time_point deadline = Clock::now() + limit;
    const auto* at = static_cast<const char*>(bytes);
    size_t left = count;
    while (left > 0) {
        const ssize_t r = send(fd, at, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            at += r;
            left -= static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0 || !IsPassing(errno))
            return LocalIo::Failed;
        // The socket's buffer is full: wait for room.
        const Wait waited = WaitFor(fd, POLLOUT, deadline, wakeFd);
        if (waited != Wait::Ready)
            return ToIo(waited);
    }
    return LocalIo::Done;
}

std::chrono::milliseconds LocalChannelLastTimeoutLateness()
{
    const long long nanoseconds = g_lastLateness.load();
    if (nanoseconds < 0)
        return std::chrono::milliseconds(-1);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(nanoseconds));
}
