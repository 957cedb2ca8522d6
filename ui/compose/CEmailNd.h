#pragma once
// "Information needed for E-mail send": completes the sending and receiving
// settings of an e-mail account (and the identity's Usenet address) before a
// mail check. The dialog edits the copies it is given and, on OK, publishes
// them and saves the configuration, the identities and the accounts.
#include <QDialog>
#include <functional>

class QCheckBox;
class QLineEdit;
struct EmailAccount;
struct Identity;

class CEmailNd : public QDialog
{
    Q_OBJECT
public:
    explicit CEmailNd(QWidget* parent = nullptr);

    // The copies the dialog completes; call before the dialog runs. Empty
    // fields take the configuration's suggestions at once.
    void SetIdentityAndAccount(Identity* identity, EmailAccount* account);

    // The main frame's check before a mail check: while the sending account
    // lacks its SMTP server, POP server, POP logon or POP password the dialog
    // runs again. False when the user cancelled it.
    static bool AskWhileMissing(QWidget* parent);
    // True when one of the four settings a mail check needs is empty.
    static bool IsMissing(const EmailAccount& account);

    QLineEdit* NameBox() const { return m_name; }
    QLineEdit* AddressBox() const { return m_address; }
    QLineEdit* ReplyToBox() const { return m_replyTo; }
    QLineEdit* SmtpBox() const { return m_smtp; }
    QLineEdit* PopBox() const { return m_pop; }
    QLineEdit* LogonBox() const { return m_logon; }
    QLineEdit* PasswordBox() const { return m_password; }
    QCheckBox* RemoveBox() const { return m_remove; }

    // Leaving the address or reply-to box: trailing blanks go; a text that is
    // not an address is refused (false) and the box keeps the focus.
    bool CheckAddressBox(QLineEdit* box);
    void accept() override;

private:
    void Show();

    Identity* m_identity = nullptr;
    EmailAccount* m_account = nullptr;
    bool m_checking = false;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_replyTo = nullptr;
    QLineEdit* m_smtp = nullptr;
    QLineEdit* m_pop = nullptr;
    QLineEdit* m_logon = nullptr;
    QLineEdit* m_password = nullptr;
    QCheckBox* m_remove = nullptr;
};

// The suggestion of tag 178 + index (0 POP server, 1 POP logon, 2 SMTP
// server, 3 the user's name, 4 e-mail address, 5 reply-to) into field when
// the field is empty and the suggestion is not.
void TakeEmailSuggestion(char* field, int size, int index);

// The end of OK shared by both prompts: an empty address asks (Retry stays,
// Cancel goes on), an address of wrong syntax stays; then an identity without
// Usenet address takes the account's, and the configuration, the identity
// and the account are published and saved. False: the dialog stays, the
// focus in addressBox.
bool FinishEmailSettings(QWidget* dialog, QLineEdit* addressBox, Identity* identity, EmailAccount* account);

// The loop of both prompts: while the account listedAccount gives lacks what
// isMissing looks for, runPrompt runs a prompt over copies of the identity
// named identityName (else the current one) and of the account, and gives the
// prompt's result. True once nothing is missing; false when there is no
// account or the prompt was cancelled.
bool AskForEmailSettingsWhileMissing(const char* identityName,
                                     const std::function<const EmailAccount*()>& listedAccount,
                                     const std::function<bool(const EmailAccount&)>& isMissing,
                                     const std::function<int(Identity*, EmailAccount*)>& runPrompt);
