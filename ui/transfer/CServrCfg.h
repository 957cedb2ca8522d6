#pragma once
// "NNTP News server configuration": the address and logon of the current
// server. The logon box changes the record at once; OK copies the address,
// account name and password into the record and saves the configuration;
// Cancel leaves the record's fields as they were.
#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class sib;

class CServrCfg : public QDialog
{
    Q_OBJECT
public:
    explicit CServrCfg(QWidget* parent = nullptr);

    QLineEdit* AddressEdit() const { return m_address; }
    QCheckBox* LogonBox() const { return m_logonRequired; }
    QLineEdit* AccountEdit() const { return m_account; }
    QLineEdit* PasswordEdit() const { return m_password; }
    QPushButton* FindButton() const { return m_find; }

    void accept() override;

private:
    void OnLogonToggled(bool on);
    void OnFindServer();

    QLineEdit* m_address = nullptr;
    QCheckBox* m_logonRequired = nullptr;
    QLineEdit* m_account = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_find = nullptr;
};
