// Start-up pieces of the shell's engine: command words, the crash sentinel,
// the start-up routine's failure paths. Scenarios that run vtinit run in a
// child process (a death test), since the program-wide flags it raises are
// never cleared in a process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "newsgroups/NgTable.h"
#include "shell/App.h"
#include "shell/Workers.h"
#include "transfer/tests/ConfigFixture.h"

using config_test::ConfigFixture;

namespace {

// Ends a child scenario: the message goes to stderr for the parent's pattern.
[[noreturn]] void Finish(bool ok, const std::string& why)
{
    std::fprintf(stderr, "%s %s\n", ok ? "SCENARIO-OK" : "SCENARIO-FAILED", why.c_str());
    std::fflush(stderr);
    _exit(ok ? 0 : 1);
}

}  // namespace

class AppCommandWordsTest : public ::testing::TestWithParam<std::pair<const char*, int>>
{};

TEST_P(AppCommandWordsTest, OneLeadingMarkIsSkipped)
{
    StartRunning = 0;
    const char* argv[] = {"/usr/bin/Vantle", GetParam().first};
    ParseCommandWords(2, argv);
    EXPECT_EQ(StartRunning.load(), GetParam().second) << GetParam().first;
    StartRunning = 0;
}

INSTANTIATE_TEST_SUITE_P(Words, AppCommandWordsTest,
                         ::testing::Values(std::make_pair("/RUN", 1), std::make_pair("-run", 1),
                                           std::make_pair("run", 1), std::make_pair("Run", 1),
                                           std::make_pair("--run", 0), std::make_pair("running", 0),
                                           std::make_pair("", 0)));

TEST(AppCommandWords, EachWordSetsItsFlagAndOthersAreIgnored)
{
    StartScheduled = StartIconized = TraceOn = StartRunning = 0;
    const char* argv[] = {"Vantle", "/schedule", "-ICONIZE", "trace", "whatever", nullptr};
    ParseCommandWords(6, argv);
    EXPECT_EQ(StartScheduled.load(), 1);
    EXPECT_EQ(StartIconized.load(), 1);
    EXPECT_EQ(TraceOn.load(), 1);
    EXPECT_EQ(StartRunning.load(), 0);
    StartIconized = 0;
    const char* icon[] = {"Vantle", "icon"};
    ParseCommandWords(2, icon);
    EXPECT_EQ(StartIconized.load(), 1);
    StartScheduled = StartIconized = TraceOn = 0;
}

class AppSentinelTest : public ConfigFixture
{};

TEST_F(AppSentinelTest, SecondStartWithoutCloseDropsTheSevenLayouts)
{
    for (const char* name : kSavedLayoutValues)
        ASSERT_EQ(WriteRegString(name, "1 2 3 4"), 1);
    ASSERT_EQ(WriteRegString("Keep", "x"), 1);
    RestorePlacements = true;

    // The first start of a clean installation sets the bit and keeps everything.
    EXPECT_FALSE(ApplyCrashSentinel());
    EXPECT_TRUE(RestorePlacements.load());
    char value[40];
    for (const char* name : kSavedLayoutValues)
        EXPECT_EQ(ReadRegString(RegRoot::CurrentUser, name, value, sizeof value), 1) << name;

    // That run never closed its frame: the next start drops the layouts only.
    EXPECT_TRUE(ApplyCrashSentinel());
    EXPECT_FALSE(RestorePlacements.load());
    for (const char* name : kSavedLayoutValues)
        EXPECT_EQ(ReadRegString(RegRoot::CurrentUser, name, value, sizeof value), 0) << name;
    EXPECT_EQ(ReadRegString(RegRoot::CurrentUser, "Keep", value, sizeof value), 1);

    // An orderly close clears the bit: the start after it keeps the layouts.
    ClearDopFlag(kCrashSentinelBit);
    ASSERT_EQ(WriteRegString("Isplit", "100 100 100 100"), 1);
    RestorePlacements = true;
    EXPECT_FALSE(ApplyCrashSentinel());
    EXPECT_TRUE(RestorePlacements.load());
    EXPECT_EQ(ReadRegString(RegRoot::CurrentUser, "Isplit", value, sizeof value), 1);
}

class AppStartupTest : public ConfigFixture
{
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        GTEST_FLAG_SET(death_test_style, "fast");
        g_NgTable.SetOpenRetryPause(1);
    }
};

