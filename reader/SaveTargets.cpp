/*
 * Saves a group's stored files into a folder. PrepareGroupSaveFolder supplies the folder,
 * SaveTargetPath joins it with each stored file's name, and SaveStoredFile copies or moves the
 * file; SaveFilesToFolder runs the last two over a list and tallies the outcome. FitSaveAsPosition
 * stands apart and only clamps a dialog position.
 */
#include "reader/SaveTargets.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/SystemIntegration.h"
#include "core/WindowServices.h"
#include "interest/igclass.h"
#include "storage/AfdList.h"

namespace {

// How near the work area's far edges a restored dialog may come, in pixels.
constexpr int kSaveAsEdgeMargin = 50;

// Cuts text that is too long and always terminates it; a null or zero-sized buffer is left alone.
void CopyOut(char* out, int size, const char* text)
{
    if (out != nullptr && size > 0)
        std::snprintf(out, static_cast<size_t>(size), "%s", text);
}

}  // namespace

bool SaveTargetPath(const char* folder, const char* storedPath, char* out, int size)
{
    if (out == nullptr || size <= 0)
        return false;
    // Emptied before the checks, so each later failure leaves an empty string.
    out[0] = '\0';
    // A stored path that ends in a separator has no name part and is refused.
    if (storedPath == nullptr || FileNameFromPath(storedPath)[0] == '\0')
        return false;
    char target[kPathSize];
    if (!PathInFolder(storedPath, folder != nullptr ? folder : "", target, sizeof target))
        return false;
    // The terminator needs a byte too: a path of 10 characters fails with size 10 and fits with
    // size 11.
    if (static_cast<int>(std::strlen(target)) >= size)
        return false;
    std::strcpy(out, target);
    return true;
}

bool SaveStoredFile(const igclass* group, const char* storedPath, const char* target, bool move, bool reportMissing,
                    int* error)
{
    // Without a group the source is read as a plain file.
    const bool encrypted = group != nullptr && group->FilesEncrypted();
    if (move) {
        // Asked only for a move, since a copy leaves the source in place.
        const bool secure = group != nullptr && group->NeedsSecureErase();
        return MoveFileChecked(storedPath, target, SavingCopyMode(), reportMissing, encrypted, false, secure, error);
    }
    return TransferFile(storedPath, target, SavingCopyMode(), reportMissing, encrypted, false, error);
}

bool PrepareGroupSaveFolder(igclass* group, char* out, int size)
{
    if (out == nullptr || size <= 0)
        return false;
    out[0] = '\0';
    if (group == nullptr)
        return false;
    char folder[kPathSize] = {};
    if (!group->GetSaveFolder(folder, -1) || folder[0] == '\0') {
        char chosen[kPathSize] = {};
        if (BrowseForFolder("Select directory for attached files", chosen, sizeof chosen, "") != 1 || chosen[0] == '\0')
            return false;
        // Stored and committed before the folder is created, so the choice stays with the group
        // even if CreatePath fails below.
        group->SetSaveFolder(chosen);
        igCommit(group);
        CopyOut(folder, sizeof folder, chosen);
    }
    if (!AddBackslash(folder, sizeof folder))
        return false;
    if (!CreatePath(folder, false)) {
        // The extra 64 bytes hold the words around a path of full length.
        char text[kPathSize + 64];
        std::snprintf(text, sizeof text, "Unable to create folder, %s", folder);
        ShowError("Error creating folder", text);
        return false;
    }
    if (static_cast<int>(std::strlen(folder)) >= size)
        return false;
    std::strcpy(out, folder);
    return true;
}

SaveOutcome SaveFilesToFolder(const igclass* group, AfdList& list, const char* folder, bool stopAtFirstFailure,
                              bool reportMissing)
{
    SaveOutcome outcome;
    // Clears marks of an earlier run, so afterwards a mark means the file was saved in this one.
    list.ClearMarks();
    for (AfdEntry* entry = list.First(); entry != nullptr; entry = entry->Next()) {
        ++outcome.chosen;
        char target[kPathSize];
        int error = 0;
        bool saved = SaveTargetPath(folder, entry->name, target, sizeof target);
        // An entry without a usable target path counts as failed, and no copy is tried.
        if (!saved)
            error = ENAMETOOLONG;
        else
            saved = SaveStoredFile(group, entry->name, target, false, reportMissing, &error);
        if (saved) {
            entry->marked = 1;
            ++outcome.saved;
            continue;
        }
        outcome.lastError = error;
        // With 5 entries and the third failing, chosen is 3 here and the loop below adds 2, giving
        // 5 chosen and 2 saved.
        if (stopAtFirstFailure) {
            // The files after the failed one were chosen too, and are not saved.
            for (AfdEntry* rest = entry->Next(); rest != nullptr; rest = rest->Next())
                ++outcome.chosen;
            break;
        }
    }
    return outcome;
}

SaveOutcome SaveFilesToSaveFolder(igclass* group, AfdList& list)
{
    char folder[kPathSize];
    // Any false ends here as cancelled, before a file is tried.
    if (!PrepareGroupSaveFolder(group, folder, sizeof folder)) {
        SaveOutcome outcome;
        outcome.cancelled = true;
        return outcome;
    }
    return SaveFilesToFolder(group, list, folder, true, true);
}

void FitSaveAsPosition(int workLeft, int workTop, int workRight, int workBottom, int* left, int* top)
{
    // For a work area from 0 to 1920 the left edge may lie between -960 and 1870.
    const int lowestLeft = workLeft - (workRight - workLeft) / 2;
    const int highestLeft = workRight - kSaveAsEdgeMargin;
    if (*left > highestLeft)
        *left = highestLeft;
    if (*left < lowestLeft)
        *left = lowestLeft;
    const int highestTop = workBottom - kSaveAsEdgeMargin;
    if (*top > highestTop)
        *top = highestTop;
    // Tested last so that the top edge wins in a very low work area: from 0 to 40, highestTop is
    // -10 and the result is 0.
    if (*top < workTop)
        *top = workTop;
}
