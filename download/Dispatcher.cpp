// The dispatcher's lists, queueing, pause and its thread.
#include "download/Dispatcher.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/ManualEvent.h"

#include "core/ProgramFlags.h"
#include "core/WorkerThread.h"
#include "core/cfgclass.h"
#include "download/DispatcherState.h"
#include "download/Oig.h"
#include "download/OisSession.h"
#include "download/QueueModel.h"
#include "interest/igclass.h"
#include "requests/Mrb.h"
#include "requests/RequestLock.h"
#include "transfer/SessionPool.h"
#include "transfer/sib.h"

// Keeps the queued request blocks in a master list and a pending list, and runs the thread that
// starts sessions for the pending ones. DispatcherQueueMrb links a block into both lists, gives it
// a priority byte per server and wakes the thread, whose loop repeats DispatchStep until a step
// starts no ordinary block. A step weighs focus, shown group, date and priority, and needs a
// server with room for the block it picks. The list functions without a takeLock argument take no
// lock themselves; the queueing call and the loop hold the request lock around them.
DispatcherState& Dispatch()
{
    // Built on first use, so it exists even for a caller that runs during static initialisation.
    static DispatcherState state;
    return state;
}

namespace {

void RaisePendingCount(mrb* block)
{
    // The total covers blocks with no context too; the context's own counter is changed under the
    // counter lock.
    Dispatch().pendingCount.fetch_add(1);
    if (block->context != nullptr) {
        CounterLockHold hold;
        block->context->requestsPending.fetch_add(1);
    }
}

void LowerPendingCount(mrb* block)
{
    Dispatch().pendingCount.fetch_sub(1);
    if (block->context != nullptr) {
        CounterLockHold hold;
        // The test and the subtraction share one hold, and a counter already at zero stays there
        // instead of going negative.
        if (block->context->requestsPending.load() > 0)
            block->context->requestsPending.fetch_sub(1);
    }
}

// Links block after `after` (at the head for null).
void LinkPendingAfter(mrb* block, mrb* after)
{
    DispatcherState& d = Dispatch();
    block->pendingPrev = after;
    // Read before after->pendingNext is overwritten below, or the rest of the list would be lost.
    // With A, B in the list and A as the anchor, the new block gets A before it and B behind it.
    // In an empty list it becomes both head and tail.
    block->pendingNext = after != nullptr ? after->pendingNext : d.pendingHead;
    if (block->pendingNext != nullptr)
        block->pendingNext->pendingPrev = block;
    else
        d.pendingTail = block;
    if (after != nullptr)
        after->pendingNext = block;
    else
        d.pendingHead = block;
    // The flag and the count change together here and in RemovePending, so one stay in the list is
    // counted once.
    block->inPending = 1;
    RaisePendingCount(block);
}

}  // namespace

// ---- Lists ------------------------------------------------------------------------------

void InsMasterTail(mrb* block, bool takeLock)
{
    // takeLock is false for a caller that already has the request lock, as DispatcherQueueMrb
    // does.
    const MrbHold hold = takeLock ? MrbHold("InsMasterTail") : MrbHold();
    DispatcherState& d = Dispatch();
    block->masterNext = nullptr;
    block->masterPrev = d.masterTail;
    if (d.masterTail != nullptr)
        d.masterTail->masterNext = block;
    else
        d.masterHead = block;
    d.masterTail = block;
    d.masterCount++;
}

void MasterDelink(mrb* block, bool takeLock)
{
    const MrbHold hold = takeLock ? MrbHold("MasterDelink") : MrbHold();
    DispatcherState& d = Dispatch();
    // A block alone in the list has two null links, just like an unlinked one; only the comparison
    // with the head tells them apart. A second delink therefore changes nothing, neither the count
    // nor the rows.
    const bool linked = block->masterPrev != nullptr || block->masterNext != nullptr || d.masterHead == block;
    if (linked) {
        if (block->masterPrev != nullptr)
            block->masterPrev->masterNext = block->masterNext;
        else
            d.masterHead = block->masterNext;
        if (block->masterNext != nullptr)
            block->masterNext->masterPrev = block->masterPrev;
        else
            d.masterTail = block->masterPrev;
        block->masterNext = nullptr;
        block->masterPrev = nullptr;
        if (d.masterCount > 0)
            d.masterCount--;
        QueueModelRemoveRow(block);
    }
}

