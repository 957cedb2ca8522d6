// The stop protocol and the shutdown order with recording worker rows, each
// scenario in a child process (the program-wide flags stay raised).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "interest/MessageProcessing.h"
#include "newsgroups/NgTable.h"
#include "shell/App.h"
#include "shell/Workers.h"
#include "storage/Message.h"
#include "transfer/MsgList.h"
#include "transfer/tests/ConfigFixture.h"

using config_test::ConfigFixture;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void Finish(bool ok, const std::string& why)
{
    std::fprintf(stderr, "%s %s\n", ok ? "SCENARIO-OK" : "SCENARIO-FAILED", why.c_str());
    std::fflush(stderr);
    _exit(ok ? 0 : 1);
}

// When the stop protocol raised each flag, taken on its own thread at the
// moment it did (steady clock, microseconds); 0 until then.
std::atomic<int64_t> g_terminatingRaised{0};
std::atomic<int64_t> g_stoppingRaised{0};
// What the recording rows saw, as steady-clock times.
std::atomic<int64_t> g_joinEnded{0};
std::atomic<bool> g_storeOpenAtJoin{false};
std::atomic<bool> g_tableOpenAtSave{true};
std::atomic<int> g_wakes{0};
std::thread* g_polite = nullptr;
std::thread* g_stubborn = nullptr;

int64_t Now() { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count(); }

void RecordFlag(StopFlag raised)
{
    const int64_t at = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
    (raised == StopFlag::Terminating ? g_terminatingRaised : g_stoppingRaised) = at;
}

// The pause between the two flags, in milliseconds, or why it cannot be told.
std::string CheckPause(double atLeastMs, double atMostMs)
{
    if (!g_terminatingRaised || !g_stoppingRaised)
        return "a flag was not raised";
    const double gap = (g_stoppingRaised - g_terminatingRaised) / 1000.0;
    if (gap < atLeastMs || gap > atMostMs)
        return "terminating to stopping " + std::to_string(gap) + " ms";
    return "";
}

