/*
 * Connects the list's download and open commands to its core and opens files that have arrived.
 * HandleDownloadCommand turns menu ids and internal codes into calls on the view. The download
 * methods first make sure that the core has a window object through which it can ask questions,
 * then pass the work on. The open methods find a record's listed file, build a path for it inside
 * the proper folder, hand it to OpenAttachmentFile and mark the message as opened.
 */
#include "ui/msglist/ListDownloadCommands.h"

#include <QObject>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/FileNames.h"
#include "core/IgBase.h"
#include "core/Opener.h"
#include "core/Paths.h"
#include "core/TextUtil.h"
#include "core/memalloc.h"
#include "interest/GroupStorage.h"
#include "interest/igclass.h"
#include "msglist/DownloadRecords.h"
#include "msglist/ListCommandIds.h"
#include "msglist/ListDownload.h"
#include "msglist/RowStatus.h"
#include "storage/AfdList.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/MsgBase.h"
#include "ui/base/MessageBox.h"
#include "ui/msglist/CRowListView.h"

namespace {

constexpr int kCmdDownloadSelected = 3100;
constexpr int kCmdGetAllPartsOfMessage = 3112;
constexpr int kCmdLaunchAttachmentOfRow = 3113;
constexpr int kCmdDownloadThread = 3115;
constexpr int kCmdDownloadAll = 3116;
constexpr int kCodeGetAndLaunch = 1019;
constexpr int kCodeQueueTagged = 1101;  // the character "g"
constexpr int kCodeIconClick = 1103;    // param: the row whose download icon was clicked
constexpr int kCmdOpenAttachmentFirst = 20000;
constexpr int kCmdOpenAttachmentLast = 20100;

// The view's side of downloading: the question before an incomplete post is
// forced. A child of the view, made on first use.
class ListDownloadOwner : public QObject, public ListDownloadWindow
{
public:
    // The view is the QObject parent, so Qt deletes this object together with it. The object name
    // is the key by which EnsureDownloadWindow recognises an owner that is already there.
    explicit ListDownloadOwner(CRowListView* view) : QObject(view), m_view(view)
    {
        setObjectName(QStringLiteral("ListDownloadOwner"));
    }

    // Only an explicit Yes forces the incomplete post; closing the box counts as no.
    bool AskForceIncomplete(int total, int present) override
    {
        char text[1024];
        std::snprintf(text, sizeof text, kForceIncompleteText, total, present);
        return ShowBox(m_view, text, kForceIncompleteTitle, MessageBoxIcon::Question, MessageBoxButtons::YesNo) ==
               MessageBoxResult::Yes;
    }

