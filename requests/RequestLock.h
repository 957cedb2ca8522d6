#pragma once
// The request lock: one program-wide, re-entrant lock that any thread holds
// while it reads or changes download request blocks and their lists, the rows
// of the download queue window, the combine list, the message list's download
// records and the request state of the current group's connections. Every
// take names its operation; the label of the latest take is the holder label.
//
// Two threads can reserve the next grant: the row animation thread
// (kMrbReserveRowAnimation) and the window thread (kMrbReserveWindow). While
// a reservation is set, LockMrb grants a free lock only to the thread it is
// for; other takers wait even on a free lock. A grant keeps the reservation:
// only ClearMrbFlags ends it.
//
// The window thread never waits for the lock: it reserves the next grant and
// is asked back through RequestLockHooks::PostDrainRetry at the full release.
// Work that must not block its thread can be queued with TryLockMrb: at the
// full release the releasing thread runs it, holding the lock under the
// work's own label, before any waiter gets the lock.
//
// Lock order: the dispatch lock and a group's message-base lock (MbLock) may be
// held when the request lock is taken, never the reverse; the counter lock is
// taken inside it, never around it (core/ProgramFlags.h; checked in debug
// builds). The list-view lock may be taken while the request lock is held,
// never the reverse. No hook is called and no callback runs while the lock's
// guard "mrbcs" is held.
#include <atomic>
#include <cstdint>
#include <string>

class ManualEvent;

// Reservation bits of the next grant.
constexpr uint32_t kMrbReserveRowAnimation = 1;  // the row animation thread goes first
constexpr uint32_t kMrbReserveWindow = 2;        // the window thread goes first

// Holder labels keep at most this many characters.
constexpr int kMrbLabelChars = 49;

// Work queued by TryLockMrb; runs with the lock held and must release it with
// one UnlockMrb before it returns (its release runs the next queued work).
using MrbCallbackFn = void (*)(void* user);

// Takes the lock for the operation named by label, waiting as long as it
// takes. The owner's own call nests at once (each take needs its UnlockMrb)
// and overwrites the holder label. With skipSameLabel a call that finds
// another thread holding the lock under the same label returns false at once
// without taking it. reservation bits are added before the wait. True when
// taken.
bool LockMrb(const char* label, bool skipSameLabel = false, uint32_t reservation = 0);

// Takes the lock when it is free (reservations are not looked at), waiting up
// to retries x 100 ms for a release; 0 retries never waits. On refusal the
// callback (when given) is queued to run at the next full release with the
// user pointer and the lock held under label, the reservation bits are added,
// and the answer is false.
[[nodiscard]] bool TryLockMrb(const char* label, int retries, MrbCallbackFn callback = nullptr, void* user = nullptr,
                              uint32_t reservation = 0);

// Releases one take of the calling thread. The full release runs the queued
// callbacks in order on this thread, wakes every waiter, wakes the row
// animation thread while its reservation is set (else asks the window thread
// back while its reservation is set) and lets the message list replay input
// it deferred. A call by a thread that does not own the lock changes nothing.
void UnlockMrb();

// One take of the request lock, released (one UnlockMrb) when the holder goes,
// so that no return between a take and its release leaves the lock held. A
// hold that must end before a long step or a take of a lock ordered before
// this one ends early with Release; Retake takes it again under a label. A
// hold moves, so a take can be handed to the function that releases it.
class MrbHold
{
public:
    // Holds nothing.
    MrbHold() = default;
    // As LockMrb; holds nothing when LockMrb refuses (skipSameLabel).
    explicit MrbHold(const char* label, bool skipSameLabel = false, uint32_t reservation = 0)
        : m_held(LockMrb(label, skipSameLabel, reservation))
    {}
    // As TryLockMrb; holds nothing on refusal (the callback, when given, is
    // queued as there).
    [[nodiscard]] static MrbHold TryTake(const char* label, int retries, MrbCallbackFn callback = nullptr,
                                         void* user = nullptr, uint32_t reservation = 0)
    {
        MrbHold hold;
        hold.m_held = TryLockMrb(label, retries, callback, user, reservation);
        return hold;
    }
    // Takes charge of a take the calling thread got elsewhere: the lock a
    // queued callback runs under, or LockMrbForRowAnimation's.
    [[nodiscard]] static MrbHold Adopt()
    {
        MrbHold hold;
        hold.m_held = true;
        return hold;
    }
    ~MrbHold() { Release(); }
    MrbHold(MrbHold&& other) noexcept : m_held(other.m_held) { other.m_held = false; }
    // Releases this hold's own take first.
    MrbHold& operator=(MrbHold&& other) noexcept
    {
        if (this != &other) {
            Release();
            m_held = other.m_held;
            other.m_held = false;
        }
        return *this;
    }
    MrbHold(const MrbHold&) = delete;
    MrbHold& operator=(const MrbHold&) = delete;

