#pragma once
// VantleNzb's own small socket layer over the local channel: connecting to the
// running Vantle, bounded sends and receives, and a watcher thread that shuts
// down a socket whose deadline passed so that a blocked send or recv returns.
//
// Descriptors: -1 is "no socket". The watcher only ever shuts a socket down,
// never closes it, and the owner closes each socket exactly once
// (NzbCloseSocket): a descriptor number is reused at once, so a close from a
// second thread could close someone else's file.
#include <chrono>
#include <cstddef>

constexpr int kNzbNoSocket = -1;

// Connects to the Unix-domain socket at path and checks that the process
// listening there runs as this user. The connected descriptor, or -1.
[[nodiscard]] int NzbConnectSocket(const char* path);
// Shuts the socket down in both directions and closes it; -1 is ignored.
void NzbCloseSocket(int fd);
// Sends all count bytes (no SIGPIPE) with a deadline of timeout for the whole
// send: true when all went out. The socket stays open either way.
[[nodiscard]] bool NzbSocketWrite(int fd, const void* bytes, size_t count, std::chrono::milliseconds timeout);
// Reads exactly count bytes; timeout applies to each recv call. count, or -1
// after a time-out, an error or the peer's close. The socket stays open.
[[nodiscard]] int NzbSocketRead(int fd, void* buffer, int count, std::chrono::milliseconds timeout);

// Arms (or re-arms) the socket's deadline at now + timeout; the watcher starts
// on first use. One entry per socket.
void NzbBeginSocketTimeout(int fd, std::chrono::milliseconds timeout);
// Removes the socket's entry: true when its deadline had fired.
bool NzbEndSocketTimeout(int fd);

// How late the most recent time-out was acted on after its deadline, on the
// steady clock; negative when none fired yet. For tests.
std::chrono::milliseconds NzbLastTimeoutLateness();
