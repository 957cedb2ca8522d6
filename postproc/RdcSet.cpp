// The pending-set list, the notice queue, the decompression queue and their
// two workers.
#include "postproc/RdcSet.h"

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "core/FileNames.h"
#include "core/NamedLock.h"
#include "core/ProgramFlags.h"
#include "core/TextConvert.h"
#include "core/WorkerThread.h"
#include "core/cfgclass.h"
#include "decoding/PendingFileSets.h"
#include "postproc/PostProcessing.h"
#include "postproc/RdcJobs.h"

namespace {

// Notice kinds and flags.
constexpr int kRdmMemberEnded = 1;
// For this kind newRecord carries the set's result instead of a record, and finished owns the set
// until the notice is destroyed.
constexpr int kRdmSetFinished = 2;
constexpr uint32_t kRdmFlagWhole = 1;  // arrived whole; the size correction is valid
constexpr uint32_t kRdmFlagDeleted = 2;
// Read with kind 2 alone; a finished notice without it simply frees its set on the notice worker.
constexpr uint32_t kRdmFlagDeleteMembers = 0x20;
// A set id of 0 asks the notice worker to find the set by group and record.
constexpr uint32_t kAnySet = 0;
// Longest a worker waits before it looks at the stop flags again.
constexpr auto kStopPoll = std::chrono::milliseconds(100);
// Pause between the last member's notice and queueing the set, so notices
// still on their way for it arrive first.
constexpr auto kLastNoticeSettle = std::chrono::milliseconds(100);

// One queued notice. It can be moved but not copied, because it may own a finished set.
struct RdmEntry
{
    int kind = kRdmMemberEnded;
    uint32_t flags = 0;
    uint32_t setId = kAnySet;
    // Compared by address in ProcessRdm and not followed there, so the notice holds no reference
    // on the group.
    const IgBase* group = nullptr;
    int32_t record = 0;
    int32_t newRecord = 0;
    double sizeCorrection = 1.0;
    std::unique_ptr<RdcSet> finished;  // kind 2: the set to end
};

// A manual-reset event whose waits also end on the stop flags.
class StopAwareEvent
{
public:
    void Set()
    {
        // m_set stays true until Reset, so a Set made while no worker is waiting still ends the
        // next wait at once.
        std::lock_guard<std::mutex> hold(m_lock);
        m_set = true;
        m_changed.notify_all();
    }
    void Reset()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_set = false;
    }
    // Waits up to the poll interval; true when set.
    bool WaitBriefly()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        // The predicate absorbs spurious wakeups. After 100 ms without a Set this returns false
        // and the worker loop tests Stopping again, so a program shutdown is noticed even if
        // nobody signals the event.
        return m_changed.wait_for(hold, kStopPoll, [this] { return m_set; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_set = false;
};

// The three list locks are never held together: each take is counted per thread.
thread_local int t_listLocksHeld = 0;

// Scoped hold on one list lock. Code that needs two lists closes the first hold's block before it
// opens the next, as AppendNotice does with the pending list and the notices.
class ListLockHold
{
public:
    ListLockHold(NamedLock& lock, const char* label) : m_lock(lock)
    {
        // Tested before locking, so in builds with asserts a nested take is reported here and not
        // as a deadlock between two threads.
        assert(t_listLocksHeld == 0 && "two file-set list locks held together");
        m_lock.Lock(label, true);
        ++t_listLocksHeld;
    }
    ~ListLockHold()
    {
        --t_listLocksHeld;
        m_lock.Unlock();
    }
    ListLockHold(const ListLockHold&) = delete;
    ListLockHold& operator=(const ListLockHold&) = delete;

private:
    NamedLock& m_lock;
};

// Everything the callers and the two workers share. A set is owned by one place at a time: the
// pending list, the decompression queue, a running job or a finished notice. Moving the pointer
// hands over the right to change the set.
struct RdcState
{
    NamedLock pendingLock{"rdccs"};
    NamedLock noticeLock{"rdmcs"};
    NamedLock queueLock{"RdcDecompressCS"};
    std::list<std::unique_ptr<RdcSet>> pending;  // under "rdccs"
    std::deque<RdmEntry> notices;                // under "rdmcs"
    std::deque<std::unique_ptr<RdcSet>> queued;  // under "RdcDecompressCS"
    StopAwareEvent noticeEvent;
    StopAwareEvent queueEvent;
    std::atomic<uint32_t> nextId{0};
    // Items a worker has taken and not finished. Together with the three counts below it lets
    // AnyRdcPending answer without a list lock.
    std::atomic<int> busy{0};
    std::atomic<int> queuedNotices{0};
    std::atomic<int> waiting{0};
    std::atomic<int> running{0};
    std::atomic<bool> stop{false};
    std::mutex workersLock;  // starting and stopping the workers
    WorkerThread noticeWorker;
    WorkerThread decompressionWorker;
    // Guarded by workersLock. It stays true when a worker did not end within the timeout of
    // StopRdcWorkers.
    bool workersRunning = false;
    std::atomic<ShownGroupQuery> shownGroup{nullptr};
    std::atomic<void (*)()> wakeBackMp{nullptr};
};

RdcState& State()
{
    static RdcState* state = new RdcState;  // outlives every worker left running
    return *state;
}

// Two independent reasons to stop: the workers' own flag, which StartWorkers clears again, and the
// shutdown of the whole program, which it does not touch.
bool Stopping() { return State().stop.load(std::memory_order_acquire) || IsShuttingDown(); }

// Takes over the set and wakes the decompression worker. The caller must hold no list lock, since
// the queue lock is taken here.
void QueueDecompression(std::unique_ptr<RdcSet> set)
{
    RdcState& s = State();
    {
        ListLockHold hold(s.queueLock, "QueueDecompression");
        s.queued.push_back(std::move(set));
    }
    // Counted after the lock is released, so for a moment the queue can hold a set that waiting
    // does not include yet. FreeRdcSets relies on subtraction to stay balanced with this.
    s.waiting.fetch_add(1);
    s.queueEvent.Set();
}

// Returns false, and drops the notice, for a member notice with no valid record or when no set is
// pending. Finished notices skip both tests, because their set has already left the pending list
// and travels in the entry.
bool AppendNotice(RdmEntry entry)
{
    RdcState& s = State();
    if (entry.kind == kRdmMemberEnded) {
        if (entry.record <= 0)
            return false;
        ListLockHold hold(s.pendingLock, "QueueRdm");
        if (s.pending.empty())
            return false;
    }
    {
        ListLockHold hold(s.noticeLock, "QueueRdm");
        s.notices.push_back(std::move(entry));
        s.queuedNotices.fetch_add(1);
    }
    s.noticeEvent.Set();
    return true;
}

// Notes one member's end; the set leaves the pending list when it was the
// last (returned, for the caller to queue once every lock is released).
std::unique_ptr<RdcSet> ProcessRdm(const RdmEntry& notice)
{
    // Runs on the notice worker. Nothing is queued from here, because the pending lock is held
    // until the return.
    RdcState& s = State();
    ListLockHold hold(s.pendingLock, "ProcessRdm");
    auto found = s.pending.end();
    int index = -1;
    for (auto it = s.pending.begin(); it != s.pending.end(); ++it) {
        RdcSet& set = **it;
        // With a set id only that set matches. With kAnySet every pending set of the group is
        // tried, since a group can have several, and the search goes on until one contains the
        // record.
        if (notice.setId != kAnySet ? set.id != notice.setId : set.group.get() != notice.group)
            continue;
        index = set.FindMember(notice.record);
        // A set found by id ends the search even if it lacks the record; index is then -1 and the
        // notice is ignored below.
        if (index >= 0 || notice.setId != kAnySet) {
            found = it;
            break;
        }
    }
    if (found == s.pending.end() || index < 0)
        return nullptr;
    RdcSet& set = **found;
    // Stored before the duplicate test, so a repeated notice for a whole member still updates the
    // correction.
    if ((notice.flags & kRdmFlagWhole) != 0) {
        set.sizeCorrection = notice.sizeCorrection;
        set.sizeCorrectionKnown = true;
    }
    RdcMember& member = set.members[static_cast<size_t>(index)];
    // A member counts once. If a second notice raised endedCount again, a set of 3 members could
    // leave the list with one still downloading. A late deletion is still noted, without changing
    // the count or the whole flag.
    if ((member.flags & kRdmEnded) != 0) {
        if ((notice.flags & kRdmFlagDeleted) != 0)
            member.flags |= kRdmDeleted;
        return nullptr;  // a duplicate
    }
    member.flags |= kRdmEnded;
    if ((notice.flags & kRdmFlagWhole) != 0)
        member.flags |= kRdmWhole;
    // Deletion wins over whole: a deleted member is treated as not having arrived, which can
    // request a PAR repair below.
    if ((notice.flags & kRdmFlagDeleted) != 0) {
        member.flags &= ~kRdmWhole;
        member.flags |= kRdmDeleted;
    }
    // From here on the member is found under its new record; a later notice that names the old one
    // no longer matches it.
    if (notice.newRecord > 0 && notice.newRecord != member.record && (member.flags & kRdmReplaced) == 0) {
        member.record = notice.newRecord;
        member.flags |= kRdmReplaced;
    }
    // A missing or damaged member asks for a repair only if the set has PAR members to repair it
    // with.
    if ((member.flags & kRdmWhole) == 0 && set.parMembers > 0)
        set.parRepairWanted = true;
    // The count rises even for an open set, which then stays listed until CloseOpenSet. With 3
    // members in a closed set, the third end gives 3 < 3, which is false, so the set leaves the
    // list.
    if (++set.endedCount < set.MemberCount() || set.open)
        return nullptr;
    // Ownership is taken before the erase; otherwise erasing the list entry would destroy the set.
    std::unique_ptr<RdcSet> done = std::move(*found);
    s.pending.erase(found);
    return done;
}

// Takes the next notice; null when none waits.
bool TakeNotice(RdmEntry* out)
{
    RdcState& s = State();
    ListLockHold hold(s.noticeLock, "RdcThread2");
    if (s.notices.empty())
        return false;
    *out = std::move(s.notices.front());
    s.notices.pop_front();
    // Raised before queuedNotices drops, so the notice is included in at least one of the two
    // counts at any moment.
    s.busy.fetch_add(1);
    s.queuedNotices.fetch_sub(1);
    return true;
}

// Notices still queued for a set that left the pending list are dropped.
void ProcessPendingRdm(uint32_t setId)
{
    RdcState& s = State();
    ListLockHold hold(s.noticeLock, "ProcessPendingRdm");
    for (auto it = s.notices.begin(); it != s.notices.end();) {
        // Finished notices are kept because they own a set of their own. Notices queued with
        // kAnySet carry no id to match and are left for ProcessRdm to look up.
        if (it->kind == kRdmMemberEnded && it->setId == setId) {
            it = s.notices.erase(it);
            s.queuedNotices.fetch_sub(1);
        } else {
            ++it;
        }
    }
}

// The notice worker: member notices and finished sets, in arrival order.
void RdcThread(WorkerThread&, void*)
{
    RdcState& s = State();
    while (!Stopping()) {
        RdmEntry notice;
        if (!TakeNotice(&notice)) {
            // Resetting after the wait loses nothing: notices are pushed before Set is called, and
            // the loop looks at the queue again before it waits again.
            if (s.noticeEvent.WaitBriefly())
                s.noticeEvent.Reset();
            continue;
        }
        if (notice.kind == kRdmMemberEnded) {
            std::unique_ptr<RdcSet> complete = ProcessRdm(notice);
            if (complete) {
                // The set is already off the pending list and no lock is held, so other threads
                // can go on queueing during the pause. What arrives for this set is dropped next,
                // and then the set moves on.
                std::this_thread::sleep_for(kLastNoticeSettle);
                ProcessPendingRdm(complete->id);
                QueueDecompression(std::move(complete));
            }
        } else if (notice.finished && (notice.flags & kRdmFlagDeleteMembers) != 0) {
            // newRecord holds the job's result here, not a record.
            DeleteRdcMembers(*notice.finished, notice.newRecord);
        }
        // Lowered after the handling, by which time a completed set is already counted in waiting.
        s.busy.fetch_sub(1);
    }
}

// The next queued set, the shown group's first; null when none waits.
std::unique_ptr<RdcSet> TakeQueuedSet()
{
    RdcState& s = State();
    IgRef shown;
    // Asked before the queue lock is taken, so the callback does not run under a list lock.
    // Without a callback or a shown group the oldest set is picked.
    if (ShownGroupQuery query = s.shownGroup.load(std::memory_order_acquire))
        shown = query();
    ListLockHold hold(s.queueLock, "RdcDecompression");
    if (s.queued.empty())
        return nullptr;
    auto pick = s.queued.begin();
    for (auto it = s.queued.begin(); shown && it != s.queued.end(); ++it)
        if ((*it)->group.get() == shown.get()) {
            pick = it;
            break;
        }
    std::unique_ptr<RdcSet> set = std::move(*pick);
    s.queued.erase(pick);
    s.waiting.fetch_sub(1);
    s.running.fetch_add(1);
    s.busy.fetch_add(1);
    return set;
}

// Looks without taking, so that a set stays in the queue while downloads are paused.
bool AnyQueued()
{
    RdcState& s = State();
    ListLockHold hold(s.queueLock, "RdcDecompression2");
    return !s.queued.empty();
}

// The decompression worker: one complete set at a time, never while
// downloads are paused.
void RdcDecompression(WorkerThread&, void*)
{
    RdcState& s = State();
    while (!Stopping()) {
        if (!AnyQueued()) {
            if (s.queueEvent.WaitBriefly())
                s.queueEvent.Reset();
            continue;
        }
        // Tested between sets; this does not interrupt a job that is already running.
        if (AreDownloadsPaused()) {
            std::this_thread::sleep_for(kStopPoll);
            continue;
        }
        std::unique_ptr<RdcSet> set = TakeQueuedSet();
        // The queue may have been emptied by FreeRdcSets since AnyQueued looked.
        if (!set)
            continue;
        RunDecompression(std::move(set));
        s.running.fetch_sub(1);
        s.busy.fetch_sub(1);
    }
}

// Called for each new set; does nothing while the workers run, so they start with the first set.
void StartWorkers()
{
    RdcState& s = State();
    std::lock_guard<std::mutex> hold(s.workersLock);
    if (s.workersRunning)
        return;
    // Must come before the two starts: a worker that still saw the flag from an earlier stop would
    // leave its loop at once.
    s.stop = false;
    auto wake = [](void*) {
        State().noticeEvent.Set();
        State().queueEvent.Set();
    };
    s.noticeWorker.Start("RdcThread", RdcThread, wake, nullptr, ThreadPriority::Normal);
    s.decompressionWorker.Start("RdcDecompress", RdcDecompression, wake, nullptr, PriorityFromSetting(cfg.rarPriority));
    s.workersRunning = true;
}

// The answers the group code reaches through decoding/PendingFileSets.h.
class FileSetAnswers : public PendingFileSets
{
public:
    bool CheckRdcMessage(const IgBase* group, int32_t record) override { return IsPendingSetMember(group, record); }
    // The group code gives no set here, so kAnySet leaves the search by group and record to the
    // notice worker.
    void DeleteRdcMessage(const IgBase* group, int32_t record) override { QueueRdmDeleted(kAnySet, group, record); }
    // Reports the member as ended but not whole, with no replacement record.
    void QueueRdm(const IgBase* group, int32_t record) override { ::QueueRdm(kAnySet, false, group, record, 0, 1.0); }
    void QueueRdmResult(RdcSet* set, bool whole, const IgBase* group, int32_t record, int32_t newRecord,
                        double ratio) override
    {
        // A token that holds no id is ignored here instead of falling back to a search by group.
        const uint32_t id = RdcSetId(set);
        if (id != kAnySet)
            ::QueueRdm(id, whole, group, record, newRecord, ratio);
    }
    double GetSizeCorrection(const RdcSet* set) override { return ::GetSizeCorrection(RdcSetId(set)); }
    void WakeBackMP() override
    {
        if (void (*wake)() = State().wakeBackMp.load(std::memory_order_acquire))
            wake();
    }
};

}  // namespace

// ---- The set ------------------------------------------------------------------------

void RdcSet::SetSubfolder(const char* text)
{
    // The helpers below edit the text in place, so they get a local copy. Null becomes an empty
    // subfolder, and text too long for the buffer is cut.
    char copy[kPathSize];
    std::snprintf(copy, sizeof copy, "%s", text != nullptr ? text : "");
    TrimWhite(copy);
    LimitFolderPath(copy);
    subfolder = copy;
}

// Returns the first match, or -1. The index is valid only while the member list is unchanged, so
// callers use it under the same lock.
int RdcSet::FindMember(int32_t record) const
{
    for (size_t i = 0; i < members.size(); ++i)
        if (members[i].record == record)
            return static_cast<int>(i);
    return -1;
}

// The pointer is just a carrier for the id, so id 7 becomes address 7; it must never be
// dereferenced. Callers can keep a token after the set is gone, because lookups by id then simply
// find nothing.
RdcSet* RdcSetToken(uint32_t id) { return reinterpret_cast<RdcSet*>(static_cast<uintptr_t>(id)); }

// Reverses RdcSetToken. Null gives 0, which is kAnySet, and so does a value too large for 32 bits.
uint32_t RdcSetId(const RdcSet* token)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(token);
    return value <= UINT32_MAX ? static_cast<uint32_t>(value) : kAnySet;
}

