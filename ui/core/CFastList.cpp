/*
 * Keeps a row count, a top row and a bit vector of selected rows, and draws rows by reading the
 * owner's arrays anew at each paint. Layout turns the viewport height into whole rows per page,
 * and UpdateScrollRange turns that and the count into the scroll bar's range. Keys and wheel turns
 * go through ScrollTo to the scroll bar, and scrollContentsBy then moves m_top and the pixels.
 * Clicks are mapped to a row by RowAt, change the selection or a state byte, invalidate what
 * changed and then emit Notify. Set the images before adding the first column, whose width is
 * enlarged by the icon cell only once.
 */
#include "ui/core/CFastList.h"

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cstring>

#include "core/WindowServices.h"
#include "ui/base/WindowServices.h"
#include "ui/core/CHdButton.h"

namespace {
constexpr int kMaxColumns = 10;
constexpr int kImageWidth = 12;
// The most bytes of one column text handed to the fitting step; the buffer in paintEvent is sized
// from it.
constexpr int kMaxPartChars = 200;
}  // namespace

CFastList::CFastList(int id, uint32_t options, int fontHeight, QWidget* parent)
    : QAbstractScrollArea(parent), m_id(id), m_options(options), m_fontHeight(fontHeight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(fontHeight);
    font.setWeight(QFont::Normal);
    setFont(font);
    viewport()->setFont(font);
    // Painting fills all but the last pixel line of a row, so neighbouring selected rows stay one
    // white line apart.
    m_rowHeight = QFontMetrics(font).height() + 2;
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::ArrowCursor);
    viewport()->setAutoFillBackground(true);
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Window, Qt::white);
    viewport()->setPalette(palette);
    // Done before any column exists, so that the first titled column is widened by the 14 pixel
    // icon cell (12 + 2).
    if ((options & kFlCheckBoxes) != 0)
        SetImageList(CheckImages());
    Layout();
}

CFastList::~CFastList() = default;

std::vector<QPixmap> CFastList::CheckImages()
{
    std::vector<QPixmap> images;
    for (int checked = 0; checked < 2; ++checked) {
        QPixmap image(kImageWidth, kImageWidth);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setPen(QColor(0x40, 0x40, 0x40));
        painter.setBrush(Qt::white);
        painter.drawRect(0, 0, kImageWidth - 2, kImageWidth - 2);
        if (checked != 0) {
            QPen pen(Qt::black, 2);
            painter.setPen(pen);
            painter.drawLine(2, 5, 4, 8);
            painter.drawLine(4, 8, 8, 2);
        }
        // The painter must let go of the pixmap before it is copied into the vector.
        painter.end();
        images.push_back(image);
    }
    return images;
}

// Holds a single image: without the check option, state 1 draws image 0 and state 0 draws nothing.
std::vector<QPixmap> CFastList::MarkerImages()
{
    QPixmap image(kImageWidth, kImageWidth);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0x80, 0, 0));
    painter.setBrush(QColor(0xe0, 0x10, 0x10));
    painter.drawEllipse(1, 1, kImageWidth - 3, kImageWidth - 3);
    painter.end();
    return {image};
}

void CFastList::AddColumn(const QString& title, int width, int alignment)
{
    // Columns past the limit are dropped silently.
    if (static_cast<int>(m_columns.size()) >= kMaxColumns)
        return;
    Column column;
    column.title = title.left(80);
    column.width = width;
    column.alignment = alignment;
    const int number = static_cast<int>(m_columns.size());
    // Only column 0 can switch the header row on; once it is on, later columns get a button even
    // with an empty title. The icon cell is added to the given width, so 200 becomes 214 with 12
    // pixel images.
    if (number == 0 && !title.isEmpty()) {
        m_headerHeight = m_rowHeight + 5;
        column.width += m_iconCell;
    }
    column.x = 0;
    for (const Column& before : m_columns)
        column.x += before.width;
    if (m_headerHeight > 0) {
        // The parent is the list, not the viewport: the button sits in the margin above the rows
        // and stays put when the viewport's pixels are scrolled.
        column.button = new CHdButton(column.title, 101 + number, alignment, this);
        column.button->show();
    }
    // Stored before Layout, which walks m_columns to give the new button its place.
    m_columns.push_back(column);
    Layout();
}

