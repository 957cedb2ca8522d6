#pragma once
// What the settings pages of the blocked-sender and duplicate databases share:
// a row list of one database's rows, filled by a worker, buttons to delete the
// selected rows or empty the database, and the column widths kept in the
// registry.
//
// The fill reads the database in chunks ordered by Key, releasing the
// database's lock between chunks, so the downloads' checks go on while a long
// list loads; then it sorts the rows by their first column ignoring case and
// hands them to the list in batches. Each row carries its database Key as item
// data: deleting a row deletes exactly that row, whatever its texts hold.
// Texts from the database are shown as they are, tabs turned into blanks so a
// name cannot spill into the next column.
//
// The settings sheet uses a page through OnSetActive and OnKillActive (false
// keeps the sheet on the page).
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/NamedLockHold.h"
#include "core/WorkerThread.h"
#include "ui/msglist/CRowList.h"

class QPushButton;

// One row of a fill: its Key and its column texts joined by tabs.
struct DbListRow
{
    int64_t key = 0;
    std::string text;
    uint64_t order = 0;  // the fill's: the first eight bytes of the sort key
};

// The database side of a page, plain functions so the worker never calls
// into a page that is being destroyed.
struct DbListSource
{
    // Appends at most count rows with a Key above afterKey, in Key order;
    // returns how many it appended. Runs on the worker.
    int (*readRows)(int64_t afterKey, int count, std::vector<DbListRow>* rows);
    // Deletes one row; the caller holds the lock.
    void (*deleteKey)(int64_t key);
    // The database's lock, held until the hold goes.
    NamedLockHold (*hold)(const char* label);
    // Deletes the file and makes it anew.
    bool (*reset)();
    const char* deleteLabel;  // label of the lock while rows are deleted
};

// A column: title, default widths with normal and large fonts (-1: the rest
// of the list's width), alignment (kAlign...).
struct DbListColumn
{
    const char* title;
    int normalWidth;
    int largeWidth;
    int alignment;
};

class DbListPage : public QWidget, public RowListOwner
{
    Q_OBJECT
public:
    // Rows read from the database under one take of its lock: about 10 ms of
    // it, short beside a check's patience, long enough that a million rows
    // need only 50 takes against the downloads' checks.
    static constexpr int kChunkRows = 20000;
    // Rows handed to the list under one take of its item lock.
    static constexpr int kBatchRows = 2000;

    ~DbListPage() override;

    virtual void OnSetActive() {}
    virtual bool OnKillActive() { return true; }

    // Empties the list and starts filling it again.
    void FillList();
    // Stops a fill, empties and disables the list.
    void EmptyList();
    bool IsFilling() const { return m_worker.IsStarted(); }
    // Deletes the selected rows from the database and the list.
    void OnDelete();
    // Asks, then empties the list and resets the database.
    void OnDeleteAll();
    // Enables the buttons for the list's state.
    void UpdateButtons();

    CRowList* List() const { return m_list; }
    // The database Key of a row (its item data).
    int64_t RowKey(int row) const { return static_cast<int64_t>(m_list->GetItemData(row)); }
    // Blank-joined column widths, as the registry value keeps them.
    std::string ColumnWidthsText() const;

    void OnRowListNotify(CRowList& list, const RowListNotification& notification) override;

protected:
    DbListPage(const DbListSource& source, const char* widthsValue, const char* emptyQuestion, QWidget* parent);

    // Makes the list with its columns, widths from the registry value when it
    // holds one for every column.
    CRowList* CreateList(int listId, const DbListColumn* columns, int count, int restNormal, int restLarge);
    void SetRowButtons(QPushButton* deleteButton, QPushButton* deleteAllButton);
    // Whether "Delete" may be used apart from the selection.
    virtual bool DeleteAllowed() const { return true; }
    // Called on the window thread when a fill has handed every row to the list.
    virtual void AfterFill() {}
    bool IsListShown() const { return m_shown; }

private:
    void StopFill();
    void OnFillDone(int generation);
    // The worker: reads, sorts and inserts.
    void RunFill(int generation);

    DbListSource m_source;
    const char* m_widthsValue;
    const char* m_emptyQuestion;
    CRowList* m_list = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_deleteAll = nullptr;
    bool m_shown = false;
    WorkerThread m_worker;
    std::atomic<bool> m_stop{false};
    int m_generation = 0;  // of the last fill started (window thread)
};

// A name from the database as a column text: tabs, CR and LF become blanks.
std::string ColumnText(const char* text);
