/*
 * Checks that locks on a message base and the group's holdCount stay in step, through nesting,
 * contention between threads and surplus releases. The lock tests read the count on the fixture's
 * group after each lock and unlock. The hold tests use a group of their own, and the last test
 * passes null for the base.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "storage/IgHold.h"
#include "storage/tests/MsgBaseFixture.h"

namespace {

using MsgBaseLock = MsgBaseFixture;

TEST_F(MsgBaseLock, NestedHoldsCountOnceForTheGroup)
{
    ASSERT_TRUE(m_base->MbLock("outer", true, kMbPriority));
    EXPECT_EQ(1, m_group.holdCount.load());
    ASSERT_TRUE(m_base->MbLock("inner", true, kMbPriority));
    EXPECT_EQ(1, m_group.holdCount.load());
    EXPECT_TRUE(m_base->IsLockOwner());
    m_base->MbUnlock(true);
    EXPECT_TRUE(m_base->IsLockOwner());
    EXPECT_EQ(1, m_group.holdCount.load());
    m_base->MbUnlock(true);
    EXPECT_FALSE(m_base->IsLockOwner());
    EXPECT_EQ(0, m_group.holdCount.load());
}

TEST_F(MsgBaseLock, TryLockGivesUpWhileAnotherThreadHolds)
{
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        m_base->MbLock("holder", true, kMbPriority);
        held = true;
        while (!release)
            std::this_thread::yield();
        m_base->MbUnlock(true);
    });
    while (!held)
        std::this_thread::yield();
    // Starts at 5 so that the 0 expected below proves the failed try wrote to it.
    int flag = 5;
    EXPECT_FALSE(m_base->MbTryLock("try", &flag, true, kMbPriority));
    EXPECT_EQ(0, flag);
    EXPECT_EQ(1, m_group.holdCount.load());
    release = true;
    // The join makes sure the holder's unlock has finished; without it the second try could still
    // meet the lock.
    holder.join();
    EXPECT_TRUE(m_base->MbTryLock("try", &flag, true, kMbPriority));
    EXPECT_EQ(1, m_group.holdCount.load());
    m_base->MbUnlock(true);
    EXPECT_EQ(0, m_group.holdCount.load());
}

TEST(IgHold, NeverBelowZeroAndNullSafe)
{
    IgBase group;
    IgRelease("x", &group);
    EXPECT_EQ(0, group.holdCount.load());
    IgHold("x", &group);
    IgHold("y", &group);
    EXPECT_EQ(2, group.holdCount.load());
    EXPECT_EQ(0, IgRelease("x", &group));
    IgRelease("x", &group);
    IgRelease("x", &group);
    EXPECT_EQ(0, group.holdCount.load());
    IgHold("x", nullptr);
    IgRelease("x", nullptr);
    // Racing releases keep the floor.
    for (int i = 0; i < 1000; ++i)
        IgHold("x", &group);
    // Together the threads make 3000 releases against 1000 holds, so 2000 come too many. If both
    // saw a count of 1 and each subtracted, it would end at -1.
    std::thread a([&] {
        for (int i = 0; i < 1500; ++i)
            IgRelease("a", &group);
    });
    std::thread b([&] {
        for (int i = 0; i < 1500; ++i)
            IgRelease("b", &group);
    });
    a.join();
    b.join();
    EXPECT_EQ(0, group.holdCount.load());
}

TEST(MsgBaseNullSafe, MissingBaseAnswersFalse)
{
    EXPECT_FALSE(MsgBase::CanAccess(nullptr, true));
    EXPECT_FALSE(MsgBase::ReserveForThread(nullptr));
    EXPECT_FALSE(MsgBase::EndThreadReservation(nullptr));
    // No result to compare: the check is that the call returns.
    MsgBase::RequestFlush(nullptr);
}

}  // namespace
