// The daily maintenance on a manual clock: the due rule, the expiration
// thread's start-up waits and schedule, and the pass's tries, order and stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/EventLog.h"
#include "core/cfgclass.h"
#include "core/tests/EventLogFixture.h"
#include "settings/Maintenance.h"

namespace {

// Midnight of a day, as a local time value.
constexpr double kDay = 63871372800.0;
// In seconds, so it can be added to kDay directly; kDay + 2 * kHour is 02:00 of that day.
constexpr double kHour = 3600.0;

// A world on a manual clock: each wait moves the clock on, and what the test
// scripted (background clearance, a run-now request, the stop) happens once
// the clock reaches it.
class FakeMaintenance : public MaintenanceSeam
{
public:
    // UTC and local time are one value here, so uptime and time of day advance together and no
    // zone offset enters a row's arithmetic.
    double UtcNow() override { return now; }
    double LocalNow() override { return now; }
    bool Wait(int ms) override
    {
        // Once stopped, the clock stands still and the wait fails at its start, as
        // MaintenanceSeam::Wait promises.
        if (IsStopping())
            return false;
        // No real time passes: the thread's first rest of 10 s is ten calls of 1000 ms.
        now += ms / 1000.0;
        // The request fires at the end of the first wait that reaches its time. It is disarmed
        // first, so it is raised once only, through the real run-now flag that the thread reads.
        if (requestAt >= 0 && now >= requestAt) {
            requestAt = -1;
            RequestMaintenanceNow();
        }
        return !IsStopping();
    }
    // Derived from the clock, so the stop also takes effect when ExpireGroups moves the time on. A
    // negative stopAt means no timed stop.
    bool IsStopping() override { return stopping || (stopAt >= 0 && now >= stopAt); }
    bool IsBackgroundAllowed() override { return now >= allowedFrom; }
    bool IsQuiet() override { return now >= quietFrom; }
    // An idle user gave no command since the start, so idle time equals uptime; a working user has
    // always just given one.
    double IdleSeconds() override { return userIdle ? now - created : 0; }
    double FrameCreatedUtc() override { return created; }
    bool IsMessageListReady() override { return now >= listFrom; }
    void StartupLine(const char* text) override { startup.push_back(text); }

    int ExpireGroups() override
    {
        // Noted before the clock moves, so groupTries holds the start of each try.
        groupTries.push_back(now);
        now += stepSeconds;
        // The stop arrives inside the step, which still returns its result; the pass sees it only
        // at its next check.
        if (stopInGroups)
            stopping = true;
        // Counts down per call: with failingTries 2 the answers are 0, 0, 1.
        return failingTries-- > 0 ? 0 : 1;
    }
    void ExpirePendingParts() override { steps.push_back("parts"); }
    void ExpireDuplicateFiles() override { steps.push_back("files"); }
    void ExpireDuplicateMessages() override { steps.push_back("messages"); }
    void ExpireOutbox() override { steps.push_back("outbox"); }

    double now = kDay;
    double created = kDay;
    double allowedFrom = 0;
    double quietFrom = 0;
    double listFrom = 0;
    double requestAt = -1;
    double stopAt = -1;
    bool stopping = false;
    bool userIdle = false;
    bool stopInGroups = false;
    double stepSeconds = 0;
    int failingTries = 0;
    std::vector<double> groupTries;
    std::vector<std::string> steps;
    std::vector<std::string> startup;
};

// Runs the thread and the pass on the test's own thread, against m_world and a private event log.
// The run-now flag is a program global that SetUp does not reset, so a test that raises it has to
// end with a completed pass of ExpirationThread, which lowers it.
class MaintenanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_log = std::make_unique<evlclass>(400);
        g_EventLog.store(m_log.get());
        SetEventLoggingEnabled(true);
        // The seam keeps this address, so tests reset the world by assigning to m_world in place.
        InstallMaintenanceSeam(&m_world);
        // cfg is shared by all tests: each starts with a 02:00 schedule, no run so far, catch-up
        // off and nothing to save.
        cfg.maintenanceHour = 2.0;
        cfg.lastMaintenance = 0;
        cfg.runMissedMaintenance = 0;
        cfg.saveNeeded = 0;
    }
    void TearDown() override
    {
        // The seam and the log pointer refer to members of the fixture and must be cleared before
        // it is destroyed.
        InstallMaintenanceSeam(nullptr);
        g_EventLog.store(nullptr);
        SetEventLoggingEnabled(false);
    }

    // The log from the oldest line on.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines = RingTexts(*m_log);
        std::reverse(lines.begin(), lines.end());
        return lines;
    }
    bool Logged(const std::string& text) const
    {
        const std::vector<std::string> lines = Lines();
        // Compares by substring, so anything else a log line carries does not matter.
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    FakeMaintenance m_world;
    std::unique_ptr<evlclass> m_log;
};

