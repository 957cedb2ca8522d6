/*
 * Shows a group's stored messages in a list window, where the user reads, deletes and saves them.
 * Open brings forward the group's window or builds one, which asks for notifications before it
 * loads its rows. The view reads m_rows through ReviewRowModel, so changes to the rows must be
 * announced by the model's methods. A timer takes the group's events, appends new messages and
 * closes the window when the group is removed. Reading windows call back in through the row and
 * lock methods. m_enabled is lowered during longer work, which makes the timer leave events
 * queued.
 */
#include "ui/reader/CMsgRevw.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "core/WindowServices.h"
#include "core/memalloc.h"
#include "interest/DeleteQueue.h"
#include "interest/GroupStorage.h"
#include "interest/IgEvents.h"
#include "reader/SaveTargets.h"
#include "storage/MbHold.h"
#include "storage/MsgBase.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WaitCursor.h"
#include "ui/base/WindowServices.h"
#include "ui/reader/CMsgRead.h"
#include "ui/reader/CMsgRevwSaving.h"
#include "ui/reader/ReadingWindow.h"
#include "ui/reader/SaveDialogs.h"

namespace {

constexpr const char* kPlacementName = "Msglist";
// One text with four widths, written on closing and read back by the constructor.
constexpr const char* kColumnWidthsName = "mrcw";
constexpr int kColumns = 4;
constexpr int kTimerMs = 1000;

// The windows open now, one a group (window thread only).
std::vector<CMsgRevw*>& OpenWindows()
{
    // The pointers are not owned. The constructor adds its window and the destructor takes it out,
    // so FindOpen does not meet a window that is gone.
    static std::vector<CMsgRevw*> windows;
    return windows;
}

// The read state image: a check mark 12 pixels wide, drawn here.
QIcon MakeReadIcon()
{
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 128, 0), 2));
    painter.drawLine(QPointF(2, 6.5), QPointF(5, 9.5));
    painter.drawLine(QPointF(5, 9.5), QPointF(10.5, 2.5));
    // The painter has to let go of the pixmap before it is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

// A new message keeps the image's room, so subjects line up.
QIcon MakeNoIcon()
{
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    return QIcon(pixmap);
}

// Anything but OK, such as closing the box, counts as a refusal.
bool Ask(QWidget* parent, const char* text, const char* caption)
{
    return ShowBox(parent, text, caption, MessageBoxIcon::Question, MessageBoxButtons::OkCancel) ==
           MessageBoxResult::Ok;
}

}  // namespace

// The list's rows, straight from the window's row vector.
class ReviewRowModel : public QAbstractTableModel
{
public:
    // The model points at the window's rows and copies nothing, so a change to them shows only
    // after the matching notice below.
    ReviewRowModel(const ReviewRows* rows, QObject* parent) : QAbstractTableModel(parent), m_rows(rows) {}

    // A row has no children. Without the test of parent the tree view would find the whole list
    // again beneath each row.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : m_rows->Count(); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kColumns; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || !m_rows->Valid(index.row()))
            return {};
        const ReviewRow& row = m_rows->At(index.row());
        switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
            case 0: return DisplayString(row.subject.c_str());
            case 1: return QString::number(row.files);
            case 2: return DisplayString(row.newsgroup.c_str());
            case 3: return DisplayString(row.sender.c_str());
            default: return {};
            }
        case Qt::DecorationRole:
            if (index.column() == 0)
                return row.read ? m_readIcon : m_noIcon;
            return {};
        case Qt::TextAlignmentRole:
            if (index.column() == 1)
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        default: return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        static const char* const kTitles[kColumns] = {"Subject", "Files", "Newsgroup", "Sender"};
        if (orientation != Qt::Horizontal || section < 0 || section >= kColumns)
            return {};
        if (role == Qt::DisplayRole)
            return QString::fromLatin1(kTitles[section]);
        if (role == Qt::TextAlignmentRole && section == 1)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }

    // The change must happen between the two calls: the view then drops its old indexes, and the
    // selection with them, and reads everything afresh.
    void Reset(const std::function<void()>& change)
    {
        beginResetModel();
        change();
        endResetModel();
    }
    // To be called before the row is added, with the index it is going to have; EndAppend follows
    // once it is in place.
    void BeginAppend(int row) { beginInsertRows({}, row, row); }
    void EndAppend() { endInsertRows(); }
    // To be called while the row is still there; EndRemove follows when it has gone.
    void BeginRemove(int row) { beginRemoveRows({}, row, row); }
    void EndRemove() { endRemoveRows(); }
    void RowChanged(int row) { emit dataChanged(index(row, 0), index(row, kColumns - 1)); }

