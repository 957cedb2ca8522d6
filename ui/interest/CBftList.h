#pragma once
// "File Type Filters": the file-type filters of the search screens, one row
// a filter in list order, a built-in one marked "* ". The user creates,
// changes, copies and deletes filters and puts the built-in ones back; the
// filter of type 1 is never changed or deleted here.
//
// Closing ends the dialog with kBftListChanged when filters were added,
// removed, renamed or reset, else kBftSaved when something was changed, else
// 0; a search screen refills its combo box on the first and selects its
// filter again on either. "bft.dat" is written when the dialog goes away with
// something changed.
#include <QDialog>

struct BftFilter;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

inline constexpr int kBftSaved = 1;
inline constexpr int kBftListChanged = 2;

class CBftList : public QDialog
{
    Q_OBJECT
public:
    explicit CBftList(QWidget* parent = nullptr);
    // Writes "bft.dat" when something changed.
    ~CBftList() override;

    // "Finished" and the close box.
    void reject() override;
    void accept() override;
    // What closing gives: kBftListChanged, kBftSaved or 0.
    int Outcome() const;

    void OnCreate();
    void OnModify();
    void OnDelete();
    void OnCopy();
    void OnDefaults();

    QTreeWidget* List() const { return m_list; }
    QPushButton* CreateButton() const { return m_create; }
    QPushButton* ModifyButton() const { return m_modify; }
    QPushButton* DeleteButton() const { return m_delete; }
    QPushButton* CopyButton() const { return m_copy; }
    QPushButton* DefaultsButton() const { return m_defaults; }
    QPushButton* FinishedButton() const { return m_finished; }
    // The filter of the selected row, or null.
    BftFilter* SelectedFilter() const;
    // The filter a row carries.
    static BftFilter* FilterOf(const QTreeWidgetItem* item);

private:
    void Fill();
    void InsertRow(BftFilter* filter, int position);
    void UpdateButtons();
    // Runs the edit dialog on filter; true on OK.
    bool Edit(BftFilter& filter);
    // Edits a new filter of the user's; kept (and listed) when OK leaves it a name.
    void AddNew(BftFilter* filter);
    // The filter of type 1 is refused with a box: true when filter is it.
    bool RefuseAllTypes(const BftFilter* filter);

    QTreeWidget* m_list;      // 1842
    QPushButton* m_create;    // 1843
    QPushButton* m_modify;    // 1844
    QPushButton* m_delete;    // 1845
    QPushButton* m_copy;      // 1846
    QPushButton* m_defaults;  // 1847
    QPushButton* m_finished;  // 1
    bool m_saveNeeded = false;
    bool m_listChanged = false;
};
