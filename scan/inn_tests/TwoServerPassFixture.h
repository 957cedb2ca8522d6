#pragma once
// Whole scanner passes over the two real news servers: A (open to loopback)
// and B (AUTHINFO logon), with the newsgroup table, interest groups that
// have folders and message bases, and the program's message-processing
// worker taking what the scans hand over. Articles are posted to either
// server through the program's own posting task; uuenview's articles are
// caught on their way to inews and posted the same way, so one encoded post
// can go to both servers.
//
// The scans ask the program's question between articles through PassHooks,
// which also samples the connections open to each server there and runs a
// test's request at a chosen server's question.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ConfigAccessors.h"
#include "core/Dates.h"
#include "core/ProgramFlags.h"
#include "core/StatusInfo.h"
#include "core/TextUtil.h"
#include "core/i4id.h"
#include "decoding/PartsDb.h"
#include "interest/MessageProcessing.h"
#include "interest/tests/ProcessingFixture.h"
#include "newsgroups/NgTable.h"
#include "scan/Gleanor.h"
#include "scan/GleanorScan.h"
#include "scan/GleanorSeam.h"
#include "scan/inn_tests/ScanPassFixture.h"
#include "storage/Message.h"
#include "storage/mmoclass.h"
#include "transfer/MsgList.h"
#include "transfer/Nntp.h"
#include "transfer/SessionPool.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"
#include "transfer/tests/TestPeers.h"

namespace pass_test {

// Waits up to limit for done() to hold; true when it did.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Connections in /proc/net/tcp that are established (or being made) to
// 127.0.0.1:port from this machine's side.
inline int OpenConnectionsTo(uint16_t port)
{
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // the column titles
    int count = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const size_t colon = remote.find(':');
        if (colon == std::string::npos)
            continue;
        const unsigned remotePort = std::stoul(remote.substr(colon + 1), nullptr, 16);
        if (remotePort == port && (state == "01" || state == "02"))
            ++count;
    }
    return count;
}

// The program's answers for the scans (the question between articles, the
// newsgroup names) with what the tests watch there.
class PassHooks : public TransferHooks
{
public:
    bool GetNewsgroupName(int newsgroupId, char* out, int size) override
    {
        NgEntry* entry = g_NgTable.GetEntry(newsgroupId);
        if (entry == nullptr || entry->name == nullptr)
            return false;
        CopyString(out, entry->name, size);
        return true;
    }

    bool ScanServerMayContinue(const sib* server) override
    {
        for (size_t i = 0; i < ports.size(); ++i)
            SamplePort(i);
        std::function<void(sib*)> run;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
                if (it->server == server && (it->newsgroup < 0 || GetScanningNewsgroup(server) == it->newsgroup)) {
                    run = std::move(it->what);
                    m_requests.erase(it);
                    break;
                }
            }
        }
        sib* scanned = const_cast<sib*>(server);
        if (run)
            run(scanned);
        return MayScanContinue(scanned, GetScanningNewsgroup(server), nullptr);
    }

    // A request made once at the first question server asks while it scans
    // newsgroup (-1: any).
    void Request(sib* server, int newsgroup, std::function<void(sib*)> what)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_requests.push_back({server, newsgroup, std::move(what)});
    }

    // The ports sampled at every question and the most connections seen to each.
    void Watch(std::vector<uint16_t> watched)
    {
        ports = std::move(watched);
        peaks = std::vector<std::atomic<int>>(ports.size());
        samples.store(0);
    }
    std::vector<uint16_t> ports;
    std::vector<std::atomic<int>> peaks;
    std::atomic<int> samples{0};

private:
    void SamplePort(size_t i)
    {
        const int now = OpenConnectionsTo(ports[i]);
        int peak = peaks[i].load();
        while (now > peak && !peaks[i].compare_exchange_weak(peak, now)) {
        }
        samples.fetch_add(1);
    }

    struct Pending
    {
        const sib* server;
        int newsgroup;
        std::function<void(sib*)> what;
    };
    std::mutex m_lock;
    std::vector<Pending> m_requests;
};

// What reached the pending-parts interface, and what was seen when the
// end-of-pass markers were processed.
struct PartsSeen
{
    std::mutex lock;
    std::map<std::string, int> parts;  // "file n/count" -> times
    int markers = 0;
    int partsAtLastMarker = 0;
    // Set by a test to hold the worker inside the parts interface until released.
    bool hold = false;
    bool held = false;
    std::condition_variable changed;
};
inline PartsSeen g_seen;

