// The row animation thread: each cycle repaints only the animated rectangles
// of rows on screen; the phases step; finished combine entries are freed after
// their linger; and the thread ends cleanly when its owner goes while it
// waits for the request lock, or is left alive when the join misses its
// deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/ManualEvent.h"
#include "core/ProgramFlags.h"
#include "download/Multipart.h"
#include "msglist/RlvBlink.h"
#include "msglist/RowStatus.h"
#include "msglist/tests/EngineTestTools.h"
#include "requests/RequestLock.h"

namespace {

using list_test::WaitFor;

// Group identities of the combine registry; never read.
IgBase* const kShown = reinterpret_cast<IgBase*>(0x100);
IgBase* const kOther = reinterpret_cast<IgBase*>(0x200);

// A list of rows 0..n-1 showing records 1..n, rows [top, top + visible) on
// screen; every row's message is being downloaded by a (faked) session.
class FakeList : public RowAnimationHost
{
public:
    FakeList(int rows, int top, int visible) : icons(rows, 0), status(rows, 0x2), m_top(top), m_visible(visible) {}

    bool IsListReady() override { return ready.load(); }
    IgBase* GetShownGroup() override { return kShown; }
    bool IsDispatchPaused() override { return false; }
    void CollectDownloadingRecords(std::vector<int32_t>& records) override
    {
        for (int32_t record : downloading)
            records.push_back(record);
    }
    int FindRowOfRecord(int32_t record) override
    {
        return record >= 1 && record <= static_cast<int32_t>(icons.size()) ? record - 1 : -1;
    }
    bool GetRowState(int row, uint32_t* s, bool* available, uint8_t* icon) override
    {
        *s = status[row];
        *available = (status[row] & kStatusUnavailable) == 0;
        *icon = icons[row];
        return true;
    }
    void SetFirstIcon(int row, uint8_t icon) override { icons[row] = icon; }
    void RestoreRowIcons(int row) override
    {
        icons[row] = FirstIconOf(status[row]);
        ++restored;
    }
    bool IsRowOnScreen(int row) override { return row >= m_top && row < m_top + m_visible; }
    void RequestRepaint(const std::vector<AnimatedRect>& rects) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        for (const AnimatedRect& rect : rects) {
            if (!IsRowOnScreen(rect.row))
                ++offScreenRects;
        }
        lastRequest = rects;
        ++requests;
        if (blockRepaint.load())
            repaintRelease.Wait(false, 0);
    }
    double Now() override { return now; }

    std::vector<uint8_t> icons;
    std::vector<uint32_t> status;
    std::vector<int32_t> downloading;
    std::atomic<bool> ready{true};
    std::atomic<int> requests{0};
    int offScreenRects = 0;
    int restored = 0;
    std::vector<AnimatedRect> lastRequest;
    double now = 0;
    std::atomic<bool> blockRepaint{false};
    ManualEvent repaintRelease;

private:
    int m_top;
    int m_visible;
    std::mutex m_mutex;
};

class RlvBlinkTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        SweepCombines(-1e18);
        ClearMrbFlags(kMrbReserveRowAnimation | kMrbReserveWindow);
    }
    // One cycle as the thread runs it.
    static void Step(RlvBlink& blink)
    {
        LockMrb("test cycle");
        blink.RunCycleLocked();
        UnlockMrb();
    }
};

TEST_F(RlvBlinkTest, EachCycleRepaintsOnlyTheAnimatedRectanglesOfRowsOnScreen)
{
    FakeList list(1000, 100, 40);
    for (int32_t record = 1; record <= 1000; ++record)
        list.downloading.push_back(record);
    list.status[120] = 0x12;  // unavailable: not animated
    list.icons[130] = 2;      // a downloaded icon: not animated

    RlvBlink blink(list);
    Step(blink);
    EXPECT_EQ(blink.GetDownloadPhase(), 10);
    ASSERT_EQ(list.requests.load(), 1);
    EXPECT_EQ(list.lastRequest.size(), 38u);
    EXPECT_EQ(blink.GetRepaintRects(), 38);
    for (const AnimatedRect& rect : list.lastRequest) {
        EXPECT_EQ(rect.width, 7);
        EXPECT_EQ(rect.height, 9);
    }
    EXPECT_EQ(list.icons[0], 10) << "rows off screen change their icon byte without a repaint";
    EXPECT_EQ(list.icons[120], 0);
    EXPECT_EQ(list.icons[130], 2);

    // The thread itself: every cycle one request of the same 38 rectangles.
    ASSERT_TRUE(blink.Start());
    ASSERT_TRUE(WaitFor([&] { return list.requests.load() >= 4; }));
    ASSERT_TRUE(blink.Stop());
    EXPECT_EQ(list.offScreenRects, 0);
    EXPECT_EQ(blink.GetRepaintRects(), 38 * blink.GetRepaintRequests());
    EXPECT_EQ(blink.GetRepaintRequests(), list.requests.load());
    for (int row = 0; row < 1000; ++row) {
        if (row == 120 || row == 130)
            continue;
        ASSERT_GE(list.icons[row], kDownloadPhaseFirst);
        ASSERT_LE(list.icons[row], kDownloadPhaseLast);
    }
}

