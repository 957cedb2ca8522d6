/*
 * Shows groups in a report list and runs the subclass's action on the row clicked. Fill loads the
 * rows, which the table model reads through a pointer; with the timer on, Tick either fills again
 * or announces just the count cells that changed. Replacing the rows has to happen between the
 * model's BeginReset and EndReset, or the view would keep indexes into rows that are gone. Column
 * widths are read from the registry during construction and written back on a close event.
 */
#include "ui/interest/GroupSelectionList.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "core/Registry.h"
#include "ui/base/MessageBox.h"
#include "ui/core/CReptList.h"

// The rows as the report list shows them: the name, the counts and the state
// image of an enabled group. Texts are data, never markup.
class GroupListModel : public QAbstractTableModel
{
public:
    // Borrows the dialog's vector instead of copying it, so a change to the rows reaches the view
    // only once it is announced through the methods below.
    GroupListModel(const std::vector<GroupListRow>* rows, int columns, QObject* parent)
        : QAbstractTableModel(parent), m_rows(rows), m_columns(columns)
    {}
    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_rows->size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : m_columns; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= static_cast<int>(m_rows->size()))
            return {};
        const GroupListRow& row = (*m_rows)[static_cast<size_t>(index.row())];
        if (role == Qt::DisplayRole)
            return DisplayString(index.column() == 0 ? row.text.c_str() : row.counts.c_str());
        if (role == CReptList::kStateImageRole && index.column() == 0)
            return row.enabled ? 1 : 0;
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        return section == 0 ? QStringLiteral("Interest Group") : QStringLiteral("Unread messages");
    }
    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
    void RowChanged(int row) { emit dataChanged(index(row, 1), index(row, 1)); }

private:
    const std::vector<GroupListRow>* m_rows;
    int m_columns;
};

namespace {

// A stored width above this is damage: the default width of a wide screen.
constexpr int kMaxColumnWidth = 4000;

// The state image of an enabled group: a check mark drawn in code.
QPixmap EnabledImage(int size)
{
    // The points are fractions of the size, so the mark scales with the font. At size 20 it runs
    // from (4, 11) through (8.4, 15.6) to (16.4, 5) with a pen about 4.3 wide.
    QPixmap image(size, size);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 128, 0), size / 6.0 + 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF(
        {QPointF(size * 0.2, size * 0.55), QPointF(size * 0.42, size * 0.78), QPointF(size * 0.82, size * 0.25)}));
    return image;
}

}  // namespace

GroupSelectionList::GroupSelectionList(const Look& look, QWidget* parent) : QDialog(parent), m_look(look)
{
    if (m_look.clearsEditedGroup)
        m_edited.emplace(nullptr);
    setWindowTitle(QString::fromLatin1(m_look.caption));
    // Large system fonts: text metrics over 17 pixels high.
    m_largeFonts = QFontMetrics(QApplication::font()).height() > 17;

    // The normal-font widths alone decide the number of columns, even when the large-font widths
    // are the ones applied.
    const int columns = m_look.widths[1] > 0 ? 2 : 1;
    m_model = new GroupListModel(&m_rows, columns, this);
    m_list = new CReptList(this);
    m_list->setObjectName(QStringLiteral("1009"));
    m_list->setModel(m_model);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setMinimumSize(m_largeFonts ? m_look.largeListSize : m_look.listSize);
    m_stateImages.append(EnabledImage(m_list->fontMetrics().height()));
    m_list->SetStateImageList(&m_stateImages, CReptList::kStateImageList);
    ApplyWidths();

    auto* layout = new QVBoxLayout(this);
    const int margin = m_largeFonts ? 40 : 20;
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->addWidget(m_list);

    connect(m_list, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            ClickRow(index.row());
    });
    // The first filling records the list version, so it comes before the timer starts and the
    // first tick has something to compare with.
    Fill();
    if (m_look.timer) {
        m_timer.setInterval(1000);
        connect(&m_timer, &QTimer::timeout, this, &GroupSelectionList::Tick);
        m_timer.start();
    }
}

GroupSelectionList::~GroupSelectionList()
{
    m_timer.stop();
    // The rows let go of their groups before the group under edit is put back.
    m_model->BeginReset();
    // Members are destroyed in reverse order of declaration, which would end m_edited before
    // m_rows; clearing here turns that order round.
    m_rows.clear();
    m_model->EndReset();
}

void GroupSelectionList::ApplyWidths()
{
    const int* defaults = m_largeFonts ? m_look.largeWidths : m_look.widths;
    int widths[2] = {defaults[0], defaults[1]};
    char text[64] = {};
    // Both numbers must parse. With "300 x" sscanf has already put 300 into the first width when
    // it fails on the second, so both defaults are restored. With no stored value the defaults
    // stand.
    if (m_look.widthsValue != nullptr && GetRegString(m_look.widthsValue, text, sizeof text) &&
        std::sscanf(text, "%d %d", &widths[0], &widths[1]) != 2) {
        widths[0] = defaults[0];
        widths[1] = defaults[1];
    }
    // A stored 9000 becomes 4000, and zero or a negative width is raised to the list's minimum.
    for (int& width : widths)
        width = std::clamp(width, CReptList::kMinColumnWidth, kMaxColumnWidth);
    m_list->setColumnWidth(0, widths[0]);
    if (m_model->columnCount(QModelIndex()) > 1)
        m_list->setColumnWidth(1, widths[1]);
}

void GroupSelectionList::Fill()
{
    // Read before the rows, so a group added during the filling is not already counted in the
    // recorded version.
    m_version = GroupListVersion();
    m_model->BeginReset();
    FillGroupListCtrl(&m_rows, m_look.switches);
    m_model->EndReset();
    m_cellsWritten = 0;
}

void GroupSelectionList::Tick()
{
    // A refill brings fresh counts too, so the per-cell update is skipped on that tick.
    if (GroupListNeedsRefill(m_rows, &m_version)) {
        Fill();
        return;
    }
    if (!m_look.switches.counts)
        return;
    UpdateGroupListCounts(&m_rows, &m_changed);
    for (int row : m_changed)
        m_model->RowChanged(row);
    m_cellsWritten += static_cast<int>(m_changed.size());
}

void GroupSelectionList::ClickRow(int row)
{
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return;
    // The row's reference keeps the group while its action runs.
    IgRef group = IgRef::Hold(m_rows[static_cast<size_t>(row)].group.get());
    // A removed group stays in its row until the next refill. Clicking it runs no action but still
    // clears the selection.
    if (!igIsRemoved(group.get()))
        OnGroupClicked(group.get());
    // The dialog may have been filled again meanwhile: clear whatever is selected.
    m_list->clearSelection();
    // Clearing the selection leaves the current index where it was, so that is reset separately.
    m_list->setCurrentIndex(QModelIndex());
}

void GroupSelectionList::SetEditedGroup(igclass* group)
{
    // The old hold ends before the new one begins, so the holds of successive clicks do not stack.
    m_edited.reset();
    m_edited.emplace(group);
}

void GroupSelectionList::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_list->setFocus();
}

void GroupSelectionList::closeEvent(QCloseEvent* event)
{
    if (m_look.widthsValue != nullptr) {
        char text[64];
        // Two numbers are written even for a one-column list, because ApplyWidths accepts nothing
        // less.
        std::snprintf(text, sizeof text, "%d %d ", m_list->columnWidth(0), m_list->columnWidth(1));
        WriteRegString(m_look.widthsValue, text);
    }
    QDialog::closeEvent(event);
}
