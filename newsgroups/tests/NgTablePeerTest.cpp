// The newsgroup table fed with a real news server's "LIST ACTIVE" reply: INN2
// on loopback with 2,000 newsgroups in its active file (some with upper-case
// or digit first letters), read over a raw socket as the list fetch reads it.
// Two listings of the same reply change nothing; after 100 groups are removed
// with ctlinnd, the next listing takes the server off them, except off the
// ones added by hand.
//
// Cost: about 3 s (the test servers start and stop; 100 ctlinnd calls).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "newsgroups/tests/NgTableFixture.h"
#include "transfer/tests/TestPeers.h"

extern char** environ;

namespace {

constexpr int kGroups = 2000;
constexpr int kRemoved = 100;
constexpr int kHandAdded = 10;  // of the removed groups, added by hand before the first listing

// Unsorted names over several hierarchies: every 10th begins with an
// upper-case letter, every 25th with a digit.
std::vector<std::string> MakeNames()
{
    static const char* const tops[] = {"alt", "comp", "rec", "sci", "misc", "news", "talk", "soc"};
    static const char* const words[] = {"binaries", "lang", "music", "test", "answers", "d", "games", "os"};
    std::vector<std::string> names;
    for (int i = 0; i < kGroups; ++i) {
        const int k = (i * 7919) % kGroups;  // a permutation: the file is not in name order
        std::string name = std::string(tops[k % 8]) + "." + words[(k / 8) % 8] + ".ngtable" + std::to_string(k);
        if (k % 10 == 3)
            name[0] = static_cast<char>(name[0] - 'a' + 'A');
        else if (k % 25 == 7)
            name = std::to_string(k % 10) + name;
        names.push_back(name);
    }
    return names;
}

// The lines of a LIST ACTIVE reply from 127.0.0.1:port, without the status
// line and the end mark; empty with a reason in why on any failure.
std::vector<std::string> ListActive(uint16_t port, std::string* why)
{
    std::vector<std::string> lines;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *why = "cannot connect";
        if (fd >= 0)
            ::close(fd);
        return lines;
    }
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto readLine = [&](std::string* line) {
        for (;;) {
            const size_t end = pending.find("\r\n");
            if (end != std::string::npos) {
                *line = pending.substr(0, end);
                pending.erase(0, end + 2);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            pending.append(buffer, static_cast<size_t>(n));
        }
    };
    std::string line;
    if (!readLine(&line) || (line.rfind("200", 0) != 0 && line.rfind("201", 0) != 0)) {
        *why = "greeting: " + line;
    } else {
        const char command[] = "LIST ACTIVE\r\n";
        if (::send(fd, command, sizeof command - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof command - 1)) {
            *why = "cannot send";
        } else if (!readLine(&line) || line.rfind("215", 0) != 0) {
            *why = "LIST ACTIVE answered: " + line;
        } else {
            bool ended = false;
            while (readLine(&line)) {
                if (line == ".") {
                    ended = true;
                    break;
                }
                lines.push_back(line[0] == '.' ? line.substr(1) : line);
            }
            if (!ended) {
                *why = "the reply did not end";
                lines.clear();
            }
        }
    }
    ::send(fd, "QUIT\r\n", 6, MSG_NOSIGNAL);
    ::close(fd);
    return lines;
}

class NgTablePeer : public NgTableFixture
{
protected:
    // One full listing as the list fetch runs it: each line's name and its
    // article count (high - low + 1), then the flush, close and reopen, then
    // the end that prunes.
    void Feed(const std::vector<std::string>& reply)
    {
        g_NgTable.BeginFullList();
        for (const std::string& line : reply) {
            char name[200];
            unsigned long high = 0;
            unsigned long low = 0;
            if (std::sscanf(line.c_str(), "%199s %lu %lu", name, &high, &low) != 3)
                continue;
            g_NgTable.AddFromServer(0, name, static_cast<uint32_t>(high >= low ? high - low + 1 : 0), false, false);
        }
        ASSERT_TRUE(g_NgTable.Flush());
        g_NgTable.Close(true);
        char text[200];
        ASSERT_EQ(g_NgTable.Open(nullptr, text, sizeof text), 1) << text;
        g_NgTable.EndFullList(0);
    }

    static off_t FileSize(const std::string& path)
    {
        struct stat s;
        return ::stat(path.c_str(), &s) == 0 ? s.st_size : -1;
    }

