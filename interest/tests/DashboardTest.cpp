// The dashboard's figures and button rules on server records the tests fill in
// by hand: the bars, the speed thresholds, the column widths, and a recording
// view that counts every control a tick writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/CoreHooks.h"
#include "core/StatusInfo.h"
#include "core/TextUtil.h"
#include "core/tests/TempFolderFixture.h"
#include "interest/Dashboard.h"
#include "transfer/sib.h"

namespace {

// ---- Figures -----------------------------------------------------------------------

struct BarCase
{
    // One set of scan figures and the three percentages expected from it.
    const char* name;
    SibScanProgress progress;
    int message;
    int newsgroup;
    int server;
};

// Fills the fields in the order in which the table of cases lists them. A first, last and current
// article of -1 mean that no range is set.
SibScanProgress Progress(int toScan, int done, int toFetch, int fetched, int64_t first, int64_t last, int64_t current)
{
    SibScanProgress p;
    p.groupsToScan = toScan;
    p.groupsDone = done;
    p.articlesToFetch = toFetch;
    p.articlesFetched = fetched;
    p.firstArticle = first;
    p.lastArticle = last;
    p.currentArticle = current;
    return p;
}

TEST(DashboardFigures, Bars)
{
    // The newsgroup bar counts the current article as done: 1,049 in 1,000 to 1,100 gives (49 + 1)
    // * 100 / 100 = 50, and the end would give 101 but is capped at 100. The server bar adds that
    // share to the newsgroups finished: with 0 of 4 done, 50 / 4 gives 12, and with 1 of 2 done,
    // (100 + 50) / 2 gives 75. A total of zero gives 0 instead of a division.
    const BarCase cases[] = {
        {"nothing set", SibScanProgress(), 0, 0, 0},
        {"half an article", Progress(0, 0, 200, 100, -1, -1, -1), 50, 0, 0},
        {"more fetched than asked", Progress(0, 0, 10, 30, -1, -1, -1), 100, 0, 0},
        {"no article total", Progress(0, 0, 0, 30, -1, -1, -1), 0, 0, 0},
        {"range start", Progress(4, 0, 0, 0, 1000, 1100, 1000), 0, 1, 0},
        {"range middle", Progress(4, 0, 0, 0, 1000, 1100, 1049), 0, 50, 12},
        {"range end is capped", Progress(4, 0, 0, 0, 1000, 1100, 1100), 0, 100, 25},
        {"position cleared", Progress(4, 2, 0, 0, 1000, 1100, 0), 0, 0, 50},
        {"empty range", Progress(4, 1, 0, 0, 1000, 1000, 1000), 0, 0, 25},
        {"range not set", Progress(4, 1, 0, 0, -1, -1, -1), 0, 0, 25},
        {"all newsgroups done", Progress(4, 4, 0, 0, 1, 2, 2), 0, 100, 100},
        {"no newsgroup total", Progress(0, 3, 0, 0, 1000, 1100, 1049), 0, 50, 0},
        {"large article numbers", Progress(2, 1, 0, 0, 4000000000LL, 4000000100LL, 4000000049LL), 0, 50, 75},
    };
    for (const BarCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DashMessagePercent(c.progress), c.message);
        EXPECT_EQ(DashNewsgroupPercent(c.progress), c.newsgroup);
        EXPECT_EQ(DashServerPercent(c.progress), c.server);
    }
}

