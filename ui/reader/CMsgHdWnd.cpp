/*
 * Paints up to four lines of header text for one message from strings kept in the widget.
 * SetMessage copies the texts out of the message base while it holds the base, lets go and asks
 * for a repaint. paintEvent works from those copies alone, so a repaint needs neither the base nor
 * its lock.
 */
#include "ui/reader/CMsgHdWnd.h"

#include <QPainter>
#include <cstdio>

#include "core/Dates.h"
#include "core/cfgclass.h"
#include "newsgroups/NgTable.h"
#include "storage/MsgBase.h"
#include "ui/base/MessageBox.h"
#include "ui/reader/ReadingWindowOwner.h"

CMsgHdWnd::CMsgHdWnd(QWidget* owner, int top, int height, int mode) : QWidget(owner), m_mode(mode)
{
    setObjectName(QStringLiteral("CMsgHdWnd"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    setGeometry(0, top, owner != nullptr ? owner->width() : 600, height);
}

void CMsgHdWnd::SetMessage(ReadingWindowOwner* owner, int32_t record)
{
    MsgBase* base = owner != nullptr ? owner->Base() : nullptr;
    if (base == nullptr)
        return;
    ReadingBaseHold hold(owner, "MSGHDWND1");
    if (!hold || !base->ReadRecord(record))
        return;
    char text[kMbSubjectSize] = "";
    // Emptied first, so that a record whose group number is 0 or less gets no newsgroup row
    // instead of keeping the previous message's.
    m_newsgroup.clear();
    const int32_t newsgroup = base->GetGroupNumber();
    if (newsgroup > 0) {
        char name[100] = "";
        NgGetName(newsgroup, name, sizeof name);
        m_newsgroup = name;
    }
    text[0] = '\0';
    base->GetSubject(text, sizeof text);
    m_subject = text;
    char from[kMbFromSize] = "";
    base->GetFrom(from, sizeof from);
    m_sender = from;
    const double date = base->GetDate();
    char day[80] = "";
    char dayDate[80] = "";
    char time[80] = "";
    FormatDate(day, "%A, ", date);
    FormatDate(dayDate, "%x ", date);
    FormatDate(time, "%h", date);
    m_date = std::string(day) + dayDate + time;
    if (cfg.storeUndecoded.Get() != 0) {
        char id[40];
        // Record 57 adds " (ID = 57)" behind the time.
        std::snprintf(id, sizeof id, " (ID = %d)", record);
        m_date += id;
    }
    hold.Release();
    update();
}

void CMsgHdWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().button());
    p.setPen(palette().dark().color());
    p.drawLine(0, 0, width(), 0);
    const QFontMetrics fm(font());
    const int w = fm.horizontalAdvance(QStringLiteral("Newsgroup:"));
    const int h = fm.height();
    const struct
    {
        const char* label;
        const std::string* value;
    } rows[4] = {{"Newsgroup:", &m_newsgroup}, {"Subject:", &m_subject}, {"Sender:", &m_sender}, {"Date:", &m_date}};
    for (int k = 0; k < 4; ++k) {
        if (k == 0 && m_newsgroup.empty())
            continue;
        // A skipped newsgroup row keeps its space and the others do not move up: with h = 16 the
        // four rows start at 4, 22, 40 and 58.
        const int y = 4 + k * (h + 2);
        const QString label = QString::fromLatin1(rows[k].label);
        p.setPen(QColor(0, 0, 255));
        // Right-aligns the labels: each ends at x = 10 + w, and the values start 6 pixels further
        // on.
        p.drawText(10 + w - fm.horizontalAdvance(label), y + fm.ascent(), label);
        p.setPen(Qt::black);
        p.drawText(10 + w + 6, y + fm.ascent(), DisplayString(rows[k].value->c_str()));
    }
}
