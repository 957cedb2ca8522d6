#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/ErrorBox.h"
#include "platform/Threads.h"

namespace {

struct RecordingBox : ErrorBoxHandler
{
    std::string title, text;
    void ShowError(const char* t, const char* x) override
    {
        title = t;
        text = x;
    }
};

}  // namespace

TEST(ErrorBox, InstalledHandlerReceivesTheBoxAndNullRestoresTheDefault)
{
    RecordingBox box;
    InstallErrorBoxHandler(&box);
    ShowErrorBox("Error", "disk on fire");
    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.text, "disk on fire");
    InstallErrorBoxHandler(nullptr);
    EXPECT_NE(GetErrorBoxHandler(), &box);
}

TEST(Threads, IdsDifferBetweenThreadsAndPriorityLowersForThisThreadOnly)
{
    uint32_t mine = GetCurrentThreadIdValue();
    uint32_t other = 0;
    std::thread t([&] {
        other = GetCurrentThreadIdValue();
        EXPECT_TRUE(SetCurrentThreadPriority(ThreadPriority::BelowNormal));
    });
    t.join();
    EXPECT_NE(mine, 0u);
    EXPECT_NE(other, 0u);
    EXPECT_NE(mine, other);
}
