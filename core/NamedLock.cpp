/*
 * Implements a re-entrant lock that also remembers a label for its current holder, plus a registry
 * that links all such locks for a text report. Lock first tries the mutex without blocking; only
 * when that fails and tracking is on does it queue a waiter record, block, and return the record
 * to a pool once it owns the mutex. Three levels of guard keep this consistent: the waiter lock,
 * the list lock, and each lock's own holder guard, taken in that order where they nest.
 * GetLockReport holds the first two while it walks locks and waiters.
 */
#include "core/NamedLock.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/TextUtil.h"
#include "core/memalloc.h"
#include "platform/Threads.h"

// One thread's blocked wait. The texts are copies, so a report can print them without touching a
// caller's label. While in use the record hangs in its lock's waiter list; afterwards next alone
// chains it into the free pool.
struct LockWaiter
{
    LockWaiter* next;
    LockWaiter* prev;
    NamedLock* lock;
    char holderLabel[NamedLock::kTextSize];  // the holder when the wait began
    char waitingLabel[NamedLock::kTextSize];
    char lockName[NamedLock::kTextSize];
    uint32_t holderThread;  // the holder when the wait began
    uint32_t waitingThread;
};

// The program-wide state behind all named locks. Function-local statics, so that
// named locks that are static objects themselves can be built in any order.
struct NamedLockRegistry
{
    static std::mutex& ListLock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::mutex& WaiterLock()
    {
        static std::mutex lock;
        return lock;
    }
    // Newest first; guarded by the list lock.
    static NamedLock*& First()
    {
        static NamedLock* first = nullptr;
        return first;
    }
    // Released waiter records kept for reuse; guarded by the waiter lock.
    static LockWaiter*& FreeWaiters()
    {
        static LockWaiter* free = nullptr;
        return free;
    }
    static std::atomic<bool>& Tracking()
    {
        static std::atomic<bool> on{false};
        return on;
    }

    static void Link(NamedLock* lock)
    {
        std::lock_guard<std::mutex> hold(ListLock());
        lock->m_next = First();
        if (First())
            First()->m_prev = lock;
        First() = lock;
    }

    static void Unlink(NamedLock* lock)
    {
        std::lock_guard<std::mutex> hold(ListLock());
        if (lock->m_prev)
            lock->m_prev->m_next = lock->m_next;
        else
            First() = lock->m_next;
        if (lock->m_next)
            lock->m_next->m_prev = lock->m_prev;
        lock->m_next = lock->m_prev = nullptr;
    }

    // Records that the calling thread begins to wait for lock.
    static LockWaiter* QueueWaiter(NamedLock* lock, const char* label, uint32_t thread)
    {
        LockWaiter* waiter = nullptr;
        {
            std::lock_guard<std::mutex> hold(WaiterLock());
            if ((waiter = FreeWaiters()) != nullptr)
                FreeWaiters() = waiter->next;
        }
        // Allocated outside the waiter lock, which holds nothing else.
        if (!waiter)
            waiter = static_cast<LockWaiter*>(memalloc(sizeof(LockWaiter), "LockWaiter"));
        // A reused record still carries its old texts and pool link; clearing it also leaves next
        // null, as the last record of a list needs.
        std::memset(waiter, 0, sizeof *waiter);
        waiter->lock = lock;
        CopyString(waiter->waitingLabel, label ? label : "", NamedLock::kTextSize);
        waiter->waitingThread = thread;
        // The holder may have let go since try_lock failed, so this label can be empty or already
        // belong to a later holder.
        lock->ReadHolder(waiter->holderLabel, &waiter->holderThread);

        std::lock_guard<std::mutex> hold(WaiterLock());
        // The name is copied under the waiter lock, which the report holds as it reads it.
        std::memcpy(waiter->lockName, lock->m_name, NamedLock::kTextSize);
        waiter->prev = lock->m_lastWaiter;
        if (lock->m_lastWaiter)
            lock->m_lastWaiter->next = waiter;
        else
            lock->m_firstWaiter = waiter;
        lock->m_lastWaiter = waiter;
        return waiter;
    }

    static void ReleaseWaiter(LockWaiter* waiter)
    {
        // The mutex need not wake threads in order of arrival, so the record may leave from the
        // middle of the list. The waiter lock is held throughout, so that a report never follows a
        // record into the pool.
        std::lock_guard<std::mutex> hold(WaiterLock());
        NamedLock* lock = waiter->lock;
        if (waiter->prev)
            waiter->prev->next = waiter->next;
        else
            lock->m_firstWaiter = waiter->next;
        if (waiter->next)
            waiter->next->prev = waiter->prev;
        else
            lock->m_lastWaiter = waiter->prev;
        waiter->prev = nullptr;
        waiter->next = FreeWaiters();
        FreeWaiters() = waiter;
    }
};

NamedLock::NamedLock() { NamedLockRegistry::Link(this); }

NamedLock::NamedLock(const char* name)
{
    NamedLockRegistry::Link(this);
    SetName(name);
}

NamedLock::~NamedLock() { NamedLockRegistry::Unlink(this); }

