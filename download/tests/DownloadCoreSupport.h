/*
 * Puts the process-wide state that download code reads into a known condition before a test and
 * resets it afterwards. SetUp runs the event log fixture first, then changes cfg, the hooks and
 * the wait scale. A derived fixture must call both SetUp and TearDown, and enters a name in
 * m_hooks.names for each newsgroup id that should resolve.
 */
#pragma once
// What the core download tests share: a temporary data folder and event log,
// the settings the sessions read, newsgroup names through fake transfer
// hooks, shortened transfer waits, and server records for loopback ports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "core/ProgramFlags.h"
#include "core/cfgclass.h"
#include "core/tests/EventLogFixture.h"
#include "download/Dispatcher.h"
#include "download/OisSession.h"
#include "download/tests/DownloadTestTools.h"
#include "requests/Mrb.h"
#include "requests/RequestLock.h"
#include "transfer/SessionPool.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"

class NewsgroupNameHooks : public TransferHooks
{
public:
    bool GetNewsgroupName(int id, char* out, int size) override
    {
        auto it = names.find(id);
        if (it == names.end())
            return false;
        // strncpy does not terminate a name that fills the space, so the last byte is set by hand;
        // size must be at least 1.
        strncpy(out, it->second.c_str(), static_cast<size_t>(size) - 1);
        out[size - 1] = '\0';
        return true;
    }
    std::map<int, std::string> names;
};

class DownloadCoreFixture : public EventLogFixture
{
protected:
    void SetUp() override
    {
        EventLogFixture::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so it has to be asked for
        // here.
        if (HasFatalFailure())
            return;
        dl_test::UseDownloadTestSettings(10);
        cfg.sessionRetries = 2;
        cfg.forceGroupSelect = 0;
        cfg.showGroupInStatus = 1;
        cfg.oldestFilesFirst = 0;
        cfg.dispatcherOrderOption = 1;
        InstallTransferHooks(&m_hooks);
        SetTransferWaitScale(0.001);
    }

    void TearDown() override
    {
        // The sessions go first, while the hooks are still installed.
        FreeAllSessions();
        InstallTransferHooks(nullptr);
        SetTransferWaitScale(1.0);
        cfg.sessionRetries = 10;
        EventLogFixture::TearDown();
    }

    static std::unique_ptr<sib> Server(int port, int id = 0)
    {
        auto server = std::make_unique<sib>();
        strncpy(server->address, "127.0.0.1", kSibTextSize - 1);
        server->port = port;
        server->id = id;
        server->idleSeconds = 60;
        server->connectSpacing = 0;
        return server;
    }

    // Waits up to the bound for the condition; true when it held.
    template <class Condition>
    static bool WaitFor(Condition condition, int boundMs = 10000)
    {
        // A steady clock keeps the bound correct when the system time changes.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    NewsgroupNameHooks m_hooks;
};
