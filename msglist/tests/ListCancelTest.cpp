// Cancelling a group's queued downloads: its blocks leave the pending and
// master lists, the messages go back to tagged in memory and in storage,
// another group's block stays, and the notice is shown once around it; the
// file set waiting for a cancelled post (its job) hears that it will not come.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "download/Dispatcher.h"
#include "download/JobOutcomes.h"
#include "download/Oig.h"
#include "interest/igclass.h"
#include "interest/tests/ScreeningFixture.h"
#include "msglist/ListCancel.h"
#include "msglist/RowStatus.h"
#include "postproc/PostProcessing.h"
#include "postproc/RdcSet.h"
#include "requests/Mrb.h"
#include "requests/RequestLock.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"

namespace {

// Cancels downloads through ListCancel and checks what is left in the request queue, the row
// descriptors, the message base and the job outcomes. The fixture stores messages flagged as
// queued and puts a request block for each into the master and pending lists, as if a download had
// been asked for. Those lists outlive a single test and are touched under LockMrb, the base under
// MbLock, so a test must leave no block behind. This notice only counts its calls, which lets a
// test check that it was opened and closed once.
struct CountingNotice : CancelNotice
{
    void Show() override { ++shown; }
    void Close() override { ++closed; }
    int shown = 0;
    int closed = 0;
};

class ListCancelTest : public screen_test::ScreeningFixture
{
protected:
    void SetUp() override
    {
        ScreeningFixture::SetUp();
        InstallOnlineContexts(true);
    }
    // The contexts stay installed until the base fixture has finished its own teardown, the
    // reverse of the order in SetUp.
    void TearDown() override
    {
        ScreeningFixture::TearDown();
        InstallOnlineContexts(false);
    }
    igclass* Group(int newsgroup)
    {
        igclass* group = AddGroup(newsgroup, [newsgroup](igclass& g) {
            g.InitNamed(("cancel " + std::to_string(newsgroup)).c_str());
            g.headersOnly = 1;
        });
        // The folder is made before the base is opened in it. The other helpers use
        // group->messageBase directly and rely on this call having opened it.
        EXPECT_TRUE(group->CreateFolder());
        EXPECT_NE(group->OpenMessageBase(kMbPriority), nullptr);
        return group;
    }
    // Stores a queued header-only message; its record address.
    int32_t StoreQueued(igclass* group, const char* id)
    {
        Message* m = MessageGet(0);
        m->SetSubject(id);
        m->SetFrom("A <a@example.com>");
        m->SetMessageId(id);
        m->SetLines(10);
        m->SetFlags(kStatusHeaderOnly | kStatusQueued);
        m->SetHeaderOnly(true);
        EXPECT_TRUE(group->messageBase->AddMessage(m, false));
        MessageRelease(m);
        MsgBase* base = group->messageBase;
        base->MbLock("test");
        base->Rewind();
        // The walk ends on the last record, which is taken as the message just added; this holds
        // as long as new records come last in reading order.
        int32_t last = 0;
        for (int32_t address = 0; base->ReadNext(&address);)
            last = address;
        base->MbUnlock();
        return last;
    }
    static mrb* Queue(Oig* context, igclass* group, int32_t record)
    {
        mrb* block = AllocateMrb();
        block->context = context;
        block->group = group;
        block->record = block->rowRecord = record;
        // Both insertions happen under one lock, so no other holder of it sees the block in one
        // list only.
        LockMrb("test");
        InsMasterTail(block, false);
        AppendPending(block);
        UnlockMrb();
        return block;
    }
    static uint32_t Stored(igclass* group, int32_t record)
    {
        MsgBase* base = group->messageBase;
        base->MbLock("test");
        EXPECT_TRUE(base->ReadRecord(record));
        // The flags are those of the record just read, so the read and this call stay under the
        // same lock.
        const uint32_t flags = base->GetFlags();
        base->MbUnlock();
        return flags;
    }
};

TEST_F(ListCancelTest, QueuedDownloadsGoBackToTagged)
{
    igclass* shown = Group(7);
    igclass* other = Group(8);
    Oig* context = shown->OpenSession();
    Oig* otherContext = other->OpenSession();
    ASSERT_NE(context, nullptr);
    ASSERT_NE(otherContext, nullptr);

    const int32_t first = StoreQueued(shown, "<one@test>");
    const int32_t second = StoreQueued(shown, "<two@test>");
    MdList list(shown);
    Md* md = MdGet(&list);
    // Only the first message gets a row; the second exists in storage alone, so its flags can
    // change only through the base.
    ASSERT_EQ(md->Load(shown->messageBase, first, shown), 1);
    list.AddMessageList(md);
    Queue(context, shown, first);
    // The other group's block sits between the two to be cancelled, so both of its neighbours are
    // unlinked around it. Its record number is just a filler, as no message was stored there.
    Queue(otherContext, other, 5);
    Queue(context, shown, second);

    CountingNotice notice;
    ListCancel cancel(notice, nullptr, &list);
    EXPECT_TRUE(cancel.CancelIG(shown, false, 1, true));
    EXPECT_EQ(notice.shown, 1);
    EXPECT_EQ(notice.closed, 1);

    LockMrb("test");
    // Three blocks were queued and two cancelled; the one left must be both head and tail of the
    // pending list.
    ASSERT_EQ(GetMasterCount(), 1);
    mrb* left = GetPendingHead();
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->context, otherContext);
    EXPECT_EQ(left->pendingNext, nullptr);
    // The surviving block leaves both lists before it is freed, or they would keep pointing at
    // released memory.
    RemovePending(left);
    MasterDelink(left, false);
    FreeMrb(left);
    UnlockMrb();

