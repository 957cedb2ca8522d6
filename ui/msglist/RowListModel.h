#pragma once
// The table model of a row list: its rows are the list's shown rows, its
// columns the list's columns. Nothing is kept per row: data() finds the row at
// a shown index in the row store (walking from the top row) and reads its
// text on demand. The row count is the shown count the window thread last saw;
// the list brings it up to date whenever it updates its scroll bars.
#include <QAbstractTableModel>
#include <QString>
#include <vector>

class RowStore;

class RowListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    RowListModel(RowStore& store, QObject* parent);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // Qt::DisplayRole: the column's text; Qt::UserRole: the row's item data.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The row of the store at a shown index, -1 when none.
    int RowAt(int shownIndex) const;
    // Window thread: takes over the store's shown count, reporting the rows
    // added or removed at the end.
    void SyncRowCount();
    void AppendColumn(const QString& title);
    void SetColumnTitle(int column, const QString& title);

private:
    RowStore& m_store;
    int m_rows = 0;
    std::vector<QString> m_titles;
};
