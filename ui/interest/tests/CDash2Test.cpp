// The Gleanor dashboard offscreen on server records the tests fill in by hand:
// what it shows, what a tick writes, its buttons, the minimised window, the
// kept column widths, and its opening from the main frame and the tree.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>

#include "core/Registry.h"
#include "core/StatusInfo.h"
#include "core/TextUtil.h"
#include "interest/Dashboard.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/interest/CDash2.h"
#include "ui/shell/CMainFrame.h"
#include "ui/shell/CNGTView.h"
#include "ui/shell/tests/FrameFixture.h"

namespace {

// Checks the dashboard window against sib records that AddServer puts into the global server list.
// Open creates the window with hooks that count button presses and return the frame member, so a
// test changes the frame's state by assigning frame and calling OnTimer. A tick brings the
// controls into line with the records, and Writes counts the updates, which shows whether an
// unchanged tick stays idle. The server list, the followed server id, the StatusInfo counters and
// the one dashboard instance outlive a test, so TearDown clears them.
class CDash2Test : public FrameFixture
{
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        if (HasFatalFailure())
            return;
        std::filesystem::create_directories(Path("data"));
        UseDataFolder("data");
        FreeSibList();
        // The id -1 means that no server is followed; opening with a scanning server then selects
        // the first row.
        SetDashServerId(-1);
        g_StatusInfo.ResetScanCounters();
        g_StatusInfo.SetActionText("");
    }
    void TearDown() override
    {
        // The window goes first, because its tick reads the sib records freed below and its hooks
        // point into this fixture.
        if (CDash2* open = CDash2::Instance())
            delete open;
        FreeSibList();
        SetDashServerId(-1);
        g_StatusInfo.ResetScanCounters();
        g_StatusInfo.SetActionText("");
        FrameFixture::TearDown();
    }

    // Append hands the record to the global list, so callers must not delete the returned pointer.
    // With scanning false the server is in that list but gets no dashboard row.
    static sib* AddServer(const char* name, int id, bool scanning = true)
    {
        auto* server = new sib();
        CopyString(server->address, name, kSibTextSize);
        server->id = id;
        server->Append();
        // The first server becomes the current one; later calls leave that choice alone.
        if (GetCurrentSib() == nullptr)
            SetCurrentSib(server);
        if (scanning)
            server->BeginScan();
        return server;
    }

    // The dashboard with frame states that a test may change.
    CDash2* Open()
    {
        DashHooks hooks;
        hooks.run = [this] { ++runs; };
        hooks.suspend = [this] { ++suspends; };
        hooks.schedule = [this] { ++schedules; };
        // Reads the member at the moment of the call, so a new value in frame takes effect at the
        // next tick.
        hooks.frameStates = [this] { return frame; };
        CDash2* dash = CDash2::Open(nullptr, std::move(hooks));
        EXPECT_NE(dash, nullptr);
        return dash;
    }

    // Joins the four columns of a row, as in a.example|25%|2|0, so that one comparison covers
    // name, progress, connections and speed.
    static QStringList Rows(CDash2* dash)
    {
        QStringList rows;
        for (int i = 0; i < dash->List()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = dash->List()->topLevelItem(i);
            rows << item->text(0) + "|" + item->text(1) + "|" + item->text(2) + "|" + item->text(3);
        }
        return rows;
    }
    // Returns an empty string for no selection and also for several, so a matching name proves
    // that exactly one row is selected.
    static QString SelectedRow(CDash2* dash)
    {
        const QList<QTreeWidgetItem*> selected = dash->List()->selectedItems();
        return selected.size() == 1 ? selected.front()->text(0) : QString();
    }

    // With these values Run and Schedule are enabled and Suspend is off. The tests use {false,
    // true, false, true} to turn Run off and make Suspend available.
    DashFrameStates frame{true, false, true, false};
    int runs = 0;
    int suspends = 0;
    int schedules = 0;
};

