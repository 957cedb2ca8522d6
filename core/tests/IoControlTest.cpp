/*
 * Exercises the gate that admits up to cfg.diskOpsAdmitted threads between IOstart and IOend and
 * queues further ones, plus a second gate that tells background work whether to hold off. The
 * admission tests start threads, poll the shared counters until the gate reaches a known state,
 * then free slots and look at who gets in. The limit and the counters belong to the whole process,
 * so the fixture restores the limit, and running totals are compared with a value read beforehand.
 * The thread that runs a test is registered as the window thread, which is admitted even over the
 * limit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/IoControl.h"
#include "core/ProgramFlags.h"
#include "core/cfgclass.h"

namespace {

using namespace std::chrono_literals;

// Polls cond for up to two seconds.
template <class Cond>
bool Eventually(Cond cond)
{
    for (int i = 0; i < 400; ++i) {
        if (cond())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last check after the final sleep, so a condition that came true during those 5 ms still
    // counts.
    return cond();
}

// A worker thread that enters IOstart on request and leaves with IOend on request.
class Worker
{
public:
    Worker()
        : m_thread([this] {
              IOstart("IoControlTest");
              m_inside = true;
              std::unique_lock<std::mutex> lock(m_mutex);
              // The predicate covers a Leave that comes before this wait: m_leave is then already
              // true and the wait returns at once.
              m_release.wait(lock, [this] { return m_leave; });
              lock.unlock();
              IOend();
              m_done = true;
          })
    {}
    ~Worker() { Leave(); }
    void Leave()
    {
        {
            // The lock must end before the join below, since the worker needs m_mutex to return
            // from its wait.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_leave = true;
        }
        m_release.notify_all();
        // After a first Leave the thread is no longer joinable, so the destructor may follow an
        // explicit call. The join lasts until the worker's IOend has returned, so callers can read
        // the counts right away, but a worker still queued in IOstart needs a free slot first.
        if (m_thread.joinable())
            m_thread.join();
    }
    // Stays true after IOend: it tells that the worker was admitted, not that it still holds a
    // slot.
    bool IsInside() const { return m_inside; }

private:
    std::mutex m_mutex;
    std::condition_variable m_release;
    bool m_leave = false;
    std::atomic<bool> m_inside{false};
    std::atomic<bool> m_done{false};
    // Declared last because members are initialised in declaration order and the thread uses the
    // others as soon as it starts.
    std::thread m_thread;
};

class IoControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test's own thread plays the window thread.
        SetWindowThread();
        // Saved ahead of the assertions, because TearDown also runs after a fatal failure in
        // SetUp.
        m_savedLimit = cfg.diskOpsAdmitted;
        ASSERT_EQ(GetIoActiveCount(), 0);
        ASSERT_EQ(GetIoWaitingCount(), 0);
    }
    void TearDown() override
    {
        cfg.diskOpsAdmitted = m_savedLimit;
        SetIoWaitSliceMs(0);
        SetBackgroundQuietSources(nullptr, nullptr);
        // The test body's locals are gone by now, so its Workers have been joined and both counts
        // must be back at zero.
        EXPECT_EQ(GetIoActiveCount(), 0);
        EXPECT_EQ(GetIoWaitingCount(), 0);
    }

    int m_savedLimit = 0;
};

TEST_F(IoControlTest, FourthWorkerWaitsWindowThreadPassesWaiterResumesOnlyBelowLimit)
{
    cfg.diskOpsAdmitted = 3;
    auto first = std::make_unique<Worker>();
    auto second = std::make_unique<Worker>();
    auto third = std::make_unique<Worker>();
    ASSERT_TRUE(Eventually([&] { return first->IsInside() && second->IsInside() && third->IsInside(); }));
    EXPECT_EQ(GetIoActiveCount(), 3);

    int64_t waitedBefore = GetIoStatistics().waitedRequests;
    Worker fourth;
    ASSERT_TRUE(Eventually([] { return GetIoWaitingCount() == 1; }));
    EXPECT_EQ(GetIoStatistics().waitedRequests, waitedBefore + 1);
    // Gives a wrongly admitted worker time to show itself.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fourth.IsInside());

    // The window thread is counted but never waits.
    IOstart("window");
    EXPECT_EQ(GetIoActiveCount(), 4);

    // Down to 3: still not below the limit, so the waiter stays.
    first->Leave();
    EXPECT_EQ(GetIoActiveCount(), 3);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fourth.IsInside());
    EXPECT_EQ(GetIoWaitingCount(), 1);

    // Down to 2: the waiter is admitted and the count is back at 3.
    second->Leave();
    // Admission needs a count below the limit: 3 < 3 failed above, 2 < 3 holds now.
    ASSERT_TRUE(Eventually([&] { return fourth.IsInside(); }));
    EXPECT_EQ(GetIoActiveCount(), 3);
    EXPECT_EQ(GetIoWaitingCount(), 0);

    // Pairs with the window thread's own IOstart; leaving it out would fail the zero count in
    // TearDown.
    IOend();
    third->Leave();
    fourth.Leave();
    // A lower bound, because earlier tests in the same process may have pushed the peak higher.
    EXPECT_GE(GetIoStatistics().highestActive, 4);
}

TEST_F(IoControlTest, WaitersAreAdmittedFirstInFirstOut)
{
    // With a single slot, entries in order can only be appended in the order of admission.
    cfg.diskOpsAdmitted = 1;
    std::mutex orderMutex;
    std::vector<int> order;
    auto holder = std::make_unique<Worker>();
    ASSERT_TRUE(Eventually([&] { return holder->IsInside(); }));

    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        // i is captured by value because the loop moves on while the thread is still queued.
        waiters.emplace_back([&, i] {
            IOstart("fifo");
            {
                std::lock_guard<std::mutex> lock(orderMutex);
                order.push_back(i);
            }
            std::this_thread::sleep_for(5ms);
            IOend();
        });
        // Queue them one after the other so their order is known.
        ASSERT_TRUE(Eventually([&] { return GetIoWaitingCount() == i + 1; }));
    }
    holder->Leave();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(IoControlTest, TimedOutWaiterCountsWakeupsButIsNotAdmitted)
{
    cfg.diskOpsAdmitted = 1;
    SetIoWaitSliceMs(20);
    auto holder = std::make_unique<Worker>();
    ASSERT_TRUE(Eventually([&] { return holder->IsInside(); }));
    int64_t wakeupsBefore = GetIoStatistics().wakeups;
    Worker waiter;
    ASSERT_TRUE(Eventually([] { return GetIoWaitingCount() == 1; }));
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(waiter.IsInside());
    // 150 ms in slices of 20 ms allows about seven wakeups; asking for three leaves room for a
    // slow machine.
    EXPECT_GE(GetIoStatistics().wakeups - wakeupsBefore, 3);
    holder->Leave();
    ASSERT_TRUE(Eventually([&] { return waiter.IsInside(); }));
}

TEST_F(IoControlTest, UnpairedEndsChangeNothing)
{
    cfg.diskOpsAdmitted = 1;
    auto holder = std::make_unique<Worker>();
    ASSERT_TRUE(Eventually([&] { return holder->IsInside(); }));
    Worker waiter;
    ASSERT_TRUE(Eventually([] { return GetIoWaitingCount() == 1; }));

    // A worker's IOend without IOstart neither frees the slot nor wakes anyone.
    std::thread stray([] { IOend(); });
    stray.join();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(GetIoActiveCount(), 1);
    EXPECT_FALSE(waiter.IsInside());

    holder->Leave();
    ASSERT_TRUE(Eventually([&] { return waiter.IsInside(); }));
    waiter.Leave();

    // The window thread's stray IOend never takes the count below zero.
    IOend();
    IOend();
    EXPECT_EQ(GetIoActiveCount(), 0);
}

TEST_F(IoControlTest, ManyWorkersNeverExceedTheLimit)
{
    cfg.diskOpsAdmitted = 2;
    std::atomic<int> inside{0};
    std::atomic<int> highest{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                IoScope io("stress");
                int now = ++inside;
                int seen = highest.load();
                // Raises the maximum without a lock: a failed exchange reloads seen, and the loop
                // ends once seen is at least now.
                while (now > seen && !highest.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                // Lowered while io still holds the slot. Were the slot given up first, a newcomer
                // could be counted beside this thread and highest could read 3.
                --inside;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_LE(highest.load(), 2);
    // Reaching 2 shows that the gate does let two threads in together instead of running them one
    // by one.
    EXPECT_EQ(highest.load(), 2);
}

double g_lockWait = 0;
int g_parts = 0;

TEST_F(IoControlTest, BackgroundGateCountsEachRefusalOnce)
{
    // Serves only as a non-null pointer; the source installed below ignores its argument.
    MsgBase* base = reinterpret_cast<MsgBase*>(&g_lockWait);
    SetBackgroundQuietSources([](MsgBase*) { return g_lockWait; }, [] { return g_parts; });
    struct Case
    {
        double lockWait;
        int parts;
        bool withBase;
        bool quiet;
    } cases[] = {
        {0, 20, true, true},  {0, 21, false, false}, {8.5, 0, true, false},
        {8.0, 0, true, true}, {8.5, 0, false, true}, {9.0, 30, true, false},
    };
    for (const Case& c : cases) {
        g_lockWait = c.lockWait;
        g_parts = c.parts;
        int64_t before = GetBackgroundAborts();
        EXPECT_EQ(IsQuietForBackground(c.withBase ? base : nullptr), c.quiet) << c.lockWait << " " << c.parts;
        EXPECT_EQ(GetBackgroundAborts() - before, c.quiet ? 0 : 1);
    }
}

}  // namespace
