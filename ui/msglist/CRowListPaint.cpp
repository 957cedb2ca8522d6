// Layout, painting, the header and scrolling of the row list.
#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cstring>

#include "core/NumberFormat.h"
#include "core/SubjectMatch.h"
#include "ui/base/WindowServices.h"
#include "ui/msglist/CRowList.h"
#include "ui/msglist/RowListModel.h"

namespace {

constexpr int kIconStart = 5;        // the first icon cell starts this far from the left
constexpr int kIconGap = 4;          // each icon cell is its image's width plus this
constexpr int kTextMargin = 5;       // text stands this far inside its column
constexpr int kMaxColumnText = 499;  // characters of one column drawn
constexpr int kMaxIndentBlanks = 50;
const QColor kFocusFrame(245, 219, 149);

// Blanks in front of the first column in tree mode: 3 for each of the first
// three levels, 2 for each of the next three, none added deeper.
int TreeIndent(int level)
{
    // Level 2 gives 6 blanks, level 5 gives 9 + 4 = 13, and level 6 and deeper stay at 15.
    if (level <= 0)
        return 0;
    if (level <= 3)
        return level * 3;
    return 9 + std::min(level - 3, 3) * 2;
}

}  // namespace

// List 0 holds the tree glyphs and is drawn in tree mode only. Layout, painting and HitTest() all
// start from this value, which keeps their icon cells in step.
int CRowList::FirstDrawnList() const { return m_store->GetTreeMode() ? 0 : 1; }

// Gives the left edge in content pixels, before the horizontal offset. In tree mode with 16 pixel
// images, list 2 starts at 5 + 20 + 20 = 45.
int CRowList::IconLeft(int list) const
{
    int x = kIconStart;
    for (int drawn = FirstDrawnList(); drawn < list && drawn < static_cast<int>(m_imageLists.size()); ++drawn)
        x += m_imageLists[static_cast<size_t>(drawn)].images.Width() + kIconGap;
    return x;
}

int CRowList::IconAreaWidth() const
{
    int width = 0;
    for (int list = FirstDrawnList(); list < static_cast<int>(m_imageLists.size()); ++list)
        width += m_imageLists[static_cast<size_t>(list)].images.Width() + kIconGap;
    // Without icons the area is 0, not kIconStart, so the first column then has its full width for
    // text. Three drawn lists of 16 pixel images give 3 * 20 + 5 = 65.
    return width == 0 ? 0 : width + kIconStart;
}

int CRowList::HeaderHeight() const
{
    // A hidden header counts as 0, so LayoutHeader() reserves no strip for it.
    return m_header != nullptr && m_header->isVisible() ? m_header->sizeHint().height() : 0;
}

// In viewport pixels and without the horizontal offset, since a line fills the visible width
// however far it is scrolled.
QRect CRowList::LineRect(int line) const { return QRect(0, line * m_rowHeight, viewport()->width(), m_rowHeight); }

// In viewport pixels too, but with the offset taken off, as columns move sideways; one scrolled
// out to the left gets a negative x. The column is not checked here, so callers must pass a valid
// one.
QRect CRowList::ColumnRect(int line, int column) const
{
    const Column& entry = m_columns[static_cast<size_t>(column)];
    const int left = column == 0 ? 0 : entry.left;
    return QRect(left - m_horzOffset, line * m_rowHeight, entry.left + entry.width - left, m_rowHeight);
}

// Must run after a column width changes, because painting, indexAt() and the horizontal range read
// these values. Widths 100, 60 and 80 give left edges 0, 100 and 160 and a total of 240.
void CRowList::RecomputeColumns()
{
    int left = 0;
    for (Column& column : m_columns) {
        column.left = left;
        left += column.width;
    }
    m_totalWidth = left;
}

