#pragma once
// Small pieces the download tests share: the settings every download test
// starts from, a gate between a test and a server script, and the records of
// a group's base.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "core/ProgramFlags.h"
#include "core/cfgclass.h"
#include "core/eioclass.h"
#include "download/Dispatcher.h"
#include "download/HeaderDownload.h"
#include "download/Multipart.h"
#include "download/Oig.h"
#include "interest/igclass.h"
#include "storage/MsgBase.h"
#include "transfer/SessionPool.h"

namespace dl_test {

// The program running, no connect retries beyond one try, no bandwidth
// limit, no server I/O log, idle connections kept, and the line read
// time-out given.
inline void UseDownloadTestSettings(int ioTimeoutSeconds)
{
    g_Stopping.store(false);
    g_Terminating.store(false);
    cfg.ioTimeoutSeconds = ioTimeoutSeconds;
    cfg.serverConnectTries = 1;
    cfg.lineUtilisation = 100;
    cfg.logServerIo = 0;
    cfg.idleHangUpMinutes = 10;
}

// A decoder that stores only what the article holds: no raw copies,
// thumbnails, duplicate checks or sounds.
inline void QuietDecoderSettings()
{
    cfg.storeUndecoded = 0;
    cfg.generateThumbnails = 0;
    cfg.duplicateMessageExclusion = 0;
    cfg.soundNewFile = 0;
    cfg.gleanorDuplicateChecks = 0;
}

// A one-way gate between a test and a server script, waited for with a bound.
class Gate
{
public:
    void Open()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_open = true;
        m_wake.notify_all();
    }
    bool IsOpen()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_open;
    }
    bool Wait(int seconds = 30)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_wake.wait_for(hold, std::chrono::seconds(seconds), [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_open = false;
};

// The records of the group's base with their flags, in file order.
inline std::vector<std::pair<int32_t, uint32_t>> RecordsOf(igclass* group)
{
    std::vector<std::pair<int32_t, uint32_t>> records;
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    base->MbLock("test");
    base->Rewind();
    int32_t address = 0;
    while (base->ReadNext(&address))
        records.emplace_back(address, base->GetFlags());
    base->MbUnlock();
    return records;
}

// Brings the engine to rest before a fork. The child is a copy of this
// process: it must not find this process's engine threads on its lists,
// share its connections (a reply the child leaves half read would reach this
// process), or wait for a thread it lacks (the file writer, the bases' own).
// The groups' contexts and the given ones let their idle tasks go first, so
// no task is left pointing at a session the pool frees. The header thread is
// stopped too: the child starts what it needs.
inline bool RestBeforeFork(const std::vector<Oig*>& contexts = {})
{
    bool ok = KillDispatcher(10000);
    ok = StopHeaderThread() && ok;
    StopCombineThread();
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group))
        if (Oig* context = group->GetSession())
            context->ReleaseIdleTasks();
    for (Oig* context : contexts)
        context->ReleaseIdleTasks();
    FreeAllSessions();
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group))
        group->CloseMessageBase();
    FreeAllEioBuffer();
    return ok;
}

// The killed-process tests: 20 kills from the seed VANTLE_CRASH_SEED (20261215
// by default). VANTLE_CRASH_RUNS counts the message base's crash runs (200 by
// default); the kills keep their proportion to it, a tenth, so one setting
// scales every crash stress alike.
inline int CrashRuns()
{
    const char* text = std::getenv("VANTLE_CRASH_RUNS");
    return text != nullptr && *text != '\0' ? std::max(1, std::atoi(text) / 10) : 20;
}
inline uint32_t CrashFirstSeed()
{
    const char* text = std::getenv("VANTLE_CRASH_SEED");
    return text != nullptr && *text != '\0' ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : 20261215u;
}

}  // namespace dl_test
