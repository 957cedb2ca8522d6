#pragma once
// The list-view lock "mddlcs": guards the message list's download records,
// its record-to-row table and the row numbers they keep. Any thread may take
// it; a take by the thread that already owns it takes no second hold and
// answers false, so a caller releases only what its own take got.
//
// Lock order: the request lock may be held when this lock is taken (the row
// animation thread does so), never the reverse. The counter lock is taken
// inside it for its counts.
//
// Every release lets the list replay input it deferred: the list installs its
// replay as the release hook at start-up (it does nothing off the window
// thread).
#include <string>

// Takes the lock for the operation named by label (at most 49 characters
// kept), waiting as long as it takes. True when this call took it (release
// with one UnlockRowListView); false when the caller already owns it (release
// nothing). nested only documents a take that may find its own hold; other
// threads wait either way.
[[nodiscard]] bool LockRowListView(const char* label, bool nested = false);
// Releases the caller's take, then calls the release hook.
void UnlockRowListView();

// True when the calling thread owns the lock.
bool HoldsRowListView();
// The holder's label; empty while free.
std::string GetRowListViewHolderLabel();
// Threads that hold the lock or wait for it.
int CountRowListViewUsers();

// Called after every release, on the releasing thread with the lock free.
using RowListViewReleaseHook = void (*)(void* user);
// Installs the hook (null removes it). The user object must outlive the
// installation and every release that may still call it.
void InstallRowListViewReleaseHook(RowListViewReleaseHook hook, void* user);

// The lock held for a scope; releases only when its own take got it. Release
// ends it early.
class RowListViewHold
{
public:
    // Takes nothing.
    RowListViewHold() = default;
    explicit RowListViewHold(const char* label, bool nested = true) : m_taken(LockRowListView(label, nested)) {}
    ~RowListViewHold() { Release(); }
    RowListViewHold(const RowListViewHold&) = delete;
    RowListViewHold& operator=(const RowListViewHold&) = delete;
    bool Took() const { return m_taken; }

    void Release()
    {
        if (m_taken) {
            m_taken = false;
            UnlockRowListView();
        }
    }

private:
    bool m_taken = false;
};
