// The small panes of the Download Queue window and the download statistics
// dialog: what they show from the statistics and the server records, their
// "Reset statistics" buttons, the server icons' blinking, the speed picture's
// pacing and drawing (with a grab of a scripted minute kept as an artefact).
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>

#include "core/Registry.h"
#include "core/TextUtil.h"
#include "core/tests/RegistryFixture.h"
#include "transfer/OnlineStats.h"
#include "transfer/sib.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/transfer/COlStDlg.h"
#include "ui/transfer/CQueueServerView.h"
#include "ui/transfer/CQueueSpeedView.h"
#include "ui/transfer/CQueueStatusDlg.h"
#include "ui/transfer/CQueueStatusView.h"

namespace {

class QueueViews : public RegistryFixture
{
protected:
    void SetUp() override
    {
        EnsureUiApplication();
        RegistryFixture::SetUp();
        FreeSibList();
        GetOnlineStats().Reset();
    }
    void TearDown() override
    {
        FreeSibList();
        GetOnlineStats().Reset();
        RegistryFixture::TearDown();
    }

    static sib* AddServer(const char* address, int id)
    {
        auto* server = new sib();
        CopyString(server->address, address, kSibTextSize);
        server->id = id;
        server->Append();
        if (GetCurrentSib() == nullptr)
            SetCurrentSib(server);
        return server;
    }

    // One second of downloading at bytesPerSecond, through the statistics'
    // own tick (ten ticks).
    static void Download(uint64_t bytesPerSecond, int ticks = 10)
    {
        OnlineStats& stats = GetOnlineStats();
        for (int i = 0; i < ticks; ++i) {
            stats.AddBytesRead(bytesPerSecond / 10);
            stats.Tick();
        }
    }
};

TEST_F(QueueViews, StatisticsDialogShowsCountersAndZerosAfterReset)
{
    OnlineStats& stats = GetOnlineStats();
    stats.AddArticleBytes(12345678901ull);
    stats.CountHeaders(1234);
    for (int i = 0; i < 3; ++i)
        stats.CountMessage();
    stats.CountFile();
    stats.ArticleActive(true);
    for (int i = 0; i < 4; ++i)
        stats.Tick();
    stats.ArticleActive(false);

    COlStDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "Online, subscribed newsgroup statistics");
    EXPECT_EQ(dialog.FieldText(COlStDlg::kCharacters), "12,345,678,901");
    // 12,345,678,901 bytes over 4 ticks of a tenth of a second.
    EXPECT_EQ(dialog.FieldText(COlStDlg::kPerSecond), "30,864,197,252");
    EXPECT_EQ(dialog.FieldText(COlStDlg::kHeaders), "1,234");
    EXPECT_EQ(dialog.FieldText(COlStDlg::kMessages), "3");
    EXPECT_EQ(dialog.FieldText(COlStDlg::kFiles), "1");

    // A counter changed meanwhile shows at the next timer step.
    stats.CountFile();
    dialog.OnTimer();
    EXPECT_EQ(dialog.FieldText(COlStDlg::kFiles), "2");

    dialog.ResetButton()->click();
    for (int field = 0; field < COlStDlg::kFieldCount; ++field)
        EXPECT_EQ(dialog.FieldText(field), "0") << field;
    EXPECT_EQ(stats.GetArticleBytes(), 0u);
    EXPECT_EQ(stats.GetArticleRate(), 0u);
}

