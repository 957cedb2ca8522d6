// The queue list: the widget side of the queue model.
#include "ui/transfer/CQueueView.h"

#include <QApplication>
#include <QMetaObject>
#include <QResizeEvent>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/Registry.h"
#include "requests/RequestLock.h"
#include "transfer/DownloadLog.h"
#include "ui/msglist/RowIcons.h"

namespace {

constexpr int kSyncMs = 500;      // a change shows within this
constexpr int kSyncRetryMs = 50;  // the lock was busy: look again soon
constexpr int kDefaultFontTwentieths = 195;
constexpr const char* kDefaultFontFace = "Arial";
constexpr const char* kRegColumnWidths = "QueueView";

struct ColumnSpec
{
    const char* title;
    int width;
    int alignment;
};
constexpr ColumnSpec kColumns[kQueueColumns] = {
    {"Subject", 495, kAlignLeft}, {"Finish time", 92, kAlignLeft}, {"Part", 61, kAlignRight},
    {"Connect", 64, kAlignRight}, {"Size", 66, kAlignRight},       {"Age", 52, kAlignRight},
    {"Group", 220, kAlignLeft},   {"Server", 120, kAlignLeft},
};

// Each view takes a fresh token, so a late call for a closed view finds no entry instead of
// hitting a newer view at a reused address.
std::atomic<uintptr_t> g_nextToken{1};

// Window thread only: the open views by token, and the models whose detach
// has not run yet (they outlive their widget until it has).
std::unordered_map<uintptr_t, CQueueView*>& Views()
{
    // Allocated once and not freed, so the map still exists for calls that arrive while static
    // objects are being destroyed.
    static auto* views = new std::unordered_map<uintptr_t, CQueueView*>;
    return *views;
}
std::unordered_map<uintptr_t, std::unique_ptr<QueueModel>>& Closing()
{
    static auto* closing = new std::unordered_map<uintptr_t, std::unique_ptr<QueueModel>>;
    return *closing;
}

}  // namespace

CQueueView::CQueueView(QWidget* parent, QueueModelWorld* world)
    : QWidget(parent), m_model(std::make_unique<QueueModel>(world)), m_token(g_nextToken.fetch_add(1)),
      m_windowThread(std::this_thread::get_id())
{
    // Must come before TryAttach: the lock callback and the frame posts know the view only by its
    // token.
    Views()[m_token] = this;

    char face[201] = {};
    uint32_t twentieths = 0;
    // Face and size count only as a pair: if either is missing, or the size is 0, both defaults
    // apply.
    if (!GetRegString("rlvfn", face, sizeof face) || !GetRegDword("rlvfs", &twentieths) || twentieths == 0) {
        std::snprintf(face, sizeof face, "%s", kDefaultFontFace);
        twentieths = kDefaultFontTwentieths;
    }
    const int pixels = CRowList::FontPixels(static_cast<int>(twentieths), CRowList::ScreenDotsPerInchY(this));

    int widths[kQueueColumns];
    for (int i = 0; i < kQueueColumns; ++i)
        widths[i] = kColumns[i].width;
    char stored[200] = {};
    if (GetRegString(kRegColumnWidths, stored, sizeof stored)) {
        int w[kQueueColumns] = {};
        // All eight numbers must parse; a shorter or damaged string is ignored as a whole and the
        // default widths stay.
        if (std::sscanf(stored, "%d %d %d %d %d %d %d %d", &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6], &w[7]) ==
            kQueueColumns) {
            if (w[2] <= 1)
                w[2] = 92;
            // A stored width below 10 is raised to 10, so a column saved as 0 comes back visible.
            for (int i = 0; i < kQueueColumns; ++i)
                widths[i] = w[i] < 10 ? 10 : w[i];
        }
    }

    m_list = new CRowList;
    m_list->setObjectName(QStringLiteral("CQueueList"));
    m_list->Create(kRowOwnerTexts, true, true, this, this, kQueueListId, face, pixels);
    // The list's rows carry only a row id as item data; GetColumnText turns that id into text.
    m_list->SetTextSource(this);
    for (int i = 0; i < kQueueColumns; ++i)
        m_list->AddColumn(kColumns[i].title, widths[i], kColumns[i].alignment);
    m_list->AddImageList(RowIconStrip(kFirstIconStrip), kImageListClickable);
    m_list->FinishCreate();
    setFocusProxy(m_list);

    m_syncTimer = new QTimer(this);
    m_syncTimer->setInterval(kSyncMs);
    connect(m_syncTimer, &QTimer::timeout, this, [this] { OnSyncTimer(); });
    // Comes last because a free lock leads straight into SyncNow, which needs the list, and into
    // starting the sync timer.
    TryAttach();
}