// Open and create of the first database both fail: the routine stops there
// with that database's text, starts no worker, and tries none of the rows after it.
namespace {
int g_laterRowsTried = 0;
bool Fails() { return false; }
bool CountsTry()
{
    ++g_laterRowsTried;
    return true;
}
const StartupDatabase kFailingFirst[kStartupDatabaseCount] = {
    {"Opening undup database", Fails, Fails, "Unable to create database for duplicate file name checking.", "m1"},
    {"Opening undupcrc database", CountsTry, CountsTry, "b", "m2"},
    {"Opening the undupmsg database", CountsTry, CountsTry, "c", "m3"},
    {"Opening the pending parts database", CountsTry, CountsTry, "d", "m4"},
    {"Opening the blocked sender database", CountsTry, CountsTry, "e", "m5"},
};
}  // namespace

TEST_F(AppStartupTest, DatabaseNeitherOpenNorCreatedEndsStartupWithItsMessage)
{
    EXPECT_EXIT(
        {
            SetStartupDatabasesForTest(kFailingFirst);
            char path[kStartPathSize];
            char message[kStartMessageSize];
            int result = vtinit(path, message);
            if (result != kStartDatabaseFailed)
                Finish(false, "result " + std::to_string(result));
            if (std::strcmp(message, kFailingFirst[0].failureMessage) != 0)
                Finish(false, std::string("message ") + message);
            if (g_laterRowsTried != 0)
                Finish(false, "later rows were tried");
            if (CountRunningWorkers() != 0)
                Finish(false, "a worker started");
            Finish(true, "");
        },
        ::testing::ExitedWithCode(0), "SCENARIO-OK");
}

TEST_F(AppStartupTest, SecondCopyGetsResultOneStartsNoWorkerAndWritesNoConfiguration)
{
    // The first copy: a valid table held with the exclusive lock.
    const std::string ngPath = DataFile("ng.dat");
    {
        char path[kStartPathSize];
        char message[kStartMessageSize];
        pid_t child = fork();
        if (child == 0) {
            // Makes a valid "ng.dat" with the program's own writer, in a child
            // so this process keeps no table state.
            char reason[100];
            cfg.LoadConfig();
            _exit(g_NgTable.Open(path, reason, sizeof reason) == 1 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        (void)message;
    }
    int holder = open(ngPath.c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    std::filesystem::remove(DataFile("Vantle.cfg"));
    // A file the running copy is downloading into.
    std::filesystem::create_directories(DataFile("Temp"));
    WriteText(DataFile("Temp/part.tmp"), "in use");

    EXPECT_EXIT(
        {
            char path[kStartPathSize];
            char message[kStartMessageSize];
            int result = vtinit(path, message);
            if (result != kStartNewsgroupFileFailed)
                Finish(false, "result " + std::to_string(result));
            std::string text = message;
            if (text.find("Another copy of Vantle is already running.") != 0 ||
                text.find(ngPath) == std::string::npos ||
                text.find("(The ng.dat file is locked by another program)") == std::string::npos)
                Finish(false, "message " + text);
            if (CountRunningWorkers() != 0)
                Finish(false, "a worker started");
            // A named server would make a save write: the failed start must not.
            if (GetSibList())
                CopyString(GetSibList()->address, "news.example.com", kSibTextSize);
            MarkStartupFailed();
            StopLongLivedWorkers(true, nullptr);
            ShutdownCleanup();
            if (std::filesystem::exists(DataFile("Vantle.cfg")))
                Finish(false, "Vantle.cfg written");
            if (!std::filesystem::exists(DataFile("Temp/part.tmp")))
                Finish(false, "the running copy's Temp folder was emptied");
            Finish(true, "");
        },
        ::testing::ExitedWithCode(0), "SCENARIO-OK");
    close(holder);
}

TEST_F(AppStartupTest, CleanStartRunsTheBuiltRowsAndLoadsTheTable)
{
    EXPECT_EXIT(
        {
            char path[kStartPathSize];
            char message[kStartMessageSize];
            int result = vtinit(path, message);
            if (result != kStartOk || message[0])
                Finish(false, "result " + std::to_string(result) + " " + message);
            if (std::string(path) != DataFile("ng.dat"))
                Finish(false, std::string("path ") + path);
            // Rows 0 to 14 are built.
            if (CountRunningWorkers() != 15)
                Finish(false, "running " + std::to_string(CountRunningWorkers()));
            if (!WaitForNewsgroupData())
                Finish(false, "table not loaded");
            bool ended = StopLongLivedWorkers(true, nullptr);
            ShutdownCleanup();
            Finish(ended, "workers did not end");
        },
        ::testing::ExitedWithCode(0), "SCENARIO-OK");
}
