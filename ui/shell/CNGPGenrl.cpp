/*
 * Edits the main settings of a newsgroup: display name, attachment and size rules, posting
 * identity, expiry, protection and home folder. OnSetActive loads them from the group into the
 * widgets. The attachment radios and the identity list write to the group at once, and the
 * remaining controls are stored by OnKillActive when the page is left. ProtectionBoxes handles the
 * password and encryption boxes and can refuse to let the page go. It is given RefuseEncrypt,
 * which ties encryption to the storage choice made in CNGPFiles.
 */
#include "ui/shell/CNGPGenrl.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>

#include "compose/Identity.h"
#include "core/Paths.h"
#include "shell/GroupSheetRules.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/CIdProp.h"
#include "ui/interest/IdentityChoice.h"

namespace {

// Used in two units: the edit limits the name to this many characters, and OnKillActive limits it
// to this many UTF-8 bytes.
constexpr int kNicknameLength = 220;

// Zero means no limit and is shown as an empty edit, as the size labels promise; 5000 is shown as
// 5000.
QString Shown(int32_t value) { return value != 0 ? QString::number(value) : QString(); }

void SetEdit(QLineEdit* edit, const QString& text)
{
    edit->setText(text);
    edit->setModified(false);
}

int32_t Typed(const QLineEdit* edit) { return ParseTypedNumber(edit->text().toUtf8().constData()); }

// The identity sheet belongs to the identities' settings, which are not built yet.
void OpenIdentitySheet(QWidget* parent) { CIdProp::Open(parent, QStringLiteral("Identities")); }

}  // namespace

