/*
 * Lets the user complete the sending settings of one e-mail account. AskWhileMissing hands
 * AskForEmailSettingsWhileMissing a lookup, a test for missing data and a callback that runs the
 * dialog on an identity and an account. SetIdentityAndAccount keeps those pointers and fills the
 * boxes, and accept writes the boxes back through StoreTrimmed. The dialog does not own either
 * struct, so both must outlive it. The logon flag takes another path: OnLogonNeeded writes it to
 * the account at the click, not at OK.
 */
#include "ui/compose/CSmtpNeed.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compose/EmailAccount.h"
#include "compose/Identity.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/CEmailNd.h"
#include "ui/compose/RecordFields.h"

namespace {

// Both widgets belong to parent. labelOut is for rows whose label must later be greyed together
// with its box.
QLineEdit* AddRow(QGridLayout* grid, int row, const char* label, const char* id, QWidget* parent,
                  QLabel** labelOut = nullptr)
{
    auto* text = new QLabel(QString::fromLatin1(label), parent);
    auto* box = new QLineEdit(parent);
    box->setObjectName(QString::fromLatin1(id));
    grid->addWidget(text, row, 0);
    grid->addWidget(box, row, 1);
    if (labelOut != nullptr)
        *labelOut = text;
    return box;
}

// The box's bytes with blanks and control characters removed at both ends.
std::string Trimmed(const QLineEdit* box, const char* stored, int size)
{
    // The limit is size - 1 because the result goes into a field of size bytes that also holds the
    // terminating zero.
    std::string bytes = BoxBytes(box->text(), stored, size - 1);
    TrimWhite(bytes.data());
    // TrimWhite works on the raw buffer and cannot change the string's own length, so the string
    // is cut at the new terminator. Without this it would keep stale bytes after the zero.
    bytes.resize(std::strlen(bytes.c_str()));
    return bytes;
}

// The field serves as the stored text first and as the target second. Trimmed returns a separate
// string, so the old bytes are read before they are overwritten.
void StoreTrimmed(const QLineEdit* box, char* field, int size)
{
    const std::string bytes = Trimmed(box, field, size);
    CopyString(field, bytes.c_str(), size);
}

}  // namespace

CSmtpNeed::CSmtpNeed(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Information about SMTP e-mail server"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("We need the following information about your SMTP e-mail server:"), this));
    auto* grid = new QGridLayout;
    m_name = AddRow(grid, 0, "Your name:", "2434", this);
    m_address = AddRow(grid, 1, "Your e-mail address:", "2435", this);
    m_smtp = AddRow(grid, 2, "Outgoing SMTP server:", "2437", this);
    m_port = AddRow(grid, 3, "SMTP server port:", "2441", this);
    grid->addWidget(new QLabel(QStringLiteral("(Standard port is 25)"), this), 3, 2);
    m_logonNeeded = new QCheckBox(QStringLiteral("SMTP server requires logon authentication"), this);
    m_logonNeeded->setObjectName(QStringLiteral("2442"));
    grid->addWidget(m_logonNeeded, 4, 0, 1, 3);
    m_logon = AddRow(grid, 5, "SMTP server logon:", "2444", this, &m_logonLabel);
    m_logonLabel->setObjectName(QStringLiteral("2443"));
    m_password = AddRow(grid, 6, "SMTP server password:", "2446", this, &m_passwordLabel);
    m_passwordLabel->setObjectName(QStringLiteral("2445"));
    m_password->setEchoMode(QLineEdit::Password);
    layout->addLayout(grid);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSmtpNeed::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSmtpNeed::reject);
    // The clicked signal comes from the user, not from setChecked, so filling the box in
    // SetIdentityAndAccount neither writes the flag back nor moves the focus.
    connect(m_logonNeeded, &QCheckBox::clicked, this, &CSmtpNeed::OnLogonNeeded);
    // Matches the check box, which starts unticked.
    EnableLogon(false);
    m_name->setFocus();
}

