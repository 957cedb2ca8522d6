/*
 * Shows and edits the settings of one outbox group. The constructor fills the widgets from the
 * group, connects the handlers and then counts the messages in the group's message base. The
 * expiry switch is written to the group as soon as it is clicked, while the days, password and
 * encryption boxes wait for Apply. Both ways of closing lead through done, which applies and
 * commits before the dialog ends. A null group leaves the fields empty, the counts at 0 and the
 * handlers without effect on any group.
 */
#include "ui/compose/Cotbxprop.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "compose/Outbox.h"
#include "core/NumberFormat.h"
#include "core/Protection.h"
#include "core/TextConvert.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "settings/ProtectionPlaceholders.h"
#include "storage/MbHold.h"
#include "storage/MsgBase.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WaitCursor.h"
#include "ui/interest/ProtectionBoxes.h"

namespace {

// Formats a count for display; a negative value is shown as 0 instead of wrapping to a huge
// unsigned number.
QString Commas(int value)
{
    char text[32];
    FormatNumberCommas(static_cast<uint32_t>(value < 0 ? 0 : value), text, 1, sizeof text);
    return QString::fromLatin1(text);
}

// The id becomes the object name, which is what Field looks up.
QLineEdit* ReadOnlyField(const char* id, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(id));
    field->setReadOnly(true);
    return field;
}

}  // namespace

Cotbxprop::Cotbxprop(igclass* group, QWidget* parent) : QDialog(parent), m_group(group)
{
    setWindowTitle(QStringLiteral("E-mail outbox properties"));
    m_count = ReadOnlyField("1017", this);
    m_unsent = ReadOnlyField("1024", this);
    // No member keeps this box, so Field("1030") is the way to reach it later.
    QLineEdit* folder = ReadOnlyField("1030", this);
    char path[1024] = {};
    if (m_group != nullptr && m_group->GetFolder(path, sizeof path))
        folder->setText(DisplayString(path));
    m_password = new QCheckBox(QStringLiteral("Password protected"), this);
    m_password->setObjectName(QStringLiteral("1087"));
    m_encrypt = new QCheckBox(QStringLiteral("Encrypt stored messages"), this);
    m_encrypt->setObjectName(QStringLiteral("1899"));
    m_expire = new QCheckBox(QStringLiteral("Expire and delete old messages that have been sent"), this);
    m_expire->setObjectName(QStringLiteral("2370"));
    m_days = new QLineEdit(this);
    m_days->setObjectName(QStringLiteral("1035"));
    auto* daysLabel = new QLabel(QStringLiteral("Expire messages after this many days:"), this);
    daysLabel->setObjectName(QStringLiteral("2371"));

    // The boxes are offered only while nobody is locked out by the password.
    const bool protectionOn = IsProtectionOn();
    const bool offered = !protectionOn || IsPrivilegedMode();
    m_password->setVisible(offered);
    m_encrypt->setVisible(offered);
    m_password->setEnabled(offered);
    m_encrypt->setEnabled(offered);
    if (m_group != nullptr) {
        // The boxes are filled even when hidden. They are hidden only while protection is on, so
        // they then carry the group's own values and Apply writes the same ones back.
        m_password->setChecked(protectionOn && m_group->passwordProtected != 0);
        m_encrypt->setChecked(protectionOn && m_group->encryptAttachments != 0);
        m_expire->setChecked(m_group->expiryOn != 0);
        m_days->setText(QString::number(m_group->expiryDays));
    }
    m_days->setEnabled(m_expire->isChecked());
    daysLabel->setEnabled(m_expire->isChecked());

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Number of messages:"), m_count);
    form->addRow(QStringLiteral("Unsent messages:"), m_unsent);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("Directory where out-box control files are stored:"), this));
    layout->addWidget(folder);
    layout->addWidget(m_password);
    layout->addWidget(m_encrypt);
    layout->addWidget(m_expire);
    auto* days = new QFormLayout;
    days->addRow(daysLabel, m_days);
    layout->addLayout(days);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    layout->addWidget(buttons);
    // accept ends in done, as does the reject that Qt calls when the window is closed. That is why
    // overriding done covers both.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    ConnectProtectionBoxes(m_password, m_encrypt);
    // clicked reports user actions only, so a setChecked from code does not write to the group.
    // The label follows toggled, which reports every change of state.
    connect(m_expire, &QCheckBox::clicked, this, &Cotbxprop::OnExpireClicked);
    connect(m_expire, &QCheckBox::toggled, daysLabel, &QWidget::setEnabled);
    CountMessages();
}