// Only the row is refreshed. The block keeps its place in both lists, so a new priority does not
// move it by itself.
void MrbChange(mrb* block, bool takeLock)
{
    const MrbHold hold = takeLock ? MrbHold("mrbChange") : MrbHold();
    QueueModelRefreshRow(block);
}

void RemovePending(mrb* block)
{
    // Without this test, removing an unlinked block would set head and tail to null and lower the
    // counters for nothing.
    if (block->inPending == 0)
        return;
    DispatcherState& d = Dispatch();
    if (block->pendingPrev != nullptr)
        block->pendingPrev->pendingNext = block->pendingNext;
    else
        d.pendingHead = block->pendingNext;
    if (block->pendingNext != nullptr)
        block->pendingNext->pendingPrev = block->pendingPrev;
    else
        d.pendingTail = block->pendingPrev;
    block->pendingNext = nullptr;
    block->pendingPrev = nullptr;
    block->inPending = 0;
    LowerPendingCount(block);
}

void InsertPendingAfter(mrb* block, mrb* after)
{
    if (block->inPending != 0)
        return;
    // An anchor that has left the list has null links. Linking behind it would make the block the
    // tail while the real last block no longer leads to it, so the block goes to the head instead.
    if (after != nullptr && after->inPending == 0)
        after = nullptr;
    LinkPendingAfter(block, after);
}

void AppendPending(mrb* block)
{
    if (block->inPending != 0)
        return;
    LinkPendingAfter(block, Dispatch().pendingTail);
}

void InsertPendingByPriority(mrb* block)
{
    if (block->inPending != 0)
        return;
    DispatcherState& d = Dispatch();
    if (d.pendingHead == nullptr) {
        LinkPendingAfter(block, nullptr);
        return;
    }
    const int32_t p = block->priority;
    if (GetProgramDispatchWorld().OldestFirst()) {
        mrb* at = d.pendingTail;
        // Walks forward from the tail past blocks that are newer and no more urgent. With equal
        // priorities and dates 10, 30, 50, a block dated 40 passes 50 and stops behind 30. An
        // equal date also stops the walk, so blocks of the same date keep their queueing order.
        while (at != nullptr && at->priority <= p && at->date > block->date)
            at = at->pendingPrev;
        LinkPendingAfter(block, at);
        return;
    }
    // Low priorities belong near the end, so their place is sought from the tail, and that of
    // higher ones from the head. In a list sorted by priority both walks end behind the last block
    // of equal or higher priority: with 5, 3, 3, 1, a new 3 goes behind the second 3 and a new 2
    // goes just before the 1.
    if (p <= 2) {
        mrb* at = d.pendingTail;
        while (at != nullptr && at->priority < p)
            at = at->pendingPrev;
        LinkPendingAfter(block, at);
        return;
    }
    mrb* last = nullptr;
    for (mrb* at = d.pendingHead; at != nullptr && at->priority >= p; at = at->pendingNext)
        last = at;
    LinkPendingAfter(block, last);
}

void InsertPendingUrgent(mrb* block)
{
    // Set before the test below, so a block that is already pending is marked urgent but keeps its
    // place.
    block->urgent = 1;
    if (block->inPending != 0)
        return;
    DispatcherState& d = Dispatch();
    if (d.pendingHead == nullptr || d.pendingHead->urgent == 0) {
        LinkPendingAfter(block, nullptr);
        return;
    }
    mrb* at = d.pendingHead;
    // Stops where the next block is not urgent and the one before it has no higher priority than
    // the new block. With two urgent blocks and a normal one, all of priority 3, a new urgent 3
    // lands between the second urgent block and the normal one, so urgent blocks of equal priority
    // run in order of arrival.
    while (at->pendingNext != nullptr) {
        mrb* following = at->pendingNext;
        if (following->urgent == 0 && at->priority <= block->priority)
            break;
        at = following;
    }
    LinkPendingAfter(block, at);
}

mrb* GetPendingHead() { return Dispatch().pendingHead; }
mrb* GetMasterHead() { return Dispatch().masterHead; }
int GetMasterCount() { return Dispatch().masterCount; }

// ---- Counters -----------------------------------------------------------------------------

namespace {
std::mutex g_activeWorkLock;
}

