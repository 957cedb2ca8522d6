/*
 * Paints the rows of a flat tree view itself, so that the highlight can cover the label, the
 * columns or the whole width. drawRow calls the delegate once for each visible column and then
 * fills what is left to the right. The delegate asks the list for HighlightRect, which rests on
 * LabelRect and StateImageWidth; the focus frame and the focus repaint use the same rectangle. The
 * delegate's own placing of images must therefore agree with those methods.
 */
#include "ui/core/CReptList.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QStyledItemDelegate>

// Draws one cell of a report list row: highlight, state image, small image
// and text of the first column; aligned, elided texts of the others.
class CReptListDelegate : public QStyledItemDelegate
{
public:
    // The list is also the Qt parent, so it deletes the delegate and m_list stays valid for the
    // delegate's life.
    explicit CReptListDelegate(CReptList* list) : QStyledItemDelegate(list), m_list(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        const QPalette& palette = option.palette;
        const bool highlighted = (option.state & QStyle::State_Selected) != 0;
        const int margin = m_list->Margin();
        const QRect cell = option.rect;
        painter->setClipRect(cell);
        painter->fillRect(cell, palette.color(QPalette::Base));
        // The highlight spans the row; each cell paints only its own slice of it.
        const QRect highlight = m_list->HighlightRect(index).intersected(cell);
        // In mode 0 the highlight covers just the label, so the other columns keep the normal text
        // colour.
        const bool textHighlighted = highlighted && (index.column() == 0 || m_list->HighlightMode() != 0);
        if (highlighted && !highlight.isEmpty())
            painter->fillRect(highlight, palette.color(QPalette::Highlight));
        painter->setPen(palette.color(textHighlighted ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(option.font);
        const QString text = index.data(Qt::DisplayRole).toString();
        if (index.column() == 0) {
            int left = cell.left();
            // The state image at the top-left corner shifts the label.
            const int state = index.data(CReptList::kStateImageRole).toInt();
            const QList<QPixmap>* images = m_list->StateImageList();
            // States count from 1: state 2 draws images[1], while 0 or a number past the list
            // draws nothing and leaves the label in place.
            if (images != nullptr && state > 0 && state <= images->size()) {
                const QPixmap& image = images->at(state - 1);
                painter->drawPixmap(left, cell.top(), image);
                left += image.width();
            }
            const QVariant decoration = index.data(Qt::DecorationRole);
            if (decoration.isValid()) {
                const QSize size = option.decorationSize;
                const QIcon icon = decoration.value<QIcon>();
                const QRect iconRect(left, cell.top() + (cell.height() - size.height()) / 2, size.width(),
                                     size.height());
                icon.paint(painter, iconRect, Qt::AlignCenter, highlighted ? QIcon::Selected : QIcon::Normal);
                left += size.width();
            }
            // Leaves half a margin on each side: a cell from 0 to 99 with margin 8 and no images
            // gives a label starting at 4 and 92 wide.
            const QRect label(left + margin / 2, cell.top(), cell.right() - left - margin + 1, cell.height());
            painter->drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              option.fontMetrics.elidedText(text, Qt::ElideRight, label.width()));
        } else if (!text.isEmpty()) {
            const QRect inner = cell.adjusted(margin, 0, -margin, 0);
            const QVariant alignment = index.data(Qt::TextAlignmentRole);
            // Only the horizontal part of the model's alignment is used; the text is always
            // centred vertically.
            const Qt::Alignment horizontal =
                alignment.isValid() ? (Qt::Alignment(alignment.toInt()) & Qt::AlignHorizontal_Mask) : Qt::AlignLeft;
            painter->drawText(inner, horizontal | Qt::AlignVCenter | Qt::TextSingleLine,
                              option.fontMetrics.elidedText(text, Qt::ElideRight, inner.width()));
        }
        painter->restore();
    }

private:
    CReptList* m_list;
};

CReptList::CReptList(QWidget* parent) : QTreeView(parent)
{
    setItemDelegate(new CReptListDelegate(this));
    setRootIsDecorated(false);
    // Lets the view measure one row and take its height for all, which keeps long lists quick.
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    header()->setStretchLastSection(false);
    header()->setMinimumSectionSize(kMinColumnWidth);
}

// Keeps the pointer, not a copy, so the list must outlive its use here. Null takes the state
// images away; any other kind is ignored.
void CReptList::SetStateImageList(const QList<QPixmap>* list, int kind)
{
    if (kind != kStateImageList)
        return;
    m_stateImages = list;
    viewport()->update();
}

// A mode outside 0 to 2 changes nothing, so such a call just reads the current mode.
int CReptList::SetHighlightMode(int mode)
{
    const int previous = m_mode;
    if (mode >= 0 && mode <= 2) {
        m_mode = mode;
        viewport()->update();
    }
    return previous;
}

// Twice the width of a space: a 4 pixel space gives 8.
int CReptList::Margin() const { return 2 * fontMetrics().horizontalAdvance(QLatin1Char(' ')); }

// Uses the same test as the delegate, so the computed label starts where the drawn one does.
int CReptList::StateImageWidth(const QModelIndex& index) const
{
    const int state = index.siblingAtColumn(0).data(kStateImageRole).toInt();
    if (m_stateImages == nullptr || state <= 0 || state > m_stateImages->size())
        return 0;
    return m_stateImages->at(state - 1).width();
}

// Accepts an index in any column and measures column 0 of its row. With column 0 at x 0 and 200
// wide, a 16 pixel state image and a 16 pixel icon give a label from 32, 168 wide.
QRect CReptList::LabelRect(const QModelIndex& index) const
{
    const QModelIndex first = index.siblingAtColumn(0);
    const QRect row = visualRect(first);
    int left = columnViewportPosition(0) + StateImageWidth(first);
    if (first.data(Qt::DecorationRole).isValid())
        left +=
            iconSize().isValid() ? iconSize().width() : style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    return QRect(left, row.top(), columnViewportPosition(0) + columnWidth(0) - left, row.height());
}

QRect CReptList::HighlightRect(const QModelIndex& index) const
{
    const QRect label = LabelRect(index);
    int right = label.right();
    switch (m_mode) {
    case 0: {
        const QString text = index.siblingAtColumn(0).data(Qt::DisplayRole).toString();
        // The text plus half a margin on both sides, cut at the column's edge: 60 pixels of text
        // with margin 8 make 68. The -1 is there because QRect's right edge is inclusive.
        right = std::min(label.right(), label.left() + fontMetrics().horizontalAdvance(text) + Margin() - 1);
        break;
    }
    case 1: {
        // Looks up the column shown last, which differs from the highest number once columns have
        // been moved.
        const int last = header()->logicalIndex(header()->count() - 1);
        right = columnViewportPosition(last) + columnWidth(last) - 1;
        break;
    }
    default: right = viewport()->width() - 1; break;
    }
    return QRect(QPoint(label.left(), label.top()), QPoint(right, label.bottom()));
}

void CReptList::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Column 0 decides for the whole row, so its cells cannot differ in highlight.
    const bool selected = selectionModel() != nullptr && selectionModel()->isSelected(index.siblingAtColumn(0));
    QHeaderView* head = header();
    int end = 0;
    for (int visual = 0; visual < head->count(); ++visual) {
        const int logical = head->logicalIndex(visual);
        if (head->isSectionHidden(logical))
            continue;
        QStyleOptionViewItem cell = option;
        cell.rect =
            QRect(columnViewportPosition(logical), option.rect.top(), columnWidth(logical), option.rect.height());
        // Set or cleared explicitly in each copy, whatever state the view passed in.
        cell.state = selected ? (cell.state | QStyle::State_Selected) : (cell.state & ~QStyle::State_Selected);
        itemDelegateForIndex(index)->paint(painter, cell, index.siblingAtColumn(logical));
        // One past the rightmost painted pixel, where the remaining strip begins.
        end = std::max(end, cell.rect.right() + 1);
    }
    // Right of the last column: the window colour, or the highlight in mode 2.
    const QRect rest(end, option.rect.top(), viewport()->width() - end, option.rect.height());
    if (rest.width() > 0)
        painter->fillRect(rest, option.palette.color(selected && m_mode == 2 ? QPalette::Highlight : QPalette::Base));
    // Compares row numbers only, which suits a list whose items have no children.
    if (hasFocus() && currentIndex().isValid() && currentIndex().row() == index.row()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = HighlightRect(index);
        focus.backgroundColor = option.palette.color(selected ? QPalette::Highlight : QPalette::Base);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, this);
    }
}

void CReptList::RedrawFocusedAndSelected()
{
    // The focus rectangle comes and goes; the selection keeps its highlight.
    if (currentIndex().isValid())
        viewport()->update(HighlightRect(currentIndex()).adjusted(-1, -1, 1, 1));
}

void CReptList::focusInEvent(QFocusEvent* event)
{
    // The base class goes first because it may choose a current item on gaining focus, and that
    // item's rectangle is the one to repaint.
    QTreeView::focusInEvent(event);
    RedrawFocusedAndSelected();
}

void CReptList::focusOutEvent(QFocusEvent* event)
{
    QTreeView::focusOutEvent(event);
    RedrawFocusedAndSelected();
}