private:
    const ReviewRows* m_rows;
    QIcon m_readIcon = MakeReadIcon();
    QIcon m_noIcon = MakeNoIcon();
};

// ---- Opening --------------------------------------------------------------------------

CMsgRevw* CMsgRevw::FindOpen(const igclass* group)
{
    for (CMsgRevw* window : OpenWindows())
        if (window->m_group.get() == group)
            return window;
    return nullptr;
}

CMsgRevw* CMsgRevw::Open(igclass* group, QWidget* owner, QAbstractItemView* ownerList, int ownerRow)
{
    // Returns null without a group or when its message base cannot be opened, so callers must be
    // ready for no window.
    if (group == nullptr)
        return nullptr;
    // A second window for the same group would show the same rows twice and take the same events,
    // so the open one is restored and raised instead.
    if (CMsgRevw* open = FindOpen(group)) {
        if (open->isMinimized())
            open->showNormal();
        open->raise();
        open->activateWindow();
        return open;
    }
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    if (base == nullptr)
        return nullptr;
    // The window deletes itself when it closes, so the caller must neither delete it nor rely on
    // the pointer after that.
    return new CMsgRevw(group, base, owner, ownerList, ownerRow);
}

CMsgRevw::CMsgRevw(igclass* group, MsgBase* base, QWidget* owner, QAbstractItemView* ownerList, int ownerRow)
    : QMainWindow(owner), m_group(IgRef::Hold(group)), m_base(base), m_owner(owner), m_ownerList(ownerList),
      m_ownerRow(ownerRow)
{
    OpenWindows().push_back(this);
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("CMsgRevw"));
    // Paired with BusyClear in the destructor; m_busyHeld records that the release is due.
    group->BusyWait();
    m_busyHeld = true;

    char title[400];
    std::snprintf(title, sizeof title, "Messages for %s    (click a subject to read message)",
                  group->GetDisplayName(true));
    setWindowTitle(DisplayString(title));

    // A font at least 18 pixels high selects the larger defaults for the window and the first two
    // columns. Stored values take precedence over them.
    m_largeFonts = QFontMetrics(QApplication::font()).height() >= 18;
    if (!LoadWindowPlacement(kPlacementName, this)) {
        resize(m_largeFonts ? QSize(760, 475) : QSize(600, 360));
        move(0, 0);
    }
    // The actions must exist before the first SetButtons, which looks them up and uses them
    // without a null test.
    BuildMenu();

    m_model = new ReviewRowModel(&m_rows, this);
    m_view = new QTreeView(this);
    m_view->setObjectName(QStringLiteral("100"));
    m_view->setModel(m_model);
    m_view->setRootIsDecorated(false);
    m_view->setUniformRowHeights(true);
    m_view->setItemsExpandable(false);
    m_view->setAllColumnsShowFocus(true);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setIconSize(QSize(12, 12));
    m_view->header()->setStretchLastSection(false);
    // The selection shows also while the list has no focus.
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    m_view->setPalette(palette);
    setCentralWidget(m_view);

    int widths[kColumns] = {230, 35, 140, 140};
    if (m_largeFonts) {
        widths[0] = 300;
        widths[1] = 43;
    }
    char stored[100];
    // Stored widths count only when all four numbers can be read, and each must lie between 1 and
    // 9999. "300 0 140 140" sets columns 0, 2 and 3 but leaves column 1 at its default.
    if (GetRegString(kColumnWidthsName, stored, sizeof stored)) {
        int read[kColumns] = {};
        if (std::sscanf(stored, "%d %d %d %d", &read[0], &read[1], &read[2], &read[3]) == kColumns)
            for (int i = 0; i < kColumns; ++i)
                if (read[i] > 0 && read[i] < 10000)
                    widths[i] = read[i];
    }
    for (int i = 0; i < kColumns; ++i)
        m_view->setColumnWidth(i, widths[i]);

    connect(m_view, &QAbstractItemView::clicked, this, [this] {
        ResetIdleTime();
        SetButtons();
    });
    connect(m_view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            OpenReading(index.row(), false);
    });
    // This has to follow setModel, which gives the view a new selection model; a connection made
    // earlier would be to the wrong object.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { SetButtons(); });

    // Observing starts before the load, so a message stored meanwhile is not
    // missed; one the load listed already is not added twice.
    RequestNotifications(group, kObserverMessageReview);
    LoadMessages();
    m_view->setFocus();
    connect(&m_timer, &QTimer::timeout, this, &CMsgRevw::Tick);
    m_timer.start(kTimerMs);
    m_enabled = true;
    SetButtons();
    show();
}

