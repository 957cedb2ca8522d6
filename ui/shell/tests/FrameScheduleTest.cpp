// The frame's once-a-second schedule steps on a set clock: the scheduled
// download window and the automatic header fetch's conditions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Dates.h"
#include "core/ProgramFlags.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "transfer/sib.h"
#include "ui/shell/FrameSchedule.h"

namespace {

// Time moves in these tests only by assigning g_now: Now returns it unchanged, and the schedule
// functions take no time argument, so they see whatever was assigned last.
double g_now = 0;
double Now() { return g_now; }

// 2024-06-20 at hour h (UTC; the tests run under TZ=UTC).
double At(int hour, int minute = 0, int second = 0) { return DateTimeToSeconds(2024, 6, 20, hour, minute, second); }

// Puts the shared cfg into a known state before each test. TearDown does not restore cfg, so a
// setting that a new test changes needs its starting value in SetUp, or it leaks into the next
// test.
class FrameSchedule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetUtcClockSource(Now);
        cfg.scheduledHours.ClearAll();
        cfg.scheduledTaggedDownloads = 1;
        cfg.scheduledPeriodEndAction = 0;
        cfg.autoHeaderUpdates = 1;
        cfg.autoHeaderMinutes = 30;
        cfg.autoHeadersInScheduledHours = 0;
        cfg.lastAutoHeaderUpdate = 0;
        cfg.saveNeeded = 0;
        SetBackgroundAllowed(true);
    }
    void TearDown() override
    {
        // Takes Now out again, so that later tests in the same program do not run on a frozen
        // clock.
        SetUtcClockSource(nullptr);
        SetUserDownloadPause(0);
        FreeSibList();
    }

    // The returned actions only append a word to events, so events shows which action ran and in
    // what order, even across several calls. They capture this and must not outlive the fixture.
    ScheduleActions Recording()
    {
        ScheduleActions actions;
        actions.startTaggedDownload = [this] { events.push_back("start"); };
        actions.abortDownloads = [this] { events.push_back("abort"); };
        actions.postScheduleEnded = [this] { events.push_back("ended"); };
        return actions;
    }

    std::vector<std::string> events;
};

// The caller keeps the active flag and passes it to each call. Entering a scheduled hour sets it
// and starts the download; leaving the hour clears it and runs the end action. Calls between these
// two edges do nothing.
TEST_F(FrameSchedule, DownloadWindowStartsOnceAndEndsAsTheSettingSays)
{
    struct Case
    {
        const char* name;
        int endAction;
        const char* atEnd;
    };
    for (const Case& c : {Case{"end tells the list", 0, "ended"}, Case{"end aborts", 1, "abort"}}) {
        SCOPED_TRACE(c.name);
        events.clear();
        cfg.scheduledPeriodEndAction = c.endAction;
        cfg.scheduledHours.Set(3, true);
        // Declared inside the loop, so each end action begins outside the window.
        bool active = false;
        g_now = At(2, 59, 0);
        CheckScheduledDownloads(active, Recording());
        EXPECT_TRUE(events.empty());
        // 0.4 s before the hour already counts as the scheduled hour.
        g_now = At(2, 59, 59) + 0.7;
        CheckScheduledDownloads(active, Recording());
        // Still hour 3 with active already true, so this call must not add a second "start".
        g_now = At(3, 30);
        CheckScheduledDownloads(active, Recording());
        EXPECT_EQ(events, std::vector<std::string>{"start"});
        EXPECT_TRUE(active);
        g_now = At(4, 0, 1);
        CheckScheduledDownloads(active, Recording());
        // The call before has cleared active, so this repeat at the same second must not add a
        // second end event.
        CheckScheduledDownloads(active, Recording());
        EXPECT_EQ(events, (std::vector<std::string>{"start", c.atEnd}));
        EXPECT_FALSE(active);
    }
    // With scheduled downloads off a scheduled hour starts nothing.
    events.clear();
    // Hour 3 is still set from the loop, so at 03:10 only this switch can keep the download from
    // starting.
    cfg.scheduledTaggedDownloads = 0;
    bool active = false;
    g_now = At(3, 10);
    CheckScheduledDownloads(active, Recording());
    EXPECT_TRUE(events.empty());
}

