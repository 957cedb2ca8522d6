#include "ui/interest/CNewIgName.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "interest/igclass.h"
#include "ui/base/MessageBox.h"
#include "ui/interest/GroupNameText.h"

bool GroupNameTaken(const char* name, const igclass* except)
{
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (group == except || igIsRemoved(group))
            continue;
        if (CompareNoCase(group->name, name) == 0 ||
            (group->displayName[0] != '\0' && CompareNoCase(group->displayName, name) == 0)) {
            igUnlock(group);
            return true;
        }
    }
    return false;
}

CNewIgName::CNewIgName(const char* sourceName, std::string* result, QWidget* parent) : QDialog(parent), m_result(result)
{
    setObjectName(QStringLiteral("CNewIgName"));
    auto* sourceBox = new QGroupBox(QStringLiteral("Interest group whose information is being copied"), this);
    m_source = new QLineEdit(DisplayString(sourceName), sourceBox);
    m_source->setObjectName(QStringLiteral("1030"));
    m_source->setReadOnly(true);
    (new QVBoxLayout(sourceBox))->addWidget(m_source);

    auto* nameBox = new QGroupBox(QStringLiteral("Name of new interest group"), this);
    m_name = new QLineEdit(nameBox);
    m_name->setObjectName(QStringLiteral("1017"));
    m_name->setMaxLength(kGroupNameChars);
    (new QVBoxLayout(nameBox))->addWidget(m_name);

    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    m_ok->setObjectName(QStringLiteral("1"));
    m_ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("2"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CNewIgName::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CNewIgName::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sourceBox);
    layout->addWidget(nameBox);
    layout->addWidget(buttons);
    m_name->setFocus();
}

void CNewIgName::accept()
{
    QByteArray text = GroupNameBytes(m_name->text());
    TrimWhite(text.data());
    const std::string name(text.constData());
    if (!name.empty() && GroupNameTaken(name.c_str())) {
        ShowBox(this,
                QStringLiteral(
                    "This name conflicts with the name of an existing group.\r\n\r\nPlease choose a different name."),
                QStringLiteral("Name conflict"), MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return;
    }
    if (m_result != nullptr)
        *m_result = name;
    QDialog::accept();
}