    bool DownloadFileSet(int row, int mode) override { return m_view->DownloadFileSetOfRow(row, mode); }

private:
    CRowListView* m_view;
};

// Installs the view's download window in its list (once).
void EnsureDownloadWindow(CRowListView& view)
{
    // The child object itself is the record that the window was installed, so no extra flag is
    // needed. Calling this before every download command is therefore cheap and has no effect
    // after the first time.
    if (view.findChild<QObject*>(QStringLiteral("ListDownloadOwner"), Qt::FindDirectChildrenOnly) != nullptr)
        return;
    view.Core().SetDownloadWindow(new ListDownloadOwner(&view));
}

// The path of a file the record lists. The name comes from a post: it becomes
// one safe name, joined inside the record's folder (a listed save-folder path
// must lie inside the group's files folder).
bool SafeStoredPath(igclass* group, int32_t record, const char* listed, char* out)
{
    // The output is emptied first, so the checks that give up before the final join leave an empty
    // path behind.
    out[0] = '\0';
    char name[kPathSize];
    // Only the last component of the listed name is used; its folder part is looked at separately
    // below. A name with nothing left after cleaning is refused.
    CopyString(name, FileNameFromPath(listed), sizeof name);
    CleanFileName(name);
    if (name[0] == '\0')
        return false;
    char folder[kPathSize];
    if (group->StoresInSaveFolder() && listed[0] == '/') {
        char files[kPathSize];
        if (!group->GetFilesFolder(files, -1))
            return false;
        // The length includes the final slash: "/g/files/a/x.jpg" gives the folder "/g/files/a/".
        // With "/g/files/" as the files folder this passes, while "/g/files/../a/" is refused.
        const size_t dirLength = static_cast<size_t>(FileNameFromPath(listed) - listed);
        const std::string dir(listed, dirLength);
        if (dir.compare(0, std::strlen(files), files) != 0 || dir.find("/../") != std::string::npos ||
            dir.find("/./") != std::string::npos || dirLength >= sizeof folder)
            return false;
        CopyString(folder, dir.c_str(), sizeof folder);
    } else {
        // Otherwise the record's own subfolder is used, and the group's files folder when the
        // record has none.
        GetSubfold(group, record, folder, true);
        if (folder[0] == '\0' && !group->GetFilesFolder(folder, -1))
            return false;
    }
    // Drops one trailing slash before the join. The length test keeps a bare "/" from becoming an
    // empty folder.
    const size_t n = std::strlen(folder);
    if (n > 1 && folder[n - 1] == '/')
        folder[n - 1] = '\0';
    return JoinSafePath(folder, name, out);
}

// The record's listed files, in field order.
std::vector<std::string> ListedFiles(ListCore& core, int32_t record)
{
    std::vector<std::string> names;
    igclass* group = core.GetCurrentGroup();
    MsgBase* base = core.GetCurrentBase();
    if (group == nullptr || base == nullptr)
        return names;
    // The hold covers both the reading of the record and the fetching of its names. If it isn't
    // obtained, the result is an empty list, just as for a record without files.
    const ListCore::BaseHold hold(core, "ROWLSTVW36");
    if (!hold)
        return names;
    // The record has to be read first, because GetFileNames takes no record number. The returned
    // text belongs to this function and is freed once it has been split into separate strings.
    if (base->ReadRecord(record)) {
        char* list = base->GetFileNames(group);
        names = SplitFileList(list);
        memfree(list);
    }
    return names;
}

// The row's message had a file opened from the list.
void MarkFileOpened(ListCore& core, int row)
{
    Md* md = core.GetRowMd(row);
    if (md == nullptr || (md->listFlags & kMdGoingAway) != 0)
        return;
    // A message already opened and read needs no change, which saves taking the hold on the base.
    if ((md->flags & kStatusFileOpened) != 0 && (md->flags & kStatusUnread) == 0)
        return;
    {
        // The hold lives only in this block, so it is released before the row's icons are redrawn.
        const ListCore::BaseHold hold(core, "ROWLSTVW05");
        if (!hold)
            return;
        ChangeStatusFlags(core.GetCurrentBase(), md, kStatusFileOpened, true);
        ChangeStatusFlags(core.GetCurrentBase(), md, kStatusUnread, false);
    }
    if (DownloadRecords* records = core.GetRecords())
        records->SetRowIcons(row);
}

}  // namespace

// ---- Commands ---------------------------------------------------------------------------------

void CRowListView::OnDownloadSelected()
{
    EnsureDownloadWindow(*this);
    m_core->OnDownloadSelected();
}

void CRowListView::OnDownloadThread()
{
    EnsureDownloadWindow(*this);
    m_core->OnDownloadThread();
}

void CRowListView::OnDownloadAll()
{
    EnsureDownloadWindow(*this);
    m_core->OnDownloadAll();
}

void CRowListView::OnGetAllParts()
{
    EnsureDownloadWindow(*this);
    m_core->OnGetAllParts();
}

void CRowListView::GetAllParts() { OnGetAllParts(); }

int CRowListView::QueueTaggedMessages()
{
    EnsureDownloadWindow(*this);
    return m_core->QueueTaggedMessages();
}

// Tagging only marks rows for a later download and can't raise a question, so it goes straight to
// the core.
int CRowListView::TagSelected() { return m_core->TagSelected(); }

void CRowListView::OpenRow(int row)
{
    EnsureDownloadWindow(*this);
    m_core->OpenRow(row);
}

void CRowListView::DownloadClick(int row)
{
    EnsureDownloadWindow(*this);
    m_core->DownloadClick(row);
}

void CRowListView::GetAndLaunch(int row)
{
    EnsureDownloadWindow(*this);
    m_core->GetAndLaunch(row);
}

// ---- Opening what arrived ---------------------------------------------------------------------
// Every file goes through OpenAttachmentFile: the desktop's opener only, and
// a program is never started.

