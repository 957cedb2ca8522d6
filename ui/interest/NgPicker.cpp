/*
 * Runs the category tree, the filter box and the newsgroup list as one unit for an owning window.
 * Open comes first: it loads the categories, connects the rows to the newsgroup table and starts
 * the timer. A new category or the end of a filter pause emits RefillWanted, which the owner
 * answers with Fill; that completes the query with the current category and filter and hands the
 * resulting rows to the list. Highlight changes, double clicks and Enter travel back to the owner
 * as signals.
 */
#include "ui/interest/NgPicker.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "newsgroups/NgCategories.h"
#include "newsgroups/NgTable.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WaitCursor.h"
#include "ui/core/CFastList.h"
#include "ui/core/CTimeEdit.h"

namespace {

constexpr int kListId = 100;
constexpr int kTimerMs = 10;
// Counted in timer ticks: 12 ticks of 10 ms make a pause of about 120 ms.
constexpr int kFilterDelayTicks = 12;
constexpr int kMarkerWidth = 12;
constexpr int kNodeRole = Qt::UserRole + 1;

// The notice shown while the categories are read: modeless, no buttons,
// painted at once because the reading holds the window thread.
class CategoryNotice : public QDialog
{
public:
    explicit CategoryNotice(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint)
    {
        setObjectName(QStringLiteral("244"));
        setModal(false);
        auto* layout = new QVBoxLayout(this);
        auto* text = new QLabel(QStringLiteral("Setting up newsgroup categories..."), this);
        text->setTextFormat(Qt::PlainText);
        layout->addWidget(text);
        show();
        repaint();
    }

protected:
    // Escape and closing the window both end up here; doing nothing keeps the notice up until its
    // scope in Open ends.
    void reject() override {}
};

}  // namespace

NgPicker::NgPicker(QWidget* owner, const char* treeId, const char* filterId) : QObject(owner), m_owner(owner)
{
    const bool largeFonts = QFontMetrics(QApplication::font()).height() > 17;
    m_list = new CFastList(kListId, 0, largeFonts ? 18 : 15, owner);
    m_list->setObjectName(QString::number(kListId));
    m_list->SetImageList({SelectionMarker()});
    const int countWidth = largeFonts ? 120 : 100;
    const int listWidth = 400;
    m_list->setMinimumSize(listWidth + m_list->verticalScrollBar()->sizeHint().width() + 2 * m_list->frameWidth(), 240);
    // With small fonts this is 400 - 100 - 4 = 296 pixels, less the cell of the selection marker.
    m_list->AddColumn(QStringLiteral("Newsgroup"), listWidth - countWidth - 4 - m_list->IconCellWidth(), 0);
    m_list->AddColumn(QStringLiteral("# Messages"), countWidth, 2);
    m_list->installEventFilter(this);

    m_filter = new CTimeEdit(owner);
    m_filter->setObjectName(QString::fromUtf8(filterId));
    m_filter->setMaxLength(kNgPickMaxFilter);
    m_filter->SetDelay(kFilterDelayTicks);
    m_filter->SetWheelTarget(m_list);
    m_filter->SetKeyTarget(m_list);

    m_tree = new QTreeWidget(owner);
    m_tree->setObjectName(QString::fromUtf8(treeId));
    m_tree->setHeaderHidden(true);
    m_tree->setMinimumWidth(170);

    connect(m_list, &CFastList::Notify, this, &NgPicker::OnListNotify);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
        // The item is null when the tree loses its current item; the category then stays as it
        // was.
        if (item != nullptr)
            ChooseCategory(reinterpret_cast<const NgCategory*>(item->data(0, kNodeRole).value<quintptr>()));
    });
    connect(&m_timer, &QTimer::timeout, this, &NgPicker::OnTick);
}

NgPicker::~NgPicker() = default;

QPixmap NgPicker::SelectionMarker()
{
    QPixmap image(kMarkerWidth, kMarkerWidth);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x10, 0x70, 0x20), 2));
    painter.drawLine(QPointF(2, 6), QPointF(5, 9.5));
    painter.drawLine(QPointF(5, 9.5), QPointF(10, 2));
    painter.end();
    return image;
}

