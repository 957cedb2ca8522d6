// The list-view lock: the owner's second take takes nothing, other threads
// wait, the users count the holder and the waiters, and every release calls
// the list's replay hook.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "msglist/ListViewLock.h"
#include "msglist/tests/EngineTestTools.h"

namespace {

using list_test::WaitFor;

TEST(ListViewLockTest, OwnerTakesOnceOthersWaitAndEveryReleaseReplays)
{
    std::atomic<int> replays{0};
    InstallRowListViewReleaseHook([](void* user) { ++*static_cast<std::atomic<int>*>(user); }, &replays);

    ASSERT_TRUE(LockRowListView("outer"));
    EXPECT_FALSE(LockRowListView("inner", true)) << "the owner's own take takes no second hold";
    {
        RowListViewHold nested("scoped");
        EXPECT_FALSE(nested.Took());
    }
    EXPECT_EQ(GetRowListViewHolderLabel(), "outer");
    EXPECT_TRUE(HoldsRowListView());
    EXPECT_EQ(replays.load(), 0);

    std::atomic<bool> got{false};
    std::thread other([&] {
        ASSERT_TRUE(LockRowListView("other"));
        got = true;
        EXPECT_EQ(GetRowListViewHolderLabel(), "other");
        UnlockRowListView();
    });
    ASSERT_TRUE(WaitFor([] { return CountRowListViewUsers() == 2; }));
    EXPECT_FALSE(got.load());
    UnlockRowListView();
    other.join();
    EXPECT_TRUE(got.load());
    EXPECT_EQ(replays.load(), 2);
    EXPECT_EQ(CountRowListViewUsers(), 0);
    EXPECT_EQ(GetRowListViewHolderLabel(), "");
    EXPECT_FALSE(HoldsRowListView());

    UnlockRowListView();  // a release without a take changes nothing
    EXPECT_EQ(replays.load(), 2);
    InstallRowListViewReleaseHook(nullptr, nullptr);
}

}  // namespace
