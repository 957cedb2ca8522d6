/*
 * Prompts for the mail settings a mail check needs and repeats until they are complete or the user
 * gives up. AskForEmailSettingsWhileMissing copies the listed account and an identity and runs a
 * prompt over the copies; the dialog fills empty fields from the configuration, shows them and on
 * OK writes the boxes back. FinishEmailSettings then checks the address and publishes and saves
 * the result, so that the next turn of the loop sees the new values. Cancelling leaves the listed
 * records untouched, since only copies were edited.
 */
#include "ui/compose/CEmailNd.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <string>

#include "compose/EmailAccount.h"
#include "compose/Identity.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/CIdSheet.h"
#include "ui/compose/RecordFields.h"

namespace {

// Counted in characters and applied by CheckAddressBox before the text is turned into UTF-8.
constexpr int kLeftTextLimit = 199;
constexpr const char* kAddressCaption = "Missing or invalid E-mail address";

// The id becomes the box's object name, by which it can be found among the dialog's children.
QLineEdit* AddRow(QFormLayout* form, const char* label, const char* id, QWidget* parent)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(QString::fromLatin1(id));
    form->addRow(QString::fromLatin1(label), box);
    return box;
}

}  // namespace

void TakeEmailSuggestion(char* field, int size, int index)
{
    if (field[0] != '\0')
        return;
    // The index is used as given, so callers must keep to the entries emailProposals has.
    const std::string suggestion = cfg.emailProposals[index].Get();
    if (!suggestion.empty())
        CopyString(field, suggestion.c_str(), size);
}

bool FinishEmailSettings(QWidget* dialog, QLineEdit* addressBox, Identity* identity, EmailAccount* account)
{
    if (account->address[0] == '\0') {
        // An empty address is allowed if the user insists: any answer but Retry goes on to the
        // saving below with the address still empty.
        if (ShowBox(dialog,
                    QStringLiteral("If you wish to send e-mail, you must specify an e-mail address for yourself."),
                    QString::fromLatin1(kAddressCaption), MessageBoxIcon::Information,
                    MessageBoxButtons::RetryCancel) == MessageBoxResult::Retry) {
            addressBox->setFocus();
            return false;
        }
    } else if (!LooksLikeEmailAddress(account->address)) {
        ShowBox(dialog,
                QStringLiteral("Invalid E-mail address. It must have the syntax %1.")
                    .arg(QString::fromLatin1(kExampleAddress)),
                QString::fromLatin1(kAddressCaption), MessageBoxIcon::Error, MessageBoxButtons::Ok);
        addressBox->setFocus();
        return false;
    }
    // From here on nothing is refused. The identity may be null, in which case only the account
    // and the configuration are dealt with.
    if (identity != nullptr && identity->usenetAddress[0] == '\0')
        CopyString(identity->usenetAddress, account->address, sizeof identity->usenetAddress);
    cfg.MarkChanged();
    cfg.SaveConfig();
    // The id returned is put back into the caller's copy, so the copy goes on naming the published
    // record; the account below is handled the same way.
    if (identity != nullptr)
        identity->id = ReplaceIdentity(*identity);
    // The changed mark is set before the save that follows it; keep the two in this order, here
    // and for the accounts.
    SetIdentitiesChanged(true);
    SaveIdentities();
    account->id = ReplaceEmailAccount(*account);
    SetEmailAccountsChanged(true);
    SaveEmailAccounts();
    return true;
}

CEmailNd::CEmailNd(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Information needed for E-mail send"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("We need the following information about your e-mail server:"), this));
    auto* form = new QFormLayout;
    m_name = AddRow(form, "Your name:", "1233", this);
    m_address = AddRow(form, "E-mail address:", "1234", this);
    m_replyTo = AddRow(form, "Reply-to address:", "1235", this);
    m_smtp = AddRow(form, "Outgoing SMTP server:", "1030", this);
    m_pop = AddRow(form, "Incoming POP server:", "1236", this);
    m_logon = AddRow(form, "POP server logon:", "1017", this);
    m_password = AddRow(form, "POP server password:", "1024", this);
    m_password->setEchoMode(QLineEdit::Password);
    layout->addLayout(form);
    m_remove = new QCheckBox(QStringLiteral("Remove messages from server after they have been received."), this);
    m_remove->setObjectName(QStringLiteral("1261"));
    layout->addWidget(m_remove);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CEmailNd::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CEmailNd::reject);
    // editingFinished comes on Enter as well as when the box loses the focus, so each address is
    // checked before the user gets to the next box.
    connect(m_address, &QLineEdit::editingFinished, this, [this] { CheckAddressBox(m_address); });
    connect(m_replyTo, &QLineEdit::editingFinished, this, [this] { CheckAddressBox(m_replyTo); });
}

// The pointers are kept, not the records, so both must outlive the dialog. With a null account the
// boxes stay empty and OK closes without storing anything.
void CEmailNd::SetIdentityAndAccount(Identity* identity, EmailAccount* account)
{
    m_identity = identity;
    m_account = account;
    if (account == nullptr)
        return;
    TakeEmailSuggestion(account->smtpServer, sizeof account->smtpServer, 2);
    TakeEmailSuggestion(account->senderName, sizeof account->senderName, 3);
    TakeEmailSuggestion(account->address, sizeof account->address, 4);
    TakeEmailSuggestion(account->replyTo, sizeof account->replyTo, 5);
    TakeEmailSuggestion(account->replyTo, sizeof account->replyTo, 4);
    TakeEmailSuggestion(account->popServer, sizeof account->popServer, 0);
    TakeEmailSuggestion(account->popLogon, sizeof account->popLogon, 1);
    Show();
}