void NgPicker::Open(bool selectedFirst)
{
    // Categories already loaded are reused without a notice; otherwise the notice lasts exactly as
    // long as the reading.
    if (NgCategoryHead() == nullptr) {
        CategoryNotice notice(m_owner);
        NgReadCategories();
    }
    NgComputeShownCategories();
    {
        // Clearing and filling can change the current item, which would call ChooseCategory while
        // m_items is only half built.
        const QSignalBlocker quiet(m_tree);
        m_tree->clear();
        m_items.clear();
        AddCategoryItems(NgCategoryHead(), nullptr);
    }
    m_rows.Open(g_NgTable);
    m_category = nullptr;
    // Searches the top level only and runs to its end, so the last match wins; without a match the
    // category stays null.
    for (const NgCategory* node = NgCategoryHead(); node != nullptr; node = node->next)
        if (selectedFirst ? node->isSelected != 0 : node->isAll != 0)
            m_category = node;
    const auto shown = m_items.find(m_category);
    // A category that is not shown has no tree item: it still becomes the current one, but nothing
    // is selected in the tree.
    if (shown != m_items.end()) {
        const QSignalBlocker quiet(m_tree);
        m_tree->setCurrentItem(shown->second);
    }
    m_timer.start(kTimerMs);
}

void NgPicker::AddCategoryItems(NgCategory* first, QTreeWidgetItem* parent)
{
    for (NgCategory* node = first; node != nullptr; node = node->next) {
        // Skips the whole branch, since the children of a hidden node are not visited either.
        if (node->shown == 0)
            continue;
        // Category names come from a file: tree items show plain text.
        auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
        item->setText(0, DisplayString(node->name));
        // The item keeps the node's bare address, so the categories must stay in memory for as
        // long as the tree shows them.
        item->setData(0, kNodeRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(node)));
        m_items[node] = item;
        if (node->child != nullptr)
            AddCategoryItems(node->child, item);
    }
}

QString NgPicker::CategoryName() const { return DisplayString(m_category != nullptr ? m_category->name : ""); }

int NgPicker::Fill(NgPickQuery query)
{
    WaitCursor waiting;
    // The query holds only a pointer to these bytes, so they must outlive the Refill call. The
    // limit counts UTF-16 units, not bytes.
    const QByteArray filter = m_filter->text().left(kNgPickMaxFilter).toUtf8();
    query.category = m_category;
    query.filter = filter.constData();
    const int n = m_rows.Refill(query);
    // The arrays go in before the count, or the list would briefly pair the new count with the old
    // arrays.
    m_list->SetItemArrays(m_rows.Texts(), m_rows.States());
    m_list->SetItemCount(n);
    m_list->Invalidate();
    emit HighlightChanged(false);
    return n;
}

bool NgPicker::OnTick()
{
    if (!m_filter->Tick())
        return false;
    emit RefillWanted();
    return true;
}

void NgPicker::ChooseCategory(const NgCategory* node)
{
    if (node == nullptr || node == m_category)
        return;
    m_category = node;
    const auto shown = m_items.find(node);
    // After a click the tree is already on this item. Only a call from elsewhere has to move it,
    // with signals blocked so that it does not come back here.
    if (shown != m_items.end() && m_tree->currentItem() != shown->second) {
        const QSignalBlocker quiet(m_tree);
        m_tree->setCurrentItem(shown->second);
    }
    // Emptied before the signals, so a Fill run in answer to them does not apply the old filter to
    // the new category.
    m_filter->clear();
    emit CategoryChanged();
    emit RefillWanted();
    m_filter->setFocus();
}

std::vector<int> NgPicker::HighlightedRows() const
{
    std::vector<int> rows;
    // Starting from -1 finds the first highlighted row. The walk ends at a row outside m_rows, so
    // each row returned is a valid index into it.
    for (int row = m_list->GetNextSelected(-1); row >= 0 && row < m_rows.Count(); row = m_list->GetNextSelected(row))
        rows.push_back(row);
    return rows;
}

void NgPicker::OnListNotify(int code, int row)
{
    if (code == kFlSelectionChanged)
        emit HighlightChanged(m_list->GetNextSelected(-1) >= 0);
    else if (code == kFlDoubleClick && row >= 0 && row < m_rows.Count())
        emit RowActivated(row);
}

bool NgPicker::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // The anchor row takes precedence over the first highlighted one. Enter is consumed
            // even when neither exists, so it does not go on to press a dialog's default button.
            const int row = m_list->Anchor() >= 0 ? m_list->Anchor() : m_list->GetNextSelected(-1);
            if (row >= 0 && row < m_rows.Count())
                emit RowActivated(row);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