// ---- Calls ----------------------------------------------------------------------------

RdcSet* StartRdc(std::unique_ptr<RdcSet> set)
{
    if (!set)
        return nullptr;
    RdcState& s = State();
    StartWorkers();
    // Ids start at 1, because 0 means kAnySet.
    set->id = s.nextId.fetch_add(1) + 1;
    // Made before the set is moved away: once it is in a list, a worker may take it and free it.
    RdcSet* token = RdcSetToken(set->id);
    // A closed set whose members have all ended goes straight to the decompression queue. No
    // further notice would come to move it off the pending list.
    if (!set->open && set->endedCount >= set->MemberCount()) {
        QueueDecompression(std::move(set));
    } else {
        ListLockHold hold(s.pendingLock, "StartRdc");
        s.pending.push_back(std::move(set));
    }
    return token;
}

// Returns false when the set has been closed or has left the pending list; the record then belongs
// to no set.
bool AddOpenSetMember(RdcSet* token, int32_t record)
{
    const uint32_t id = RdcSetId(token);
    RdcState& s = State();
    ListLockHold hold(s.pendingLock, "AddOpenSetMember");
    for (const auto& set : s.pending) {
        if (set->id == id && set->open) {
            set->AddMember(record);
            return true;
        }
    }
    return false;
}