void NamedLock::SetName(const char* name)
{
    // Both locks are needed, in the report's order: QueueWaiter copies the name under the waiter
    // lock alone.
    std::lock_guard<std::mutex> waiters(NamedLockRegistry::WaiterLock());
    std::lock_guard<std::mutex> list(NamedLockRegistry::ListLock());
    CopyString(m_name, name ? name : "", kTextSize);
}

void NamedLock::SetHolder(const char* label, uint32_t thread)
{
    // Labels are short: one bounded pass copies and measures them, and a
    // release only clears the first byte. Both run on every lock and unlock.
    std::lock_guard<std::mutex> hold(m_holderGuard);
    // A null label leaves n at 0 and stores an empty text. A label of 45 characters stops at n =
    // 39, the last index, which takes the terminator.
    int n = 0;
    if (label != nullptr)
        for (; n < kTextSize - 1 && label[n] != '\0'; ++n)
            m_holderLabel[n] = label[n];
    m_holderLabel[n] = '\0';
    m_holderThread = thread;
    m_labelSet.store(n != 0, std::memory_order_release);
}

void NamedLock::ReadHolder(char* label, uint32_t* thread) const
{
    std::lock_guard<std::mutex> hold(m_holderGuard);
    std::memcpy(label, m_holderLabel, kTextSize);
    *thread = m_holderThread;
}

bool NamedLock::Lock(const char* label, bool wait)
{
    // Read once, so that the thread number and the decision to queue a record agree even if
    // tracking is switched meanwhile.
    bool tracking = NamedLockRegistry::Tracking().load(std::memory_order_relaxed);
    uint32_t thread = tracking ? GetCurrentThreadIdValue() : 0;
    if (!wait) {
        // The label test refuses the holder's own nested call; try_lock refuses
        // another thread's hold whatever its label shows. Neither waits.
        if (m_labelSet.load(std::memory_order_acquire) || !m_section.try_lock())
            return false;
    } else if (!m_section.try_lock()) {
        LockWaiter* waiter = tracking ? NamedLockRegistry::QueueWaiter(this, label, thread) : nullptr;
        m_section.lock();
        if (waiter)
            NamedLockRegistry::ReleaseWaiter(waiter);
    }
    SetHolder(label, thread);
    return true;
}

void NamedLock::Unlock()
{
    // Cleared while the mutex is still held; done after unlock, it could wipe the label the next
    // holder has just set.
    SetHolder("", 0);
    m_section.unlock();
}

bool NamedLock::IsLocked() const { return m_labelSet.load(std::memory_order_acquire); }

void SetLockTracking(bool on) { NamedLockRegistry::Tracking().store(on, std::memory_order_relaxed); }

bool GetLockTracking() { return NamedLockRegistry::Tracking().load(std::memory_order_relaxed); }

char* GetLockReport()
{
    std::string text;
    try {
        std::lock_guard<std::mutex> waiters(NamedLockRegistry::WaiterLock());
        std::lock_guard<std::mutex> list(NamedLockRegistry::ListLock());
        char line[256];
        text = " ---  Locked Threads  ---\n";
        for (NamedLock* lock = NamedLockRegistry::First(); lock; lock = lock->m_next) {
            char label[NamedLock::kTextSize];
            uint32_t thread = 0;
            lock->ReadHolder(label, &thread);
            // An idle lock gets no line; one with waiters does, even if its holder label is empty.
            if (!label[0] && !lock->m_firstWaiter)
                continue;
            std::snprintf(line, sizeof line, "%s  -->  %s,  Thread = %X\n", lock->m_name, label, thread);
            text += line;
            for (LockWaiter* waiter = lock->m_firstWaiter; waiter; waiter = waiter->next) {
                // With texts of at most 39 characters and numbers of at most 8 hex digits this
                // line takes up to 166 characters, so 256 bytes never cut it.
                std::snprintf(line, sizeof line,
                              "  >> Waiting ID = %s, Locking ID = %s, Waiting thread = %X, Locking thread = %X\n",
                              waiter->waitingLabel, waiter->holderLabel, waiter->waitingThread, waiter->holderThread);
                text += line;
            }
        }
    } catch (const std::bad_alloc&) {
        ReportOutOfMemory(text.size() * 2, "LockReport");
    }
    char* copy = static_cast<char*>(memalloc(text.size() + 1, "LockReport"));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

bool WriteLockReport(const char* path)
{
    FILE* file = std::fopen(path, "w");
    if (!file)
        return false;
    char* report = GetLockReport();
    const bool written = std::fputs(report, file) >= 0 && std::fputs("\n", file) >= 0;
    memfree(report);
    // fclose comes first so that the file is closed even after a failed write; it also reports
    // buffered data that could not be flushed.
    return std::fclose(file) == 0 && written;
}

void FreeLockWaiters()
{
    LockWaiter* list = nullptr;
    {
        // The whole chain is detached under the lock and freed after it. Records of threads still
        // waiting are not in the pool and stay untouched.
        std::lock_guard<std::mutex> hold(NamedLockRegistry::WaiterLock());
        list = NamedLockRegistry::FreeWaiters();
        NamedLockRegistry::FreeWaiters() = nullptr;
    }
    while (list) {
        LockWaiter* waiter = list;
        list = list->next;
        memfree(waiter);
    }
}
