#pragma once
// The Download Queue window's rows, without any window code: one QueueRow per
// queued download in dispatch order, with its icon, estimated finish time
// and remaining bytes. The dispatcher keeps the live model current while it
// holds the request lock (QueueModelAddRow and the two below); these only
// mark rows, and cost the dispatcher no allocation or formatting. The user's
// commands reorder the rows and the dispatcher's pending list together, or
// cancel rows. The window copies what changed (TakeChanges) on its own thread
// and timer, at most twice a second: the column texts of the marked rows are
// built then. No window code ever runs on a dispatcher or connection thread.
//
// Threads and locks: every row, link and the live model pointer change only
// under the request lock. The animation list (rows with a request in
// progress) and the animation frame are also guarded by the model's own
// animation lock, which the animation thread takes alone, never the request
// lock. A model is freed only after Detach ran under the request lock, so a
// pass that holds the lock never reaches a freed row. Commands that must take
// the request lock run on the model's command worker: the window thread never
// waits for it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/WorkerThread.h"
#include "storage/MbHold.h"

class IgBase;
class MultipartRequest;
class DispatchWorld;
struct DispatchFocus;
struct RdcSet;
struct mrb;

// Icons of the rows: priority marks and the animation frames of rows in progress.
constexpr int kQueueIconNormal = 21;
constexpr int kQueueIconHigh = 22;  // priority 3, moved to the top
constexpr int kQueueIconLow = 23;   // priority 1, moved to the bottom
constexpr int kQueueFrameFirst = 9;
constexpr int kQueueFrameLast = 20;

constexpr int kQueueColumns = 8;

struct QueueRow
{
    QueueRow* next = nullptr;  // display order
    QueueRow* previous = nullptr;
    mrb* firstRequest = nullptr;            // the chain continues through mrb::queueViewLink, by part index
    mrb* lastRequest = nullptr;             // the chain's end: parts mostly come in order
    MultipartRequest* multipart = nullptr;  // of the first request, when it has one
    int32_t requestCount = 0;
    int32_t rowIndex = 0;  // 0 = top (valid after Renumber)
    int32_t icon = kQueueIconNormal;
    int32_t animated = 0;  // in the animation list
    int32_t cancelling = 0;
    int32_t focus = 0;         // the row's message is the one the message pane shows
    int32_t currentGroup = 0;  // the row's group is the message list's current group
    double finishTime = 0;     // local time value; 0 unknown
    double remaining = 0;      // bytes
    QueueRow* animNext = nullptr;
    QueueRow* animPrevious = nullptr;

    // Positive remaining bytes of the requests, kept by the operations while
    // none of them runs, so that the finish times need not read them all.
    double waitingBytes = 0;
    uint64_t id = 0;      // the window's handle of the row; never reused
    bool queued = false;  // waiting in the model's list of changed rows
    bool send = false;    // the row goes to the window with the next TakeChanges
    // Only the finish time changed while the window did not show the row:
    // it goes to the window once shown (TakeChanges), not before.
    bool timeStale = false;
    bool inUse = false;  // false while in the model's pool of free rows
    uint32_t slot = 0;   // place in the pool; the low half of the id
    uint32_t uses = 0;   // times the slot was given out; the high half of the id
};

// The pool slot of a row id: the window keeps its copies by it.
inline uint32_t QueueRowSlot(uint64_t id) { return static_cast<uint32_t>(id); }

// What the model reads and does outside itself. The defaults are the
// program's; tests replace them with fake state and clock.
class QueueModelWorld
{
public:
    virtual ~QueueModelWorld() = default;
    virtual double Now();               // local time value
    virtual double AverageSpeed();      // bytes per second
    virtual DispatchWorld& Dispatch();  // focus, order settings, pause
    virtual double SizeFactor(const RdcSet* set);
    // False while the group is protected and locked.
    virtual bool IsAccessible(const IgBase* group);
    // The cancel of one row's first message, handed to the deletion worker.
    virtual void QueueCancel(IgBase* group, int32_t record);
    // Stops and removes record's downloads; both locks are held by the caller.
    virtual void DeleteDownload(IgBase* group, mrb* request, int32_t record);
    // The group's message base lock, held until the hold goes (nothing for a
    // group without a base).
    virtual MbHold HoldBase(IgBase* group);
    // Asks the main frame to abort every download.
    virtual void PostStopAll();
};

