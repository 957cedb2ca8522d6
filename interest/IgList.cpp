// The global list of groups: links and reference counts under the "iglists"
// lock, removal deferred to the last release, and the folder work of a
// removal done after the lock is released.
#include "interest/IgList.h"

#include <vector>

#include "core/NamedLock.h"
#include "interest/GroupFolder.h"
#include "interest/IgEvents.h"
#include "interest/Screening.h"
#include "interest/igclass.h"
#include "storage/mmoclass.h"

namespace {

// Guards the two list ends below and the link, reference count, removed mark and listed mark
// inside each group, which the code here reaches through IgListAccess.
NamedLock g_lists{"iglists"};
igclass* g_head = nullptr;  // guarded by g_lists
igclass* g_tail = nullptr;  // guarded by g_lists

// RAII holder of the list lock with a label.
class ListLock
{
public:
    // With wait false the lock may not be obtained; m_held remembers that, so the destructor does
    // not release a lock this object never took.
    explicit ListLock(const char* label, bool wait = true) : m_held(g_lists.Lock(label, wait)) {}
    ~ListLock()
    {
        if (m_held)
            g_lists.Unlock();
    }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;
    bool Held() const { return m_held; }

private:
    bool m_held;
};

}  // namespace

// Lock held.
struct IgListAccess
{
    // The list is singly linked, so the walk carries the predecessor along. Removing the only
    // group leaves both ends null; removing the last of several moves the tail back to its
    // predecessor.
    static void Unlink(igclass* group)
    {
        igclass* previous = nullptr;
        for (igclass* g = g_head; g != nullptr; previous = g, g = g->m_next) {
            if (g != group)
                continue;
            (previous != nullptr ? previous->m_next : g_head) = g->m_next;
            if (g_tail == g)
                g_tail = previous;
            break;
        }
        group->m_next = nullptr;
        group->m_listed = false;
    }
    // Drops one reference; the group when that completed a removal (it is
    // unlinked then and must be finished once the lock is released).
    static igclass* Release(igclass* group)
    {
        // A surplus release leaves the count at 0 instead of wrapping round.
        if (group->m_refs > 0)
            --group->m_refs;
        // The listed test lets a removal complete once: Unlink clears the mark, so a later release
        // cannot hand out the same group again.
        if (group->m_refs == 0 && group->m_removed && group->m_listed) {
            Unlink(group);
            return group;
        }
        return nullptr;
    }
    static void AddRef(igclass* group)
    {
        if (group != nullptr)
            ++group->m_refs;
    }
    static void Append(igclass* group)
    {
        group->m_next = nullptr;
        (g_tail != nullptr ? g_tail->m_next : g_head) = group;
        g_tail = group;
        group->m_listed = true;
    }
    static bool Removed(const igclass* group) { return group->m_removed; }
    static void MarkRemoved(igclass* group) { group->m_removed = true; }
    static uint32_t Refs(const igclass* group) { return group->m_refs; }
    static bool Listed(const igclass* group) { return group->m_listed; }
    static igclass* Next(const igclass* group) { return group->m_next; }
};

void IgList::ForgetDestroyed(igclass* group)
{
    ListLock lock("igDestroy");
    if (IgListAccess::Listed(group))
        IgListAccess::Unlink(group);
}

void IgList::CompleteRemoval(igclass* group)
{
    group->CloseMessageBase();
    DeleteGroupFolder(*group, group->NeedsSecureErase());
    if (group->kind == kIgInterest) {
        // Mark files of newsgroups no other interest group scans are of no use.
        std::vector<int> unused;
        const Bitvec set = group->CopyNewsgroupSet();
        for (int n = set.NextSet(-1); n >= 0; n = set.NextSet(n)) {
            bool other = false;
            for (igclass* g = igFirst(true); g != nullptr; g = igNext(g)) {
                // igNext may itself complete the removal of another group during this walk, which
                // is one reason the list lock must be free here.
                if (g != group && g->kind == kIgInterest && g->TestNewsgroup(n)) {
                    // Leaving the loop early skips the igNext that would have released g, so its
                    // reference is given back here.
                    igUnlock(g);
                    other = true;
                    break;
                }
            }
            if (!other)
                unused.push_back(n);
        }
        for (int n : unused)
            DeleteGroupHdrinfo(n);
    }
    delete group;
    BuildScannedNewsgroupSet();
}

// The list takes ownership. The returned pointer carries no reference of its own.
igclass* igInsert(std::unique_ptr<igclass> group)
{
    if (!group)
        return nullptr;
    igclass* listed = group.release();
    {
        ListLock lock("Constructor");
        IgListAccess::Append(listed);
    }
    PublishGroupChanges();
    return listed;
}

// The returned group carries a reference, which the caller gives back through igNext or igUnlock.
// Null means an empty list or, with wait false, a lock that was not obtained. Groups marked
// removed but still held are returned too.
igclass* igFirst(bool wait)
{
    ListLock lock("igFirst", wait);
    if (!lock.Held())
        return nullptr;
    IgListAccess::AddRef(g_head);
    return g_head;
}