void CRowListView::OpenMainFile(int32_t record)
{
    // Picks one file of the message to open. The record need not be displayed: without a row, the
    // message is looked up in the message list, and the row then stays negative and is not marked.
    igclass* group = m_core->GetCurrentGroup();
    const int row = m_core->FindRow(record);
    MdList* list = m_core->GetMdList();
    const Md* md = row >= 0 ? m_core->GetRowMd(row) : (list != nullptr ? list->FindByRecord(record) : nullptr);
    if (group == nullptr || !Md::IsValid(md) || (md->listFlags & kMdGoingAway) != 0)
        return;
    // Either sign of a stored file is enough to go on; with neither, the base isn't read.
    if (md->savedFiles == 0 && (md->flags & kStatusHasFiles) == 0)
        return;
    const std::vector<std::string> names = ListedFiles(*m_core, record);
    const std::string* best = nullptr;
    int bestRank = -1;
    // The highest extension rank wins, and equal ranks go to the name that sorts first without
    // regard to case. With ranks 2, 5 and 5 for c.txt, b.jpg and A.jpg, A.jpg is chosen.
    for (const std::string& name : names) {
        const int rank = AfdExtensionRank(name.c_str());
        if (best == nullptr || rank > bestRank ||
            (rank == bestRank && strcasecmp(FileNameFromPath(name.c_str()), FileNameFromPath(best->c_str())) < 0)) {
            // Points into names, which therefore must stay unchanged until the path has been
            // built.
            best = &name;
            bestRank = rank;
        }
    }
    if (best == nullptr)
        return;
    if (row >= 0)
        MarkFileOpened(*m_core, row);
    char path[kPathSize];
    if (!SafeStoredPath(group, record, best->c_str(), path))
        return;
    OpenAttachmentFile(path, row, this, this, -1, group->FilesEncrypted());
    // For a JPEG the focus is not pulled back to the list after opening; for other files it is.
    if (!IsJpegName(path))
        FocusList();
}

// The index is the position in the attachment menu. GetAttachmentEntry turns it into a record and
// a listed name, and an index it doesn't know ends the command.
void CRowListView::OnOpenAttachment(int index)
{
    igclass* group = m_core->GetCurrentGroup();
    int32_t record = 0;
    std::string listed;
    if (group == nullptr || !GetAttachmentEntry(index, &record, &listed))
        return;
    const int row = m_core->FindRow(record);
    char path[kPathSize];
    if (!SafeStoredPath(group, record, listed.c_str(), path))
        return;
    OpenAttachmentFile(path, row, this, this, -1, group->FilesEncrypted());
    if (row >= 0)
        MarkFileOpened(*m_core, row);
    if (!IsJpegName(path))
        FocusList();
}

// Internal codes are looked at only under the internal id, so a menu command whose number equals a
// code can't be mistaken for one. Unknown values give false, which tells the caller that the
// command is not one of these.
bool HandleDownloadCommand(CRowListView& view, int id, int code, intptr_t param)
{
    if (id == rlv::kIdInternal) {
        switch (code) {
        case kCodeGetAndLaunch: view.GetAndLaunch(view.Core().GetFocusRow()); return true;
        case kCodeQueueTagged: view.QueueTaggedMessages(); return true;
        case listcmd::kTagSelected: view.TagSelected(); return true;
        // Here param carries the clicked row, which need not be the focused one.
        case kCodeIconClick: view.DownloadClick(static_cast<int>(param)); return true;
        default: return false;
        }
    }
    switch (id) {
    case kCmdDownloadSelected: view.OnDownloadSelected(); return true;
    case kCmdDownloadThread: view.OnDownloadThread(); return true;
    case kCmdDownloadAll: view.OnDownloadAll(); return true;
    case kCmdGetAllPartsOfMessage: view.OnGetAllParts(); return true;
    case kCmdLaunchAttachmentOfRow: view.GetAndLaunch(view.Core().GetFocusRow()); return true;
    // "View message in separate screen": a stored message opens in the
    // reading window at once, a header-only one when its body has arrived.
    case listcmd::kViewInWindowMail:
    case listcmd::kViewInWindowOutbox: view.Core().GetMsgBody(view.ContextRow(), nullptr, true, false); return true;
    default: break;
    }
    // The id carries the menu position: 20003 opens entry 3. Both ends of the range belong to it,
    // so the index runs from 0 to 100.
    if (id >= kCmdOpenAttachmentFirst && id <= kCmdOpenAttachmentLast) {
        view.OnOpenAttachment(id - kCmdOpenAttachmentFirst);
        return true;
    }
    return false;
}