    std::map<std::string, int32_t> Indices() const
    {
        std::map<std::string, int32_t> out;
        for (const NgEntry* e = g_NgTable.First(); e != nullptr; e = e->next.load())
            out[e->name] = e->index;
        return out;
    }
};

TEST_F(NgTablePeer, ListActiveFedTwiceThenAfterRemovals)
{
    // The test changes the server's groups, so it runs on a set of servers of
    // its own rather than the transfer tests' shared one.
    unsetenv("VANTLE_TEST_PEERS");
    REQUIRE_TEST_PEER(TestPeer::Inn);
    const std::string conf = TestPeers::InnConf(TestPeer::Inn);
    const std::string active = TestPeers::InnFolder(TestPeer::Inn) + "/db/active";
    const uint16_t port = TestPeers::Port(TestPeer::Inn);

    // The groups go into the active file in one batch, as INN's own batch
    // tool does it: pause the server, append, reload the active file, go on.
    const std::vector<std::string> names = MakeNames();
    ASSERT_TRUE(TestPeers::Ctlinnd(conf, {"pause", "newsgroup table test"}));
    {
        std::ofstream out(active, std::ios::app);
        for (const std::string& name : names)
            out << name << " 0000000000 0000000001 y\n";
        ASSERT_TRUE(out.good());
    }
    const bool reloaded = TestPeers::Ctlinnd(conf, {"reload", "active", "newsgroup table test"});
    ASSERT_TRUE(TestPeers::Ctlinnd(conf, {"go", "newsgroup table test"}));
    ASSERT_TRUE(reloaded);

    ASSERT_TRUE(OpenAndLoad());
    // Added by hand before the first listing: ten of the groups removed later,
    // and one the server never lists.
    for (int i = 0; i < kHandAdded; ++i)
        ASSERT_EQ(g_NgTable.AddFromServer(0, names[static_cast<size_t>(i)].c_str(), 0, false, true), 1);
    ASSERT_EQ(g_NgTable.AddFromServer(0, "local.by.hand", 0, false, true), 1);

    std::string why;
    const std::vector<std::string> reply = ListActive(port, &why);
    ASSERT_FALSE(reply.empty()) << why;
    std::set<std::string> listed;
    for (const std::string& line : reply)
        listed.insert(line.substr(0, line.find(' ')));
    for (const std::string& name : names)
        ASSERT_TRUE(listed.count(name)) << name << " is not in the server's reply";
    int upper = 0;
    for (const std::string& name : listed)
        upper += (name[0] >= 'A' && name[0] <= 'Z') ? 1 : 0;
    EXPECT_GE(upper, kGroups / 10);

    Feed(reply);
    const int entries = g_NgTable.EntryCount();
    EXPECT_EQ(entries, static_cast<int>(listed.size()) + 1);
    const std::map<std::string, int32_t> indices = Indices();
    const off_t size = FileSize(Data("ng.dat"));
    EXPECT_EQ(size, static_cast<off_t>(g_NgTable.HighestIndex() + 1) * kNgRecordSize);

    // The same reply again: no entry, index or byte more.
    Feed(reply);
    EXPECT_EQ(g_NgTable.EntryCount(), entries);
    EXPECT_EQ(FileSize(Data("ng.dat")), size);
    EXPECT_EQ(Indices(), indices);

    // 100 groups removed on the server (the first ten were added by hand).
    for (int i = 0; i < kRemoved; ++i)
        ASSERT_TRUE(TestPeers::Ctlinnd(conf, {"rmgroup", names[static_cast<size_t>(i)]}))
            << names[static_cast<size_t>(i)];
    const std::vector<std::string> after = ListActive(port, &why);
    ASSERT_EQ(after.size(), reply.size() - kRemoved) << why;
    Feed(after);
    EXPECT_EQ(g_NgTable.EntryCount(), entries);
    EXPECT_EQ(FileSize(Data("ng.dat")), size);
    EXPECT_EQ(Indices(), indices);
    for (int i = 0; i < kGroups; ++i) {
        const std::string& name = names[static_cast<size_t>(i)];
        const NgEntry* e = g_NgTable.FindByName(name.c_str());
        ASSERT_NE(e, nullptr) << name;
        const bool kept = i < kHandAdded || i >= kRemoved;
        EXPECT_EQ(NgOnServer(e, 0), kept) << name;
        EXPECT_EQ((e->Flags() & kNgHandAdded) != 0, i < kHandAdded) << name;
    }
    EXPECT_TRUE(NgOnServer(g_NgTable.FindByName("local.by.hand"), 0));
    std::string invariants;
    EXPECT_TRUE(g_NgTable.CheckInvariants(&invariants)) << invariants;

    // The records say the same after a reload from the file.
    g_NgTable.Shutdown();
    g_NgTable.ResetForTest();
    ASSERT_TRUE(OpenAndLoad());
    EXPECT_EQ(g_NgTable.EntryCount(), entries);
    EXPECT_EQ(Indices(), indices);
    EXPECT_FALSE(NgOnServer(g_NgTable.FindByName(names[kRemoved - 1].c_str()), 0));
    EXPECT_TRUE(NgOnServer(g_NgTable.FindByName(names[0].c_str()), 0));
}

}  // namespace
