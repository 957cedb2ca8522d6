/*
 * Edits one scan priority as text, with the line edit holding the working number. Step parses that
 * text, adds its delta and writes the result back; accept parses it a last time into m_priority,
 * which Priority() then returns. Both use ParsePriority, so typed and stepped numbers obey the
 * same limits. The group is only read here: storing the new number is left to the caller.
 */
#include "ui/interest/CIGSetPri.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "interest/ScanPriority.h"
#include "ui/base/MessageBox.h"

CIGSetPri::CIGSetPri(const igclass* group, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CIGSetPri"));
    setWindowTitle(QStringLiteral("Gleanor Interest Group Priority"));
    m_name = new QLineEdit(DisplayString(group != nullptr ? group->GetDisplayName(true) : ""), this);
    m_name->setObjectName(QStringLiteral("1542"));
    m_name->setReadOnly(true);
    m_edit = new QLineEdit(QString::number(group != nullptr ? EffectivePriority(group) : 0), this);
    m_edit->setObjectName(QStringLiteral("1543"));
    // Twenty characters hold the longest 64-bit number: 19 digits and a minus sign.
    m_edit->setMaxLength(20);

    // The arrows beside the edit, as one control.
    auto* spin = new QWidget(this);
    spin->setObjectName(QStringLiteral("1544"));
    m_up = new QToolButton(spin);
    m_up->setArrowType(Qt::UpArrow);
    m_up->setAutoRepeat(true);
    m_down = new QToolButton(spin);
    m_down->setArrowType(Qt::DownArrow);
    m_down->setAutoRepeat(true);
    auto* arrows = new QVBoxLayout(spin);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    arrows->addWidget(m_up);
    arrows->addWidget(m_down);
    connect(m_up, &QToolButton::clicked, this, [this] { Step(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { Step(-1); });

    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    m_ok->setObjectName(QStringLiteral("1"));
    m_ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("2"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CIGSetPri::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CIGSetPri::reject);

    auto* row = new QHBoxLayout;
    row->addWidget(m_edit);
    row->addWidget(spin);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_name);
    layout->addLayout(row);
    layout->addWidget(buttons);
    m_edit->setFocus();
    m_edit->selectAll();
}

// Blanks around the number are ignored, but "5x" or an empty text gives 0. The clamp runs in 64
// bits, before the cast, so a huge number cannot wrap: "5000000000" gives 99 and "-3" gives 0.
int CIGSetPri::ParsePriority(const QString& text)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok)
        return 0;
    return static_cast<int>(std::clamp<qlonglong>(value, 0, kIgPriorityHighest));
}

// Text that is no number counts as 0, so stepping "abc" up shows 1; 99 stepped up stays 99.
void CIGSetPri::Step(int delta)
{
    m_edit->setText(QString::number(std::clamp(ParsePriority(m_edit->text()) + delta, 0, kIgPriorityHighest)));
}

void CIGSetPri::accept()
{
    m_priority = ParsePriority(m_edit->text());
    QDialog::accept();
}