TEST(DashboardFigures, SpeedsAreRewrittenOnlyOnANoticeableChange)
{
    // The change must be larger than the new speed divided by the fraction. From 1,000 to 962 is
    // 38 against 38.48 and is ignored; to 961 is 39 against 38.44 and counts. A shown speed of -1
    // lets even a first 0 be written.
    const struct
    {
        double shown;
        double now;
        double fraction;
        bool changed;
    } cases[] = {
        {-1, 0, 25, true},        {0, 0, 25, false},       {1000, 1040, 25, false},
        {1000, 1042, 25, true},   {1000, 962, 25, false},  {1000, 961, 25, true},
        {1000, 1010, 100, false}, {1000, 1011, 100, true}, {5000, 0, 25, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DashSpeedChanged(c.shown, c.now, c.fraction), c.changed) << c.shown << " -> " << c.now;
}

TEST(DashboardFigures, ColumnWidths)
{
    int widths[kDashColumnCount] = {};
    ASSERT_TRUE(ParseDashColumns("120,53,71,64", widths));
    EXPECT_EQ(FormatDashColumns(widths), "120,53,71,64");
    // Too few numbers, letters and missing commas are all refused.
    for (const char* bad : {"", "1,2,3", "a,b,c,d", "1 2 3 4"})
        EXPECT_FALSE(ParseDashColumns(bad, widths)) << bad;
    EXPECT_FALSE(ParseDashColumns(nullptr, widths));
    EXPECT_EQ(FormatDashColumns(widths), "120,53,71,64");  // a failed parse leaves them
    // The last three columns have fixed widths, and the first takes the rest: 500 - 16 - 53 - 71 -
    // 64 leaves 296, less 2 more gives 294.
    DefaultDashColumns(500, 16, widths);
    EXPECT_EQ(FormatDashColumns(widths), "294,53,71,64");
}

// ---- The dashboard on server records --------------------------------------------------

// Writes one line per control written.
class RecordingView : public DashboardView
{
public:
    void RemoveRow(int row) override { Log("remove " + std::to_string(row)); }
    void AppendRow(const char* name) override { Log(std::string("append ") + name); }
    void SetCell(int row, int column, const char* text) override
    {
        Log("cell " + std::to_string(row) + "," + std::to_string(column) + " " + text);
    }
    void SelectRow(int row) override { Log("select " + std::to_string(row)); }
    void SetStatusTitle(const char* text) override { Log(std::string("title ") + text); }
    void EnableStatusGroup(bool enable) override { Log(enable ? "group on" : "group off"); }
    // The control's number, a blank and the text. An empty text still leaves the blank, so a
    // cleared field is logged as "2006 " with a blank at the end.
    void SetText(int control, const char* text) override { Log(std::to_string(control) + " " + text); }
    void SetBar(int control, int percent) override { Log(std::to_string(control) + " bar " + std::to_string(percent)); }
    void EnableButton(int control, bool enable) override { Log(std::to_string(control) + (enable ? " on" : " off")); }

    // The lines since the last call.
    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        // The swap hands over the lines and leaves the log empty, so the next call returns only
        // what was written in between.
        taken.swap(lines);
        return taken;
    }
    // Looks for the whole line among those since the last Take and leaves the log as it is. It
    // tells neither how often nor in what order a line was written; tests that care compare the
    // result of Take.
    bool Wrote(const std::string& line) const
    {
        for (const std::string& l : lines)
            if (l == line)
                return true;
        return false;
    }
    std::vector<std::string> lines;

private:
    void Log(std::string line) { lines.push_back(std::move(line)); }
};

// Lets a test switch the hiding of protected names on and off while a dashboard is running.
class HiddenNames : public CoreHooks
{
public:
    bool AreProtectedNamesHidden() override { return hidden; }
    bool hidden = false;
};

// The server list, the followed server's id, the counters and the hooks are all global, so they
// are reset on both sides of each test.
class DashboardTest : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function. Without this check
        // the test would go on with no folder to work in.
        if (HasFatalFailure())
            return;
        // Removing a server deletes its stored header data there.
        std::filesystem::create_directories(Path("data"));
        UseDataFolder("data");
        FreeSibList();
        SetDashServerId(-1);
        g_StatusInfo.ResetScanCounters();
        g_StatusInfo.SetActionText("");
        InstallCoreHooks(&m_hooks);
    }
    void TearDown() override
    {
        // The hooks object is a member of this fixture, so the global pointer to it has to go
        // before the fixture does.
        InstallCoreHooks(nullptr);
        FreeSibList();
        SetDashServerId(-1);
        g_StatusInfo.ResetScanCounters();
        g_StatusInfo.SetActionText("");
        TempFolderFixture::TearDown();
    }

    // Append puts the record into the global server list, and from then on the list owns it; the
    // pointer returned is good until the server is deleted or the list is freed. Only a server
    // that is scanning gets a row in the dashboard.
    static sib* AddServer(const char* name, int id, bool scanning)
    {
        auto* server = new sib();
        CopyString(server->address, name, kSibTextSize);
        server->id = id;
        server->Append();
        // The first server added becomes the current one; later ones leave that choice alone.
        if (GetCurrentSib() == nullptr)
            SetCurrentSib(server);
        if (scanning)
            server->BeginScan();
        return server;
    }
    // Removes a server the way the settings do (the record is freed).
    static void DeleteServer(sib* server) { sib::Reset(server, false); }

    // Every call overwrites the same m_copy and returns a reference to it, so a test must use the
    // figures before it copies again. The default frame states are those of a program that is not
    // running.
    const DashCopy& Copy(DashFrameStates frame = {true, false, true, false})
    {
        EXPECT_TRUE(CopyDashFigures(g_StatusInfo, frame, &m_copy));
        return m_copy;
    }

    HiddenNames m_hooks;
    DashCopy m_copy;
    RecordingView m_view;
};

