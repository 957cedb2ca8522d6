// The .nzb request listener against a raw client in Python: requests and
// replies as hand-written bytes, the refused requests each ending closed with
// no reply byte and their log line, peers of another user, and the channel's
// folder and lock. The queueing itself is the test's (a fake through the
// listener's seam), so the bytes here are the listener's alone.
#include "postproc/NzbListener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/EventLogFixture.h"
#include "core/tests/OutsideTools.h"
#include "core/tests/Privilege.h"
#include "platform/LocalChannel.h"

namespace {

// Connects, sends the bytes (hex), ends its sending side, and prints what came
// back as hex and whether the server closed ("closed") or not ("open").
constexpr const char* kClientScript = R"(import binascii, socket, sys
path, request, mode = sys.argv[1], sys.argv[2], sys.argv[3]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(30)
s.connect(path)
try:
    if mode != 'silent':
        s.sendall(binascii.unhexlify(request))
        s.shutdown(socket.SHUT_WR)
except OSError:
    pass
data = b''
state = 'closed'
try:
    while True:
        b = s.recv(65536)
        if not b:
            break
        data += b
except socket.timeout:
    state = 'open'
except OSError:
    pass
print(binascii.hexlify(data).decode() + ' ' + state)
)";

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string LengthHex(size_t n)
{
    char out[16];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x", static_cast<unsigned>(n & 255),
                  static_cast<unsigned>(n >> 8 & 255), static_cast<unsigned>(n >> 16 & 255),
                  static_cast<unsigned>(n >> 24 & 255));
    return out;
}

// A whole request: header and the list (hex).
std::string Request(const std::string& listHex) { return "12cc3101" + LengthHex(listHex.size() / 2) + listHex; }

// The list of a queueing request for path, with the option record when options >= 0.
std::string QueueList(const std::string& path, int options)
{
    std::string list = "0d01010a0101";
    if (options >= 0) {
        char option[8];
        std::snprintf(option, sizeof option, "0c01%02x", options);
        list += option;
    }
    list += "0b" + Hex(std::string(1, static_cast<char>(path.size()))) + Hex(path) + "00";
    return list;
}

struct QueueCall
{
    std::string path;
    int options = -1;
};

std::mutex g_callsLock;
std::vector<QueueCall> g_calls;

const char kSuccessText[] = "Vantle has begun downloading 3 files with 120 parts and a total size of 52.43 "
                            "MB.\r\nThe downloaded files will be in the Newsgroup Search message group.";

// Queues ".../three.nzb" as 3 files, 120 parts, 52,428,800 bytes; anything else fails.
bool FakeQueue(const char* path, int options, int* files, int* parts, int64_t* size, char* text, int textSize)
{
    {
        std::lock_guard<std::mutex> hold(g_callsLock);
        g_calls.push_back({path, options});
    }
    const std::string p = path;
    if (p.size() >= 9 && p.substr(p.size() - 9) == "three.nzb") {
        *files = 3;
        *parts = 120;
        *size = 52'428'800;
        std::snprintf(text, static_cast<size_t>(textSize), "%s", kSuccessText);
        return true;
    }
    *files = 7;  // what a failure reports must not reach the reply
    *parts = 7;
    *size = 7;
    std::snprintf(text, static_cast<size_t>(textSize), "This is not a .nzb file");
    return false;
}