void CRowList::LayoutRows()
{
    int imageHeight = 0;
    for (int list = FirstDrawnList(); list < static_cast<int>(m_imageLists.size()); ++list)
        imageHeight = std::max(imageHeight, m_imageLists[static_cast<size_t>(list)].images.Height());
    // The taller of text and images counts: text 15, images 16 and spacing 2 give rows of 18.
    m_rowHeight = std::max(m_textHeight, imageHeight) + m_rowSpacing;
    // Only full lines count, so 400 pixels at 18 a row make a page of 22. The outer max keeps a
    // page at 1 or more in a very low window, so paging still moves.
    m_rowsPerPage = std::max(1, viewport()->height() / std::max(1, m_rowHeight));
    m_store->SetPageRows(m_rowsPerPage);
    verticalScrollBar()->setPageStep(m_rowsPerPage);
}

void CRowList::LayoutHeader()
{
    const int height = HeaderHeight();
    setViewportMargins(0, height, 0, 0);
    // Read after the margins are set, since they move the viewport down; the header then takes the
    // strip freed above it.
    const QRect area = viewport()->geometry();
    m_header->setGeometry(area.left(), area.top() - height, area.width(), height);
    // Keeps the header sections above their columns when the rows are scrolled sideways.
    m_header->setOffset(m_horzOffset);
}

void CRowList::updateGeometries()
{
    LayoutHeader();
    QAbstractItemView::updateGeometries();
}

void CRowList::resizeEvent(QResizeEvent* event)
{
    QAbstractItemView::resizeEvent(event);
    // The order counts: LayoutRows() sets m_rowsPerPage, from which SyncVertScroll() works out the
    // bar's range.
    LayoutRows();
    LayoutHeader();
    SyncVertScroll();
    SyncHorzScroll();
}

void CRowList::SyncVertScroll()
{
    // Comes before the test for the bar, so the model follows the store even in a list without
    // one.
    m_model->SyncRowCount();
    if (!m_verticalBar)
        return;
    // A change of range or value can make Qt call scrollContentsBy(). The flag makes that call
    // return at once, so the bar's update doesn't scroll the store in turn.
    m_syncingBars = true;
    QScrollBar* bar = verticalScrollBar();
    // The bar's value is the shown index of the top row: 100 shown rows with a page of 20 allow 0
    // to 80.
    bar->setRange(0, std::max(0, m_store->CountShow() - m_rowsPerPage));
    bar->setPageStep(m_rowsPerPage);
    bar->setSingleStep(1);
    bar->setValue(m_store->GetTopShownIndex());
    m_syncingBars = false;
}

void CRowList::SyncHorzScroll()
{
    if (!m_horizontalBar)
        return;
    m_syncingBars = true;
    QScrollBar* bar = horizontalScrollBar();
    const int width = viewport()->width();
    bar->setRange(0, std::max(0, m_totalWidth - width));
    bar->setPageStep(std::max(1, width));
    bar->setSingleStep(20);
    bar->setValue(m_horzOffset);
    m_syncingBars = false;
    // After the window grows or a column shrinks, the old offset may lie past the new end. This
    // runs with the flag cleared, because SetHorzOffset() raises and clears it itself.
    if (m_horzOffset > bar->maximum())
        SetHorzOffset(bar->maximum());
}

void CRowList::WindowRefresh()
{
    SyncVertScroll();
    if (m_store->CountShow() == m_rowsPerPage)
        SyncHorzScroll();
    m_store->ClampScroll();
    viewport()->update();
}

// Moves the picture by delta rows and brings the bar in line with the store's top index. Below a
// page the pixels are shifted and Qt repaints just the uncovered strip: delta 3 with rows of 18
// shifts by -54. From a page on no line can be reused, so everything is repainted.
void CRowList::ScrollRowsBy(int delta)
{
    SyncVertScroll();
    if (delta == 0)
        return;
    if (std::abs(delta) < m_rowsPerPage)
        viewport()->scroll(0, -delta * m_rowHeight);
    else
        viewport()->update();
}

void CRowList::scrollContentsBy(int dx, int dy)
{
    // dx and dy only tell which bar moved; the new position is read from the bar itself.
    if (m_syncingBars)
        return;
    if (dy != 0)
        m_store->ScrollToShownIndex(verticalScrollBar()->value());
    if (dx != 0)
        SetHorzOffset(horizontalScrollBar()->value());
}

