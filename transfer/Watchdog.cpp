#include "transfer/Watchdog.h"

#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/ProgramFlags.h"
#include "core/WorkerThread.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Registration
{
    int fd;
    Clock::time_point deadline;
    bool fired;
};

// Kept for the life of the program (never freed), so a watchdog thread that
// outlives a timed-out stop still finds its state.
struct WatchdogState
{
    std::mutex lock;  // "WatchdogCS": the list and the thread's state
    std::condition_variable wake;
    std::condition_variable exited;
    std::vector<Registration> list;  // oldest first; the newest of a socket is the last
    bool running = false;
    bool stop = false;
    int threads = 0;  // bodies still running
};

WatchdogState& State()
{
    static WatchdogState* state = new WatchdogState;
    return *state;
}

// The longest sleep of the thread: the program's stop is seen at least this often.
constexpr auto kTick = std::chrono::milliseconds(500);

void Fire(Registration& r)
{
    // Wakes a blocked send or receive on the socket; its owner closes it.
    shutdown(r.fd, SHUT_RDWR);
    r.fired = true;
}

// Sleeps until the earliest deadline (or a tick), shuts down every socket
// whose deadline has passed, and fires everything while the program stops.
void SocketWatchdog()
{
    WatchdogState& s = State();
    std::unique_lock<std::mutex> hold(s.lock);
    while (!s.stop) {
        Clock::time_point now = Clock::now();
        bool stopping = IsShuttingDown();
        Clock::time_point next = now + kTick;
        for (Registration& r : s.list) {
            if (r.fired)
                continue;
            if (stopping || r.deadline <= now)
                Fire(r);
            else if (r.deadline < next)
                next = r.deadline;
        }
        s.wake.wait_until(hold, next);
    }
    --s.threads;
    s.exited.notify_all();
}

bool StartLocked(WatchdogState& s)
{
    if (s.running)
        return true;
    // Not joined: a stop that times out leaves it to end by itself, and the
    // next start may begin another meanwhile (threads counts both).
    if (!WorkerThread::StartDetached("SocketWatchdog", SocketWatchdog))
        return false;
    ++s.threads;
    s.running = true;
    s.stop = false;
    return true;
}

}  // namespace

void BeginSocketTimeoutMs(int fd, long long milliseconds)
{
    WatchdogState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    Registration r{fd, Clock::now() + std::chrono::milliseconds(milliseconds), false};
    if (IsShuttingDown() || (!s.running && !StartLocked(s)))
        Fire(r);  // nothing would end the call otherwise
    s.list.push_back(r);
    s.wake.notify_all();
}

void BeginSocketTimeout(int fd, int seconds) { BeginSocketTimeoutMs(fd, static_cast<long long>(seconds) * 1000); }

bool EndSocketTimeout(int fd)
{
    WatchdogState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    for (auto it = s.list.rbegin(); it != s.list.rend(); ++it) {
        if (it->fd == fd) {
            bool fired = it->fired;
            s.list.erase(std::next(it).base());
            return fired;
        }
    }
    return false;
}

bool StartSocketWatchdog()
{
    WatchdogState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    return StartLocked(s);
}

bool StopSocketWatchdog(unsigned timeoutMs)
{
    WatchdogState& s = State();
    std::unique_lock<std::mutex> hold(s.lock);
    if (!s.running)
        return s.threads == 0;
    s.stop = true;
    s.running = false;
    s.wake.notify_all();
    return s.exited.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return s.threads == 0; });
}

int CountSocketTimeouts()
{
    WatchdogState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    return static_cast<int>(s.list.size());
}
