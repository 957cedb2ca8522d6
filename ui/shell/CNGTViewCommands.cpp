// The tree's menu commands and the commands the main frame routes to it.
#include <QApplication>
#include <QPointer>
#include <cstdio>
#include <memory>

#include "core/EventLog.h"
#include "core/FrameCommands.h"
#include "core/ProgramFlags.h"
#include "core/TextUtil.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "download/GroupDownloads.h"
#include "download/Oig.h"
#include "interest/GroupLists.h"
#include "interest/HtmlIndex.h"
#include "interest/igclass.h"
#include "requests/Mrb.h"
#include "requests/RequestLock.h"
#include "shell/NotBuilt.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/COutBox.h"
#include "ui/compose/Cotbxprop.h"
#include "ui/compose/StatusDialogs.h"
#include "ui/frame/InternalCommands.h"
#include "ui/interest/CIGPrio.h"
#include "ui/interest/CRenameIg.h"
#include "ui/interest/GroupCreationWizard.h"
#include "ui/interest/IGProp.h"
#include "ui/msglist/CHeadrCnt.h"
#include "ui/msglist/CRowListView.h"
#include "ui/reader/CFFProp.h"
#include "ui/reader/CFlistRvw.h"
#include "ui/reader/CreateFileFolder.h"
#include "ui/shell/CMainFrame.h"
#include "ui/shell/CNGTView.h"
#include "ui/shell/NewsgroupFetch.h"
#include "ui/transfer/CServPrio.h"
#include "ui/transfer/CServPs.h"

namespace {
// The count used for a group without a header limit, and the figure handed to the redownload
// prompt.
constexpr int kAll = 2147483647;

// Ok and Yes both count as agreement, so callers can ask with either OkCancel or YesNo buttons.
// Any other answer is a no.
bool Confirm(QWidget* parent, const char* text, const char* caption, MessageBoxButtons buttons)
{
    const MessageBoxResult answer = ShowBox(parent, text, caption, MessageBoxIcon::Question, buttons);
    return answer == MessageBoxResult::Ok || answer == MessageBoxResult::Yes;
}

// Returns a copy, so the text outlives the local buffer; callers that pass its c_str() must finish
// with it in the same statement.
std::string FullShortName(const igclass* group)
{
    char name[240];
    group->GetShortName(name, -1, true);
    return name;
}

// A headerCountLimit of 0 means no limit: with limit 0 and headerCount 500 the result is
// 2147483647, with limit 1 and headerCount 500 it is 500.
int HeaderCount(const igclass* group) { return group->headerCountLimit != 0 ? group->headerCount : kAll; }

// Fetches count headers of group; with bodies the new messages' bodies too.
void FetchGroupHeaders(igclass* group, int count, bool bodies, bool reset = false, bool newest = false)
{
    // Only the plain case uses FetchHeaders. Bodies, a reset or newest-first need the session's
    // own queue, so a session is opened for them; if none can be had, nothing is queued, but
    // automatic headers are still switched on below.
    if (!bodies && !reset && !newest) {
        group->FetchHeaders(count, false);
    } else if (Oig* context = group->OpenSession()) {
        context->QueueHeaderDownload(count, bodies, reset, newest, false);
    }
    group->EnableAutoHeaders();
}

// The list queues its tagged messages itself; false when it could not.
bool ListQueueTaggedMessages(CRowListView* list) { return list == nullptr || list->QueueTaggedMessages() != 0; }

// True means the caller must stop; the user has already been told why.
bool GleanorRefused(QWidget* parent)
{
    if (!IsGleanorRunning())
        return false;
    ShowBox(parent, "You can't do this while Gleanor is running", "Gleanor is running...", MessageBoxIcon::Error,
            MessageBoxButtons::Ok);
    return true;
}

// The pending download requests of one group, looked at under the request
// lock; a refused lock runs the look at its next release, on that thread.
struct DownloadLook
{
    // Turns null when the view is destroyed, so an answer that arrives late is dropped.
    QPointer<CNGTView> view;
    // An id rather than a node pointer, because the tree may be rebuilt before the answer comes
    // back.
    uint32_t nodeId = 0;
    // The view's m_rebuilds at the time of asking. ContinueUnsubscribe drops the answer if the
    // count has moved on.
    int rebuilds = 0;
    // Keeps a reference to the group until the look is destroyed, however long the lock is held
    // elsewhere.
    IgRef group;
};

// Both callers hold the request lock while they ask. A group without a session can still be busy,
// so the dispatcher is asked even when context is null.
bool PendingFor(igclass* group)
{
    Oig* context = group->GetSession();
    if (context != nullptr && context->requestsPending.load() > 0)
        return true;
    return GetRequestDispatch().IsDownloading(group, context, -1);
}

// The callback Unsubscribe hands to TryTake. It may run on whichever thread releases the lock, so
// it touches only the group here and leaves the view to the application's thread.
void LookAtRequests(void* user)
{
    // The lock is already held when this runs, so it is adopted rather than taken again.
    MrbHold requestHold = MrbHold::Adopt();
    auto* look = static_cast<DownloadLook*>(user);
    const bool busy = PendingFor(look->group.get());
    requestHold.Release();
    // Queued on qApp, so the lambda runs from the application's event loop and not inside the lock
    // release.
    QMetaObject::invokeMethod(
        qApp,
        [look, busy] {
            // Takes back the ownership that Unsubscribe gave up, so the look is freed whether or
            // not the view still exists.
            std::unique_ptr<DownloadLook> owned(look);
            if (owned->view != nullptr)
                owned->view->ContinueUnsubscribe(owned->nodeId, owned->rebuilds, busy);
        },
        Qt::QueuedConnection);
}
}  // namespace

