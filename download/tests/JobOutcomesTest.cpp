// The jobs' outcomes as the rest of the program hears of them: the installed
// listener is told of each outcome once, after it is kept and logged, on the
// thread that recorded it; removing the listener waits for a call under way;
// and every outcome reaches the event log's ring whatever the category mask,
// a failed job as an error. A post's reason names the cause the user can act on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/EventLog.h"
#include "core/tests/EventLogFixture.h"
#include "download/JobOutcomes.h"

namespace {

// What the test listener saw. Plain functions are what the seam takes, so
// the listener's state is the file's.
struct Heard
{
    std::mutex lock;
    std::vector<JobOutcome> outcomes;
    std::vector<std::thread::id> threads;
    std::vector<bool> kept;           // GetJobOutcome found the outcome by its id
    std::vector<std::string> logged;  // the newest ring entry at the call
};
Heard g_heard;

void Listen(const JobOutcome& outcome)
{
    JobOutcome kept;
    const bool found = GetJobOutcome(outcome.id, &kept) && kept.name == outcome.name;
    std::string newest;
    if (evlclass* log = g_EventLog.load()) {
        char text[kEventRingTextSize] = {};
        bool error = false;
        log->GetEvent(0, text, sizeof text, &error);
        newest = text;
    }
    std::lock_guard<std::mutex> hold(g_heard.lock);
    g_heard.outcomes.push_back(outcome);
    g_heard.threads.push_back(std::this_thread::get_id());
    g_heard.kept.push_back(found);
    g_heard.logged.push_back(newest);
}

// A listener that stays in its call until released.
struct Gate
{
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    bool finished = false;
};
Gate g_gate;

void HoldInCall(const JobOutcome&)
{
    std::unique_lock<std::mutex> hold(g_gate.lock);
    g_gate.entered = true;
    g_gate.changed.notify_all();
    g_gate.changed.wait_for(hold, std::chrono::seconds(30), [] { return g_gate.released; });
    g_gate.finished = true;
}

JobOutcome Outcome(const char* name, JobState state, const char* reason = "", const char* folder = "")
{
    JobOutcome outcome;
    outcome.name = name;
    outcome.state = state;
    outcome.reason = reason;
    outcome.folder = folder;
    return outcome;
}

class JobOutcomesTest : public EventLogFixture
{
protected:
    void SetUp() override
    {
        EventLogFixture::SetUp();
        ClearJobOutcomes();
        std::lock_guard<std::mutex> hold(g_heard.lock);
        g_heard.outcomes.clear();
        g_heard.threads.clear();
        g_heard.kept.clear();
        g_heard.logged.clear();
    }
    void TearDown() override
    {
        InstallJobOutcomeListener(nullptr);
        ClearJobOutcomes();
        EventLogFixture::TearDown();
    }
};

TEST_F(JobOutcomesTest, TheListenerHearsEachOutcomeOnceAfterItIsKeptAndLogged)
{
    SetEventLoggingEnabled(true);
    // Nobody listens yet: the outcome is kept all the same.
    RecordJobOutcome(Outcome("before", JobState::Complete));
    InstallJobOutcomeListener(&Listen);
    const uint32_t first = RecordJobOutcome(Outcome("set", JobState::Repaired, "", "/data/Files/set"));
    std::thread::id worker;
    uint32_t second = 0;
    std::thread recorder([&] {
        worker = std::this_thread::get_id();
        second = RecordJobOutcome(Outcome("lost", JobState::Failed, "disk full"));
    });
    recorder.join();
    InstallJobOutcomeListener(nullptr);
    RecordJobOutcome(Outcome("after", JobState::Complete));

    std::lock_guard<std::mutex> hold(g_heard.lock);
    ASSERT_EQ(g_heard.outcomes.size(), 2u);
    EXPECT_EQ(g_heard.outcomes[0].id, first);
    EXPECT_EQ(g_heard.outcomes[0].name, "set");
    EXPECT_EQ(g_heard.outcomes[0].folder, "/data/Files/set");
    EXPECT_EQ(DescribeJobOutcome(g_heard.outcomes[0]), "repaired");
    EXPECT_EQ(g_heard.outcomes[1].id, second);
    EXPECT_EQ(DescribeJobOutcome(g_heard.outcomes[1]), "failed: disk full");
    EXPECT_EQ(g_heard.threads[0], std::this_thread::get_id());
    EXPECT_EQ(g_heard.threads[1], worker) << "told on the thread that recorded it";
    EXPECT_EQ(g_heard.kept, (std::vector<bool>{true, true})) << "kept before the listener hears of it";
    EXPECT_NE(g_heard.logged[0].find("Download of set repaired (in /data/Files/set)"), std::string::npos)
        << g_heard.logged[0];
    EXPECT_NE(g_heard.logged[1].find("Download of lost failed: disk full"), std::string::npos) << g_heard.logged[1];
    EXPECT_EQ(GetJobOutcomes().size(), 4u);
}

TEST_F(JobOutcomesTest, RemovingTheListenerWaitsForTheCallUnderWay)
{
    {
        std::lock_guard<std::mutex> hold(g_gate.lock);
        g_gate.entered = g_gate.released = g_gate.finished = false;
    }
    InstallJobOutcomeListener(&HoldInCall);
    std::thread recorder([] { RecordJobOutcome(Outcome("slow", JobState::Complete)); });
    {
        std::unique_lock<std::mutex> hold(g_gate.lock);
        ASSERT_TRUE(g_gate.changed.wait_for(hold, std::chrono::seconds(30), [] { return g_gate.entered; }));
    }
    std::atomic<bool> removing{false};
    bool finishedWhenRemoved = false;
    std::thread remover([&] {
        removing = true;
        InstallJobOutcomeListener(nullptr);
        std::lock_guard<std::mutex> hold(g_gate.lock);
        finishedWhenRemoved = g_gate.finished;
    });
    while (!removing.load())
        std::this_thread::yield();
    {
        std::lock_guard<std::mutex> hold(g_gate.lock);
        g_gate.released = true;
    }
    g_gate.changed.notify_all();
    remover.join();
    recorder.join();
    EXPECT_TRUE(finishedWhenRemoved);
}

// Errors and notes enter the ring whatever the mask: a user who turned every
// other category off still reads how each job ended.
TEST_F(JobOutcomesTest, EveryOutcomeReachesTheRingAFailedOneAsAnError)
{
    SetEventLoggingEnabled(true);
    m_log->SetMask(0);
    const struct
    {
        JobOutcome outcome;
        const char* text;
        bool error;
    } cases[] = {
        {Outcome("whole", JobState::Complete, "", "/d/whole"), "Note:  Download of whole complete (in /d/whole)",
         false},
        {Outcome("mended", JobState::Repaired), "Note:  Download of mended repaired", false},
        {Outcome("short", JobState::Failed,
                 "3 articles missing on every server; 78 recovery blocks needed, 20 available"),
         "Error:  Download of short failed: 3 articles missing on every server; 78 recovery blocks", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RecordJobOutcome(c.outcome);
        char text[kEventRingTextSize] = {};
        bool error = !c.error;
        m_log->GetEvent(0, text, sizeof text, &error);
        const std::string shown = text;
        EXPECT_NE(shown.find(c.text), std::string::npos) << shown;
        EXPECT_EQ(error, c.error);
    }
}

// The reason a post's job gives for it names what the user can act on:
// disk space first, then a refused logon, then the articles no server had;
// a post whose articles all came but that could not be written says so.
TEST(JobOutcomeReasons, APostNamesWhatKeptItFromBeingWhole)
{
    const struct
    {
        const char* name;
        IncompleteFile file;
        const char* reason;
    } cases[] = {
        {"articles missing", {.missingArticles = 3}, "3 articles missing on every server"},
        {"one article missing", {.missingArticles = 1}, "1 article missing on every server"},
        {"disk full", {.missingArticles = 2, .diskFull = true}, "disk full"},
        {"logon refused", {.missingArticles = 2, .logonRefusedBy = "news-a"}, "server news-a refused the logon"},
        {"decoded to nothing", {.unwritten = "unable to combine message parts"}, "unable to combine message parts"},
        {"articles missing and not written",
         {.missingArticles = 1, .unwritten = "unable to combine message parts"},
         "1 article missing on every server"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.reason, IncompleteFileReason(c.file)) << c.name;
}

}  // namespace
