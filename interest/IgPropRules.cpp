/*
 * Clamps and checks settings of an interest group and works out values derived from them. The two
 * functions that write to a group do so only when a value really changes; they then set its
 * changed mark and return true, while a null group gives false. The others only compute an answer,
 * the group form of ServerChoiceValid first collecting the configured ids from GetSibList for the
 * plain form.
 */
#include "interest/IgPropRules.h"

#include "interest/igclass.h"
#include "transfer/sib.h"

int ClampPriority(int64_t typed)
{
    if (typed < 0)
        return 0;
    if (typed >= 100)
        return 99;
    return static_cast<int>(typed);
}

bool StoreTypedPriority(igclass* group, int64_t typed)
{
    if (group == nullptr)
        return false;
    // The clamped value is compared, so typing 150 over a stored 99 changes nothing and leaves the
    // changed mark alone.
    const int priority = ClampPriority(typed);
    if (priority == group->priority)
        return false;
    group->priority = priority;
    group->enabled = priority != 0 ? 1 : 0;
    group->changed.store(true);
    return true;
}

int DisplayFilterTypeForChoice(int choice, bool fileNameRequired, bool creating, int currentType)
{
    constexpr int kAllMessages = 1;
    constexpr int kMayHaveFiles = 5;
    if (choice != 2 || !fileNameRequired)
        return kAllMessages;
    return creating || currentType == kAllMessages ? kMayHaveFiles : 0;
}

bool FitScopeToHeadersOnly(igclass* group)
{
    if (group == nullptr || group->headersOnly == 0 || group->scope != 0)
        return false;
    group->scope = 3;
    group->changed.store(true);
    return true;
}

bool ServerChoiceValid(int allServers, uint32_t mask, const std::vector<int>& configuredServerIds)
{
    if (allServers != 0)
        return true;
    for (int id : configuredServerIds) {
        // Shifting by 32 or more is undefined, so ids outside 0 to 31 never match. Mask 8 names
        // server 3 only.
        if (id >= 0 && id < 32 && (mask & (1u << id)) != 0)
            return true;
    }
    return false;
}

bool ServerChoiceValid(const igclass& group)
{
    std::vector<int> ids;
    for (const sib* server = GetSibList(); server != nullptr; server = server->next)
        ids.push_back(server->id);
    return ServerChoiceValid(group.allServers, group.serverMask, ids);
}

double RescanStartDate(int64_t days, double nowUtc)
{
    const double date = nowUtc - static_cast<double>(days) * 86400.0;
    // A negative days count gives a date after now, which ends up as now too.
    if (date < 0 || date > nowUtc)
        return nowUtc;
    return date;
}