TEST_F(RlvBlinkTest, PhasesWrapAndNothingAnimatedAsksNoRepaint)
{
    FakeList list(10, 0, 10);
    RlvBlink blink(list);
    for (int i = 0; i < 12; ++i)
        Step(blink);
    EXPECT_EQ(blink.GetDownloadPhase(), 9);
    EXPECT_EQ(blink.GetCombinePhase(), kCombinePhaseFirst) << "nothing combined";
    EXPECT_EQ(list.requests.load(), 0);
}

TEST_F(RlvBlinkTest, CombineEntriesAnimateAndAreFreedAfterTheirLinger)
{
    FakeList list(10, 0, 5);
    RlvBlink blink(list);
    // Rows 1 (on screen, combining), 2 (ended 3 s ago), 3 (ended 3 s ago,
    // queued), 7 (off screen, combining); another group's ended and running
    // entries; an entry of the shown group without a row.
    BeginCombine(kShown, 2, true);
    BeginCombine(kShown, 3, true);
    BeginCombine(kShown, 4, true);
    BeginCombine(kShown, 8, true);
    BeginCombine(kOther, 2, true);
    BeginCombine(kOther, 3, true);
    BeginCombine(kShown, 500, true);
    EndCombine(kShown, 3, true);
    EndCombine(kShown, 4, true);
    EndCombine(kOther, 2, true);
    EndCombine(kShown, 500, true);
    list.status[3] = 0x22;
    list.now = GetCombineClock() + 3;

    Step(blink);
    EXPECT_EQ(blink.GetCombinePhase(), 24);
    EXPECT_EQ(list.icons[1], 24);
    EXPECT_EQ(list.icons[2], FirstIconOf(0x2)) << "restored from its status";
    EXPECT_EQ(list.icons[3], 24) << "a queued row keeps 12.5 s";
    EXPECT_EQ(list.icons[7], 24);
    EXPECT_EQ(list.restored, 1);
    ASSERT_EQ(list.lastRequest.size(), 2u);
    EXPECT_EQ(list.lastRequest[0].width, 11);
    EXPECT_TRUE(IsCombining(kShown, 2));
    EXPECT_FALSE(IsCombining(kShown, 3));
    EXPECT_TRUE(IsCombining(kShown, 4));
    EXPECT_FALSE(IsCombining(kOther, 2));
    EXPECT_TRUE(IsCombining(kOther, 3));
    EXPECT_FALSE(IsCombining(kShown, 500));

    // First round: one step a cycle up to 28, then 24 and every second cycle.
    for (int i = 0; i < 4; ++i)
        Step(blink);
    EXPECT_EQ(blink.GetCombinePhase(), 28);
    Step(blink);
    EXPECT_EQ(blink.GetCombinePhase(), 24);
    const int before = blink.GetCombinePhase();
    Step(blink);
    Step(blink);
    EXPECT_EQ(blink.GetCombinePhase(), before + 1);

    list.now = GetCombineClock() + 13;
    Step(blink);
    EXPECT_FALSE(IsCombining(kShown, 4));
}

TEST_F(RlvBlinkTest, DestroyedWhileWaitingForTheRequestLock)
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
    {
        auto list = std::make_unique<FakeList>(10, 0, 10);
        list->downloading.push_back(1);
        auto blink = std::make_unique<RlvBlink>(*list);
        ASSERT_TRUE(blink->Start());
        // Refused once, the thread has reserved the next grant and waits.
        ASSERT_TRUE(WaitFor([] { return (GetMrbFlags() & kMrbReserveRowAnimation) != 0; }));
        blink.reset();
        list.reset();
    }
    release.Set();
    worker.join();
}

TEST_F(RlvBlinkTest, MissedDeadlineLeavesTheThreadItsState)
{
    FakeList list(10, 0, 10);
    list.downloading.push_back(1);
    list.blockRepaint = true;
    auto blink = std::make_unique<RlvBlink>(list);
    ASSERT_TRUE(blink->Start());
    ASSERT_TRUE(WaitFor([&] { return list.requests.load() >= 1; }));
    EXPECT_FALSE(blink->Stop(20)) << "the thread is inside a repaint request";
    blink.reset();  // the owner gives up on it; the thread keeps its own state
    list.repaintRelease.Set();
    // The host stays alive until the thread has let go of the request lock;
    // after that it touches only its own state.
    ASSERT_TRUE(WaitFor([] {
        if (!TryLockMrb("test", 0))
            return false;
        UnlockMrb();
        return true;
    }));
}

TEST_F(RlvBlinkTest, EndsWhenTheProgramStops)
{
    FakeList list(10, 0, 10);
    list.ready = false;  // idle: looks again every 100 ms
    RlvBlink blink(list);
    ASSERT_TRUE(blink.Start());
    g_Stopping.store(true);
    const bool ended = WaitFor([&] { return !blink.IsRunning(); });
    g_Stopping.store(false);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(blink.Stop());
}

}  // namespace
