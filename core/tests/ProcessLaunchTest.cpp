/*
 * Runs real programs through LaunchProgram and checks what reaches them and what comes back:
 * arguments, working folder, descriptors, exit status and captured output. The last test follows a
 * program that outlives the wait, from the Running result through ReapLaunchedPrograms until its
 * process is gone.
 */
#include "core/ProcessLaunch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/tests/TempFolderFixture.h"

namespace {

class ProcessLaunch : public TempFolderFixture
{};

TEST_F(ProcessLaunch, EveryWordArrivesUnchangedAndNoShellReadsIt)
{
    // Words a shell would split, expand or run arrive as they were given.
    const std::vector<std::string> words = {"-x \"a b\";$(id).txt", "../evil", "`touch " + Path("ran") + "`", "",
                                            "a\\b*?"};
    // printf repeats its format for each remaining argument and turns the backslash and n into a
    // newline itself, so every word comes back bracketed on its own line; the empty word shows as
    // <>.
    std::vector<std::string> argv = {"printf", "<%s>\\n"};
    argv.insert(argv.end(), words.begin(), words.end());
    const LaunchResult result = LaunchProgram(argv, "", kLaunchWaitMilliseconds, true);
    ASSERT_EQ(result.outcome, LaunchOutcome::Exited);
    EXPECT_EQ(result.exitCode, 0);
    std::string expected;
    for (const std::string& word : words)
        expected += "<" + word + ">\n";
    EXPECT_EQ(result.output, expected);
    EXPECT_FALSE(std::filesystem::exists(Path("ran")));
}

TEST_F(ProcessLaunch, ExitStatusFolderAndMissingPrograms)
{
    struct Case
    {
        std::vector<std::string> argv;
        LaunchOutcome outcome;
        int exitCode;
    };
    // An exit code counts only for Exited; the other outcomes carry -1. The fourth shell ends by
    // signal because $$ is its own pid.
    const Case cases[] = {
        {{"sh", "-c", "exit 0"}, LaunchOutcome::Exited, 0},
        {{"sh", "-c", "exit 2"}, LaunchOutcome::Exited, 2},
        {{"sh", "-c", "exit 4"}, LaunchOutcome::Exited, 4},
        {{"sh", "-c", "kill -TERM $$"}, LaunchOutcome::Signalled, -1},
        {{"vantle-no-such-program"}, LaunchOutcome::NotStarted, -1},
        {{Path("not-there")}, LaunchOutcome::NotStarted, -1},
    };
    for (const Case& c : cases) {
        const LaunchResult result = LaunchProgram(c.argv, "");
        EXPECT_EQ(result.outcome, c.outcome) << c.argv[0] << " " << c.argv.back();
        EXPECT_EQ(result.exitCode, c.exitCode) << c.argv.back();
        if (c.outcome == LaunchOutcome::NotStarted) {
            EXPECT_EQ(result.error, ENOENT);
        }
    }

    std::filesystem::create_directories(Path("work folder"));
    const LaunchResult pwd = LaunchProgram({"pwd"}, Path("work folder"), kLaunchWaitMilliseconds, true);
    EXPECT_EQ(pwd.output, Path("work folder") + "\n");
}

TEST_F(ProcessLaunch, OnlyTheStandardDescriptorsPassToTheProgram)
{
    // A descriptor opened without close-on-exec, as a library might leave one.
    const int leaked = ::open(Path("").c_str(), O_RDONLY);
    // With 0, 1 or 2 closed beforehand, open could return a standard descriptor, which the program
    // is meant to receive.
    ASSERT_GE(leaked, 3);
    const LaunchResult result = LaunchProgram({"sh", "-c", "ls /proc/$$/fd"}, "", kLaunchWaitMilliseconds, true);
    ::close(leaked);
    ASSERT_EQ(result.outcome, LaunchOutcome::Exited);
    EXPECT_EQ(result.output, "0\n1\n2\n");
}

TEST_F(ProcessLaunch, AProgramStillRunningAfterTheWaitIsLeftToRunAndReapedLater)
{
    const LaunchResult result = LaunchProgram({"sleep", "60"}, "", 50);
    ASSERT_EQ(result.outcome, LaunchOutcome::Running);
    ASSERT_GT(result.pid, 0);
    // The return value counts launched programs still running, so the sleeping one makes it at
    // least 1.
    EXPECT_GE(ReapLaunchedPrograms(), 1);
    EXPECT_EQ(::kill(result.pid, 0), 0);  // still there, not killed by the launch

    ::kill(result.pid, SIGKILL);
    // Reaped once it has ended: no zombie is left behind.
    int left = 1;
    // SIGKILL takes effect asynchronously, so this polls up to 500 times with 10 ms pauses, about
    // 5 seconds in all.
    for (int i = 0; i < 500 && left > 0; ++i) {
        left = ReapLaunchedPrograms();
        if (left > 0) {
            const timespec pause{0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    EXPECT_EQ(left, 0);
    // Signal 0 only tests for existence and still succeeds on a zombie, so a failure here shows
    // the process was really reaped.
    EXPECT_NE(::kill(result.pid, 0), 0);
}

}  // namespace