CMsgRevw::~CMsgRevw()
{
    // The timer stops first, so no Tick can run while the window is being taken apart.
    m_timer.stop();
    m_enabled = false;
    // The reading windows opened here go with this window, after its owner
    // interface is gone: they must not call it any more.
    for (CMsgRead* reading : findChildren<CMsgRead*>(Qt::FindDirectChildrenOnly))
        reading->DetachOwner();
    auto& windows = OpenWindows();
    windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
    // The plain pointer is taken here because m_group may be moved away below.
    igclass* group = m_group.get();
    if (IsShuttingDown()) {
        // The program's clean-up has freed the groups: nothing of the group is
        // touched, and the reference is kept (unreleased) for good.
        static auto* kept = new std::vector<IgRef>;
        // The vector is allocated and never deleted, so its references are not released at program
        // exit either.
        kept->push_back(std::move(m_group));
    } else if (group != nullptr) {
        // Undoes the constructor's RequestNotifications and BusyWait while the group is still
        // held.
        ClearNotifications(group, kObserverMessageReview);
        if (m_busyHeld)
            group->BusyClear();
    }
}

void CMsgRevw::BuildMenu()
{
    struct Item
    {
        int id;
        const char* text;
    };
    static const Item kItems[] = {
        {kReviewRead, "&Read"},
        {kReviewReadNew, "Read-&new-messages"},
        {kReviewDelete, "&Delete"},
        {kReviewDeleteRead, "De&lete-read-messages"},
        {kReviewDeleteAll, "Delete-&all-messages"},
        {kReviewSaveAttachments, "Sa&ve-attachments"},
        {kReviewHelp, "&Help"},
    };
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("Menu Bar"));
    // The commands sit directly on the menu bar, without submenus. Each action is named after its
    // number, and Action finds it by that name, so the two must keep the same pattern.
    for (const Item& item : kItems) {
        QAction* action = bar->addAction(QString::fromLatin1(item.text));
        action->setObjectName(QStringLiteral("cmd%1").arg(item.id));
        action->setData(item.id);
        connect(action, &QAction::triggered, this, [this, id = item.id] { RunCommand(id); });
    }
}

// Gives null for a number that BuildMenu did not add.
QAction* CMsgRevw::Action(int id) const { return menuBar()->findChild<QAction*>(QStringLiteral("cmd%1").arg(id)); }

