/*
 * Ranks interest groups for scanning and changes the two values the rank rests on, the enabled
 * flag and the stored priority. Both setters mark the group changed but leave an existing
 * PriorityOrder alone, so its owner calls Reorder after a change of priority or flag, and Collect
 * after groups come or go. Sort copies each effective priority into its entry first, so the order
 * stays that of the last sort.
 */
#include "interest/ScanPriority.h"

#include <algorithm>
#include <atomic>

#include "core/Protection.h"
#include "core/cfgclass.h"

namespace {

int Load(const int& field) { return std::atomic_ref<int>(const_cast<int&>(field)).load(std::memory_order_relaxed); }
void Store(int& field, int value) { std::atomic_ref<int>(field).store(value, std::memory_order_relaxed); }

}  // namespace

bool IsGroupEnabled(const igclass* group) { return Load(group->enabled) != 0; }

int EffectivePriority(const igclass* group) { return IsGroupEnabled(group) ? Load(group->priority) : 0; }

int SetGroupPriority(igclass* group, int64_t priority)
{
    // Clamped as 64 bits before the cast, so a huge value cannot wrap: 150 is stored as 99, and -3
    // as 0, which also disables the group.
    const int clamped = static_cast<int>(std::clamp<int64_t>(priority, 0, kIgPriorityHighest));
    Store(group->priority, clamped);
    Store(group->enabled, clamped != 0 ? 1 : 0);
    group->changed = true;
    return clamped;
}

void SetGroupEnabled(igclass* group, bool on)
{
    Store(group->enabled, on ? 1 : 0);
    group->changed = true;
}

bool ProtectedGroupsHidden() { return IsProtectionOn() && !IsPrivilegedMode(); }

void PriorityOrder::Collect()
{
    m_entries.clear();
    const bool hideProtected = ProtectedGroupsHidden();
    int position = 0;
    // The position also advances for skipped groups, so it stays the place in the whole list.
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group), ++position) {
        if (group->kind != kIgInterest || (hideProtected && group->IsProtected()))
            continue;
        m_entries.push_back(Entry{IgRef::Hold(group), position, 0});
    }
    Sort();
}

void PriorityOrder::Sort()
{
    // The comparison uses these copies because a flag changing in mid-sort would break the strict
    // order std::sort needs.
    for (Entry& entry : m_entries)
        entry.priority = EffectivePriority(entry.group.get());
    // A group goes after every group of greater or equal priority: equal
    // priorities keep the group list's order.
    std::sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
        return a.priority != b.priority ? a.priority > b.priority : a.listPosition < b.listPosition;
    });
}

int PriorityOrder::Reorder(const igclass* group)
{
    Sort();
    return IndexOf(group);
}

int PriorityOrder::IndexOf(const igclass* group) const
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].group.get() == group)
            return static_cast<int>(i);
    return -1;
}

igclass* PriorityOrder::GroupAt(int index) const
{
    return index >= 0 && index < Count() ? m_entries[static_cast<size_t>(index)].group.get() : nullptr;
}
