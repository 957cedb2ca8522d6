// The two locks of a record file, queued requests of the window thread,
// reservations, flushing, safe points and the flush worker.
#include <pthread.h>

#include <cstring>
#include <mutex>

#include "core/Dates.h"
#include "core/NamedLockHold.h"
#include "core/ProgramFlags.h"
#include "core/TextUtil.h"
#include "platform/Threads.h"
#include "storage/CFio.h"
#include "storage/FioInternal.h"

namespace {
std::atomic<FioClockSource> g_clock{nullptr};

std::mutex g_longestGuard;
double g_longest = 0;
char g_longestLabel[kLockReasonSize] = {};

WorkerThread g_flushThread;
std::atomic<bool> g_flushStarted{false};

// Only queued requests exist: larger than any threshold of background work.
constexpr double kQueuedWait = 1.0e9;

// The caller's thread id, asked of the system once per thread: every lock call
// compares it, and a system call each time cost more than the record work.
// A forked child's thread has a new id, so the child forgets the cached one.
thread_local uint32_t t_threadId = 0;
std::once_flag g_forkHandler;

uint32_t CurrentThread()
{
    if (t_threadId == 0) {
        std::call_once(g_forkHandler, [] { pthread_atfork(nullptr, nullptr, [] { t_threadId = 0; }); });
        t_threadId = GetCurrentThreadIdValue();
    }
    return t_threadId;
}
}  // namespace

void SetFioClockSource(FioClockSource source) { g_clock.store(source); }

double GetFioNow()
{
    FioClockSource source = g_clock.load();
    return source != nullptr ? source() : GetLocalNow();
}

double GetLongestLockHold(char* label, int size)
{
    std::lock_guard<std::mutex> guard(g_longestGuard);
    if (label != nullptr && size > 0)
        CopyString(label, g_longestLabel, size);
    return g_longest;
}

void ResetLongestLockHold()
{
    std::lock_guard<std::mutex> guard(g_longestGuard);
    g_longest = 0;
    g_longestLabel[0] = 0;
}

void CFio::EndHold(double taken, const char* label)
{
    double held = GetFioNow() - taken;
    std::lock_guard<std::mutex> guard(g_longestGuard);
    if (held > g_longest) {
        g_longest = held;
        CopyString(g_longestLabel, label, kLockReasonSize);
    }
}

// --- Operation lock ---

bool CFio::CanEnterLocked(uint32_t me, bool queuedException) const
{
    bool opFree = m_opDepth == 0 || m_opOwner == me;
    bool dbFree = m_dbCount == 0 || m_dbOwner == me || (queuedException && m_dbOwner == kQueuedOwner);
    return opFree && dbFree;
}

void CFio::Enter(const char* label)
{
    uint32_t me = CurrentThread();
    std::unique_lock<std::mutex> lock(m_cs);
    bool counted = false;
    while (!CanEnterLocked(me, true)) {
        if (!counted) {
            if (m_waiters++ == 0)
                m_waitStart = GetFioNow();
            counted = true;
        }
        m_csChanged.wait(lock);
    }
    if (counted && --m_waiters == 0)
        m_waitStart = 0;
    if (m_opDepth++ == 0)
        BeginOp(me, label);
}

// The first operation hold of a thread. Inside the caller's own database hold
// it is not timed: that hold lasts longer and is timed when it ends, and two
// clock reads per record were a large share of a bulk insert.
void CFio::BeginOp(uint32_t me, const char* label)
{
    m_opOwner = me;
    m_opActive.store(true, std::memory_order_relaxed);
    CopyString(m_opLabel, label != nullptr ? label : "", kLockReasonSize);
    m_opTimed = m_dbCount == 0 || m_dbOwner != me;
    m_opTaken = m_opTimed ? GetFioNow() : 0;
}

bool CFio::TryEnter(const char* label)
{
    uint32_t me = CurrentThread();
    std::lock_guard<std::mutex> lock(m_cs);
    if (!CanEnterLocked(me, false))
        return false;
    if (m_opDepth++ == 0)
        BeginOp(me, label);
    return true;
}

void CFio::Leave()
{
    double taken = 0;
    char label[kLockReasonSize] = {};
    bool released = false;
    bool timed = false;
    bool stillHeld = false;
    {
        std::lock_guard<std::mutex> lock(m_cs);
        if (m_opDepth <= 0)
            return;
        if (--m_opDepth == 0) {
            taken = m_opTaken;
            timed = m_opTimed;
            if (timed)
                memcpy(label, m_opLabel, sizeof label);
            stillHeld = m_dbCount > 0 && m_dbOwner == m_opOwner;
            m_opOwner = 0;
            m_opLabel[0] = 0;
            m_opActive.store(false, std::memory_order_relaxed);
            released = true;
        }
    }
    if (!released)
        return;
    // The changes of the operation are stamped once, at its end.
    if (m_changeInOp.exchange(false))
        m_lastChange.store(GetFioNow());
    if (timed)
        EndHold(taken, label);
    // While the same thread keeps its database hold nobody else can enter, so
    // there is no one to wake; the database unlock wakes them.
    if (!stillHeld) {
        m_csChanged.notify_all();
        m_unlockEvent.Set();
    }
}

