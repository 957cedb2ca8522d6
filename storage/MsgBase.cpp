// MsgBase: lifecycle, locks, the current record and its field getters.
#include "storage/MsgBase.h"

#include <cstdio>
#include <cstring>

#include "core/ConfigAccessors.h"
#include "core/IgBase.h"
#include "core/Paths.h"
#include "core/Protection.h"
#include "core/TaskStatus.h"
#include "core/TextUtil.h"
#include "core/Tio.h"
#include "core/WorkerThread.h"
#include "core/memalloc.h"
#include "storage/CFio.h"
#include "storage/IgHold.h"
#include "storage/MdBatchLoad.h"
#include "storage/MsgBaseInternal.h"
#include "storage/StorageHooks.h"

namespace {

// Forwards what the record file tells its group to the group object, the
// outbox and the maintenance status line.
class MsgBaseFioHooks final : public FioGroupHooks
{
public:
    // The group stays null until SetGroup is called, so hooks that use the group directly test it
    // first.
    explicit MsgBaseFioHooks(MsgBase* base) : m_base(base) {}
    void SetGroup(IgBase* group) { m_group = group; }

    void DeleteCancelNotification(int32_t address) override
    {
        GetStorageHooks().DeleteCancelNotification(m_group, address);
    }
    // The record file asks this before it syncs; the base syncs its deferred bodies and its answer
    // is passed back unchanged.
    bool BeforeSync() override { return m_base->SyncDeferredBodies(); }
    void CountRebuild() override
    {
        // Relaxed order is enough for a plain counter: the increment itself is atomic, and no
        // other data is published through it.
        if (m_group != nullptr)
            m_group->rebuildCount.fetch_add(1, std::memory_order_relaxed);
    }
    void EmptyDeliveryList() override
    {
        if (m_base->GetKind() == kMbKindOutbox)
            GetStorageHooks().EmptyPendingDeliveries();
    }
    void RebuildProgress(const char* text, int percent) override
    {
        TaskStatus& status = GetMaintenanceStatus();
        // A percent of 0 or less opens the bar and then still falls through to the text and
        // SetDone; a value such as 40 only moves the bar; 100 or more ends it through SetFinal and
        // skips SetDone.
        if (percent <= 0) {
            status.SetTotal(100);
            status.SetActive(7);
        }
        status.SetText(text);
        if (percent >= 100)
            status.SetFinal(text, kTaskCompleted);
        else
            status.SetDone(percent);
    }

private:
    MsgBase* m_base;
    IgBase* m_group = nullptr;
};

// Any tag of a stored list is accepted; the check is about the buffer, and a
// tag added later must not make old programs refuse the record.
constexpr int kSeg0HighestTag = 0x3FFF;

}  // namespace

