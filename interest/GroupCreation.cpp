/*
 * Takes a new interest group from its defaults through its typed name to disk and into the global
 * list. The caller owns the group until igInsert takes it over; after that only the pointer
 * igInsert returned is used. A name has to be stored before the finish, which drops a nameless
 * group.
 */
#include "interest/GroupCreation.h"

#include <cstring>

#include "core/Paths.h"
#include "core/TextUtil.h"
#include "interest/GroupLists.h"

namespace {

bool NameTakenByInterestGroup(const igclass* self, const char* name)
{
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (group != self && group->kind == kIgInterest && CompareNoCase(group->name, name) == 0) {
            // Leaving the walk early needs igUnlock on the current group; a walk that runs to its
            // end needs none.
            igUnlock(group);
            return true;
        }
    }
    return false;
}

}  // namespace

std::unique_ptr<igclass> NewInterestGroup()
{
    auto group = std::make_unique<igclass>(0);
    group->kind = kIgInterest;
    group->headersOnly = 1;
    group->deleteDownloaded = 0;
    group->expireWithAttachments = 0;
    group->expiryOn = 1;
    group->expiryDays = 30;
    return group;
}

GroupNameCheck StoreNewGroupName(igclass* group, const char* typed)
{
    if (group == nullptr)
        return GroupNameCheck::Empty;
    const char* text = typed != nullptr ? typed : "";
    size_t length = std::strlen(text);
    // With 220 bytes ending in a two-byte character, text[219] is a continuation byte, so the
    // length drops from 219 to 218 and the whole character goes.
    if (length > static_cast<size_t>(kGroupNameLength)) {
        length = kGroupNameLength;
        // Back off to the start of a character the cut would split.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    // Runs after the cut, which can itself leave a blank at the end.
    while (length > 0 && text[length - 1] == ' ')
        --length;
    // Stored before the checks, so a refused name stays in the group until the next call
    // overwrites it.
    std::memcpy(group->name, text, length);
    group->name[length] = '\0';
    group->changed.store(true);
    group->nameChanged.store(true);
    if (length == 0)
        return GroupNameCheck::Empty;
    if (NameTakenByInterestGroup(group, group->name))
        return GroupNameCheck::Duplicate;
    return GroupNameCheck::Accepted;
}

GroupCreation FinishGroupCreation(std::unique_ptr<igclass> group, bool finished)
{
    GroupCreation result;
    if (!group || !finished || group->name[0] == '\0')
        return result;
    if (!group->CreateFolder()) {
        char folder[kPathSize] = {};
        group->GetFolder(folder, sizeof folder);
        result.outcome = GroupCreation::FolderFailed;
        result.folder = folder;
        return result;
    }
    igclass* listed = igInsert(std::move(group));
    // A failed write keeps the changed mark, so the group is written again at
    // the next commit of all groups.
    igCommit(listed);
    // WriteGroupList walks the global list, so the group must be inserted first to be in the file.
    WriteGroupList(false);
    BuildScannedNewsgroupSet();
    listed->nameChanged.store(false);
    result.outcome = GroupCreation::Created;
    result.group = listed;
    return result;
}
