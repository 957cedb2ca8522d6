// NamedLockHold: a take of a named lock undone at every way out of its scope
// and exactly once; early release and retake, tries refused by another
// thread's hold, moves, and the hold of no lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "core/ManualEvent.h"
#include "core/NamedLock.h"
#include "core/NamedLockHold.h"

namespace {

bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Whether another thread can take the lock at once (it is free).
bool FreeForOthers(NamedLock& lock)
{
    bool taken = false;
    std::thread other([&] { taken = NamedLockHold::TryTake(lock, "probe").Holds(); });
    other.join();
    return taken;
}

// Another thread's hold of the lock, from construction until LetGo.
class OtherThreadHold
{
public:
    explicit OtherThreadHold(NamedLock& lock)
    {
        m_thread = std::thread([this, &lock] {
            const NamedLockHold hold(lock, "other");
            m_holding.store(true);
            m_release.Wait(false, 0);
        });
        EXPECT_TRUE(WaitFor([this] { return m_holding.load(); }));
    }
    ~OtherThreadHold() { LetGo(); }
    void LetGo()
    {
        m_release.Set();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
    std::atomic<bool> m_holding{false};
    ManualEvent m_release;
};

}  // namespace

TEST(NamedLockHold, EveryWayOutOfTheScopeReleasesTheTakeOnce)
{
    NamedLock lock("HoldTest");
    enum class Exit
    {
        ScopeEnd,
        Return,
        Release,
        ReleaseTwice,
    };
    for (Exit exit : {Exit::ScopeEnd, Exit::Return, Exit::Release, Exit::ReleaseTwice}) {
        SCOPED_TRACE(static_cast<int>(exit));
        // An outer take of the same thread shows a release that undoes more
        // than its own take: the lock would be free for others too early.
        NamedLockHold outer(lock, "outer");
        auto run = [&]() {
            NamedLockHold hold(lock, "inner");
            EXPECT_TRUE(hold.Holds());
            if (exit == Exit::Return)
                return;
            if (exit == Exit::Release || exit == Exit::ReleaseTwice)
                hold.Release();
            if (exit == Exit::ReleaseTwice)
                hold.Release();
            EXPECT_FALSE(FreeForOthers(lock)) << "the outer take still holds";
        };
        run();
        EXPECT_FALSE(FreeForOthers(lock)) << "the inner hold released only its own take";
        outer.Release();
        EXPECT_TRUE(FreeForOthers(lock));
    }
}

TEST(NamedLockHold, RetakeTakesTheSameLockUnderANewLabel)
{
    NamedLock lock("RetakeTest");
    NamedLockHold hold(lock, "first");
    hold.Release();
    EXPECT_TRUE(FreeForOthers(lock));
    hold.Retake("again");
    EXPECT_TRUE(hold.Holds());
    EXPECT_FALSE(FreeForOthers(lock));
    hold.Retake("twice");  // held already: takes nothing more
    hold.Release();
    EXPECT_TRUE(FreeForOthers(lock)) << "one release undid the one take";
}

TEST(NamedLockHold, ATryIsRefusedWhileAnotherThreadHoldsAndReleasesNothingOfIt)
{
    NamedLock lock("TryTest");
    OtherThreadHold other(lock);
    {
        const NamedLockHold refused = NamedLockHold::TryTake(lock, "try");
        EXPECT_FALSE(refused.Holds());
        EXPECT_FALSE(refused);
    }
    EXPECT_TRUE(lock.IsLocked()) << "the other thread's take stays";
    other.LetGo();
    const NamedLockHold taken = NamedLockHold::TryTake(lock, "try");
    EXPECT_TRUE(taken.Holds());
}

TEST(NamedLockHold, AMoveHandsTheTakeOnAndAnAssignmentReleasesTheOldOneFirst)
{
    NamedLock lock("MoveTest");
    NamedLockHold source(lock, "source");
    {
        NamedLockHold moved(std::move(source));
        EXPECT_FALSE(source.Holds());
        EXPECT_TRUE(moved.Holds());
        source.Release();
        EXPECT_FALSE(FreeForOthers(lock)) << "the moved-from hold releases nothing";
    }
    EXPECT_TRUE(FreeForOthers(lock));

    NamedLockHold assigned(lock, "assigned");
    assigned = NamedLockHold();
    EXPECT_FALSE(assigned.Holds());
    EXPECT_TRUE(FreeForOthers(lock));
    assigned.Retake("none");  // a hold of no lock takes nothing
    EXPECT_FALSE(assigned.Holds());
}