TEST_F(QueueViews, StatusFieldsAndZerosAfterReset)
{
    sib* first = AddServer("news.one.example", 0);
    sib* second = AddServer("news.two.example", 1);
    first->maxTotal = 4;
    first->maxOnline = 4;
    first->AdjustOnlineCount(2);
    second->AdjustOnlineCount(1);
    first->AddSampleBytes(5000000);
    first->CountBusyTick();
    Download(1000000, 70);

    CQueueStatusView view;
    view.resize(300, 200);
    view.show();
    CQueueStatusDlg& status = *view.Dialog();
    status.Refresh();
    EXPECT_EQ(status.FieldText(CQueueStatusDlg::kQueued), "0");
    EXPECT_EQ(status.FieldText(CQueueStatusDlg::kConnections), "3");
    EXPECT_EQ(status.FieldText(CQueueStatusDlg::kBytes), "7.00 MB");
    EXPECT_EQ(status.FieldText(CQueueStatusDlg::kCurrent), "8.00 Mb");
    EXPECT_EQ(status.FieldText(CQueueStatusDlg::kAverage).right(3), " Mb");
    EXPECT_NE(status.FieldText(CQueueStatusDlg::kAverage), "0.00 Mb");
    // The dialog sits at the left edge, centred in the pane's height.
    EXPECT_EQ(status.x(), 0);
    EXPECT_EQ(status.y(), std::max(0, (view.height() - status.height()) / 2));

    first->AdjustOnlineCount(-2);
    second->AdjustOnlineCount(-1);
    status.ResetButton()->click();
    EXPECT_EQ(status.FieldText(CQueueStatusDlg::kConnections), "0");
    EXPECT_EQ(status.FieldText(CQueueStatusDlg::kBytes), "0 KB");
    EXPECT_EQ(status.FieldText(CQueueStatusDlg::kCurrent), "0.00 Mb");
    EXPECT_EQ(status.FieldText(CQueueStatusDlg::kAverage), "0.00 Mb");
    EXPECT_EQ(first->GetAverageSpeed(), 0.0);
    EXPECT_EQ(GetOnlineStats().GetBytesRead(), 0u);
}

TEST_F(QueueViews, IdleServerKeepsIconZeroWhileBusyOneBlinks)
{
    sib* idle = AddServer("idle.example", 0);
    sib* busy = AddServer("busy.example", 3);
    CopyString(busy->nickname, "Busy <b>server</b>", kSibTextSize);
    busy->AdjustOnlineCount(1);

    CQueueServerView view;
    view.resize(600, 120);
    ASSERT_EQ(view.RowCount(), 2);
    const int idleRow = view.RowOf(idle->id);
    const int busyRow = view.RowOf(busy->id);
    char text[400];
    view.Rows()->GetItemText(busyRow, text, sizeof text);
    EXPECT_STREQ(text, "Busy <b>server</b>\t1\t0.00 Mb\t0.00 Mb\t0 KB");

    std::vector<int> idleIcons;
    std::vector<int> busyIcons;
    for (int step = 0; step < 6; ++step) {
        view.OnTimer();
        idleIcons.push_back(view.Rows()->GetItemState(idleRow, 0));
        busyIcons.push_back(view.Rows()->GetItemState(busyRow, 0));
    }
    EXPECT_EQ(idleIcons, std::vector<int>(6, 0));
    EXPECT_EQ(busyIcons, (std::vector<int>{2, 1, 2, 1, 2, 1}));

    // A server whose connections end stops blinking at the next step.
    busy->AdjustOnlineCount(-1);
    view.OnTimer();
    EXPECT_EQ(view.Rows()->GetItemState(busyRow, 0), 0);
    view.Rows()->GetItemText(busyRow, text, sizeof text);
    EXPECT_STREQ(text, "Busy <b>server</b>\t0\t0.00 Mb\t0.00 Mb\t0 KB");
}

