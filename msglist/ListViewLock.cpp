/*
 * Gives the list view one owning thread at a time, with the owner's id kept beside the lock. A
 * take compares that id first, so a thread that already owns the lock gets false instead of
 * waiting for itself. The counter lock covers the counts, label and owner changes, but is let go
 * before the wait for the list lock.
 */
#include "msglist/ListViewLock.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/NamedLock.h"
#include "core/ProgramFlags.h"

namespace {

constexpr int kLabelChars = 49;

struct ListViewLockState
{
    NamedLock lock{"mddlcs"};
    // Hold count, users and the label change under the counter lock; owner is
    // atomic as well because HoldsRowListView reads it without a lock.
    int holdCount = 0;
    int users = 0;
    std::atomic<std::thread::id> owner{};
    char label[kLabelChars + 1] = {};
};

ListViewLockState& State()
{
    static ListViewLockState state;
    return state;
}

struct ReleaseHook
{
    RowListViewReleaseHook hook = nullptr;
    void* user = nullptr;
};
std::mutex g_hookLock;
ReleaseHook g_hook;

}  // namespace

bool LockRowListView(const char* label, bool nested)
{
    (void)nested;
    ListViewLockState& state = State();
    if (state.owner.load(std::memory_order_acquire) == std::this_thread::get_id())
        return false;
    {
        // Counted before the wait, so waiting threads are included: one holder and two waiters
        // give 3.
        CounterLockHold counter;
        ++state.users;
    }
    state.lock.Lock(label != nullptr ? label : "");
    CounterLockHold counter;
    ++state.holdCount;
    state.owner.store(std::this_thread::get_id(), std::memory_order_release);
    std::strncpy(state.label, label != nullptr ? label : "", kLabelChars);
    state.label[kLabelChars] = '\0';
    return true;
}

void UnlockRowListView()
{
    ListViewLockState& state = State();
    if (state.owner.load(std::memory_order_acquire) != std::this_thread::get_id())
        return;
    {
        CounterLockHold counter;
        // Owner and label are cleared while the lock is still held; cleared later, they could wipe
        // out what the next holder has just stored.
        --state.holdCount;
        state.label[0] = '\0';
        state.owner.store(std::thread::id{}, std::memory_order_release);
    }
    state.lock.Unlock();
    {
        CounterLockHold counter;
        --state.users;
    }
    ReleaseHook hook;
    {
        // Copied out so that the hook runs without g_hookLock and may install another hook itself.
        std::lock_guard<std::mutex> guard(g_hookLock);
        hook = g_hook;
    }
    if (hook.hook != nullptr)
        hook.hook(hook.user);
}

bool HoldsRowListView() { return State().owner.load(std::memory_order_acquire) == std::this_thread::get_id(); }

std::string GetRowListViewHolderLabel()
{
    CounterLockHold counter;
    return State().label;
}

int CountRowListViewUsers()
{
    CounterLockHold counter;
    return State().users;
}

void InstallRowListViewReleaseHook(RowListViewReleaseHook hook, void* user)
{
    std::lock_guard<std::mutex> guard(g_hookLock);
    g_hook = ReleaseHook{hook, user};
}
