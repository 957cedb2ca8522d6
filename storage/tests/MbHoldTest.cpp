// MbHold: a take of a message base's lock that undoes exactly itself, with
// the notify it was taken with, at every way out of its scope; early release,
// retake, moves, tries refused by another thread's hold, and the null base.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "core/ManualEvent.h"
#include "storage/IgHold.h"
#include "storage/MbHold.h"
#include "storage/tests/MsgBaseFixture.h"

namespace {

using MbHoldTest = MsgBaseFixture;

// Polls until the condition is true, giving up with false after ten seconds so that a broken lock
// fails a test instead of hanging it. The condition is tested before the deadline, so one that
// already holds succeeds at once.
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

// Another thread's hold of the base, from construction until Let go.
class OtherThreadHold
{
public:
    explicit OtherThreadHold(MsgBase* base)
    {
        // Started in the constructor body, when m_holding and m_release already exist; m_thread is
        // declared before them, so starting it in the initializer list would let the thread use
        // unconstructed members.
        m_thread = std::thread([this, base] {
            MbHold hold(base, "other", true, kMbPriority);
            // Stays false if the take failed, and the constructor's wait then reports it.
            m_holding.store(hold.Holds());
            m_release.Wait(false, 0);
        });
        // Returning only after the worker reports its hold means a caller's next try is sure to
        // meet a taken lock.
        EXPECT_TRUE(WaitFor([this] { return m_holding.load(); }));
    }
    ~OtherThreadHold() { LetGo(); }
    // Once the join returns, the base is free again, because the worker's hold is destroyed on its
    // own thread before that thread ends. Calling this twice is harmless: the second call finds
    // nothing to join, so the destructor can follow an explicit call.
    void LetGo()
    {
        // Must come before the join, which would otherwise wait for a thread that is itself still
        // waiting.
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

TEST_F(MbHoldTest, EveryWayOutOfTheScopeUndoesTheTakeWithItsNotify)
{
    // How the scope is left: its end, an early return, an explicit release.
    enum class Exit
    {
        ScopeEnd,
        Return,
        Release,
    };
    struct Case
    {
        const char* name;
        bool notify;
        Exit exit;
    };
    const Case cases[] = {
        {"scope end with notify", true, Exit::ScopeEnd},  {"scope end without notify", false, Exit::ScopeEnd},
        {"early return with notify", true, Exit::Return}, {"early return without notify", false, Exit::Return},
        {"release with notify", true, Exit::Release},     {"release without notify", false, Exit::Release},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int heldCount = -1;
        // A lambda gives the hold a scope of its own, so the early return destroys it while the
        // loop goes on to check what is left.
        auto run = [&]() {
            MbHold hold(m_base.get(), "case", c.notify, kMbPriority);
            EXPECT_TRUE(hold.Holds());
            EXPECT_TRUE(m_base->IsLockOwner());
            // Read while the lock is held and compared after the scope ends: 1 for a take with
            // notify, 0 without.
            heldCount = m_group.holdCount.load();
            if (c.exit == Exit::Return)
                return;
            if (c.exit == Exit::Release) {
                hold.Release();
                EXPECT_FALSE(hold.Holds());
                EXPECT_FALSE(m_base->IsLockOwner());
                hold.Release();  // a second release undoes nothing more
            }
        };
        run();
        EXPECT_EQ(heldCount, c.notify ? 1 : 0) << "a new take with notify raises the group hold";
        EXPECT_FALSE(m_base->IsLockOwner());
        EXPECT_EQ(m_group.holdCount.load(), 0);
    }
}

TEST_F(MbHoldTest, AnInnerHoldReleasesOnlyItsOwnTake)
{
    MbHold outer(m_base.get(), "outer", true, kMbPriority);
    {
        // The same thread can take the lock again. The group hold is back at 1 after the inner
        // scope, so a nested take and its release leave the outer take's count as it was.
        MbHold inner(m_base.get(), "inner", true, kMbPriority);
        EXPECT_TRUE(inner.Holds());
        inner.Release();
        inner.Release();
        EXPECT_TRUE(m_base->IsLockOwner()) << "the outer take is untouched by the inner one's releases";
    }
    EXPECT_TRUE(m_base->IsLockOwner());
    EXPECT_EQ(m_group.holdCount.load(), 1);
    outer.Release();
    EXPECT_FALSE(m_base->IsLockOwner());
    EXPECT_EQ(m_group.holdCount.load(), 0);
}

TEST_F(MbHoldTest, RetakeTakesTheSameLockAgainAfterARelease)
{
    MbHold hold(m_base.get(), "first", true, kMbPriority);
    hold.Release();
    ASSERT_FALSE(m_base->IsLockOwner());
    EXPECT_TRUE(hold.Retake());
    EXPECT_TRUE(m_base->IsLockOwner());
    EXPECT_EQ(m_group.holdCount.load(), 1);
    // Had this counted as a second take, the single release below would leave the thread as lock
    // owner.
    EXPECT_TRUE(hold.Retake()) << "a retake while held takes nothing more";
    hold.Release();
    EXPECT_FALSE(m_base->IsLockOwner()) << "one release undoes the one take";
    EXPECT_TRUE(hold.Retake("second"));
    hold.Release();
    EXPECT_EQ(m_group.holdCount.load(), 0);
}

TEST_F(MbHoldTest, AMoveHandsTheTakeOnAndAnAssignmentReleasesTheOldOneFirst)
{
    MbHold source(m_base.get(), "source", true, kMbPriority);
    {
        MbHold moved(std::move(source));
        EXPECT_FALSE(source.Holds());
        EXPECT_TRUE(moved.Holds());
        EXPECT_EQ(moved.GetBase(), m_base.get());
        // The source outlives the hold it was moved into, so both this call and its later
        // destructor must leave the lock alone.
        source.Release();
        EXPECT_TRUE(m_base->IsLockOwner()) << "the moved-from hold releases nothing";
    }
    EXPECT_FALSE(m_base->IsLockOwner()) << "the hold it moved to released it";
    EXPECT_EQ(m_group.holdCount.load(), 0);

    MbHold assigned(m_base.get(), "assigned", true, kMbPriority);
    // Assigning an empty hold gives up the lock at this line, not at the end of the scope, and
    // lowers the group hold from 1 to 0.
    assigned = MbHold();
    EXPECT_FALSE(assigned.Holds());
    EXPECT_FALSE(m_base->IsLockOwner());
    EXPECT_EQ(m_group.holdCount.load(), 0);
}

TEST_F(MbHoldTest, ATryHoldsNothingWhileAnotherThreadHoldsAndReleasesNothingOfIt)
{
    {
        OtherThreadHold other(m_base.get());
        {
            // The inner block makes the refused hold's destructor run while the other thread still
            // holds, so the count of 1 below also proves that destructor harmless.
            const MbHold refused = MbHold::TryTake(m_base.get(), "try", true, kMbPriority);
            EXPECT_FALSE(refused.Holds());
            EXPECT_FALSE(m_base->IsLockOwner());
        }
        EXPECT_EQ(m_group.holdCount.load(), 1) << "the other thread's take and its group hold stay";
        // A refused try still remembers its base and arguments, which is what lets TryRetake
        // succeed later on the same object.
        MbHold retry = MbHold::TryTake(m_base.get(), "try", true, kMbPriority);
        EXPECT_FALSE(retry.TryRetake());
        // Joins the other thread, so the lock is already free when the next try runs and no wait
        // is needed.
        other.LetGo();
        EXPECT_TRUE(retry.TryRetake());
        EXPECT_TRUE(m_base->IsLockOwner());
    }
    EXPECT_FALSE(m_base->IsLockOwner());
    EXPECT_EQ(m_group.holdCount.load(), 0);
}

TEST_F(MbHoldTest, AReleaseWithItsOwnNotifyLeavesTheGroupHoldAsTold)
{
    MbHold hold(m_base.get(), "take", true, kMbPriority);
    // The argument overrides the notify given at the take, so the lock is freed but the group hold
    // stays at 1.
    hold.Release(false);
    EXPECT_FALSE(m_base->IsLockOwner());
    EXPECT_EQ(m_group.holdCount.load(), 1) << "only a release with notify lowers the group hold";
    // Gives back the group hold left over above; the hold object has no take left to undo and will
    // not do it.
    IgRelease("test", &m_group);
}

// Needs no message base, so it is a plain TEST; its suite name differs from the fixture's because
// googletest does not allow TEST and TEST_F in one suite.
TEST(MbHold, NullBaseAndEmptyHoldsTakeAndReleaseNothing)
{
    MbHold none(nullptr, "none", true, kMbPriority);
    EXPECT_FALSE(none.Holds());
    EXPECT_FALSE(none.Retake());
    EXPECT_FALSE(none.TryRetake());
    none.Release();
    const MbHold tried = MbHold::TryTake(nullptr, "none");
    // Tests the hold's own conversion to bool, where the other checks call Holds.
    EXPECT_FALSE(tried);
    MbHold empty;
    EXPECT_EQ(empty.GetBase(), nullptr);
    EXPECT_FALSE(empty.Retake());
}
