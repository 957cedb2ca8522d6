// Unavailable entries: the test of one row against the status and the
// server's range (both ends available), the policy and its 600 s spacing, and
// marking rows outside a new range.
#include <gtest/gtest.h>

#include <vector>

#include "core/IgBase.h"
#include "msglist/ArticleRanges.h"
#include "msglist/RowStatus.h"
#include "msglist/Unavailable.h"
#include "storage/Md.h"

namespace {

class UnavailableTest : public ::testing::Test
{
protected:
    // The fixture owns the descriptors; views and cases hold plain pointers, so they must not be
    // used after the test body.
    ~UnavailableTest() override
    {
        for (Md* md : mds)
            MdRelease(md);
    }
    Md* NewMd(int64_t article, uint32_t flags)
    {
        Md* md = MdGet(nullptr);
        md->articleNumber = article;
        md->flags = flags;
        // Records start at 1 in each test, so the fake view's default busyRecord of -1 matches no
        // row.
        md->record = static_cast<int32_t>(mds.size() + 1);
        mds.push_back(md);
        return md;
    }
    std::vector<Md*> mds;
};

UnavailableScope Newsgroup()
{
    UnavailableScope scope;
    scope.kind = kIgSubscribed;
    scope.low = 100;
    scope.high = 200;
    return scope;
}

// Covers three ways in: a newsgroup with its range in the scope, an interest group checked against
// the shared range list, and the check made while a row is loaded.
TEST_F(UnavailableTest, OneRowAgainstStatusAndRange)
{
    struct Case
    {
        const char* name;
        int64_t article;
        uint32_t flags;
        int parts;  // part total with one part missing; 0 single
        bool partial;
        bool expected;
    };
    // Articles 100 and 200 are still available, 99 and 201 are not. Flags can overrule the range:
    // 0x12 counts as unavailable even at 150, while 0x0, 0x82 and 0x2000002 keep article 50
    // available. Missing parts and the 0x40002 row count only when partial is set.
    const Case cases[] = {
        {"inside", 150, 0x2, 0, false, false},
        {"at low", 100, 0x2, 0, false, false},
        {"at high", 200, 0x2, 0, false, false},
        {"below", 99, 0x2, 0, false, true},
        {"above", 201, 0x2, 0, false, true},
        {"downloaded", 50, 0x0, 0, false, false},
        {"being downloaded", 50, 0x82, 0, false, false},
        {"marked inside", 150, 0x12, 0, false, true},
        {"never unavailable", 50, 0x2000002, 0, false, false},
        {"missing parts", 150, 0x2, 3, false, false},
        {"missing parts partial", 150, 0x2, 3, true, true},
        {"notice partial", 150, 0x40002, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Md* md = NewMd(c.article, c.flags);
        if (c.parts > 0) {
            // A total of 3 gives 3 parts with 2 present; a total of 0 leaves the new descriptor's
            // part fields alone.
            md->recordParts = static_cast<uint16_t>(c.parts);
            md->recordPartsPresent = static_cast<uint16_t>(c.parts - 1);
        }
        EXPECT_EQ(IsUnavailable(md, Newsgroup(), c.partial), c.expected);
    }

    // An interest group only with its server-range option, against the range list.
    Md* md = NewMd(50, 0x2);
    // These two values must equal the first two arguments of UpdateIgMessageRange below, or the
    // lookup would not find the range 100 to 200.
    md->tag21 = 3;
    md->newsgroup = 7;
    // The range list outlives the test, so it is emptied before use and again afterwards to keep
    // entries from leaking between tests.
    ClearArticleRanges();
    UpdateIgMessageRange(3, 7, 100, 200, 0, 0);
    UnavailableScope interest;
    interest.kind = kIgInterest;
    EXPECT_FALSE(IsUnavailable(md, interest, false));
    interest.serverRange = true;
    EXPECT_TRUE(IsUnavailable(md, interest, false));
    // Moves the same row from 50 to the low end, which is inside the range.
    md->articleNumber = 100;
    EXPECT_FALSE(IsUnavailable(md, interest, false));
    ClearArticleRanges();

    Md* loading = NewMd(20, 0x2);
    // Article 20 lies below 100, so the check answers 1 and also sets the status on the row. The
    // 0x22 row at 20 answers 0 because a queued row is left alone at load.
    EXPECT_EQ(CheckUnavailableAtLoad(nullptr, nullptr, loading, Newsgroup(), false), 1);
    EXPECT_EQ(loading->flags & kStatusUnavailable, kStatusUnavailable);
    EXPECT_EQ(CheckUnavailableAtLoad(nullptr, nullptr, NewMd(150, 0x2), Newsgroup(), false), 0);
    EXPECT_EQ(CheckUnavailableAtLoad(nullptr, nullptr, NewMd(20, 0x22), Newsgroup(), false), 0) << "queued";
}

// A host without a real list: it serves fixed answers from its fields and records what the code
// under test asks for. The group and base are null, so the checks here have to work from the scope
// and the rows.
class FakeListView : public UnavailableHost
{
public:
    igclass* GetGroup() override { return nullptr; }
    MsgBase* GetBase() override { return nullptr; }
    UnavailableScope GetScope() override { return Newsgroup(); }
    std::vector<Md*> GetRowDescriptors() override { return rows; }
    double GetLastCheck() override { return lastCheck; }
    void SetLastCheck(double utc) override { lastCheck = utc; }
    double Now() override { return now; }
    int GetPolicy() override { return policy; }
    bool AskDelete(int count) override
    {
        // Recorded before the answer is given, so a refused question counts too.
        asked.push_back(count);
        return answer;
    }
    bool IsBeingDownloaded(int32_t record) override { return record == busyRecord; }
    bool IsDeletionPending(int32_t) override { return false; }
    // Notes the record and nothing more; the descriptor stays with the fixture, which releases it
    // later.
    void DeleteRow(Md* md) override { deleted.push_back(md->record); }
    void RemoveAllRows() override { ++allRemoved; }
    void Rebuild(int32_t) override { ++rebuilds; }
    int32_t GetFocusRecord() override { return 0; }
    void UpdateRow(Md* md) override { updated.push_back(md->record); }

    std::vector<Md*> rows;
    double lastCheck = 0;
    // A fixed clock, so the time since the last check is exact.
    double now = 10000;
    int policy = 2;
    bool answer = false;
    int32_t busyRecord = -1;
    std::vector<int> asked;
    std::vector<int32_t> deleted;
    std::vector<int32_t> updated;
    int allRemoved = 0;
    int rebuilds = 0;
};

int CountGoingAway(const std::vector<Md*>& rows)
{
    int n = 0;
    for (const Md* md : rows)
        n += (md->listFlags & kMdGoingAway) != 0 ? 1 : 0;
    return n;
}

// Policy 1 deletes without asking, 2 asks first and 3 leaves the rows in place. A check is due
// once 600 s have passed.
TEST_F(UnavailableTest, PolicyAndItsSpacing)
{
    struct Case
    {
        const char* name;
        int policy;
        bool answer;
        double sinceLastCheck;
        bool expectedFound;
        int expectedAsked;
        int expectedDeleted;
        bool checkTimeUpdated;
    };
    // With now at 10000, 600 s puts the last check at 9400, which is just due; 599 s is not, and
    // then nothing is even looked for. Answering No and policy 3 both report a find but leave the
    // check time as it was.
    const Case cases[] = {
        {"checked 599 s ago", 2, true, 599, false, 0, 0, false},
        {"ask, No", 2, false, 600, true, 1, 0, false},
        {"ask, Yes", 2, true, 600, true, 1, 2, true},
        {"delete without asking", 1, false, 600, true, 0, 2, true},
        {"never", 3, true, 600, true, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeListView view;
        // Rows: two unavailable, one of them being downloaded; one available.
        view.rows = {NewMd(50, 0x2), NewMd(150, 0x2), NewMd(60, 0x2), NewMd(250, 0x12)};
        // Article 60 is out of range but busy, so it must survive each policy.
        view.busyRecord = view.rows[2]->record;
        view.policy = c.policy;
        view.answer = c.answer;
        view.lastCheck = view.now - c.sinceLastCheck;
        UnavailableEntries entries(view);
        EXPECT_EQ(entries.CheckDelUnavail(-1, true), c.expectedFound);
        EXPECT_EQ(static_cast<int>(view.asked.size()), c.expectedAsked);
        if (c.expectedAsked > 0) {
            // The question counts articles 50, 60 and 250, busy row included, while only 50 and
            // 250 are then marked as going away.
            EXPECT_EQ(view.asked.front(), 3);
        }
        EXPECT_EQ(CountGoingAway(view.rows), c.expectedDeleted);
        // Exact comparison works because the clock value is stored unchanged and every case starts
        // with an earlier check time.
        EXPECT_EQ(view.lastCheck == view.now, c.checkTimeUpdated);
        EXPECT_EQ((view.rows[2]->listFlags & kMdGoingAway), 0u) << "a message being downloaded stays";
    }
}

TEST_F(UnavailableTest, NewRangeMarksTheRowsOutsideIt)
{
    FakeListView view;
    view.policy = 3;
    view.rows = {NewMd(50, 0x6), NewMd(150, 0x2),      NewMd(250, 0x22),
                 NewMd(40, 0x0), NewMd(30, 0x2000002), NewMd(20, 0x12)};
    UnavailableEntries entries(view);
    // Rows 50, 250 and 20 count as outside. Row 20 already carried the mark, so it is counted but
    // not redrawn, which is why updated holds just two records. Unlike at load, being queued does
    // not spare row 250: its 0x22 becomes 0x12.
    EXPECT_EQ(entries.MarkUnavailableRange(100, 200, 0, 0), 3);
    EXPECT_EQ(view.updated, (std::vector<int32_t>{view.rows[0]->record, view.rows[2]->record}));
    EXPECT_EQ(view.rows[0]->flags, 0x12u) << "the tag goes";
    EXPECT_EQ(view.rows[2]->flags, 0x12u) << "the queued bit goes";
    EXPECT_EQ(view.rows[3]->flags, 0x0u);
    EXPECT_EQ(view.rows[4]->flags, 0x2000002u);
}

}  // namespace