// ---- Rows -----------------------------------------------------------------------------

void CMsgRevw::LoadMessages()
{
    m_enabled = false;
    // If the base cannot be locked, the list stays as it was.
    if (MbHold hold{m_base, "MSGREVW1", false, kMbPriority}) {
        std::vector<ReviewRow> rows;
        LoadReviewRows(m_group.get(), m_base, &rows);
        // The rows were read into a local vector, so the lock can end before the view rebuilds
        // itself.
        hold.Release();
        m_model->Reset([&] { m_rows.Assign(std::move(rows)); });
    }
    m_enabled = true;
}

void CMsgRevw::AddItem(int32_t record)
{
    // A record can be both in the loaded list and in a queued event, so its number decides whether
    // it is new here.
    if (m_rows.Find(record) >= 0)
        return;
    ReviewRow row;
    // Reads from the base, so the caller must hold it, as Tick does. A record that cannot be read
    // is left out.
    if (!ReadReviewRow(m_base, record, &row))
        return;
    // The old count is the new row's index: with 5 rows the new one becomes row 5.
    const int at = m_rows.Count();
    m_model->BeginAppend(at);
    m_rows.Append(std::move(row));
    m_model->EndAppend();
}

void CMsgRevw::RemoveRow(int row)
{
    // Takes away the row alone; the stored message is not touched here.
    if (!m_rows.Valid(row))
        return;
    m_model->BeginRemove(row);
    m_rows.Remove(row);
    m_model->EndRemove();
}

std::vector<int> CMsgRevw::SelectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : m_view->selectionModel()->selectedRows())
        rows.push_back(index.row());
    // The selection comes in no useful order. The Read command needs the topmost row in front, and
    // Delete needs rising numbers for its shift to be right.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CMsgRevw::SetButtons()
{
    // The former value is put back at the end and not simply true, so a call during longer work
    // does not let the timer in early.
    const bool wasEnabled = m_enabled;
    m_enabled = false;
    const bool selected = m_view->selectionModel()->hasSelection();
    const bool anyRead = m_rows.AnyRead();
    const bool anyUnread = m_rows.AnyUnread();
    Action(kReviewRead)->setEnabled(selected);
    Action(kReviewReadNew)->setEnabled(anyUnread);
    Action(kReviewDelete)->setEnabled(selected);
    Action(kReviewDeleteRead)->setEnabled(anyRead);
    // Deleting all messages also needs a selection, and RunCommand makes the same test.
    Action(kReviewDeleteAll)->setEnabled(selected);
    Action(kReviewSaveAttachments)->setEnabled(selected);
    m_enabled = wasEnabled;
}

// ---- Timer ----------------------------------------------------------------------------

void CMsgRevw::Tick()
{
    // Counts down one a second. Until it reaches 0, moving and resizing do not mark the placement
    // as changed.
    if (m_placementCountdown > 0)
        --m_placementCountdown;
    igclass* group = m_group.get();
    bool added = false;
    bool removed = false;
    // With m_enabled lowered the events are not taken, so they are still there for a later tick.
    if (m_enabled && group != nullptr) {
        // When the base is not obtained, the events stay queued until the next second. The hold
        // also covers the record reads of AddItem.
        if (const MbHold hold = MbHold::TryTake(m_base, "MSGREVW3", false, kMbPriority)) {
            while (std::unique_ptr<IgnEvent> event = CheckNotification(group, kObserverMessageReview)) {
                if (event->code == kIgnMessageStored && ReviewEventAddsRow(event->recordFlags, event->value)) {
                    const int before = m_rows.Count();
                    AddItem(event->record);
                    // AddItem may skip a known or unreadable record, so the count tells whether a
                    // row was really added.
                    added = added || m_rows.Count() != before;
                } else if (event->code == kIgnGroupRemoved) {
                    removed = true;
                }
            }
        }
    }
    // Closing waits until the event loop has ended and its hold is released, because it leads to
    // the window's deletion.
    if (removed) {
        close();
        return;
    }
    // m_changed gathers what reading, saving and deleting altered since the last tick, so the
    // buttons are updated once for all of it.
    if (added || m_changed) {
        SetButtons();
        m_changed = false;
    }
}

