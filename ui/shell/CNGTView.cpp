/*
 * Shows the navigation tree through a Qt model and view, and turns clicks, selection moves and
 * posted commands into groups opened in the message list. A build fills m_tree inside a model
 * reset, raises m_rebuilds so that older posts and node pointers count as stale, and restores
 * expansion and selection from the registry. A selection change reaches currentChanged, which
 * calls OpenNode, which hands the node's group to the list through Show. Code that opens a node
 * itself sets m_building while selecting it, so currentChanged does not open it twice. Indexes
 * carry raw TreeNode pointers, so nodes leave the tree between the model's begin and end calls.
 */
#include "ui/shell/CNGTView.h"

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "compose/Outbox.h"
#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "interest/GroupLists.h"
#include "interest/HtmlIndex.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "shell/AppFirstStart.h"
#include "shell/NotBuilt.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"
#include "ui/frame/InternalCommands.h"
#include "ui/msglist/CRowListView.h"
#include "ui/reader/CFlistRvw.h"
#include "ui/reader/CreateFileFolder.h"
#include "ui/shell/CAddNg.h"
#include "ui/shell/CMlocProp.h"
#include "ui/shell/CSibNG.h"
#include "ui/shell/NGProp.h"

namespace {
// The installed hooks are plain functions without an object argument, so they find the view here.
// It is null while no view exists, hence the test before use.
CNGTView* g_instance = nullptr;

// Frame commands the tree enables.
constexpr int kCmdReceivedHeaders = 32861;
constexpr int kCmdDownloadTagged = 32864;
constexpr int kCmdGetAllNames = 32895;
constexpr int kCmdGetNewNames = 32896;
constexpr int kCmdSubscribe = 32897;
constexpr int kCmdGetHeadersAll = 32899;

void GroupRemoved(igclass* group)
{
    if (g_instance != nullptr)
        g_instance->RemoveGroupNode(group);
}

// A closing stored-files window hands the focus back to the message list.
void PostFocusMessageList()
{
    // The id is 0 instead of the rebuild counter because this command names no node and event()
    // does not compare its id.
    if (g_instance != nullptr)
        PostPaneCommand(g_instance, kNgtFocusMessageList, 0, 0);
}
}  // namespace

// ---- Model ---------------------------------------------------------------------------

QModelIndex NavTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    // An invalid parent stands for the invisible root, whose rows are the tree's root nodes.
    const std::vector<TreeNode*>& rows = parent.isValid() ? NodeOf(parent)->children : m_tree.Roots();
    if (row >= static_cast<int>(rows.size()))
        return {};
    // NodeOf reads this pointer back, so an index is usable only as long as its node lives.
    return createIndex(row, 0, rows[row]);
}

QModelIndex NavTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    // Qt wants the parent's own position, so a node's row field must match its place among its
    // siblings. A root node yields the invalid index.
    TreeNode* parent = NodeOf(child)->parent;
    return parent != nullptr ? createIndex(parent->row, 0, parent) : QModelIndex();
}

int NavTreeModel::rowCount(const QModelIndex& parent) const
{
    // By Qt's convention only column 0 has children.
    if (parent.column() > 0)
        return 0;
    return static_cast<int>(parent.isValid() ? NodeOf(parent)->children.size() : m_tree.Roots().size());
}

int NavTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool NavTreeModel::hasChildren(const QModelIndex& parent) const
{
    return parent.isValid() ? !NodeOf(parent)->children.empty() : !m_tree.Roots().empty();
}

QVariant NavTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    // Names come from servers: plain text, painted as it is.
    return QString::fromUtf8(NodeText(NodeOf(index)));
}

QModelIndex NavTreeModel::IndexOf(const TreeNode* node) const
{
    // Null maps to the invalid index, so BeginRemove can pass the parent of a root node without
    // testing it.
    return node != nullptr ? createIndex(node->row, 0, const_cast<TreeNode*>(node)) : QModelIndex();
}

// Must run before NavTree::Remove: it reads the node's parent and row, and Qt expects the rows to
// exist still when their removal is announced.
void NavTreeModel::BeginRemove(const TreeNode* node) { beginRemoveRows(IndexOf(node->parent), node->row, node->row); }

