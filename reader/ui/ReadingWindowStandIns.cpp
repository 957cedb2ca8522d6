/*
 * Reports that the composer is not built, then enables and activates the calling window if there
 * is one.
 */
#include "reader/ui/ReadingWindowStandIns.h"

#include "shell/NotBuilt.h"

#include <QWidget>

namespace {

void GiveBack(QWidget* caller)
{
    if (caller == nullptr)
        return;
    caller->setEnabled(true);
    caller->activateWindow();
}

}  // namespace

void ComposeStandIn(QWidget* caller)
{
    ShowNotBuiltYet("CEditMsg::Compose");
    GiveBack(caller);
}