    // Masking both bits and comparing with one proves that queued was cleared as well as tagged
    // set.
    EXPECT_EQ(md->flags & (kStatusQueued | kStatusTagged), kStatusTagged);
    EXPECT_EQ(Stored(shown, first) & (kStatusQueued | kStatusTagged), kStatusTagged);
    EXPECT_EQ(Stored(shown, second) & (kStatusQueued | kStatusTagged), kStatusTagged)
        << "a message without a row goes back to tagged in storage too";
    EXPECT_FALSE(cancel.CancelIgQueued(shown, true)) << "nothing left";
    list.Clear();
}

// The posts of one job, cancelled while queued: its set ends at once with
// both members not arrived, and the job fails.
TEST_F(ListCancelTest, ACancelledJobEndsFailed)
{
    InstallFileSetPostProcessing(nullptr, nullptr);
    // Outcomes are kept outside the test, so any from earlier jobs would upset the count of one
    // below.
    ClearJobOutcomes();
    igclass* shown = Group(9);
    Oig* context = shown->OpenSession();
    ASSERT_NE(context, nullptr);
    const int32_t first = StoreQueued(shown, "<first@test>");
    const int32_t second = StoreQueued(shown, "<second@test>");
    auto set = std::make_unique<RdcSet>();
    set->group = IgRef::Hold(shown);
    set->name = "two posts";
    set->plainSet = true;
    set->AddMember(first);
    set->AddMember(second);
    // Ownership of the set passes to StartRdc; the pointer returned only marks the blocks as
    // belonging to it and is not freed here.
    RdcSet* token = StartRdc(std::move(set));
    ASSERT_NE(token, nullptr);
    Queue(context, shown, first)->fileSet = token;
    Queue(context, shown, second)->fileSet = token;

    // The list has no rows, so the blocks must be found through the queue itself.
    MdList list(shown);
    CountingNotice notice;
    ListCancel cancel(notice, nullptr, &list);
    EXPECT_TRUE(cancel.CancelIgQueued(shown, true));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The set ends on a worker, so the test polls until nothing is pending and an outcome is
    // there. The bound turns a lost ending into a failed check instead of a hang.
    while ((AnyRdcPending() || GetJobOutcomes().empty()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::vector<JobOutcome> outcomes = GetJobOutcomes();
    ASSERT_EQ(outcomes.size(), 1u) << "the job ends";
    EXPECT_EQ(outcomes[0].name, "two posts");
    EXPECT_EQ(DescribeJobOutcome(outcomes[0]), "failed: files of the set did not arrive");
    // Workers stop before the sets are freed, since a running one could still be using a set.
    EXPECT_TRUE(StopRdcWorkers(10000));
    FreeRdcSets();
    InstallFileSetPostProcessing(nullptr, nullptr);
}

}  // namespace