void NavTreeModel::TextChanged(const TreeNode* node)
{
    const QModelIndex at = IndexOf(node);
    emit dataChanged(at, at, {Qt::DisplayRole});
}

// ---- View ----------------------------------------------------------------------------

CNGTView::CNGTView(QWidget* parent) : QTreeView(parent)
{
    setObjectName(QStringLiteral("CNGTView"));
    m_model = new NavTreeModel(m_tree, this);
    setModel(m_model);
    // Lets Qt measure one row and reuse its height, which holds only while all rows are equally
    // tall.
    setUniformRowHeights(true);
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setItemsExpandable(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(Qt::ElideNone);
    header()->setStretchLastSection(false);
    // The column is as wide as the longest text (measured once per build,
    // not per row and not at every count change).
    header()->setSectionResizeMode(0, QHeaderView::Fixed);
    m_inputs = [] { return CurrentNavTreeInputs(); };
    g_instance = this;
    InstallGroupRemovedHook(&GroupRemoved);
    InstallFolderTreeRefresh(&CNGTView::Refresh);
    InstallMessageListFocusPost(&PostFocusMessageList);
    BuildMenus();
}

CNGTView::~CNGTView()
{
    // A view that is no longer the registered one must not clear the pointer and hooks that a
    // later view installed.
    if (g_instance == this) {
        g_instance = nullptr;
        InstallGroupRemovedHook(nullptr);
        InstallFolderTreeRefresh(nullptr);
        InstallMessageListFocusPost(nullptr);
    }
    for (auto& [name, menu] : m_menus)
        delete menu;
}

CNGTView* CNGTView::Instance() { return g_instance; }

void CNGTView::Refresh()
{
    if (g_instance != nullptr)
        g_instance->RefreshTree();
}

void CNGTView::RefreshTree()
{
    // The order matters: Rebuild discards the nodes and expansion that SaveState reads, and
    // ApplyRestore then reads back what was written here.
    SaveState();
    Rebuild();
}

bool CNGTView::Stopping() const { return IsShuttingDown(); }

void CNGTView::OnInitialUpdate()
{
    Rebuild();
    HandleStartRequest();
}

void CNGTView::HandleStartRequest()
{
    // What the first-start chain left: the list was fetched, and the
    // initial-headers answer (above 0: open the first newsgroup and fetch).
    const InitialTreeRequest chain = TakeInitialTreeRequest();
    if (!chain.Pending())
        return;
    struct
    {
        bool listFetched;
        int headerCount;
    } request{chain.listFetched, chain.headers > 0 ? chain.headers : 0};
    TreeNode* server = m_tree.FirstOfType(kNodeServer);
    if (server == nullptr)
        return;
    TreeNode* chosen = server;
    if (request.headerCount > 0 && !server->children.empty())
        chosen = server->children.front();
    ExpandNode(server);
    // OpenNode has already filled the list, so the selection that follows runs under m_building.
    if (OpenNode(chosen) == 0) {
        m_building = true;
        SelectNode(chosen);
        m_building = false;
    }
    if (request.headerCount > 0) {
        // Assigned directly because SetCurrentNode would clear the list when the two nodes differ
        // in group. Command 2005 then starts with the server as the current node.
        m_current = server;
        OnCommand(2005);
    }
}

// Derives the width from the text with the most UTF-8 bytes, its indentation and a margin of 40
// pixels. For example, 150 pixels of text at depth 2 with an indentation of 20 give 150 + 40 + 40
// = 230. Null scans all nodes and may also shrink the column; a changed node is measured only if
// its text beats the recorded length, and can only widen it. A width that is set is never below
// the viewport's.
void CNGTView::FitColumn(const TreeNode* changed)
{
    // The longest text by characters, at the deepest level it occurs.
    const TreeNode* longest = nullptr;
    if (changed != nullptr) {
        if (changed->text.size() <= m_widestText)
            return;
        longest = changed;
    } else {
        for (const TreeNode* node : m_tree.Nodes())
            if (longest == nullptr || node->text.size() > longest->text.size())
                longest = node;
    }
    if (longest == nullptr)
        return;
    m_widestText = longest->text.size();
    // Starts at 1 because decorated roots are indented by one step themselves.
    int depth = 1;
    for (const TreeNode* n = longest->parent; n != nullptr; n = n->parent)
        ++depth;
    const int width = fontMetrics().horizontalAdvance(QString::fromUtf8(longest->text)) + depth * indentation() + 40;
    if (width > columnWidth(0) || changed == nullptr)
        setColumnWidth(0, std::max(width, viewport()->width()));
}

TreeNode* CNGTView::ShownNode() const { return m_tree.FindById(m_shownId); }

TreeNode* CNGTView::SelectedNode() const
{
    const QModelIndex at = currentIndex();
    return at.isValid() ? NavTreeModel::NodeOf(at) : nullptr;
}

void CNGTView::SelectNode(TreeNode* node)
{
    if (node == nullptr)
        return;
    setCurrentIndex(m_model->IndexOf(node));
}

void CNGTView::ExpandNode(TreeNode* node, bool on)
{
    if (node == nullptr)
        return;
    // Kept on the node as well as in the view, because the text SaveState writes is composed by
    // the tree, not by the view.
    node->expanded = on;
    setExpanded(m_model->IndexOf(node), on);
}

// Call it only inside a model reset, since it empties the tree that the view's indexes point into.
// m_current and the ids are reset first so that none of them refers to a freed node; id 0 means no
// node.
void CNGTView::ClearNodes()
{
    if (m_current != nullptr && m_list != nullptr)
        m_list->ClearPane();
    m_current = nullptr;
    m_pendingId = 0;
    m_shownId = 0;
    m_tree.Clear();
}

void CNGTView::Rebuild()
{
    // Counted before any node goes, so that an OpenNode or Show still running further up the call
    // stack, and posts still queued, can tell that their node is stale.
    ++m_rebuilds;
    if (Stopping())
        return;
    // Also covers ApplyRestore, which opens the saved node itself before selecting it.
    m_building = true;
    m_model->BeginReset();
    ClearNodes();
    const NavTreeInputs inputs = m_inputs();
    m_outboxUnsent = inputs.outboxUnsent;
    m_tree.Build(inputs);
    m_model->EndReset();
    // FitColumn leaves this value alone when the tree is empty; the length kept from the previous
    // build would then stop later texts from widening the column.
    m_widestText = 0;
    FitColumn(nullptr);
    ApplyRestore();
    m_building = false;
}

void CNGTView::ApplyRestore()
{
    char expanded[1001] = {};
    char selection[1001] = {};
    char rowSelection[1501] = {};
    GetRegString("ngtexp", expanded, sizeof expanded);
    GetRegString("ngtsel", selection, sizeof selection);
    // Gone while they are applied: a failure here does not repeat next run.
    DeleteRegValue("ngtexp");
    DeleteRegValue("ngtsel");
    NavRestorePlan plan = m_tree.PlanRestore(expanded, selection, nullptr);
    for (TreeNode* node : plan.expand)
        ExpandNode(node);
    // expandAtBuild is a one-time request: it is cleared here so that later builds follow the
    // saved expansion alone.
    for (TreeNode* root : m_tree.Roots())
        if (root->type == kNodeServer && root->server != nullptr && root->server->expandAtBuild) {
            if (!root->expanded)
                ExpandNode(root);
            root->server->expandAtBuild = false;
        }
    GetRegString("ngtrowsel", rowSelection, sizeof rowSelection);
    DeleteRegValue("ngtrowsel");
    // Planned apart from the other two values. The record found is stored on its node, and
    // OpenNode passes it to the list when that node is opened.
    const NavRestorePlan row = m_tree.PlanRestore(nullptr, nullptr, rowSelection);
    if (row.recordNode != nullptr)
        row.recordNode->record = row.record;
    if (rowSelection[0] != '\0')
        WriteRegString("ngtrowsel", rowSelection);

    // Called last on both exits, so the two values return to the registry only after the selected
    // node has been opened. An empty value is not written, which leaves its entry deleted.
    auto writeBack = [&] {
        if (expanded[0] != '\0')
            WriteRegString("ngtexp", expanded);
        if (selection[0] != '\0')
            WriteRegString("ngtsel", selection);
    };
    // Without a node to select, the commands and the list are reset so that they show nothing of
    // the previous build.
    if (plan.select == nullptr) {
        if (m_frame.resetSelectionCommands)
            m_frame.resetSelectionCommands();
        if (m_list != nullptr)
            m_list->SetIG(nullptr, false, 0);
        writeBack();
        return;
    }
    if (OpenNode(plan.select) == 0)
        SelectNode(plan.select);
    writeBack();
}

void CNGTView::SaveState()
{
    // Saving an empty tree would replace the stored state with nothing.
    if (m_tree.Size() == 0)
        return;
    // A click on a root's arrow changes only the view, so the flags are read back before the tree
    // composes its text.
    for (TreeNode* root : m_tree.Roots())
        root->expanded = isExpanded(m_model->IndexOf(root));
    WriteRegString("ngtexp", m_tree.ExpandedText().c_str());
    if (TreeNode* selected = SelectedNode())
        WriteRegString("ngtsel", NavTree::SelectionText(selected).c_str());
    if (m_list != nullptr) {
        char position[1500] = {};
        m_list->Core().GetPositionText(position, sizeof position);
        WriteRegString("ngtrowsel", position);
    }
}

// Clears the list only when both nodes exist and differ in server, group or newsgroup id. Moving
// between two nodes that share all three keeps the messages on display.
void CNGTView::SetCurrentNode(TreeNode* node)
{
    if (m_current != nullptr && node != nullptr && m_list != nullptr &&
        (m_current->server != node->server || m_current->group != node->group ||
         m_current->newsgroupId != node->newsgroupId))
        m_list->ClearPane();
    m_current = node;
}

// Only switches commands on; OpenNode has called resetSelectionCommands before. A subscribed
// newsgroup gets all four commands, interest and result groups just the tagged download, and other
// kinds nothing.
void CNGTView::EnableByKind(igclass* group)
{
    if (group == nullptr || !m_frame.setCommandEnabled)
        return;
    if (group->kind == kIgSubscribed) {
        for (int id : {kCmdReceivedHeaders, kCmdGetHeadersAll, kCmdSubscribe, kCmdDownloadTagged})
            m_frame.setCommandEnabled(id, true);
    } else if (group->kind == kIgInterest || group->kind == kIgMp3Results || group->kind == kIgNewsgroupResults ||
               group->kind == kIgTextResults) {
        m_frame.setCommandEnabled(kCmdDownloadTagged, true);
    }
}

// -1 the tree was rebuilt or the program stops, 0 the list refused, 1 shown.
int CNGTView::Show(TreeNode* node, igclass* group, bool focus)
{
    if (Stopping())
        return -1;
    // A rebuild during SetIG would free node. Comparing the counter after the call lets the
    // function return before it touches node again.
    const int rebuilds = m_rebuilds;
    int result = 1;
    if (m_list != nullptr)
        result = m_list->SetIG(group, focus, node != nullptr ? node->record : 0);
    if (Stopping() || rebuilds != m_rebuilds)
        return -1;
    if (node != nullptr && group != nullptr && result != 0)
        m_shownId = node->id;
    return result != 0 ? 1 : 0;
}

// The rebuild counter travels as the post's id, which lets event() recognise a post from an
// earlier build.
void CNGTView::PostPane(int code, intptr_t param) { PostPaneCommand(this, code, m_rebuilds, param); }

void CNGTView::PostUnsubscribe(TreeNode* node)
{
    if (node != nullptr)
        PostPaneCommand(this, kNgtUnsubscribeNode, m_rebuilds, static_cast<intptr_t>(node->id));
}

// Makes node current, resets the frame's commands, shows the node's group and enables what suits
// its type. It returns 0 when the node is still in the tree afterwards, so callers may go on using
// it. That includes a newsgroup whose group the list refused, for which an unsubscribe is queued;
// only a search node returns 1 on refusal.
int CNGTView::OpenNode(TreeNode* node)
{
    if (node == nullptr || Stopping() || !m_openingEnabled)
        return 1;
    SetCurrentNode(node);
    // The id and counter are copied now because node may be freed by the time they are compared.
    const uint32_t id = node->id;
    const int rebuilds = m_rebuilds;
    if (m_frame.resetSelectionCommands)
        m_frame.resetSelectionCommands();
    // Calling an empty std::function throws std::bad_function_call, so each frame hook is tested
    // before use.
    auto enable = [&](int cmd, bool on) {
        if (m_frame.setCommandEnabled)
            m_frame.setCommandEnabled(cmd, on);
    };
    int shown = 1;
    switch (node->type) {
    case kNodeMailRoot:
    case kNodeInterestRoot:
    case kNodeFolderRoot:
        shown = Show(node, nullptr, false);
        m_shownId = node->id;
        break;
    case kNodeServer:
        shown = Show(node, nullptr, false);
        for (int cmd : {kCmdGetAllNames, kCmdGetNewNames, kCmdSubscribe, kCmdGetHeadersAll, kCmdDownloadTagged})
            if (m_frame.setServerCommandEnabled)
                m_frame.setServerCommandEnabled(cmd, true);
        enable(kCmdReceivedHeaders, false);
        break;
    case kNodeReceived:
        enable(kCmdReceivedHeaders, true);
        enable(kCmdGetHeadersAll, false);
        shown = Show(node, node->group, true);
        // Posted so that the focus moves after the current event has been handled.
        if (shown == 1)
            PostPane(kNgtFocusMessageList, 0);
        break;
    case kNodeOutgoing:
    case kNodeGroup:
        shown = Show(node, node->group, true);
        if (shown == 1)
            PostPane(kNgtFocusMessageList, 0);
        break;
    case kNodeNewsgroup:
    case kNodeMessages:
    case kNodeGallery:
    case kNodeFiles:
    case kNodeHtml:
        shown = Show(node, node->group, true);
        if (shown == 1) {
            // Commands are enabled only once the list has accepted the group.
            EnableByKind(node->group);
            if (m_list != nullptr && m_list->IsIdle()) {
                if (node->type == kNodeGallery) {
                    ShowNotBuiltYet("CGallery");
                    PostPane(kNgtFocusGallery, 0);
                } else if (node->type == kNodeFiles) {
                    OpenStoredFilesWindow(node->group, window());
                    PostPane(kNgtFocusStoredFiles, 0);
                } else if (node->type == kNodeHtml) {
                    BuildHtmlIndex(node->group, window());
                }
            }
            if (node->type == kNodeNewsgroup || node->type == kNodeMessages)
                PostPane(kNgtFocusMessageList, 0);
        } else if (shown == 0) {
            // Posted instead of run here, because removing the node would free it while this
            // function and its caller still use it.
            PostUnsubscribe(node);
        }
        break;
    case kNodeMp3:
    case kNodeSearchRoot:
    case kNodeTextSearch:
        shown = Show(node, node->group, false);
        if (shown == 1)
            EnableByKind(node->group);
        break;
    case kNodeSearch:
        shown = Show(node, node->group, true);
        if (shown == 0) {
            PostUnsubscribe(node);
        } else if (shown == 1) {
            OpenNewsgroupSearch();
            // The tree may have changed during the search call, so the counter and the id are both
            // checked before node->parent is read. Selecting the sibling messages node then opens
            // it through currentChanged, unless m_building is set.
            if (rebuilds == m_rebuilds)
                if (TreeNode* parent = m_tree.FindById(id) != nullptr ? node->parent : nullptr)
                    for (TreeNode* child : parent->children)
                        if (child->type == kNodeMessages) {
                            SelectNode(child);
                            break;
                        }
        }
        return shown == 1 ? 0 : 1;
    default: break;
    }
    // These tests come before the first use of node after the switch and rely only on the copied
    // values.
    if (shown < 0 || rebuilds != m_rebuilds || m_tree.FindById(id) == nullptr)
        return 1;
    SetCurrentNode(node);
    // The record serves one opening only; the next one passes 0 unless someone sets it again.
    node->record = 0;
    return 0;
}

// Steps from the current node up to the entry above it: mail boxes to the mail root, groups to the
// interest or folder root, a newsgroup to its server. The search types go to the first node of
// their own type. Other types leave everything as it is.
void CNGTView::OpenSelected()
{
    TreeNode* node = m_current;
    if (node == nullptr)
        return;
    TreeNode* chosen = nullptr;
    switch (node->type) {
    case kNodeReceived:
    case kNodeOutgoing: chosen = m_tree.FirstOfType(kNodeMailRoot); break;
    case kNodeGroup:
        chosen = m_tree.FirstOfType(node->group != nullptr && node->group->kind == kIgInterest ? kNodeInterestRoot
                                                                                               : kNodeFolderRoot);
        break;
    case kNodeNewsgroup: chosen = node->parent; break;
    case kNodeMp3:
    case kNodeSearchRoot:
    case kNodeTextSearch: chosen = m_tree.FirstOfType(node->type); break;
    default: return;
    }
    if (chosen != nullptr && OpenNode(chosen) == 0) {
        m_building = true;
        SelectNode(chosen);
        m_building = false;
        if (m_list != nullptr)
            m_list->SetIG(nullptr, false, 0);
    }
}

void CNGTView::RemoveGroupNode(igclass* group)
{
    // A group's first node is its group or newsgroup node.
    TreeNode* node = m_tree.FindByGroup(group);
    if (node == nullptr || (node->type != kNodeGroup && node->type != kNodeNewsgroup))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool background = SetBackgroundAllowed(false);
    // Found while node still exists, then kept as an id so that it can be looked up again after
    // the removal.
    TreeNode* root = node->type == kNodeNewsgroup
                         ? node->parent
                         : m_tree.FirstOfType(group->kind == kIgInterest ? kNodeInterestRoot : kNodeFolderRoot);
    const uint32_t rootId = root != nullptr ? root->id : 0;
    // Qt moves the current index when its row goes away; the flag stops currentChanged from
    // opening whatever row it lands on.
    m_building = true;
    m_model->BeginRemove(node);
    m_tree.Remove(node);
    m_model->EndRemove();
    m_building = false;
    if (m_list != nullptr)
        m_list->ClearPane();
    m_current = nullptr;
    m_pendingId = 0;
    // The shown item may be another node that survived, so its id is dropped only if it no longer
    // resolves.
    if (m_tree.FindById(m_shownId) == nullptr)
        m_shownId = 0;
    if (TreeNode* open = m_tree.FindById(rootId); open != nullptr && OpenNode(open) == 0) {
        m_building = true;
        SelectNode(open);
        m_building = false;
    }
    // Both this and the wait cursor must be undone on every path, so do not return early between
    // the override above and this point.
    SetBackgroundAllowed(background);
    QApplication::restoreOverrideCursor();
}

// With exactly one server the tree position does not matter. Otherwise a messages node without a
// server of its own finds that of its nearest ancestor, and a mail box without one falls back to
// the current server.
sib* CNGTView::SelectedServer() const
{
    if (CountSibs() == 1)
        return GetSibList();
    for (TreeNode* node = m_current; node != nullptr; node = node->parent)
        if (node->server != nullptr)
            return node->server;
    return GetCurrentSib();
}

int CNGTView::GetSelectedServer() const
{
    sib* server = SelectedServer();
    return server != nullptr ? server->id : -1;
}

// Unlike SelectedServer, this neither climbs to the parents nor falls back to the current server,
// so it returns null when several servers exist and the current node has none.
sib* CNGTView::CommandServer() const
{
    if (CountSibs() == 1)
        return GetSibList();
    return m_current != nullptr ? m_current->server : nullptr;
}

void CNGTView::UnsubscribeNode(TreeNode* node)
{
    // A node below a newsgroup is replaced by the newsgroup node, so the whole subscription goes
    // and not just one sub-entry.
    node = NavTree::NewsgroupNodeOf(node);
    if (node == nullptr || node->server == nullptr)
        return;
    // Tested before anything is changed, so a busy list leaves the subscription intact.
    if (m_list != nullptr && !m_list->IsIdle())
        return;
    const bool background = SetBackgroundAllowed(false);
    // Everything needed later is copied here, because node is gone after the removal.
    sib* server = node->server;
    igclass* group = node->group;
    const int newsgroup = node->newsgroupId;
    const uint32_t serverNodeId = node->parent != nullptr ? node->parent->id : 0;
    server->subscribed.Clear(newsgroup);
    m_building = true;
    m_model->BeginRemove(node);
    m_tree.Remove(node);
    m_model->EndRemove();
    m_building = false;
    if (m_list != nullptr)
        m_list->ClearPane();
    m_current = nullptr;
    m_pendingId = 0;
    if (m_tree.FindById(m_shownId) == nullptr)
        m_shownId = 0;
    for (auto it = server->groupVector.begin(); it != server->groupVector.end(); ++it)
        if (it->newsgroupId == newsgroup) {
            // Erasing invalidates the iterator, so the loop must end at once.
            server->groupVector.erase(it);
            break;
        }
    // The list and the notifications still take the group pointer, so they come before igRemove.
    // The group list is written last, when the group is out of it.
    if (group != nullptr) {
        if (m_list != nullptr)
            m_list->Core().RefreshIfCurrent(group);
        EventNotify(group, 15, 0, 0, nullptr, 0, 0, 0);
        PgNotify(group, 3, 0, 0, "");
        igRemove(group);
        WriteGroupList(true);
    }
    if (TreeNode* serverNode = m_tree.FindById(serverNodeId)) {
        // Covers both calls, so the selection does not open the server a second time.
        m_building = true;
        OpenNode(serverNode);
        SelectNode(serverNode);
        m_building = false;
    }
    // Reached even without a group object, since the subscription bit was cleared in any case.
    cfg.MarkChanged();
    cfg.SaveConfig();
    SetBackgroundAllowed(background);
}

void CNGTView::UpdateGroupText(int groupNumber)
{
    TreeNode* node = m_tree.FindByGroupNumber(groupNumber);
    if (node == nullptr || node->group == nullptr)
        return;
    // Held while its counts are read; a group removed meanwhile changes nothing.
    IgRef hold = IgRef::Hold(node->group);
    if (igIsRemoved(hold.get()))
        return;
    // The outbox is recounted only for its own node; other updates reuse the cached number.
    if (node->type == kNodeOutgoing)
        m_outboxUnsent = CountOutboxMessages(true);
    m_tree.UpdateText(node, m_outboxUnsent);
    // Measured after UpdateText, so the new text decides whether the column must grow.
    FitColumn(node);
    m_model->TextChanged(node);
}

// Searches the siblings after the current row, then starts again from the top. With five siblings
// and row 3 current, the first loop checks row 4 and the second rows 0 to 4, stopping at the first
// with new messages.
void CNGTView::SelectNextUnreadGroup()
{
    TreeNode* node = m_current;
    if (node == nullptr || (node->type != kNodeGroup && node->type != kNodeNewsgroup))
        return;
    const std::vector<TreeNode*>& siblings = node->parent != nullptr ? node->parent->children : m_tree.Roots();
    auto unread = [](TreeNode* n) { return n->group != nullptr && n->group->newCount.load() > 0; };
    TreeNode* next = nullptr;
    for (size_t i = node->row + 1; i < siblings.size() && next == nullptr; ++i)
        if (unread(siblings[i]))
            next = siblings[i];
    for (size_t i = 0; i < siblings.size() && next == nullptr; ++i)
        if (unread(siblings[i]))
            next = siblings[i];
    if (next == nullptr)
        return;
    // Must be set before the selection, which opens the node and hands this value to the list.
    next->record = -1;
    SelectNode(next);
}

// ---- Events --------------------------------------------------------------------------

bool CNGTView::event(QEvent* event)
{
    if (event->type() == PaneCommandEventType()) {
        auto* command = static_cast<PaneCommandEvent*>(event);
        ++m_paneCommands;
        m_lastPaneCommand = command->Code();
        m_lastPaneParam = command->Param();
        // The argument means release: false holds the close while the command runs, and the
        // matching true after the switch lets it go.
        if (m_frame.holdClose)
            m_frame.holdClose(false);
        switch (command->Code()) {
        case kNgtUnsubscribeNode:
            // Only a post of the current build names a node.
            if (command->Id() == m_rebuilds)
                UnsubscribeNode(m_tree.FindById(static_cast<uint32_t>(command->Param())));
            break;
        case kNgtFocusMessageList:
            if (m_list != nullptr)
                m_list->setFocus();
            break;
        case kNgtGroupCountsChanged: UpdateGroupText(static_cast<int>(command->Param())); break;
        case kNgtNextUnreadGroup: SelectNextUnreadGroup(); break;
        default: break;
        }
        if (m_frame.holdClose)
            m_frame.holdClose(true);
        return true;
    }
    return QTreeView::event(event);
}

void CNGTView::mousePressEvent(QMouseEvent* event)
{
    if (Stopping())
        return;
    const QModelIndex at = indexAt(event->position().toPoint());
    TreeNode* node = at.isValid() ? NavTreeModel::NodeOf(at) : nullptr;
    // Not passed on to QTreeView, so a right click leaves the selection where it is.
    if (event->button() == Qt::RightButton) {
        if (node != nullptr)
            RightClick(node, true);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        ClearDopFlag(1);
        ResetIdleTime();
        if (m_openingEnabled && node != nullptr) {
            // Pressing the item that is already current causes no currentChanged, so it is opened
            // here. For another item only the current node is set; the base class then moves the
            // selection, and that opens it.
            if (node == m_current) {
                if (OpenNode(node) == 0)
                    SetCurrentNode(node);
            } else {
                SetCurrentNode(node);
            }
        }
    }
    QTreeView::mousePressEvent(event);
}

void CNGTView::focusInEvent(QFocusEvent* event)
{
    QTreeView::focusInEvent(event);
    if (m_frame.setFindTarget)
        m_frame.setFindTarget(0);
    if (m_frame.setFindEnabled)
        m_frame.setFindEnabled(false);
    if (m_frame.setFindNextEnabled)
        m_frame.setFindNextEnabled(false);
}

void CNGTView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeView::currentChanged(current, previous);
    // Selections made under m_building belong to code that handles the opening itself.
    if (m_building || Stopping() || !current.isValid())
        return;
    TreeNode* node = NavTreeModel::NodeOf(current);
    if (m_frame.holdClose)
        m_frame.holdClose(false);
    m_shownId = node->id;
    const bool opened = OpenNode(node) == 0;
    // A result of 0 means node is still in the tree, so its type may be read. The question appears
    // only while no interest group exists.
    if (opened && node->type == kNodeInterestRoot && CountGroups(kIgInterest, false) == 0) {
        const MessageBoxResult answer = ShowBox(
            this,
            "Gleanor interest groups automate the process of scanning, selecting, downloading and decoding messages.  "
            "You can leave Gleanor running while you are browsing on-line messages, or while you are at work or "
            "sleeping.\n\nWould you like to create an Gleanor interest group?",
            "", MessageBoxIcon::Question, MessageBoxButtons::YesNo);
        if (answer == MessageBoxResult::Yes)
            OnCommand(3011);
    }
    if (m_frame.holdClose)
        m_frame.holdClose(true);
}

// ---- Windows of other work -----------------------------------------------------------

int OpenSubscriptionDialog(sib* server, QWidget* parent)
{
    // The dialog lives on the stack and is destroyed on return, so nothing may keep a pointer to
    // it after the modal run.
    CSibNG dialog(server, parent);
    return RunModalDialog(&dialog, QDialog::Accepted);
}

int OpenAddNewsgroupsDialog(sib* server, QWidget* parent)
{
    CAddNg dialog(server, parent);
    return RunModalDialog(&dialog, QDialog::Rejected);
}

int OpenNewsgroupProperties(const QString& title, igclass* group, QWidget* parent)
{
    NGProp sheet(title, group, parent);
    return RunModalDialog(&sheet, QDialog::Rejected);
}

int OpenMessageSearchProperties(igclass* group, QWidget* parent)
{
    CMlocProp sheet(group, parent);
    return RunModalDialog(&sheet, QDialog::Rejected);
}
