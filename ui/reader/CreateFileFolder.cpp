/*
 * Asks until the name is free or the user gives up, then fills a new group in memory, makes its
 * folder and only then hands it to the group list. A failure before that hand-over leaves the list
 * as it was. The navigation tree is reached through an installed function pointer, so nothing here
 * depends on its window.
 */
#include "ui/reader/CreateFileFolder.h"

#include <atomic>
#include <memory>

#include "core/EventLog.h"
#include "core/TextUtil.h"
#include "interest/GroupLists.h"
#include "interest/igclass.h"
#include "ui/base/MessageBox.h"
#include "ui/reader/CFoldName.h"

namespace {

std::atomic<FolderTreeRefresh> g_treeRefresh{nullptr};

// True when any group's name or display name equals name without regard to case.
bool NameTaken(const char* name)
{
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        // A group named "Work" and shown as "Projects" blocks both "work" and "PROJECTS"; an empty
        // display name is not compared.
        if (CompareNoCase(group->name, name) == 0 ||
            (group->displayName[0] != '\0' && CompareNoCase(group->displayName, name) == 0)) {
            // Leaving the walk early has to release the group it still holds.
            igUnlock(group);
            return true;
        }
    }
    return false;
}

}  // namespace

void InstallFolderTreeRefresh(FolderTreeRefresh refresh) { g_treeRefresh.store(refresh); }

void RefreshFolderTree()
{
    // Loaded once, so the pointer tested is the one called even if another is installed in
    // between.
    if (FolderTreeRefresh refresh = g_treeRefresh.load())
        refresh();
}

igclass* CreateFileFolder(QWidget* parent)
{
    FolderNameValues values;
    for (;;) {
        CFoldName dialog(parent);
        if (RunModalDialog(&dialog, QDialog::Rejected) != QDialog::Accepted)
            return nullptr;
        values = dialog.Values();
        if (values.name.empty())
            return nullptr;
        if (!NameTaken(values.name.c_str()))
            break;
        if (ShowBox(parent,
                    "A file folder or interest group with this name already exists.  Please choose a different name.",
                    "Name conflict", MessageBoxIcon::Error, MessageBoxButtons::OkCancel) != MessageBoxResult::Ok)
            return nullptr;
    }

    auto group = std::make_unique<igclass>(0);
    group->kind = kIgFileFolder;
    group->InitNamed(values.name.c_str());
    group->SetSaveFolder(values.folder.c_str());
    group->attachmentChoice = 3;
    group->fileTypeRule = 1;
    group->enabled = 1;
    group->headersOnly = 1;
    group->storeInSaveFolder = 1;
    group->deleteFilesWithMessages = 1;
    group->passwordProtected = values.passwordProtected ? 1 : 0;
    group->encryptAttachments = values.encryptAttachments ? 1 : 0;
    // On failure the unique_ptr destroys the group, which was not yet in the list.
    if (!group->CreateFolder()) {
        LogEvent(g_EventLog.load(), kEventError, "The file folder %s could not be created", values.name.c_str());
        return nullptr;
    }
    // Ownership passes to the list here; folder is a plain pointer from now on.
    igclass* folder = igInsert(std::move(group));
    igCommit(folder);
    WriteGroupList(false);
    folder->changed = false;
    RefreshFolderTree();
    return folder;
}