// ---- Reading --------------------------------------------------------------------------

void CMsgRevw::MarkRead(int row)
{
    if (!m_rows.Valid(row) || m_rows.At(row).read)
        return;
    ReviewRow& entry = m_rows.At(row);
    // The row shows as read even when the base cannot be locked below; the stored flag, the count
    // and the notices depend on the lock.
    entry.read = true;
    igclass* group = m_group.get();
    bool cleared = false;
    if (const MbHold hold{m_base, "MSGREVW4", false, kMbPriority}) {
        if (m_base->ReadRecord(entry.record)) {
            const uint32_t flags = m_base->GetFlags();
            // The stored flag decides, not the row. If another window has already cleared it, the
            // group's count is not lowered a second time.
            if ((flags & kReviewNew) != 0) {
                m_base->SetFlags(flags & ~kReviewNew, true);
                entry.flags = flags & ~kReviewNew;
                cleared = true;
                if ((flags & kReviewNotCountedNew) == 0)
                    group->AddNewCount(-1);
            }
        }
    }
    // The notices go out after the hold has ended, so their receivers do not run while this window
    // keeps the base locked.
    if (cleared) {
        EventNotify(group, kIgnMessageChanged, entry.record, 0, nullptr, 0, 0, 0);
        PgNotify(group, kPgnMessageChanged, entry.record, 0, nullptr);
    }
    m_model->RowChanged(row);
    m_changed = true;
}

void CMsgRevw::OpenReading(int row, bool unreadOnly)
{
    if (!m_rows.Valid(row))
        return;
    // When stepping through new messages the row is not marked here; the reading window can do so
    // through MarkRowRead.
    if (!unreadOnly)
        MarkRead(row);
    OpenReadingWindow(this, kReadReview, row, unreadOnly);
    SetButtons();
}

// Locks may be nested, and each successful call adds one hold. The first also lowers m_enabled, so
// Tick cannot change the rows while a reading window works with them. On false nothing was taken,
// and UnlockBase must not be called for it.
bool CMsgRevw::LockBase(const char* label)
{
    MbHold hold(m_base, label, false, kMbPriority);
    if (!hold)
        return false;
    if (m_baseHolds.empty())
        m_enabled = false;
    m_baseHolds.push_back(std::move(hold));
    return true;
}

void CMsgRevw::UnlockBase()
{
    // An unlock too many does nothing. After two locks the first unlock leaves m_enabled low, and
    // the second raises it.
    if (m_baseHolds.empty())
        return;
    m_baseHolds.pop_back();
    if (m_baseHolds.empty())
        m_enabled = true;
}

// A row outside the list gives 0, which the reading window's commands treat as no message.
int32_t CMsgRevw::RowRecord(int row) { return m_rows.Valid(row) ? m_rows.At(row).record : 0; }

int32_t CMsgRevw::RowThread(int row) { return m_rows.Valid(row) ? m_rows.At(row).root : 0; }

void CMsgRevw::SelectRow(int row)
{
    if (!m_rows.Valid(row))
        return;
    const QModelIndex index = m_model->index(row, 0);
    m_view->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_view->setCurrentIndex(index);
    m_view->scrollTo(index);
}

void CMsgRevw::MarkRowRead(int row) { MarkRead(row); }

// withDeletion is false when the message was moved elsewhere and just its row has to go. The
// buttons follow at the next tick, through m_changed.
void CMsgRevw::DeleteMessagePos(int row, bool withDeletion)
{
    DeleteMessage(row, withDeletion);
    m_changed = true;
}

// ---- Deleting -------------------------------------------------------------------------

