// The statistics dialog shows the program counters with separators and,
// after "Reset statistics", zeros at its next 500 ms refresh.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include "core/StatusInfo.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/shell/CStats.h"

TEST(CStats, ShowsCountersAndZerosSoonAfterAReset)
{
    EnsureUiApplication();
    ResetStatistics();
    g_Statistics.filesStored.store(1234567);
    g_Statistics.messageSize.store(4000000000u);
    g_Statistics.partsStored.store(999);

    CStats dialog;
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Vantle Statistics");
    const int files = CStats::BoxIndex("Files stored:");
    const int size = CStats::BoxIndex("Message size:");
    const int parts = CStats::BoxIndex("Parts stored:");
    ASSERT_GE(files, 0);
    ASSERT_GE(size, 0);
    ASSERT_GE(parts, 0);
    EXPECT_EQ(dialog.BoxText(files), "1,234,567");
    // Ten digits with separators do not fit the box's 12 characters: plain digits.
    EXPECT_EQ(dialog.BoxText(size), "4000000000");
    EXPECT_EQ(dialog.BoxText(parts), "999");
    EXPECT_EQ(dialog.BoxText(CStats::BoxIndex("Blocked sender:")), "0");

    // A counter changed by a worker shows at the next refresh.
    g_Statistics.partsStored.store(1000);
    EXPECT_TRUE(RunEventsUntil([&] { return dialog.BoxText(parts) == "1,000"; }, 2000));

    QElapsedTimer clock;
    clock.start();
    dialog.ResetButton()->click();
    auto allZero = [&dialog] {
        for (int i = 0; i < CStats::kBoxCount; ++i)
            if (dialog.BoxText(i) != "0")
                return false;
        return true;
    };
    ASSERT_TRUE(RunEventsUntil(allZero, 3000));
    // The refresh runs every 500 ms; the margin covers a loaded test machine.
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(g_Statistics.filesStored.load(), 0u);
}

TEST(CStats, HasABoxForEveryShownCounter)
{
    EXPECT_EQ(CStats::kBoxCount, 25);
    EXPECT_STREQ(CStats::BoxLabel(0), "Total messages scanned:");
    EXPECT_EQ(CStats::BoxIndex("Characters received:"), -1) << "not shown";
    for (int i = 0; i < CStats::kBoxCount; ++i)
        EXPECT_EQ(CStats::BoxIndex(CStats::BoxLabel(i)), i);
}
