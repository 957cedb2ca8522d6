// The online context: lending tasks from its idle pool, header requests,
// and the registry that keeps a context alive while someone holds it.
#include <thread>

#include "download/Oig.h"
#include "download/tests/DownloadCoreSupport.h"
#include "interest/igclass.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/tests/TestPeers.h"

namespace {

// Each test works on one fresh context bound to a subscribed group. The group is filled in by
// hand, so no storage or server setup is needed, and the tests here put lent tasks back in the
// pool before TearDown destroys the context.
class OigTest : public DownloadCoreFixture
{
protected:
    void SetUp() override
    {
        DownloadCoreFixture::SetUp();
        m_group.kind = kIgSubscribed;
        m_group.serverId = -1;
        m_group.newsgroupIndex = 7;
        m_context = new Oig();
        m_context->group = &m_group;
    }
    void TearDown() override
    {
        // Destroyed while m_group still exists, since the context points at it, and before the
        // base fixture takes its own setup down.
        Oig::Destroy(m_context);
        DownloadCoreFixture::TearDown();
    }

    igclass m_group;
    Oig* m_context = nullptr;
};

TEST_F(OigTest, AnEmptyPoolLendsANewTaskOfTheContext)
{
    Nntp* task = AllocateNntp(m_context, nullptr, "any.group");
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->GetOwner(), m_context);
    EXPECT_TRUE(task->IsOnline());
    EXPECT_EQ(task->GetSession(), nullptr);
    // A new task is lent straight to the caller and is not listed as idle. It enters the pool only
    // through ReturnNntp below.
    EXPECT_EQ(m_context->idleTasks, nullptr);
    m_context->ReturnNntp(task, true);
    EXPECT_EQ(m_context->idleTasks, task);
}

// Neither task has a session, so the newsgroup name cannot decide and the pool works as a queue:
// first and second go in, first comes out, and returning it leaves second, first.
TEST_F(OigTest, APoolOfDisconnectedTasksLendsItsHead)
{
    Nntp* first = new Nntp(true, false, m_context);
    Nntp* second = new Nntp(true, false, m_context);
    m_context->ReturnNntp(first, true);
    m_context->ReturnNntp(second, true);
    EXPECT_EQ(AllocateNntp(m_context, nullptr, "any.group"), first);
    EXPECT_EQ(m_context->idleTasks, second);
    m_context->ReturnNntp(first, true);
    EXPECT_EQ(m_context->idleTasks->next, first);  // back at the tail
}

TEST_F(OigTest, AConnectedTaskAlreadyInTheNewsgroupIsLentFirst)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    auto server = Server(TestPeers::Port(TestPeer::Inn));
    m_context->server = server.get();
    Nntp* other = new Nntp(true, false, m_context);
    Nntp* inGroup = new Nntp(true, false, m_context);
    ASSERT_EQ(other->Connect(server.get()), 0) << other->GetErrorText();
    ASSERT_EQ(inGroup->Connect(server.get()), 0) << inGroup->GetErrorText();
    ASSERT_EQ(other->GetSession()->CmdGroup(TestPeers::kPostGroup), 0);
    ASSERT_EQ(inGroup->GetSession()->CmdGroup(TestPeers::kFilledGroup), 0);
    // The task in the wrong newsgroup goes back first and so heads the pool. Lending by position
    // alone would give that one, so getting inGroup shows that the newsgroup match wins.
    m_context->ReturnNntp(other, true);
    m_context->ReturnNntp(inGroup, true);
    ASSERT_EQ(other->GetSession()->GetOwner(), nullptr);  // given back to the session pool

    Nntp* lent = AllocateNntp(m_context, nullptr, TestPeers::kFilledGroup);
    EXPECT_EQ(lent, inGroup);
    ASSERT_NE(lent->GetSession(), nullptr);
    // The return cleared the session's owner, so lending has to claim the session for the task
    // again.
    EXPECT_EQ(lent->GetSession()->GetOwner(), lent);
    EXPECT_TRUE(lent->GetSession()->IsActive());
    EXPECT_TRUE(lent->GetSession()->IsConnected());
    // Without one in the newsgroup, the first connected task.
    EXPECT_EQ(AllocateNntp(m_context, nullptr, "vantle.test.elsewhere"), other);
    m_context->ReturnNntp(lent, true);
    m_context->ReturnNntp(other, true);
}

TEST_F(OigTest, HeaderRequestsOneAtATimeAndTenForNoCount)
{
    InstallDispatcher();
    // A count of 0 stands for none given and becomes 10, both for this batch and for the total
    // wanted.
    m_context->QueueHeaderDownload(0, false, false, false, false);
    LockMrb("test");
    ASSERT_EQ(GetMasterCount(), 1);
    mrb* block = GetMasterHead();
    EXPECT_EQ(block->headerCount, 10);
    EXPECT_EQ(block->wantedCount, 10);
    EXPECT_EQ(block->priority, 2);
    EXPECT_STREQ(block->subject, "(Download message list for group)");
    EXPECT_EQ(m_context->headerRequestPending.load(), 1);
    UnlockMrb();

    // A second request while the first waits leaves no trace.
    m_context->QueueHeaderDownload(500, true, false, false, false);
    LockMrb("test");
    EXPECT_EQ(GetMasterCount(), 1);
    // Still 10, not 500: the refused call must not change the options the waiting request was
    // queued with.
    EXPECT_EQ(m_context->headerWanted.load(), 10);
    // The block leaves both lists before it is freed, all under one hold of the request lock, or a
    // list would still point at freed memory.
    RemovePending(block);
    MasterDelink(block, false);
    FreeMrb(block);
    UnlockMrb();
    // Left at 1, this flag would have the next request refused like the one for 500.
    m_context->headerRequestPending.store(0);

    // A count above the batch limit is cut; the wanted count stays as set.
    m_context->SetHeaderOptions(3000000, false, false, false, false);
    m_context->QueueHeaderDownload(3000000, false, false, false, false);
    LockMrb("test");
    block = GetMasterHead();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->headerCount, kMaxHeaderBatch);
    EXPECT_EQ(block->wantedCount, 3000000);
    RemovePending(block);
    MasterDelink(block, false);
    FreeMrb(block);
    UnlockMrb();
    InstallRequestDispatch(nullptr);
    EXPECT_TRUE(KillDispatcher());
}

TEST_F(OigTest, DestroyWaitsForHoldersAndNoneFindsItAfterwards)
{
    Oig* context = new Oig();
    const uint32_t id = context->GetId();
    EXPECT_TRUE(IsLiveContext(context));
    EXPECT_EQ(GetContextNewsgroupId(m_context), 7);
    const int before = CountOnlineContexts();
    // Held through a pointer so that the test can choose the moment the hold ends.
    auto held = std::make_unique<OigRef>(id);
    ASSERT_TRUE(*held);
    std::atomic<bool> destroyed{false};
    // Destroy blocks until the last holder lets go. Called on this thread it would wait forever,
    // because the hold is released further down.
    std::thread destroyer([&] {
        Oig::Destroy(context);
        destroyed.store(true);
    });
    // Once going, the context is found by nobody new, while its holder still uses it.
    ASSERT_TRUE(WaitFor([&] { return CountOnlineContexts() == before - 1; }));
    EXPECT_FALSE(OigRef(id));
    EXPECT_FALSE(destroyed.load());
    EXPECT_EQ((*held)->GetId(), id);
    EXPECT_FALSE(IsLiveContext(context));
    held.reset();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_FALSE(OigRef(id));
}

}  // namespace
