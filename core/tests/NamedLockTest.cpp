/*
 * Checks a named lock and the text report on who holds such locks and who waits for them. The
 * tests bring a lock into a state, often with helper threads, then compare the report lines of
 * that lock with the expected ones. Report and owner tracking are program-wide, so a test has to
 * release its locks and restore the tracking it switched, or later tests see the remains. A thread
 * waiting for a lock can be joined only after the test has let go, which is why Unlock comes
 * before join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/ManualEvent.h"
#include "core/NamedLock.h"
#include "core/memalloc.h"
#include "platform/Threads.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The caller owns the text from GetLockReport and gives it back with memfree, so it is copied into
// a string first.
std::string Report()
{
    char* text = GetLockReport();
    std::string report(text);
    memfree(text);
    return report;
}

// The report lines of one lock: its holder line and its waiter lines.
std::vector<std::string> LinesOf(const std::string& report, const std::string& name)
{
    std::vector<std::string> lines;
    std::istringstream in(report);
    // True from the holder line of the lock until a line that is not a waiter line, since waiters
    // are listed directly below the lock they wait for.
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 tests for a prefix. The arrow belongs to it, so a lock whose
        // longer name starts with the same text doesn't match.
        if (line.rfind(name + "  -->  ", 0) == 0) {
            inside = true;
            lines.push_back(line);
        } else if (inside && line.rfind("  >> ", 0) == 0) {
            lines.push_back(line);
        } else {
            inside = false;
        }
    }
    return lines;
}

// Polls every millisecond and gives up with false after the limit. The condition is tested before
// the clock, so it gets at least one try.
bool WaitUntil(const std::function<bool()>& condition, milliseconds limit = milliseconds(5000))
{
    auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

// Capital hex digits without leading zeros, as the report prints thread ids: 0x1A2B becomes
// "1A2B".
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// Owner tracking is program-wide: each test that switches it restores it.
struct TrackingScope
{
    // The old setting is read in the initialiser, before the body switches it. The destructor
    // restores it even when a failed ASSERT leaves the test early.
    explicit TrackingScope(bool on) : m_previous(GetLockTracking()) { SetLockTracking(on); }
    ~TrackingScope() { SetLockTracking(m_previous); }
    bool m_previous;
};

// Holds a lock on a thread of its own until released: with a label, or (outer
// hold after an inner Unlock) with the label empty.
class HoldingThread
{
public:
    HoldingThread(NamedLock& lock, bool emptyLabel)
        : m_thread([this, &lock, emptyLabel] {
              // With emptyLabel the inner Unlock clears the label while the outer take stays, so
              // the lock is held although IsLocked says no.
              lock.Lock("OtherThread");
              if (emptyLabel) {
                  lock.Lock("Inner");
                  lock.Unlock();
              }
              m_holding.Set();
              // Let go after a while by itself, so that a try-lock that blocks
              // fails the test instead of hanging it.
              m_release.Wait(false, 2000);
              lock.Unlock();
          })
    {
        // Returns once the thread has signalled its hold, so the test's try can't arrive before
        // the lock is taken.
        m_holding.Wait(false, 0);
    }
    // Signals before joining, otherwise the join would sit out the two seconds.
    ~HoldingThread()
    {
        m_release.Set();
        m_thread.join();
    }

private:
    ManualEvent m_holding;
    ManualEvent m_release;
    // Declared last because members are initialised in this order: the thread uses both events as
    // soon as it starts, so they must exist by then.
    std::thread m_thread;
};

TEST(NamedLock, TryLockNeverBlocks)
{
    enum class Holder
    {
        None,
        OtherThread,
        OtherThreadOuterHoldEmptyLabel,
        // A try is refused even to the thread that holds the lock, while an ordinary Lock by that
        // thread nests, as the next test shows.
        ThisThreadLabelSet,
    };
    struct Case
    {
        const char* name;
        Holder holder;
        bool expected;
    };
    const Case cases[] = {
        {"a free lock", Holder::None, true},
        {"held by another thread", Holder::OtherThread, false},
        {"another thread's outer hold with an empty label", Holder::OtherThreadOuterHoldEmptyLabel, false},
        {"the holder while its label is set", Holder::ThisThreadLabelSet, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NamedLock lock("TryLockCase");
        std::unique_ptr<HoldingThread> other;
        if (c.holder == Holder::OtherThread || c.holder == Holder::OtherThreadOuterHoldEmptyLabel)
            other = std::make_unique<HoldingThread>(lock, c.holder == Holder::OtherThreadOuterHoldEmptyLabel);
        if (c.holder == Holder::ThisThreadLabelSet) {
            ASSERT_TRUE(lock.Lock("Outer"));
        }
        // IsLocked goes by the label, not by the take, so the outer hold with an empty label
        // counts as not locked here although the try below is refused.
        EXPECT_EQ(lock.IsLocked(), c.holder != Holder::None && c.holder != Holder::OtherThreadOuterHoldEmptyLabel);

        auto start = Clock::now();
        bool taken = lock.Lock("Try", false);
        auto took = Clock::now() - start;
        EXPECT_EQ(taken, c.expected);
        // Far below the 2000 ms after which HoldingThread lets go, so a try that waited for the
        // holder is noticed.
        EXPECT_LT(took, milliseconds(50));
        if (taken) {
            EXPECT_TRUE(lock.IsLocked());
            // Thread 0 is what the report shows with owner tracking off; this test relies on the
            // others having restored it.
            EXPECT_EQ(LinesOf(Report(), "TryLockCase"), std::vector<std::string>{"TryLockCase  -->  Try,  Thread = 0"});
            lock.Unlock();
        }
        if (c.holder == Holder::ThisThreadLabelSet)
            lock.Unlock();
        // Joins the helper thread, so its last Unlock is done before the lock is expected to be
        // free.
        other.reset();
        EXPECT_FALSE(lock.IsLocked());
    }
}

// The report names the innermost label only, and after the inner Unlock it shows no holder at all.
// Exclusion is therefore tested with a second thread and not through the report.
TEST(NamedLock, NestedHoldsKeepOtherThreadsOutUntilTheOuterUnlock)
{
    NamedLock lock("Nesting");
    ASSERT_TRUE(lock.Lock("Outer"));
    ASSERT_TRUE(lock.Lock("Inner"));
    EXPECT_EQ(LinesOf(Report(), "Nesting"), std::vector<std::string>{"Nesting  -->  Inner,  Thread = 0"});
    lock.Unlock();
    // The inner Unlock clears the label although the outer hold remains.
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_TRUE(LinesOf(Report(), "Nesting").empty());

    std::atomic<bool> entered{false};
    std::thread other([&] {
        lock.Lock("Other");
        entered = true;
        lock.Unlock();
    });
    // Gives the other thread time to get in wrongly. A slow start can't make the test fail,
    // because entered is then still false.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_FALSE(entered.load());
    lock.Unlock();
    other.join();
    EXPECT_TRUE(entered.load());
    EXPECT_FALSE(lock.IsLocked());
}

TEST(NamedLock, NamesAndLabelsAreCutTo39Characters)
{
    TrackingScope tracking(true);
    // 13 + 32 = 45 characters, so the cut leaves the prefix and 26 times n. The two labels below,
    // with 46 and 47 characters, are cut at 39 in the same way.
    const std::string longName = "LongLockName_" + std::string(32, 'n');  // 45 characters
    const std::string longLabel = "LongHolderLabel_" + std::string(30, 'h');
    const std::string longWait = "LongWaitingLabel_" + std::string(30, 'w');
    NamedLock named(longName.c_str());
    EXPECT_EQ(std::string(named.GetName()), longName.substr(0, 39));
    NamedLock later;
    EXPECT_STREQ(later.GetName(), "");
    later.SetName(longName.c_str());
    EXPECT_EQ(std::string(later.GetName()), longName.substr(0, 39));
    // A shorter name after a longer one must leave no tail of the old name.
    later.SetName("Short");
    EXPECT_STREQ(later.GetName(), "Short");

    ASSERT_TRUE(named.Lock(longLabel.c_str()));
    std::atomic<uint32_t> waiterId{0};
    std::thread waiter([&] {
        waiterId = GetCurrentThreadIdValue();
        named.Lock(longWait.c_str());
        named.Unlock();
    });
    // Two lines mean holder and waiter, so the other thread is now waiting in Lock. It stored its
    // id before that call, which makes waiterId valid below.
    ASSERT_TRUE(WaitUntil([&] { return LinesOf(Report(), longName.substr(0, 39)).size() == 2; }));
    std::string me = Hex(GetCurrentThreadIdValue());
    EXPECT_EQ(LinesOf(Report(), longName.substr(0, 39)),
              (std::vector<std::string>{
                  longName.substr(0, 39) + "  -->  " + longLabel.substr(0, 39) + ",  Thread = " + me,
                  "  >> Waiting ID = " + longWait.substr(0, 39) + ", Locking ID = " + longLabel.substr(0, 39) +
                      ", Waiting thread = " + Hex(waiterId) + ", Locking thread = " + me,
              }));
    named.Unlock();
    waiter.join();
}

TEST(NamedLockReport, TitleAloneWhenNoLockIsHeldOrWaitedFor)
{
    // A lock that was used and released must leave no line. The whole report is compared, so no
    // other lock of the program may be held at this moment.
    NamedLock idle("IdleLock");
    ASSERT_TRUE(idle.Lock("Briefly"));
    idle.Unlock();
    EXPECT_EQ(Report(), " ---  Locked Threads  ---\n");
}

TEST(NamedLockReport, TrackingOffShowsThreadZeroAndNoWaiters)
{
    TrackingScope tracking(false);
    NamedLock held("HeldUntracked");
    NamedLock idleLock("FreeUntracked");
    ASSERT_TRUE(held.Lock("Holder"));
    // Without tracking the report can't show that the thread waits. The flag only tells that it is
    // about to call Lock, hence the short sleep after it.
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        waiting = true;
        held.Lock("Waiter");
        held.Unlock();
    });
    ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));
    std::this_thread::sleep_for(milliseconds(50));  // let it block in Lock
    std::string report = Report();
    EXPECT_EQ(LinesOf(report, "HeldUntracked"), std::vector<std::string>{"HeldUntracked  -->  Holder,  Thread = 0"});
    EXPECT_EQ(report.find("FreeUntracked"), std::string::npos);
    EXPECT_EQ(report.find("  >> "), std::string::npos);
    held.Unlock();
    waiter.join();
}

TEST(NamedLockReport, TrackingOnListsWaitersInTheOrderTheyBeganToWait)
{
    TrackingScope tracking(true);
    NamedLock lock("WaitedFor");
    NamedLock idleLock("NotWaitedFor");
    ASSERT_TRUE(lock.Lock("Holder"));
    std::atomic<uint32_t> firstId{0}, secondId{0};
    // Starts a thread that stores its id and then waits for the lock. The id and the lock are
    // captured by reference and must outlive the thread.
    auto waitFor = [&lock](const char* label, std::atomic<uint32_t>& id) {
        return std::thread([&lock, label, &id] {
            id = GetCurrentThreadIdValue();
            lock.Lock(label);
            lock.Unlock();
        });
    };
    std::thread first = waitFor("FirstWaiter", firstId);
    // The second thread starts only after the first is listed as waiting, which fixes the order
    // the report has to show.
    ASSERT_TRUE(WaitUntil([&] { return LinesOf(Report(), "WaitedFor").size() == 2; }));
    std::thread second = waitFor("SecondWaiter", secondId);
    ASSERT_TRUE(WaitUntil([&] { return LinesOf(Report(), "WaitedFor").size() == 3; }));

    std::string me = Hex(GetCurrentThreadIdValue());
    std::string report = Report();
    EXPECT_EQ(LinesOf(report, "WaitedFor"),
              (std::vector<std::string>{
                  "WaitedFor  -->  Holder,  Thread = " + me,
                  "  >> Waiting ID = FirstWaiter, Locking ID = Holder, Waiting thread = " + Hex(firstId) +
                      ", Locking thread = " + me,
                  "  >> Waiting ID = SecondWaiter, Locking ID = Holder, Waiting thread = " + Hex(secondId) +
                      ", Locking thread = " + me,
              }));
    EXPECT_EQ(report.find("NotWaitedFor"), std::string::npos);

    lock.Unlock();
    first.join();
    second.join();
    EXPECT_TRUE(LinesOf(Report(), "WaitedFor").empty());

    // Pooled records are released at shutdown; waiting works again afterwards.
    FreeLockWaiters();
    ASSERT_TRUE(lock.Lock("Again"));
    // Reuses firstId, which is free again since the first thread has been joined.
    std::thread third = waitFor("ThirdWaiter", firstId);
    ASSERT_TRUE(WaitUntil([&] { return LinesOf(Report(), "WaitedFor").size() == 2; }));
    lock.Unlock();
    third.join();
    FreeLockWaiters();
}

TEST(NamedLockReport, WriteLockReportWritesTheReportAndALineFeed)
{
    std::string folder = ::testing::TempDir() + "vantle-locks-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    std::string path = folder + "/Locks.txt";
    NamedLock lock("WrittenLock");
    ASSERT_TRUE(lock.Lock("Writer"));
    EXPECT_TRUE(WriteLockReport(path.c_str()));
    // Taken while the lock is still held, so it contains the same holder line as the file.
    std::string expected = Report() + "\n";
    lock.Unlock();
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), expected);
    // Makes sure that the comparison was not between two reports without a holder.
    EXPECT_NE(expected.find("WrittenLock  -->  Writer,  Thread = "), std::string::npos);

    std::string missing = folder + "/no-such-folder/Locks.txt";
    // The folder doesn't exist, so the call answers false and leaves no file behind.
    EXPECT_FALSE(WriteLockReport(missing.c_str()));
    EXPECT_NE(access(missing.c_str(), F_OK), 0);
    // The file goes first, since rmdir removes only an empty folder.
    std::remove(path.c_str());
    rmdir(folder.c_str());
}

}  // namespace
