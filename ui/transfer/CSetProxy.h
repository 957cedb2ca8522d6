#pragma once
// "Proxy server configuration": whether news connections go through a SOCKS
// proxy, its address, port, logon and protocol version. The fields are the
// program's settings; OK stores them and marks the configuration changed
// (the password is kept protected when the configuration is saved).
#include <QDialog>

class QCheckBox;
class QLineEdit;
class QRadioButton;

class CSetProxy : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kHelpTopic = 185;
    static constexpr int kDefaultPort = 1080;

    explicit CSetProxy(QWidget* parent = nullptr);

    QCheckBox* ProxyBox() const { return m_useProxy; }
    QLineEdit* AddressEdit() const { return m_address; }
    QLineEdit* PortEdit() const { return m_port; }
    QCheckBox* LogonBox() const { return m_needsLogon; }
    QLineEdit* LogonEdit() const { return m_logon; }
    QLineEdit* PasswordEdit() const { return m_password; }
    // Version 4, 4A and 5.
    QRadioButton* VersionButton(int index) const { return m_version[index]; }

    void accept() override;

private:
    void UpdateStates();

    QCheckBox* m_useProxy = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_port = nullptr;
    QCheckBox* m_needsLogon = nullptr;
    QLineEdit* m_logon = nullptr;
    QLineEdit* m_password = nullptr;
    QRadioButton* m_version[3] = {};
};
