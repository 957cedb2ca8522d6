// The request lock: nesting and holder labels, waiting for the full release,
// refusals of TryLockMrb, the window thread's and the row animation thread's
// reservations, queued callbacks, the longest hold and the lock order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ManualEvent.h"
#include "core/ProgramFlags.h"
#include "requests/RequestLock.h"

namespace {

using std::chrono::milliseconds;

// Waits for a condition another thread brings about; false after the bound.
bool WaitFor(const std::function<bool()>& condition, milliseconds bound = milliseconds(10000))
{
    // The deadline is on the steady clock, so a change of the system time neither shortens nor
    // stretches the bound.
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        // The condition is tested before the deadline, so one that already holds succeeds whatever
        // the bound.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A thread that takes the lock on demand and holds it until told to let go.
class Holder
{
public:
    // The constructor returns once the new thread holds the lock, so a test can count on a refusal
    // right after it. The thread starts in the body and not in the initialiser list because it
    // uses m_holding and m_release, which are declared after m_thread and would not be constructed
    // yet.
    explicit Holder(std::string label) : m_label(std::move(label))
    {
        m_thread = std::thread([this] {
            LockMrb(m_label.c_str());
            m_holding.store(true);
            // The tests rely on this wait lasting until Release() sets the event; an early return
            // would free the lock in the middle of a check.
            m_release.Wait(false, 0);
            UnlockMrb();
            m_holding.store(false);
        });
        EXPECT_TRUE(WaitFor([this] { return m_holding.load(); }));
    }
    ~Holder() { Release(); }
    // Joining makes the release complete on return: the unlock, its hooks and the queued callbacks
    // it runs are done. The joinable() check lets the destructor follow an explicit Release()
    // without joining twice.
    void Release()
    {
        m_release.Set();
        if (m_thread.joinable())
            m_thread.join();
    }
    // Read this before Release(): once the thread is joined, get_id() gives the empty id.
    std::thread::id Id() const { return m_thread.get_id(); }

private:
    std::string m_label;
    std::thread m_thread;
    std::atomic<bool> m_holding{false};
    ManualEvent m_release;
};

// Who got the lock, in order.
class GrantLog
{
public:
    void Add(const std::string& who)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_names.push_back(who);
    }
    // Returns a copy made under the mutex, so the caller can compare it while other threads still
    // add names.
    std::vector<std::string> Names()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_names;
    }
    size_t Size() { return Names().size(); }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_names;
};

// The counters are atomic because a full release can happen on a Holder thread while the test
// thread reads them.
struct CountingHooks : RequestLockHooks
{
    void PostDrainRetry() override { ++drainRetries; }
    void ProcessPendingMessages() override { ++replays; }
    std::atomic<int> drainRetries{0};
    std::atomic<int> replays{0};
};

// A plain double is enough as long as the test that installs FakeNow takes and releases the lock
// on its own thread alone.
double g_now = 0;
double FakeNow() { return g_now; }

// The lock, its reservations, the hooks and the clock are process-wide, so the fixture sets them
// up and puts them back around a test; a leftover would change the result of the next one.
class RequestLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test's own thread plays the window thread; workers never do.
        SetWindowThread();
        InstallRequestLockHooks(&m_hooks);
    }
    void TearDown() override
    {
        // The checks come before the clean-up, so a lock or waiter left behind is reported against
        // the test that caused it.
        EXPECT_FALSE(IsRequestLockHeld()) << "a test left the lock held by " << GetMrbHolderLabel();
        EXPECT_EQ(CountMrbWaiters(), 0);
        ClearMrbFlags(kMrbReserveRowAnimation | kMrbReserveWindow);
        ClearRowAnimationThread();
        // The hooks object is a member of the fixture and goes away with it, so the lock must drop
        // its pointer here.
        InstallRequestLockHooks(nullptr);
        // With the clock back to the default, the longest hold is read and discarded, so a
        // duration measured on the fake clock does not reach the next test.
        SetMrbClock(nullptr);
        (void)TakeMrbLongestHold();
    }
    CountingHooks m_hooks;
};

}  // namespace

