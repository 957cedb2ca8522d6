/*
 * Edits one server's record, with two moments of storing. The check boxes, the connection type,
 * the on-line limit and the idle time go into the record as soon as they change. The address,
 * nickname, account, password and the other two limits wait in their controls until OnKillActive,
 * which checks the address first and then compares each text with the m_old copy taken at
 * construction or at the last store. Limits and idle time are written under the counter lock, and
 * a change made here also marks the configuration as changed.
 */
#include "ui/transfer/CServProp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <climits>
#include <mutex>

#include "core/CoreHooks.h"
#include "core/ProgramFlags.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"
#include "ui/transfer/CSetProxy.h"
#include "ui/transfer/ServerFields.h"

namespace {

// Returns the bytes by value: a caller has to keep them in a local while it uses their
// constData().
QByteArray FieldBytes(const QLineEdit* edit) { return edit->text().toUtf8(); }

// Only the display is clamped here: a stored 0 shows as 1 and 250 as 100. For the Gleanor and
// total limits OnKillActive later writes the shown number back, so a stored total of 250 becomes
// 100 when the page is left.
QSpinBox* MakeSpin(const char* name, int value, QWidget* parent)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(name));
    // The range has to come before the value: a new spin box stops at 99, so a stored 100 would be
    // cut.
    spin->setRange(1, 100);
    spin->setValue(value < 1 ? 1 : (value > 100 ? 100 : value));
    return spin;
}

}  // namespace

