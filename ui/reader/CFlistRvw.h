#pragma once
// The stored-files window: every file stored for the messages of one group
// (an interest group, a file folder, the received mail or a search group),
// one row a file with its name and its message's subject. From here the user
// opens, saves, moves, deletes, imports and forwards files, reads their
// messages and moves messages into folders.
//
// The window observes its group (observer 2) and drains the queued events on
// its own 100 ms timer, only while the group's message base can be locked at
// once. Since the engine announces a stored message only when it keeps
// headers alone, the window also watches the group's stored-message counter
// and adds the records stored since its last look, at most once a second.
#include <QMainWindow>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "interest/igclass.h"
#include "reader/FileListCompare.h"
#include "storage/MbHold.h"
#include "ui/reader/ReadingWindowOwner.h"

class CRowList;
class CRowListView;
class MsgBase;
class QMenu;
class QTimer;
class QTreeView;
class FlistModel;
struct IgnEvent;

// Commands of the window.
enum FlistCommand : int
{
    kFlistLaunch = 32834,
    kFlistRead = 32835,
    kFlistSave = 32831,
    kFlistMove = 32836,
    kFlistSaveAll = 32858,
    kFlistSaveAs = 32832,
    kFlistMoveTo = 33034,
    kFlistDelete = 32833,
    kFlistDeleteAll = 32977,
    kFlistChangeFont = 32979,
    kFlistReplySender = 32980,
    kFlistReplyGroup = 32981,
    kFlistReplyBoth = 32982,
    kFlistForward = 32838,
    kFlistBlockSender = 32983,
    kFlistBlockSite = 32984,
    kFlistAddSender = 32985,
    kFlistImportPlain = 32986,
    kFlistImportEncrypted = 33011,
    kFlistMediaPlayer = 33054,
    kFlistHelp = 32852,
    kFlistSortFirst = 19001,  // 19001 to 19006: the "Sort..." items
    kFlistSortLast = 19006,
    kFlistViewerKey = 21301,  // a key pressed in a picture opened from the window
};

// Icons of a row.
enum FlistIcon : int
{
    kFlistNoIcon = 0,
    kFlistOpenedIcon = 1,
    kFlistSavedIcon = 2,
};

class CFlistRvw : public QMainWindow, public ReadingWindowOwner
{
    Q_OBJECT

public:
    // Creates and shows the window over group, owned by owner (may be null).
    // ownerList and ownerRow: the owner's list and the row it selects again
    // when the window goes (null and -1 when not given).
    CFlistRvw(igclass* group, QWidget* owner, CRowList* ownerList = nullptr, int ownerRow = -1);
    ~CFlistRvw() override;

    // The program's stored-files window: the one made last, null when none.
    static CFlistRvw* Current();
    // The window of group, or null.
    static CFlistRvw* ForGroup(const igclass* group);

    // ---- Rows ----
    int RowCount() override;
    const StoredFileEntry& Row(int row) const;
    int RowIcon(int row) const;
    bool RowBold(int row) const;
    std::vector<int> SelectedRows() const;
    // Selects exactly these rows (the first becomes current).
    void SelectRows(const std::vector<int>& rows);
    QTreeView* List() const { return m_view; }

    // Reads every stored file of the group and fills the list sorted.
    void LoadFiles();
    // The path on disk of a row's file; false (out empty) when it has none.
    bool GetFilePath(int row, char* out);

    // ---- Commands ----
    // Runs a command of the menus (ids above); true when it was one.
    bool OnCommand(int command);
    // Command 21301: code is 21000 + the key's virtual-key code. True when handled.
    bool OnViewerKey(int code, int row);
    void OpenFile(int row);
    void MarkOpened(int row);
    void MarkSaved(int row);
    void MarkSeen(int row, uint32_t mark);
    // Removes the row; queues the deletion of its file when it has a path,
    // else only logs that the file was not found.
    void DeleteRow(int row, bool repaint);
    void DeleteSelected();
    // "Delete all files" after confirmation.
    void DeleteAllFiles();
    // Copies (or moves) the selected files into the group's save folder.
    void SaveSelected(bool move);
    // Copies or moves one row's file into folder; false when it failed or
    // was refused (a move onto the file itself).
    bool SaveToFolder(int row, const char* folder, bool move);
    // The reading window deleted a message opened from here: its rows go and
    // the whole message is queued for deletion.
    void DeleteMessage(int32_t record);
    // Removes every row of a record and nothing else (the message moved).
    void RemoveMessageRows(int32_t record);
    // Removes the rows of every message whose sender (or site) is text.
    void DeleteBySender(const char* text, bool site);
    // Sorts by key (0, 1 or 9) and direction, stores them in the group and reloads.
    void SetSort(int key, bool ascending);