TEST_F(QueueViews, ServerColumnWidthsAndTopServerAreKept)
{
    struct Case
    {
        const char* stored;
        std::vector<int> widths;
    };
    const Case cases[] = {
        {nullptr, {180, 92, 87, 87, 101}},
        {"200 100 90 80 120", {200, 100, 90, 80, 120}},
        {"200 100 90 80 0", {200, 100, 90, 80, 101}},
        {"200 5 90 80 120", {10, 10, 90, 80, 120}},
        {"200 100", {180, 92, 87, 87, 101}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QueueServerColumnWidths(c.stored), c.widths) << (c.stored ? c.stored : "none");

    for (int id = 0; id < 12; ++id)
        AddServer(("s" + std::to_string(id) + ".example").c_str(), id);
    ASSERT_EQ(WriteRegString("QueueServerView", "150 60 70 80 90 "), 1);
    ASSERT_EQ(WriteRegDword("QueueServerTop", 7), 1);
    {
        CQueueServerView view;
        view.resize(500, 80);
        view.show();
        RunEventsUntil([&] { return view.Rows()->GetTopRow() == 7; }, 2000);
        EXPECT_EQ(view.Rows()->GetTopRow(), 7);
        EXPECT_EQ(view.Rows()->GetColumnWidth(0), 150);
    }
    char stored[100] = {};
    ASSERT_TRUE(GetRegString("QueueServerView", stored, sizeof stored));
    EXPECT_STREQ(stored, "150 60 70 80 90 ");
    uint32_t top = 0;
    ASSERT_TRUE(GetRegDword("QueueServerTop", &top));
    EXPECT_EQ(top, 7u);
}

TEST_F(QueueViews, SpeedViewRedrawsTenTimesASecondAndNothingWithoutArea)
{
    CQueueSpeedView view;
    view.resize(0, 0);
    view.Redraw();
    EXPECT_TRUE(view.Picture().isNull());
    QImage empty;
    DrawSpeedPicture(empty, SpeedPicture(), Qt::gray);  // no area: nothing drawn, no fault
    EXPECT_TRUE(empty.isNull());

    view.resize(600, 200);
    const int before = view.RedrawCount();
    // One second of the 10 ms timer, with its steps 10 ms apart.
    int drawn = 0;
    for (int i = 0; i <= 100; ++i)
        drawn += view.Step(1000.0 + i * 0.01) ? 1 : 0;
    EXPECT_GE(drawn, 10);
    EXPECT_LE(drawn, 11);
    EXPECT_EQ(view.RedrawCount() - before, drawn);
    // After a stall of five seconds the pace catches up at most 0.2 s: the
    // next tenth of a second redraws a few times, not fifty.
    int caughtUp = 0;
    for (int i = 0; i < 10; ++i)
        caughtUp += view.Step(1006.0 + i * 0.01) ? 1 : 0;
    EXPECT_GE(caughtUp, 2);
    EXPECT_LE(caughtUp, 4);
    EXPECT_EQ(view.Picture().size(), QSize(600, 200));
}

// Counts the pixels of the trace colour in a rectangle of the picture.
int TracePixels(const QImage& image, const QRect& box)
{
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (image.pixelColor(x, y) == QColor(0, 100, 0))
                ++n;
    return n;
}

TEST_F(QueueViews, SpeedPictureFollowsTheHistoryAndIsKeptAsAnArtefact)
{
    // A minute scripted through the statistics' own tick: 20 s idle, a ramp
    // to 2 MB/s over 10 s, 20 s at full speed, then 10 s at half speed.
    OnlineStats& stats = GetOnlineStats();
    for (int tick = 0; tick < OnlineStats::kHistorySize; ++tick) {
        uint64_t rate = 0;
        if (tick >= 200 && tick < 300)
            rate = 2000000ull * static_cast<uint64_t>(tick - 200) / 100;
        else if (tick >= 300 && tick < 500)
            rate = 2000000;
        else if (tick >= 500)
            rate = 1000000;
        stats.AddBytesRead(rate / 10);
        stats.Tick();
    }
    const SpeedPicture picture = TakeSpeedPicture(stats);
    EXPECT_EQ(picture.history[599], 0.0f);
    EXPECT_NEAR(picture.history[0], 1000000.0f, 1.0f);
    EXPECT_GE(picture.scale, 1999999.0f);

    QImage image(600, 200, QImage::Format_ARGB32_Premultiplied);
    DrawSpeedPicture(image, picture, QColor(240, 240, 240));
    // Chart 15..555 wide minus the gauge; the oldest third is idle, the newest
    // sixth is at half height, and the gauge's bar is half full.
    const int chartRight = 15 + 600 - 45 - 58;
    EXPECT_EQ(TracePixels(image, QRect(20, 40, 120, 120)), 0) << "idle start";
    EXPECT_GT(TracePixels(image, QRect(chartRight - 60, 120, 50, 30)), 1000) << "half-speed end, low part";
    EXPECT_EQ(TracePixels(image, QRect(chartRight - 60, 40, 50, 20)), 0) << "half-speed end, high part";
    const QRect gauge(600 - 15 - 58, 9, 58, 200 - 18);
    EXPECT_GT(TracePixels(image, QRect(gauge.left() + 10, 120, 38, 20)), 500) << "gauge lower half";
    EXPECT_EQ(TracePixels(image, QRect(gauge.left() + 10, 40, 38, 20)), 0) << "gauge upper half";

    CQueueSpeedView view;
    view.resize(600, 200);
    view.Redraw();
    EXPECT_EQ(view.Picture().size(), QSize(600, 200));
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/artefacts");
    QDir().mkpath(folder);
    EXPECT_TRUE(view.grab().save(folder + QStringLiteral("/queue-speed-view.png")));
}

}  // namespace
