// The message list in the main window: the frame's list pane is the real
// list, a group it is asked to show fills its rows, a chosen row reaches the
// message pane and the frame's commands, and the frame's timer drives the
// list. With VANTLE_LIST_SHOT set the window's grab is written there
// (tools/screenshot.sh takes "vantle-list.png" so, on a real display).
#include <QComboBox>
#include <QSplitter>
#include <cstdlib>

#include "core/Registry.h"
#include "msglist/DisplayFilter.h"
#include "msglist/ui/CFilters.h"
#include "msglist/ui/tests/CRowListViewTest.h"
#include "shell/ui/CMainFrame.h"
#include "shell/ui/MainCommands.h"

using namespace view_test;

namespace {

class RowListViewInFrame : public ViewFixture
{
protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        g_UiReady = false;
        g_FastExit = false;
        ResetFrameCommandState();
        cfg.warnBeforeStop = 0;
        ASSERT_EQ(WriteRegString("Path", Path("").c_str()), 1);
    }
    void TearDown() override
    {
        g_UiReady = false;
        g_Stopping = false;
        g_Terminating = false;
        ViewFixture::TearDown();
    }
};

}  // namespace

TEST_F(RowListViewInFrame, FrameShowsAGroupAndItsFocusRow)
{
    ScopedBoxScript script;
    FrameHooks hooks;
    hooks.init = [](char*, size_t) { return 0; };
    CMainFrame frame(hooks);
    ASSERT_TRUE(frame.Create());
    frame.resize(1280, 800);
    frame.ActivateFrame();
    ASSERT_TRUE(RunEventsUntil([&] { return frame.isVisible(); }));
    CRowListView* list = frame.List();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list, CRowListView::Instance());
    EXPECT_EQ(list->MessagePane(), frame.MessagePane());
    EXPECT_TRUE(list->IsIdle());

    // The filters are read after the panes exist: the bar lists them.
    CreateBuiltinFilters();
    list->FiltersLoaded();
    EXPECT_GT(list->FilterBar()->FilterBox()->count(), 1);
    EXPECT_EQ(list->FilterBar()->FilterBox()->currentText(), QStringLiteral("All messages"));

    // Nothing in the program opens a group yet: the test does.
    igclass* group = NewGroup(kIgInterest);
    const char* subjects[] = {"Holiday pictures [1/3] - \"beach.jpg\" yEnc",
                              "Re: Which lens for birds?",
                              "Which lens for birds?",
                              "Station timetable 2026 (PDF)",
                              "Weekly digest",
                              "Re: Weekly digest",
                              "Recipe: bread without kneading",
                              "Night sky over the lake",
                              "Old maps of the valley",
                              "Garden sensor readings"};
    int age = 0;
    for (const char* subject : subjects) {
        age += 3700;
        Store(group, {subject, "Ann Example <ann@example.com>", static_cast<double>(age), 40 + age % 900});
    }
    ASSERT_EQ(list->SetIG(group, true, 0), 1);
    ASSERT_EQ(list->Core().GetRowCount(), 10);

    // A chosen row: its buttons reach the frame; after two drain passes the
    // pane shows it (header only: what fetching it would take).
    list->Rows().SelectOneItem(1, 2);
    list->Core().LeftClick(1, false, 0, 0);
    list->UpdateButtons();
    EXPECT_TRUE(frame.CommandFlag(kIdNextMessage));
    EXPECT_TRUE(RunEventsUntil(
        [&] {
            list->OnTimer();
            return frame.MessagePane()->GetShownKey() == list->Core().GetRowRecord(1);
        },
        5000));
    EXPECT_NE(frame.MessagePane()->ShownText().find("fetch this message"), std::string::npos)
        << frame.MessagePane()->ShownText();
    // "Skip to next message" moves the focus one row on.
    frame.RunCommand(kIdNextMessage);
    EXPECT_EQ(list->Core().GetFocusRow(), 2);

    if (const char* shot = std::getenv("VANTLE_LIST_SHOT")) {
        ASSERT_TRUE(frame.grab().toImage().save(QString::fromLocal8Bit(shot), "PNG"));
        std::printf("list grab: %s\n", shot);
    }
    list->SetIG(nullptr, false, 0);
    frame.close();
}

// The display filters go with the main frame; a filter the list still holds
// stays readable.
TEST_F(RowListViewInFrame, DisplayFiltersGoWithTheFrame)
{
    ScopedBoxScript script;
    FrameHooks hooks;
    hooks.init = [](char*, size_t) { return 0; };
    CreateBuiltinFilters();
    const DisplayFilterPtr held = FindDisplayFilterByType(1);
    {
        CMainFrame frame(hooks);
        ASSERT_TRUE(frame.Create());
        EXPECT_FALSE(GetDisplayFilters().empty());
    }
    EXPECT_TRUE(GetDisplayFilters().empty());
    EXPECT_STREQ("All messages", held->name);
}
