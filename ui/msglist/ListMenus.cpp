/*
 * Builds the message list's popup menus once and brings them up to date before each showing.
 * MenuBuilder turns tables of commands into actions that call CRowListView::OnCommand and are kept
 * in a map by id, so that they can be enabled or given another submenu later. ShowContextMenu
 * first settles the selection, then PrepareContextMenu gathers facts about the rows, and Prepare
 * applies them to the menu for the group's kind. Attachment items are numbered, and the view keeps
 * the record and name behind each number. The last functions pass requests to callbacks installed
 * for the navigation tree.
 */
#include "ui/msglist/ListMenus.h"

#include <QAction>
#include <QMenu>
#include <initializer_list>

#include "core/ProgramFlags.h"
#include "core/SubjectMatch.h"
#include "core/memalloc.h"
#include "interest/GroupStorage.h"
#include "interest/igclass.h"
#include "msglist/ListCommandIds.h"
#include "msglist/RowStatus.h"
#include "storage/Md.h"
#include "storage/MsgBase.h"
#include "ui/base/MessageBox.h"
#include "ui/msglist/CRowListView.h"
#include "ui/reader/FolderMenus.h"

namespace {

// One item of a menu: a command and its text; id 0 is a rule.
struct Entry
{
    int id;
    const char* text;
};
// Id 0 is taken by the separator, so a command with that id could not be shown in these tables.
constexpr Entry kRule{0, nullptr};

using namespace listcmd;

// An initializer_list only points to its array. At namespace scope that array lives as long as the
// list itself, which is why these tables can be passed around by value.
const std::initializer_list<Entry> kMarkItems{
    {kMarkSelected, "Mark the selected messages for download"},
    {kMarkThread, "Mark all messages in thread for download"},
    {kMarkAll, "Mark all messages for download"},
    {kCancelMarks, "Cancel all download marks"},
    kRule,
    {kMarkOld, "Mark as old"},
    {kMarkAllOld, "Mark all messages old"},
    kRule,
    {kMarkNew, "Mark message as new"},
    {kMarkAllNew, "Mark all messages new"},
};
const std::initializer_list<Entry> kOldNewItems{
    {kMarkOld, "Mark as old"},         {kMarkAllOld, "Mark all messages old"}, kRule,
    {kMarkNew, "Mark message as new"}, {kMarkAllNew, "Mark all messages new"},
};
const std::initializer_list<Entry> kDeleteItems{
    {kDeleteSelected, "Delete selected messages"},
    {kDeleteThread, "Delete message thread"},
    kRule,
    {kExpireOld, "Expire old messages"},
    kRule,
    {kDeleteDisplayed, "Delete displayed messages"},
    kRule,
    {kDeleteAll, "Delete ALL messages"},
    kRule,
    {kDeleteUnavailable, "Delete unavailable messages"},
    kRule,
    {kDeleteOld, "Delete old messages"},
    kRule,
    {kDeleteNew, "Delete new messages"},
    kRule,
    {kDeleteUndecoded, "Delete all that have no decoded files"},
    {kDeleteNoFileNames, "Delete all without file names in subject"},
};
const std::initializer_list<Entry> kReplyItems{
    {kReplyEmail, "E-mail reply to sender"},
    kRule,
    {kReplyPublic, "Public reply to newsgroup"},
    kRule,
    {kReplyBoth, "Reply to both sender and newsgroup"},
};
const std::initializer_list<Entry> kSenderItems{
    {kBlockSender, "Block and delete messages from sender"},    kRule,
    {kBlockSite, "Block and delete messages from site"},        kRule,
    {kDeleteFromSender, "Delete current messages from sender"}, kRule,
    {kAddToAddressBook, "Add sender to address book"},
};
const std::initializer_list<Entry> kArchiveItems{
    {kArchiveSelected, "Selected messages"},          {kArchiveUnarchived, "All that haven't been archived"},
    {kArchiveWithBodies, "All messages with bodies"}, kRule,
    {kMarkAllArchived, "Mark all messages archived"}, {kMarkAllUnarchived, "Mark all messages unarchived"},
};
// Stands in the submenu until SetAttachmentMenu replaces it with the files of a message.
const std::initializer_list<Entry> kAttachmentItems{
    {kAttachmentsMenu, "File attachments..."},
};

}  // namespace