// Single entry point for command ids, both those chosen in a context menu and those sent by the
// frame. OpenPending and Unsubscribe start from the node in m_pendingId; the other commands that
// need a node use m_current. Frame hooks are optional and tested before each call, and unknown ids
// do nothing.
void CNGTView::OnCommand(int id)
{
    switch (id) {
    case 3001:
    case 3002:
    case 3003:
    case 3004:
    case 3007:
    case 3019:
    case 3023: OpenPending(id); return;
    case 3005: Unsubscribe(); return;
    case 3006:
    case 3015: GroupProperties(id); return;
    case 3008: ShowNotBuiltYet("OnGetIncomingMail"); return;
    case 3009:
        if (m_frame.resumeSending)
            m_frame.resumeSending();
        ShowSendingStatus(this);
        return;
    case 3010: DeleteGroup(); return;
    case 3011:
        if (RefuseWhileGettingNewsgroups(this))
            return;
        // The tree counts protected groups too.
        if (CreateInterestGroup(this, false) != nullptr)
            RefreshTree();
        return;
    case 3012: CreateFileFolder(this); return;
    case 3013:
        if (m_frame.gleanorRun)
            m_frame.gleanorRun();
        return;
    case 3014:
        if (m_frame.gleanorStop)
            m_frame.gleanorStop();
        return;
    case 3017:
        if (m_current != nullptr && m_current->group != nullptr && m_current->group->kind == kIgFileFolder) {
            // The reference keeps the group alive until the properties call returns, even if it is
            // removed meanwhile.
            IgRef hold = IgRef::Hold(m_current->group);
            OpenFolderProperties(m_current->group, this);
        }
        return;
    case 3020:
        if (m_frame.openDashboard)
            m_frame.openDashboard();
        return;
    case 3021:
        if (!RefuseWhileGleanorActive(this)) {
            CServPrio priorities(this);
            RunModalDialog(&priorities, QDialog::Accepted);
        }
        return;
    case 3022: {
        CIGPrio priorities(this);
        RunModalDialog(&priorities, QDialog::Accepted);
        return;
    }
    case 3024:
        if (m_current != nullptr && m_current->group != nullptr && m_current->group->kind == kIgOutbox) {
            IgRef hold = IgRef::Hold(m_current->group);
            ShowOutboxProperties(this, m_current->group);
        }
        return;
    case 3025: RenameGroup(); return;
    case 3201: ShowNotBuiltYet("Cmp3ps"); return;
    case 3202: ShowNotBuiltYet("CBinPs"); return;
    case 3203:
        // Looks the group up itself, so this works whatever node is current.
        if (igclass* group = FindTextSearchGroup()) {
            IgRef hold = IgRef::Hold(group);
            OpenMessageSearchProperties(group, this);
        }
        return;
    case 2001: {
        sib* server = CommandServer();
        if (server == nullptr || RefuseWhileGettingNewsgroups(this))
            return;
        OpenSubscriptionDialog(server, this);
        // The dialog can leave group vectors stale. They are rebuilt here, and the tree is
        // refreshed only if at least one was.
        RebuildStaleVectors(true);
        if (cfg.saveNeeded)
            cfg.SaveConfig();
        return;
    }
    case 2002: {
        sib* server = CommandServer();
        if (server == nullptr || GleanorRefused(this) || RefuseWhileGettingNewsgroups(this))
            return;
        char text[400];
        std::snprintf(text, sizeof text, "Get list of available newsgroups for %s", SibDisplayName(server));
        // Both refusals come before the question, so the user is not asked to confirm something
        // that would then be turned down.
        if (!Confirm(this, text, "Confirm getting list of newsgroups", MessageBoxButtons::OkCancel))
            return;
        if (m_frame.getNewsgroupList)
            m_frame.getNewsgroupList(server, true, true);
        return;
    }
    case 2003: {
        sib* server = CommandServer();
        if (server == nullptr || GleanorRefused(this))
            return;
        OpenAddNewsgroupsDialog(server, this);
        return;
    }
    case 2004: {
        // Takes the server from the current node itself, where commands 2001 to 2003 ask
        // CommandServer(). A node without a server gives no dialog.
        sib* server = m_current != nullptr ? m_current->server : nullptr;
        if (server == nullptr || RefuseWhileGettingNewsgroups(this))
            return;
        CServPs sheet(server, this);
        RunModalDialog(&sheet, QDialog::Accepted);
        // The sheet is asked after it closes, whatever its result, so the tree can be refreshed
        // even when the dialog was not accepted.
        if (sheet.TreeNeedsRefresh())
            RefreshTree();
        if (cfg.saveNeeded)
            cfg.SaveConfig();
        return;
    }
    case 2005: GetHeadersForAll(false); return;
    case 2006: GetHeadersForAll(true); return;
    case 2007: RemoveServer(); return;
    default: return;
    }
}