CQueueView::~CQueueView()
{
    Detach();
    // The widths are read from the list, so this must run before the list is deleted.
    SaveColumnWidths();
    Views().erase(m_token);
    // The list asks this view for its texts: it goes first.
    delete m_list;
    m_list = nullptr;
}

void CQueueView::AssertWindowThread() const { assert(std::this_thread::get_id() == m_windowThread); }

// While this holds, m_model is set, so a caller that has checked it can use the model without a
// null test.
bool CQueueView::IsLive() const { return m_attached && !m_detached; }

// ---- Attaching and detaching ------------------------------------------------------------

void CQueueView::TryAttach()
{
    AssertWindowThread();
    if (m_attached || m_detached)
        return;
    // The callback gets the token and not a pointer, because the view may be gone by the time the
    // lock is released.
    MrbHold requestHold =
        MrbHold::TryTake("QueueView1", 0, &CQueueView::OnLockReleased, reinterpret_cast<void*>(m_token));
    if (!requestHold) {
        m_retryQueued = true;
        return;
    }
    m_model->AttachLocked();
    // Only the attach itself needs the lock. It is given up before the threads start and before
    // SyncNow tries to take it for its own copy.
    requestHold.Release();
    // Has to be set before SyncNow below, which does nothing for a view that is not live.
    m_attached = true;
    const uintptr_t token = m_token;
    QObject* app = QCoreApplication::instance();
    m_model->StartThreads([token, app] {
        // Animation thread: only a post; the window thread finds the view again.
        QMetaObject::invokeMethod(
            app,
            [token] {
                // A view closed after the post is no longer in the map, and the frame is dropped.
                auto it = Views().find(token);
                if (it != Views().end())
                    it->second->OnFrame();
            },
            Qt::QueuedConnection);
    });
    SyncNow();
    m_syncTimer->start();
    emit attached();
}

// Runs on the thread that released the request lock, holding it: it only
// posts the retry to the window thread.
void CQueueView::OnLockReleased(void* token)
{
    // The lock arrives already held. This guard takes it over and gives it up on return, so that
    // the posted retry can try for it.
    const MrbHold requestHold = MrbHold::Adopt();
    const auto value = reinterpret_cast<uintptr_t>(token);
    // Without an application object there is no window thread to post to, and the retry is
    // dropped.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [value] { Retry(value); }, Qt::QueuedConnection);
}

void CQueueView::Retry(uintptr_t token)
{
    // One callback serves both attaching and closing. A token found in Closing belongs to a view
    // that has detached, even if it had first been waiting to attach, so finishing the close comes
    // first.
    if (Closing().count(token) != 0) {
        TryFinishClose(token);
        return;
    }
    auto it = Views().find(token);
    if (it != Views().end()) {
        it->second->m_retryQueued = false;
        it->second->TryAttach();
    }
}

void CQueueView::Detach()
{
    AssertWindowThread();
    // The destructor calls this as well; for a view detached earlier it ends here.
    if (m_detached)
        return;
    m_detached = true;
    m_syncTimer->stop();
    m_model->RequestStop();
    // Ownership moves to the map, so the model survives the widget when the lock is busy. From
    // here on m_model is null, which is why m_detached was set first and OnSyncTimer tests the
    // pointer.
    Closing()[m_token] = std::move(m_model);
    TryFinishClose(m_token);
}

int CQueueView::CountClosing() { return static_cast<int>(Closing().size()); }