// ---- Building -----------------------------------------------------------------------

namespace {

// Fills one menu and records its actions in the caller's map. Commands and submenu handles share
// that map, so within one menu their ids must differ: a second entry with the same id would
// replace the first, and Prepare could then no longer reach the first action.
class MenuBuilder
{
public:
    MenuBuilder(CRowListView& view, QMenu* menu, std::map<int, QAction*>& items,
                std::vector<std::unique_ptr<QMenu>>& submenus)
        : m_view(view), m_menu(menu), m_items(items), m_submenus(submenus)
    {}

    void Add(std::initializer_list<Entry> entries) { AddTo(m_menu, entries); }
    void Rule() { m_menu->addSeparator(); }
    // A submenu of entries; handle (when not 0) names its action.
    void Sub(const char* title, std::initializer_list<Entry> entries, int handle = 0)
    {
        auto submenu = std::make_unique<QMenu>(QString::fromLatin1(title));
        AddTo(submenu.get(), entries);
        QAction* action = AddSubmenu(submenu.get());
        if (handle != 0)
            m_items[handle] = action;
        // QAction::setMenu does not take ownership, so the submenu is kept alive in this list.
        // Moving the pointer leaves the menu itself where it is, and the action stays valid.
        m_submenus.push_back(std::move(submenu));
    }
    // A submenu kept elsewhere (the combine submenu, a replaced one).
    void Shared(QMenu* submenu, int handle) { m_items[handle] = AddSubmenu(submenu); }

private:
    // The item that opens submenu belongs to the menu, not to the submenu, so
    // that the submenu can be replaced under it.
    QAction* AddSubmenu(QMenu* submenu)
    {
        // The title is copied once, here; a later setTitle on the submenu does not change the text
        // of the item that opens it.
        auto* action = new QAction(submenu->title(), m_menu);
        action->setMenu(submenu);
        m_menu->addAction(action);
        return action;
    }
    void AddTo(QMenu* menu, std::initializer_list<Entry> entries)
    {
        for (const Entry& entry : entries) {
            if (entry.id == 0) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromLatin1(entry.text));
            action->setData(entry.id);
            m_items[entry.id] = action;
            CRowListView* view = &m_view;
            const int id = entry.id;
            // The lambda takes copies of the view pointer and id, as entry is gone after the loop.
            // With the view as context object, Qt drops the connection when the view is destroyed.
            QObject::connect(action, &QAction::triggered, view, [view, id] { view->OnCommand(id, 0, 0); });
        }
    }

    CRowListView& m_view;
    QMenu* m_menu;
    std::map<int, QAction*>& m_items;
    std::vector<std::unique_ptr<QMenu>>& m_submenus;
};

}  // namespace

// The view is the QObject parent and deletes this object. The combine submenu must be built first,
// since the news and folder menus both attach it.
ListMenus::ListMenus(CRowListView& view) : QObject(&view), m_view(view)
{
    BuildCombineMenu();
    BuildNewsMenu();
    BuildFolderMenu();
    BuildMailMenu();
}

ListMenus::~ListMenus() = default;

// The kind's numeric value is the index into m_built, so each ListMenuKind needs a slot there.
ListMenus::Built& ListMenus::Of(ListMenuKind kind) { return m_built[static_cast<int>(kind)]; }
const ListMenus::Built& ListMenus::Of(ListMenuKind kind) const { return m_built[static_cast<int>(kind)]; }

QMenu* ListMenus::Menu(ListMenuKind kind) const { return Of(kind).menu.get(); }

// Null when this kind of menu has no such item. Prepare relies on that to skip items, such as
// sorting in the mail menu.
QAction* ListMenus::Action(ListMenuKind kind, int item) const
{
    const auto& items = Of(kind).items;
    const auto found = items.find(item);
    return found != items.end() ? found->second : nullptr;
}

QAction* ListMenus::CombineAction(int id) const
{
    const auto found = m_combineItems.find(id);
    return found != m_combineItems.end() ? found->second : nullptr;
}