// Follows the nesting count through 1, 2, 3 and back to 0: the two nested releases keep both the
// lock and the latest label, and the third clears the label and calls the replay hook once.
TEST_F(RequestLockTest, OwnerNestsAndTheHolderLabelNamesTheLatestTake)
{
    EXPECT_FALSE(HoldsMrb(false));
    EXPECT_EQ(GetMrbHolderLabel(), "");

    LockMrb("InsMasterTail");
    EXPECT_TRUE(HoldsMrb(true));
    EXPECT_TRUE(IsRequestLockHeld());
    EXPECT_EQ(GetMrbHolderLabel(), "InsMasterTail");
    EXPECT_TRUE(LockMrb("DISPATCH1", true)) << "the owner nests even with the skip flag";
    EXPECT_TRUE(TryLockMrb("QcanOne", 0)) << "the owner's try nests";
    EXPECT_EQ(GetMrbHolderLabel(), "QcanOne");

    // HoldsMrb(true) asks about the calling thread and HoldsMrb(false) about any thread, which is
    // why the two differ here.
    std::thread other([] {
        EXPECT_FALSE(HoldsMrb(true));
        EXPECT_TRUE(HoldsMrb(false));
        UnlockMrb();  // not the owner: changes nothing
    });
    other.join();

    UnlockMrb();
    UnlockMrb();
    EXPECT_TRUE(HoldsMrb(true)) << "three takes need three releases";
    EXPECT_EQ(GetMrbHolderLabel(), "QcanOne") << "the label stays until the full release";
    EXPECT_EQ(m_hooks.replays.load(), 0) << "a nested release is no full release";
    UnlockMrb();
    EXPECT_FALSE(HoldsMrb(false));
    EXPECT_EQ(GetMrbHolderLabel(), "");
    EXPECT_EQ(m_hooks.replays.load(), 1) << "every full release lets the list replay its input";

    UnlockMrb();  // on a free lock: ignored
    EXPECT_FALSE(IsRequestLockHeld());

    // An over-long label is cut and not refused: of the 80 characters, the first kMrbLabelChars
    // come back.
    const std::string longLabel(80, 'x');
    LockMrb(longLabel.c_str());
    EXPECT_EQ(GetMrbHolderLabel(), std::string(kMrbLabelChars, 'x'));
    UnlockMrb();
}

TEST_F(RequestLockTest, WaitersGetTheLockAtTheFullReleaseEveryRound)
{
    // Many rounds of hand-over: a release that misses a waiter leaves the
    // round's waiter asleep and the bounded wait below fails.
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        LockMrb("Outer");
        LockMrb("Inner");
        std::atomic<bool> granted{false};
        std::thread waiter([&granted] {
            LockMrb("Waiter");
            granted.store(true);
            UnlockMrb();
        });
        // The release must find the waiter already counted; otherwise the thread could arrive at a
        // free lock and the round would prove nothing about waking it.
        ASSERT_TRUE(WaitFor([] { return CountMrbWaiters() == 1; }));
        UnlockMrb();
        EXPECT_FALSE(granted.load()) << "a nested release keeps the lock";
        UnlockMrb();
        EXPECT_TRUE(WaitFor([&granted] { return granted.load(); }));
        waiter.join();
    }

    // Several waiters at one release: each gets it in turn.
    LockMrb("Outer");
    // The test releases once, and the later grants depend on the waiters' own releases. A lost
    // hand-over would leave a thread asleep and its join would not return.
    std::atomic<int> granted{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&granted] {
            LockMrb("Waiter");
            EXPECT_TRUE(HoldsMrb(true));
            granted.fetch_add(1);
            UnlockMrb();
        });
    ASSERT_TRUE(WaitFor([] { return CountMrbWaiters() == 4; }));
    UnlockMrb();
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(granted.load(), 4);
}

TEST_F(RequestLockTest, SkipSameLabelRefusesOnlyTheSameOperation)
{
    Holder holder("DISPATCH1");
    // A false return means there is no take to undo, so the caller must not unlock.
    EXPECT_FALSE(LockMrb("DISPATCH1", true)) << "same label: no wait, nothing taken";
    EXPECT_FALSE(HoldsMrb(true));

    // The same flag with a different label waits like a plain take, so this needs its own thread:
    // the test thread has to stay free to release the holder.
    std::atomic<bool> granted{false};
    std::thread other([&granted] {
        EXPECT_TRUE(LockMrb("QcanOne", true));
        granted.store(true);
        UnlockMrb();
    });
    ASSERT_TRUE(WaitFor([] { return CountMrbWaiters() == 1; })) << "another label waits";
    EXPECT_FALSE(granted.load());
    holder.Release();
    other.join();
    EXPECT_TRUE(granted.load());
}

