#include "shell/ui/FirstStartWindows.h"

#include <QPointer>

#include "platform/ui/MessageBox.h"
#include "shell/AppFirstStart.h"
#include "shell/NotBuilt.h"
#include "shell/ui/CIniMsgHd.h"
#include "shell/ui/CIniNgLst.h"
#include "shell/ui/CMainFrame.h"
#include "shell/ui/CNGStart.h"
#include "shell/ui/CSetDef.h"
#include "shell/ui/CSibNG.h"
#include "transfer/sib.h"

namespace {

QWidget* Frame() { return TheMainFrame.load(); }

int AskInitialList()
{
    CIniNgLst dialog(Frame());
    // A run that nobody answers (a process test's box log) stays offline:
    // the default list.
    return RunModalDialog(&dialog, CIniNgLst::kUseDefault);
}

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
