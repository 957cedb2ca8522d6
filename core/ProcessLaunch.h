#pragma once
// Starting another program of the desktop: always with an argument vector
// found on PATH, never through a shell, so no word of a file name or address
// is ever read as a command. The child gets /dev/null for its standard input
// and output and none of the program's other descriptors.
#include <string>
#include <vector>

// How a started program came out.
enum class LaunchOutcome
{
    NotStarted,  // the program could not be started (missing, not executable)
    Exited,      // it ended within the wait; exitCode holds its status
    Signalled,   // it ended by a signal within the wait
    Running,     // it was still running when the wait ended
};

struct LaunchResult
{
    LaunchOutcome outcome = LaunchOutcome::NotStarted;
    int exitCode = -1;   // the exit status for Exited, else -1
    int error = 0;       // errno of a start that failed
    int pid = -1;        // the program's process id once it started
    std::string output;  // standard output, when it was asked for (at most maxOutput bytes)
};

// The longest a launch waits for the program it started: desktop openers that
// hand the file on end at once, and a program that keeps running counts as
// opened.
inline constexpr int kLaunchWaitMilliseconds = 2000;

// Starts argv[0] (looked up on PATH) with the words of argv in folder (the
// current folder when empty) and waits at most waitMilliseconds for it to end.
// A program still running then is left to run; it is reaped later. With
// captureOutput its standard output is read (at most maxOutput bytes) while
// it is waited for.
LaunchResult LaunchProgram(const std::vector<std::string>& argv, const std::string& folder,
                           int waitMilliseconds = kLaunchWaitMilliseconds, bool captureOutput = false,
                           size_t maxOutput = 65536);

// Reaps every program left running by an earlier launch that has ended since.
// Returns the number still running.
int ReapLaunchedPrograms();
