// The article range list: which articles of a server's newsgroup count as
// gone, when a reported range is not kept, what a group's rebuild removes,
// the lower layers' seam, and the combiner dropping an interest group's
// records through the installed test. Groups, message bases and the combiner
// are real; only the combiner's clock and gates are the test's.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/NamedLock.h"
#include "core/ProgramFlags.h"
#include "download/Oig.h"
#include "interest/tests/ScreeningFixture.h"
#include "msglist/ArticleRanges.h"
#include "postproc/BackMP.h"
#include "storage/Md.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "transfer/ArticleRangeSeam.h"

namespace {

constexpr double kNow = 1700000000.0;

class ArticleRangesTest : public screen_test::ScreeningFixture
{
protected:
    void SetUp() override
    {
        ScreeningFixture::SetUp();
        ClearArticleRanges();
    }
    void TearDown() override
    {
        InstallArticleRangeList(false);
        ClearArticleRanges();
        ScreeningFixture::TearDown();
        InstallOnlineContexts(false);
    }

    sib* AddServer(int id, int scanPriority)
    {
        auto* s = new sib();
        CopyString(s->address, ("news" + std::to_string(id) + ".example").c_str(), kSibTextSize);
        s->id = id;
        s->scanPriority = scanPriority;
        s->Append();
        return s;
    }
};

// Availability of article numbers against the ranges of two newsgroups on two
// servers, after a range is reported again.
TEST_F(ArticleRangesTest, ArticlesOutsideTheKnownRangeAreUnavailable)
{
    UpdateIgMessageRange(3, 7, 100, 200, 101, 0);
    UpdateIgMessageRange(4, 7, 1000, 5000, 4001, 0);
    UpdateIgMessageRange(3, 8, 1, 1, 1, 0);
    struct Case
    {
        const char* what;
        int64_t article;
        int32_t server;
        int32_t newsgroup;
        bool unavailable;
    };
    const Case cases[] = {
        {"below the low end", 99, 3, 7, true},
        {"the low end itself", 100, 3, 7, false},
        {"inside", 150, 3, 7, false},
        {"the high end itself", 200, 3, 7, false},
        {"above the high end", 201, 3, 7, true},
        {"article 0", 0, 3, 7, true},
        {"another server's range", 150, 4, 7, true},
        {"inside another server's range", 2000, 4, 7, false},
        {"another newsgroup on the server", 150, 3, 8, true},
        {"one-article range", 1, 3, 8, false},
        {"no range for the newsgroup", 5, 3, 9, false},
        {"no range for the server", 5, 5, 7, false},
        {"negative server id", 5, -1, 7, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.unavailable, MessageIsUnavailable(c.article, c.server, c.newsgroup, true)) << c.what;

    // A new report replaces the range and its values; the entry count stays.
    EXPECT_EQ(CountArticleRanges(), 3);
    UpdateIgMessageRange(3, 7, 150, 300, 151, 9);
    EXPECT_EQ(CountArticleRanges(), 3);
    ArticleRange range;
    ASSERT_TRUE(FindArticleRange(3, 7, &range));
    EXPECT_EQ(range.low, 150);
    EXPECT_EQ(range.high, 300);
    EXPECT_EQ(range.value1, 151);
    EXPECT_EQ(range.value2, 9);
    EXPECT_TRUE(MessageIsUnavailable(120, 3, 7, true));
    EXPECT_FALSE(MessageIsUnavailable(250, 3, 7, true));

    // Asked without the lock by a caller that holds it.
    GetArticleRangeLock().Lock("test");
    EXPECT_TRUE(MessageIsUnavailable(301, 3, 7, false));
    GetArticleRangeLock().Unlock();
}

// Article numbers past 32 bits keep their place.
TEST_F(ArticleRangesTest, SixtyFourBitArticleNumbers)
{
    const int64_t low = 5'000'000'000;
    UpdateIgMessageRange(1, 2, low, low + 10, 11, 0);
    EXPECT_TRUE(MessageIsUnavailable(low - 1, 1, 2, true));
    EXPECT_FALSE(MessageIsUnavailable(low, 1, 2, true));
    EXPECT_TRUE(MessageIsUnavailable(low + 11, 1, 2, true));
    EXPECT_TRUE(MessageIsUnavailable(low - (int64_t{1} << 32), 1, 2, true));
}

// A report is not kept while several servers are scanned or after a failed
// start-up.
TEST_F(ArticleRangesTest, ReportsIgnoredWhileSeveralServersAreScannedOrAfterAFailedStart)
{
    struct Case
    {
        const char* what;
        int multiServerOption;
        int priorityA;
        int priorityB;
        bool startupFailed;
        bool kept;
    };
    const Case cases[] = {
        {"one server", 0, 80, 50, false, true},
        {"option on, one server scans", 1, 80, 0, false, true},
        {"option on, two servers scan", 1, 80, 50, false, false},
        {"failed start-up", 0, 80, 0, true, false},
    };
    sib* a = AddServer(0, 0);
    sib* b = AddServer(1, 0);
    for (const Case& c : cases) {
        ClearArticleRanges();
        cfg.multiServerScan = c.multiServerOption;
        a->scanPriority = c.priorityA;
        b->scanPriority = c.priorityB;
        g_StartupFailed.store(c.startupFailed);
        UpdateIgMessageRange(0, 7, 100, 200, 101, 0);
        g_StartupFailed.store(false);
        EXPECT_EQ(c.kept, FindArticleRange(0, 7, nullptr)) << c.what;
        EXPECT_EQ(c.kept, MessageIsUnavailable(50, 0, 7, true)) << c.what;
    }
    cfg.multiServerScan = 0;
}

// A rebuilt group's newsgroups lose their ranges on every server; the
// others keep theirs.
TEST_F(ArticleRangesTest, GroupDeleteRemovesTheRangesOfItsNewsgroups)
{
    igclass group;
    group.newsgroupSet.SetGrow(7, 10);
    group.newsgroupSet.SetGrow(9, 10);
    UpdateIgMessageRange(3, 7, 1, 10, 10, 0);
    UpdateIgMessageRange(4, 7, 1, 10, 10, 0);
    UpdateIgMessageRange(3, 9, 1, 10, 10, 0);
    UpdateIgMessageRange(3, 8, 1, 10, 10, 0);
    UpdateIgMessageRange(3, 700, 1, 10, 10, 0);  // past the set's size
    MnrIgDelete(&group);
    EXPECT_EQ(CountArticleRanges(), 2);
    EXPECT_FALSE(FindArticleRange(3, 7, nullptr));
    EXPECT_FALSE(FindArticleRange(4, 7, nullptr));
    EXPECT_FALSE(FindArticleRange(3, 9, nullptr));
    EXPECT_TRUE(FindArticleRange(3, 8, nullptr));
    EXPECT_TRUE(FindArticleRange(3, 700, nullptr));
    EXPECT_FALSE(MessageIsUnavailable(50, 3, 7, true));
    MnrIgDelete(nullptr);
    EXPECT_EQ(CountArticleRanges(), 2);
}

// The lower layers reach the list only once it is installed; the GROUP count
// is kept as the first value, capped to 32 bits.
TEST_F(ArticleRangesTest, TheSeamReachesTheListOnceInstalled)
{
    GetArticleRangeSeam().Update(3, 7, 100, 200, 101);
    EXPECT_EQ(CountArticleRanges(), 0);
    EXPECT_FALSE(GetArticleRangeSeam().IsUnavailable(50, 3, 7));

    InstallArticleRangeList(true);
    GetArticleRangeSeam().Update(3, 7, 100, 200, 6'000'000'000);
    ArticleRange range;
    ASSERT_TRUE(FindArticleRange(3, 7, &range));
    EXPECT_EQ(range.value1, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(range.value2, 0);
    EXPECT_TRUE(GetArticleRangeSeam().IsUnavailable(50, 3, 7));
    EXPECT_FALSE(GetArticleRangeSeam().IsUnavailable(100, 3, 7));

    InstallArticleRangeList(false);
    EXPECT_FALSE(GetArticleRangeSeam().IsUnavailable(50, 3, 7));
}

// The combiner's own seam with every answer but availability fixed by the test.
class OpenSeam : public BackMPSeam
{
public:
    double LocalNow() override { return kNow; }
    bool Sleep(unsigned) override { return !g_Stopping.load(); }
    bool WaitWake(unsigned) override { return !g_Stopping.load(); }
    bool BackgroundAllowed() override { return true; }
    bool Quiet(MsgBase*) override { return true; }
    bool HoldOff() override { return false; }
    bool IsShown(igclass*) override { return false; }
};

// A combining pass over a header-only interest group drops the records whose
// articles left the server's range, through the test the list installs, and
// keeps the rest.
TEST_F(ArticleRangesTest, CombinerDropsRecordsOutsideTheRange)
{
    OpenSeam seam;
    InstallBackMPSeam(&seam);
    ResetBackMPRun();
    InstallArticleRangeList(true);

    auto made = std::make_unique<igclass>(0);
    made->InitNamed("ranged group");
    made->kind = kIgInterest;
    made->enabled = 1;
    made->headersOnly = 1;
    made->refreshTime = kNow;
    made->newsgroupSet.SetGrow(7, 10);
    ASSERT_TRUE(made->CreateFolder());
    igclass* group = igInsert(std::move(made));
    ASSERT_NE(group->OpenMessageBase(kMbPriority), nullptr);

    struct Rec
    {
        const char* subject;
        int32_t server;  // -1: no server recorded
        int32_t newsgroup;
        int64_t article;
        uint32_t flags;
        bool kept;
    };
    const uint32_t H = kBmpHeaderOnly | kBmpRead;
    const Rec records[] = {
        {"below the range", 3, 7, 99, H, false},
        {"at the low end", 3, 7, 100, H, true},
        {"at the high end", 3, 7, 200, H, true},
        {"above the range", 3, 7, 201, H, false},
        {"another server, no range", 4, 7, 5, H, true},
        {"another newsgroup, no range", 3, 8, 5, H, true},
        {"no server recorded", -1, 7, 5, H, true},
        {"below, but always kept", 3, 7, 5, H | kBmpKeep, true},
        {"below, but downloaded", 3, 7, 6, kBmpRead, true},
        {"below, but queued", 3, 7, 7, H | kBmpMarked20, true},
    };
    for (const Rec& r : records) {
        Message* m = MessageGet(0);
        m->SetSubject(r.subject);
        m->SetFrom("A <a@example.com>");
        m->SetMessageId(("<" + std::string(r.subject) + "@test>").c_str());
        m->SetDate(kNow - 3600);
        m->SetLines(10);
        m->SetBytes(1000);
        m->SetArticleNumber(r.article);
        m->SetGroupNumber(r.newsgroup);
        m->SetTag21(r.server);
        m->SetFlags(r.flags);
        m->SetHeaderOnly((r.flags & kBmpHeaderOnly) != 0);
        ASSERT_TRUE(group->messageBase->AddMessage(m, false));
        MessageRelease(m);
        group->AddMessageCount(1, false);
    }
    UpdateIgMessageRange(3, 7, 100, 200, 101, 0);

    ASSERT_TRUE(BackMP(group));

    std::set<std::string> left;
    MsgBase* base = group->messageBase;
    base->MbLock("test");
    base->Rewind();
    for (int32_t address = 0; base->ReadNext(&address);) {
        char subject[kMbSubjectSize];
        base->GetSubject(subject, sizeof subject);
        left.insert(subject);
    }
    base->MbUnlock();
    for (const Rec& r : records)
        EXPECT_EQ(r.kept, left.count(r.subject) == 1) << r.subject;

    InstallBackMPSeam(nullptr);
}

}  // namespace