void ListMenus::BuildCombineMenu()
{
    m_combine = std::make_unique<QMenu>(QStringLiteral("Combine/Decompress..."));
    // Stays empty, as this menu has plain items and no submenus of its own.
    std::vector<std::unique_ptr<QMenu>> none;
    MenuBuilder build(m_view, m_combine.get(), m_combineItems, none);
    build.Add({{kManualCombine, "Manually combine parts"},
               kRule,
               {kCombineSplit, "Combine split-file messages"},
               kRule,
               {kDecompressRar, "Decompress RAR archive"},
               kRule,
               {kCombineTs, "Combine transport stream files"}});
    // The items start disabled and are switched by Prepare. Separators are not in the map, so each
    // action here is a command.
    for (auto& [id, action] : m_combineItems)
        action->setEnabled(false);
}

// The sort and folder submenus made here are first versions that give their items a handle;
// Prepare swaps in current ones before each showing.
void ListMenus::BuildNewsMenu()
{
    Built& built = Of(ListMenuKind::News);
    built.menu = std::make_unique<QMenu>();
    built.sort = std::make_unique<QMenu>(QStringLiteral("Sort..."));
    built.folders = MakeFolderMenu(nullptr);
    MenuBuilder build(m_view, built.menu.get(), built.items, built.submenus);
    build.Add({{kDownloadSelected, "Download selected messages"},
               {kDownloadThread, "Download all messages in thread"},
               {kDownloadAll, "Download all messages"},
               kRule,
               {kDownloadRar, "Download and decompress RAR archive"},
               kRule,
               {kGetAllParts, "Get and combine all parts of message"}});
    // The same QMenu object also hangs in the folder menu, so one change of its items' state holds
    // for both.
    build.Shared(m_combine.get(), kMenuCombine);
    build.Rule();
    build.Sub("Mark...", kMarkItems);
    build.Rule();
    build.Sub("File attachments...", kAttachmentItems, kMenuAttachments);
    build.Add({{kOpenAttachmentFolder, "Open file attachment folder"},
               kRule,
               {kSaveAttachments, "Save attachments"},
               {kSaveAttachmentsAs, "Save attachments as..."},
               {kMoveAttachmentsTo, "Move attachments to..."},
               kRule,
               {kSaveText, "Save message text as..."},
               kRule});
    build.Sub("Delete...", kDeleteItems);
    build.Rule();
    build.Shared(built.sort.get(), kMenuSort);
    build.Rule();
    build.Shared(built.folders.get(), kMenuMoveToFolder);
    build.Rule();
    build.Sub("Reply...", kReplyItems, kMenuReply);
    build.Add({{kForward, "Forward"}, {kCancelMessage, "Cancel message"}, kRule});
    build.Sub("Sender...", kSenderItems);
    build.Rule();
    build.Sub("Archive...", kArchiveItems);
    build.Rule();
    build.Add({{kChangeFont, "Change font"}});
}

// Several items repeat texts of the news menu under ids of their own, so OnCommand can tell which
// menu they came from. The download commands are left out, and "Mark..." has just the old and new
// marks.
void ListMenus::BuildFolderMenu()
{
    Built& built = Of(ListMenuKind::Folder);
    built.menu = std::make_unique<QMenu>();
    built.sort = std::make_unique<QMenu>(QStringLiteral("Sort..."));
    built.folders = MakeFolderMenu(nullptr);
    MenuBuilder build(m_view, built.menu.get(), built.items, built.submenus);
    build.Add({{kViewInWindowMail, "View message in separate screen"}, kRule});
    build.Sub("Mark...", kOldNewItems);
    build.Rule();
    build.Sub("File attachments...", kAttachmentItems, kMenuAttachments);
    build.Add({{kOpenAttachmentFolderMail, "Open file attachment folder"},
               kRule,
               {kSaveAttachmentsMail, "Save attachments"},
               {kSaveAttachmentsAsMail, "Save attachments as..."},
               {kMoveAttachmentsToMail, "Move attachments to..."},
               kRule,
               {kSaveTextMail, "Save message text as..."},
               kRule});
    build.Shared(m_combine.get(), kMenuCombine);
    build.Rule();
    build.Add({{kDeleteSelectedMail, "Delete selected messages"}, kRule});
    build.Sub("Delete...", kDeleteItems);
    build.Rule();
    build.Shared(built.sort.get(), kMenuSort);
    build.Rule();
    build.Shared(built.folders.get(), kMenuMoveToFolder);
    build.Rule();
    build.Sub("Reply...", kReplyItems, kMenuReply);
    build.Add({{kForwardMail, "Forward"}, {kCancelMessageMail, "Cancel message"}, kRule});
    build.Sub("Sender...", kSenderItems);
    build.Rule();
    build.Sub("Archive...", kArchiveItems);
    build.Rule();
    build.Add({{kChangeFontMail, "Change font"}});
}

