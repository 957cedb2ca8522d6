#pragma once
// The Download Queue window "Vantle Download Queue": a toolbar over the queue
// list with the finished jobs of this run under it and, in a row below them,
// the speed, status and server panes. At most one
// exists; the main frame opens it (Open) and gives it what it needs of the
// frame (ShowQueueHooks). Its placement is kept as "ShowQueue", its splitter
// sizes as "ShowQueueSplit" (top-row and bottom-row heights, the three bottom
// widths, exactly as the splitters report them, so a window reopens as it
// was closed).
#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <map>

class QAction;
class QSplitter;
class QToolBar;
class CFinishedJobsView;
class CQueueView;
class CQueueSpeedView;
class CQueueStatusView;
class CQueueServerView;
struct JobOutcome;

// What the window asks of the main frame. Every member may be empty.
struct ShowQueueHooks
{
    // The frame's count of running command handlers (release false: up).
    std::function<void(bool release)> holdClose;
    // The user's download pause and resume.
    std::function<void(bool pause)> setDownloadsPaused;
    // Download work goes on (queued or running downloads, a running scan,
    // post-processing) or the automatic shutdown is armed.
    std::function<bool()> autoShutdownAvailable;
    // The automatic shutdown's control dialog.
    std::function<void()> autoShutdownControl;
};

// Pane sizes of the window: the two rows and the three bottom columns.
struct ShowQueueSplit
{
    int top = 0;
    int bottom = 0;
    int columns[3] = {};
};
// The sizes for a client area of width × height from the stored
// "ShowQueueSplit" text (null: none). Rows out of range fall back to half the
// height, the first two columns to half the width; without a stored value
// the rows are height - 195 and 150 and the columns 222, 160 and 342.
ShowQueueSplit ComputeShowQueueSplit(const char* stored, int width, int height);

class CShowQueue : public QMainWindow
{
    Q_OBJECT

public:
    // Toolbar commands.
    enum Command : int
    {
        kIdCancelSelected = 33041,
        kIdStopAll = 33042,
        kIdMoveTop = 33043,
        kIdMoveBottom = 33044,
        kIdMoveUp = 33045,
        kIdMoveDown = 33046,
        kIdPause = 33049,
        kIdResume = 33050,
        kIdAutoShutdown = 33063,
    };
    static constexpr int kTimerMs = 100;
    // Timer ticks after opening during which size and move events are not
    // the user's (the window settling into its placement).
    static constexpr int kOpeningTicks = 10;
    static constexpr int kSettleTicks = 7;

    // Opens the window owned by frame, or returns the one that is open.
    static CShowQueue* Open(QWidget* frame, ShowQueueHooks hooks);
    // The open window, or null.
    static CShowQueue* Instance();

    ~CShowQueue() override;

    QAction* Action(int id) const;
    // Runs a toolbar command as its button would (enabled or not).
    void RunCommand(int id);
    // One step of the 100 ms timer (count-downs, command states).
    void OnTimer();

    // From the queue list: a row is selected; the queue has rows.
    void SetRowSelected(bool selected);
    void SetQueueNotEmpty(bool notEmpty);
    // A job ended: its row goes on top of the finished jobs.
    void AddJobOutcome(const JobOutcome& outcome);

    QSplitter* OuterSplitter() const { return m_outer; }
    QSplitter* InnerSplitter() const { return m_inner; }
    QSplitter* TopSplitter() const { return m_top; }
    CQueueView* QueueView() const { return m_queue; }
    CFinishedJobsView* FinishedJobsView() const { return m_finished; }
    CQueueSpeedView* SpeedView() const { return m_speed; }
    CQueueStatusView* StatusView() const { return m_status; }
    CQueueServerView* ServerView() const { return m_server; }
    bool WindowMoved() const { return m_windowMoved; }
    bool SplitterMoved() const { return m_splitterMoved; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CShowQueue(QWidget* frame, ShowQueueHooks hooks);
    void CreateToolBar();
    void CreatePanes();
    void UpdateCommandStates();
    // Saves the placement (when it changed) and the splitter sizes, and
    // detaches the queue list from the dispatcher; once.
    void SaveLayout();
    bool IsQueueLive() const;

    ShowQueueHooks m_hooks;
    QToolBar* m_toolbar = nullptr;
    std::map<int, QAction*> m_actions;
    QSplitter* m_outer = nullptr;
    QSplitter* m_inner = nullptr;
    QSplitter* m_top = nullptr;  // the queue over the finished jobs
    CQueueView* m_queue = nullptr;
    CFinishedJobsView* m_finished = nullptr;
    CQueueSpeedView* m_speed = nullptr;
    CQueueStatusView* m_status = nullptr;
    CQueueServerView* m_server = nullptr;
    QTimer m_timer;
    int m_opening = kOpeningTicks;
    int m_settle = 0;
    bool m_windowMoved = false;
    bool m_splitterMoved = false;
    bool m_rowSelected = false;
    bool m_queueNotEmpty = false;
    bool m_saved = false;
    int m_storedBottom = 0;
};
