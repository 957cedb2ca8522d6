// Keys, clicks and the wheel of the row list.
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>

#include "ui/msglist/CRowList.h"
#include "ui/msglist/RowListModel.h"

namespace {

constexpr int kKeyScrollPixels = 50;  // Left and Right scroll this far
constexpr int kKeyMargin = 2;         // lines kept between a key's row and the page border

}  // namespace

// The lookup goes by shown index, because the highest row number in the store may belong to a row
// that is hidden.
int CRowList::LastShownRow() const { return m_store->GetRowAtShownIndex(m_store->CountShow() - 1); }

// Maps a viewport point to a store row, or -1 for a miss. iconList is set on every path and stays
// -1 unless the point lies on an icon cell.
int CRowList::HitTest(const QPoint& point, int* iconList) const
{
    *iconList = -1;
    if (point.y() < 0 || point.x() < 0 || point.x() >= viewport()->width())
        return -1;
    const int line = point.y() / m_rowHeight;
    // The partly visible line below the last full one is not painted, so it can't be hit either.
    if (line >= m_rowsPerPage)
        return -1;
    int row = -1;
    if (m_store->GetScreenRows(line, 1, &row) != 1)
        return -1;
    // Icons scroll sideways with the row, so the point is turned into content pixels before it is
    // compared.
    const int x = point.x() + m_horzOffset;
    int left = 0;
    for (int list = FirstDrawnList(); list < static_cast<int>(m_imageLists.size()); ++list) {
        // Cells join without gaps, so a click between two icons still belongs to one. With two
        // drawn lists of 16 pixel images the cells are 0 to 22 (5 + 16 + 2 = 23) and 23 to 42 (25
        // + 16 + 2 = 43).
        const int right = IconLeft(list) + m_imageLists[static_cast<size_t>(list)].images.Width() + 2;
        if (x >= left && x < right) {
            *iconList = list;
            break;
        }
        left = right;
    }
    return row;
}

// Makes newFocus the current row and repaints both lines, since the focus frame and the selection
// fill depend on which row is current. Rows off screen have a negative line and need no repaint.
void CRowList::MoveFocusLine(int oldFocus, int newFocus)
{
    m_store->SetCurrentItem(newFocus);
    for (int row : {oldFocus, newFocus}) {
        const int line = m_store->GetLineOfRow(row);
        if (line >= 0)
            viewport()->update(LineRect(line));
    }
}

// ---- Keys -----------------------------------------------------------------------

void CRowList::keyPressEvent(QKeyEvent* event)
{
    const RowListKeyInput input = TranslateKeyPress(*event);
    // With an owner set, key and character go to it and the list's own handlers are not called
    // from here: what a key does is then up to the owner. A character of 0 means the key has none.
    if (m_owner != nullptr) {
        m_owner->OnRowListKeyDown(*this, input.key, input.modifiers);
        if (input.character != 0)
            m_owner->OnRowListChar(*this, input.character, input.modifiers);
    } else {
        OnKeyDown(input.key, input.modifiers);
        if (input.character != 0)
            OnChar(input.character, input.modifiers);
    }
    event->accept();
}

void CRowList::keyReleaseEvent(QKeyEvent* event)
{
    if (m_owner != nullptr)
        m_owner->OnRowListKeyUp(*this, event->key(), event->modifiers());
    else
        OnKeyUp(event->key(), event->modifiers());
    event->accept();
}

void CRowList::OnKeyUp(int key, Qt::KeyboardModifiers modifiers)
{
    (void)modifiers;
    // Clears what OnKeyDown() set.
    if (key == Qt::Key_Shift)
        m_shift = false;
    else if (key == Qt::Key_Control)
        m_ctrl = false;
}

void CRowList::OnChar(int character, Qt::KeyboardModifiers modifiers)
{
    (void)character;
    (void)modifiers;
    NotifyActivity();
}

