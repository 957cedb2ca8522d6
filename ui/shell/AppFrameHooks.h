#pragma once
// The program's answers to the main frame's hooks and the status bar's
// sources: each goes to its owner, or to the owner's placeholder until that
// owner is built, so later work replaces a function body, never a hook.
#include "ui/shell/CMainFrame.h"
#include "ui/shell/StatusBar.h"

// Fills every member of hooks that the program answers from outside the frame
// (the start-up steps the application object owns are set by it).
void FillProgramFrameHooks(FrameHooks& hooks);
// The status bar's sources in the program.
StatusBarSources ProgramStatusBarSources(CMainFrame& frame);
// The scanner sleeps idleSeconds before its next pass: the window thread
// closes the connection of the program's news-client task unless a
// newsgroup-list fetch uses it. Safe from any thread.
void DisconnectFrameNewsTask(int idleSeconds);
