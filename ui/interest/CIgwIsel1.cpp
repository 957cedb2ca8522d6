#include "ui/interest/CIgwIsel1.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/interest/WizardText.h"

CIgwIsel1::CIgwIsel1(QWidget* parent) : GroupSheetPage(QStringLiteral("Message Filters"), 49, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeWizardTitle(QStringLiteral("Message Filters"), this));
    layout->addWidget(MakeWizardExplanation(
        QStringLiteral("Filters decide which messages of the chosen newsgroups the group keeps. An include filter "
                       "keeps only messages that contain what it names; an exclude filter drops messages that "
                       "contain what it names. Leave both empty to keep every message."),
        this));
    layout->addWidget(MakeWizardExplanation(
        QStringLiteral("Words separated by OR keep a message that contains any of them; words joined by AND need "
                       "all of them. Letter case does not matter: \"Linux\" also finds \"LINUX\" and \"linux\"."),
        this));
    layout->addStretch(1);
}
