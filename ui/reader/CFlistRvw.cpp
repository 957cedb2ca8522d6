/*
 * Lists the files stored with one group's messages in two columns, and opens, saves, moves,
 * deletes and forwards them. The rows sit in a FlistModel, each with the number of the message
 * record it came from; menu choices arrive in OnCommand and mostly work on the selected rows. A
 * 100 ms timer takes the group's change events and updates the rows while it holds the message
 * base. Longer commands run between BeginBusy and EndBusy, which keeps the timer off the rows, so
 * row numbers stay valid, and puts off closing. Deleting a file only queues it; WakeDelThread
 * follows once per batch.
 */
#include "ui/reader/CFlistRvw.h"
#include "reader/SaveTargets.h"

#include <QAbstractTableModel>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFontDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/EventLog.h"
#include "core/FileNames.h"
#include "core/Opener.h"
#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/Protection.h"
#include "core/Registry.h"
#include "core/SubjectMatch.h"
#include "core/SystemIntegration.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "interest/BlockDb.h"
#include "interest/DeleteQueue.h"
#include "interest/GroupStorage.h"
#include "interest/IgEvents.h"
#include "newsgroups/NgTable.h"
#include "reader/SaveTargets.h"
#include "shell/NotBuilt.h"
#include "storage/AfdList.h"
#include "storage/MbHold.h"
#include "storage/MsgBase.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WaitCursor.h"
#include "ui/base/WindowServices.h"
#include "ui/compose/CAbEntry.h"
#include "ui/compose/CEditMsg.h"
#include "ui/msglist/CRowList.h"
#include "ui/msglist/CRowListView.h"
#include "ui/reader/FolderMenus.h"
#include "ui/reader/ReadingWindow.h"
#include "ui/reader/SaveDialogs.h"

namespace {

constexpr int kTimerMs = 100;
// The counter look walks the whole message base, so it runs at most once in this many
// milliseconds, not on each 100 ms tick.
constexpr int64_t kCounterLookMs = 1000;
// In twentieths of a point, the unit of the "flvfs" setting: 195 is 9.75 points.
constexpr int kDefaultFontTwips = 195;
// Deletions of fewer rows than this repaint after each row; larger ones repaint once at the end.
constexpr int kRepaintEachBelow = 20;

// Called by the window's destructor when set. Atomic, so that it can be installed and read without
// a lock.
std::atomic<MessageListFocusPost> g_focusList{nullptr};

// The open windows, oldest first. The constructor adds a window and the destructor takes it out,
// so the pointers here stay valid.
std::vector<CFlistRvw*>& Windows()
{
    static std::vector<CFlistRvw*> windows;
    return windows;
}

// Saved is tested first because MarkSaved sets both bits: flags 0xC000 show the saved icon, 0x8000
// alone the opened one.
int IconFor(uint32_t flags)
{
    if (flags & 0x4000u)
        return kFlistSavedIcon;
    if (flags & 0x8000u)
        return kFlistOpenedIcon;
    return kFlistNoIcon;
}

// Bold needs bit 0x1 set and bit 0x2 clear: flags 0x1 give a bold row, 0x3 a plain one. MarkSeen
// clears 0x1, so a row loses its bold look once opened or saved.
bool BoldFor(uint32_t flags) { return (flags & 0x1u) != 0 && (flags & 0x2u) == 0; }

// The existing-file setting as a copy mode: 2 asks, 1 replaces, any other value
// makes a unique name.
int CopyModeSetting()
{
    switch (static_cast<int>(cfg.existingFileAction)) {
    case 2: return kCopyNoReplace;
    case 1: return kCopyReplace;
    default: return kCopyUnique;
    }
}

// Judged by the height of the application font in pixels. The result chooses the first window size
// and column widths, which count only while no stored ones are found.
bool LargeFonts()
{
    const QFont font = QApplication::font();
    return QFontMetrics(font).height() >= 18;
}

// The two icons, drawn once: an opened file and a saved one.
const QIcon& RowIcon(int icon)
{
    // Filled on the first call and not at program start, since the style and the pixmap need a
    // running QApplication. The blank icon is a transparent 16 by 16 pixmap.
    static QIcon opened, saved, none;
    if (opened.isNull()) {
        QStyle* style = QApplication::style();
        opened = style->standardIcon(QStyle::SP_FileIcon);
        saved = style->standardIcon(QStyle::SP_DialogSaveButton);
        QPixmap blank(16, 16);
        blank.fill(Qt::transparent);
        none = QIcon(blank);
    }
    return icon == kFlistSavedIcon ? saved : (icon == kFlistOpenedIcon ? opened : none);
}

}  // namespace

// The rows, in list order.
class FlistModel : public QAbstractTableModel
{
public:
    // One line of the list. The icon and the bold mark are derived from entry.flags, so code that
    // changes the flags has to set all three and then call Changed.
    struct RowData
    {
        StoredFileEntry entry;
        int icon = kFlistNoIcon;
        bool bold = false;
    };

    explicit FlistModel(QObject* parent) : QAbstractTableModel(parent) {}

    // A flat table: a valid parent is a row, and rows have no children. Without the test the tree
    // view would find the whole list again under each row.
    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // An index past the end gives an empty value instead of reading outside the vector.
        if (!index.isValid() || index.row() >= static_cast<int>(rows.size()))
            return {};
        const RowData& r = rows[static_cast<size_t>(index.row())];
        switch (role) {
        case Qt::DisplayRole:
            return DisplayString(index.column() == 0 ? r.entry.name.c_str() : r.entry.subject.c_str());
        case Qt::DecorationRole:
            if (index.column() == 0)
                return RowIcon(r.icon);  // an empty icon keeps the names in line
            return {};
        case Qt::FontRole:
            if (r.bold) {
                // A font from the model replaces the view's own for that cell, so it starts from
                // the view's font and differs in weight alone.
                QFont font = boldBase;
                font.setBold(true);
                return font;
            }
            return {};
        default: return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        return section == 0 ? QStringLiteral("File name") : QStringLiteral("Message subject");
    }