// Has no sort, combine, reply or attachment item. Looking up those handles gives null, so Prepare
// leaves built.sort empty and SetAttachmentMenu returns without a change.
void ListMenus::BuildMailMenu()
{
    Built& built = Of(ListMenuKind::Mail);
    built.menu = std::make_unique<QMenu>();
    built.folders = MakeFolderMenu(nullptr);
    MenuBuilder build(m_view, built.menu.get(), built.items, built.submenus);
    build.Add({{kDeliveryStatus, "Delivery status"},
               {kViewInWindowOutbox, "View message in separate screen"},
               {kDeleteSelectedOutbox, "Delete selected messages"},
               {kDeleteAll, "Delete ALL messages"}});
    build.Shared(built.folders.get(), kMenuMoveToFolder);
    build.Add({kRule, {kResend, "Resend message"}, {kForwardOutbox, "Forward"}});
    build.Sub("Archive...", kArchiveItems);
}

// Makes the "Move to folder..." submenu; the caller owns it. Without a group it holds just the
// item that creates a folder, which is enough for the first build.
std::unique_ptr<QMenu> ListMenus::MakeFolderMenu(igclass* group)
{
    auto menu = std::make_unique<QMenu>(QStringLiteral("Move to folder..."));
    if (group == nullptr) {
        QAction* create = menu->addAction(QString::fromLatin1(kCreateFolderText));
        create->setData(kMoveToNewFolder);
        CRowListView* view = &m_view;
        connect(create, &QAction::triggered, view, [view] { view->OnCommand(kMoveToNewFolder, 0, 0); });
        return menu;
    }
    ::BuildFolderMenu(menu.get(), group);
    CRowListView* view = &m_view;
    // One handler on the menu serves its folder items. A chosen folder is sent under the single
    // command kMoveToFolderFirst with its number as the last argument; an action that is neither a
    // folder nor the create item does nothing.
    connect(menu.get(), &QMenu::triggered, view, [view](QAction* action) {
        if (IsCreateFolderAction(action))
            view->OnCommand(kMoveToNewFolder, 0, 0);
        else if (igclass* folder = FolderFromAction(action))
            view->OnCommand(kMoveToFolderFirst, 0, folder->number);
    });
    return menu;
}

// ---- Before each showing -----------------------------------------------------------

QMenu* ListMenus::Prepare(ListMenuKind kind, igclass* group, const std::vector<MenuItemState>& states,
                          const CombineEnabling& combine)
{
    Built& built = Of(kind);
    // The folder submenu of the group replaces the one shown last, by its handle.
    if (QAction* move = Action(kind, kMenuMoveToFolder)) {
        // The item is pointed at the new submenu before the assignment below destroys the old one,
        // so it does not refer to a deleted menu in between. The sort submenu follows the same
        // order.
        std::unique_ptr<QMenu> folders = MakeFolderMenu(group);
        move->setMenu(folders.get());
        built.folders = std::move(folders);
    }
    if (QAction* sort = Action(kind, kMenuSort)) {
        std::unique_ptr<QMenu> menu = m_view.BuildSortMenu(nullptr);
        menu->setTitle(QStringLiteral("Sort..."));
        sort->setMenu(menu.get());
        built.sort = std::move(menu);
    }
    // A state for an item this menu lacks is skipped, and an item without a state keeps the one
    // from the last showing.
    for (const MenuItemState& state : states)
        if (QAction* action = Action(kind, state.item))
            action->setEnabled(state.enabled);
    const std::pair<int, bool> combineStates[] = {{kManualCombine, combine.manual},
                                                  {kCombineSplit, combine.split},
                                                  {kDecompressRar, combine.rar},
                                                  {kCombineTs, combine.ts}};
    // operator[] would insert a null action for an unknown id and the call would then fail, so the
    // ids in this table must be ones that BuildCombineMenu adds.
    for (const auto& [id, on] : combineStates)
        m_combineItems[id]->setEnabled(on);
    return built.menu.get();
}