TEST_F(CDash2Test, WithNoServerInScanTheStatusIsEmptyAndBothSkipsAreOff)
{
    // A server exists but has not begun a scan, so the empty list below comes from the scan state
    // and not from a lack of servers.
    AddServer("idle.example", 0, false);
    CDash2* dash = Open();
    EXPECT_EQ(dash->windowTitle(), "Vantle Automated Message Scanning Status and Control");
    EXPECT_EQ(dash->List()->topLevelItemCount(), 0);
    EXPECT_EQ(dash->StatusGroup()->title(), "Status for news server");
    EXPECT_FALSE(dash->Field(kDashActivity)->isEnabled());
    EXPECT_FALSE(dash->Bar(kDashServerBar)->isEnabled());
    EXPECT_EQ(dash->Field(kDashActivity)->text(), "");
    EXPECT_EQ(dash->Bar(kDashMessageBar)->value(), 0);
    EXPECT_FALSE(dash->Button(kDashSkipGroup)->isEnabled());
    EXPECT_FALSE(dash->Button(kDashSkipServer)->isEnabled());
    EXPECT_TRUE(dash->Button(kDashRun)->isEnabled());
    EXPECT_FALSE(dash->Button(kDashSuspend)->isEnabled());
    EXPECT_TRUE(dash->Button(kDashSchedule)->isEnabled());
    EXPECT_TRUE(dash->Button(kDashMainScreen)->isDefault());
    const QStringList header = {"News server", "Progress", "Connections", "Char./Sec."};
    for (int column = 0; column < 4; ++column)
        EXPECT_EQ(dash->List()->headerItem()->text(column), header[column]);
    // Every control carries its id.
    for (int id : {2025, 2026, 2005, 2006, 2007, 2009, 2010, 2011, 2012, 2013, 2014,
                   2015, 2016, 2017, 2018, 2019, 2020, 2021, 2022, 2023, 1969, 2024})
        EXPECT_NE(dash->findChild<QWidget*>(QString::number(id)), nullptr) << id;
}

TEST_F(CDash2Test, ScanningServersAreListedAndAnUnchangedTickWritesNoControl)
{
    sib* a = AddServer("a.example", 0);
    sib* b = AddServer("b.example", 1);
    AddServer("idle.example", 2, false);
    a->SetScanText("Reading headers");
    a->SetCurrentGroup("alt.test", 7);
    // One group of four done gives 1 / 4 = 25%, both in the row and in the server bar. Server b
    // sets no total and shows 0%.
    a->SetScanGroupTotal(4);
    a->SetScanGroupsDone(1);
    // This count fills the Connections column: 2 for a and 1 for b.
    a->AdjustGleanorCount(2);
    b->AdjustGleanorCount(1);
    g_StatusInfo.AddMessagesScanned(12345);
    CDash2* dash = Open();
    EXPECT_EQ(Rows(dash), QStringList({"a.example|25%|2|0", "b.example|0%|1|0"}));
    EXPECT_EQ(SelectedRow(dash), "a.example");
    EXPECT_EQ(dash->StatusGroup()->title(), "Status for a.example");
    EXPECT_TRUE(dash->Field(kDashActivity)->isEnabled());
    EXPECT_EQ(dash->Field(kDashActivity)->text(), "Reading headers");
    EXPECT_EQ(dash->Field(kDashNewsgroup)->text(), "alt.test");
    EXPECT_EQ(dash->Bar(kDashServerBar)->value(), 25);
    EXPECT_EQ(dash->Field(kDashMessagesScanned)->text(), "12,345");
    EXPECT_TRUE(dash->Button(kDashSkipServer)->isEnabled());

    // Opening the window has already written to the controls, so only the difference from this
    // value counts.
    const int before = dash->Writes();
    for (int i = 0; i < 5; ++i)
        dash->OnTimer();
    EXPECT_EQ(dash->Writes(), before);

    // Every value changes: each control is written once, then nothing again.
    a->SetScanText("Fetching");
    a->SetCurrentGroup("alt.other", 8);
    a->SetGroupRange(100, 200);
    // The bar is expected at 50, one more than the plain distance 149 - 100 = 49.
    a->SetGroupPosition(149);
    // One part of four gives the 25 expected in the message bar.
    a->SetArticleProgress(4, 1);
    g_StatusInfo.AddMessagesScanned(1);
    dash->OnTimer();
    // Activity, newsgroup, three bars, the progress cell and the counter.
    EXPECT_EQ(dash->Writes(), before + 7);
    // One finished group plus half of the current one is 1.5 / 4 = 37.5%, shown as 37. The row's
    // other three cells keep their values and must not add to the count of writes.
    EXPECT_EQ(Rows(dash).front(), "a.example|37%|2|0");
    EXPECT_EQ(dash->Bar(kDashMessageBar)->value(), 25);
    EXPECT_EQ(dash->Bar(kDashNewsgroupBar)->value(), 50);
    dash->OnTimer();
    EXPECT_EQ(dash->Writes(), before + 7);
}

