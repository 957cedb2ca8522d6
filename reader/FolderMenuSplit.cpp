/*
 * Decides which file folders a picker offers, in which order, and how a long list breaks into
 * sub-menus. CollectFolders and FindFolderByNumber walk the group list with the same kind, removed
 * and hidden tests, so a number only finds a folder that the list could also show. A null folder
 * counts as neither protected nor hidden.
 */
#include "reader/FolderMenuSplit.h"

#include <algorithm>

#include "core/Protection.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"

std::vector<FolderMenuRun> SplitFolderMenu(int count)
{
    std::vector<FolderMenuRun> runs;
    if (count <= kFolderMenuFlatMax)
        return runs;
    // Rounding up makes menus * 20 at least count, so length never exceeds 20. With 39 folders: 2
    // menus, length 19, and the 20 left after the first run form the last.
    const int menus = (count + kFolderMenuFlatMax - 1) / kFolderMenuFlatMax;
    const int length = count / menus;
    int first = 0;
    while (count - first > kFolderMenuFlatMax && count - first > length) {
        runs.push_back({first, length});
        first += length;
    }
    runs.push_back({first, count - first});
    return runs;
}

bool IsFolderProtected(const igclass* folder)
{
    return folder != nullptr &&
           (folder->passwordProtected != 0 || folder->encryptAttachments != 0 || folder->IsProtected());
}

bool IsFolderHidden(const igclass* folder)
{
    return IsFolderProtected(folder) && IsProtectionOn() && !IsPrivilegedMode();
}

std::vector<igclass*> CollectFolders(const igclass* leaveOut)
{
    std::vector<igclass*> folders;
    if (CountGroups(kIgFileFolder, false) == 0)
        return folders;
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (group->kind == kIgFileFolder && group != leaveOut && !igIsRemoved(group) && !IsFolderHidden(group))
            folders.push_back(group);
    }
    std::stable_sort(folders.begin(), folders.end(), [](const igclass* a, const igclass* b) {
        return CompareNoCase(a->GetDisplayName(true), b->GetDisplayName(true)) < 0;
    });
    return folders;
}

igclass* FindFolderByNumber(int number)
{
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (group->kind == kIgFileFolder && group->number == number && !igIsRemoved(group) && !IsFolderHidden(group)) {
            // The walk is left early here, so the group it stands on must be unlocked first.
            igUnlock(group);
            return group;
        }
    }
    return nullptr;
}
