#include "requests/RequestLock.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "core/ManualEvent.h"
#include "core/NamedLock.h"
#include "core/ProgramFlags.h"
#include "core/Seam.h"
#include "core/memalloc.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Work queued by a refused TryLockMrb.
struct MrbCallback
{
    MrbCallback* next;
    MrbCallbackFn callback;
    void* user;
    char label[kMrbLabelChars + 1];
};

// TryLockMrb's retry step.
constexpr auto kRetryStep = std::chrono::milliseconds(100);
// The row animation thread looks again at least this often while refused.
constexpr unsigned kRowAnimationWaitMs = 2000;

// The one request lock. The guard "mrbcs" covers every field; the hold count,
// owner, reservation flags and waiter count are atomics as well, because
// HoldsMrb, IsRequestLockHeld and the diagnostics read them without it.
struct RequestLockState
{
    NamedLock guard{"mrbcs"};
    // Notified at every full release and whenever a reservation ends; waiters
    // look at the whole state again on each wake.
    std::condition_variable_any changed;
    std::atomic<int> holdCount{0};
    std::atomic<std::thread::id> owner{};
    std::atomic<uint32_t> flags{0};
    std::atomic<int> waiters{0};
    char label[kMrbLabelChars + 1] = {};
    double takenAt = 0;
    double longestHold = 0;
    MrbCallback* head = nullptr;
    MrbCallback* tail = nullptr;
};

RequestLockState& State()
{
    static RequestLockState state;
    return state;
}

Seam<RequestLockHooks> g_hooks;
std::atomic<MrbClock> g_clock{nullptr};
std::atomic<std::thread::id> g_rowAnimationThread{};

// Set while this thread runs queued callbacks from its full release; a release
// inside a callback then hands the lock straight to the next queued callback
// (g_handedOn) instead of running it one level deeper.
thread_local bool t_runningCallbacks = false;
thread_local MrbCallback* t_handedOn = nullptr;

double Now()
{
    MrbClock clock = g_clock.load(std::memory_order_acquire);
    if (clock != nullptr)
        return clock();
    return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count();
}

// The guard held for a scope; lock and unlock let the condition variable
// leave and take it again around a wait.
class GuardHold
{
public:
    explicit GuardHold(const char* label) : m_label(label) { lock(); }
    ~GuardHold()
    {
        if (m_held)
            unlock();
    }
    GuardHold(const GuardHold&) = delete;
    GuardHold& operator=(const GuardHold&) = delete;

    void lock()
    {
        State().guard.Lock(m_label);
        m_held = true;
    }
    void lock(const char* label)
    {
        m_label = label;
        lock();
    }
    void unlock()
    {
        m_held = false;
        State().guard.Unlock();
    }

private:
    const char* m_label;
    bool m_held = false;
};

void CopyLabel(char* out, const char* label)
{
    std::strncpy(out, label != nullptr ? label : "", kMrbLabelChars);
    out[kMrbLabelChars] = '\0';
}

bool IsCallerOwner(const RequestLockState& s)
{
    return s.holdCount.load() > 0 && s.owner.load() == std::this_thread::get_id();
}

// Under the guard: whether a LockMrb of the calling thread may take the lock now.
bool MayGrant(const RequestLockState& s)
{
    if (s.holdCount.load() != 0)
        return false;
    uint32_t flags = s.flags.load();
    return flags == 0 || ((flags & kMrbReserveRowAnimation) != 0 && IsRowAnimationThread()) ||
           ((flags & kMrbReserveWindow) != 0 && IsWindowThread());
}

// Under the guard: a full take by the calling thread.
void Grant(RequestLockState& s, const char* label)
{
    NoteLockTaken(OrderedLock::Request);
    s.holdCount.store(1);
    s.owner.store(std::this_thread::get_id());
    CopyLabel(s.label, label);
    s.takenAt = Now();
}

// Under the guard: a nested take by the owner.
void Nest(RequestLockState& s, const char* label)
{
    NoteLockTaken(OrderedLock::Request);
    s.holdCount.fetch_add(1);
    CopyLabel(s.label, label);
}

MrbCallback* PopCallback(RequestLockState& s)
{
    MrbCallback* work = s.head;
    s.head = work->next;
    if (s.head == nullptr)
        s.tail = nullptr;
    work->next = nullptr;
    return work;
}

}  // namespace

bool LockMrb(const char* label, bool skipSameLabel, uint32_t reservation)
{
    RequestLockState& s = State();
    CheckLockOrder(OrderedLock::Request);
    GuardHold guard(label);
    if (IsCallerOwner(s)) {
        Nest(s, label);
        return true;
    }
    if (skipSameLabel && s.holdCount.load() > 0) {
        char wanted[kMrbLabelChars + 1];
        CopyLabel(wanted, label);
        if (std::strcmp(wanted, s.label) == 0)
            return false;
    }
    s.flags.fetch_or(reservation);
    if (!MayGrant(s)) {
        s.waiters.fetch_add(1);
        s.changed.wait(guard, [&s] { return MayGrant(s); });
        s.waiters.fetch_sub(1);
    }
    Grant(s, label);
    return true;
}

