/*
 * Moves three whole numbers between text boxes and the filter being edited. OnSetActive shows the
 * filter's values and OnKillActive reads them back, returning false with an error box when the two
 * size limits contradict each other. Zero stands for an empty box in both directions.
 */
#include "ui/msglist/CFilterEditLimits.h"

#include <QFormLayout>
#include <QLineEdit>

#include "ui/base/MessageBox.h"

namespace {

// A box's decimal number: leading digits after optional blanks, at most
// 2,147,483,647; anything else gives 0.
int32_t ReadNumber(const QLineEdit* box)
{
    const QString text = box->text().trimmed();
    int64_t value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        value = value * 10 + (c.unicode() - '0');
        // Testing after each digit keeps value within 31 bits before the next multiplication, so
        // the 64-bit arithmetic can't overflow however long the text is.
        if (value > INT32_MAX)
            return INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

QString Shown(int32_t value) { return value != 0 ? QString::number(value) : QString(); }

}  // namespace

CFilterEditLimits::CFilterEditLimits(DisplayFilter& filter, QWidget* parent) : CFilterEditPage(filter, parent)
{
    m_minimum = new QLineEdit(this);
    m_minimum->setObjectName(QStringLiteral("1017"));
    m_maximum = new QLineEdit(this);
    m_maximum->setObjectName(QStringLiteral("1024"));
    m_age = new QLineEdit(this);
    m_age->setObjectName(QStringLiteral("1030"));
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Minimum message size (# lines):"), m_minimum);
    form->addRow(QStringLiteral("Maximum message size (# lines):"), m_maximum);
    form->addRow(QStringLiteral("Only display messages that are newer than this many days:"), m_age);
}

void CFilterEditLimits::OnSetActive()
{
    m_minimum->setText(Shown(m_filter.minimumLines));
    m_maximum->setText(Shown(m_filter.maximumLines));
    m_age->setText(Shown(m_filter.maximumAgeDays));
}

bool CFilterEditLimits::OnKillActive()
{
    m_filter.minimumLines = ReadNumber(m_minimum);
    m_filter.maximumLines = ReadNumber(m_maximum);
    // A zero is exempt, so the sizes are compared only when both are set: 50 and 0 pass, 50 and 50
    // pass, 50 and 20 are refused.
    if (m_filter.minimumLines != 0 && m_filter.maximumLines != 0 && m_filter.maximumLines < m_filter.minimumLines) {
        ShowBox(this, "Minimum size is greater than maximum size", "Value error", MessageBoxIcon::Error,
                MessageBoxButtons::Ok);
        m_minimum->setFocus();
        return false;
    }
    m_filter.maximumAgeDays = ReadNumber(m_age);
    return true;
}
