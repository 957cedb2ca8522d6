/*
 * Presents the RowStore's shown rows to Qt views as a flat table. The model keeps only a row count
 * and the column titles, while cell text and item data are read from the store on request. Views
 * learn of added or removed rows when SyncRowCount is called, so it has to follow changes in the
 * store.
 */
#include "ui/msglist/RowListModel.h"

#include "msglist/RowStore.h"

RowListModel::RowListModel(RowStore& store, QObject* parent) : QAbstractTableModel(parent), m_store(store) {}

int RowListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }

int RowListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_titles.size());
}

int RowListModel::RowAt(int shownIndex) const { return m_store.GetRowAtShownIndex(shownIndex); }

QVariant RowListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() >= columnCount())
        return {};
    // Taken before RowAt and held until the return, so the row number and the text read with it
    // belong under one lock.
    RowStore::ItemLock lock(m_store, "RowListModel");
    const int row = RowAt(index.row());
    // m_rows can lag behind the store until the next SyncRowCount, so an index the view holds
    // valid may have no row.
    if (row < 0)
        return {};
    if (role == Qt::DisplayRole) {
        char text[500];
        m_store.GetColumnText(row, index.column(), text, sizeof text);
        return QString::fromUtf8(text);
    }
    if (role == Qt::UserRole)
        return QVariant::fromValue<qulonglong>(m_store.GetItemData(row));
    return {};
}

QVariant RowListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    if (role == Qt::DisplayRole)
        return m_titles[static_cast<size_t>(section)];
    if (role == Qt::TextAlignmentRole)
        return static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

// Rows are added or removed at the end only: going from 10 to 13 inserts 10 to 12. An equal count
// sends no signal, even if contents changed. Qt needs m_rows changed between the begin and end
// calls.
void RowListModel::SyncRowCount()
{
    const int rows = m_store.CountShow();
    if (rows > m_rows) {
        beginInsertRows(QModelIndex(), m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    } else if (rows < m_rows) {
        beginRemoveRows(QModelIndex(), rows, m_rows - 1);
        m_rows = rows;
        endRemoveRows();
    }
}

void RowListModel::AppendColumn(const QString& title)
{
    const int column = columnCount();
    beginInsertColumns(QModelIndex(), column, column);
    m_titles.push_back(title);
    endInsertColumns();
}

void RowListModel::SetColumnTitle(int column, const QString& title)
{
    if (column < 0 || column >= columnCount())
        return;
    m_titles[static_cast<size_t>(column)] = title;
    emit headerDataChanged(Qt::Horizontal, column, column);
}
