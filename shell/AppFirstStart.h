#pragma once
// The first-start chain: after the main window exists, make sure there is a
// news server and a newsgroup list to choose from. Returns false when the
// program is to close (the set-up was cancelled or the program is stopping).
//
// Every dialog and question is a step the caller may replace, so the chain is
// the same code in the program and in its tests; boxes go through the one
// message-box function (core/WindowServices.h).
struct FirstStartSteps
{
    // The set-up wizard: kDialogOk (finished, or "Continue" of the placeholder)
    // or kDialogCancel. Then the configuration is saved.
    int (*runWizard)();
    // True when the wizard is the placeholder: its "Continue" ends the chain
    // with true at once (there is no server to get a list from).
    bool wizardIsPlaceholder;
    // The current news server exists and has a name.
    bool (*serverHasName)();
    // Some newsgroup is subscribed on the current server.
    bool (*anySubscribed)();
    // The newsgroup table offers its default list.
    bool (*defaultListOffered)();
    // The initial-list question (CIniNgLst): kDialogOk chooses the full list.
    int (*askInitialList)();
    // Loads the default list into the table.
    void (*setDefaultNewsgroups)();
    // Fetches the server's full list; false when it failed.
    bool (*getNewsgroupList)();
    // The newsgroup list is loaded.
    bool (*listLoaded)();
    // Some newsgroup of the table is carried (subscribed) by the current server.
    bool (*anyCarried)();
    // The initial subscription (CNGStart, then the subscription dialog,
    // CIniMsgHd); may be null.
    void (*initialSubscription)();
};

// The windows the program's steps open. The window layer installs them at
// start-up (InstallFirstStartWindows); a member left null gives the neutral
// answer: the default list, no fetch, no initial subscription.
struct FirstStartWindows
{
    // CIniNgLst: 1 downloads the server's list, 2 uses the default list.
    int (*askInitialList)() = nullptr;
    // Opens (true) or closes (false) the box "Setting default newsgroup list
    // for server..." (CSetDef) around the loading of the default list.
    void (*showSettingDefaultBox)(bool open) = nullptr;
    // Fetches the current server's full list behind the progress window, not
    // marking new names; false when it failed.
    bool (*getNewsgroupList)() = nullptr;
    // CNGStart: 1 sets up subscriptions, 2 subscribes to none.
    int (*askInitialSetup)() = nullptr;
    // The subscription dialog for the current server.
    void (*runSubscription)() = nullptr;
    // CIniMsgHd: kInitialHeadersWanted gets the headers, 0 cancels.
    int (*askInitialHeaders)() = nullptr;
};
inline constexpr int kInitialHeadersWanted = 2000000;
void InstallFirstStartWindows(const FirstStartWindows& windows);

// The program's steps: the wizard placeholder, the newsgroup table and the
// installed windows.
FirstStartSteps DefaultFirstStartSteps();

// Loads the default newsgroup list into the table for the current server,
// with the box "Setting default newsgroup list for server..." shown meanwhile.
// False when a newsgroup listing held the table (nothing loaded).
bool SetDefaultNewsgroups();

// What the chain leaves for the navigation tree's first build: the newsgroup
// list was fetched, and the answer of the initial-headers question (-1 when
// it was not asked, 0 cancelled, kInitialHeadersWanted). The tree opens the
// first server (and, for an answer above 0, its first newsgroup, fetching new
// headers for all its subscribed newsgroups).
struct InitialTreeRequest
{
    bool listFetched = false;
    int headers = -1;
    bool Pending() const { return listFetched || headers >= 0; }
};
// Returns the request and clears it (window thread).
InitialTreeRequest TakeInitialTreeRequest();
// Leaves a request as the chain does (window thread).
void SetInitialTreeRequest(const InitialTreeRequest& request);
// True when the chain showed the initial subscription or the initial-headers
// question (the tip of the day is then not shown at this start).
bool InitialSubscriptionShown();

// Runs the chain. firstStart (may be null) is set when the wizard ran.
bool RunFirstStartChain(const FirstStartSteps& steps, bool* firstStart);

// Texts of the chain.
inline constexpr const char* kWizardPlaceholderText =
    "The set-up wizard is not built yet. Vantle will open without a news server.";
inline constexpr const char* kFetchFailedCaption = "Unable to download newsgroup list";
inline constexpr const char* kFetchFailedText =
    "Unable to get list of newsgroups from news server.\nThe default list of newsgroups will be used.";
inline constexpr const char* kNoListCaption = "Unable to get newsgroup list";
inline constexpr const char* kNoListText =
    "Vantle was unable to get the list of newsgroups from your Usenet news server.  Please click "
    "\"Configure\" on the main screen, confirm that you specified the right news server, then go back to the "
    "main screen and click \"Get-newsgroups\".";
