/*
 * Builds the tutorial by adding its pages in the order the user meets them, and calls Start once
 * the last is in.
 */
#include "ui/interest/CIgIntro.h"

#include "ui/interest/CIgwFin.h"
#include "ui/interest/CIgwHdBdy.h"
#include "ui/interest/CIgwI1.h"
#include "ui/interest/CIgwI2.h"
#include "ui/interest/CIgwIng.h"
#include "ui/interest/CIgwIsel1.h"
#include "ui/interest/WizardPages.h"

CIgIntro::CIgIntro(igclass* group, QWidget* parent) : GroupSheet(QString(), group, parent)
{
    // A shared page is left out when MakeSharedWizardPage returns null for its id.
    auto shared = [this](int dialogId) {
        if (GroupSheetPage* page = MakeSharedWizardPage(dialogId, true, this))
            AddPage(page);
    };
    m_name = new CIgwI1(this);
    AddPage(m_name);
    m_type = new CIgwHdBdy(this);
    AddPage(m_type);
    m_files = new CIgwI2(this);
    AddPage(m_files);
    AddPage(new CIgwIng(this));
    shared(166);
    AddPage(new CIgwIsel1(this));
    shared(135);
    m_last = new CIgwFin(this);
    AddPage(m_last);
    Start();
}
