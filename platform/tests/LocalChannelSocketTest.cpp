// The local channel's sockets: listen, accept and connect with the peer's user
// checked at both ends, and reads and writes that end at their deadline, at
// the wake descriptor or at the peer's close, never later.
#include "platform/LocalChannelSocket.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/tests/Privilege.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A fresh folder under /tmp for the sockets of one test.
class LocalChannelSocketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = "/tmp/vantle-socket-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        for (const int fd : m_open)
            CloseLocalChannelSocket(fd);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    // Closed at the end of the test.
    int Keep(int fd)
    {
        if (fd >= 0)
            m_open.push_back(fd);
        return fd;
    }
    // A connected pair: [0] this end, [1] the peer.
    void Pair(int ends[2])
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        Keep(ends[0]);
        Keep(ends[1]);
    }
    int Listen()
    {
        LocalListenFault fault;
        const int fd = Keep(ListenLocalChannel(SocketPath(), 4, fault));
        EXPECT_EQ(fault, LocalListenFault::None);
        return fd;
    }
    std::string SocketPath() const { return m_folder + "/s"; }

    // Runs body in a child process as uid and gid 65534; the child's pid.
    // The child may use only system calls: the test's other threads are not there.
    template <class Body>
    pid_t RunAsNobody(Body body)
    {
        const pid_t child = fork();
        if (child == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                _exit(3);
            _exit(body());
        }
        EXPECT_GT(child, 0);
        return child;
    }
    static int WaitForChild(pid_t child)
    {
        int status = 0;
        if (child <= 0 || waitpid(child, &status, 0) != child)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string m_folder;
    std::vector<int> m_open;
};

TEST_F(LocalChannelSocketTest, ConnectAndAcceptAPeerOfThisUser)
{
    const int listening = Listen();
    ASSERT_GE(listening, 0);
    // Nothing waiting: the non-blocking accept says so at once.
    const LocalChannelPeer none = AcceptLocalChannel(listening);
    EXPECT_EQ(none.fd, kNoLocalSocket);
    EXPECT_FALSE(none.refused);
    EXPECT_TRUE(none.error == EAGAIN || none.error == EWOULDBLOCK) << none.error;

    const int client = Keep(ConnectLocalChannel(SocketPath()));
    ASSERT_GE(client, 0);
    const LocalChannelPeer peer = AcceptLocalChannel(listening);
    ASSERT_GE(peer.fd, 0) << peer.error;
    Keep(peer.fd);
    EXPECT_FALSE(peer.refused);
    EXPECT_EQ(peer.uid, static_cast<unsigned>(getuid()));
    EXPECT_EQ(peer.pid, static_cast<int>(getpid()));

    const std::string request = "request bytes";
    EXPECT_EQ(WriteLocalChannel(client, request.data(), request.size(), 10s), LocalIo::Done);
    std::string got(request.size(), '\0');
    EXPECT_EQ(ReadLocalChannel(peer.fd, got.data(), got.size(), 10s), LocalIo::Done);
    EXPECT_EQ(got, request);
    const std::string reply = "reply";
    EXPECT_EQ(WriteLocalChannel(peer.fd, reply.data(), reply.size(), 10s), LocalIo::Done);
    got.assign(reply.size(), '\0');
    EXPECT_EQ(ReadLocalChannel(client, got.data(), got.size(), 10s), LocalIo::Done);
    EXPECT_EQ(got, reply);
}