void DropOpenSetMember(RdcSet* token, int32_t record)
{
    const uint32_t id = RdcSetId(token);
    RdcState& s = State();
    ListLockHold hold(s.pendingLock, "DropOpenSetMember");
    for (const auto& set : s.pending) {
        if (set->id != id || !set->open)
            continue;
        const int index = set->FindMember(record);
        if (index < 0)
            return;
        // An ended member was counted, so the count must go down with it. With 3 members and 2
        // ended, dropping an ended one leaves 1 of 2; without this the set would close at 2 of 2
        // with a member still to come.
        if ((set->members[static_cast<size_t>(index)].flags & kRdmEnded) != 0)
            --set->endedCount;
        set->members.erase(set->members.begin() + index);
        return;
    }
}

void CloseOpenSet(RdcSet* token, const std::string& name)
{
    const uint32_t id = RdcSetId(token);
    RdcState& s = State();
    // Declared outside the lock's block, so a set without members is destroyed after the lock is
    // released.
    std::unique_ptr<RdcSet> done;
    {
        ListLockHold hold(s.pendingLock, "CloseOpenSet");
        for (auto it = s.pending.begin(); it != s.pending.end(); ++it) {
            RdcSet& set = **it;
            if (set.id != id || !set.open)
                continue;
            set.open = false;
            set.name = name;
            // If members are still on their way, the set stays listed and ProcessRdm completes it
            // at the last one's notice. An empty set passes as 0 >= 0 and is removed.
            if (set.endedCount >= set.MemberCount()) {
                done = std::move(*it);
                s.pending.erase(it);
            }
            break;
        }
    }
    // Queued once no lock is held; a set that no member joined is no job.
    if (done != nullptr && done->MemberCount() > 0)
        QueueDecompression(std::move(done));
}

