/*
 * Shows and stores a group's expiry settings and its protection boxes, with its home folder for
 * display only. Activation copies the group into the widgets, and leaving the page copies them
 * back and marks the group changed. The protection boxes are filled and stored through one shared
 * helper, which can refuse the leave. Without a group the widgets stay unfilled and leaving
 * succeeds.
 */
#include "ui/shell/CMlGenrl.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/Paths.h"
#include "shell/GroupSheetRules.h"
#include "ui/base/MessageBox.h"

CMlGenrl::CMlGenrl(QWidget* parent) : GroupSheetPage(QStringLiteral("General options"), 0, parent)
{
    igclass* group = Group();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeHeading("Properties for %1", group != nullptr ? group->GetDisplayName(true) : "", this));

    auto* expiryBox = new QGroupBox(QStringLiteral("Expiration"), this);
    m_expiry = new QCheckBox(QStringLiteral("Do automatic message expiration"), expiryBox);
    m_expiry->setObjectName(QStringLiteral("1946"));
    m_deleteDownloaded =
        new QCheckBox(QStringLiteral("Also delete expired messages whose bodies were downloaded"), expiryBox);
    m_deleteDownloaded->setObjectName(QStringLiteral("1087"));
    m_withAttachments = new QCheckBox(QStringLiteral("Also delete expired messages with attached files"), expiryBox);
    m_withAttachments->setObjectName(QStringLiteral("1947"));
    m_daysLabel = new QLabel(QStringLiteral("Expire messages after this many days:"), expiryBox);
    m_days = new QLineEdit(expiryBox);
    m_days->setObjectName(QStringLiteral("1949"));
    m_days->setMaximumWidth(80);
    auto* expiryLayout = new QGridLayout(expiryBox);
    expiryLayout->addWidget(m_expiry, 0, 0, 1, 2);
    expiryLayout->addWidget(m_deleteDownloaded, 1, 0, 1, 2);
    expiryLayout->addWidget(m_withAttachments, 2, 0, 1, 2);
    expiryLayout->addWidget(m_daysLabel, 3, 0);
    expiryLayout->addWidget(m_days, 3, 1, Qt::AlignLeft);
    expiryLayout->setColumnStretch(1, 1);
    layout->addWidget(expiryBox);
    // Two boxes decide what else can be edited, so both lead to the same slot, which works out
    // every dependent state afresh from the current checks.
    connect(m_expiry, &QCheckBox::toggled, this, &CMlGenrl::UpdateExpiryBoxes);
    connect(m_deleteDownloaded, &QCheckBox::toggled, this, &CMlGenrl::UpdateExpiryBoxes);

    m_password = new QCheckBox(QStringLiteral("Password protected"), this);
    m_password->setObjectName(QStringLiteral("1944"));
    m_encrypt = new QCheckBox(QStringLiteral("Encrypt attachments"), this);
    m_encrypt->setObjectName(QStringLiteral("1945"));
    m_protection = new ProtectionBoxes(m_password, m_encrypt, nullptr, this);
    auto* protection = new QHBoxLayout();
    protection->addWidget(m_password);
    protection->addWidget(m_encrypt);
    protection->addStretch(1);
    layout->addLayout(protection);

    m_home = new QLineEdit(this);
    m_home->setObjectName(QStringLiteral("1952"));
    // Read-only because the folder is only shown: OnKillActive() never reads this field back.
    m_home->setReadOnly(true);
    auto* home = new QHBoxLayout();
    home->addWidget(new QLabel(QStringLiteral("Home folder:"), this));
    home->addWidget(m_home, 1);
    layout->addLayout(home);
    layout->addStretch(1);
}

void CMlGenrl::OnSetActive()
{
    const igclass* group = Group();
    if (group == nullptr)
        return;
    m_expiry->setChecked(group->expiryOn != 0);
    m_deleteDownloaded->setChecked(group->deleteDownloaded != 0);
    m_withAttachments->setChecked(group->expireWithAttachments != 0);
    m_days->setText(QString::number(group->expiryDays));
    m_days->setModified(false);
    // Needed besides the connections, as toggled() is emitted only when a check changes: on a new
    // page, a group with expiry off changes nothing, and the day field would stay enabled.
    UpdateExpiryBoxes();
    m_protection->Fill(group);
    // Zeroed first, so that the buffer holds a terminated string even if nothing is written to it.
    char folder[kPathSize] = {};
    group->GetFolder(folder, sizeof folder);
    m_home->setText(DisplayString(folder));
}

// Changes only what is enabled, never the checks, so a choice comes back when expiry is switched
// on again. With expiry on and downloaded messages off, the day field is open but the attachments
// box is grey; it needs both.
void CMlGenrl::UpdateExpiryBoxes()
{
    const bool on = m_expiry->isChecked();
    m_deleteDownloaded->setEnabled(on);
    m_days->setEnabled(on);
    m_daysLabel->setEnabled(on);
    m_withAttachments->setEnabled(on && m_deleteDownloaded->isChecked());
}

bool CMlGenrl::OnKillActive()
{
    igclass* group = Group();
    if (group == nullptr)
        return true;
    // The checks are stored whether or not their boxes are enabled: an attachments box that is
    // checked but grey still gives 1, and the next activation shows it checked again.
    group->expiryOn = m_expiry->isChecked() ? 1 : 0;
    group->deleteDownloaded = m_deleteDownloaded->isChecked() ? 1 : 0;
    group->expireWithAttachments = m_withAttachments->isChecked() ? 1 : 0;
    group->expiryDays = ParseTypedNumber(m_days->text().toUtf8().constData());
    if (!m_protection->Store(group, this))
        return false;
    // Reached on every leave that the protection step accepts, with no comparison against the old
    // values, so the group is marked even when nothing was edited.
    MarkChanged(group);
    return true;
}
