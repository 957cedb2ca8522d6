// Internal commands posted from worker threads: each runs on the window
// thread, and every block comes back to the allocator, also for posts before
// the frame exists, posts still queued when it goes away and posts after.
// Memory tracking is settled by a process's first allocation, so the checks
// run in a fresh process (a death test) whose registry asks for tracking.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstring>
#include <thread>

#include "core/Registry.h"
#include "core/memalloc.h"
#include "core/tests/RegistryFixture.h"
#include "shell/HelpOffer.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/shell/CMainFrame.h"

namespace {
uint64_t LiveBlocks(const char* type)
{
    uint64_t count = 0;
    AllocationSummary* list = SummariseAllocations(true);
    while (list != nullptr) {
        if (std::strcmp(list->type, type) == 0)
            count += list->count;
        AllocationSummary* next = list->next;
        std::free(list);
        list = next;
    }
    return count;
}

class CommandsPost : public RegistryFixture
{
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        RegistryFixture::SetUp();
    }
};

// Exits 0 when every check held, else prints the first failure and exits 1.
#define CHILD_CHECK(condition)                                                                                         \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, __LINE__);                                \
            std::_Exit(1);                                                                                             \
        }                                                                                                              \
    } while (0)
}  // namespace

TEST_F(CommandsPost, WorkerPostsRunOnWindowThreadAndBlocksComeBack)
{
    ASSERT_EQ(WriteRegDword("TrackMemory", 1), 1);
    EXPECT_EXIT(
        {
            EnsureUiApplication();
            CHILD_CHECK(IsMemoryTracked());
            ResetFrameCommandState();
            ScopedBoxScript script;
            // Before the frame: nothing would run them, so they are freed at once.
            QerrMsg("before the frame");
            CHILD_CHECK(LiveBlocks("QerrMsg") == 0);

            std::thread::id windowThread = std::this_thread::get_id();
            int offers = 0;
            bool offThread = false;
            FrameHooks hooks;
            hooks.showHelpOffer = [&](void* block) {
                offThread = offThread || std::this_thread::get_id() != windowThread;
                ++offers;
                ClearLastOfferedTopic();
                FreeHelpOfferBlock(static_cast<HelpOfferBlock*>(block));
            };
            auto* frame = new CMainFrame(hooks);
            bool ranOffThread = false;
            QObject::connect(frame, &CMainFrame::internalCommandRan,
                             [&](int) { ranOffThread = ranOffThread || std::this_thread::get_id() != windowThread; });
            std::thread worker([] {
                for (int i = 0; i < 20; ++i)
                    QerrMsg("Unable to create file: <a href=\"x\">x</a>");
                PostStartRun();
                PostStartRun();
                for (int i = 0; i < 10; ++i)
                    OfferHelpText(150, "The descriptor is not a socket.");
            });
            worker.join();
            CHILD_CHECK(RunEventsUntil([&] { return frame->CommandsRun(kCmfErrorText) == 20; }));
            RunEventsUntil([] { return false; }, 100);
            CHILD_CHECK(!ranOffThread && !offThread);
            CHILD_CHECK(frame->CommandsRun(kCmfStartRun) == 1);  // two starts post once
            CHILD_CHECK(offers == 1);                            // ten equal offers, one box
            CHILD_CHECK(LiveBlocks("QerrMsg") == 0);
            CHILD_CHECK(LiveBlocks("offhlp") == 0);
            // Error texts are shown as given, markup and all.
            const QList<ShownBox> boxes = TakeShownBoxes();
            CHILD_CHECK(boxes.size() == 20);
            CHILD_CHECK(boxes[0].text == QStringLiteral("Unable to create file: <a href=\"x\">x</a>"));

            // Still queued when the frame goes: freed with their events.
            // Lock grants run on the window thread and their records come back.
            std::thread granter([] {
                for (int i = 0; i < 2; ++i)
                    GetFrameCommands()->PostLockGrant(std::make_unique<LockRequest>());
            });
            granter.join();
            CHILD_CHECK(LiveBlocks("lrb") == 2);
            RunEventsUntil([] { return LiveBlocks("lrb") == 0; });
            CHILD_CHECK(LiveBlocks("lrb") == 0);

            std::thread late([] {
                for (int i = 0; i < 5; ++i)
                    QerrMsg("queued");
                for (int i = 0; i < 3; ++i)
                    GetFrameCommands()->PostLockGrant(std::make_unique<LockRequest>());
            });
            late.join();
            CHILD_CHECK(LiveBlocks("QerrMsg") == 5);
            CHILD_CHECK(LiveBlocks("lrb") == 3);
            delete frame;
            CHILD_CHECK(LiveBlocks("QerrMsg") == 0);
            CHILD_CHECK(LiveBlocks("lrb") == 0);
            // After the frame: freed at once.
            QerrMsg("after the frame");
            CHILD_CHECK(LiveBlocks("QerrMsg") == 0);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CommandsPost, StopWithoutStartPostsNothing)
{
    EnsureUiApplication();
    ResetFrameCommandState();
    CMainFrame frame;
    PostStopRun();
    PostStartRun();
    PostStopRun();
    PostStopRun();
    RunEventsUntil([&] { return frame.CommandsRun(kCmfStopRun) >= 1; });
    QCoreApplication::processEvents();
    EXPECT_EQ(frame.CommandsRun(kCmfStartRun), 1);
    EXPECT_EQ(frame.CommandsRun(kCmfStopRun), 1);
    EXPECT_FALSE(IsGleanorRunning());
}
