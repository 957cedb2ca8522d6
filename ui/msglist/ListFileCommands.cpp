/*
 * Carries out the list's commands that write messages or attachments to files, move them to other
 * folders, or change their old and archived marks. HandleFileCommand maps command ids to view
 * methods; these ask for a file or folder where one is needed and leave the work on messages to
 * the core. Text saving and archiving share ChooseTextFile, which also remembers the last path in
 * the registry. Passes over several rows report through a progress object built on a meter factory
 * that has to be installed beforehand; without it they run with no meter.
 */
#include "ui/msglist/ListFileCommands.h"

#include <QDir>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "core/Paths.h"
#include "core/Registry.h"
#include "core/eioclass.h"
#include "interest/igclass.h"
#include "msglist/ListArchive.h"
#include "msglist/ListCore.h"
#include "msglist/RowStatus.h"
#include "msglist/RowStore.h"
#include "reader/FolderMenuSplit.h"
#include "reader/SaveTargets.h"
#include "shell/NotBuilt.h"
#include "storage/AfdList.h"
#include "storage/Md.h"
#include "ui/base/MessageBox.h"
#include "ui/msglist/CRowListView.h"
#include "ui/reader/CFoldSel.h"
#include "ui/reader/CreateFileFolder.h"
#include "ui/reader/SaveDialogs.h"