// A null account leaves the boxes as they are, and accept then closes the dialog without storing
// anything.
void CSmtpNeed::SetIdentityAndAccount(Identity* identity, EmailAccount* account)
{
    m_identity = identity;
    m_account = account;
    if (account == nullptr)
        return;
    // Suggestions go into the account itself, so they must come before the ShowField calls that
    // display it. They stay in the account even if the dialog is cancelled.
    TakeEmailSuggestion(account->smtpServer, sizeof account->smtpServer, 2);
    TakeEmailSuggestion(account->senderName, sizeof account->senderName, 3);
    TakeEmailSuggestion(account->address, sizeof account->address, 4);
    ShowField(m_name, account->senderName, EmailAccount::kSenderNameSize);
    ShowField(m_address, account->address, EmailAccount::kTextSize);
    ShowField(m_smtp, account->smtpServer, EmailAccount::kTextSize);
    m_port->setText(QString::number(account->smtpPort));
    m_logonNeeded->setChecked(account->smtpLogonNeeded != 0);
    ShowField(m_logon, account->smtpLogon, EmailAccount::kTextSize);
    ShowField(m_password, account->smtpPassword, EmailAccount::kTextSize);
    // Needed because setChecked above does not run OnLogonNeeded.
    EnableLogon(account->smtpLogonNeeded != 0);
    m_name->setFocus();
}

// Disabling keeps the text: accept stores logon and password even when the box is unticked.
void CSmtpNeed::EnableLogon(bool on)
{
    m_logonLabel->setEnabled(on);
    m_logon->setEnabled(on);
    m_passwordLabel->setEnabled(on);
    m_password->setEnabled(on);
}

// Writes the flag to the account right away, which is why accept has no line for it.
void CSmtpNeed::OnLogonNeeded(bool checked)
{
    if (m_account != nullptr)
        m_account->smtpLogonNeeded = checked ? 1 : 0;
    EnableLogon(checked);
    if (checked)
        m_logon->setFocus();
}

// Stores every text box first and lets FinishEmailSettings decide whether the dialog closes. When
// that returns false the dialog stays open, with the account already holding the new values.
void CSmtpNeed::accept()
{
    if (m_account == nullptr) {
        QDialog::accept();
        return;
    }
    EmailAccount* a = m_account;
    StoreTrimmed(m_name, a->senderName, sizeof a->senderName);
    StoreTrimmed(m_address, a->address, sizeof a->address);
    StoreTrimmed(m_smtp, a->smtpServer, sizeof a->smtpServer);
    const std::string port = Trimmed(m_port, nullptr, 32);
    const long value = std::strtol(port.c_str(), nullptr, 10);
    // A port outside 1 to 65535 becomes the default. "587" is kept, "70000" is replaced, and an
    // empty or non-numeric text parses as 0 and is replaced too. Trailing characters are ignored,
    // so "25x" gives 25.
    a->smtpPort = value > 0 && value <= 65535 ? static_cast<int32_t>(value) : EmailAccount::kDefaultSmtpPort;
    StoreTrimmed(m_logon, a->smtpLogon, sizeof a->smtpLogon);
    StoreTrimmed(m_password, a->smtpPassword, sizeof a->smtpPassword);
    if (FinishEmailSettings(this, m_address, m_identity, a))
        QDialog::accept();
}

bool CSmtpNeed::AskWhileMissing(QWidget* parent, const char* identityName, const char* accountName)
{
    // The account is looked up by name on each call, so a later call sees the list as it stands
    // then. The name is captured as a pointer and must stay valid throughout.
    const auto listedAccount = [accountName] { return GetEmailAccountOrDefault(accountName); };
    // Only server and address count as missing. An empty sender name or logon does not bring the
    // dialog back.
    const auto isMissing = [](const EmailAccount& account) {
        return account.smtpServer[0] == '\0' || account.address[0] == '\0';
    };
    return AskForEmailSettingsWhileMissing(identityName, listedAccount, isMissing,
                                           [parent](Identity* identity, EmailAccount* account) {
                                               CSmtpNeed dialog(parent);
                                               dialog.SetIdentityAndAccount(identity, account);
                                               return RunModalDialog(&dialog, QDialog::Rejected);
                                           });
}
