#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "core/ManualEvent.h"
#include "core/RunOnThreads.h"
#include "core/WorkerThread.h"
#include "platform/Threads.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(ManualEvent, WaitResultsAndResetTable)
{
    struct Case
    {
        const char* name;
        bool setBefore;
        bool reset;
        unsigned timeoutMs;
        bool expected;
        bool setAfter;
    };
    const Case cases[] = {
        {"unset, times out, reset", false, true, 60, false, false},
        {"unset, times out, no reset", false, false, 60, false, false},
        {"set, returns at once and resets", true, true, 40000, true, false},
        {"set, returns at once and stays set", true, false, 40000, true, true},
        {"set, no time limit", true, false, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualEvent event;
        if (c.setBefore)
            event.Set();
        auto start = Clock::now();
        EXPECT_EQ(event.Wait(c.reset, c.timeoutMs), c.expected);
        auto took = Clock::now() - start;
        if (c.expected) {
            EXPECT_LT(took, milliseconds(1000));
        } else {
            EXPECT_GE(took, milliseconds(c.timeoutMs));
        }
        EXPECT_EQ(event.Wait(false, 1), c.setAfter);
    }
}

TEST(ManualEvent, TimedOutWaitWithResetLeavesTheEventReset)
{
    // A Set that arrives after the time-out must not be lost by the reset...
    ManualEvent event;
    EXPECT_FALSE(event.Wait(true, 40));
    EXPECT_FALSE(event.Wait(false, 1));
    event.Set();
    EXPECT_TRUE(event.Wait(false, 1));
    event.Reset();
    EXPECT_FALSE(event.Wait(false, 1));
}

TEST(ManualEvent, SetFromAnotherThreadWakesEveryWaiter)
{
    ManualEvent event;
    std::atomic<int> woken{0};
    std::thread waiters[3];
    for (std::thread& waiter : waiters)
        waiter = std::thread([&] {
            if (event.Wait(false, 10000))
                ++woken;
        });
    std::this_thread::sleep_for(milliseconds(30));
    auto start = Clock::now();
    event.Set();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(woken.load(), 3);
    EXPECT_LT(Clock::now() - start, milliseconds(2000));
}

struct WorkerLog
{
    std::atomic<int> stopCalls{0};
    std::atomic<int> loops{0};
    std::atomic<bool> sawStop{false};
    std::atomic<int> nice{-100};
};

void SleepingBody(WorkerThread& self, void* parameter)
{
    auto* log = static_cast<WorkerLog*>(parameter);
    errno = 0;
    log->nice = getpriority(PRIO_PROCESS, static_cast<id_t>(GetCurrentThreadIdValue()));
    while (self.Sleep(60000))
        ++log->loops;
    log->sawStop = self.IsStopRequested();
}

void CountStop(void* parameter) { ++static_cast<WorkerLog*>(parameter)->stopCalls; }

TEST(WorkerThread, StopEndsASleepingWorkerInTime)
{
    WorkerLog log;
    WorkerThread worker;
    ASSERT_TRUE(worker.Start("Sleeping", SleepingBody, CountStop, &log, ThreadPriority::BelowNormal));
    EXPECT_FALSE(worker.Start("Sleeping", SleepingBody, CountStop, &log));  // one thread at a time
    std::this_thread::sleep_for(milliseconds(50));
    auto start = Clock::now();
    EXPECT_TRUE(worker.Stop(2000));
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
    EXPECT_EQ(log.stopCalls.load(), 1);
    EXPECT_EQ(log.loops.load(), 0);
    EXPECT_TRUE(log.sawStop.load());
    // A lower priority is a higher nice value for the worker's thread.
    EXPECT_GT(log.nice.load(), getpriority(PRIO_PROCESS, static_cast<id_t>(GetCurrentThreadIdValue())));
    EXPECT_TRUE(worker.Stop());  // nothing left to stop
    EXPECT_EQ(log.stopCalls.load(), 1);

    // The holder can start a new thread once the old one ended.
    WorkerLog second;
    ASSERT_TRUE(worker.Start("Sleeping", SleepingBody, nullptr, &second));
    EXPECT_TRUE(worker.Stop(2000));
    EXPECT_TRUE(second.sawStop.load());
}

TEST(WorkerThread, StopWithoutStartAndBodyThatReturnsByItself)
{
    WorkerThread idle;
    EXPECT_TRUE(idle.Stop(10));
    EXPECT_FALSE(idle.IsStopRequested());

    WorkerLog log;
    WorkerThread quick;
    ASSERT_TRUE(quick.Start(
        "Quick", [](WorkerThread&, void* p) { ++static_cast<WorkerLog*>(p)->loops; }, CountStop, &log));
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_TRUE(quick.Stop(2000));
    EXPECT_EQ(log.loops.load(), 1);
    EXPECT_EQ(log.stopCalls.load(), 1);
}

// A body that ignores the stop request until the test lets it go. The gate
// outlives every thread that uses it.
struct StubbornGate
{
    ManualEvent release;
    ManualEvent done;
    std::atomic<bool> sawStop{false};
};

void StubbornBody(WorkerThread& self, void* parameter)
{
    auto* gate = static_cast<StubbornGate*>(parameter);
    gate->release.Wait(false, 0);
    // Reaches its holder after the holder object was destroyed: the state it
    // reads is kept alive by the thread itself.
    gate->sawStop = self.IsStopRequested() && !self.Sleep(10);
    gate->done.Set();
}

TEST(WorkerThread, AThreadThatDoesNotEndIsReportedAndLeftRunningSafely)
{
    static StubbornGate gate;
    gate.release.Reset();  // a repeated run starts closed again
    gate.done.Reset();
    gate.sawStop = false;
    auto worker = std::make_unique<WorkerThread>();
    ASSERT_TRUE(worker->Start("Stubborn", StubbornBody, nullptr, &gate));
    testing::internal::CaptureStderr();
    auto start = Clock::now();
    EXPECT_FALSE(worker->Stop(100));
    auto took = Clock::now() - start;
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_GE(took, milliseconds(100));
    EXPECT_LT(took, milliseconds(2000));
    EXPECT_NE(said.find("did not end within 100 ms; it is left running"), std::string::npos) << said;
    EXPECT_FALSE(worker->Start("Stubborn", StubbornBody, nullptr, &gate));  // still running

    // Destroying the holder neither waits again nor kills the thread, and pulls
    // no memory from under it.
    start = Clock::now();
    worker.reset();
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
    gate.release.Set();
    ASSERT_TRUE(gate.done.Wait(false, 5000));
    EXPECT_TRUE(gate.sawStop.load());
}

// ---- Names, joins and the list of running workers ----------------------------------------------

// Waits up to a bound for the list of running workers to hold name count times.
bool WaitListed(const std::string& name, size_t count, unsigned boundMs = 5000)
{
    const auto deadline = Clock::now() + milliseconds(boundMs);
    for (;;) {
        const std::vector<std::string> names = WorkerThread::GetRunningNames();
        if (static_cast<size_t>(std::count(names.begin(), names.end(), name)) == count)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
}

// What a body saw of itself, and a gate that holds it until the test lets it go.
struct Seen
{
    std::string name;
    ManualEvent running;
    ManualEvent release;
};

void RunNamed(Seen* seen)
{
    seen->name = GetCurrentThreadName();
    seen->running.Set();
    seen->release.Wait(false, 0);
}

void NamedBody(WorkerThread&, void* parameter) { RunNamed(static_cast<Seen*>(parameter)); }

TEST(WorkerThread, EveryStartNamesItsThreadAndListsItWhileItRuns)
{
    struct Case
    {
        const char* given;
        const char* shown;
        bool task;  // the Task form, else the body-and-parameter form
    };
    const Case cases[] = {
        {"TestBody", "TestBody", false},
        {"TestTask", "TestTask", true},
        {"TestLongNameCutHere", "TestLongNameCut", false},
        {"TestTaskLongNameCut", "TestTaskLongNam", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        Seen seen;
        WorkerThread worker;
        if (c.task) {
            ASSERT_TRUE(worker.Start(c.given, [&seen] { RunNamed(&seen); }));
        } else {
            ASSERT_TRUE(worker.Start(c.given, NamedBody, nullptr, &seen));
        }
        EXPECT_TRUE(worker.IsStarted());
        ASSERT_TRUE(seen.running.Wait(false, 10000));
        EXPECT_EQ(seen.name, c.shown);
        EXPECT_TRUE(WaitListed(c.shown, 1, 0));
        seen.release.Set();
        worker.Join();
        EXPECT_FALSE(worker.IsStarted());
        // Off the list before its end is known: no wait needed after the join.
        EXPECT_TRUE(WaitListed(c.shown, 0, 0));
    }
}

TEST(WorkerThread, ATaskIsJoinedWithItsCapturesReleasedAndKeepsItsStartersPriority)
{
    // The task is started from a worker at a lower priority: it keeps that
    // priority, where the body form would set its own.
    struct Context
    {
        std::shared_ptr<int> held = std::make_shared<int>(7);
        int starterNice = -100;
        int taskNice = -200;
        bool ran = false;
        bool releasedAtJoin = false;
    } context;
    WorkerThread starter;
    ASSERT_TRUE(starter.Start(
        "TestStarter",
        [](WorkerThread&, void* parameter) {
            auto* c = static_cast<Context*>(parameter);
            errno = 0;
            c->starterNice = getpriority(PRIO_PROCESS, static_cast<id_t>(GetCurrentThreadIdValue()));
            std::weak_ptr<int> watch = c->held;
            WorkerThread task;
            std::shared_ptr<int> mine = std::move(c->held);
            if (!task.Start("TestTask", [mine, c] {
                    errno = 0;
                    c->taskNice = getpriority(PRIO_PROCESS, static_cast<id_t>(GetCurrentThreadIdValue()));
                    c->ran = *mine == 7;
                }))
                return;
            mine.reset();
            task.Join();
            // The holder still exists: only the task's own release frees the copy.
            c->releasedAtJoin = watch.expired();
        },
        nullptr, &context, ThreadPriority::BelowNormal));
    starter.Join();
    EXPECT_TRUE(context.ran);
    EXPECT_TRUE(context.releasedAtJoin);
    EXPECT_EQ(context.taskNice, context.starterNice);
    EXPECT_GT(context.starterNice, getpriority(PRIO_PROCESS, static_cast<id_t>(GetCurrentThreadIdValue())));
}

TEST(WorkerThread, AMovedHolderStopsTheThreadAndADetachedOneStaysListedUntilItEnds)
{
    Seen seen;
    WorkerThread first;
    ASSERT_TRUE(first.Start("TestMoved", NamedBody, nullptr, &seen));
    WorkerThread second = std::move(first);
    EXPECT_FALSE(first.IsStarted());
    EXPECT_TRUE(first.Stop(10));  // holds nothing
    EXPECT_TRUE(second.IsStarted());
    ASSERT_TRUE(seen.running.Wait(false, 10000));

    // A body that ignores the stop request: the bounded stop gives up in time.
    testing::internal::CaptureStderr();
    auto start = Clock::now();
    EXPECT_FALSE(second.Stop(100));
    auto took = Clock::now() - start;
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_GE(took, milliseconds(100));
    EXPECT_NE(said.find("TestMoved"), std::string::npos) << said;

    // Let go: the holder may start again at once, the old thread is still listed.
    second.Detach();
    EXPECT_FALSE(second.IsStarted());
    Seen next;
    ASSERT_TRUE(second.Start("TestMoved", NamedBody, nullptr, &next));
    ASSERT_TRUE(next.running.Wait(false, 10000));
    EXPECT_TRUE(WaitListed("TestMoved", 2, 0));
    seen.release.Set();
    EXPECT_TRUE(WaitListed("TestMoved", 1));
    next.release.Set();
    EXPECT_TRUE(second.Stop(10000));
    EXPECT_TRUE(WaitListed("TestMoved", 0, 0));

    // Move assignment onto a holder of an ended thread joins that one first.
    WorkerThread target;
    ASSERT_TRUE(target.Start("TestMoved", [] {}));
    WorkerThread source;
    Seen third;
    third.release.Set();
    ASSERT_TRUE(source.Start("TestMoved", NamedBody, nullptr, &third));
    target = std::move(source);
    EXPECT_FALSE(source.IsStarted());
    target.Join();
    EXPECT_TRUE(WaitListed("TestMoved", 0, 0));
}

TEST(WorkerThread, DetachedWorkersAndAHolderDroppedByItsOwnTaskEndWithoutAWait)
{
    // A watcher nobody joins: listed while its task runs, gone after.
    auto gate = std::make_shared<ManualEvent>();
    ASSERT_TRUE(WorkerThread::StartDetached("TestDetached", [gate] { gate->Wait(false, 0); }));
    EXPECT_TRUE(WaitListed("TestDetached", 1, 0));
    gate->Set();
    EXPECT_TRUE(WaitListed("TestDetached", 0));

    // The task holds the only reference to its own holder: the holder goes on
    // the worker's thread, which cannot join itself and must not wait for
    // itself either.
    struct SetWhenGone
    {
        std::shared_ptr<ManualEvent> event = std::make_shared<ManualEvent>();
        ~SetWhenGone() { event->Set(); }
    };
    struct Owner
    {
        SetWhenGone signal;  // destroyed after the holder below
        WorkerThread thread;
    };
    auto owner = std::make_shared<Owner>();
    std::shared_ptr<ManualEvent> gone = owner->signal.event;
    auto release = std::make_shared<ManualEvent>();
    ASSERT_TRUE(owner->thread.Start("TestSelfHeld", [owner, release] { release->Wait(false, 0); }));
    owner.reset();
    testing::internal::CaptureStderr();
    release->Set();
    // The holder's default stop would wait 5 s before letting go.
    EXPECT_TRUE(gone->Wait(false, 4000));
    EXPECT_TRUE(WaitListed("TestSelfHeld", 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(WorkerPool, WorkersAreNumberedAfterThePoolAndJoinedTogether)
{
    struct Case
    {
        const char* pool;
        size_t tasks;
        const char* lastName;
    };
    const Case cases[] = {
        {"TestPool", 3, "TestPool-3"},
        {"TestPoolNameIsLong", 12, "TestPoolName-12"},
        {"", 1, "-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pool);
        std::mutex lock;
        std::vector<std::string> names;
        std::atomic<int> ran{0};
        auto release = std::make_shared<ManualEvent>();
        WorkerPool pool(c.pool);
        for (size_t t = 0; t < c.tasks; ++t)
            ASSERT_TRUE(pool.Add([&, release] {
                {
                    std::lock_guard<std::mutex> hold(lock);
                    names.push_back(GetCurrentThreadName());
                }
                release->Wait(false, 0);
                ++ran;
            }));
        EXPECT_EQ(pool.GetCount(), c.tasks);
        EXPECT_TRUE(WaitListed(c.lastName, 1));
        release->Set();
        pool.Join();
        EXPECT_EQ(pool.GetCount(), 0u);
        EXPECT_EQ(ran.load(), static_cast<int>(c.tasks));
        ASSERT_EQ(names.size(), c.tasks);
        EXPECT_EQ(std::count(names.begin(), names.end(), std::string(c.lastName)), 1);
        for (const std::string& name : names)
            EXPECT_LE(name.size(), kThreadNameLimit);
    }
}

TEST(WorkerPool, RunOnThreadsRunsEveryPieceOnceAndTheFirstOnTheCaller)
{
    for (size_t threads : {size_t{1}, size_t{2}, size_t{5}}) {
        SCOPED_TRACE(threads);
        std::vector<std::string> names(threads);
        std::vector<std::atomic<int>> runs(threads);
        RunOnThreads("TestFan", threads, [&](size_t t) {
            names[t] = GetCurrentThreadName();
            ++runs[t];
        });
        EXPECT_EQ(names[0], GetCurrentThreadName());
        for (size_t t = 0; t < threads; ++t) {
            EXPECT_EQ(runs[t].load(), 1) << t;
            if (t > 0)
                EXPECT_EQ(names[t], "TestFan-" + std::to_string(t));
        }
        EXPECT_TRUE(WaitListed("TestFan-1", 0, 0));
    }
}

}  // namespace
