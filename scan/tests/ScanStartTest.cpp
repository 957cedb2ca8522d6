// Where a newsgroup's scan starts: the marks, the dates, sparse newsgroups,
// renumbered servers and refused date searches; the date search itself over
// scripted article dates; the batch sizes; overview lines made messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/Dates.h"
#include "core/memalloc.h"
#include "scan/GleanorScan.h"
#include "storage/Message.h"
#include "storage/tests/MmoTestSupport.h"
#include "transfer/sib.h"

using namespace mmo_test;

namespace {

constexpr double kDay = 86400.0;

class ScanStartTest : public MmoFixture
{};

// The marks as a scan finds them after reading its ".bv" file.
struct MarksBefore
{
    int64_t high = 0;         // highest handled article; 0 none
    double startDaysAgo = 0;  // a start date this many days back; 0 none
    double headerDaysAgo = 0;
};

struct StartCase
{
    const char* name;
    MarksBefore marks;
    int64_t count, low, high;  // the GROUP reply
    bool quirk;
    double failedHoursAgo;  // the server's last refused date search; 0 none
    // Expected:
    int64_t low2;
    double dateDaysAgo;  // -1: the start date itself; 0: no date
    bool dateSearch;
    bool restarted;
};

const StartCase kStartCases[] = {
    {"FirstScanLooksAtTheLastFiveDays", {}, 3000, 1, 3000, false, 0, 1, 5, true, false},
    {"StartDateOnADenseGroupSearchesByDate", {0, 8, 0}, 3000, 1, 3000, false, 0, 1, -1, true, false},
    {"StartDateWithAHighMarkStillSearchesByDate", {1200, 8, 0}, 3000, 1, 3000, false, 0, 1, -1, true, false},
    {"HighMarkWithoutDateGoesOnAfterIt", {2500, 0, 0}, 3000, 1, 3000, false, 0, 2501, 0, false, false},
    {"NothingNewAfterTheHighMark", {3000, 0, 0}, 3000, 1, 3000, false, 0, 3001, 0, false, false},
    // Sparse: 50 articles over 10,000 numbers; a start date never leads to a
    // date search, the scan takes the last 500 numbers or goes on after H.
    {"SparseWithStartDateTakesTheLast500Numbers", {0, 3, 0}, 50, 1, 10000, false, 0, 9501, 5, false, false},
    {"SparseWithStartDateGoesOnAfterAHighMark", {9700, 3, 0}, 50, 1, 10000, false, 0, 9701, 0, false, false},
    {"SparseWithStartDateAndHighMarkAt9500", {9500, 3, 0}, 50, 1, 10000, false, 0, 9501, 0, false, false},
    {"SparseFirstScanHasNoDateSearch", {}, 50, 1, 10000, false, 0, 1, 5, false, false},
    {"QuirkServerNeverSearches", {0, 8, 0}, 3000, 1, 3000, true, 0, 1, 5, false, false},
    // The server renumbered: more than 10 below the high mark.
    {"RenumberedServerRestartsFromTheHeaderDate", {5000, 0, 2}, 3000, 1, 2000, false, 0, 1, 2, true, true},
    {"TenBelowIsNoRenumbering", {2010, 0, 2}, 3000, 1, 2000, false, 0, 2011, 0, false, false},
    // A refused search holds searches off for two days.
    {"RefusedAnHourAgoNoSearch", {}, 3000, 1, 3000, false, 1, 1, 5, false, false},
    {"RefusedTwoDaysAndAnHourAgoSearches", {}, 3000, 1, 3000, false, 49, 1, 5, true, false},
    {"SmallRangeNeedsNoSearch", {}, 90, 1, 90, false, 0, 1, 5, false, false},
};

class StartCases : public ScanStartTest, public ::testing::WithParamInterface<StartCase>
{};

TEST_P(StartCases, ChoosesTheStart)
{
    const StartCase& c = GetParam();
    const double now = g_now;
    {
        mmoclass before(4, 17, 0);
        if (c.marks.headerDaysAgo > 0)
            before.SetExpireDate(now - c.marks.headerDaysAgo * kDay);
        if (c.marks.startDaysAgo > 0)
            before.SetStartDate(now - c.marks.startDaysAgo * kDay);
        if (c.marks.high > 0) {
            before.SetRange(1, c.marks.high);
            before.SetHigh(c.marks.high);
        }
        ASSERT_EQ(before.mmoWrite(4, 17, 0), 1);
    }
    mmoclass marks(4, 17, 0);
    (void)marks.mmoRead(4, 17, 0);
    const double failed = c.failedHoursAgo > 0 ? now - c.failedHoursAgo * 3600.0 : 0;
    const ScanStart s = ChooseScanStart(marks, c.count, c.low, c.high, now, c.quirk, failed);
    EXPECT_EQ(s.low, c.low2);
    EXPECT_EQ(s.high, c.high);
    if (c.dateDaysAgo < 0) {
        EXPECT_DOUBLE_EQ(s.date, now - c.marks.startDaysAgo * kDay);
        EXPECT_TRUE(s.fromStartDate);
        EXPECT_EQ(marks.GetHigh(), 0) << "a date search starts without a high mark";
    } else if (c.dateDaysAgo == 0) {
        EXPECT_EQ(s.date, 0);
    } else {
        EXPECT_DOUBLE_EQ(s.date, now - c.dateDaysAgo * kDay);
    }
    EXPECT_EQ(s.dateSearch, c.dateSearch);
    EXPECT_EQ(s.restarted, c.restarted);
}

INSTANTIATE_TEST_SUITE_P(Table, StartCases, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Date search ---------------------------------------------------------------------

// A newsgroup low..high whose article n was posted at date(n); numbers for
// which present(n) is false are missing on the server.
struct Group
{
    int64_t low, high;
    std::function<double(int64_t)> date;
    std::function<bool(int64_t)> present = [](int64_t) { return true; };
    int refuseAfter = -1;  // probes answered before a refusal; -1 never
};

struct SearchResult
{
    int64_t low;
    bool refused;
    int probes;
};

SearchResult Search(const Group& g, double since)
{
    int probes = 0;
    SearchResult r{};
    const DateProbe probe = [&](int64_t article, double* date) {
        if (g.refuseAfter >= 0 && probes >= g.refuseAfter)
            return -2;
        ++probes;
        *date = article >= g.low && article <= g.high && g.present(article) ? g.date(article) : 0;
        return 0;
    };
    r.low = SearchFirstArticleByDate(g.low, g.high, since, probe, &r.refused);
    r.probes = probes;
    return r;
}

TEST(DateSearch, DenseGroupEndsWithin100OfTheFirstArticleSince)
{
    // 3,000 articles over 20 days, evenly.
    const double base = 63870000000.0;
    Group g{1, 3000, [&](int64_t n) { return base + static_cast<double>(n) * (20 * kDay / 3000); }};
    for (int back : {1, 8, 15}) {
        SCOPED_TRACE(back);
        const double since = base + 20 * kDay - back * kDay;
        int64_t first = 1;
        while (g.date(first) < since)
            ++first;
        const SearchResult r = Search(g, since);
        EXPECT_FALSE(r.refused);
        EXPECT_LE(r.low, first);
        EXPECT_LT(first - r.low, 100 + 1);
        EXPECT_LT(r.probes, 200);
    }
}

TEST(DateSearch, GapsAndEdges)
{
    const double base = 63870000000.0;
    const auto hourly = [&](int64_t n) { return base + static_cast<double>(n) * 3600.0; };
    // Every other number missing: the unknown entries are walked over.
    Group gaps{1, 5000, hourly, [](int64_t n) { return n % 2 == 0; }};
    SearchResult r = Search(gaps, hourly(4000));
    EXPECT_LE(r.low, 4000);
    EXPECT_GE(r.low, 3899);
    // Everything is newer: the range stays at its low end.
    r = Search(Group{1, 5000, hourly}, base - kDay);
    EXPECT_EQ(r.low, 1);
    // Everything is older: the search ends in the last hundred.
    r = Search(Group{1, 5000, hourly}, hourly(6000));
    EXPECT_GE(r.low, 4900);
    // An article dated exactly the date.
    r = Search(Group{1, 5000, hourly}, hourly(2500));
    EXPECT_LE(r.low, 2500);
    EXPECT_GE(r.low, 2400);
    // No article answers: no narrowing at all.
    r = Search(Group{1, 5000, hourly, [](int64_t) { return false; }}, hourly(2500));
    EXPECT_EQ(r.low, 1);
    // A range of 100 or fewer numbers needs no search.
    r = Search(Group{1, 101, hourly}, hourly(50));
    EXPECT_EQ(r.low, 1);
    EXPECT_EQ(r.probes, 0);
}

TEST(DateSearch, ARefusalEndsTheSearchAndIsReported)
{
    const double base = 63870000000.0;
    const auto hourly = [&](int64_t n) { return base + static_cast<double>(n) * 3600.0; };
    SearchResult r = Search(Group{1, 5000, hourly, [](int64_t) { return true; }, 0}, hourly(4000));
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(r.low, 1);
    r = Search(Group{1, 5000, hourly, [](int64_t) { return true; }, 5}, hourly(4000));
    EXPECT_TRUE(r.refused);
    EXPECT_GE(r.low, 1);
    EXPECT_LE(r.low, 4000);
    r = Search(Group{1, 5000, hourly}, hourly(4000));
    EXPECT_FALSE(r.refused);
}

TEST(BatchSize, FromConnectionTypeAndHeaderLimit)
{
    struct Case
    {
        int type, limit, size;
    } cases[] = {
        {kSibLan, 0, 20000},     {kSibLan, 3, 20000},     {kSibAutoDialUp, 0, 200},   {kSibAutoDialUp, 1, 5},
        {kSibAutoDialUp, 4, 20}, {kSibAutoDialUp, 5, 15}, {kSibManualDialUp, 60, 15},
    };
    for (const Case& c : cases) {
        sib server;
        server.connectionType = c.type;
        EXPECT_EQ(GleanorBatchSize(&server, c.limit), c.size) << c.type << " " << c.limit;
    }
}

// ---- Overview lines as messages ------------------------------------------------------

class OverviewMessageTest : public ScanStartTest
{};

std::string Text(Message* m)
{
    char* text = m->GetText(0);
    std::string s = text != nullptr ? text : "";
    memfree(text);
    return s;
}

TEST_F(OverviewMessageTest, HeaderLinesAsAsked)
{
    const char* line =
        "4711\t=?UTF-8?B?R3LDvMOfZQ==?= \"pic\" (1/2)\t\"A \\\"B\\\"\" <a@b.example>\tThu, 01 Jan 2026 10:00:00 "
        "+0000\t<id1@x>\t<ref@x>\t12345\t99";
    Message* m = OverviewToMessage(12, 3, 4711, line, true, true, true);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetArticleNumber(), 4711);
    EXPECT_EQ(m->GetTag21(), 3);
    EXPECT_EQ(m->GetGroupNumber(), 12);
    EXPECT_EQ(m->GetFlags(), 1u);
    EXPECT_TRUE(m->IsHeaderOnly());
    EXPECT_EQ(Text(m), "Subject: Grüße \"pic\" (1/2)\r\nFrom: \"A \"B\"\" <a@b.example>\r\nMessage-ID: <id1@x>\r\n"
                       "References: <ref@x>\r\n\r\n");
    MessageRelease(m);

    m = OverviewToMessage(12, 3, 4711, line, false, true, false);
    EXPECT_EQ(Text(m), "From: \"A \"B\"\" <a@b.example>\r\n\r\n");
    MessageRelease(m);

    // Long identifiers are cut: Message-ID at 123, References at 498 characters.
    const std::string longLine = "1\ts\tf\td\t<" + std::string(300, 'i') + ">\t" + std::string(700, 'r') + "\t1\t1";
    m = OverviewToMessage(12, 3, 1, longLine.c_str(), false, false, true);
    const std::string text = Text(m);
    EXPECT_NE(text.find("Message-ID: <" + std::string(122, 'i') + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("References: " + std::string(498, 'r') + "\r\n"), std::string::npos);
    MessageRelease(m);
    EXPECT_EQ(OverviewToMessage(12, 3, 1, nullptr, true, true, true), nullptr);
}

}  // namespace