void CRowList::SetHorzOffset(int pixels)
{
    const int limit = std::max(0, m_totalWidth - viewport()->width());
    // Callers may pass a value past either end: Left from offset 30 asks for -20 and gets 0.
    pixels = std::clamp(pixels, 0, limit);
    if (pixels == m_horzOffset)
        return;
    // Content moves against the offset: from 100 to 150 the delta is -50, which shifts the pixels
    // to the left.
    const int delta = m_horzOffset - pixels;
    m_horzOffset = pixels;
    viewport()->scroll(delta, 0);
    m_syncingBars = true;
    horizontalScrollBar()->setValue(m_horzOffset);
    m_syncingBars = false;
    LayoutHeader();
}

void CRowList::EnsureColumnVisible(int column)
{
    // Widgets may be touched only on the window thread, so a call from another one is queued to
    // it. With this as the context, Qt drops the call if the list is destroyed first. The
    // arguments are checked when the queued call runs, against the columns of that moment.
    if (!IsWindowThread()) {
        QMetaObject::invokeMethod(
            this, [this, column] { EnsureColumnVisible(column); }, Qt::QueuedConnection);
        return;
    }
    if (column < 0 || column >= GetColumnCount())
        return;
    const Column& entry = m_columns[static_cast<size_t>(column)];
    const int width = viewport()->width();
    const int right = entry.left + entry.width;
    // Scrolls by the least that shows the cut-off edge: in a viewport of 300 at offset 0, a column
    // from 250 to 350 gives offset 50. A column that sticks out on both sides is left as it is.
    if (entry.left < m_horzOffset && right <= m_horzOffset + width)
        SetHorzOffset(entry.left);
    else if (right > m_horzOffset + width && entry.left >= m_horzOffset)
        SetHorzOffset(right - width);
}

void CRowList::InvalidateCell(int row, int column)
{
    if (!IsWindowThread()) {
        QMetaObject::invokeMethod(
            this, [this, row, column] { InvalidateCell(row, column); }, Qt::QueuedConnection);
        return;
    }
    // Looked up on the window thread, right before use, as the row may have scrolled since the
    // call was queued.
    const int line = m_store->GetLineOfRow(row);
    if (line >= 0 && column >= 0 && column < GetColumnCount())
        viewport()->update(ColumnRect(line, column));
}

void CRowList::InvalidateSelected()
{
    if (!IsWindowThread()) {
        QMetaObject::invokeMethod(
            this, [this] { InvalidateSelected(); }, Qt::QueuedConnection);
        return;
    }
    // One more than a page, to take in the partly visible line.
    std::vector<int> rows(static_cast<size_t>(m_rowsPerPage + 1));
    // Held over both the row lookup and the reading of each row's info, so that the row numbers
    // still fit when they are used.
    RowStore::ItemLock lock(*m_store, "InvalidateSelected");
    const int lines = m_store->GetScreenRows(0, m_rowsPerPage + 1, rows.data());
    RowInfo info;
    for (int line = 0; line < lines; ++line)
        if (m_store->GetRowInfo(rows[static_cast<size_t>(line)], &info) && (info.display & kRowSelected))
            viewport()->update(LineRect(line));
}

void CRowList::ShowFocus()
{
    if (!IsWindowThread()) {
        QMetaObject::invokeMethod(
            this, [this] { ShowFocus(); }, Qt::QueuedConnection);
        return;
    }
    // Set before the repaints, because the fill and text colours of selected rows depend on it.
    m_hasFocus = true;
    InvalidateSelected();
    // The focus row may be unselected, and InvalidateSelected() then passes it by, but its frame
    // has to appear.
    const int line = m_store->GetLineOfRow(m_store->GetCurrentItem());
    if (line >= 0)
        viewport()->update(LineRect(line));
}

