// Downloading from the list over a real group and message base, with a
// dispatcher that records the blocks it is given: the selected rows, the
// tagged rows, the icon click, and a stored message fetched again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/memalloc.h"
#include "download/DownloadResult.h"
#include "download/JobOutcomes.h"
#include "msglist/DownloadRecords.h"
#include "msglist/ListDownload.h"
#include "msglist/RowStatus.h"
#include "msglist/tests/ListFixture.h"
#include "postproc/PostProcessing.h"
#include "postproc/RdcSet.h"
#include "requests/Mrb.h"
#include "storage/CFio.h"

namespace {

using list_test::Header;

struct RecordingDispatch : RequestDispatch
{
    void QueueMrb(mrb* block) override { blocks.push_back(block); }
    void SetDispatchPause(bool pause) override { pauses += pause ? 1 : -1; }
    bool WithdrawDownloads(IgBase*, Oig*, int32_t record, bool, int) override
    {
        withdrawn.push_back(record);
        for (auto it = blocks.begin(); it != blocks.end(); ++it) {
            if ((*it)->record == record) {
                FreeMrb(*it);
                blocks.erase(it);
                return true;
            }
        }
        return false;
    }
    ~RecordingDispatch() override
    {
        for (mrb* block : blocks)
            FreeMrb(block);
    }
    std::vector<mrb*> blocks;
    std::vector<int32_t> withdrawn;
    int pauses = 0;
};

class ListDownloadTest : public list_test::ListFixture
{
protected:
    void SetUp() override
    {
        ListFixture::SetUp();
        InstallRequestDispatch(&dispatch);
    }
    void TearDown() override
    {
        // The jobs of the queue commands wait for downloads that never end here.
        EXPECT_TRUE(StopRdcWorkers(5000));
        FreeRdcSets();
        ClearJobOutcomes();
        ListFixture::TearDown();
        InstallRequestDispatch(nullptr);
    }

    // A group shown in the list with the given headers; their records.
    std::vector<int32_t> Show(const std::vector<Header>& headers)
    {
        m_group = NewGroup(kIgSubscribed);
        std::vector<int32_t> records;
        for (const Header& h : headers)
            records.push_back(Store(m_group, h));
        EXPECT_EQ(1, m_core->SetIG(m_group, false, 0));
        return records;
    }
    Md* RowMd(int32_t record) { return m_core->GetRowMd(m_core->FindRow(record)); }
    const mrb* BlockOf(int32_t record) const
    {
        for (const mrb* block : dispatch.blocks)
            if (block->record == record)
                return block;
        return nullptr;
    }
    std::string Body(int32_t record)
    {
        MsgBase* base = m_group->messageBase;
        base->MbLock("test");
        std::string text;
        char* body = nullptr;
        if (base->ReadRecord(record) && base->GetBodyText(&body, 0) && body != nullptr)
            text = body;
        memfree(body);
        base->MbUnlock();
        return text;
    }
    static Header Stored(const std::string& subject)
    {
        Header h{subject};
        h.flags = kStatusHasFiles;
        return h;
    }

    RecordingDispatch dispatch;
    igclass* m_group = nullptr;
};

int32_t StoreWithBody(igclass* group, const std::string& subject, uint32_t flags)
{
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    Message* m = MessageGet(0);
    m->SetSubject(subject.c_str());
    m->SetFrom("Ann <ann@example.com>");
    m->SetMessageId(("<" + subject + "@test>").c_str());
    m->SetDate(list_test::kBaseDate);
    m->SetLines(1);
    m->Append("the only copy\r\n", 15);
    m->SetFlags(flags);
    m->EndWrite();
    EXPECT_TRUE(base->AddMessage(m, false));
    const int32_t record = m->GetRecord();
    MessageRelease(m);
    return record;
}

// "Download selected messages" queues header-only rows, skips queued ones and
// fetches a stored message again with a replace mark, deleting nothing: its
// body stays until the new article is stored.
TEST_F(ListDownloadTest, DownloadSelectedQueuesAndKeepsStoredBodies)
{
    const std::vector<int32_t> r = Show({{"header"}, {"queued"}});
    const int32_t stored = StoreWithBody(m_group, "stored", kStatusHasFiles);
    const int32_t combined = StoreWithBody(m_group, "part of a post", kStatusMultipartQueued);
    m_core->RebuildList(false, false, true, false);
    ASSERT_EQ(m_core->GetRowCount(), 4);
    // The load forgets queued marks that nothing works on: this row is queued now.
    RowMd(r[1])->flags |= kStatusQueued;
    m_rows->SelectAll(true);
    m_core->OnDownloadSelected();

    ASSERT_EQ(dispatch.blocks.size(), 2u);
    const mrb* header = BlockOf(r[0]);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->replaceStored, 0);
    EXPECT_NE(StoredFlags(m_group, r[0]) & kStatusQueued, 0u);
    const mrb* again = BlockOf(stored);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->replaceStored, 1);
    EXPECT_EQ(BlockOf(combined), nullptr);
    EXPECT_EQ(BlockOf(r[1]), nullptr);
    // Nothing of the stored message went.
    EXPECT_EQ(StoredFlags(m_group, stored) & (kStatusHeaderOnly | kStatusHasFiles), kStatusHasFiles);
    EXPECT_NE(Body(stored).find("the only copy"), std::string::npos);
    EXPECT_EQ(dispatch.pauses, 0);

    // ResetForDownload refuses a queued row and keeps a stored one's body.
    EXPECT_EQ(0, m_core->ResetForDownload(r[0], true));
    const int32_t other = StoreWithBody(m_group, "other", kStatusHasFiles);
    m_core->RebuildList(false, false, true, false);
    EXPECT_EQ(1, m_core->ResetForDownload(other, true));
    EXPECT_NE(Body(other).find("the only copy"), std::string::npos);
    EXPECT_EQ(StoredFlags(m_group, other) & kStatusHeaderOnly, 0u);
}

