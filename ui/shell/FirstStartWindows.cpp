/*
 * Supplies the windows that the first-start chain asks for, as plain functions gathered in one
 * FirstStartWindows table and handed over by InstallFirstStartWindows. The dialogs live on the
 * stack for one modal run and give back its result. The main frame is loaded at each call, not at
 * installation, so the table holds no frame pointer.
 */
#include "ui/shell/FirstStartWindows.h"

#include <QPointer>

#include "shell/AppFirstStart.h"
#include "shell/NotBuilt.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"
#include "ui/shell/CIniMsgHd.h"
#include "ui/shell/CIniNgLst.h"
#include "ui/shell/CMainFrame.h"
#include "ui/shell/CNGStart.h"
#include "ui/shell/CSetDef.h"
#include "ui/shell/CSibNG.h"

namespace {

QWidget* Frame() { return TheMainFrame.load(); }

int AskInitialList()
{
    CIniNgLst dialog(Frame());
    // A run that nobody answers (a process test's box log) stays offline:
    // the default list.
    return RunModalDialog(&dialog, CIniNgLst::kUseDefault);
}

// The QPointer turns null if the frame deletes its child box first, so a later close deletes null,
// which does nothing. A second open replaces the box still there.
void ShowSettingDefaultBox(bool open)
{
    static QPointer<CSetDef> box;
    if (open) {
        delete box.data();
        box = new CSetDef(Frame());
    } else {
        delete box.data();
    }
}

bool GetNewsgroupList()
{
    // Without a frame the answer is false and GetCurrentSib is not called.
    CMainFrame* frame = TheMainFrame.load();
    return frame != nullptr && frame->GetNewsgroupList(GetCurrentSib(), true, false);
}

int AskInitialSetup()
{
    CNGStart dialog(Frame());
    return RunModalDialog(&dialog, CNGStart::kNone);
}

void RunSubscription() { RunNewsgroupSubscriptionDialog(GetCurrentSib(), Frame()); }

int AskInitialHeaders()
{
    CIniMsgHd dialog(Frame());
    return RunModalDialog(&dialog, CIniMsgHd::kGetHeaders);
}

}  // namespace

void InstallProgramFirstStartWindows()
{
    FirstStartWindows windows;
    windows.askInitialList = AskInitialList;
    windows.showSettingDefaultBox = ShowSettingDefaultBox;
    windows.getNewsgroupList = GetNewsgroupList;
    windows.askInitialSetup = AskInitialSetup;
    windows.runSubscription = RunSubscription;
    windows.askInitialHeaders = AskInitialHeaders;
    InstallFirstStartWindows(windows);
}

void RunNewsgroupSubscriptionDialog(sib* server, QWidget* parent)
{
    CSibNG dialog(server, parent);
    RunModalDialog(&dialog, QDialog::Accepted);
}
