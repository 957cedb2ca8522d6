// The newsgroup table's entry form of a newsgroup's age on a server: the age of
// the entry's own newsgroup.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/Dates.h"
#include "core/tests/TempFolderFixture.h"
#include "newsgroups/NgTable.h"
#include "transfer/sib.h"

namespace {

// Stops the UTC clock at kNow so that ages come out exact. The test stores header dates in a sib
// as seconds before that moment, then reads each age back through MinutesSinceGroupDate, once by
// entry and once by index. TearDown takes the fixed clock out again.
constexpr double kNow = 63871372800.0;
double FixedClock() { return kNow; }

class NgGroupAge : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        if (HasFatalFailure())
            return;
        std::filesystem::create_directories(Path("data/Hdrinfo"));
        UseDataFolder("data");
        SetUtcClockSource(FixedClock);
    }
    void TearDown() override
    {
        SetUtcClockSource(nullptr);
        TempFolderFixture::TearDown();
    }
};

TEST_F(NgGroupAge, EntryGivesTheAgeOfItsNewsgroup)
{
    sib server;
    server.SetGroupHeaderDate(7, kNow - 3600);
    server.SetGroupHeaderDate(8, kNow - 120);
    NgEntry entry;
    const struct
    {
        int32_t index;
        int minutes;
    } cases[] = {{7, 60}, {8, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // The index alone ties the entry to a date: 3600 seconds back reads as 60 minutes for
        // index 7, 120 seconds as 2 minutes for index 8.
        entry.index = c.index;
        EXPECT_EQ(MinutesSinceGroupDate(&server, &entry), c.minutes);
        EXPECT_EQ(MinutesSinceGroupDate(&server, entry.index), c.minutes);
    }
    // Without an entry, or without a server, the age is the maximum.
    EXPECT_EQ(MinutesSinceGroupDate(&server, static_cast<const NgEntry*>(nullptr)), kMaxGroupAgeMinutes);
    EXPECT_EQ(MinutesSinceGroupDate(nullptr, &entry), kMaxGroupAgeMinutes);
}

}  // namespace
