// The deferred input of the message list: what is queued while the shown base
// is busy or the window thread owns the request lock, the replay order with
// input queued again during a replay, the replay triggers (request lock and
// list-view lock releases, the input hold count reaching 0), and the
// group-event drain reserving the request lock while a worker holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/ManualEvent.h"
#include "core/ProgramFlags.h"
#include "msglist/DeferredInput.h"
#include "msglist/ListRules.h"
#include "msglist/ListViewLock.h"
#include "msglist/tests/EngineTestTools.h"
#include "requests/RequestLock.h"

namespace {

using list_test::WaitFor;

// The file identities the queue compares; never read.
const CFio* const kFileA = reinterpret_cast<const CFio*>(0x1000);
const CFio* const kFileB = reinterpret_cast<const CFio*>(0x2000);

// The view as the queue sees it: the base's business is the test's switch;
// each input handler asks the queue first, as the view's handlers do.
class FakeView : public DeferredInputHost
{
public:
    FakeView() : queue(*this) {}
    bool IsWindowThread() override { return std::this_thread::get_id() == windowThread; }
    bool IsShownBaseBusy() override { return baseBusy.load(); }
    const CFio* GetShownBaseFile() override { return kFileA; }
    void ReserveShownBase() override { ++reservations; }
    void EndShownBaseReservation() override { ++reservationEnds; }
    const CFio* GetPendingDrainFile() override { return pendingDrainFile; }
    void RunPendingDrain() override
    {
        ++pendingDrains;
        pendingDrainFile = nullptr;
    }
    void DispatchPending(const PendingMessage& message) override { Input(message.kind, message.a); }

    // A handler: queued when the queue says so, else handled.
    void Input(PendingKind kind, int64_t a)
    {
        if (queue.CheckMessageLock(kind, a, 1, 0))
            return;
        handled.push_back(Name(kind, a));
        if (onHandled)
            onHandled(handled.size());
    }
    static std::string Name(PendingKind kind, int64_t a)
    {
        switch (kind) {
        case PendingKind::KeyDown: return "key " + std::to_string(a);
        case PendingKind::Character: return "char " + std::string(1, static_cast<char>(a));
        case PendingKind::Command: return "cmd " + std::to_string(a);
        }
        return "?";
    }

    std::thread::id windowThread = std::this_thread::get_id();
    std::atomic<bool> baseBusy{false};
    const CFio* pendingDrainFile = nullptr;
    int reservations = 0;
    int reservationEnds = 0;
    int pendingDrains = 0;
    std::vector<std::string> handled;
    std::function<void(size_t)> onHandled;
    DeferredInputQueue queue;
};

// The view's hooks on the two locks' releases.
struct ViewHooks : RequestLockHooks
{
    explicit ViewHooks(FakeView& v) : view(v) {}
    void PostDrainRetry() override { drainAsked.Set(); }
    void ProcessPendingMessages() override { view.queue.ProcessPendingMessages(); }
    FakeView& view;
    ManualEvent drainAsked;
};

class DeferredInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallRequestLockHooks(&hooks);
        InstallRowListViewReleaseHook([](void* user) { static_cast<FakeView*>(user)->queue.ProcessPendingMessages(); },
                                      &view);
    }
    void TearDown() override
    {
        InstallRowListViewReleaseHook(nullptr, nullptr);
        InstallRequestLockHooks(nullptr);
        ClearMrbFlags(kMrbReserveWindow | kMrbReserveRowAnimation);
    }
    void TypeSequence()
    {
        view.Input(PendingKind::KeyDown, 40);
        view.Input(PendingKind::Character, 'a');
        view.Input(PendingKind::Command, 3700);
        view.Input(PendingKind::KeyDown, 34);
        view.Input(PendingKind::Character, 'b');
    }
    const std::vector<std::string> kTyped{"key 40", "char a", "cmd 3700", "key 34", "char b"};

    FakeView view;
    ViewHooks hooks{view};
};

TEST_F(DeferredInputTest, InputWhileTheBaseIsBusyReplaysInOrderAfterTheRelease)
{
    view.baseBusy = true;
    TypeSequence();
    EXPECT_TRUE(view.handled.empty());
    EXPECT_EQ(view.queue.CountQueued(), 5);
    EXPECT_EQ(view.reservations, 5);
    EXPECT_TRUE(view.queue.CheckPendingMsgLock(kFileA));
    EXPECT_FALSE(view.queue.CheckPendingMsgLock(kFileB));

    view.queue.ProcessPendingMessages();  // a trigger while still busy: the queue stays
    EXPECT_EQ(view.queue.CountQueued(), 5);

    view.baseBusy = false;
    ASSERT_TRUE(LockRowListView("test"));
    UnlockRowListView();  // the list-view lock's release replays
    EXPECT_EQ(view.handled, kTyped);
    EXPECT_EQ(view.queue.CountQueued(), 0);
    EXPECT_EQ(view.queue.GetTotalQueued(), 5);
    EXPECT_EQ(view.reservationEnds, 1);
    EXPECT_FALSE(view.queue.CheckPendingMsgLock(kFileA));
}