class NzbListenerTest : public EventLogFixture
{
protected:
    void SetUp() override
    {
        EventLogFixture::SetUp();
        if (HasFatalFailure())
            return;
        REQUIRE_CONDITION(std::filesystem::exists("/usr/bin/python3"),
                          "/usr/bin/python3 (packages.txt installs python3)");
        SetVariable("TZ", "UTC");
        SetVariable("LC_ALL", "C");
        m_run = Path("run");
        std::filesystem::create_directories(m_run);
        ASSERT_EQ(chmod(m_run.c_str(), 0711), 0);
        ASSERT_EQ(chmod(Path("").c_str(), 0711), 0);
        SetVariable("XDG_RUNTIME_DIR", m_run.c_str());
        m_script = Path("client.py");
        std::ofstream(m_script) << kClientScript;
        ASSERT_EQ(chmod(m_script.c_str(), 0644), 0);
        SetEventLoggingEnabled(true);
        SetNzbQueueFunction(FakeQueue);
        std::lock_guard<std::mutex> hold(g_callsLock);
        g_calls.clear();
    }
    void TearDown() override
    {
        (void)JoinNzbListener(10'000);
        SetNzbQueueFunction(nullptr);
        EventLogFixture::TearDown();
    }
    std::string SocketPath() const { return m_run + "/vantle/nzb.sock"; }

    // Whether a socket bound at path listens: the path appears at bind, a
    // moment before listen, and a connect in that moment is refused.
    static bool Listening(const std::string& path)
    {
        std::ifstream table("/proc/net/unix");
        std::string line;
        while (std::getline(table, line)) {
            if (line.size() <= path.size() || line.compare(line.size() - path.size(), path.size(), path) != 0 ||
                line[line.size() - path.size() - 1] != ' ')
                continue;
            std::istringstream fields(line);
            std::string slot, references, protocol, flags;
            fields >> slot >> references >> protocol >> flags;
            if (std::stoul(flags, nullptr, 16) & 0x10000)  // accepting connections
                return true;
        }
        return false;
    }

    // Starts the worker and waits (bounded) until its socket listens.
    void StartListener()
    {
        ASSERT_TRUE(StartNzbListener());
        ASSERT_TRUE(WaitFor([&] { return Listening(SocketPath()); })) << SocketPath();
    }

    template <class Condition>
    static bool WaitFor(Condition condition)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    bool RingHas(const std::string& text) const
    {
        for (const std::string& line : Ring())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    bool WaitForLog(const std::string& text) const
    {
        return WaitFor([&] { return RingHas(text); });
    }

    // Runs the raw client: "<reply hex> closed|open". prefix runs it as another user.
    std::string RunClient(const std::string& requestHex, const char* mode = "send", const std::string& prefix = "")
    {
        const std::string command = prefix + "/usr/bin/python3 " + m_script + " " + SocketPath() + " '" +
                                    (requestHex.empty() ? "-" : requestHex) + "' " + mode;
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
                out.append(buffer, n);
            pclose(pipe);
        }
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    std::string m_run;
    std::string m_script;
    // Logs replaced during a test stay alive: the listener may still hold one.
    std::vector<std::unique_ptr<evlclass>> m_oldLogs;
};

const std::string kGoldenReply = "13cc3101ad000000"      // signature, length 173
                                 "0a0101"                // status 1
                                 "0b0103"                // 3 files
                                 "0c0178"                // 120 parts
                                 "0d080000000000008941"  // 52428800.0
                                 "0e9601" +              // the text, 150 bytes
                                 Hex(kSuccessText) +
                                 "00";

TEST_F(NzbListenerTest, QueuedReplyBytes)
{
    StartListener();
    EXPECT_EQ(RunClient(Request(QueueList("/data/three.nzb", 4))), kGoldenReply + " closed");
    std::lock_guard<std::mutex> hold(g_callsLock);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].path, "/data/three.nzb");
    EXPECT_EQ(g_calls[0].options, 4);
}