void CQueueView::TryFinishClose(uintptr_t token)
{
    auto it = Closing().find(token);
    if (it == Closing().end())
        return;
    // With a busy lock the model simply stays in Closing; the release callback leads back here
    // through Retry with the same token.
    MrbHold requestHold = MrbHold::TryTake("QueVwExit", 0, &CQueueView::OnLockReleased, reinterpret_cast<void*>(token));
    if (!requestHold)
        return;
    // Moved out before the erase, so the entry is gone while the model lives until the end of this
    // function. It is detached under the lock, but its threads are stopped after the release, so
    // that one of them wanting the lock is not held up by this thread.
    std::unique_ptr<QueueModel> model = std::move(it->second);
    Closing().erase(it);
    model->DetachLocked();
    requestHold.Release();
    model->StopThreads();
    // The rows go with the model: no pass can reach them any more.
}

// ---- Copying the model -------------------------------------------------------------------

void CQueueView::OnSyncTimer()
{
    // A scroll shows rows whose finish times the model held back.
    if (m_model != nullptr &&
        (m_model->HasChanges() || m_list->GetTopRow() != m_syncedTop || m_list->RowsPerPage() != m_syncedRows))
        SyncNow();
}

bool CQueueView::SyncNow()
{
    AssertWindowThread();
    if (!IsLive())
        return false;
    MrbHold requestHold = MrbHold::TryTake("QueueSync", 0);
    if (!requestHold) {
        // The retry goes through OnSyncTimer, so it copies only if there is still something to
        // copy. Being bound to this view, it does not fire once the view is destroyed.
        QTimer::singleShot(kSyncRetryMs, this, [this] { OnSyncTimer(); });
        return false;
    }
    // Remembered so that OnSyncTimer can notice a scroll or a changed page size even when the
    // model reports no changes.
    m_syncedTop = m_list->GetTopRow();
    m_syncedRows = m_list->RowsPerPage();
    // The model learns the visible range before the copy is taken, so the finish times of these
    // rows can be part of it. The extra row covers one that is partly visible at the bottom.
    m_model->SetShownRows(std::max(m_syncedTop, 0), m_syncedRows + 1);
    m_model->TakeChanges(&m_changes);
    // The copy is complete, so the widget work in Apply does not keep the request lock from
    // others.
    requestHold.Release();
    Apply(m_changes);
    return true;
}