bool QueueRdm(uint32_t setId, bool whole, const IgBase* group, int32_t record, int32_t newRecord, double sizeCorrection)
{
    RdmEntry entry;
    entry.setId = setId;
    entry.flags = whole ? kRdmFlagWhole : 0;
    entry.group = group;
    entry.record = record;
    entry.newRecord = newRecord;
    entry.sizeCorrection = sizeCorrection;
    return AppendNotice(std::move(entry));
}

bool QueueRdmDeleted(uint32_t setId, const IgBase* group, int32_t record)
{
    RdmEntry entry;
    entry.setId = setId;
    entry.flags = kRdmFlagDeleted;
    entry.group = group;
    entry.record = record;
    return AppendNotice(std::move(entry));
}

// Hands a processed set to the notice worker, which deletes the members if asked and then frees
// the set.
void QueueFinishRdm(std::unique_ptr<RdcSet> set, int32_t result, bool deleteMembers)
{
    RdmEntry entry;
    entry.kind = kRdmSetFinished;
    entry.flags = deleteMembers ? kRdmFlagDeleteMembers : 0;
    entry.newRecord = result;
    entry.finished = std::move(set);
    AppendNotice(std::move(entry));
}

bool IsPendingSetMember(const IgBase* group, int32_t record)
{
    RdcState& s = State();
    ListLockHold hold(s.pendingLock, "CheckRdcMessage");
    for (const auto& set : s.pending) {
        if (set->group.get() != group)
            continue;
        // A record of 0 or less asks whether the group has any pending set at all.
        if (record <= 0 || set->FindMember(record) >= 0)
            return true;
    }
    return false;
}