// Takes width as the full column width, without adding the icon cell as AddColumn does. Every x is
// then summed again: with widths 100 and 50, setting column 0 to 120 moves column 1 from 100 to
// 120.
void CFastList::SetColumnWidth(int column, int width)
{
    if (column < 0 || column >= static_cast<int>(m_columns.size()))
        return;
    m_columns[static_cast<size_t>(column)].width = width;
    int x = 0;
    for (Column& each : m_columns) {
        each.x = x;
        x += each.width;
    }
    Layout();
    viewport()->update();
}

CHdButton* CFastList::HeaderButton(int column) const
{
    if (column < 0 || column >= static_cast<int>(m_columns.size()))
        return nullptr;
    return m_columns[static_cast<size_t>(column)].button;
}

// Gives the same start as paintEvent computes before its 5 pixel text inset; an unknown column
// gives 0.
int CFastList::ColumnX(int column) const
{
    if (column < 0 || column >= static_cast<int>(m_columns.size()))
        return 0;
    int x = m_columns[static_cast<size_t>(column)].x;
    if (column == 0 && !m_images.empty())
        x += m_iconCell + 2;
    return x;
}

// Only the pointers are kept and nothing is repainted, so the arrays must stay alive while the
// list can paint. With the check option the state bytes must also be writable, because a click
// toggles them in place.
void CFastList::SetItemArrays(const char* const* texts, const uint8_t* states)
{
    m_texts = texts;
    m_states = states;
}

// The first image sets the cell width and height for all of them. Columns already added keep their
// width.
void CFastList::SetImageList(std::vector<QPixmap> images)
{
    m_images = std::move(images);
    m_iconCell = m_images.empty() ? 0 : m_images[0].width() + 2;
    m_iconHeight = m_images.empty() ? 0 : m_images[0].height();
}

void CFastList::Layout()
{
    // The margin comes first because it shrinks the viewport, whose height is read below.
    setViewportMargins(0, m_headerHeight, 0, 0);
    const QRect area = contentsRect();
    for (const Column& column : m_columns) {
        if (column.button != nullptr)
            column.button->setGeometry(area.left() + column.x, area.top(), column.width, m_headerHeight);
    }
    // Counts whole rows only: 100 pixels with 17 pixel rows give 5. The cut-off sixth row is still
    // painted and invalidated.
    m_rowsPerPage = std::max(0, viewport()->height() / m_rowHeight);
    UpdateScrollRange();
}

// The highest top row is the one that puts the last row at the foot of a full page: 1000 rows at
// 20 per page give 980, and a list that fits gives 0.
void CFastList::UpdateScrollRange()
{
    const int maximum = m_count > m_rowsPerPage ? m_count - m_rowsPerPage : 0;
    // Changes to the range or value come back through scrollContentsBy; while this flag is set it
    // records the top row but scrolls no pixels.
    m_settingScroll = true;
    verticalScrollBar()->setRange(0, maximum);
    verticalScrollBar()->setPageStep(std::max(1, m_rowsPerPage));
    verticalScrollBar()->setSingleStep(1);
    if (m_top > maximum)
        m_top = maximum;
    verticalScrollBar()->setValue(m_top);
    m_settingScroll = false;
}

void CFastList::SetItemCount(int n)
{
    m_count = std::max(0, n);
    m_selection.Create(m_count);
    // A row number from the old list means nothing in the new one.
    m_anchor = -1;
    m_top = 0;
    UpdateScrollRange();
}

int CFastList::GetNextSelected(int after) const { return m_selection.NextSet(after); }

void CFastList::RepaintRows() { viewport()->update(); }

// Repaints as little as it can: one old row is invalidated alone, several cause a full repaint. A
// row out of range just clears the selection and leaves the anchor. No Notify is sent from here;
// the mouse handlers do that.
void CFastList::SelectRow(int row)
{
    const int selected = m_selection.CountSet(0, -1);
    if (selected > 1) {
        m_selection.ClearAll();
        RepaintRows();
    } else if (selected == 1) {
        const int only = m_selection.NextSet(-1);
        m_selection.Clear(only);
        InvalidateRow(only);
    }
    if (row >= 0 && row < m_count) {
        m_selection.Set(row);
        m_anchor = row;
        InvalidateRow(row);
    }
}

void CFastList::ClearSelection()
{
    if (m_selection.CountSet(0, -1) == 1) {
        const int only = m_selection.NextSet(-1);
        m_selection.Clear(only);
        InvalidateRow(only);
    } else {
        m_selection.ClearAll();
        RepaintRows();
    }
    m_anchor = -1;
}

void CFastList::Invalidate() { viewport()->update(); }