// Brings the view in line with one copied batch: removals, row data, order, icons, then selection.
// Row data goes in before the order, because the list looks up texts by id as soon as it repaints
// and the order step reads the icons from m_rows.
void CQueueView::Apply(QueueChanges& changes)
{
    AssertWindowThread();
    for (uint64_t id : changes.removed) {
        const uint32_t slot = QueueRowSlot(id);
        // The whole id is compared, not just the slot, since the slot may already hold another
        // row. An id of 0 marks an empty slot.
        if (slot < m_rows.size() && m_rows[slot].id == id) {
            m_rows[slot].id = 0;
            m_rows[slot].text.clear();
        }
    }
    uint32_t slotEnd = 0;
    for (const QueueRowView& row : changes.rows)
        slotEnd = std::max(slotEnd, QueueRowSlot(row.id) + 1);
    // Grows by at least half, so slots arriving one at a time do not each cause a resize: with 100
    // entries, slot 100 needs 101 and gets 150.
    if (slotEnd > m_rows.size())
        m_rows.resize(std::max<size_t>(slotEnd, m_rows.size() * 3 / 2));
    for (QueueRowView& row : changes.rows) {
        ShownRow& shown = m_rows[QueueRowSlot(row.id)];
        shown.id = row.id;
        // The strings trade buffers instead of being copied, so the text left in changes is stale
        // after this.
        shown.text.swap(row.text);
        shown.icon = row.icon;
        shown.inProgress = row.inProgress;
    }
    RowStore& store = m_list->Store();
    if (changes.reordered) {
        // Only the stretch between the unchanged head and tail is written
        // again: a download ending near the top moves no other row's data.
        // The new order is built in a buffer kept between copies: a large
        // queue's order is not allocated (and its pages not faulted) anew.
        std::vector<uint64_t>& next = m_nextOrder;
        if (changes.wholeOrder) {
            next.swap(changes.order);
        } else {
            // The steps replayed on the order shown: rows end near the top
            // and are added near the bottom, so the searches stay short.
            next.assign(m_order.begin(), m_order.end());
            for (const QueueOrderStep& step : changes.steps) {
                if (!step.insert) {
                    // A step for a row that is not in the order is passed over.
                    auto at = std::find(next.begin(), next.end(), step.id);
                    if (at != next.end())
                        next.erase(at);
                } else if (step.after == 0) {
                    // An after of 0 names no predecessor: the row goes to the front.
                    next.insert(next.begin(), step.id);
                } else if (!next.empty() && next.back() == step.after) {
                    next.push_back(step.id);
                } else {
                    // If the predecessor is not found, the row is added at the end.
                    auto at = std::find(next.begin(), next.end(), step.after);
                    next.insert(at == next.end() ? at : at + 1, step.id);
                }
            }
        }
        const size_t oldCount = m_order.size();
        const size_t newCount = next.size();
        // Example: from 5 6 7 8 to 5 7 8 the head is 1 and the tail is 2. That makes from 1,
        // oldEnd 2 and newEnd 1, so one row is deleted and none is rewritten.
        size_t head = 0;
        while (head < oldCount && head < newCount && m_order[head] == next[head])
            ++head;
        // The tail may use only what the head left over, so no row is counted twice. For two equal
        // orders the head takes everything and the tail stays 0.
        size_t tail = 0;
        while (tail < oldCount - head && tail < newCount - head &&
               m_order[oldCount - 1 - tail] == next[newCount - 1 - tail])
            ++tail;
        const int from = static_cast<int>(head);
        const int oldEnd = static_cast<int>(oldCount - tail);
        const int newEnd = static_cast<int>(newCount - tail);
        {
            // Held across the whole edit, so nobody else taking this lock sees the list half
            // changed.
            RowStore::ItemLock hold(store, "QueueSync");
            // The store keeps selection by position, while the ids in this stretch move. The
            // selected ids are noted and their rows cleared here, then selected again wherever the
            // ids land; an id that has left the queue drops out of the selection.
            std::unordered_set<uint64_t> selected;
            for (int row = store.NextSelectedItem(from - 1); row >= 0 && row < oldEnd;
                 row = store.NextSelectedItem(row)) {
                selected.insert(static_cast<uint64_t>(store.GetItemData(row)));
                store.SelectItem(row, false);
            }
            if (oldEnd - from > newEnd - from) {
                // Which rows of the stretch are removed does not matter, as the remaining ones are
                // refilled below. Marking first keeps the indexes steady until all are deleted
                // together.
                for (int i = newEnd; i < oldEnd; ++i)
                    store.MarkForDelete(i);
                store.DeleteMarked();
            } else if (newEnd > oldEnd) {
                if (from == static_cast<int>(oldCount))
                    store.SetListSize(static_cast<int>(newCount));
                // The new rows go in empty, directly before the unchanged tail, and get their ids
                // in the loop below.
                for (int i = oldEnd; i < newEnd; ++i)
                    store.InsertItem(i, nullptr, 0);
            }
            for (int i = from; i < newEnd; ++i) {
                // This id is what GetColumnText and SelectedIds get back from the list.
                store.SetItemData(i, static_cast<uintptr_t>(next[i]));
                const ShownRow* shown = Shown(next[i]);
                store.SetItemState(i, 0, shown != nullptr ? shown->icon : 0, false);
                if (!selected.empty() && selected.count(next[i]) != 0)
                    store.SelectItem(i, true);
            }
        }
        // The list's rows now match the new order. The old order's buffer stays in m_nextOrder for
        // the next copy.
        m_order.swap(next);
        m_list->Refresh();
    }
    // Changed rows: mostly the running ones near the top, so the search is short.
    for (const QueueRowView& row : changes.rows) {
        // The index from the model is only a hint: it is used if that position really holds this
        // id, otherwise the row is searched for. A row not in the order is skipped.
        int index = row.index;
        if (index < 0 || index >= static_cast<int>(m_order.size()) || m_order[index] != row.id) {
            auto at = std::find(m_order.begin(), m_order.end(), row.id);
            if (at == m_order.end())
                continue;
            index = static_cast<int>(at - m_order.begin());
        }
        m_list->SetItemState(index, 0, row.icon, false);
        m_list->InvalidateRow(index);
    }
    m_rowCount = changes.rowCount;
    // 0 means no row is to be selected. An id that is not in the order leaves the selection alone.
    if (changes.selectId != 0) {
        for (size_t i = 0; i < m_order.size(); ++i) {
            if (m_order[i] == changes.selectId) {
                m_list->SelectOneItem(static_cast<int>(i));
                break;
            }
        }
    }
    // Both inputs, the row count and the selection, may have changed above.
    UpdateEnables();
}