    // Replaces all rows at once. A reset also drops the view's selection, without a
    // selectionChanged signal, so the caller has to refresh what depends on the selection.
    void Reset(std::vector<RowData> data)
    {
        beginResetModel();
        rows = std::move(data);
        endResetModel();
    }
    // The place must lie in 0 to rows.size(). The begin and end calls have to enclose the change,
    // or the view and its selection keep row numbers that no longer fit.
    void Insert(int at, RowData row)
    {
        beginInsertRows({}, at, at);
        rows.insert(rows.begin() + at, std::move(row));
        endInsertRows();
    }
    // Rows at the end (ascending) or, the last first, at the top.
    void InsertBlock(std::vector<RowData> block, bool atEnd)
    {
        // An empty block would announce a range whose last row lies before its first, which Qt
        // does not allow.
        if (block.empty())
            return;
        const int count = static_cast<int>(block.size());
        const int at = atEnd ? static_cast<int>(rows.size()) : 0;
        beginInsertRows({}, at, at + count - 1);
        if (atEnd) {
            rows.insert(rows.end(), std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
        } else {
            // Going backwards gives the same order as inserting the entries one by one at row 0: a
            // block A, B, C ends up as C, B, A above the old rows.
            rows.insert(rows.begin(), std::make_move_iterator(block.rbegin()), std::make_move_iterator(block.rend()));
        }
        endInsertRows();
    }
    // Does not check the row; RemoveRow does that before it calls.
    void Remove(int at)
    {
        beginRemoveRows({}, at, at);
        rows.erase(rows.begin() + at);
        endRemoveRows();
    }
    void Changed(int at) { emit dataChanged(index(at, 0), index(at, 1)); }

    // Open to the window for reading and for changing a row's look in place. Adding or removing
    // rows has to go through the methods above, which tell the view.
    std::vector<RowData> rows;
    // The view's font, set by ApplyFont each time the font changes.
    QFont boldBase;
};

// ---- Creation and lifetime ----------------------------------------------------------------

void InstallMessageListFocusPost(MessageListFocusPost post) { g_focusList.store(post); }

// The group must not be null: its name is read at once. The order inside matters: the model is set
// before the menus are built, because they connect to the view's selection model, and the menus
// exist before the files are loaded, because FillList refreshes them. Without an owner list the
// owner row becomes -1, so the destructor gives nothing back.
CFlistRvw::CFlistRvw(igclass* group, QWidget* owner, CRowList* ownerList, int ownerRow)
    : QMainWindow(owner, Qt::Window), m_group(IgRef::Hold(group)), m_ownerList(ownerList),
      m_ownerRow(ownerList != nullptr ? ownerRow : -1)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("CFlistRvw"));
    char title[800];
    std::snprintf(title, sizeof title,
                  "File attachments for %s  (double-click name to view file, single-click to select)",
                  group->GetDisplayName(true));
    setWindowTitle(DisplayString(title));
    const bool large = LargeFonts();
    if (!LoadWindowPlacement("FlistRvw", this)) {
        resize(large ? 760 : 600, large ? 475 : 360);
        move(0, 0);
    }

    m_model = new FlistModel(this);
    m_view = new QTreeView(this);
    m_view->setObjectName(QStringLiteral("FlistRows"));
    m_view->setModel(m_model);
    m_view->setRootIsDecorated(false);
    m_view->setUniformRowHeights(true);
    m_view->setItemsExpandable(false);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The tree opens no menu of its own; eventFilter shows one on the press of the right button.
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    m_view->header()->setSectionsClickable(true);
    m_view->header()->setStretchLastSection(true);
    m_view->header()->setMinimumSectionSize(10);
    // Two filters are needed: key presses arrive at the view itself, mouse events at its viewport.
    m_view->installEventFilter(this);
    m_view->viewport()->installEventFilter(this);
    setCentralWidget(m_view);
    // A click on a column header sorts ascending each time; descending order is reached through
    // the "Sort..." menu.
    connect(m_view->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { SetSort(column == 0 ? kFilesSortName : kFilesSortSubject, true); });

    // Column widths "flrcw": file name and subject, each at least 10.
    int widths[2] = {large ? 224 : 165, large ? 530 : 390};
    char stored[64] = {};
    if (GetRegString("flrcw", stored, sizeof stored) > 0) {
        int a = 0, b = 0;
        // Both numbers must be readable, else the two defaults stay. A stored "5 300" gives widths
        // 10 and 300.
        if (std::sscanf(stored, "%d %d", &a, &b) == 2) {
            widths[0] = std::max(a, 10);
            widths[1] = std::max(b, 10);
        }
    }
    m_view->setColumnWidth(0, widths[0]);
    m_view->setColumnWidth(1, widths[1]);
    ApplyFont();

    BuildMenus();
    m_base = group->OpenMessageBase(kMbPriority);
    if (m_base != nullptr) {
        // The counter is read before the files. A message stored while they load makes it differ
        // from this value, so a later tick looks for it instead of missing it.
        m_seenAdded = group->messagesAdded.load();
        LoadFiles();
    }
    Windows().push_back(this);
    RequestNotifications(group, kObserverStoredFiles);
    // The message list's Delete key would delete the messages whose files are listed here.
    if (CRowListView* list = CRowListView::Instance()) {
        // The hold is given back with HoldDeleteKey(1) in the destructor; the list is remembered
        // so that the same one gets it.
        list->HoldDeleteKey(0);
        m_deleteKeyHold = list;
    }
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_timer->start(kTimerMs);
    show();
}

// Undoes what the constructor set up: the timer, the Delete key hold, the entry in the window list
// and the notifications. The group is touched only after GroupAlive has found it.
CFlistRvw::~CFlistRvw()
{
    if (m_timer != nullptr)
        m_timer->stop();
    // At the program's end the list may be gone already: the pointer is null then.
    if (m_deleteKeyHold != nullptr)
        m_deleteKeyHold->HoldDeleteKey(1);
    if (MessageListFocusPost post = g_focusList.load())
        post();
    auto& windows = Windows();
    windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
    if (GroupAlive()) {
        ClearNotifications(m_group.get(), kObserverStoredFiles);
        m_group.~IgRef();
    }
    // The owner's list gets its row back: selected, focused and redrawn.
    if (m_ownerList != nullptr && m_ownerRow >= 0 && m_ownerRow < m_ownerList->GetItemCount()) {
        m_ownerList->SelectOneItem(m_ownerRow);
        m_ownerList->setFocus();
        m_ownerList->InvalidateList();
    }
}

// Looks for the group by pointer in the list of groups and never reads through m_group, so it can
// be asked about a group that has gone. Once the answer is no it stays no, even if a new group
// should get the same address.
bool CFlistRvw::GroupAlive()
{
    if (m_groupGone)
        return false;
    for (igclass* g = igFirst(true); g != nullptr; g = igNext(g))
        if (g == m_group.get()) {
            // The walk ends early here, so the group it stands on is unlocked by hand.
            igUnlock(g);
            return true;
        }
    m_groupGone = true;
    // OnTimer, LoadFiles and the marking methods test m_base, so clearing it stops their work on
    // the group.
    m_base = nullptr;
    return false;
}

// The window opened last among those still open, or null.
CFlistRvw* CFlistRvw::Current() { return Windows().empty() ? nullptr : Windows().back(); }

CFlistRvw* CFlistRvw::ForGroup(const igclass* group)
{
    for (CFlistRvw* window : Windows())
        if (window->m_group.get() == group)
            return window;
    return nullptr;
}

// Keeps one window per group: a second call brings the open one to the front and ignores the new
// owner, list and row. The caller must not delete the result, since the window deletes itself on
// closing.
CFlistRvw* OpenStoredFilesWindow(igclass* group, QWidget* owner, CRowList* ownerList, int ownerRow)
{
    if (group == nullptr)
        return nullptr;
    if (CFlistRvw* open = CFlistRvw::ForGroup(group)) {
        // showNormal also brings back a minimized window, which raise alone would not.
        open->showNormal();
        open->raise();
        open->activateWindow();
        return open;
    }
    return new CFlistRvw(group, owner, ownerList, ownerRow);
}

void CFlistRvw::closeEvent(QCloseEvent* event)
{
    // A command or the timer is still using this object, and closing would delete it. The wish is
    // remembered, and EndBusy or OnTimer closes the window later.
    if (m_busy > 0 || m_draining) {
        m_closeRequested = true;
        event->ignore();
        return;
    }
    char widths[64];
    std::snprintf(widths, sizeof widths, "%d %d ", m_view->columnWidth(0), m_view->columnWidth(1));
    WriteRegString("flrcw", widths);
    // An untouched window writes nothing, so the default size is not stored as if it had been
    // chosen.
    if (m_placementChanged)
        SaveWindowPlacement("FlistRvw", this, false);
    event->accept();
}

void CFlistRvw::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // While the countdown runs, moves and size changes are taken as part of opening the window and
    // not as a change to be saved. OnTimer counts it down.
    if (m_placementCountdown <= 0)
        m_placementChanged = true;
}

void CFlistRvw::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (m_placementCountdown <= 0)
        m_placementChanged = true;
}

// Ends one BeginBusy; the two must be paired on each way out of a method. Calls nest, and only the
// outermost end carries out a close that was asked for meanwhile.
void CFlistRvw::EndBusy()
{
    if (--m_busy <= 0) {
        m_busy = 0;
        if (m_closeRequested && !m_draining) {
            m_closeRequested = false;
            // Closed from the event loop and not here, because the calling method is still running
            // and would return into a deleted window.
            QTimer::singleShot(0, this, [this] { close(); });
        }
    }
}

