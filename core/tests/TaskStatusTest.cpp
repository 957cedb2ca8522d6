// Task status lines: text cleaning and cutting, the status bar's choice,
// ageing, percentages and copies between lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/CoreHooks.h"
#include "core/Dates.h"
#include "core/IgBase.h"
#include "core/TaskStatus.h"

namespace {

double g_now = 0;
double StepClock() { return g_now; }

class NamesHidden : public CoreHooks
{
public:
    bool AreProtectedNamesHidden() override { return hidden; }
    bool hidden = true;
};

std::string TextOf(const TaskStatus& t)
{
    char text[kTaskTextSize];
    t.GetText(text, sizeof text);
    return text;
}

class TaskStatusLines : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_now = DateTimeToSeconds(2024, 6, 20, 12, 0, 0);
        SetUtcClockSource(&StepClock);
        SetStatusBarOwner(nullptr);
        // Lines of other parts of the program stay out of the choice.
        GetMaintenanceStatus().Clear();
        GetMaintenanceStatus().SetLevel(0);
    }
    void TearDown() override
    {
        SetStatusBarOwner(nullptr);
        InstallCoreHooks(nullptr);
        SetResultTextSource(nullptr);
        SetUtcClockSource(nullptr);
    }
    // Activates a line one second after the one before.
    void Activate(TaskStatus& t, int level, const IgBase* owner = nullptr)
    {
        g_now += 1;
        t.SetActive(level, owner);
        t.SetText("line");
    }
};

TEST_F(TaskStatusLines, TextsAreCleanedAndCut)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool error;
        std::string shown;
    };
    std::string longStop(700, 'a');
    longStop[300] = '.';
    std::string earlyStop(700, 'b');
    earlyStop[20] = '.';
    std::string lastFits(700, 'c');
    lastFits[40] = '.';
    lastFits[599] = '.';
    const Case cases[] = {
        {"tabs become blanks, the trailing newline goes", "a\tb\tc\n", false, "a b c"},
        {"trailing blanks and controls go", "done  \r\n\x01 ", false, "done"},
        {"a plain text is cut to 599", std::string(700, 'x'), false, std::string(599, 'x')},
        {"an error cut after its full stop at 300", longStop, true, longStop.substr(0, 301)},
        {"a full stop only 20 in: cut at 599", earlyStop, true, earlyStop.substr(0, 599)},
        {"a full stop at the 600th character still cuts at 599", lastFits, true, lastFits.substr(0, 599)},
        {"a short error stays whole", "Failed. Try again.", true, "Failed. Try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskStatus t;
        if (c.error)
            t.SetErrorText(c.text.c_str());
        else
            t.SetText(c.text.c_str());
        EXPECT_EQ(TextOf(t), c.shown);
        EXPECT_EQ(t.GetState(), c.error ? kTaskError : kTaskIdle);
    }
}

TEST_F(TaskStatusLines, AlternateTextWhileNamesAreHidden)
{
    NamesHidden hooks;
    InstallCoreHooks(&hooks);
    TaskStatus t;
    t.SetText("Downloading secret.group", "Downloading a protected newsgroup", true);
    EXPECT_EQ(TextOf(t), "Downloading a protected newsgroup");
    // A final text keeps the alternate while the names stay hidden.
    t.SetFinal("Finished secret.group", kTaskCompleted);
    EXPECT_EQ(TextOf(t), "Downloading a protected newsgroup");
    hooks.hidden = false;
    EXPECT_EQ(TextOf(t), "Finished secret.group");
    hooks.hidden = true;
    t.SetText("Plain line");
    EXPECT_EQ(TextOf(t), "Plain line");
    // A small buffer gets a terminated prefix.
    char small[5];
    t.GetText(small, sizeof small);
    EXPECT_STREQ(small, "Plai");
}

