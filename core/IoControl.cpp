#include "core/IoControl.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "core/ManualEvent.h"
#include "core/NamedLock.h"
#include "core/NamedLockHold.h"
#include "core/ProgramFlags.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"

namespace {

// The one priority every request carries; the queue is still ordered by it so
// that a later caller with another priority slots in correctly.
constexpr int kIoPriority = 4;
// The configured limit when no configuration has been read.
constexpr int kDefaultIoLimit = 2;
// Background work waits while a record file has had a lock waiter this long.
constexpr double kBusyBaseSeconds = 8.0;
// Background work waits while more downloaded parts than this sit in memory.
constexpr int kMaxPartsInMemory = 20;

struct IoSync
{
    IoSync* next = nullptr;
    std::thread::id thread;
    bool admitted = false;
    int priority = kIoPriority;
    ManualEvent event;
    char label[kIoLabelSize] = {};
};

NamedLock g_ioLock("IoControl:IOcs");
NamedLock g_syncLock("IoControl:IOsyncCS");

// Guarded by g_ioLock.
IoSync* g_active = nullptr;
IoSync* g_waitFirst = nullptr;
IoSync* g_waitLast = nullptr;
IoStatistics g_stats = {};

// Guarded by g_syncLock.
IoSync* g_pool = nullptr;

std::atomic<unsigned> g_waitSliceMs{kIoWaitSliceMs};
std::atomic<int64_t> g_backgroundRefusals{0};
std::atomic<LockWaitSecondsFn> g_lockWaitSeconds{nullptr};
std::atomic<PartsInMemoryFn> g_partsInMemory{nullptr};

// The admission limit, setting 516; a value below 1 would stop all disk work.
int ReadIoLimit()
{
    int limit = cfg.diskOpsAdmitted;
    return limit > 0 ? limit : kDefaultIoLimit;
}

IoSync* GetIOsync()
{
    IoSync* sync = nullptr;
    {
        const NamedLockHold hold(g_syncLock, "GetIOsync");
        sync = g_pool;
        if (sync)
            g_pool = sync->next;
    }
    if (!sync)
        sync = new IoSync;
    sync->next = nullptr;
    sync->admitted = false;
    sync->event.Reset();
    return sync;
}

void FreeIOsync(IoSync* sync)
{
    const NamedLockHold hold(g_syncLock, "FreeIOsync");
    sync->next = g_pool;
    g_pool = sync;
}

void NoteActive()
{
    ++g_stats.activeNow;
    if (g_stats.activeNow > g_stats.highestActive)
        g_stats.highestActive = g_stats.activeNow;
}

// Inserts after every record of equal or higher priority: first in, first out among equals.
void Enqueue(IoSync* sync)
{
    IoSync** link = &g_waitFirst;
    while (*link && (*link)->priority >= sync->priority)
        link = &(*link)->next;
    sync->next = *link;
    *link = sync;
    if (!sync->next)
        g_waitLast = sync;
}

void Dequeue(IoSync* sync)
{
    IoSync* previous = nullptr;
    for (IoSync* p = g_waitFirst; p; previous = p, p = p->next) {
        if (p != sync)
            continue;
        if (previous)
            previous->next = p->next;
        else
            g_waitFirst = p->next;
        if (g_waitLast == p)
            g_waitLast = previous;
        p->next = nullptr;
        return;
    }
}

// Marks at most (limit - active) records at the head of the queue and wakes them.
void WakeWaiters(int limit)
{
    int slot = g_stats.activeNow;
    for (IoSync* p = g_waitFirst; p && slot < limit; p = p->next, ++slot) {
        if (p->admitted)
            continue;
        p->admitted = true;
        p->event.Set();
    }
}

}  // namespace

