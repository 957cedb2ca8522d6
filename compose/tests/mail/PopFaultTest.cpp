// Receiving from a scripted POP3 server, for what no real server does on
// request: no UIDL, a refused RETR, a connection cut in the middle of a
// message, a message that cannot be decoded, "Stop receive" while the list
// is read, a server offering no encryption, and stopping the worker while a
// message is on its way, a message that cannot be stored, and the timed check.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "compose/tests/mail/PopTestSupport.h"
#include "core/tests/OutsideTools.h"
#include "shell/App.h"

namespace {

using namespace pop_test;

class PopFaultTest : public PopFixture
{};

// A message whose header never ends: it cannot be decoded.
const char* const kBroken = "From: x@example.org\r\nSubject: no end of header\r\n";

TEST_F(PopFaultTest, WhatIsNotStoredStaysOnTheServerAndIsNotRemembered)
{
    struct Case
    {
        const char* name;
        bool uidl;
        int refuse, drop, undecodable;  // message numbers (0: none)
        bool remove;                    // remove-from-server mode
        int received;
        std::vector<std::string> retr;  // RETR sent, in order
        std::vector<std::string> dele;  // DELE sent
        std::vector<std::string> ids;   // "mailid.asc" afterwards (UIDL mode), in listing order
        const char* logged;             // a line of the event log
    };
    const Case cases[] = {
        {"no UIDL: LIST", false, 0, 0, 0, false, 3, {"RETR 3", "RETR 2", "RETR 1"}, {}, {}, "using LIST"},
        {"refused RETR",
         true,
         2,
         0,
         0,
         false,
         2,
         {"RETR 3", "RETR 2", "RETR 1"},
         {},
         {"u1", "u3"},
         "did not give us a message"},
        {"refused RETR, remove",
         true,
         2,
         0,
         0,
         true,
         2,
         {"RETR 3", "RETR 2", "RETR 1"},
         {"DELE 3", "DELE 1"},
         {},
         "did not give us a message"},
        {"cut mid-message", true, 0, 2, 0, false, 1, {"RETR 3", "RETR 2"}, {}, {"u3"}, ""},
        {"cut mid-message, remove", true, 0, 2, 0, true, 1, {"RETR 3", "RETR 2"}, {"DELE 3"}, {}, ""},
        {"undecodable", true, 0, 0, 2, false, 2, {"RETR 3", "RETR 2", "RETR 1"}, {}, {"u1", "u3"}, "Unable to decode"},
        {"undecodable, remove",
         true,
         0,
         0,
         2,
         true,
         2,
         {"RETR 3", "RETR 2", "RETR 1"},
         {"DELE 3", "DELE 1"},
         {},
         "Unable to decode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(MailIdFilePath());
        const size_t before = Inbox().size();
        ScriptedMailbox box;
        for (int i = 1; i <= 3; ++i)
            box.mails.push_back({"u" + std::to_string(i), i == c.undecodable
                                                              ? std::string(kBroken)
                                                              : Mail(std::string(c.name) + " " + std::to_string(i))});
        box.uidl = c.uidl;
        box.refuseRetr = c.refuse;
        box.dropInRetr = c.drop;
        std::vector<std::string> sent;
        {
            FaultPeer peer(box.Handler());
            ASSERT_TRUE(peer.IsListening());
            EXPECT_EQ(PopReceive(Account(peer.Port(), false, c.remove)), c.received);
            sent = Commands(peer.Received());
        }
        EXPECT_EQ(Inbox().size(), before + static_cast<size_t>(c.received));
        std::vector<std::string> retr, dele;
        for (const std::string& line : sent) {
            if (line.rfind("RETR ", 0) == 0)
                retr.push_back(line);
            if (line.rfind("DELE ", 0) == 0)
                dele.push_back(line);
        }
        EXPECT_EQ(retr, c.retr);
        EXPECT_EQ(dele, c.dele);
        EXPECT_EQ(SavedIds(), c.ids);
        // No encryption offered: the logon went in the clear, the password never logged.
        EXPECT_TRUE(Has(sent, std::string("USER ") + TestPeers::kMailUserTls));
        const std::vector<std::string> log = TakeLogLines();
        EXPECT_FALSE(HasLine(log, TestPeers::kMailPassword));
        if (c.logged[0] != '\0') {
            EXPECT_TRUE(HasLine(log, c.logged));
        }
    }
}

TEST_F(PopFaultTest, AServerWithoutEncryptionIsWarnedAboutOncePerAccountAndThePasswordIsNeverLogged)
{
    ScriptedMailbox box;
    FaultPeer peer(box.Handler());
    EmailAccount account = Account(peer.Port(), false, false);
    CopyString(account.name, "Plain only", sizeof account.name);
    cfg.logServerIo = 1;  // every line to and from the server in the event log
    EXPECT_EQ(PopReceive(account), 0);
    EXPECT_EQ(PopReceive(account), 0);
    cfg.logServerIo = 0;
    int warnings = 0;
    const std::vector<std::string> log = TakeLogLines();
    for (const std::string& line : log)
        warnings += line.find("logon of account Plain only is sent unencrypted") != std::string::npos ? 1 : 0;
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(HasLine(log, std::string("USER ") + TestPeers::kMailUserTls));
    EXPECT_FALSE(HasLine(log, TestPeers::kMailPassword));
    // The server got it, once a logon.
    EXPECT_TRUE(Has(Commands(peer.Received()), std::string("PASS ") + TestPeers::kMailPassword));
}

TEST_F(PopFaultTest, StopReceiveDuringTheListingFetchesNothingAndTheNextCheckRunsNormally)
{
    ScriptedMailbox box;
    box.mails = {{"s1", Mail("stop 1")}, {"s2", Mail("stop 2")}};
    box.stopInListing = true;
    FaultPeer peer(box.Handler());
    const EmailAccount account = Account(peer.Port(), false, false);
    EXPECT_EQ(PopReceive(account), 0);
    std::vector<std::string> sent = Commands(peer.Received());
    EXPECT_TRUE(Has(sent, "QUIT"));
    for (const std::string& line : sent)
        EXPECT_NE(line.rfind("RETR", 0), 0u) << line;
    EXPECT_TRUE(Inbox().empty());

    EXPECT_EQ(PopReceive(account), 2);
    EXPECT_EQ(Inbox().size(), 2u);
    EXPECT_EQ(SavedIds(), (std::vector<std::string>{"s1", "s2"}));
}

TEST_F(PopFaultTest, StoppingTheWorkerMidMessageJoinsInTimeAndDeletesNothing)
{
    ScriptedMailbox box;
    box.mails = {{"w1", Mail("held", std::string(20000, 'x') + "\r\n")}};
    box.silentInRetr = 1;
    FaultPeer peer(box.Handler());
    EmailAccount account = Account(peer.Port(), false, true);
    CopyString(account.name, "Worker", sizeof account.name);
    account.includeInMailCheck = 1;
    account.Insert();
    ASSERT_TRUE(StartPopCheckThread());
    RequestMailCheck();
    // Wait (bounded) until the message is on its way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (peer.Received().find("RETR 1") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(peer.Received().find("RETR 1"), std::string::npos);
    EXPECT_TRUE(JoinPopCheckThread(kWorkerJoinDeadlineMs));
    EXPECT_EQ(peer.Received().find("DELE"), std::string::npos);
    EXPECT_TRUE(Inbox().empty());
    DeleteEmailAccount("Worker");
}

}  // namespace

namespace {

using namespace pop_test;

// The received-mail group on a nearly full disk: a 4 MiB tmpfs on the data
// folder (mounted as root) with little room left, so a large message cannot
// be stored while a small one can.
TEST_F(PopFaultTest, AMessageThatCannotBeStoredStaysOnTheServerAndIsNotRemembered)
{
    const bool mounted = ::mount("tmpfs", m_data.c_str(), "tmpfs", 0, "size=4m,mode=0700") == 0;
    REQUIRE_CONDITION(mounted, "a 4 MiB tmpfs mounted on the data folder (needs root)");
    struct Unmount
    {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{m_data};
    std::filesystem::create_directories(m_data + "/Projects");
    igclass* group = GetReceivedMailFolder(false);
    ASSERT_NE(group, nullptr);
    ASSERT_NE(group->OpenMessageBase(kMbPriority), nullptr);
    struct statvfs fs;
    ASSERT_EQ(::statvfs(m_data.c_str(), &fs), 0);
    const uint64_t freeBytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    ASSERT_GT(freeBytes, 256u * 1024);
    {
        std::ofstream filler(m_data + "/filler", std::ios::binary);
        const std::string block(freeBytes - 128 * 1024, '\0');
        filler.write(block.data(), static_cast<std::streamsize>(block.size()));
        ASSERT_TRUE(filler.good());
    }

    struct Case
    {
        bool remove;
        std::vector<std::string> dele;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {false, {}, {"small-a"}},
        {true, {"DELE 1"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remove ? "remove from server" : "leave on server");
        std::filesystem::remove(MailIdFilePath());
        const size_t before = Inbox().size();
        ScriptedMailbox box;
        std::string large;
        for (int i = 0; i < 200; ++i)
            large += std::string(5000, 'z') + "\r\n";
        box.mails = {{c.remove ? "small-b" : "small-a", Mail("small")}, {"large", Mail("large", large)}};
        std::vector<std::string> sent;
        {
            FaultPeer peer(box.Handler());
            EXPECT_EQ(PopReceive(Account(peer.Port(), false, c.remove)), 1);
            sent = Commands(peer.Received());
        }
        EXPECT_EQ(Inbox().size(), before + 1);
        std::vector<std::string> dele;
        for (const std::string& line : sent)
            if (line.rfind("DELE ", 0) == 0)
                dele.push_back(line);
        EXPECT_EQ(dele, c.dele);
        EXPECT_EQ(SavedIds(), c.ids);
        // The disk filled while the message was read (its spill file) or stored.
        const std::vector<std::string> log = TakeLogLines();
        EXPECT_TRUE(HasLine(log, "Unable to store message") || HasLine(log, "Unable to keep the received message"));
    }
}

}  // namespace

namespace {

using namespace pop_test;

// Waits up to 20 s for a condition; true when it held.
template <typename Condition>
bool WaitFor(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The worker checks at once when the automatic check is on, again once more
// minutes than the interval have passed on the (injected) clock, and at once
// when asked.
TEST_F(PopFaultTest, TheWorkerChecksWhenTheIntervalHasPassedAndWhenAsked)
{
    ScriptedMailbox box;
    FaultPeer peer(box.Handler());
    EmailAccount account = Account(peer.Port(), false, false);
    CopyString(account.name, "Timed", sizeof account.name);
    account.Insert();
    cfg.timedPop3Checks = 1;
    cfg.pop3CheckMinutes = 2;
    const auto checksEnded = [this](size_t n) {
        return WaitFor([&] {
            size_t ended = 0;
            std::istringstream in(ReadText(Path("Event.log")));
            std::string line;
            while (std::getline(in, line))
                ended += line.find("Finished getting new e-mail from POP servers") != std::string::npos ? 1 : 0;
            return ended >= n;
        });
    };
    ASSERT_TRUE(StartPopCheckThread());
    EXPECT_TRUE(checksEnded(1)) << "the first timed check runs at once";
    EXPECT_EQ(peer.Connections(), 1);
    config_test::g_fixedNow += 3 * 60;
    EXPECT_TRUE(checksEnded(2)) << "three minutes later the next one";
    EXPECT_EQ(peer.Connections(), 2);
    RequestMailCheck();
    EXPECT_TRUE(checksEnded(3)) << "a request runs at once";
    EXPECT_EQ(peer.Connections(), 3);
    EXPECT_TRUE(JoinPopCheckThread(kWorkerJoinDeadlineMs));
    DeleteEmailAccount("Timed");
}

}  // namespace