TEST_F(TaskStatusLines, StatusBarChoice)
{
    IgBase mine;
    IgBase other;
    struct Line
    {
        int level;
        int state;  // kTaskActive lines are activated in this order
        const IgBase* owner;
    };
    struct Case
    {
        const char* name;
        std::vector<Line> lines;
        const IgBase* preferred;
        int winner;  // index into lines, -1 for none
    };
    const Case cases[] = {
        {"of two active level-4 lines the later wins",
         {{4, kTaskActive, nullptr}, {4, kTaskActive, nullptr}},
         nullptr,
         1},
        {"an active level-7 line wins over both",
         {{7, kTaskActive, nullptr}, {4, kTaskActive, nullptr}, {4, kTaskActive, nullptr}},
         nullptr,
         0},
        {"the preferred owner's level-2 line wins over another's level 5",
         {{2, kTaskActive, &mine}, {5, kTaskActive, &other}},
         &mine,
         0},
        {"without a preference the higher level wins", {{2, kTaskActive, &mine}, {5, kTaskActive, &other}}, nullptr, 1},
        {"the preferred owner's finished line beats another's active one",
         {{2, kTaskCompleted, &mine}, {5, kTaskActive, &other}},
         &mine,
         0},
        {"an error counts as active", {{3, kTaskError, nullptr}, {5, kTaskCompleted, nullptr}}, nullptr, 0},
        {"active lines come before finished ones of higher level",
         {{6, kTaskCompleted, nullptr}, {2, kTaskActive, nullptr}},
         nullptr,
         1},
        {"a finished line shows when nothing is active", {{6, kTaskStopped, nullptr}}, nullptr, 0},
        {"idle lines never show", {{4, kTaskIdle, nullptr}}, nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<TaskStatus>> lines;
        for (const Line& line : c.lines) {
            lines.push_back(std::make_unique<TaskStatus>());
            Activate(*lines.back(), line.level, line.owner);
            if (line.state == kTaskIdle)
                lines.back()->Clear();
            else if (line.state != kTaskActive)
                lines.back()->SetFinal("end", line.state);
        }
        SetStatusBarOwner(c.preferred);
        TaskStatus* winner = PickStatusBarTask();
        if (winner != nullptr)
            UnlockTaskStatusList();
        EXPECT_EQ(winner, c.winner < 0 ? nullptr : lines[static_cast<size_t>(c.winner)].get());
    }
}

TEST_F(TaskStatusLines, FinishedLinesAgeAway)
{
    struct Case
    {
        const char* name;
        int state;
        int ticks;  // ageing ticks until idle
    };
    const Case cases[] = {
        {"an error stays 6 s", kTaskError, 12},
        {"a completed line 2 s", kTaskCompleted, 4},
        {"a stopped line 2 s", kTaskStopped, 4},
        {"an idle final clears at once", kTaskIdle, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskStatus t;
        Activate(t, 4);
        t.SetFinal("over", c.state);
        for (int i = 0; i < c.ticks; i++) {
            EXPECT_EQ(t.GetState(), c.state) << "tick " << i;
            AgeTaskStatusList();
        }
        AgeTaskStatusList();
        EXPECT_EQ(t.GetState(), kTaskIdle);
        EXPECT_EQ(t.GetLevel(), c.state == kTaskIdle ? 4 : 0);
        if (c.state != kTaskIdle) {
            EXPECT_EQ(TextOf(t), "");
        }
    }
    // An active line never ages.
    TaskStatus active;
    Activate(active, 4);
    for (int i = 0; i < 20; i++)
        AgeTaskStatusList();
    EXPECT_EQ(active.GetState(), kTaskActive);
}

TEST_F(TaskStatusLines, Percent)
{
    struct Case
    {
        const char* name;
        int32_t total, done;
        int state;
        int percent;
    };
    const Case cases[] = {
        {"half", 200, 100, kTaskActive, 50},
        {"done past total is capped", 100, 150, kTaskActive, 100},
        {"no total", 0, 5, kTaskActive, 0},
        {"an unknown total", -1, 5, kTaskActive, 0},
        {"a completed line", 100, 100, kTaskCompleted, 0},
        {"large counts do not overflow", 2000000000, 1000000000, kTaskActive, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskStatus t;
        Activate(t, 4);
        t.SetTotal(c.total);
        t.SetDone(c.done);
        if (c.state != kTaskActive)
            t.SetFinal("end", c.state);
        EXPECT_EQ(t.GetPercent(), c.percent);
    }
    TaskStatus t;
    t.SetTotal(10);
    t.RaiseDone(5);
    t.RaiseDone(3);
    EXPECT_EQ(t.GetDone(), 5);
    t.SetFinal("end", kTaskCompleted);
    EXPECT_EQ(t.GetDone(), 10);
    t.SetFinal("failed", kTaskError);
    EXPECT_EQ(t.GetDone(), 0);
}

TEST_F(TaskStatusLines, ErrorCodes)
{
    TaskStatus t;
    Activate(t, 4);
    t.SetErrorCode(2);
    EXPECT_EQ(t.GetState(), kTaskStopped);
    EXPECT_EQ(TextOf(t), "Stopped at your request");
    EXPECT_EQ(t.GetExpiry(), kTaskFinishedTicks);
    // The program's own table is the source until another is installed.
    Activate(t, 4);
    t.SetErrorCode(4);
    EXPECT_EQ(t.GetState(), kTaskError);
    EXPECT_EQ(TextOf(t), "No such newsgroup");
    Activate(t, 4);
    t.SetErrorCode(10060);
    EXPECT_EQ(TextOf(t), "Timeout occurred while trying to connect to server");
    SetResultTextSource(
        [](int code, char* out, int size) { snprintf(out, static_cast<size_t>(size), "text %d", code); });
    Activate(t, 4);
    t.SetErrorCode(4);
    EXPECT_EQ(t.GetState(), kTaskError);
    EXPECT_EQ(TextOf(t), "text 4");
    EXPECT_EQ(t.GetExpiry(), kTaskErrorTicks);
    SetResultTextSource(nullptr);
    Activate(t, 4);
    t.SetErrorCode(1);
    EXPECT_EQ(TextOf(t), "News server operation failed");
}

TEST_F(TaskStatusLines, CopyWithoutForceKeepsWhatMatters)
{
    struct Case
    {
        const char* name;
        int sourceLevel, sourceState;
        int targetLevel, targetState;
        bool copied;
    };
    const Case cases[] = {
        {"a finished result replaces an active line", 4, kTaskCompleted, 4, kTaskActive, true},
        {"a lower level does not", 3, kTaskCompleted, 4, kTaskActive, false},
        {"a result does not hide an error", 4, kTaskCompleted, 4, kTaskError, false},
        {"an error replaces an error", 4, kTaskError, 4, kTaskError, true},
        {"a line that never ends is not copied", 4, kTaskActive, 4, kTaskActive, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskStatus source, target;
        Activate(target, c.targetLevel);
        target.SetText("target");
        if (c.targetState != kTaskActive)
            target.SetFinal("target", c.targetState);
        Activate(source, c.sourceLevel);
        source.SetText("source");
        if (c.sourceState != kTaskActive)
            source.SetFinal("source", c.sourceState);
        source.CopyTo(&target, false);
        EXPECT_EQ(TextOf(target), c.copied ? "source" : "target");
    }
    // With force everything goes, the owner excepted.
    IgBase owner;
    TaskStatus source, target;
    source.SetActive(5, &owner);
    source.SetText("waiting");
    source.CopyTo(&target, true);
    EXPECT_EQ(TextOf(target), "waiting");
    EXPECT_EQ(target.GetLevel(), 5);
    EXPECT_EQ(target.GetOwner(), nullptr);
}

}  // namespace
