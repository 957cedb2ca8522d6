// The tree's eleven context menus and its right click.
#include <QCursor>
#include <QMenu>

#include "core/FrameCommands.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "interest/HtmlIndex.h"
#include "interest/igclass.h"
#include "shell/NotBuilt.h"
#include "transfer/sib.h"
#include "ui/frame/InternalCommands.h"
#include "ui/msglist/CRowListView.h"
#include "ui/reader/CFlistRvw.h"
#include "ui/shell/CNGTView.h"

namespace {
// One line of a menu table. The id is what OnCommand receives when the line is chosen, so each
// must match a case there.
struct MenuEntry
{
    int id;  // 0: a separator
    const char* text;
};

// Table order is menu order. MenuFor looks up 2005 and 2006 in this menu and uses the result
// unchecked, so both must stay in the table.
const MenuEntry kServer[] = {{2005, "Get new headers for all subscribed newsgroups on server"},
                             {2006, "Get new messages for all subscribed newsgroups"},
                             {2001, "Subscribe/Unsubscribe newsgroups"},
                             {2002, "Get list of available newsgroups"},
                             {2003, "Manually add newsgroups"},
                             {2004, "Server properties"},
                             {2007, "Remove server"}};
// 2001 is a server command offered here as well; it finds its server through CommandServer().
const MenuEntry kNewsgroup[] = {{3001, "View messages"},
                                {3002, "Picture gallery"},
                                {3003, "File attachments"},
                                {3004, "HTML attachments"},
                                {3007, "Update list of available messages"},
                                {3023, "Download all new message bodies"},
                                {3019, "Redownload list of available messages"},
                                {3005, "Unsubscribe"},
                                {2001, "Display list of newsgroups available on server"},
                                {3006, "Properties"}};
// 3013 and 3014 must stay: MenuFor switches them on and off without testing that they were found.
const MenuEntry kInterestRoot[] = {{3020, "Gleanor control panel"},      {3013, "Begin scanning for messages"},
                                   {3014, "Stop scanning for messages"}, {3022, "Interest group priorities"},
                                   {3021, "Server scan priorities"},     {3011, "Create new Interest Group"}};
const MenuEntry kInterest[] = {{3001, "View messages"},        {3002, "Picture gallery"},
                               {3003, "File attachments"},     {3004, "HTML attachments"},
                               {3015, "Properties"},           {3025, "Rename interest group"},
                               {3010, "Delete interest group"}};
const MenuEntry kFolderRoot[] = {{3012, "Create new file folder"}};
// Shares 3001 to 3004, 3025 and 3010 with the interest menu, but its properties are 3017, which
// accepts only file folders.
const MenuEntry kFolder[] = {{3001, "View messages"},     {3002, "Picture gallery"}, {3003, "File attachments"},
                             {3004, "HTML attachments"},  {3017, "Properties"},      {3025, "Rename folder"},
                             {3010, "Delete file folder"}};
const MenuEntry kReceived[] = {{3001, "View messages"},
                               {3002, "Picture gallery"},
                               {3003, "File attachments"},
                               {3004, "HTML attachments"},
                               {3008, "Check server for new messages"},
                               {3017, "Properties"}};
const MenuEntry kOutgoing[] = {
    {3001, "View messages"}, {0, nullptr}, {3009, "Send pending messages"}, {0, nullptr}, {3024, "Outbox properties"}};
const MenuEntry kTextSearch[] = {{3203, "Properties"}};
const MenuEntry kMp3[] = {{3201, "Properties"}};
const MenuEntry kSearch[] = {{3202, "Properties"}};

// N is deduced from the table, so adding a line needs no other change. The menu gets no Qt parent,
// so Qt does not delete it along with the view.
template <size_t N>
QMenu* MakeMenu(const char* name, const MenuEntry (&entries)[N])
{
    auto* menu = new QMenu;
    menu->setObjectName(QString::fromLatin1(name));
    for (const MenuEntry& entry : entries) {
        if (entry.id == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromLatin1(entry.text));
        // The id travels in the action's data, where RightClick reads it back. The object name
        // holds the same id as text, "3001" for 3001.
        action->setData(entry.id);
        action->setObjectName(QString::number(entry.id));
    }
    return menu;
}

// Separators are skipped because they carry no id. Returns null when the menu lacks the id.
QAction* FindAction(QMenu* menu, int id)
{
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && action->data().toInt() == id)
            return action;
    return nullptr;
}
}  // namespace

void CNGTView::BuildMenus()
{
    m_menus["server"] = MakeMenu("server", kServer);
    m_menus["newsgroup"] = MakeMenu("newsgroup", kNewsgroup);
    m_menus["interestroot"] = MakeMenu("interestroot", kInterestRoot);
    m_menus["interest"] = MakeMenu("interest", kInterest);
    m_menus["folderroot"] = MakeMenu("folderroot", kFolderRoot);
    m_menus["folder"] = MakeMenu("folder", kFolder);
    m_menus["received"] = MakeMenu("received", kReceived);
    m_menus["outgoing"] = MakeMenu("outgoing", kOutgoing);
    // Read once, when the menus are built. With the option at 0 the entry does not exist, and
    // MenuFor returns null for a text search node.
    if (cfg.navigationTreeOption.Get() != 0)
        m_menus["textsearch"] = MakeMenu("textsearch", kTextSearch);
    m_menus["mp3"] = MakeMenu("mp3", kMp3);
    m_menus["search"] = MakeMenu("search", kSearch);
}

