// The splash wait: how long it holds, what ends it, that the window thread's
// timers keep running under it while the splash is up, and the picture reader
// that refuses a damaged file.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/ProgramFlags.h"
#include "core/tests/TempFolderFixture.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/shell/Splash.h"

namespace {

constexpr const char* kPicture = VANTLE_SOURCE_DIR "/resources/SPLASH.BMP";

std::atomic<bool> g_loaded{false};
std::atomic<int> g_asked{0};
std::atomic<bool> g_splashSeen{false};

bool Loaded()
{
    ++g_asked;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<splash*>(widget) && widget->isVisible())
            g_splashSeen = true;
    return g_loaded.load();
}

class SplashWait : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureUiApplication();
        g_loaded = false;
        g_asked = 0;
        g_splashSeen = false;
        g_Stopping = false;
    }
    void TearDown() override { g_Stopping = false; }
};

}  // namespace

TEST_F(SplashWait, WithoutAlwaysALoadedListPassesAtOnce)
{
    g_loaded = true;
    QElapsedTimer clock;
    clock.start();
    RunSplashWait(false, Loaded, 3000);
    EXPECT_LT(clock.elapsed(), 200);
    EXPECT_FALSE(g_splashSeen.load());
}

TEST_F(SplashWait, StoppingProgramWaitsForNothing)
{
    g_Stopping = true;
    QElapsedTimer clock;
    clock.start();
    RunSplashWait(true, Loaded, 3000);
    EXPECT_LT(clock.elapsed(), 200);
    EXPECT_EQ(g_asked.load(), 0);
}

// The list loads on a worker after 300 ms; the splash stays for the minimum
// time, shown, while the window thread's timers still run.
TEST_F(SplashWait, HoldsForTheMinimumAndUntilLoadedWithTimersRunning)
{
    std::thread loader([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        g_loaded = true;
    });
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(50);
    QElapsedTimer clock;
    clock.start();
    RunSplashWait(true, Loaded, 600, kPicture);
    const qint64 took = clock.elapsed();
    loader.join();
    EXPECT_GE(took, 600);
    EXPECT_LT(took, 2000);
    EXPECT_GT(ticks, 3);
    EXPECT_TRUE(g_splashSeen.load()) << "the splash picture was not shown";
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<splash*>(widget)) {
            EXPECT_FALSE(widget->isVisible());
        }
    }
}

// A list that never loads: the program's stop ends the wait.
TEST_F(SplashWait, StopEndsAWaitForAListThatNeverLoads)
{
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        g_Stopping = true;
    });
    QElapsedTimer clock;
    clock.start();
    RunSplashWait(true, Loaded, 100);
    const qint64 took = clock.elapsed();
    stopper.join();
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 1500);
}

class SplashPicture : public TempFolderFixture
{};

// The shipped picture decodes; a picture whose pixel offset points past its
// end, or a cut one, gives none.
TEST_F(SplashPicture, DamagedFilesGiveNoPicture)
{
    EnsureUiApplication();
    const QImage good = LoadBmpFile(kPicture);
    ASSERT_FALSE(good.isNull()) << kPicture;

    std::ifstream in(kPicture, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 64u);
    std::string offset = bytes;
    offset[10] = '\xF0';
    offset[11] = '\xFF';
    offset[12] = '\xFF';
    offset[13] = '\x7F';
    WriteText(Path("offset.bmp"), offset);
    WriteText(Path("cut.bmp"), bytes.substr(0, 40));
    WriteText(Path("empty.bmp"), "");
    EXPECT_TRUE(LoadBmpFile(Path("offset.bmp").c_str()).isNull());
    EXPECT_TRUE(LoadBmpFile(Path("cut.bmp").c_str()).isNull());
    EXPECT_TRUE(LoadBmpFile(Path("empty.bmp").c_str()).isNull());
    EXPECT_TRUE(LoadBmpFile(Path("missing.bmp").c_str()).isNull());
    EXPECT_TRUE(LoadBmpFile(nullptr).isNull());
}