CNGPGenrl::CNGPGenrl(QWidget* parent) : GroupSheetPage(QStringLiteral("General options"), 125, parent)
{
    igclass* group = Group();
    m_heading = MakeHeading("Properties for %1", group != nullptr ? group->name : "", this);

    m_nickname = new QLineEdit(this);
    m_nickname->setObjectName(QStringLiteral("1024"));
    m_nickname->setMaxLength(kNicknameLength);

    auto* attachBox = new QGroupBox(QStringLiteral("Attached files"), this);
    m_attachments = new QButtonGroup(this);
    const std::pair<int, const char*> radios[] = {
        {1480, "Messages that do or do not have attached files"},
        {1479, "Only messages that have attached files"},
        {2206, "Only messages that do not have attached files"},
    };
    // Runs parallel to radios, so both arrays must keep the same order: 1480 gets 3, 1479 gets 2
    // and 2206 gets 1. These values are stored in attachmentChoice.
    const int values[] = {3, 2, 1};
    auto* attachLayout = new QVBoxLayout(attachBox);
    for (int i = 0; i < 3; ++i) {
        auto* radio = new QRadioButton(QString::fromUtf8(radios[i].second), attachBox);
        radio->setObjectName(QString::number(radios[i].first));
        m_attachments->addButton(radio, values[i]);
        attachLayout->addWidget(radio);
    }
    connect(m_attachments, &QButtonGroup::idClicked, this, &CNGPGenrl::OnAttachmentChoice);

    m_maximum = new QLineEdit(this);
    m_maximum->setObjectName(QStringLiteral("1454"));
    m_minimum = new QLineEdit(this);
    m_minimum->setObjectName(QStringLiteral("1473"));
    auto* sizes = new QGridLayout();
    sizes->addWidget(new QLabel(QStringLiteral("Maximum message size (bytes, empty for no limit):"), this), 0, 0);
    sizes->addWidget(m_maximum, 0, 1);
    sizes->addWidget(new QLabel(QStringLiteral("Minimum message size (bytes, empty for no limit):"), this), 1, 0);
    sizes->addWidget(m_minimum, 1, 1);
    attachLayout->addLayout(sizes);

    m_identity = new QComboBox(this);
    m_identity->setObjectName(QStringLiteral("2201"));
    m_identity->setMinimumContentsLength(24);
    // The width follows the 24 characters set above and not the longest entry, so a long identity
    // name cannot widen the page.
    m_identity->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_identities = new QPushButton(QStringLiteral("Identities"), this);
    m_identities->setObjectName(QStringLiteral("1969"));
    connect(m_identity, &QComboBox::activated, this, &CNGPGenrl::OnIdentityChosen);
    connect(m_identities, &QPushButton::clicked, this, &CNGPGenrl::OnIdentities);

    auto* expiryBox = new QGroupBox(QStringLiteral("Expiration"), this);
    m_expiry = new QCheckBox(QStringLiteral("Do automatic message expiration for this group"), expiryBox);
    m_expiry->setObjectName(QStringLiteral("1467"));
    m_deleteDownloaded =
        new QCheckBox(QStringLiteral("Also delete expired messages whose bodies were downloaded"), expiryBox);
    m_deleteDownloaded->setObjectName(QStringLiteral("2265"));
    m_withAttachments = new QCheckBox(QStringLiteral("Also delete expired messages with attached files"), expiryBox);
    m_withAttachments->setObjectName(QStringLiteral("1087"));
    m_daysLabel = new QLabel(QStringLiteral("Expire messages after this many days:"), expiryBox);
    m_days = new QLineEdit(expiryBox);
    m_days->setObjectName(QStringLiteral("1477"));
    m_days->setMaximumWidth(80);
    auto* expiryLayout = new QGridLayout(expiryBox);
    expiryLayout->addWidget(m_expiry, 0, 0, 1, 2);
    expiryLayout->addWidget(m_deleteDownloaded, 1, 0, 1, 2);
    expiryLayout->addWidget(m_withAttachments, 2, 0, 1, 2);
    expiryLayout->addWidget(m_daysLabel, 3, 0);
    expiryLayout->addWidget(m_days, 3, 1, Qt::AlignLeft);
    expiryLayout->setColumnStretch(1, 1);
    // toggled is raised by setChecked as well as by a click, so the dependent controls follow
    // however a box is changed.
    connect(m_expiry, &QCheckBox::toggled, this, &CNGPGenrl::UpdateExpiryBoxes);
    connect(m_deleteDownloaded, &QCheckBox::toggled, this, &CNGPGenrl::UpdateExpiryBoxes);

    m_password = new QCheckBox(QStringLiteral("Password protected"), this);
    m_password->setObjectName(QStringLiteral("1715"));
    m_encrypt = new QCheckBox(QStringLiteral("Encrypt attachments"), this);
    m_encrypt->setObjectName(QStringLiteral("1731"));
    // The callback asks for the group when it is called, not now, so a storage choice made later
    // on the attached files page is taken into account.
    m_protection = new ProtectionBoxes(
        m_password, m_encrypt, [this] { return RefuseEncrypt(); }, this);

    m_home = new QLineEdit(this);
    m_home->setObjectName(QStringLiteral("1471"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_heading);
    auto* top = new QGridLayout();
    top->addWidget(new QLabel(QStringLiteral("Nickname for group to display in group list"), this), 0, 0);
    top->addWidget(m_nickname, 0, 1);
    top->addWidget(new QLabel(QStringLiteral("Identity to use when posting to this group:"), this), 1, 0);
    auto* identityRow = new QHBoxLayout();
    identityRow->addWidget(m_identity, 1);
    identityRow->addWidget(m_identities);
    top->addLayout(identityRow, 1, 1);
    top->setColumnStretch(1, 1);
    layout->addLayout(top);
    layout->addWidget(attachBox);
    layout->addWidget(expiryBox);
    auto* protection = new QHBoxLayout();
    protection->addWidget(m_password);
    protection->addWidget(m_encrypt);
    protection->addStretch(1);
    layout->addLayout(protection);
    auto* home = new QHBoxLayout();
    home->addWidget(new QLabel(QStringLiteral("Home folder:"), this));
    home->addWidget(m_home, 1);
    layout->addLayout(home);
    layout->addStretch(1);
}

// Null when value is not 1, 2 or 3.
QRadioButton* CNGPGenrl::AttachmentRadio(int value) const
{
    return qobject_cast<QRadioButton*>(m_attachments->button(value));
}

void CNGPGenrl::OnSetActive()
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    SetEdit(m_nickname, DisplayString(group->displayName));
    // An attachmentChoice without a button leaves the radios as they were. setChecked does not
    // raise idClicked, so filling does not run OnAttachmentChoice.
    if (QAbstractButton* radio = m_attachments->button(group->attachmentChoice))
        radio->setChecked(true);
    SetEdit(m_maximum, Shown(group->maximumSize));
    SetEdit(m_minimum, Shown(group->minimumSize));
    FillIdentities(group);
    m_expiry->setChecked(group->expiryOn != 0);
    m_deleteDownloaded->setChecked(group->deleteDownloaded != 0);
    m_withAttachments->setChecked(group->expireWithAttachments != 0);
    SetEdit(m_days, QString::number(group->expiryDays));
    // Needed although toggled is connected, because that signal comes only on a change. On a new
    // page with expiryOn 0 the box is already unchecked, no signal is raised, and the day edit
    // would stay enabled.
    UpdateExpiryBoxes();
    m_protection->Fill(group);
    char folder[kPathSize] = {};
    group->GetFolder(folder, sizeof folder);
    SetEdit(m_home, DisplayString(folder));
    // The user can type a home folder only while the group is being created. For an existing group
    // the edit just shows the path.
    m_home->setReadOnly(!IsCreatingGroup());
}