// Brings the node in m_pendingId into view if it is not shown already, then does the part
// particular to the command. m_current only has to exist; it does not choose the group.
void CNGTView::OpenPending(int id)
{
    TreeNode* node = m_tree.FindById(m_pendingId);
    if (m_current == nullptr || node == nullptr || node->group == nullptr)
        return;
    igclass* group = node->group;
    const bool isShown = node->id == m_shownId;
    // Viewing messages that are already on show needs no work. The other ids go on, as they do
    // more than show the node.
    if (id == 3001 && isShown)
        return;
    // Checked before the selection moves, so a group that is not subscribed, or has no session,
    // leaves the shown pane as it was.
    if (id == 3019) {
        if (group->kind != kIgSubscribed)
            return;
        if (group->OpenSession() == nullptr) {
            if (m_frame.resetSelectionCommands)
                m_frame.resetSelectionCommands();
            return;
        }
    }
    // Taken before SelectNode and Show, either of which may lead to a tree rebuild that leaves
    // node dangling. Later steps compare these copies instead of trusting the pointer.
    const int rebuilds = m_rebuilds;
    const uint32_t nodeId = node->id;
    if (!isShown) {
        m_building = true;
        SelectNode(node);
        m_building = false;
        if (m_frame.resetSelectionCommands)
            m_frame.resetSelectionCommands();
        // The reset above clears the previous group's commands, so it must come before these are
        // enabled. A subscribed newsgroup gets both, an interest or results group only 32864, and
        // a file folder or outbox neither.
        if (m_frame.setCommandEnabled) {
            if (group->kind == kIgSubscribed)
                m_frame.setCommandEnabled(32897, true);
            if (group->kind == kIgSubscribed || group->kind == kIgInterest || group->kind == kIgMp3Results ||
                group->kind == kIgNewsgroupResults || group->kind == kIgTextResults)
                m_frame.setCommandEnabled(32864, true);
        }
        m_shownId = node->id;
        // The four viewing commands ask for the focus; 3007, 3019 and 3023 work on the group and
        // leave it alone.
        const bool focus = id >= 3001 && id <= 3004;
        const int shown = Show(node, group, focus);
        // Zero from Show leads to an unsubscribe for the node, but only while the tree is
        // unchanged and node is still valid. With zero and a rebuild, the check after this block
        // ends the command instead. A negative result just stops.
        if (shown == 0 && rebuilds == m_rebuilds) {
            PostUnsubscribe(node);
            return;
        }
        if (shown < 0)
            return;
    }
    // Show may have let other events run. Past this point the tree must be the same one and the
    // node still in it, or group could be stale.
    if (Stopping() || rebuilds != m_rebuilds || m_tree.FindById(nodeId) == nullptr)
        return;
    switch (id) {
    case 3002:
        ShowNotBuiltYet("CGallery");
        PostPane(kNgtFocusGallery, 0);
        break;
    case 3003:
        OpenStoredFilesWindow(group, window());
        PostPane(kNgtFocusStoredFiles, 0);
        break;
    case 3004: BuildHtmlIndex(group, window()); break;
    // 3007 and 3023 differ only in the last argument: headers alone, or the new messages' bodies
    // as well.
    case 3007: FetchGroupHeaders(group, HeaderCount(group), false); break;
    case 3023: FetchGroupHeaders(group, HeaderCount(group), true); break;
    case 3019: {
        IgRef hold = IgRef::Hold(group);
        CHeadrCnt prompt(QString::fromUtf8(FullShortName(group)), kAll, this);
        const int count = RunModalDialog(&prompt, 0);
        // The reference above keeps group readable after the prompt, so it can be tested for
        // removal. A count of zero or less changes nothing.
        if (count > 0 && !igIsRemoved(group)) {
            // The list is marked stale before the fetch, which passes reset as true and so goes
            // through the session's queue.
            group->SetListStale(1);
            group->changed = true;
            FetchGroupHeaders(group, count, false, true, prompt.MostRecent());
        }
        break;
    }
    default: break;
    }
}

