// The server dialogs on invented servers: the property sheet's two pages (what
// is stored at once and what when a page is left, the limits lowered to the
// total, a too long address refused, the byte limit and its policy), the
// server configuration and provider selection on a "servers.dat" fixture,
// the proxy settings and the tunnelling notices.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/CoreHooks.h"
#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/transfer/CBrillodeWarn.h"
#include "ui/transfer/CQuorvaneWarn.h"
#include "ui/transfer/CServProp.h"
#include "ui/transfer/CServPs.h"
#include "ui/transfer/CServSel.h"
#include "ui/transfer/CServStat.h"
#include "ui/transfer/CServrCfg.h"
#include "ui/transfer/CSetProxy.h"
#include "ui/transfer/tests/NgWindowFixture.h"

namespace {

// Builds the server dialogs directly on one server record and the global cfg, sets their widgets
// as a user would, and reads the results back from the record, cfg or the saved file. Some widgets
// write to the record at the moment they change, while others wait for OnKillActive() or accept(),
// so the point at which a value is checked is part of the test. Message boxes and nested dialogs
// are answered by the box script: the answer has to be queued before the click that opens the box,
// and TakeBoxLines() then hands over what was shown and empties the list. Tests that call
// AddServer's record m_server rely on SetUp having run in full.
class ServerDialogs : public NgWindowFixture
{
protected:
    void SetUp() override
    {
        NgWindowFixture::SetUp();
        // A fatal assertion returns only from the function it stands in, so without this check the
        // set-up would go on with a half-built fixture.
        if (HasFatalFailure())
            return;
        // Cleared so that a later non-zero value shows that a dialog asked for the configuration
        // to be saved.
        cfg.saveNeeded = 0;
        m_server = AddServer(0);
        CopyString(m_server->address, "news.example.test", kSibTextSize);
    }
    void TearDown() override
    {
        // cfg is global and outlives the test, so proxy values stored by one test would otherwise
        // be the starting values of the next CSetProxy.
        cfg.useSocksProxy = 0;
        cfg.proxyHost.Set("");
        cfg.proxyPort = 0;
        cfg.proxyNeedsLogon = 0;
        cfg.proxyLogon.Set("");
        cfg.proxyPassword.Set("");
        cfg.socksVersion = 0;
        NgWindowFixture::TearDown();
    }

    // Invented providers; the second line has no "$" and is not one.
    void WriteProviders()
    {
        // Binary mode keeps the mixed line ends as written: two lines end in "\r\n", the last in
        // "\n". Opening also empties an earlier file of that name.
        std::ofstream out(Program("servers.dat"), std::ios::binary);
        // The first line holds three servers separated by "|". "reader.alder.test (members only)
        // " has to come out as "reader.alder.test", without the comment and the blanks.
        out << "Alder Net$news.alder.test|reader.alder.test (members only)  |post.alder.test\r\n"
            << "no provider on this line\r\n"
            << "Birchwave$nntp.birchwave.test\n";
    }