void RaiseActiveWork()
{
    std::lock_guard<std::mutex> hold(g_activeWorkLock);
    Dispatch().activeWork.fetch_add(1);
}

void LowerActiveWork()
{
    // The counter is atomic, but the test and the subtraction are two operations. Without the lock
    // two threads could both see 1 and leave the counter at -1.
    std::lock_guard<std::mutex> hold(g_activeWorkLock);
    if (Dispatch().activeWork.load() > 0)
        Dispatch().activeWork.fetch_sub(1);
}

int GetActiveWork() { return Dispatch().activeWork.load(); }
int GetWebFetchCount() { return Dispatch().webFetches.load(); }

bool AnyDownloadPending() { return Dispatch().pendingCount.load() > 0 || Dispatch().activeWork.load() > 0; }

// Pauses nest: each one needs its own resume, and a resume without a pause is ignored.
void SetDispatchPause(bool pause)
{
    bool wake = false;
    {
        CounterLockHold hold;
        DispatcherState& d = Dispatch();
        if (pause) {
            d.pauseCount.fetch_add(1);
        } else if (d.pauseCount.load() > 0) {
            // fetch_sub returns the value before the change, so 1 means the last pause has gone.
            // After two pauses the first resume gets 2 and wakes nobody; the second gets 1 and
            // wakes the thread.
            wake = d.pauseCount.fetch_sub(1) == 1;
        }
    }
    if (wake)
        DispatcherWake();
}

// ---- Queueing and the thread -----------------------------------------------------------

namespace {

struct DispatcherThread
{
    std::mutex lock;  // the thread's start and end
    WorkerThread thread;
    ManualEvent event;
    // Tells whether the loop is active, not whether the thread object still needs a Join. It is
    // cleared under endLock, which the wait in KillDispatcher relies on.
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    std::mutex endLock;
    std::condition_variable ended;
};

// Never destroyed: a thread that outlives its stop (detached when it did not
// end in time) or a program that ends without one still waits on the event,
// and destroying a condition variable that has a waiter blocks the exit.
DispatcherThread& Thread()
{
    static DispatcherThread* t = new DispatcherThread;
    return *t;
}

void DispatcherLoop()
{
    DispatcherThread& t = Thread();
    DispatchWorld& world = GetProgramDispatchWorld();
    while (!t.stop.load() && !IsShuttingDown()) {
        if (Dispatch().pauseCount.load() == 0) {
            // Both locks are held over the whole run of steps, the dispatch lock taken first, and
            // are released before the wait so that other threads can queue blocks.
            DispatchLockHold dispatchHold;
            const MrbHold requestHold("DISPATCH1");
            // Each step starts at most one ordinary block and looks at the servers afresh, so it
            // is repeated until it reports that it started none.
            while (!t.stop.load() && DispatchStep(world)) {
            }
        }
        t.event.Wait(false, 0);
        // A wake during the pass leaves the event set, so the wait returns at once. One that falls
        // between the wait and this reset loses nothing either: its block was linked before the
        // event was set, and the next pass comes after the reset.
        t.event.Reset();
    }
    {
        // Taken so that the change cannot fall between KillDispatcher's test of running and its
        // going to sleep, where the notification would be missed.
        std::lock_guard<std::mutex> hold(t.endLock);
        t.running.store(false);
    }
    t.ended.notify_all();
}

class EngineRequestDispatch : public RequestDispatch
{
public:
    void QueueMrb(mrb* block) override { DispatcherQueueMrb(block); }
    void WakeDispatcher() override { DispatcherWake(); }
    // The leading :: picks the free function; without it the member would call itself without end.
    void SetDispatchPause(bool pause) override { ::SetDispatchPause(pause); }
    bool WithdrawDownloads(IgBase* group, Oig* context, int32_t record, bool keep, int userStop) override
    {
        return WithdrawDispatcherDownloads(group, context, record, keep, userStop);
    }
    bool IsDownloading(IgBase* group, Oig* context, int32_t record) override
    {
        return IsDispatcherDownloading(group, context, record);
    }
};

EngineRequestDispatch g_requestDispatch;

}  // namespace

