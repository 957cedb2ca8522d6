#pragma once
// The .nzb request listener: the running Vantle's end of the local channel
// (platform/LocalChannel.h). VantleNzb connects, sends one request naming an
// .nzb file, and gets one reply with the counts and a text for the user.
//
// The request and the reply are the channel's (core/LocalChannelFormat.h); a
// request without option bits gets kNzbDefaultOptions (NzbOrders.h). A
// request that breaks the format is logged and answered by closing the
// connection, never by a reply.
//
// Only a peer of the same user is served: the folder is private, and the
// peer's credentials are checked before a byte is read, since a request makes
// Vantle read a file and start downloads.
#include <atomic>
#include <cstdint>
#include <string>

class WorkerThread;

// Queues the files of an .nzb file; QueueNzbFile's signature (NzbOrders.h).
using NzbQueueFunction = bool (*)(const char* path, int options, int* files, int* parts, int64_t* size, char* text,
                                  int textSize);
// Replaces QueueNzbFile for the listener; null restores it. For tests.
void SetNzbQueueFunction(NzbQueueFunction queue);

// One listening socket on the channel and the lock that makes it this
// process's. Connections are served one after the other on the caller's thread.
class NzbListener
{
public:
    NzbListener() = default;
    ~NzbListener();
    NzbListener(const NzbListener&) = delete;
    NzbListener& operator=(const NzbListener&) = delete;

    // Takes the channel: the folder checked, an exclusive lock on "nzb.lock"
    // held (another Vantle serving keeps it), a leftover socket removed, the
    // socket bound and listening. False, logged, when any step fails.
    bool Open();
    // Accepts and serves connections until stop is set and wakeFd becomes
    // readable (or the program stops). A failing accept is retried, after
    // 100 ms when the system is short of resources.
    void Serve(const std::atomic<bool>& stop, int wakeFd);
    // Removes the socket and lets go of the lock.
    void Close();

    const std::string& GetSocketPath() const { return m_socketPath; }

private:
    int m_listenFd = -1;
    int m_lockFd = -1;
    std::string m_socketPath;
};

// Reads, executes and answers one request on a connection of this user.
// False when a failed read has closed the connection already; otherwise the
// caller closes it. wakeFd (-1 for none) readable ends any wait on the
// connection at once: the listener's stop.
bool HandleNzbRequest(int fd, int wakeFd = -1);

// Worker row "NzbListenerThread": started during start-up, woken and joined
// at shutdown.
bool StartNzbListener();
void WakeNzbListener();
bool JoinNzbListener(unsigned ms);