igclass* igNext(igclass* group)
{
    if (group == nullptr)
        return nullptr;
    igclass* done = nullptr;
    igclass* next = nullptr;
    {
        ListLock lock("igNext");
        next = IgListAccess::Next(group);
        // The successor is pinned before the current group is released, because Release may unlink
        // that group. With A removed and held once, followed by B, B's count rises by 1, A's falls
        // from 1 to 0, and A is finished after the lock.
        IgListAccess::AddRef(next);
        done = IgListAccess::Release(group);
    }
    // CompleteRemoval walks the list and takes the lock again, so it runs outside the block above.
    if (done != nullptr)
        IgList::CompleteRemoval(done);
    return next;
}

void igUnlock(igclass* group)
{
    if (group == nullptr)
        return;
    igclass* done = nullptr;
    {
        ListLock lock("igUnlock");
        done = IgListAccess::Release(group);
    }
    if (done != nullptr)
        IgList::CompleteRemoval(done);
}

namespace {
std::atomic<GroupRemovedHook> g_groupRemoved{nullptr};
}  // namespace

void InstallGroupRemovedHook(GroupRemovedHook hook) { g_groupRemoved.store(hook); }

void igRemove(igclass* group)
{
    if (group == nullptr || igIsRemoved(group))
        return;
    if (GroupRemovedHook hook = g_groupRemoved.load())
        hook(group);
    // The windows showing the group close it before it goes.
    EventNotify(group, kIgnGroupRemoved, 0, 0, nullptr, 0, 0, 0);
    PgNotify(group, kPgnGroupRemoved, 0, 0, nullptr);
    bool now = false;
    {
        ListLock lock("igRemove");
        // Tested again under the lock, since another thread may have removed the group after the
        // first test.
        if (!IgListAccess::Listed(group) || IgListAccess::Removed(group))
            return;
        // A group still held stays linked, so walks standing on it can go on. With two references
        // left, the second release finishes the removal.
        IgListAccess::MarkRemoved(group);
        if (IgListAccess::Refs(group) == 0) {
            IgListAccess::Unlink(group);
            now = true;
        }
    }
    // CompleteRemoval rebuilds the scanned set itself at its end; a deferred removal needs it
    // rebuilt now.
    if (now)
        IgList::CompleteRemoval(group);
    else
        BuildScannedNewsgroupSet();
}

bool igIsRemoved(const igclass* group)
{
    ListLock lock("igIsRemoved");
    return group != nullptr && IgListAccess::Removed(group);
}

uint32_t igReferences(const igclass* group)
{
    ListLock lock("igReferences");
    return group != nullptr ? IgListAccess::Refs(group) : 0;
}

void igDeleteAll()
{
    // Screening lets its references go first.
    PublishGroupChanges();
    for (;;) {
        igclass* head = nullptr;
        bool removed = false;
        {
            ListLock lock("igDeleteAll");
            head = g_head;
            if (head == nullptr)
                return;
            removed = IgListAccess::Removed(head);
            // Reference counts are not consulted here, so nobody may still be using a group.
            IgListAccess::Unlink(head);
        }
        // A removal still waiting for its last release gets its folder work done now; other groups
        // are only destroyed.
        if (removed)
            IgList::CompleteRemoval(head);
        else
            delete head;
    }
}

void igCommitAll()
{
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group))
        if (group->changed.load())
            igCommit(group);
}

void igExpandbv(int n)
{
    ListLock lock("igExpandbv");
    // No references are taken because the lock is held for the whole walk.
    for (igclass* g = g_head; g != nullptr; g = IgListAccess::Next(g))
        g->GrowNewsgroupSet(n);
}

Bitvec igCopyNewsgroupSet(const igclass* group)
{
    // igExpandbv grows the sets under this same lock, so the copy cannot overlap that growth.
    ListLock lock("igCopySet");
    return group != nullptr ? group->CopyNewsgroupSet() : Bitvec();
}

// ---- Handles --------------------------------------------------------------------------

IgRef IgRef::Hold(igclass* group)
{
    if (group == nullptr)
        return IgRef();
    ListLock lock("IgRef");
    IgListAccess::AddRef(group);
    return IgRef(group);
}

// Takes over a reference the caller already has, such as one from igFirst, without raising the
// count.
IgRef IgRef::Adopt(igclass* group) { return IgRef(group); }

IgRef& IgRef::operator=(IgRef&& other) noexcept
{
    // Without this test, moving a handle onto itself would release its group and leave it empty.
    if (this != &other) {
        Reset();
        m_group = other.m_group;
        other.m_group = nullptr;
    }
    return *this;
}

void IgRef::Reset()
{
    // This may be the last reference to a removed group, in which case its folder work and
    // destruction run on this thread.
    if (m_group != nullptr)
        igUnlock(m_group);
    m_group = nullptr;
}