void CFastList::InvalidateRow(int row)
{
    // The extra row lets the cut-off one at the bottom through: with top row 10 and 5 rows per
    // page, rows 10 to 15 are repainted.
    if (row < m_top || row >= m_top + m_rowsPerPage + 1)
        return;
    viewport()->update(0, RowY(row), viewport()->width(), m_rowHeight);
}

void CFastList::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QRect update = event->rect();
    const int width = viewport()->width();
    const QFontMetrics metrics(font());
    if (m_keepTexts)
        m_paintedTexts.clear();
    const int firstSlot = std::max(0, update.top() / m_rowHeight);
    // Slots count from 0, so slot m_rowsPerPage is the partly visible row below the last whole
    // one.
    const int lastSlot = std::min(m_rowsPerPage, update.bottom() / m_rowHeight);
    char part[kMaxPartChars + 4];
    for (int slot = firstSlot; slot <= lastSlot; ++slot) {
        const int row = m_top + slot;
        if (row >= m_count)
            break;
        const int y = slot * m_rowHeight;
        painter.fillRect(0, y, width, m_rowHeight - 1, Qt::white);
        const uint8_t state = m_states != nullptr ? m_states[row] : 0;
        if (!m_images.empty() && m_states != nullptr) {
            // With check boxes, state 0 picks the clear image. Otherwise state 0 gives -1 and no
            // icon; a number past the list also draws none.
            const int image = (m_options & kFlCheckBoxes) != 0 ? state : state - 1;
            if (image >= 0 && image < static_cast<int>(m_images.size()))
                painter.drawPixmap(5, y + (m_rowHeight - m_iconHeight) / 2, m_images[static_cast<size_t>(image)]);
        }
        const bool selected = m_selection.Test(row);
        if (selected) {
            // The highlight begins right of the icon cell, so the check or marker keeps its white
            // ground.
            const int left = m_images.empty() ? 0 : 5 + m_iconCell;
            painter.fillRect(left, y, width - left, m_rowHeight - 1, QColor(0, 0, 0xc0));
        }
        painter.setPen(selected ? Qt::white : Qt::black);
        ++m_rowsPainted;
        const char* text = m_texts != nullptr ? m_texts[row] : nullptr;
        if (text == nullptr)
            continue;
        const char* start = text;
        // Walks the TAB-separated parts in step with the columns: "a.b\t12" gives "a.b" to column
        // 0 and "12" to column 1. Missing parts leave their columns blank, and surplus parts are
        // not drawn.
        for (size_t c = 0; c < m_columns.size(); ++c) {
            const char* end = std::strchr(start, '\t');
            const int length = end != nullptr ? static_cast<int>(end - start) : static_cast<int>(std::strlen(start));
            const Column& column = m_columns[c];
            int x = column.x;
            int columnWidth = column.width;
            if (c == 0 && !m_images.empty()) {
                x += m_iconCell + 2;
                columnWidth -= m_iconCell + 2;
            }
            // The 10 pixels are the 5 pixel inset on both sides. A 214 pixel first column with a
            // 14 pixel icon cell leaves 214 - 16 - 10 = 188 for text.
            const int n =
                FitTextToWidth(metrics, columnWidth - 10, start, std::min(length, kMaxPartChars), part, sizeof part);
            // Names come from servers: drawn as plain text, never interpreted.
            const QString shown = QString::fromUtf8(part, n);
            const QRect cell(x + 5, y + 1, std::max(0, columnWidth - 10), m_rowHeight - 1);
            const int align = column.alignment == 2   ? Qt::AlignRight
                              : column.alignment == 6 ? Qt::AlignHCenter
                                                      : Qt::AlignLeft;
            painter.drawText(cell, align | Qt::AlignTop | Qt::TextSingleLine, shown);
            ++m_partsPainted;
            if (m_keepTexts)
                m_paintedTexts.push_back(QString("%1:%2:%3").arg(row).arg(c).arg(shown));
            if (end == nullptr)
                break;
            start = end + 1;
        }
    }
}

void CFastList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    Layout();
}

void CFastList::ScrollTo(int top)
{
    const int maximum = m_count > m_rowsPerPage ? m_count - m_rowsPerPage : 0;
    // Callers may pass any row, even a negative one; the clamp stops them at either end.
    top = std::clamp(top, 0, maximum);
    if (top == m_top)
        return;
    verticalScrollBar()->setValue(top);  // scrollContentsBy moves the rows
}

