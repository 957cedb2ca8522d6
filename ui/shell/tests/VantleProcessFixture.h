#pragma once
// The real program as a user's processes run it: a fixture that starts the
// built "Vantle" with a temporary home, XDG folders and data folder, drawing
// offscreen, with every box logged to its stderr and answered by its default
// (VANTLE_BOX_LOG) or by the list in VANTLE_BOX_ANSWERS, and that never leaves
// a child behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/Registry.h"
#include "core/tests/ChildProcess.h"
#include "shell/App.h"
#include "shell/CrashReport.h"
#include "transfer/tests/ConfigFixture.h"

extern char** environ;

namespace vantle_process {

using Clock = std::chrono::steady_clock;

inline int64_t MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct Child
{
    pid_t pid = -1;
    std::string errPath;
    int status = 0;
    bool ended = false;
};

class VantleProcess : public config_test::ConfigFixture
{
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(WriteRegDword("SeparateDataDir", 1), 1);
        std::filesystem::create_directories(Path("run"));
        chmod(Path("run").c_str(), 0700);
        m_binary = std::string(VANTLE_BINARY_DIR) + "/Vantle";
        ASSERT_EQ(access(m_binary.c_str(), X_OK), 0) << m_binary << " is not built";
    }

    void TearDown() override
    {
        for (Child& child : m_children) {
            if (child.pid > 0 && !child.ended) {
                Signal(child, SIGKILL);
                waitpid(child.pid, nullptr, 0);
            }
            // Sanitizer builds: a report from the program fails the test.
            const std::string log = ReadText(child.errPath);
            EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
            EXPECT_EQ(log.find("runtime error:"), std::string::npos) << log;
        }
        ConfigFixture::TearDown();
    }

    // Starts the program; answers (may be empty) goes to VANTLE_BOX_ANSWERS.
    // The fixture keeps the child, so that a test that fails early leaves no
    // process behind.
    Child& Start(const std::string& name, const std::string& answers = "",
                 const std::map<std::string, std::string>& extra = {}, const std::vector<std::string>& words = {})
    {
        Child& child = m_children.emplace_back();
        std::map<std::string, std::string> variables = child_process::Environment();
        variables["QT_QPA_PLATFORM"] = "offscreen";
        variables["XDG_RUNTIME_DIR"] = Path("run");
        variables["VANTLE_BOX_LOG"] = "1";
        variables["TZ"] = "UTC";
        variables.erase("VANTLE_BOX_ANSWERS");
        if (!answers.empty())
            variables["VANTLE_BOX_ANSWERS"] = answers;
        for (const auto& [key, value] : extra)
            variables[key] = value;
        // Sanitizer builds: the crash report handles SIGSEGV itself, and the
        // leak report of a whole window program is not what these tests judge.
        std::string asan = variables.count("ASAN_OPTIONS") ? variables["ASAN_OPTIONS"] + ":" : "";
        variables["ASAN_OPTIONS"] = asan + "handle_segv=0:detect_leaks=0";

        child.errPath = Path(name + ".err");
        std::vector<std::string> argv{m_binary};
        argv.insert(argv.end(), words.begin(), words.end());
        child.pid = child_process::Spawn(argv, variables, child.errPath);
        return child;
    }

    // True when the child ended within timeoutMs.
    static bool WaitForExit(Child& child, int timeoutMs)
    {
        if (child.pid <= 0)
            return false;
        const auto start = Clock::now();
        while (!child.ended) {
            pid_t done = waitpid(child.pid, &child.status, WNOHANG);
            if (done == child.pid) {
                child.ended = true;
                break;
            }
            if (MsSince(start) > timeoutMs)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    static bool StillRunning(Child& child) { return child.pid > 0 && !WaitForExit(child, 0); }

    // Waits for a run driven by a test step file (VANTLE_UI_SCRIPT) and checks
    // that it ended well: exit code 0, no step timed out, every step ran.
    // log receives the run's stderr.
    static void ExpectScriptRanToEnd(Child& run, int timeoutMs, std::string* log)
    {
        ASSERT_TRUE(WaitForExit(run, timeoutMs)) << ReadText(run.errPath);
        *log = ReadText(run.errPath);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << *log;
        EXPECT_EQ(log->find("script: timed out"), std::string::npos) << *log;
        EXPECT_NE(log->find("script: done"), std::string::npos) << *log;
    }

    // kill() for a child that was started; never for the -1 of a failed start,
    // which would reach every process.
    static int Signal(const Child& child, int signal) { return child.pid > 0 ? kill(child.pid, signal) : -1; }

    // True once the child's stderr holds text (the child still running or not).
    static bool WaitForLine(Child& child, const std::string& text, int timeoutMs)
    {
        const auto start = Clock::now();
        for (;;) {
            if (ReadText(child.errPath).find(text) != std::string::npos)
                return true;
            if (MsSince(start) > timeoutMs)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // True once the file holds text.
    static bool WaitForFileText(const std::string& path, const std::string& text, int timeoutMs)
    {
        const auto start = Clock::now();
        for (;;) {
            if (ReadText(path).find(text) != std::string::npos)
                return true;
            if (MsSince(start) > timeoutMs)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    static std::string Registry(const char* name)
    {
        char value[200] = {};
        return GetRegString(name, value, sizeof value) ? std::string(value) : std::string("(none)");
    }

    std::string m_binary;
    std::deque<Child> m_children;
};

}  // namespace vantle_process