TEST_F(NzbListenerTest, Requests)
{
    StartListener();
    const std::string failed = "13cc31012d000000"      // length 45
                               "0a0102"                // status 2
                               "0b0100"                // no files
                               "0c0100"                // no parts
                               "0d080000000000000000"  // 0.0
                               "0e17" +
                               Hex("This is not a .nzb file") + "00";
    // 5,000 bytes: the path and a filler record of another tag.
    std::string full = "0a01010b0f" + Hex("/data/three.nzb");
    const size_t filler = 5000 - full.size() / 2 - 4;  // tag, two length bytes, end
    full += "14" + std::string("") + Hex(std::string(1, static_cast<char>(0x80 | (filler & 0x7f)))) +
            Hex(std::string(1, static_cast<char>(filler >> 7))) + std::string(filler * 2, 'a') + "00";
    ASSERT_EQ(full.size() / 2, 5000u);
    const std::string longPath = "/" + std::string(398, 'p') + ".nzb";
    std::string longList = "0a01010b";
    longList += Hex(std::string(1, static_cast<char>(0x80 | (longPath.size() & 0x7f))));
    longList += Hex(std::string(1, static_cast<char>(longPath.size() >> 7))) + Hex(longPath) + "00";
    const std::string unable = "Unable to open " + longPath;

    const struct
    {
        const char* name;
        std::string request;
        std::string reply;
        int options;  // what the queueing saw; -1: not called
    } cases[] = {
        {"options 4", Request(QueueList("/data/three.nzb", 4)), kGoldenReply, 4},
        {"missing options act as 3", Request(QueueList("/data/three.nzb", -1)), kGoldenReply, 3},
        {"failure", Request(QueueList("/data/list.txt", 3)), failed, 3},
        {"length 5,000", Request(full), kGoldenReply, 3},
        {"400-byte path, never cut", Request(longList), "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> hold(g_callsLock);
            g_calls.clear();
        }
        const std::string got = RunClient(c.request);
        if (c.reply.empty()) {
            // Status 2 and "Unable to open" with the whole path.
            ASSERT_GT(got.size(), 16u);
            EXPECT_EQ(got.substr(0, 8), "13cc3101");
            EXPECT_NE(got.find("0a0102"), std::string::npos);
            EXPECT_NE(got.find(Hex(unable) + "00 closed"), std::string::npos) << got;
        } else {
            EXPECT_EQ(got, c.reply + " closed");
        }
        std::lock_guard<std::mutex> hold(g_callsLock);
        if (c.options < 0) {
            EXPECT_TRUE(g_calls.empty());
        } else {
            ASSERT_EQ(g_calls.size(), 1u);
            EXPECT_EQ(g_calls[0].options, c.options);
        }
    }
}

