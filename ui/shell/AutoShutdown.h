#pragma once
// The automatic computer shutdown after the downloads finish. The user arms
// the wish (ShutdownWhenDone); the frame timer counts the idle seconds in a
// row and, at the sixth, closes the frame; after the frame is gone the
// program asks the system for a normal power-off. The request is never
// forced: other programs keep their chance to save their work, and a system
// that refuses (no right to power off) leaves a line in the event log.
#include <atomic>
#include <string>
#include <vector>

// The user's wish, set and cleared by the shutdown control dialog.
extern std::atomic<bool> g_ShutdownWhenDone;

// The idle count of the frame timer's once-a-second step.
class AutoShutdownCounter
{
public:
    // One second. Any busy work, a stopping program or no wish resets the
    // count. True at the sixth idle second in a row: the caller then arms the
    // shutdown, closes the frame and ends its tick; the wish is cleared here.
    bool OnSecond(bool busy);
    int IdleSeconds() const { return m_idle; }

private:
    int m_idle = 0;
};

// The power-off command as an argument vector, run without a shell; default
// "systemctl poweroff". Tests replace it with a harmless program; an empty
// vector restores the default.
void SetAutoShutdownCommand(const std::vector<std::string>& argv);
std::vector<std::string> GetAutoShutdownCommand();

// Runs the power-off command once and waits up to waitSeconds for its answer.
// True when the command accepted the request. A refusal, a command that
// cannot start or one that gives no answer in time is logged as
// "Unable to initiate shutdown.  Error = %d" (the exit status, or the errno).
// Call it after the data files are closed and the settings saved, while the
// event log is still open.
bool RunAutomaticShutdown(int waitSeconds = 30);
