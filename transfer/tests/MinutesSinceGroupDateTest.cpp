// The age of a newsgroup on a server in whole minutes since its start date, on
// an injected UTC clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>

#include "core/Dates.h"
#include "core/TextUtil.h"
#include "transfer/sib.h"
#include "transfer/tests/ConfigFixture.h"

using namespace config_test;

namespace {

constexpr double kMinute = 60;

class GroupAge : public ConfigFixture
{
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        if (HasFatalFailure())
            return;
        cfg.dataFolder.Set(m_data.c_str());
        std::filesystem::create_directories(DataFile("Hdrinfo"));
        // In the list, so that the mark file written for a newsgroup without
        // one reports its start date back to this record.
        m_server = new sib();
        CopyString(m_server->address, "news.example", kSibTextSize);
        m_server->id = 3;
        m_server->Append();
        SetCurrentSib(m_server);
    }

    std::string MarkFile(int newsgroup) const
    {
        return DataFile(("Hdrinfo/003-" + std::to_string(newsgroup) + ".bv").c_str());
    }

    sib* m_server = nullptr;
};

TEST_F(GroupAge, AgeOfTheStartDate)
{
    const double now = g_fixedNow;
    struct Case
    {
        const char* name;
        std::function<void(sib*, int)> dates;  // null: the newsgroup has no mark file yet
        int minutes;
    };
    const Case cases[] = {
        {"an hour ago", [now](sib* s, int g) { s->SetGroupHeaderDate(g, now - 3600); }, 60},
        {"whole minutes only", [now](sib* s, int g) { s->SetGroupHeaderDate(g, now - 119.9); }, 1},
        // The start date counts, not the older header date.
        {"start date after the header date",
         [now](sib* s, int g) {
             s->SetGroupStartDate(g, now - 3600);
             s->ClampGroupHeaderDates(now - 7200);
         },
         60},
        {"in the future", [now](sib* s, int g) { s->SetGroupHeaderDate(g, now + 600); }, 0},
        {"half a minute ahead", [now](sib* s, int g) { s->SetGroupHeaderDate(g, now + 30); }, 0},
        {"just below the cap", [now](sib* s, int g) { s->SetGroupHeaderDate(g, now - 9999998 * kMinute); }, 9999998},
        {"beyond the cap", [now](sib* s, int g) { s->SetGroupHeaderDate(g, now - 10000000 * kMinute); },
         kMaxGroupAgeMinutes},
        {"no date", [](sib* s, int g) { s->SetGroupHeaderDate(g, 0); }, kMaxGroupAgeMinutes},
        // A mark file's date bytes are taken as they stand.
        {"damaged date", [](sib* s, int g) { s->SetGroupHeaderDate(g, std::numeric_limits<double>::quiet_NaN()); },
         kMaxGroupAgeMinutes},
        // The first scan of a newsgroup starts five days back.
        {"no mark file yet", nullptr, 5 * 24 * 60},
    };
    int newsgroup = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++newsgroup;
        if (c.dates)
            c.dates(m_server, newsgroup);
        EXPECT_EQ(MinutesSinceGroupDate(m_server, newsgroup), c.minutes);
        // Only a newsgroup the server knew nothing of gets a mark file.
        EXPECT_EQ(Exists(MarkFile(newsgroup)), !c.dates);
    }
}

TEST_F(GroupAge, NoServerOrNoNewsgroupHasNoDate)
{
    EXPECT_EQ(MinutesSinceGroupDate(nullptr, 5), kMaxGroupAgeMinutes);
    EXPECT_EQ(MinutesSinceGroupDate(m_server, -1), kMaxGroupAgeMinutes);
    EXPECT_FALSE(Exists(MarkFile(-1)));
    EXPECT_FALSE(Exists(MarkFile(5)));
}

}  // namespace