void CRowList::OnKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    NotifyActivity();
    if (key == Qt::Key_Shift)
        m_shift = true;
    else if (key == Qt::Key_Control)
        m_ctrl = true;
    // Shift counts from either source, the flag kept from an earlier key event or the modifiers of
    // this one.
    const bool shift = m_shift || (modifiers & Qt::ShiftModifier);
    RowStore& store = *m_store;
    // Read once, before any scrolling or selecting, because the lambdas below must see the row the
    // key started from.
    const int focus = store.GetCurrentItem();
    const int page = m_rowsPerPage;

    // Selecting keys take the row alone (expanded into view, 0x2000); with
    // Shift the selection runs from the anchor to it.
    auto select = [&](int row) {
        if (row >= 0)
            store.ClickItem(row, kKeyMargin);
    };
    // Extends the selection, moves the focus and then scrolls the row into view. A negative row,
    // as left by a failed lookup, changes nothing.
    auto extend = [&](int row, bool notify) {
        if (row < 0)
            return;
        store.ExtendSelection(row, focus, false, notify);
        MoveFocusLine(focus, row);
        store.EnsureVisible(row, kKeyMargin);
    };
    // Moves by shown rows and stops at the ends: index 90 of 100 plus a page of 20 gives 110,
    // clamped to 99. The inner max keeps the upper bound from falling below 0 in an empty list,
    // which std::clamp doesn't allow.
    auto pageFrom = [&](int row, int delta) {
        const int index = std::clamp(store.GetShownIndex(row) + delta, 0, std::max(0, store.CountShow() - 1));
        return store.GetRowAtShownIndex(index);
    };

    switch (key) {
    case Qt::Key_Up: {
        // With no focus row yet, the first press lands on the top row of the screen.
        const int row = focus < 0 ? store.GetTopRow() : store.PrevShownRow(focus);
        if (row < 0 || store.GetItemCount() == 0)
            break;
        if (focus >= 0 && focus == store.GetTopRow())
            store.ScrollBy(-1);
        if (shift)
            extend(row, true);
        else
            select(row);
        break;
    }
    case Qt::Key_Down: {
        const int row = focus < 0 ? store.GetTopRow() : store.NextShownRow(focus);
        if (row < 0 || store.GetItemCount() == 0)
            break;
        // The focus is on the last full line, so the list moves one line before the focus does;
        // Key_Up does the same at the top line.
        if (focus >= 0 && store.GetLineOfRow(focus) == page - 1)
            store.ScrollBy(1);
        if (shift)
            extend(row, true);
        else
            select(row);
        break;
    }
    case Qt::Key_PageUp: {
        // Covers both no focus and row 0, which has nothing above it.
        if (focus <= 0)
            break;
        if (shift) {
            extend(pageFrom(focus, -page), false);
            break;
        }
        const int line = store.GetLineOfRow(focus);
        int row = -1;
        if (line < 0 || line < 3)
            row = pageFrom(focus, -page);
        else if (store.GetScreenRows(2, 1, &row) != 1)
            row = -1;
        select(row);
        break;
    }
    case Qt::Key_PageDown: {
        if (store.GetItemCount() == 0)
            break;
        const int line = focus < 0 ? -1 : store.GetLineOfRow(focus);
        int row = -1;
        if (line >= 0 && line < page - 3) {
            // The list ends above that line, so its last shown row is taken.
            if (store.GetScreenRows(page - 3, 1, &row) != 1)
                row = LastShownRow();
        } else {
            row = focus < 0 ? store.GetTopRow() : pageFrom(focus, page);
        }
        if (shift) {
            extend(row, true);
            store.Refresh();
        } else {
            select(row);
        }
        break;
    }
    case Qt::Key_Home:
    case Qt::Key_End: {
        if (store.GetItemCount() == 0)
            break;
        const int row = key == Qt::Key_Home ? 0 : LastShownRow();
        if (shift) {
            // The anchor moves to the focus row first, so the range runs from there and not from
            // an older anchor.
            if (focus >= 0)
                store.SetAnchorRow(focus);
            extend(row, false);
            // extend() was told not to notify, so the change is reported here.
            Notify(kRowNoteSelectOther, 0);
        } else {
            select(row);
        }
        break;
    }
    case Qt::Key_Left:
        if (m_horizontalBar && m_horzOffset > 0)
            SetHorzOffset(m_horzOffset - kKeyScrollPixels);
        break;
    case Qt::Key_Right:
        if (m_horizontalBar && m_totalWidth > viewport()->width())
            SetHorzOffset(m_horzOffset + kKeyScrollPixels);
        break;
    // Other keys are passed on as a notification. Shift and Ctrl come through here too, after
    // their flags are set.
    default: {
        RowListNotification note;
        note.code = kRowNoteKey;
        note.key = key;
        note.modifiers = modifiers;
        Notify(note);
        break;
    }
    }
}

