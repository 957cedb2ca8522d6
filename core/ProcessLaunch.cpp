#include "core/ProcessLaunch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

extern char** environ;

namespace {

// Programs left running by a launch, reaped once they end.
std::mutex g_runningLock;
std::vector<pid_t> g_running;

int64_t NowMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Closes a descriptor once, whatever path the launch takes.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Reads what the pipe holds now into output, up to maxOutput bytes (the rest
// is read and dropped, so the child never blocks on a full pipe). False at its end.
bool DrainPipe(int fd, std::string& output, size_t maxOutput)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            const size_t room = maxOutput > output.size() ? maxOutput - output.size() : 0;
            output.append(buffer, std::min(room, static_cast<size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void Finish(LaunchResult& result, int status)
{
    if (WIFEXITED(status)) {
        result.outcome = LaunchOutcome::Exited;
        result.exitCode = WEXITSTATUS(status);
    } else {
        result.outcome = LaunchOutcome::Signalled;
    }
}

// True when the child has ended and was reaped into result.
bool TryReap(pid_t pid, LaunchResult& result)
{
    int status = 0;
    pid_t done;
    do
        done = ::waitpid(pid, &status, WNOHANG);
    while (done < 0 && errno == EINTR);
    if (done == pid) {
        Finish(result, status);
        return true;
    }
    if (done < 0) {
        // Reaped elsewhere (a handler of the whole process): it has ended.
        result.outcome = LaunchOutcome::Exited;
        result.exitCode = 0;
        return true;
    }
    return false;
}

}  // namespace

LaunchResult LaunchProgram(const std::vector<std::string>& argv, const std::string& folder, int waitMilliseconds,
                           bool captureOutput, size_t maxOutput)
{
    LaunchResult result;
    if (argv.empty() || argv[0].empty()) {
        result.error = EINVAL;
        return result;
    }
    ReapLaunchedPrograms();

    int pipeEnds[2] = {-1, -1};
    if (captureOutput && ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    Descriptor readEnd(pipeEnds[0]);
    Descriptor writeEnd(pipeEnds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (captureOutput)
        posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Only the three standard descriptors pass to the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    // A clean signal state and a session of its own: the program outlives the
    // launch and is not stopped with the terminal Vantle was started from.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::vector<char*> words;
    words.reserve(argv.size() + 1);
    for (const std::string& word : argv)
        words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);

    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, words[0], &actions, &attributes, words.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.Reset();
    if (error != 0) {
        result.error = error;
        return result;
    }
    result.pid = pid;
    if (captureOutput)
        ::fcntl(readEnd.Get(), F_SETFL, ::fcntl(readEnd.Get(), F_GETFL) | O_NONBLOCK);

    // Wait for the end of the child through its pidfd (and the output pipe),
    // never longer than the given time. The system call itself, not glibc's
    // wrapper: the first glibc 2.36 headers declare pidfd_open without C
    // linkage, so a C++ call to it does not link there.
    Descriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)));
    const int64_t deadline = NowMilliseconds() + (waitMilliseconds > 0 ? waitMilliseconds : 0);
    bool ended = false;
    bool pipeOpen = captureOutput;
    for (;;) {
        if (pipeOpen)
            pipeOpen = DrainPipe(readEnd.Get(), result.output, maxOutput);
        if (!ended)
            ended = TryReap(pid, result);
        if (ended && !pipeOpen)
            break;
        const int64_t left = deadline - NowMilliseconds();
        if (left <= 0)
            break;
        pollfd watched[2];
        nfds_t count = 0;
        if (!ended && pidfd.Get() >= 0)
            watched[count++] = {pidfd.Get(), POLLIN, 0};
        if (pipeOpen)
            watched[count++] = {readEnd.Get(), POLLIN, 0};
        // Without a pidfd (an old kernel) the child is looked at every 10 ms.
        const bool polling = !ended && pidfd.Get() < 0;
        const int timeout = static_cast<int>(polling ? std::min<int64_t>(left, 10) : left);
        if (::poll(watched, count, timeout) < 0 && errno != EINTR)
            break;
    }
    if (!ended) {
        result.outcome = LaunchOutcome::Running;
        std::lock_guard<std::mutex> hold(g_runningLock);
        g_running.push_back(pid);
    }
    return result;
}

int ReapLaunchedPrograms()
{
    std::lock_guard<std::mutex> hold(g_runningLock);
    for (size_t i = 0; i < g_running.size();) {
        int status = 0;
        const pid_t done = ::waitpid(g_running[i], &status, WNOHANG);
        if (done == g_running[i] || (done < 0 && errno == ECHILD)) {
            g_running[i] = g_running.back();
            g_running.pop_back();
        } else {
            ++i;
        }
    }
    return static_cast<int>(g_running.size());
}
