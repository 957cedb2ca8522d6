/*
 * Saves attached files to places the user picks and counts how that went. SaveFiles hands a single
 * entry to SaveOne; for several it shows the selection, then builds a target for each selected
 * entry. Both paths end in Transfer, which copies or moves one file and updates m_outcome. That
 * outcome is shared state, reset at the start of each save, so it describes the last save only.
 */
#include "reader/AttachmentSaver.h"

#include <cerrno>
#include <cstring>

#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "reader/SaveTargets.h"
#include "storage/AfdList.h"

int SavingCopyMode()
{
    switch (static_cast<int>(cfg.existingFileAction)) {
    case 1: return kCopyReplace;
    case 2: return kCopyNoReplace;
    default: return kCopyUnique;
    }
}

AttachmentSaver::AttachmentSaver(SavePrompts* prompts, bool move) : m_prompts(prompts), m_move(move) {}

bool AttachmentSaver::Transfer(igclass* group, AfdEntry* entry, const char* target, bool* stop)
{
    int error = 0;
    // BeginCopy and EndCopy stay paired on failure as well, because the result is looked at only
    // after both.
    m_prompts->BeginCopy();
    const bool saved = SaveStoredFile(group, entry->name, target, m_move, true, &error);
    m_prompts->EndCopy();
    if (saved) {
        entry->marked = 1;
        ++m_outcome.saved;
        return true;
    }
    m_outcome.lastError = error;
    // A target folder the user would not have made: the next files would fail alike.
    if (error == kPathNotFound)
        *stop = true;
    return false;
}

SaveOutcome AttachmentSaver::SaveOne(igclass* group, AfdEntry* entry, const char* startFolder)
{
    m_outcome = SaveOutcome();
    if (group == nullptr || entry == nullptr || m_prompts == nullptr)
        return m_outcome;
    entry->marked = 0;
    char start[kPathSize];
    if (!SaveTargetPath(startFolder, entry->name, start, sizeof start))
        return m_outcome;
    // Counted before the dialog opens, so a cancel gives chosen 1 and saved 0 and AllChosenSaved
    // stays false.
    m_outcome.chosen = 1;
    char target[kPathSize] = {};
    if (!m_prompts->AskOutputFile(start, target, sizeof target) || target[0] == '\0') {
        m_outcome.cancelled = true;
        return m_outcome;
    }
    bool stop = false;
    Transfer(group, entry, target, &stop);
    group->SetFavoriteFolder(target);
    return m_outcome;
}

SaveOutcome AttachmentSaver::SaveFiles(igclass* group, AfdList* list)
{
    m_outcome = SaveOutcome();
    if (group == nullptr || list == nullptr || m_prompts == nullptr)
        return m_outcome;
    list->ClearMarks();
    char folder[kPathSize];
    group->GetFavoriteFolder(folder, sizeof folder);
    if (list->First() == nullptr)
        return m_outcome;
    if (list->First()->Next() == nullptr)
        return SaveOne(group, list->First(), folder);

    list->Sort();
    list->SelectBestRank();
    bool promptEach = group->askFileName != 0;
    const bool accepted = m_prompts->SelectFiles(*list, folder, sizeof folder, promptEach);
    const int flag = promptEach ? 1 : 0;
    // Written back before accepted is looked at, so the box's state is kept even when the user
    // cancels.
    if (flag != group->askFileName) {
        group->askFileName = flag;
        group->changed = true;
    }
    // The folder browsed to is remembered even when nothing is saved.
    AddBackslash(folder, sizeof folder);
    group->SetFavoriteFolder(folder);
    if (!accepted) {
        m_outcome.cancelled = true;
        return m_outcome;
    }

    // Taken before the loop, so files never reached still count. With three chosen and a cancel at
    // the second prompt, the outcome is chosen 3, saved at most 1, cancelled.
    m_outcome.chosen = list->CountSelected();
    for (AfdEntry* entry = list->First(); entry != nullptr; entry = entry->Next()) {
        if (!entry->selected)
            continue;
        char target[kPathSize];
        if (!SaveTargetPath(folder, entry->name, target, sizeof target)) {
            // The entry is skipped but remains in chosen, which keeps the message from being
            // marked as fully saved.
            m_outcome.lastError = ENAMETOOLONG;
            continue;
        }
        if (promptEach) {
            char chosen[kPathSize] = {};
            if (!m_prompts->AskOutputFile(target, chosen, sizeof chosen) || chosen[0] == '\0') {
                m_outcome.cancelled = true;
                break;
            }
            // Both buffers are kPathSize bytes, so the copy fits as long as AskOutputFile keeps to
            // the size it was given.
            std::strcpy(target, chosen);
        }
        bool stop = false;
        Transfer(group, entry, target, &stop);
        if (stop)
            break;
    }
    return m_outcome;
}