// Takes ownership of menu and hangs it under the attachments item. With a null menu, or a kind
// without that item, the submenu shown before stays. The item is switched first and the previous
// menu freed after.
void ListMenus::SetAttachmentMenu(ListMenuKind kind, std::unique_ptr<QMenu> menu)
{
    QAction* item = Action(kind, kMenuAttachments);
    if (item == nullptr || menu == nullptr)
        return;
    menu->setTitle(item->text());
    item->setMenu(menu.get());
    Of(kind).attachments = std::move(menu);
}

// ---- The view's popup menus -----------------------------------------------------------

namespace {

// The file name a message's subject names ("" none).
std::string SubjectFile(const Md* md)
{
    char subject[kMdSubjectSize] = {};
    md->GetSubject(subject, false);
    char name[kMdSubjectSize] = {};
    int part = 0;
    int total = 0;
    return SubjectFileName(subject, name, &part, &total) ? std::string(name) : std::string();
}

// Filters out rows that should not shape a menu: a negative row, an invalid record, or one flagged
// kMdGoingAway gives null.
const Md* UsableMd(const ListCore& core, int row)
{
    const Md* md = row >= 0 ? core.GetRowMd(row) : nullptr;
    return Md::IsValid(md) && (md->listFlags & kMdGoingAway) == 0 ? md : nullptr;
}

// Either sign is enough: a count of saved files in the record or the files bit in its computed
// status.
bool HasFiles(const Md* md, uint32_t status) { return md->savedFiles > 0 || (status & kStatusHasFiles) != 0; }

}  // namespace

// Created at first use and never deleted here, as the view is its QObject parent.
ListMenus& CRowListView::Menus()
{
    if (m_menus == nullptr)
        m_menus = new ListMenus(*this);
    return *m_menus;
}

// Gives -1 when nothing or more than one row is selected, and also when the one selected row has
// no record behind it.
int CRowListView::GetOnlySelectedRow() const
{
    if (m_rows == nullptr || m_rows->GetSelectedCount() != 1)
        return -1;
    const int row = m_rows->NextSelectedItem(-1);
    return m_core != nullptr && m_core->GetRowMd(row) != nullptr ? row : -1;
}

// Collects what ListMenuEnabling needs to know about the clicked row and the selection. It uses
// the core, its current group and the row list without testing them, so the caller must have
// checked all three, as PrepareContextMenu does.
ListMenuFacts CRowListView::MenuFactsFor(int row) const
{
    ListMenuFacts facts;
    const igclass* group = m_core->GetCurrentGroup();
    facts.groupKind = group->kind;
    facts.threaded = ListCore::ThreadedOf(group);
    facts.filesInOwnFolder = !group->StoresInSaveFolder();
    const auto rowFacts = [this](int r, const Md* md) {
        MenuRowFacts f;
        f.status = RowStatus(md, nullptr);
        f.hasFiles = HasFiles(md, f.status);
        f.threadChild = m_rows->GetItemLevel(r) > 0;
        f.multipartPossible = md->mph != nullptr;
        f.namesRarOrPar = IsRarOrParName(SubjectFile(md));
        return f;
    };
    if (const Md* md = UsableMd(*m_core, row)) {
        facts.hasRow = true;
        facts.row = rowFacts(row, md);
    }
    m_core->HoldInput();
    // The limit counts the rows gathered, not the rows visited: unusable ones are passed over
    // without using it up. Usable rows selected beyond the limit have no influence on the menu.
    for (int r = m_rows->NextSelectedItem(-1); r >= 0 && static_cast<int>(facts.selected.size()) < kMenuScanRows;
         r = m_rows->NextSelectedItem(r))
        if (const Md* md = UsableMd(*m_core, r))
            facts.selected.push_back(rowFacts(r, md));
    m_core->ReleaseInput();
    return facts;
}

