// The list's download records over the row store: lookups through the record
// table, renumbering by inserts and removals, the reference row's place, a
// part's row with collapsed parts, and the small record pool.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/ManualEvent.h"

#include "download/Oig.h"
#include "msglist/DownloadRecords.h"
#include "msglist/RowStatus.h"
#include "msglist/RowStore.h"
#include "msglist/tests/EngineTestTools.h"
#include "requests/MultipartRequest.h"
#include "requests/RequestLock.h"
#include "storage/Md.h"

namespace {

class NoGroup : public DownloadRecordsHost
{
public:
    IgBase* GetGroup() override { return nullptr; }
    Oig* GetContext() override { return context; }
    MdList* GetList() override { return nullptr; }
    MsgBase* GetBase() override { return nullptr; }
    void ClearPendingShowFor(int32_t record) override { cleared.push_back(record); }
    void RowAdded(int row) override { added.push_back(row); }
    std::vector<int32_t> cleared;
    std::vector<int> added;
    Oig* context = nullptr;
};

class DownloadRecordsTest : public ::testing::Test
{
protected:
    // The members are declared in the order host, rows, records, so both constructor arguments for
    // records exist before it is built and outlive it.
    DownloadRecordsTest() : rows(kRowOwnerTexts), records(rows, host) { rows.SetTreeMode(true); }
    ~DownloadRecordsTest() override
    {
        // The rows go first because their entries point at the messages released in the loop
        // below.
        rows.DeleteAllItems();
        for (Md* md : mds)
            MdRelease(md);
    }
    Md* NewMd(int32_t record, uint32_t flags = kStatusHeaderOnly)
    {
        Md* md = MdGet(nullptr);
        md->record = record;
        // The accession number equals the record, which the FindMddlMp checks rely on to build a
        // matching and a mismatching pair.
        md->accNum = static_cast<uint32_t>(record);
        md->flags = flags;
        mds.push_back(md);
        return md;
    }
    std::vector<int32_t> RecordsInRowOrder()
    {
        std::vector<int32_t> out;
        for (int row = 0; row < rows.GetItemCount(); ++row) {
            Mddl record;
            EXPECT_TRUE(records.FindMddlPos(row, &record));
            out.push_back(record.record);
        }
        return out;
    }

