/*
 * Asks for a name and a source identity, and turns the answer into an Identity kept in the dialog.
 * The constructor fills the source list once; OK checks the name and sets the result, which stays
 * empty on every other way out. Nothing here adds the identity to the shared list, so the caller
 * takes it from Created().
 */
#include "ui/compose/CNewIdentity.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cstring>

#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/RecordFields.h"

CNewIdentity::CNewIdentity(QWidget* parent) : QDialog(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("1017"));
    m_name->setMaxLength(Identity::kNameSize - 1);
    form->addRow(QStringLiteral("New identity name:"), m_name);
    m_from = new QComboBox(this);
    m_from->setObjectName(QStringLiteral("2197"));
    // The item data carries the raw name bytes for the lookup in accept(), while the visible text
    // is converted for display. Empty data on this first entry marks "no source".
    m_from->addItem(QString::fromLatin1(kNoSignatureName), QByteArray());
    for (const auto& identity : *GetIdentities())
        m_from->addItem(DisplayString(identity->name), QByteArray(identity->name));
    m_from->setCurrentIndex(0);
    form->addRow(QStringLiteral("Initialize values from:"), m_from);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CNewIdentity::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CNewIdentity::reject);
}

void CNewIdentity::accept()
{
    // The edit box limits characters but the name field holds bytes, hence the second limit here.
    std::string name = BoxBytes(m_name->text(), nullptr, Identity::kNameSize - 1);
    TrimWhite(name.data());
    // The trim works on the buffer in place and leaves the string's length alone. If "Work  "
    // becomes "Work", this cuts the size from 6 to 4, so that empty() below can be relied on.
    name.resize(std::strlen(name.c_str()));
    if (name.empty()) {
        // A blank name closes the dialog like Cancel, without a message; a name already taken
        // keeps it open for another try.
        reject();
        return;
    }
    if (FindIdentity(name.c_str()) != nullptr) {
        ShowBox(this,
                QStringLiteral("There is already an identity with this name.  Please choose a different name for the "
                               "new identity."),
                QStringLiteral("Name conflict"), MessageBoxIcon::None, MessageBoxButtons::Ok);
        return;
    }
    Identity identity;
    CopyString(identity.name, name.c_str(), sizeof identity.name);
    const QByteArray from = m_from->currentData().toByteArray();
    if (!from.isEmpty())
        identity.CopyFrom(FindIdentity(from.constData()));
    m_created = identity;
    QDialog::accept();
}