TEST_F(DashboardTest, WithNoServerInScanEverythingIsEmptyAndBothSkipsAreOff)
{
    // A server that exists but is not scanning gets no row, so the dashboard behaves as if there
    // were none.
    AddServer("idle.example", 0, false);
    Dashboard dash(m_view);
    dash.Start(Copy());
    EXPECT_TRUE(dash.RowIds().empty());
    EXPECT_EQ(dash.SelectedId(), -1);
    EXPECT_TRUE(m_view.Wrote("title Status for news server"));
    EXPECT_TRUE(m_view.Wrote("group off"));
    // The blank at the end is what an empty text leaves in the log: both fields are cleared.
    EXPECT_TRUE(m_view.Wrote("2006 "));
    EXPECT_TRUE(m_view.Wrote("2007 "));
    for (int bar : {kDashMessageBar, kDashNewsgroupBar, kDashServerBar})
        EXPECT_TRUE(m_view.Wrote(std::to_string(bar) + " bar 0"));
    EXPECT_TRUE(m_view.Wrote("2023 off"));
    EXPECT_TRUE(m_view.Wrote("1969 off"));
    EXPECT_TRUE(m_view.Wrote("2020 on"));
    EXPECT_TRUE(m_view.Wrote("2021 off"));
    EXPECT_TRUE(m_view.Wrote("2022 on"));
}

