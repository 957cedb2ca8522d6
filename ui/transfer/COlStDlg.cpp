/*
 * Shows five download counters in read-only boxes and keeps them current while the dialog exists.
 * FieldValue reads a counter, FieldTextOf formats it, and Fill writes the box and remembers the
 * number in m_shown. The constructor fills every box before it starts the timer; after that a
 * timer step refills only what differs, and a reset rewrites everything.
 */
#include "ui/transfer/COlStDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/NumberFormat.h"
#include "transfer/OnlineStats.h"

namespace {

struct FieldSpec
{
    const char* label;
    int width;  // the formatter's field width
};

// Indexed by COlStDlg::Field, so the order here has to follow that enum.
const FieldSpec kFields[COlStDlg::kFieldCount] = {
    {"Characters received:", 18}, {"Characters/Second:", 15}, {"Message headers downloaded:", 14},
    {"Messages downloaded:", 14}, {"Files downloaded:", 14},
};

uint64_t FieldValue(int field)
{
    const OnlineStats& stats = GetOnlineStats();
    switch (field) {
    case COlStDlg::kCharacters: return stats.GetArticleBytes();
    case COlStDlg::kPerSecond: return stats.GetArticleRate();
    case COlStDlg::kHeaders: return stats.GetHeaders();
    case COlStDlg::kMessages: return stats.GetMessages();
    case COlStDlg::kFiles: return stats.GetFiles();
    default: return 0;
    }
}

QString FieldTextOf(int field, uint64_t value)
{
    char text[40];
    // The byte count and the rate go through the 64-bit formatter, the three plain counts through
    // the 32-bit one.
    if (field == COlStDlg::kCharacters || field == COlStDlg::kPerSecond)
        FormatInt64Commas(static_cast<int64_t>(value), text, kFields[field].width, sizeof text);
    else
        FormatNumberCommas(static_cast<uint32_t>(value), text, kFields[field].width, sizeof text);
    // The padding lines numbers up in a fixed font; the box aligns them itself.
    return QString::fromLatin1(text).trimmed();
}

}  // namespace

COlStDlg::COlStDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("COlStDlg"));
    setWindowTitle(QStringLiteral("Online, subscribed newsgroup statistics"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    for (int i = 0; i < kFieldCount; ++i) {
        auto* label = new QLabel(QString::fromLatin1(kFields[i].label), this);
        auto* edit = new QLineEdit(this);
        edit->setReadOnly(true);
        edit->setAlignment(Qt::AlignRight);
        edit->setMinimumWidth(140);
        label->setBuddy(edit);
        grid->addWidget(label, i, 0);
        grid->addWidget(edit, i, 1);
        m_fields[i] = edit;
    }
    layout->addLayout(grid);
    auto* buttons = new QDialogButtonBox(this);
    m_reset = buttons->addButton(QStringLiteral("Reset statistics"), QDialogButtonBox::ActionRole);
    QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(m_reset, &QPushButton::clicked, this, &COlStDlg::OnReset);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    // Forced, because m_shown starts at zero: a counter that is still 0 would look unchanged and
    // its box would stay empty.
    Fill(true);
    m_timer.setInterval(kTimerMs);
    connect(&m_timer, &QTimer::timeout, this, &COlStDlg::OnTimer);
    m_timer.start();
}

COlStDlg::~COlStDlg() = default;

QString COlStDlg::FieldText(int field) const
{
    return field >= 0 && field < kFieldCount ? m_fields[field]->text() : QString();
}

void COlStDlg::OnTimer()
{
    if (GetOnlineStats().TakeChanged())
        Fill(false);
}

void COlStDlg::Fill(bool force)
{
    for (int i = 0; i < kFieldCount; ++i) {
        const uint64_t value = FieldValue(i);
        // Besides saving work, this spares the user's selection in a box, which setText would
        // clear.
        if (!force && value == m_shown[i])
            continue;
        m_fields[i]->setText(FieldTextOf(i, value));
        m_shown[i] = value;
    }
}

void COlStDlg::OnReset()
{
    GetOnlineStats().Reset();
    // All boxes are written at once, without waiting for the next timer step.
    Fill(true);
}
