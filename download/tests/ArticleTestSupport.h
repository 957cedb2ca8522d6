#pragma once
// What the article-download tests share: a data folder with a kind-8 group
// and its base, header-only records to fetch, a download session on a server
// record, and a scripted news server for the replies a real one will not
// give on cue.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/TaskStatus.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "decoding/DecoderHooks.h"
#include "download/ArticleDownload.h"
#include "download/Oig.h"
#include "download/OisSession.h"
#include "download/tests/DownloadTestTools.h"
#include "interest/igclass.h"
#include "interest/tests/IgFixture.h"
#include "requests/Mrb.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/SessionPool.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"
#include "transfer/tests/FaultPeer.h"

namespace article_test {

// Lines ended by CR LF.
inline std::string Crlf(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += line + "\r\n";
    return out;
}

// An article as a server sends it after "220": dot-stuffed, ended by ".".
inline std::string Stuffed(const std::string& article)
{
    std::string out;
    size_t at = 0;
    while (at < article.size()) {
        size_t end = article.find("\r\n", at);
        if (end == std::string::npos)
            end = article.size();
        const std::string line = article.substr(at, end - at);
        out += (line.empty() || line[0] != '.' ? "" : ".") + line + "\r\n";
        at = end + 2;
    }
    return out + ".\r\n";
}

// A scripted news server: greeting, MODE READER, GROUP ("missing.*" does not
// exist) and QUIT answered; each
// ARTICLE (or BODY) handed to article with the connection and its argument.
class ScriptedServer
{
public:
    using Article = std::function<void(FaultConnection&, const std::string& argument)>;
    explicit ScriptedServer(Article article)
        : m_article(std::move(article)), m_peer([this](FaultConnection& c) { Serve(c); })
    {}
    uint16_t Port() const { return m_peer.Port(); }
    std::string Received() const { return m_peer.Received(); }
    int ArticleCommands() const { return m_articles.load(); }

private:
    void Serve(FaultConnection& c)
    {
        c.Send("200 scripted server ready\r\n");
        std::string line;
        while (c.ReadLine(&line, 20000)) {
            if (line.rfind("MODE", 0) == 0) {
                c.Send("200 reader\r\n");
            } else if (line.rfind("GROUP missing.", 0) == 0) {
                c.Send("411 no such group\r\n");
            } else if (line.rfind("GROUP ", 0) == 0) {
                c.Send("211 3 1 3 " + line.substr(6) + "\r\n");
            } else if (line.rfind("ARTICLE ", 0) == 0 || line.rfind("BODY ", 0) == 0) {
                m_articles.fetch_add(1);
                m_article(c, line.substr(line.find(' ') + 1));
            } else if (line == "QUIT") {
                c.Send("205 bye\r\n");
                return;
            } else {
                c.Send("500 what\r\n");
            }
        }
    }

    Article m_article;
    std::atomic<int> m_articles{0};
    FaultPeer m_peer;
};

using dl_test::Gate;

// Newsgroup names as the newsgroup table would give them.
class NewsgroupNames : public TransferHooks
{
public:
    bool GetNewsgroupName(int id, char* out, int size) override
    {
        std::lock_guard<std::mutex> hold(lock);
        auto it = names.find(id);
        if (it == names.end())
            return false;
        std::snprintf(out, static_cast<size_t>(size), "%s", it->second.c_str());
        return true;
    }
    std::mutex lock;
    std::map<int, std::string> names;
};

class ArticleFixture : public ig_test::IgFixture
{
protected:
    static constexpr int kNewsgroup = 5;

    void SetUp() override
    {
        IgFixture::SetUp();
        if (HasFatalFailure())
            return;
        dl_test::UseDownloadTestSettings(20);
        dl_test::QuietDecoderSettings();
        cfg.unavailableRetries = 3;
        m_log = std::make_unique<evlclass>(kProgramEventRingSize);
        g_EventLog.store(m_log.get());
        InstallDecoderHooks(nullptr);
        InstallTransferHooks(&m_names);
        SetTransferWaitScale(0.001);
    }
    void TearDown() override
    {
        DropSessions();
        InstallDecoderHooks(nullptr);
        FreeAllSessions();
        InstallTransferHooks(nullptr);
        m_servers.clear();
        igDeleteAll();
        SetTransferWaitScale(1.0);
        g_EventLog.store(nullptr);
        m_log.reset();
        IgFixture::TearDown();
    }

