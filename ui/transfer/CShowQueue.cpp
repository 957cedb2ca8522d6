/*
 * Runs the download queue window as a single instance held in g_window. The constructor restores
 * the placement before it builds the panes, because the splitter sizes are worked out from the
 * restored window size. Toolbar clicks go to RunCommand, which passes them to the queue list or to
 * the frame's hooks, while UpdateCommandStates sets the buttons from the list's state, the pause
 * flag and a hook. SaveLayout is called from both closeEvent and the destructor, and m_saved lets
 * only the first call that finds the panes built do the work.
 */
#include "ui/transfer/CShowQueue.h"

#include <QAction>
#include <QCloseEvent>
#include <QLayout>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QToolBar>
#include <algorithm>
#include <cstdio>

#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "transfer/DownloadLog.h"
#include "ui/base/WaitCursor.h"
#include "ui/base/WindowServices.h"
#include "ui/transfer/CFinishedJobsView.h"
#include "ui/transfer/CQueueServerView.h"
#include "ui/transfer/CQueueSpeedView.h"
#include "ui/transfer/CQueueStatusView.h"
#include "ui/transfer/CQueueView.h"

namespace {

constexpr const char* kPlacementName = "ShowQueue";
constexpr const char* kSplitName = "ShowQueueSplit";
constexpr int kDefaultColumns[3] = {222, 160, 342};
constexpr int kMinimumPane = 10;
// The finished jobs take this share of the top row, at least
// kMinimumFinished pixels where the row has them: enough for a few rows
// under their header.
constexpr int kFinishedShare = 3;
constexpr int kMinimumFinished = 90;

CShowQueue* g_window = nullptr;

struct CommandSpec
{
    int id;
    const char* tip;
    QStyle::StandardPixmap icon;
};
// The toolbar shows the commands in this order. A new command also needs a row in
// UpdateCommandStates, or its button stays enabled all the time, and a case in RunCommand, or its
// click does nothing.
const CommandSpec kCommands[] = {
    {CShowQueue::kIdCancelSelected, "Stop downloading the selected entries", QStyle::SP_DialogCancelButton},
    {CShowQueue::kIdStopAll, "Stop all downloads", QStyle::SP_BrowserStop},
    {CShowQueue::kIdMoveTop, "Move to top of download queue", QStyle::SP_ArrowUp},
    {CShowQueue::kIdMoveBottom, "Move to bottom of download queue", QStyle::SP_ArrowDown},
    {CShowQueue::kIdMoveUp, "Move the entries up one level", QStyle::SP_TitleBarShadeButton},
    {CShowQueue::kIdMoveDown, "Move entry down one level", QStyle::SP_TitleBarUnshadeButton},
    {CShowQueue::kIdPause, "Pause downloads", QStyle::SP_MediaPause},
    {CShowQueue::kIdResume, "Resume downloads", QStyle::SP_MediaPlay},
    {CShowQueue::kIdAutoShutdown, "Shut down computer when downloads finish", QStyle::SP_DialogCloseButton},
};

}  // namespace

ShowQueueSplit ComputeShowQueueSplit(const char* stored, int width, int height)
{
    ShowQueueSplit s;
    int* c = s.columns;
    // Fewer than five numbers count as no stored value. A partial read may already have changed
    // some fields, so this branch sets all five again.
    if (stored == nullptr || std::sscanf(stored, "%d %d %d %d %d", &s.top, &s.bottom, &c[0], &c[1], &c[2]) != 5) {
        s.top = height - 195;
        s.bottom = 150;
        c[0] = kDefaultColumns[0];
        c[1] = kDefaultColumns[1];
        c[2] = kDefaultColumns[2];
    } else {
        // One bad row height resets both: with a height of 600, "580 570" fails because 570 is
        // above 560, and both rows become 300. The first two columns are handled alike against the
        // width; the third has only the lower bound further down.
        if (s.top < 60 || s.bottom < 10 || s.top > height - 10 || s.bottom > height - 40)
            s.top = s.bottom = height / 2;
        if (c[0] < 60 || c[1] < 60 || c[0] > width - 40 || c[1] > width - 40)
            c[0] = c[1] = width / 2;
    }
    // These floors apply to both branches, since the computed values can be too small as well: a
    // height of 200 without stored text gives a top row of 5, which becomes 350.
    if (s.top < 10)
        s.top = 350;
    if (s.bottom < 10)
        s.bottom = 129;
    for (int i = 0; i < 3; ++i)
        if (c[i] < 10)
            c[i] = kDefaultColumns[i];
    return s;
}

CShowQueue* CShowQueue::Open(QWidget* frame, ShowQueueHooks hooks)
{
    // An open window is returned as it is, and the hooks of this call are dropped in favour of
    // those it was created with.
    if (g_window != nullptr)
        return g_window;
    g_window = new CShowQueue(frame, std::move(hooks));
    g_window->show();
    return g_window;
}

CShowQueue* CShowQueue::Instance() { return g_window; }

