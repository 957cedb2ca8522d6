// The two locks of a record file with real threads and a fake frame, and the
// flush timing under a settable clock.
#include "storage/tests/FioTestSupport.h"

namespace {

using namespace fiotest;

// Gives each test an open record file and an installed fake frame, which receives the queued lock
// requests.
class CFioLock : public FioFixture
{
protected:
    void SetUp() override
    {
        FioFixture::SetUp();
        ASSERT_EQ(m_fio.create(nullptr, 7, MainPath().c_str(), "group 7", 5), 1);
        InstallFrameCommands(&m_frame);
    }
    void TearDown() override
    {
        // The frame's work may still be using m_fio, so it is joined before the frame is removed,
        // the file closed and the base fixture torn down.
        m_frame.Join();
        InstallFrameCommands(nullptr);
        m_fio.close();
        FioFixture::TearDown();
    }

    // Waits until cond holds, up to 5 s.
    static bool Eventually(const std::function<bool()>& cond)
    {
        // 500 rounds of 10 ms make the 5 s. The condition is tested once more after the last
        // sleep, so a change during that sleep still counts.
        for (int i = 0; i < 500; i++) {
            if (cond())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return cond();
    }

    // Members are destroyed in reverse order, so m_frame goes before the file its work refers to.
    CFio m_fio;
    FakeFrame m_frame;
};

TEST_F(CFioLock, NestedHoldsCountAndTwoReleasesFree)
{
    // Lock returns 1 when it takes the lock and 0 when the thread already owns it, and the second
    // call adds no hold. With IncrementLock the count is 2; the first DecrementLock returns true
    // with one hold left, the second returns false.
    EXPECT_EQ(m_fio.Lock("outer", 3), 1);
    EXPECT_EQ(m_fio.Lock("again", 1), 0);  // already the owner
    EXPECT_TRUE(m_fio.IncrementLock("inner"));
    EXPECT_TRUE(m_fio.IsLockOwner());
    std::atomic<bool> other{false};
    std::thread t([&] {
        // TryLock gives up at once where Lock waits, so the thread first fails here and then
        // blocks on the next line.
        EXPECT_FALSE(m_fio.TryLock("other", 4));
        other = m_fio.Lock("other", 4) == 1;
        m_fio.Unlock();
    });
    EXPECT_TRUE(m_fio.DecrementLock());
    // Leaves the other thread time to fail its TryLock and to wait in Lock while one hold remains.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(other.load());  // still held once
    EXPECT_FALSE(m_fio.DecrementLock());
    m_fio.Unlock();
    t.join();
    EXPECT_TRUE(other.load());
    EXPECT_FALSE(m_fio.IsLockOwner());
}

// The worker holds the lock, a request is queued, then a third thread starts to wait. On release
// the request must be granted first, and the third thread gets the lock after the frame's work is
// done.
TEST_F(CFioLock, QueuedRequestGetsTheLockBeforeAWaitingThread)
{
    std::atomic<bool> workerMayRelease{false}, thirdHasLock{false}, thirdSawGrantFirst{false};
    std::atomic<int> grantedCode{0};
    std::atomic<intptr_t> grantedValue{0};
    m_frame.work = [&](LockRequest& r) {
        grantedCode = r.code;
        grantedValue = r.value;
        // The window's work runs with the lock held for it: the third thread waits.
        EXPECT_FALSE(thirdHasLock.load());
        // Single record operations of other threads still run meanwhile.
        EXPECT_NE(m_fio.WriteRec(0, 0, 0, "w", 1, nullptr, 0, nullptr, false, 0, 0), 0);
        // Gives the third thread a chance to slip in, so that the second check would notice a lock
        // that is not really held during the work.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(thirdHasLock.load());
    };
    std::thread worker([&] {
        EXPECT_EQ(m_fio.Lock("worker", 2), 1);
        while (!workerMayRelease.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m_fio.Unlock();
    });
    // CanAccess(true) turns true once the worker holds the lock; on a free file it is false.
    // Queueing earlier could grant the request at once.
    ASSERT_TRUE(Eventually([&] { return m_fio.CanAccess(true); }));
    EXPECT_TRUE(m_fio.QueueLockRequest("show list", 0x2015, nullptr, 77, 1));
    EXPECT_GT(m_fio.GetLockWaitTime(), 1.0e6);  // only a queued request: above any threshold
    std::thread third([&] {
        EXPECT_EQ(m_fio.Lock("third", 4), 1);
        // Read right after the lock is obtained: the grant must already have been counted by then.
        thirdSawGrantFirst = m_frame.grants.load() == 1;
        thirdHasLock = true;
        m_fio.Unlock();
    });
    // Once a real thread waits, its own waiting time replaces the huge value reported for a lone
    // request. Falling below 1.0e6 therefore proves that the third thread is waiting before the
    // worker lets go.
    ASSERT_TRUE(Eventually([&] { return m_fio.GetLockWaitTime() > 0 && m_fio.GetLockWaitTime() < 1.0e6; }));
    EXPECT_EQ(m_frame.grants.load(), 0);
    workerMayRelease = true;
    worker.join();
    third.join();
    m_frame.Join();
    EXPECT_EQ(grantedCode.load(), 0x2015);
    EXPECT_EQ(grantedValue.load(), 77);
    EXPECT_TRUE(thirdSawGrantFirst.load());
}

TEST_F(CFioLock, RequestOnAFreeFileIsGrantedAtOnceAndNoFrameRefuses)
{
    EXPECT_TRUE(m_fio.QueueLockRequest("now", 0x2016, nullptr, 1, 4));
    // The request is granted without a wait, but its work may still be running. After the join the
    // lock must be free again, which CanAccess confirms.
    m_frame.Join();
    EXPECT_EQ(m_frame.grants.load(), 1);
    EXPECT_FALSE(m_fio.CanAccess(true));
    InstallFrameCommands(nullptr);
    EXPECT_FALSE(m_fio.QueueLockRequest("nobody", 0x2016, nullptr, 1, 4));
    EXPECT_EQ(m_fio.Lock("free", 4), 1);  // nothing was left holding the lock
    m_fio.Unlock();
}

TEST_F(CFioLock, ReservationMakesOtherThreadsWait)
{
    // The reservation keeps others out although this thread has not taken the lock yet.
    m_fio.ReserveForThread();
    std::atomic<bool> tried{false}, locked{false};
    std::thread worker([&] {
        EXPECT_FALSE(m_fio.TryLock("worker", 4));
        tried = true;
        locked = m_fio.Lock("worker", 4) == 1;
        m_fio.Unlock();
    });
    // Waits until TryLock has failed under the reservation; the 50 ms after it let the worker
    // block in Lock.
    ASSERT_TRUE(Eventually([&] { return tried.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(locked.load());
    EXPECT_EQ(m_fio.Lock("reserved", 4), 1);  // the reserved thread gets it
    m_fio.Unlock();
    m_fio.EndThreadReservation();
    worker.join();
    EXPECT_TRUE(locked.load());
}

// Time comes from g_fioTestNow and passes are run by hand, so 50 simulated seconds need no
// waiting. The file changes in seconds 1 to 25 and then rests.
TEST_F(CFioLock, FileChangedEverySecondIsFlushedEveryFiveAndSafeFifteenAfter)
{
    ASSERT_TRUE(m_fio.SetSafe(false, true));
    std::vector<double> flushes;
    double lastFlush = m_fio.GetLastFlush();
    const double start = 1000.0;
    double lastChangeAt = 0;
    for (int second = 1; second <= 50; second++) {
        g_fioTestNow.store(start + second);
        if (second <= 25) {
            ASSERT_NE(m_fio.WriteRec(0, 0, 0, "x", 1, nullptr, 0, nullptr, false, 0, 0), 0);
            lastChangeAt = second;
            // The dirty flag must reach the disk with the change itself, before any flush pass
            // runs.
            EXPECT_NE(DiskFlags() & kFioDirty, 0u) << second;
        }
        FioFlushPass();
        // A flush is noticed by the changed time stamp, so the vector collects the seconds at
        // which one happened.
        if (m_fio.GetLastFlush() != lastFlush) {
            lastFlush = m_fio.GetLastFlush();
            flushes.push_back(second);
        }
        // The last change is at 25, and 25 + 15 = 40: at second 39 the flag must still be set, at
        // 40 it must be gone.
        if (second <= 25 || second < lastChangeAt + 15)
            EXPECT_NE(DiskFlags() & kFioDirty, 0u) << second;
        else
            EXPECT_EQ(DiskFlags() & kFioDirty, 0u) << second;
    }
    // Flushed at 5, 10, ... while changing; made safe at 40, 15 s after the last change.
    ASSERT_GE(flushes.size(), 6u);
    // The first five flushes fall in the changing phase, at 5, 10, 15, 20 and 25.
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(flushes[i], 5.0 * double(i + 1));
    EXPECT_NE(std::find(flushes.begin(), flushes.end(), 40.0), flushes.end());
}

TEST_F(CFioLock, FlushWorkerStartsAndStops)
{
    EXPECT_TRUE(StartFlushThread());
    // Starting again while the worker runs also succeeds, and one stop is enough for both calls.
    EXPECT_TRUE(StartFlushThread());
    StopFlushThread();
}

}  // namespace