void CEmailNd::Show()
{
    // Needs a non-null account; SetIdentityAndAccount calls this only after testing for one.
    ShowField(m_name, m_account->senderName, EmailAccount::kSenderNameSize);
    ShowField(m_address, m_account->address, EmailAccount::kTextSize);
    ShowField(m_replyTo, m_account->replyTo, EmailAccount::kTextSize);
    ShowField(m_smtp, m_account->smtpServer, EmailAccount::kTextSize);
    ShowField(m_pop, m_account->popServer, EmailAccount::kTextSize);
    ShowField(m_logon, m_account->popLogon, EmailAccount::kTextSize);
    ShowField(m_password, m_account->popPassword, EmailAccount::kTextSize);
    m_remove->setChecked(m_account->removeFromServer != 0);
}

bool CEmailNd::CheckAddressBox(QLineEdit* box)
{
    // The message box below takes the focus from the address box, which can send editingFinished
    // again. The flag lets that nested call pass instead of opening a second message.
    if (m_checking)
        return true;
    QString text = box->text().left(kLeftTextLimit);
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    // The box is written only when the text was really cut or trimmed, so that an untouched entry
    // keeps its caret and undo history.
    if (text != box->text())
        box->setText(text);
    const QByteArray bytes = text.toUtf8();
    // An empty box passes here; whether the address may stay empty is asked on OK by
    // FinishEmailSettings.
    if (bytes.isEmpty() || LooksLikeEmailAddress(bytes.constData()))
        return true;
    m_checking = true;
    const QString format = box == m_address ? QStringLiteral("Invalid e-mail address: \"%1\"")
                                            : QStringLiteral("Invalid Reply-to address: \"%1\"");
    ShowBox(this, format.arg(text), QStringLiteral("Syntax error in e-mail address"), MessageBoxIcon::Error,
            MessageBoxButtons::Ok);
    box->setFocus();
    m_checking = false;
    return false;
}

void CEmailNd::accept()
{
    if (m_account == nullptr) {
        QDialog::accept();
        return;
    }
    EmailAccount* a = m_account;
    // The boxes are stored before the checks, because FinishEmailSettings reads the account and
    // not the boxes. If it refuses, the dialog stays open and the next OK stores them all again.
    StoreField(m_name, a->senderName, sizeof a->senderName);
    StoreField(m_address, a->address, sizeof a->address);
    StoreField(m_replyTo, a->replyTo, sizeof a->replyTo);
    StoreField(m_smtp, a->smtpServer, sizeof a->smtpServer);
    StoreField(m_pop, a->popServer, sizeof a->popServer);
    StoreField(m_logon, a->popLogon, sizeof a->popLogon);
    StoreField(m_password, a->popPassword, sizeof a->popPassword);
    a->removeFromServer = m_remove->isChecked() ? 1 : 0;
    if (FinishEmailSettings(this, m_address, m_identity, a))
        QDialog::accept();
}

bool CEmailNd::IsMissing(const EmailAccount& account)
{
    // The sender's address is not tested, so a user who chose to leave it empty is not asked again
    // for that alone.
    return account.smtpServer[0] == '\0' || account.popServer[0] == '\0' || account.popLogon[0] == '\0' ||
           account.popPassword[0] == '\0';
}

bool AskForEmailSettingsWhileMissing(const char* identityName,
                                     const std::function<const EmailAccount*()>& listedAccount,
                                     const std::function<bool(const EmailAccount&)>& isMissing,
                                     const std::function<int(Identity*, EmailAccount*)>& runPrompt)
{
    for (;;) {
        // The account is fetched anew on each turn, because OK has replaced the listed one. If the
        // user presses OK with, say, the POP password still empty, the test below fails again and
        // the prompt comes back.
        const EmailAccount* listed = listedAccount();
        if (listed == nullptr)
            return false;
        if (!isMissing(*listed))
            return true;
        const Identity* named = FindIdentity(identityName);
        // Without an identity of that name the current one is copied; GetCurrentIdentity has to
        // give one, as its result is dereferenced.
        Identity identity = named != nullptr ? *named : *GetCurrentIdentity();
        EmailAccount account = *listed;
        const int result = runPrompt(&identity, &account);
        // The copy holds passwords in plain text, so they are wiped on both outcomes, before the
        // result is looked at.
        WipeEmailPasswords(&account);
        if (result != QDialog::Accepted)
            return false;
    }
}

bool CEmailNd::AskWhileMissing(QWidget* parent)
{
    return AskForEmailSettingsWhileMissing(nullptr, GetSendingEmailAccount, IsMissing,
                                           [parent](Identity* identity, EmailAccount* account) {
                                               // The dialog lives only for this call, so its
                                               // pointers to the loop's copies stay valid as long
                                               // as it needs them.
                                               CEmailNd dialog(parent);
                                               dialog.SetIdentityAndAccount(identity, account);
                                               return RunModalDialog(&dialog, QDialog::Rejected);
                                           });
}