// A first test that needs no request lock. m_downloadCheck replaces it when set; otherwise a group
// counts as busy when its session reports a session count above zero.
bool CNGTView::CheckDownloads(igclass* group)
{
    if (m_downloadCheck)
        return m_downloadCheck(group);
    Oig* context = group->GetSession();
    return context != nullptr && context->GetSessionCount() > 0;
}

// Finds out whether the newsgroup has downloads, then hands over to ContinueUnsubscribe. The
// answer comes at once from CheckDownloads, at once under the request lock, or later through
// LookAtRequests.
void CNGTView::Unsubscribe()
{
    // The right-clicked node goes first; the current one is used only when that gives no
    // newsgroup.
    TreeNode* node = NavTree::NewsgroupNodeOf(m_tree.FindById(m_pendingId));
    if (node == nullptr)
        node = NavTree::NewsgroupNodeOf(m_current);
    if (node == nullptr || node->group == nullptr || RefuseWhileGettingNewsgroups(this))
        return;
    if (CheckDownloads(node->group)) {
        ContinueUnsubscribe(node->id, m_rebuilds, true);
        return;
    }
    // The window thread never waits for the request lock: when it is held,
    // the look runs at its release and the answer comes back here.
    auto look = std::make_unique<DownloadLook>();
    look->view = this;
    look->nodeId = node->id;
    look->rebuilds = m_rebuilds;
    look->group = IgRef::Hold(node->group);
    DownloadLook* raw = look.get();
    // On success the callback is not needed and look is freed on return. On refusal raw has been
    // left with the lock for its next release.
    if (MrbHold requestHold = MrbHold::TryTake("LMRBNGTVIEW1", 0, &LookAtRequests, raw)) {
        const bool busy = PendingFor(node->group);
        // Released before going on, because ContinueUnsubscribe opens message boxes and the lock
        // must not stay held while the user reads them.
        requestHold.Release();
        ContinueUnsubscribe(node->id, m_rebuilds, busy);
        return;
    }
    // Only gives up ownership. Deleting the look here would leave the callback with a dangling
    // pointer.
    look.release();  // the queued look owns it now
}

