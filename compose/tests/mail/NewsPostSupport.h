#pragma once
// What the posting tests share: one data folder for the test process (the
// outbox and its body folder are found once per run), a newsgroup table,
// server records for the test news server and for scripted peers, an
// identity, body files in the outbox, and a reader that fetches posted
// articles back from the server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "compose/EmailAccount.h"
#include "compose/Outbox.h"
#include "compose/OutgoingMessage.h"
#include "compose/Sending.h"
#include "core/ConfigAccessors.h"
#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "core/i4id.h"
#include "interest/GroupLists.h"
#include "newsgroups/NgTable.h"
#include "storage/StorageHooks.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/SessionPool.h"
#include "transfer/sib.h"
#include "transfer/tests/TestPeers.h"

namespace newspost {

// Server ids of the records the tests make.
constexpr int kInnServer = 1;
constexpr int kFaultServer = 2;

// The process's data folder and settings, made on first use and kept to the
// end of the process: the outbox is found once per run.
class Environment
{
public:
    static Environment& Get()
    {
        static Environment environment;
        return environment;
    }
    std::string Path(const std::string& name) const { return m_folder + "/" + name; }
    // A name no earlier run of the test peers has seen.
    const std::string& RunTag() const { return m_tag; }

    ~Environment()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

private:
    Environment()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantle-newspost-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_folder = pattern;
        for (const char* folder : {"home/.config", "home/.local/share", "machine", "run", "data/Projects", "program"})
            std::filesystem::create_directories(Path(folder));
        setenv("HOME", Path("home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", Path("home/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", Path("home/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", Path("machine").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", Path("run").c_str(), 1);
        setenv("TZ", "UTC", 1);
        setenv("LC_ALL", "C", 1);
        tzset();
        SetDataFolder(Path("data").c_str());
        cfg.SetNewInstallationValues();
        cfg.programFolder.Set(Path("program").c_str());
        cfg.dataFolder.Set(Path("data").c_str());
        cfg.ioTimeoutSeconds = 20;
        cfg.serverConnectTries = 1;
        cfg.lineUtilisation = 100;
        cfg.logServerIo = 0;
        cfg.idleHangUpMinutes = 10;
        cfg.identityField94.Set("Vantle Tester");
        cfg.identityField95.Set("tester@vantle.test");
        // "Default" is made again from the settings just made.
        FreeIdentities();
        m_log = std::make_unique<evlclass>(kProgramEventRingSize);
        g_EventLog.store(m_log.get());
        g_i4id.Set(0, 100000);
        g_i4id.Set(1, 100);
        g_NgTable.ResetForTest();
        char path[400];
        char text[200] = {};
        if (g_NgTable.Open(path, text, sizeof text) != 1)
            ADD_FAILURE() << text;
        g_NgTable.Load();
        g_NgTable.SetLoaded();
        m_tag = std::to_string(getpid()) + "x" + std::to_string(time(nullptr));
    }

    std::string m_folder;
    std::string m_tag;
    std::unique_ptr<evlclass> m_log;
};

// The server record of id for a loopback port, listed (made once per id).
inline sib* ServerRecord(int id, uint16_t port)
{
    sib* server = FindSib(id);
    if (server == nullptr) {
        server = new sib;
        CopyString(server->address, "127.0.0.1", sizeof server->address);
        server->id = id;
        server->Append();
    }
    server->port = port;
    server->idleSeconds = 60;
    server->connectSpacing = 0;
    server->reconnectBeforePost = 0;
    return server;
}

// The newsgroup index of name in the table (added for the server when new).
inline int Newsgroup(const std::string& name, int serverId = kInnServer)
{
    if (NgFindByName(name.c_str()) <= 0) {
        EXPECT_EQ(g_NgTable.AddFromServer(serverId, name.c_str(), 0, false, true), 1) << name;
    }
    return NgFindByName(name.c_str());
}

// Writes the body file of a record; returns its accession number.
inline int32_t WriteBody(const std::string& body)
{
    static int32_t next = 5000;
    const int32_t accession = ++next;
    std::ofstream(OutboxBodyPath(accession), std::ios::binary | std::ios::trunc) << body;
    return accession;
}

// The record of a news delivery through server serverId.
inline std::unique_ptr<DeliveryRecord> NewsRecord(const std::string& subject, int32_t accession,
                                                  int serverId = kInnServer)
{
    auto record = std::make_unique<DeliveryRecord>();
    record->accession = accession;
    record->subject = subject;
    record->postingServer = serverId;
    record->identity = GetDefaultIdentity();
    return record;
}

// The sender's task without a connection, as at the end of a pass.
inline void CloseSenderConnection()
{
    Nntp* task = GetSenderTask();
    if (NntpSession* session = task->GetSession(); session != nullptr && session->IsConnected())
        DisconnectSession(session, 0);
    task->GiveBackSession();
}

// An e-mail account on a test mail peer that logs on as the test user.
inline EmailAccount TestMailAccount(const char* name, const char* address, TestPeer peer)
{
    EmailAccount account;
    CopyString(account.name, name, sizeof account.name);
    CopyString(account.address, address, sizeof account.address);
    CopyString(account.smtpServer, "localhost", sizeof account.smtpServer);
    account.smtpPort = TestPeers::Port(peer);
    account.smtpLogonNeeded = 1;
    CopyString(account.smtpLogon, TestPeers::kMailUser, sizeof account.smtpLogon);
    CopyString(account.smtpPassword, TestPeers::kMailPassword, sizeof account.smtpPassword);
    return account;
}

// A reading connection to the test news server.
class Reader
{
public:
    explicit Reader(sib* server) : m_task(false, false, nullptr)
    {
        m_connected = m_task.Connect(server) == 0;
        EXPECT_TRUE(m_connected) << m_task.GetErrorText();
    }
    ~Reader()
    {
        if (NntpSession* session = m_task.GetSession(); session != nullptr && session->IsConnected())
            DisconnectSession(session, 0);
        m_task.GiveBackSession();
    }

    // The articles in a newsgroup, -1 when it cannot be entered.
    int64_t Count(const std::string& group)
    {
        NntpSession* session = m_task.GetSession();
        if (!m_connected || session->CmdGroup(group.c_str()) != 0)
            return -1;
        return std::strtoll(session->GetStatusLine() + 4, nullptr, 10);
    }
    // The article (a number in the group last entered, or a Message-ID), its
    // lines unstuffed; false when the server has none.
    bool Article(const std::string& which, std::vector<std::string>* lines, const char* word = "ARTICLE")
    {
        lines->clear();
        NntpSession* session = m_task.GetSession();
        if (!m_connected || NntpRequest(session, word, which.c_str()) != 0)
            return false;
        for (;;) {
            const char* line = nullptr;
            size_t length = 0;
            if (session->ReadDataLine(&line, &length, 20, false) != kIoOk)
                return false;
            if (length == 1 && line[0] == '.')
                return true;
            if (length >= 2 && line[0] == '.')
                ++line, --length;
            lines->emplace_back(line, length);
        }
    }
    // The value of a header line of lines (empty when absent).
    static std::string Header(const std::vector<std::string>& lines, const std::string& name)
    {
        for (const std::string& line : lines) {
            if (line.empty())
                break;
            if (line.size() > name.size() + 1 && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
                line[name.size()] == ':')
                return line.substr(name.size() + 2);
        }
        return {};
    }

private:
    Nntp m_task;
    bool m_connected = false;
};

// Writes articles 1 to count of the group last entered into work and decodes
// them with uudeview into work/out; false (the failure reported) when an
// article is missing or uudeview fails.
inline bool DecodeArticles(Reader& reader, int count, const std::string& work)
{
    std::string arguments;
    std::vector<std::string> lines;
    for (int n = 1; n <= count; ++n) {
        if (!reader.Article(std::to_string(n), &lines)) {
            ADD_FAILURE() << "no article " << n;
            return false;
        }
        const std::string path = work + "/article" + std::to_string(n);
        std::ofstream out(path, std::ios::binary);
        for (const std::string& line : lines)
            out << line << "\r\n";
        arguments += " '" + path + "'";
    }
    const std::string command = "cd '" + work + "' && uudeview -i -o -q -p out" + arguments + " >uudeview.log 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command;
    return status == 0;
}

// What the program's shell gives the outbox's message base.
class OutboxHooks final : public StorageHooks
{
public:
    void ReadOutboxStatus(MsgBase* base, OutboxStatus* status) override { ::ReadOutboxStatus(base, status); }
    const char* GetOutboxEntryText(const OutboxEntry* entry) override { return ::GetOutboxEntryText(entry); }
    void RemovePendingDelivery(int32_t record) override { ::RemovePendingDelivery(record); }
    void EmptyPendingDeliveries() override { ::EmptyPendingDeliveries(); }
};

// Fixture: the environment, the test news server's record and a closed
// sender connection before and after each test.
class PostingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Environment::Get();
        cfg.maxCrossPostGroups = 5;
        cfg.newsAttachmentEncoding = 3;
        GetSendStatus().SetSuspended(false);
        CloseSenderConnection();
    }
    void TearDown() override
    {
        CloseSenderConnection();
        FreeAllSessions();
    }
    sib* Inn() { return ServerRecord(kInnServer, TestPeers::Port(TestPeer::Inn)); }
    // A newsgroup name of this run.
    static std::string Name(const std::string& stem) { return "vantle.np" + Environment::Get().RunTag() + "." + stem; }
};

}  // namespace newspost
