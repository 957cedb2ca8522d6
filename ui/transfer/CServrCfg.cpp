/*
 * Edits the address and logon of the current server record in one small dialog. The record is
 * fetched again through GetCurrentSib for each use and may be null: the fields then start empty
 * and nothing is written. The logon box changes the record at once, so Cancel does not undo it;
 * address, account and password wait for OK, which also saves the configuration.
 */
#include "ui/transfer/CServrCfg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"
#include "ui/transfer/CServSel.h"
#include "ui/transfer/ServerFields.h"

CServrCfg::CServrCfg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("NNTP News server configuration"));
    const sib* server = GetCurrentSib();
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QFormLayout;
    m_address = MakeNamedEdit("edit1017", kServerAddressInput, this);
    fields->addRow(QStringLiteral("News server address:"), m_address);
    layout->addLayout(fields);
    m_find = new QPushButton(QStringLiteral("Help me figure out the address of my news server"), this);
    m_find->setObjectName(QStringLiteral("button1743"));
    layout->addWidget(m_find);
    m_logonRequired = new QCheckBox(QStringLiteral("Logon authorization required for this server"), this);
    m_logonRequired->setObjectName(QStringLiteral("check1087"));
    layout->addWidget(m_logonRequired);
    auto* logon = new QFormLayout;
    // One less than the record's field, which leaves room for the closing zero.
    m_account = MakeNamedEdit("edit1024", kSibTextSize - 1, this);
    logon->addRow(QStringLiteral("Account name:"), m_account);
    m_password = MakeNamedEdit("edit1030", kSibTextSize - 1, this);
    m_password->setEchoMode(QLineEdit::Password);
    logon->addRow(QStringLiteral("Password:"), m_password);
    layout->addLayout(logon);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CServrCfg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CServrCfg::reject);
    layout->addWidget(buttons);

    if (server != nullptr) {
        m_address->setText(DisplayString(server->address));
        m_logonRequired->setChecked(server->logonRequired != 0);
        m_account->setText(DisplayString(server->logon));
        m_password->setText(DisplayString(server->password));
    }
    // Set by hand, because the toggled signal is connected only below. Connected earlier, filling
    // the box from the record would run OnLogonToggled and mark the configuration changed just by
    // opening the dialog.
    m_account->setEnabled(m_logonRequired->isChecked());
    m_password->setEnabled(m_logonRequired->isChecked());
    connect(m_logonRequired, &QCheckBox::toggled, this, &CServrCfg::OnLogonToggled);
    connect(m_find, &QPushButton::clicked, this, &CServrCfg::OnFindServer);
}

void CServrCfg::OnLogonToggled(bool on)
{
    m_account->setEnabled(on);
    m_password->setEnabled(on);
    if (sib* server = GetCurrentSib()) {
        server->logonRequired = on ? 1 : 0;
        // Cleared whenever the logon settings are written, here and in accept, so that a mark set
        // under the old settings does not carry over to the new ones.
        server->loggedOnOnce.store(false);
        cfg.MarkChanged();
    }
}

void CServrCfg::OnFindServer()
{
    std::string chosen;
    CServSel select(&chosen, this);
    RunModalDialog(&select, QDialog::Rejected);
    // CServSel empties the string when it opens and fills it only on acceptance, so after Cancel
    // the typed address stays. A chosen address goes into the field alone; the record gets it on
    // OK.
    if (!chosen.empty())
        m_address->setText(DisplayString(chosen.c_str()));
}

void CServrCfg::accept()
{
    QByteArray address;
    // A refused address keeps the dialog open before anything has been written.
    if (!ReadServerAddress(m_address, this, &address))
        return;
    if (sib* server = GetCurrentSib()) {
        // The field limits count characters, but the record holds UTF-8, where one character can
        // take several bytes; the copy is therefore given the size of the field as well.
        CopyString(server->address, address.constData(), kSibTextSize);
        CopyString(server->logon, m_account->text().toUtf8().constData(), kSibTextSize);
        CopyString(server->password, m_password->text().toUtf8().constData(), kSibTextSize);
        server->loggedOnOnce.store(false);
        cfg.MarkChanged();
        cfg.SaveConfig();
    }
    QDialog::accept();
}
