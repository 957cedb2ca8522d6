/*
 * Shows and edits the save directory, protection and expiry of one igclass. The constructor fills
 * the text fields once, while Activate reloads the check boxes whenever the page is shown. A
 * browsed directory and a click on the expiry box go into the folder at once; typed text and the
 * protection boxes wait for Store. These writes set the folder's changed flag, which Store tests
 * last to decide on igCommit.
 */
#include "ui/reader/CFfpGenrl.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "core/Paths.h"
#include "core/SystemIntegration.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "settings/ProtectionPlaceholders.h"
#include "ui/interest/ProtectionBoxes.h"
#include "ui/reader/CFoldName.h"

namespace {
constexpr int kFolderChars = 399;
}  // namespace

CFfpGenrl::CFfpGenrl(igclass* folder, QWidget* parent) : QWidget(parent), m_folder(folder)
{
    setObjectName(QStringLiteral("CFfpGenrl"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Directory where saved files are stored"), this));
    auto* row = new QHBoxLayout;
    m_saveFolder = new QLineEdit(this);
    m_saveFolder->setMaxLength(kFolderChars);
    m_browse = new QPushButton(QStringLiteral("Browse"), this);
    row->addWidget(m_saveFolder, 1);
    row->addWidget(m_browse);
    layout->addLayout(row);
    layout->addWidget(new QLabel(QStringLiteral("Directory where control files are stored:"), this));
    m_controlFolder = new QLineEdit(this);
    m_controlFolder->setReadOnly(true);
    layout->addWidget(m_controlFolder);
    m_password = new QCheckBox(QStringLiteral("Password protected"), this);
    m_encrypt = new QCheckBox(QStringLiteral("Encrypt attachments"), this);
    layout->addWidget(m_password);
    layout->addWidget(m_encrypt);
    ConnectProtectionBoxes(m_password, m_encrypt);
    m_expire = new QCheckBox(QStringLiteral("Expire and delete old messages"), this);
    layout->addWidget(m_expire);
    auto* days = new QHBoxLayout;
    m_daysLabel = new QLabel(QStringLiteral("Expire messages after this many days:"), this);
    m_days = new QLineEdit(this);
    // Nine digits give 999999999 at most, which still fits a 32-bit int.
    m_days->setMaxLength(9);
    days->addWidget(m_daysLabel);
    days->addWidget(m_days);
    days->addStretch(1);
    layout->addLayout(days);
    layout->addStretch(1);

    if (m_folder != nullptr) {
        char path[kPathSize] = {};
        m_folder->GetSaveFolder(path, -1);
        m_saveFolder->setText(QString::fromUtf8(path));
        char control[kPathSize] = {};
        m_folder->GetFolder(control, sizeof control);
        m_controlFolder->setText(QString::fromUtf8(control));
        m_days->setText(QString::number(m_folder->expiryDays));
    }
    m_saveFolder->setModified(false);
    connect(m_browse, &QPushButton::clicked, this, &CFfpGenrl::OnBrowse);
    // setChecked does not emit clicked, so Activate can load the box without writing to the
    // folder.
    connect(m_expire, &QCheckBox::clicked, this, &CFfpGenrl::OnExpireClicked);
}

void CFfpGenrl::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    Activate();
}

void CFfpGenrl::Activate()
{
    if (m_folder == nullptr)
        return;
    m_password->setChecked(m_folder->passwordProtected != 0);
    m_encrypt->setChecked(m_folder->encryptAttachments != 0);
    m_expire->setChecked(m_folder->expiryOn != 0);
    const bool shown = FolderProtectionBoxesShown();
    m_password->setVisible(shown);
    m_encrypt->setVisible(shown);
    // The box is greyed only when the folder stores in its save folder, is no kIgFileFolder and
    // has encryption off. With encryption on it stays enabled, so it can still be turned off.
    m_encrypt->setEnabled(!m_folder->StoresInSaveFolder() || m_folder->kind == kIgFileFolder ||
                          m_folder->encryptAttachments != 0);
    m_days->setEnabled(m_expire->isChecked());
    m_daysLabel->setEnabled(m_expire->isChecked());
}

void CFfpGenrl::OnBrowse()
{
    if (m_folder == nullptr)
        return;
    char folder[kPathSize] = {};
    const std::string current = m_saveFolder->text().toStdString();
    if (BrowseForFolder("Save directory for attached files", folder, sizeof folder, current.c_str()) == 0)
        return;
    m_folder->SetSaveFolder(folder);
    m_folder->changed = true;
    m_saveFolder->setText(QString::fromUtf8(folder));
    // The folder already has this path, so Store must not take the field for a typed edit.
    m_saveFolder->setModified(false);
}

void CFfpGenrl::OnExpireClicked(bool on)
{
    if (m_folder == nullptr)
        return;
    // Turning expiry on also sets the two related options; turning it off leaves them as they are.
    if (on) {
        m_folder->expiryOn = 1;
        m_folder->deleteDownloaded = 1;
        m_folder->expireWithAttachments = 1;
    } else {
        m_folder->expiryOn = 0;
    }
    m_folder->changed = true;
    m_days->setEnabled(on);
    m_daysLabel->setEnabled(on);
}

void CFfpGenrl::Store()
{
    if (m_folder == nullptr)
        return;
    // QLineEdit sets this flag for edits by the user and clears it in setText, so an untouched
    // field skips the whole block.
    if (m_saveFolder->isModified()) {
        char path[kPathSize] = {};
        CopyString(path, m_saveFolder->text().left(kFolderChars).toStdString().c_str(), sizeof path);
        AddBackslash(path, sizeof path);
        CreatePath(path, true);
        m_folder->SetSaveFolder(path);
        m_folder->changed = true;
        m_saveFolder->setModified(false);
    }
    // Encryption depends on protection: when protect is false the encrypt box is cleared before it
    // is read below, so encryptAttachments ends up 0 too.
    const bool protect = m_password->isChecked() && IsProtectionOn();
    if (!protect)
        m_encrypt->setChecked(false);
    // Compared as truth values, so a stored 2 and a ticked box count as equal and mark nothing
    // changed.
    if ((m_folder->passwordProtected != 0) != protect) {
        m_folder->passwordProtected = protect ? 1 : 0;
        m_folder->changed = true;
    }
    const bool encrypt = m_encrypt->isChecked();
    if ((m_folder->encryptAttachments != 0) != encrypt) {
        m_folder->encryptAttachments = encrypt ? 1 : 0;
        m_folder->changed = true;
    }
    SetGroupEncryption(m_folder, encrypt);
    // toInt yields 0 for empty or non-numeric text, and anything below 1 becomes 1: "abc" and "-5"
    // store 1, "30" stores 30. The field is then rewritten to show the value used.
    int days = m_days->text().trimmed().toInt();
    if (days <= 0)
        days = 1;
    m_days->setText(QString::number(days));
    if (days != m_folder->expiryDays) {
        m_folder->expiryDays = days;
        m_folder->changed = true;
    }
    if (m_folder->changed)
        igCommit(m_folder);
}
