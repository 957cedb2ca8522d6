#pragma once
// The "General" page of a server's property sheet: address, nickname, logon,
// connection type and connection limits of one server record. The
// connection type, the posting and scheduled-update boxes, the logon box, the
// online maximum and the idle seconds change the record at once; the other
// fields are written when the page is left. Dial-up connections are not made
// by this program: the two dial-up types and their controls stay disabled.
#include <QWidget>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class sib;

class CServProp : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHelpTopic = 189;

    explicit CServProp(sib* server, QWidget* parent = nullptr);

    // Writes the fields into the record; false (with a box) keeps the page open.
    bool OnKillActive();
    // The page changed what the newsgroup tree shows (address or nickname).
    bool TreeNeedsRefresh() const { return m_treeChanged; }
    // "Properties for %s" with the address.
    QString Caption() const;

    QLineEdit* AddressEdit() const { return m_address; }
    QLineEdit* NicknameEdit() const { return m_nickname; }
    QCheckBox* LogonBox() const { return m_logonRequired; }
    QLineEdit* AccountEdit() const { return m_account; }
    QLineEdit* PasswordEdit() const { return m_password; }
    QRadioButton* TypeButton(int type) const { return m_type[type]; }
    QComboBox* DialUpList() const { return m_dialUp; }
    QLineEdit* DialUpLogonEdit() const { return m_dialUpLogon; }
    QLineEdit* DialUpPasswordEdit() const { return m_dialUpPassword; }
    QSpinBox* OnlineSpin() const { return m_online; }
    QSpinBox* GleanorSpin() const { return m_gleanor; }
    QSpinBox* TotalSpin() const { return m_total; }
    QLineEdit* IdleEdit() const { return m_idle; }
    QCheckBox* ReconnectBox() const { return m_reconnect; }
    QCheckBox* ScheduledBox() const { return m_scheduled; }
    QPushButton* ProxyButton() const { return m_proxy; }

private:
    void UpdateStates();
    void OnTypeChosen(int type);
    void OnLogonToggled(bool on);
    void OnOnlineChanged(int value);
    void OnIdleEdited(const QString& text);
    void OnProxy();

    sib* m_server;
    bool m_filling = true;
    bool m_treeChanged = false;
    // The record's fields as the page found them.
    std::string m_oldAddress;
    std::string m_oldNickname;
    std::string m_oldLogon;
    std::string m_oldPassword;

    QLineEdit* m_address = nullptr;
    QLineEdit* m_nickname = nullptr;
    QCheckBox* m_logonRequired = nullptr;
    QLineEdit* m_account = nullptr;
    QLineEdit* m_password = nullptr;
    QRadioButton* m_type[3] = {};
    QComboBox* m_dialUp = nullptr;
    QLineEdit* m_dialUpLogon = nullptr;
    QLineEdit* m_dialUpPassword = nullptr;
    QSpinBox* m_online = nullptr;
    QSpinBox* m_gleanor = nullptr;
    QSpinBox* m_total = nullptr;
    QLineEdit* m_idle = nullptr;
    QCheckBox* m_reconnect = nullptr;
    QCheckBox* m_scheduled = nullptr;
    QPushButton* m_proxy = nullptr;
};

// Decimal digits at the start of text (after blanks); 0 when there are none.
// Values past the 32-bit range stop at its top.
int ReadDecimalField(const QString& text);
