// The download pause: its two reasons, the log lines and the dispatcher wake-up
// a resume gives; and the program-wide locks being one object each.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/CoreHooks.h"
#include "core/ProgramFlags.h"
#include "core/tests/EventLogFixture.h"

namespace {

struct CountingHooks : CoreHooks
{
    void WakeDispatcher() override { ++wakes; }
    int wakes = 0;
};

class DownloadPause : public EventLogFixture
{
protected:
    void SetUp() override
    {
        EventLogFixture::SetUp();
        SetEventLoggingEnabled(true);
        InstallCoreHooks(&m_hooks);
    }
    void TearDown() override
    {
        SetUserDownloadPause(0);
        PauseDownloads(false);
        InstallCoreHooks(nullptr);
        EventLogFixture::TearDown();
    }
    int Count(const std::string& text) const
    {
        int n = 0;
        for (const std::string& line : Ring())
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    CountingHooks m_hooks;
};

}  // namespace

TEST_F(DownloadPause, EitherReasonPausesAndOnlyAChangeLogsOrWakes)
{
    struct Reason
    {
        const char* name;
        std::function<void(bool)> set;
        std::function<bool()> read;
    };
    const Reason reasons[] = {
        {"user", [](bool on) { SetUserDownloadPause(on ? 1 : 0); }, [] { return IsUserDownloadPaused(); }},
        {"automatic", [](bool on) { PauseDownloads(on); }, [] { return AreDownloadsAutoPaused(); }},
    };
    int paused = 0, resumed = 0, wakes = 0;
    for (const Reason& r : reasons) {
        SCOPED_TRACE(r.name);
        ASSERT_FALSE(AreDownloadsPaused());
        r.set(true);
        r.set(true);  // no change: no second line
        EXPECT_TRUE(r.read());
        EXPECT_TRUE(AreDownloadsPaused());
        EXPECT_EQ(Count("Downloads have been paused"), ++paused);
        EXPECT_EQ(m_hooks.wakes, wakes);  // a pause wakes nobody
        r.set(false);
        r.set(false);
        EXPECT_FALSE(r.read());
        EXPECT_FALSE(AreDownloadsPaused());
        EXPECT_EQ(Count("Downloads have been resumed"), ++resumed);
        EXPECT_EQ(m_hooks.wakes, ++wakes);  // the resume starts a dispatcher pass
    }
}

TEST_F(DownloadPause, ResumingOneReasonLeavesTheOtherHolding)
{
    SetUserDownloadPause(1);
    PauseDownloads(true);
    PauseDownloads(false);
    EXPECT_TRUE(AreDownloadsPaused());
    EXPECT_TRUE(IsUserDownloadPaused());
    EXPECT_FALSE(AreDownloadsAutoPaused());
    SetUserDownloadPause(0);
    EXPECT_FALSE(AreDownloadsPaused());
}

TEST(ProgramLocks, EachLockIsOneObjectForTheWholeProgram)
{
    EXPECT_EQ(&GetCounterLock(), &GetCounterLock());
    EXPECT_EQ(&GetDispatchLock(), &GetDispatchLock());
    // The dispatch lock is taken again by a pass that claims slots itself.
    std::lock_guard<std::recursive_mutex> outer(GetDispatchLock());
    EXPECT_TRUE(GetDispatchLock().try_lock());
    GetDispatchLock().unlock();
}