void StartDispatcher()
{
    DispatcherThread& t = Thread();
    std::lock_guard<std::mutex> hold(t.lock);
    // Tested under the lock, so of several callers that found no thread running only one starts
    // it.
    if (t.running.load() || IsShuttingDown())
        return;
    // A loop that has ended leaves its thread to be joined before the object can be started again.
    t.thread.Join();
    // KillDispatcher leaves both flags raised; a new loop would end at once if stop were still
    // set.
    t.stop.store(false);
    Dispatch().stopping.store(false);
    // No block is missed by clearing a wake here, because the loop makes its first pass before it
    // waits.
    t.event.Reset();
    // Set before the start: set afterwards, it could overwrite the false of a loop that had
    // already ended, and no new thread would ever be started.
    t.running.store(true);
    if (!t.thread.Start("Dispatcher", DispatcherLoop))
        t.running.store(false);  // the next queued block tries again
}

void DispatcherWake()
{
    // A wake during a pause is dropped, not stored; SetDispatchPause sends one when the last pause
    // ends.
    if (Dispatch().pauseCount.load() > 0)
        return;
    Thread().event.Set();
}

// The caller hands the block over and must not use it afterwards: a surplus header request is
// freed here, and a queued block may be started by the thread at once.
void DispatcherQueueMrb(mrb* block)
{
    if (block == nullptr)
        return;
    MrbHold hold("LMRBRLV2");
    if (block->IsHeaderRequest() && block->context != nullptr) {
        // exchange returns the old value, so only the request that turns 0 into 1 is queued. A
        // second one for the same context reads 1 and is dropped.
        if (block->context->headerRequestPending.exchange(1) != 0) {
            hold.Release();
            FreeMrb(block);
            return;
        }
    }
    DispatcherState& d = Dispatch();
    block->serial = d.nextSerial++;
    // The hold above lasts until the row is added, so a pass cannot meet the block before its
    // servers and its place are settled.
    InsMasterTail(block, false);
    AssignServers(block);
    InsertPendingByPriority(block);
    // The row goes after the row of the block before it in the pending list,
    // so it is added once the block has its place there.
    QueueModelAddRow(block);
    // A text search needs no server. The flag lets the next step go on even when every server is
    // full.
    if (block->group != nullptr && block->group->kind == kIgTextResults)
        d.rescan.store(true);
    // Only a first look; StartDispatcher tests again under its own lock, after the request lock
    // has been released.
    const bool start = !Thread().running.load() && !IsShuttingDown();
    hold.Release();
    if (start)
        StartDispatcher();
    DispatcherWake();
}

void InstallDispatcher() { InstallRequestDispatch(&g_requestDispatch); }

// Returns true only if both the loop and the connection threads ended in time.
bool KillDispatcher(unsigned timeoutMs)
{
    bool ended = true;
    DispatcherThread& t = Thread();
    t.stop.store(true);
    // Raised before the walk over the sessions: a session that a running pass
    // links after the walk sees it and is stopped as it starts.
    Dispatch().stopping.store(true);
    // Set directly, because DispatcherWake does nothing during a pause and the loop would sleep
    // on.
    t.event.Set();
    StopAllDispatcherSessions();
    // A session still connecting has not told its connection to anyone yet:
    // every online connection is stopped, which ends its wait for the server.
    StopAllOnline();
    WakeTransferWaits();
    // One deadline serves both waits below, so together they get timeoutMs, not twice that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    {
        // Held until the thread is joined or detached, which keeps StartDispatcher from starting a
        // new one meanwhile.
        std::lock_guard<std::mutex> hold(t.lock);
        std::unique_lock<std::mutex> wait(t.endLock);
        t.ended.wait_until(wait, deadline, [&] { return !t.running.load(); });
        wait.unlock();
        if (t.thread.IsStarted()) {
            // Once running is false the loop has only its last lines left, so the join is short. A
            // loop that is still busy is detached; it can go on using the state from Thread(),
            // which is never destroyed.
            if (!t.running.load()) {
                t.thread.Join();
            } else {
                t.thread.Detach();
                ended = false;
            }
        }
    }
    // The wait stands first so that it also takes place when the dispatcher itself did not end in
    // time.
    return WaitConnectionThreads(deadline) && ended;
}

// ---- Server assignment ----------------------------------------------------------------------

