// Group events reaching the shown list through the drain: the rebuild rule of
// codes 1 and 21 on a stepped clock, a frozen list, records waiting for
// deletion, downloads ending with their result codes, and group selections
// arriving while the list is busy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interest/DeleteQueue.h"
#include "interest/IgEvents.h"
#include "interest/MessageProcessing.h"
#include "msglist/RowStatus.h"
#include "msglist/tests/ListFixture.h"
#include "requests/RequestLock.h"

namespace {

using list_test::Header;
using list_test::ListFixture;

class ListCoreEventsTest : public ListFixture
{
protected:
    // A shown interest group of n header rows.
    igclass* ShowGroup(int n, std::vector<int32_t>* records = nullptr)
    {
        igclass* group = NewGroup(kIgInterest);
        SetOrder(group, 0, true, false);
        for (int i = 0; i < n; ++i) {
            const int32_t record = Store(group, {"post " + std::to_string(i)});
            if (records != nullptr)
                records->push_back(record);
        }
        EXPECT_EQ(1, m_core->SetIG(group, false, 0));
        return group;
    }
};

// Codes 1 and 21 through the list: a new header becomes a row when the rule
// rebuilds, and waits (countdown 20) when it defers.
TEST_F(ListCoreEventsTest, RebuildRuleOfCodes1And21)
{
    struct Case
    {
        const char* what;
        int rows;
        int code;
        int number;         // code 1: the fetch's option value; code 21: record field
        double sinceInput;  // K
        bool pending;       // code 21: the group's rebuild-pending mark
        bool rebuilds;
    };
    const Case cases[] = {
        {"code 1, 9 rows, user typing", 9, 1, 1, 10, false, true},
        {"code 1, 10 rows, user typing", 10, 1, 1, 10, false, false},
        {"code 1, 10 rows, K 80", 10, 1, 1, 80, false, false},
        {"code 1, 10 rows, K 81", 10, 1, 1, 81, false, true},
        {"code 1, number 0", 10, 1, 0, 10, false, true},
        {"code 21, nothing pending", 10, 21, 0, 1000, false, false},
        {"code 21, pending, K 81", 10, 21, 0, 81, true, true},
        {"code 21, pending, user typing", 10, 21, 0, 10, true, false},
        {"code 21, record set, user typing", 10, 21, 1, 10, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        igclass* group = ShowGroup(c.rows);
        ASSERT_EQ(c.rows, m_core->GetRowCount());
        m_core->NoteUserInput();
        clock.now += c.sinceInput;
        Store(group, {"new post"});
        m_core->Marks(group).rebuildPending = c.pending;
        if (c.code == 1)
            EventNotify(group, 1, 1, 0, nullptr, c.number, 0, 0);
        else
            EventNotify(group, 21, c.number, 0, nullptr, 0, 0, 0);
        m_core->OnTimer();
        EXPECT_EQ(c.rebuilds ? c.rows + 1 : c.rows, m_core->GetRowCount());
        if (!c.rebuilds && (c.code == 1 || c.pending)) {
            EXPECT_EQ(20, m_core->GetRebuildCountdown());
        }
        m_core->SetIG(nullptr, false, 0);
    }
}

// A plain click counts as the user's input for the rebuild rule; a selection
// changed otherwise (Shift, Ctrl, a removed row) does not.
TEST_F(ListCoreEventsTest, OnlyAPlainClickPostponesRebuilds)
{
    for (const int option : {0, 1}) {
        SCOPED_TRACE(option);
        igclass* group = ShowGroup(10);
        ASSERT_EQ(10, m_core->GetRowCount());
        m_core->NoteUserInput();
        clock.now += 100;
        m_core->LeftClick(3, false, 0, option);
        Store(group, {"new post"});
        EventNotify(group, 1, 1, 0, nullptr, 1, 0, 0);
        m_core->OnTimer();
        EXPECT_EQ(option == 0 ? 10 : 11, m_core->GetRowCount());
        m_core->SetIG(nullptr, false, 0);
    }
}

// A frozen list drops the codes it must drop and keeps applying the others;
// a record waiting for file deletion is skipped.
TEST_F(ListCoreEventsTest, FrozenListAndPendingDeletion)
{
    std::vector<int32_t> records;
    igclass* group = ShowGroup(3, &records);
    m_core->SetListFreeze(true);
    EventNotify(group, kIgnPartGoing, records[0], 0, nullptr, 0, 0, 0);
    EventNotify(group, kIgnPartsGone, 0, 0, nullptr, 0, 0, 0);
    EventNotify(group, kIgnMessageDeleted, records[1], 0, nullptr, 0, 0, 0);
    m_core->OnTimer();
    EXPECT_EQ(2, m_core->GetRowCount()) << "codes 10 and 11 dropped, code 3 applied";
    EXPECT_EQ(-1, m_core->FindRow(records[1]));
    m_core->SetListFreeze(false);
    EventNotify(group, kIgnPartGoing, records[0], 0, nullptr, 0, 0, 0);
    EventNotify(group, kIgnPartsGone, 0, 0, nullptr, 0, 0, 0);
    m_core->OnTimer();
    EXPECT_EQ(1, m_core->GetRowCount());

    // Waiting for deletion: a download end for the record changes nothing.
    ASSERT_TRUE(QueueDeleteFile(group, records[2], DeleteKind::WholeMessage, nullptr));
    ASSERT_TRUE(CheckPendingDelete(group, records[2]));
    EventNotify(group, kIgnDownloadEnded, records[2], -2, "gone", 0, 0, 0);
    m_core->OnTimer();
    Md* md = m_core->GetRowMd(m_core->FindRow(records[2]));
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(0u, md->flags & kStatusUnavailable);
    ClearDeleteQueue();
}

// Code 8: the result code decides the row's state; -2 leaves it unavailable
// and not tagged.
TEST_F(ListCoreEventsTest, DownloadEndedResults)
{
    struct Case
    {
        int result;
        uint32_t set;
        bool tagged;
    };
    const Case cases[] = {
        {-11, kStatusNotice, false}, {-5, 0, false},           {-2, kStatusUnavailable, false},
        {-7, kStatusTagged, true},   {0, kStatusTagged, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        std::vector<int32_t> records;
        igclass* group = ShowGroup(1, &records);
        Md* md = m_core->GetRowMd(0);
        ASSERT_NE(md, nullptr);
        md->flags |= kStatusQueued | kStatusDownloading;
        EventNotify(group, kIgnDownloadEnded, records[0], c.result, "ended", 0, 0, 0);
        m_core->OnTimer();
        md = m_core->GetRowMd(0);
        ASSERT_NE(md, nullptr);
        EXPECT_EQ(0u, md->flags & (kStatusQueued | kStatusDownloading));
        EXPECT_EQ(c.set, md->flags & (kStatusNotice | kStatusUnavailable | kStatusTagged));
        EXPECT_EQ(c.tagged, group->taggedMark.load() != 0 && c.tagged);
        m_core->SetIG(nullptr, false, 0);
    }
}

// A selection while the list is busy is remembered; of two, the last is shown
// when the busy count ends.
TEST_F(ListCoreEventsTest, SetIgWhileBusyKeepsTheLastSelection)
{
    igclass* first = NewGroup(kIgInterest);
    igclass* second = NewGroup(kIgInterest);
    igclass* third = NewGroup(kIgInterest);
    Store(third, {"third's post"});
    ASSERT_EQ(1, m_core->SetIG(first, false, 0));
    m_core->BeginBusy();
    EXPECT_EQ(1, m_core->SetIG(second, true, 0));
    EXPECT_EQ(1, m_core->SetIG(third, false, 0));
    EXPECT_EQ(first, m_core->GetCurrentGroup());
    ASSERT_TRUE(m_core->GetPendingSwitch().set);
    EXPECT_EQ(third, m_core->GetPendingSwitch().group);
    window.posted.clear();
    m_core->EndBusy(true);
    ASSERT_EQ(1u, window.posted.size());
    EXPECT_EQ(std::make_pair(kListCmdSwitchGroup, kListRetryBusy), window.posted[0]);
    m_core->RetryPendingSwitch();
    EXPECT_EQ(third, m_core->GetCurrentGroup());
    EXPECT_EQ(1, m_core->GetRowCount());
    EXPECT_FALSE(m_core->GetPendingSwitch().set);
    // The message-processing worker's answer follows, held.
    EXPECT_EQ(third, QueryShownGroup().get());
    m_core->SetIG(nullptr, false, 0);
    EXPECT_FALSE(QueryShownGroup());
}

// Holds: the base hold and input hold go up and down together; stopping takes nothing.
TEST_F(ListCoreEventsTest, GroupBaseHolds)
{
    ShowGroup(1);
    EXPECT_EQ(0, m_core->GetBaseHold());
    ASSERT_EQ(1, m_core->LockGroupMb("test"));
    ASSERT_EQ(1, m_core->LockGroupMb("test"));
    EXPECT_EQ(2, m_core->GetBaseHold());
    EXPECT_EQ(2, m_core->GetInputHold());
    m_core->UnlockGroupMb();
    m_core->UnlockGroupMb();
    EXPECT_EQ(0, m_core->GetBaseHold());
    EXPECT_EQ(0, m_core->GetInputHold());
    g_Stopping.store(true);
    EXPECT_EQ(0, m_core->LockGroupMb("test"));
    g_Stopping.store(false);
    EXPECT_EQ(0, m_core->GetBaseHold());
}

// A drain that found the request lock held reserved it for the window; the
// group is then left before the release brings the drain back. The
// reservation goes with the group, or every worker would wait on it for good.
TEST_F(ListCoreEventsTest, LeavingTheGroupEndsTheWindowsReservation)
{
    ShowGroup(1);
    SetMrbFlags(kMrbReserveWindow);
    EXPECT_EQ(1, m_core->SetIG(nullptr, false, 0));
    EXPECT_EQ(0u, GetMrbFlags() & kMrbReserveWindow);
}

}  // namespace