void IOstart(const char* label)
{
    if (!label)
        label = "";
    // The lock label names the deciding operation in the lock report.
    char lockLabel[NamedLock::kTextSize];
    CopyString(lockLabel, "IOstart:", static_cast<int>(sizeof lockLabel));
    size_t used = strlen(lockLabel);
    CopyString(lockLabel + used, label, static_cast<int>(sizeof lockLabel - used));
    NamedLockHold hold(g_ioLock, lockLabel);

    if (IsWindowThread()) {
        // The window thread must stay responsive: counted, never queued.
        ++g_stats.windowRequests;
        NoteActive();
        return;
    }

    IoSync* sync = GetIOsync();
    sync->thread = std::this_thread::get_id();
    sync->priority = kIoPriority;
    CopyString(sync->label, label, static_cast<int>(sizeof sync->label));
    ++g_stats.workerRequests;

    int limit = ReadIoLimit();
    if (g_stats.activeNow < limit) {
        // A free slot is taken at once even while others queue.
        sync->admitted = true;
    } else {
        ++g_stats.waitedRequests;
        if (++g_stats.waitingNow > g_stats.highestWaiting)
            g_stats.highestWaiting = g_stats.waitingNow;
        Enqueue(sync);
        while (!sync->admitted || g_stats.activeNow >= limit) {
            // A waiter that was marked but lost its slot to a newcomer waits for
            // the next IOend to mark it again.
            sync->admitted = false;
            hold.Release();
            sync->event.Wait(true, g_waitSliceMs.load(std::memory_order_relaxed));
            hold.Retake("Start:AfterWait");
            ++g_stats.wakeups;
        }
        Dequeue(sync);
        --g_stats.waitingNow;
    }
    sync->next = g_active;
    g_active = sync;
    NoteActive();
}

void IOend()
{
    const NamedLockHold hold(g_ioLock, "IOend");
    if (IsWindowThread()) {
        if (g_stats.activeNow > 0)
            --g_stats.activeNow;
    } else {
        std::thread::id self = std::this_thread::get_id();
        IoSync* previous = nullptr;
        IoSync* sync = g_active;
        while (sync && sync->thread != self) {
            previous = sync;
            sync = sync->next;
        }
        if (!sync) {
            // Unpaired: nothing of this thread is admitted, so nothing changes.
            return;
        }
        if (previous)
            previous->next = sync->next;
        else
            g_active = sync->next;
        if (g_stats.activeNow > 0)
            --g_stats.activeNow;
        FreeIOsync(sync);
    }
    WakeWaiters(ReadIoLimit());
}

void FreeAllIOsync()
{
    IoSync* sync = nullptr;
    {
        const NamedLockHold hold(g_syncLock, "FreeAllIOsync");
        sync = g_pool;
        g_pool = nullptr;
    }
    while (sync) {
        IoSync* next = sync->next;
        sync->event.Close();
        delete sync;
        sync = next;
    }
}

IoStatistics GetIoStatistics()
{
    IoStatistics stats;
    {
        const NamedLockHold hold(g_ioLock, "GetIoStatistics");
        stats = g_stats;
    }
    stats.backgroundRefusals = g_backgroundRefusals.load(std::memory_order_relaxed);
    return stats;
}

int GetIoActiveCount() { return GetIoStatistics().activeNow; }
int GetIoWaitingCount() { return GetIoStatistics().waitingNow; }
int64_t GetBackgroundAborts() { return g_backgroundRefusals.load(std::memory_order_relaxed); }

bool IsQuietForBackground(MsgBase* base)
{
    LockWaitSecondsFn lockWait = g_lockWaitSeconds.load(std::memory_order_acquire);
    if (base && lockWait && lockWait(base) > kBusyBaseSeconds) {
        g_backgroundRefusals.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    PartsInMemoryFn parts = g_partsInMemory.load(std::memory_order_acquire);
    if (parts && parts() > kMaxPartsInMemory) {
        g_backgroundRefusals.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    return true;
}

void SetBackgroundQuietSources(LockWaitSecondsFn lockWaitSeconds, PartsInMemoryFn partsInMemory)
{
    g_lockWaitSeconds.store(lockWaitSeconds, std::memory_order_release);
    g_partsInMemory.store(partsInMemory, std::memory_order_release);
}

void SetIoWaitSliceMs(unsigned ms) { g_waitSliceMs.store(ms ? ms : kIoWaitSliceMs, std::memory_order_relaxed); }