void CRowList::HideFocus()
{
    if (!IsWindowThread()) {
        QMetaObject::invokeMethod(
            this, [this] { HideFocus(); }, Qt::QueuedConnection);
        return;
    }
    // As in ShowFocus(), the flag changes first; the focus line is repainted to take its frame
    // away.
    m_hasFocus = false;
    InvalidateSelected();
    const int line = m_store->GetLineOfRow(m_store->GetCurrentItem());
    if (line >= 0)
        viewport()->update(LineRect(line));
}

// ---- Header -----------------------------------------------------------------------

void CRowList::OnHeaderTrack(int column, int width)
{
    if (column < 0 || column >= GetColumnCount())
        return;
    m_columns[static_cast<size_t>(column)].width = width;
    RecomputeColumns();
    SyncVertScroll();
    SyncHorzScroll();
    LayoutRows();
    // Columns left of the dragged one keep their place, so the repaint starts at its left edge and
    // takes in all that shifted.
    const int left = column == 0 ? 0 : m_columns[static_cast<size_t>(column)].left;
    viewport()->update(QRect(left - m_horzOffset, 0, viewport()->width(), viewport()->height()));
}

// Reads the widths back from the header into m_columns, widening sections that are too narrow, and
// then redoes the layout that depends on them.
void CRowList::OnHeaderItemChanged()
{
    int changed = -1;
    // Marks the size changes that resizeSection() causes below as made by this method.
    m_settingHeader = true;
    for (int column = 0; column < GetColumnCount(); ++column) {
        int width = m_header->sectionSize(column);
        if (width < kRowListMinColumnWidth) {
            width = kRowListMinColumnWidth;
            m_header->resizeSection(column, width);
        }
        // Compared before the stored width is overwritten. Only the leftmost change is kept, since
        // everything to its right moves with it.
        if (width != m_columns[static_cast<size_t>(column)].width && changed < 0)
            changed = column;
        m_columns[static_cast<size_t>(column)].width = width;
    }
    m_settingHeader = false;
    RecomputeColumns();
    SyncVertScroll();
    SyncHorzScroll();
    LayoutRows();
    // No change (-1) and a change in column 0 both repaint from the left edge.
    const int left = changed <= 0 ? 0 : m_columns[static_cast<size_t>(changed)].left;
    viewport()->update(QRect(left - m_horzOffset, 0, viewport()->width(), viewport()->height()));
}

void CRowList::OnHeaderItemClick(int column)
{
    EnsureColumnVisible(column);
    // The number sent along is a column here, while the mouse notifications pass a row.
    Notify(kRowNoteHeaderClick, column);
}

// The call is queued so that the header handles the release first and its section sizes are final
// when read. The event itself still goes on to the base class.
bool CRowList::eventFilter(QObject* watched, QEvent* event)
{
    // The end of a drag on the header: widths are read back and kept at least 15.
    if (watched != nullptr && watched == m_headerViewport && event->type() == QEvent::MouseButtonRelease)
        QMetaObject::invokeMethod(
            this, [this] { OnHeaderItemChanged(); }, Qt::QueuedConnection);
    return QAbstractItemView::eventFilter(watched, event);
}

// ---- Painting -------------------------------------------------------------------

void CRowList::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QRect update = event->rect();
    const int firstLine = std::max(0, update.top() / m_rowHeight);
    // A partly visible line below the last full one stays empty.
    const int lastLine = std::min(m_rowsPerPage - 1, update.bottom() / m_rowHeight);
    if (lastLine < firstLine)
        return;
    std::vector<int> rows(static_cast<size_t>(lastLine - firstLine + 1));
    int lines;
    {
        // The lock covers just the row lookup. PaintLine() locks again for each row and reads its
        // info afresh, and it draws nothing if that fails.
        RowStore::ItemLock lock(*m_store, "OnPaint");
        lines = m_store->GetScreenRows(firstLine, lastLine - firstLine + 1, rows.data());
    }
    // The lines draw only inside the area asked for: the columns they skip
    // outside it cost nothing (an animation frame repaints icon cells only).
    painter.setClipRegion(event->region());
    // lines can be smaller than the number asked for when the list ends higher up.
    for (int index = 0; index < lines; ++index)
        PaintLine(painter, firstLine + index, rows[static_cast<size_t>(index)]);
}