// Each animation frame repaints the icon cells of the visible rows in progress.
void CQueueView::OnFrame()
{
    AssertWindowThread();
    if (!IsLive())
        return;
    const int frame = m_model->GetFrame();
    const int top = m_list->GetTopRow();
    // Again one row past the page for a partly visible one, but never past the last: with top 10,
    // 20 rows a page and 25 rows in all, rows 10 to 24 are visited.
    const int end = std::min<int>(static_cast<int>(m_order.size()), top + m_list->RowsPerPage() + 1);
    for (int i = std::max(top, 0); i < end; ++i) {
        const ShownRow* shown = Shown(m_order[i]);
        if (shown != nullptr && shown->inProgress)
            m_list->SetItemState(i, 0, frame, true);
    }
}

// Null for an id whose slot is empty or now holds another row. The pointer is good only until the
// next Apply, which may resize m_rows.
const CQueueView::ShownRow* CQueueView::Shown(uint64_t id) const
{
    const uint32_t slot = QueueRowSlot(id);
    return slot < m_rows.size() && m_rows[slot].id == id ? &m_rows[slot] : nullptr;
}

// Finds a field by skipping as many tabs as the column number: in a text of "a", "b" and "c"
// parted by tabs, column 1 gives "b", and the last field runs to the end. An unknown id or a
// missing column gives an empty string and 0.
size_t CQueueView::GetColumnText(uintptr_t data, int column, char* out, size_t size) const
{
    if (size == 0)
        return 0;
    out[0] = '\0';
    const ShownRow* shown = Shown(static_cast<uint64_t>(data));
    if (shown == nullptr)
        return 0;
    const std::string& text = shown->text;
    size_t begin = 0;
    for (int i = 0; i < column; ++i) {
        begin = text.find('\t', begin);
        if (begin == std::string::npos)
            return 0;
        ++begin;
    }
    size_t end = text.find('\t', begin);
    if (end == std::string::npos)
        end = text.size();
    // Text that does not fit is cut to leave room for the terminator, which the returned length
    // does not count.
    const size_t length = std::min(end - begin, size - 1);
    std::memcpy(out, text.data() + begin, length);
    out[length] = '\0';
    return length;
}

std::string CQueueView::RowText(int rowIndex) const
{
    if (rowIndex < 0 || rowIndex >= static_cast<int>(m_order.size()))
        return std::string();
    const ShownRow* shown = Shown(m_order[rowIndex]);
    return shown != nullptr ? shown->text : std::string();
}

// Read from the list and not from m_rows, so a visible row in progress gives the animation frame
// last set by OnFrame.
int CQueueView::RowIcon(int rowIndex) const
{
    if (rowIndex < 0 || rowIndex >= m_list->GetItemCount())
        return -1;
    return m_list->GetItemState(rowIndex, 0);
}

// ---- Selection and enables -------------------------------------------------------------------

std::vector<uint64_t> CQueueView::SelectedIds() const
{
    std::vector<uint64_t> ids;
    // The search starts after the given row, so -1 takes in row 0; a negative result ends it.
    for (int row = m_list->NextSelectedItem(-1); row >= 0; row = m_list->NextSelectedItem(row))
        ids.push_back(static_cast<uint64_t>(m_list->GetItemData(row)));
    return ids;
}

bool CQueueView::IsRowSelected() const { return m_list->GetSelectedCount() > 0; }

