/*
 * Builds the short wizard from shared pages, picked by dialog id, around its own dates page.
 */
#include "ui/interest/IGWiz.h"

#include "ui/interest/CIgwDays.h"
#include "ui/interest/WizardPages.h"

IGWiz::IGWiz(igclass* group, QWidget* parent) : GroupSheet(QString(), group, parent)
{
    auto shared = [this](int dialogId) {
        // An id that yields no page is skipped.
        if (GroupSheetPage* page = MakeSharedWizardPage(dialogId, false, this))
            AddPage(page);
    };
    shared(130);
    shared(166);
    shared(420);
    m_dates = new CIgwDays(this);
    AddPage(m_dates);
    shared(135);
    shared(153);
    Start();
}