    bool Holds() const { return m_held; }
    explicit operator bool() const { return m_held; }

    // Ends the take now; nothing when nothing is held.
    void Release()
    {
        if (m_held) {
            m_held = false;
            UnlockMrb();
        }
    }
    // Takes the lock again after a Release, waiting, under label.
    void Retake(const char* label)
    {
        if (!m_held)
            m_held = LockMrb(label);
    }

private:
    bool m_held = false;
};

// True when the calling thread owns the lock; with mineOnly false also when
// any thread holds it.
bool HoldsMrb(bool mineOnly);
// True while any thread holds the request lock (the frame's timer and status
// bar skip their list work for the tick rather than wait for it).
bool IsRequestLockHeld();

// Adds or removes reservation bits. Removing kMrbReserveRowAnimation wakes the
// row animation thread; removing any bit lets waiters look again.
void SetMrbFlags(uint32_t bits);
void ClearMrbFlags(uint32_t bits);
uint32_t GetMrbFlags();

// The label of the latest take; empty while the lock is free.
std::string GetMrbHolderLabel();
// Threads waiting in LockMrb or in TryLockMrb's retries (for the lock report and diagnostics).
int CountMrbWaiters();

// The longest time in seconds between a full take and its full release since
// the last call, which resets it to 0 (the list's diagnostic display shows it
// as "MRB lock = %.2lf").
double TakeMrbLongestHold();

// The clock of the holding times: seconds on any steady scale. Tests step
// time with it; null restores the steady clock.
using MrbClock = double (*)();
void SetMrbClock(MrbClock clock);

// ---- Row animation thread ----------------------------------------------------
// The row animation thread records itself at its start and clears the record
// before it ends; its reservation is honoured only for the recorded thread.
void SetRowAnimationThread();
void ClearRowAnimationThread();
bool IsRowAnimationThread();
// Its wake event: set whenever its reservation is cleared and at every full
// release while the reservation is set.
ManualEvent& GetRowAnimationWakeEvent();
// The row animation thread's take for one cycle: tries with its reservation,
// waits up to 2 s on its wake event between refusals, and once it holds the
// lock (labelled "RlvBlink") clears its reservation. False, with the
// reservation cleared and nothing held, when stop or the program's stopping
// flag is raised; whoever raises stop sets the wake event.
bool LockMrbForRowAnimation(const std::atomic<bool>& stop);

// ---- Seam ----------------------------------------------------------------------
// What the lock asks of the message list above it. The list installs one
// implementation at start-up; until then a release asks nothing. Both are
// called on the releasing thread after the guard is left, with the request
// lock free (or held by a waiter that took it meanwhile).
class RequestLockHooks
{
public:
    virtual ~RequestLockHooks() = default;
    // The full release found the window thread's reservation set (and not the
    // row animation thread's): the window thread runs its group-event drain again.
    virtual void PostDrainRetry() {}
    // After every full release: the list replays input it deferred (nothing
    // off the window thread).
    virtual void ProcessPendingMessages() {}
};

// Installs hooks (null restores the defaults). The object must outlive its
// installation and every release that may still call it.
void InstallRequestLockHooks(RequestLockHooks* hooks);