RdcSet* PendingSetToken(const IgBase* group, int32_t record)
{
    if (record <= 0)
        return nullptr;
    RdcState& s = State();
    ListLockHold hold(s.pendingLock, "PendingSetToken");
    for (const auto& set : s.pending)
        if (set->group.get() == group && set->FindMember(record) >= 0)
            return RdcSetToken(set->id);
    return nullptr;
}

// Falls back to 1.0, which changes nothing when used as a factor, if the set is unknown, has left
// the list or has had no whole member yet.
double GetSizeCorrection(uint32_t setId)
{
    if (setId == kAnySet)
        return 1.0;
    RdcState& s = State();
    ListLockHold hold(s.pendingLock, "GetSizeCorrection");
    for (const auto& set : s.pending)
        if (set->id == setId)
            return set->sizeCorrectionKnown ? set->sizeCorrection : 1.0;
    return 1.0;
}

// Sets that still wait for members are not counted, so this can be false while the pending list is
// not empty.
bool AnyRdcPending()
{
    const RdcState& s = State();
    return s.busy.load() > 0 || s.queuedNotices.load() > 0 || s.waiting.load() > 0 || s.running.load() > 0;
}

// Starts a set from a single file that is already on disk. A path whose extension yields no volume
// number is ignored.
void AddSplitFileSet(igclass* group, int32_t record, const char* path, bool deleteMembers)
{
    char ext[64];
    FileSetExtension(path, ext, sizeof ext, false);
    const int volume = RarVolumeNumber(ext);
    if (volume < 0)
        return;
    auto set = std::make_unique<RdcSet>();
    set->group = IgRef::Hold(group);
    set->name = path;
    // Entered as ended and whole, with endedCount at 1 to match, so that StartRdc need not wait
    // for a notice.
    set->AddMember(record, kRdmEnded | kRdmWhole);
    set->endedCount = 1;
    set->dataMembers = 1;
    set->highestVolume = volume;
    set->joinedRecord = record;
    set->deleteMembers = deleteMembers;
    StartRdc(std::move(set));
}