// The rows one command queues are one job: each queued row's download
// carries the job's set, which waits for every one of them and for no row
// that was not queued; once their downloads have ended the job ends, once,
// named after the first row's file with the count of the others.
TEST_F(ListDownloadTest, RowsQueuedByOneCommandAreOneJob)
{
    ClearJobOutcomes();
    const std::vector<int32_t> r = Show({{"holiday.jpg"}, {"beach.jpg"}, {"sunset.jpg"}, {"queued.jpg"}});
    RowMd(r[3])->flags |= kStatusQueued;
    m_rows->SelectAll(true);
    m_core->OnDownloadSelected();

    ASSERT_EQ(dispatch.blocks.size(), 3u);
    RdcSet* job = dispatch.blocks[0]->fileSet;
    ASSERT_NE(job, nullptr);
    for (const mrb* block : dispatch.blocks)
        EXPECT_EQ(block->fileSet, job) << block->record;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(IsPendingSetMember(m_group, r[static_cast<size_t>(i)])) << i;
    EXPECT_FALSE(IsPendingSetMember(m_group, r[3])) << "a row not queued is no part of the job";
    EXPECT_TRUE(GetJobOutcomes().empty()) << "the job waits for its downloads";

    for (const mrb* block : dispatch.blocks)
        EXPECT_TRUE(QueueRdm(RdcSetId(job), true, m_group, block->record, block->record, 1.0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((GetJobOutcomes().empty() || AnyRdcPending()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<JobOutcome> outcomes = GetJobOutcomes();
    ASSERT_EQ(outcomes.size(), 1u) << "one job, one outcome";
    EXPECT_EQ(DescribeJobOutcome(outcomes[0]), "complete");
    char first[kMdSubjectSize];
    RowMd(dispatch.blocks[0]->record)->GetSubject(first, true);
    EXPECT_EQ(outcomes[0].name, std::string(first) + " and 2 more");
}

// Queueing the tagged messages: every tagged row is queued and loses its
// tag, and the group's tagged mark follows the rows still tagged.
TEST_F(ListDownloadTest, QueueTaggedSetsTheMarkFromTheRowsStillTagged)
{
    const struct
    {
        const char* name;
        bool stopAfterFirst;  // the pass ends early: later rows keep their tags
        int queued;
        int mark;
        int result;
    } cases[] = {{"all queued", false, 3, 0, 1}, {"stopped early", true, 1, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (mrb* block : dispatch.blocks)
            FreeMrb(block);
        dispatch.blocks.clear();
        Header tagged{"tagged a"};
        tagged.flags = 0x3 | kStatusTagged;
        Header tagged2 = tagged;
        tagged2.subject = "tagged b";
        Header tagged3 = tagged;
        tagged3.subject = "tagged c";
        const std::vector<int32_t> r = Show({tagged, {"plain"}, tagged2, tagged3});
        m_group->SetTaggedCount(1);
        int pumps = 0;
        window.onPump = [&] {
            if (c.stopAfterFirst && ++pumps == 1)
                g_Stopping.store(true);
        };
        EXPECT_EQ(c.result, m_core->QueueTaggedMessages());
        g_Stopping.store(false);
        window.onPump = nullptr;
        EXPECT_EQ(static_cast<int>(dispatch.blocks.size()), c.queued);
        EXPECT_EQ(m_group->taggedMark.load(), c.mark);
        EXPECT_EQ(BlockOf(r[1]), nullptr);
        const uint32_t first = StoredFlags(m_group, r[0]);
        EXPECT_EQ(first & (kStatusTagged | kStatusQueued), kStatusQueued);
        if (c.stopAfterFirst) {
            EXPECT_NE(StoredFlags(m_group, r[3]) & kStatusTagged, 0u);
        }
        m_core->SetIG(nullptr, false, 0);
    }
}

// A tagged collapsed thread is offered to its file set once, without
// dialogs: a set's head goes as its set, another thread and a plain row are
// queued.
TEST_F(ListDownloadTest, QueueTaggedOffersEachThreadToItsFileSetOnce)
{
    struct SetWindow : ListDownloadWindow
    {
        bool AskForceIncomplete(int, int) override { return false; }
        bool DownloadFileSet(int row, int mode) override
        {
            asked.push_back({row, mode});
            return row == setHead;
        }
        int setHead = -1;
        std::vector<std::pair<int, int>> asked;
    } sets;
    m_group = NewGroup(kIgSubscribed);
    Header plainHeader{"plain"};
    plainHeader.flags = 0x3 | kStatusTagged;
    const int32_t plain = Store(m_group, plainHeader);
    // Two RAR sets, each a collapsed thread under its first volume.
    for (int set = 0; set < 2; ++set)
        for (int volume = 1; volume <= 3; ++volume) {
            Header h{std::string(set == 0 ? "\"movie" : "\"other") + ".part" + std::to_string(volume) +
                     ".rar\" yEnc (1/1)"};
            h.flags = 0x3 | kStatusTagged;
            Store(m_group, h);
        }
    SetOrder(m_group, 1, true, true);
    ASSERT_EQ(1, m_core->SetIG(m_group, false, 0));
    std::vector<int> roots;
    for (int row = 0; row < m_core->GetRowCount(); ++row)
        if (m_rows->GetItemExpandState(row) == 0)
            roots.push_back(row);
    ASSERT_EQ(2u, roots.size()) << ::testing::PrintToString(Rows());
    const int32_t head = m_core->GetRowRecord(roots[0]);
    const int32_t thread = m_core->GetRowRecord(roots[1]);
    sets.setHead = m_core->FindRow(head);
    m_core->SetDownloadWindow(&sets);
    EXPECT_EQ(1, m_core->QueueTaggedMessages());
    m_core->SetDownloadWindow(nullptr);
    std::vector<std::pair<int, int>> expected = {{sets.setHead, 0}, {m_core->FindRow(thread), 0}};
    std::sort(sets.asked.begin(), sets.asked.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sets.asked, expected);
    EXPECT_EQ(BlockOf(head), nullptr);
    EXPECT_NE(BlockOf(thread), nullptr);
    EXPECT_NE(BlockOf(plain), nullptr);
}

// With the base held by another thread the pass changes nothing.
TEST_F(ListDownloadTest, QueueTaggedWithTheBaseHeldElsewhereChangesNothing)
{
    Header tagged{"tagged"};
    tagged.flags = 0x3 | kStatusTagged;
    const std::vector<int32_t> r = Show({tagged});
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    bool release = false;
    std::thread holder([&] {
        MsgBase* base = m_group->messageBase;
        base->MbLock("holder");
        {
            std::lock_guard<std::mutex> hold(lock);
            held = true;
        }
        changed.notify_all();
        std::unique_lock<std::mutex> wait(lock);
        changed.wait(wait, [&] { return release; });
        base->MbUnlock();
    });
    {
        std::unique_lock<std::mutex> wait(lock);
        changed.wait(wait, [&] { return held; });
    }
    EXPECT_EQ(0, m_core->QueueTaggedMessages());
    {
        std::lock_guard<std::mutex> hold(lock);
        release = true;
    }
    changed.notify_all();
    holder.join();
    EXPECT_TRUE(dispatch.blocks.empty());
    EXPECT_EQ(StoredFlags(m_group, r[0]) & (kStatusTagged | kStatusQueued), kStatusTagged);
}

// Queueing the tagged messages writes their stored flags together at the
// end: each record ends as one write per row would leave it, from the flags
// in the file (not the row's copy), and the blocks follow the list order.
TEST_F(ListDownloadTest, QueueTaggedLeavesTheStoredFlagsOfOneRowAtATime)
{
    const uint32_t tagged = kStatusUnread | kStatusHeaderOnly | kStatusTagged;
    const struct
    {
        const char* subject;
        uint32_t flags;     // as stored and shown
        uint32_t fileOnly;  // set in the file after the list was shown
        bool queued;
    } rows[] = {
        {"plain tagged", tagged, 0, true},
        {"not tagged", kStatusUnread | kStatusHeaderOnly, 0, false},
        {"tagged, more bits", tagged | kStatusNotNew | kStatusReadVariant1, 0, true},
        {"tagged, gone from the server", tagged | kStatusUnavailable, 0, false},
        {"tagged, body stored", kStatusHasFiles | kStatusTagged, 0, false},
        {"tagged, file changed", tagged, kStatusFileIcon, true},
        {"tagged, last", tagged, 0, true},
    };
    std::vector<Header> headers;
    for (const auto& row : rows) {
        Header h{row.subject};
        h.flags = row.flags;
        headers.push_back(h);
    }
    const std::vector<int32_t> r = Show(headers);
    MsgBase* base = m_group->messageBase;
    auto fileFlags = [&](int32_t record) {
        base->MbLock("test");
        const uint32_t flags = base->GetFio()->ReadFlags(record);
        base->MbUnlock();
        return flags;
    };
    base->MbLock("test");
    for (size_t i = 0; i < std::size(rows); ++i)
        if (rows[i].fileOnly != 0)
            base->GetFio()->ChangeFlags(r[i], rows[i].fileOnly, 0);
    // The base's loaded record is one of the rows.
    ASSERT_TRUE(base->ReadRecord(r[2]));
    base->MbUnlock();
    std::vector<uint32_t> before;
    for (int32_t record : r)
        before.push_back(fileFlags(record));
    m_group->SetTaggedCount(1);

    EXPECT_EQ(1, m_core->QueueTaggedMessages());

    std::vector<int32_t> order;
    for (const mrb* block : dispatch.blocks)
        order.push_back(block->record);
    std::vector<int32_t> expectedOrder;
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].subject);
        const uint32_t expected = rows[i].queued ? (before[i] & ~kStatusTagged) | kStatusQueued : before[i];
        EXPECT_EQ(fileFlags(r[i]), expected);
        EXPECT_EQ(StoredFlags(m_group, r[i]), expected);
        if (rows[i].queued) {
            expectedOrder.push_back(r[i]);
            EXPECT_EQ(RowMd(r[i])->flags, expected);
        }
    }
    EXPECT_EQ(order, expectedOrder);
    // The row with its body stored keeps its tag, and the group its mark.
    EXPECT_EQ(m_group->taggedMark.load(), 1);
}

// The download icon: a click on a queued row withdraws its download and
// leaves it untagged; the next click tags it; a third untags it.
TEST_F(ListDownloadTest, IconClickCancelsAQueuedRowThenTagsIt)
{
    const std::vector<int32_t> r = Show({{"single"}});
    const int row = m_core->FindRow(r[0]);
    m_rows->SelectItem(row, true);
    m_core->OnDownloadSelected();
    ASSERT_NE(BlockOf(r[0]), nullptr);
    ASSERT_NE(RowMd(r[0])->flags & kStatusQueued, 0u);

    m_core->DownloadClick(row);
    EXPECT_EQ(dispatch.withdrawn, std::vector<int32_t>{r[0]});
    EXPECT_EQ(BlockOf(r[0]), nullptr);
    EXPECT_EQ(RowMd(r[0])->flags & (kStatusQueued | kStatusTagged), 0u);
    EXPECT_EQ(StoredFlags(m_group, r[0]) & (kStatusQueued | kStatusTagged), 0u);

    m_core->DownloadClick(row);
    EXPECT_NE(RowMd(r[0])->flags & kStatusTagged, 0u);
    EXPECT_NE(StoredFlags(m_group, r[0]) & kStatusTagged, 0u);
    m_core->DownloadClick(row);
    EXPECT_EQ(RowMd(r[0])->flags & kStatusTagged, 0u);
}

// A failed fetch of a stored message leaves its row as it was: no tag, no
// unavailable mark, the body still shown as stored.
TEST_F(ListDownloadTest, FailedFetchAgainLeavesTheStoredRow)
{
    Show({{"header"}});
    const int32_t stored = StoreWithBody(m_group, "stored", kStatusHasFiles);
    m_core->RebuildList(false, false, true, false);
    const int row = m_core->FindRow(stored);
    m_rows->SelectItem(row, true);
    m_core->OnDownloadSelected();
    ASSERT_NE(BlockOf(stored), nullptr);
    const uint32_t before = RowMd(stored)->flags & ~kStatusQueued;
    EventNotify(m_group, kIgnDownloadEnded, stored, kDlUnavailable, "Message is no longer available on the server.", 0,
                0, 0);
    m_core->DrainGroupEvents(true);
    EXPECT_EQ(RowMd(stored)->flags, before);
}

}  // namespace