// Starts from the application font and lays the stored family and size over it, so a missing or
// unusable setting leaves that part at the default. Needs both the view and the model.
void CFlistRvw::ApplyFont()
{
    char face[100] = {};
    QFont font = QApplication::font();
    if (GetRegString("flvfn", face, sizeof face) > 0 && face[0] != '\0')
        font.setFamily(QString::fromUtf8(face));
    uint32_t twips = kDefaultFontTwips;
    GetRegDword("flvfs", &twips);
    // Accepts 3 to 100 points. Any other stored value keeps the size of the application font.
    if (twips >= 60 && twips <= 2000)
        font.setPointSizeF(twips / 20.0);
    m_view->setFont(font);
    m_model->boldBase = font;
}

// ---- Menus ------------------------------------------------------------------------------------

void CFlistRvw::BuildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("Menu Bar"));
    // The command number is stored in the action as well as bound to the signal, because
    // ContextMenu later finds the entries to disable by that number.
    auto add = [this](QMenu* menu, const char* text, int command) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        action->setData(command);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
        return action;
    };
    auto top = [&](const char* text, int command) {
        QAction* action = bar->addAction(QString::fromUtf8(text));
        action->setData(command);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
        return action;
    };
    QAction* launch = top("&Launch", kFlistLaunch);
    QAction* save = top("&Save", kFlistSave);
    QAction* saveAs = top("Save-&as", kFlistSaveAs);
    m_saveAllAction = top("Sa&ve-all", kFlistSaveAll);
    QAction* move = top("&Move", kFlistMove);
    QAction* moveTo = top("Move-&to", kFlistMoveTo);
    QAction* player = top("Media-&Player", kFlistMediaPlayer);
    m_foldersMenu = bar->addMenu(QStringLiteral("&Folders"));
    auto* folders = new CControlFolders(m_foldersMenu, m_group.get(), this);
    connect(folders, &CControlFolders::folderChosen, this, [this](igclass* folder) { MoveToFolder(folder); });
    QAction* read = top("&Read-message", kFlistRead);
    QAction* forward = top("F&orward", kFlistForward);
    QAction* del = top("&Delete", kFlistDelete);
    QMenu* import = bar->addMenu(QStringLiteral("&Import"));
    add(import, "Import normal, unencrypted files", kFlistImportPlain);
    add(import, "Import files that are already encrypted", kFlistImportEncrypted);
    top("&Help", kFlistHelp);
    // Two overlapping sets: the first needs a selected row, the second also needs a group whose
    // files do not lie in the save folder already. RefreshMenus relies on the second being part of
    // the first.
    m_rowActions = {launch, save, saveAs, move, moveTo, player, read, forward, del};
    m_saveActions = {save, saveAs, move, moveTo};

    m_context = new QMenu(this);
    m_context->setObjectName(QStringLiteral("FlistContext"));
    add(m_context, "Launch file", kFlistLaunch);
    m_context->addSeparator();
    add(m_context, "Read message", kFlistRead);
    m_context->addSeparator();
    add(m_context, "Save file", kFlistSave);
    add(m_context, "Move to save area", kFlistMove);
    add(m_context, "Save all files", kFlistSaveAll);
    m_context->addSeparator();
    add(m_context, "Save file as...", kFlistSaveAs);
    m_context->addSeparator();
    add(m_context, "Delete selected files", kFlistDelete);
    add(m_context, "Delete all files", kFlistDeleteAll);
    m_context->addSeparator();
    m_sortMenu = m_context->addMenu(QStringLiteral("Sort..."));
    m_context->addSeparator();
    m_moveMenu = m_context->addMenu(QStringLiteral("Move to folder..."));
    connect(m_moveMenu, &QMenu::triggered, this, [this](QAction* action) {
        // ChooseFolder may give null, and then nothing is moved.
        if (igclass* folder = ChooseFolder(action, this))
            MoveToFolder(folder);
    });
    m_context->addSeparator();
    QMenu* reply = m_context->addMenu(QStringLiteral("Reply..."));
    add(reply, "E-mail reply to sender", kFlistReplySender);
    add(reply, "Public reply to newsgroup", kFlistReplyGroup);
    add(reply, "Reply to both sender and newsgroup", kFlistReplyBoth);
    add(m_context, "Forward", kFlistForward);
    m_context->addSeparator();
    QMenu* sender = m_context->addMenu(QStringLiteral("Sender..."));
    add(sender, "Block and delete messages from sender", kFlistBlockSender);
    add(sender, "Block and delete messages from site", kFlistBlockSite);
    add(sender, "Add sender to address book", kFlistAddSender);
    m_context->addSeparator();
    QMenu* imports = m_context->addMenu(QStringLiteral("Import files"));
    add(imports, "Import normal, unencrypted files", kFlistImportPlain);
    add(imports, "Import files that are already encrypted", kFlistImportEncrypted);
    m_context->addSeparator();
    add(m_context, "Change font", kFlistChangeFont);
    // The connection belongs to the selection model that setModel made. Setting another model
    // later would make a new one without it, and the menus would stop following the selection.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { RefreshMenus(); });
    RefreshMenus();
}

void CFlistRvw::RefreshMenus()
{
    const bool selected = m_view->selectionModel() != nullptr && m_view->selectionModel()->hasSelection();
    const bool inSaveFolder = m_group->StoresInSaveFolder();
    for (QAction* action : m_rowActions)
        action->setEnabled(selected);
    // Runs after the loop over m_rowActions, since these actions are in both sets and the stricter
    // rule has to be the last one applied.
    for (QAction* action : m_saveActions)
        action->setEnabled(selected && !inSaveFolder);
    // "Save-all" does not depend on the selection, so only the save folder rule counts.
    m_saveAllAction->setEnabled(!inSaveFolder);
}