CombineEnabling CRowListView::CombineFacts(int row) const
{
    const auto combineFacts = [](const Md* md) {
        CombineRowFacts f;
        const uint32_t status = RowStatus(md, nullptr);
        f.fileName = SubjectFile(md);
        f.hasFiles = HasFiles(md, status);
        f.unavailable = (status & kStatusUnavailable) != 0;
        // A record that itself holds several parts counts too, so recordParts of 3 makes this true
        // even without an mph.
        f.multipart = md->mph != nullptr || md->recordParts > 1;
        f.partsPresent = md->setPartsPresent;
        return f;
    };
    std::vector<CombineRowFacts> selected;
    m_core->HoldInput();
    for (int r = m_rows->NextSelectedItem(-1); r >= 0 && static_cast<int>(selected.size()) < kCombineScanRows;
         r = m_rows->NextSelectedItem(r))
        if (const Md* md = UsableMd(*m_core, r))
            selected.push_back(combineFacts(md));
    m_core->ReleaseInput();
    (void)row;
    // The core's focus row is judged apart from the selection; without a usable one,
    // CombineMenuEnabling gets null and decides from the selected rows.
    const Md* focusMd = UsableMd(*m_core, m_core->GetFocusRow());
    if (focusMd == nullptr)
        return CombineMenuEnabling(selected, nullptr);
    const CombineRowFacts focus = combineFacts(focusMd);
    return CombineMenuEnabling(selected, &focus);
}

// Returns the menu ready to show, still owned by ListMenus, or null when there is no group or row
// list. The facts are read from the current selection, so any change to it must come before this
// call.
QMenu* CRowListView::PrepareContextMenu(int row)
{
    igclass* group = m_core != nullptr ? m_core->GetCurrentGroup() : nullptr;
    if (group == nullptr || m_rows == nullptr)
        return nullptr;
    m_contextRow = row;
    const ListMenuKind kind = ListMenuKindFor(group->kind, group->GetSession() != nullptr);
    const std::vector<MenuItemState> states = ListMenuEnabling(kind, MenuFactsFor(row));
    QMenu* menu = Menus().Prepare(kind, group, states, CombineFacts(row));
    // The row's files, when it has any (the item is greyed otherwise).
    FreeAttachmentEntries();
    if (const Md* md = UsableMd(*m_core, row); md != nullptr && HasFiles(md, RowStatus(md, nullptr)))
        Menus().SetAttachmentMenu(kind, BuildAttachmentMenu(md->record));
    return menu;
}

// ---- "File attachments..." ------------------------------------------------------------

namespace {

// Both ends are included, so a menu lists up to 101 files. The id is this base plus the entry's
// index: the third file gets 20002.
constexpr int kAttachmentEntryFirst = 20000;
constexpr int kAttachmentEntryLast = 20100;

// A listed name as the menu shows it: after its last folder separator.
QString EntryText(const std::string& listed)
{
    // Backslash and colon count as separators as well: "C:a.txt" shows as "a.txt", and "in\b.jpg"
    // as "b.jpg". A name without any of them is shown whole.
    const size_t cut = listed.find_last_of("/\\:");
    return DisplayString(cut == std::string::npos ? listed.c_str() : listed.c_str() + cut + 1);
}

}  // namespace

void CRowListView::FreeAttachmentEntries()
{
    m_attachmentEntries.clear();
    m_attachmentGroup = nullptr;
}

