/*
 * Runs SendNzbRequest against a real Unix socket at the channel's path and checks the bytes it
 * sends, the text it hands back and its exit code. In most tests a ScriptedPeer listens there on
 * its own thread and plays back a reply put together byte by byte. The fixture finds the socket
 * path and sets the wait limits, which stay in force across calls, so TearDown puts the defaults
 * back. A peer serves one connection and leaves its socket name behind when destroyed; the next
 * peer removes that name before binding.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/OutsideTools.h"
#include "core/tests/Privilege.h"
#include "nzbtool/NzbExitCode.h"
#include "nzbtool/NzbRequest.h"
#include "platform/LocalChannel.h"
#include "platform/LocalChannelSocket.h"
#include "platform/tests/RuntimeFolderFixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Puts the lowest byte first whatever the host's own order: 0x0131CC13 becomes 13 CC 31 01.
Bytes Word(uint32_t value)
{
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A reply header with the given signature and length word.
Bytes Header(uint32_t signature, uint32_t length) { return Join({Word(signature), Word(length)}); }

// A well-formed reply: status, counts, the size as a double, the text.
Bytes Reply(int status, const std::string& text)
{
    // Each record is a tag byte, a length byte and the value: tag 10 holds the status, tags 11 and
    // 12 the counts 3 and 120, and 0x0D 0x08 opens the eight bytes of the double. With the text
    // "Queued." the body is 11 + 8 + 2 + 7 + 1 = 29 bytes, which is what the header's length word
    // then says.
    Bytes body = {0x0A, 0x01, static_cast<unsigned char>(status), 0x0B, 0x01, 0x03, 0x0C, 0x01, 0x78, 0x0D, 0x08};
    const double size = 52428800.0;
    unsigned char raw[8];
    std::memcpy(raw, &size, 8);  // the test machine is little-endian, as the format
    body.insert(body.end(), raw, raw + 8);
    body.push_back(0x0E);
    body.push_back(static_cast<unsigned char>(text.size()));  // texts below 128 here
    body.insert(body.end(), text.begin(), text.end());
    body.push_back(0x00);
    return Join({Header(0x0131CC13, static_cast<uint32_t>(body.size())), body});
}

// One connection on the channel's socket: reads the request (header and the
// body its length names), answers with the scripted bytes and ends its sending
// side, then waits until the client closes.
class ScriptedPeer
{
public:
    // holdOpen: after the answer the peer keeps sending nothing instead of
    // closing its side.
    ScriptedPeer(const std::string& path, Bytes answer, bool holdOpen = false)
        : m_answer(std::move(answer)), m_holdOpen(holdOpen)
    {
        // The socket is bound and listening before the thread starts, so a client may connect as
        // soon as the constructor returns.
        m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        // An earlier peer at this path leaves its name in the folder, and bind fails on a name
        // that exists.
        unlink(path.c_str());
        EXPECT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
        EXPECT_EQ(listen(m_listener, 4), 0);
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedPeer()
    {
        // Wakes a thread still blocked in accept4 because no client came; without it the join
        // would hang. The descriptor is closed only after the join, so the thread cannot be left
        // using a number that has been given to something else.
        shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        close(m_listener);
    }
    // Joins the serving thread; the request bytes as received.
    const Bytes& Request()
    {
        // Call this once the client is done: the thread ends only after a connection has come and
        // closed. The join also makes m_request complete and free to read from the test's thread.
        if (m_thread.joinable())
            m_thread.join();
        return m_request;
    }
    bool Connected() const { return m_connected; }

private:
    // Appends to m_request, so header and body end up in one run of bytes. False means the client
    // closed or the read failed before count bytes came; what did arrive is kept.
    bool ReadExactly(int fd, size_t count)
    {
        while (count > 0) {
            unsigned char buffer[4096];
            const ssize_t r = recv(fd, buffer, std::min(count, sizeof buffer), 0);
            if (r <= 0)
                return false;
            m_request.insert(m_request.end(), buffer, buffer + r);
            count -= static_cast<size_t>(r);
        }
        return true;
    }
    void Serve()
    {
        const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        m_connected = true;
        if (ReadExactly(fd, 8)) {
            uint32_t length = 0;
            // The length word follows the 4-byte signature. For the request in
            // RequestBytesAndReplyText it is 0x14, so 20 more bytes are read before the answer
            // goes out.
            std::memcpy(&length, m_request.data() + 4, 4);
            if (ReadExactly(fd, length) && !m_answer.empty())
                (void)send(fd, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
        }
        // Ends only the sending direction: the client reads the answer and then end of stream,
        // which is how the "closed" cases cut a reply short.
        if (!m_holdOpen)
            shutdown(fd, SHUT_WR);
        unsigned char ignored;
        // Holds the connection until the client closes it. A client that left its socket open
        // would keep this loop, and with it the destructor's join, waiting.
        while (recv(fd, &ignored, 1, 0) > 0) {
        }
        close(fd);
    }

    Bytes m_answer;
    bool m_holdOpen;
    Bytes m_request;
    int m_listener = -1;
    bool m_connected = false;
    std::thread m_thread;
};

// The count includes the descriptor opendir itself uses. That one is open in every call, so it
// cancels out when two counts are compared.
int CountOpenDescriptors()
{
    int count = 0;
    DIR* folder = opendir("/proc/self/fd");
    while (dirent* entry = readdir(folder))
        count += entry->d_name[0] != '.';
    closedir(folder);
    return count;
}

class NzbRequestTest : public RuntimeFolderFixture
{
protected:
    NzbRequestTest() : RuntimeFolderFixture("/tmp/vantle-nzbrequest-XXXXXX") {}

    void SetUp() override
    {
        RuntimeFolderFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // looked for here before going on.
        if (HasFatalFailure())
            return;
        LocalChannelPaths paths;
        std::string error;
        ASSERT_TRUE(GetLocalChannelPaths(paths, error)) << error;
        m_socket = paths.socketPath;
        // Short waits, so a failing case ends soon; the silence case shortens further.
        SetNzbRequestLimits({std::chrono::seconds(30), std::chrono::seconds(30), std::chrono::seconds(30)});
    }
    void TearDown() override
    {
        SetNzbRequestLimits({});
        RuntimeFolderFixture::TearDown();
    }

    std::string m_socket;
};

TEST_F(NzbRequestTest, RequestBytesAndReplyText)
{
    ScriptedPeer peer(m_socket, Reply(1, "Queued."));
    std::string text;
    EXPECT_EQ(SendNzbRequest("/x/a.nzb", 3, text), kNzbExitQueued);
    EXPECT_EQ(text, "Queued.");
    // The signature is 0x0131CC12, one below the reply's, with its lowest byte first. The length
    // 20 covers 11 bytes of records and tag bytes, the 8 characters of the path and the closing
    // zero. The 3 passed to SendNzbRequest travels as tag 12.
    const Bytes expected = Join({{0x12, 0xCC, 0x31, 0x01, 0x14, 0x00, 0x00, 0x00},
                                 {0x0D, 0x01, 0x01, 0x0A, 0x01, 0x01, 0x0C, 0x01, 0x03, 0x0B, 0x08},
                                 Text("/x/a.nzb"),
                                 {0x00}});
    EXPECT_EQ(peer.Request(), expected);
}

// Each scripted reply, what the user is shown and the program's exit code.
TEST_F(NzbRequestTest, Replies)
{
    const std::string longText(1200, 't');
    // A length of 128 or more takes two bytes, low seven bits first: 0x8C gives 12, 0x4E gives 78
    // * 128 = 9,984. With the tag, both length bytes and the final zero the body is exactly 10,000
    // bytes.
    Bytes longBody = {0x0E, 0x8C, 0x4E};  // tag 14, length 9,996
    longBody.insert(longBody.end(), 9996, 't');
    longBody.push_back(0x00);
    // Lengths 4, 5, 10,000 and 10,001 stand on both sides of the accepted range. Once a whole body
    // has arrived, a missing status or text does not turn the result into a failure: the damaged
    // list claims 127 bytes of text where 4 follow, and still counts as queued with an empty text.
    const struct
    {
        const char* name;
        Bytes answer;
        int result;
        std::string text;
    } cases[] = {
        {"queued", Reply(1, "Vantle has begun."), kNzbExitQueued, "Vantle has begun."},
        {"failure status is a refusal", Reply(2, "This is not a .nzb file"), kNzbExitRefused,
         "This is not a .nzb file"},
        {"request signature back", Join({Header(0x0131CC12, 20), Bytes(20, 0)}), kNzbExitNoAnswer,
         "Invalid reply from Vantle:\nCode = 20040722, Length = 20"},
        {"negative words", Header(0xFFFFFFFF, 0xFFFFFFFE), kNzbExitNoAnswer,
         "Invalid reply from Vantle:\nCode = -1, Length = -2"},
        // Refused before any body byte is read: reading would meet the
        // peer's close and give another text.
        {"length 4", Header(0x0131CC13, 4), kNzbExitNoAnswer,
         "We received an invalid length reply from Vantle: Length = 4"},
        {"length 10,001", Header(0x0131CC13, 10'001), kNzbExitNoAnswer,
         "We received an invalid length reply from Vantle: Length = 10001"},
        {"length 0", Header(0x0131CC13, 0), kNzbExitNoAnswer,
         "We received an invalid length reply from Vantle: Length = 0"},
        {"length 5", Join({Header(0x0131CC13, 5), {0x0E, 0x02, 'o', 'k', 0x00}}), kNzbExitQueued, "ok"},
        {"length 10,000, text cut to 999", Join({Header(0x0131CC13, 10'000), longBody}), kNzbExitQueued,
         std::string(999, 't')},
        {"no text record", Join({Header(0x0131CC13, 5), {0x0A, 0x01, 0x01, 0x00, 0x00}}), kNzbExitQueued, ""},
        {"closed before the header", {}, kNzbExitNoAnswer, "We did not receive a confirmation from Vantle"},
        {"closed inside the body", Join({Header(0x0131CC13, 50), Bytes(10, 0)}), kNzbExitNoAnswer,
         "We did not receive a confirmation from Vantle"},
        {"damaged list", Join({Header(0x0131CC13, 6), {0x0E, 0x7F, 'a', 'b', 'c', 'd'}}), kNzbExitQueued, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from a non-empty string shows that the call clears it; otherwise the cases
        // expecting an empty text could not tell.
        std::string text = "stale";
        {
            ScriptedPeer peer(m_socket, c.answer);
            EXPECT_EQ(SendNzbRequest("/x/a.nzb", 3, text), c.result);
        }
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(NzbRequestTest, NothingListening)
{
    std::string text;
    EXPECT_EQ(SendNzbRequest("/x/a.nzb", 3, text), kNzbExitNotRunning);
    EXPECT_EQ(text, "Unable to connect to Vantle.  Is Vantle running?");
}

TEST_F(NzbRequestTest, TooLongPathIsNotSent)
{
    ScriptedPeer peer(m_socket, Reply(1, "Queued."));
    std::string text;
    // 1 + 398 + 1 = 400 characters is the shortest path refused. The peer takes a single
    // connection, so the second call below can be answered only if this one never connected.
    EXPECT_EQ(SendNzbRequest("/" + std::string(398, 'p') + "z", 3, text), kNzbExitNotNzb);
    EXPECT_EQ(text, "The path of this .nzb file is too long.");
    EXPECT_FALSE(peer.Connected());
    // 399 characters go.
    EXPECT_EQ(SendNzbRequest("/" + std::string(397, 'p') + "z", 3, text), kNzbExitQueued);
    EXPECT_TRUE(peer.Connected());
}

TEST_F(NzbRequestTest, FolderNotPrivateStopsTheClient)
{
    // No peer runs here, yet the text differs from the one for a missing listener: the folder's
    // mode is looked at first and named as the reason.
    ASSERT_EQ(chmod((m_root + "/vantle").c_str(), 0755), 0);
    std::string text;
    EXPECT_EQ(SendNzbRequest("/x/a.nzb", 3, text), kNzbExitNotRunning);
    EXPECT_EQ(text, "The folder " + m_root + "/vantle is not private to you");
}

// A listener that never answers: the wait ends at its limit, seen within
// 100 ms of the deadline on the steady clock.
TEST_F(NzbRequestTest, SilenceEndsAtTheLimit)
{
    const auto limit = std::chrono::milliseconds(300);
    SetNzbRequestLimits({std::chrono::seconds(30), limit, std::chrono::seconds(30)});
    // With holdOpen the peer reads the request and stays silent. Without it the end of stream
    // would give the same text and code at once, and the limit would go untested.
    ScriptedPeer peer(m_socket, {}, true);
    std::string text;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(SendNzbRequest("/x/a.nzb", 3, text), kNzbExitNoAnswer);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(text, "We did not receive a confirmation from Vantle");
    EXPECT_GE(took, limit);
    // This lateness is measured against the wait's own deadline, whereas the time taken above also
    // includes connecting and sending.
    const std::chrono::milliseconds late = LocalChannelLastTimeoutLateness();
    EXPECT_GE(late.count(), 0);
    EXPECT_LE(late.count(), 100);
}

TEST_F(NzbRequestTest, RoundsLeakNoDescriptor)
{
    // Count from after a first round, which may open what lives for the whole run.
    {
        ScriptedPeer peer(m_socket, Reply(1, "ok"));
        std::string text;
        ASSERT_EQ(SendNzbRequest("/x/a.nzb", 3, text), kNzbExitQueued);
    }
    const int before = CountOpenDescriptors();
    for (int round = 0; round < 200; ++round) {
        std::string text;
        // No peer is made in these rounds. The previous peer's socket name is still there with
        // nobody listening, so connecting fails.
        if (round % 4 == 3) {
            // Refused lengths and connection failures close their socket too.
            EXPECT_EQ(SendNzbRequest("/x/a.nzb", 3, text), kNzbExitNotRunning);
            continue;
        }
        // Rounds 15, 35 and so on are already taken by the branch above, which leaves ten silent
        // rounds: 5, 25, up to 185.
        if (round % 10 == 5) {
            // A silent peer: the wait ends at its limit, the request closes the socket.
            SetNzbRequestLimits({std::chrono::seconds(30), std::chrono::milliseconds(20), std::chrono::seconds(30)});
            ScriptedPeer peer(m_socket, {}, true);
            EXPECT_EQ(SendNzbRequest("/x/a.nzb", 3, text), kNzbExitNoAnswer);
            SetNzbRequestLimits({std::chrono::seconds(30), std::chrono::seconds(30), std::chrono::seconds(30)});
            continue;
        }
        // Odd rounds get the refused length 4, even ones a good reply, so both ways out of the
        // call are counted.
        ScriptedPeer peer(m_socket, round % 2 ? Header(0x0131CC13, 4) : Reply(1, "ok"));
        (void)SendNzbRequest("/x/a.nzb", 3, text);
    }
    EXPECT_EQ(CountOpenDescriptors(), before);
}

// A socket at the channel's path whose listener runs as another user: the
// client does not talk to it.
TEST_F(NzbRequestTest, ListenerOfAnotherUserIsRefused)
{
    REQUIRE_ROOT("to run a listener as uid 65534");
    REQUIRE_TOOL("setpriv");
    // The system's interpreter: one under root's home is not open to uid 65534.
    REQUIRE_CONDITION(std::filesystem::exists("/usr/bin/python3"), "/usr/bin/python3 (packages.txt installs python3)");
    ASSERT_EQ(chmod(m_root.c_str(), 0711), 0);
    const std::string outside = m_root + "/other";
    ASSERT_EQ(mkdir(outside.c_str(), 0777), 0);
    // The umask cuts the mode given to mkdir, for example 0777 to 0755 under 022, and uid 65534
    // must be able to create files here.
    ASSERT_EQ(chmod(outside.c_str(), 0777), 0);
    const std::string otherSocket = outside + "/s";
    const std::string ready = outside + "/ready";
    // The ready file is created after listen, so its presence means the socket accepts
    // connections. The 20-second timeout lets the process end by itself if no client comes.
    const std::string script = "import socket,os,time\n"
                               "s=socket.socket(socket.AF_UNIX)\n"
                               "s.bind('" +
                               otherSocket +
                               "')\n"
                               "s.listen(4)\n"
                               "open('" +
                               ready +
                               "','w').close()\n"
                               "s.settimeout(20)\n"
                               "try:\n"
                               "  c,_=s.accept(); c.recv(100); time.sleep(1)\n"
                               "except Exception: pass\n";
    const std::string command =
        "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c \"" + script + "\" &";
    // The trailing & makes the shell return at once, so a result of 0 does not show that the
    // listener started; the wait for the ready file does.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(ready));
    // The bound socket keeps its listener wherever its name is moved.
    ASSERT_EQ(rename(otherSocket.c_str(), m_socket.c_str()), 0);
    // Connecting directly shows that the refusal comes from the channel itself. SendNzbRequest
    // then reports it just as if nothing were listening.
    const int direct = ConnectLocalChannel(m_socket);
    EXPECT_EQ(direct, kNoLocalSocket);
    std::string text;
    EXPECT_EQ(SendNzbRequest("/x/a.nzb", 3, text), kNzbExitNotRunning);
    EXPECT_EQ(text, "Unable to connect to Vantle.  Is Vantle running?");
}

}  // namespace
