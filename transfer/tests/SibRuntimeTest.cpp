// The run-time side of the server records under an injected clock: limits and
// their temporary reduction, byte limits and counter resets, back-off, scanner
// connection slots, scan texts and speed statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/CoreHooks.h"
#include "core/Dates.h"
#include "core/ProgramFlags.h"
#include "core/TextUtil.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"
#include "transfer/tests/ConfigFixture.h"

using namespace config_test;

namespace {

double g_now = 0;
double StepClock() { return g_now; }

// Counts dispatcher wake-ups (core's question).
class WakeCounter : public CoreHooks
{
public:
    void WakeDispatcher() override { wakes++; }
    int wakes = 0;
};

// Counts wake-ups and answers the census from fields the test sets.
class FakeHooks : public TransferHooks
{
public:
    int CountGleanorSessions(const sib*) override { return scanSessions; }
    OnlineSendCounts OnlineSendCensus(const sib*) override { return census; }

    WakeCounter core;
    int& wakes = core.wakes;
    int scanSessions = 0;
    OnlineSendCounts census;
};

int g_slept = 0;
void FakeSleep(int milliseconds)
{
    g_slept += milliseconds;
    g_now += milliseconds / 1000.0;
}

class SibRuntime : public ConfigFixture
{
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        g_now = DateTimeToSeconds(2024, 6, 20, 12, 0, 0);
        SetUtcClockSource(&StepClock);
        InstallTransferHooks(&hooks);
        InstallCoreHooks(&hooks.core);
        SetSibSleep(&FakeSleep);
        g_slept = 0;
    }
    void TearDown() override
    {
        SetSibSleep(nullptr);
        InstallCoreHooks(nullptr);
        InstallTransferHooks(nullptr);
        ConfigFixture::TearDown();
    }

    sib* AddServer(const char* address, int id)
    {
        auto* s = new sib();
        CopyString(s->address, address, kSibTextSize);
        s->id = id;
        s->Append();
        if (GetCurrentSib() == nullptr)
            SetCurrentSib(s);
        return s;
    }

    FakeHooks hooks;
};

TEST_F(SibRuntime, NewIdsAndTheirLimit)
{
    for (int id : {0, 2, 5})
        AddServer("x", id);
    AddServer("removed", 1);
    sib::Reset(FindSib(1), false);
    EXPECT_EQ(NewSibId(), 1);
    for (int id = 1; id < kMaxServers; id++)
        if (FindSib(id) == nullptr)
            AddServer("y", id);
    EXPECT_EQ(NewSibId(), -1);
}