// Prepares the menu for one right click and returns it without showing it. It fixes the selection,
// then fills the two changing submenus anew, so they show the sort order and folders of this
// moment. The row is kept for TargetRow.
QMenu* CFlistRvw::ContextMenu(int row)
{
    m_rightClicked = row;
    // Selection rule of a right click.
    std::vector<int> selected = SelectedRows();
    if (row >= 0 && row < RowCount()) {
        // Right-clicking row 3 with only row 2 selected selects 3 alone; with 2 and 5 selected it
        // gives 2, 3 and 5. A click on a row that is selected already changes nothing.
        if (selected.empty() || (selected.size() == 1 && selected[0] != row)) {
            SelectRows({row});
        } else if (selected.size() > 1 && std::find(selected.begin(), selected.end(), row) == selected.end()) {
            selected.push_back(row);
            // SelectRows makes its first row the current one, so sorting puts the current row at
            // the top of the selection.
            std::sort(selected.begin(), selected.end());
            SelectRows(selected);
        }
    }
    // "Sort..." with the current choice marked.
    m_sortMenu->clear();
    // Has to agree with the key table in OnCommand, which goes by the position of the command:
    // pairs of ascending and descending, in the same order of keys.
    static const struct
    {
        int command;
        const char* text;
        int key;
        bool ascending;
    } sorts[] = {
        {19001, "Order received - Ascending", 0, true}, {19002, "Order received - Descending", 0, false},
        {19003, "File name - Ascending", 9, true},      {19004, "File name - Descending", 9, false},
        {19005, "Subject - Ascending", 1, true},        {19006, "Subject - Descending", 1, false},
    };
    auto* radio = new QActionGroup(m_sortMenu);
    // A stored key that is neither subject nor name is shown as order received, so one entry is
    // always marked.
    const int key = m_group->filesSortKey == kFilesSortSubject || m_group->filesSortKey == kFilesSortName
                        ? m_group->filesSortKey
                        : kFilesSortReceived;
    for (const auto& s : sorts) {
        QAction* action = m_sortMenu->addAction(QString::fromUtf8(s.text));
        action->setData(s.command);
        action->setCheckable(true);
        action->setChecked(s.key == key && s.ascending == (m_group->filesSortAscending != 0));
        radio->addAction(action);
        const int command = s.command;
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
    // "Move to folder...": the folders other than this group.
    m_moveMenu->clear();
    BuildFolderMenu(m_moveMenu, m_group.get());
    // Copies into the save folder mean nothing when the files lie there already.
    const bool inSaveFolder = m_group->StoresInSaveFolder();
    for (QAction* action : m_context->actions()) {
        // Separators and submenus carry no command; their empty data reads as 0. Only the direct
        // entries of the menu are visited.
        const int command = action->data().toInt();
        if (command == kFlistSave || command == kFlistSaveAll || command == kFlistMove)
            action->setEnabled(!inSaveFolder);
    }
    return m_context;
}

void CFlistRvw::ShowContextMenu(int row, const QPoint& global)
{
    QMenu* menu = ContextMenu(row);
    // popup returns at once. The choice arrives later through the triggered signals, when the
    // mouse event that opened the menu has been dealt with.
    menu->popup(global);
}

// ---- Rows -------------------------------------------------------------------------------------

int CFlistRvw::RowCount() { return static_cast<int>(m_model->rows.size()); }

// The row must exist: at throws otherwise, here and in RowIcon and RowBold. The reference lasts
// only until the rows change, so DeleteRow takes a copy.
const StoredFileEntry& CFlistRvw::Row(int row) const { return m_model->rows.at(static_cast<size_t>(row)).entry; }

int CFlistRvw::RowIcon(int row) const { return m_model->rows.at(static_cast<size_t>(row)).icon; }

bool CFlistRvw::RowBold(int row) const { return m_model->rows.at(static_cast<size_t>(row)).bold; }

// Gives 0 for a row outside the list, so it can be asked about a row that may have gone.
int32_t CFlistRvw::RowRecord(int row)
{
    return row >= 0 && row < RowCount() ? m_model->rows[static_cast<size_t>(row)].entry.record : 0;
}

std::vector<int> CFlistRvw::SelectedRows() const
{
    std::vector<int> rows;
    if (m_view->selectionModel() == nullptr)
        return rows;
    for (const QModelIndex& index : m_view->selectionModel()->selectedRows())
        rows.push_back(index.row());
    // The selection model promises no order. DeleteSelected and SaveSelected count on ascending
    // rows when they correct for rows removed before.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Makes exactly these rows the selection, skipping those outside the list, and an empty vector
// clears it. The first row becomes the current one, which the deleting methods take as the place
// to select afterwards.
void CFlistRvw::SelectRows(const std::vector<int>& rows)
{
    QItemSelection selection;
    for (int row : rows)
        if (row >= 0 && row < RowCount())
            selection.select(m_model->index(row, 0), m_model->index(row, 1));
    m_view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!rows.empty() && rows[0] >= 0 && rows[0] < RowCount()) {
        // NoUpdate moves the current row alone; the default for a row selection would replace the
        // selection just made.
        m_view->selectionModel()->setCurrentIndex(m_model->index(rows[0], 0), QItemSelectionModel::NoUpdate);
        m_view->scrollTo(m_model->index(rows[0], 0));
    }
}

// Reads the whole list again from the message base. Called on opening and after a change of the
// sort order, and it loses the selection.
void CFlistRvw::LoadFiles()
{
    if (m_base == nullptr)
        return;
    BeginBusy();
    MbHold hold(m_base, "FLISTRVW1", false, kMbPriority);
    std::vector<StoredFileEntry> entries;
    if (!IsShuttingDown()) {
        // The count is only a hint for the size. A negative one is raised to 0, since as a size_t
        // it would ask for an enormous block.
        entries.reserve(static_cast<size_t>(std::max(0, m_group->storedFileCount.load())) + 16);
        CollectAllFiles(m_base, &entries, [] { return IsShuttingDown(); });
    }
    // Read under the same hold as the files, so no message can come in between: those below this
    // number are in the list, and CheckStoredCounter looks from here on.
    m_seenNextAccession = m_base->GetNextAccNum();
    FillList(std::move(entries));
    hold.Release();
    EndBusy();
}

void CFlistRvw::FillList(std::vector<StoredFileEntry> entries)
{
    SortStoredFiles(&entries, m_group->filesSortKey, m_group->filesSortAscending != 0);
    std::vector<FlistModel::RowData> rows;
    rows.reserve(entries.size() + 100);
    // Rebuilt with the rows, since it tells which records need not be looked at again.
    m_seenRecords.clear();
    for (StoredFileEntry& entry : entries) {
        m_seenRecords.insert(entry.record);
        FlistModel::RowData row;
        row.icon = IconFor(entry.flags);
        row.bold = BoldFor(entry.flags);
        // Moved last, after the record and the flags have been read from the entry.
        row.entry = std::move(entry);
        rows.push_back(std::move(row));
    }
    m_model->Reset(std::move(rows));
    // The reset has cleared the selection without a signal, so the menus have to be told here.
    RefreshMenus();
}

// Puts one new entry into the list and returns its row. Only a list sorted by name is kept in
// exact order; with any other key the entry goes to the end when ascending and to the top when
// descending, and a subject list is sorted again at the next load.
int CFlistRvw::InsertEntry(StoredFileEntry entry)
{
    const bool ascending = m_group->filesSortAscending != 0;
    int at;
    if (m_group->filesSortKey == kFilesSortName) {
        // The alphabetical place of the name in the current direction.
        const auto& rows = m_model->rows;
        // upper_bound puts an entry after those that compare equal, so files of the same name keep
        // the order in which they came.
        auto place = std::upper_bound(rows.begin(), rows.end(), entry,
                                      [ascending](const StoredFileEntry& e, const FlistModel::RowData& r) {
                                          return FileListCompare(e, r.entry, kFilesSortName, ascending) < 0;
                                      });
        at = static_cast<int>(place - rows.begin());
    } else {
        at = ascending ? RowCount() : 0;
    }
    m_seenRecords.insert(entry.record);
    // Sorting by name is left out of the gathering because each place is found among the rows
    // already in the list, and waiting entries would not be seen.
    if (m_gathering && m_group->filesSortKey != kFilesSortName) {
        // While events are drained, rows for the end or the top go in at once.
        m_gathered.push_back(std::move(entry));
        // The row the entry will get if nothing else changes: with 10 rows and a second entry
        // gathered, ascending, it is 11. The row does not exist until PlaceGathered runs.
        return ascending ? RowCount() + static_cast<int>(m_gathered.size()) - 1 : 0;
    }
    FlistModel::RowData row;
    row.icon = IconFor(entry.flags);
    row.bold = BoldFor(entry.flags);
    row.entry = std::move(entry);
    m_model->Insert(at, std::move(row));
    return at;
}

// Turns the waiting entries into rows with a single insert, so the view is told once and not for
// each file. OnTimer calls it before an event that looks at the rows, and again at the end.
void CFlistRvw::PlaceGathered()
{
    if (m_gathered.empty())
        return;
    std::vector<FlistModel::RowData> block;
    block.reserve(m_gathered.size());
    for (StoredFileEntry& entry : m_gathered) {
        FlistModel::RowData row;
        row.icon = IconFor(entry.flags);
        row.bold = BoldFor(entry.flags);
        row.entry = std::move(entry);
        block.push_back(std::move(row));
    }
    m_gathered.clear();
    m_model->InsertBlock(std::move(block), m_group->filesSortAscending != 0);
}

// Adds the files of one message unless it has been seen. The same message can be reported by an
// event and found by the counter look, and m_seenRecords keeps it from being listed twice. Record
// 0 stands for none.
void CFlistRvw::InsertMessageFiles(int32_t record)
{
    if (record == 0 || m_base == nullptr || m_seenRecords.count(record) != 0)
        return;
    if (!m_base->ReadRecord(record))
        return;
    // Noted even if the message turns out to have no files, so it is not read again. A record that
    // could not be read is not noted and can be tried later.
    m_seenRecords.insert(record);
    std::vector<StoredFileEntry> found;
    CollectRecordFiles(m_base, record, &found);
    for (StoredFileEntry& entry : found)
        InsertEntry(std::move(entry));
}

void CFlistRvw::RemoveRow(int row)
{
    if (row < 0 || row >= RowCount())
        return;
    m_model->Remove(row);
}

void CFlistRvw::RemoveMessageRows(int32_t record)
{
    // From the last row up, so a removal shifts only rows that have been tested.
    for (int row = RowCount() - 1; row >= 0; --row)
        if (m_model->rows[static_cast<size_t>(row)].entry.record == record)
            RemoveRow(row);
    RefreshMenus();
}

// Selects the row now standing at the old place, or the last one: position 8 in a list cut down to
// 7 rows selects row 6. An empty list is left alone.
void CFlistRvw::SelectAfterRemoval(int position)
{
    if (RowCount() == 0)
        return;
    SelectRows({std::min(std::max(position, 0), RowCount() - 1)});
}

// The buffer must hold kPathSize characters. It is made empty first, so a row outside the list
// leaves an empty path.
bool CFlistRvw::GetFilePath(int row, char* out)
{
    out[0] = '\0';
    if (row < 0 || row >= RowCount())
        return false;
    const StoredFileEntry& entry = Row(row);
    return StoredFilePath(m_group.get(), entry.record, entry.name.c_str(), out, true);
}

// ---- Opening and marking ------------------------------------------------------------------

void CFlistRvw::OpenFile(int row)
{
    char path[kPathSize];
    if (!GetFilePath(row, path))
        return;
    // Opening a file can let events run, in which this window may be destroyed. The pointer turns
    // null then, and no member may be touched.
    QPointer<CFlistRvw> alive(this);
    const int32_t record = RowRecord(row);
    OpenAttachmentFile(path, row, this, this, -1, m_group->FilesEncrypted());
    if (!alive)
        return;
    // The row may have moved while the file was open.
    if (row >= RowCount() || RowRecord(row) != record)
        return;
    MarkOpened(row);
    if (!IsJpegName(path))
        activateWindow();
}

// Opened only; the saved bit is left as it is.
void CFlistRvw::MarkOpened(int row) { MarkSeen(row, 0x8000u); }

// A saved file counts as opened too, so both bits are set: 0xC000.
void CFlistRvw::MarkSaved(int row) { MarkSeen(row, 0x8000u | 0x4000u); }

// Clears the new mark (0x1) of the row's record and sets mark: opened
// (0x8000), or opened and saved (0x4000 too).
void CFlistRvw::MarkSeen(int row, uint32_t mark)
{
    // The flags belong to the message record, so marking one file marks all the files of its
    // message.
    if (row < 0 || row >= RowCount() || m_base == nullptr)
        return;
    const int32_t record = RowRecord(row);
    BeginBusy();
    MbHold hold(m_base, "FLIST2", false, kMbPriority);
    bool changed = false;
    bool wasNew = false;
    uint32_t flags = 0;
    if (m_base->ReadRecord(record)) {
        flags = m_base->GetFlags();
        // Writes only if something changes. Flags 0x1 with mark 0x8000 become 0x8000; flags 0x8000
        // already contain that mark and are left, but with mark 0xC000 they become 0xC000.
        if ((flags & 0x1u) != 0 || (flags & mark) != mark) {
            wasNew = (flags & 0x1u) != 0;
            flags = (flags & ~0x1u) | mark;
            m_base->SetFlags(flags, true);
            changed = true;
        }
    }
    // The base is given back before others are notified and before ReadRecordState takes its own
    // hold.
    hold.Release();
    if (changed) {
        // The group's count of new messages goes down by one only if this call cleared the new
        // bit, so marking twice does not count twice. Records with bit 0x1000 are left out of the
        // count.
        if (wasNew && (flags & 0x1000u) == 0)
            m_group->AddNewCount(-1);
        EventNotify(m_group.get(), kIgnMessageChanged, record, 0, nullptr, 0, 0, 0);
        PgNotify(m_group.get(), kPgnMessageChanged, record, 0, nullptr);
        ReadRecordState(record);
    }
    EndBusy();
}

// Sets the look of every row of record from its record flags.
void CFlistRvw::ReadRecordState(int32_t record)
{
    if (m_base == nullptr)
        return;
    MbHold hold(m_base, "FLIST4", false, kMbPriority);
    const bool found = m_base->ReadRecord(record);
    const uint32_t flags = found ? m_base->GetFlags() : 0;
    hold.Release();
    // A record that cannot be read leaves its rows as they look now, since the flags would be a
    // mere 0.
    if (!found)
        return;
    for (int row = 0; row < RowCount(); ++row) {
        FlistModel::RowData& r = m_model->rows[static_cast<size_t>(row)];
        if (r.entry.record != record)
            continue;
        r.entry.flags = flags;
        r.icon = IconFor(flags);
        r.bold = BoldFor(flags);
        m_model->Changed(row);
    }
}

// ---- Deleting ---------------------------------------------------------------------------------

void CFlistRvw::DeleteRow(int row, bool repaint)
{
    if (row < 0 || row >= RowCount())
        return;
    // A copy, because RemoveRow destroys the row and the entry is still needed for the queue and
    // the log.
    const StoredFileEntry entry = Row(row);
    char path[kPathSize];
    // Asked before the row is removed, since the path is found through the row number.
    const bool havePath = GetFilePath(row, path);
    RemoveRow(row);
    if (havePath) {
        // Only queues the deletion. The caller has to call WakeDelThread, which the batch methods
        // do once after their last row.
        QueueDeleteFile(m_group.get(), entry.record, DeleteKind::OneFile, path);
    } else {
        // Without its path the file is no longer listed by its message: only
        // the row goes. The message and its other files stay.
        LogEvent(g_EventLog.load(), kEventNote, "Stored file %s of %s not found; its row was removed",
                 entry.name.c_str(), m_group->name);
    }
    if (repaint)
        m_view->viewport()->update();
}

void CFlistRvw::DeleteSelected()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    BeginBusy();
    const bool each = rows.size() < static_cast<size_t>(kRepaintEachBelow);
    // The place is noted before the rows go, for SelectAfterRemoval.
    const int position = m_view->currentIndex().isValid() ? m_view->currentIndex().row() : rows.front();
    // From the top: each removal moves the later rows up by one.
    int removed = 0;
    for (int row : rows)
        DeleteRow(row - removed++, each);
    if (!each)
        m_view->viewport()->update();
    WakeDelThread();
    SelectAfterRemoval(position);
    RefreshMenus();
    EndBusy();
}

