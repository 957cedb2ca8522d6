#pragma once
// The scan priorities of the interest groups. Gleanor scans groups of higher
// priority first and never a group of priority 0: a disabled group counts as
// priority 0 (its effective priority), and setting a priority enables the
// group exactly when the new priority is not 0.
//
// The flags are written on the window thread and read by the scanner's
// threads, so every read and write here is atomic.
#include <cstdint>
#include <vector>

#include "interest/igclass.h"

constexpr int kIgPriorityHighest = 99;

// The priority when the group is enabled, else 0.
int EffectivePriority(const igclass* group);
// Stores priority clamped to 0..99 and enables the group exactly when that is
// not 0; marks the group changed. Returns the stored priority.
int SetGroupPriority(igclass* group, int64_t priority);
// Stores the enabled flag and marks the group changed.
void SetGroupEnabled(igclass* group, bool on);
bool IsGroupEnabled(const igclass* group);

// Whether protected groups are left out of the group lists: a protection
// password is set and was not given in this run.
bool ProtectedGroupsHidden();

// The interest groups in scan order: highest effective priority first, and
// groups of equal priority in the order of the global group list. Each entry
// holds a reference on its group for the life of the list.
class PriorityOrder
{
public:
    struct Entry
    {
        IgRef group;
        int listPosition = 0;  // place in the global group list when collected
        int priority = 0;      // effective priority when last ordered
    };

    // Collects every interest group, leaving out protected ones while
    // ProtectedGroupsHidden(), and orders them.
    void Collect();
    // Orders again after priorities changed; the entry index of group
    // afterwards (-1 when it is not listed).
    int Reorder(const igclass* group);
    int IndexOf(const igclass* group) const;

    const std::vector<Entry>& Entries() const { return m_entries; }
    int Count() const { return static_cast<int>(m_entries.size()); }
    igclass* GroupAt(int index) const;

private:
    void Sort();
    std::vector<Entry> m_entries;
};