namespace {

// Menu commands of this group.
constexpr int kSaveText = 3108;
constexpr int kSaveTextMail = 3202;
constexpr int kSaveAttachments = 3109;
constexpr int kSaveAttachmentsMail = 3203;
constexpr int kSaveAttachmentsAs = 3110;
constexpr int kSaveAttachmentsAsMail = 3204;
constexpr int kMoveAttachments = 3120;
constexpr int kMoveAttachmentsMail = 3205;
constexpr int kMarkOld = 3811;
constexpr int kMarkAllOld = 3812;
constexpr int kMarkNew = 3813;
constexpr int kMarkAllNew = 3814;
constexpr int kArchiveSelectedCommand = 3850;
constexpr int kArchiveWithBodiesCommand = 3852;
constexpr int kMarkAllArchivedCommand = 3853;
constexpr int kMarkAllUnarchivedCommand = 3854;
constexpr int kMoveToFolderFirst = 20101;
constexpr int kMoveToFolderLast = 21000;
constexpr int kMoveToNewFolder = 21001;
// Internal commands (id 1000).
constexpr int kInternalMoveAttachments = 1017;
constexpr int kInternalMarkAllOld = 1020;

constexpr int kTaskActiveState = 1;
constexpr int kTaskFinalState = 3;
constexpr size_t kFailedNamesShown = 30;

// Stays null until InstallListMeterFactory is called. It is shared by all views and read each time
// a pass begins.
ListMeterFactory g_meterFactory = nullptr;

// A meter over the installed one, shown only for passes over several rows.
class MeterProgress final : public ListProgress
{
public:
    // The caller decides through shown whether a meter is wanted; the object can be passed to the
    // core either way.
    MeterProgress(QWidget* parent, bool shown, std::string text)
        : m_parent(parent), m_shown(shown), m_text(std::move(text))
    {}
    void Begin(int total) override
    {
        // Leaving m_meter empty is the normal way to run without a display, and Step allows for
        // it.
        if (!m_shown || g_meterFactory == nullptr)
            return;
        m_meter = g_meterFactory(m_parent);
        if (m_meter == nullptr)
            return;
        m_meter->SetText(m_text.c_str());
        m_meter->SetRange(total);
        m_meter->SetPos(0);
    }
    // The return value tells the pass whether to go on: false once the user cancels the meter, and
    // true throughout when there is none.
    bool Step(int done) override
    {
        if (m_meter == nullptr)
            return true;
        m_meter->SetPos(done);
        return !m_meter->IsCancelled();
    }
    // Destroys the meter. A second call finds it empty and does nothing, so a caller may end the
    // progress again to be sure.
    void End() override { m_meter.reset(); }

private:
    QWidget* m_parent;
    bool m_shown;
    std::string m_text;
    std::unique_ptr<ListMeter> m_meter;
};

// The modeless wait box of deleting every message.
class DeleteWaitProgress final : public ListProgress
{
public:
    void Begin(int) override { ShowNotBuiltYet("CDelWait"); }
};

std::string RegText(const char* name)
{
    // The buffer starts zeroed, so a value that isn't written to it reads as an empty string,
    // which the callers replace with their own proposal.
    char text[kPathSize] = {};
    GetRegString(name, text, sizeof text);
    return text;
}

// The folder part of path (up to its last '/'), empty without one.
std::string FolderOf(const std::string& path)
{
    // The slash stays with the folder, so the rest of the path is exactly the file name:
    // "/home/u/a.txt" gives "/home/u/".
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Asks for a file to write text to and opens it: "File exists" decides for
// an existing one. False for none (cancelled or not opened, which is shown).
bool ChooseTextFile(QWidget* parent, const char* title, const char* regName, const std::string& proposal,
                    bool defaultTxt, eioclass& file, bool* append)
{
    // Cleared before anything can fail, so the caller never reads a stale value after a cancelled
    // choice.
    if (append != nullptr)
        *append = false;
    const std::string folder = FolderOf(proposal);
    // A proposal that ends in a slash gives an empty name, and the dialog then starts in that
    // folder without a suggested file.
    const std::string name = proposal.substr(folder.size());
    char chosen[kPathSize] = {};
    if (!ChooseSaveFileName(title, "Text files (*.txt)|*.txt|All files (*)|*", name.c_str(), folder.c_str(), chosen,
                            sizeof chosen) ||
        chosen[0] == '\0')
        return false;
    // Only the file name is searched for a dot, since folders may contain one: "/a.b/notes"
    // becomes "/a.b/notes.txt", while "/a.b/notes.log" is kept.
    if (defaultTxt && std::strchr(FileNameFromPath(chosen), '.') == nullptr) {
        const size_t length = std::strlen(chosen);
        // Four characters and the terminating zero must still fit, otherwise the strcat below
        // would write past the buffer.
        if (length + 4 >= sizeof chosen)
            return false;
        std::strcat(chosen, ".txt");
    }
    bool appending = false;
    // Tested after the extension was added, so the question is about the file that will really be
    // written.
    if (FileExists(chosen)) {
        const int answer = AskOverwrite(parent);
        if (answer == kOverwriteCancel)
            return false;
        appending = answer == kOverwriteAppend;
    }
    // A new file and one to be overwritten are both opened with "wb", which empties an existing
    // file; appending keeps its contents.
    const bool opened = appending ? file.OpenAppend(chosen) : file.Open(chosen, "wb", false, false, false);
    if (!opened) {
        ShowBox(parent, "Unable to open the file", "File open error", MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return false;
    }
    // The path is remembered only after the file could be opened, so a failed choice doesn't
    // become the next proposal.
    WriteRegString(regName, chosen);
    if (append != nullptr)
        *append = appending;
    return true;
}

}  // namespace

void InstallListMeterFactory(ListMeterFactory factory) { g_meterFactory = factory; }

// Passes no append pointer, because OnArchive writes in the same way whether the file is new or
// continued.
bool CRowListView::ChooseArchiveFile(eioclass& file)
{
    std::string proposal = RegText("LastArchive");
    if (proposal.empty())
        proposal = "Archive.txt";
    return ChooseTextFile(this, "Specify name of archive file", "LastArchive", proposal, false, file, nullptr);
}

// Without a remembered path the proposal is the home folder with a slash at its end, so no file
// name is suggested.
bool CRowListView::ChooseSaveTextFile(eioclass& file, bool* append)
{
    std::string proposal = RegText("LastSaveText");
    if (proposal.empty())
        proposal = QDir::homePath().toStdString() + "/";
    return ChooseTextFile(this, "Specify name of file", "LastSaveText", proposal, true, file, append);
}

// The file is chosen and opened before any message is collected, so cancelling costs nothing and
// changes no status text.
void CRowListView::OnArchive(int choice)
{
    if (m_core == nullptr || m_core->GetCurrentGroup() == nullptr)
        return;
    eioclass file;
    if (!ChooseArchiveFile(file))
        return;
    SetBusyCursor(true);
    SetStatusText("Archiving messages...", kTaskActiveState);
    ArchiveMessages messages;
    // Collecting and writing are separate steps: the messages are fixed here, and WriteArchive
    // then works through that collection and returns the result that the final status text is made
    // from.
    m_core->CollectArchiveMessages(choice, &messages);
    const ArchiveRun run = m_core->WriteArchive(file, messages, true);
    SetStatusText(ArchiveRunText(run, "Finished archiving %d messages", "Archiving").c_str(), kTaskFinalState);
    SetBusyCursor(false);
}

void CRowListView::OnSaveMessageText()
{
    if (m_core == nullptr || m_core->GetCurrentGroup() == nullptr)
        return;
    eioclass file;
    bool append = false;
    if (!ChooseSaveTextFile(file, &append))
        return;
    SetBusyCursor(true);
    SetStatusText("Saving messages...", kTaskActiveState);
    ArchiveMessages messages;
    m_core->CollectArchiveMessages(kArchiveSelected, &messages);
    // Unlike archiving, this passes on whether the user chose to append, so the core knows if the
    // file already has contents.
    const ArchiveRun run = m_core->WriteArchive(file, messages, append);
    SetStatusText(ArchiveRunText(run, "Finished saving %d messages", "Saving").c_str(), kTaskFinalState);
    SetBusyCursor(false);
}

void CRowListView::OnMarkAllArchived()
{
    if (m_core != nullptr)
        m_core->MarkAllArchived(true);
}

void CRowListView::OnMarkAllUnarchived()
{
    if (m_core != nullptr)
        m_core->MarkAllArchived(false);
}

void CRowListView::OnMarkOld()
{
    // The first argument of MarkRows chooses old or new, the second chooses all messages or only
    // the selected ones. The four mark commands differ only in this pair.
    if (m_core != nullptr)
        m_core->MarkRows(true, false);
}

void CRowListView::OnMarkAllOld()
{
    // The commands for all messages also need a current group, as they don't start from a
    // selection.
    if (m_core != nullptr && m_core->GetCurrentGroup() != nullptr)
        m_core->MarkRows(true, true);
}

void CRowListView::OnMarkNew()
{
    if (m_core != nullptr)
        m_core->MarkRows(false, false);
}

void CRowListView::OnMarkAllNew()
{
    if (m_core != nullptr && m_core->GetCurrentGroup() != nullptr)
        m_core->MarkRows(false, true);
}

void CRowListView::OnSaveAttachments()
{
    igclass* group = m_core != nullptr ? m_core->GetCurrentGroup() : nullptr;
    // Leaves before PrepareGroupSaveFolder, so no folder is prepared when nothing is selected.
    if (group == nullptr || m_rows->Store().GetSelectedCount() == 0)
        return;
    char folder[kPathSize] = {};
    if (!PrepareGroupSaveFolder(group, folder, sizeof folder))
        return;
    const int selected = m_rows->Store().GetSelectedCount();
    char text[100];
    std::snprintf(text, sizeof text, "Saving %d files", selected);
    // The meter appears only for two or more selected rows; a single one is saved without it.
    MeterProgress meter(this, selected > 1, text);
    const AttachmentSaveRun run = m_core->SaveSelectedAttachments(folder, &meter);
    // Takes the meter down before the error box can open, so the two are never shown together.
    meter.End();
    if (!run.failed.empty()) {
        std::string names;
        // Limits the height of the box: with 35 failures it lists 30 names followed by "...",
        // while the heading still gives the full number.
        for (size_t i = 0; i < run.failed.size() && i < kFailedNamesShown; ++i)
            names += "\n" + run.failed[i];
        if (run.failed.size() > kFailedNamesShown)
            names += "\n...";
        char head[160];
        std::snprintf(head, sizeof head,
                      "%d of the attached files could not be saved to %s:", static_cast<int>(run.failed.size()),
                      folder);
        ShowBox(this, (head + names).c_str(), "Error saving attachments", MessageBoxIcon::Error, MessageBoxButtons::Ok);
    }
    UpdateCommands();
}

void CRowListView::OnSaveAttachmentsAs()
{
    igclass* group = m_core != nullptr ? m_core->GetCurrentGroup() : nullptr;
    if (group == nullptr)
        return;
    AfdList list;
    m_core->CollectSelectedFiles(&list, "rml2");
    // An empty list means the selection has no files to offer, so the save dialog isn't opened.
    if (list.First() == nullptr)
        return;
    m_core->HoldInput();
    // The results come back in the list itself: the marked and selected fields of its entries are
    // read below, so the list must live until then.
    SaveAttachmentFiles(this, group, &list, false);
    // A message is seen when a file of it arrived and none it was to save failed.
    std::set<int32_t> failed;
    // One message can own several entries, so results are gathered per record. If message 12 has
    // one file saved and one failed, it is in both sets and keeps its new state.
    std::set<int32_t> saved;
    for (AfdEntry* entry = list.First(); entry != nullptr; entry = entry->Next()) {
        if (!Md::IsValid(entry->row))
            continue;
        // An entry that is neither marked nor selected was not meant to be saved, so it counts as
        // no failure and doesn't stop its message from being marked seen.
        if (entry->marked != 0)
            saved.insert(entry->row->record);
        else if (entry->selected != 0)
            failed.insert(entry->row->record);
    }
    for (const int32_t record : saved) {
        if (failed.count(record) != 0)
            continue;
        const int row = m_core->FindRow(record);
        m_core->ClearNew(row);
        m_core->MarkSeen(row);
    }
    m_core->ReleaseInput();
    UpdateCommands();
}

void CRowListView::OnMoveAttachments()
{
    igclass* group = m_core != nullptr ? m_core->GetCurrentGroup() : nullptr;
    if (group == nullptr)
        return;
    AfdList list;
    SetBusyCursor(true);
    // The long operation stays open across the dialog and the follow-up, and it is closed below
    // even when no files were found.
    m_core->BeginLongOperation();
    m_core->CollectSelectedFiles(&list, "rml2");
    // The busy cursor covers only the collecting, since the user has to work in the dialog next.
    SetBusyCursor(false);
    if (list.First() != nullptr) {
        SaveAttachmentFiles(this, group, &list, true);
        // Runs after the files were moved and takes the same list, so the core can bring the
        // messages in line with what happened to their files.
        m_core->AttachmentsMoved(list);
    }
    m_core->EndLongOperation();
    FocusList();
}

void CRowListView::MoveToFolder(igclass* target)
{
    igclass* group = m_core != nullptr ? m_core->GetCurrentGroup() : nullptr;
    // The current group is refused as a target, since moving messages into the folder they are in
    // would have no meaning.
    if (group == nullptr || target == nullptr || target == group)
        return;
    const int selected = m_rows->Store().GetSelectedCount();
    char text[100];
    // The text is built before the move from the number of selected rows; snprintf cuts a long
    // folder name to what fits in the buffer.
    std::snprintf(text, sizeof text, "Moving %d files to %s", selected, target->GetDisplayName(true));
    MeterProgress meter(this, selected > 1, text);
    m_core->MoveSelectedToFolder(target, &meter);
    UpdateCommands();
}

void CRowListView::OnMoveToFolder(igclass* folder)
{
    igclass* group = m_core != nullptr ? m_core->GetCurrentGroup() : nullptr;
    if (group == nullptr)
        return;
    // A null folder is the request to ask the user; the dialog may return null in turn, which
    // moves nothing.
    if (folder == nullptr)
        folder = SelectFileFolder(this, group);
    // The folder is tested just before use, because it may have been removed since the menu was
    // built or while the dialog was open.
    if (folder != nullptr && !igIsRemoved(folder))
        MoveToFolder(folder);
}

void CRowListView::OnMoveToNewFolder()
{
    if (m_core == nullptr || m_core->GetCurrentGroup() == nullptr)
        return;
    // If no folder was created, for example because the user cancelled, the messages stay where
    // they are.
    if (igclass* folder = CreateFileFolder(this))
        MoveToFolder(folder);
}

void CRowListView::DeleteAllMessages()
{
    if (m_core == nullptr)
        return;
    DeleteWaitProgress wait;
    m_core->DeleteAllMessages(&wait);
}

// Returns true for every command that belongs here, even if the method found nothing to do; false
// leaves the command to other handlers.
bool HandleFileCommand(CRowListView& view, int id, int code, intptr_t param)
{
    if (id == 1000) {
        if (code == kInternalMoveAttachments)
            view.OnMoveAttachments();
        else if (code == kInternalMarkAllOld)
            view.OnMarkAllOld();
        else
            return false;
        return true;
    }
    // The distance from the first id is the choice given to OnArchive, so 3850 gives 0 and 3852
    // gives 2. The ids must stay consecutive and in the order of the choices.
    if (id >= kArchiveSelectedCommand && id <= kArchiveWithBodiesCommand) {
        view.OnArchive(id - kArchiveSelectedCommand);
        return true;
    }
    if (id >= kMoveToFolderFirst && id <= kMoveToFolderLast) {
        // The folder by its number; one gone meanwhile moves nothing.
        if (param == 0)
            view.OnMoveToFolder(nullptr);
        else if (igclass* folder = FindFolderByNumber(static_cast<int>(param)))
            view.OnMoveToFolder(folder);
        return true;
    }
    switch (id) {
    case kSaveText:
    case kSaveTextMail: view.OnSaveMessageText(); return true;
    case kSaveAttachments:
    case kSaveAttachmentsMail: view.OnSaveAttachments(); return true;
    case kSaveAttachmentsAs:
    case kSaveAttachmentsAsMail: view.OnSaveAttachmentsAs(); return true;
    case kMoveAttachments:
    case kMoveAttachmentsMail: view.OnMoveAttachments(); return true;
    case kMarkOld: view.OnMarkOld(); return true;
    case kMarkAllOld: view.OnMarkAllOld(); return true;
    case kMarkNew: view.OnMarkNew(); return true;
    case kMarkAllNew: view.OnMarkAllNew(); return true;
    case kMarkAllArchivedCommand: view.OnMarkAllArchived(); return true;
    case kMarkAllUnarchivedCommand: view.OnMarkAllUnarchived(); return true;
    case kMoveToNewFolder: view.OnMoveToNewFolder(); return true;
    default: return false;
    }
}
