#pragma once
// The message list's progress meter (ui/msglist/ListFileCommands.h) made by
// the shell's CStartMeter. The main frame installs it while it lives.
void InstallListMeters(bool on);