// ---- The due rule -----------------------------------------------------------------------------------

TEST(MaintenanceDue, RunNowScheduledMinuteAndCatchUp)
{
    // 10:00 is minute 600, far from the scheduled minute 120, so rows using it are decided by the
    // run-now flag or the catch-up rule alone.
    constexpr double kNow = kDay + 10 * kHour;
    // The schedule compares whole minutes: 02:00:30 gives 7230 / 60 = 120 and matches, 02:01:00
    // gives 121 and 01:59:59 gives 119. The catch-up rows sit one second beside a limit where they
    // can, such as 599 and 601 for the uptime of 600, or 82799 for the 82800 since the last run.
    const struct
    {
        const char* name;
        bool runNow;
        double timeOfDay;
        double localNow;
        // 0 makes the elapsed time the whole clock value, so a program that never ran a pass
        // counts as more than three days overdue.
        double lastRun;
        bool catchUp;
        double uptime;
        double idle;
        bool due;
    } rows[] = {
        {"run now", true, 2.0, kNow, kNow - 60, false, 100, 0, true},
        {"in the scheduled minute", false, 2.0, kDay + 2 * kHour + 30, kNow, false, 100, 0, true},
        {"the minute after", false, 2.0, kDay + 2 * kHour + 60, kNow, false, 100, 0, false},
        {"the second before", false, 2.0, kDay + 2 * kHour - 1, kNow, false, 100, 0, false},
        {"half past", false, 2.5, kDay + 2.5 * kHour + 10, kNow, false, 100, 0, true},
        {"catch-up off, never run", false, 2.0, kNow, 0, false, 7200, 7200, false},
        {"never run, 10 idle minutes", false, 2.0, kNow, 0, true, 601, 601, true},
        {"two days: not in the first 10 minutes", false, 2.0, kNow, kNow - 2 * 86400, true, 599, 599, false},
        {"two days: 11 idle minutes", false, 2.0, kNow, kNow - 2 * 86400, true, 660, 660, true},
        {"two days: the user works", false, 2.0, kNow, kNow - 2 * 86400, true, 660, 0, false},
        {"two days: 90 minutes up", false, 2.0, kNow, kNow - 2 * 86400, true, 5401, 0, true},
        {"a day: just under 90 minutes up", false, 2.0, kNow, kNow - 86400, true, 5399, 0, false},
        {"a day: 90 minutes up", false, 2.0, kNow, kNow - 86400, true, 5401, 0, true},
        {"under 23 hours since", false, 2.0, kNow, kNow - 82799, true, 9000, 9000, false},
        {"four days: at once after 10 minutes", false, 2.0, kNow, kNow - 4 * 86400, true, 601, 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MaintenanceMoment moment;
        moment.runNow = row.runNow;
        moment.timeOfDay = row.timeOfDay;
        moment.localNow = row.localNow;
        moment.lastRun = row.lastRun;
        moment.catchUp = row.catchUp;
        moment.uptime = row.uptime;
        moment.idle = row.idle;
        EXPECT_EQ(IsMaintenanceDue(moment), row.due);
    }
}

// ---- The thread -------------------------------------------------------------------------------------

TEST_F(MaintenanceTest, TheThreadStartsEachPassWhenItIsDue)
{
    constexpr double kNever = -1;
    const struct
    {
        const char* name;
        double startAt;  // local time of the frame's creation, seconds after midnight
        bool catchUp;
        double lastRunAgo;  // seconds before the start; kNever for 0
        bool userIdle;
        double requestAt;    // uptime of a run-now request, or -1
        // Required in each row: the thread's loop ends only when the program stops.
        double stopAt;       // uptime
        double stepSeconds;  // how long the group expiry takes
        // The thread looks every 2 s, from uptime 92 when nothing shortens the start, so a pass
        // begins at the first look after it falls due. Limits that must be exceeded give a from
        // just above them: 600 fails, 602 starts the pass. The 23 hours may be met exactly: 22
        // hours plus 3600 s is 82800, so that row's from is 3600 itself.
        double from;         // the one pass starts at an uptime in [from, to]; to < 0: no pass
        double to;
    } rows[] = {
        {"the scheduled minute, once though the pass is short", 2 * kHour - 120, false, 86400, false, -1, 600, 5, 120,
         122},
        {"catch-up: two days since, the user idle", 10 * kHour, true, 2 * 86400, true, -1, 1200, 0, 600.001, 603},
        {"catch-up: two days since, the user working", 10 * kHour, true, 2 * 86400, false, -1, 6000, 0, 5400.001, 5403},
        {"catch-up: a day since, the user working", 10 * kHour, true, 86400, false, -1, 6000, 0, 5400.001, 5403},
        {"catch-up: 22 hours since waits for the 23rd", 10 * kHour, true, 22 * kHour, true, -1, 5000, 0, 3600, 3603},
        {"catch-up: never run", 10 * kHour, true, kNever, true, -1, 1200, 0, 600.001, 603},
        {"catch-up off", 10 * kHour, false, kNever, true, -1, 7200, 0, 0, -1},
        {"run now after the start's wait", 10 * kHour, false, 3600, false, 200, 600, 0, 200, 202},
        {"run now ends the start's wait", 10 * kHour, false, 3600, false, 30, 600, 0, 30, 32},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the recorded tries and start-up lines of the row before, and its stop.
        m_world = FakeMaintenance();
        m_world.created = kDay + row.startAt;
        m_world.now = m_world.created;
        m_world.userIdle = row.userIdle;
        m_world.stepSeconds = row.stepSeconds;
        m_world.requestAt = row.requestAt >= 0 ? m_world.created + row.requestAt : -1;
        m_world.stopAt = m_world.created + row.stopAt;
        cfg.runMissedMaintenance = row.catchUp ? 1 : 0;
        const double lastRun = row.lastRunAgo == kNever ? 0 : m_world.created - row.lastRunAgo;
        cfg.lastMaintenance = lastRun;
        cfg.saveNeeded = 0;

        // Returns when the clock reaches stopAt. In the scheduled row the pass starts at uptime
        // 120 (02:00:00) and takes 5 s; the thread then rests the remaining 57 of its 62 s, until
        // 02:01:02, when the minute no longer matches.
        ExpirationThread();

        EXPECT_EQ(m_world.startup, (std::vector<std::string>{"Expiration thread has started",
                                                             "Beginning main message expiration loop."}));
        // Without a pass the stored last run must keep its value.
        if (row.to < 0) {
            EXPECT_TRUE(m_world.groupTries.empty());
            EXPECT_EQ(static_cast<double>(cfg.lastMaintenance), lastRun);
            continue;
        }
        // One pass only, although the thread runs on until stopAt; the assert also guards the
        // front() calls below.
        ASSERT_EQ(m_world.groupTries.size(), 1u);
        const double began = m_world.groupTries.front() - m_world.created;
        EXPECT_GE(began, row.from);
        EXPECT_LE(began, row.to);
        // The end of the pass is the last run, to be saved; the request is spent.
        EXPECT_DOUBLE_EQ(cfg.lastMaintenance, m_world.groupTries.front() + row.stepSeconds);
        EXPECT_EQ(static_cast<int>(cfg.saveNeeded), 1);
        EXPECT_FALSE(IsMaintenanceRequested());
    }
}

TEST_F(MaintenanceTest, TheThreadWaitsForTheMessageList)
{
    // The stop comes one second before the list is ready, so the first run ends inside the wait
    // for the list and the second start-up line is missing.
    m_world.listFrom = m_world.created + 300;
    m_world.stopAt = m_world.created + 299;
    ExpirationThread();
    EXPECT_EQ(m_world.startup, (std::vector<std::string>{"Expiration thread has started"}));
    m_world.startup.clear();
    // Setting the clock back also lifts the stop, which depends on the time. The list is still
    // ready at 300 s, now 10 s ahead of the new stop.
    m_world.now = m_world.created;
    m_world.stopAt = m_world.created + 310;
    ExpirationThread();
    EXPECT_EQ(m_world.startup,
              (std::vector<std::string>{"Expiration thread has started", "Beginning main message expiration loop."}));
}

TEST_F(MaintenanceTest, APassStoppedByTheClosingProgramIsNotRecordedAsRun)
{
    cfg.lastMaintenance = kDay - 3600;
    // Later than the 90 s start wait, so the request meets the polling loop.
    m_world.requestAt = m_world.created + 100;
    // The group step itself succeeds; the pass then finds the stop before its first following step
    // and returns false, and the thread leaves before it stores the run.
    m_world.stopInGroups = true;
    ExpirationThread();
    EXPECT_EQ(m_world.groupTries.size(), 1u);
    EXPECT_TRUE(m_world.steps.empty());
    EXPECT_EQ(static_cast<double>(cfg.lastMaintenance), kDay - 3600);
    EXPECT_EQ(static_cast<int>(cfg.saveNeeded), 0);
    // The request still stands for the next start.
    EXPECT_TRUE(IsMaintenanceRequested());
    m_world.stopInGroups = false;
    // Set by ExpireGroups and independent of the clock, so it has to be lowered by hand.
    m_world.stopping = false;
    // Long enough for the 10 s first rest, which a request does not shorten, and the pass after
    // it. That completed pass lowers the flag, so it does not leak into later tests.
    m_world.stopAt = m_world.now + 200;
    ExpirationThread();
    EXPECT_FALSE(IsMaintenanceRequested());
}

// The program's own waits end at once when the row is joined: the first rest
// of 10 s never holds up the shutdown.
TEST(MaintenanceRow, TheJoinEndsTheThreadsWait)
{
    // Without a frame the uptime stays negative, so the thread remains in its start-up waits and
    // runs no pass on the program's own data, provided no run-now request is pending.
    SetMainFrameCreated(-1);
    ASSERT_TRUE(StartExpirationThread());
    // The 5 s allowed are less than the 10 s first rest, so a join in time shows that the rest was
    // cut short.
    EXPECT_TRUE(JoinExpirationThread(5000));
    // Started again after a join, it runs and stops again.
    ASSERT_TRUE(StartExpirationThread());
    // A wake ends a single wait; Rest looks at the clock again and goes on, so this neither skips
    // the rest nor starts a pass.
    WakeExpirationThread();
    EXPECT_TRUE(JoinExpirationThread(5000));
}

// ---- The pass ---------------------------------------------------------------------------------------

TEST_F(MaintenanceTest, GroupExpiryIsTriedFortyTimesThenTheOtherDatabasesFollow)
{
    // A failed try is repeated only while its number is below 40. The fortieth failure therefore
    // falls through to the other steps, and the pass still counts as complete.
    const struct
    {
        const char* name;
        int failingTries;
        size_t tries;
    } rows[] = {
        {"done at once", 0, 1},
        {"done at the third try", 2, 3},
        {"never done", 1000, 40},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_world = FakeMaintenance();
        m_world.failingTries = row.failingTries;
        // A fresh log per row, because the lines are counted exactly below. The assignment
        // destroys the old log, so the global pointer must be set again before anything is logged.
        m_log = std::make_unique<evlclass>(400);
        g_EventLog.store(m_log.get());
        EXPECT_TRUE(MaintenancePass());
        ASSERT_EQ(m_world.groupTries.size(), row.tries);
        // The fake's group step takes no time here, so the distance is the pause of 15 waits of
        // one second alone.
        for (size_t i = 1; i < m_world.groupTries.size(); ++i)
            EXPECT_DOUBLE_EQ(m_world.groupTries[i] - m_world.groupTries[i - 1], 15.0) << i;
        EXPECT_EQ(m_world.steps, (std::vector<std::string>{"parts", "files", "messages", "outbox"}));
        // No line about waiting for clearance comes first, since background work is allowed from
        // the start. In all 1 + tries + 5 lines are expected: 9 for three tries, 46 for forty.
        std::vector<std::string> expected = {"Beginning maintenance tasks"};
        for (size_t i = 1; i <= row.tries; ++i)
            expected.push_back("Expiring interest group messages: try " + std::to_string(i));
        for (const char* line :
             {"Expiring pending parts", "Expiring duplicate file entries", "Expiring duplicate message entries",
              "Expiring outbox entries", "Finished maintenance tasks"})
            expected.push_back(line);
        const std::vector<std::string> lines = Lines();
        ASSERT_EQ(lines.size(), expected.size());
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
    }
}

TEST_F(MaintenanceTest, APassWaitsForClearance)
{
    // Both conditions are needed: at 7 s work is allowed but the program is not yet quiet, so the
    // pass goes on at 9 s. The line about waiting depends on allowedFrom alone.
    m_world.allowedFrom = m_world.now + 7;
    m_world.quietFrom = m_world.now + 9;
    EXPECT_TRUE(MaintenancePass());
    ASSERT_EQ(m_world.groupTries.size(), 1u);
    EXPECT_GE(m_world.groupTries.front(), kDay + 9);
    // Clearance is looked at every 500 ms, so the start may lag by one step at most.
    EXPECT_LE(m_world.groupTries.front(), kDay + 9.5);
    const std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Waiting for clearance to begin maintenance"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Beginning maintenance tasks"), std::string::npos) << lines[1];
}

