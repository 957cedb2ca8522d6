#pragma once
// "Information about SMTP e-mail server": completes the sending settings of
// an e-mail account (and the identity's Usenet address) before an e-mail
// goes out. It edits the copies it is given and, on OK, publishes them and
// saves the configuration, the identities and the accounts.
#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
struct EmailAccount;
struct Identity;

class CSmtpNeed : public QDialog
{
    Q_OBJECT
public:
    explicit CSmtpNeed(QWidget* parent = nullptr);

    // The copies the dialog completes; call before the dialog runs. Empty
    // fields take the configuration's suggestions at once.
    void SetIdentityAndAccount(Identity* identity, EmailAccount* account);

    // Before an e-mail goes out: the identity named identityName (else the
    // current one) and the account named accountName (else the sending
    // account). While that account lacks its SMTP server or e-mail address
    // the dialog runs again. False when the user cancelled: nothing is sent.
    static bool AskWhileMissing(QWidget* parent, const char* identityName, const char* accountName);

    QLineEdit* NameBox() const { return m_name; }
    QLineEdit* AddressBox() const { return m_address; }
    QLineEdit* SmtpBox() const { return m_smtp; }
    QLineEdit* PortBox() const { return m_port; }
    QCheckBox* LogonNeededBox() const { return m_logonNeeded; }
    QLineEdit* LogonBox() const { return m_logon; }
    QLineEdit* PasswordBox() const { return m_password; }

    void accept() override;

private:
    void OnLogonNeeded(bool checked);
    void EnableLogon(bool on);

    Identity* m_identity = nullptr;
    EmailAccount* m_account = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_smtp = nullptr;
    QLineEdit* m_port = nullptr;
    QCheckBox* m_logonNeeded = nullptr;
    QLabel* m_logonLabel = nullptr;
    QLineEdit* m_logon = nullptr;
    QLabel* m_passwordLabel = nullptr;
    QLineEdit* m_password = nullptr;
};