// Picks the menu for a node's type and sets its actions to suit the present state. Null means the
// node has no menu.
QMenu* CNGTView::MenuFor(TreeNode* node)
{
    if (node == nullptr)
        return nullptr;
    auto menu = [&](const char* name) -> QMenu* {
        auto found = m_menus.find(name);
        if (found == m_menus.end())
            return nullptr;
        // The menus are reused, so actions disabled for an earlier node must be enabled again
        // before this node's own rules apply.
        for (QAction* action : found->second->actions())
            action->setEnabled(true);
        return found->second;
    };
    switch (node->type) {
    case kNodeReceived: return menu("received");
    case kNodeOutgoing: return menu("outgoing");
    // Anything but an interest group gets the folder menu, including a node without a group.
    case kNodeGroup: return menu(node->group != nullptr && node->group->kind == kIgInterest ? "interest" : "folder");
    case kNodeServer: {
        QMenu* m = menu("server");
        // Both fetch commands walk the server's group vector, so with an empty one they are greyed
        // out. The other server commands stay enabled.
        const bool any = node->server != nullptr && !node->server->groupVector.empty();
        FindAction(m, 2005)->setEnabled(any);
        FindAction(m, 2006)->setEnabled(any);
        return m;
    }
    case kNodeNewsgroup: return menu("newsgroup");
    case kNodeInterestRoot: {
        QMenu* m = menu("interestroot");
        // Exactly one of start and stop is enabled at a time.
        const bool running = IsGleanorRunning();
        FindAction(m, 3013)->setEnabled(!running);
        FindAction(m, 3014)->setEnabled(running);
        return m;
    }
    case kNodeFolderRoot: return menu("folderroot");
    case kNodeMp3: return menu("mp3");
    case kNodeSearchRoot: return menu("search");
    case kNodeTextSearch: return menu("textsearch");
    default: return nullptr;
    }
}

// Makes the node current, then opens it or offers its menu, depending on its type. With track
// false the menu is prepared and returned without being shown. Null means that the node was
// handled without a menu or has none.
QMenu* CNGTView::RightClick(TreeNode* node, bool track)
{
    if (node == nullptr)
        return nullptr;
    SetCurrentNode(node);
    // Set before any menu opens, because OpenPending and Unsubscribe look here for the node they
    // act on.
    m_pendingId = node->id;
    ResetIdleTime();
    QMenu* menu = nullptr;
    switch (node->type) {
    case kNodeMailRoot: SelectNode(node); return nullptr;
    case kNodeReceived:
    case kNodeOutgoing:
    case kNodeGroup:
    case kNodeServer:
    // These types get their menu without SelectNode; the root and search types below are selected
    // first.
    case kNodeNewsgroup: menu = MenuFor(node); break;
    case kNodeInterestRoot:
    case kNodeFolderRoot:
    case kNodeMp3:
    case kNodeSearchRoot:
    case kNodeTextSearch:
        SelectNode(node);
        menu = MenuFor(node);
        break;
    case kNodeSearch: return nullptr;
    case kNodeMessages:
    case kNodeGallery:
    case kNodeFiles:
    case kNodeHtml: {
        // The group opens at once; the tree's selection stays.
        if (m_frame.resetSelectionCommands)
            m_frame.resetSelectionCommands();
        if (node->group != nullptr && m_frame.setCommandEnabled) {
            const int kind = node->group->kind;
            // The same rule as in OpenPending: 32897 for subscribed newsgroups only, 32864 for
            // them and for interest and results groups.
            if (kind == kIgSubscribed)
                m_frame.setCommandEnabled(32897, true);
            if (kind == kIgSubscribed || kind == kIgInterest || kind == kIgMp3Results || kind == kIgNewsgroupResults ||
                kind == kIgTextResults)
                m_frame.setCommandEnabled(32864, true);
        }
        const bool isShown = node->id == m_shownId;
        // An HTML node goes on even when already shown, so that a right click builds its index
        // again.
        if (isShown && node->type != kNodeHtml)
            return nullptr;
        const int shown = Show(node, node->group, true);
        // Zero from Show posts an unsubscribe and a negative value just stops. m_shownId is set
        // only after both checks, so a failed attempt does not mark the node as shown.
        if (shown == 0) {
            PostUnsubscribe(node);
            return nullptr;
        }
        if (shown < 0)
            return nullptr;
        m_shownId = node->id;
        if (node->type == kNodeMessages) {
            PostPane(kNgtFocusMessageList, 0);
        } else if (node->type == kNodeGallery) {
            ShowNotBuiltYet("CGallery");
        } else if (node->type == kNodeFiles) {
            OpenStoredFilesWindow(node->group, window());
            PostPane(kNgtFocusStoredFiles, 0);
        } else {
            BuildHtmlIndex(node->group, window());
        }
        return nullptr;
    }
    default: return nullptr;
    }
    if (menu != nullptr && track) {
        // exec returns null when the menu is dismissed. The command may rebuild the tree, so node
        // must not be used after it.
        if (QAction* chosen = menu->exec(QCursor::pos()))
            OnCommand(chosen->data().toInt());
    }
    return menu;
}