// --- Database lock ---

int CFio::Lock(const char* reason, int priority)
{
    uint32_t me = CurrentThread();
    std::unique_lock<std::mutex> lock(m_cs);
    if (m_dbCount > 0 && m_dbOwner == me) {
        if (priority < m_dbPriority)
            m_dbPriority = priority;
        return 0;
    }
    bool counted = false;
    while ((m_opDepth > 0 && m_opOwner != me) || m_dbCount > 0 || (m_reserved != 0 && m_reserved != me)) {
        if (!counted) {
            if (m_waiters++ == 0)
                m_waitStart = GetFioNow();
            counted = true;
        }
        m_csChanged.wait(lock);
    }
    if (counted && --m_waiters == 0)
        m_waitStart = 0;
    m_dbCount = 1;
    m_dbOwner = me;
    m_dbPriority = priority;
    m_dbTaken = GetFioNow();
    CopyString(m_dbReason, reason != nullptr ? reason : "", kLockReasonSize);
    return 1;
}

bool CFio::TryLock(const char* reason, int priority)
{
    uint32_t me = CurrentThread();
    std::lock_guard<std::mutex> lock(m_cs);
    if (m_dbCount > 0 && m_dbOwner == me) {
        // A nested hold of the caller's own lock, released by one more unlock.
        m_dbCount++;
        return true;
    }
    if ((m_opDepth > 0 && m_opOwner != me) || m_dbCount > 0 || (m_reserved != 0 && m_reserved != me))
        return false;
    m_dbCount = 1;
    m_dbOwner = me;
    m_dbPriority = priority;
    m_dbTaken = GetFioNow();
    CopyString(m_dbReason, reason != nullptr ? reason : "", kLockReasonSize);
    return true;
}

bool CFio::IncrementLock(const char* label)
{
    (void)label;
    std::lock_guard<std::mutex> lock(m_cs);
    if (m_dbCount <= 0 || m_dbOwner != CurrentThread())
        return false;
    m_dbCount++;
    return true;
}

bool CFio::DecrementLock()
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (m_dbCount <= 1 || m_dbOwner != CurrentThread())
        return false;
    m_dbCount--;
    return true;
}

void CFio::GrantLocked(LockRequest* request)
{
    m_dbOwner = kQueuedOwner;
    m_dbCount = 1;
    m_dbPriority = request->priority;
    m_dbTaken = GetFioNow();
    CopyString(m_dbReason, request->reason, kLockReasonSize);
}

void CFio::Unlock()
{
    LockRequest* granted = nullptr;
    double taken;
    char reason[kLockReasonSize];
    {
        std::lock_guard<std::mutex> lock(m_cs);
        if (m_dbCount == 0)
            return;
        taken = m_dbTaken;
        memcpy(reason, m_dbReason, sizeof reason);
        m_dbCount = 0;
        m_dbOwner = 0;
        m_dbReason[0] = 0;
        m_dbPriority = 4;
        // A queued request of the window thread comes before any waiting thread.
        if (m_queue != nullptr) {
            granted = m_queue;
            m_queue = granted->next;
            granted->next = nullptr;
            GrantLocked(granted);
        }
    }
    EndHold(taken, reason);
    m_csChanged.notify_all();
    m_unlockEvent.Set();
    if (granted != nullptr) {
        FrameCommands* frame = GetFrameCommands();
        if (frame != nullptr) {
            frame->PostLockGrant(std::unique_ptr<LockRequest>(granted));
        } else {
            delete granted;
            Unlock();
        }
    }
}

bool CFio::QueueLockRequest(const char* reason, int code, IgBase* group, intptr_t value, int priority)
{
    FrameCommands* frame = GetFrameCommands();
    if (frame == nullptr)
        return false;
    auto request = std::make_unique<LockRequest>();
    request->code = code;
    request->group = group;
    request->value = value;
    CopyString(request->reason, reason != nullptr ? reason : "", kLockReasonSize);
    request->priority = priority;
    request->file = this;
    {
        std::lock_guard<std::mutex> lock(m_cs);
        if (m_opDepth > 0 || m_dbCount > 0) {
            LockRequest** tail = &m_queue;
            while (*tail != nullptr)
                tail = &(*tail)->next;
            *tail = request.release();
            return true;
        }
        GrantLocked(request.get());
    }
    frame->PostLockGrant(std::move(request));
    return true;
}