// Can run long after the command was given, so it starts from the id and the rebuild count and
// finds the node afresh. A rebuilt tree or a missing node ends it without a message.
void CNGTView::ContinueUnsubscribe(uint32_t nodeId, int rebuilds, bool busy)
{
    if (rebuilds != m_rebuilds)
        return;
    TreeNode* node = m_tree.FindById(nodeId);
    if (node == nullptr || node->group == nullptr)
        return;
    if (busy) {
        ShowBox(this,
                "You cannot unsubscribe from this newsgroup right now because downloads for it are currently taking "
                "place.  However, if you wish you can click the stop-sign toolbar icon to stop all on-line tasks and "
                "then unsubscribe.  Or, you can just wait for the downloads to finish.",
                "Cannot unsubscribe now", MessageBoxIcon::Warning, MessageBoxButtons::Ok);
        return;
    }
    char text[400];
    std::snprintf(text, sizeof text,
                  "Unsubscribe from %s?\n\nThis will delete all messages in the group and attached files.",
                  FullShortName(node->group).c_str());
    if (!Confirm(this, text, "Confirm unsubscribe", MessageBoxButtons::YesNo))
        return;
    // The tree may have changed while the question was open. node may be used again only if no
    // rebuild took place and its id is still found.
    if (rebuilds != m_rebuilds || m_tree.FindById(nodeId) == nullptr)
        return;
    UnsubscribeNode(node);
}