// Walks all records once and counts those without the kOutboxDone bit as unsent. When there is no
// message base or the hold is not obtained, both fields show 0.
void Cotbxprop::CountMessages()
{
    WaitCursor wait;
    int count = 0;
    int unsent = 0;
    MsgBase* base = m_group != nullptr ? m_group->OpenMessageBase(kMbPriority) : nullptr;
    // The hold lives as long as the if block, so it covers the whole scan and ends before the
    // fields are written.
    if (const MbHold hold{base, "obox prop", false, kMbPriority}) {
        base->Rewind();
        int32_t record = 0;
        while (base->ReadNext(&record)) {
            ++count;
            // Reset for each record so that no state carries over from the one before; 0 counts as
            // unsent.
            int32_t state = 0;
            base->GetInt(kObState, &state);
            if ((state & kOutboxDone) == 0)
                ++unsent;
        }
    }
    m_count->setText(Commas(count));
    m_unsent->setText(Commas(unsent));
}

// Takes effect on the group at once and marks it changed; the commit follows in Apply.
void Cotbxprop::OnExpireClicked(bool on)
{
    m_days->setEnabled(on);
    if (m_group == nullptr)
        return;
    m_group->expiryOn = on ? 1 : 0;
    // Expiry deletes sent messages, with or without attached files.
    if (on) {
        m_group->deleteDownloaded = 1;
        m_group->expireWithAttachments = 1;
    }
    m_group->changed.store(true);
}

void Cotbxprop::done(int result)
{
    Apply();
    QDialog::done(result);
}

void Cotbxprop::Apply()
{
    if (m_group == nullptr)
        return;
    // Anything but a positive number keeps sent messages one day.
    bool number = false;
    // " 14 " gives 14, while "0", "-3", "abc" and an empty box give 1. The corrected number is
    // written back to the box.
    int days = m_days->text().trimmed().toInt(&number);
    if (!number || days < 1)
        days = 1;
    m_days->setText(QString::number(days));
    // A checked box counts only while protection is on at this moment.
    const int protect = m_password->isChecked() && IsProtectionOn() ? 1 : 0;
    // The group is marked changed only when a value differs, so a second Apply with the same boxes
    // does not mark it again.
    if (m_group->expiryDays != days || m_group->passwordProtected != protect) {
        m_group->expiryDays = days;
        m_group->passwordProtected = protect;
        m_group->changed.store(true);
    }
    const bool encrypt = m_encrypt->isChecked();
    // The stored value is an int in which anything but 0 means on, so it is reduced to a bool
    // before comparing.
    if ((m_group->encryptAttachments != 0) != encrypt) {
        m_group->encryptAttachments = encrypt ? 1 : 0;
        m_group->changed.store(true);
    }
    // Called even when the setting is unchanged, and before the commit.
    SetGroupEncryption(m_group, encrypt);
    igCommit(m_group);
}

QLineEdit* Cotbxprop::Field(const char* id) const { return findChild<QLineEdit*>(QString::fromLatin1(id)); }

void ShowOutboxProperties(QWidget* parent, igclass* group)
{
    if (group == nullptr)
        return;
    Cotbxprop dialog(group, parent);
    RunModalDialog(&dialog, QDialog::Accepted);
}