void CMsgRevw::DeleteMessage(int row, bool deleteMessage)
{
    if (!m_rows.Valid(row))
        return;
    // The record number must be read before RemoveRow, since the index then belongs to the next
    // row.
    if (deleteMessage)
        QueueDeleteFile(m_group.get(), m_rows.At(row).record, DeleteKind::WholeMessage, nullptr);
    RemoveRow(row);
}

void CMsgRevw::DeleteRows(bool readOnly)
{
    if (readOnly ? !Ask(this, "Delete old messages. OK?", "Confirm message deletion")
                 : !Ask(this, "Delete all messages.  OK?", "Confirm message deletion"))
        return;
    WaitCursor wait;
    // Keeps the timer from appending rows during the loop; they would be lost when the kept rows
    // replace the list.
    m_enabled = false;
    // Every row from the top; the rows kept are put back in one change, so a
    // large list is not shifted once per deleted row.
    std::vector<ReviewRow> kept;
    for (int row = 0; row < m_rows.Count(); ++row) {
        const ReviewRow& entry = m_rows.At(row);
        // Without readOnly nothing is kept and the list ends up empty. With it, rows read, new,
        // read leave the one new row.
        if (readOnly && !entry.read) {
            kept.push_back(entry);
            continue;
        }
        QueueDeleteFile(m_group.get(), entry.record, DeleteKind::WholeMessage, nullptr);
    }
    m_model->Reset([&] { m_rows.Assign(std::move(kept)); });
    m_enabled = true;
    // The reset cleared the selection, so the buttons that need one are switched off here.
    SetButtons();
}

// ---- Saving ---------------------------------------------------------------------------

bool CMsgRevw::SaveMessageFiles(int row, const char* folder)
{
    if (!m_rows.Valid(row))
        return false;
    ReviewRow& entry = m_rows.At(row);
    // Copying comes first, and the flags change only when all of the message's files were saved,
    // so a partly saved message does not pass for saved.
    const ReviewSaveResult result = SaveReviewMessageFiles(m_group.get(), m_base, entry.record, folder);
    if (!result.allSaved)
        return false;
    igclass* group = m_group.get();
    bool marked = false;
    if (const MbHold hold{m_base, "MSGREVW12", false, kMbPriority}) {
        if (m_base->ReadRecord(entry.record)) {
            const uint32_t flags = m_base->GetFlags();
            // A message already read and marked as saved is not written again and causes no
            // notices, yet the method still returns true.
            if ((flags & kReviewNew) != 0 || (flags & kReviewFilesSaved) == 0) {
                // The count falls only if the message was still new and had been counted as new.
                if ((flags & kReviewNew) != 0 && (flags & kReviewNotCountedNew) == 0)
                    group->AddNewCount(-1);
                const uint32_t now = (flags & ~kReviewNew) | kReviewOpened | kReviewFilesSaved;
                m_base->SetFlags(now, true);
                entry.flags = now;
                marked = true;
            }
        }
    }
    // The row and the other windows are told after the hold has ended, and only if the record was
    // really rewritten.
    if (marked) {
        entry.read = true;
        EventNotify(group, kIgnMessageChanged, entry.record, 0, nullptr, 0, 0, 0);
        PgNotify(group, kPgnMessageChanged, entry.record, 0, nullptr);
        m_model->RowChanged(row);
        m_changed = true;
    }
    // True speaks of the files alone: they are saved even if the record could not be locked or
    // read for marking.
    return true;
}