void CFlistRvw::DeleteAllFiles()
{
    if (RowCount() == 0)
        return;
    // Set before the question, because the box lets timer events run and the list must not change
    // under it. The way out on Cancel therefore needs its own EndBusy.
    BeginBusy();
    if (ShowBox(this, "Delete all files.  OK?", "Confirm file deletion", MessageBoxIcon::Question,
                MessageBoxButtons::OkCancel) != MessageBoxResult::Ok) {
        EndBusy();
        return;
    }
    {
        WaitCursor wait;
        // Ends in any case: DeleteRow takes its row away whether or not a path was found.
        while (RowCount() > 0)
            DeleteRow(0, false);
    }
    m_view->viewport()->update();
    WakeDelThread();
    RefreshMenus();
    EndBusy();
}

// Deletes the message as a whole, unlike DeleteRow, which queues a single file; no path is needed
// for that.
void CFlistRvw::DeleteMessage(int32_t record)
{
    RemoveMessageRows(record);
    QueueDeleteFile(m_group.get(), record, DeleteKind::WholeMessage, nullptr);
    WakeDelThread();
}

void CFlistRvw::RemoveRecord(int32_t record, bool withDeletion)
{
    if (withDeletion)
        DeleteMessage(record);
    else
        RemoveMessageRows(record);
}

// Reads only what is asked for: a null pointer skips that value. Buffers must have kMbFromSize and
// kMbSubjectSize characters. On failure they are left untouched, so callers clear them first. The
// base is held until the return, which keeps the record current between the calls.
bool CFlistRvw::ReadFrom(int32_t record, const char* label, char* from, char* subject, int32_t* newsgroup)
{
    if (m_base == nullptr)
        return false;
    const MbHold hold(m_base, label, false, kMbPriority);
    const bool found = m_base->ReadRecord(record);
    if (found) {
        if (from != nullptr)
            m_base->GetFrom(from, kMbFromSize);
        if (subject != nullptr)
            m_base->GetSubject(subject, kMbSubjectSize);
        if (newsgroup != nullptr)
            *newsgroup = m_base->GetGroupNumber();
    }
    return found;
}

