// The real program as a user's processes run it: two copies on one data
// folder, a crash by signal and the start after it, and the two answers of
// the set-up wizard's placeholder. Each test starts the built "Vantle" with a
// temporary home, XDG folders and data folder, drawing offscreen, with every
// box logged to its stderr and answered by its default (VANTLE_BOX_LOG) or by
// the list in VANTLE_BOX_ANSWERS.
//
// Cost: every start waits at least 3 s behind the splash, and the second copy
// tries the lock for about 2 s: about 26 s for the group.
#include <fstream>

#include "ui/shell/tests/VantleProcessFixture.h"

using namespace vantle_process;

namespace {

constexpr const char* kWizardText = "box: Vantle | The set-up wizard is not built yet. Vantle will open without a news "
                                    "server. -> ";

int64_t ModifiedNs(const std::string& path)
{
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

TEST_F(VantleProcess, SecondCopyOnOneDataFolderReportsTheLockAndTheFirstRunsOn)
{
    // A named server: a save by the second copy would write "Vantle.cfg".
    MakeFirstConfiguration("news.invalid");
    ASSERT_TRUE(config_test::Exists(DataFile("Vantle.cfg")));

    // The first copy is fully started (its first-start chain asked for the
    // initial list and its settings were saved) before the second one comes.
    const std::string script = Path("first.script");
    std::ofstream(script) << "wait-ready 30000\nreport seconds-ticks\n";
    Child& first = Start("first", "", {{"VANTLE_UI_SCRIPT", script}});
    ASSERT_TRUE(WaitForLine(first, "script: report seconds-ticks", 30000)) << ReadText(first.errPath);
    EXPECT_NE(ReadText(first.errPath).find("dialog: CIniNgLst"), std::string::npos);
    const std::vector<unsigned char> configBefore = config_test::ReadBytes(DataFile("Vantle.cfg"));
    const int64_t configTime = ModifiedNs(DataFile("Vantle.cfg"));
    WriteText(DataFile("Temp/part.tmp"), "the first copy downloads into this");

    const auto started = Clock::now();
    Child& second = Start("second");
    // The bound only says that it gives up: a start under the sanitizers on a
    // busy machine takes seconds of its own.
    ASSERT_TRUE(WaitForExit(second, 60000)) << "the second copy did not end";
    const int64_t took = MsSince(started);
    EXPECT_TRUE(WIFEXITED(second.status)) << second.status;
    // Ten tries 200 ms apart before giving up.
    EXPECT_GE(took, 1500);
    const std::string log = ReadText(second.errPath);
    EXPECT_NE(log.find("box: Initialization error | Another copy of Vantle is already running."), std::string::npos)
        << log;
    EXPECT_NE(log.find("(The ng.dat file is locked by another program)"), std::string::npos) << log;
    // The start-up ended at the newsgroup file: no worker was started.
    const std::string startup = ReadText(DataFile("Startup.log"));
    EXPECT_NE(startup.find("The ng.dat file is locked by another program"), std::string::npos) << startup;
    EXPECT_EQ(startup.find("Finished vtinit"), std::string::npos) << startup;
    // Neither the configuration nor the running copy's temp files were touched.
    EXPECT_EQ(config_test::ReadBytes(DataFile("Vantle.cfg")), configBefore);
    EXPECT_EQ(ModifiedNs(DataFile("Vantle.cfg")), configTime);
    EXPECT_TRUE(config_test::Exists(DataFile("Temp/part.tmp")));

    EXPECT_TRUE(StillRunning(first));
    const auto stopped = Clock::now();
    ASSERT_EQ(Signal(first, SIGTERM), 0);
    ASSERT_TRUE(WaitForExit(first, 5000)) << "no exit within 5 s of the session's end";
    EXPECT_LT(MsSince(stopped), 5000);
    EXPECT_TRUE(WIFEXITED(first.status) && WEXITSTATUS(first.status) == 0) << first.status;
}

TEST_F(VantleProcess, SegvLeavesCrashTxtAndTheNextStartDropsTheSavedLayouts)
{
    Child& crashed = Start("crashed");
    ASSERT_TRUE(WaitForLine(crashed, kWizardText, 20000)) << ReadText(crashed.errPath);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(Signal(crashed, SIGSEGV), 0);
    ASSERT_TRUE(WaitForExit(crashed, 5000));
    EXPECT_TRUE(WIFSIGNALED(crashed.status) && WTERMSIG(crashed.status) == SIGSEGV) << crashed.status;
    EXPECT_NE(ReadText(crashed.errPath).find("Unexpected exception in Vantle"), std::string::npos);

    const std::string report = ReadText(DataFile("Crash.txt"));
    int lines = 0;
    for (char c : report)
        lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(lines, 5) << report;
    EXPECT_NE(report.find("Exception code = C0000005"), std::string::npos) << report;
    EXPECT_NE(report.find(ExceptionName(kCodeAccessViolation)), std::string::npos) << report;

    // The crashed run never closed its window: the sentinel is still set.
    uint32_t flags = 0;
    ASSERT_TRUE(GetRegDword("DOPFLAGS", &flags));
    EXPECT_EQ(flags & kCrashSentinelBit, kCrashSentinelBit);
    for (const char* name : kSavedLayoutValues)
        ASSERT_EQ(WriteRegString(name, "planted"), 1);

    Child& next = Start("next", "Exit");
    ASSERT_TRUE(WaitForExit(next, 20000)) << ReadText(next.errPath);
    EXPECT_NE(ReadText(next.errPath).find(std::string(kWizardText) + "Exit"), std::string::npos);
    // Every layout is gone; the frame may have saved fresh ones of its own.
    for (const char* name : kSavedLayoutValues)
        EXPECT_NE(Registry(name), "planted") << name;
    ASSERT_TRUE(GetRegDword("DOPFLAGS", &flags));
    EXPECT_EQ(flags & kCrashSentinelBit, 0u);
}

TEST_F(VantleProcess, WizardExitClosesWithoutWritingTheConfiguration)
{
    Child& run = Start("exit", "Exit");
    ASSERT_TRUE(WaitForExit(run, 20000)) << ReadText(run.errPath);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    const std::string log = ReadText(run.errPath);
    EXPECT_NE(log.find(std::string(kWizardText) + "Exit"), std::string::npos) << log;
    EXPECT_FALSE(config_test::Exists(DataFile("Vantle.cfg")));
    EXPECT_FALSE(config_test::Exists(DataFile("Vantle.old")));
}

TEST_F(VantleProcess, WizardContinueOpensTheMainWindow)
{
    Child& run = Start("continue");
    ASSERT_TRUE(WaitForLine(run, std::string(kWizardText) + "Continue", 20000)) << ReadText(run.errPath);
    // Continue ends the chain: the window stays open.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(StillRunning(run)) << ReadText(run.errPath);
    ASSERT_EQ(Signal(run, SIGTERM), 0);
    ASSERT_TRUE(WaitForExit(run, 5000));
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    // The orderly close of a created window: sentinel cleared, layout saved.
    uint32_t flags = 1;
    ASSERT_TRUE(GetRegDword("DOPFLAGS", &flags));
    EXPECT_EQ(flags & kCrashSentinelBit, 0u);
    EXPECT_NE(Registry("Mainframe"), "(none)");
    EXPECT_NE(Registry("Isplit"), "(none)");
    // No news server: nothing to store.
    EXPECT_FALSE(config_test::Exists(DataFile("Vantle.cfg")));
}

// The session ends while the splash is up: the close waits for the creation
// to return, then runs in order (the bound only guards against a hang).
TEST_F(VantleProcess, SessionEndDuringTheSplashClosesOnceTheWindowIsMade)
{
    Child& run = Start("early");
    // The start-up log's first line follows the session-end handler: from
    // then on the signal asks for an orderly close.
    ASSERT_TRUE(WaitForFileText(DataFile("Startup.log"), "is starting.", 20000)) << ReadText(run.errPath);
    ASSERT_TRUE(StillRunning(run)) << ReadText(run.errPath);
    ASSERT_EQ(Signal(run, SIGTERM), 0);
    ASSERT_TRUE(WaitForExit(run, 60000)) << "no exit after the session's end";
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    uint32_t flags = 1;
    ASSERT_TRUE(GetRegDword("DOPFLAGS", &flags));
    EXPECT_EQ(flags & kCrashSentinelBit, 0u);
}

// The session ends while the creation waits for a modal window's answer (the
// set-up wizard's box on an empty home, the first-start question with a named
// server): the window is ended, the creation finishes and the program closes
// in order. The windows are shown for real here (no box log).
TEST_F(VantleProcess, SessionEndDuringAFirstStartWindowEndsItAndCloses)
{
    struct Case
    {
        const char* name;
        const char* server;  // a named server in the configuration, or none
        const char* window;  // the window the creation waits for
    } cases[] = {
        {"wizard", nullptr, "script: window: QMessageBox"},
        {"question", "news.invalid", "script: window: CIniNgLst"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.server != nullptr)
            MakeFirstConfiguration(c.server);
        const std::string script = Path(std::string(c.name) + ".script");
        std::ofstream(script) << "wait-ready 60000\n";
        Child& run = Start(c.name, "", {{"VANTLE_BOX_LOG", "0"}, {"VANTLE_UI_SCRIPT", script}});
        ASSERT_TRUE(WaitForLine(run, c.window, 30000)) << ReadText(run.errPath);
        ASSERT_TRUE(StillRunning(run)) << ReadText(run.errPath);
        ASSERT_EQ(Signal(run, SIGTERM), 0);
        // The bound only guards against a hang: the window would otherwise
        // wait for its answer.
        ASSERT_TRUE(WaitForExit(run, 30000)) << "no exit after the session's end\n" << ReadText(run.errPath);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << ReadText(run.errPath);
        EXPECT_FALSE(config_test::Exists(DataFile("Crash.txt")));
        uint32_t flags = 1;
        ASSERT_TRUE(GetRegDword("DOPFLAGS", &flags));
        EXPECT_EQ(flags & kCrashSentinelBit, 0u);
    }
}
