// The first-start chain and the program's own steps for it.
#include "shell/AppFirstStart.h"

#include "core/ProgramFlags.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "shell/NotBuilt.h"
#include "shell/PlaceholdersSettings.h"
#include "shell/newsgroups/NgTable.h"
#include "transfer/sib.h"

namespace {

bool CurrentServerHasName()
{
    sib* server = GetCurrentSib();
    return server && server->address[0] != '\0';
}

bool AnyCarriedByCurrentServer()
{
    for (NgEntry* entry = g_NgTable.First(); entry; entry = entry->next.load(std::memory_order_acquire))
        if (NgIsSubscribed(entry, false, true))
            return true;
    return false;
}

bool ListLoaded() { return g_NgTable.IsLoaded(); }
bool DefaultListOffered() { return g_NgTable.HasDefaultList(); }
int AskInitialList() { return ShowNotBuiltYet("CIniNgLst"); }
void SetDefaultNewsgroups()
{
    sib* server = GetCurrentSib();
    g_NgTable.ApplyDefaultList(server ? GetCurrentSibId() : 0);
}
// The newsgroup-list fetch comes with the list-retrieval dialogs: until then
// it fails, and the chain falls back to the default list.
bool GetNewsgroupListPlaceholder() { return ShowNotBuiltYet("CGetNG") == kDialogOk; }

}  // namespace

FirstStartSteps DefaultFirstStartSteps()
{
    FirstStartSteps steps = {};
    steps.runWizard = RunSetupWizard;
    steps.wizardIsPlaceholder = true;
    steps.serverHasName = CurrentServerHasName;
    steps.anySubscribed = AnyCarriedByCurrentServer;
    steps.defaultListOffered = DefaultListOffered;
    steps.askInitialList = AskInitialList;
    steps.setDefaultNewsgroups = SetDefaultNewsgroups;
    steps.getNewsgroupList = GetNewsgroupListPlaceholder;
    steps.listLoaded = ListLoaded;
    steps.anyCarried = AnyCarriedByCurrentServer;
    steps.initialSubscription = nullptr;
    return steps;
}

bool RunFirstStartChain(const FirstStartSteps& steps, bool* firstStart)
{
    if (firstStart)
        *firstStart = false;
    if (g_Stopping.load())
        return false;
    bool first = false;
    if (!steps.serverHasName()) {
        int result = steps.runWizard();
        cfg.SaveConfig();
        if (result != kDialogOk)
            return false;
        if (steps.wizardIsPlaceholder)
            return true;
        if (!steps.serverHasName())
            return false;
        first = true;
        if (firstStart)
            *firstStart = true;
    }
    if (!steps.anySubscribed() && steps.serverHasName()) {
        if (steps.defaultListOffered() && steps.askInitialList() != kDialogOk) {
            steps.setDefaultNewsgroups();
        } else if (!steps.getNewsgroupList()) {
            ShowMessageBox(kFetchFailedText, kFetchFailedCaption, MessageBoxIcon::Warning, MessageBoxButtons::Ok);
            if (steps.defaultListOffered())
                steps.setDefaultNewsgroups();
        }
    }
    if (steps.listLoaded()) {
        if (!steps.anyCarried())
            ShowMessageBox(kNoListText, kNoListCaption, MessageBoxIcon::Error, MessageBoxButtons::Ok);
        else if (first && steps.initialSubscription)
            steps.initialSubscription();
    }
    return true;
}