    sib* m_server = nullptr;
    // A member rather than a local of each test, so the script is in place during SetUp and
    // TearDown too.
    ScopedBoxScript m_script;
};

// The typed total caps the other two limits when the page is left. From 2/2/3 with a total of 1
// typed, all three become 1; with gleanor 4 and total 6 typed, the online maximum stays 2 and
// gleanor becomes 4.
TEST_F(ServerDialogs, GeneralPageStoresLimitsWhenLeftLoweringThemToTheTotal)
{
    struct Case
    {
        const char* name;
        int online, gleanor, total;              // stored before
        int newGleanor, newTotal;                // typed
        int wantOnline, wantGleanor, wantTotal;  // stored after leaving
    } cases[] = {
        {"total 1 lowers both", 2, 2, 3, 2, 1, 1, 1, 1},
        {"total above both keeps them", 2, 2, 3, 4, 6, 2, 4, 6},
        {"gleanor above the total is lowered", 1, 2, 3, 5, 3, 1, 3, 3},
        {"values at the top", 100, 100, 100, 100, 100, 100, 100, 100},
    };
    for (const Case& c : cases) {
        // The limits go into the record before the page is built, because the online box is not
        // typed into here and has to start from the stored value.
        m_server->maxOnline = c.online;
        m_server->maxGleanor = c.gleanor;
        m_server->maxTotal = c.total;
        CServProp page(m_server);
        // setValue() silently clamps to the spin box's range, and QSpinBox ends at 99 by default,
        // so the row with 100 also proves that the page has widened the range.
        page.GleanorSpin()->setValue(c.newGleanor);
        page.TotalSpin()->setValue(c.newTotal);
        // Nothing but the online maximum changes before the page is left.
        EXPECT_EQ(m_server->maxTotal, c.total) << c.name;
        ASSERT_TRUE(page.OnKillActive()) << c.name;
        EXPECT_EQ(m_server->maxOnline, c.wantOnline) << c.name;
        EXPECT_EQ(m_server->maxGleanor, c.wantGleanor) << c.name;
        EXPECT_EQ(m_server->maxTotal, c.wantTotal) << c.name;
        // The box has to follow the lowered value as well; in the first row it would otherwise
        // still show 2 while the record holds 1.
        EXPECT_EQ(page.OnlineSpin()->value(), c.wantOnline) << c.name;
    }
}

// OnKillActive() is not called in this test, so the values found in the record were stored by the
// widgets' own signals.
TEST_F(ServerDialogs, GeneralPageChangesSomeFieldsAtOnce)
{
    // Set beforehand so that the false read after ticking the logon box can only come from that
    // tick.
    m_server->loggedOnOnce = true;
    m_server->idleSeconds = 60;
    CServProp page(m_server);
    EXPECT_EQ(page.PasswordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(page.DialUpPasswordEdit()->echoMode(), QLineEdit::Password);
    // No dial-up here: those types and fields stay off; the proxy is for LAN.
    EXPECT_FALSE(page.TypeButton(kSibManualDialUp)->isEnabled());
    EXPECT_FALSE(page.TypeButton(kSibAutoDialUp)->isEnabled());
    EXPECT_FALSE(page.DialUpList()->isEnabled());
    EXPECT_TRUE(page.TypeButton(kSibLan)->isChecked());
    EXPECT_TRUE(page.ProxyButton()->isEnabled());
    EXPECT_FALSE(page.AccountEdit()->isEnabled());

    // setChecked() signals only on a change. The disabled account field just above shows that the
    // box starts unticked, so this does reach the page.
    page.LogonBox()->setChecked(true);
    EXPECT_EQ(m_server->logonRequired, 1);
    EXPECT_FALSE(m_server->loggedOnOnce.load());
    EXPECT_TRUE(page.AccountEdit()->isEnabled());
    EXPECT_TRUE(page.PasswordEdit()->isEnabled());

    // One second is the least idle time stored: both "0" and an empty field give 1, while 45 and
    // 300 pass unchanged.
    struct Idle
    {
        const char* typed;
        int stored;
    } idles[] = {{"0", 1}, {"", 1}, {"45", 45}, {"300", 300}};
    for (const Idle& idle : idles) {
        page.IdleEdit()->setText(idle.typed);
        // QLineEdit sends textEdited for a user's typing but not for setText(), so the signal is
        // sent by hand.
        emit page.IdleEdit()->textEdited(page.IdleEdit()->text());
        EXPECT_EQ(m_server->idleSeconds, idle.stored) << idle.typed;
    }
    page.OnlineSpin()->setValue(5);
    EXPECT_EQ(m_server->maxOnline, 5);
    page.ReconnectBox()->setChecked(true);
    EXPECT_EQ(m_server->reconnectBeforePost, 1);
    page.ScheduledBox()->setChecked(false);
    EXPECT_EQ(m_server->scheduledHeaderUpdates, 0);
    // SetUp cleared this flag, so the page has set it without being left.
    EXPECT_NE(cfg.saveNeeded, 0);
}

TEST_F(ServerDialogs, GeneralPageStoresNamesAndLogonWhenLeft)
{
    // A null stored text stands for the string of 99 letters 'a'. The rows depend on their order:
    // the two refused ones expect the address that the second row left in the record.
    struct Case
    {
        const char* name;
        QString address;
        bool leaves;
        const char* stored;
    } cases[] = {
        {"blanks trimmed", "  reader.example.test  ", true, "reader.example.test"},
        {"99 characters fit", QString(99, 'a'), true, nullptr},
        // A cut host name would be another host: the page stays open.
        {"100 characters refused", QString(100, 'b'), false, nullptr},
        {"400 characters refused", QString(400, 'c'), false, nullptr},
    };
    const std::string fits(99, 'a');
    for (const Case& c : cases) {
        CServProp page(m_server);
        page.AddressEdit()->setText(c.address);
        EXPECT_EQ(page.OnKillActive(), c.leaves) << c.name;
        EXPECT_STREQ(m_server->address, c.stored != nullptr ? c.stored : fits.c_str()) << c.name;
        // Taken in every round, so that a box shown for one row is not counted for the next.
        const QStringList boxes = TakeBoxLines();
        if (c.leaves)
            EXPECT_TRUE(boxes.isEmpty()) << c.name;
        else
            EXPECT_EQ(boxes, QStringList{"Vantle: The server address is too long"}) << c.name;
    }

    // The loop left the 99 letter address in the record; a short one lets the page be left again.
    CopyString(m_server->address, "news.example.test", kSibTextSize);
    m_server->loggedOnOnce = true;
    // Cleared so that the true read after leaving is known to come from the page.
    m_server->groupVectorStale = false;
    CServProp page(m_server);
    page.NicknameEdit()->setText("Home");
    page.LogonBox()->setChecked(true);
    // Ticking the logon box has just cleared the mark. With it set again, the false further down
    // shows that leaving with a changed account and password clears it too.
    m_server->loggedOnOnce = true;
    page.AccountEdit()->setText("reader");
    page.PasswordEdit()->setText("s3cret");
    ASSERT_TRUE(page.OnKillActive());
    EXPECT_STREQ(m_server->nickname, "Home");
    EXPECT_TRUE(m_server->groupVectorStale.load());
    EXPECT_TRUE(page.TreeNeedsRefresh());
    EXPECT_STREQ(m_server->logon, "reader");
    EXPECT_STREQ(m_server->password, "s3cret");
    EXPECT_FALSE(m_server->loggedOnOnce.load());
    // Leaving again without changes keeps the logon mark.
    m_server->loggedOnOnce = true;
    ASSERT_TRUE(page.OnKillActive());
    EXPECT_TRUE(m_server->loggedOnOnce.load());
}

// The hour counts for daily and monthly resets, the day only for monthly ones. The megabytes field
// needs both a daily or monthly policy and a ticked limit box, as the two daily rows show.
TEST_F(ServerDialogs, StatisticsPageEnablesByPolicy)
{
    struct Case
    {
        int policy;
        bool limitChecked;
        bool hour, day, limitBox, megabytes;
        const char* title;
    } cases[] = {
        {kSibResetNever, true, false, false, false, false, "Server download byte limit per day/month"},
        {kSibResetEachRun, true, false, false, false, false, "Server download byte limit per day/month"},
        {kSibResetDaily, false, true, false, true, false, "Server download byte limit per day"},
        {kSibResetDaily, true, true, false, true, true, "Server download byte limit per day"},
        {kSibResetMonthly, true, true, true, true, true, "Server download byte limit per month"},
    };
    // One page serves all the rows, so each row after the first also tests the change from the
    // state before it.
    CServStat page(m_server);
    for (const Case& c : cases) {
        page.PolicyButton(c.policy)->setChecked(true);
        // setChecked() works on a disabled box too, which lets the first two rows show that a tick
        // alone does not enable the megabytes field.
        page.LimitBox()->setChecked(c.limitChecked);
        EXPECT_EQ(page.HourEdit()->isEnabled(), c.hour) << c.policy;
        EXPECT_EQ(page.DayEdit()->isEnabled(), c.day) << c.policy;
        EXPECT_EQ(page.LimitBox()->isEnabled(), c.limitBox) << c.policy;
        EXPECT_EQ(page.MegabytesEdit()->isEnabled(), c.megabytes) << c.policy;
        EXPECT_EQ(page.LimitGroup()->title(), QString::fromLatin1(c.title)) << c.policy;
    }
}

// A megabyte is 1,000,000 bytes here, so "5.5" is stored as 5.5e6. The limit counts as reached
// when the counted bytes equal it or exceed it: 5e6 against 5e6, or 1e6 against 0.25e6. The typed
// limit is stored even when the limit ends up off.
TEST_F(ServerDialogs, StatisticsPageStoresLimitWhenLeft)
{
    struct Case
    {
        const char* name;
        int policy;
        bool checked;
        const char* megabytes;
        double intervalBytes;
        int wantOn, wantReached;
        double wantLimit;
    } cases[] = {
        {"policy each run: not switched on", kSibResetEachRun, true, "5", 0, 0, 0, 5e6},
        {"daily under the limit", kSibResetDaily, true, "5.5", 1e6, 1, 0, 5.5e6},
        {"monthly at the counted bytes: reached", kSibResetMonthly, true, "5", 5e6, 1, 1, 5e6},
        {"daily below the counted bytes: reached", kSibResetDaily, true, "0.25", 1e6, 1, 1, 0.25e6},
        {"unchecked: off", kSibResetDaily, false, "5", 9e6, 0, 0, 5e6},
        {"zero: off", kSibResetMonthly, true, "0", 9e6, 0, 0, 0},
    };
    for (const Case& c : cases) {
        m_server->intervalBytes = c.intervalBytes;
        // Starts as reached, so the rows that expect 0 prove that leaving the page works the mark
        // out anew.
        m_server->byteLimitReached = 1;
        CServStat page(m_server);
        page.PolicyButton(c.policy)->setChecked(true);
        page.LimitBox()->setChecked(c.checked);
        page.MegabytesEdit()->setText(c.megabytes);
        ASSERT_TRUE(page.OnKillActive()) << c.name;
        EXPECT_EQ(m_server->resetPolicy, c.policy) << c.name;
        EXPECT_EQ(m_server->byteLimitOn, c.wantOn) << c.name;
        EXPECT_EQ(m_server->byteLimitReached, c.wantReached) << c.name;
        EXPECT_DOUBLE_EQ(m_server->byteLimit, c.wantLimit) << c.name;
    }

    // Days are held to 1 to 31 and hours to 0 to 23. An empty field acts like "0", which is a
    // valid hour but is raised to 1 as a day.
    struct Clamp
    {
        const char* day;
        const char* hour;
        int wantDay, wantHour;
    } clamps[] = {{"40", "99", 31, 23}, {"0", "0", 1, 0}, {"", "", 1, 0}, {"15", "7", 15, 7}};
    for (const Clamp& c : clamps) {
        // The last row above left the monthly policy in the record, the one under which the day
        // and hour fields are both enabled.
        CServStat page(m_server);
        page.DayEdit()->setText(c.day);
        page.HourEdit()->setText(c.hour);
        page.HeaderBox()->setChecked(false);
        ASSERT_TRUE(page.OnKillActive());
        EXPECT_EQ(m_server->resetDay, c.wantDay) << c.day;
        EXPECT_EQ(m_server->resetHour, c.wantHour) << c.hour;
        EXPECT_EQ(m_server->countHeaderBytes, 0);
    }
}

TEST_F(ServerDialogs, StatisticsPageResetsCountersAfterConfirming)
{
    m_server->totalBytes = 7e9;
    m_server->intervalBytes = 3e9;
    m_server->byteLimitReached = 1;
    // Zero here, so that any later value above zero shows that the reset has noted its time.
    m_server->lastByteReset = 0;
    CServStat page(m_server);
    EXPECT_EQ(page.TotalField()->text(), QStringLiteral("7.00 GB"));
    EXPECT_TRUE(page.RefreshTimer()->isActive());

    // Queued before the click, because click() returns only after the confirmation has been
    // answered.
    QueueBoxAnswer(MessageBoxResult::Cancel);
    page.ResetTotalButton()->click();
    EXPECT_EQ(m_server->totalBytes, 7e9);
    EXPECT_EQ(TakeBoxLines(), QStringList{"Confirm Reset: Reset count to zero?"});

    QueueBoxAnswer(MessageBoxResult::Ok);
    page.ResetTotalButton()->click();
    EXPECT_EQ(m_server->totalBytes, 0);
    // The two counters are reset separately: clearing the total leaves the interval's 3e9 bytes
    // alone.
    EXPECT_EQ(m_server->intervalBytes, 3e9);

    QueueBoxAnswer(MessageBoxResult::Ok);
    page.ResetIntervalButton()->click();
    EXPECT_EQ(m_server->intervalBytes, 0);
    // With the counted bytes gone the limit is no longer reached, so the mark has to go with them.
    EXPECT_EQ(m_server->byteLimitReached, 0);
    EXPECT_GT(m_server->lastByteReset, 0);
    EXPECT_TRUE(page.ResetDateText()->text().startsWith("Count was reset "));
    EXPECT_NE(page.IntervalField()->text(), QStringLiteral("3.00 GB"));

    // Bytes counted while the page is open show at its next refresh.
    m_server->AddBytes(2e6, false);
    // AddBytes() changes only the record; the field follows when the page's refresh timer fires,
    // so events must run here. The interval was just reset, so 2e6 bytes read "2.00 MB".
    EXPECT_TRUE(RunEventsUntil([&] { return page.IntervalField()->text() == QStringLiteral("2.00 MB"); }));
}

// Counts the dispatcher wake-ups the pages ask for.
struct WakeCounter : CoreHooks
{
    // Not cleared between the pages, so the expected numbers below are running totals.
    int wakes = 0;
    void WakeDispatcher() override { ++wakes; }
};

TEST_F(ServerDialogs, DispatcherIsWokenWhenRoomOrBytesAreFreed)
{
    WakeCounter counter;
    // Remembered so that the earlier hooks can be put back; the counter is a local object and must
    // not stay installed after the test.
    CoreHooks* previous = &GetCoreHooks();
    InstallCoreHooks(&counter);
    m_server->maxOnline = 2;
    {
        CServProp page(m_server);
        // Going from 2 to 3 connections makes room for another one, which is worth a wake-up.
        page.OnlineSpin()->setValue(3);
        EXPECT_EQ(counter.wakes, 1);
        page.OnlineSpin()->setValue(2);
        EXPECT_EQ(counter.wakes, 1);  // fewer connections free nothing
    }
    // 8e6 counted bytes lie above the 5 MB limit typed below, so leaving the page marks it as
    // reached.
    m_server->intervalBytes = 8e6;
    {
        CServStat page(m_server);
        page.PolicyButton(kSibResetDaily)->setChecked(true);
        page.LimitBox()->setChecked(true);
        page.MegabytesEdit()->setText("5");
        ASSERT_TRUE(page.OnKillActive());
        EXPECT_EQ(m_server->byteLimitReached, 1);
        EXPECT_EQ(counter.wakes, 1);  // reached: nothing to wake for
        // Switching off a limit that was reached lets the server download again, hence the second
        // wake-up.
        page.LimitBox()->setChecked(false);
        ASSERT_TRUE(page.OnKillActive());
        EXPECT_EQ(m_server->byteLimitReached, 0);
        EXPECT_EQ(counter.wakes, 2);
        QueueBoxAnswer(MessageBoxResult::Ok);
        page.ResetIntervalButton()->click();
        // The limit mark was already clear before this reset, so the wake-up follows from the
        // reset itself.
        EXPECT_EQ(counter.wakes, 3);
    }
    InstallCoreHooks(previous);
}

TEST_F(ServerDialogs, SheetShowsBothPagesAndKeepsARefusingPage)
{
    CServPs sheet(m_server);
    ASSERT_EQ(sheet.Pages()->count(), 2);
    EXPECT_EQ(sheet.Pages()->tabText(0), QStringLiteral("General"));
    // A tab label takes a single "&" as a shortcut mark; the doubled one shows as one ampersand.
    EXPECT_EQ(sheet.Pages()->tabText(1), QStringLiteral("Statistics && Limits"));
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Properties for news.example.test"));

    sheet.GeneralPage()->AddressEdit()->setText(QString(120, 'x'));
    // Changing the tab leaves the General page first. Its address of 120 characters is refused, so
    // the sheet goes back to tab 0.
    sheet.Pages()->setCurrentIndex(1);
    EXPECT_EQ(sheet.Pages()->currentIndex(), 0);
    sheet.OkButton()->click();
    // QDialog's result starts as Rejected, so this shows that OK did not accept the sheet while
    // the page refused.
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    // One box came from the attempt to change the tab, the other from OK.
    EXPECT_EQ(TakeBoxLines().size(), 2);

    sheet.GeneralPage()->AddressEdit()->setText("other.example.test");
    sheet.Pages()->setCurrentIndex(1);
    EXPECT_EQ(sheet.Pages()->currentIndex(), 1);
    EXPECT_STREQ(m_server->address, "other.example.test");
    // The title changes its wording with the page and already uses the address stored on leaving
    // the General page.
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Statistics for other.example.test"));
    sheet.StatisticsPage()->PolicyButton(kSibResetDaily)->setChecked(true);
    // OK leaves the current page too, which is how the chosen policy gets into the record.
    sheet.OkButton()->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(m_server->resetPolicy, kSibResetDaily);
    EXPECT_TRUE(sheet.TreeNeedsRefresh());
}

TEST_F(ServerDialogs, ProvidersAreReadFromTheFixture)
{
    // The file does not exist yet; that gives an empty list rather than an error.
    EXPECT_TRUE(ReadServerProviders(Program("servers.dat")).empty());
    WriteProviders();
    const std::vector<ServerProvider> providers = ReadServerProviders(Program("servers.dat"));
    ASSERT_EQ(providers.size(), 2u);
    EXPECT_EQ(providers[0].name, "Alder Net");
    // The name is what stands before the "$", the servers what follows it.
    EXPECT_EQ(providers[0].servers,
              (std::vector<std::string>{"news.alder.test", "reader.alder.test", "post.alder.test"}));
    EXPECT_EQ(providers[1].name, "Birchwave");
    EXPECT_EQ(providers[1].servers, std::vector<std::string>{"nntp.birchwave.test"});

    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // it is read. It replaces the earlier lines, hence the single provider below.
    std::ofstream(Program("servers.dat"), std::ios::binary) << std::string(150, 'N') << "$a.test\n";
    const std::vector<ServerProvider> longName = ReadServerProviders(Program("servers.dat"));
    ASSERT_EQ(longName.size(), 1u);
    // A name of 150 characters is cut to 99. A cut name is still usable, unlike a cut host
    // address, which the other dialogs refuse.
    EXPECT_EQ(longName[0].name, std::string(99, 'N'));
}

TEST_F(ServerDialogs, SelectionChoosesAServerOfTheProvider)
{
    {
        // No file: an empty list and no message.
        std::string result = "old";
        // The dialog writes its choice through this pointer, so the string is declared first and
        // outlives it. The constructor already clears the "old" text.
        CServSel select(&result);
        EXPECT_EQ(select.ProviderList()->count(), 0);
        EXPECT_TRUE(result.empty());
        EXPECT_TRUE(TakeBoxLines().isEmpty());
    }
    WriteProviders();
    struct Case
    {
        const char* name;
        int provider;  // -1: none clicked
        int server;    // -1: keep the first selected
        bool doubleClick;
        bool ok;
        const char* want;
    } cases[] = {
        {"first entry preselected", 0, -1, false, true, "news.alder.test"},
        {"comment dropped", 0, 1, false, true, "reader.alder.test"},
        {"double click takes it", 0, 2, true, false, "post.alder.test"},
        {"second provider", 1, -1, false, true, "nntp.birchwave.test"},
        {"cancel", 0, 1, false, false, ""},
        {"no provider", -1, -1, false, true, ""},
    };
    for (const Case& c : cases) {
        std::string result;
        CServSel select(&result);
        ASSERT_EQ(select.ProviderList()->count(), 2) << c.name;
        // There are no servers to choose from until a provider is selected.
        EXPECT_FALSE(select.ServerList()->isEnabled()) << c.name;
        EXPECT_FALSE(select.Explanation()->isEnabled()) << c.name;
        if (c.provider >= 0) {
            select.ProviderList()->setCurrentRow(c.provider);
            EXPECT_TRUE(select.ServerList()->isEnabled()) << c.name;
            // Choosing a provider selects its first server, so OK without a further click yields
            // "news.alder.test" for the first one.
            EXPECT_EQ(select.ServerList()->currentRow(), 0) << c.name;
        }
        if (c.server >= 0)
            select.ServerList()->setCurrentRow(c.server);
        // The signal is sent by hand, and the dialog has to accept itself in answer; accept() is
        // not called for this row.
        if (c.doubleClick)
            emit select.ServerList()->itemDoubleClicked(select.ServerList()->currentItem());
        else if (c.ok)
            select.accept();
        else
            select.reject();
        // Cancel and OK without a provider both leave the string empty, though only the second is
        // accepted.
        EXPECT_EQ(result, c.want) << c.name;
        EXPECT_EQ(select.result(), c.ok || c.doubleClick ? QDialog::Accepted : QDialog::Rejected) << c.name;
    }
}

// The dialog is given no server, yet its values arrive in m_server, the record added by SetUp. The
// address, account and password wait for OK, while the logon tick is stored at once.
TEST_F(ServerDialogs, ServerConfigurationCopiesOnOkAndLeavesOnCancel)
{
    // Emptied so that a typed address which slipped through on Cancel would be noticed.
    CopyString(m_server->address, "", kSibTextSize);
    {
        CServrCfg dialog;
        EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
        dialog.AddressEdit()->setText("typed.example.test");
        dialog.reject();
        EXPECT_STREQ(m_server->address, "");
    }
    WriteProviders();
    CServrCfg dialog;
    // The selection's Cancel leaves the address field as it was.
    dialog.AddressEdit()->setText("typed.example.test");
    // A queued function plays the user: it receives the open dialog, works its lists, closes it
    // and returns the matching result code.
    QueueBoxAnswer([](QDialog* d, const ShownBox&) {
        auto* select = qobject_cast<CServSel*>(d);
        select->ProviderList()->setCurrentRow(1);
        select->reject();
        return int(QDialog::Rejected);
    });
    dialog.FindButton()->click();
    EXPECT_EQ(dialog.AddressEdit()->text(), QStringLiteral("typed.example.test"));
    QueueBoxAnswer([](QDialog* d, const ShownBox&) {
        auto* select = qobject_cast<CServSel*>(d);
        select->ProviderList()->setCurrentRow(1);
        // accept() has to run here, since it is what hands the chosen server over; the returned
        // code only tells how the dialog ended.
        select->accept();
        return int(QDialog::Accepted);
    });
    dialog.FindButton()->click();
    EXPECT_EQ(dialog.AddressEdit()->text(), QStringLiteral("nntp.birchwave.test"));
    EXPECT_EQ(TakeBoxLines(), (QStringList{"dialog CServSel", "dialog CServSel"}));

    m_server->loggedOnOnce = true;
    dialog.LogonBox()->setChecked(true);
    EXPECT_EQ(m_server->logonRequired, 1);
    EXPECT_FALSE(m_server->loggedOnOnce.load());
    EXPECT_TRUE(dialog.AccountEdit()->isEnabled());
    dialog.AccountEdit()->setText("member");
    dialog.PasswordEdit()->setText("pw-9");
    // The account typed above is still only in its field.
    EXPECT_STREQ(m_server->logon, "");

    dialog.AddressEdit()->setText(QString(100, 'z'));
    dialog.accept();
    // The refused address keeps the dialog from being accepted, and the record keeps its empty
    // address.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(TakeBoxLines(), QStringList{"Vantle: The server address is too long"});
    EXPECT_STREQ(m_server->address, "");

    dialog.AddressEdit()->setText(" nntp.birchwave.test ");
    // Ticking the logon box cleared the mark earlier; set again, it shows that OK with a new
    // account and password clears it as well.
    m_server->loggedOnOnce = true;
    // Saved as a loaded configuration is, with its server records.
    RegisterServerRecordsSection();
    cfg.loaded = 1;
    dialog.accept();
    // Put back straight after the save, since cfg is shared with the other tests.
    cfg.loaded = 0;
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_STREQ(m_server->address, "nntp.birchwave.test");
    EXPECT_STREQ(m_server->logon, "member");
    EXPECT_STREQ(m_server->password, "pw-9");
    EXPECT_FALSE(m_server->loggedOnOnce.load());
    EXPECT_TRUE(std::filesystem::exists(Data("Vantle.cfg")));
    // The password is never stored in the clear.
    std::ifstream in(Data("Vantle.cfg"), std::ios::binary);
    // The whole file is read as bytes. The extra brackets around the first iterator keep the line
    // from being parsed as a function declaration.
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored.find("pw-9"), std::string::npos);
}

TEST_F(ServerDialogs, ProxyDialogStoresEachVersion)
{
    // A port of 0 means none has been set; the dialog then fills in 1080, the usual SOCKS port,
    // and stores it in cfg on opening, before any OK.
    cfg.proxyPort = 0;
    {
        CSetProxy proxy;
        EXPECT_EQ(proxy.PortEdit()->text(), QStringLiteral("1080"));
        EXPECT_EQ(cfg.proxyPort, 1080);
        EXPECT_EQ(proxy.PasswordEdit()->echoMode(), QLineEdit::Password);
        // The proxy box enables the fields, the logon box the logon.
        EXPECT_FALSE(proxy.AddressEdit()->isEnabled());
        EXPECT_FALSE(proxy.VersionButton(0)->isEnabled());
        proxy.ProxyBox()->setChecked(true);
        EXPECT_TRUE(proxy.AddressEdit()->isEnabled());
        EXPECT_TRUE(proxy.LogonBox()->isEnabled());
        EXPECT_FALSE(proxy.LogonEdit()->isEnabled());
        proxy.LogonBox()->setChecked(true);
        EXPECT_TRUE(proxy.PasswordEdit()->isEnabled());
        proxy.ProxyBox()->setChecked(false);
        // The password field needs both boxes: the logon box is still ticked here, but without the
        // proxy the field is off.
        EXPECT_FALSE(proxy.PasswordEdit()->isEnabled());
    }
    // The stored version is the button's index plus one, so button 2 is stored as 3.
    struct Case
    {
        int button;  // 0 version 4, 1 version 4A, 2 version 5
        int stored;
    } cases[] = {{0, 1}, {1, 2}, {2, 3}};
    for (const Case& c : cases) {
        cfg.saveNeeded = 0;
        // From the second round on, the dialog opens with what the round before stored, so the
        // version is the setting that really changes.
        CSetProxy proxy;
        proxy.ProxyBox()->setChecked(true);
        proxy.AddressEdit()->setText("socks.example.test");
        proxy.PortEdit()->setText("1081");
        proxy.LogonBox()->setChecked(true);
        proxy.LogonEdit()->setText("proxyuser");
        proxy.PasswordEdit()->setText("proxy-pw");
        proxy.VersionButton(c.button)->setChecked(true);
        proxy.accept();
        EXPECT_EQ(cfg.socksVersion, c.stored);
        EXPECT_EQ(cfg.useSocksProxy, 1);
        EXPECT_EQ(cfg.proxyHost.Get(), "socks.example.test");
        EXPECT_EQ(cfg.proxyPort, 1081);
        EXPECT_EQ(cfg.proxyNeedsLogon, 1);
        EXPECT_EQ(cfg.proxyLogon.Get(), "proxyuser");
        EXPECT_EQ(cfg.proxyPassword.Get(), "proxy-pw");
        EXPECT_NE(cfg.saveNeeded, 0);
        // Opened again, the stored version is checked.
        CSetProxy again;
        EXPECT_TRUE(again.VersionButton(c.button)->isChecked()) << c.stored;
        EXPECT_EQ(again.PortEdit()->text(), QStringLiteral("1081"));
    }
}

TEST_F(ServerDialogs, TunnellingNoticesOfferTheWebPageOnlyWhenSet)
{
    {
        CQuorvaneWarn quorvane;
        CBrillodeWarn brillode;
        EXPECT_FALSE(quorvane.WebPageButton()->isEnabled());
        EXPECT_FALSE(brillode.WebPageButton()->isEnabled());
    }
    // The notices are built anew after this write. Each goes by its own setting, so a page for one
    // leaves the other's button disabled.
    ASSERT_EQ(WriteRegString("QuorvaneWebPage", "https://quorvane.example.test/"), 1);
    CQuorvaneWarn quorvane;
    CBrillodeWarn brillode;
    EXPECT_TRUE(quorvane.WebPageButton()->isEnabled());
    EXPECT_FALSE(brillode.WebPageButton()->isEnabled());
}

}  // namespace