void CFio::WaitForUnlock()
{
    {
        std::lock_guard<std::mutex> lock(m_cs);
        if (m_waiters++ == 0)
            m_waitStart = GetFioNow();
    }
    m_unlockEvent.Wait(true, 0);
    std::lock_guard<std::mutex> lock(m_cs);
    if (--m_waiters == 0)
        m_waitStart = 0;
}

bool CFio::IsLockOwner() const
{
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(m_cs));
    return m_dbCount > 0 && m_dbOwner == CurrentThread();
}

bool CFio::CanAccess(bool busyTest)
{
    uint32_t me = CurrentThread();
    std::lock_guard<std::mutex> lock(m_cs);
    if ((m_opDepth > 0 && m_opOwner == me) || (m_dbCount > 0 && (m_dbOwner == me || m_dbOwner == kQueuedOwner)))
        return true;
    return busyTest && (m_opDepth > 0 || m_dbCount > 0);
}

double CFio::GetLockWaitTime()
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (m_waiters > 0) {
        double waited = GetFioNow() - m_waitStart;
        return waited <= 0 ? 2 : waited;
    }
    return m_queue != nullptr ? kQueuedWait : 0;
}

void CFio::ReserveForThread(uint32_t thread)
{
    std::lock_guard<std::mutex> lock(m_cs);
    m_reserved = thread != 0 ? thread : CurrentThread();
}

void CFio::EndThreadReservation()
{
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_reserved = 0;
    }
    m_csChanged.notify_all();
    m_unlockEvent.Set();
}

bool CFio::AllowDeletes(bool on) { return m_allowDeletes.exchange(on); }

void CFio::HoldFrees(bool begin)
{
    if (begin)
        m_holdFrees.fetch_add(1);
    else if (m_holdFrees.load() > 0)
        m_holdFrees.fetch_sub(1);
}

void CFio::RequestFlush(double seconds)
{
    double due = GetFioNow() - m_flushInterval + seconds;
    if (due < m_lastFlush.load())
        m_lastFlush.store(due);
}

// --- Flushing ---

bool CFio::Flush(int mode)
{
    if (!IsOpen())
        return false;
    if (m_hooks != nullptr)
        m_hooks->BeforeSync();
    if (mode == 1) {
        if (!TryEnter("Flush1"))
            return false;
    } else {
        Enter(mode == 2 ? "Flush2" : "Flush");
    }
    // The delete worker frees each block inside its own operation lock, so
    // holding the lock here sees every record operation whole: a flush never
    // waits for the worker and never skips what was completed.
    bool ok = false;
    if (IsOpen()) {
        ok = SyncData();
        m_lastFlush.store(GetFioNow());
    }
    Leave();
    return ok;
}

bool CFio::SetSafe(bool takeLock, bool force)
{
    if (!IsOpen())
        return false;
    if ((m_flags.load() & kFioDirty) == 0 && !force)
        return Flush(1);
    if (m_hooks != nullptr)
        m_hooks->BeforeSync();
    if (takeLock) {
        if (!TryEnter("SetSafe"))
            return false;
    } else {
        Enter("SetSafe");
    }
    bool ok = IsOpen() && SafePoint();
    Leave();
    return ok;
}

// --- Flush worker ---

// One pass: a file left alone for 15 s is made safe (or, when clean, only
// flushed); a file still changing is flushed once its interval has passed, so
// it stays dirty on disk while every completed change is on disk within 5 s.
void FioFlushPass()
{
    const NamedLockHold hold(FioListLock(), "FlushThread");
    double now = GetFioNow();
    for (CFio* fio = FioListFirst(); fio != nullptr; fio = FioListNext(fio)) {
        if (!fio->IsOpen() || fio->IsRebuilding())
            continue;
        if (now - fio->m_lastChange.load() >= 15) {
            if ((fio->m_flags.load() & kFioDirty) != 0)
                fio->SetSafe(true, false);
            else
                fio->Flush(1);
        } else if (now - fio->m_lastFlush.load() >= fio->m_flushInterval && fio->m_allowDeletes.load()) {
            fio->Flush(1);
        }
    }
}

namespace {
void FlushThreadBody(WorkerThread& self, void*)
{
    while (self.Sleep(2000) && !g_Stopping.load())
        FioFlushPass();
}
}  // namespace

bool StartFlushThread()
{
    if (g_flushStarted.exchange(true))
        return true;
    if (g_flushThread.Start("FlushThread", FlushThreadBody, nullptr, nullptr, ThreadPriority::Normal))
        return true;
    g_flushStarted.store(false);
    return false;
}

void StopFlushThread()
{
    if (g_flushStarted.exchange(false))
        g_flushThread.Stop(10000);
}
