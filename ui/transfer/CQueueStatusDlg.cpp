/*
 * Builds a two-column grid of captions and values, then rewrites the values from a timer. Refresh
 * gathers each total, formats it and hands number and text to SetField, which touches a label only
 * when the number differs from the one last shown. Two sources can be out of reach for a moment,
 * the request count and the server list, and their fields then keep the old value. The reset
 * button clears the counters and goes through the same Refresh.
 */
#include "ui/transfer/CQueueStatusDlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <cstdio>

#include "core/NumberFormat.h"
#include "download/Dispatcher.h"
#include "requests/RequestLock.h"
#include "transfer/OnlineStats.h"
#include "transfer/sib.h"

namespace {

const char* const kLabels[CQueueStatusDlg::kFieldCount] = {
    "Messages in queue:", "Server connections:", "Bytes downloaded:", "Current speed:", "Average speed:",
};

int SumConnectionsInUse()
{
    // -1 means the servers cannot be counted now, as 0 is a real sum; Refresh then leaves the
    // field as it is.
    if (g_SibGuard.load() > 0)
        return -1;
    int sum = 0;
    for (const sib* server = GetSibList(); server != nullptr; server = server->next)
        sum += server->ConnectionsInUse();
    return sum;
}

}  // namespace

CQueueStatusDlg::CQueueStatusDlg(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CQueueStatusDlg"));
    // A compact dialog: the pane it sits in is 160 pixels wide by default.
    QFont small = font();
    small.setPixelSize(kFontPixels);
    setFont(small);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(1);
    for (int i = 0; i < kFieldCount; ++i) {
        auto* label = new QLabel(QString::fromLatin1(kLabels[i]), this);
        auto* value = new QLabel(this);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(label, i, 0);
        grid->addWidget(value, i, 1);
        m_fields[i] = value;
    }
    m_reset = new QPushButton(QStringLiteral("Reset statistics"), this);
    grid->addWidget(m_reset, kFieldCount, 0, 1, 2, Qt::AlignHCenter);
    connect(m_reset, &QPushButton::clicked, this, &CQueueStatusDlg::OnReset);
    adjustSize();

    // Fills the fields before the first tick. The labels must exist by now, since SetField uses
    // them unchecked.
    Refresh();
    m_timer.setInterval(kTimerMs);
    connect(&m_timer, &QTimer::timeout, this, &CQueueStatusDlg::Refresh);
    m_timer.start();
}

CQueueStatusDlg::~CQueueStatusDlg() = default;

QString CQueueStatusDlg::FieldText(int field) const
{
    // A field number out of range gives an empty string.
    return field >= 0 && field < kFieldCount ? m_fields[field]->text() : QString();
}

void CQueueStatusDlg::SetField(int field, double value, const char* text)
{
    // m_shown starts at -1, so a first value of 0 still counts as a change and is written.
    if (value == m_shown[field])
        return;
    m_fields[field]->setText(QString::fromLatin1(text).trimmed());
    m_shown[field] = value;
}

void CQueueStatusDlg::Refresh()
{
    char text[64];
    // The request lock guards the count; the window thread never waits for
    // it, so a busy lock keeps the count of the last refresh.
    if (const MrbHold requestHold = MrbHold::TryTake("QueueStatus", 0))
        m_queued = GetMasterCount();
    FormatNumberCommas(static_cast<uint32_t>(m_queued), text, 10, sizeof text);
    SetField(kQueued, m_queued, text);

    const int connections = SumConnectionsInUse();
    if (connections >= 0) {
        std::snprintf(text, sizeof text, "%d", connections);
        SetField(kConnections, connections, text);
    }

    const OnlineStats& stats = GetOnlineStats();
    const uint64_t bytes = stats.GetBytesRead();
    FormatSize(static_cast<int64_t>(bytes), text, false);
    SetField(kBytes, static_cast<double>(bytes), text);

    const float current = stats.GetAverage();
    char mbits[40];
    FormatMbits(current, mbits);
    std::snprintf(text, sizeof text, "%s Mb", mbits);
    SetField(kCurrent, current, text);

    // Bytes to megabits: 1250000 * 8 / 1000000 shows as "10.00 Mb".
    const double average = stats.AverageSpeed() * 8 / 1000000;
    std::snprintf(text, sizeof text, "%.2lf Mb", average);
    SetField(kAverage, average, text);
}

void CQueueStatusDlg::OnReset()
{
    GetOnlineStats().Reset();
    if (g_SibGuard.load() == 0)
        for (sib* server = GetSibList(); server != nullptr; server = server->next)
            server->ResetSpeedStats();
    // Shows the cleared totals now instead of at the next tick.
    Refresh();
}
