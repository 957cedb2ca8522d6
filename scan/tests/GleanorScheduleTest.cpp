// When the scanner works: the hour rule, the idle cycle's texts and idle
// times on a manual clock, and the scan's question between articles.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "interest/MessageProcessing.h"
#include "scan/Gleanor.h"
#include "scan/tests/GleanorFixture.h"
#include "storage/Message.h"
#include "transfer/MsgList.h"

namespace gleanor_test {
namespace {

TEST(GleanorHour, AFractionBelowTheHourCountsAsThatHour)
{
    // The border lies between 0.5 and 0.4 seconds before the hour: 09:59:59.5 is still hour 9,
    // 09:59:59.6 is already hour 10. Just before midnight the result wraps to 0 and does not reach
    // 24.
    const struct
    {
        double at;
        int hour;
    } cases[] = {
        {kDay, 0},
        {kDay + Hours(10) - 0.5, 9},
        {kDay + Hours(10) - 0.4, 10},
        {kDay + Hours(11) - 0.3, 11},
        {kDay + Hours(24) - 0.3, 0},
        {kDay + Hours(23) + 1800, 23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at - kDay);
        EXPECT_EQ(GleanorHourOf(c.at), c.hour);
    }
}

using Idle = GleanorIdle;

// The settings and world of one idle cycle, then what the cycle must leave behind. The rows are
// filled by position, so a field inserted in the middle would shift their values. The defaults
// stand for a cycle that stays idle.
struct IdleRow
{
    const char* name;
    int mode;
    int onlyWhenCommanded;  // setting 17
    std::vector<int> hours;
    double at;  // seconds after midnight
    bool paused = false;
    bool shortOfDisk = false;
    bool stopping = false;
    Idle result = Idle::Again;
    const char* action = "";
    // Minutes to the next scheduled hour. The stopped rows expect -1; rows whose branch does not
    // set it, such as the paused one, keep the 0 of a new cycle.
    int idleMinutes = 0;
    // 1 where the schedule starts the scan. The "run" row in mode 1 also ends in Idle::Scan, but
    // posts no start here.
    int startRuns = 0;
    bool suspend = false;
};

class GleanorIdleCycleTest : public GleanorFixture
{};

TEST_F(GleanorIdleCycleTest, TheFirstMatchingLineDecides)
{
    // The wait is counted from hour to hour, without the minutes: at 23:01 with hours 22 and 2 it
    // is (2 + 24 - 23) * 60 = 180, and at 11:00 for hour 10 it is 23 * 60. At 09:59:59.5 the hour
    // is still 9, which gives 60 although half a second remains. With 0.3 seconds left the coming
    // hour already counts, so those rows scan.
    const IdleRow rows[] = {
        {"half a second before the hour",
         2,
         0,
         {10},
         Hours(10) - 0.5,
         false,
         false,
         false,
         Idle::Again,
         "Sleeping until 10:00",
         60,
         0,
         true},
        {"three tenths before the hour", 2, 0, {10}, Hours(10) - 0.3, false, false, false, Idle::Scan, "", 0, 1},
        {"the hour after the schedule",
         2,
         0,
         {10},
         Hours(11),
         false,
         false,
         false,
         Idle::Again,
         "Sleeping until 10:00",
         23 * 60,
         0,
         true},
        {"schedule ignored when only commanded",
         2,
         1,
         {10},
         Hours(10) + 60,
         false,
         false,
         false,
         Idle::Again,
         "Waiting for you to click Run",
         0},
        {"next hour after midnight",
         2,
         0,
         {22, 2},
         Hours(23) + 60,
         false,
         false,
         false,
         Idle::Again,
         "Sleeping until 2:00",
         3 * 60,
         0,
         true},
        {"10:59:59.7 is hour 11", 2, 0, {11}, Hours(11) - 0.3, false, false, false, Idle::Scan, "", 0, 1},
        {"mode 2 without hours",
         2,
         0,
         {},
         Hours(10),
         false,
         false,
         false,
         Idle::Again,
         "Waiting for you to click Run",
         0},
        {"stopped, no schedule",
         0,
         1,
         {10},
         Hours(10),
         false,
         false,
         false,
         Idle::Again,
         "Waiting for you to click Run",
         -1},
        {"stopped with a schedule",
         0,
         0,
         {10},
         Hours(10),
         false,
         false,
         false,
         Idle::Again,
         "Waiting for you to click Run or Schedule",
         -1},
        {"paused", 1, 0, {}, Hours(10), true, false, false, Idle::Again, "Downloads have been paused", 0},
        {"short of disk",
         1,
         0,
         {},
         Hours(10),
         false,
         true,
         false,
         Idle::Again,
         "Suspended due to low free disk space",
         0},
        {"shutting down", 1, 0, {}, Hours(10), false, false, true, Idle::Stop, "Shutting down", 0},
        {"run", 1, 0, {}, Hours(10), false, false, false, Idle::Scan, "", 0},
    };
    for (const IdleRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Assigning a new value resets the fields and counters of the same object, so the pointer
        // given to InstallGleanorSeam stays valid.
        m_world = FakeWorld();
        g_StatusInfo.SetActionText("");
        cfg.gleanorOnlyWhenCommanded = row.onlyWhenCommanded;
        Schedule({});
        for (int h : row.hours)
            cfg.scheduledHours.Set(h, true);
        SetGleanorMode(row.mode);
        g_now.store(kDay + row.at);
        m_world.paused = row.paused;
        m_world.shortOfDisk = row.shortOfDisk;
        m_world.stopping = row.stopping;
        // A new cycle for each row, as idleMinutes would otherwise carry over from the row before.
        GleanorCycle cycle;
        EXPECT_EQ(GleanorIdleCycle(cycle), row.result);
        EXPECT_EQ(Action(), row.action);
        EXPECT_EQ(cycle.idleMinutes, row.idleMinutes);
        EXPECT_EQ(m_world.startRuns, row.startRuns);
        EXPECT_EQ(m_world.suspendEnabled, row.suspend);
        if (row.result == Idle::Again) {
            // A cycle that stays idle ends its run and sleeps one 200 ms step.
            EXPECT_EQ(m_world.sleptMs, 200);
            EXPECT_EQ(m_world.stopRuns, 1);
        } else {
            EXPECT_EQ(m_world.sleptMs, 0);
        }
    }
}

TEST_F(GleanorIdleCycleTest, SingleSteppingAcrossTheScheduledHourStartsThePass)
{
    Schedule({10});
    SetGleanorMode(2);
    g_now.store(kDay + Hours(10) - 1.1);
    GleanorCycle cycle;
    int cycles = 0;
    // The test does not move the clock in this loop. Each idle cycle's 200 ms sleep does, as
    // FakeWorld turns it into 0.2 seconds.
    while (GleanorIdleCycle(cycle) == Idle::Again) {
        // Bounds the loop: cycles that did not sleep would leave the clock standing and repeat for
        // ever.
        ASSERT_LT(++cycles, 10);
        EXPECT_EQ(Action(), "Sleeping until 10:00");
        EXPECT_EQ(cycle.idleMinutes, 60);
    }
    // 09:59:58.9, 59.1, 59.3 and 59.5 idle; 09:59:59.7 counts as hour 10.
    EXPECT_EQ(cycles, 4);
    EXPECT_EQ(m_world.startRuns, 1);
}

TEST_F(GleanorIdleCycleTest, IdleTimeKeepsItsValueUntilARowSetsIt)
{
    Schedule({10});
    SetGleanorMode(2);
    g_now.store(kDay + Hours(8));
    GleanorCycle cycle;
    EXPECT_EQ(GleanorIdleCycle(cycle), Idle::Again);
    EXPECT_EQ(cycle.idleMinutes, 120);
    // Hour 8 to hour 10 gave 120. The same cycle object goes round again, and the paused branch
    // does not touch idleMinutes, so the 120 stays.
    m_world.paused = true;
    EXPECT_EQ(GleanorIdleCycle(cycle), Idle::Again);
    EXPECT_EQ(Action(), "Downloads have been paused");
    EXPECT_EQ(cycle.idleMinutes, 120);
}

TEST_F(GleanorIdleCycleTest, AServerWithoutAddressWaitsWithoutEndingTheRun)
{
    m_server->address[0] = '\0';
    SetGleanorMode(1);
    GleanorCycle cycle;
    EXPECT_EQ(GleanorIdleCycle(cycle), Idle::Again);
    EXPECT_EQ(Action(), "Waiting for news server to be configured");
    EXPECT_EQ(m_world.sleptMs, 200);
    // This wait sleeps the same 200 ms as the idle rows of the table above, but posts no stop
    // where those post one.
    EXPECT_EQ(m_world.stopRuns, 0);
}

TEST_F(GleanorIdleCycleTest, MultiServerScanningWithoutScanPriorityFindsNoNewsgroup)
{
    cfg.multiServerScan = 1;
    // Priority 0 takes the only server out of multi-server scanning. The idle cycle still answers
    // Scan; it is the due check that finds nothing to scan, says so and sleeps 2 seconds.
    m_server->scanPriority = 0;
    SetGleanorMode(1);
    GleanorCycle cycle;
    ASSERT_EQ(GleanorIdleCycle(cycle), Idle::Scan);
    GleanorDueCheck(cycle);
    EXPECT_EQ(Action(), "Note: No newsgroups are specified");
    EXPECT_EQ(m_world.sleptMs, 2000);
    EXPECT_FALSE(IsGleanorScanning());
}

TEST_F(GleanorIdleCycleTest, LastScanTextShowsWhileWaiting)
{
    SetLastScanText("Scanned alt.test: 12 messages");
    char text[kGleanorScanTextSize];
    GetLastScanText(text, sizeof text);
    EXPECT_STREQ(text, "Scanned alt.test: 12 messages");
    // Choosing Run empties it.
    SetGleanorMode(1);
    GetLastScanText(text, sizeof text);
    EXPECT_STREQ(text, "");
}

TEST_F(GleanorIdleCycleTest, StoppingARunAnnouncesTheSuspend)
{
    SetGleanorMode(1);
    g_StatusInfo.SetActionText("");
    SetGleanorMode(0);
    EXPECT_EQ(Action(), "Will suspend after completing this message");
    EXPECT_EQ(GetGleanorMode(), 0);
}

int g_refreshResets = 0;

TEST_F(GleanorIdleCycleTest, AModeChangeResetsTheShownGroupsRefresh)
{
    g_refreshResets = 0;
    InstallShownGroupRefreshReset([] { ++g_refreshResets; });
    // The resets are running totals. A change counts once and a repeated mode not at all: 0 to 1
    // gives 1, 1 again stays at 1, 2 gives 2, 0 gives 3 and 0 again stays at 3.
    const struct
    {
        int mode;
        int resets;
    } steps[] = {{1, 1}, {1, 1}, {2, 2}, {0, 3}, {0, 3}};
    for (const auto& step : steps) {
        SetGleanorMode(step.mode);
        EXPECT_EQ(g_refreshResets, step.resets) << "mode " << step.mode;
    }
    InstallShownGroupRefreshReset(nullptr);
}

TEST_F(GleanorIdleCycleTest, ClickingRunWhileRunningMakesEveryNewsgroupDue)
{
    // Scanned one minute ago against an interval of 60 minutes, so not due. Going from stopped to
    // Run leaves that as it is; choosing Run again while running lifts the age to 60 or more.
    m_server->SetGroupHeaderDate(1, g_now.load() - 60);
    SetGleanorMode(1);
    EXPECT_LT(MinutesSinceGroupDate(m_server, 1), 60);
    SetGleanorMode(1);
    EXPECT_GE(MinutesSinceGroupDate(m_server, 1), 60);
}

// A click on Run during a newsgroup's scan: the scan's end records when it
// began, and the newsgroup stays due for the pass the click asked for. A scan
// that began after the click records its date as usual.
TEST_F(GleanorIdleCycleTest, RunClickedDuringANewsgroupScanIsNotSwallowedByItsEnd)
{
    SetGleanorMode(1);
    const double scanStart = g_now.load() - 5;
    SetGleanorMode(1);  // the click, while newsgroup 1 is being scanned
    m_server->SetGroupHeaderDate(1, scanStart);
    // The date just recorded would by itself make the newsgroup look freshly scanned and lose the
    // click. The call therefore follows it and is given the scan's start, 5 seconds before the
    // click, to make the newsgroup due again.
    KeepForcedRunDue(m_server, 1, scanStart);
    EXPECT_GE(MinutesSinceGroupDate(m_server, 1), 60);

    // One second after the click, so this scan already answers it and its recorded date stands.
    const double later = g_now.load() + 1;
    m_server->SetGroupHeaderDate(1, later);
    KeepForcedRunDue(m_server, 1, later);
    EXPECT_LT(MinutesSinceGroupDate(m_server, 1), 60);
}

TEST_F(GleanorIdleCycleTest, MinimumFreeSpaceStopsTheScanner)
{
    SetGleanorMode(1);
    EXPECT_TRUE(MayGleanorRun());
    cfg.reserveSystemDisk = 5e9;
    // Equal is not enough: the free space has to exceed the reserve, so 5e9 against 5e9 refuses
    // and 5e9 + 1 allows.
    m_world.freeSpace = 5e9;
    EXPECT_FALSE(MayGleanorRun());
    m_world.freeSpace = 5e9 + 1;
    EXPECT_TRUE(MayGleanorRun());
}

TEST_F(GleanorIdleCycleTest, ConnectionCountNeverGoesBelowZero)
{
    // The count is global, so the test starts it from a known 0. One connection is added and two
    // are taken away; the second removal stops at 0 instead of giving -1.
    GleanorState.openConnections.store(0);
    AddGleanorConnections(1);
    AddGleanorConnections(-1);
    AddGleanorConnections(-1);
    EXPECT_EQ(GleanorState.openConnections.load(), 0);
}

// ---- The scan's question between articles ------------------------------------------------------

class GleanorMayScanContinue : public GleanorFixture
{
protected:
    void SetUp() override
    {
        GleanorFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Newsgroup 1 alone is in the scanned set, so the row that asks about newsgroup 2 is
        // refused for that reason.
        Bitvec bits(64);
        bits.Set(1);
        ScannedNewsgroups.Publish(std::move(bits));
    }
    void TearDown() override
    {
        // The set is global and would outlive this test, so an empty one takes its place.
        ScannedNewsgroups.Publish(Bitvec());
        GleanorFixture::TearDown();
    }
};

TEST_F(GleanorMayScanContinue, ScheduleFlagsAndRequests)
{
    const struct
    {
        const char* name;
        int mode;
        double at;
        int newsgroup;
        bool paused;
        bool shortOfDisk;
        bool stopping;
        int scanState;
        bool connectFailed;
        bool expected;
        // Pausing and lack of disk space leave a text; the other refusals are silent.
        const char* action;
    } rows[] = {
        {"in the scheduled hour", 2, Hours(10) + 1800, 1, false, false, false, 0, false, true, ""},
        {"the hour has ended", 2, Hours(11), 1, false, false, false, 0, false, false, ""},
        {"run at any hour", 1, Hours(3), 1, false, false, false, 0, false, true, ""},
        {"stopped", 0, Hours(10), 1, false, false, false, 0, false, false, ""},
        {"paused", 1, Hours(10), 1, true, false, false, 0, false, false, "Downloads have been paused"},
        {"short of disk", 1, Hours(10), 1, false, true, false, 0, false, false, "Suspended due to low free disk space"},
        {"shutting down", 1, Hours(10), 1, false, false, true, 0, false, false, ""},
        {"skip group", 1, Hours(10), 1, false, false, false, 1, false, false, ""},
        {"skip server", 1, Hours(10), 1, false, false, false, 0, true, false, ""},
        {"newsgroup left the scanned set", 1, Hours(10), 2, false, false, false, 0, false, false, ""},
    };
    Schedule({10});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetGleanorMode(row.mode);
        // This comes after SetGleanorMode because going from 1 to 0 writes a text about
        // suspending, and the "stopped" row, which follows a row in mode 1, expects none.
        g_StatusInfo.SetActionText("");
        g_now.store(kDay + row.at);
        m_world.paused = row.paused;
        m_world.shortOfDisk = row.shortOfDisk;
        m_world.stopping = row.stopping;
        m_server->SetScanState(row.scanState);
        m_server->SetConnectFailed(row.connectFailed);
        EXPECT_EQ(MayScanContinue(m_server, row.newsgroup, nullptr), row.expected);
        EXPECT_EQ(Action(), row.action);
        m_server->SetScanState(0);
        m_server->SetConnectFailed(false);
    }
}

// ---- The newsgroup pick and the due check ---------------------------------------------------------

class GleanorPick : public GleanorFixture
{
protected:
    void TearDown() override
    {
        // The inserted groups are held outside the fixture, so they are deleted here, before the
        // base teardown.
        igDeleteAll();
        GleanorFixture::TearDown();
    }

