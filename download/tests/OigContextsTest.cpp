// Groups make their online context through the engine: a subscribed
// newsgroup bound to its server, another group to the current server, none
// for a server that does not exist; header fetches queue one request, an
// automatic one tagged.
#include <memory>
#include <vector>

#include "download/Oig.h"
#include "interest/OnlineContexts.h"
#include "interest/tests/GroupStorageFixture.h"
#include "requests/Mrb.h"
#include "transfer/sib.h"

namespace {

class RecordingDispatch : public RequestDispatch
{
public:
    void QueueMrb(mrb* block) override
    {
        if (block->IsHeaderRequest() && block->context->headerRequestPending.exchange(1) != 0) {
            FreeMrb(block);
            return;
        }
        blocks.push_back(block);
    }
    std::vector<mrb*> blocks;
};

class OigContexts : public ig_test::StorageFixture
{
protected:
    void SetUp() override
    {
        StorageFixture::SetUp();
        FreeSibList();
        m_server = new sib();
        m_server->id = 0;
        m_server->Append();
        SetCurrentSib(m_server);
        InstallOnlineContexts(true);
        InstallRequestDispatch(&m_dispatch);
    }
    void TearDown() override
    {
        for (mrb* block : m_dispatch.blocks)
            FreeMrb(block);
        InstallRequestDispatch(nullptr);
        StorageFixture::TearDown();  // the groups go, and their contexts with them
        InstallOnlineContexts(false);
        FreeSibList();
    }

    igclass* Subscribed(int serverId, int newsgroup)
    {
        auto group = std::make_unique<igclass>(0);
        group->InitSubscribed(serverId, newsgroup);
        EXPECT_TRUE(group->CreateFolder());
        return igInsert(std::move(group));
    }

    sib* m_server = nullptr;
    RecordingDispatch m_dispatch;
};

TEST_F(OigContexts, BindingByKindAndHeaderFetches)
{
    const int before = CountOnlineContexts();
    igclass* subscribed = Subscribed(0, 2);
    Oig* context = subscribed->OpenSession();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->server, m_server);
    EXPECT_EQ(context->group, subscribed);
    EXPECT_NE(context->base, nullptr);
    EXPECT_EQ(subscribed->OpenSession(), context);
    EXPECT_EQ(CountOnlineContexts(), before + 1);

    // No count: the group's own header count, cut to the largest batch.
    EXPECT_TRUE(subscribed->FetchHeaders(0, false));
    ASSERT_EQ(m_dispatch.blocks.size(), 1u);
    EXPECT_EQ(m_dispatch.blocks[0]->headerCount, kMaxHeaderBatch);
    EXPECT_EQ(m_dispatch.blocks[0]->wantedCount, subscribed->headerCount);
    EXPECT_EQ(m_dispatch.blocks[0]->context, context);
    // One header request at a time.
    EXPECT_FALSE(subscribed->FetchHeaders(300, false));
    EXPECT_EQ(m_dispatch.blocks.size(), 1u);
    context->headerRequestPending.store(0);
    EXPECT_TRUE(subscribed->FetchHeaders(300, false));
    ASSERT_EQ(m_dispatch.blocks.size(), 2u);
    EXPECT_EQ(m_dispatch.blocks[1]->headerCount, 300);

    // The user's fetches above go untagged; an automatic one carries the tag
    // that its batch's headers-stored event reports.
    EXPECT_EQ(m_dispatch.blocks[1]->headerOption4, 0);
    EXPECT_EQ(context->headerOptions.load() & kHdrOptTag, 0u);
    context->headerRequestPending.store(0);
    EXPECT_TRUE(subscribed->FetchHeaders(2147483647, true));
    ASSERT_EQ(m_dispatch.blocks.size(), 3u);
    EXPECT_EQ(m_dispatch.blocks[2]->headerOption4, 1);
    EXPECT_EQ(m_dispatch.blocks[2]->headerCount, kMaxHeaderBatch);
    EXPECT_EQ(context->headerOptions.load(), kHdrOptTag);

    // A server that does not exist gives no context.
    EXPECT_EQ(Subscribed(9, 3)->OpenSession(), nullptr);
    EXPECT_EQ(CountOnlineContexts(), before + 1);

    // Other groups work with the current server.
    igclass* interest = NewGroup("interest");
    Oig* other = interest->OpenSession();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->server, m_server);
    EXPECT_EQ(other->group, interest);
    EXPECT_EQ(GetContextNewsgroupId(other), -1);
    EXPECT_EQ(GetContextNewsgroupId(context), 2);
}

}  // namespace