bool TryLockMrb(const char* label, int retries, MrbCallbackFn callback, void* user, uint32_t reservation)
{
    RequestLockState& s = State();
    CheckLockOrder(OrderedLock::Request);
    GuardHold guard(label);
    if (IsCallerOwner(s)) {
        Nest(s, label);
        return true;
    }
    if (s.holdCount.load() != 0 && retries > 0) {
        // Woken by the release itself rather than sleeping out each step; the
        // whole wait stays within the callers' retries x 100 ms.
        auto deadline = SteadyClock::now() + retries * kRetryStep;
        s.waiters.fetch_add(1);
        s.changed.wait_until(guard, deadline, [&s] { return s.holdCount.load() == 0; });
        s.waiters.fetch_sub(1);
    }
    if (s.holdCount.load() == 0) {
        Grant(s, label);
        return true;
    }
    if (callback != nullptr) {
        auto* work = static_cast<MrbCallback*>(memalloc(sizeof(MrbCallback), "MrbCallback"));
        work->next = nullptr;
        work->callback = callback;
        work->user = user;
        CopyLabel(work->label, label);
        if (s.tail != nullptr)
            s.tail->next = work;
        else
            s.head = work;
        s.tail = work;
    }
    s.flags.fetch_or(reservation);
    return false;
}

void UnlockMrb()
{
    RequestLockState& s = State();
    GuardHold guard("UnlockMrb");
    if (!IsCallerOwner(s))
        return;
    NoteLockReleased(OrderedLock::Request);
    if (s.holdCount.fetch_sub(1) > 1)
        return;
    s.owner.store(std::thread::id());
    s.label[0] = '\0';
    double held = Now() - s.takenAt;
    if (held > s.longestHold)
        s.longestHold = held;

    if (t_runningCallbacks) {
        // A callback's own release: the next queued callback gets the lock at
        // once, so nobody takes it in between; the loop below calls it when
        // this callback returns and wakes the waiters after the last one.
        if (s.head != nullptr) {
            t_handedOn = PopCallback(s);
            Grant(s, t_handedOn->label);
        }
        return;
    }

    // Queued callbacks run in their order on this thread, each holding the
    // lock under its own label, before any waiter is woken.
    t_runningCallbacks = true;
    while (s.head != nullptr && s.holdCount.load() == 0) {
        MrbCallback* work = PopCallback(s);
        Grant(s, work->label);
        while (work != nullptr) {
            guard.unlock();
            work->callback(work->user);
            memfree(work);
            guard.lock("UnlockMrb2");
            work = t_handedOn;
            t_handedOn = nullptr;
        }
    }
    t_runningCallbacks = false;

    uint32_t flags = s.flags.load();
    s.changed.notify_all();
    guard.unlock();

    if ((flags & kMrbReserveRowAnimation) != 0)
        GetRowAnimationWakeEvent().Set();
    else if ((flags & kMrbReserveWindow) != 0)
        g_hooks.Get().PostDrainRetry();
    g_hooks.Get().ProcessPendingMessages();
}

bool HoldsMrb(bool mineOnly)
{
    const RequestLockState& s = State();
    if (IsCallerOwner(s))
        return true;
    return !mineOnly && s.holdCount.load() > 0;
}

bool IsRequestLockHeld() { return State().holdCount.load() > 0; }

void SetMrbFlags(uint32_t bits)
{
    RequestLockState& s = State();
    GuardHold guard("SetMrbFlags");
    s.flags.fetch_or(bits);
}

void ClearMrbFlags(uint32_t bits)
{
    RequestLockState& s = State();
    {
        GuardHold guard("ClearMrbFlags");
        s.flags.fetch_and(~bits);
        // A free lock may now be granted to a waiter the reservation held back.
        s.changed.notify_all();
    }
    if ((bits & kMrbReserveRowAnimation) != 0)
        GetRowAnimationWakeEvent().Set();
}

uint32_t GetMrbFlags() { return State().flags.load(); }

std::string GetMrbHolderLabel()
{
    RequestLockState& s = State();
    GuardHold guard("GetMrbHolderLabel");
    return std::string(s.label);
}

int CountMrbWaiters() { return State().waiters.load(); }

double TakeMrbLongestHold()
{
    RequestLockState& s = State();
    GuardHold guard("TakeMrbLongestHold");
    double longest = s.longestHold;
    s.longestHold = 0;
    return longest;
}

void SetMrbClock(MrbClock clock) { g_clock.store(clock, std::memory_order_release); }

void SetRowAnimationThread() { g_rowAnimationThread.store(std::this_thread::get_id()); }

void ClearRowAnimationThread() { g_rowAnimationThread.store(std::thread::id()); }

bool IsRowAnimationThread()
{
    std::thread::id animation = g_rowAnimationThread.load();
    return animation != std::thread::id() && animation == std::this_thread::get_id();
}

ManualEvent& GetRowAnimationWakeEvent()
{
    static ManualEvent wake;
    return wake;
}

bool LockMrbForRowAnimation(const std::atomic<bool>& stop)
{
    ManualEvent& wake = GetRowAnimationWakeEvent();
    // A set left from an earlier cycle would only cost one idle turn; a release
    // after this reset sets it again, and the refusal below is what looks.
    wake.Reset();
    for (;;) {
        if (stop.load() || g_Stopping.load()) {
            // A reservation left behind would hold every other taker back for good.
            ClearMrbFlags(kMrbReserveRowAnimation);
            return false;
        }
        if (TryLockMrb("RlvBlink", 0, nullptr, nullptr, kMrbReserveRowAnimation)) {
            ClearMrbFlags(kMrbReserveRowAnimation);
            wake.Reset();
            return true;
        }
        wake.Wait(true, kRowAnimationWaitMs);
    }
}

void InstallRequestLockHooks(RequestLockHooks* hooks) { g_hooks.Install(hooks); }
