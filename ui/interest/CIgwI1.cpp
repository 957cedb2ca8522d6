#include "ui/interest/CIgwI1.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "interest/GroupCreation.h"
#include "ui/base/MessageBox.h"
#include "ui/interest/NewGroupName.h"
#include "ui/interest/WizardText.h"

CIgwI1::CIgwI1(QWidget* parent) : GroupSheetPage(QStringLiteral("General properties"), 40, parent)
{
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("1017"));
    m_name->setMaxLength(kGroupNameLength);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeWizardTitle(QStringLiteral("Gleanor interest group creation"), this));
    layout->addWidget(MakeWizardExplanation(
        QStringLiteral("Since this is your first Interest group, we will do an express creation that uses default "
                       "values for many options."),
        this));
    layout->addWidget(MakeWizardExplanation(
        QStringLiteral("An interest group collects the messages you care about from any number of newsgroups. "
                       "Gleanor, Vantle's automatic scanner, works through the group's newsgroups on your news "
                       "servers and keeps only the messages that pass the group's rules: whether bodies and "
                       "attached files are downloaded, which file types are wanted, and which words a message must "
                       "or must not contain. You can change every rule later in the group's properties."),
        this));
    layout->addSpacing(8);
    layout->addWidget(new QLabel(QStringLiteral("Name of Interest Group:"), this));
    layout->addWidget(m_name);
    layout->addStretch(1);
}

void CIgwI1::OnSetActive()
{
    if (const igclass* group = Group())
        m_name->setText(DisplayString(group->name));
    m_name->setFocus();
}

bool CIgwI1::OnKillActive() { return true; }

int CIgwI1::OnWizardNext()
{
    igclass* group = Group();
    if (group == nullptr)
        return kWizardGoOn;
    if (CheckNewGroupName(this, group, m_name->text()))
        return kWizardGoOn;
    m_name->setFocus();
    return kWizardStay;
}