namespace {

uint8_t PriorityByte(int value)
{
    // Clamped before the cast: -3 gives 0 and 300 gives 255. A bare cast would turn 256 into 0,
    // which means the server may not be used.
    if (value <= 0)
        return 0;
    return static_cast<uint8_t>(value > 255 ? 255 : value);
}

void GiveByte(mrb* block, const sib* server, int value)
{
    // The id serves both as array index and as shift count, so one outside the table is ignored,
    // as is a server that was not found.
    if (server == nullptr || server->id < 0 || server->id >= kMrbServerCount)
        return;
    const uint8_t byte = PriorityByte(value);
    block->serverPriority[server->id] = byte;
    if (byte > 0)
        block->serverMask |= 1u << server->id;
}

}  // namespace

void AssignServers(mrb* block)
{
    // Bytes from an earlier assignment are cleared, as a zero byte is what keeps ChooseMrbServer
    // from using a server.
    for (uint8_t& byte : block->serverPriority)
        byte = 0;
    const igclass* group = static_cast<const igclass*>(block->group);
    const int kind = group != nullptr ? group->kind : 0;
    switch (kind) {
    case kIgMp3Results:
    case kIgNewsgroupResults:
        for (sib* s = GetSibList(); s != nullptr; s = s->next)
            GiveByte(block, s, kind == kIgMp3Results ? s->mp3Priority : s->searchPriority);
        break;
    case kIgSubscribed: {
        const sib* server = block->requestedServer != nullptr ? block->requestedServer : FindSib(group->serverId);
        // Only one server gets a byte, so any value above zero has the same effect on the choice.
        // If that server is not found the block has no server at all.
        GiveByte(block, server, 10);
        break;
    }
    case kIgInterest:
        if (group->allServers != 0) {
            if (cfg.multiServerScan != 0) {
                for (sib* s = GetSibList(); s != nullptr; s = s->next)
                    if (s->scanPriority > 0)
                        GiveByte(block, s, s->scanPriority);
            } else {
                GiveByte(block, GetCurrentSib(), 5);
            }
        } else {
            block->serverMask = group->serverMask;
            block->maskFromGroup = 1;
            for (sib* s = GetSibList(); s != nullptr; s = s->next)
                if (s->id >= 0 && s->id < kMrbServerCount && (group->serverMask & (1u << s->id)) != 0)
                    GiveByte(block, s, s->scanPriority > 0 ? s->scanPriority : 1);
        }
        break;
    default:
        for (sib* s = GetSibList(); s != nullptr; s = s->next)
            GiveByte(block, s, s->searchPriority);
        break;
    }
}

// ---- The pass ---------------------------------------------------------------------------------

FreeServers FindFreeServers(DispatchWorld& world)
{
    FreeServers table;
    for (int id = 0; id < kMrbServerCount; id++) {
        DispatchServer s;
        if (!world.GetServer(id, &s))
            continue;
        // Both limits must leave room: with 3 of 4 connections in use but 10 of 10 online, the
        // server is not free.
        if (!s.byteLimitReached && s.connectionsInUse < s.effectiveLimit && s.onlineInUse < s.onlineLimit) {
            table.free[id] = true;
            table.any = true;
        }
    }
    return table;
}

int ChooseMrbServer(const mrb* block, const FreeServers& freeServers, DispatchWorld& world)
{
    DispatchServer servers[kMrbServerCount];
    bool considered[kMrbServerCount] = {};
    // highestAll covers the servers the block may use, highestFree only those with room. With
    // bytes 10 and 5 and the first server full they are 10 and 5, and the block waits. Two servers
    // at 10 with one of them full give 10 and 10, and the free one is taken.
    int highestAll = 0;
    int highestFree = 0;
    for (int id = 0; id < kMrbServerCount; id++) {
        const int byte = block->serverPriority[id];
        if (byte == 0 || !world.GetServer(id, &servers[id]))
            continue;
        const DispatchServer& s = servers[id];
        // A server skipped here does not count towards highestAll, so the block is not kept
        // waiting for it.
        if (s.byteLimitOn && s.byteLimitReached && (!block->IsHeaderRequest() || s.countsHeaderBytes))
            continue;
        considered[id] = true;
        highestAll = std::max(highestAll, byte);
        if (freeServers.free[id])
            highestFree = std::max(highestFree, byte);
    }
    // The block waits for its best server rather than go to a lower one.
    if (highestFree == 0 || highestFree < highestAll)
        return -1;
    int best = -1;
    for (int id = 0; id < kMrbServerCount; id++) {
        if (!considered[id] || !freeServers.free[id] || block->serverPriority[id] != highestFree)
            continue;
        if (best < 0) {
            best = id;
            continue;
        }
        // Among equals the server with fewer connections in use wins, then the one with the higher
        // online limit, then the lower id. With 2 connections each and limits of 8 and 20, the
        // second is taken.
        const DispatchServer& a = servers[id];
        const DispatchServer& b = servers[best];
        if (a.connectionsInUse < b.connectionsInUse ||
            (a.connectionsInUse == b.connectionsInUse && a.onlineLimit > b.onlineLimit))
            best = id;
    }
    return best;
}