// A file left at the path by an earlier run is replaced; a path too long for
// a socket address is refused at both ends, as is a path nobody listens at.
TEST_F(LocalChannelSocketTest, PathsThatCannotBeServed)
{
    ASSERT_EQ(close(creat(SocketPath().c_str(), 0600)), 0);
    ASSERT_GE(Listen(), 0);
    EXPECT_GE(Keep(ConnectLocalChannel(SocketPath())), 0);

    const std::string tooLong = m_folder + "/" + std::string(120, 'x');
    LocalListenFault fault;
    EXPECT_EQ(ListenLocalChannel(tooLong, 4, fault), kNoLocalSocket);
    EXPECT_EQ(fault, LocalListenFault::Bind);
    EXPECT_FALSE(std::filesystem::exists(tooLong));
    EXPECT_EQ(ConnectLocalChannel(tooLong), kNoLocalSocket);
    EXPECT_EQ(ConnectLocalChannel(m_folder + "/nobody"), kNoLocalSocket);
    EXPECT_EQ(ConnectLocalChannel(""), kNoLocalSocket);
    EXPECT_EQ(ListenLocalChannel(m_folder + "/missing/s", 4, fault), kNoLocalSocket);
    EXPECT_EQ(fault, LocalListenFault::Bind);
}

// Bytes that arrive in pieces are read whole; a peer that stops sending ends
// the read at the wait, one that closes ends it at once.
TEST_F(LocalChannelSocketTest, ReadsEndWhenAllCameOrAtTheirLimit)
{
    {
        SCOPED_TRACE("in pieces");
        int ends[2];
        Pair(ends);
        char got[6] = {};
        LocalIo result = LocalIo::Failed;
        std::thread reader([&] { result = ReadLocalChannel(ends[0], got, 5, 20s); });
        ASSERT_EQ(send(ends[1], "abc", 3, MSG_NOSIGNAL), 3);
        ASSERT_EQ(send(ends[1], "de", 2, MSG_NOSIGNAL), 2);
        reader.join();
        EXPECT_EQ(result, LocalIo::Done);
        EXPECT_STREQ(got, "abcde");
    }
    {
        SCOPED_TRACE("silence after some bytes");
        int ends[2];
        Pair(ends);
        ASSERT_EQ(send(ends[1], "abc", 3, MSG_NOSIGNAL), 3);
        char got[5];
        const auto wait = 200ms;
        const auto started = Clock::now();
        EXPECT_EQ(ReadLocalChannel(ends[0], got, 5, wait), LocalIo::TimedOut);
        EXPECT_GE(Clock::now() - started, wait);
        EXPECT_GE(LocalChannelLastTimeoutLateness().count(), 0);
    }
    {
        SCOPED_TRACE("peer closed");
        int ends[2];
        Pair(ends);
        ASSERT_EQ(send(ends[1], "ab", 2, MSG_NOSIGNAL), 2);
        shutdown(ends[1], SHUT_WR);
        char got[5];
        const auto started = Clock::now();
        EXPECT_EQ(ReadLocalChannel(ends[0], got, 5, 60s), LocalIo::Failed);
        EXPECT_LT(Clock::now() - started, 30s);
    }
    {
        SCOPED_TRACE("no socket");
        char got[1];
        EXPECT_EQ(ReadLocalChannel(kNoLocalSocket, got, 1, 1s), LocalIo::Failed);
    }
}

// A write goes out whole, fails at once on a closed peer (no SIGPIPE ends the
// test), and ends at its limit when the peer reads nothing.
TEST_F(LocalChannelSocketTest, WritesEndWhenAllWentOrAtTheirLimit)
{
    {
        SCOPED_TRACE("closed peer");
        int ends[2];
        Pair(ends);
        shutdown(ends[1], SHUT_RD);
        const std::vector<char> bytes(100, 'x');
        EXPECT_EQ(WriteLocalChannel(ends[0], bytes.data(), bytes.size(), 10s), LocalIo::Failed);
    }
    {
        SCOPED_TRACE("peer reads nothing");
        int ends[2];
        Pair(ends);
        // Far more than the socket buffers hold.
        const std::vector<char> bytes(16 << 20, 'x');
        const auto limit = 200ms;
        const auto started = Clock::now();
        EXPECT_EQ(WriteLocalChannel(ends[0], bytes.data(), bytes.size(), limit), LocalIo::TimedOut);
        EXPECT_GE(Clock::now() - started, limit);
    }
    {
        SCOPED_TRACE("no socket");
        EXPECT_EQ(WriteLocalChannel(kNoLocalSocket, "x", 1, 1s), LocalIo::Failed);
    }
}

