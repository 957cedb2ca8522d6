/*
 * Collects an age limit and two tick-box choices for old messages; nothing is deleted here. The
 * constructor reads the starting values through the caller's three pointers and keeps those
 * pointers. OK and Cancel only close the dialog, so the caller has to run StoreChoices while both
 * the dialog and the three variables still exist.
 */
#include "ui/msglist/CDelOld.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
constexpr int kMaxDays = 999;
}  // namespace

CDelOld::CDelOld(int* days, bool* withFiles, bool* unread, QWidget* parent)
    : QDialog(parent), m_daysValue(days), m_withFilesValue(withFiles), m_unreadValue(unread)
{
    setWindowTitle(QStringLiteral("Delete old messages"));
    auto* label = new QLabel(QStringLiteral("Delete messages older than this many days:"), this);
    m_days = new QSpinBox(this);
    m_days->setObjectName(QStringLiteral("1017"));
    // The range has to be set before the value, because a new spin box stops at 99 and would cut
    // 365 down to that. With this range a passed value of 5000 shows as 999 and -3 shows as 0.
    m_days->setRange(0, kMaxDays);
    m_days->setValue(*days);
    label->setBuddy(m_days);
    m_withFiles = new QCheckBox(QStringLiteral("Delete old messages that have file attachments"), this);
    m_withFiles->setObjectName(QStringLiteral("1087"));
    m_withFiles->setChecked(*withFiles);
    m_unread = new QCheckBox(QStringLiteral("Delete old messages that have not been read"), this);
    m_unread->setObjectName(QStringLiteral("1589"));
    m_unread->setChecked(*unread);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    auto* daysRow = new QHBoxLayout;
    daysRow->addWidget(label);
    daysRow->addWidget(m_days);
    layout->addLayout(daysRow);
    layout->addWidget(m_withFiles);
    layout->addWidget(m_unread);
    layout->addWidget(buttons);
}

// Writes through the pointers without checking how the dialog ended, so the decision to call it
// rests with the caller.
void CDelOld::StoreChoices()
{
    // The number as typed (the spin box keeps it within 0-999).
    m_days->interpretText();
    *m_daysValue = m_days->value();
    *m_withFilesValue = m_withFiles->isChecked();
    *m_unreadValue = m_unread->isChecked();
}