void CFastList::scrollContentsBy(int dx, int dy)
{
    (void)dx;
    (void)dy;
    // Reads the bar's value instead of dx and dy, so dragging the bar and ScrollTo take the same
    // path. The distance is measured from the old m_top, which is why ScrollTo must not change it
    // beforehand.
    const int top = verticalScrollBar()->value();
    const int d = top - m_top;
    m_top = top;
    if (m_settingScroll || d == 0)
        return;
    // A jump of a page or more leaves no whole row to reuse. A shorter one shifts the pixels and
    // Qt repaints the uncovered strip: from row 10 to 13 with 17 pixel rows moves them up by 51.
    if (std::abs(d) >= m_rowsPerPage)
        viewport()->update();
    else
        viewport()->scroll(0, -d * m_rowHeight);
}

// Gives -1 above the rows and below the last one. With 17 pixel rows and top row 10, y = 40 is row
// 2 + 10 = 12.
int CFastList::RowAt(int y) const
{
    if (y < 0)
        return -1;
    const int row = y / m_rowHeight + m_top;
    return row < m_count ? row : -1;
}

void CFastList::mousePressEvent(QMouseEvent* event)
{
    ResetIdleTime();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    const int row = RowAt(at.y());
    if (row < 0)
        return;
    // A click on the check cell returns early, leaving selection, anchor and focus as they were.
    if ((m_options & kFlCheckBoxes) != 0 && m_states != nullptr && at.x() < 5 + m_iconCell) {
        uint8_t* state = const_cast<uint8_t*>(m_states) + row;
        *state = *state != 0 ? 0 : 1;
        InvalidateRow(row);
        emit Notify(*state != 0 ? kFlStateSet : kFlStateCleared, row);
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Ctrl adds the row without ever removing it and does not move the anchor. It is tested first,
    // so Ctrl with Shift acts as Ctrl alone.
    if ((modifiers & Qt::ControlModifier) != 0) {
        m_selection.Set(row);
        InvalidateRow(row);
    } else if ((modifiers & Qt::ShiftModifier) == 0) {
        SelectRow(row);
    } else if (m_anchor < 0) {
        m_anchor = row;
        m_selection.Set(row);
        InvalidateRow(row);
    } else {
        // The anchor stays, so a further Shift click spans from the same row again.
        m_selection.ClearAll();
        m_selection.SetRange(m_anchor, row);
        RepaintRows();
    }
    setFocus(Qt::MouseFocusReason);
    emit Notify(kFlSelectionChanged, 0);
}

void CFastList::mouseDoubleClickEvent(QMouseEvent* event)
{
    ResetIdleTime();
    if (event->button() != Qt::LeftButton)
        return;
    const int row = RowAt(event->position().toPoint().y());
    if (row < 0)
        return;
    // The first click of the pair has already gone through mousePressEvent and sent its own
    // notice. Modifier keys play no part here.
    SelectRow(row);
    emit Notify(kFlDoubleClick, row);
}

// Moves the view only; selection and anchor stay.
void CFastList::HandleKey(int key)
{
    ResetIdleTime();
    switch (key) {
    case Qt::Key_PageUp: ScrollTo(m_top - m_rowsPerPage); break;
    case Qt::Key_PageDown: ScrollTo(m_top + m_rowsPerPage); break;
    case Qt::Key_Up: ScrollTo(m_top - 1); break;
    case Qt::Key_Down: ScrollTo(m_top + 1); break;
    default: break;
    }
}

void CFastList::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Up || key == Qt::Key_Down) {
        HandleKey(key);
        event->accept();
        return;
    }
    // Swallowed, so the base class never sees these two keys.
    if (key == Qt::Key_Home || key == Qt::Key_End) {
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void CFastList::WheelBy(int angleDelta)
{
    // One wheel notch is 120 units. The division drops the remainder, so 240 gives 2 steps and 60
    // gives none.
    const int steps = angleDelta / 120;
    if (steps == 0)
        return;
    const int lines = QApplication::wheelScrollLines();
    // A system asking for page scrolling reports more lines than a page holds.
    const int perStep = lines >= m_rowsPerPage || lines <= 0 ? m_rowsPerPage : lines;
    // A positive delta scrolls towards the first row: one step of 3 lines takes top row 50 to 47.
    ScrollTo(m_top - steps * perStep);
}

void CFastList::wheelEvent(QWheelEvent* event)
{
    WheelBy(event->angleDelta().y());
    event->accept();
}