TEST_F(MaintenanceTest, AClosingProgramEndsThePassAfterItsCurrentStep)
{
    const struct
    {
        const char* name;
        double quietFrom;  // seconds after the start
        double stopAt;
        int failingTries;
        bool stopInGroups;
        // With the stop at 20 s, tries start at 0 and 15 s and the pause before the third is cut
        // off.
        size_t tries;
        // Only the wait for clearance logs this line; a stop noticed between tries or steps ends
        // the pass without it.
        bool stoppingLine;
    } rows[] = {
        {"waiting for the program to be quiet", 1000, 3, 0, false, 0, true},
        {"during group expiry", 0, -1, 0, true, 1, false},
        {"between two tries", 0, 20, 1000, false, 2, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_world = FakeMaintenance();
        m_world.quietFrom = m_world.now + row.quietFrom;
        // The -1 must be kept as it is: added to the clock it would be a time already past and
        // stop the world at once.
        m_world.stopAt = row.stopAt >= 0 ? m_world.now + row.stopAt : -1;
        m_world.failingTries = row.failingTries;
        m_world.stopInGroups = row.stopInGroups;
        // Logged searches the whole log, so the first row's stopping line would otherwise be found
        // in the later rows too.
        m_log = std::make_unique<evlclass>(400);
        g_EventLog.store(m_log.get());
        EXPECT_FALSE(MaintenancePass());
        EXPECT_EQ(m_world.groupTries.size(), row.tries);
        EXPECT_TRUE(m_world.steps.empty());
        EXPECT_EQ(Logged("Stopping maintenance tasks"), row.stoppingLine);
        EXPECT_FALSE(Logged("Finished maintenance tasks"));
    }
}

}  // namespace