// Each refused case breaks one condition and keeps the others satisfied, so a failure points at
// the rule in its name.
TEST_F(FrameSchedule, AutomaticHeaderFetchRunsOnlyWhenEveryConditionHolds)
{
    igclass takes;
    takes.autoFetchHeaders = 1;
    igclass limited;
    limited.autoFetchHeaders = 1;
    limited.headerCountLimit = 500;
    igclass notTaking;
    // The server list takes over this object: the test never deletes it, and TearDown clears the
    // list with FreeSibList.
    auto* server = new sib();
    server->Append();
    server->autoFetch = true;
    server->groupVectorStale = false;
    for (int id : {1, 2, 3}) {
        SibGroupEntry entry;
        entry.newsgroupId = id;
        server->groupVector.push_back(entry);
    }

    std::vector<igclass*> fetched;
    // Captured by reference below, so assigning it in the loop changes what the source reports for
    // each case.
    double loaded = 0;
    AutoHeaderSources sources;
    sources.isGettingNewsgroups = [] { return false; };
    sources.isQuietForBackground = [] { return true; };
    sources.newsgroupsLoadedUtc = [&] { return loaded; };
    // Ids 1, 2 and 3 from groupVector become takes, limited and notTaking, so one run meets a
    // group to fetch, one with a count limit and one that does not take part.
    sources.findGroup = [&](int, int id) { return id == 1 ? &takes : id == 2 ? &limited : &notTaking; };
    sources.fetchHeaders = [&](igclass* group) { fetched.push_back(group); };

    struct Case
    {
        const char* name;
        double now;
        double last;
        double loaded;
        bool hourMask;
        bool paused;
        bool runs;
    };
    const double noon = At(12);
    // The interval is 30 minutes, or 1800 s: 31 * 60 = 1860 s has passed it, 10 * 60 = 600 s has
    // not. A last fetch at noon + 3600 would otherwise block fetching for 5400 s. A last value of
    // 0 lies far back, so those rows are refused for their own reason.
    const Case cases[] = {
        {"interval passed", noon, noon - 31 * 60, noon - 60, false, false, true},
        {"interval not passed", noon, noon - 10 * 60, noon - 60, false, false, false},
        {"last fetch in the future counts as long ago", noon, noon + 3600, noon - 60, false, false, true},
        {"list never loaded", noon, 0, 0, false, false, false},
        {"list loaded 10 s ago", noon, 0, noon - 10, false, false, false},
        {"hour mask without this hour", noon, 0, noon - 60, true, false, false},
        {"downloads paused", noon, 0, noon - 60, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fetched.clear();
        g_now = c.now;
        cfg.lastAutoHeaderUpdate = c.last;
        cfg.saveNeeded = 0;
        loaded = c.loaded;
        // SetUp cleared all scheduled hours, so switching the mask on excludes noon as well.
        cfg.autoHeadersInScheduledHours = c.hourMask ? 1 : 0;
        SetUserDownloadPause(c.paused ? 1 : 0);
        EXPECT_EQ(CkAutoGetHeaders(sources), c.runs);
        if (c.runs) {
            // Only the group that takes part and has no count limit.
            EXPECT_EQ(fetched, std::vector<igclass*>{&takes});
            // A run stamps the clock's time and marks the settings for saving; a refusal must
            // leave the old stamp, or it would push back the next fetch.
            EXPECT_DOUBLE_EQ(cfg.lastAutoHeaderUpdate, c.now);
            EXPECT_EQ(cfg.saveNeeded, 1);
        } else {
            EXPECT_TRUE(fetched.empty());
            EXPECT_DOUBLE_EQ(cfg.lastAutoHeaderUpdate, c.last);
        }
    }
    // The hour mask with this hour scheduled lets the fetch run.
    cfg.scheduledHours.Set(12, true);
    cfg.autoHeadersInScheduledHours = 1;
    cfg.lastAutoHeaderUpdate = 0;
    // The last table row left the downloads paused. Its clock at noon and its list loaded 60 s
    // earlier still apply and suit this check.
    SetUserDownloadPause(0);
    fetched.clear();
    EXPECT_TRUE(CkAutoGetHeaders(sources));
    EXPECT_EQ(fetched.size(), 1u);
}

}  // namespace
