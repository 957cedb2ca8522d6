/*
 * Asks how many headers to fetch and from which end, and returns the count as the dialog's result
 * code: 0 for Cancel, kAllHeaders for all. ReadCountText turns typed text into such a count, and
 * ConnectHeaderEndChoice ties a pair of radio buttons to the saved setting. Both work on their
 * arguments, so they can be used without the dialog.
 */
#include "ui/msglist/CHeadrCnt.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/Registry.h"
#include "core/cfgclass.h"

namespace {
constexpr int kCountTextLength = 49;
}

int ReadCountText(const QString& text)
{
    const QString cut = text.left(kCountTextLength).trimmed();
    int64_t value = 0;
    for (const QChar c : cut) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        value = value * 10 + (c.unicode() - '0');
        // Stopping at kAllHeaders keeps the result in range and the sum from overflowing. Text
        // such as "12 new" gives 12, and text without a leading digit gives 0, the same code as
        // Cancel.
        if (value >= kAllHeaders)
            return kAllHeaders;
    }
    return static_cast<int>(value);
}

// With oldestAllowed false, recent is checked whatever the setting says. setChecked doesn't emit
// clicked, so showing the choice doesn't alter the setting; a click does.
void ConnectHeaderEndChoice(QRadioButton* oldest, QRadioButton* recent, bool oldestAllowed)
{
    (cfg.headerCountMostRecent == 0 && oldestAllowed ? oldest : recent)->setChecked(true);
    // Tag 515 keeps the last choice of end.
    QObject::connect(oldest, &QRadioButton::clicked, oldest, []() {
        cfg.headerCountMostRecent = 0;
        cfg.MarkChanged();
    });
    QObject::connect(recent, &QRadioButton::clicked, recent, []() {
        cfg.headerCountMostRecent = 1;
        cfg.MarkChanged();
    });
}

CHeadrCnt::CHeadrCnt(const QString& title, int count, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(title.left(99));
    m_count = new QLineEdit(this);
    m_count->setObjectName(QStringLiteral("1017"));
    m_oldest = new QRadioButton(QStringLiteral("Get oldest message headers"), this);
    m_oldest->setObjectName(QStringLiteral("1923"));
    m_recent = new QRadioButton(QStringLiteral("Get most recent message headers"), this);
    m_recent->setObjectName(QStringLiteral("1924"));
    m_some = new QPushButton(QStringLiteral("Get some message headers"), this);
    m_some->setObjectName(QStringLiteral("1550"));
    m_all = new QPushButton(QStringLiteral("Get all message headers"), this);
    m_all->setObjectName(QStringLiteral("1551"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_some->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    m_all->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(m_some);
    countRow->addWidget(m_count);
    layout->addLayout(countRow);
    layout->addWidget(m_oldest);
    layout->addWidget(m_recent);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_all);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);

    uint32_t stored = 0;
    // A stored count wins over the caller's. The cast makes both branches signed 64-bit; without
    // it a negative count would turn into a large unsigned one.
    m_count->setText(QString::number(GetRegDword("SampleCount", &stored) != 0 ? static_cast<int64_t>(stored) : count));
    ConnectHeaderEndChoice(m_oldest, m_recent, true);
    connect(m_some, &QPushButton::clicked, this, [this]() {
        m_mostRecent = m_recent->isChecked();
        const int n = ReadCountText(m_count->text());
        WriteRegDword("SampleCount", static_cast<uint32_t>(n));
        done(n);
    });
    connect(m_all, &QPushButton::clicked, this, [this]() {
        m_mostRecent = false;
        done(kAllHeaders);
    });
    connect(m_cancel, &QPushButton::clicked, this, [this]() { done(0); });
}

// QDialog's own accept would end with 1, which a caller would take for a count of one header.
void CHeadrCnt::accept() { done(ReadCountText(m_count->text())); }
