/*
 * Sets how far back a new group's first scan reaches and how its messages expire. OnSetActive
 * loads the expiry settings from the group; OnKillActive writes them back through WizardExpiryBox
 * and turns the typed days into a start time for SetGroupScanStart.
 */
#include "ui/interest/CIgwDays.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/Dates.h"
#include "shell/GroupScanStart.h"
#include "ui/base/WaitCursor.h"
#include "ui/interest/WizardExpiryBox.h"
#include "ui/interest/WizardText.h"

CIgwDays::CIgwDays(QWidget* parent) : GroupSheetPage(QStringLiteral("Newsgroup dates"), 51, parent)
{
    // The 30 is set only here. OnSetActive does not refill the field, so a typed number is still
    // there when the user comes back.
    m_daysBack = new QLineEdit(QStringLiteral("30"), this);
    m_daysBack->setObjectName(QStringLiteral("1017"));
    m_daysBack->setMaximumWidth(80);

    m_expiry = new WizardExpiryBox(QStringLiteral("Do automatic message expiration"),
                                   {"1309", "2264", "1087", "1311", "1310"}, this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeWizardTitle(QStringLiteral("Newsgroup dates"), this));
    auto* back = new QHBoxLayout();
    back->addWidget(new QLabel(QStringLiteral("Number of days to go back during initial message scan:"), this));
    back->addWidget(m_daysBack);
    back->addStretch(1);
    layout->addLayout(back);
    layout->addWidget(m_expiry);
    layout->addStretch(1);
}

QCheckBox* CIgwDays::ExpiryBox() const { return m_expiry->ExpiryBox(); }
QCheckBox* CIgwDays::DeleteDownloadedBox() const { return m_expiry->DeleteDownloadedBox(); }
QCheckBox* CIgwDays::WithAttachmentsBox() const { return m_expiry->WithAttachmentsBox(); }
QLineEdit* CIgwDays::ExpiryDaysField() const { return m_expiry->DaysField(); }

void CIgwDays::OnSetActive()
{
    const igclass* group = Group();
    if (group == nullptr)
        return;
    m_expiry->Show(*group);
}

// Stores on every leave, so the start time is worked out again from the current time on each pass
// through the page.
bool CIgwDays::OnKillActive()
{
    igclass* group = Group();
    if (group == nullptr)
        return true;
    // Left in either direction: the newsgroups chosen so far start there.
    const double days = TypedWizardNumber(m_daysBack);
    {
        const WaitCursor wait;
        // Days become seconds before the subtraction: 30 days are 2,592,000 seconds.
        SetGroupScanStart(*group, GetUtcNow() - days * 86400.0);
    }
    m_expiry->Store(*group);
    MarkChanged(group);
    return true;
}
