/*
 * Copies the files one stored message lists into a folder, and wraps the progress dialog for
 * saving. The names are read under the message base lock, which is released before the first copy;
 * each name is then resolved to the group's stored path, cut to its last part and transferred
 * under the configured collision rule.
 */
#include "reader/ui/CMsgRevwSaving.h"

#include <QProgressDialog>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "interest/GroupStorage.h"
#include "interest/igclass.h"
#include "storage/MsgBase.h"

namespace {

// Tag 464: 1 replaces, 2 asks, any other value picks a "-N" name; without it
// tag 141 decides between asking and replacing.
int CollisionMode()
{
    const int action = cfg.existingFileAction;
    if (action == 1)
        return kCopyReplace;
    if (action == 2)
        return kCopyNoReplace;
    if (action == 0)
        return cfg.warnExistingFileOld != 0 ? kCopyNoReplace : kCopyReplace;
    return kCopyUnique;
}

// The last part of a listed name (after its last '/' or '\\'); empty for a
// name that ends in a separator or is "." or "..".
std::string LastPart(const std::string& name)
{
    // Both separators count, whichever comes last: "a/b\\c.txt" is cut at index 3 and gives
    // "c.txt".
    const size_t cut = name.find_last_of("/\\");
    std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
    if (last == "." || last == "..")
        last.clear();
    return last;
}

}  // namespace

ReviewSaveResult SaveReviewMessageFiles(QWidget* parent, igclass* group, MsgBase* base, int32_t record,
                                        const char* folder)
{
    (void)parent;
    ReviewSaveResult result;
    std::vector<std::string> names;
    // Without the lock the result stays at its defaults: nothing listed, allSaved false.
    if (!base->MbLock("MSGREVW2", false, kMbPriority))
        return result;
    if (base->ReadRecord(record)) {
        char* list = base->GetFileNames(group);
        names = SplitFileList(list);
        // The list from GetFileNames is this function's to release, once it has been split into
        // names.
        memfree(list);
    }
    base->MbUnlock();
    result.listed = static_cast<int>(names.size());
    const int mode = CollisionMode();
    for (const std::string& name : names) {
        char source[kPathSize];
        if (!group->GetStoredFilePath(record, name.c_str(), source, true))
            continue;
        const std::string last = LastPart(name);
        if (last.empty())
            continue;
        char target[kPathSize];
        const int n = std::snprintf(target, sizeof target, "%s%s", folder, last.c_str());
        // snprintf returns the length it needed, so a value at or above the buffer size means a
        // cut path; that file is skipped, not written under a shortened name.
        if (n < 0 || n >= static_cast<int>(sizeof target))
            continue;
        if (TransferFile(source, target, mode, false, group->FilesEncrypted(), false))
            ++result.copied;
    }
    // Three listed and two copied gives false, and so does a record that lists nothing.
    result.allSaved = result.listed > 0 && result.copied == result.listed;
    return result;
}

ReviewSaveProgress::ReviewSaveProgress(QWidget* parent)
    : m_dialog(std::make_unique<QProgressDialog>(QStringLiteral("Saving file attachments"), QStringLiteral("Cancel"), 0,
                                                 100, parent))
{
    m_dialog->setObjectName(QStringLiteral("CSaveAll"));
    m_dialog->setWindowTitle(QStringLiteral("Saving files"));
    m_dialog->setMinimumDuration(0);
    // Auto-reset and auto-close would hide the dialog when the value reaches 100; with both off it
    // stays until Close or a cancel.
    m_dialog->setAutoClose(false);
    m_dialog->setAutoReset(false);
    m_dialog->setValue(0);
}

ReviewSaveProgress::~ReviewSaveProgress() = default;

void ReviewSaveProgress::SetPercent(int percent) { m_dialog->setValue(percent); }

bool ReviewSaveProgress::Cancelled() const { return m_dialog->wasCanceled(); }

void ReviewSaveProgress::Close() { m_dialog->close(); }