// ---- Mouse ------------------------------------------------------------------------

void CRowList::ClickIcon(int row, int list)
{
    // Glyphs win when both flags are set. For a list with neither, mousePressEvent() doesn't call
    // this and treats the click as one on the row.
    const int flags = m_imageLists[static_cast<size_t>(list)].flags;
    if (flags & kImageListGlyphs) {
        m_store->ToggleExpand(row);
    } else if (flags & kImageListClickable) {
        RowListNotification note;
        note.code = kRowNoteIconClick;
        note.row = row;
        note.imageList = list;
        Notify(note);
    }
}

void CRowList::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    // Kept relative to the whole widget, which differs from the viewport by the header strip.
    m_lastClick = viewport()->mapTo(this, point);
    // Done before the hit test, so a click on the empty area focuses the list too.
    if (!hasFocus())
        setFocus(Qt::MouseFocusReason);
    int list = -1;
    const int row = HitTest(point, &list);
    if (row < 0)
        return;
    const bool shift = m_shift || (event->modifiers() & Qt::ShiftModifier);
    const bool ctrl = m_ctrl || (event->modifiers() & Qt::ControlModifier);
    RowStore& store = *m_store;
    if (event->button() == Qt::RightButton) {
        NotifyActivity();
        // The selection changes only with this option, but the notification goes out either way,
        // after the selection is done.
        if (store.GetOptions() & kRowRightClickSelects)
            store.SelectOneItem(row, 0, false);
        Notify(kRowNoteRightClick, row);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    NotifyActivity();
    if (list >= 0) {
        const int flags = m_imageLists[static_cast<size_t>(list)].flags;
        if (flags & (kImageListGlyphs | kImageListClickable)) {
            ClickIcon(row, list);
            return;
        }
    }
    const int focus = store.GetCurrentItem();
    // Shift is tested before Ctrl; with both held the range is extended and ctrl is just passed
    // along.
    if (shift) {
        store.ExtendSelection(row, focus, ctrl, false);
        MoveFocusLine(focus, row);
        Notify(kRowNoteSelectOther, row);
    } else if (ctrl) {
        // Ctrl toggles the row; turned on it becomes the anchor, and its hidden
        // replies follow it.
        RowInfo info;
        store.GetRowInfo(row, &info);
        const bool on = !(info.display & kRowSelected);
        store.SelectItem(row, on, true);
        if (on)
            store.SetAnchorRow(row);
        store.SelectSubitems(row);
        MoveFocusLine(focus, row);
        Notify(kRowNoteSelectOther, row);
    } else {
        store.SelectOneItem(row, 0, true);
        Notify(kRowNoteSelect, row);
    }
}

void CRowList::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    m_lastClick = viewport()->mapTo(this, point);
    if (event->button() != Qt::LeftButton)
        return;
    int list = -1;
    const int row = HitTest(point, &list);
    if (row < 0)
        return;
    // Qt sends this event in place of the second press, so modifiers and icon flags play no part:
    // a double click on an icon counts as one on its row.
    m_store->SelectOneItem(row, -1, false);
    Notify(kRowNoteDoubleClick, row);
}

// Moves and releases stop here, so the base class's own drag selection doesn't run.
void CRowList::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void CRowList::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void CRowList::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    if (delta != 0)
        MouseWheel(delta);
    event->accept();
}