namespace {

void StartChosen(mrb* block, int serverId, DispatchStartFn start, void* user)
{
    // A given start function replaces the real session start and also receives the -1 that stands
    // for a text search.
    if (start != nullptr) {
        start(block, serverId, user);
        return;
    }
    if (serverId < 0)
        StartGroupSession(block);
    else
        StartServerSession(block, FindSib(serverId));
}

bool IsTextSearch(const mrb* block) { return block->group != nullptr && block->group->kind == kIgTextResults; }

bool MatchesFocus(const mrb* block, int32_t record, int32_t setRecord)
{
    // Zero means that nothing is focused, so it must not match blocks whose own field is zero.
    return (record != 0 && block->rowRecord == record) || (setRecord != 0 && block->fileSetKey == setRecord);
}

}  // namespace

// Called by the loop with the dispatch and request locks held. True means one ordinary block was
// started and another step is worth trying; text searches started along the way do not make it
// true by themselves.
bool DispatchStep(DispatchWorld& world, DispatchStartFn start, void* user)
{
    DispatcherState& d = Dispatch();
    if (d.pendingHead == nullptr || world.IsPaused())
        return false;
    // Taken once per step, which is why a step starts only one block that needs a server: a second
    // start from the same table could go to a place that the first had just filled.
    const FreeServers freeServers = FindFreeServers(world);
    if (!freeServers.any && !d.rescan.load())
        return false;
    d.rescan.store(false);

    DispatchFocus focus = world.GetFocus();
    Oig* shown = focus.context;
    // The focused record counts only while its flags show it as queued or downloading.
    int32_t record = (focus.flags & (kMsgQueued | kMsgDownloading)) != 0 ? focus.record : 0;
    int32_t setRecord = focus.setRecord;
    const bool shownIsTextSearch = shown != nullptr && shown->group != nullptr && shown->group->kind == kIgTextResults;

    // The focused row's download goes first.
    if (shown != nullptr && !shownIsTextSearch && (record != 0 || setRecord != 0)) {
        mrb* found = nullptr;
        for (mrb* b = d.pendingHead; b != nullptr; b = b->pendingNext) {
            if ((record != 0 && b->context == shown && b->rowRecord == record) ||
                (setRecord != 0 && b->fileSetKey == setRecord)) {
                found = b;
                break;
            }
        }
        // Focus does not override priority: a focused block of priority 3 waits while the head has
        // 5.
        if (found != nullptr && found->inProgress.load() == 0 && found->priority >= d.pendingHead->priority) {
            const int server = ChooseMrbServer(found, freeServers, world);
            if (server >= 0) {
                StartChosen(found, server, start, user);
                return true;
            }
        }
        // The focused row could not be started, so the scan below looks for the shown group's
        // blocks without insisting on that row.
        record = 0;
        setRecord = 0;
    }

    // The shown group is preferred while its first block is as urgent as the head.
    if (shown != nullptr && world.PreferShownGroup()) {
        mrb* first = nullptr;
        for (mrb* b = d.pendingHead; b != nullptr && first == nullptr; b = b->pendingNext)
            if (b->context == shown)
                first = b;
        // With no block of the shown group pending, or its first one less urgent than the head,
        // the group gets no preference in this step.
        if (first == nullptr || first->priority < d.pendingHead->priority)
            shown = nullptr;
    } else {
        shown = nullptr;
    }
    if (shown == nullptr) {
        record = 0;
        setRecord = 0;
    }

    const bool oldest = world.OldestFirst();
    // firstCandidate is the first block that can start, topCandidate the first one of the highest
    // priority, preferred the oldest dated or the focused block, and groupCandidate the first of
    // the shown group. Each goes with the server chosen for it.
    mrb* firstCandidate = nullptr;
    mrb* topCandidate = nullptr;
    mrb* preferred = nullptr;
    mrb* groupCandidate = nullptr;
    int firstServer = -1, topServer = -1, preferredServer = -1, groupServer = -1;
    for (mrb* b = d.pendingHead; b != nullptr;) {
        // Read before a start, which may take b out of the pending list and clear its links.
        mrb* following = b->pendingNext;
        if (b->inProgress.load() != 0 || world.IsRebuilding(b->group)) {
            b = following;
            continue;
        }
        // Started in passing, without a server, and the scan goes on; so one step can start
        // several text searches.
        if (IsTextSearch(b)) {
            StartChosen(b, -1, start, user);
            b = following;
            continue;
        }
        if (oldest && b->date != 0 && preferred != nullptr && preferred->date <= b->date) {
            b = following;
            continue;
        }
        const int server = ChooseMrbServer(b, freeServers, world);
        if (server < 0) {
            b = following;
            continue;
        }
        if (firstCandidate == nullptr) {
            firstCandidate = b;
            firstServer = server;
            topCandidate = b;
            topServer = server;
        } else if (b->priority > topCandidate->priority) {
            topCandidate = b;
            topServer = server;
        }
        // In date order the scan runs on to the end of the list, since an older block may stand
        // further back. The strict comparison keeps the earlier of two blocks with the same date.
        if (oldest && b->date != 0) {
            if (preferred == nullptr || b->date < preferred->date) {
                preferred = b;
                preferredServer = server;
            }
            b = following;
            continue;
        }
        // With no group to prefer, the first undated or unsorted block that can start ends the
        // scan.
        if (shown == nullptr)
            break;
        if (b->context == shown) {
            if (groupCandidate == nullptr) {
                groupCandidate = b;
                groupServer = server;
            }
            if (record == 0 && setRecord == 0)
                break;
            if (MatchesFocus(b, record, setRecord)) {
                preferred = b;
                preferredServer = server;
                break;
            }
        }
        b = following;
    }

    mrb* chosen = nullptr;
    int chosenServer = -1;
    // Date, focus and group only decide among blocks of sufficient priority: an old block of
    // priority 1 loses to a newer one of 4, which then starts as topCandidate.
    if (preferred != nullptr && (topCandidate == nullptr || preferred->priority >= topCandidate->priority)) {
        chosen = preferred;
        chosenServer = preferredServer;
    } else if (groupCandidate != nullptr &&
               (topCandidate == nullptr || groupCandidate->priority >= topCandidate->priority)) {
        chosen = groupCandidate;
        chosenServer = groupServer;
    } else if (topCandidate != nullptr) {
        chosen = topCandidate;
        chosenServer = topServer;
    } else if (firstCandidate != nullptr) {
        chosen = firstCandidate;
        chosenServer = firstServer;
    }
    // No block can start now, so the loop goes back to waiting for a wake.
    if (chosen == nullptr)
        return false;
    StartChosen(chosen, chosenServer, start, user);
    return true;
}

int CountServerPendingFor(const sib* server)
{
    if (server == nullptr)
        return 0;
    const int online = server->GetOnlineCount();
    // Room on both limits means that no block is waiting because of this server.
    if (server->ConnectionsInUse() < server->EffectiveConnectionLimit() && online < server->maxOnline)
        return 0;
    // With 10 allowed online, 6 online and 4 sending give 0; with 3 sending the list is counted.
    if (server->GetSendCount() + online >= server->maxOnline)
        return 0;
    const MrbHold hold("DISPCHKPEND");
    int n = 0;
    for (const mrb* b = Dispatch().pendingHead; b != nullptr; b = b->pendingNext) {
        if (b->inProgress.load() != 0 || IsTextSearch(b))
            continue;
        // Each block counts for one server only, the one with its highest byte, and the lowest id
        // on a tie: bytes 5, 9, 9 count for id 1. Current load plays no part here, unlike in
        // ChooseMrbServer.
        int best = -1;
        for (int id = 0; id < kMrbServerCount; id++)
            if (b->serverPriority[id] > 0 && (best < 0 || b->serverPriority[id] > b->serverPriority[best]))
                best = id;
        if (best == server->id)
            n++;
    }
    return n;
}