void CNGPGenrl::FillIdentities(const igclass* group) { FillIdentityChoice(m_identity, group); }

// Connected to activated, which is raised by a user's choice and not by filling the list, so
// FillIdentities does not store anything through here.
void CNGPGenrl::OnIdentityChosen(int index)
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    StoreIdentityChoice(m_identity, index, group);
    MarkChanged(group);
}

void CNGPGenrl::OnIdentities()
{
    OpenIdentitySheet(this);
    // Fills the list again once Open returns, with the selection taken from the group once more.
    FillIdentities(Group());
}

void CNGPGenrl::OnAttachmentChoice(int value)
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    group->attachmentChoice = value;
    // Derived from the choice and written together with it: 2, only messages with files, gives 1,
    // while 3 and 1 give 0.
    group->fileNameRequired = value == 2 ? 1 : 0;
    MarkChanged(group);
}

// A disabled box keeps its tick, and OnKillActive stores it all the same, so turning expiry off
// and on again does not lose the choices below it.
void CNGPGenrl::UpdateExpiryBoxes()
{
    const bool on = m_expiry->isChecked();
    m_deleteDownloaded->setEnabled(on);
    m_days->setEnabled(on);
    m_daysLabel->setEnabled(on);
    // This box depends on two others: it is enabled only while expiry is on and deletion of
    // downloaded messages is ticked.
    m_withAttachments->setEnabled(on && m_deleteDownloaded->isChecked());
}

// Answers true when encryption must be refused, after telling the user why. Without a group, or
// with files going to the holding folder, it answers false and shows nothing.
bool CNGPGenrl::RefuseEncrypt()
{
    const igclass* group = Group();
    if (group == nullptr || group->storeInSaveFolder == 0)
        return false;
    ShowBox(this,
            "You may not enable encrypted mode while you have this group set to store incoming files directly into "
            "your permanent save directory (see the \"Attached Files\" property page).",
            "Property error", MessageBoxIcon::Error, MessageBoxButtons::Ok);
    return true;
}

// Only the protection step can keep the user on the page, and it comes last, so the name, sizes
// and expiry are already in the group when it answers false. A successful leave marks the group as
// changed even when nothing was edited, unlike CNGPFiles::OnKillActive.
bool CNGPGenrl::OnKillActive()
{
    igclass* group = Group();
    if (group == nullptr)
        return true;
    // 1. The display name, trimmed.
    QString typed = m_nickname->text().trimmed();
    QByteArray nickname = typed.toUtf8();
    // At most 220 bytes, never cutting a character in two.
    while (nickname.size() > kNicknameLength) {
        // The edit's limit does not make this loop redundant: 220 letters of two bytes each fit
        // the edit but take 440 bytes, and the loop drops one at a time until 110 letters, or 220
        // bytes, are left.
        typed.chop(1);
        nickname = typed.toUtf8();
    }
    if (std::strcmp(nickname.constData(), group->displayName) != 0) {
        std::snprintf(group->displayName, sizeof group->displayName, "%s", nickname.constData());
        // Raised only when the trimmed name really differs, and after the new text is in place, so
        // code that sees the flag finds the new name.
        group->nameChanged.store(true);
        MarkChanged(group);
    }
    // 2. The home folder, when edited.
    if (m_home->isModified()) {
        // The setter gets the cleaned path, while the edit keeps the typed text until OnSetActive
        // fills it again.
        group->SetHomeFolder(CleanHomeFolder(m_home->text().toStdString()).c_str());
        m_home->setModified(false);
    }
    // 3. The sizes, when edited.
    if (m_maximum->isModified())
        group->maximumSize = Typed(m_maximum);
    if (m_minimum->isModified())
        group->minimumSize = Typed(m_minimum);
    // The sizes are now in the group, so a second leave without further typing does not parse them
    // again.
    m_maximum->setModified(false);
    m_minimum->setModified(false);
    // 4. Expiration.
    group->expiryOn = m_expiry->isChecked() ? 1 : 0;
    // The expiry fields are stored without looking at modified flags or enabled states, so the day
    // count is kept even while expiry is off.
    group->deleteDownloaded = m_deleteDownloaded->isChecked() ? 1 : 0;
    group->expireWithAttachments = m_withAttachments->isChecked() ? 1 : 0;
    group->expiryDays = Typed(m_days);
    // 5 and 6. Protection and the encryption of stored files.
    if (!m_protection->Store(group, this))
        return false;
    // 7.
    MarkChanged(group);
    return true;
}
