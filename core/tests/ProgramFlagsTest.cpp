// The download pause: its two reasons, the log lines and the dispatcher wake-up
// a resume gives; and the program-wide locks being one object each.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CoreHooks.h"
#include "core/ProgramFlags.h"
#include "core/tests/EventLogFixture.h"

namespace {

struct CountingHooks : CoreHooks
{
    void WakeDispatcher() override { ++wakes; }
    int wakes = 0;
};

class DownloadPause : public EventLogFixture
{
protected:
    void SetUp() override
    {
        EventLogFixture::SetUp();
        SetEventLoggingEnabled(true);
        InstallCoreHooks(&m_hooks);
    }
    void TearDown() override
    {
        SetUserDownloadPause(0);
        PauseDownloads(false);
        InstallCoreHooks(nullptr);
        EventLogFixture::TearDown();
    }
    int Count(const std::string& text) const
    {
        int n = 0;
        for (const std::string& line : Ring())
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    CountingHooks m_hooks;
};

}  // namespace

TEST_F(DownloadPause, EitherReasonPausesAndOnlyAChangeLogsOrWakes)
{
    struct Reason
    {
        const char* name;
        std::function<void(bool)> set;
        std::function<bool()> read;
    };
    const Reason reasons[] = {
        {"user", [](bool on) { SetUserDownloadPause(on ? 1 : 0); }, [] { return IsUserDownloadPaused(); }},
        {"automatic", [](bool on) { PauseDownloads(on); }, [] { return AreDownloadsAutoPaused(); }},
    };
    int paused = 0, resumed = 0, wakes = 0;
    for (const Reason& r : reasons) {
        SCOPED_TRACE(r.name);
        ASSERT_FALSE(AreDownloadsPaused());
        r.set(true);
        r.set(true);  // no change: no second line
        EXPECT_TRUE(r.read());
        EXPECT_TRUE(AreDownloadsPaused());
        EXPECT_EQ(Count("Downloads have been paused"), ++paused);
        EXPECT_EQ(m_hooks.wakes, wakes);  // a pause wakes nobody
        r.set(false);
        r.set(false);
        EXPECT_FALSE(r.read());
        EXPECT_FALSE(AreDownloadsPaused());
        EXPECT_EQ(Count("Downloads have been resumed"), ++resumed);
        EXPECT_EQ(m_hooks.wakes, ++wakes);  // the resume starts a dispatcher pass
    }
}

TEST_F(DownloadPause, ResumingOneReasonLeavesTheOtherHolding)
{
    SetUserDownloadPause(1);
    PauseDownloads(true);
    PauseDownloads(false);
    EXPECT_TRUE(AreDownloadsPaused());
    EXPECT_TRUE(IsUserDownloadPaused());
    EXPECT_FALSE(AreDownloadsAutoPaused());
    SetUserDownloadPause(0);
    EXPECT_FALSE(AreDownloadsPaused());
}

// Each thread fetches the lock itself: while this thread holds what it got,
// another thread's try-lock of what it gets must fail, and succeed once this
// thread lets go. A lock made per call or per thread passes neither half.
template <typename Lock>
void ExpectOneLockForEveryThread(Lock& (*get)())
{
    auto tryFromAnotherThread = [get] {
        bool taken = false;
        std::thread other([&] {
            Lock& lock = get();
            taken = lock.try_lock();
            if (taken)
                lock.unlock();
        });
        other.join();
        return taken;
    };

    {
        std::unique_lock<Lock> held(get());
        EXPECT_FALSE(tryFromAnotherThread()) << "another thread took the lock this thread holds";
    }
    // try_lock may fail spuriously: retry, with a bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool taken = tryFromAnotherThread();
    while (!taken && std::chrono::steady_clock::now() < deadline)
        taken = tryFromAnotherThread();
    EXPECT_TRUE(taken) << "the lock stayed held after this thread let go";
}

TEST(ProgramLocks, EachLockIsOneObjectForTheWholeProgram)
{
    {
        SCOPED_TRACE("counter lock");
        ExpectOneLockForEveryThread(&GetCounterLock);
    }
    {
        SCOPED_TRACE("dispatch lock");
        ExpectOneLockForEveryThread(&GetDispatchLock);
    }
}

TEST(ProgramLocks, ThePassThatHoldsTheDispatchLockTakesItAgain)
{
    // A dispatcher pass that claims slots on its own behalf takes it again.
    std::lock_guard<std::recursive_mutex> outer(GetDispatchLock());
    ASSERT_TRUE(GetDispatchLock().try_lock());
    GetDispatchLock().unlock();
}
