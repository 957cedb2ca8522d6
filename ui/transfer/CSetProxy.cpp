/*
 * Edits the proxy settings directly in the global cfg, with no working copy in between. The
 * constructor creates the widgets, fills them from cfg and connects the two check boxes last.
 * UpdateStates derives from those two boxes which fields are enabled, and accept() copies the
 * widgets back into cfg and marks it changed before the dialog closes.
 */
#include "ui/transfer/CSetProxy.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/Paths.h"
#include "core/cfgclass.h"
#include "ui/base/MessageBox.h"
#include "ui/transfer/CServProp.h"
#include "ui/transfer/ServerFields.h"

namespace {

// SOCKS versions as the setting stores them.
constexpr int kSocks4 = 1;
constexpr int kSocks4a = 2;
constexpr int kSocks5 = 3;

}  // namespace

CSetProxy::CSetProxy(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Proxy server configuration"));
    auto* layout = new QVBoxLayout(this);
    m_useProxy = new QCheckBox(QStringLiteral("Access the Internet through a proxy server"), this);
    m_useProxy->setObjectName(QStringLiteral("check1087"));
    layout->addWidget(m_useProxy);
    auto* fields = new QFormLayout;
    // The limit is taken from the setting's own size, so the field stays in step when that size
    // changes.
    m_address = MakeNamedEdit("edit1024", cfg.proxyHost.Size() - 1, this);
    fields->addRow(QStringLiteral("Proxy server address:"), m_address);
    m_port = MakeNamedEdit("edit1030", 5, this);
    // The range is that of a TCP port and fits the five characters the field takes; the field owns
    // the validator.
    m_port->setValidator(new QIntValidator(0, 65535, m_port));
    fields->addRow(QStringLiteral("Port:"), m_port);
    layout->addLayout(fields);
    m_needsLogon = new QCheckBox(QStringLiteral("The proxy server requires name/password authentication"), this);
    m_needsLogon->setObjectName(QStringLiteral("check1958"));
    layout->addWidget(m_needsLogon);
    auto* logon = new QFormLayout;
    m_logon = MakeNamedEdit("edit1035", cfg.proxyLogon.Size() - 1, this);
    logon->addRow(QStringLiteral("Logon name:"), m_logon);
    m_password = MakeNamedEdit("edit1037", cfg.proxyPassword.Size() - 1, this);
    m_password->setEchoMode(QLineEdit::Password);
    logon->addRow(QStringLiteral("Password:"), m_password);
    layout->addLayout(logon);
    auto* versions = new QGroupBox(QStringLiteral("SOCKS protocol supported by proxy server"), this);
    versions->setObjectName(QStringLiteral("group1965"));
    auto* versionLayout = new QVBoxLayout(versions);
    const char* texts[3] = {"Version 4", "Version 4A", "Version 5"};
    const char* names[3] = {"radio1963", "radio1964", "radio1938"};
    for (int i = 0; i < 3; ++i) {
        // All three buttons have the group box as parent, which makes Qt keep them exclusive:
        // checking one unchecks the others.
        m_version[i] = new QRadioButton(QString::fromLatin1(texts[i]), versions);
        m_version[i]->setObjectName(QString::fromLatin1(names[i]));
        versionLayout->addWidget(m_version[i]);
    }
    layout->addWidget(versions);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* help = buttons->addButton(QStringLiteral("Help"), QDialogButtonBox::HelpRole);
    help->setObjectName(QStringLiteral("button1967"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CSetProxy::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSetProxy::reject);
    connect(help, &QPushButton::clicked, this, [] { ShowHelpTopic(kHelpTopic); });
    layout->addWidget(buttons);

    m_useProxy->setChecked(cfg.useSocksProxy != 0);
    m_address->setText(DisplayString(cfg.proxyHost.Get().c_str()));
    // A stored port of 0 counts as unset. The default 1080 goes into cfg itself and not just into
    // the field, so it stays even when the dialog is cancelled.
    if (cfg.proxyPort == 0) {
        cfg.proxyPort = kDefaultPort;
        cfg.MarkChanged();
    }
    m_port->setText(QString::number(cfg.proxyPort));
    m_needsLogon->setChecked(cfg.proxyNeedsLogon != 0);
    m_logon->setText(DisplayString(cfg.proxyLogon.Get().c_str()));
    m_password->setText(DisplayString(cfg.proxyPassword.Get().c_str()));
    const int version = cfg.socksVersion;
    // 3 selects index 2 and 2 selects index 1; any other stored value, such as 0, falls back to
    // version 4, so one button is checked from the start.
    m_version[version == kSocks5 ? 2 : (version == kSocks4a ? 1 : 0)]->setChecked(true);
    UpdateStates();
    // Connected only after the boxes have their stored state, so that filling the dialog does not
    // move the focus.
    connect(m_useProxy, &QCheckBox::toggled, this, [this](bool on) {
        UpdateStates();
        if (on)
            m_address->setFocus();
    });
    connect(m_needsLogon, &QCheckBox::toggled, this, [this](bool on) {
        // Has to run before the test below, because it enables the logon field that is to take the
        // focus.
        UpdateStates();
        if (on && m_logon->isEnabled())
            m_logon->setFocus();
    });
}

void CSetProxy::UpdateStates()
{
    const bool proxy = m_useProxy->isChecked();
    m_address->setEnabled(proxy);
    m_port->setEnabled(proxy);
    m_needsLogon->setEnabled(proxy);
    for (QRadioButton* version : m_version)
        version->setEnabled(proxy);
    // The logon box keeps its check mark while the proxy is off, so both boxes must be on before
    // the name and password can be edited.
    const bool logon = proxy && m_needsLogon->isChecked();
    m_logon->setEnabled(logon);
    m_password->setEnabled(logon);
}

void CSetProxy::accept()
{
    // Disabled fields are stored as well, so switching the proxy off keeps its address and logon
    // for later.
    cfg.useSocksProxy = m_useProxy->isChecked() ? 1 : 0;
    cfg.proxyHost.Set(m_address->text().toUtf8().constData());
    cfg.proxyPort = ReadDecimalField(m_port->text());
    cfg.proxyNeedsLogon = m_needsLogon->isChecked() ? 1 : 0;
    cfg.proxyLogon.Set(m_logon->text().toUtf8().constData());
    cfg.proxyPassword.Set(m_password->text().toUtf8().constData());
    cfg.socksVersion = m_version[2]->isChecked() ? kSocks5 : (m_version[1]->isChecked() ? kSocks4a : kSocks4);
    cfg.MarkChanged();
    QDialog::accept();
}