TEST_F(CDash2Test, TextsFromServersStayPlain)
{
    sib* a = AddServer("<b>bold</b>.example", 0);
    a->SetScanText("<a href=\"x\">link</a>");
    CDash2* dash = Open();
    QLabel* activity = dash->Field(kDashActivity);
    // A QLabel detects rich text by default, so without PlainText the server's anchor tag would
    // turn into a link.
    EXPECT_EQ(activity->textFormat(), Qt::PlainText);
    EXPECT_EQ(activity->text(), "<a href=\"x\">link</a>");
    EXPECT_EQ(dash->StatusGroup()->title(), "Status for <b>bold</b>.example");
    EXPECT_EQ(dash->List()->topLevelItem(0)->text(0), "<b>bold</b>.example");
}

TEST_F(CDash2Test, AClickFollowsAServerAndItsEndSelectsTheFirstRow)
{
    AddServer("a.example", 0);
    sib* b = AddServer("b.example", 1);
    b->SetScanText("On b");
    CDash2* dash = Open();
    QTreeWidget* list = dash->List();
    // No tick runs before the checks below, so the change of selection itself has to update the
    // followed id, the title and the fields.
    list->setCurrentItem(list->topLevelItem(1));  // as a click selects it
    EXPECT_EQ(SelectedRow(dash), "b.example");
    EXPECT_EQ(GetDashServerId(), 1);
    EXPECT_EQ(dash->StatusGroup()->title(), "Status for b.example");
    EXPECT_EQ(dash->Field(kDashActivity)->text(), "On b");
    // Clearing the list's selection leaves the followed server selected.
    list->clearSelection();
    EXPECT_EQ(SelectedRow(dash), "b.example");
    EXPECT_EQ(GetDashServerId(), 1);

    // The end of the followed scan removes its row at the next tick, and the selection falls to
    // the first remaining row, the server with id 0.
    b->ClearScanState();
    dash->OnTimer();
    EXPECT_EQ(Rows(dash).size(), 1);
    EXPECT_EQ(SelectedRow(dash), "a.example");
    EXPECT_EQ(dash->StatusGroup()->title(), "Status for a.example");
    EXPECT_EQ(GetDashServerId(), 0);
}

TEST_F(CDash2Test, AServerDeletedWhileSelectedLeavesNoneFollowed)
{
    sib* only = AddServer("a.example", 0);
    sib* gone = AddServer("b.example", 1);
    CDash2* dash = Open();
    dash->List()->setCurrentItem(dash->List()->topLevelItem(1));
    ASSERT_EQ(GetDashServerId(), 1);
    // The record goes while its row is still in the list and the followed id still names it. The
    // id must therefore drop to -1 at once, before a tick looks for that server, and gone must not
    // be used again.
    sib::Reset(gone, false);
    EXPECT_EQ(GetDashServerId(), -1);
    dash->OnTimer();
    EXPECT_EQ(Rows(dash).size(), 1);
    EXPECT_EQ(SelectedRow(dash), "a.example");

    // The last one ends as well: nothing is followed and the skips are off.
    only->ClearScanState();
    dash->OnTimer();
    EXPECT_EQ(dash->List()->topLevelItemCount(), 0);
    EXPECT_EQ(dash->StatusGroup()->title(), "Status for news server");
    EXPECT_FALSE(dash->Field(kDashNewsgroup)->isEnabled());
    EXPECT_FALSE(dash->Button(kDashSkipGroup)->isEnabled());
    EXPECT_FALSE(dash->Button(kDashSkipServer)->isEnabled());
    EXPECT_EQ(GetDashServerId(), -1);
}