// One row as the window shows it.
struct QueueRowView
{
    uint64_t id = 0;
    int32_t index = 0;  // -1 when not known (the window finds the id)
    std::string text;
    int32_t icon = 0;
    bool inProgress = false;
};

// One change of the display order: a row left it, or went in after another
// row (after 0: at the top).
struct QueueOrderStep
{
    uint64_t id = 0;
    uint64_t after = 0;
    bool insert = false;
};

// What changed since the last TakeChanges.
struct QueueChanges
{
    bool reordered = false;   // the order changed: through steps, or as a whole in order
    bool wholeOrder = false;  // order holds every row's id, top first
    std::vector<uint64_t> order;
    std::vector<QueueOrderStep> steps;  // else the changes of the order, oldest first
    std::vector<QueueRowView> rows;     // rows whose text or icon changed (new rows too)
    std::vector<uint64_t> removed;
    uint64_t selectId = 0;  // a move asks the window to select this row (0 none)
    int32_t rowCount = 0;
};

class QueueModel
{
public:
    explicit QueueModel(QueueModelWorld* world = nullptr);
    ~QueueModel();
    QueueModel(const QueueModel&) = delete;
    QueueModel& operator=(const QueueModel&) = delete;

    // ---- Life (request lock held) ---------------------------------------------------
    // Builds the rows from the master list and becomes the live model.
    void AttachLocked();
    // Stops being the live model and lets go of every request.
    void DetachLocked();
    bool IsLive() const { return m_live.load(); }

    // ---- The dispatcher's operations (request lock held) --------------------------
    void AddRow(mrb* request);
    void RemoveRow(mrb* request);
    void RefreshRow(mrb* request);

    // ---- Estimates (request lock held) ---------------------------------------------
    void UpdateFinishTimes(bool redraw);
    bool TimesDirty() const { return m_timesDirty.load(); }

    // ---- User commands (each takes the request lock itself) ----------------------
    void MoveToTop(const std::vector<uint64_t>& ids);
    void MoveToBottom(const std::vector<uint64_t>& ids);
    void MoveUp(const std::vector<uint64_t>& ids);
    void MoveDown(const std::vector<uint64_t>& ids);
    // Marks every selected row cancelling and queues its cancel, once per row.
    void CancelSelected(const std::vector<uint64_t>& ids);
    // Takes the locks in the order request, message base, request.
    void CancelOneDownload(int rowIndex);
    void StopAll();

    // ---- The window's copy (request lock held) -----------------------------------
    // The rows the window shows, top row and count (any thread). Finish times
    // of other rows reach the window when it shows them.
    void SetShownRows(int top, int count);
    void TakeChanges(QueueChanges* out);
    // True when something changed since the last TakeChanges (no lock).
    bool HasChanges() const { return m_changed.load(); }

    // ---- Threads ------------------------------------------------------------------
    // Starts the animation, time and command threads. onFrame is called on the
    // animation thread after each frame step (it must only post).
    void StartThreads(std::function<void()> onFrame);
    // Asks the threads to stop without waiting; command jobs not yet begun are dropped.
    void RequestStop();
    // Asks the threads to stop and joins them.
    void StopThreads();
    // Runs job on the command worker (with no lock held); dropped once stopping.
    void Post(std::function<void()> job);
    int GetFrame() const { return m_frame.load(); }

    // ---- Reading (request lock held; tests) --------------------------------------
    QueueRow* GetHead() const { return m_head; }
    int GetRowCount() const { return m_rowCount; }
    QueueRow* RowAt(int index);
    QueueRow* FindRow(uint64_t id) const;
    void Renumber();
    // The text of one row, eight TAB-separated columns: the model builds it
    // when the window copies the row.
    std::string BuildRowText(QueueRow* row);

