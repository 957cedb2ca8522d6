// The background multipart worker: its wake event, its waits and the
// program's answers to what the combiner asks.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/Dates.h"
#include "core/IoControl.h"
#include "core/ProgramFlags.h"
#include "core/TaskStatus.h"
#include "core/WindowServices.h"
#include "core/WorkerThread.h"
#include "decoding/PartsDb.h"
#include "interest/igclass.h"
#include "postproc/BackMP.h"
#include "storage/MdListWindow.h"

namespace {

// Waits are cut into slices so that a stop raised without a wake-up is seen
// soon all the same.
constexpr unsigned kSliceMs = 200;

// One mutex guards both flags, and one condition variable serves plain sleeps and wake waits
// alike, so every notify makes a waiter recheck its own condition.
struct WorkerState
{
    std::mutex lock;
    std::condition_variable changed;
    bool woken = false;  // the wake event (manual reset)
    bool stop = false;   // the worker's own stop request
};

// Allocated once and not deleted, so a worker still running at exit can go on using the lock.
WorkerState& State()
{
    static WorkerState* state = new WorkerState;
    return *state;
}

bool Stopping(const WorkerState& state) { return state.stop || g_Stopping.load(std::memory_order_acquire); }

// Waits until ms passed, the program stops or (withWake) the wake event is
// set. False when stopping.
bool Wait(unsigned ms, bool withWake)
{
    WorkerState& state = State();
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed before the loop, so slices and spurious wake-ups don't lengthen the
    // wait. A wait of 500 ms runs in slices of 200, 200 and 100 ms.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> hold(state.lock);
    while (!Stopping(state) && !(withWake && state.woken)) {
        const Clock::time_point now = Clock::now();
        if (now >= end)
            break;
        const Clock::time_point slice = std::min(end, now + std::chrono::milliseconds(kSliceMs));
        state.changed.wait_until(hold, slice);
    }
    // The event is reset on a timeout too. A plain sleep leaves it set, so a signal that arrives
    // during one ends the next wake wait at once.
    if (withWake)
        state.woken = false;
    return !Stopping(state);
}

std::atomic<MessageUnavailableTest> g_unavailable{nullptr};
std::atomic<BackgroundHoldTest> g_hold{nullptr};

BackMPSeam& ProgramSeam()
{
    static BackMPSeam* seam = new BackMPSeam;
    return *seam;
}

// Null stands for the program's own seam, which GetBackMPSeam then supplies.
std::atomic<BackMPSeam*> g_seam{nullptr};

WorkerThread& Worker()
{
    static WorkerThread* worker = new WorkerThread;
    return *worker;
}

void WorkerBody(WorkerThread&, void*) { BackMPThread(); }

void StopWorker(void*)
{
    WorkerState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.stop = true;
    state.changed.notify_all();
}

}  // namespace

double BackMPSeam::LocalNow() { return GetLocalNow(); }
bool BackMPSeam::Sleep(unsigned ms) { return Wait(ms, false); }
bool BackMPSeam::WaitWake(unsigned ms) { return Wait(ms, true); }
bool BackMPSeam::BackgroundAllowed() { return IsBackgroundAllowed(); }
bool BackMPSeam::Quiet(MsgBase* base) { return IsQuietForBackground(base); }
// Active maintenance answers first; the installed test is asked only when there is none.
bool BackMPSeam::HoldOff()
{
    if (GetMaintenanceStatus().GetState() == kTaskActive)
        return true;
    BackgroundHoldTest test = g_hold.load(std::memory_order_acquire);
    return test != nullptr && test();
}

bool BackMPSeam::IsShown(igclass* group)
{
    MdListWindow* window = GetMdListWindow();
    return window != nullptr && window->GetShownList(static_cast<IgBase*>(group)) != nullptr;
}

bool BackMPSeam::IsUnavailable(igclass* group, const Md* md)
{
    MessageUnavailableTest test = g_unavailable.load(std::memory_order_acquire);
    return test != nullptr && test(group, md);
}

void InstallMessageUnavailableTest(MessageUnavailableTest test)
{
    g_unavailable.store(test, std::memory_order_release);
}

void InstallBackgroundHoldTest(BackgroundHoldTest test) { g_hold.store(test, std::memory_order_release); }

void InstallBackMPSeam(BackMPSeam* seam) { g_seam.store(seam, std::memory_order_release); }

BackMPSeam& GetBackMPSeam()
{
    BackMPSeam* seam = g_seam.load(std::memory_order_acquire);
    return seam != nullptr ? *seam : ProgramSeam();
}

TaskStatus& GetBackMPStatus()
{
    static TaskStatus* status = new TaskStatus;
    return *status;
}

// Takes the seam once at entry, so one installed later doesn't change the waits of a running
// worker. Each round polls the gate every 500 ms until it opens, walks, sleeps 5 s and then waits
// up to 60 s for the wake event.
void BackMPThread()
{
    BackMPSeam& seam = GetBackMPSeam();
    if (!seam.Sleep(kBmpStartDelayMs))
        return;
    for (;;) {
        while (!seam.BackgroundAllowed() || seam.HoldOff() || !seam.Quiet(nullptr)) {
            if (IsShuttingDown() || !seam.Sleep(kBmpGatePollMs))
                return;
        }
        if (IsShuttingDown())
            return;
        BackMPWalk();
        // The plain sleep comes first and ignores the wake event, which keeps walks at least 5 s
        // apart however often groups signal.
        if (!seam.Sleep(kBmpAfterWalkMs) || !seam.WaitWake(kBmpWakeWaitMs))
            return;
    }
}

void SignalBackMP()
{
    WorkerState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.woken = true;
    state.changed.notify_all();
}

bool StartBackMPThread()
{
    {
        // The flags are cleared before the thread starts: a stop left from an earlier run would
        // end the new worker in its first sleep.
        WorkerState& state = State();
        std::lock_guard<std::mutex> hold(state.lock);
        state.stop = false;
        state.woken = false;
    }
    if (!Worker().Start("BackMPThread", WorkerBody, StopWorker, nullptr, ThreadPriority::Normal))
        return false;
    // Installed only once the worker has started, so a failed start leaves the waker as it was.
    InstallGroupCombineWaker(CombineGroupsWithNewRecords);
    return true;
}

// Sets no flag: a waiter wakes, rechecks the stop flags and goes back to waiting if neither is
// set. SignalBackMP is the call that ends a wake wait early.
void WakeBackMPThread()
{
    WorkerState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.changed.notify_all();
}

bool JoinBackMPThread(unsigned ms)
{
    // The waker is taken out before the worker is stopped, so group wake-ups are no longer routed
    // to a worker that is ending.
    InstallGroupCombineWaker(nullptr);
    return Worker().Stop(ms);
}
