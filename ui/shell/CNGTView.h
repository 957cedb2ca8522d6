#pragma once
// The navigation tree pane: mail boxes, interest groups, filing folders, the
// search groups and every news server with its subscribed newsgroups. A
// QTreeView over NavTreeModel, whose rows are the TreeNode records of a
// NavTree (shell/NavTree.h). Choosing an item shows its group in the message
// list; right-clicking shows the menu of its kind; the expansion, the
// selection and the focused message are saved across runs.
//
// Files: CNGTView.cpp (model, building, opening, restore, posted commands),
// CNGTViewMenus.cpp (the eleven menus and the right click),
// CNGTViewCommands.cpp (the menu commands and the frame's commands).
//
// Window thread only. Workers reach the tree through the posted commands
// 3100-3105 (PaneCommandEvent): 3104 names a group by its number and 3100 a
// node by its id together with the rebuild counter at posting, so nothing
// posted points into memory a rebuild or a removal freed.
#include <QAbstractItemModel>
#include <QPointer>
#include <QTreeView>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/NavTree.h"

class CRowListView;
class QMenu;
class igclass;
class sib;

// What the tree asks of the main frame; an empty member does nothing.
struct TreeFrameHooks
{
    std::function<void()> resetSelectionCommands;
    std::function<void(int id, bool on)> setCommandEnabled;
    std::function<void(int id, bool on)> setServerCommandEnabled;
    std::function<void(bool on)> setFindEnabled;
    std::function<void(bool on)> setFindNextEnabled;
    std::function<void(int target)> setFindTarget;
    std::function<void(bool release)> holdClose;
    std::function<void()> gleanorRun;
    std::function<void()> gleanorStop;
    // Opens the Gleanor dashboard (or shows the open one).
    std::function<void()> openDashboard;
    // Fetches a server's newsgroup list (full list, new names marked).
    std::function<bool(sib* server, bool fullList, bool markNew)> getNewsgroupList;
    std::function<void()> resumeSending;
};

// The rows of the tree: each index's internal pointer is its TreeNode.
class NavTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    explicit NavTreeModel(NavTree& tree, QObject* parent = nullptr) : QAbstractItemModel(parent), m_tree(tree) {}
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;

    QModelIndex IndexOf(const TreeNode* node) const;
    static TreeNode* NodeOf(const QModelIndex& index) { return static_cast<TreeNode*>(index.internalPointer()); }
    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
    void BeginRemove(const TreeNode* node);
    void EndRemove() { endRemoveRows(); }
    void TextChanged(const TreeNode* node);

private:
    NavTree& m_tree;
};

class CNGTView : public QTreeView
{
    Q_OBJECT
public:
    explicit CNGTView(QWidget* parent = nullptr);
    ~CNGTView() override;

    // The program's one tree (null before construction and after destruction).
    static CNGTView* Instance();

    void SetFrameHooks(TreeFrameHooks hooks) { m_frame = std::move(hooks); }
    void SetListView(CRowListView* list) { m_list = list; }
    // Where the sections' inputs come from (tests); default CurrentNavTreeInputs.
    void SetInputsSource(std::function<NavTreeInputs()> source) { m_inputs = std::move(source); }

    // The initial update: the menus, the build and the first-start chain's request.
    void OnInitialUpdate();

    // Saves the state and builds the tree again (the program's one tree).
    static void Refresh();
    void RefreshTree();
    void SaveState();
    void SaveTreeState() { SaveState(); }
    void Rebuild();
    // 0 opened, 1 nothing done.
    int OpenNode(TreeNode* node);
    void OpenSelected();
    void RemoveGroupNode(igclass* group);
    // The server that server commands act on: the only one, else the
    // current node's or its nearest ancestor's, else the current server.
    sib* SelectedServer() const;
    // Its id (-1 none), as the frame's commands take it.
    int GetSelectedServer() const;
    void EnableOpening(bool on) { m_openingEnabled = on; }
    void CloseGroupWindows() {}
    void UnsubscribeNode(TreeNode* node);
    void UpdateGroupText(int groupNumber);
    void SelectNextUnreadGroup();
    // The protection changed: the items it hides are built again.
    void RefreshProtectedItems() { RefreshTree(); }

