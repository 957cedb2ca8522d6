/*
 * Draws the newest events of a log, refreshed by a timer. Each tick copies the events under the
 * log's lock, then scrolls, repaints or does nothing; painting reads only that copy and so never
 * needs the lock.
 */
#include "ui/core/CEvlView.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include "ui/base/MessageBox.h"
#include "ui/base/ScreenFont.h"

namespace {
constexpr int kTextLeft = 10;
}

CEvlView::CEvlView(evlclass* log, QWidget* parent) : QWidget(parent), m_log(log)
{
    m_font.setFamily(QStringLiteral("sans-serif"));
    m_font.setStyleHint(QFont::SansSerif);
    m_font.setWeight(QFont::Normal);
    m_font.setPixelSize(screenfont::IsLarge() ? 18 : 16);
    m_lineHeight = QFontMetrics(m_font).height() + 2;
    setAttribute(Qt::WA_OpaquePaintEvent);
    int ignored = 0;
    // A copy missed here makes the first successful tick repaint everything.
    m_stale = !TakeCopy(&ignored);
    m_timer.setInterval(kTimerMs);
    connect(&m_timer, &QTimer::timeout, this, &CEvlView::OnTimerTick);
    m_timer.start();
}

bool CEvlView::TakeCopy(int* newCount)
{
    *newCount = 0;
    if (m_log == nullptr)
        return true;
    // Does not wait for a busy log: the old copy stays and the caller tries again on a later tick.
    if (!m_log->TryLock())
        return false;
    *newCount = m_log->TakeNewCount();
    const int size = m_log->GetSize();
    m_copy.resize(size > 0 ? static_cast<size_t>(size) : 0);
    for (int i = 0; i < size; ++i)
        m_log->GetEvent(i, m_copy[i].text, kEventRingTextSize, &m_copy[i].error);
    m_log->Unlock();
    return true;
}

void CEvlView::OnTimerTick()
{
    m_lastScroll = 0;
    int count = 0;
    if (!TakeCopy(&count)) {
        m_stale = true;
        m_lastAction = TickAction::None;
        return;
    }
    // Scrolling is right only if the window matches the previous copy, so a missed tick forces a
    // full repaint, as do too many new lines.
    if (m_stale || count > kMaxScrollLines) {
        m_stale = false;
        m_lastAction = TickAction::Repainted;
        update();
        return;
    }
    if (count == 0) {
        m_lastAction = TickAction::None;
        return;
    }
    // The lines move up by the new events; the toolkit repaints the lines
    // uncovered at the bottom from the copy just taken.
    m_lastAction = TickAction::Scrolled;
    m_lastScroll = count;
    // Three new events at a line height of 20 move the picture up by 60 pixels.
    scroll(0, -count * m_lineHeight);
}

void CEvlView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setFont(m_font);
    const int lines = LineCount();
    const QRect clip = event->rect();
    // Below the last whole line the window stays white.
    painter.fillRect(QRect(0, lines * m_lineHeight, width(), height() - lines * m_lineHeight), Qt::white);
    for (int line = 0; line < lines; ++line) {
        const QRect row(0, line * m_lineHeight, width(), m_lineHeight);
        if (!row.intersects(clip))
            continue;
        painter.fillRect(row, Qt::white);
        const size_t back = static_cast<size_t>(lines - 1 - line);
        if (back >= m_copy.size() || m_copy[back].text[0] == '\0')
            continue;
        painter.setPen(m_copy[back].error ? QColor(255, 0, 0) : QColor(0, 0, 0));
        painter.drawText(row.adjusted(kTextLeft, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         DisplayString(m_copy[back].text));
    }
}