// A worker that polls the stop flag every 5 ms, as the program's loops do.
bool StartPolite()
{
    g_polite = new std::thread([] {
        while (!g_Stopping.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    return true;
}
void WakePolite() { ++g_wakes; }
bool JoinPolite(unsigned)
{
    g_polite->join();
    g_storeOpenAtJoin = g_NgTable.IsOpen();
    g_joinEnded = Now();
    return true;
}

// A worker that never looks at the flags.
bool StartStubborn()
{
    g_stubborn = new std::thread([] { std::this_thread::sleep_for(std::chrono::hours(1)); });
    return true;
}
bool JoinStubborn(unsigned ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return false;
}

const WorkerRow kPoliteRows[] = {
    {0, "polite", ThreadPriority::Normal, StartPolite, WakePolite, JoinPolite},
    {1, "not built", ThreadPriority::Normal, nullptr, nullptr, nullptr},
};
const WorkerRow kStubbornRows[] = {
    {0, "polite", ThreadPriority::Normal, StartPolite, WakePolite, JoinPolite},
    {1, "stubborn", ThreadPriority::Normal, StartStubborn, nullptr, JoinStubborn},
};

// The child notes when its close began (the steady clock is the machine's
// monotonic clock, the same in both processes); the parent measures the exit
// against it once the child is gone.
void NoteCloseStart(const std::string& path, int64_t at) { std::ofstream(path) << at; }
int64_t ReadCloseStart(const std::string& path)
{
    int64_t at = 0;
    std::ifstream(path) >> at;
    return at;
}

void RecordSave(const char* stage)
{
    if (std::string(stage) == "written")
        g_tableOpenAtSave = g_NgTable.IsOpen();
}

}  // namespace

class ShutdownTest : public ConfigFixture
{
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        GTEST_FLAG_SET(death_test_style, "fast");
    }

    // vtinit with the given rows, a named server so the save writes, and the
    // event file on.
    void Start(const WorkerRow* rows, int count)
    {
        SetWorkerTableForTest(rows, count);
        SetStopFlagHookForTest(RecordFlag);
        char path[kStartPathSize];
        char message[kStartMessageSize];
        if (vtinit(path, message) != kStartOk)
            Finish(false, std::string("start-up: ") + message);
        if (!GetSibList())
            Finish(false, "no server record");
        CopyString(GetSibList()->address, "news.example.com", kSibTextSize);
        char eventFile[400];
        GetEventFilePath(eventFile, sizeof eventFile);
        if (!OpenEventFile(eventFile))
            Finish(false, "event file");
        std::filesystem::remove(DataFile("Vantle.cfg"));
        SetConfigSaveHook(RecordSave);
    }
};

TEST_F(ShutdownTest, StoppingFollowsTerminatingAfterASecondAndStoresCloseAfterTheJoins)
{
    EXPECT_EXIT(
        {
            Start(kPoliteRows, 2);
            const int64_t begin = Now();
            NoteCloseStart(DataFile("close-start"), begin);
            bool ended = StopLongLivedWorkers(false, nullptr);
            const int64_t stopped = Now();
            // The system-shutdown step sees the user's data saved and the event file open.
            static std::atomic<int> stepSaw{-1};
            static std::string savedConfig;
            savedConfig = DataFile("Vantle.cfg");
            // Articles still queued for processing go back to the pool.
            for (int i = 0; i < 3; ++i)
                GetMsgList().AddMessage(MessageGet(0));
            SetSystemShutdownStep([] {
                stepSaw =
                    (!g_NgTable.IsOpen() && IsEventFileOpen() ? 1 : 0) + (std::filesystem::exists(savedConfig) ? 2 : 0);
            });
            ShutdownCleanup();
            SetSystemShutdownStep(nullptr);
            if (stepSaw != 3)
                Finish(false, "system-shutdown step saw " + std::to_string(stepSaw.load()));
            if (!ended)
                Finish(false, "the polite worker was abandoned");
            if (const std::string why = CheckPause(1000, 1500); !why.empty())
                Finish(false, why);
            if (g_wakes != 1)
                Finish(false, "wakes " + std::to_string(g_wakes.load()));
            if (!g_storeOpenAtJoin)
                Finish(false, "ng.dat closed before the joins ended");
            if (g_tableOpenAtSave)
                Finish(false, "Vantle.cfg written while ng.dat was open");
            if (!std::filesystem::exists(DataFile("Vantle.cfg")))
                Finish(false, "Vantle.cfg not written");
            if (IsEventFileOpen())
                Finish(false, "event file open");
            if (GetMsgList().Count() != 0 || GetMessagePoolStatistics().inUse != 0)
                Finish(false, "queued articles left: " + std::to_string(GetMsgList().Count()));
            if (stopped - begin > 3000)
                Finish(false, "stop took " + std::to_string(stopped - begin) + " ms");
            EndProcess(0);
        },
        ::testing::ExitedWithCode(0), "");
    const int64_t closeStart = ReadCloseStart(DataFile("close-start"));
    ASSERT_GT(closeStart, 0);
    EXPECT_LT(Now() - closeStart, 5000) << "no exit within 5 s of the close";
}

TEST_F(ShutdownTest, FastExitWaitsFiftyMilliseconds)
{
    EXPECT_EXIT(
        {
            Start(kPoliteRows, 2);
            StopLongLivedWorkers(true, nullptr);
            if (const std::string why = CheckPause(50, 500); !why.empty())
                Finish(false, why);
            ShutdownCleanup();
            Finish(true, "");
        },
        ::testing::ExitedWithCode(0), "SCENARIO-OK");
}

// The full ten-second deadline: this test costs about 11 s.
TEST_F(ShutdownTest, AWorkerThatIgnoresTheStopIsAbandonedAndTheUsersDataIsStillWritten)
{
    const auto begin = Clock::now();
    EXPECT_EXIT(
        {
            Start(kStubbornRows, 2);
            const int64_t start = Now();
            NoteCloseStart(DataFile("close-start"), start);
            bool ended = StopLongLivedWorkers(false, nullptr);
            const int64_t stopped = Now();
            if (ended || !WorkersAbandoned())
                Finish(false, "the stubborn worker counted as ended");
            // One shared deadline: the polite join first, then the rest of ten seconds.
            if (stopped - start > 1000 + kWorkerJoinDeadlineMs + 500)
                Finish(false, "joins took " + std::to_string(stopped - start) + " ms");
            GetMsgList().AddMessage(MessageGet(0));
            ShutdownCleanup();
            if (g_NgTable.IsOpen())
                Finish(false, "ng.dat still open");
            if (GetMsgList().Count() != 1)
                Finish(false, "the queue was emptied while a worker runs");
            if (!std::filesystem::exists(DataFile("Vantle.cfg")))
                Finish(false, "Vantle.cfg not written");
            if (IsEventFileOpen())
                Finish(false, "event file open");
            // The stray thread may still reach the pools: nothing was freed.
            if (!g_EventLog.load())
                Finish(false, "the event log object was destroyed");
            EndProcess(0);  // leaves without static destructors
        },
        ::testing::ExitedWithCode(0), "");
    const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count() / 1000.0;
    // Start-up, the 1 s pause, the 10 s deadline, and at most 2 s to the exit.
    EXPECT_LT(seconds, 1.0 + kWorkerJoinDeadlineMs / 1000.0 + 2.0 + 1.5);
    const int64_t closeStart = ReadCloseStart(DataFile("close-start"));
    ASSERT_GT(closeStart, 0);
    EXPECT_LT(Now() - closeStart, 1000 + static_cast<int64_t>(kWorkerJoinDeadlineMs) + 2000)
        << "no exit within the deadline and 2 s of the close";
}
