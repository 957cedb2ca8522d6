// The groups through the program's start and end: vtinit lists the groups of
// "ig.tio"; the shutdown commits every changed group, also after a worker
// missed the join deadline, and destroys them only in the orderly case. Each
// scenario runs in a child process (the program-wide flags stay raised).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/ProgramFlags.h"
#include "interest/igclass.h"
#include "shell/App.h"
#include "shell/Workers.h"
#include "transfer/tests/ConfigFixture.h"

using config_test::ConfigFixture;

namespace {

[[noreturn]] void Finish(bool ok, const std::string& why)
{
    std::fprintf(stderr, "%s %s\n", ok ? "SCENARIO-OK" : "SCENARIO-FAILED", why.c_str());
    std::fflush(stderr);
    _exit(ok ? 0 : 1);
}

bool StartNothing() { return true; }
void WakeNothing() {}
bool JoinAtOnce(unsigned) { return true; }
// A worker that never ends: its join waits out the deadline and fails.
bool JoinNever(unsigned ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return false;
}

const WorkerRow kEndingRows[] = {
    {0, "ending", ThreadPriority::Normal, StartNothing, WakeNothing, JoinAtOnce},
};
const WorkerRow kStrayRows[] = {
    {0, "stray", ThreadPriority::Normal, StartNothing, WakeNothing, JoinNever},
};

// "Project.tio" of an interest group named name (names not scrambled).
std::vector<unsigned char> ProjectFile(const std::string& name)
{
    std::vector<unsigned char> file = {27, 1, 1, 10, static_cast<unsigned char>(name.size())};
    file.insert(file.end(), name.begin(), name.end());
    file.push_back(0);
    return file;
}

// "ig.tio" listing project 5 in its default folder; "pig.tio" listing none.
const std::vector<unsigned char> kIgTio = {10, 1, 1, 100, 6, 10, 1, 5, 11, 0, 0, 0};
const std::vector<unsigned char> kPigTio = {10, 1, 0, 0};

}  // namespace

class GroupShutdown : public ConfigFixture
{
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        GTEST_FLAG_SET(death_test_style, "fast");
        std::filesystem::create_directories(DataFile("Projects") + std::string("/5"));
        config_test::WriteBytes(DataFile("Projects") + std::string("/5/Project.tio"), ProjectFile("Before"));
        config_test::WriteBytes(DataFile("ig.tio"), kIgTio);
        config_test::WriteBytes(DataFile("pig.tio"), kPigTio);
    }

    // Starts with the rows, renames the listed group and stops the workers.
    static igclass* StartAndRename(const WorkerRow* rows)
    {
        SetWorkerTableForTest(rows, 1);
        SetStopTimingForTest(300, 10, 10);
        char path[kStartPathSize];
        char message[kStartMessageSize];
        if (vtinit(path, message) != kStartOk)
            Finish(false, std::string("start-up: ") + message);
        igclass* group = igFirst(true);
        if (group == nullptr || group->number != 5 || std::string(group->name) != "Before")
            Finish(false, "the listed group was not read");
        igUnlock(group);
        group->InitNamed("After");
        group->changed = true;
        StopLongLivedWorkers(true, nullptr);
        return group;
    }

    std::string WrittenProject() const
    {
        return config_test::ReadText(DataFile("Projects") + std::string("/5/Project.tio"));
    }
};

TEST_F(GroupShutdown, OrderlyEndCommitsAndDestroysTheGroups)
{
    EXPECT_EXIT(
        {
            StartAndRename(kEndingRows);
            if (WorkersAbandoned())
                Finish(false, "the worker counted as abandoned");
            ShutdownCleanup();
            if (WrittenProject().find("After") == std::string::npos)
                Finish(false, "the changed group was not committed");
            if (igFirst(true) != nullptr)
                Finish(false, "a group is still listed");
            Finish(true, "");
        },
        ::testing::ExitedWithCode(0), "SCENARIO-OK");
}

TEST_F(GroupShutdown, MissedDeadlineStillCommitsButFreesNoGroup)
{
    EXPECT_EXIT(
        {
            igclass* group = StartAndRename(kStrayRows);
            if (!WorkersAbandoned())
                Finish(false, "the stray worker counted as ended");
            ShutdownCleanup();
            if (WrittenProject().find("After") == std::string::npos)
                Finish(false, "the changed group was not committed");
            igclass* listed = igFirst(true);
            if (listed != group)
                Finish(false, "the group was destroyed while a worker may still use it");
            igUnlock(listed);
            Finish(true, "");
        },
        ::testing::ExitedWithCode(0), "SCENARIO-OK");
}
