/*
 * Builds the main frame's five-pane status bar and refreshes its texts from state that other parts
 * of the program own. Create makes the labels once and hands SetStatusBarRenderer a callback that
 * runs Update. Update reads each value through a hook in m_sources; for the pause flag, the task
 * counts and the speed, an empty hook falls back to a program-wide function. Pane widths are the
 * larger of a configured share and the measured text, and eventFilter measures again when a
 * label's font or style changes. The callback holds a plain pointer to this object, so the
 * destructor has to withdraw it.
 */
#include "ui/shell/StatusBar.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/NumberFormat.h"
#include "core/ProgramFlags.h"
#include "core/TaskStatus.h"
#include "core/cfgclass.h"
#include "download/Oig.h"
#include "transfer/OnlineStats.h"
#include "ui/base/MessageBox.h"
#include "ui/shell/FrameTimer.h"

namespace {

// Calling an empty std::function throws, so the hook is tested first and a missing one counts as
// "no".
bool Ask(const std::function<bool()>& hook) { return hook && hook(); }

// The starting text of pane 1; it stays when no task line is picked, or when the line is idle or
// the scanner's.
const char* OnlineIdleText(bool paused) { return paused ? "Online: Paused" : "Online: Idle"; }

// The widest text each of panes 1..4 shows: every fixed text, and the
// formatted ones with the most digits they take in use (thousands of
// sessions, tens of scan threads, a speed of four digits).
const char* const kWidestTexts[StatusBarPanes::kPaneCount][6] = {
    {},
    {"Online: Completed", "Online: Running", "Online: Stopped", "Online: Paused", "Online: Error", "Online: 100%"},
    {"Online tasks: 8888 / 8,888", "Closing..."},
    {"Gleanor: Stopping (88)", "Gleanor: Running (88)", "Gleanor: Scheduled", "Gleanor: Sleeping"},
    {"Speed: 8888 Mb", "Speed: 88.8 Mb", "Speed: 8.88 Mb"},
};

// The width pane needs to show its widest text whole: the text, the frame,
// and the label's indent on the text's side (one 'x' with a frame) with as
// much room on the other side.
int PaneTextWidth(const QLabel& pane, int index)
{
    const QFontMetrics metrics = pane.fontMetrics();
    // Rows with fewer than six texts are padded with null pointers, which the loop skips.
    int widest = 0;
    for (const char* text : kWidestTexts[index])
        if (text != nullptr)
            widest = std::max(widest, metrics.horizontalAdvance(QString::fromLatin1(text)));
    // A negative indent is QLabel's default and means that none was set, so the width of an 'x' is
    // used. With a text of 100 pixels, a frame of 1, no margin and an 'x' of 6, the pane needs 100
    // + 2 * (1 + 0 + 6) = 114 pixels.
    const int indent = pane.indent() >= 0 ? pane.indent() : metrics.horizontalAdvance(QLatin1Char('x'));
    return widest + 2 * (pane.frameWidth() + pane.margin() + indent);
}

}  // namespace

StatusBarPanes::StatusBarPanes(QMainWindow* frame) : QObject(frame), m_frame(frame) {}

// The registered callback captures this; left in place, it would call Update on a destroyed
// object.
StatusBarPanes::~StatusBarPanes() { SetStatusBarRenderer(nullptr); }

// Pane 0 and indexes out of range give 0, since pane 0 stretches and has no fixed share.
int StatusBarPanes::PaneWidth(int pane, int percent)
{
    static constexpr int kShare[kPaneCount] = {0, 90, 135, 125, 90};
    if (pane < 1 || pane >= kPaneCount)
        return 0;
    // A zero or negative setting counts as 100 percent, so it cannot collapse the panes.
    if (percent <= 0)
        percent = 100;
    // Multiplies before dividing, so only the final fraction is dropped: pane 3 at 75 percent is
    // 125 * 75 / 100 = 93.
    return kShare[pane] * percent / 100;
}

