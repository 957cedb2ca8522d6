#pragma once
// The program state the download benchmarks run the engine in: a temporary
// home, XDG and data folder on disk, the settings the sessions read, the
// newsgroup names through transfer hooks, the message memory cache, one
// server record (id 0) for a loopback port, the dispatcher and the header
// thread. Groups are subscribed
// newsgroups (kind 8) of that server, made fresh for each round.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "bench/BenchHome.h"
#include "core/ConfigAccessors.h"
#include "core/ProgramFlags.h"
#include "core/cfgclass.h"
#include "core/i4id.h"
#include "download/Dispatcher.h"
#include "download/HeaderDownload.h"
#include "download/Oig.h"
#include "interest/GroupLists.h"
#include "interest/igclass.h"
#include "requests/Mrb.h"
#include "requests/RequestLock.h"
#include "storage/Message.h"
#include "transfer/SessionPool.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"

class BenchNewsgroupNames : public TransferHooks
{
public:
    bool GetNewsgroupName(int id, char* out, int size) override
    {
        auto it = names.find(id);
        if (it == names.end())
            return false;
        snprintf(out, static_cast<size_t>(size), "%s", it->second.c_str());
        return true;
    }
    std::map<int, std::string> names;
};

class DownloadBenchWorld
{
public:
    static constexpr int kNewsgroup = 21;

    // newsgroup: the server's newsgroup the groups read.
    DownloadBenchWorld(int port, const std::string& newsgroup)
    {
        m_folder = MakeBenchHome("run");
        if (m_folder.empty())
            return;
        cfg.idleHangUpMinutes = 10;
        igDeleteAll();
        g_i4id.Set(0, 1000);
        g_i4id.Set(1, 100);
        m_names.names[kNewsgroup] = newsgroup;
        InstallTransferHooks(&m_names);
        server = AddBenchServer(port, 0);
        SetCurrentSib(server);
        InstallDispatcher();
        StartHeaderThread();
    }
    ~DownloadBenchWorld()
    {
        if (m_folder.empty())
            return;
        (void)KillDispatcher(10000);
        (void)StopHeaderThread();
        InstallRequestDispatch(nullptr);
        for (Oig* context : m_contexts)
            Oig::Destroy(context);
        FreeAllSessions();
        igDeleteAll();
        FreeSibList();
        InstallTransferHooks(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    DownloadBenchWorld(const DownloadBenchWorld&) = delete;
    DownloadBenchWorld& operator=(const DownloadBenchWorld&) = delete;

    bool Ok() const { return !m_folder.empty(); }
    const std::string& Folder() const { return m_folder; }

    // A fresh subscribed-newsgroup group of the server and its online context.
    Oig* NewGroup(const std::string& name)
    {
        auto made = std::make_unique<igclass>(0);
        made->InitNamed(name.c_str());
        made->kind = kIgSubscribed;
        made->serverId = 0;
        made->newsgroupIndex = kNewsgroup;
        if (!made->CreateFolder())
            return nullptr;
        igclass* group = igInsert(std::move(made));
        Oig* context = new Oig;
        context->server = server;
        if (context->SetGroup(group) != 0) {
            Oig::Destroy(context);
            return nullptr;
        }
        m_contexts.push_back(context);
        return context;
    }

    // Waits (1 ms steps) until no block is listed and no connection thread runs.
    static bool WaitIdle(int boundSeconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
        for (;;) {
            MrbHold requestHold("bench");
            const bool none = GetMasterCount() == 0;
            requestHold.Release();
            if (none && !AnyDownloadPending())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    sib* server = nullptr;

private:
    std::string m_folder;
    BenchNewsgroupNames m_names;
    std::vector<Oig*> m_contexts;
};