// Works on the current node, and only on group nodes. Interest groups and file folders ask first;
// any other kind is removed without a question.
void CNGTView::DeleteGroup()
{
    TreeNode* node = m_current;
    if (node == nullptr || node->group == nullptr || node->type != kNodeGroup || RefuseWhileGettingNewsgroups(this))
        return;
    igclass* group = node->group;
    // Only an enabled interest group conflicts with a running Gleanor. File folders and disabled
    // interest groups can go at any time.
    if (group->kind == kIgInterest && group->enabled != 0 && RefuseWhileGleanorActive(this))
        return;
    const int rebuilds = m_rebuilds;
    if (group->kind == kIgInterest || group->kind == kIgFileFolder) {
        char text[400];
        std::snprintf(text, sizeof text, "Delete '%s' and all of its messages and attached files?",
                      FullShortName(group).c_str());
        if (!Confirm(this, text, "Confirm deletion", MessageBoxButtons::OkCancel))
            return;
        // A rebuild or a removal while the question was open cancels the deletion.
        if (rebuilds != m_rebuilds || igIsRemoved(group))
            return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    OpenSelected();
    // Read before igRemove, since the group may not be used afterwards; it tells WriteGroupList
    // which list to write.
    const bool subscribed = group->kind == kIgSubscribed;
    igRemove(group);  // the hook removes its node
    WriteGroupList(subscribed);
    QApplication::restoreOverrideCursor();
}

// Asks for a name until one is free or the user gives up. Only interest groups and file folders
// can be renamed.
void CNGTView::RenameGroup()
{
    TreeNode* node = m_current;
    if (node == nullptr || node->group == nullptr || node->type != kNodeGroup)
        return;
    igclass* group = node->group;
    if (group->kind != kIgInterest && group->kind != kIgFileFolder)
        return;
    IgRef hold = IgRef::Hold(group);
    for (;;) {
        std::string name;
        // m_renamePrompt, when set, stands in for the dialog and fills name the same way.
        const bool ok = m_renamePrompt ? m_renamePrompt(group, name) : AskNewGroupName(this, group, &name);
        // An empty name ends the command just like Cancel, and so does removal of the group while
        // the prompt was open.
        if (!ok || name.empty() || igIsRemoved(group))
            return;
        bool conflict = false;
        // A name is taken if it matches another group's name or display name without regard to
        // case: "photos" clashes with another group's "Photos". The group itself is skipped, so
        // changing only the case of its own name works.
        for (igclass* g = igFirst(true); g != nullptr; g = igNext(g))
            if (g != group && (CompareNoCase(g->name, name.c_str()) == 0 ||
                               (g->displayName[0] != '\0' && CompareNoCase(g->displayName, name.c_str()) == 0))) {
                conflict = true;
                // Leaving the walk early means igNext is not called for g, so g is unlocked by
                // hand.
                igUnlock(g);
                break;
            }
        if (conflict) {
            if (ShowBox(this,
                        "A file folder or interest group with this name already exists.  Please choose a different "
                        "name.",
                        "Name conflict", MessageBoxIcon::Error, MessageBoxButtons::OkCancel) == MessageBoxResult::Ok)
                continue;
            return;
        }
        CopyString(group->name, name.c_str(), 221);
        // Clears the old display name, which the conflict check would otherwise still treat as
        // taken when another group is renamed.
        group->displayName[0] = '\0';
        group->changed = true;
        WriteGroupList(false);
        RefreshTree();
        igCommit(group);
        BuildScannedNewsgroupSet();
        return;
    }
}

// 3006 opens the newsgroup sheet and 3015 the interest group sheet; what follows is shared. The
// reference held on the group lets each later step test for removal first.
void CNGTView::GroupProperties(int id)
{
    TreeNode* node = m_current;
    if (node == nullptr || node->group == nullptr || RefuseWhileGettingNewsgroups(this))
        return;
    igclass* group = node->group;
    IgRef hold = IgRef::Hold(group);
    if (id == 3006)
        OpenNewsgroupProperties(QString::fromUtf8(group->GetDisplayName(true)), group, this);
    else if (OpenInterestGroupProperties(group, this) && !igIsRemoved(group))
        RefreshTree();
    // A new display name asks for the tree again: the server's newsgroup
    // vector, then the items.
    if (!igIsRemoved(group) && group->nameChanged.exchange(false)) {
        if (sib* server = FindSib(group->serverId); server != nullptr && group->kind == kIgSubscribed)
            server->BuildGroupVector();
        RefreshTree();
        WriteGroupList(false);
    }
    // The flag is cleared only after the commit, so it stays set for as long as the change is
    // unsaved.
    if (!igIsRemoved(group) && group->changed.load()) {
        igCommit(group);
        BuildScannedNewsgroupSet();
        group->changed = false;
    }
}

// Rebuilds the vectors of all servers first, then refreshes the tree at most once. With refresh
// false the tree is left to the caller.
void CNGTView::RebuildStaleVectors(bool refresh)
{
    bool any = false;
    for (sib* s = GetSibList(); s != nullptr; s = s->next)
        if (s->groupVectorStale.load()) {
            s->BuildGroupVector();
            any = true;
        }
    if (any && refresh)
        RefreshTree();
}

void CNGTView::GetHeadersForAll(bool bodies)
{
    sib* server = CommandServer();
    if (server == nullptr || RefuseWhileGettingNewsgroups(this))
        return;
    // A stale vector could miss newsgroups subscribed since, so it is rebuilt before the entries
    // are read.
    if (server->groupVectorStale.load())
        server->BuildGroupVector();
    // Copied so that the loop stays valid if the server's vector is rebuilt while downloads are
    // being queued.
    const std::vector<SibGroupEntry> entries = server->groupVector;
    // Entries without a subscribed group are passed over. Each group found uses its own header
    // limit.
    for (const SibGroupEntry& entry : entries)
        if (igclass* group = FindSubscribedGroup(server->id, entry.newsgroupId, true))
            FetchGroupHeaders(group, HeaderCount(group), bodies);
}

// Needs a server node as the current one; a newsgroup below it is not enough.
void CNGTView::RemoveServer()
{
    if (RefuseWhileGleanorActive(this))
        return;
    TreeNode* node = m_current;
    if (node == nullptr || node->type != kNodeServer || node->server == nullptr || RefuseWhileGettingNewsgroups(this))
        return;
    sib* server = node->server;
    char text[400];
    std::snprintf(text, sizeof text, "Remove %s\r\n\r\n(This will delete all newsgroups, messages and files)",
                  SibDisplayName(server));
    if (!Confirm(this, text, "Confirm removing news server", MessageBoxButtons::OkCancel))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    sib::Reset(server, true);
    // Must follow the reset: until then the tree's nodes can still point to the server just
    // removed.
    RefreshTree();
    QApplication::restoreOverrideCursor();
}

void CNGTView::OpenNewsgroupSearch() { ShowNotBuiltYet("CBinLocScreen"); }

void CNGTView::SearchCommand()
{
    const NavTreeInputs inputs = CurrentNavTreeInputs();
    // Without a newsgroup search group there is nothing to restrict, so the command goes straight
    // on.
    if (inputs.newsgroupSearch != nullptr && NavTree::Hidden(inputs, inputs.newsgroupSearch, 0)) {
        ShowBox(this, "The Newsgroup Search has been password restricted.", "Restricted feature",
                MessageBoxIcon::Warning, MessageBoxButtons::Ok);
        return;
    }
    OpenNewsgroupSearch();
}

// Queues tagged messages in a fixed order: the group on show, the MP3 results, the newsgroup
// results, the interest groups, then each server's subscribed newsgroups.
void CNGTView::DownloadTagged()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    LogEvent(g_EventLog.load(), kEventNote, "%s", "Beginning scan for tagged messages");
    if (m_current != nullptr) {
        sib* server = m_current->server != nullptr ? m_current->server : GetSibList();
        if (server != nullptr && server->groupVectorStale.load())
            server->BuildGroupVector();
    }
    igclass* shown = m_list != nullptr ? m_list->Core().GetCurrentGroup() : nullptr;
    if (shown != nullptr &&
        (shown->kind == kIgInterest || shown->kind == kIgSubscribed || shown->kind == kIgMp3Results ||
         shown->kind == kIgNewsgroupResults || shown->kind == kIgTextResults)) {
        // The group on show is queued through its list, not through QueueTaggedMessages. A failure
        // is only logged, and the scan goes on.
        const bool queued = ListQueueTaggedMessages(m_list);
        if (!queued)
            LogEvent(g_EventLog.load(), kEventNote, "Current group tag check returned FALSE: %s",
                     shown->GetDisplayName(true));
    }
    // Leaves out the group on show, which was dealt with above. With interest groups A and B and A
    // on show, the list handles A and this queues only B.
    auto queue = [&](igclass* group) {
        if (group != nullptr && group != shown)
            QueueTaggedMessages(group);
    };
    queue(FindMp3Group());
    // Groups are gathered first and queued after the walk, so no queueing happens while igFirst
    // and igNext are stepping through the list. Only the first newsgroup results group is kept.
    igclass* search = nullptr;
    std::vector<igclass*> interest;
    for (igclass* g = igFirst(true); g != nullptr; g = igNext(g)) {
        if (g->kind == kIgInterest)
            interest.push_back(g);
        else if (g->kind == kIgNewsgroupResults && search == nullptr)
            search = g;
    }
    queue(search);
    for (igclass* g : interest)
        queue(g);
    for (sib* s = GetSibList(); s != nullptr; s = s->next) {
        if (s->groupVectorStale.load())
            s->BuildGroupVector();
        // A copy again, so a rebuild of the vector during queueing does not upset the loop.
        const std::vector<SibGroupEntry> entries = s->groupVector;
        for (const SibGroupEntry& entry : entries)
            queue(FindSubscribedGroup(s->id, entry.newsgroupId, true));
    }
    LogEvent(g_EventLog.load(), kEventNote, "%s", "Completed scan for tagged messages");
    QApplication::restoreOverrideCursor();
}
