#pragma once
// The controls both newsgroup pickers share (the interest group's
// "Newsgroups to scan" page and the newsgroup-set dialog): the category tree,
// the filter box with its pause, the fast list of newsgroups with their
// message counts and the selection marker, and the 10 ms timer that ends the
// filter's pause. The owner lays the controls out, builds each refill's query
// and acts on the rows; the picker fills the rows and tells the owner when a
// refill is due.
#include <QObject>
#include <QPixmap>
#include <QTimer>
#include <unordered_map>
#include <vector>

#include "newsgroups/NgSelection.h"

class CFastList;
class CTimeEdit;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
struct NgCategory;

class NgPicker : public QObject
{
    Q_OBJECT
public:
    // The controls are made as children of owner, named by the ids given
    // (the list is "100").
    NgPicker(QWidget* owner, const char* treeId, const char* filterId);
    ~NgPicker() override;

    // Reads the categories when none are loaded (a notice shows meanwhile),
    // fills the tree with the shown ones, takes the table's newsgroups into
    // the rows and chooses first: "Selected newsgroups" when selectedFirst,
    // else "All newsgroups". Emits nothing.
    void Open(bool selectedFirst);
    // Lists query's rows (its category and filter are the picker's) and
    // repaints the list; the row count.
    int Fill(NgPickQuery query);
    // One tick of the timer: true (and RefillWanted) exactly when the
    // filter box's pause ended.
    bool OnTick();
    // Shows node as the current category: selects it in the tree, empties
    // the filter box, emits CategoryChanged and RefillWanted. Nothing when it
    // is the current one.
    void ChooseCategory(const NgCategory* node);

    const NgCategory* Category() const { return m_category; }
    QString CategoryName() const;
    NgSelection& Rows() { return m_rows; }
    const NgSelection& Rows() const { return m_rows; }
    // The highlighted rows, in row order.
    std::vector<int> HighlightedRows() const;

    CFastList* List() const { return m_list; }
    CTimeEdit* FilterBox() const { return m_filter; }
    QTreeWidget* CategoryTree() const { return m_tree; }
    QTimer* Timer() { return &m_timer; }

    // The selection marker: 12 pixels wide, drawn in code.
    static QPixmap SelectionMarker();

signals:
    // The list's rows should be filled again.
    void RefillWanted();
    // The user chose another category (the filter box is empty now).
    void CategoryChanged();
    // The highlight changed: whether any row is highlighted.
    void HighlightChanged(bool any);
    // A double click or Enter on row.
    void RowActivated(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AddCategoryItems(NgCategory* first, QTreeWidgetItem* parent);
    void OnListNotify(int code, int row);

    QWidget* m_owner;
    NgSelection m_rows;
    const NgCategory* m_category = nullptr;
    // The tree item of each shown category (kept here rather than in the
    // category, so no other window meets an item of this one after it closed).
    std::unordered_map<const NgCategory*, QTreeWidgetItem*> m_items;
    QTimer m_timer;
    CFastList* m_list = nullptr;
    CTimeEdit* m_filter = nullptr;
    QTreeWidget* m_tree = nullptr;
};