class TwoServerPass : public ScanPassFixture<proc_test::ProcessingFixture>
{
protected:
    void SetUp() override
    {
        InnPosting::SetUp();
        if (HasFatalFailure())
            return;
        // The servers date their articles by the real clock.
        SetUtcClockSource(nullptr);
        cfg.reserveSystemDisk = 0;
        StartScanWorld({.multiServerScan = 1, .serversAtOnce = 1, .serverConnectTries = 2});
        if (HasFatalFailure())
            return;
        InstallTransferHooks(&m_hooks);
        InstallGleanorMsgList(nullptr);  // the program's queue and its worker
        {
            std::lock_guard<std::mutex> hold(g_seen.lock);
            g_seen.parts.clear();
            g_seen.markers = 0;
            g_seen.partsAtLastMarker = 0;
            g_seen.hold = false;
            g_seen.held = false;
        }
        SetPartsSink([](Message* part, const char* fileName, int count, int n, const char*, const char*) {
            MessageRelease(part);
            std::unique_lock<std::mutex> hold(g_seen.lock);
            ++g_seen.parts[std::string(fileName) + " " + std::to_string(n) + "/" + std::to_string(count)];
            g_seen.held = g_seen.hold;
            g_seen.changed.notify_all();
            g_seen.changed.wait(hold, [] { return !g_seen.hold; });
            g_seen.held = false;
            return 1;
        });
        InstallGroupCombineWaker([] {
            std::lock_guard<std::mutex> hold(g_seen.lock);
            ++g_seen.markers;
            int parts = 0;
            for (const auto& [name, times] : g_seen.parts)
                parts += times;
            g_seen.partsAtLastMarker = parts;
        });
        static int round = 0;
        m_suffix = ".p" + std::to_string(getpid()) + "r" + std::to_string(++round);
        m_capture = Path("caught");
        std::filesystem::create_directories(m_capture);
    }

    void TearDown() override
    {
        ReleaseWorker();
        SetGleanorMode(0);
        StopWorker();
        FreeAllSessions();
        ScannedNewsgroups.Publish(Bitvec());
        g_NgTable.Shutdown();
        g_NgTable.ResetForTest();
        InnPosting::TearDown();
        FreeSibList();
    }

    // ---- Servers and newsgroups ------------------------------------------------

    sib* AddServer(TestPeer peer, int id, int priority)
    {
        sib* server = new sib;
        CopyString(server->address, "127.0.0.1", sizeof server->address);
        server->port = TestPeers::Port(peer);
        if (peer == TestPeer::InnAuth) {
            server->logonRequired = 1;
            CopyString(server->logon, TestPeers::kNewsUser, sizeof server->logon);
            CopyString(server->password, TestPeers::kNewsPassword, sizeof server->password);
        }
        server->connectSpacing = 0;
        server->idleSeconds = 60;
        server->maxGleanor = 3;
        server->maxTotal = 4;
        server->id = id;
        server->scanPriority = priority;
        server->Append();
        if (GetCurrentSib() == nullptr)
            SetCurrentSib(server);
        return server;
    }

    // A newsgroup made on the given servers and entered in the table as
    // carried by them; its table index.
    int Newsgroup(const std::string& name, std::initializer_list<std::pair<TestPeer, sib*>> carriers)
    {
        for (const auto& [peer, server] : carriers) {
            TestPeers::Ctlinnd(TestPeers::InnConf(peer), {"newgroup", name, "y", "vantle"});
            EXPECT_EQ(g_NgTable.AddFromServer(server, name.c_str(), 10, false, true), 1);
        }
        const int index = NgFindByName(name.c_str());
        EXPECT_GT(index, 0) << name;
        return index;
    }

    // The interest group scanning newsgroups, with its folder and base.
    igclass* InterestGroup(const char* name, const std::vector<int>& newsgroups,
                           const std::function<void(igclass&)>& setup = {})
    {
        auto group = std::make_unique<igclass>(0);
        group->InitNamed(name);
        group->kind = kIgInterest;
        group->enabled = 1;
        group->headersOnly = 0;
        for (int n : newsgroups)
            group->newsgroupSet.SetGrow(n, 1000);
        if (setup)
            setup(*group);
        group->CompileFilters();
        EXPECT_TRUE(group->CreateFolder());
        igclass* listed = igInsert(std::move(group));
        EXPECT_NE(listed->OpenMessageBase(kMbPriority), nullptr);
        BuildScannedNewsgroupSet();
        return listed;
    }

    // ---- Posting -------------------------------------------------------------------

    static std::string TextArticle(const std::string& newsgroups, const std::string& from, const std::string& subject)
    {
        return "From: " + from + "\nNewsgroups: " + newsgroups + "\nSubject: " + subject + "\n\nbody of " + subject +
               "\n";
    }