    // ---- Text helpers (exposed for the tables) ---------------------------------
    static std::string FormatFinishTime(double finishTime);
    static std::string FormatRemaining(double bytes);

private:
    QueueRow* AllocateRow();
    QueueRow* NewRow(mrb* request, const DispatchFocus& focus);
    void JoinRow(QueueRow* row, mrb* request);
    void LinkAfter(QueueRow* row, QueueRow* after);
    void Unlink(QueueRow* row);
    void FreeRow(QueueRow* row);
    void Refresh(QueueRow* row);
    void Enqueue(QueueRow* row);
    void MarkChanged(QueueRow* row);
    void AppendRowText(QueueRow* row, std::string& text);
    bool IsShown(int index) const;
    void MarkTimeChanged(QueueRow* row, int index);
    void MarkReordered();
    void NoteStep(const QueueOrderStep& step);
    int PriorityIcon(const QueueRow* row) const;
    double RequestRemaining(const mrb* request);
    double SumRemaining(const QueueRow* row);
    // What the rebuild orders rows by, copied from the row and its first request.
    struct RowKey
    {
        double date;
        uint32_t serial;
        int priority;
        int focus;
        int currentGroup;
        QueueRow* row;
    };
    static bool RowBefore(const RowKey& a, const RowKey& b, bool oldest, bool preferShown);
    void AnimAdd(QueueRow* row);
    void AnimRemove(QueueRow* row);
    std::vector<QueueRow*> SelectedRows(const std::vector<uint64_t>& ids) const;
    void Move(const char* label, int where, const std::vector<uint64_t>& ids);
    double CachedNow();
    void AnimationLoop();
    void TimeLoop();
    void CommandLoop();
    static void TimeUpdateCallback(void* user);

    QueueModelWorld* m_world;
    QueueRow* m_head = nullptr;
    QueueRow* m_tail = nullptr;
    int m_rowCount = 0;
    bool m_indexesValid = true;
    // Rows are made in chunks that never move and reused from m_freeRows:
    // the dispatcher's passes allocate nothing, and FindRow reads the slot.
    std::vector<std::unique_ptr<QueueRow[]>> m_chunks;
    std::vector<QueueRow*> m_freeRows;
    uint32_t m_slotCount = 0;
    std::string m_scratch;       // TakeChanges
    double m_finishMinute = -1;  // the minute m_finishText shows
    std::string m_finishText;
    std::atomic<int> m_shownTop{0};
    std::atomic<int> m_shownCount{-1};  // -1: every row counts as shown
    std::atomic<bool> m_timesDirty{true};
    double m_now = 0;  // CachedNow (request lock)
    double m_nowTakenAt = 0;
    std::atomic<bool> m_live{false};

    std::vector<uint64_t> m_changedIds;
    std::vector<uint64_t> m_removedIds;
    bool m_reordered = true;
    bool m_wholeOrder = true;  // too many steps (or a rebuild): the window gets the whole order
    std::vector<QueueOrderStep> m_steps;
    uint64_t m_selectId = 0;
    std::atomic<bool> m_changed{true};

    // Animation list and frame (m_animLock).
    std::mutex m_animLock;
    QueueRow* m_animHead = nullptr;
    std::atomic<int> m_frame{kQueueFrameFirst};

    // Threads.
    std::function<void()> m_onFrame;
    std::mutex m_threadLock;
    std::condition_variable m_threadWake;
    bool m_stopThreads = false;
    bool m_timeRetry = false;  // the request lock came free after a refused time update
    std::deque<std::function<void()>> m_jobs;
    WorkerThread m_animationThread;
    WorkerThread m_timeThread;
    WorkerThread m_commandThread;
    std::atomic<double> m_lastTimeUpdate{0};  // steady seconds
};

// ---- The live model (request lock held) ---------------------------------------------
// Each does nothing while no queue window is open.
void QueueModelAddRow(mrb* request);
void QueueModelRemoveRow(mrb* request);
void QueueModelRefreshRow(mrb* request);
// The live model or null.
QueueModel* GetLiveQueueModel();
