#pragma once
// The queue list of the Download Queue window: a row list (CRowList) that
// shows the rows of a QueueModel, one per queued download, in dispatch order.
//
// The model is the dispatcher's to change (under the request lock); this
// widget only copies what changed, on its own thread, at most every 500 ms,
// and repaints the icon cells of rows in progress at each animation frame.
// It never waits for the request lock: it tries it, and when the lock is
// busy the release only posts a retry back to this thread.
//
// Closing (Detach, also run by the destructor): the threads are told to stop,
// the model is detached under the request lock (at once, or at the retry
// posted by the next release), the threads are joined and only then is the
// model freed. The widget itself may be deleted as soon as Detach returned:
// a model still waiting for its detach is kept apart until it ran.
//
// Commands act on the selected rows. Those that take the request lock run on
// the model's command worker, so the window thread returns at once.
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "download/QueueModel.h"
#include "msglist/RowStore.h"
#include "ui/msglist/CRowList.h"

class QTimer;

// The row list's control id; its notifications carry it.
constexpr int kQueueListId = 4002;

class CQueueView : public QWidget, public RowListOwner, private RowTextSource
{
    Q_OBJECT
public:
    // world: the model's view of the program (null: the program's own).
    explicit CQueueView(QWidget* parent = nullptr, QueueModelWorld* world = nullptr);
    ~CQueueView() override;
    CQueueView(const CQueueView&) = delete;
    CQueueView& operator=(const CQueueView&) = delete;

    // Starts closing; the widget may be deleted right after. Later calls do nothing.
    void Detach();
    // The model is attached (the rows follow the dispatcher) and not closing.
    bool IsLive() const;

    // ---- State for the window's toolbar ----------------------------------------
    bool IsRowSelected() const;
    bool HasRows() const { return m_rowCount > 0; }

    // ---- Commands (each does nothing while the view is not live) -------------
    void CancelSelected();
    void StopAll();
    void MoveToTop();
    void MoveToBottom();
    void MoveUp();
    void MoveDown();
    // Cancels the row shown at index (on the command worker).
    void CancelOneDownload(int rowIndex);

    // ---- Reading (tests and the window) ----------------------------------------
    CRowList* List() const { return m_list; }
    // Column texts of the row shown at index ("" for a bad row).
    std::string RowText(int rowIndex) const;
    int RowIcon(int rowIndex) const;
    int RowCount() const { return m_rowCount; }
    // Copies the model's changes now when the request lock is free; false when it was busy.
    bool SyncNow();
    // The model while attached or attaching; null once detached (tests).
    QueueModel* Model() const { return m_model.get(); }
    // Models of closed views still waiting for their detach (window thread).
    static int CountClosing();

    // The list's notifications and keys (window thread): Ctrl+A selects every
    // row, Delete cancels the selected rows, a click on a row's icon cancels it.
    void OnRowListNotify(CRowList& list, const RowListNotification& notification) override;
    void OnRowListKeyDown(CRowList& list, int key, Qt::KeyboardModifiers modifiers) override;

signals:
    // The toolbar's enables: a row is selected; the queue is not empty.
    void enablesChanged(bool rowSelected, bool queueNotEmpty);
    // The view became live (its rows were built).
    void attached();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The window's copy of a row, kept by the row's pool slot.
    struct ShownRow
    {
        uint64_t id = 0;  // 0: the slot is empty
        std::string text;
        int icon = 0;
        bool inProgress = false;
    };

    // RowTextSource: the texts of the rows shown.
    int ColumnCount() const override { return kQueueColumns; }
    size_t GetColumnText(uintptr_t data, int column, char* out, size_t size) const override;

    void AssertWindowThread() const;
    void TryAttach();
    const ShownRow* Shown(uint64_t id) const;
    // Takes the texts out of changes.
    void Apply(QueueChanges& changes);
    void OnFrame();
    void OnSyncTimer();
    std::vector<uint64_t> SelectedIds() const;
    void UpdateEnables();
    void SaveColumnWidths() const;

    // Posted back to the window thread by a request-lock release.
    static void OnLockReleased(void* token);
    static void Retry(uintptr_t token);
    static void TryFinishClose(uintptr_t token);

    std::unique_ptr<QueueModel> m_model;
    CRowList* m_list = nullptr;
    QTimer* m_syncTimer = nullptr;
    uintptr_t m_token = 0;
    std::thread::id m_windowThread;
    bool m_attached = false;
    bool m_detached = false;
    bool m_retryQueued = false;
    int m_rowCount = 0;
    bool m_lastSelected = false;
    bool m_lastNotEmpty = false;
    std::vector<uint64_t> m_order;      // the rows' ids, top first
    std::vector<uint64_t> m_nextOrder;  // Apply's buffer
    std::vector<ShownRow> m_rows;       // by QueueRowSlot
    int m_syncedTop = -1;               // the top row at the last copy
    int m_syncedRows = 0;               // and the rows of a page
    QueueChanges m_changes;
};