void CRowList::PaintLine(QPainter& painter, int line, int row)
{
    RowStore::ItemLock lock(*m_store, "PaintLine");
    RowInfo info;
    // A row marked for deletion leaves its line empty; the rows below don't move up here.
    if (!m_store->GetRowInfo(row, &info) || (info.display & kRowMarkedDelete))
        return;
    const bool ownTexts = (m_store->GetOptions() & kRowOwnerTexts) != 0;
    if (!ownTexts && info.text == nullptr)
        return;

    const int top = line * m_rowHeight;
    // Wide enough to reach the right edge of the window at the present offset, even where the
    // columns end earlier: a viewport of 500 at offset 0 with 240 pixels of columns gives 500.
    const int width = std::max(viewport()->width() + m_horzOffset, m_totalWidth);
    const int scheme = info.scheme;
    const int iconArea = IconAreaWidth();
    // The part of the line to draw, in viewport pixels: the painter's clip
    // when the caller set one, else the whole line.
    const QRect area =
        painter.hasClipping() ? painter.clipBoundingRect().toAlignedRect() & LineRect(line) : LineRect(line);
    // Saved so that clip, offset and font don't carry over to the next line. The area above has to
    // be worked out before the translate, since clipBoundingRect() answers in the painter's
    // current coordinates.
    painter.save();
    painter.setClipRect(LineRect(line), painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    // From here on x is in content pixels and y counts from the top of the line.
    painter.translate(-m_horzOffset, top);
    painter.fillRect(QRect(0, 0, width, m_rowHeight), SchemeColor(scheme, 3));

    // A closed top-level thread stands for its hidden replies, so it alone can take the summary
    // bold, the mapped icons and the totals.
    const bool collapsedRoot = (info.display & kRowHasReplies) && !(info.display & kRowExpanded) && info.level == 0;
    int style = 0;
    // Bold wins over light for the font, while the text colour below still follows the light flag.
    if ((info.flags & kRowFlagBold) || (collapsedRoot && (info.display & kRowSummaryBold)))
        style = 1;
    else if (info.flags & kRowFlagLight)
        style = 2;
    painter.setFont(m_fonts[style]);

    const bool selected = (info.display & kRowSelected) != 0;
    const bool focusRow = row == m_store->GetCurrentItem();
    if (selected) {
        int fill;
        if (!m_enabled)
            fill = 0;
        else if (m_hasFocus)
            fill = focusRow ? 1 : 2;
        else
            fill = focusRow ? 4 : 5;
        // The fill starts right of the icons, which keep the plain row background.
        painter.fillRect(QRect(iconArea, 0, width - iconArea, m_rowHeight), SchemeColor(scheme, fill));
    }

    // A disabled list draws no icons, but iconArea still counts them, so the text stays where it
    // was.
    if (m_enabled) {
        for (int list = FirstDrawnList(); list < static_cast<int>(m_imageLists.size()); ++list) {
            const RowImageList& images = m_imageLists[static_cast<size_t>(list)].images;
            // List 0 shows the tree glyph, and list n the row's state n - 1.
            int image = list == 0 ? info.glyph : info.state[list - 1];
            if (list > 0 && collapsedRoot && (info.display & kRowSummaryIcon) && !(info.flags & kRowFlagSubIcon))
                image = MapIcon(list - 1, image);
            const QImage& picture = images.Image(image);
            if (!picture.isNull())
                painter.drawImage(IconLeft(list), (m_rowHeight - images.Height()) / 2 + 1, picture);
        }
    }

    int textColor;
    const bool light = (info.flags & kRowFlagLight) != 0;
    if (!m_enabled)
        textColor = 7;
    else if (selected)
        textColor = light ? (m_hasFocus ? 8 : 9) : (m_hasFocus ? 10 : 11);
    else
        textColor = light ? 12 : 13;
    painter.setPen(SchemeColor(scheme, textColor));

    int64_t totals[2] = {0, 0};
    // SumThread() comes last, so it runs only for closed roots with totals on. If it fails, the
    // columns show their normal text.
    const bool showTotals = collapsedRoot && m_store->GetTotalsOn() && m_store->SumThread(row, totals);
    const QFontMetrics metrics(m_fonts[style]);
    const int maxCharWidth = std::max(1, metrics.maxWidth());
    const bool treeMode = m_store->GetTreeMode();
    for (int column = 0; column < GetColumnCount(); ++column) {
        const Column& entry = m_columns[static_cast<size_t>(column)];
        // Column 0 gives up its left part to the icons; if they take all of its width, its text is
        // skipped.
        const int left = column == 0 ? iconArea : entry.left;
        const int right = entry.left + entry.width;
        if (right - left <= 0)
            continue;
        // Text stays inside its cell: a cell outside the area draws nothing.
        if (right - m_horzOffset <= area.left() || left - m_horzOffset > area.right())
            continue;
        char raw[kMaxColumnText + 1];
        const char* text = raw;
        if (showTotals && entry.totalSlot >= 0 && entry.totalSlot <= 1)
            FormatInt64(totals[entry.totalSlot], raw);
        else
            m_store->GetColumnText(row, column, raw, sizeof raw);
        char formatted[40];
        // Both number formats parse the cell's text again, so a text that doesn't start with a
        // number is shown as 0.
        if (entry.format == kFormatInteger) {
            FormatInt64Commas(strtoll(text, nullptr, 10), formatted, 1, 21);
            text = formatted;
        } else if (entry.format == kFormatSize) {
            FormatSize(strtoll(text, nullptr, 10), formatted, false);
            text = formatted;
        }
        if (column == 0 && (m_store->GetOptions() & kRowSkipRe))
            text = SkipRe(text, true);
        // In tree mode the first column is indented by its level; other cells take the indent from
        // the store. The cap matches the room kept for blanks in front of the text in the buffer
        // below.
        const int blanks = std::min(kMaxIndentBlanks, column == 0 && treeMode ? TreeIndent(info.level)
                                                                              : m_store->GetItemIndent(row, column));
        char indented[kMaxIndentBlanks + kMaxColumnText + 1];
        memset(indented, ' ', static_cast<size_t>(blanks));
        snprintf(indented + blanks, sizeof indented - static_cast<size_t>(blanks), "%s", text);

        // A text that fits even in the widest characters needs no measuring.
        const int available = right - left - 2 * kTextMargin;
        int count = static_cast<int>(strlen(indented));
        while (count > 0 && indented[count - 1] == ' ')
            --count;  // trailing blanks are never drawn (a right-aligned text ends at the margin)
        QString shown;
        // count is in bytes, and UTF-8 never has more characters than bytes, so the estimate errs
        // on the wide side. With a widest character of 12 pixels, 10 bytes count as 120.
        if (count * maxCharWidth <= available) {
            shown = QString::fromUtf8(indented, count);
        } else {
            char fitted[kMaxIndentBlanks + kMaxColumnText + 4];
            const int length = FitTextToWidth(metrics, available, indented, count, fitted, sizeof fitted);
            shown = QString::fromUtf8(fitted, length);
        }
        QRect cell(left + kTextMargin, 0, right - left - 2 * kTextMargin, m_rowHeight);
        int align = Qt::AlignLeft;
        if (entry.alignment == kAlignRight)
            align = Qt::AlignRight;
        else if (entry.alignment == kAlignCentre)
            align = Qt::AlignHCenter;
        painter.drawText(cell, align | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

    // Drawn last, so that neither fill nor text covers the frame.
    if (focusRow && m_hasFocus) {
        QPen pen(kFocusFrame);
        pen.setStyle(Qt::DotLine);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // An outline drawn with a thin pen reaches one pixel past the given width and height, so
        // both are cut by 1 to stay inside the line.
        painter.drawRect(QRect(iconArea, 0, width - iconArea - 1, m_rowHeight - 1));
    }
    painter.restore();
}