TEST_F(DeferredInputTest, InputQueuedAgainDuringAReplayComesAfterWhatWasReplayed)
{
    view.baseBusy = true;
    TypeSequence();
    // The second replayed input makes the base busy again: the rest is queued
    // anew, behind it the user's next key.
    view.onHandled = [this](size_t count) {
        if (count == 2)
            view.baseBusy = true;
    };
    view.baseBusy = false;
    view.queue.ProcessPendingMessages();
    view.Input(PendingKind::KeyDown, 13);
    EXPECT_EQ(view.handled, (std::vector<std::string>{"key 40", "char a"}));

    view.onHandled = nullptr;
    view.baseBusy = false;
    view.queue.ProcessPendingMessages();
    EXPECT_EQ(view.handled, (std::vector<std::string>{"key 40", "char a", "cmd 3700", "key 34", "char b", "key 13"}));
}

TEST_F(DeferredInputTest, InputWhileTheWindowThreadHoldsTheRequestLockIsQueuedUntilItsRelease)
{
    // A box pumped inside a locked section: the input must not run re-entrantly.
    LockMrb("test box");
    LockMrb("test box nested");
    TypeSequence();
    EXPECT_TRUE(view.handled.empty());
    UnlockMrb();
    EXPECT_TRUE(view.handled.empty()) << "a nested release is no full release";
    UnlockMrb();
    EXPECT_EQ(view.handled, kTyped);
}

TEST_F(DeferredInputTest, InputHoldCountStartsAtOneAndItsLastReleaseReplays)
{
    EXPECT_EQ(view.queue.GetInputHoldCount(), 1);
    view.baseBusy = true;
    view.Input(PendingKind::KeyDown, 40);
    view.baseBusy = false;
    view.queue.HoldInput();
    view.queue.ReleaseInput();
    EXPECT_TRUE(view.handled.empty()) << "released to 1, not 0";
    view.queue.ReleaseInput();
    EXPECT_EQ(view.queue.GetInputHoldCount(), 0);
    EXPECT_EQ(view.handled, (std::vector<std::string>{"key 40"}));
}

TEST_F(DeferredInputTest, WorkerThreadsAreNeverQueuedAndAPendingDrainRunsFirst)
{
    view.baseBusy = true;
    std::thread worker([this] { EXPECT_FALSE(view.queue.CheckMessageLock(PendingKind::KeyDown, 1, 1, 0)); });
    worker.join();
    EXPECT_EQ(view.queue.CountQueued(), 0);

    view.pendingDrainFile = kFileB;
    EXPECT_TRUE(view.queue.CheckPendingMsgLock(kFileB));
    view.queue.ProcessPendingMessages();
    EXPECT_EQ(view.pendingDrains, 1);
    EXPECT_FALSE(view.queue.CheckPendingMsgLock(kFileB));
}

TEST_F(DeferredInputTest, DrainReservesTheRequestLockHeldByAWorkerAndRunsAtItsRelease)
{
    ManualEvent release;
    std::atomic<bool> holding{false};
    std::thread worker([&] {
        LockMrb("worker");
        holding = true;
        release.Wait(false, 0);
        UnlockMrb();
    });
    ASSERT_TRUE(WaitFor([&] { return holding.load(); }));

    DrainEntryState state;
    state.listReady = true;
    state.groupShown = true;
    state.requestLockHeld = HoldsMrb(false);
    EXPECT_EQ(EnterDrain(state), DrainEntry::ReserveRequestLock);
    EXPECT_EQ(GetMrbFlags() & kMrbReserveWindow, kMrbReserveWindow);

    release.Set();
    worker.join();
    ASSERT_TRUE(hooks.drainAsked.Wait(false, 10000)) << "the full release asks the window thread back";
    state.requestLockHeld = HoldsMrb(false);
    EXPECT_EQ(EnterDrain(state), DrainEntry::Run);
    EXPECT_EQ(GetMrbFlags() & kMrbReserveWindow, 0u);

    // Held by others or already draining: the reservation ends, nothing runs.
    SetMrbFlags(kMrbReserveWindow);
    state.groupHeldByOthers = true;
    EXPECT_EQ(EnterDrain(state), DrainEntry::EndReservation);
    EXPECT_EQ(GetMrbFlags() & kMrbReserveWindow, 0u);
}

}  // namespace