    // The download session and the contexts go (their tasks with them)
    // before the pool frees every connection.
    void DropSessions()
    {
        m_session.reset();
        for (Oig* context : m_contexts)
            Oig::Destroy(context);
        m_contexts.clear();
    }

    std::string ReadText(const std::string& path) const { return config_test::ReadText(path); }

    sib* Server(uint16_t port)
    {
        auto server = std::make_unique<sib>();
        std::strncpy(server->address, "127.0.0.1", kSibTextSize - 1);
        server->port = port;
        server->idleSeconds = 60;
        server->connectSpacing = 0;
        server->id = static_cast<int32_t>(m_servers.size());
        m_servers.push_back(std::move(server));
        return m_servers.back().get();
    }

    // A kind-8 group keeping files, with its folder and base.
    igclass* Group()
    {
        auto group = std::make_unique<igclass>(0);
        group->InitSubscribed(0, kNewsgroup);
        group->attachmentChoice = 3;
        EXPECT_TRUE(group->CreateFolder());
        igclass* listed = igInsert(std::move(group));
        EXPECT_NE(listed->OpenMessageBase(kMbPriority), nullptr);
        return listed;
    }

    // A header-only record as a header download stores it.
    static int32_t AddHeader(igclass* group, int64_t number, const std::string& subject, const std::string& id,
                             int32_t lines = 10, int32_t bytes = 1000)
    {
        Message* m = MessageGet(group->number);
        m->SetSubject(subject.c_str());
        m->SetFrom("Jo <jo@example.org>");
        m->SetMessageId(id.c_str());
        m->SetArticleNumber(number);
        m->SetLines(lines);
        m->SetBytes(bytes);
        m->SetHeaderOnly(true);
        m->SetFlags(kMsgHeaderOnly | kMsgQueued);
        EXPECT_TRUE(group->messageBase->AddMessage(m, false));
        const int32_t record = m->GetRecord();
        MessageRelease(m);
        return record;
    }

    // A download session of the group on server, with an online context of
    // its own; newsgroup names the group's newsgroup.
    OisSession* Session(igclass* group, sib* server, const std::string& newsgroup = "vantle.none")
    {
        {
            std::lock_guard<std::mutex> hold(m_names.lock);
            m_names.names[kNewsgroup] = newsgroup;
        }
        m_session.reset();
        Oig* context = new Oig();
        context->server = server;
        context->SetGroup(group);
        m_contexts.push_back(context);
        m_session = std::make_unique<OisSession>(context);
        m_session->server = server;
        return m_session.get();
    }

    // A session already in newsgroup on server (as the dispatcher's connect
    // step leaves it).
    OisSession* OisInGroup(igclass* group, sib* server, const std::string& newsgroup)
    {
        OisSession* session = Session(group, server, newsgroup);
        int64_t low = 0;
        int64_t high = 0;
        EXPECT_EQ(ConnectNewsgroup(session, server, newsgroup.c_str(), &low, &high, nullptr), 0);
        return session;
    }

    // Record flags, subject and body of a stored record.
    struct Stored
    {
        uint32_t flags = 0;
        std::string body;
        int files = 0;
    };
    static Stored Load(igclass* group, int32_t record)
    {
        Stored out;
        MsgBase* base = group->messageBase;
        base->MbLock("test");
        if (base->ReadRecord(record)) {
            out.flags = base->GetFlags();
            char* text = nullptr;
            if (base->GetBodyText(&text, 0) && text != nullptr)
                out.body = text;
            memfree(text);
        }
        Message* m = base->LoadMessage(record, false);
        if (m != nullptr) {
            out.files = m->CountAttachedFiles();
            MessageRelease(m);
        }
        base->MbUnlock();
        return out;
    }

    std::string FilesFolder(igclass* group) const
    {
        char folder[kPathSize];
        EXPECT_TRUE(group->GetFilesFolder(folder, kNewsgroup));
        return folder;
    }

    // Regular files in the group's files folder.
    std::vector<std::string> FilesIn(igclass* group) const
    {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& e : std::filesystem::directory_iterator(FilesFolder(group), ignored))
            if (e.is_regular_file())
                names.push_back(e.path().filename().string());
        return names;
    }

    std::unique_ptr<evlclass> m_log;
    std::vector<std::unique_ptr<sib>> m_servers;
    NewsgroupNames m_names;
    std::vector<Oig*> m_contexts;
    std::unique_ptr<OisSession> m_session;
    mrb m_request;
    char m_error[kArticleErrorSize] = {};
    char m_failure[kArticleErrorSize] = {};
};

}  // namespace article_test
