/*
 * Couples a page's password and encryption boxes to each other and to the group's settings. The
 * click handlers keep encryption from being switched on without password protection. Fill loads
 * the boxes and decides whether they are shown, and Store relies on that decision, so Fill has to
 * run first. Store settles the password protection before it touches encryption and leaves
 * encryption alone when that step fails.
 */
#include "ui/interest/ProtectionBoxes.h"

#include <QCheckBox>

#include "core/Protection.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "newsgroups/NgTable.h"
#include "settings/ProtectionPlaceholders.h"
#include "shell/GroupSheetRules.h"
#include "ui/base/MessageBox.h"
#include "ui/interest/GroupSheet.h"

namespace {

// Answers 0 when no password is available. It is never null, so the handlers call it without a
// test.
ProtectionPasswordQuestion g_passwordQuestion = PasswordAvailable;

}  // namespace

// Returns the question replaced, so that a caller can put it back; null restores
// PasswordAvailable.
ProtectionPasswordQuestion SetProtectionPasswordQuestion(ProtectionPasswordQuestion question)
{
    const ProtectionPasswordQuestion previous = g_passwordQuestion;
    g_passwordQuestion = question != nullptr ? question : PasswordAvailable;
    return previous;
}

void ConnectProtectionBoxes(QCheckBox* password, QCheckBox* encrypt, std::function<bool()> refuseEncrypt)
{
    // The clicked signal, unlike toggled, is not emitted by setChecked, so the two handlers cannot
    // set each other off.
    QObject::connect(password, &QCheckBox::clicked, password, [password, encrypt](bool on) {
        if (!on)
            encrypt->setChecked(false);
        else if (g_passwordQuestion() == 0)
            password->setChecked(false);
    });
    QObject::connect(encrypt, &QCheckBox::clicked, encrypt,
                     [password, encrypt, refuse = std::move(refuseEncrypt)](bool on) {
                         if (!on)
                             return;
                         if (g_passwordQuestion() == 0) {
                             encrypt->setChecked(false);
                             password->setChecked(false);
                         } else if (refuse && refuse()) {
                             // A refusal here takes back only the encryption box; the password box
                             // keeps its state.
                             encrypt->setChecked(false);
                         } else {
                             password->setChecked(true);
                         }
                     });
}

ProtectionBoxes::ProtectionBoxes(QCheckBox* password, QCheckBox* encrypt, std::function<bool()> refuseEncrypt,
                                 QObject* parent)
    : QObject(parent), m_password(password), m_encrypt(encrypt)
{
    ConnectProtectionBoxes(m_password, m_encrypt, std::move(refuseEncrypt));
}

void ProtectionBoxes::Fill(const igclass* group)
{
    m_shown = IsProtectionOn() && IsPrivilegedMode();
    m_password->setVisible(m_shown);
    m_encrypt->setVisible(m_shown);
    if (group == nullptr)
        return;
    m_password->setChecked(group->passwordProtected != 0);
    m_encrypt->setChecked(group->encryptAttachments != 0);
}

bool ProtectionBoxes::Store(igclass* group, QWidget* page)
{
    // Hidden boxes count as success, and the group keeps its settings.
    if (!m_shown || group == nullptr)
        return true;
    const bool protect = m_password->isChecked();
    const int stored = StoreGroupProtection(group, protect);
    if (stored == kNgWriteFailed) {
        ShowBox(page, "The newsgroup file ng.dat could not be written, so the protection was not changed.",
                "Property error", MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return false;
    }
    if (stored != kNgDone) {
        // Another holder than a listing has the table only for a moment.
        if (!RefuseDuringNewsgroupFetch(page))
            ShowBox(page, "The newsgroup list is busy. Please try again in a moment.", "Property error",
                    MessageBoxIcon::Information, MessageBoxButtons::Ok);
        return false;
    }
    // Repeats the click rule for boxes that Fill loaded from a group with encryption but no
    // password.
    if (!protect)
        m_encrypt->setChecked(false);
    const bool encrypt = m_encrypt->isChecked();
    // Compared as on or off, so a stored value other than 1 does not by itself mark the group
    // changed.
    if ((group->encryptAttachments != 0) != encrypt) {
        group->encryptAttachments = encrypt ? 1 : 0;
        group->changed.store(true);
    }
    SetGroupEncryption(group, encrypt);
    return true;
}
