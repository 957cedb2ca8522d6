/*
 * Builds the rows of a group selection list and keeps their counts current. A fill walks the
 * global list and stores in each row a group reference and the new count shown; the update
 * compares that stored number with the group's present one, so unchanged rows are not rewritten.
 * The refill check tells when the rows no longer match the list.
 */
#include "interest/GroupListRows.h"

#include <cstdio>

#include "core/Protection.h"
#include "core/cfgclass.h"

namespace {

std::string CountsText(int32_t newCount, int64_t total)
{
    char text[48];
    std::snprintf(text, sizeof text, "%d/%lld", newCount, static_cast<long long>(total));
    return text;
}

}  // namespace

// Counts constructions, so a removal does not change it; GroupListNeedsRefill looks for removed
// groups separately.
int GroupListVersion() { return igConstructedCount(); }

void FillGroupListCtrl(std::vector<GroupListRow>* rows, GroupListSwitches switches)
{
    rows->clear();
    const bool showProtected = IsPrivilegedMode() || !IsProtectionOn();
    // The picture gallery's list: nothing while no thumbnails are made.
    if (!switches.allGroups && cfg.generateThumbnails == 0)
        return;
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (group->IsProtected() && !showProtected)
            continue;
        if (!switches.allGroups && (group->attachmentChoice & 2) == 0)
            continue;
        GroupListRow row;
        // The reference keeps the group valid for later updates, even after it leaves the list.
        row.group = IgRef::Hold(group);
        char name[IgBase::kNameSize] = {};
        group->GetListName(name);
        row.text = name;
        row.enabled = group->enabled != 0;
        if (switches.counts) {
            const int64_t total = group->messageCount.load();
            // With 12 new and 10 in total, the group's new count is lowered to 10 and the row
            // shows "10/10".
            if (group->newCount.load() > total)
                group->SetNewCount(static_cast<int>(total));
            row.shownNewCount = group->newCount.load();
            row.counts = CountsText(row.shownNewCount, total);
        }
        rows->push_back(std::move(row));
    }
}

void UpdateGroupListCounts(std::vector<GroupListRow>* rows, std::vector<int>* changed)
{
    changed->clear();
    for (size_t i = 0; i < rows->size(); ++i) {
        GroupListRow& row = (*rows)[i];
        const int32_t now = row.group->newCount.load(std::memory_order_relaxed);
        if (now == row.shownNewCount)
            continue;
        // A row filled as "3/40" whose group now has 5 new messages becomes "5".
        row.shownNewCount = now;
        row.counts = std::to_string(now);
        changed->push_back(static_cast<int>(i));
    }
}

bool GroupListNeedsRefill(const std::vector<GroupListRow>& rows, int* version)
{
    const int now = GroupListVersion();
    bool refill = now != *version;
    for (size_t i = 0; i < rows.size() && !refill; ++i)
        refill = igIsRemoved(rows[i].group.get());
    *version = now;
    return refill;
}
