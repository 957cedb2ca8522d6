#pragma once
// The desktop's programs for files and addresses: "xdg-open" for a file by its
// kind or an address, and the application "xdg-mime" names as the default for
// text/plain for text files. Each is started with an argument vector (a file
// name or address is always one whole word, never read by a shell) and waited
// for at most kLaunchWaitMilliseconds.
#include <string>
#include <vector>

#include "core/Opener.h"
#include "core/ProcessLaunch.h"

// xdg-open's way out as a launch result: exit 0 or still running kOpenDone, 2
// kOpenFileNotFound, 3 (a tool it needs is missing) or 4 (the action failed)
// kOpenNoAssociation, no xdg-open at all kOpenNoAssociation, anything else
// kOpenFailed.
int DesktopOpenResult(const LaunchResult& launch);

// Runs "xdg-open target" in folder (the current folder when empty). target is
// an absolute path or an address and never begins with '-'; anything else is
// refused with kOpenFailed.
int LaunchWithXdgOpen(const char* target, const char* folder);

// The desktop entry (a .desktop file name) "xdg-mime query default text/plain"
// names; empty when none. Asked once per run, then kept.
std::string DefaultTextEditorEntry();
// The path of a desktop entry under the applications folders of
// $XDG_DATA_HOME and $XDG_DATA_DIRS (with their defaults); a '-' of the name
// may stand for a sub-folder. Empty when none exists.
std::string FindDesktopEntry(const std::string& entry);
// The command of a desktop entry's "Exec" value for file: the value's escapes
// and quoting undone, %f, %F, %u and %U replaced by file (as one word), "%%" by
// '%', the other field codes dropped; file appended when the value names no
// file. False when the value is empty or its quoting is broken.
bool DesktopExecCommand(const std::string& exec, const std::string& file, std::vector<std::string>* argv);
// The command that opens file in the desktop's text editor: the default
// text/plain entry's "Exec" (an entry that asks for a terminal does not
// count). False when there is none.
bool TextEditorCommand(const char* file, std::vector<std::string>* argv);
// Starts the text editor on file in folder; true when it started and did not
// fail at once.
bool StartTextEditor(const char* file, const char* folder);
// Forgets the text editor found, so the next use asks again (tests change the desktop).
void ForgetTextEditor();

// The opener of the desktop itself: files and addresses through xdg-open, text
// files through the text editor. The window side derives from it.
class LaunchingOpener : public Opener
{
public:
    int LaunchFile(const char* path, const char* folder) override;
    bool LaunchAddress(const char* address) override;
    bool LaunchTextEditor(const char* path, const char* folder) override;
};
