// The message list in the main window: the frame's list pane is the real
// list, a group it is asked to show fills its rows, a chosen row reaches the
// message pane and the frame's commands, and the frame's timer drives the
// list. With VANTLE_LIST_SHOT set the window's grab is written there
// (tools/screenshot.sh takes "vantle-list.png" so, on a real display).
#include <QComboBox>
#include <QMouseEvent>
#include <QSplitter>
#include <cstdlib>

#include "core/Registry.h"
#include "msglist/DisplayFilter.h"
#include "ui/msglist/CFilters.h"
#include "ui/msglist/tests/CRowListViewTest.h"
#include "ui/shell/CMainFrame.h"
#include "ui/shell/MainCommands.h"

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

// The Messages menu's three replies follow the row the user clicks: a news
// message, stored or header only, can be answered in all three ways; a
// received e-mail has no newsgroup to follow up in; the outbox's own
// messages are not answered; with nothing chosen all three are off. With
// several rows selected they follow the focus row, which the commands answer.
TEST_F(RowListViewInFrame, ReplyCommandsFollowTheChosenRow)
{
    ScopedBoxScript script;
    FrameHooks hooks;
    hooks.init = [](char*, size_t) { return 0; };
    CMainFrame frame(hooks);
    ASSERT_TRUE(frame.Create());
    frame.resize(1280, 800);
    frame.ActivateFrame();
    ASSERT_TRUE(RunEventsUntil([&] { return frame.isVisible(); }));
    ASSERT_TRUE(g_UiReady.load());
    CRowListView* list = frame.List();
    ASSERT_NE(list, nullptr);

    igclass* news = NewGroup(kIgInterest);
    // Newest first: row 0 is stored, row 1 header only.
    Store(news, Header("Owlets", "Ann <ann@example.com>", 100, 6, 0x0));
    Store(news, Header("Owls over the barn", "Ann <ann@example.com>", 200, 7, 0x3));
    igclass* mail = NewGroup(kIgEmail);
    Store(mail, Header("Lunch on Friday?", "Bob <bob@example.com>", 100, 4, 0x1));
    Store(mail, Header("Minutes", "Bob <bob@example.com>", 200, 9, 0x0));
    igclass* outbox = NewGroup(kIgOutbox);
    Store(outbox, Header("My own post", "Me <me@example.com>", 100, 3, 0x0));

    struct States
    {
        bool group, sender, all;
    };
    // What the menu shows once it opens.
    const auto shown = [&] {
        frame.UpdateCommandStates();
        return States{frame.Action(kIdReplyGroup)->isEnabled(), frame.Action(kIdReplySender)->isEnabled(),
                      frame.Action(kIdReplyAll)->isEnabled()};
    };
    const auto click = [&](int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* rows = list->Rows().viewport();
        const QPoint point(120, row * list->Rows().RowHeight() + 3);
        QMouseEvent press(QEvent::MouseButtonPress, point, rows->mapToGlobal(point), Qt::LeftButton, Qt::LeftButton,
                          modifiers);
        QCoreApplication::sendEvent(rows, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, point, rows->mapToGlobal(point), Qt::LeftButton, Qt::NoButton,
                            modifiers);
        QCoreApplication::sendEvent(rows, &release);
        // The frame's timer drives the list: its drain shows the chosen row
        // in the pane and sets the commands for it.
        const int32_t record = list->Core().GetRowRecord(row);
        ASSERT_TRUE(RunEventsUntil(
            [&] {
                list->OnTimer();
                return frame.MessagePane()->GetShownKey() == record;
            },
            5000));
    };
    const auto expect = [&](const char* what, States want) {
        SCOPED_TRACE(what);
        const States got = shown();
        EXPECT_EQ(got.group, want.group) << "Post reply to newsgroup";
        EXPECT_EQ(got.sender, want.sender) << "Reply to sender";
        EXPECT_EQ(got.all, want.all) << "Reply to all";
    };

    ASSERT_EQ(list->SetIG(news, true, 0), 1);
    ASSERT_EQ(list->Core().GetRowCount(), 2);
    list->UpdateButtons();
    expect("news, nothing chosen", {false, false, false});
    click(0);
    ASSERT_EQ(list->Core().GetFocusRow(), 0);
    expect("news stored", {true, true, true});
    click(1);
    ASSERT_EQ(list->Core().GetFocusRow(), 1);
    expect("news header only", {true, true, true});

    ASSERT_EQ(list->SetIG(mail, true, 0), 1);
    ASSERT_EQ(list->Core().GetRowCount(), 2);
    list->UpdateButtons();
    expect("e-mail, nothing chosen", {false, false, false});
    click(0);
    expect("e-mail", {false, true, true});
    click(1, Qt::ControlModifier);
    ASSERT_EQ(list->Rows().GetSelectedCount(), 2);
    expect("two e-mails", {false, true, true});

    ASSERT_EQ(list->SetIG(news, true, 0), 1);
    click(0);
    click(1, Qt::ControlModifier);
    ASSERT_EQ(list->Rows().GetSelectedCount(), 2);
    expect("two news messages", {true, true, true});

    ASSERT_EQ(list->SetIG(outbox, true, 0), 1);
    ASSERT_EQ(list->Core().GetRowCount(), 1);
    click(0);
    expect("outbox", {false, false, false});

    list->SetIG(nullptr, false, 0);
    frame.close();
}