TEST_F(RequestLockTest, TryLockRefusesWhileAnotherHoldsAndLooksOnlyAtTheHoldCount)
{
    struct Case
    {
        const char* label;
        int retries;
        // The reservation a refused try leaves set for its caller; 0 leaves none.
        uint32_t reservation;
    };
    const Case cases[] = {
        {"CkMsgDown", 0, 0},
        {"MsgBeDown", 1, 0},
        {"RlvBlink", 0, kMrbReserveRowAnimation},
        {"QueueView1", 0, kMrbReserveWindow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        {
            // A new Holder per case, in its own scope, so its thread has released the lock and
            // been joined before the flags are cleared.
            Holder holder("DISPATCH1");
            EXPECT_FALSE(TryLockMrb(c.label, c.retries, nullptr, nullptr, c.reservation));
            EXPECT_FALSE(HoldsMrb(true));
            // The flags are compared as a whole, not masked, so the two cases with 0 also show
            // that a plain refusal sets no bit.
            EXPECT_EQ(GetMrbFlags(), c.reservation) << "a refusal adds the reservation";
            EXPECT_EQ(GetMrbHolderLabel(), "DISPATCH1");
        }
        // A refusal's bit outlives the holder's release, so it is cleared here for the next case
        // to start from 0.
        ClearMrbFlags(kMrbReserveRowAnimation | kMrbReserveWindow);
    }

    // A reservation does not hold a try back from a free lock.
    SetMrbFlags(kMrbReserveWindow);
    // This worker is not the window thread, so LockMrb would make it wait for the reserved grant
    // even though the lock is free. TryLockMrb goes by the hold count and succeeds.
    std::thread worker([] {
        EXPECT_TRUE(TryLockMrb("TimeUpdate", 0));
        UnlockMrb();
    });
    worker.join();
    ClearMrbFlags(kMrbReserveWindow);

    // With retries the try is granted by a release within them.
    auto holder = std::make_unique<Holder>("BeginCombine");
    std::atomic<bool> granted{false};
    std::thread trier([&granted] {
        // While it retries, the try counts as a waiter, which lets the test release the holder
        // only after the first refusal. The unlock depends on the result because a failed try has
        // nothing to release.
        granted.store(TryLockMrb("MsgBeDown", 600));
        if (granted.load())
            UnlockMrb();
    });
    ASSERT_TRUE(WaitFor([] { return CountMrbWaiters() == 1; }));
    holder.reset();
    trier.join();
    EXPECT_TRUE(granted.load());
}

// The worker queues first and the reservation is set later, so the log order window, worker can
// come only from the reservation and not from the order of arrival.
TEST_F(RequestLockTest, WindowReservationTakesTheNextGrantAheadOfAnEarlierWaiter)
{
    GrantLog log;
    auto holder = std::make_unique<Holder>("DISPATCH1");
    std::thread worker([&log] {
        LockMrb("InsMasterTail");
        log.Add("worker");
        UnlockMrb();
    });
    ASSERT_TRUE(WaitFor([] { return CountMrbWaiters() == 1; }));

    // The window thread finds the lock held: it reserves and goes on.
    SetMrbFlags(kMrbReserveWindow);
    // Destroying the holder joins its thread, so the hook count and the free lock checked next are
    // settled.
    holder.reset();
    EXPECT_EQ(m_hooks.drainRetries.load(), 1) << "the full release asks the window thread back";
    EXPECT_FALSE(IsRequestLockHeld()) << "free, yet the worker waits for the reserved grant";
    EXPECT_EQ(CountMrbWaiters(), 1);

    LockMrb("LMRBRLV2");  // the window thread's take: granted at once
    log.Add("window");
    // The reservation is cleared while the lock is still held. If it were still set at the unlock,
    // that release would ask for another drain retry and go on holding the worker back.
    ClearMrbFlags(kMrbReserveWindow);
    UnlockMrb();
    worker.join();
    EXPECT_EQ(log.Names(), (std::vector<std::string>{"window", "worker"}));
    EXPECT_EQ(m_hooks.drainRetries.load(), 1) << "no reservation left: no further retry";

    // The window thread drops its reservation without taking the free lock:
    // the waiter it held back goes on at once, with no release to wake it.
    SetMrbFlags(kMrbReserveWindow);
    std::atomic<bool> granted{false};
    // The lock is free at this point; the reservation alone makes this thread wait.
    std::thread late([&granted] {
        LockMrb("QcanOne");
        granted.store(true);
        UnlockMrb();
    });
    ASSERT_TRUE(WaitFor([] { return CountMrbWaiters() == 1; }));
    EXPECT_FALSE(granted.load());
    ClearMrbFlags(kMrbReserveWindow);
    EXPECT_TRUE(WaitFor([&granted] { return granted.load(); }));
    late.join();
}

TEST_F(RequestLockTest, RowAnimationReservationAndItsWakeEvent)
{
    ManualEvent& wake = GetRowAnimationWakeEvent();

    // Clearing its reservation wakes the animation thread.
    wake.Reset();
    ClearMrbFlags(kMrbReserveWindow);
    EXPECT_FALSE(wake.Wait(false, 1)) << "another bit wakes nobody";
    // The test has not set this bit before; clearing it sets the event all the same.
    ClearMrbFlags(kMrbReserveRowAnimation);
    EXPECT_TRUE(wake.Wait(true, 10000));

    GrantLog log;
    LockMrb("DISPATCH1");
    std::thread worker([&log] {
        LockMrb("InsMasterTail");
        log.Add("worker");
        UnlockMrb();
    });
    ASSERT_TRUE(WaitFor([] { return CountMrbWaiters() == 1; }));

    std::atomic<bool> stop{false};
    std::thread animation([&log, &stop] {
        // The thread registers itself before it asks for the lock, since the reservation lets
        // through the thread registered here.
        SetRowAnimationThread();
        ASSERT_TRUE(LockMrbForRowAnimation(stop));
        EXPECT_EQ(GetMrbHolderLabel(), "RlvBlink");
        EXPECT_EQ(GetMrbFlags() & kMrbReserveRowAnimation, 0u) << "cleared once held";
        // Names are added while the lock is held, so the log shows the order of the grants.
        log.Add("animation");
        UnlockMrb();
    });
    // The reservation appears after the animation thread's first refusal. Releasing before that
    // could let the earlier waiter go first.
    ASSERT_TRUE(WaitFor([] { return (GetMrbFlags() & kMrbReserveRowAnimation) != 0; }));
    UnlockMrb();  // sets the animation thread's event: it goes before the earlier waiter
    animation.join();
    worker.join();
    EXPECT_EQ(log.Names(), (std::vector<std::string>{"animation", "worker"}));
    // A release under the row animation reservation wakes that thread through its event and leaves
    // the window thread's retry hook alone.
    EXPECT_EQ(m_hooks.drainRetries.load(), 0);

    // Stopped while refused: nothing held and no reservation left behind.
    {
        Holder holder("DISPATCH1");
        std::atomic<int> result{-1};
        std::thread stopped([&result, &stop] {
            SetRowAnimationThread();
            result.store(LockMrbForRowAnimation(stop) ? 1 : 0);
        });
        ASSERT_TRUE(WaitFor([] { return (GetMrbFlags() & kMrbReserveRowAnimation) != 0; }));
        // The flag is stored before the event is set, so the woken thread finds it true and gives
        // up instead of waiting again.
        stop.store(true);
        wake.Set();
        stopped.join();
        EXPECT_EQ(result.load(), 0);
        EXPECT_EQ(GetMrbFlags(), 0u);
    }
}

namespace {

// The queue keeps a bare pointer to the record, so the record must outlive the callback. Its
// fields need no lock because the test reads them after joining the thread that ran the callback.
struct CallbackRecord
{
    CallbackRecord(GrantLog* to, std::string named) : log(to), name(std::move(named)) {}
    GrantLog* log;
    std::string name;
    std::thread::id ranOn;
    std::string labelSeen;
    bool held = false;
};

void RecordCallback(void* user)
{
    // The callback starts with the lock already taken for it. Adopt() takes over that take without
    // adding one, and the destructor releases it on return; without that release the next callback
    // and the waiters would not get their turn.
    const MrbHold hold = MrbHold::Adopt();
    auto* record = static_cast<CallbackRecord*>(user);
    record->ranOn = std::this_thread::get_id();
    record->held = HoldsMrb(true);
    record->labelSeen = GetMrbHolderLabel();
    record->log->Add(record->name);
}

}  // namespace

TEST_F(RequestLockTest, QueuedCallbacksRunInOrderOnTheReleasingThreadBeforeAnyWaiter)
{
    GrantLog log;
    CallbackRecord first(&log, "QueVwExit");
    CallbackRecord second(&log, "TimeUpdate");
    CallbackRecord third(&log, "QueueView1");

    auto holder = std::make_unique<Holder>("DISPATCH1");
    // The id is saved now because the holder is gone by the time the callbacks' threads are
    // compared.
    std::thread::id releasing = holder->Id();
    std::thread waiter([&log] {
        LockMrb("InsMasterTail");
        log.Add("waiter");
        UnlockMrb();
    });
    ASSERT_TRUE(WaitFor([] { return CountMrbWaiters() == 1; }));

    // Each try is refused at once and leaves its callback in the queue; the test thread does not
    // wait. Its label becomes the holder label while that callback runs.
    EXPECT_FALSE(TryLockMrb("QueVwExit", 0, RecordCallback, &first));
    EXPECT_FALSE(TryLockMrb("TimeUpdate", 0, RecordCallback, &second));
    EXPECT_FALSE(TryLockMrb("QueueView1", 0, RecordCallback, &third));
    EXPECT_TRUE(log.Names().empty()) << "nothing runs while the lock is held";

    holder.reset();
    waiter.join();
    EXPECT_EQ(log.Names(), (std::vector<std::string>{"QueVwExit", "TimeUpdate", "QueueView1", "waiter"}));
    for (const CallbackRecord* r : {&first, &second, &third}) {
        SCOPED_TRACE(r->name);
        EXPECT_EQ(r->ranOn, releasing) << "on the thread of the full release";
        EXPECT_TRUE(r->held);
        EXPECT_EQ(r->labelSeen, r->name) << "held under the callback's own label";
    }
}

TEST_F(RequestLockTest, LongCallbackQueueRunsWithoutDeepeningTheStack)
{
    // Each callback's release hands the lock to the next one; a queue as long
    // as a day of refused timer updates must not nest a call per record.
    GrantLog log;
    constexpr int kCallbacks = 20000;
    // The vector gets its full size at once and does not grow, so the element addresses handed to
    // the queue stay valid. The copies share one log.
    std::vector<CallbackRecord> records(kCallbacks, CallbackRecord(&log, "TimeUpdate"));
    {
        // Leaving this scope joins the releasing thread, which has run the whole queue by then, so
        // the count below is final.
        Holder holder("DISPATCH1");
        for (CallbackRecord& r : records)
            EXPECT_FALSE(TryLockMrb("TimeUpdate", 0, RecordCallback, &r));
    }
    EXPECT_EQ(log.Size(), static_cast<size_t>(kCallbacks));
}

// The nesting count goes from 1 with the outer hold to 2 with the inner one, back to 1 at its
// first release, stays 1 at the second, returns to 2 at the retake and to 1 at the end of the
// scope. The move leaves it at 1, and the assignment brings it to 0.
TEST_F(RequestLockTest, HoldUndoesItsOwnTakeAtEveryWayOutAndOnlyOnce)
{
    MrbHold outer("outer");
    ASSERT_TRUE(outer.Holds());
    {
        MrbHold inner("inner");
        EXPECT_TRUE(inner.Holds());
        inner.Release();
        inner.Release();
        EXPECT_TRUE(HoldsMrb(true)) << "the outer take is untouched by the inner one's releases";
        inner.Retake("again");
        EXPECT_EQ(GetMrbHolderLabel(), "again");
    }
    EXPECT_TRUE(HoldsMrb(true));
    MrbHold moved(std::move(outer));
    EXPECT_FALSE(outer.Holds());
    outer.Release();
    EXPECT_TRUE(HoldsMrb(true)) << "the moved-from hold releases nothing";
    moved = MrbHold();
    EXPECT_FALSE(HoldsMrb(false)) << "an assignment releases the take it replaces";
}

TEST_F(RequestLockTest, HoldTriedWhileAnotherHoldsQueuesItsCallbackWhichAdoptsTheTake)
{
    GrantLog log;
    CallbackRecord record(&log, "QueueSync");
    auto holder = std::make_unique<Holder>("DISPATCH1");
    {
        // The refused hold is destroyed at the end of this scope while its callback stays queued.
        // The callback runs later under a take of its own, so the two do not share one.
        const MrbHold refused = MrbHold::TryTake("QueueSync", 0, RecordCallback, &record);
        EXPECT_FALSE(refused.Holds());
    }
    EXPECT_TRUE(HoldsMrb(false)) << "a refused hold releases nothing of the holder's";
    holder.reset();
    EXPECT_EQ(log.Names(), std::vector<std::string>{"QueueSync"});
    EXPECT_TRUE(record.held);
    EXPECT_FALSE(HoldsMrb(false)) << "the callback's adopted hold released the lock";

    const MrbHold taken = MrbHold::TryTake("QueueSync", 0);
    EXPECT_TRUE(taken.Holds());
    // The label and the skip flag match the case that another thread would be refused; here the
    // calling thread is the owner, so the count goes to 2. Both holds end with the test, before
    // TearDown checks for a free lock.
    const MrbHold skipped("QueueSync", true);
    EXPECT_TRUE(skipped.Holds()) << "the owner's own take nests whatever its label";
}

// A hold is measured from the outermost take to the last release: 100.0 to 103.5 gives 3.5, and
// the nested stretch from 101.0 to 102.0 does not count separately. The next hold lasts 1.0 and
// does not replace it.
TEST_F(RequestLockTest, LongestHoldOnTheInjectedClockIsResetByItsReader)
{
    // Reading the longest hold once after the switch drops whatever was measured on the real
    // clock.
    SetMrbClock(&FakeNow);
    (void)TakeMrbLongestHold();

    g_now = 100.0;
    LockMrb("DISPATCH1");
    g_now = 101.0;
    LockMrb("InsMasterTail");
    g_now = 102.0;
    UnlockMrb();
    g_now = 103.5;
    UnlockMrb();  // held 3.5 s from the full take to the full release
    g_now = 200.0;
    LockMrb("QcanOne");
    g_now = 201.0;
    UnlockMrb();  // a shorter hold leaves the longest
    EXPECT_DOUBLE_EQ(TakeMrbLongestHold(), 3.5);
    EXPECT_DOUBLE_EQ(TakeMrbLongestHold(), 0.0) << "the reader resets it";

    // This hold of 2.25 is shorter than the earlier 3.5, so it is reported only because the reader
    // reset the value.
    g_now = 300.0;
    LockMrb("BeginCombine");
    g_now = 302.25;
    UnlockMrb();
    EXPECT_DOUBLE_EQ(TakeMrbLongestHold(), 2.25);
}

#ifndef NDEBUG
// The order that passes is dispatch or message base first, then request, then counter. Taking an
// outer lock while an inner one is held ends the program with a message naming both.
TEST(RequestLockOrderDeathTest, TakesOutOfOrderEndTheProgramInDebugBuilds)
{
    // In this style the child process runs the test binary anew up to the death statement instead
    // of carrying on from a fork, which suits a program that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        const char* name;
        std::function<void()> run;
        const char* death;  // null: the order is kept
    };
    const Case cases[] = {
        {"dispatch, request, counter",
         [] {
             DispatchLockHold dispatch;
             LockMrb("DISPATCH1");
             {
                 CounterLockHold counter;
             }
             UnlockMrb();
         },
         nullptr},
        {"message base, request",
         [] {
             // The message-base lock is only noted as taken; the order check works from these
             // notes, so no real message base is needed.
             NoteLockTaken(OrderedLock::MessageBase);
             LockMrb("LMRBRLV2");
             UnlockMrb();
             NoteLockReleased(OrderedLock::MessageBase);
         },
         nullptr},
        {"request inside counter",
         [] {
             CounterLockHold counter;
             LockMrb("InsMasterTail");
         },
         "the request lock taken while the counter lock is held"},
        {"try inside counter",
         [] {
             // A try is checked like a blocking take, even though with 0 retries it would not
             // wait.
             CounterLockHold counter;
             (void)TryLockMrb("CkMsgDown", 0);
         },
         "the request lock taken while the counter lock is held"},
        {"dispatch inside request",
         [] {
             LockMrb("DISPATCH1");
             DispatchLockHold dispatch;
         },
         "the dispatch lock taken while the request lock is held"},
        {"message base inside request",
         [] {
             LockMrb("DISPATCH1");
             // Checks the order without recording a take, so there is nothing to release
             // afterwards.
             CheckLockOrder(OrderedLock::MessageBase);
         },
         "a message-base lock taken while the request lock is held"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases expected to die run in a child process, so the locks they leave held do not
        // exist in this one; the final check covers the cases that ran here.
        if (c.death != nullptr)
            EXPECT_DEATH(c.run(), c.death);
        else
            c.run();
    }
    EXPECT_FALSE(IsRequestLockHeld());
}
#endif
