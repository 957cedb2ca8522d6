/*
 * Shows program counters in a grid built from a static table that pairs each label with a member
 * pointer into g_Statistics. A timer polls the counters and rewrites just the boxes whose value
 * differs from the one last shown. One index serves the table, m_boxes and the lookup methods, so
 * the table's order is also the order on screen.
 */
#include "ui/shell/CStats.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <atomic>
#include <cstring>

#include "core/NumberFormat.h"
#include "core/StatusInfo.h"

namespace {

struct Counter
{
    const char* label;
    std::atomic<uint32_t> ProgramStatistics::*field;
};

// The array size is fixed by kBoxCount, so the two must change together. An extra row does not
// compile; a missing one would leave a null label and a null member pointer, which the constructor
// and Refresh would then use.
const Counter kCounters[CStats::kBoxCount] = {
    {"Total messages scanned:", &ProgramStatistics::messagesScanned},
    {"Newsgroups scanned:", &ProgramStatistics::newsgroupsScanned},
    {"Messages stored:", &ProgramStatistics::messagesStored},
    {"Files stored:", &ProgramStatistics::filesStored},
    {"Thumbnail pictures:", &ProgramStatistics::thumbnailPictures},
    {"Newsgroup postings:", &ProgramStatistics::newsgroupPostings},
    {"E-mail messages received:", &ProgramStatistics::emailReceived},
    {"E-mail messages sent:", &ProgramStatistics::emailSent},
    {"Part 0 rejects:", &ProgramStatistics::part0Rejects},
    {"Parts count discrepancy:", &ProgramStatistics::partsCountDiscrepancy},
    {"Parts stored:", &ProgramStatistics::partsStored},
    {"Files completed:", &ProgramStatistics::filesCompleted},
    {"Duplicate parts rejected:", &ProgramStatistics::duplicatePartsRejected},
    {"Black and white JPG:", &ProgramStatistics::blackAndWhiteJpg},
    {"Duplicate file name:", &ProgramStatistics::duplicateFileName},
    {"Duplicate file signature:", &ProgramStatistics::duplicateFileSignature},
    {"Duplicate message ID:", &ProgramStatistics::duplicateMessageId},
    {"Include filter:", &ProgramStatistics::includeFilter},
    {"Exclude filter:", &ProgramStatistics::excludeFilter},
    {"File type:", &ProgramStatistics::fileType},
    {"Excessive crossposting:", &ProgramStatistics::excessiveCrossposting},
    {"No file attachment:", &ProgramStatistics::noFileAttachment},
    {"Has file attachment:", &ProgramStatistics::hasFileAttachment},
    {"Blocked sender:", &ProgramStatistics::blockedSender},
    {"Message size:", &ProgramStatistics::messageSize},
};

}  // namespace

CStats::CStats(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Vantle Statistics"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    m_boxes.resize(kBoxCount);
    // Rounds up so that the first column takes the odd box: 25 boxes give 13 rows. Box 12 ends the
    // first column, box 13 starts the second at row 0 in grid column 2, and box 24 lands in row
    // 11.
    const int rows = (kBoxCount + 1) / 2;
    for (int i = 0; i < kBoxCount; ++i) {
        auto* label = new QLabel(QString::fromLatin1(kCounters[i].label), this);
        auto* edit = new QLineEdit(this);
        edit->setReadOnly(true);
        edit->setAlignment(Qt::AlignRight);
        edit->setMinimumWidth(90);
        label->setBuddy(edit);
        const int column = (i / rows) * 2;
        grid->addWidget(label, i % rows, column);
        grid->addWidget(edit, i % rows, column + 1);
        m_boxes[i].edit = edit;
    }
    layout->addLayout(grid);
    auto* buttons = new QDialogButtonBox(this);
    m_reset = buttons->addButton(QStringLiteral("Reset statistics"), QDialogButtonBox::ActionRole);
    QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(m_reset, &QPushButton::clicked, this, &CStats::OnReset);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    Refresh();
    m_timer.setInterval(kTimerMs);
    connect(&m_timer, &QTimer::timeout, this, &CStats::Refresh);
    m_timer.start();
}

CStats::~CStats() = default;

QString CStats::BoxText(int i) const
{
    if (i < 0 || i >= kBoxCount)
        return QString();
    return m_boxes[i].edit->text();
}

// The match is exact, including the colon and letter case. A null or unknown label gives -1.
int CStats::BoxIndex(const char* label)
{
    for (int i = 0; i < kBoxCount; ++i)
        if (label && std::strcmp(kCounters[i].label, label) == 0)
            return i;
    return -1;
}

const char* CStats::BoxLabel(int i) { return i >= 0 && i < kBoxCount ? kCounters[i].label : ""; }

void CStats::Refresh()
{
    for (int i = 0; i < kBoxCount; ++i) {
        // Each counter is loaded by itself with relaxed order, so boxes refreshed together need
        // not show the same instant while other threads are counting.
        const uint32_t value = (g_Statistics.*(kCounters[i].field)).load(std::memory_order_relaxed);
        // remembered starts at -1, which no uint32_t widened to long long can equal, so the first
        // pass fills each box, even with a zero.
        if (static_cast<long long>(value) == m_boxes[i].remembered)
            continue;
        char text[13];
        FormatNumberCommas(value, text, 1, sizeof(text));
        m_boxes[i].edit->setText(QString::fromLatin1(text));
        m_boxes[i].remembered = value;
    }
}

void CStats::OnReset()
{
    // The boxes are not touched here: they keep their old text until the timer next runs Refresh,
    // up to about 500 ms later.
    ResetStatistics();
    g_StatusInfo.ResetScanCounters();
}