    // A listed, enabled interest group scanning newsgroups on all servers or on mask.
    static igclass* Group(std::initializer_list<int> newsgroups, uint32_t mask = 0)
    {
        auto group = std::make_unique<igclass>(0);
        group->kind = kIgInterest;
        group->enabled = 1;
        // Mask 0 stands for all servers. Otherwise bit n admits the server with id n, so 1u << 1
        // means server 1 alone.
        group->allServers = mask == 0 ? 1 : 0;
        group->serverMask = mask;
        group->newsgroupSet = Bitvec(64);
        for (int n : newsgroups)
            group->newsgroupSet.Set(n);
        return igInsert(std::move(group));
    }

    // The newsgroup was last scanned minutes ago on server.
    static void ScannedAgo(sib* server, int newsgroup, int minutes)
    {
        server->SetGroupHeaderDate(newsgroup, g_now.load() - minutes * 60.0);
    }
};

TEST_F(GleanorPick, TheMostOverdueNewsgroupWinsAndTheFirstFoundTakesATie)
{
    sib* second = AddServer(1);
    std::snprintf(second->address, kSibTextSize, "%s", "news2.example.com");
    // Both servers get a priority, since 0 would leave them out of the multi-server rows.
    second->scanPriority = 10;
    m_server->scanPriority = 10;
    Group({1, 2});
    // Without multi-server scanning the ages on server 1 do not count, so 90 on server 0 wins over
    // 500. With it, 120 on server 1 beats 30 and 90 on server 0. On a tie the first found stays,
    // newsgroup 1 before 2 and server 0 before 1, so a later one has to be strictly older to win.
    const struct
    {
        const char* name;
        int multi;
        int ages[2][2];  // [server][newsgroup 1, 2] in minutes
        int age;
        int newsgroup;
        int server;
    } cases[] = {
        {"older newsgroup", 0, {{30, 90}, {500, 500}}, 90, 2, 0},
        {"a tie goes to the first found", 0, {{70, 70}, {500, 500}}, 70, 1, 0},
        {"multi-server: the older server", 1, {{30, 90}, {120, 10}}, 120, 1, 1},
        {"multi-server tie: lower server id", 1, {{120, 10}, {120, 10}}, 120, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cfg.multiServerScan = c.multi;
        for (int s = 0; s < 2; ++s)
            for (int n = 0; n < 2; ++n)
                ScannedAgo(FindSib(s), n + 1, c.ages[s][n]);
        NgEntry* entry = nullptr;
        sib* on = nullptr;
        EXPECT_EQ(PickNextNewsgroup(&entry, nullptr, &on), c.age);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->index, c.newsgroup);
        EXPECT_EQ(on->id, c.server);
    }
}

TEST_F(GleanorPick, AServerMaskLimitsTheGroupsServers)
{
    sib* second = AddServer(1);
    std::snprintf(second->address, kSibTextSize, "%s", "news2.example.com");
    Group({1}, 1u << 1);
    // The far older date is on the server that the mask leaves out, so asking for that server
    // gives 0 and leaves entry null.
    ScannedAgo(m_server, 1, 500);
    ScannedAgo(second, 1, 100);
    NgEntry* entry = nullptr;
    EXPECT_EQ(PickNextNewsgroup(&entry, m_server), 0);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(PickNextNewsgroup(&entry, second), 100);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->index, 1);
}