// Each refused request ends closed with no reply byte and its log line; the
// next good request is answered.
TEST_F(NzbListenerTest, RefusedRequests)
{
    StartListener();
    const struct
    {
        const char* name;
        std::string request;
        const char* mode;
        std::string log;
    } cases[] = {
        {"length 0", "12cc310100000000", "send", "Invalid record length (0)"},
        {"length 5,001", "12cc310189130000" + std::string(20, '0'), "send", "Invalid record length (5001)"},
        {"negative length", "12cc3101ffffffff", "send", "Invalid record length (-1)"},
        {"wrong signature", "13cc3101050000000a01010000", "send", "Invalid record signature"},
        {"short signature", "12cc", "send", "Error reading record signature"},
        {"short length", "12cc310114", "send", "Error reading record length"},
        {"short body", "12cc3101140000000d0101", "send", "Error reading request record"},
        {"value longer than the list allows", Request("0a05010000"), "send", "NZB validation error code = 2"},
        {"no end byte", Request("0a03010000"), "send", "NZB validation error code = 3"},
        {"tag above 50",
         Request("330101"
                 "00"),
         "send", "NZB validation error code = 1"},
        {"no function", Request("0c010300"), "send", "Invalid function request: 0"},
        {"function 2", Request("0a010200"), "send", "Invalid function request: 2"},
        {"silence, closed at 5 s", "", "silent", "Error reading record signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunClient(c.request, c.mode), " closed");
        EXPECT_TRUE(WaitForLog(c.log)) << c.log;
        EXPECT_EQ(RunClient(Request(QueueList("/data/three.nzb", 4))), kGoldenReply + " closed");
        // The next case's line must be its own.
        m_oldLogs.push_back(std::move(m_log));
        m_log = std::make_unique<evlclass>(kProgramEventRingSize);
        g_EventLog.store(m_log.get());
    }
    std::lock_guard<std::mutex> hold(g_callsLock);
    EXPECT_EQ(g_calls.size(), std::size(cases));  // only the good requests were queued
}

TEST_F(NzbListenerTest, PeerOfAnotherUserIsRefused)
{
    REQUIRE_ROOT("to run a client as uid 65534");
    REQUIRE_TOOL("setpriv");
    StartListener();
    // The folder kept other users out; opened after start, the peer check remains.
    ASSERT_EQ(chmod((m_run + "/vantle").c_str(), 0755), 0);
    ASSERT_EQ(chmod(SocketPath().c_str(), 0777), 0);
    const std::string got = RunClient(Request(QueueList("/data/three.nzb", 4)), "send",
                                      "setpriv --reuid=65534 --regid=65534 --clear-groups ");
    EXPECT_EQ(got, " closed");
    EXPECT_TRUE(WaitForLog("Rejecting NZB connection from user 65534 (process "));
    std::lock_guard<std::mutex> hold(g_callsLock);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(NzbListenerTest, FolderNotPrivateStopsTheListener)
{
    const std::string folder = m_run + "/vantle";
    const std::string target = Path("elsewhere");
    enum class Make
    {
        Link,
        OtherOwner,
    };
    for (const Make make : {Make::Link, Make::OtherOwner}) {
        SCOPED_TRACE(make == Make::Link ? "link" : "other owner");
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        if (make == Make::Link) {
            std::filesystem::create_directories(target);
            ASSERT_EQ(chmod(target.c_str(), 0700), 0);
            ASSERT_EQ(symlink(target.c_str(), folder.c_str()), 0);
        } else {
            REQUIRE_ROOT("to give a folder to another user");
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
            ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        }
        NzbListener listener;
        EXPECT_FALSE(listener.Open());
        EXPECT_TRUE(RingHas("The folder " + folder + " is not private to you"));
        EXPECT_FALSE(std::filesystem::exists(target + "/nzb.sock"));
        EXPECT_FALSE(std::filesystem::exists(target + "/nzb.lock"));
    }
}

// A second Vantle (another data folder, the same user) finds the lock held: it
// logs, serves nothing and leaves the first one's socket in place.
TEST_F(NzbListenerTest, SecondListenerLeavesTheFirstServing)
{
    StartListener();
    struct stat before
    {};
    ASSERT_EQ(lstat(SocketPath().c_str(), &before), 0);
    std::filesystem::create_directories(Path("other-data"));
    UseDataFolder("other-data");
    NzbListener second;
    EXPECT_FALSE(second.Open());
    EXPECT_TRUE(RingHas("Unable to bind to " + SocketPath()));
    struct stat after
    {};
    ASSERT_EQ(lstat(SocketPath().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(RunClient(Request(QueueList("/data/three.nzb", 4))), kGoldenReply + " closed");
}

// With no descriptor left, accept fails; the listener logs, waits and tries
// again, and serves the waiting connection once descriptors are back.
TEST_F(NzbListenerTest, AcceptFailureIsRetried)
{
    StartListener();
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const timeval bound{30, 0};  // a listener that ended never answers
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, SocketPath().c_str(), sizeof(address.sun_path) - 1);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    // The lowest free number: below it every descriptor is taken.
    const int lowestFree = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const int connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    const bool logged = WaitForLog("Error accepting socket connection");
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_EQ(connected, 0);
    EXPECT_TRUE(logged);
    std::string request;
    const std::string hex = Request(QueueList("/data/three.nzb", 4));
    for (size_t i = 0; i < hex.size(); i += 2)
        request += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, static_cast<size_t>(n));
    close(fd);
    EXPECT_EQ(Hex(reply), kGoldenReply);
}

// The stop's wake-up ends a request that stalled inside its header at once,
// not at the header's 5-second wait: the connection is closed and logged.
TEST_F(NzbListenerTest, WakeEndsAStalledRequest)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(wake, 0);
    const timeval bound{20, 0};  // a listener's end left open fails the test, never hangs it
    ASSERT_EQ(setsockopt(ends[0], SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
    ASSERT_EQ(send(ends[0], "\x12\xcc", 2, MSG_NOSIGNAL), 2);  // half a signature, then silence
    const uint64_t one = 1;
    ASSERT_EQ(write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(HandleNzbRequest(ends[1], wake));  // false: closed already
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_TRUE(RingHas("Error reading record signature"));
    char byte;
    // The listener's end is closed: with the two bytes unread, as a reset.
    const ssize_t got = recv(ends[0], &byte, 1, 0);
    EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << got << " " << std::strerror(errno);
    close(ends[0]);
    close(wake);
    std::lock_guard<std::mutex> hold(g_callsLock);
    EXPECT_TRUE(g_calls.empty());
}

// Stop ends the worker while it waits for a connection, and a new start
// takes the channel again (the lock was let go).
TEST_F(NzbListenerTest, StopAndStartAgain)
{
    StartListener();
    EXPECT_TRUE(JoinNzbListener(10'000));
    EXPECT_FALSE(std::filesystem::exists(SocketPath()));
    StartListener();
    EXPECT_EQ(RunClient(Request(QueueList("/data/three.nzb", 4))), kGoldenReply + " closed");
}

}  // namespace
