/*
 * Builds a wizard page that edits one group's expiration settings and sets where its first scan
 * begins. OnSetActive copies the group's values into the widgets, and OnKillActive writes them
 * back when the page is left. Both do nothing while Group() returns null. UpdateEnabling greys out
 * whatever the current check marks make irrelevant.
 */
#include "interest/ui/CIgwDays.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/Dates.h"
#include "interest/ui/WizardText.h"
#include "platform/ui/WaitCursor.h"
#include "shell/GroupScanStart.h"

CIgwDays::CIgwDays(QWidget* parent) : GroupSheetPage(QStringLiteral("Newsgroup dates"), 51, parent)
{
    // Starts at 30 and is not reloaded by OnSetActive, so a typed value survives leaving the page
    // and coming back.
    m_daysBack = new QLineEdit(QStringLiteral("30"), this);
    m_daysBack->setObjectName(QStringLiteral("1017"));
    m_daysBack->setMaximumWidth(80);

    auto* expiryBox = new QGroupBox(this);
    m_expiry = new QCheckBox(QStringLiteral("Do automatic message expiration"), expiryBox);
    m_expiry->setObjectName(QStringLiteral("1309"));
    m_deleteDownloaded =
        new QCheckBox(QStringLiteral("Delete expired messages whose bodies have been downloaded"), expiryBox);
    m_deleteDownloaded->setObjectName(QStringLiteral("2264"));
    m_withAttachments =
        new QCheckBox(QStringLiteral("Delete old messages even if they have file attachments"), expiryBox);
    m_withAttachments->setObjectName(QStringLiteral("1087"));
    m_days = new QLineEdit(expiryBox);
    m_days->setObjectName(QStringLiteral("1311"));
    m_days->setMaximumWidth(80);
    m_daysLabel = new QLabel(QStringLiteral("Delete messages older than this many days"), expiryBox);
    m_daysLabel->setObjectName(QStringLiteral("1310"));
    auto* expiryLayout = new QGridLayout(expiryBox);
    expiryLayout->addWidget(m_expiry, 0, 0, 1, 2);
    expiryLayout->addWidget(m_deleteDownloaded, 1, 0, 1, 2);
    expiryLayout->addWidget(m_withAttachments, 2, 0, 1, 2);
    expiryLayout->addWidget(m_days, 3, 0);
    expiryLayout->addWidget(m_daysLabel, 3, 1);
    expiryLayout->setColumnStretch(1, 1);
    // Both boxes drive the same slot because the attachments box depends on the two of them
    // together.
    connect(m_expiry, &QCheckBox::toggled, this, &CIgwDays::UpdateEnabling);
    connect(m_deleteDownloaded, &QCheckBox::toggled, this, &CIgwDays::UpdateEnabling);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeWizardTitle(QStringLiteral("Newsgroup dates"), this));
    auto* back = new QHBoxLayout();
    back->addWidget(new QLabel(QStringLiteral("Number of days to go back during initial message scan:"), this));
    back->addWidget(m_daysBack);
    back->addStretch(1);
    layout->addLayout(back);
    layout->addWidget(expiryBox);
    layout->addStretch(1);
}

void CIgwDays::OnSetActive()
{
    const igclass* group = Group();
    if (group == nullptr)
        return;
    m_expiry->setChecked(group->expiryOn != 0);
    m_deleteDownloaded->setChecked(group->deleteDownloaded != 0);
    m_withAttachments->setChecked(group->expireWithAttachments != 0);
    m_days->setText(QString::number(group->expiryDays));
    // toggled fires only when a check mark really changes, so this call covers stored values that
    // match what the boxes already show.
    UpdateEnabling();
}

void CIgwDays::UpdateEnabling()
{
    const bool on = m_expiry->isChecked();
    m_deleteDownloaded->setEnabled(on);
    m_days->setEnabled(on);
    m_daysLabel->setEnabled(on);
    m_withAttachments->setEnabled(on && m_deleteDownloaded->isChecked());
}

bool CIgwDays::OnKillActive()
{
    igclass* group = Group();
    if (group == nullptr)
        return true;
    // Left in either direction: the newsgroups chosen so far start there.
    const double days = TypedWizardNumber(m_daysBack);
    {
        const WaitCursor wait;
        // Days become seconds here: 30 gives 30 * 86400 = 2592000 seconds before now, and 0 gives
        // the present moment. The product is a double, so a large day count cannot overflow an
        // integer.
        SetGroupScanStart(*group, GetUtcNow() - days * 86400.0);
    }
    // Greyed-out boxes are stored as well, so switching expiration off keeps the other choices for
    // later.
    group->expiryOn = m_expiry->isChecked() ? 1 : 0;
    group->deleteDownloaded = m_deleteDownloaded->isChecked() ? 1 : 0;
    group->expireWithAttachments = m_withAttachments->isChecked() ? 1 : 0;
    group->expiryDays = TypedWizardNumber(m_days);
    MarkChanged(group);
    return true;
}
