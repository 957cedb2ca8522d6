#pragma once
// The live event list of the event-log page: the newest events of the ring,
// the newest at the bottom, errors in red. A 500 ms timer takes the count of
// new events; a few new events scroll the lines up, many repaint the window.
//
// The ring is copied under a non-waiting try of the log's busy mark, so the
// window thread never waits for a writer: while the mark is busy the view keeps
// drawing its last copy and repaints whole at the next tick that gets one.
#include <QFont>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "core/EventLog.h"

class CEvlView : public QWidget
{
    Q_OBJECT
public:
    // What the last timer tick did to the window.
    enum class TickAction
    {
        None,       // no new events, or the ring was busy
        Scrolled,   // 1 to kMaxScrollLines new events: lines scrolled up
        Repainted,  // more new events, or a tick after a busy one: the whole window
    };
    // More new events than this repaint the window instead of scrolling it.
    static constexpr int kMaxScrollLines = 6;
    static constexpr int kTimerMs = 500;

    // log may be null (nothing to show); it must outlive the view.
    explicit CEvlView(evlclass* log, QWidget* parent = nullptr);

    // One timer step; the timer calls it, tests may call it directly.
    void OnTimerTick();

    TickAction LastAction() const { return m_lastAction; }
    int LastScrollLines() const { return m_lastScroll; }
    int LineHeight() const { return m_lineHeight; }
    int LineCount() const { return height() / m_lineHeight; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Copies the ring under a try of the busy mark and takes the new-event
    // count with it (both consistent: writers add only under the mark).
    // False, with the copy unchanged, while the mark is busy.
    bool TakeCopy(int* newCount);

    evlclass* m_log = nullptr;
    QTimer m_timer;
    QFont m_font;
    int m_lineHeight = 18;
    std::vector<EvlEvent> m_copy;  // newest first
    bool m_stale = false;          // a tick found the mark busy: repaint whole next time
    TickAction m_lastAction = TickAction::None;
    int m_lastScroll = 0;
};