TEST_F(CDash2Test, SkipGroupIsOffFromTheClickUntilTheNextNewsgroup)
{
    sib* a = AddServer("a.example", 0);
    frame = {false, true, false, true};
    CDash2* dash = Open();
    ASSERT_TRUE(dash->Button(kDashSkipGroup)->isEnabled());
    dash->Button(kDashSkipGroup)->click();
    // Both skip buttons set the scan state to 1. IsConnectFailed tells them apart: false after
    // Skip Group, true after Skip Server.
    EXPECT_EQ(a->GetScanState(), 1);
    EXPECT_FALSE(a->IsConnectFailed());
    EXPECT_FALSE(dash->Button(kDashSkipGroup)->isEnabled());
    EXPECT_TRUE(dash->Button(kDashSkipServer)->isEnabled());
    // The state is still 1, so this tick must leave the button off. It comes back at the first
    // tick after the state returns to 0.
    dash->OnTimer();
    EXPECT_FALSE(dash->Button(kDashSkipGroup)->isEnabled());
    a->SetScanState(0);  // the scan moved on
    dash->OnTimer();
    EXPECT_TRUE(dash->Button(kDashSkipGroup)->isEnabled());

    dash->Button(kDashSkipServer)->click();
    EXPECT_EQ(a->GetScanState(), 1);
    EXPECT_TRUE(a->IsConnectFailed());
    EXPECT_FALSE(dash->Button(kDashSkipGroup)->isEnabled());
    EXPECT_FALSE(dash->Button(kDashSkipServer)->isEnabled());
}

TEST_F(CDash2Test, ButtonsReachTheFrameAndMainScreenCloses)
{
    AddServer("a.example", 0);
    CDash2* dash = Open();
    // The second call passes empty hooks and gets the open window back. The Run click below still
    // raises runs, so the first hooks stay in place.
    EXPECT_EQ(CDash2::Open(nullptr, {}), dash);  // one at most
    dash->Button(kDashRun)->click();
    EXPECT_EQ(runs, 1);
    // Assigning frame does not touch the buttons until OnTimer reads it. Since click() does
    // nothing on a disabled button, the matching state has to be in place before Suspend or
    // Schedule is pressed.
    frame = {false, true, false, true};
    dash->OnTimer();
    EXPECT_FALSE(dash->Button(kDashRun)->isEnabled());
    dash->Button(kDashSuspend)->click();
    EXPECT_EQ(suspends, 1);
    frame = {true, true, true, false};
    dash->OnTimer();
    dash->Button(kDashSchedule)->click();
    EXPECT_EQ(schedules, 1);

    // A QPointer turns null when its object is destroyed, which separates two stages: Instance is
    // cleared by the close, while the object lives on until its deferred delete.
    QPointer<CDash2> watched(dash);
    dash->Button(kDashMainScreen)->click();
    EXPECT_EQ(CDash2::Instance(), nullptr);
    // The test runs no event loop at this point, so the deferred delete has to be delivered by
    // hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
    // The followed server stays for the next opening.
    EXPECT_EQ(GetDashServerId(), 0);
}

TEST_F(CDash2Test, TheTimerStopsWhileMinimisedAndATickRunsWhenShownAgain)
{
    sib* a = AddServer("a.example", 0);
    CDash2* dash = Open();
    EXPECT_TRUE(dash->Timer()->isActive());
    // setWindowState sends its change event before it returns, so the timer can be checked at
    // once.
    dash->setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(dash->Timer()->isActive());
    a->SetScanText("Changed while minimised");
    dash->setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(dash->Timer()->isActive());
    // The test calls no OnTimer here, so the new text proves that restoring the window ran a tick
    // by itself.
    EXPECT_EQ(dash->Field(kDashActivity)->text(), "Changed while minimised");
}

