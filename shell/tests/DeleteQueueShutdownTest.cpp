// The stop protocol lets the deletion worker finish the deletions the user
// asked for before any stop flag goes up, within the join deadline. The
// scenario runs in a child process (the program-wide flags stay raised).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/ProgramFlags.h"
#include "core/i4id.h"
#include "interest/DeleteQueue.h"
#include "interest/igclass.h"
#include "shell/App.h"
#include "shell/Workers.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "transfer/tests/ConfigFixture.h"

using config_test::ConfigFixture;

namespace {

[[noreturn]] void Finish(bool ok, const std::string& why)
{
    std::fprintf(stderr, "%s %s\n", ok ? "SCENARIO-OK" : "SCENARIO-FAILED", why.c_str());
    std::fflush(stderr);
    _exit(ok ? 0 : 1);
}

const WorkerRow kDeleteRows[] = {
    {6, "DelThread", ThreadPriority::BelowNormal, StartDelThread, WakeDelThread, JoinDelThread},
};

// Entries still queued when the terminating flag went up; -1 before.
std::atomic<int> g_pendingAtTerminating{-1};
void NotePending(StopFlag flag)
{
    if (flag == StopFlag::Terminating)
        g_pendingAtTerminating = PendingDeleteCount();
}

class DeleteQueueShutdown : public ConfigFixture
{
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        GTEST_FLAG_SET(death_test_style, "fast");
    }
};

TEST_F(DeleteQueueShutdown, StoppingWaitsForQueuedDeletions)
{
    EXPECT_EXIT(
        {
            g_i4id.Set(1, 100);
            auto made = std::make_unique<igclass>(0);
            made->InitNamed("Deletions");
            if (!made->CreateFolder())
                Finish(false, "no group folder");
            igclass* group = igInsert(std::move(made));
            std::vector<int32_t> records;
            for (int i = 0; i < 40; ++i) {
                Message* message = MessageGet(0);
                message->SetSubject(("message " + std::to_string(i)).c_str());
                message->AppendString("body\r\n");
                message->EndWrite();
                records.push_back(group->AddMessage(message, true));
                MessageRelease(message);
            }
            SetWorkerTableForTest(kDeleteRows, 1);
            SetStopTimingForTest(60000, 10, 10);
            SetStopFlagHookForTest(NotePending);
            if (StartWorkers() != 1)
                Finish(false, "the deletion worker did not start");
            for (int32_t record : records)
                if (!QueueDeleteFile(group, record, DeleteKind::WholeMessage, nullptr))
                    Finish(false, "an entry was refused");
            if (!StopLongLivedWorkers(true, nullptr))
                Finish(false, "the deletion worker missed the deadline");
            if (g_pendingAtTerminating.load() != 0)
                Finish(false, "entries were pending when the program began to stop: " +
                                  std::to_string(g_pendingAtTerminating.load()));
            MsgBase* base = group->messageBase;
            if (base == nullptr || base->CountRecords() != 0)
                Finish(false, "queued messages were not deleted");
            if (group->messageCount.load() != 0)
                Finish(false, "the message count was not lowered");
            Finish(true, "");
        },
        ::testing::ExitedWithCode(0), "SCENARIO-OK");
}

}  // namespace
