#pragma once
// The message review window: the messages of one group as a threaded list with
// their file counts, newsgroups and senders, read in reading windows that step
// through its rows, deleted, and their files saved to the group's save folder.
//
// The rows are the window's own (reader/ReviewRows.h): nothing here takes the
// message list's request or list lock. The window observes its group (observer
// 3) and drains the events on its own timer, and only while the group's
// message base can be locked without waiting. While it is open it holds the
// group's busy flag, so a rebuild of the base waits until it closes; a second
// window on the same group would wait for that flag on this very thread, so
// Open brings the open window forward instead.
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <vector>

#include "interest/igclass.h"
#include "reader/ReviewRows.h"
#include "storage/MbHold.h"
#include "ui/reader/ReadingWindowOwner.h"

class QAbstractItemView;
class QAction;
class QTreeView;
class ReviewRowModel;

// Command ids of the window's menu bar.
enum ReviewCommand : int
{
    kReviewRead = 32856,
    kReviewReadNew = 32843,
    kReviewDelete = 32857,
    kReviewDeleteRead = 32777,
    kReviewDeleteAll = 32778,
    kReviewSaveAttachments = 32818,
    kReviewHelp = 32854,
};

class CMsgRevw : public QMainWindow, public ReadingWindowOwner
{
    Q_OBJECT
public:
    // Opens the window of group owned by owner (its list and row get the
    // selection back when the window goes), or brings the one already open on
    // group forward. Null when group is null or its message base cannot be
    // opened. The window deletes itself when closed.
    static CMsgRevw* Open(igclass* group, QWidget* owner, QAbstractItemView* ownerList = nullptr, int ownerRow = -1);
    // The window open on group, or null.
    static CMsgRevw* FindOpen(const igclass* group);

    ~CMsgRevw() override;

    // The reading window pauses the event drain while it reads the base.
    void SetEnabled(bool on) { m_enabled = on; }
    bool IsDrainEnabled() const { return m_enabled; }
    // Removes a row; with deleteMessage the whole message is queued for
    // deletion with its files.
    void DeleteMessage(int row, bool deleteMessage);
    // Marks a row read (its record loses the new flag).
    void MarkRead(int row);
    // Copies the row's files into folder; true when every listed file was
    // copied (the message is then marked saved).
    bool SaveMessageFiles(int row, const char* folder);
    // The timer's work: drains the group's events when it may.
    void Tick();
    // Runs a menu command.
    void RunCommand(int id);

    const ReviewRows& Rows() const { return m_rows; }
    QTreeView* View() const { return m_view; }
    QAction* Action(int id) const;
    // Rows selected in the list, top to bottom.
    std::vector<int> SelectedRows() const;

    // ---- ReadingWindowOwner ----
    QWidget* OwnerWidget() override { return this; }
    igclass* Group() override { return m_group.get(); }
    MsgBase* Base() override { return m_base; }
    bool LockBase(const char* label) override;
    void UnlockBase() override;
    int RowCount() override { return m_rows.Count(); }
    int32_t RowRecord(int row) override;
    int FindNextRow(int row, bool unreadOnly) override { return m_rows.Next(row, unreadOnly); }
    int32_t RowThread(int row) override;
    void SelectRow(int row) override;
    void MarkRowRead(int row) override;
    void DeleteMessagePos(int row, bool withDeletion) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CMsgRevw(igclass* group, MsgBase* base, QWidget* owner, QAbstractItemView* ownerList, int ownerRow);
    void BuildMenu();
    void LoadMessages();
    void AddItem(int32_t record);
    void SetButtons();
    void OpenReading(int row, bool unreadOnly);
    void DeleteRows(bool readOnly);
    void SaveAttachments();
    void RemoveRow(int row);
    // Activates the owner and gives its list its row back.
    void GiveOwnerBack();

    IgRef m_group;
    MsgBase* m_base = nullptr;
    QPointer<QWidget> m_owner;
    QPointer<QAbstractItemView> m_ownerList;
    int m_ownerRow = -1;
    ReviewRows m_rows;
    ReviewRowModel* m_model = nullptr;
    QTreeView* m_view = nullptr;
    QTimer m_timer;
    bool m_enabled = false;
    bool m_changed = false;
    bool m_busyHeld = false;
    // The takes of LockBase, newest last: the window's own drain pauses while any is held.
    std::vector<MbHold> m_baseHolds;
    int m_placementCountdown = 2;
    bool m_placementChanged = false;
    bool m_largeFonts = false;
};
