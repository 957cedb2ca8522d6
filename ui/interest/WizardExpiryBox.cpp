/*
 * Builds the expiry controls, carries the four values between them and a group, and keeps their
 * enabled states in step. Show and the two connected toggles end in UpdateEnabling, so a loaded
 * group and a click follow the same rule. Store changes nothing in the box itself, it only reads
 * the controls into the group.
 */
#include "ui/interest/WizardExpiryBox.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "interest/igclass.h"
#include "ui/interest/WizardText.h"

WizardExpiryBox::WizardExpiryBox(const QString& expiryText, const Ids& ids, QWidget* parent) : QGroupBox(parent)
{
    m_expiry = new QCheckBox(expiryText, this);
    m_expiry->setObjectName(QString::fromUtf8(ids.expiry));
    m_deleteDownloaded =
        new QCheckBox(QStringLiteral("Delete expired messages whose bodies have been downloaded"), this);
    m_deleteDownloaded->setObjectName(QString::fromUtf8(ids.deleteDownloaded));
    m_withAttachments = new QCheckBox(QStringLiteral("Delete old messages even if they have file attachments"), this);
    m_withAttachments->setObjectName(QString::fromUtf8(ids.withAttachments));
    m_days = new QLineEdit(this);
    m_days->setObjectName(QString::fromUtf8(ids.days));
    m_days->setMaximumWidth(80);
    m_daysLabel = new QLabel(QStringLiteral("Delete messages older than this many days"), this);
    m_daysLabel->setObjectName(QString::fromUtf8(ids.daysLabel));
    auto* layout = new QGridLayout(this);
    layout->addWidget(m_expiry, 0, 0, 1, 2);
    layout->addWidget(m_deleteDownloaded, 1, 0, 1, 2);
    layout->addWidget(m_withAttachments, 2, 0, 1, 2);
    layout->addWidget(m_days, 3, 0);
    layout->addWidget(m_daysLabel, 3, 1);
    layout->setColumnStretch(1, 1);
    // Connected after the controls are made, because UpdateEnabling touches all five.
    connect(m_expiry, &QCheckBox::toggled, this, &WizardExpiryBox::UpdateEnabling);
    connect(m_deleteDownloaded, &QCheckBox::toggled, this, &WizardExpiryBox::UpdateEnabling);
}

void WizardExpiryBox::Show(const igclass& group)
{
    m_expiry->setChecked(group.expiryOn != 0);
    m_deleteDownloaded->setChecked(group.deleteDownloaded != 0);
    m_withAttachments->setChecked(group.expireWithAttachments != 0);
    m_days->setText(QString::number(group.expiryDays));
    // setChecked emits toggled only when a tick changes: a first group with both boxes off changes
    // nothing, so the age field would stay enabled without this call.
    UpdateEnabling();
}

// Disabled controls are stored too, so the other ticks and the age survive while expiry is off.
void WizardExpiryBox::Store(igclass& group) const
{
    group.expiryOn = m_expiry->isChecked() ? 1 : 0;
    group.deleteDownloaded = m_deleteDownloaded->isChecked() ? 1 : 0;
    group.expireWithAttachments = m_withAttachments->isChecked() ? 1 : 0;
    group.expiryDays = TypedWizardNumber(m_days);
}

void WizardExpiryBox::UpdateEnabling()
{
    const bool on = m_expiry->isChecked();
    m_deleteDownloaded->setEnabled(on);
    m_days->setEnabled(on);
    m_daysLabel->setEnabled(on);
    // Needs both ticks: with expiry off, a ticked deletion box still leaves this one disabled.
    m_withAttachments->setEnabled(on && m_deleteDownloaded->isChecked());
}