void CQueueView::UpdateEnables()
{
    const bool selected = IsRowSelected();
    const bool notEmpty = m_rowCount > 0;
    // Apply calls this after every copy, so the signal is sent only when one of the two states has
    // changed.
    if (selected == m_lastSelected && notEmpty == m_lastNotEmpty)
        return;
    m_lastSelected = selected;
    m_lastNotEmpty = notEmpty;
    emit enablesChanged(selected, notEmpty);
}

// ---- Commands -----------------------------------------------------------------------------------

void CQueueView::CancelSelected()
{
    AssertWindowThread();
    if (!IsLive())
        return;
    // The selection is read now, on the window thread, and travels with the task by value, so
    // later clicks do not change what is cancelled. The task holds the model and not the view,
    // because the model can outlive the widget in Closing.
    QueueModel* model = m_model.get();
    m_model->Post([model, ids = SelectedIds()] { model->CancelSelected(ids); });
}

void CQueueView::StopAll()
{
    AssertWindowThread();
    if (IsLive())
        m_model->StopAll();
}

// This and the next three moves post their work as CancelSelected does. They leave m_order alone:
// the list shows the new order once a later sync has copied it.
void CQueueView::MoveToTop()
{
    if (IsLive()) {
        QueueModel* model = m_model.get();
        m_model->Post([model, ids = SelectedIds()] { model->MoveToTop(ids); });
    }
}

void CQueueView::MoveToBottom()
{
    if (IsLive()) {
        QueueModel* model = m_model.get();
        m_model->Post([model, ids = SelectedIds()] { model->MoveToBottom(ids); });
    }
}

void CQueueView::MoveUp()
{
    if (IsLive()) {
        QueueModel* model = m_model.get();
        m_model->Post([model, ids = SelectedIds()] { model->MoveUp(ids); });
    }
}

void CQueueView::MoveDown()
{
    if (IsLive()) {
        QueueModel* model = m_model.get();
        m_model->Post([model, ids = SelectedIds()] { model->MoveDown(ids); });
    }
}

void CQueueView::CancelOneDownload(int rowIndex)
{
    AssertWindowThread();
    if (!IsLive())
        return;
    QueueModel* model = m_model.get();
    m_model->Post([model, rowIndex] { model->CancelOneDownload(rowIndex); });
}

// ---- Input and layout -----------------------------------------------------------------------------

void CQueueView::OnRowListNotify(CRowList& /*list*/, const RowListNotification& notification)
{
    switch (notification.code) {
    case kRowNoteSelect:
    case kRowNoteSelectOther:
    case kRowNoteSelectAll: UpdateEnables(); break;
    case kRowNoteIconClick: {
        // The mask strips the other bits from the field. A result of 0x1000000 or more is ignored
        // and not cast to an int.
        const int64_t row = notification.row & kRowNoteRowMask;
        if (row < 0x1000000)
            CancelOneDownload(static_cast<int>(row));
        break;
    }
    default: break;
    }
}

void CQueueView::OnRowListKeyDown(CRowList& list, int key, Qt::KeyboardModifiers modifiers)
{
    if (key == Qt::Key_A && (modifiers & Qt::ControlModifier)) {
        list.SelectAll(true);
        // Called directly, without relying on a notification from the list; if one comes as well,
        // the second call finds nothing changed and sends no signal.
        UpdateEnables();
        return;
    }
    if (key == Qt::Key_Delete) {
        LogDownloadAbort("QueueView:: Delete key down");
        CancelSelected();
        return;
    }
    // Other keys go back to the list's own handling.
    list.OnKeyDown(key, modifiers);
}

void CQueueView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_list->SetSize(0, 0, width(), height());
}

void CQueueView::SaveColumnWidths() const
{
    std::string text;
    char number[16];
    // Writes the widths in column order with a blank after each, the form the constructor parses.
    // A change in the number of columns must be made on both sides, or the stored string is no
    // longer accepted.
    for (int i = 0; i < kQueueColumns; ++i) {
        std::snprintf(number, sizeof number, "%d ", m_list->GetColumnWidth(i));
        text += number;
    }
    WriteRegString(kRegColumnWidths, text.c_str());
}
