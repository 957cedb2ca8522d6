// How a finished download job shows: the Download Queue window's finished
// jobs (filled from the kept outcomes when it opens, newest on top, each job
// once), the task status line the status bar picks, and the row texts. An
// outcome recorded on a worker reaches the windows through the program's
// listener, without anyone asking the engine.
#include <gtest/gtest.h>

#include <QSplitter>
#include <QWidget>
#include <memory>
#include <string>
#include <thread>

#include "core/TaskStatus.h"
#include "download/JobOutcomes.h"
#include "ui/shell/JobNotices.h"
#include "ui/shell/Tray.h"
#include "ui/shell/tests/FrameFixture.h"
#include "ui/transfer/CFinishedJobsView.h"
#include "ui/transfer/CShowQueue.h"

namespace {

JobOutcome Outcome(const char* name, JobState state, const char* reason = "", const char* folder = "")
{
    JobOutcome outcome;
    outcome.name = name;
    outcome.state = state;
    outcome.reason = reason;
    outcome.folder = folder;
    return outcome;
}

TEST(JobNoticeTexts, EachStateReadsAsTheUserSeesIt)
{
    const struct
    {
        JobOutcome outcome;
        const char* notice;
        const char* row;
    } cases[] = {
        {Outcome("film", JobState::Complete, "", "/d/Files/film"), "film: complete", "film\tcomplete\t/d/Files/film\t"},
        {Outcome("set", JobState::Repaired, "", "/d/Files/set"), "set: repaired", "set\trepaired\t/d/Files/set\t"},
        {Outcome("lost", JobState::Failed,
                 "3 articles missing on every server; 78 recovery blocks needed, 20 available", "/d/Files/lost"),
         "lost: failed: 3 articles missing on every server; 78 recovery blocks needed, 20 available",
         "lost\tfailed\t/d/Files/lost\t3 articles missing on every server; 78 recovery blocks needed, 20 available"},
        // A reason kept with a job that did not fail is not shown.
        {Outcome("odd", JobState::Complete, "left over"), "odd: complete", "odd\tcomplete\t\t"},
        // A tab or line break in a name would split or hide its cells.
        {Outcome("a\tb\nc", JobState::Failed, "disk full"), "a\tb\nc: failed: disk full", "a b c\tfailed\t\tdisk full"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JobNoticeText(c.outcome), c.notice);
        EXPECT_EQ(FinishedJobRowText(c.outcome), c.row);
    }
}

class JobNoticesTest : public FrameFixture
{
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        ClearJobOutcomes();
    }
    void TearDown() override
    {
        if (CShowQueue* window = CShowQueue::Instance())
            window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        InstallJobOutcomeListener(nullptr);
        ClearJobOutcomes();
        FrameFixture::TearDown();
    }
    static CFinishedJobsView* Jobs() { return CShowQueue::Instance()->FinishedJobsView(); }
    // The state column of every row, top first.
    static std::vector<std::string> States()
    {
        std::vector<std::string> states;
        for (int row = 0; row < Jobs()->RowCount(); ++row)
            states.push_back(Jobs()->CellText(row, CFinishedJobsView::kColumnName) + " " +
                             Jobs()->CellText(row, CFinishedJobsView::kColumnState));
        return states;
    }
};

TEST_F(JobNoticesTest, TheQueueWindowListsTheRunsJobsNewestFirstAndEachOnce)
{
    // Two jobs ended before the window opens, nobody listening.
    RecordJobOutcome(Outcome("first", JobState::Complete, "", "/d/Files/first"));
    RecordJobOutcome(Outcome("second", JobState::Failed, "2 articles missing on every server", "/d/Files/second"));
    QWidget frame;
    CShowQueue* window = CShowQueue::Open(&frame, {});
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->FinishedJobsView(), nullptr);
    EXPECT_EQ(States(), (std::vector<std::string>{"second failed", "first complete"}));
    EXPECT_EQ(Jobs()->CellText(0, CFinishedJobsView::kColumnReason), "2 articles missing on every server");
    EXPECT_EQ(Jobs()->CellText(0, CFinishedJobsView::kColumnFolder), "/d/Files/second");
    EXPECT_EQ(Jobs()->CellText(1, CFinishedJobsView::kColumnReason), "");
    EXPECT_EQ(Jobs()->FindRow("first"), 1);
    EXPECT_EQ(Jobs()->FindRow("third"), -1);

    // A later one goes on top; one shown already (told to the window after it
    // opened, though the window had filled from it) is not shown again.
    JobOutcome third;
    ASSERT_TRUE(GetJobOutcome(RecordJobOutcome(Outcome("third", JobState::Repaired, "", "/d/Files/third")), &third));
    window->AddJobOutcome(third);
    window->AddJobOutcome(third);
    for (const JobOutcome& outcome : GetJobOutcomes())
        window->AddJobOutcome(outcome);
    EXPECT_EQ(States(), (std::vector<std::string>{"third repaired", "second failed", "first complete"}));

    // The finished jobs sit under the queue, in the top row.
    EXPECT_EQ(window->TopSplitter()->parentWidget(), window->OuterSplitter());
    EXPECT_EQ(window->TopSplitter()->indexOf(Jobs()), 1);
    EXPECT_GT(window->TopSplitter()->sizes().value(1), 0);
}

