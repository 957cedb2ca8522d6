#pragma once
// What the failures-in-use tests share: a small yEnc post of their own (made
// by uuenview from seeded random bytes, each part an article with a fixed
// Message-ID), a scripted news server that serves those articles and can
// hold one mid-article, stop answering or count what it was asked, and an
// interest group whose multipart head lists the post's parts as header-only
// records, queued through the real dispatcher and combine thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "core/TaskStatus.h"
#include "core/cfgclass.h"
#include "download/ArticleDownload.h"
#include "download/Dispatcher.h"
#include "download/DispatcherState.h"
#include "download/GroupDownloads.h"
#include "download/Multipart.h"
#include "download/Oig.h"
#include "download/OisSession.h"
#include "download/tests/DownloadPosts.h"
#include "download/tests/DownloadTestTools.h"
#include "download/tests/RequestLists.h"
#include "interest/tests/GroupStorageFixture.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "requests/RequestLock.h"
#include "storage/Message.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"
#include "transfer/SessionPool.h"
#include "transfer/sib.h"
#include "transfer/tests/FaultPeer.h"

namespace failures_test {

namespace fs = std::filesystem;

// Waits up to the bound for the condition; true when it held.
inline bool WaitFor(const std::function<bool()>& condition, int boundMs = 30000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One post: the original file and its parts as articles (CR LF lines, not
// dot-stuffed), part i + 1 at [i].
struct Post
{
    std::string name;
    std::string original;
    std::vector<std::string> ids;
    std::vector<std::string> articles;
};

// bytes seeded random bytes named name, split by "uuenview -y -LINES" in work.
inline Post MakePost(const std::string& work, const std::string& name, size_t bytes, int lines, unsigned seed)
{
    Post post;
    post.name = name;
    fs::create_directories(work);
    std::mt19937 rng(seed);
    post.original.assign(bytes, '\0');
    for (char& c : post.original)
        c = static_cast<char>(rng());
    std::ofstream(work + "/" + name, std::ios::binary) << post.original;
    const std::string command =
        "cd '" + work + "' && uuenview -y -" + std::to_string(lines) + " -o '" + name + "' >/dev/null 2>&1";
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    const std::string stem = name.substr(0, name.find('.'));
    std::vector<std::string> files;
    for (int n = 1;; ++n) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%03d", n);
        const std::string path = work + "/" + stem + suffix;
        if (!fs::exists(path))
            break;
        files.push_back(path);
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string id = "<fail-" + std::to_string(seed) + "-" + std::to_string(i + 1) + "@vantle.test>";
        std::string article = "From: Poster <poster@example.com>\r\nNewsgroups: vantle.test.failures\r\n"
                              "Subject: \"" +
                              name + "\" yEnc (" + std::to_string(i + 1) + "/" + std::to_string(files.size()) +
                              ")\r\nMessage-ID: " + id + "\r\n\r\n";
        std::istringstream in(ReadAll(files[i]));
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            article += line + "\r\n";
        }
        post.ids.push_back(id);
        post.articles.push_back(article);
    }
    return post;
}

using dl_test::Gate;

// A news server holding articles by Message-ID. It answers the greeting,
// MODE READER, GROUP, ARTICLE and BODY (430 for what it lacks) and QUIT.
// A hold stops one article after some lines: the handler opens reached,
// waits for release, then sends one more line and says nothing until the
// client goes. While down it resets every connection at once and drops the
// ones it has at their next command, as a server that was stopped.
class ArticleServer
{
public:
    ArticleServer() : m_peer([this](FaultConnection& c) { Serve(c); }) {}

    void Add(const std::string& id, const std::string& article)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_articles[id] = article;
    }
    void AddPost(const Post& post)
    {
        for (size_t i = 0; i < post.ids.size(); ++i)
            Add(post.ids[i], post.articles[i]);
    }
    void HoldAt(const std::string& id, int lines)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_holdId = id;
        m_holdLines = lines;
    }
    uint16_t Port() const { return m_peer.Port(); }
    std::string Received() const { return m_peer.Received(); }
    int Connections() const { return m_peer.Connections(); }
    int Active() const { return m_peer.Active(); }
    int PeakActive() const { return m_peer.PeakActive(); }
    // ARTICLE and BODY commands so far, in all and for one Message-ID.
    int Requests() const { return m_requests.load(); }
    int RequestsFor(const std::string& id)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_perId[id];
    }
    // Articles sent whole so far.
    int Served() const { return m_served.load(); }

    std::atomic<bool> down{false};
    Gate reached;
    Gate release;
    std::atomic<bool> afterHoldEnded{false};  // the client went after the held article's extra line

