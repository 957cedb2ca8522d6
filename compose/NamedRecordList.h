#pragma once
// The lists of named records read from the user's record files (E-mail
// accounts, identities, remailers): shared, immutable entries, each with a
// run-time id, kept in the order the lists have always had.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/TextUtil.h"

// A new entry goes first when its name sorts before the first entry's;
// otherwise before the first later entry whose name does not sort below it.
template <class List, class Entry>
void InsertSorted(List* list, Entry entry)
{
    auto place = list->begin();
    if (!list->empty() && CompareNoCase(entry->name, list->front()->name) >= 0) {
        place = std::next(place);
        while (place != list->end() && CompareNoCase((*place)->name, entry->name) < 0)
            ++place;
    }
    list->insert(place, std::move(entry));
}

// A shared copy of record with the given id, or with the next of nextId when id is 0.
template <class Record>
std::shared_ptr<const Record> ListedCopy(const Record& record, uint32_t id, std::atomic<uint32_t>& nextId)
{
    auto copy = std::make_shared<Record>(record);
    copy->id = id != 0 ? id : nextId.fetch_add(1);
    return copy;
}

// Puts edited in place of the entry with its id (a new entry when none has
// it) at its sorted place; the entry listed.
template <class List, class Record>
std::shared_ptr<const Record> ReplaceListed(List* list, const Record& edited, std::atomic<uint32_t>& nextId)
{
    const auto original = std::find_if(list->begin(), list->end(),
                                       [&edited](const auto& e) { return edited.id != 0 && e->id == edited.id; });
    const bool listed = original != list->end();
    if (listed)
        list->erase(original);
    auto copy = ListedCopy(edited, listed ? edited.id : 0, nextId);
    InsertSorted(list, copy);
    return copy;
}

// A list of shared records published copy-on-write. A reader takes a
// snapshot (a pointer copy under a leaf lock) and may keep it on any thread
// for as long as it likes; a change copies the list under the change lock,
// edits the copy and publishes it. Records that leave the list stay alive
// until Clear, so that a record pointer handed out of a snapshot stays valid
// for the run.
//
// Lock order: ChangeLock() (one change at a time, held while a change is
// built), then the snapshot guard (a leaf, held for a pointer copy).
template <class Record>
class PublishedList
{
public:
    using List = std::vector<std::shared_ptr<const Record>>;

    // The current list and, when asked, how many lists were published before it.
    std::shared_ptr<const List> Snapshot(uint64_t* generation = nullptr) const
    {
        std::lock_guard<std::mutex> hold(m_snapshotGuard);
        if (generation != nullptr)
            *generation = m_generation;
        return m_current;
    }
    std::mutex& ChangeLock() { return m_changeLock; }
    // Publishes list as the current one (the change lock held) and sets the
    // changed flag when asked.
    void Publish(List list, bool changed)
    {
        auto next = std::make_shared<const List>(std::move(list));
        std::shared_ptr<const List> previous;
        {
            std::lock_guard<std::mutex> hold(m_snapshotGuard);
            previous = m_current;
            m_current = next;
            ++m_generation;
            if (changed)
                m_changed.store(true);
        }
        for (const auto& record : *previous)
            if (std::find(next->begin(), next->end(), record) == next->end())
                m_retired.push_back(record);
    }
    // The list of generation was saved: the changed flag goes unless a change
    // was published while it was written.
    void MarkSaved(uint64_t generation)
    {
        std::lock_guard<std::mutex> hold(m_snapshotGuard);
        if (m_generation == generation)
            m_changed.store(false);
    }
    // Empties the list and frees every record it ever held (the change lock
    // held): pointers handed out before are dangling from here on.
    void Clear()
    {
        Publish(List(), false);
        m_retired.clear();
        m_changed.store(false);
    }
    bool IsChanged() const { return m_changed.load(); }
    void SetChanged(bool changed) { m_changed.store(changed); }
    // The run-time ids given to new records.
    std::atomic<uint32_t>& NextId() { return m_nextId; }

private:
    std::mutex m_changeLock;
    mutable std::mutex m_snapshotGuard;
    std::shared_ptr<const List> m_current = std::make_shared<const List>();  // guarded by m_snapshotGuard
    uint64_t m_generation = 0;                                               // guarded by m_snapshotGuard
    List m_retired;                                                          // guarded by m_changeLock
    std::atomic<bool> m_changed{false};
    std::atomic<uint32_t> m_nextId{1};
};