// The sender of a From text: its address, or the whole text; for a site the
// part after the first at sign.
static std::string SenderKey(const char* from, bool site)
{
    char address[kMbFromSize] = {};
    // With no address to be found the whole From text is the key, so such senders can still be
    // compared.
    std::string sender = ExtractEmailAddress(from, address, sizeof address) != nullptr ? address : from;
    if (site) {
        const size_t at = sender.find('@');
        // Text without an at sign stays whole even when a site is asked for.
        if (at != std::string::npos)
            sender = sender.substr(at + 1);
    }
    return sender;
}

// Removes the rows whose sender gives the same key as text, whatever the case. The text has to be
// made by SenderKey with the same site setting, as BlockSender does, because whole keys are
// compared.
void CFlistRvw::DeleteBySender(const char* text, bool site)
{
    BeginBusy();
    WaitCursor wait;
    const int position = m_view->currentIndex().isValid() ? m_view->currentIndex().row() : 0;
    // Remembers the answer for each record, so a message with many files is read from the base
    // once.
    std::unordered_map<int32_t, bool> matches;
    // No step in the loop head: after a removal the next row has moved to this number, so only a
    // row that stays moves the count on.
    for (int row = 0; row < RowCount();) {
        const int32_t record = RowRecord(row);
        auto known = matches.find(record);
        if (known == matches.end()) {
            char from[kMbFromSize] = {};
            ReadFrom(record, "flistrvw7", from, nullptr, nullptr);
            known = matches.emplace(record, CompareNoCase(SenderKey(from, site).c_str(), text) == 0).first;
        }
        if (known->second)
            DeleteRow(row, false);
        else
            ++row;
    }
    m_view->viewport()->update();
    MsgBase::RequestFlush(m_base);
    WakeDelThread();
    SelectAfterRemoval(position);
    RefreshMenus();
    EndBusy();
}

void CFlistRvw::BlockSender(bool site)
{
    const int row = TargetRow();
    if (row < 0)
        return;
    char from[kMbFromSize] = {};
    if (!ReadFrom(RowRecord(row), "flistrvw6", from, nullptr, nullptr))
        return;
    // Made before the question is asked. Rows may change while the box is open, so from here on
    // the key is used and not the row.
    const std::string key = SenderKey(from, site);
    char question[400];
    // A very long sender is cut to fit the question; the blocking uses the whole key.
    std::snprintf(question, sizeof question,
                  site ? "Block and delete all messages posted from %s" : "Block and delete all messages from %s",
                  key.c_str());
    const MessageBoxResult answer =
        ShowBox(this, question, "Confirm blocking", MessageBoxIcon::Question, MessageBoxButtons::OkCancel);
    activateWindow();
    if (answer != MessageBoxResult::Ok)
        return;
    BlockDb::AddSender(key.c_str(), false);
    DeleteBySender(key.c_str(), site);
}

void CFlistRvw::AddSenderToAddressBook()
{
    const int row = TargetRow();
    if (row < 0)
        return;
    char from[kMbFromSize] = {};
    char subject[kMbSubjectSize] = {};
    // Stays at -1 if no group number is read; only a positive number is looked up, and otherwise
    // the organization is left empty.
    int32_t newsgroup = -1;
    if (!ReadFrom(RowRecord(row), "flistrvw11", from, subject, &newsgroup))
        return;
    char address[kMbFromSize] = {};
    ExtractEmailAddress(from, address, sizeof address);
    char name[80] = {};
    ExtractSenderName(from, name, sizeof name);
    // The newsgroup is the contact's organization and the subject its note.
    char group[100] = {};
    if (newsgroup > 0)
        NgGetName(newsgroup, group, sizeof group);
    if (!AddAddressBookEntry(this, name, address, group, StripRe(subject, nullptr))) {
        // The box appears when the entry was not added, which is taken to mean that it exists
        // already.
        ShowBox(this, kDuplicateEntryText, kDuplicateEntryCaption, MessageBoxIcon::None, MessageBoxButtons::Ok);
        activateWindow();
    }
}

// ---- Saving and moving ------------------------------------------------------------------------

int CFlistRvw::TargetRow() const
{
    const std::vector<int> rows = SelectedRows();
    if (!rows.empty())
        return rows.front();
    return m_rightClicked >= 0 && m_rightClicked < static_cast<int>(m_model->rows.size()) ? m_rightClicked : -1;
}

// Copies one file into the folder and marks it saved; a move then also removes its row and queues
// the original for deletion. False means that the file was not saved or moved, and the callers
// stop their batch at that.
bool CFlistRvw::SaveToFolder(int row, const char* folder, bool move)
{
    char source[kPathSize];
    if (!GetFilePath(row, source))
        return false;
    char target[kPathSize];
    if (!PathInFolder(source, folder, target, sizeof target))
        return false;
    const bool stored = m_group->FilesEncrypted();
    if (move) {
        // A move onto the file itself (the same device and inode, whatever
        // the spelling) copies nothing, so it must delete nothing either.
        char disk[kPathSize];
        if (stored)
            EncryptPathName(source, disk);
        else
            CopyString(disk, source, sizeof disk);
        if (SameFileOnDisk(disk, target)) {
            LogEvent(g_EventLog.load(), kEventNote, "Not moved: %s is already %s", source, target);
            return false;
        }
    }
    {
        WaitCursor wait;
        if (!TransferFile(source, target, CopyModeSetting(), true, stored, false))
            return false;
    }
    // Before the row can go: MarkSaved finds the record through the row number. It is reached only
    // after a successful copy, so a failed one is neither marked nor deleted.
    MarkSaved(row);
    if (!move)
        return true;
    DeleteRow(row, true);
    return true;
}

void CFlistRvw::SaveSelected(bool move)
{
    char folder[kPathSize] = {};
    // Done before anything is marked busy, so a folder that cannot be prepared ends the command
    // with nothing changed.
    if (!PrepareGroupSaveFolder(m_group.get(), folder))
        return;
    std::vector<int> rows = SelectedRows();
    // With nothing selected the row right-clicked last is used.
    if (rows.empty() && TargetRow() >= 0)
        rows.push_back(TargetRow());
    BeginBusy();
    int removed = 0;
    for (int row : rows) {
        // Moved rows have left the list: with rows 3 and 6 selected, row 6 is found at 5 after the
        // first move. Plain saving removes nothing, and the numbers stay.
        const int at = row - removed;
        const int before = RowCount();
        if (!SaveToFolder(at, folder, move))
            break;
        // Counts what really left the list and not what was asked for, so the correction holds for
        // saving and moving alike.
        if (RowCount() < before)
            ++removed;
    }
    if (move)
        WakeDelThread();
    RefreshMenus();
    EndBusy();
}

void CFlistRvw::SaveAll()
{
    const int answer = AskSaveConfirm(this);
    if (answer == kSaveConfirmCancel)
        return;
    const bool onlyUnsaved = answer == kSaveConfirmUnsaved;
    char folder[kPathSize] = {};
    if (!PrepareGroupSaveFolder(m_group.get(), folder))
        return;
    BeginBusy();
    {
        CSaveAll progress(this);
        progress.show();
        WaitCursor wait;
        // The rows are chosen first: saving one file marks its message, and
        // with it the message's other rows, saved.
        std::vector<int> rows;
        for (int row = 0; row < RowCount(); ++row)
            if (!onlyUnsaved || RowIcon(row) != kFlistSavedIcon)
                rows.push_back(row);
        // With no rows the loop does not run, so there is no division by zero.
        const int total = static_cast<int>(rows.size());
        int sum = 0;
        for (int row : rows) {
            if (!SaveToFolder(row, folder, false))
                break;
            sum += 100;
            // Each row adds 100 to the sum: three rows show 33, 66 and 100 percent.
            progress.SetProgress(std::min(100, sum / total));
        }
    }
    EndBusy();
}