// A readable wake descriptor ends a read or a write at once and keeps its
// count for its owner.
TEST_F(LocalChannelSocketTest, WakeDescriptorEndsTheWait)
{
    const int wake = Keep(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    ASSERT_GE(wake, 0);
    const uint64_t one = 1;
    ASSERT_EQ(write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    int ends[2];
    Pair(ends);
    char got[4];
    const auto started = Clock::now();
    EXPECT_EQ(ReadLocalChannel(ends[0], got, sizeof got, 60s, wake), LocalIo::Woken);
    const std::vector<char> bytes(16 << 20, 'x');
    EXPECT_EQ(WriteLocalChannel(ends[0], bytes.data(), bytes.size(), 60s, wake), LocalIo::Woken);
    EXPECT_LT(Clock::now() - started, 30s);
    uint64_t count = 0;
    EXPECT_EQ(read(wake, &count, sizeof count), static_cast<ssize_t>(sizeof count));
    EXPECT_EQ(count, 1u);
    // With the count taken, the wait runs to its limit again.
    EXPECT_EQ(ReadLocalChannel(ends[0], got, sizeof got, 50ms, wake), LocalIo::TimedOut);
}

// A connection from another user's process is refused and closed, with who
// it was.
TEST_F(LocalChannelSocketTest, AcceptRefusesAnotherUser)
{
    REQUIRE_ROOT("to connect as uid 65534");
    ASSERT_EQ(chmod(m_folder.c_str(), 0777), 0);
    const int listening = Listen();
    ASSERT_GE(listening, 0);
    ASSERT_EQ(chmod(SocketPath().c_str(), 0777), 0);
    const std::string path = SocketPath();
    // Connects, then waits (bounded) for the close; 0 when it saw the close.
    const pid_t child = RunAsNobody([&] {
        const int raw = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (raw < 0 || connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return 5;
        pollfd closed{raw, POLLIN, 0};
        char byte;
        return poll(&closed, 1, 20'000) == 1 && read(raw, &byte, 1) == 0 ? 0 : 6;
    });
    pollfd waiting{listening, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 20'000), 1);
    const LocalChannelPeer peer = AcceptLocalChannel(listening);
    EXPECT_TRUE(peer.refused);
    EXPECT_EQ(peer.fd, kNoLocalSocket);
    EXPECT_EQ(peer.uid, 65534u);
    EXPECT_EQ(peer.pid, static_cast<int>(child));
    EXPECT_EQ(WaitForChild(child), 0);
}

// A listener of another user's process is not talked to.
TEST_F(LocalChannelSocketTest, ConnectRefusesAnotherUsersListener)
{
    REQUIRE_ROOT("to listen as uid 65534");
    ASSERT_EQ(chmod(m_folder.c_str(), 0777), 0);
    const std::string path = SocketPath();
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    // Listens, reports, then serves one connection until the parent closes it.
    const pid_t child = RunAsNobody([&] {
        close(ready[0]);
        LocalListenFault fault;
        const int fd = ListenLocalChannel(path, 4, fault);
        const char state = fd >= 0 ? 'y' : 'n';
        if (write(ready[1], &state, 1) != 1 || fd < 0)
            return 4;
        close(ready[1]);
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, 20'000) != 1)
            return 5;
        const int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        pollfd closed{peer, POLLIN, 0};
        char byte;
        return peer >= 0 && poll(&closed, 1, 20'000) == 1 && read(peer, &byte, 1) == 0 ? 0 : 6;
    });
    close(ready[1]);
    char state = 0;
    EXPECT_EQ(read(ready[0], &state, 1), 1);
    close(ready[0]);
    ASSERT_EQ(state, 'y');
    EXPECT_EQ(ConnectLocalChannel(path), kNoLocalSocket);
    EXPECT_EQ(WaitForChild(child), 0);
}

}  // namespace