private:
    void Serve(FaultConnection& c)
    {
        if (down.load()) {
            c.Reset();
            return;
        }
        c.Send("200 failures server ready\r\n");
        std::string line;
        while (c.ReadLine(&line, 60000)) {
            if (down.load()) {
                c.Reset();
                return;
            }
            if (line.rfind("MODE", 0) == 0) {
                c.Send("200 reader\r\n");
            } else if (line.rfind("GROUP ", 0) == 0) {
                c.Send("211 100 1 100 " + line.substr(6) + "\r\n");
            } else if (line.rfind("ARTICLE ", 0) == 0 || line.rfind("BODY ", 0) == 0) {
                const bool body = line[0] == 'B';
                const std::string id = line.substr(line.find(' ') + 1);
                m_requests.fetch_add(1);
                std::string article;
                std::string holdId;
                int holdLines = 0;
                {
                    std::lock_guard<std::mutex> hold(m_lock);
                    m_perId[id]++;
                    auto it = m_articles.find(id);
                    if (it != m_articles.end())
                        article = it->second;
                    holdId = m_holdId;
                    holdLines = m_holdLines;
                }
                if (article.empty()) {
                    c.Send("430 no such article\r\n");
                    continue;
                }
                if (body)
                    article = article.substr(article.find("\r\n\r\n") + 4);
                c.Send(std::string(body ? "222 0 " : "220 0 ") + id + "\r\n");
                if (!SendLines(c, article, id == holdId ? holdLines : -1))
                    return;
                m_served.fetch_add(1);
            } else if (line == "QUIT") {
                c.Send("205 bye\r\n");
                return;
            } else {
                c.Send("500 what\r\n");
            }
        }
    }

    // Sends the article's lines stuffed, then "."; with hold >= 0 it stops
    // after hold lines as the class says and returns false.
    bool SendLines(FaultConnection& c, const std::string& article, int hold)
    {
        std::string out;
        size_t at = 0;
        int count = 0;
        while (at < article.size()) {
            size_t end = article.find("\r\n", at);
            if (end == std::string::npos)
                end = article.size();
            const std::string line = article.substr(at, end - at);
            at = end + 2;
            if (hold >= 0 && count == hold) {
                if (!c.Send(out))
                    return false;
                reached.Open();
                release.Wait(60);
                if (down.load()) {
                    c.Reset();
                    return false;
                }
                c.Send((line.empty() || line[0] != '.' ? "" : ".") + line + "\r\n");
                c.Silence(60000);
                afterHoldEnded.store(true);
                return false;
            }
            out += (line.empty() || line[0] != '.' ? "" : ".") + line + "\r\n";
            ++count;
        }
        return c.Send(out + ".\r\n");
    }

    std::mutex m_lock;
    std::map<std::string, std::string> m_articles;
    std::map<std::string, int> m_perId;
    std::string m_holdId;
    int m_holdLines = -1;
    std::atomic<int> m_requests{0};
    std::atomic<int> m_served{0};
    FaultPeer m_peer;
};