    // ---- Live updates ----
    // One tick of the window's timer; the number of events applied.
    int OnTimer();
    // Applies one group event.
    void ApplyEvent(const IgnEvent& event);
    // Inserts rows for the files of a record not yet listed.
    void InsertMessageFiles(int32_t record);

    // The context menu, refreshed as for a right click on row (not shown).
    QMenu* ContextMenu(int row);
    // The window's busy count, for tests.
    int Busy() const { return m_busy; }

    // ---- ReadingWindowOwner ----
    QWidget* OwnerWidget() override { return this; }
    igclass* Group() override { return m_group.get(); }
    MsgBase* Base() override { return m_base; }
    bool LockBase(const char* label) override;
    void UnlockBase() override;
    int32_t RowRecord(int row) override;
    void RemoveRecord(int32_t record, bool withDeletion) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenus();
    void RefreshMenus();
    void ApplyFont();
    void FillList(std::vector<StoredFileEntry> entries);
    int InsertEntry(StoredFileEntry entry);
    void PlaceGathered();
    void RemoveRow(int row);
    void SelectAfterRemoval(int position);
    void ReadRecordState(int32_t record);
    void CheckStoredCounter();
    void BeginBusy() { ++m_busy; }
    void EndBusy();
    int TargetRow() const;
    void SaveAll();
    void SaveAs(bool move);
    void MoveToFolder(igclass* folder);
    void Forward();
    void BlockSender(bool site);
    void AddSenderToAddressBook();
    void ChangeFont();
    void ImportFiles(bool encrypted);
    bool ReadFrom(int32_t record, const char* label, char* from, char* subject, int32_t* newsgroup);
    void ShowContextMenu(int row, const QPoint& global);
    void RecordsChanged();

    // True when the group is still in the program's group list. The program's
    // clean-up frees every group, held or not, before the frame's child
    // windows go: a window that finds its group gone touches it no more.
    bool GroupAlive();

    // The hold on the group, released by the destructor only while the group
    // is alive (see GroupAlive).
    union
    {
        IgRef m_group;
    };
    bool m_groupGone = false;
    MsgBase* m_base = nullptr;
    // The takes of LockBase, newest last.
    std::vector<MbHold> m_baseHolds;
    // The message list whose Delete key the window holds (gone first at the
    // program's end), and the owner's list and row to select again.
    QPointer<CRowListView> m_deleteKeyHold;
    QPointer<CRowList> m_ownerList;
    int m_ownerRow = -1;
    QTreeView* m_view = nullptr;
    FlistModel* m_model = nullptr;
    QTimer* m_timer = nullptr;
    QMenu* m_context = nullptr;
    QMenu* m_sortMenu = nullptr;
    QMenu* m_moveMenu = nullptr;
    QMenu* m_foldersMenu = nullptr;
    std::vector<QAction*> m_rowActions;   // enabled when a row is selected
    std::vector<QAction*> m_saveActions;  // also off when files lie in the save folder
    QAction* m_saveAllAction = nullptr;

    // While the timer drains events, rows for the end or the top are
    // gathered and placed in one step.
    bool m_gathering = false;
    std::vector<StoredFileEntry> m_gathered;
    int m_busy = 0;
    bool m_closeRequested = false;
    bool m_draining = false;
    int m_placementCountdown = 2;
    bool m_placementChanged = false;
    int m_focusCountdown = 0;
    int m_rightClicked = -1;

    // Records listed since the last load, rows removed or not: no record's
    // files are listed twice, and a record whose rows the user deleted is not
    // listed again while its deletion waits.
    std::unordered_set<int32_t> m_seenRecords;
    // The stored-message counter at the last look, and when that was.
    int32_t m_seenAdded = 0;
    uint32_t m_seenNextAccession = 0;
    int64_t m_lastCounterLook = 0;
};

// Opens the stored-files window of group (brings it forward when it is open).
CFlistRvw* OpenStoredFilesWindow(igclass* group, QWidget* owner, CRowList* ownerList = nullptr, int ownerRow = -1);

// Gives the focus to the message list by way of the navigation tree, which
// installs it (null: nothing happens). A stored-files window calls it when it goes.
using MessageListFocusPost = void (*)();
void InstallMessageListFocusPost(MessageListFocusPost post);
