#include "ui/interest/CIgwIng.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/interest/WizardText.h"

CIgwIng::CIgwIng(QWidget* parent) : GroupSheetPage(QStringLiteral("Newsgroup Selection Introduction"), 45, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeWizardTitle(QStringLiteral("Newsgroup Selection Introduction"), this));
    layout->addWidget(MakeWizardExplanation(
        QStringLiteral("On the next page you choose the newsgroups this interest group scans. Your news servers "
                       "carry many thousands of newsgroups, so Vantle sorts them into categories: pick a category "
                       "to see only its newsgroups."),
        this));
    layout->addWidget(MakeWizardExplanation(
        QStringLiteral("To find a newsgroup by its name, type part of the name into the filter field: the list "
                       "then shows only the newsgroups whose names contain what you typed. Check each newsgroup "
                       "you want; the group needs at least one."),
        this));
    layout->addStretch(1);
}