// Fills both the returned menu and m_attachmentEntries. The entries belong to the view and outlast
// the menu, which GetAttachmentEntry makes use of. Without a group or base, or when the record
// cannot be read, the menu comes back empty.
std::unique_ptr<QMenu> CRowListView::BuildAttachmentMenu(int32_t record)
{
    FreeAttachmentEntries();
    auto menu = std::make_unique<QMenu>(QStringLiteral("File attachments..."));
    igclass* group = m_core->GetCurrentGroup();
    MsgBase* base = m_core->GetCurrentBase();
    if (group == nullptr || base == nullptr)
        return menu;
    std::vector<std::string> names;
    // The hold lasts to the end of this if, so the record is read and its names are fetched under
    // the same hold, which is let go before the items are made.
    if (const ListCore::BaseHold hold{*m_core, "ROWLSTVW08"}) {
        if (base->ReadRecord(record)) {
            char* list = base->GetFileNames(group);
            // The names are copied into strings first, because the list they come from is freed on
            // the next line.
            names = SplitFileList(list);
            memfree(list);
        }
    }
    // Ties the entries to this group, so that GetAttachmentEntry can tell when the list has moved
    // to another one.
    m_attachmentGroup = group;
    for (const std::string& listed : names) {
        const int id = kAttachmentEntryFirst + static_cast<int>(m_attachmentEntries.size());
        if (id > kAttachmentEntryLast)
            break;
        // Pushed after the id was derived from the old size, which keeps id minus 20000 equal to
        // the entry's index.
        m_attachmentEntries.push_back({record, listed});
        QAction* action = menu->addAction(EntryText(listed));
        action->setData(id);
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id, 0, 0); });
    }
    return menu;
}

// Finds the record and listed name behind an attachment number. On false, record and listed are
// left untouched.
bool CRowListView::GetAttachmentEntry(int index, int32_t* record, std::string* listed)
{
    igclass* group = m_core != nullptr ? m_core->GetCurrentGroup() : nullptr;
    if (group == nullptr || index < 0)
        return false;
    // Entries of another group, or none at all, are built anew from the context row, so a number
    // also works when no menu was opened for it. The menu made on the way is discarded at once;
    // just the entries are wanted.
    if (m_attachmentGroup != group || m_attachmentEntries.empty()) {
        const int32_t contextRecord = m_core->GetRowRecord(ContextRow());
        if (contextRecord == 0)
            return false;
        BuildAttachmentMenu(contextRecord);
    }
    // Tested after the rebuild, since the new list may be shorter than the one the number was
    // meant for.
    if (index >= static_cast<int>(m_attachmentEntries.size()))
        return false;
    *record = m_attachmentEntries[static_cast<size_t>(index)].record;
    *listed = m_attachmentEntries[static_cast<size_t>(index)].listed;
    return true;
}

void CRowListView::ShowContextMenu(int row)
{
    if (g_Stopping.load() || m_core == nullptr || m_rows == nullptr)
        return;
    m_core->NoteUserInput();
    // A single selection (or none) moves to the clicked row; the clicked row
    // joins a larger one.
    const int selected = m_rows->GetSelectedCount();
    // With one row selected and that same row clicked, neither branch runs and the selection
    // stays. This has to happen before PrepareContextMenu, which reads the selection to decide
    // what is enabled.
    if (selected <= 1 && m_rows->NextSelectedItem(-1) != row) {
        m_core->ShowRow(row);
    } else if (selected > 1) {
        m_rows->SelectItem(row, true, true);
    }
    QMenu* menu = PrepareContextMenu(row);
    if (menu == nullptr)
        return;
    // popup returns at once while the menu stays open, so the menu must outlive this call;
    // ListMenus keeps it. The point is in the row list's coordinates and is mapped to the screen.
    menu->popup(m_rows->mapToGlobal(m_rows->GetContextPoint()));
}

// ---- Requests to the navigation tree ------------------------------------------------

namespace {
// A local static is made at its first use, so requests can be installed or asked for at any point
// of start-up.
ListTreeRequests& TreeRequests()
{
    static ListTreeRequests requests;
    return requests;
}
}  // namespace

// Replaces the whole set: a callback left empty in requests is no longer available, even if it was
// installed before.
void SetListTreeRequests(ListTreeRequests requests) { TreeRequests() = std::move(requests); }

void RequestNextGroup()
{
    // Without an installed callback the request is dropped silently, and the caller is not told.
    if (TreeRequests().nextGroup)
        TreeRequests().nextGroup();
}

void RequestTreeDownloadTagged()
{
    if (TreeRequests().downloadTagged)
        TreeRequests().downloadTagged();
}