CShowQueue::CShowQueue(QWidget* frame, ShowQueueHooks hooks) : QMainWindow(frame, Qt::Window), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("CShowQueue"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Vantle Download Queue"));
    LoadWindowPlacement(kPlacementName, this);
    CreateToolBar();
    m_timer.setInterval(kTimerMs);
    connect(&m_timer, &QTimer::timeout, this, &CShowQueue::OnTimer);
    m_timer.start();
    CreatePanes();
    UpdateCommandStates();
}

CShowQueue::~CShowQueue()
{
    // Covers a window destroyed without a close event, for example together with its frame. The
    // child widgets still exist here, so their sizes can be read.
    SaveLayout();
    // After a close, Open may already have made a new window before this one is deleted; the
    // comparison keeps that newer pointer.
    if (g_window == this)
        g_window = nullptr;
}

void CShowQueue::CreateToolBar()
{
    m_toolbar = addToolBar(QStringLiteral("Queue"));
    m_toolbar->setObjectName(QStringLiteral("QueueToolBar"));
    m_toolbar->setMovable(false);
    for (const CommandSpec& spec : kCommands) {
        QAction* action = m_toolbar->addAction(style()->standardIcon(spec.icon), QString::fromLatin1(spec.tip));
        action->setToolTip(QString::fromLatin1(spec.tip));
        action->setStatusTip(QString::fromLatin1(spec.tip));
        action->setObjectName(QStringLiteral("command%1").arg(spec.id));
        const int id = spec.id;
        connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
        m_actions[id] = action;
    }
}

void CShowQueue::CreatePanes()
{
    m_outer = new QSplitter(Qt::Vertical, this);
    m_outer->setObjectName(QStringLiteral("ShowQueueRows"));
    m_outer->setChildrenCollapsible(false);
    m_top = new QSplitter(Qt::Vertical, m_outer);
    m_top->setObjectName(QStringLiteral("ShowQueueTop"));
    m_top->setChildrenCollapsible(false);
    m_queue = new CQueueView(m_top);
    connect(m_queue, &CQueueView::enablesChanged, this, [this](bool rowSelected, bool queueNotEmpty) {
        m_rowSelected = rowSelected;
        m_queueNotEmpty = queueNotEmpty;
        UpdateCommandStates();
    });
    // The list reports only changes, and when the request lock was free it
    // built its rows inside its constructor, before this connection existed:
    // the commands start from what it shows now, or a queue that never
    // empties would keep them disabled for as long as the window is open.
    m_rowSelected = m_queue->IsRowSelected();
    m_queueNotEmpty = m_queue->HasRows();
    m_finished = new CFinishedJobsView(m_top);
    m_inner = new QSplitter(Qt::Horizontal, m_outer);
    m_inner->setObjectName(QStringLiteral("ShowQueueColumns"));
    m_inner->setChildrenCollapsible(false);
    m_speed = new CQueueSpeedView(m_inner);
    m_status = new CQueueStatusView(m_inner);
    m_server = new CQueueServerView(m_inner);
    // The explicit minimum replaces the larger one a pane may ask for itself, so that small stored
    // sizes can be restored. The casts give the list a single element type.
    for (QWidget* pane : {static_cast<QWidget*>(m_queue), static_cast<QWidget*>(m_finished),
                          static_cast<QWidget*>(m_top), static_cast<QWidget*>(m_inner)})
        pane->setMinimumHeight(kMinimumPane);
    for (QWidget* pane :
         {static_cast<QWidget*>(m_speed), static_cast<QWidget*>(m_status), static_cast<QWidget*>(m_server)})
        pane->setMinimumSize(kMinimumPane, kMinimumPane);
    setCentralWidget(m_outer);
    m_status->SetResizedCallback([this] {
        if (m_opening == 0)
            m_splitterMoved = true;
    });

    // The client area as the window will show it: the placement gave the
    // window its size; laying it out now sizes the splitters.
    if (layout() != nullptr)
        layout()->activate();
    int width = m_outer->width();
    int height = m_outer->height();
    // A maximized window may still report its normal size before it is shown, so the screen's free
    // area less the toolbar is used instead.
    if (windowState() & Qt::WindowMaximized) {
        const QRect area = screen() != nullptr ? screen()->availableGeometry() : QRect(0, 0, width, height);
        width = area.width();
        height = area.height() - m_toolbar->sizeHint().height();
    }
    char stored[100] = {};
    const bool have = GetRegString(kSplitName, stored, sizeof stored) != 0;
    const ShowQueueSplit split = ComputeShowQueueSplit(have ? stored : nullptr, width, height);
    m_outer->setSizes({split.top, split.bottom});
    // A top row of 600 gives the finished jobs 200. A row of 150 would give 50, which is raised to
    // 90 and then capped at 75, so the queue list keeps at least half.
    const int finished = std::min(std::max(split.top / kFinishedShare, kMinimumFinished), split.top / 2);
    m_top->setSizes({split.top - finished, finished});
    m_inner->setSizes({split.columns[0], split.columns[1], split.columns[2]});
    // Read back from the splitter, because Qt fits the requested sizes to the space there is.
    // SaveLayout writes this height again if the panes were not resized after opening.
    m_storedBottom = m_outer->sizes().value(1, split.bottom);
}

