#pragma once
// What the shell needs of the settings, protection and maintenance subsystem
// until that subsystem is built (its library is a leaf that cannot reach the
// window services yet). Each gives the neutral answer; the subsystem's own
// work replaces this file.

// The set-up wizard (CCwzProp). Until it is built a box says so with
// "Continue" (kDialogOk: open without a news server) and "Exit" (kDialogCancel).
int RunSetupWizard();
// The window side installs the box with the two buttons; without one the
// message box's OK and Cancel stand for them.
void SetSetupWizardBox(int (*box)());

// The open-file check at start: nothing was left open (true: go on).
bool CheckFilesLeftOpen();
// An orderly close clears the open-file records: nothing to clear yet.
void ClearActiveFiles();

// The start-up password (CPassold in its start-up mode) when protection is on
// and the password is required to start: false when it was refused.
bool AskStartupPassword();
// The automatic-shutdown confirmation (CAutoShutdownConfirm): true on OK.
bool ConfirmAutomaticShutdown();
// True while the database rebuild (CRebuild) runs: never, until it is built.
bool IsDatabaseRebuildRunning();