// The first call builds everything; later calls skip to the width loop, so calling again neither
// duplicates panes nor registers a second callback.
bool StatusBarPanes::Create()
{
    if (!m_frame)
        return false;
    if (!m_bar) {
        m_speedPane = true;
        m_bar = new QStatusBar(m_frame);
        m_bar->setObjectName(QStringLiteral("StatusBar%1").arg(kStatusBarId));
        m_bar->setSizeGripEnabled(true);
        for (int i = 0; i < kPaneCount; ++i) {
            m_panes[i] = new QLabel(m_bar);
            m_panes[i]->setObjectName(QStringLiteral("pane%1").arg(kPaneIds[i]));
            m_panes[i]->setTextFormat(Qt::PlainText);
        }
        m_panes[0]->setFrameShape(QFrame::NoFrame);
        // Stretch factor 1 gives pane 0 the space the other panes leave; those are permanent
        // widgets, which QStatusBar keeps at the right and does not cover with temporary messages.
        m_bar->addWidget(m_panes[0], 1);
        for (int i = 1; i < kPaneCount; ++i) {
            m_panes[i]->setFrameShape(QFrame::Panel);
            m_panes[i]->setFrameShadow(QFrame::Sunken);
            // Only panes 1 to 4 are watched, because pane 0 has no fixed width to recompute.
            m_panes[i]->installEventFilter(this);
            m_bar->addPermanentWidget(m_panes[i]);
        }
        m_frame->setStatusBar(m_bar);
        // Registered after all five labels exist, because Update writes to them without testing
        // each pointer.
        SetStatusBarRenderer([this] { Update(); });
    }
    for (int i = 1; i < kPaneCount; ++i)
        ApplyPaneWidth(i);
    m_panes[4]->setVisible(m_speedPane);
    return true;
}

void StatusBarPanes::ApplyPaneWidth(int pane)
{
    // The larger value wins: a share of 90 pixels gives way to a text that needs 114, while a
    // share of 135 stays.
    m_panes[pane]->setFixedWidth(
        std::max(PaneWidth(pane, cfg.statusFieldPercent), PaneTextWidth(*m_panes[pane], pane)));
}