// Reads the leading digits and stops at the first other character: " 12a" gives 12, while "-5" and
// an empty text give 0. The result is never negative.
int ReadDecimalField(const QString& text)
{
    const QByteArray bytes = text.trimmed().toLatin1();
    long long value = 0;
    for (char c : bytes) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        // Checked after each digit, so the long long stays far from overflow however long the text
        // is: 2147483648 already returns INT_MAX.
        if (value > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(value);
}

CServProp::CServProp(sib* server, QWidget* parent) : QWidget(parent), m_server(server)
{
    // OnKillActive tells edited texts from untouched ones by comparing the fields with these
    // copies.
    m_oldAddress = server->address;
    m_oldNickname = server->nickname;
    m_oldLogon = server->logon;
    m_oldPassword = server->password;

    auto* layout = new QVBoxLayout(this);
    auto* names = new QFormLayout;
    m_address = MakeNamedEdit("edit1017", kServerAddressInput, this);
    m_address->setText(DisplayString(server->address));
    names->addRow(QStringLiteral("News server address:"), m_address);
    m_nickname = MakeNamedEdit("edit1037", kSibTextSize - 1, this);
    m_nickname->setText(DisplayString(server->nickname));
    names->addRow(QStringLiteral("Nickname:"), m_nickname);
    layout->addLayout(names);

    m_logonRequired = new QCheckBox(QStringLiteral("Logon authorization required for this server"), this);
    m_logonRequired->setObjectName(QStringLiteral("check1511"));
    m_logonRequired->setChecked(server->logonRequired != 0);
    layout->addWidget(m_logonRequired);
    auto* logon = new QFormLayout;
    m_account = MakeNamedEdit("edit1514", kSibTextSize - 1, this);
    m_account->setText(DisplayString(server->logon));
    logon->addRow(QStringLiteral("Account name:"), m_account);
    m_password = MakeNamedEdit("edit1516", kSibTextSize - 1, this);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setText(DisplayString(server->password));
    logon->addRow(QStringLiteral("Password:"), m_password);
    layout->addLayout(logon);

    auto* typeBox = new QGroupBox(QStringLiteral("Connection type"), this);
    auto* types = new QVBoxLayout(typeBox);
    const char* typeTexts[3] = {"I will manually initiate dialing to connect to the Internet",
                                "Vantle should automatically dial to connect to Internet",
                                "LAN (cable modem, DSL, T1, etc.)"};
    const char* typeNames[3] = {"radio1518", "radio1519", "radio1520"};
    for (int type = 0; type < 3; ++type) {
        m_type[type] = new QRadioButton(QString::fromLatin1(typeTexts[type]), typeBox);
        m_type[type]->setObjectName(QString::fromLatin1(typeNames[type]));
        types->addWidget(m_type[type]);
        connect(m_type[type], &QRadioButton::clicked, this, [this, type] { OnTypeChosen(type); });
    }
    // A type outside 0 to 2 leaves all three radios unchecked and is kept in the record until the
    // user clicks one.
    const int type = server->connectionType;
    if (type >= 0 && type < 3)
        m_type[type]->setChecked(true);
    auto* dialUp = new QFormLayout;
    m_dialUp = new QComboBox(typeBox);
    m_dialUp->setObjectName(QStringLiteral("list1523"));
    dialUp->addRow(QStringLiteral("Dial-up connection:"), m_dialUp);
    m_dialUpLogon = MakeNamedEdit("edit1525", kSibTextSize - 1, typeBox);
    dialUp->addRow(QStringLiteral("Logon name:"), m_dialUpLogon);
    m_dialUpPassword = MakeNamedEdit("edit1527", kSibTextSize - 1, typeBox);
    m_dialUpPassword->setEchoMode(QLineEdit::Password);
    dialUp->addRow(QStringLiteral("Password:"), m_dialUpPassword);
    types->addLayout(dialUp);
    m_proxy = new QPushButton(QStringLiteral("Proxy server configuration"), typeBox);
    m_proxy->setObjectName(QStringLiteral("button1969"));
    types->addWidget(m_proxy);
    layout->addWidget(typeBox);

    auto* limits = new QFormLayout;
    m_online = MakeSpin("edit1024", server->maxOnline, this);
    limits->addRow(QStringLiteral("Maximum simultaneous on-line connections to this server:"), m_online);
    m_gleanor = MakeSpin("edit1035", server->maxGleanor, this);
    limits->addRow(QStringLiteral("Maximum simultaneous Gleanor connnections to server:"), m_gleanor);
    m_total = MakeSpin("edit2040", server->maxTotal, this);
    limits->addRow(QStringLiteral("Maximum total simultaneous connections to server:"), m_total);
    m_idle = MakeNamedEdit("edit1030", 9, this);
    // The upper bound fits an int, so ReadDecimalField returns the number as typed. A 0 may be
    // typed, but OnIdleEdited stores it as 1.
    m_idle->setValidator(new QIntValidator(0, 999999999, m_idle));
    m_idle->setText(QString::number(server->idleSeconds));
    limits->addRow(QStringLiteral("Disconnect if idle for this many seconds:"), m_idle);
    layout->addLayout(limits);
    m_reconnect = new QCheckBox(QStringLiteral("Reconnect to server before posting each message"), this);
    m_reconnect->setObjectName(QStringLiteral("check1087"));
    m_reconnect->setChecked(server->reconnectBeforePost != 0);
    layout->addWidget(m_reconnect);
    m_scheduled =
        new QCheckBox(QStringLiteral("Enable scheduled updates of message headers (see Configure/Schedule)"), this);
    m_scheduled->setObjectName(QStringLiteral("check2368"));
    m_scheduled->setChecked(server->scheduledHeaderUpdates != 0);
    layout->addWidget(m_scheduled);
    layout->addStretch();

    // Connected only after the controls were filled; otherwise showing the record would write to
    // it and mark the configuration as changed.
    connect(m_logonRequired, &QCheckBox::toggled, this, &CServProp::OnLogonToggled);
    connect(m_online, &QSpinBox::valueChanged, this, &CServProp::OnOnlineChanged);
    connect(m_idle, &QLineEdit::textEdited, this, &CServProp::OnIdleEdited);
    connect(m_reconnect, &QCheckBox::toggled, this, [this](bool on) {
        m_server->reconnectBeforePost = on ? 1 : 0;
        cfg.MarkChanged();
    });
    connect(m_scheduled, &QCheckBox::toggled, this, [this](bool on) {
        m_server->scheduledHeaderUpdates = on ? 1 : 0;
        cfg.MarkChanged();
    });
    connect(m_proxy, &QPushButton::clicked, this, &CServProp::OnProxy);
    UpdateStates();
    m_filling = false;
}

// Uses the stored address, so a newly typed one appears here only after OnKillActive has accepted
// it.
QString CServProp::Caption() const { return QStringLiteral("Properties for %1").arg(DisplayString(m_server->address)); }

// Takes the logon state from the check box but the connection type from the record, so a handler
// has to store a new type before it calls this.
void CServProp::UpdateStates()
{
    const bool logon = m_logonRequired->isChecked();
    m_account->setEnabled(logon);
    m_password->setEnabled(logon);
    // No dial-up connection is ever made here: the dial-up types and their
    // fields stay off whatever the record says.
    m_type[kSibManualDialUp]->setEnabled(false);
    m_type[kSibAutoDialUp]->setEnabled(false);
    m_dialUp->setEnabled(false);
    m_dialUpLogon->setEnabled(false);
    m_dialUpPassword->setEnabled(false);
    m_proxy->setEnabled(m_server->connectionType == kSibLan);
}

void CServProp::OnTypeChosen(int type)
{
    m_server->connectionType = type;
    cfg.MarkChanged();
    UpdateStates();
}

void CServProp::OnLogonToggled(bool on)
{
    m_server->logonRequired = on ? 1 : 0;
    // A logon made under the former setting no longer counts. OnKillActive clears the flag
    // likewise when the account or password changes.
    m_server->loggedOnOnce.store(false);
    cfg.MarkChanged();
    UpdateStates();
}

// The new limit is not held against the total here; OnKillActive cuts it if it is larger.
void CServProp::OnOnlineChanged(int value)
{
    // OnKillActive sets the spin to the stored limit itself; that is not an edit and must not come
    // back as one.
    if (m_filling)
        return;
    const int stored = value < 1 ? 1 : value;
    bool grew = false;
    {
        std::lock_guard<std::mutex> lock(GetCounterLock());
        // Compared before the old limit is overwritten. Going from 4 to 6 wakes the dispatcher, as
        // more connections are now allowed; going from 6 to 4 does not. The wake comes after the
        // block, when the lock has been released.
        grew = stored > m_server->maxOnline;
        m_server->maxOnline = stored;
    }
    cfg.MarkChanged();
    if (grew)
        WakeDispatcher();
}

// Runs at each keystroke, so the record follows half-typed numbers: while the field is empty it
// holds 1, the smallest idle time stored.
void CServProp::OnIdleEdited(const QString& text)
{
    const int seconds = ReadDecimalField(text);
    {
        std::lock_guard<std::mutex> lock(GetCounterLock());
        m_server->idleSeconds = seconds < 1 ? 1 : seconds;
    }
    cfg.MarkChanged();
}

void CServProp::OnProxy()
{
    CSetProxy proxy(this);
    RunModalDialog(&proxy, QDialog::Rejected);
}

// Returns false, with nothing stored by this call, when the address is not accepted. Otherwise it
// stores what differs, brings the limits into line and returns true. Each m_old copy is renewed
// with its store, so a second call without edits finds no changed text.
bool CServProp::OnKillActive()
{
    QByteArray address;
    if (!ReadServerAddress(m_address, this, &address))
        return false;
    bool changed = false;
    const bool addressChanged = m_oldAddress != address.constData();
    if (addressChanged) {
        CopyString(m_server->address, address.constData(), kSibTextSize);
        m_oldAddress = address.constData();
        changed = true;
    }
    const QByteArray nickname = FieldBytes(m_nickname);
    if (m_oldNickname != nickname.constData()) {
        CopyString(m_server->nickname, nickname.constData(), kSibTextSize);
        m_oldNickname = nickname.constData();
        // Both a new nickname and a new address set m_treeChanged, but only the nickname marks the
        // group vector stale.
        m_server->groupVectorStale.store(true);
        m_treeChanged = true;
        changed = true;
    }
    const QByteArray account = FieldBytes(m_account);
    const QByteArray password = FieldBytes(m_password);
    // Account and password count as a pair: a change in either one stores both and requires a new
    // logon.
    if (m_oldLogon != account.constData() || m_oldPassword != password.constData()) {
        CopyString(m_server->logon, account.constData(), kSibTextSize);
        CopyString(m_server->password, password.constData(), kSibTextSize);
        m_oldLogon = account.constData();
        m_oldPassword = password.constData();
        m_server->loggedOnOnce.store(false);
        changed = true;
    }
    {
        std::lock_guard<std::mutex> lock(GetCounterLock());
        const int gleanor = m_gleanor->value() < 1 ? 1 : m_gleanor->value();
        const int total = m_total->value() < 1 ? 1 : m_total->value();
        // Has to compare before the two stores below, or the difference would be lost.
        if (gleanor != m_server->maxGleanor || total != m_server->maxTotal)
            changed = true;
        m_server->maxGleanor = gleanor;
        m_server->maxTotal = total;
        // Neither limit may exceed the total. With 8 on-line, 6 Gleanor and the total lowered to
        // 4, both are cut to 4.
        if (m_server->maxOnline > total) {
            m_server->maxOnline = total;
            changed = true;
        }
        if (m_server->maxGleanor > total) {
            m_server->maxGleanor = total;
            changed = true;
        }
    }
    if (changed)
        cfg.MarkChanged();
    if (addressChanged)
        m_treeChanged = true;
    // The spins show what is stored now.
    m_filling = true;
    // Shows the cut limits. If the Gleanor spin stayed at 6 after a cut to 4, the next call would
    // store 6, cut it again and report a change nobody made. m_filling keeps OnOnlineChanged out
    // meanwhile.
    m_online->setValue(m_server->maxOnline);
    m_gleanor->setValue(m_server->maxGleanor);
    m_filling = false;
    return true;
}