void CMsgRevw::SaveAttachments()
{
    if (!Ask(this, "Copy all file attachments to the permanent save area for this interest group?",
             "Confirm saving all file attachments"))
        return;
    char folder[kPathSize] = {};
    if (!PrepareGroupSaveFolder(m_group.get(), folder, sizeof folder))
        return;
    WaitCursor wait;
    CSaveAll progress(this);
    progress.show();
    // The loop relies on fixed row numbers, so the timer must not take events while it runs.
    m_enabled = false;
    const int count = m_rows.Count();
    for (int row = 0; row < count; ++row) {
        // Shows the share done before this row: row 3 of 7 gives 300 / 7, that is 42. With no rows
        // the loop does not run, so the division by count is never by zero.
        progress.SetProgress(row * 100 / count);
        // The result is not used: a message whose files could not all be copied stays unmarked,
        // and the next one is tried.
        SaveMessageFiles(row, folder);
    }
    progress.close();
    m_enabled = true;
    SetButtons();
}

// ---- Commands -------------------------------------------------------------------------

void CMsgRevw::RunCommand(int id)
{
    switch (id) {
    case kReviewRead: {
        const std::vector<int> rows = SelectedRows();
        // Of several selected rows the topmost is opened.
        if (!rows.empty())
            OpenReading(rows.front(), false);
        return;
    }
    case kReviewReadNew: {
        // Starting at -1 includes row 0 in the search; a negative result means that no new message
        // is left.
        const int row = m_rows.Next(-1, true);
        if (row >= 0)
            OpenReading(row, true);
        return;
    }
    case kReviewDelete: {
        const std::vector<int> rows = SelectedRows();
        m_enabled = false;
        int removed = 0;
        // Each deletion moves the later rows up by one, so the number already removed is
        // subtracted. Selected rows 2, 5 and 7 are deleted as 2, 4 and 5.
        for (int row : rows)
            DeleteMessage(row - removed++, true);
        m_enabled = true;
        SetButtons();
        return;
    }
    case kReviewDeleteRead: DeleteRows(true); return;
    case kReviewDeleteAll:
        if (m_view->selectionModel()->hasSelection())
            DeleteRows(false);
        return;
    case kReviewSaveAttachments: SaveAttachments(); return;
    case kReviewHelp: OpenHelpTopic(54); return;
    default: return;
    }
}

// ---- Closing --------------------------------------------------------------------------

void CMsgRevw::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // Moves made while the countdown runs are not taken for a wish to keep a new placement.
    if (m_placementCountdown == 0)
        m_placementChanged = true;
}

void CMsgRevw::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (m_placementCountdown == 0)
        m_placementChanged = true;
}

void CMsgRevw::closeEvent(QCloseEvent* event)
{
    char widths[100];
    // The constructor reads this text back with the same four numbers in the same order; the space
    // at the end does not disturb it.
    std::snprintf(widths, sizeof widths, "%d %d %d %d ", m_view->columnWidth(0), m_view->columnWidth(1),
                  m_view->columnWidth(2), m_view->columnWidth(3));
    WriteRegString(kColumnWidthsName, widths);
    // An untouched window leaves the stored placement as it is.
    if (m_placementChanged)
        SaveWindowPlacement(kPlacementName, this, false);
    // Qt deletes the closed window a little later, from the event loop. A tick in between finds
    // m_enabled lowered and takes no events.
    m_enabled = false;
    event->accept();
    // The owner is called only here, on a close: when the owner itself goes
    // first, the window is deleted with it and never closed, so nothing calls
    // into an owner that is half destroyed.
    GiveOwnerBack();
}

void CMsgRevw::GiveOwnerBack()
{
    if (m_owner != nullptr)
        m_owner->activateWindow();
    // A window opened without a list or row only activates its owner.
    if (m_ownerList == nullptr || m_ownerRow < 0)
        return;
    QAbstractItemModel* model = m_ownerList->model();
    // The owner's list may have shrunk since this window was opened, so a row past its end is not
    // selected.
    if (model == nullptr || m_ownerRow >= model->rowCount())
        return;
    const QModelIndex index = model->index(m_ownerRow, 0);
    m_ownerList->setCurrentIndex(index);
    m_ownerList->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_ownerList->setFocus();
    m_ownerList->viewport()->update();
}
