#include "ui/interest/CBlkOld.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <climits>
#include <cstdlib>

#include "ui/base/MessageBox.h"

CBlkOld::CBlkOld(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Delete old blocked sender entries"));
    auto* label = new QLabel(
        QStringLiteral("Remove blocked sender entries that have not had a hit in at least this many days:"), this);
    label->setWordWrap(true);
    m_days = new QLineEdit(QStringLiteral("30"), this);
    m_days->setObjectName(QStringLiteral("1017"));
    m_days->setMaximumWidth(m_days->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 12);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_days);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

int CBlkOld::Days() const
{
    const QByteArray text = m_days->text().trimmed().toLatin1();
    // Leading digits as a number, as the field was always read; the value is
    // clamped, so a long run of digits cannot wrap to a small or negative day count.
    const long long value = std::strtoll(text.constData(), nullptr, 10);
    if (value < 0)
        return 0;
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

int AskBlockedSenderAge(QWidget* parent)
{
    CBlkOld dialog(parent);
    // The number is read after the dialog ends, so that 0 days stays apart from Cancel.
    return RunModalDialog(&dialog, QDialog::Rejected) == QDialog::Accepted ? dialog.Days() : -1;
}