// An interest group on the program's server list, the dispatcher and the
// combine thread installed; posts stored as a head with header-only parts.
class FailuresFixture : public ig_test::StorageFixture
{
protected:
    void SetUp() override
    {
        StorageFixture::SetUp();
        if (HasFatalFailure())
            return;
        dl_test::UseDownloadTestSettings(20);
        dl_test::QuietDecoderSettings();
        cfg.sessionRetries = 2;
        cfg.unavailableRetries = 1;
        cfg.multiServerScan = 1;
        m_log = std::make_unique<evlclass>(kProgramEventRingSize);
        g_EventLog.store(m_log.get());
        SetTransferWaitScale(0.001);
        SetUserDownloadPause(0);
        FreeSibList();
        InstallGroupDownloads();
        InstallDispatcher();
        GetCombineStatus().Clear();
    }
    void TearDown() override
    {
        SetUserDownloadPause(0);
        EXPECT_TRUE(KillDispatcher(10000));
        StopCombineThread();
        InstallRequestDispatch(nullptr);
        LockMrb("test");
        FreeQueuedBlocks();
        UnlockMrb();
        for (Oig* context : m_contexts)
            Oig::Destroy(context);
        m_contexts.clear();
        // Groups whose online context the engine made let it go with them,
        // before the sessions its idle tasks hold go.
        igDeleteAll();
        InstallOnlineContexts(false);
        FreeAllSessions();
        FreeSibList();
        SetTransferWaitScale(1.0);
        g_EventLog.store(nullptr);
        m_log.reset();
        StorageFixture::TearDown();
    }

    // A server record on the program's list: id, port, connection limit and
    // scan priority.
    sib* AddServer(int id, uint16_t port, int limit, int scanPriority = 10)
    {
        sib* server = new sib();
        std::strncpy(server->address, "127.0.0.1", kSibTextSize - 1);
        server->port = port;
        server->id = id;
        server->idleSeconds = 60;
        server->connectSpacing = 0;
        server->maxTotal = limit;
        server->maxOnline = limit;
        server->scanPriority = scanPriority;
        server->Append();
        if (GetCurrentSib() == nullptr)
            SetCurrentSib(server);
        return server;
    }

    // An interest group on the servers of mask, with its folder, base and
    // online context.
    igclass* Group(const char* name, uint32_t mask)
    {
        igclass* group = NewGroup(name);
        group->kind = kIgInterest;
        group->allServers = 0;
        group->serverMask = mask;
        group->attachmentChoice = 3;
        Oig* context = new Oig();
        context->server = GetCurrentSib();
        context->SetGroup(group);
        m_contexts.push_back(context);
        m_context = context;
        return group;
    }

    // A header-only record as a header download stores it.
    static int32_t AddHeader(igclass* group, const std::string& subject, const std::string& id, int32_t lines)
    {
        Message* m = MessageGet(group->number);
        m->SetSubject(subject.c_str());
        m->SetFrom("Poster <poster@example.com>");
        m->SetMessageId(id.c_str());
        m->SetLines(lines);
        m->SetBytes(lines * 130);
        m->SetDate(45000);
        m->SetHeaderOnly(true);
        m->SetFlags(kMsgHeaderOnly | kMsgNew);
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        EXPECT_TRUE(base->AddMessage(m, false));
        base->MbUnlock();
        const int32_t record = m->GetRecord();
        MessageRelease(m);
        return record;
    }

    // The post's parts as header-only records under a stored head; the head.
    int32_t StorePost(igclass* group, const Post& post)
    {
        std::vector<int32_t> records;
        for (size_t i = 0; i < post.ids.size(); ++i) {
            const std::string subject =
                "\"" + post.name + "\" yEnc (" + std::to_string(i + 1) + "/" + std::to_string(post.ids.size()) + ")";
            records.push_back(AddHeader(group, subject, post.ids[i], 1000));
        }
        Mph* head = Mph::CreateTemporary();
        head->group = group;
        EXPECT_TRUE(head->AllocParts(static_cast<int>(records.size())));
        head->SetSubject(("\"" + post.name + "\" yEnc").c_str());
        head->SetSender("Poster <poster@example.com>");
        for (size_t i = 0; i < records.size(); ++i) {
            Mpe* entry = head->TouchEntry(static_cast<int>(i + 1));
            entry->record = records[i];
            entry->status = kMsgNew | kMsgHeaderOnly;
            entry->lines = 1000;
            entry->date = 45000;
            entry->flags = kMpeNew;
        }
        head->flags |= kMphChanged;
        EXPECT_EQ(1, head->Store(nullptr));
        const int32_t record = head->headRecord;
        Mph::Free(head);
        m_parts = records;
        return record;
    }

    // Queues the head's missing parts as the group's download command does.
    void Queue(igclass* group, int32_t head)
    {
        GetCombineStatus().Clear();
        MultipartRequest* list = nullptr;
        ASSERT_NE(nullptr, BuildMultipartRequest(group, m_context, head, nullptr, 0, 0, &list));
        QueueMultipartRequests(m_context, list);
    }