TEST_F(SibRuntime, ReductionOfTheLimitIsTemporary)
{
    sib* s = AddServer("news.example", 0);
    s->maxTotal = 3;
    // Each row: what happens, then the effective limit expected.
    struct Step
    {
        const char* what;
        double advance;  // seconds before the step
        bool refused;    // a "too many connections" reply, else a statistics tick
        int limit;
    };
    const Step steps[] = {
        {"first refusal lowers 3 to 2", 0, true, 2},
        {"a second refusal keeps 2", 1, true, 2},
        {"179 s after the last change it is still 2", 178, false, 2},
        {"past 180 s it is given back", 2, false, 3},
        {"and stays there", 500, false, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        g_now += step.advance;
        if (step.refused)
            s->ReduceConnectionLimit();
        else
            UpdateSibSpeedHistory();
        EXPECT_EQ(s->EffectiveConnectionLimit(), step.limit);
    }
    EXPECT_GE(hooks.wakes, 1);
}

TEST_F(SibRuntime, ByteLimit)
{
    sib* s = AddServer("news.example", 0);
    struct Case
    {
        const char* name;
        int on;
        double limit, counted, extra;
        int reachedBefore;
        bool reached;
    };
    const Case cases[] = {
        {"900,001 + 100,000 reaches 1,000,000", 1, 1000000, 900001, 0, 0, true},
        {"899,999 + 100,000 does not", 1, 1000000, 899999, 0, 0, false},
        {"the callers' 40,000 count too", 1, 1000000, 860001, 40000, 0, true},
        {"a limit that is off never counts", 0, 1000000, 5000000, 0, 0, false},
        {"a limit of 0 never counts", 1, 0, 5000000, 0, 0, false},
        {"a reached mark stays while the limit is on", 1, 1000000, 0, 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s->byteLimitOn = c.on;
        s->byteLimit = c.limit;
        s->intervalBytes = c.counted;
        s->byteLimitReached = c.reachedBefore;
        EXPECT_EQ(s->ByteLimitReached(c.extra), c.reached);
    }
    s->resetPolicy = kSibResetDaily;
    EXPECT_STREQ(s->GetByteLimitText(), "Reached server daily download byte limit");
    s->resetPolicy = kSibResetMonthly;
    EXPECT_STREQ(s->GetByteLimitText(), "Reached server monthly download byte limit");

    // Header bytes count only on servers that count them.
    s->intervalBytes = 0;
    s->totalBytes = 0;
    s->countHeaderBytes = 0;
    s->AddBytes(100, true);
    s->AddBytes(50, false);
    EXPECT_EQ(s->intervalBytes, 50);
    EXPECT_EQ(s->totalBytes, 50);
    s->countHeaderBytes = 1;
    s->AddBytes(100, true);
    EXPECT_EQ(s->intervalBytes, 150);

    g_Stopping.store(true);
    s->byteLimitReached = 1;
    EXPECT_FALSE(s->ByteLimitReached(0));
    g_Stopping.store(false);
}

TEST_F(SibRuntime, ConnectionCounts)
{
    sib* s = AddServer("news.example", 0);
    s->maxOnline = 2;
    s->maxGleanor = 2;
    s->maxTotal = 3;
    struct Case
    {
        int online, scanning, posting, connected;
        int inUse;
        bool canOpen;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, true},  {1, 1, 0, 2, 2, true},  {2, 1, 0, 2, 3, false},
        {1, 1, 0, 3, 2, false}, {5, 0, 0, 0, 2, false},  // the online share counts at most the online limit
        {2, 2, 1, 0, 3, false},                          // and the whole at most the effective limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.online << "/" << c.scanning << "/" << c.posting << "/" << c.connected);
        s->onlineCount = c.online;
        s->gleanorCount = c.scanning;
        s->sendCount = c.posting;
        s->connectedCount = c.connected;
        EXPECT_EQ(s->ConnectionsInUse(), c.inUse);
        EXPECT_EQ(s->CanOpenConnection(), c.canOpen);
    }
    // Counts never fall below 0, and a scanner's release wakes the dispatcher.
    s->gleanorCount = 0;
    hooks.wakes = 0;
    s->AdjustGleanorCount(-1);
    EXPECT_EQ(s->GetGleanorCount(), 0);
    EXPECT_EQ(hooks.wakes, 1);
    s->connectedCount = 1;
    s->AdjustConnectedCount(-3);
    EXPECT_EQ(s->GetConnectedCount(), 0);
}

TEST_F(SibRuntime, ConnectSpacing)
{
    sib* s = AddServer("news.example", 0);
    s->maxTotal = 4;
    s->connectSpacing = 2.0;
    s->connectedCount = 1;
    s->MarkConnectTime();
    // Below half the total limit nobody waits.
    s->WaitConnectSpacing();
    EXPECT_EQ(g_slept, 0);
    s->connectedCount = 2;
    s->WaitConnectSpacing();
    // 100 ms steps; the clock's last step may round either way.
    EXPECT_GE(g_slept, 2000);
    EXPECT_LE(g_slept, 2100);
    // Once the spacing has passed there is nothing left to wait.
    const int slept = g_slept;
    s->WaitConnectSpacing();
    EXPECT_EQ(g_slept, slept);
    // Nor after the clock was set back.
    s->MarkConnectTime();
    g_now -= 3600;
    s->WaitConnectSpacing();
    EXPECT_EQ(g_slept, slept);
}

TEST_F(SibRuntime, ScannerSlots)
{
    sib* s = AddServer("news.example", 0);
    struct Case
    {
        const char* name;
        int maxOnline, maxGleanor, maxTotal;
        int online, scanning, posting;
        int scanSessions;
        OnlineSendCounts census;
        int freeSlots;
        int claimOne;  // ClaimGleanorSlots(1): 0 claimed, 1 refused
    };
    const Case cases[] = {
        {"an idle server gives its scanner maximum", 2, 2, 4, 0, 0, 0, 0, {}, 2, 0},
        {"room left under the total", 2, 3, 4, 2, 0, 0, 0, {2, 0, 0, 0}, 2, 0},
        {"scanner maximum reached", 2, 2, 4, 0, 2, 0, 2, {}, 0, 1},
        {"total reached", 2, 2, 3, 2, 1, 0, 1, {2, 0, 0, 0}, 0, 1},
        {"online work waits with room for it", 3, 2, 4, 1, 0, 0, 0, {1, 2, 0, 0}, 0, 1},
        {"online work waits at its limit: scans may go", 1, 2, 4, 1, 0, 0, 0, {1, 2, 0, 0}, 2, 0},
        {"a post waits", 2, 2, 4, 0, 0, 0, 0, {0, 0, 0, 1}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s->maxOnline = c.maxOnline;
        s->maxGleanor = c.maxGleanor;
        s->maxTotal = c.maxTotal;
        s->onlineCount = c.online;
        s->gleanorCount = c.scanning;
        s->sendCount = c.posting;
        hooks.scanSessions = c.scanSessions;
        hooks.census = c.census;
        EXPECT_EQ(s->FreeGleanorSlots(), c.freeSlots);
        EXPECT_EQ(s->ClaimGleanorSlots(1), c.claimOne);
        EXPECT_EQ(s->GetGleanorCount(), c.scanning + (c.claimOne == 0 ? 1 : 0));
    }
    // Measuring without a claim waits 200 ms and changes nothing.
    s->maxGleanor = 2;
    s->maxTotal = 4;
    s->onlineCount = 0;
    s->gleanorCount = 0;
    s->sendCount = 0;
    hooks.census = {};
    hooks.scanSessions = 0;
    g_slept = 0;
    EXPECT_EQ(s->ClaimAvailableGleanorSlots(0), 2);
    EXPECT_EQ(g_slept, 200);
    EXPECT_EQ(s->GetGleanorCount(), 0);
    EXPECT_EQ(s->ClaimAvailableGleanorSlots(1), 2);
    EXPECT_EQ(s->GetGleanorCount(), 1);
    EXPECT_EQ(s->ClaimGleanorSlots(0), 0);
}

// The 200 ms between the two counts hold no dispatch lock: another thread
// dispatches (here: claims a slot) meanwhile, and the lower count is the answer.
int g_claimedDuringWait = 0;
bool g_lockFreeDuringWait = false;
sib* g_waitServer = nullptr;
void ClaimingSleep(int milliseconds)
{
    FakeSleep(milliseconds);
    std::thread other([] {
        g_lockFreeDuringWait = GetDispatchLock().try_lock();
        if (g_lockFreeDuringWait) {
            GetDispatchLock().unlock();
            g_claimedDuringWait = g_waitServer->ClaimGleanorSlots(1) == 0 ? 1 : 0;
        }
    });
    other.join();
}

TEST_F(SibRuntime, ScannerSlotRecountHoldsNoLock)
{
    sib* s = AddServer("news.example", 0);
    s->maxGleanor = 3;
    s->maxTotal = 4;
    g_waitServer = s;
    g_claimedDuringWait = 0;
    g_lockFreeDuringWait = false;
    SetSibSleep(&ClaimingSleep);
    EXPECT_EQ(s->ClaimAvailableGleanorSlots(1), 2);
    EXPECT_TRUE(g_lockFreeDuringWait);
    EXPECT_EQ(g_claimedDuringWait, 1);
    EXPECT_EQ(s->GetGleanorCount(), 2);
    // Nothing free at the second count: nothing claimed.
    s->maxGleanor = 3;
    s->gleanorCount = 2;
    EXPECT_EQ(s->ClaimAvailableGleanorSlots(1), 0);
    EXPECT_EQ(s->GetGleanorCount(), 3);
    g_waitServer = nullptr;
}

TEST_F(SibRuntime, BackoffAndScanTexts)
{
    sib* s = AddServer("news.example", 0);
    char text[kSibStatusSize];
    s->SetBackoff(10);
    EXPECT_EQ(SibBackoffMinutes(s), 10);
    EXPECT_TRUE(s->SkipRequested());
    s->BeginScan();
    s->GetScanText(text, sizeof text);
    EXPECT_STREQ(text, "Connection or logon failure. Skipping this server for 10 minutes");
    g_now += 9 * 60 + 30;
    EXPECT_EQ(SibBackoffMinutes(s), 1);
    g_now += 31;
    EXPECT_EQ(SibBackoffMinutes(s), 0);
    EXPECT_EQ(s->backoffEnd.load(), 0);
    EXPECT_FALSE(s->SkipRequested());

    s->byteLimitOn = 1;
    s->byteLimit = 100000;
    s->BeginScan();
    s->GetStatusText(text, sizeof text);
    EXPECT_STREQ(text, "Reached server monthly download byte limit");
    s->byteLimitOn = 0;
    s->SetConnectFailed(true);
    EXPECT_TRUE(s->SkipRequested());
    s->SetGroupRange(100, 200);
    s->BeginScan();
    s->GetScanText(text, sizeof text);
    EXPECT_STREQ(text, "Beginning scanning");
    EXPECT_FALSE(s->IsConnectFailed());
    EXPECT_TRUE(s->scanActive.load());
    EXPECT_EQ(s->GetScanProgress().firstArticle, -1);

    // Texts keep one line of at most 199 characters.
    std::string line = "first\r\nsecond" + std::string(300, 'x');
    s->SetStatusText(line.c_str());
    s->GetStatusText(text, sizeof text);
    EXPECT_EQ(std::strlen(text), 199u);
    EXPECT_EQ(std::string(text, 13), "first  second");

    // The position runs inside its range and only forward.
    s->SetGroupRange(100, 200);
    s->SetGroupPosition(150);
    s->SetGroupPosition(120);
    EXPECT_EQ(s->GetScanProgress().currentArticle, 150);
    s->SetGroupPosition(kSibLastPosition);
    EXPECT_EQ(s->GetScanProgress().currentArticle, 200);
    s->SetGroupPosition(0);
    EXPECT_EQ(s->GetScanProgress().currentArticle, 0);

    s->ClearScanState();
    s->GetScanText(text, sizeof text);
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(s->scanActive.load());
}

TEST_F(SibRuntime, SpeedStatistics)
{
    sib* s = AddServer("news.example", 0);
    s->AdjustActiveReaders(1);
    for (int tick = 0; tick < kSibSpeedHistory; tick++) {
        s->AddReaderBytes(1000);
        UpdateSibSpeedHistory();
    }
    // 1,000 bytes a tenth of a second.
    EXPECT_DOUBLE_EQ(s->GetRecentSpeed(), 10000.0);
    EXPECT_DOUBLE_EQ(s->GetLifetimeSpeed(), 10000.0);

    // Ticks missed while the list changes are counted at the next tick.
    s->AddReaderBytes(3000);
    g_SibGuard.fetch_add(1);
    UpdateSibSpeedHistory();
    UpdateSibSpeedHistory();
    g_SibGuard.fetch_sub(1);
    UpdateSibSpeedHistory();
    EXPECT_FLOAT_EQ(s->speedHistory[0], 10000.0f);
    EXPECT_EQ(s->lifetimeTicks, kSibSpeedHistory + 3);

    // The average runs over busy ticks only and is capped.
    s->AddSampleBytes(500000);
    s->CountBusyTick();
    EXPECT_EQ(s->GetAverageSpeed(), 0.0);  // no download was active: no busy tick
    s->AdjustActiveDownloads(1);
    s->CountBusyTick();
    s->CountBusyTick();
    EXPECT_DOUBLE_EQ(s->GetAverageSpeed(), 2500000.0);
    s->AddSampleBytes(int64_t{1} << 40);
    EXPECT_DOUBLE_EQ(s->GetAverageSpeed(), 1000000000.0);
    s->ResetSpeedStats();
    EXPECT_EQ(s->GetAverageSpeed(), 0.0);
    EXPECT_EQ(s->GetLifetimeSpeed(), 0.0);
}

TEST_F(SibRuntime, LookupByNameAndHost)
{
    sib* a = AddServer("news.alpha.example", 0);
    sib* b = AddServer("news.beta.example", 1);
    CopyString(b->nickname, "Beta", kSibTextSize);
    EXPECT_EQ(FindSibByName("NEWS.ALPHA.EXAMPLE"), a);
    EXPECT_EQ(FindSibByName("beta"), b);
    EXPECT_EQ(FindSibByName("gamma"), nullptr);
    EXPECT_STREQ(SibDisplayName(a), "news.alpha.example");
    EXPECT_STREQ(SibDisplayName(b), "Beta");
    EXPECT_EQ(FindSibForHost("reader.beta.example"), b);
    EXPECT_EQ(FindSibForHost("x.alpha.example"), a);
    EXPECT_EQ(FindSibForHost("q"), a);  // nothing in common: the first server

    char name[12];
    b->useTunnel = 1;
    CopyString(b->tunnelPrefix, "bd-", kSibPrefixSize);
    b->GetConnectName(name, sizeof name);
    EXPECT_STREQ(name, "bd-news.bet");

    a->scanPriority = 1;
    cfg.multiServerScan = 1;
    EXPECT_FALSE(MultiServerScan());
    b->scanPriority = 2;
    EXPECT_TRUE(MultiServerScan());
}

TEST_F(SibRuntime, RemovingServers)
{
    cfg.dataFolder.Set(m_data.c_str());
    std::filesystem::create_directories(DataFile("Hdrinfo"));
    WriteBytes(DataFile("Hdrinfo/001-4.bv"), {1, 2, 3});
    WriteBytes(DataFile("Hdrinfo/000-4.bv"), {1, 2, 3});
    sib* a = AddServer("a", 0);
    sib* b = AddServer("b", 1);
    SetCurrentSib(b);
    b->subscribed.SetGrow(4, 0);
    EXPECT_EQ(sib::Reset(b, false), a);
    // Its header-information files go with it; other servers' stay.
    EXPECT_FALSE(Exists(DataFile("Hdrinfo/001-4.bv")));
    EXPECT_TRUE(Exists(DataFile("Hdrinfo/000-4.bv")));
    EXPECT_EQ(CountSibs(), 1);
    EXPECT_EQ(GetCurrentSib(), a);
    // The only server stays, emptied, with id 0.
    a->id = 3;
    EXPECT_EQ(sib::Reset(a, false), a);
    EXPECT_EQ(CountSibs(), 1);
    EXPECT_STREQ(a->address, "");
    EXPECT_EQ(a->id, 0);
}

// Counter resets by policy. Local time decides, so the suite runs under
// more than one time zone; the clock is set through local times.
class DatesSibByteReset : public SibRuntime
{
protected:
    void SetLocal(int year, int month, int day, int hour, int minute)
    {
        g_now = LocalToUtc(DateTimeToSeconds(year, month, day, hour, minute, 0));
    }
};

TEST_F(DatesSibByteReset, Policies)
{
    sib* s = AddServer("news.example", 0);
    struct Step
    {
        const char* what;
        int year, month, day, hour, minute;
        bool reset;
    };
    struct Policy
    {
        const char* name;
        int policy, hour, day;
        std::vector<Step> steps;
    };
    const Policy policies[] = {
        {"monthly on the 15th at 06:00",
         kSibResetMonthly,
         6,
         15,
         {{"before the hour", 2024, 6, 15, 5, 59, false},
          {"first check after it", 2024, 6, 15, 6, 1, true},
          {"not again that month", 2024, 6, 28, 23, 0, false},
          {"nor before the next 15th", 2024, 7, 15, 5, 0, false},
          {"the next month", 2024, 7, 15, 6, 0, true},
          {"a year later in the same month", 2025, 7, 15, 6, 0, true}}},
        {"daily at 00:00",
         kSibResetDaily,
         0,
         1,
         {{"reset at 23:59", 2024, 6, 20, 23, 59, true},
          {"again at 00:00", 2024, 6, 21, 0, 0, true},
          {"not later that day", 2024, 6, 21, 22, 0, false},
          {"a month later on the same day", 2024, 7, 21, 12, 0, true}}},
        {"never", kSibResetNever, 0, 1, {{"a year on", 2025, 6, 20, 12, 0, false}}},
    };
    for (const Policy& p : policies) {
        SCOPED_TRACE(p.name);
        s->resetPolicy = p.policy;
        s->resetHour = p.hour;
        s->resetDay = p.day;
        s->lastByteReset = DateTimeToSeconds(2024, 5, 20, 12, 0, 0);
        if (p.policy == kSibResetDaily)
            s->lastByteReset = DateTimeToSeconds(2024, 6, 19, 12, 0, 0);
        for (const Step& step : p.steps) {
            SCOPED_TRACE(step.what);
            SetLocal(step.year, step.month, step.day, step.hour, step.minute);
            s->intervalBytes = 777;
            s->byteLimitReached = 1;
            cfg.saveNeeded = 0;
            hooks.wakes = 0;
            ResetSibByteCounts();
            EXPECT_EQ(s->intervalBytes == 0, step.reset);
            EXPECT_EQ(s->byteLimitReached == 0, step.reset);
            EXPECT_EQ(cfg.saveNeeded == 1, step.reset);
            EXPECT_EQ(hooks.wakes > 0, step.reset);
        }
    }
}

TEST_F(DatesSibByteReset, OncePerRun)
{
    sib* s = AddServer("news.example", 0);
    s->resetPolicy = kSibResetEachRun;
    s->intervalBytes = 5;
    ResetSibByteCounts();
    EXPECT_EQ(s->intervalBytes, 0);
    s->intervalBytes = 5;
    ResetSibByteCounts();
    EXPECT_EQ(s->intervalBytes, 5);
}

}  // namespace

namespace {

TEST_F(SibRuntime, NewsgroupDates)
{
    cfg.dataFolder.Set(m_data.c_str());
    std::filesystem::create_directories(DataFile("Hdrinfo"));
    sib* s = AddServer("news.example", 3);
    // A newsgroup without a mark file starts five days back and gets a file;
    // the store reports the start date back, which sets both dates.
    EXPECT_EQ(s->GetGroupStartDate(42), g_now - 432000.0);
    EXPECT_EQ(s->GetGroupHeaderDate(42), g_now - 432000.0);
    EXPECT_TRUE(Exists(DataFile("Hdrinfo/003-42.bv")));
    // Setting the header date clears the start date: the header date is the effective start.
    s->SetGroupHeaderDate(42, 1000.0);
    EXPECT_EQ(s->GetGroupStartDate(42), 1000.0);
    s->SetGroupStartDate(42, 500.0);
    EXPECT_EQ(s->GetGroupHeaderDate(42), 500.0);
    s->SetGroupHeaderDate(7, 9000.0);
    s->ClampGroupHeaderDates(800.0);
    EXPECT_EQ(s->GetGroupHeaderDate(7), 800.0);
    EXPECT_EQ(s->GetGroupHeaderDate(42), 500.0);
}

}  // namespace
