// The first-start chain and the program's own steps for it.
#include "shell/AppFirstStart.h"

#include "core/ProgramFlags.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "newsgroups/NgTable.h"
#include "shell/NotBuilt.h"
#include "shell/PlaceholdersSettings.h"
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

FirstStartWindows g_windows;
InitialTreeRequest g_treeRequest;
bool g_subscriptionShown = false;

bool ListLoaded() { return g_NgTable.IsLoaded(); }
bool DefaultListOffered() { return g_NgTable.HasDefaultList(); }
// Nobody to ask: the default list, which needs no connection.
int AskInitialList() { return g_windows.askInitialList ? g_windows.askInitialList() : kDialogCancel; }
void SetDefaultNewsgroupsStep() { SetDefaultNewsgroups(); }
bool GetNewsgroupList() { return g_windows.getNewsgroupList && g_windows.getNewsgroupList(); }

bool ServerHasSubscriptions(const sib* server) { return server != nullptr && server->subscribed.NextSet(-1) >= 0; }

// CNGStart; when confirmed, the subscription dialog for the current server,
// its group vector rebuilt when marked; with subscriptions made, CIniMsgHd.
void InitialSubscription()
{
    if (!g_windows.askInitialSetup)
        return;
    g_subscriptionShown = true;
    if (g_windows.askInitialSetup() != kDialogOk)
        return;
    if (g_windows.runSubscription)
        g_windows.runSubscription();
    sib* server = GetCurrentSib();
    if (server == nullptr)
        return;
    if (server->groupVectorStale.load())
        server->BuildGroupVector();
    if (ServerHasSubscriptions(server) && g_windows.askInitialHeaders)
        g_treeRequest.headers = g_windows.askInitialHeaders();
}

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
    steps.setDefaultNewsgroups = SetDefaultNewsgroupsStep;
    steps.getNewsgroupList = GetNewsgroupList;
    steps.listLoaded = ListLoaded;
    steps.anyCarried = AnyCarriedByCurrentServer;
    steps.initialSubscription = InitialSubscription;
    return steps;
}

void InstallFirstStartWindows(const FirstStartWindows& windows) { g_windows = windows; }

bool SetDefaultNewsgroups()
{
    sib* server = GetCurrentSib();
    if (g_windows.showSettingDefaultBox)
        g_windows.showSettingDefaultBox(true);
    const int result = g_NgTable.ApplyDefaultList(server != nullptr ? GetCurrentSibId() : 0);
    if (g_windows.showSettingDefaultBox)
        g_windows.showSettingDefaultBox(false);
    return result == kNgDone;
}

InitialTreeRequest TakeInitialTreeRequest()
{
    const InitialTreeRequest request = g_treeRequest;
    g_treeRequest = InitialTreeRequest();
    return request;
}

void SetInitialTreeRequest(const InitialTreeRequest& request) { g_treeRequest = request; }

bool InitialSubscriptionShown() { return g_subscriptionShown; }

bool RunFirstStartChain(const FirstStartSteps& steps, bool* firstStart)
{
    if (firstStart)
        *firstStart = false;
    g_treeRequest = InitialTreeRequest();
    g_subscriptionShown = false;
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
        } else if (steps.getNewsgroupList()) {
            g_treeRequest.listFetched = true;
        } else {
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