    static bool Idle()
    {
        LockMrb("test");
        const bool empty = GetMasterCount() == 0;
        UnlockMrb();
        return empty && !AnyDownloadPending() && CountMultipartRequests() == 0 && CountPartArrivals() == 0 &&
               CountDecodeThreads() == 0;
    }

    static std::string IdleState()
    {
        LockMrb("test");
        const int master = GetMasterCount();
        std::string blocks;
        for (mrb* b = GetMasterHead(); b != nullptr; b = b->masterNext)
            blocks += " [part " + std::to_string(b->partIndex) + " rec " + std::to_string(b->record) + " pend " +
                      std::to_string(b->inPending) + " srv " + std::to_string(b->assignedServer != nullptr) + " prog " +
                      std::to_string(b->inProgress.load()) + " cancel " + std::to_string(b->cancelRequested.load()) +
                      " urgent " + std::to_string(b->urgent) + "]";
        UnlockMrb();
        return "master " + std::to_string(master) + " pending " + std::to_string(AnyDownloadPending()) + " requests " +
               std::to_string(CountMultipartRequests()) + " notes " + std::to_string(CountPartArrivals()) +
               " decoders " + std::to_string(CountDecodeThreads()) + blocks;
    }

    static std::string CombineText()
    {
        char text[kTaskTextSize];
        GetCombineStatus().GetText(text, sizeof text);
        return text;
    }

    // The records of the base with their flags.
    static std::vector<std::pair<int32_t, uint32_t>> Records(igclass* group) { return dl_test::RecordsOf(group); }

    // A record's flags (parts under a head have records of their own that
    // the base's walk does not list); 0 when it is gone.
    static uint32_t FlagsOf(igclass* group, int32_t record)
    {
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        const uint32_t flags = base->ReadRecord(record) ? base->GetFlags() : 0;
        base->MbUnlock();
        return flags;
    }

    // The head's part records now (a fetched part's record is replaced and
    // moves); 0 where the head has none.
    static std::vector<int32_t> PartRecords(igclass* group, int32_t head)
    {
        std::vector<int32_t> records;
        Mph* mph = Mph::Find(group, head, 0);
        if (mph == nullptr)
            return records;
        for (int n = 1; n <= mph->partsExpected; ++n)
            records.push_back(mph->GetPartRecord(n));
        Mph::Free(mph);
        return records;
    }

    // The part numbers (from 1) whose records hold their body now.
    static std::vector<int> StoredParts(igclass* group, int32_t head)
    {
        std::vector<int> stored;
        const std::vector<int32_t> records = PartRecords(group, head);
        for (size_t i = 0; i < records.size(); ++i)
            if (records[i] != 0 && RecordExists(group, records[i]) &&
                (FlagsOf(group, records[i]) & kMsgHeaderOnly) == 0)
                stored.push_back(static_cast<int>(i + 1));
        return stored;
    }

    // Each file a combined record lists, with whether it equals the original.
    static std::vector<std::pair<std::string, bool>> CombinedFiles(igclass* group, const Post& post)
    {
        std::vector<std::pair<std::string, bool>> files;
        for (const auto& [record, flags] : Records(group)) {
            if ((flags & kMsgCombined) == 0)
                continue;
            for (const std::string& name : Listed(group, record))
                files.emplace_back(fs::path(name).filename().string(), ReadAll(name) == post.original);
        }
        return files;
    }

    std::vector<std::string> LogLines(const std::string& needle) const
    {
        std::vector<std::string> lines;
        evlclass* log = g_EventLog.load();
        const int size = log != nullptr ? log->GetSize() : 0;
        for (int i = 0; i < size; ++i) {
            char text[2048] = {};
            bool error = false;
            log->GetEvent(i, text, sizeof text, &error);
            if (std::string(text).find(needle) != std::string::npos)
                lines.push_back(text);
        }
        return lines;
    }

    std::unique_ptr<evlclass> m_log;
    std::vector<Oig*> m_contexts;
    Oig* m_context = nullptr;
    std::vector<int32_t> m_parts;
};

}  // namespace failures_test