    // Commands the frame routes here.
    void DownloadTagged();
    void SubscribeCommand() { OnCommand(2001); }
    void GetNewHeadersForAll() { OnCommand(2005); }
    // The frame's newsgroup search: refused while protection hides the search group.
    void SearchCommand();
    void OpenNewsgroupSearch();
    // A menu command (ids below 3100 and the 32xx property commands).
    void OnCommand(int id);

    // The menus and the right click.
    // The menu a right click on node shows with the enabled state of each
    // entry, or null for none (the menu is not shown).
    QMenu* MenuFor(TreeNode* node);
    // The right click on node: as the user's, without tracking the menu
    // (tests); returns the menu that would be shown or null.
    QMenu* RightClick(TreeNode* node, bool track = false);

    // State for tests and the frame.
    NavTree& Tree() { return m_tree; }
    NavTreeModel& Model() { return *m_model; }
    TreeNode* CurrentNode() const { return m_current; }
    TreeNode* ShownNode() const;
    TreeNode* SelectedNode() const;
    int RebuildCount() const { return m_rebuilds; }
    int PaneCommandCount() const { return m_paneCommands; }
    int LastPaneCommand() const { return m_lastPaneCommand; }
    intptr_t LastPaneParam() const { return m_lastPaneParam; }
    void SelectNode(TreeNode* node);
    void ExpandNode(TreeNode* node, bool on = true);
    // The downloads of a group the unsubscribe check found: set by tests.
    void SetDownloadCheck(std::function<bool(igclass*)> check) { m_downloadCheck = std::move(check); }
    // The rename dialog's answer: true with a name for OK (tests; the
    // default shows that the dialog is not built yet).
    void SetRenamePrompt(std::function<bool(igclass*, std::string&)> prompt) { m_renamePrompt = std::move(prompt); }
    // The unsubscribe question after the look at the group's downloads.
    void ContinueUnsubscribe(uint32_t nodeId, int rebuilds, bool busy);
    // Posts 3100 for node (the list refused its group).
    void PostUnsubscribe(TreeNode* node);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    // CNGTView.cpp
    void ClearNodes();
    void SetCurrentNode(TreeNode* node);
    void ApplyRestore();
    int Show(TreeNode* node, igclass* group, bool focus);
    void EnableByKind(igclass* group);
    void PostPane(int code, intptr_t param);
    void OnPaneCommand(int code, intptr_t param);
    bool Stopping() const;
    // Widens the column to the longest text: every node's (null) or a changed one's.
    void FitColumn(const TreeNode* changed);
    void HandleStartRequest();
    sib* CommandServer() const;
    // CNGTViewMenus.cpp
    void BuildMenus();
    // CNGTViewCommands.cpp
    void OpenPending(int id);
    void Unsubscribe();
    void DeleteGroup();
    void RenameGroup();
    void GroupProperties(int id);
    void GetHeadersForAll(bool bodies);
    void RemoveServer();
    void RebuildStaleVectors(bool refresh);
    bool CheckDownloads(igclass* group);

    NavTree m_tree;
    NavTreeModel* m_model = nullptr;
    TreeFrameHooks m_frame;
    CRowListView* m_list = nullptr;  // the frame's list, which outlives the tree
    std::function<NavTreeInputs()> m_inputs;
    std::function<bool(igclass*)> m_downloadCheck;
    std::function<bool(igclass*, std::string&)> m_renamePrompt;
    TreeNode* m_current = nullptr;
    uint32_t m_shownId = 0;    // the shown item's node id, 0 none
    uint32_t m_pendingId = 0;  // the item of the last click or right click
    int m_rebuilds = 0;
    bool m_openingEnabled = true;
    bool m_building = false;
    int m_outboxUnsent = 0;
    size_t m_widestText = 0;
    std::map<std::string, QMenu*> m_menus;
    int m_paneCommands = 0;
    int m_lastPaneCommand = 0;
    intptr_t m_lastPaneParam = 0;
};

// The windows other work provides, each in one place: each shows that it is
// not built yet and answers Cancel.
int OpenSubscriptionDialog(sib* server, QWidget* parent);
int OpenAddNewsgroupsDialog(sib* server, QWidget* parent);
int OpenNewsgroupProperties(const QString& title, igclass* group, QWidget* parent);
int OpenMessageSearchProperties(igclass* group, QWidget* parent);
