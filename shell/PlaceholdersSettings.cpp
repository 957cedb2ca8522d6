#include "shell/PlaceholdersSettings.h"

#include <atomic>

#include "core/Protection.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "shell/AppFirstStart.h"
#include "shell/NotBuilt.h"

namespace {
std::atomic<int (*)()> g_wizardBox{nullptr};
}

void SetSetupWizardBox(int (*box)()) { g_wizardBox.store(box); }

int RunSetupWizard()
{
    if (int (*box)() = g_wizardBox.load())
        return box();
    MessageBoxResult result =
        ShowMessageBox(kWizardPlaceholderText, "Vantle", MessageBoxIcon::Information, MessageBoxButtons::OkCancel);
    return result == MessageBoxResult::Ok ? kDialogOk : kDialogCancel;
}

bool CheckFilesLeftOpen() { return true; }
void ClearActiveFiles() {}

bool AskStartupPassword()
{
    // Without the password dialog privileged mode cannot be entered, so a
    // start that needs the password is refused after the box.
    if (!IsProtectionOn() || cfg.passwordToStart == 0)
        return true;
    ShowNotBuiltYet("CPassold");
    return IsPrivilegedMode();
}

bool ConfirmAutomaticShutdown() { return ShowNotBuiltYet("CAutoShutdownConfirm") == kDialogOk; }
bool IsDatabaseRebuildRunning() { return false; }
