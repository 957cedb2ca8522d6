#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <sys/resource.h>

#include "core/ManualEvent.h"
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
    ASSERT_TRUE(worker.Start(SleepingBody, CountStop, &log, ThreadPriority::BelowNormal));
    EXPECT_FALSE(worker.Start(SleepingBody, CountStop, &log));  // one thread at a time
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
    ASSERT_TRUE(worker.Start(SleepingBody, nullptr, &second));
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
    ASSERT_TRUE(quick.Start([](WorkerThread&, void* p) { ++static_cast<WorkerLog*>(p)->loops; }, CountStop, &log));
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
    ASSERT_TRUE(worker->Start(StubbornBody, nullptr, &gate));
    testing::internal::CaptureStderr();
    auto start = Clock::now();
    EXPECT_FALSE(worker->Stop(100));
    auto took = Clock::now() - start;
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_GE(took, milliseconds(100));
    EXPECT_LT(took, milliseconds(2000));
    EXPECT_NE(said.find("did not end within 100 ms; it is left running"), std::string::npos) << said;
    EXPECT_FALSE(worker->Start(StubbornBody, nullptr, &gate));  // still running

    // Destroying the holder neither waits again nor kills the thread, and pulls
    // no memory from under it.
    start = Clock::now();
    worker.reset();
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
    gate.release.Set();
    ASSERT_TRUE(gate.done.Wait(false, 5000));
    EXPECT_TRUE(gate.sawStop.load());
}

}  // namespace