TEST_F(CDash2Test, ColumnWidthsAreKeptInDashCols)
{
    const struct
    {
        const char* stored;  // null: none
        // True when the default widths are expected: with nothing stored, or with 1,2,3, where
        // three numbers for four columns make the whole value unusable.
        bool defaults;
    } cases[] = {{nullptr, true}, {"150,60,80,90", false}, {"1,2,3", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "none");
        if (c.stored != nullptr)
            ASSERT_EQ(WriteRegString(kDashColumnsValue, c.stored), 1);
        else
            DeleteRegValue(kDashColumnsValue);
        CDash2* dash = Open();
        QTreeWidget* list = dash->List();
        if (c.defaults) {
            // 53, 71 and 64, or the width of the column's title when wider.
            const int base[] = {0, 53, 71, 64};
            for (int column = 1; column < 4; ++column) {
                EXPECT_EQ(list->columnWidth(column), std::max(base[column], list->header()->sectionSizeHint(column)));
            }
            // Column 0 has no fixed default, hence the 0 in base; the check is only that its title
            // fits.
            EXPECT_GE(list->columnWidth(0), list->header()->sectionSizeHint(0));
        } else {
            EXPECT_EQ(list->columnWidth(0), 150);
            EXPECT_EQ(list->columnWidth(3), 90);
        }
        // 77 differs from the stored 80 and from the base width 71, so finding it afterwards shows
        // that the changed width was written.
        list->setColumnWidth(2, 77);
        // Read while the window is open, because close() starts its removal. The second and fourth
        // widths may be title widths that depend on the font, so the expected text is built from
        // what the list reports.
        const int first = list->columnWidth(0);
        const int second = list->columnWidth(1);
        const int fourth = list->columnWidth(3);
        dash->close();
        char stored[64] = {};
        ASSERT_EQ(GetRegString(kDashColumnsValue, stored, sizeof stored), 1);
        EXPECT_EQ(std::string(stored),
                  std::to_string(first) + "," + std::to_string(second) + ",77," + std::to_string(fourth));
        if (!c.defaults) {
            EXPECT_EQ(second, 60);
            EXPECT_EQ(fourth, 90);
        }
        EXPECT_EQ(CDash2::Instance(), nullptr);
        // Destroys the closed window before the next case opens another.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(CDash2Test, TheFrameAndTheTreeOpenOneDashboard)
{
    ScopedBoxScript script;
    FrameHooks hooks;
    // Replaces the frame's start-up step with one that reports 0, after which Create has to
    // succeed.
    hooks.init = [](char*, size_t) { return 0; };
    CMainFrame mainFrame(hooks);
    ASSERT_TRUE(mainFrame.Create());
    mainFrame.UpdateCommandStates();
    ASSERT_NE(mainFrame.Action(32873), nullptr);
    // Command 32873 opens the dashboard and is enabled only while none is open. The action changes
    // when UpdateCommandStates runs, so the test calls that after opening and after closing.
    EXPECT_TRUE(mainFrame.Action(32873)->isEnabled());

    mainFrame.RunCommand(32873);
    CDash2* dash = CDash2::Instance();
    ASSERT_NE(dash, nullptr);
    EXPECT_TRUE(dash->isVisible());
    mainFrame.UpdateCommandStates();
    EXPECT_FALSE(mainFrame.Action(32873)->isEnabled());
    // The tree's command 3020 leads to the same single window: while one is open it returns that
    // one, and after the close below it opens a new one.
    mainFrame.Tree()->OnCommand(3020);
    EXPECT_EQ(CDash2::Instance(), dash);

    dash->close();
    mainFrame.UpdateCommandStates();
    EXPECT_TRUE(mainFrame.Action(32873)->isEnabled());
    mainFrame.Tree()->OnCommand(3020);
    EXPECT_NE(CDash2::Instance(), nullptr);
    // Neither route may have raised a message box.
    EXPECT_TRUE(TakeShownBoxes().isEmpty());
    mainFrame.close();
}

}  // namespace
