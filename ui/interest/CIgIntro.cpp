#include "interest/ui/CIgIntro.h"

#include "interest/ui/CIgwFin.h"
#include "interest/ui/CIgwHdBdy.h"
#include "interest/ui/CIgwI1.h"
#include "interest/ui/CIgwI2.h"
#include "interest/ui/CIgwIng.h"
#include "interest/ui/CIgwIsel1.h"
#include "interest/ui/WizardPages.h"

CIgIntro::CIgIntro(igclass* group, QWidget* parent) : GroupSheet(QString(), group, parent)
{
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
