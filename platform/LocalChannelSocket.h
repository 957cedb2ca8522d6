#pragma once
// The sockets of the local channel (LocalChannel.h) for both ends: the
// listening socket and the accept of the running Vantle, the connect of
// VantleNzb, each connection checked to come from a process of this user
// (a request makes Vantle read a file and start downloads, and a reply is
// shown as Vantle's word), and bounded reads and writes.
//
// Waits: each read or write waits in poll for its deadline, so nothing but
// the socket's owner ever touches the descriptor and no watcher thread is
// needed. A wake descriptor (an eventfd or the read end of a pipe; -1 for
// none) ends a wait early once it is readable: the listener's stop. The wait
// leaves the wake descriptor's count for its owner to take.
//
// Descriptors: kNoLocalSocket (-1) is "no socket". The owner closes each
// socket exactly once (CloseLocalChannelSocket); a read or write leaves the
// socket open whatever it gives.
#include <chrono>
#include <cstddef>
#include <string>

constexpr int kNoLocalSocket = -1;

// What stopped ListenLocalChannel.
enum class LocalListenFault
{
    None,    // listening
    Socket,  // no socket could be made
    Bind,    // the path is too long for a socket address, or bind or listen failed
};
// A non-blocking listening socket bound at path (a socket file left there is
// removed first: the caller holds the channel's lock), or kNoLocalSocket with
// fault saying why.
[[nodiscard]] int ListenLocalChannel(const std::string& path, int backlog, LocalListenFault& fault);

// One accepted connection (AcceptLocalChannel).
struct LocalChannelPeer
{
    int fd = kNoLocalSocket;  // the connection of a process of this user
    int error = 0;            // accept's errno when it failed
    bool refused = false;     // the peer runs as another user (or could not be asked): closed already
    unsigned uid = 0;         // the peer's user and process, when asked
    int pid = 0;
};
// Accepts one connection on a listening socket (never blocking on a
// non-blocking one). fd is set only for a peer of this user; otherwise either
// error holds why accept failed (EAGAIN, EINTR and ECONNABORTED are passing)
// or refused is set.
[[nodiscard]] LocalChannelPeer AcceptLocalChannel(int listenFd);

// Connects to the listening socket at path and checks that the process
// listening there runs as this user: the connected descriptor, or
// kNoLocalSocket.
[[nodiscard]] int ConnectLocalChannel(const std::string& path);

// Shuts the socket down in both directions and closes it; kNoLocalSocket is ignored.
void CloseLocalChannelSocket(int fd);

// How a bounded read or write ended.
enum class LocalIo
{
    Done,      // every byte moved
    TimedOut,  // the deadline passed first
    Woken,     // the wake descriptor became readable first
    Failed,    // the peer closed, or the socket failed
};
// Reads exactly count bytes; each wait for more bytes may last wait.
[[nodiscard]] LocalIo ReadLocalChannel(int fd, void* buffer, size_t count, std::chrono::milliseconds wait,
                                       int wakeFd = kNoLocalSocket);
// Sends all count bytes (no SIGPIPE) within limit for the whole send.
[[nodiscard]] LocalIo WriteLocalChannel(int fd, const void* bytes, size_t count, std::chrono::milliseconds limit,
                                        int wakeFd = kNoLocalSocket);

// How late the most recent time-out of this process was seen after its
// deadline, on the steady clock; negative when none was seen yet. For tests.
std::chrono::milliseconds LocalChannelLastTimeoutLateness();