// Outcomes recorded on a worker reach the open window, the status line and
// (only where the icon is shown) the tray; the failed one is the line the
// status bar picks, as an error.
TEST_F(JobNoticesTest, AJobEndingOnAWorkerShowsWhereTheUserLooks)
{
    QWidget frame;
    auto* tray = new TrayIcon(&frame);
    tray->setObjectName(QStringLiteral("TrayIcon"));
    auto* notices = new JobNotices(&frame);
    CShowQueue* window = CShowQueue::Open(&frame, {});
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Jobs()->RowCount(), 0);

    std::thread([] { RecordJobOutcome(Outcome("set", JobState::Repaired, "", "/d/Files/set")); }).join();
    ASSERT_TRUE(RunEventsUntil([] { return Jobs()->RowCount() == 1; }));
    EXPECT_EQ(States(), std::vector<std::string>{"set repaired"});
    char text[kTaskTextSize] = {};
    notices->StatusLine().GetText(text, sizeof text);
    EXPECT_STREQ(text, "set: repaired");
    EXPECT_EQ(notices->StatusLine().GetState(), kTaskCompleted);
    EXPECT_EQ(notices->StatusLine().GetLevel(), kTaskLevelDownload);

    std::thread([] {
        RecordJobOutcome(Outcome("lost", JobState::Failed,
                                 "3 articles missing on every server; 9 recovery blocks "
                                 "needed, 2 available"));
    }).join();
    ASSERT_TRUE(RunEventsUntil([] { return Jobs()->RowCount() == 2; }));
    EXPECT_EQ(States(), (std::vector<std::string>{"lost failed", "set repaired"}));
    const std::string failed =
        "lost: failed: 3 articles missing on every server; 9 recovery blocks needed, 2 available";
    notices->StatusLine().GetText(text, sizeof text);
    EXPECT_EQ(std::string(text), failed);
    EXPECT_EQ(notices->StatusLine().GetState(), kTaskError);
    TaskStatusView shown;
    ASSERT_TRUE(PickStatusBarView(&shown));
    EXPECT_EQ(std::string(shown.text), failed);
    EXPECT_EQ(shown.state, kTaskError);
    // The tray notification follows the icon: none without it.
    EXPECT_EQ(tray->LastNotice(), tray->IsShown() ? QString::fromStdString(failed) : QString());

    // Gone with its frame: nobody is told any more, and nothing breaks.
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete notices;
    RecordJobOutcome(Outcome("after", JobState::Complete));
    QCoreApplication::processEvents();
    EXPECT_EQ(GetJobOutcomes().size(), 3u);
}

}  // namespace

namespace {

// The Download Queue with a repaired and a failed job, as tools/screenshot.sh
// keeps it: vantle-finished-jobs.png in the build folder.
TEST_F(JobNoticesTest, Picture)
{
    const std::string files = "/home/jo/.local/share/Vantle/Projects/3/Files/";
    RecordJobOutcome(Outcome("holiday", JobState::Complete, "", (files + "holiday").c_str()));
    RecordJobOutcome(Outcome("set200", JobState::Repaired, "", (files + "set200").c_str()));
    RecordJobOutcome(Outcome("lost", JobState::Failed,
                             "3 articles missing on every server; 9 recovery blocks needed, 2 available",
                             (files + "lost").c_str()));
    QWidget frame;
    CShowQueue* window = CShowQueue::Open(&frame, {});
    ASSERT_NE(window, nullptr);
    window->resize(1120, 640);
    ASSERT_TRUE(RunEventsUntil([window] { return window->isVisible(); }));
    EXPECT_EQ(States(), (std::vector<std::string>{"lost failed", "set200 repaired", "holiday complete"}));
    const QString artifact = QStringLiteral(VANTLE_BINARY_DIR) + QStringLiteral("/vantle-finished-jobs.png");
    EXPECT_TRUE(window->grab().save(artifact));
}

}  // namespace
