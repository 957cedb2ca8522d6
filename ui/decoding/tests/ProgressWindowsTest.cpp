// The modeless windows of joins, decompression and repair: fed from a worker
// thread while their timer shows the values on the window thread.
#include <QLabel>
#include <QProgressBar>

#include <atomic>
#include <thread>

#include "ui/base/tests/UiTestMain.h"
#include "ui/decoding/CCatProg.h"
#include "ui/decoding/CPARstatus.h"
#include "ui/decoding/CRARprog.h"

namespace {

TEST(ProgressWindows, RarProgressFedFromAWorkerIsShownByItsTimer)
{
    EnsureUiApplication();
    CRARprog window;
    window.show();
    EXPECT_EQ(window.StatusText()->text(), "Decompressing RAR files...");
    EXPECT_TRUE(window.OutputText()->text().isEmpty());
    EXPECT_TRUE(window.InputText()->text().isEmpty());
    EXPECT_EQ(window.Bar()->maximum(), 100);

    // The worker sets the values while the window thread runs its events; the
    // timer brings the last values to the window.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        window.SetRange(10);
        for (int step = 0; step < 20000; ++step) {
            const int volume = step * 10 / 20000 + 1;
            window.SetInputFile(("/files/set.part" + std::to_string(volume) + ".rar").c_str());
            window.SetOutputFile("C:\\out\\movie.avi");
            window.SetProgress(volume - 1);
        }
        window.SetProgress(7);
        window.SetStatusText(std::string(300, 's').c_str());
        done = true;
    });
    EXPECT_TRUE(RunEventsUntil([&] { return done && window.InputText()->text() == "set.part10.rar"; }));
    worker.join();
    const QString status(199, QLatin1Char('s'));
    EXPECT_TRUE(RunEventsUntil([&] { return window.Bar()->value() == 7 && window.StatusText()->text() == status; }));
    EXPECT_EQ(window.Bar()->maximum(), 10);
    EXPECT_EQ(window.OutputText()->text(), "movie.avi");
}

TEST(ProgressWindows, UnknownRarProgressWalksTheBarBackAndForth)
{
    EnsureUiApplication();
    CRARprog window;
    window.SetRange(3);
    window.SetProgress(-1);
    // Ticks run here one by one: the bar moves one step every 40.
    std::vector<int> positions;
    for (int tick = 1; tick <= 40 * 6; ++tick) {
        window.Tick();
        if (tick % 40 == 0)
            positions.push_back(window.Bar()->value());
    }
    EXPECT_EQ(positions, (std::vector<int>{2, 3, 2, 1, 2, 3}));
    // A new unknown value restarts at 1.
    window.SetProgress(-1);
    window.Tick();
    EXPECT_EQ(window.Bar()->value(), 1);
    // A known value is shown as it is.
    window.SetProgress(2);
    window.Tick();
    EXPECT_EQ(window.Bar()->value(), 2);
}

TEST(ProgressWindows, ConcatenationProgressFedFromAWorker)
{
    EnsureUiApplication();
    CCatProg window;
    window.show();
    EXPECT_EQ(window.Text()->text(), "Concatenating files...");
    EXPECT_EQ(window.Bar()->maximum(), 100);
    window.SetFileCount(1500);
    std::thread worker([&] {
        for (int i = 1; i <= 1500; ++i)
            window.SetPosition(i);
    });
    worker.join();
    EXPECT_TRUE(RunEventsUntil([&] { return window.Bar()->value() == 1500; }));
    EXPECT_EQ(window.Bar()->maximum(), 1500);
    EXPECT_EQ(window.Text()->text(), "Concatenating 1,500 files...");

    // A count equal to the first range still gets its text.
    CCatProg hundred;
    hundred.SetFileCount(100);
    hundred.SetPosition(40);
    hundred.ShowValues();
    EXPECT_EQ(hundred.Text()->text(), "Concatenating 100 files...");
    EXPECT_EQ(hundred.Bar()->value(), 40);
}

TEST(ProgressWindows, ParStatusSaysWhatRuns)
{
    EnsureUiApplication();
    CPARstatus window;
    EXPECT_EQ(window.Text()->text(), "Using PAR files to validate and repair files...");
}

}  // namespace
