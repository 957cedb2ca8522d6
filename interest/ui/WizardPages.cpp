/*
 * Creates a wizard page from its dialog number, through the maker set with
 * SetSharedWizardPageMaker or, without one, through the switch. A number the switch does not list
 * gives null.
 */
#include "interest/ui/WizardPages.h"

#include "interest/ui/CIGPFiles.h"
#include "interest/ui/CIGPGenrl.h"
#include "interest/ui/CIGPSel.h"
#include "interest/ui/CIgpServers.h"
#include "interest/ui/GroupSheetPage.h"

namespace {
SharedWizardPageMaker g_maker = nullptr;
}  // namespace

void SetSharedWizardPageMaker(SharedWizardPageMaker maker) { g_maker = maker; }

GroupSheetPage* MakeSharedWizardPage(int dialogId, bool tutorial, QWidget* parent)
{
    // An installed maker replaces the switch entirely: when it returns null, no built-in page is
    // tried.
    if (g_maker != nullptr)
        return g_maker(dialogId, tutorial, parent);
    switch (dialogId) {
    case 130: return new CIGPGenrl(parent);
    case 420: return new CIgpServers(parent);
    case 135: return new CIGPSel(parent);
    case 153: return new CIGPFiles(parent);
    // 166, "Newsgroups to scan", is CNgsProp with SetTutorialMode(tutorial),
    // which comes with the newsgroup selection windows.
    default: return nullptr;
    }
}
