/*
 * Decides when an idle program should power the computer off, and carries out that request as a
 * child process. The once-a-second counter only reports that the moment has come; the run function
 * is a separate, later step that starts the command and polls for its exit until a deadline. The
 * wish is an atomic flag and the command sits behind a mutex, so each can be read and replaced
 * from different threads.
 */
#include "ui/shell/AutoShutdown.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/EventLog.h"
#include "core/ProgramFlags.h"

extern char** environ;

std::atomic<bool> g_ShutdownWhenDone{false};

namespace {

constexpr int kIdleSecondsToArm = 6;

std::mutex g_commandGuard;
std::vector<std::string> g_command;

std::vector<std::string> DefaultCommand() { return {"systemctl", "poweroff"}; }

void LogRefusal(int code) { LogEvent(g_EventLog, kEventError, "Unable to initiate shutdown.  Error = %d", code); }

}  // namespace

bool AutoShutdownCounter::OnSecond(bool busy)
{
    // One busy second discards the whole run: after five idle calls and one busy call, six further
    // idle calls are needed.
    if (!g_ShutdownWhenDone.load() || g_Stopping.load(std::memory_order_acquire) || busy) {
        m_idle = 0;
        return false;
    }
    if (++m_idle < kIdleSecondsToArm)
        return false;
    m_idle = 0;
    // Clearing the wish makes the result one-shot; the next call stops at the first test until the
    // user arms it again.
    g_ShutdownWhenDone.store(false);
    return true;
}

void SetAutoShutdownCommand(const std::vector<std::string>& argv)
{
    std::lock_guard<std::mutex> hold(g_commandGuard);
    g_command = argv;
}

std::vector<std::string> GetAutoShutdownCommand()
{
    std::lock_guard<std::mutex> hold(g_commandGuard);
    return g_command.empty() ? DefaultCommand() : g_command;
}

bool RunAutomaticShutdown(int waitSeconds)
{
    std::vector<std::string> command = GetAutoShutdownCommand();
    // These pointers lead into the strings of command, so that local copy must stay alive and
    // unresized until the spawn.
    std::vector<char*> argv;
    for (std::string& arg : command)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The command reads nothing of ours: its input is /dev/null.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t child = -1;
    int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number directly, so errno is not consulted here.
    if (error != 0) {
        LogRefusal(error);
        return false;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds > 0 ? waitSeconds : 0);
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child still runs, so even a wait of 0 seconds gets one poll
        // before the deadline test.
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR) {
            LogRefusal(errno);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // No answer in time: leave it running (the system may still act on
            // it) but say so; the child is reaped by init once we are gone.
            LogRefusal(ETIMEDOUT);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    // A child ended by a signal is logged as 128 plus the signal number, so signal 9 gives 137.
    LogRefusal(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return false;
}
