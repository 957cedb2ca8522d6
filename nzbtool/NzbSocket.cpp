// The watcher sleeps until the earliest deadline (or a change of the list)
// rather than polling, so a time-out is acted on as soon as it falls due.
#include "nzbtool/NzbSocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/WorkerThread.h"

namespace {

using Clock = std::chrono::steady_clock;

// An entry stays in the list after it has fired, so its deadline is acted on once and
// NzbEndSocketTimeout can still report it.
struct Entry
{
    int fd;
    Clock::time_point deadline;
    bool fired;
};

// The lock guards every other field; the callers' threads and the watcher thread share them.
struct Watcher
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Entry> entries;  // few: one per socket in use
    bool running = false;
    Clock::duration lastLateness = Clock::duration(-1);
};

// Lives for the whole run; the detached watcher thread uses it until exit.
Watcher& GetWatcher()
{
    static Watcher* watcher = new Watcher;
    return *watcher;
}

// Each pass works out the earliest pending deadline afresh, so a spurious or late wake-up does no
// harm. The lock is held except during the waits, hence no entry can be removed between the
// deadline test and the shutdown.
void WatchLoop()
{
    Watcher& w = GetWatcher();
    std::unique_lock<std::mutex> hold(w.lock);
    for (;;) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (Entry& e : w.entries) {
            if (e.fired)
                continue;
            if (e.deadline <= now) {
                e.fired = true;
                w.lastLateness = now - e.deadline;
                // Only a shutdown: the blocked call returns and its owner closes.
                shutdown(e.fd, SHUT_RDWR);
            } else if (e.deadline < next) {
                next = e.deadline;
            }
        }
        // max() means that no entry is pending: sleep until the list changes.
        if (next == Clock::time_point::max())
            w.changed.wait(hold);
        else
            w.changed.wait_until(hold, next);
    }
}

}  // namespace

int NzbConnectSocket(const char* path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because strcpy also writes the ending zero.
    if (!path || std::strlen(path) >= sizeof(address.sun_path))
        return kNzbNoSocket;
    std::strcpy(address.sun_path, path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return kNzbNoSocket;
    int r;
    do
        r = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    while (r != 0 && errno == EINTR);
    // The listener must be this user's: a request names a file to read.
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (r != 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
        NzbCloseSocket(fd);
        return kNzbNoSocket;
    }
    return fd;
}

void NzbCloseSocket(int fd)
{
    if (fd < 0)
        return;
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

void NzbBeginSocketTimeout(int fd, std::chrono::milliseconds timeout)
{
    Watcher& w = GetWatcher();
    std::lock_guard<std::mutex> hold(w.lock);
    // A failed start leaves running false, so the next call tries again. A new watcher blocks on
    // the lock until the entry below is in place.
    if (!w.running)
        w.running = WorkerThread::StartDetached("NzbSockWatch", WatchLoop);
    const Clock::time_point deadline = Clock::now() + timeout;
    for (Entry& e : w.entries)
        if (e.fd == fd) {
            e.deadline = deadline;
            e.fired = false;
            // The new deadline may be earlier than the one the watcher is sleeping towards.
            w.changed.notify_all();
            return;
        }
    w.entries.push_back({fd, deadline, false});
    w.changed.notify_all();
}

// Once this returns, the watcher can no longer shut this descriptor down, so the owner must call
// it before closing. No wake-up is needed: a watcher sleeping for the removed entry finds nothing
// due and sleeps again.
bool NzbEndSocketTimeout(int fd)
{
    Watcher& w = GetWatcher();
    std::lock_guard<std::mutex> hold(w.lock);
    for (auto it = w.entries.begin(); it != w.entries.end(); ++it)
        if (it->fd == fd) {
            const bool fired = it->fired;
            w.entries.erase(it);
            return fired;
        }
    return false;
}

std::chrono::milliseconds NzbLastTimeoutLateness()
{
    Watcher& w = GetWatcher();
    std::lock_guard<std::mutex> hold(w.lock);
    // The marker is one negative clock tick, which the cast below would round to 0, so it is
    // tested first.
    if (w.lastLateness < Clock::duration::zero())
        return std::chrono::milliseconds(-1);
    return std::chrono::duration_cast<std::chrono::milliseconds>(w.lastLateness);
}

bool NzbSocketWrite(int fd, const void* bytes, size_t count, std::chrono::milliseconds timeout)
{
    if (fd < 0)
        return false;
    NzbBeginSocketTimeout(fd, timeout);
    const auto* at = static_cast<const char*>(bytes);
    size_t left = count;
    bool ok = true;
    // A send may take only part: of 10 bytes with 6 taken, at moves on by 6 and left becomes 4.
    // The deadline is not renewed between rounds.
    while (left > 0) {
        const ssize_t r = send(fd, at, left, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            ok = false;
            break;
        }
        at += r;
        left -= static_cast<size_t>(r);
    }
    const bool fired = NzbEndSocketTimeout(fd);
    // A deadline that fired fails the call even if the last byte went out, since the socket is
    // already shut down.
    return ok && !fired;
}

int NzbSocketRead(int fd, void* buffer, int count, std::chrono::milliseconds timeout)
{
    if (fd < 0 || count < 0)
        return -1;
    auto* at = static_cast<char*>(buffer);
    int got = 0;
    while (got < count) {
        // Re-armed for each piece, so a reply that keeps trickling in may take longer than timeout
        // in total. An interrupted recv is retried under the same deadline.
        NzbBeginSocketTimeout(fd, timeout);
        ssize_t r;
        do
            r = recv(fd, at + got, static_cast<size_t>(count - got), 0);
        while (r < 0 && errno == EINTR);
        const bool fired = NzbEndSocketTimeout(fd);
        // 0 means the peer closed. Bytes already received stay in the buffer, but the caller
        // learns only of the failure.
        if (fired || r <= 0)
            return -1;
        got += static_cast<int>(r);
    }
    return count;
}
