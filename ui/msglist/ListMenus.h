#pragma once
// The message list's three popup menus (the newsgroup menu, the folder menu
// and the mail menu) and their "Combine/Decompress..." submenu. Each is built
// once with one action per command id; its submenus that change with the
// group ("Sort...", "Move to folder...", "File attachments...") are reached
// through kept handles and replaced before each showing. Every action sends
// its command id to CRowListView::OnCommand; a folder of "Move to folder..."
// goes as listcmd::kMoveToFolderFirst with the folder's number as the argument.
#include <QObject>
#include <functional>
#include <map>
#include <memory>

#include "msglist/ListMenuRules.h"

class CRowListView;
class QAction;
class QMenu;
class igclass;

class ListMenus : public QObject
{
public:
    // The menus belong to view (a child object of it).
    explicit ListMenus(CRowListView& view);
    ~ListMenus() override;

    QMenu* Menu(ListMenuKind kind) const;
    // The action of a command id or a ListMenuHandle in a menu; null when
    // the menu has none.
    QAction* Action(ListMenuKind kind, int item) const;
    QMenu* CombineMenu() const { return m_combine.get(); }
    // 3880, 3881, 3882 or 3883.
    QAction* CombineAction(int id) const;

    // Makes the menu ready for showing: the changing submenus for group
    // (null: none), the items' states and the combine submenu's.
    QMenu* Prepare(ListMenuKind kind, igclass* group, const std::vector<MenuItemState>& states,
                   const CombineEnabling& combine);
    // Puts menu under the kind's "File attachments..." item (by its handle).
    void SetAttachmentMenu(ListMenuKind kind, std::unique_ptr<QMenu> menu);

private:
    struct Built
    {
        std::unique_ptr<QMenu> menu;
        std::map<int, QAction*> items;
        std::vector<std::unique_ptr<QMenu>> submenus;
        std::unique_ptr<QMenu> sort;
        std::unique_ptr<QMenu> folders;
        std::unique_ptr<QMenu> attachments;
    };
    void BuildNewsMenu();
    void BuildFolderMenu();
    void BuildMailMenu();
    void BuildCombineMenu();
    Built& Of(ListMenuKind kind);
    const Built& Of(ListMenuKind kind) const;
    // A "Move to folder..." submenu for group: its folders, then "Create new folder".
    std::unique_ptr<QMenu> MakeFolderMenu(igclass* group);

    CRowListView& m_view;
    Built m_built[3];
    std::unique_ptr<QMenu> m_combine;
    std::map<int, QAction*> m_combineItems;
};

// What the list asks of the navigation tree, which sits above it; the frame
// installs these at start-up (an empty member does nothing).
struct ListTreeRequests
{
    std::function<void()> nextGroup;       // select the next group with unread messages
    std::function<void()> downloadTagged;  // "Download all tagged messages"
};
void SetListTreeRequests(ListTreeRequests requests);
void RequestNextGroup();
void RequestTreeDownloadTagged();