void CRowList::MouseWheel(int delta)
{
    NotifyActivity();
    RowStore& store = *m_store;
    RowStore::ItemLock lock(store, "MouseWheel");
    int lines = QApplication::wheelScrollLines();
    // A setting of zero or less, or of a page or more, becomes one page, so no row is scrolled
    // past unseen.
    if (lines <= 0 || lines >= m_rowsPerPage)
        lines = m_rowsPerPage;
    const int top = store.GetTopShownIndex();
    if (delta > 0) {
        const int move = std::min(lines, top);
        if (move > 0)
            store.ScrollBy(-move);
    } else {
        // Stops at the last full page: with 100 shown rows, a page of 20 and top index 78, 3 lines
        // become 2. A list shorter than a page gives a negative number and stays put.
        const int move = std::min(lines, store.CountShow() - m_rowsPerPage - top);
        if (move > 0)
            store.ScrollBy(move);
    }
}

bool CRowList::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QAbstractItemView::viewportEvent(event);
    // Over a row cell the tip names its screen line and column.
    auto* help = static_cast<QHelpEvent*>(event);
    int list = -1;
    const QModelIndex cell = indexAt(help->pos());
    // The order of the tests matters: HitTest() fills list, and only then does list < 0 keep tips
    // off the icon cells.
    if ((m_store->GetOptions() & kRowToolTips) && cell.isValid() && HitTest(help->pos(), &list) >= 0 && list < 0)
        QToolTip::showText(help->globalPos(),
                           QStringLiteral("(%1,%2)").arg(help->pos().y() / m_rowHeight).arg(cell.column()), viewport());
    else
        QToolTip::hideText();
    return true;
}

void CRowList::focusInEvent(QFocusEvent* event)
{
    QAbstractItemView::focusInEvent(event);
    ShowFocus();
}

void CRowList::focusOutEvent(QFocusEvent* event)
{
    QAbstractItemView::focusOutEvent(event);
    // Key-ups of Shift and Ctrl released in another window never come here.
    m_shift = false;
    m_ctrl = false;
    HideFocus();
}

// ---- QAbstractItemView: the model's view of the rows on screen -----------------------

QRect CRowList::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.column() >= GetColumnCount())
        return {};
    const int line = index.row() - m_store->GetTopShownIndex();
    if (line < 0 || line > m_rowsPerPage)
        return {};
    return ColumnRect(line, index.column());
}

void CRowList::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    (void)hint;
    // The model's row is a shown index, while EnsureVisible() takes a store row.
    if (index.isValid())
        m_store->EnsureVisible(m_store->GetRowAtShownIndex(index.row()), 0);
}

QModelIndex CRowList::indexAt(const QPoint& point) const
{
    int list = -1;
    const int row = HitTest(point, &list);
    if (row < 0)
        return {};
    const int x = point.x() + m_horzOffset;
    int column = 0;
    // The last column that starts at or before x wins, so a point right of all columns counts as
    // the last one.
    for (int index = 0; index < GetColumnCount(); ++index)
        if (x >= m_columns[static_cast<size_t>(index)].left)
            column = index;
    return m_model->index(m_store->GetShownIndex(row), column);
}

QModelIndex CRowList::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    (void)action;
    (void)modifiers;
    // Cursor keys are handled in OnKeyDown(), so the base class gets no index to move to.
    return {};
}

int CRowList::horizontalOffset() const { return m_horzOffset; }

// Pixels, though the store scrolls by whole rows: top index 5 with rows 18 high gives 90.
int CRowList::verticalOffset() const { return m_store->GetTopShownIndex() * m_rowHeight; }

bool CRowList::isIndexHidden(const QModelIndex& index) const
{
    (void)index;
    return false;
}

void CRowList::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags)
{
    // Selection lives in the rows' display bits, never in Qt's selection model.
    (void)rect;
    (void)flags;
}

QRegion CRowList::visualRegionForSelection(const QItemSelection& selection) const
{
    (void)selection;
    // Empty because Qt's selection is not used; InvalidateSelected() repaints the selected rows.
    return {};
}