// -1 means that the hook was not called, which an idle time of 0 could not show.
std::atomic<int> g_frameTaskIdle{-1};

TEST_F(GleanorPick, NothingDueShowsHowLongTheScannerSleeps)
{
    g_frameTaskIdle = -1;
    InstallFrameTaskDisconnect([](int idleSeconds) { g_frameTaskIdle = idleSeconds; });
    Group({1});
    // 45 of the 60 minutes have passed, so 15 remain for the text; the hook is given the same span
    // in seconds, 900.
    ScannedAgo(m_server, 1, 45);
    SetGleanorMode(1);
    SetLastScanText("Last: alt.binaries.test");
    GleanorCycle cycle;
    GleanorDueCheck(cycle);
    EXPECT_EQ(Action(), "Sleeping for 15 minutes. Click Run to force immediate run.");
    EXPECT_EQ(m_world.sleepingState, 1);
    // The frame's connection goes, expecting the 15 minutes of sleep.
    EXPECT_EQ(g_frameTaskIdle.load(), 15 * 60);
    EXPECT_EQ(m_world.sleptMs, 200);
    EXPECT_FALSE(IsGleanorScanning());
    InstallFrameTaskDisconnect(nullptr);
}

TEST_F(GleanorPick, APassWithNothingDueEndsWithItsMarker)
{
    SetGleanorMode(1);
    MsgList& list = GetMsgList();
    // The list is global, so it is emptied first; otherwise the count of 1 below would not mean
    // the marker alone. The test adds no group, so no newsgroup is due and no article joins it.
    list.DelAllMessages();
    RunGleanorPass();
    EXPECT_EQ(m_world.startRuns, 1);
    EXPECT_FALSE(IsGleanorScanning());
    EXPECT_EQ(GleanorState.runningThreads.load(), 0);
    ASSERT_EQ(list.Count(), 1);
    Message* marker = list.GetMessage();
    ASSERT_NE(marker, nullptr);
    EXPECT_TRUE(marker->IsEndOfPass());
    MessageRelease(marker);
}

}  // namespace
}  // namespace gleanor_test