TEST_F(DashboardTest, AnUnchangedTickWritesNothingAndAChangeWritesOnlyItsControl)
{
    sib* a = AddServer("a.example", 0, true);
    AddServer("b.example", 1, true);
    a->SetScanText("Reading headers");
    a->SetCurrentGroup("alt.test", 7);
    // The total of 4 newsgroups is needed by the position case below, where the server bar shows
    // an eighth.
    a->SetScanGroupTotal(4);
    Dashboard dash(m_view);
    dash.Start(Copy());
    EXPECT_EQ(dash.RowIds(), (std::vector<int>{0, 1}));
    EXPECT_EQ(dash.SelectedId(), 0);
    EXPECT_TRUE(m_view.Wrote("title Status for a.example"));
    EXPECT_TRUE(m_view.Wrote("2006 Reading headers"));
    EXPECT_TRUE(m_view.Wrote("2007 alt.test"));
    // Drops what Start wrote, so that the ticks below are judged on their own lines.
    m_view.Take();

    for (int i = 0; i < 3; ++i) {
        dash.Tick(Copy());
        EXPECT_EQ(m_view.Take(), std::vector<std::string>());
    }

    // One value each: only its control is written.
    const DashFrameStates stopped{true, false, true, false};
    // The cases run in order on the same records and build on each other. The range 100 to 200
    // starts at (0 + 1) / 100, or 1 %. Position 149 in it gives 50 %, and a quarter of that, 12 %,
    // appears both in the row and in the server bar. The last case changes only the frame states
    // and must write only buttons.
    const struct
    {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> writes;
        DashFrameStates frame;
    } cases[] = {
        {"activity", [a] { a->SetScanText("Fetching"); }, {"2006 Fetching"}, stopped},
        {"newsgroup", [a] { a->SetCurrentGroup("alt.other", 8); }, {"2007 alt.other"}, stopped},
        {"range", [a] { a->SetGroupRange(100, 200); }, {"2018 bar 1"}, stopped},
        {"position", [a] { a->SetGroupPosition(149); }, {"cell 0,1 12%", "2018 bar 50", "2019 bar 12"}, stopped},
        {"article", [a] { a->SetArticleProgress(10, 5); }, {"2017 bar 50"}, stopped},
        {"connections", [a] { a->AdjustGleanorCount(2); }, {"cell 0,2 2"}, stopped},
        {"status", [] { g_StatusInfo.SetActionText("Scanning"); }, {"2005 Scanning"}, stopped},
        {"messages kept", [] { g_StatusInfo.AddMessageKept(); }, {"2011 1"}, stopped},
        {"scanned", [] { g_StatusInfo.AddMessagesScanned(1234); }, {"2010 1,234"}, stopped},
        {"newsgroups", [] { g_StatusInfo.AddNewsgroupsScanned(2); }, {"2009 2"}, stopped},
        {"files", [] { g_StatusInfo.AddFilesKept(3); }, {"2012 3"}, stopped},
        {"multi-part", [] { g_StatusInfo.AddFilesCompleted(4); }, {"2013 4"}, stopped},
        {"duplicates", [] { g_StatusInfo.AddDuplicates(5); }, {"2014 5"}, stopped},
        {"received", [] { g_StatusInfo.AddBytesReceived(5000000000ULL); }, {"2015 5,000,000,000"}, stopped},
        {"frame runs", [] {}, {"2020 off", "2021 on", "2022 off", "2023 on"}, {false, true, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        dash.Tick(Copy(c.frame));
        // Compares the complete list of writes with their order, so one control too many fails as
        // surely as one missing.
        EXPECT_EQ(m_view.Take(), c.writes);
        // The second tick with the same figures must be silent: the dashboard remembers what it
        // has just written.
        dash.Tick(Copy(c.frame));
        EXPECT_EQ(m_view.Take(), std::vector<std::string>());
    }
}

TEST_F(DashboardTest, SpeedsFollowTheirThresholds)
{
    sib* a = AddServer("a.example", 0, true);
    Dashboard dash(m_view);
    dash.Start(Copy());
    m_view.Take();
    // A speed needs an active download and a busy tick. One tick is a tenth of a second, so
    // 100,000 bytes in it are 1,000,000 a second.
    a->AdjustActiveDownloads(1);
    a->AddSampleBytes(100000);  // 1,000,000 bytes a second over one tick
    a->CountBusyTick();
    dash.Tick(Copy());
    EXPECT_EQ(m_view.Take(), (std::vector<std::string>{"cell 0,3 1,000,000"}));
    // The sample adds up to 103,000 bytes, or 1,030,000 a second. The change of 30,000 is below
    // 1,030,000 / 25 = 41,200, so the cell stays.
    a->AddSampleBytes(3000);  // +3 %: kept
    dash.Tick(Copy());
    EXPECT_EQ(m_view.Take(), std::vector<std::string>());
    // Now 1,050,000 a second. The change is measured from the speed shown, not from the one
    // skipped: 50,000 is more than 42,000. Measured from 1,030,000 it would be only 20,000 and the
    // cell would never catch up with a slow rise.
    a->AddSampleBytes(2000);  // +5 % of the shown value
    dash.Tick(Copy());
    EXPECT_EQ(m_view.Take(), (std::vector<std::string>{"cell 0,3 1,050,000"}));
}

TEST_F(DashboardTest, TheOverallRateFollowsAHundredth)
{
    // The rate is bytes per connected second: 10 tenths connected.
    g_StatusInfo.ChangeConnections(true);
    // Ten ticks make one second of connected time. Closing the connection afterwards stops the
    // clock, so the rate equals the number of bytes received.
    for (int i = 0; i < 10; ++i)
        g_StatusInfo.TickConnected();
    g_StatusInfo.ChangeConnections(false);
    Dashboard dash(m_view);
    g_StatusInfo.AddBytesReceived(100000);
    dash.Start(Copy());
    EXPECT_TRUE(m_view.Wrote("2016 100,000"));
    m_view.Take();
    // The total is written at every change, but the rate only beyond a hundredth: 900 is less than
    // 100,900 / 100 = 1,009.
    g_StatusInfo.AddBytesReceived(900);  // +0.9 %
    dash.Tick(Copy());
    EXPECT_EQ(m_view.Take(), (std::vector<std::string>{"2015 100,900"}));
    // The rate has moved 1,100 from the 100,000 shown, more than 101,100 / 100 = 1,011, so both
    // fields are written.
    g_StatusInfo.AddBytesReceived(200);
    dash.Tick(Copy());
    EXPECT_EQ(m_view.Take(), (std::vector<std::string>{"2015 101,100", "2016 101,100"}));
}

TEST_F(DashboardTest, WhenTheSelectedScanEndsTheFirstRemainingRowIsSelected)
{
    sib* a = AddServer("a.example", 0, true);
    sib* b = AddServer("b.example", 1, true);
    sib* c = AddServer("c.example", 2, true);
    Dashboard dash(m_view);
    dash.Start(Copy());
    // Selecting the middle row makes the next step remove the selected one and leave a neighbour
    // on each side.
    dash.ClickRow(1, Copy());
    EXPECT_EQ(dash.SelectedId(), 1);
    EXPECT_TRUE(m_view.Wrote("title Status for b.example"));
    m_view.Take();

    b->ClearScanState();
    dash.Tick(Copy());
    // RowIds holds server ids, not row numbers: after the removal the server with id 2 stands in
    // row 1.
    EXPECT_EQ(dash.RowIds(), (std::vector<int>{0, 2}));
    EXPECT_EQ(dash.SelectedId(), 0);
    EXPECT_TRUE(m_view.Wrote("remove 1"));
    EXPECT_TRUE(m_view.Wrote("select 0"));
    EXPECT_TRUE(m_view.Wrote("title Status for a.example"));

    // A server that begins again joins at the end; the selection stays.
    b->BeginScan();
    // Empties the log first; the "select 0" of the tick before would otherwise break the check
    // below.
    m_view.Take();
    dash.Tick(Copy());
    EXPECT_EQ(dash.RowIds(), (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(dash.SelectedId(), 0);
    EXPECT_FALSE(m_view.Wrote("select 0"));

    // All three scans end before one single tick, so several rows go at once and no server is left
    // to select.
    a->ClearScanState();
    c->ClearScanState();
    b->ClearScanState();
    m_view.Take();
    dash.Tick(Copy());
    EXPECT_TRUE(dash.RowIds().empty());
    EXPECT_EQ(dash.SelectedId(), -1);
    EXPECT_TRUE(m_view.Wrote("title Status for news server"));
    EXPECT_TRUE(m_view.Wrote("group off"));
    EXPECT_TRUE(m_view.Wrote("1969 off"));
}

TEST_F(DashboardTest, AServerDeletedWhileSelectedIsNoLongerFollowed)
{
    AddServer("a.example", 0, true);
    sib* b = AddServer("b.example", 1, true);
    Dashboard dash(m_view);
    dash.Start(Copy());
    dash.ClickRow(1, Copy());
    ASSERT_EQ(GetDashServerId(), 1);
    // The record is freed here and b must not be used again. The dashboard has not ticked yet and
    // still lists the row.
    DeleteServer(b);
    EXPECT_EQ(GetDashServerId(), -1);  // a gone id reads as none
    // The buttons are pressed before the next tick on purpose, while the row of the deleted server
    // is still there. The id is looked up again and found to be gone, so neither call has a record
    // to act on.
    dash.SkipGroup();                  // reaches no freed record
    dash.SkipServer();
    // Only this tick drops the dead row and falls back to the first remaining server, which is
    // then the one followed.
    dash.Tick(Copy());
    EXPECT_EQ(dash.RowIds(), (std::vector<int>{0}));
    EXPECT_EQ(dash.SelectedId(), 0);
    EXPECT_EQ(GetDashServerId(), 0);
}

TEST_F(DashboardTest, TheFollowedServerOutlivesTheWindow)
{
    AddServer("a.example", 0, true);
    AddServer("b.example", 1, true);
    {
        Dashboard dash(m_view);
        dash.Start(Copy());
        dash.ClickRow(1, Copy());
    }
    // A view of its own, so the lines checked below come from the second dashboard alone. The
    // first was destroyed at the closing brace, and the choice survives because the followed id is
    // kept outside it.
    RecordingView view;
    Dashboard again(view);
    again.Start(Copy());
    EXPECT_EQ(again.SelectedId(), 1);
    EXPECT_TRUE(view.Wrote("title Status for b.example"));
    EXPECT_TRUE(view.Wrote("select 1"));
}

TEST_F(DashboardTest, SkipButtons)
{
    sib* a = AddServer("a.example", 0, true);
    Dashboard dash(m_view);
    // The states of a running program, the exact opposite of the default; with them "Skip group"
    // can be on.
    const DashFrameStates running{false, true, false, true};
    dash.Start(Copy(running));
    EXPECT_TRUE(m_view.Wrote("2023 on"));
    EXPECT_TRUE(m_view.Wrote("1969 on"));
    m_view.Take();

    dash.SkipGroup();
    // Skipping a newsgroup sets the scan state to 1 and leaves the connection alone; skipping the
    // server below sets the connect-failed mark as well.
    EXPECT_EQ(a->GetScanState(), 1);
    EXPECT_FALSE(a->IsConnectFailed());
    // UpdateButtons shows the effect of a press at once, without waiting for the next tick.
    dash.UpdateButtons(Copy(running));
    EXPECT_EQ(m_view.Take(), (std::vector<std::string>{"2023 off"}));
    // The scan moves to the next newsgroup.
    a->SetScanState(0);
    // With the state back at 0 another newsgroup can be skipped, so the button returns.
    dash.Tick(Copy(running));
    EXPECT_EQ(m_view.Take(), (std::vector<std::string>{"2023 on"}));

    dash.SkipServer();
    EXPECT_EQ(a->GetScanState(), 1);
    EXPECT_TRUE(a->IsConnectFailed());
    dash.UpdateButtons(Copy(running));
    // The failed mark also switches off "Skip server", which stayed on after a skipped newsgroup.
    EXPECT_EQ(m_view.Take(), (std::vector<std::string>{"2023 off", "1969 off"}));

    // Without the frame's skip state "Skip group" stays off.
    a->BeginScan();
    dash.Tick(Copy({true, false, true, false}));
    // Starting the scan again brings "Skip server" back. There is no line for 2023 because it was
    // already off and remains so.
    EXPECT_EQ(m_view.Take(), (std::vector<std::string>{"2020 on", "2021 off", "2022 on", "1969 on"}));
}

TEST_F(DashboardTest, AProtectedNewsgroupIsStarredWhileNamesAreHidden)
{
    sib* a = AddServer("a.example", 0, true);
    // The third argument marks the newsgroup as protected.
    a->SetCurrentGroup("alt.private", 9, true);
    Dashboard dash(m_view);
    dash.Start(Copy());
    EXPECT_TRUE(m_view.Wrote("2007 alt.private"));
    m_view.Take();
    // Only the hook's answer changes, not the newsgroup. The dashboard must ask again at each
    // tick, or the name would stay on the screen.
    m_hooks.hidden = true;
    dash.Tick(Copy());
    EXPECT_EQ(m_view.Take(), (std::vector<std::string>{"2007 ************"}));
    // A newsgroup that is not protected is shown by name even while hiding is on.
    a->SetCurrentGroup("alt.open", 10, false);
    dash.Tick(Copy());
    EXPECT_EQ(m_view.Take(), (std::vector<std::string>{"2007 alt.open"}));
}

TEST_F(DashboardTest, NothingIsCopiedWhileTheServerListChanges)
{
    AddServer("a.example", 0, true);
    // A guard above zero means that the server list is being changed. The copy is refused instead
    // of reading records that may be about to go.
    g_SibGuard.fetch_add(1);
    EXPECT_FALSE(CopyDashFigures(g_StatusInfo, {}, &m_copy));
    // Back at zero, the same call succeeds and finds the one server.
    g_SibGuard.fetch_sub(1);
    EXPECT_TRUE(CopyDashFigures(g_StatusInfo, {}, &m_copy));
    EXPECT_EQ(m_copy.servers.size(), 1u);
}

}  // namespace
