#pragma once
// VantleNzb's exit status: what became of the .nzb file it was given, so that
// a file manager or a script can tell a hand-over from a failure without
// reading the window. The numbers are fixed: scripts rely on them.
#include <string>

inline constexpr int kNzbExitQueued = 0;      // Vantle took the file (queued, or tagged for later): done
inline constexpr int kNzbExitCancelled = 1;   // closed before Vantle took it, with no failure: hand it over again
inline constexpr int kNzbExitNotNzb = 2;      // missing, unreadable, not an .nzb, or too long a path: fix the file
inline constexpr int kNzbExitNotRunning = 3;  // no Vantle of this user to connect to: start Vantle, then try again
inline constexpr int kNzbExitRefused = 4;     // Vantle answered with a refusal (its text says why): fix what it names
inline constexpr int kNzbExitNoAnswer = 5;    // Vantle took the connection but gave no valid answer: try again later

// "VantleNzb --help": the command line and the exit codes above, in lines
// ended by '\n'.
std::string NzbUsageText();