    // The articles uuenview makes of a file of the test folder (one per
    // part), caught on their way to inews.
    std::vector<std::string> Encoded(const std::string& options, const std::string& from, const std::string& subject,
                                     const std::string& newsgroup, const std::string& file)
    {
        std::filesystem::remove_all(m_capture);
        std::filesystem::create_directories(m_capture);
        const std::string script = Path("catch.sh");
        {
            std::ofstream out(script);
            out << "#!/bin/sh\nn=$(ls '" << m_capture << "' | wc -l)\ncat > '" << m_capture
                << "'/$(printf %04d \"$n\")\n";
        }
        EXPECT_EQ(chmod(script.c_str(), 0755), 0);
        const std::string command = "cd '" + Path("") + "' && INEWS='" + script + "' uuenview " + options + " -p " +
                                    newsgroup + " -f '" + from + "' -s '" + subject + "' " + file +
                                    " >uuenview.log 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command << "\n" << ReadText(Path("uuenview.log"));
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_capture))
            names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> articles;
        for (const std::string& name : names)
            articles.push_back(ReadText(name));
        return articles;
    }

    // Posts the articles to server, in order, on one connection of the
    // program's posting task; the connection is closed afterwards.
    void PostTo(sib* server, const std::vector<std::string>& articles)
    {
        {
            Nntp poster(false, true, nullptr);
            ASSERT_EQ(poster.Connect(server), 0) << poster.GetErrorText();
            for (const std::string& text : articles)
                ASSERT_EQ(NntpPostText(&poster, text.data(), text.size()), kPostAccepted)
                    << poster.GetErrorText() << "\n"
                    << text.substr(0, 300);
        }
        FreeAllSessions();
    }

    // ---- The worker -----------------------------------------------------------------

    void StartWorker()
    {
        ASSERT_TRUE(StartMessageProcessingThread());
        m_workerRunning = true;
    }
    void StopWorker()
    {
        if (!m_workerRunning)
            return;
        g_Stopping = true;
        WakeMessageProcessingThread();
        EXPECT_TRUE(JoinMessageProcessingThread(10000));
        g_Stopping = false;
        m_workerRunning = false;
    }
    void HoldWorker()
    {
        std::lock_guard<std::mutex> hold(g_seen.lock);
        g_seen.hold = true;
    }
    void ReleaseWorker()
    {
        std::lock_guard<std::mutex> hold(g_seen.lock);
        g_seen.hold = false;
        g_seen.changed.notify_all();
    }
    static int Markers()
    {
        std::lock_guard<std::mutex> hold(g_seen.lock);
        return g_seen.markers;
    }
    // Waits until the worker has processed markers end-of-pass markers and
    // everything queued before them.
    static bool Drained(int markers)
    {
        MsgList& list = GetMsgList();
        return WaitFor([&] {
            return Markers() >= markers && list.Count() == 0 && list.IsConsumerWaiting() &&
                   CountCompletedMultipart() == 0;
        });
    }

    // ---- The log ------------------------------------------------------------------

    // The newsgroups entered, in order.
    static std::vector<std::string> Entered(const std::vector<std::string>& lines)
    {
        std::vector<std::string> names;
        for (const std::string& line : lines)
            if (line.rfind("NNTP: Entering ", 0) == 0)
                names.push_back(line.substr(15));
        return names;
    }
    // The article numbers requested (ARTICLE or HEAD), sorted.
    static std::vector<int64_t> Requested(const std::vector<std::string>& lines)
    {
        std::vector<int64_t> numbers;
        for (const std::string& line : lines) {
            long long n = 0;
            if (sscanf(line.c_str(), "NNTP: Requesting article %lld", &n) == 1)
                numbers.push_back(n);
        }
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }
    // The numbers requested after each "Entering" line, keyed by its newsgroup
    // and the how-many-th entry of that newsgroup it is ("name#1").
    static std::map<std::string, std::vector<int64_t>> RequestedByEntry(const std::vector<std::string>& lines)
    {
        std::map<std::string, std::vector<int64_t>> out;
        std::map<std::string, int> times;
        std::string key;
        for (const std::string& line : lines) {
            if (line.rfind("NNTP: Entering ", 0) == 0) {
                const std::string name = line.substr(15);
                key = name + "#" + std::to_string(++times[name]);
                out[key];
            }
            long long n = 0;
            if (sscanf(line.c_str(), "NNTP: Requesting article %lld", &n) == 1)
                out[key].push_back(n);
        }
        for (auto& [k, numbers] : out)
            std::sort(numbers.begin(), numbers.end());
        return out;
    }

    static std::string MarksFile(const sib* server, int newsgroup)
    {
        char name[64];
        std::snprintf(name, sizeof name, "/Hdrinfo/%03d-%d.bv", server->id, newsgroup);
        return std::string(GetDataFolder()) + name;
    }

    PassHooks m_hooks;
    std::string m_suffix;
    std::string m_capture;
    bool m_workerRunning = false;
};

}  // namespace pass_test
