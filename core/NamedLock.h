#pragma once
// NamedLock: the program's lock for shared lists, pools and files. A re-entrant
// mutex with a fixed name, the label of the operation holding it and, while
// owner tracking is on, its holder thread and waiters, so that the lock report
// can show who holds what and who waits.
//
// Lock order: the list lock and the waiter lock behind all named locks are
// innermost (the report takes the waiter lock, then the list lock); each lock's
// holder guard is a leaf taken for a few byte copies.
#include <atomic>
#include <cstdint>
#include <mutex>

struct LockWaiter;

class NamedLock
{
public:
    static constexpr int kTextSize = 40;  // names and labels keep at most 39 characters

    NamedLock();
    explicit NamedLock(const char* name);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    void SetName(const char* name);
    const char* GetName() const { return m_name; }

    // Takes the lock for the operation named by label. With wait false the call
    // never blocks: it returns false while any label is set (also on the holder's
    // own thread) or while another thread holds the lock.
    bool Lock(const char* label, bool wait = true);
    void Unlock();
    // True while a holder label is set; a hint, not a guarantee.
    bool IsLocked() const;

private:
    friend char* GetLockReport();
    friend struct NamedLockRegistry;

    void SetHolder(const char* label, uint32_t thread);
    void ReadHolder(char* label, uint32_t* thread) const;

    // Links in the list of all named locks: guarded by the list lock.
    NamedLock* m_next = nullptr;
    NamedLock* m_prev = nullptr;
    std::recursive_mutex m_section;
    // Written by SetName under the list lock, which the report holds while reading it.
    char m_name[kTextSize] = {};
    // The holder fields are written by the holder and read by the report and by
    // waiters from other threads, so they are copied under a guard of their own;
    // m_labelSet mirrors "label not empty" for the lock-free tests.
    mutable std::mutex m_holderGuard;
    char m_holderLabel[kTextSize] = {};
    uint32_t m_holderThread = 0;
    std::atomic<bool> m_labelSet{false};
    // Waiters in order of arrival: guarded by the waiter lock.
    LockWaiter* m_firstWaiter = nullptr;
    LockWaiter* m_lastWaiter = nullptr;
};

// Switches owner tracking (holder threads and waiter records) for all locks.
void SetLockTracking(bool on);
bool GetLockTracking();
// The lock report as a new text; the caller frees it with memfree.
char* GetLockReport();
// Writes the report and a line feed to path; nothing is written when the file
// cannot be created. False when the file could not be created or written
// (errno tells why).
bool WriteLockReport(const char* path);
// Releases every pooled waiter record; called once at shutdown.
void FreeLockWaiters();