void CShowQueue::OnTimer()
{
    // Counts from 10 to 0, about one second; until then the move and resize handlers and the
    // status pane's callback record nothing as the user's change.
    if (m_opening > 0)
        --m_opening;
    else if (m_settle > 0)
        --m_settle;
    UpdateCommandStates();
}

void CShowQueue::SetRowSelected(bool selected)
{
    m_rowSelected = selected;
    UpdateCommandStates();
}

void CShowQueue::SetQueueNotEmpty(bool notEmpty)
{
    m_queueNotEmpty = notEmpty;
    UpdateCommandStates();
}

void CShowQueue::AddJobOutcome(const JobOutcome& outcome)
{
    if (m_finished != nullptr)
        m_finished->AddOutcome(outcome);
}

void CShowQueue::UpdateCommandStates()
{
    // The pause flag and the shutdown hook are asked afresh on each call, so the timer picks up
    // changes made elsewhere without a signal for them.
    const bool paused = IsUserDownloadPaused();
    const bool working = m_hooks.autoShutdownAvailable && m_hooks.autoShutdownAvailable();
    const std::pair<int, bool> states[] = {
        {kIdCancelSelected, m_rowSelected},
        {kIdStopAll, m_queueNotEmpty},
        {kIdMoveTop, m_rowSelected},
        {kIdMoveBottom, m_rowSelected},
        {kIdMoveUp, m_rowSelected},
        {kIdMoveDown, m_rowSelected},
        {kIdPause, !paused},
        {kIdResume, paused},
        {kIdAutoShutdown, working},
    };
    for (const auto& [id, on] : states)
        if (QAction* action = Action(id); action != nullptr && action->isEnabled() != on)
            action->setEnabled(on);
}

QAction* CShowQueue::Action(int id) const
{
    auto found = m_actions.find(id);
    return found == m_actions.end() ? nullptr : found->second;
}

bool CShowQueue::IsQueueLive() const { return m_queue != nullptr && m_queue->IsLive(); }

void CShowQueue::RunCommand(int id)
{
    WaitCursor wait;
    // Paired with the call after the switch. Each case must leave by break, since a return would
    // skip the release and leave the frame's count raised.
    if (m_hooks.holdClose)
        m_hooks.holdClose(false);
    // Nothing acts before the queue list follows the dispatcher.
    switch (IsQueueLive() ? id : 0) {
    // Reached only when the list is live, which also means that m_queue is not null. Otherwise the
    // switch gets 0, which matches no command.
    case kIdCancelSelected:
        LogDownloadAbort("%s", "ShowQueue: Stop sign clicked");
        m_queue->CancelSelected();
        break;
    case kIdStopAll:
        LogDownloadAbort("%s", "ShowQueue::OnSqStopall - Stop downloads");
        m_queue->StopAll();
        break;
    case kIdMoveTop: m_queue->MoveToTop(); break;
    case kIdMoveBottom: m_queue->MoveToBottom(); break;
    case kIdMoveUp: m_queue->MoveUp(); break;
    case kIdMoveDown: m_queue->MoveDown(); break;
    case kIdPause:
    case kIdResume:
        if (m_hooks.setDownloadsPaused)
            m_hooks.setDownloadsPaused(id == kIdPause);
        break;
    case kIdAutoShutdown:
        if (m_hooks.autoShutdownControl)
            m_hooks.autoShutdownControl();
        break;
    default: break;
    }
    if (m_hooks.holdClose)
        m_hooks.holdClose(true);
    UpdateCommandStates();
}

void CShowQueue::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // Without this flag SaveLayout leaves the stored placement alone, so moves made while the
    // window opens must not set it.
    if (m_opening == 0)
        m_windowMoved = true;
}

void CShowQueue::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (m_opening == 0) {
        m_settle = kSettleTicks;
        m_windowMoved = true;
    }
}

void CShowQueue::SaveLayout()
{
    if (m_saved || m_outer == nullptr)
        return;
    m_saved = true;
    // The list stops following the dispatcher before any widget goes away.
    m_queue->Detach();
    if (m_windowMoved)
        SaveWindowPlacement(kPlacementName, this, false);
    const QList<int> rows = m_outer->sizes();
    const QList<int> columns = m_inner->sizes();
    // The bottom height from opening is kept while no pane resize was noticed; otherwise the
    // splitter's current height is saved.
    const int bottom = !m_splitterMoved && m_storedBottom > 0 ? m_storedBottom : rows.value(1);
    char text[100];
    std::snprintf(text, sizeof text, "%d %d %d %d %d", rows.value(0), bottom, columns.value(0), columns.value(1),
                  columns.value(2));
    WriteRegString(kSplitName, text);
}

void CShowQueue::closeEvent(QCloseEvent* event)
{
    SaveLayout();
    // Cleared here and not only in the destructor, because deletion comes after the close, and
    // Open must not return a closing window meanwhile.
    if (g_window == this)
        g_window = nullptr;
    QMainWindow::closeEvent(event);
    if (QWidget* frame = parentWidget()) {
        frame->raise();
        frame->activateWindow();
    }
}