// Hands all selected files to the save dialog in one list, then goes through that list to see what
// was done. Entries are matched to rows by rowIndex, which holds because the window is busy until
// the end; rows are removed only after all the marking.
void CFlistRvw::SaveAs(bool move)
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    BeginBusy();
    AfdList list;
    // Pushed at the head: the last row first keeps the list in row order.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        char path[kPathSize];
        // A file without a path is left out of the list and its row stays as it is.
        if (!GetFilePath(*it, path))
            continue;
        auto* entry = new AfdEntry;
        entry->SetName(path);
        entry->rowIndex = *it;
        list.Push(entry);
    }
    SaveAttachmentFiles(this, m_group.get(), &list, move);
    std::vector<int> moved;
    for (AfdEntry* entry = list.First(); entry != nullptr; entry = entry->Next()) {
        // Entries that SaveAttachmentFiles did not mark count as not saved.
        if (!entry->marked)
            continue;
        if (move) {
            // A move onto the file itself leaves the file where it was: then
            // the row and the file stay, and nothing is queued.
            char disk[kPathSize];
            if (m_group->FilesEncrypted())
                EncryptPathName(entry->name, disk);
            else
                CopyString(disk, entry->name, sizeof disk);
            if (FileExists(disk))
                continue;
        }
        MarkSaved(entry->rowIndex);
        if (move)
            moved.push_back(entry->rowIndex);
    }
    if (!moved.empty()) {
        // From the highest row down, so the lower rows keep their numbers.
        std::sort(moved.begin(), moved.end());
        const int position = m_view->currentIndex().isValid() ? m_view->currentIndex().row() : moved.front();
        const bool each = moved.size() < static_cast<size_t>(kRepaintEachBelow);
        for (auto it = moved.rbegin(); it != moved.rend(); ++it)
            DeleteRow(*it, each);
        if (!each)
            m_view->viewport()->update();
        WakeDelThread();
        SelectAfterRemoval(position);
    }
    activateWindow();
    RefreshMenus();
    EndBusy();
}

void CFlistRvw::MoveToFolder(igclass* folder)
{
    if (folder == nullptr)
        return;
    const std::vector<int> rows = SelectedRows();
    // Messages are moved whole, so several selected files of one message give one record. Records
    // are collected first because row numbers change as soon as rows are removed.
    std::vector<int32_t> records;
    for (int row : rows) {
        const int32_t record = RowRecord(row);
        if (std::find(records.begin(), records.end(), record) == records.end())
            records.push_back(record);
    }
    BeginBusy();
    for (int32_t record : records) {
        // A result of 0 ends the batch. Messages moved before keep their rows removed; this one
        // and those after it stay listed.
        if (MoveMessage(m_group.get(), folder, record) == 0)
            break;
        RemoveMessageRows(record);
    }
    EndBusy();
}

// ---- Other commands -------------------------------------------------------------------------

void CFlistRvw::Forward()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    // The selected files by e-mail, the subject naming the first.
    AttachmentList attachments;
    std::string subject;
    for (int row : rows) {
        char path[kPathSize];
        if (!GetFilePath(row, path))
            continue;
        // The subject comes from the first file whose path was found, which need not be the first
        // selected.
        if (subject.empty())
            subject = Row(row).name;
        AddAttachment(&attachments, path, m_group->FilesEncrypted());
    }
    StartComposer(this, m_group.get(), 0, 0, nullptr, subject.c_str(), &attachments, kComposeEmail);
}

void CFlistRvw::ChangeFont()
{
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, m_view->font(), this, QStringLiteral("Font"),
                                              QFontDialog::DontUseNativeDialog | QFontDialog::ScalableFonts);
    if (!ok)
        return;
    WriteRegString("flvfn", chosen.family().toUtf8().constData());
    // Stored in twentieths of a point, rounded to the nearest: 9.75 points become 195. ApplyFont
    // reads the same two values back and ignores sizes outside its range.
    WriteRegDword("flvfs", static_cast<uint32_t>(chosen.pointSizeF() * 20.0 + 0.5));
    ApplyFont();
}

void CFlistRvw::ImportFiles(bool encrypted)
{
    if (encrypted) {
        if (!IsPrivilegedMode()) {
            ShowBox(this, "This function may only be used when running in privileged mode.",
                    "Cannot import encrypted files", MessageBoxIcon::Error, MessageBoxButtons::Ok);
            return;
        }
        if (!HasStoredFileKey()) {
            ShowBox(this, "You must enter privileged mode and specify a password before you can use this function.",
                    "Cannot import encrypted files", MessageBoxIcon::Error, MessageBoxButtons::Ok);
            return;
        }
    }
    ShowNotBuiltYet("StartGalleryImport");
}

// The order is kept in the group and committed at once, so it outlasts the window. The list is
// then read and sorted anew, which also clears the selection.
void CFlistRvw::SetSort(int key, bool ascending)
{
    m_group->filesSortKey = key;
    m_group->filesSortAscending = ascending ? 1 : 0;
    m_group->changed = true;
    igCommit(m_group.get());
    LoadFiles();
}

// The one entry for all menu commands. True means that the number is known, even if there was
// nothing to do, such as with no row selected.
bool CFlistRvw::OnCommand(int command)
{
    if (command >= kFlistSortFirst && command <= kFlistSortLast) {
        static const int keys[] = {0, 0, 9, 9, 1, 1};
        const int i = command - kFlistSortFirst;
        // Even offsets are ascending: offset 3 gives key 9 descending, offset 4 key 1 ascending.
        SetSort(keys[i], i % 2 == 0);
        return true;
    }
    switch (command) {
    case kFlistLaunch: {
        // Opening can let events run. Busy keeps the timer from shifting the selected rows between
        // two files, and a close asked for meanwhile waits for EndBusy.
        BeginBusy();
        for (int row : SelectedRows())
            OpenFile(row);
        EndBusy();
        return true;
    }
    case kFlistRead: {
        const int row = TargetRow();
        if (row >= 0)
            OpenReadingWindow(this, kReadStoredFiles, RowRecord(row));
        return true;
    }
    case kFlistSave: SaveSelected(false); return true;
    case kFlistMove: SaveSelected(true); return true;
    case kFlistSaveAll: SaveAll(); return true;
    case kFlistSaveAs: SaveAs(false); return true;
    case kFlistMoveTo: SaveAs(true); return true;
    case kFlistDelete: DeleteSelected(); return true;
    case kFlistDeleteAll: DeleteAllFiles(); return true;
    case kFlistChangeFont: ChangeFont(); return true;
    case kFlistReplySender:
    case kFlistReplyGroup:
    case kFlistReplyBoth:
        if (TargetRow() >= 0)
            StartComposer(this, m_group.get(), 0, RowRecord(TargetRow()), nullptr, nullptr, nullptr,
                          command == kFlistReplySender  ? kComposeEmail
                          : command == kFlistReplyGroup ? kComposeNews
                                                        : kComposeEmail | kComposeNews);
        return true;
    case kFlistForward: Forward(); return true;
    case kFlistBlockSender: BlockSender(false); return true;
    case kFlistBlockSite: BlockSender(true); return true;
    case kFlistAddSender: AddSenderToAddressBook(); return true;
    case kFlistImportPlain: ImportFiles(false); return true;
    case kFlistImportEncrypted: ImportFiles(true); return true;
    case kFlistMediaPlayer: ShowNotBuiltYet("SelectPmpDevice"); return true;
    case kFlistHelp: ShowHelpTopic(63); return true;
    default: return false;
    }
}

