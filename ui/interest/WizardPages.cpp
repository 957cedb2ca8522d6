/*
 * Makes the property sheet pages that the wizards reuse, choosing the class by dialog id unless a
 * replacement maker is installed.
 */
#include "ui/interest/WizardPages.h"

#include "ui/interest/CIGPFiles.h"
#include "ui/interest/CIGPGenrl.h"
#include "ui/interest/CIGPSel.h"
#include "ui/interest/CIgpServers.h"
#include "ui/interest/CNgsProp.h"
#include "ui/interest/GroupSheetPage.h"

namespace {
SharedWizardPageMaker g_maker = nullptr;
}  // namespace

void SetSharedWizardPageMaker(SharedWizardPageMaker maker) { g_maker = maker; }

GroupSheetPage* MakeSharedWizardPage(int dialogId, bool tutorial, QWidget* parent)
{
    // An installed maker gets every id, and a null from it is passed on without trying the real
    // pages.
    if (g_maker != nullptr)
        return g_maker(dialogId, tutorial, parent);
    switch (dialogId) {
    case 130: return new CIGPGenrl(parent);
    case 420: return new CIgpServers(parent);
    case 135: return new CIGPSel(parent);
    case 153: return new CIGPFiles(parent);
    case 166: {
        auto* page = new CNgsProp(parent);
        // Of these pages only this one is told the mode.
        page->SetTutorialMode(tutorial);
        return page;
    }
    default: return nullptr;
    }
}