bool StatusBarPanes::eventFilter(QObject* watched, QEvent* event)
{
    if (m_bar != nullptr && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        for (int i = 1; i < kPaneCount; ++i)
            if (watched == m_panes[i])
                ApplyPaneWidth(i);
    // The base class returns false, so the label still handles the change itself.
    return QObject::eventFilter(watched, event);
}

void StatusBarPanes::Update()
{
    // These tests come before the first setText, so a held bar keeps one consistent set of texts
    // instead of a partly refreshed one.
    if (!m_bar || IsMessagePaneHeld() || Ask(m_sources.isRequestLockHeld))
        return;
    // Without a source of its own the bar shows the program's download pause.
    const bool paused = m_sources.isDownloadPaused ? m_sources.isDownloadPaused() : AreDownloadsPaused();

    // Panes 0 and 1 from the chosen task-status line.
    char text[kPaneTextMax + 1] = {};
    const char* online = OnlineIdleText(paused);
    // Declared outside the switch because online may point into it until pane 1 is set further
    // down.
    char onlineText[32];
    TaskStatusView line;
    if (PickStatusBarView(&line)) {
        const int state = line.state;
        if (state != kTaskIdle) {
            // The scanner's lines carry its prefix; the whole text is cut at 160.
            const bool scanner = line.level == kTaskLevelScanner;
            std::snprintf(text, sizeof(text), "%s%s", scanner ? "Gleanor: " : "", line.text);
            // A scanner line fills pane 0 only; pane 1 describes the online tasks and keeps its
            // idle or paused text.
            if (!scanner) {
                const int percent = line.percent;
                switch (state) {
                case kTaskActive:
                    // An active task with no progress yet shows "Running" instead of 0%; a percent
                    // of 42 shows "Online: 42%".
                    if (percent < 1)
                        online = "Online: Running";
                    else {
                        std::snprintf(onlineText, sizeof(onlineText), "Online: %d%%", percent);
                        online = onlineText;
                    }
                    break;
                case kTaskError: online = "Online: Error"; break;
                case kTaskCompleted: online = "Online: Completed"; break;
                case kTaskStopped: online = "Online: Stopped"; break;
                default: break;
                }
            }
        }
    }
    m_panes[0]->setText(DisplayString(text));
    m_panes[1]->setText(QString::fromLatin1(online));

    // Pane 2: the online task count.
    if (!Ask(m_sources.isExaminingMultipart)) {
        // A requested close takes the place of the counts. While the multipart list is being
        // examined this block is skipped, and pane 2 keeps its last text.
        if (Ask(m_sources.isCloseRequested))
            m_panes[2]->setText(QStringLiteral("Closing..."));
        else {
            // Both start at zero, so a source that writes nothing shows no tasks.
            int sessions = 0;
            int connected = 0;
            if (m_sources.countOnlineTasks)
                m_sources.countOnlineTasks(&sessions, &connected);
            else
                CountOnlineTasks(&sessions, &connected);
            char count[16];
            // Negative counts are raised to 0 before the cast; -1 would otherwise become
            // 4,294,967,295.
            FormatNumberCommas(static_cast<uint32_t>(connected > 0 ? connected : 0), count, 1, 15);
            m_panes[2]->setText(QString::asprintf("Online tasks: %d / %s", sessions > 0 ? sessions : 0, count));
        }
    }

    // Pane 3: the scanner.
    GleanorBarState g = m_sources.gleanorState ? m_sources.gleanorState() : GleanorBarState{};
    QString gleanor;
    // The order of these tests is the priority. Threads left over after scanning was switched off
    // show "Stopping" whatever the mode. In modes 1 and 2 a running scan outranks the pause, and
    // the pause outranks "Sleeping", "Scheduled" and "Idle". For example, mode 2 with no scan and
    // downloads paused falls through the first three tests and shows "Paused".
    if (g.scanThreads > 0 && !g.active)
        gleanor = QString::asprintf("Gleanor: Stopping (%d)", g.scanThreads);
    else if (g.mode == 1)
        gleanor = g.scanning ? QString::asprintf("Gleanor: Running (%d)", g.scanThreads)
                  : paused   ? QStringLiteral("Gleanor: Paused")
                             : QStringLiteral("Gleanor: Sleeping");
    else if (g.mode == 2 && g.scanning)
        gleanor = QString::asprintf("Gleanor: Running (%d)", g.scanThreads);
    else if (paused)
        gleanor = QStringLiteral("Gleanor: Paused");
    else if (g.mode == 2)
        gleanor = QStringLiteral("Gleanor: Scheduled");
    else if (g.mode == 0)
        gleanor = QStringLiteral("Gleanor: Idle");
    // A mode outside 0 to 2 with no pause matches no branch, and the pane then keeps its previous
    // text.
    if (!gleanor.isEmpty())
        m_panes[3]->setText(gleanor);

    // Pane 4: the download speed in megabits per second.
    if (m_speedPane) {
        // The value is in bytes per second whichever source supplies it; FormatMbits makes the
        // megabit text.
        const double speed =
            m_sources.downloadSpeed ? m_sources.downloadSpeed() : static_cast<double>(GetOnlineStats().GetAverage());
        char mbits[40];
        FormatMbits(speed, mbits);
        m_panes[4]->setText(QString::asprintf("Speed: %s Mb", mbits));
    }
}

QString StatusBarPanes::PaneText(int pane) const
{
    // The labels are null until Create has run, so an early call gets an empty string.
    if (pane < 0 || pane >= kPaneCount || !m_panes[pane])
        return QString();
    return m_panes[pane]->text();
}