// Writes the pending sets as text, replacing an existing file. Sets already queued or running have
// left the list and do not appear.
void ReportRarStatus(const char* path)
{
    FILE* out = std::fopen(path, "w");
    if (out == nullptr)
        return;
    RdcState& s = State();
    // Held until the file is closed, so the sets cannot change while printed; notices and new sets
    // wait for that time.
    ListLockHold hold(s.pendingLock, "ReportRarStatus");
    if (s.pending.empty())
        std::fputs("There are no pending combine operations.\n", out);
    for (const auto& set : s.pending) {
        std::fprintf(out, "\n---------------------------------------\n");
        std::fprintf(out, "File = %s\n", set->name.c_str());
        std::fprintf(out, "Group = %s\n", set->group ? set->group->name : "");
        std::fprintf(out, "Num rdd = %d\n", set->MemberCount());
        std::fprintf(out, "Num rar = %d\n", set->dataMembers);
        std::fprintf(out, "Num par = %d\n", set->parMembers);
        std::fprintf(out, "Num finished = %d\n", set->endedCount);
        std::fprintf(out, "Split file = %d\n", set->splitSet ? 1 : 0);
        std::fprintf(out, "TS file = %d\n", set->tsSet ? 1 : 0);
        std::fprintf(out, "Action = %X\n", set->action);
        std::fprintf(out, "Do PAR recovery = %d\n", set->parRepairWanted ? 1 : 0);
        std::fprintf(out, "Combine parts = %d\n", set->join ? 1 : 0);
        std::fprintf(out, "Del parts = %d\n", set->deleteMembers ? 1 : 0);
        std::fprintf(out, "First ID = %d\n", set->firstRecord);
        std::fprintf(out, "Highest RAR part = %d\n", set->highestVolume);
        std::fprintf(out, "Highest PAR part = %d\n", set->highestPar);
        std::fprintf(out, "  -- Parts --\n");
        for (size_t i = 0; i < set->members.size(); ++i) {
            const RdcMember& m = set->members[i];
            std::fprintf(out, "%4d: %8d Fin=%d, OK=%d, Del=%d\n", static_cast<int>(i), m.record,
                         (m.flags & kRdmEnded) != 0, (m.flags & kRdmWhole) != 0, (m.flags & kRdmDeleted) != 0);
        }
        std::fprintf(out, "  -- RDM history -- \n");
    }
    std::fclose(out);
}

