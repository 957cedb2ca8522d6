/*
 * Lets scan tests run the scanner in a world set by hand. FakeWorld answers the scanner's
 * questions from public fields and records what it is told to do, so a test sets fields, makes a
 * call and reads the results. Both clocks read g_now, a single value shared by the files that
 * include this header, which keeps its value from test to test until it is set again.
 * GleanorFixture installs its FakeWorld once the newsgroup table is loaded and takes it out before
 * the base teardown.
 */
#pragma once
// The scheduler's tests: a newsgroup table with newsgroups, one server with an
// address, an event log, and a fake world on a manual clock whose sleeps move
// the clock on. The program's UTC clock follows the same manual clock, so the
// newsgroup ages agree with the scheduler's time.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/Dates.h"
#include "core/ProgramFlags.h"
#include "core/StatusInfo.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "newsgroups/tests/NgTableFixture.h"
#include "scan/Gleanor.h"
#include "scan/GleanorSeam.h"
#include "transfer/sib.h"

namespace gleanor_test {

// Midnight of a day, as a time value.
constexpr double kDay = 63871372800.0;
constexpr double Hours(double h) { return h * 3600.0; }

inline std::atomic<double> g_now{kDay};
inline double ManualClock() { return g_now.load(); }

class FakeWorld : public GleanorSeam
{
public:
    double UtcNow() override { return g_now.load(); }
    double LocalNow() override { return g_now.load(); }
    // Returns at once and moves g_now on instead: 200 ms adds 0.2 seconds, so a loop waiting for a
    // time gets there by its own sleeps. When stopping, it neither counts nor moves the clock.
    bool Sleep(int ms) override
    {
        if (stopping)
            return false;
        ++sleeps;
        sleptMs += ms;
        g_now.store(g_now.load() + ms / 1000.0);
        return true;
    }
    bool IsStopping() override { return stopping; }
    bool IsPaused() override { return paused; }
    bool IsBackgroundAllowed() override { return backgroundAllowed; }
    bool IsQuiet(MsgBase* /*base*/) override { return quiet; }
    double FreeDiskSpace() override { return freeSpace; }
    bool IsGroupShortOfDisk() override { return shortOfDisk; }
    void PostStartRun() override { ++startRuns; }
    void PostStopRun() override { ++stopRuns; }
    void SetSleeping(bool sleeping) override { sleepingState = sleeping ? 1 : 0; }
    void EnableSuspend(bool enable) override { suspendEnabled = enable; }

    bool stopping = false;
    bool paused = false;
    bool backgroundAllowed = true;
    bool quiet = true;
    bool shortOfDisk = false;
    double freeSpace = 1e12;
    int sleeps = 0;
    int64_t sleptMs = 0;
    int startRuns = 0;
    int stopRuns = 0;
    // -1 means that SetSleeping was not called, as against 0 for awake and 1 for asleep.
    int sleepingState = -1;
    bool suspendEnabled = false;
};

class GleanorFixture : public NgTableFixture
{
protected:
    void SetUp() override
    {
        NgTableFixture::SetUp();
        if (HasFatalFailure())
            return;
        g_now.store(kDay + Hours(10));
        SetUtcClockSource(&ManualClock);
        // With 60 a newsgroup scanned 45 minutes ago is due in 15, which the due check's test
        // relies on.
        cfg.gleanorMinutes = 60;
        cfg.gleanorOnlyWhenCommanded = 0;
        cfg.scheduledHours.ClearAll();
        cfg.multiServerScan = 0;
        cfg.reserveSystemDisk = 0;
        cfg.serverConnectTries = 4;
        m_server = AddServer(0);
        std::snprintf(m_server->address, kSibTextSize, "%s", "news.example.com");
        WriteFile(Data("ng.dat"), TableBytes({{1, "alt.binaries.test", 3}, {2, "alt.test", 3}}));
        ASSERT_TRUE(OpenAndLoad());
        InstallGleanorSeam(&m_world);
        g_StatusInfo.SetActionText("");
    }

    void TearDown() override
    {
        // The mode outlives the fixture, so it is put back to stopped while the fake world is
        // still installed.
        SetGleanorMode(0);
        InstallGleanorSeam(nullptr);
        SetUtcClockSource(nullptr);
        cfg.scheduledHours.ClearAll();
        NgTableFixture::TearDown();
    }

    static std::string Action()
    {
        char text[StatusInfo::kActionTextSize];
        g_StatusInfo.GetActionText(text, sizeof text);
        return text;
    }

    static void Schedule(std::initializer_list<int> hours)
    {
        cfg.scheduledHours.ClearAll();
        for (int h : hours)
            cfg.scheduledHours.Set(h, true);
    }

    FakeWorld m_world;
    sib* m_server = nullptr;
};

}  // namespace gleanor_test