// Takes a key passed on from a file's viewer as 21000 plus its code, so 21038 is 0x26. Two codes
// open the row before the viewed one, two the row after it, and 0x2E deletes it. At either end of
// the list nothing opens, but the key still counts as handled. Other codes return false.
bool CFlistRvw::OnViewerKey(int code, int row)
{
    if (code < 21000 || code > 21254)
        return false;
    const int key = code - 21000;
    switch (key) {
    case 0x21:
    case 0x26:
        if (row > 0 && row < RowCount()) {
            SelectRows({row - 1});
            OpenFile(row - 1);
        }
        return true;
    case 0x22:
    case 0x28:
        if (row >= 0 && row + 1 < RowCount()) {
            SelectRows({row + 1});
            OpenFile(row + 1);
        }
        return true;
    case 0x2E: {
        const int position = m_view->currentIndex().isValid() ? m_view->currentIndex().row() : row;
        DeleteRow(row, true);
        WakeDelThread();
        SelectAfterRemoval(position);
        return true;
    }
    default: return false;
    }
}

// ---- Live updates -------------------------------------------------------------------------

bool CFlistRvw::LockBase(const char* label)
{
    MbHold hold(m_base, label, false, kMbPriority);
    if (!hold)
        return false;
    // The hold is moved into the window and so lasts beyond this call, until UnlockBase. Each
    // success needs its own UnlockBase; a false result needs none.
    m_baseHolds.push_back(std::move(hold));
    return true;
}

void CFlistRvw::UnlockBase()
{
    // Gives back the hold taken last; without one the call does nothing.
    if (!m_baseHolds.empty())
        m_baseHolds.pop_back();
}

// Applies one event to the rows. Runs inside OnTimer, which has checked m_base and holds it, so
// the record can be read here without a hold of its own.
void CFlistRvw::ApplyEvent(const IgnEvent& event)
{
    switch (event.code) {
    case kIgnMessageStored: InsertMessageFiles(event.record); break;
    case kIgnMessageDeleted:
    case kIgnMessageFilesDeleted:
        RemoveMessageRows(event.firstValue);
        // Activates the window on the fourth tick from now, about 400 ms later. Each further
        // deletion starts the count again, so a run of them ends in one activation.
        m_focusCountdown = 4;
        break;
    case kIgnMessageChanged: {
        // The event carries no flags that are used here, so they are read again from the record.
        // If that fails the rows keep their look.
        if (!m_base->ReadRecord(event.firstValue))
            break;
        const uint32_t flags = m_base->GetFlags();
        for (int row = 0; row < RowCount(); ++row) {
            FlistModel::RowData& r = m_model->rows[static_cast<size_t>(row)];
            if (r.entry.record == event.firstValue) {
                r.entry.flags = flags;
                r.icon = IconFor(flags);
                r.bold = BoldFor(flags);
                m_model->Changed(row);
            }
        }
        break;
    }
    case kIgnCombinedAdded:
    case kIgnCombinedReplacesHead: InsertMessageFiles(event.firstValue); break;
    // Only noted here; OnTimer closes the window when it has finished with the events.
    case kIgnGroupRemoved: m_closeRequested = true; break;
    default: break;
    }
}

// Records stored since the last look (by accession number) that have no rows.
void CFlistRvw::CheckStoredCounter()
{
    const int32_t added = m_group->messagesAdded.load();
    if (added == m_seenAdded)
        return;
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    // Returns without storing the new count, so the difference is still there at the next tick and
    // the look is merely put off.
    if (now - m_lastCounterLook < kCounterLookMs)
        return;
    m_lastCounterLook = now;
    m_seenAdded = added;
    const uint32_t next = m_base->GetNextAccNum();
    // The count has moved but no new accession number was given out, so the walk through the base
    // is spared.
    if (next == m_seenNextAccession)
        return;
    const uint32_t since = m_seenNextAccession;
    std::vector<StoredFileEntry> found;
    m_base->Rewind();
    int32_t record = 0;
    while (m_base->ReadNext(&record))
        if (m_base->GetAccNum(0) >= since && m_seenRecords.insert(record).second)
            CollectRecordFiles(m_base, record, &found);
    m_seenNextAccession = next;
    // In the order received, so a list in that order stays so.
    std::stable_sort(found.begin(), found.end(),
                     [](const StoredFileEntry& a, const StoredFileEntry& b) { return a.accession < b.accession; });
    const bool ascending = m_group->filesSortAscending != 0;
    if (!ascending)
        std::reverse(found.begin(), found.end());
    for (StoredFileEntry& entry : found)
        InsertEntry(std::move(entry));
}

// Runs on each tick and returns the number of events applied. The countdowns come before the
// tests, so they go on while a command is busy.
int CFlistRvw::OnTimer()
{
    if (m_placementCountdown > 0)
        --m_placementCountdown;
    if (m_focusCountdown > 0 && --m_focusCountdown == 0 && isVisible())
        activateWindow();
    // A command may be showing a box whose event loop runs this timer. The events stay queued
    // until a tick finds the window free.
    if (m_busy > 0 || m_draining || m_base == nullptr)
        return 0;
    if (!GroupAlive()) {
        m_timer->stop();
        return 0;
    }
    // Does not wait for the base: if another holds it, the tick is given up and the next one tries
    // again, which keeps the window responsive.
    MbHold hold = MbHold::TryTake(m_base, "FLIST1", false, kMbPriority);
    if (!hold)
        return 0;
    // Keeps a nested tick out and makes closeEvent put off a close, so the window cannot go away
    // in the middle of the loop.
    m_draining = true;
    int applied = 0;
    m_gathering = true;
    while (std::unique_ptr<IgnEvent> event = CheckNotification(m_group.get(), kObserverStoredFiles)) {
        // Gathered rows are placed before anything else looks at the rows.
        const uint32_t code = event->code;
        if (code != kIgnMessageStored && code != kIgnCombinedAdded && code != kIgnCombinedReplacesHead)
            PlaceGathered();
        ApplyEvent(*event);
        ++applied;
    }
    CheckStoredCounter();
    // Also takes in what the counter look has just found, which is why it comes after it.
    PlaceGathered();
    m_gathering = false;
    hold.Release();
    m_draining = false;
    if (applied > 0)
        RefreshMenus();
    if (m_closeRequested && m_busy == 0) {
        m_closeRequested = false;
        QTimer::singleShot(0, this, [this] { close(); });
    }
    return applied;
}

// ---- Input ------------------------------------------------------------------------------------

bool CFlistRvw::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // With number lock on, the keypad's Delete key arrives as a point or a comma, depending on
        // the keyboard layout.
        const bool keypadDecimal = (key->modifiers() & Qt::KeypadModifier) != 0 &&
                                   (key->key() == Qt::Key_Period || key->key() == Qt::Key_Comma);
        if (key->key() == Qt::Key_Delete || keypadDecimal) {
            DeleteSelected();
            return true;
        }
        // Other keys go on to the tree view, which moves through the rows with them.
        return false;
    }
    if (watched == m_view->viewport()) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QModelIndex index = m_view->indexAt(mouse->position().toPoint());
            if (index.isValid() && mouse->button() == Qt::LeftButton) {
                SelectRows({index.row()});
                OpenFile(index.row());
                m_view->viewport()->update();
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QModelIndex index = m_view->indexAt(mouse->position().toPoint());
            // A press on the empty area is left to the tree view, so no menu opens there.
            if (!index.isValid())
                return false;
            if (mouse->button() == Qt::RightButton) {
                ShowContextMenu(index.row(), mouse->globalPosition().toPoint());
                // Swallowed, so that the tree view does not change the selection after ContextMenu
                // has applied its own rule.
                return true;
            }
            // A click on the icon of a row opens it.
            const QRect cell = m_view->visualRect(m_model->index(index.row(), 0));
            const int iconWidth = m_view->iconSize().isValid() ? m_view->iconSize().width() : 16;
            // Only rows that show an icon react, and only to a plain click, so that Ctrl and Shift
            // still select. With a 16 pixel icon the sensitive part is the first 20 pixels of the
            // name cell.
            if (mouse->button() == Qt::LeftButton && index.column() == 0 && RowIcon(index.row()) != kFlistNoIcon &&
                mouse->position().toPoint().x() < cell.left() + iconWidth + 4 && mouse->modifiers() == Qt::NoModifier) {
                SelectRows({index.row()});
                OpenFile(index.row());
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
