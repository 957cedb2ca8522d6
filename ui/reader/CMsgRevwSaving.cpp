/*
 * Copies the files one message record lists into a folder in two stages: the names are read from
 * the record under a hold on the base, then, with the hold gone, turned into stored paths and
 * handed to SaveFilesToFolder.
 */
#include "ui/reader/CMsgRevwSaving.h"

#include <string>
#include <vector>

#include "core/Paths.h"
#include "core/memalloc.h"
#include "interest/GroupStorage.h"
#include "interest/igclass.h"
#include "reader/AttachmentSaver.h"
#include "reader/SaveTargets.h"
#include "storage/AfdList.h"
#include "storage/MbHold.h"
#include "storage/MsgBase.h"

ReviewSaveResult SaveReviewMessageFiles(igclass* group, MsgBase* base, int32_t record, const char* folder)
{
    ReviewSaveResult result;
    std::vector<std::string> names;
    {
        const MbHold hold(base, "MSGREVW2", false, kMbPriority);
        if (!hold)
            return result;
        if (base->ReadRecord(record)) {
            char* list = base->GetFileNames(group);
            names = SplitFileList(list);
            memfree(list);
        }
    }
    result.listed = static_cast<int>(names.size());
    // The stored path of each listed name; a name that gives none is not saved.
    AfdList sources;
    int unresolved = 0;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        char source[kPathSize];
        if (!group->GetStoredFilePath(record, it->c_str(), source, true)) {
            ++unresolved;
            continue;
        }
        auto* entry = new AfdEntry;
        entry->SetName(source);
        sources.Push(entry);
    }
    const SaveOutcome outcome = SaveFilesToFolder(group, sources, folder, false, false);
    result.copied = outcome.saved;
    // SaveFilesToFolder sees just the names that gave a path, so the others must be counted here:
    // with 3 names listed and 1 unresolved, both remaining files may be saved and the result is
    // still false. An empty list gives false too.
    result.allSaved = result.listed > 0 && unresolved == 0 && outcome.AllChosenSaved();
    return result;
}