// Formats a path into out and returns false when it does not fit. The size must be at least 1,
// because a failure writes the terminator to out[0].
bool MbBuildPath(char* out, int size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(out, static_cast<size_t>(size), format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs, without its terminator. With a size of
    // 10, a 9-character path fits and a 10-character one is refused. A cut path is emptied rather
    // than left, since it could name some other file.
    if (n < 0 || n >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

// The hooks are registered before any file is opened, so a rebuild that runs during open can
// already report through them.
MsgBase::MsgBase(IgBase* group) : m_group(group), m_fio(new CFio)
{
    auto* hooks = new MsgBaseFioHooks(this);
    hooks->SetGroup(group);
    m_hooks = hooks;
    m_fio->SetGroupHooks(m_hooks);
}

MsgBase::~MsgBase()
{
    // The record file holds a pointer to the hooks, so it is closed and deleted first and the
    // hooks go last.
    Destroy();
    delete m_hooks;
}

bool MsgBase::IsOpen() const { return m_open && m_fio != nullptr && m_fio->IsOpen(); }

bool MsgBase::Open(IgBase* group, int n, const char* name, const char* displayName, bool protectedOn)
{
    // An open base reports success without looking at the arguments: the earlier group, number and
    // path stay in force. Opening another file needs Close first.
    if (m_open)
        return true;
    if (m_fio == nullptr)
        return false;
    m_group = group;
    // The hooks keep their own group pointer, which must change together with m_group, and before
    // the open that may call them.
    static_cast<MsgBaseFioHooks*>(m_hooks)->SetGroup(group);
    m_groupNumber = n;
    m_protected = protectedOn;
    char path[kFioTextSize];
    // A null name falls back to "New": n = 3 gives Projects/3/New.vtl under the data folder.
    // Group, number and protection are already set at this point and stay set if the path or the
    // open fails.
    if (!MbBuildPath(path, sizeof path, "%s/Projects/%d/%s.vtl", GetDataFolder(), n, name != nullptr ? name : "New"))
        return false;
    if (!m_fio->open(group, n, path, displayName != nullptr ? displayName : path, 0))
        return false;
    m_open = true;
    return true;
}

bool MsgBase::Create(IgBase* group, int n, const char* name, const char* displayName, bool protectedOn)
{
    if (m_fio == nullptr)
        return false;
    // Unlike Open, which keeps an open file, this closes it and goes on to create the new one.
    if (m_open)
        Close();
    m_group = group;
    static_cast<MsgBaseFioHooks*>(m_hooks)->SetGroup(group);
    m_groupNumber = n;
    m_protected = protectedOn;
    char folder[kFioTextSize];
    char path[kFioTextSize];
    if (!MbBuildPath(folder, sizeof folder, "%s/Projects/%d", GetDataFolder(), n) ||
        !MbBuildPath(path, sizeof path, "%s/%s.vtl", folder, name != nullptr ? name : "New"))
        return false;
    // The folder must exist before the record file is created in it, so a failure here ends the
    // call with the base still closed.
    if (!CreatePath(folder, true))
        return false;
    if (!m_fio->create(group, n, path, displayName != nullptr ? displayName : path, 5))
        return false;
    m_open = true;
    return true;
}

void MsgBase::Close()
{
    // The remover is joined first, so no body file is still being deleted by it when the record
    // file closes. The CFio object itself is kept, so the base can be opened again.
    StopRemover();
    DropCurrent();
    if (m_open && m_fio != nullptr)
        m_fio->close(true);
    m_open = false;
}

void MsgBase::Destroy()
{
    // Every pointer is cleared after it is freed, so the destructor can run this again after an
    // explicit call. Without m_fio, Open and Create return false from then on.
    Close();
    memfree(m_seg0);
    m_seg0 = nullptr;
    delete m_outbox;
    m_outbox = nullptr;
    delete m_fio;
    m_fio = nullptr;
}

// ---- Removing the body files of deleted records -----------------------------

void MsgBase::RemoveBodiesAside(const std::vector<uint32_t>& accNums)
{
    std::vector<uint32_t> batch;
    {
        // Queueing, the test for a running thread and its start happen under one lock, so two
        // callers cannot both start a remover. A new thread blocks on this same lock until the
        // function returns.
        std::lock_guard<std::mutex> hold(m_removalLock);
        m_removals.insert(m_removals.end(), accNums.begin(), accNums.end());
        // Each start gets its own generation number. StopRemover marks the current one as stopped:
        // after generation 1 is stopped, a thread started as generation 2 keeps waiting for work,
        // because 1 >= 2 is false.
        if (m_remover.IsStarted() || m_remover.Start("MsgBaseRemover", [this, generation = ++m_removerGeneration] {
                RemoverLoop(generation);
            })) {
            m_removalWake.notify_all();
            return;
        }
        // No thread to be had: the files go on this thread.
        batch.swap(m_removals);
        // Raised in the same hold that empties the queue. Otherwise WaitBodyRemovals could see an
        // empty queue and a zero count while these files are still being deleted.
        ++m_removing;
    }
    for (uint32_t body : batch)
        RemoveBodyFile(body);
    {
        std::lock_guard<std::mutex> hold(m_removalLock);
        --m_removing;
    }
    // Wakes threads in WaitBodyRemovals, which share this condition variable with the remover.
    m_removalWake.notify_all();
}

// Takes the whole queue at a time and deletes the files with the lock released. The lock is held
// whenever the queue or the counters are touched, and again when the wait is entered.
void MsgBase::RemoverLoop(uint64_t generation)
{
    std::unique_lock<std::mutex> hold(m_removalLock);
    for (;;) {
        // The predicate is tested before sleeping and after each wake, so a notification sent
        // before the thread got here is not lost.
        m_removalWake.wait(hold,
                           [this, generation] { return !m_removals.empty() || m_stoppedGeneration >= generation; });
        // The wait ends with an empty queue only when this generation was stopped. If files are
        // queued as well, they are deleted first and the next round ends the thread.
        if (m_removals.empty())
            return;
        std::vector<uint32_t> batch;
        batch.swap(m_removals);
        ++m_removing;
        // Deleting files can be slow; without the lock, other threads can go on queueing
        // meanwhile.
        hold.unlock();
        for (uint32_t body : batch)
            RemoveBodyFile(body);
        hold.lock();
        --m_removing;
        // The remover is back at its own wait when this matters; the call is for WaitBodyRemovals,
        // whose condition may hold now.
        m_removalWake.notify_all();
    }
}

void MsgBase::WaitBodyRemovals()
{
    std::unique_lock<std::mutex> hold(m_removalLock);
    // Both tests are needed: a batch in work has already left m_removals and shows only in
    // m_removing. The caller must not hold m_removalLock, which is not recursive.
    m_removalWake.wait(hold, [this] { return m_removals.empty() && m_removing == 0; });
}

void MsgBase::StopRemover()
{
    WorkerThread remover;
    {
        std::lock_guard<std::mutex> hold(m_removalLock);
        m_stoppedGeneration = m_removerGeneration;
        // The thread object is moved out under the lock but joined after it is released: the
        // remover needs m_removalLock to finish, so joining while holding it would deadlock.
        remover = std::move(m_remover);
    }
    m_removalWake.notify_all();
    // What is queued is removed before the thread ends.
    remover.Join();
}

// ---- Locks -----------------------------------------------------------------

bool MsgBase::MbLock(const char* reason, bool notify, int priority)
{
    if (m_fio == nullptr)
        return false;
    // A nested hold (every store under the caller's own lock) only counts up:
    // one look at the owner, which IncrementLock makes itself.
    if (m_fio->IncrementLock(reason))
        return true;
    // The group is told only for an outermost lock, since a nested one has returned above.
    // MbUnlock likewise calls IgRelease only at the last level, by its own notify argument, so the
    // outermost pair should pass the same value.
    if (m_fio->Lock(reason, priority) == 1 && notify)
        IgHold("MbLock", m_group, reason);
    return true;
}

bool MsgBase::MbTryLock(const char* reason, int* outFlag, bool notify, int priority)
{
    if (outFlag != nullptr)
        *outFlag = 0;
    if (m_fio == nullptr)
        return false;
    if (m_fio->IncrementLock(reason))
        return true;
    // Fails at once instead of waiting when the lock cannot be had; a thread that already owns it
    // has returned true above.
    if (!m_fio->TryLock(reason, priority))
        return false;
    if (notify)
        IgHold("MbTryLock", m_group, reason);
    return true;
}

void MsgBase::MbUnlock(bool notify)
{
    if (m_fio == nullptr)
        return;
    // A true result means an outer hold remains, so the bodies stay queued until the last unlock.
    if (m_fio->DecrementLock())
        return;
    std::vector<uint32_t> removals;
    // The list is taken while the lock is still held, because another thread may add to
    // m_bodiesToRemove as soon as it is released. If the flush below fails, no file is removed, so
    // a record whose deletion did not reach the disk keeps its body.
    removals.swap(m_bodiesToRemove);
    m_fio->Unlock();
    // The files go once the deletions of their records are on disk.
    if (!removals.empty() && m_fio->Flush(2))
        RemoveBodiesAside(removals);
    if (notify)
        IgRelease("MbUnlock", m_group);
}

bool MsgBase::QueueLockRequest(const char* reason, int code, intptr_t value, int priority)
{
    return m_fio != nullptr && m_fio->QueueLockRequest(reason, code, m_group, value, priority);
}

bool MsgBase::IsLockOwner() const { return m_fio != nullptr && m_fio->IsLockOwner(); }

bool MsgBase::CanAccess(MsgBase* base, bool busyTest)
{
    return base != nullptr && base->m_fio != nullptr && base->m_fio->CanAccess(busyTest);
}

double MsgBase::GetLockWaitTime() { return m_fio != nullptr ? m_fio->GetLockWaitTime() : 0; }

bool MsgBase::ReserveForThread(MsgBase* base, uint32_t thread)
{
    if (base == nullptr || base->m_fio == nullptr)
        return false;
    base->m_fio->ReserveForThread(thread);
    return true;
}

bool MsgBase::EndThreadReservation(MsgBase* base)
{
    if (base == nullptr || base->m_fio == nullptr)
        return false;
    base->m_fio->EndThreadReservation();
    return true;
}

bool MsgBase::AllowDeletes(bool on) { return m_fio != nullptr && m_fio->AllowDeletes(on); }

void MsgBase::HoldFrees(bool begin)
{
    if (m_fio != nullptr)
        m_fio->HoldFrees(begin);
}

// ---- The current record ----------------------------------------------------

void MsgBase::DropCurrent()
{
    // Zero means that no record is current. The getters that take an address then answer 0 for it,
    // and the field getters find no list in m_seg0.
    m_current = 0;
    m_flags = 0;
    m_accNum = 0;
    m_mpHead = 0;
    m_partNumber = 0;
    m_partTotal = 0;
    // The buffer is owned here. A caller that wants to keep it must take it out of m_seg0 first,
    // as LoadCurrent does.
    memfree(m_seg0);
    m_seg0 = nullptr;
    m_seg0Length = 0;
    m_seg0Capacity = 0;
}

bool MsgBase::ValidateSeg0()
{
    // The list comes from disk and, in a protected base, from the cipher: a
    // damaged block or a wrong key must not send a reader past the buffer.
    return m_seg0 != nullptr && m_seg0Length > 0 &&
           TioValidate(m_seg0, kSeg0HighestTag, m_seg0Length, m_seg0Length) == kTioValid;
}

bool MsgBase::LoadCurrent(int32_t address, bool sequential, int32_t* addressOut)
{
    // A walk reads each record into the buffer of the record before.
    unsigned char* reuse = nullptr;
    int reuseSize = 0;
    // Makes a record current, either the one at address or, when sequential, the next of the walk,
    // in which case address is ignored. Whatever was current before is dropped, also when the read
    // fails.
    if (sequential && m_seg0 != nullptr && m_seg0Capacity > 0) {
        reuse = m_seg0;
        reuseSize = m_seg0Capacity;
        // Cleared so that DropCurrent does not free the buffer about to be reused. From here on
        // reuse owns it, and every way out must free it or hand it on.
        m_seg0 = nullptr;
    }
    DropCurrent();
    if (m_fio == nullptr) {
        memfree(reuse);
        return false;
    }
    // A sequential walk steps over a record whose list fails the check, so one
    // damaged record does not hide the ones after it.
    for (;;) {
        FioRecordOut out;
        out.wantSeg0 = true;
        out.seg0Buffer = reinterpret_cast<char*>(reuse);
        out.seg0BufferSize = reuseSize;
        int32_t read = 0;
        if (sequential) {
            read = m_fio->ReadSequential(&out);
        } else if (m_fio->ReadRec(address, &out)) {
            read = address;
        }
        // Zero is the end of the walk or a failed direct read. Nothing is current then, as
        // DropCurrent has already run.
        if (read == 0) {
            out.Clear();
            memfree(reuse);
            return false;
        }
        m_seg0 = reinterpret_cast<unsigned char*>(out.seg0);
        m_seg0Length = out.len0;
        // The whole buffer is the current record's to grow into (one the
        // record file allocated has 60 spare bytes after the slack).
        m_seg0Capacity = m_seg0 == reuse ? reuseSize : out.cap0 + 60;
        // The record file returned a buffer other than the one offered, so the offered one is no
        // longer needed.
        if (m_seg0 != reuse)
            memfree(reuse);
        reuse = nullptr;
        // The list now belongs to m_seg0. Both pointers are cleared so that out.Clear() cannot
        // release it.
        out.seg0 = nullptr;
        out.seg0Buffer = nullptr;
        // Must come before the check, which reads the list as plain tags. Only the list is
        // decrypted here; flags, numbers and links are used as the record file returned them.
        if (m_protected)
            CryptBuffer(m_seg0, m_seg0Length, 0);
        if (!ValidateSeg0()) {
            out.Clear();
            // The next record of the walk reads into this one's buffer.
            if (sequential && m_seg0 != nullptr && m_seg0Capacity > 0) {
                reuse = m_seg0;
                reuseSize = m_seg0Capacity;
                // Taken out of m_seg0 before DropCurrent, for the same reason as at the start of
                // the walk.
                m_seg0 = nullptr;
            }
            DropCurrent();
            if (sequential)
                continue;
            return false;
        }
        // Set only after the list passed its check, so a nonzero m_current comes with a list that
        // can be searched. The values are copied before out is cleared.
        m_current = read;
        m_flags = out.flags;
        m_accNum = out.accNum;
        m_mpHead = out.mpHead;
        m_partNumber = out.partNumber;
        m_partTotal = out.partTotal;
        out.Clear();
        if (addressOut != nullptr)
            *addressOut = read;
        return true;
    }
}

bool MsgBase::ReadRecord(int32_t address)
{
    // Tested ahead of the shortcut below, so a record marked for deletion after it was read is
    // refused too, and is no longer left as current.
    if (GetStorageHooks().CheckPendingDelete(m_group, address)) {
        if (m_current == address)
            DropCurrent();
        return false;
    }
    // Reading the current record again costs no file access, so callers such as RefindParts may
    // simply repeat the call. Address 0 is excluded because it is also the value of m_current when
    // nothing is loaded.
    if (address != 0 && address == m_current && m_seg0 != nullptr)
        return true;
    if (!LoadCurrent(address, false, nullptr))
        return false;
    if (m_kind == kMbKindOutbox) {
        // Allocated on first use, refilled on each later load and freed by Destroy. The outbox
        // branches of the getters answer from it.
        if (m_outbox == nullptr)
            m_outbox = new OutboxStatus;
        GetStorageHooks().ReadOutboxStatus(this, m_outbox);
    }
    return true;
}

bool MsgBase::GetCurrentImage(MbRecordImage* image) const
{
    if (m_current == 0 || m_seg0 == nullptr)
        return false;
    image->address = m_current;
    // The image borrows the list and does not copy it: it is valid only until another record is
    // read or the current one is dropped.
    image->seg0 = m_seg0;
    image->seg0Length = m_seg0Length;
    image->kind = m_kind;
    // Taken through GetFlags, so the image of an outbox record includes the delivery status bits
    // and not just the stored flags.
    image->flags = GetFlags();
    image->accNum = m_accNum;
    image->partNumber = m_partNumber;
    image->partTotal = m_partTotal;
    return true;
}

// Moves the walk one record on. At the end it returns false and sets the address to 0, and no
// record is current any more.
bool MsgBase::ReadNext(int32_t* address)
{
    int32_t read = 0;
    const bool ok = LoadCurrent(0, true, &read);
    if (address != nullptr)
        *address = ok ? read : 0;
    return ok;
}

void MsgBase::Rewind()
{
    if (m_fio != nullptr)
        m_fio->Rewind();
}

int64_t MsgBase::GetPosition() const { return m_fio != nullptr ? m_fio->GetPosition() : 0; }

void MsgBase::SetPosition(int64_t position)
{
    if (m_fio != nullptr)
        m_fio->SetPosition(position);
}

// ---- Field getters ---------------------------------------------------------

bool MsgBase::GetInt(int tag, int32_t* value) const
{
    *value = 0;
    // A missing tag and a missing record look the same: false, with the value at 0. Several
    // getters rely on that zero and ignore the result.
    return m_seg0 != nullptr && TioGetInt(m_seg0, tag, value) != nullptr;
}

bool MsgBase::GetDouble(int tag, double* value) const
{
    *value = 0;
    return m_seg0 != nullptr && TioGetDouble(m_seg0, tag, value) != nullptr;
}

bool MsgBase::GetString(int tag, char* out, int size) const
{
    if (out == nullptr || size < 1)
        return false;
    // Emptied before the lookup, so a caller that ignores the result still gets a valid empty
    // string when the field is missing.
    out[0] = '\0';
    return m_seg0 != nullptr && TioGetStringN(m_seg0, tag, out, size) != nullptr;
}

// With no record loaded the answer is -1, which keeps it apart from a field of length 0.
int MsgBase::GetFieldLength(int tag) const { return m_seg0 != nullptr ? TioValueLength(m_seg0, tag) : -1; }

bool MsgBase::GetSubject(char* out, int size) const { return GetString(kMbTagSubject, out, size); }
bool MsgBase::GetMessageId(char* out, int size) const { return GetString(kMbTagMessageId, out, size); }
bool MsgBase::GetReferences(char* out, int size) const { return GetString(kMbTagReferences, out, size); }
bool MsgBase::GetNewsgroupName(char* out, int size) const { return GetString(kMbTagNewsgroup, out, size); }
bool MsgBase::GetText45(char* out, int size) const { return GetString(kMbTagText45, out, size); }
bool MsgBase::GetTag23(char* out, int size) const { return GetString(kMbTagSearchText1, out, size); }
bool MsgBase::GetSubFolder(char* out, int size) const { return GetString(kMbTagSubFolder, out, size); }

bool MsgBase::GetFrom(char* out, int size) const
{
    // In an outbox with a status loaded the sender comes from the storage hooks, not from the
    // record.
    if (m_kind != kMbKindOutbox || m_outbox == nullptr)
        return GetString(kMbTagFrom, out, size);
    if (out == nullptr || size < 1)
        return false;
    const char* identity = GetStorageHooks().GetDefaultIdentityAddress();
    const char* account = GetStorageHooks().GetSendingAccountAddress();
    // The default identity is used only when the recipient count is 0 and the identity is not
    // empty. Otherwise the sending account's address is taken, or an empty string if there is
    // none.
    if (m_outbox->recipients == 0 && identity != nullptr && identity[0] != '\0')
        CopyString(out, identity, size);
    else
        CopyString(out, account != nullptr ? account : "", size);
    return true;
}

double MsgBase::GetDate() const
{
    double value = 0;
    GetDouble(kMbTagDate, &value);
    return value;
}

int32_t MsgBase::GetGroupNumber() const
{
    int32_t value = 0;
    // An outbox base answers 0 without looking at the record.
    if (m_kind != kMbKindOutbox)
        GetInt(kMbTagGroup, &value);
    return value;
}

int32_t MsgBase::GetTag25() const
{
    int32_t value = 0;
    GetInt(kMbTagSearchInteger, &value);
    return value;
}

double MsgBase::GetTag49() const
{
    double value = 0;
    // The field may be stored as a double or as an integer, and the double wins. A record with
    // only the integer 7 gives 7.0; one with neither gives 0.
    if (GetDouble(kMbTagSearchDouble, &value))
        return value;
    int32_t integer = 0;
    GetInt(kMbTagSearchInt, &integer);
    return integer;
}

int32_t MsgBase::GetTag21() const
{
    if (m_kind == kMbKindOutbox && m_outbox != nullptr)
        return m_outbox->tag21;
    int32_t value = 0;
    GetInt(kMbTagTag21, &value);
    return value;
}

int32_t MsgBase::GetTag47() const
{
    int32_t value = 0;
    if (m_kind != kMbKindOutbox)
        GetInt(kMbTagTag47, &value);
    return value;
}

int64_t MsgBase::GetArticleNumber() const
{
    int64_t value = 0;
    // The 64-bit field is preferred and the 32-bit one is the fallback, so a record that holds
    // only a 32-bit 1234 still answers 1234. With neither the result is 0.
    if (m_seg0 != nullptr && TioGetInt64(m_seg0, kMbTagArticle64, &value) != nullptr)
        return value;
    int32_t low = 0;
    GetInt(kMbTagArticle32, &low);
    return low;
}

int32_t MsgBase::GetBytes() const
{
    int32_t value = 0;
    GetInt(kMbTagBytes, &value);
    return value;
}

int32_t MsgBase::GetLines() const
{
    if (m_kind == kMbKindOutbox && m_outbox != nullptr)
        return m_outbox->lines;
    int32_t value = 0;
    GetInt(kMbTagLines, &value);
    return value;
}

int32_t MsgBase::GetTotalLines() const
{
    int32_t value = 0;
    // A record without a total of its own answers with its plain line count. A stored total of 0
    // counts as present and is returned as 0.
    if (GetInt(kMbTagTotalLines, &value))
        return value;
    GetInt(kMbTagLines, &value);
    return value;
}

uint32_t MsgBase::GetFlags() const
{
    uint32_t flags = m_flags;
    // The status can only add bits, and only those in kOutboxFlagBits; stored flags are never
    // cleared here.
    if (m_kind == kMbKindOutbox && m_outbox != nullptr)
        flags |= m_outbox->status & kOutboxFlagBits;
    return flags;
}

void MsgBase::GetPartCount(int* partNumber, int* partTotal) const
{
    if (partNumber != nullptr)
        *partNumber = m_partNumber;
    if (partTotal != nullptr)
        *partTotal = m_partTotal;
}

uint32_t MsgBase::GetAccNum(int32_t address)
{
    // Address 0 stands for the current record. Another address is looked up in the record file and
    // leaves the current record as it is.
    if (address == 0 || address == m_current)
        return m_current != 0 ? m_accNum : 0;
    return m_fio != nullptr ? m_fio->GetAccNum(address) : 0;
}

int32_t MsgBase::GetMpHead(int32_t address)
{
    // For the current record this is the chain head read along with it; other addresses go to the
    // record file.
    if (address == 0 || (address == m_current && m_seg0 != nullptr))
        return m_current != 0 ? m_mpHead : 0;
    return m_fio != nullptr ? m_fio->GetMpHead(address) : 0;
}

// Goes to the record file even for the current record, and unlike the two getters above does not
// turn 0 into the current address.
int32_t MsgBase::GetMpLink(int32_t address) { return m_fio != nullptr ? m_fio->GetMpLink(address) : 0; }

bool MsgBase::GetOutboxText(char* out, int size) const
{
    if (out == nullptr || size < 1)
        return false;
    out[0] = '\0';
    if (m_kind != kMbKindOutbox || m_outbox == nullptr)
        return false;
    const char* text = GetStorageHooks().GetOutboxEntryText(m_outbox->entry);
    CopyString(out, text != nullptr ? text : "", size);
    return true;
}

uint32_t MsgBase::GetFileFlags() const { return m_fio != nullptr ? m_fio->GetFileFlags() : 0; }

void MsgBase::SetFileFlags(uint32_t flags)
{
    if (m_fio != nullptr)
        m_fio->SetFileFlags(flags);
}

bool MsgBase::UsesSideFiles() const { return m_fio != nullptr && m_fio->UsesSideFiles(); }

uint32_t MsgBase::GetNextAccNum() const { return m_fio != nullptr ? m_fio->GetNextAccNum() : 0; }

int MsgBase::CountRecords() { return m_fio != nullptr ? m_fio->CountRecords() : 0; }

bool MsgBase::GetBodyPath(uint32_t accNum, const char* extension, char* out, int size) const
{
    // The file is named by accession number, since a record's address can change when it is moved
    // or replaced. Group 3, number 17 and extension "dat" give Projects/3/Msg/17.dat under the
    // data folder; false means the path did not fit.
    return MbBuildPath(out, size, "%s/Projects/%d/Msg/%u.%s", GetDataFolder(), m_groupNumber, accNum, extension);
}

// The answer is whether the record file was rebuilt when it was opened.
bool MsgBase::WasLeftDirty() const { return m_fio != nullptr && m_fio->WasRebuiltAtOpen(); }