// ---- Start-up and shutdown ------------------------------------------------------------

void InstallFileSetPostProcessing(ShownGroupQuery shownGroup, void (*wakeBackMp)())
{
    // Static, because its address is handed out and used after this function returns.
    static FileSetAnswers answers;
    // Both callbacks are stored before the answers are installed, so a call arriving through them
    // finds the callbacks in place.
    State().shownGroup.store(shownGroup, std::memory_order_release);
    State().wakeBackMp.store(wakeBackMp, std::memory_order_release);
    InstallPendingFileSets(&answers);
}

bool IsRdcStopping() { return Stopping(); }

// Returns true when no worker is left running. The workers are waited for one after the other,
// each with the full timeout.
bool StopRdcWorkers(unsigned timeoutMs)
{
    RdcState& s = State();
    std::lock_guard<std::mutex> hold(s.workersLock);
    if (!s.workersRunning)
        return true;
    s.stop = true;
    // Both events are set before the first wait, so the second worker can already be winding down
    // meanwhile.
    s.noticeEvent.Set();
    s.queueEvent.Set();
    const bool noticeEnded = s.noticeWorker.Stop(timeoutMs);
    const bool decompressionEnded = s.decompressionWorker.Stop(timeoutMs);
    // If either worker is still going this stays true, so StartWorkers does not start a second
    // pair and a later call can try the stop again.
    s.workersRunning = !(noticeEnded && decompressionEnded);
    return noticeEnded && decompressionEnded;
}

// Drops everything listed or queued, one lock at a time. A set that a worker has already taken is
// not affected.
void FreeRdcSets()
{
    RdcState& s = State();
    {
        ListLockHold hold(s.pendingLock, "FreeRdcSets");
        s.pending.clear();
    }
    {
        ListLockHold hold(s.noticeLock, "FreeRdcSets");
        s.queuedNotices.fetch_sub(static_cast<int>(s.notices.size()));
        s.notices.clear();
    }
    ListLockHold hold(s.queueLock, "FreeRdcSets");
    // Subtracted, not set to 0: QueueDecompression may have pushed a set it has not counted yet.
    // The count then goes to -1 and returns to 0 with its add, where a stored 0 would end at 1.
    s.waiting.fetch_sub(static_cast<int>(s.queued.size()));
    s.queued.clear();
}