    NoGroup host;
    RowStore rows;
    DownloadRecords records;
    std::vector<Md*> mds;
};

TEST_F(DownloadRecordsTest, FindRenumberAndRemoveThroughTheRecordTable)
{
    // The level is record % 2, so even records are thread heads and odd ones their replies: 105
    // lands in row 5 at level 1, and its thread root is row 4, record 104.
    for (int32_t record = 100; record < 110; ++record)
        ASSERT_TRUE(records.AddEntry(NewMd(record), record % 2, -1, 0, nullptr, 0));
    Mddl found;
    ASSERT_TRUE(records.FindMddl(105, &found));
    EXPECT_EQ(found.row, 5);
    EXPECT_EQ(found.level, 1);
    EXPECT_EQ(found.threadRoot, 4);
    EXPECT_TRUE(found.IsValid());
    EXPECT_EQ(RowLookOf(kStatusHeaderOnly).firstIcon, rows.GetItemState(5, 0));

    // Removing row 5 moves every record below it up one; rows above stay.
    EXPECT_TRUE(records.RemoveMddl(105, true));
    EXPECT_EQ(host.cleared, (std::vector<int32_t>{105}));
    EXPECT_FALSE(records.FindMddl(105, nullptr));
    ASSERT_TRUE(records.FindMddl(106, &found));
    EXPECT_EQ(found.row, 5);
    ASSERT_TRUE(records.FindMddl(104, &found));
    EXPECT_EQ(found.row, 4);

    // An insert at row 2 moves the rows below down one.
    ASSERT_TRUE(records.AddEntry(NewMd(200), 0, 2, 0, nullptr, 0));
    EXPECT_EQ(RecordsInRowOrder(), (std::vector<int32_t>{100, 101, 200, 102, 103, 104, 106, 107, 108, 109}));
    ASSERT_TRUE(records.FindMddl(109, &found));
    EXPECT_EQ(found.row, 9);

    // A row following a reference takes its place and level and copies its set bits.
    Mddl reference;
    ASSERT_TRUE(records.FindMddl(103, &reference));
    // Of the two bits set here only 0x40 is expected on the new row; 0x1 stays behind with the
    // reference.
    reference.md->listFlags |= 0x40 | 0x1;
    ASSERT_TRUE(records.AddEntry(NewMd(300), 0, -1, 0, &reference, 0, &found));
    // Record 103 was found in row 4, so 300 takes row 4 and pushes 103 to row 5. The level passed
    // in is 0, but the reference's level wins.
    EXPECT_EQ(found.row, reference.row);
    EXPECT_EQ(found.level, reference.level);
    EXPECT_EQ(found.md->listFlags & 0xFFF, 0x40u);
    // With kAddEntryOwnPlace the reference no longer decides the row, and 301 goes to the end.
    ASSERT_TRUE(records.AddEntry(NewMd(301), 0, -1, 0, &reference, kAddEntryOwnPlace, &found));
    EXPECT_EQ(found.row, rows.GetItemCount() - 1);

    // The same record address of another message: the accession number tells them apart.
    EXPECT_TRUE(records.FindMddlMp(106, 106, nullptr));
    EXPECT_FALSE(records.FindMddlMp(106, 999, nullptr));

    // Replacing a row's message keeps its row.
    Md* old = nullptr;
    // The comma makes the lookup fill found before its row is read.
    const int row = (records.FindMddl(107, &found), found.row);
    ASSERT_TRUE(records.ReplaceEntry(NewMd(400, 0), 107, false, &old));
    ASSERT_TRUE(records.FindMddl(400, &found));
    EXPECT_EQ(found.row, row);
    // The replaced message can still be read here, as the fixture holds it until teardown.
    EXPECT_EQ(old->record, 107);
    EXPECT_FALSE(records.FindMddl(107, nullptr));
    EXPECT_EQ(rows.GetItemState(row, 0), FirstIconOf(0));

    rows.SelectOneItem(3);
    ASSERT_TRUE(records.GetCurrentMddl(&found));
    EXPECT_EQ(found.row, 3);
}

TEST_F(DownloadRecordsTest, PartRowCountsCollapsedPartRowsAbove)
{
    // Rows: head 10, part 11, other 12, part 13, part 14.
    for (int32_t record : {10, 11, 12, 13, 14})
        ASSERT_TRUE(records.AddEntry(NewMd(record), 0, -1, 0, nullptr, 0));
    MultipartRequest* request = new MultipartRequest(nullptr, nullptr, 3);
    request->Part(1).record = 11;
    request->Part(2).record = 13;
    request->Part(3).record = 14;
    // Record 14 sits in stored row 4 with parts 11 and 13 above it, so collapsing gives 4 - 2 = 2.
    // Record 11 has no part above it and keeps row 1.
    EXPECT_EQ(records.GetPartRow(*request, 14), 2);
    EXPECT_EQ(records.GetPartRow(*request, 11), 1);
    EXPECT_EQ(records.GetPartRow(*request, 12), -1) << "not a part of the request";
    request->collapseParts = false;
    EXPECT_EQ(records.GetPartRow(*request, 14), 4);
    MultipartRequest::Free(request);
}

TEST(MddlPool, RecordsComeValidAndGoBackCleared)
{
    // The pool outlives a single test, so it is emptied first to make the count of 1 below exact.
    MddlFreeAll();
    Mddl* record = MddlGet();
    EXPECT_TRUE(record->IsValid());
    record->record = 5;
    MddlRelease(record);
    EXPECT_EQ(CountPooledMddl(), 1);
    Mddl* again = MddlGet();
    EXPECT_EQ(again->record, 0);
    EXPECT_TRUE(again->IsValid());
    MddlRelease(again);
    MddlFreeAll();
    EXPECT_EQ(CountPooledMddl(), 0);
}

TEST_F(DownloadRecordsTest, QuickTestsGiveUpWhileAnotherThreadHoldsTheRequestLock)
{
    Oig* context = new Oig;
    host.context = context;
    ASSERT_TRUE(records.AddEntry(NewMd(10), 0, -1, 0, nullptr, 0));
    ManualEvent release;
    std::atomic<bool> holding{false};
    std::thread worker([&] {
        LockMrb("worker");
        // Set only after the lock is taken, so the main thread's checks cannot run too early.
        holding = true;
        release.Wait(false, 0);
        UnlockMrb();
    });
    ASSERT_TRUE(list_test::WaitFor([&] { return holding.load(); }));
    // Both calls must return false without waiting: the worker lets go only after release.Set()
    // further down, so a blocking call would hang the test.
    EXPECT_FALSE(records.CkMsgDown(0));
    EXPECT_FALSE(records.MsgBeDown(10));
    release.Set();
    worker.join();
    EXPECT_FALSE(records.IsDownloading(mds.front(), true)) << "no session and nothing queued";
    // Detached before the destroy, since the fixture's teardown still deletes rows and the host
    // must not hand out a dead context.
    host.context = nullptr;
    Oig::Destroy(context);
}

}  // namespace
