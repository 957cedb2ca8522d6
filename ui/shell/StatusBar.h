#pragma once
// The main frame's status bar: five panes rendered ten times a second from the
// shared status records.
//   0 (id 990)  the chosen task-status line, stretching, no border
//   1 (id 992)  online state            90 % of the pane width setting (391)
//   2 (id 993)  online task count       135 %
//   3 (id 994)  Gleanor state           125 %
//   4 (id 995)  download speed           90 %, only when the speed pane is on
// A pane is never narrower than its longest text in the bar's current font
// needs, so a small width setting or a large font cuts no text.
// Pane texts are set without comparison; while the message pane is held
// (SetMessagePaneHold) or the request lock is held the bar keeps its texts.
#include <QObject>
#include <QString>
#include <functional>

class QLabel;
class QMainWindow;
class QStatusBar;

// The scanner's state as the status bar reads it.
struct GleanorBarState
{
    int mode = 0;           // 0 off, 1 run, 2 schedule
    bool scanning = false;  // a scan is running
    int scanThreads = 0;    // scan threads still running
    bool active = false;    // IsGleanorActive: scanning may run
};

// Where the bar reads what other parts of the program own. Empty members give
// the neutral answer (not paused, not closing, no tasks, Gleanor off).
struct StatusBarSources
{
    std::function<bool()> isDownloadPaused;      // either download pause flag
    std::function<bool()> isCloseRequested;      // CloseRequested
    std::function<bool()> isExaminingMultipart;  // the multipart request list is being examined
    std::function<bool()> isRequestLockHeld;
    std::function<void(int* sessions, int* connected)> countOnlineTasks;
    std::function<GleanorBarState()> gleanorState;
    // Bytes per second now; empty reads the download statistics.
    std::function<double()> downloadSpeed;
};

class StatusBarPanes : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPaneCount = 5;
    static constexpr int kStatusBarId = 59393;
    static constexpr int kPaneIds[kPaneCount] = {990, 992, 993, 994, 995};
    static constexpr int kPaneTextMax = 160;

    explicit StatusBarPanes(QMainWindow* frame);
    ~StatusBarPanes() override;

    void SetSources(StatusBarSources sources) { m_sources = std::move(sources); }
    // Creates the bar when not yet created and sets the panes' widths (again
    // when called later: the advanced settings page re-applies them). False
    // when the bar could not be made.
    bool Create();
    bool IsCreated() const { return m_bar != nullptr; }
    // Renders the panes (nothing while not created, while the message pane is
    // held or while the request lock is held).
    void Update();
    // The text of a pane, for tests and the frame's grab.
    QString PaneText(int pane) const;
    // The pane width in pixels of pane 1..4 for a width setting in percent.
    static int PaneWidth(int pane, int percent);
    QStatusBar* Bar() const { return m_bar; }

protected:
    // A pane's font or style changed: the widths are measured again.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The width setting's share for pane 1..4, widened to its widest text.
    void ApplyPaneWidth(int pane);

    QMainWindow* m_frame;
    QStatusBar* m_bar = nullptr;
    QLabel* m_panes[kPaneCount] = {};
    bool m_speedPane = false;
    StatusBarSources m_sources;
};
