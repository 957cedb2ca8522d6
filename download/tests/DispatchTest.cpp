// The dispatcher's choices as tables through a world of fake servers, focus
// and settings: the server for a block, the order of the pending list, the
// pass, the retry rule and the failure list.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "download/Dispatcher.h"
#include "download/DispatcherState.h"
#include "download/DownloadResult.h"
#include "download/Oig.h"
#include "download/tests/DownloadCoreSupport.h"
#include "download/tests/RequestLists.h"
#include "interest/igclass.h"

namespace {

// Answers the dispatcher's questions from plain public fields. A test fills them before a pass and
// may change them between passes, as the pause case does.
class FakeWorld : public DispatchWorld
{
public:
    // The id in the result comes from the map key, not from the stored record, so table entries
    // may leave their id unset. An unknown id returns false and leaves *out untouched.
    bool GetServer(int id, DispatchServer* out) override
    {
        auto it = servers.find(id);
        if (it == servers.end())
            return false;
        *out = it->second;
        out->id = id;
        return true;
    }
    DispatchFocus GetFocus() override { return focus; }
    bool OldestFirst() override { return oldest; }
    bool PreferShownGroup() override { return preferShown; }
    bool IsPaused() override { return paused; }
    // Compares pointers: a group counts as rebuilding only while that same object is in the set.
    bool IsRebuilding(IgBase* group) override { return rebuilding.count(group) != 0; }

    // A server with free connections: limits 3 and 2, none in use.
    DispatchServer& Add(int id)
    {
        // The first call for an id creates the entry; a second one would reset the two limits and
        // keep the other fields. The reference stays valid while further servers are added,
        // because std::map does not move its entries, so tests can write Add(0).connectionsInUse =
        // 3.
        DispatchServer& s = servers[id];
        s.effectiveLimit = 3;
        s.onlineLimit = 2;
        return s;
    }

    std::map<int, DispatchServer> servers;
    DispatchFocus focus;
    bool oldest = false;
    bool preferShown = true;
    bool paused = false;
    std::set<IgBase*> rebuilding;
};

// Keeps the request lock held from the end of SetUp to TearDown, so test bodies normally run under
// it. A test that needs it released must unlock first and lock again before it ends, because
// TearDown unlocks once.
class DispatchTest : public DownloadCoreFixture
{
protected:
    void SetUp() override
    {
        DownloadCoreFixture::SetUp();
        m_group.kind = kIgSubscribed;
        m_otherGroup.kind = kIgSubscribed;
        m_searchGroup.kind = kIgTextResults;
        m_context = new Oig();
        m_context->group = &m_group;
        m_otherContext = new Oig();
        m_otherContext->group = &m_otherGroup;
        LockMrb("DispatchTest");
    }
    void TearDown() override
    {
        // The blocks go before the contexts, since each block made by Block() holds a pointer to
        // its context.
        FreeQueuedBlocks();
        // The rescan flag belongs to the shared dispatcher state and not to this fixture, so the
        // value the text-search case sets must not reach the next test.
        Dispatch().rescan.store(false);
        UnlockMrb();
        Oig::Destroy(m_context);
        Oig::Destroy(m_otherContext);
        DownloadCoreFixture::TearDown();
    }

    // A block on the master list (not yet waiting) with bytes for servers.
    mrb* Block(int priority, double date, std::map<int, int> bytes, Oig* context = nullptr, int32_t row = 0)
    {
        mrb* block = AllocateMrb();
        block->priority = priority;
        block->date = date;
        block->context = context != nullptr ? context : m_context;
        block->group = block->context->group;
        // Row 0 asks for a default: 1000 plus the number of blocks made so far, so the first block
        // gets 1000 and the next 1001. Tests pass a row of their own, such as 4242, when the focus
        // has to match that block.
        block->record = row != 0 ? row : 1000 + static_cast<int32_t>(m_blocks.size());
        block->rowRecord = block->record;
        // The server id is the index into the byte array, so ids used in a test must lie within
        // it.
        for (const auto& [id, byte] : bytes)
            block->serverPriority[id] = static_cast<uint8_t>(byte);
        snprintf(block->subject, sizeof(block->subject), "block %zu", m_blocks.size());
        m_blocks.push_back(block);
        InsMasterTail(block, false);
        return block;
    }

    // Walks the links without taking the lock; the caller must hold it.
    std::vector<mrb*> PendingOrder()
    {
        std::vector<mrb*> order;
        for (mrb* b = GetPendingHead(); b != nullptr; b = b->pendingNext)
            order.push_back(b);
        return order;
    }

    // One start as the callback saw it; server is -1 for a block that started without one.
    struct Started
    {
        mrb* block;
        int server;
    };
    // The callback for DispatchStep, with user pointing to the vector of starts. It takes the
    // block off the pending list, or the next pass would find it again. It does not raise
    // connectionsInUse, so a fake server never fills up during a drain.
    static void Record(mrb* block, int server, void* user)
    {
        static_cast<std::vector<Started>*>(user)->push_back({block, server});
        RemovePending(block);
    }
    // Runs passes until none starts anything; the starts in order.
    std::vector<Started> Drain(FakeWorld& world)
    {
        // The loop can end because Record removes each started block. Blocks that cannot start
        // stay on the list, and the test has to remove them itself.
        std::vector<Started> started;
        while (DispatchStep(world, &DispatchTest::Record, &started)) {
        }
        return started;
    }

    igclass m_group;
    igclass m_otherGroup;
    igclass m_searchGroup;
    Oig* m_context = nullptr;
    Oig* m_otherContext = nullptr;
    // Only the size of this list is used, to number subjects and rows. It does not own the blocks,
    // and RetryRuleAndFinalFailures frees some of them, so its pointers must not be followed
    // later.
    std::vector<mrb*> m_blocks;
};

// Each row builds its own world, finds the free servers in it and asks for the server of one
// block. These blocks join the master list but not the pending list, so the rows do not affect
// each other's choice.
TEST_F(DispatchTest, ServerChoice)
{
    struct Case
    {
        const char* name;
        std::map<int, int> bytes;
        std::map<int, DispatchServer> servers;
        bool header;
        // The chosen server's id, or -1 when the block gets no server now.
        int expected;
    };
    // All these servers have an effective limit of 4, so the rows differ only in the connections
    // in use and the online limit that breaks a tie.
    auto freeServer = [](int inUse, int onlineLimit) {
        DispatchServer s;
        s.connectionsInUse = inUse;
        s.effectiveLimit = 4;
        s.onlineLimit = onlineLimit;
        return s;
    };
    // With 4 of 4 connections in use nothing is free. The second row shows what follows: server 0
    // has the higher byte, 10 against 5, so the block waits for it (-1) although server 1 is idle.
    DispatchServer busy = freeServer(4, 2);
    DispatchServer limited = freeServer(0, 2);
    limited.byteLimitOn = true;
    limited.byteLimitReached = true;
    // Differs from limited in one flag, which matters for header requests. With the flag, server 0
    // is left out and server 1 is chosen. Without it, server 0 remains the block's best server but
    // cannot be used now, so the result is -1 and not 1.
    DispatchServer limitedCounting = limited;
    limitedCounting.countsHeaderBytes = true;
    const Case cases[] = {
        {"higher byte wins", {{0, 10}, {1, 5}}, {{0, freeServer(0, 2)}, {1, freeServer(0, 2)}}, false, 0},
        {"busy best server waits", {{0, 10}, {1, 5}}, {{0, busy}, {1, freeServer(0, 2)}}, false, -1},
        {"fewest connections in use", {{0, 7}, {1, 7}}, {{0, freeServer(2, 2)}, {1, freeServer(1, 2)}}, false, 1},
        {"equal use: larger online limit", {{0, 7}, {1, 7}}, {{0, freeServer(1, 2)}, {1, freeServer(1, 4)}}, false, 1},
        {"equal limits: lower id", {{3, 7}, {1, 7}}, {{3, freeServer(1, 2)}, {1, freeServer(1, 2)}}, false, 1},
        {"no byte: never", {}, {{0, freeServer(0, 2)}}, false, -1},
        {"byte for a missing server", {{5, 10}}, {{0, freeServer(0, 2)}}, false, -1},
        {"byte limit leaves the server out", {{0, 10}, {1, 5}}, {{0, limited}, {1, freeServer(0, 2)}}, false, 1},
        {"header bytes counted: left out", {{0, 10}, {1, 5}}, {{0, limitedCounting}, {1, freeServer(0, 2)}}, true, 1},
        {"header bytes not counted: the header request waits for it",
         {{0, 10}, {1, 5}},
         {{0, limited}, {1, freeServer(0, 2)}},
         true,
         -1},
    };
    for (const Case& c : cases) {
        FakeWorld world;
        world.servers = c.servers;
        mrb* block = Block(2, 0, c.bytes);
        // A header count above zero is what turns the block into a header request here.
        if (c.header)
            block->headerCount = 10;
        // The table is a snapshot of one world, so it is made anew for each row.
        const FreeServers table = FindFreeServers(world);
        EXPECT_EQ(ChooseMrbServer(block, table, world), c.expected) << c.name;
    }
}

// Inserts blocks one at a time with InsertPendingByPriority and compares the whole list. For
// example, priorities 2, 5, 5, 9 must end as 9, 5, 5, 2, which is the index order 3, 1, 2, 0:
// equal priorities keep the order in which they came.
TEST_F(DispatchTest, PendingOrderOfInsertions)
{
    struct Item
    {
        int priority;
        double date;
    };
    struct Case
    {
        const char* name;
        bool oldest;
        std::vector<Item> queued;
        std::vector<int> expected;  // indexes into queued, head first
    };
    // In the oldest-first rows the dates 2000, 1000, 1500 give the order 1, 2, 0. Date decides
    // only between equal priorities: priority 5 with date 2000 stays ahead of priority 2 with date
    // 1000.
    const Case cases[] = {
        {"equal priorities keep queueing order", false, {{2, 0}, {2, 0}, {2, 0}}, {0, 1, 2}},
        {"low priority after higher ones", false, {{5, 0}, {1, 0}, {2, 0}}, {0, 2, 1}},
        {"above 2 after the last as urgent", false, {{2, 0}, {5, 0}, {5, 0}, {9, 0}}, {3, 1, 2, 0}},
        {"above 2 at the head before lower", false, {{1, 0}, {3, 0}}, {1, 0}},
        {"oldest first by date", true, {{2, 2000}, {2, 1000}, {2, 1500}}, {1, 2, 0}},
        {"oldest first keeps priority", true, {{5, 2000}, {2, 1000}}, {0, 1}},
    };
    for (const Case& c : cases) {
        // The insertion gets no world argument, so the order by date is switched through cfg here
        // and not through FakeWorld::oldest.
        cfg.oldestFilesFirst = c.oldest ? 1 : 0;
        std::vector<mrb*> blocks;
        for (const Item& item : c.queued) {
            blocks.push_back(Block(item.priority, item.date, {{0, 10}}));
            InsertPendingByPriority(blocks.back());
        }
        std::vector<mrb*> expected;
        for (int i : c.expected)
            expected.push_back(blocks[static_cast<size_t>(i)]);
        EXPECT_EQ(PendingOrder(), expected) << c.name;
        // The context counts its waiting blocks: the count must match the number of insertions and
        // return to 0 after the removals, which also empty the list for the next row.
        EXPECT_EQ(m_context->requestsPending.load(), static_cast<int>(blocks.size())) << c.name;
        for (mrb* b : blocks)
            RemovePending(b);
        EXPECT_EQ(m_context->requestsPending.load(), 0) << c.name;
    }
    cfg.oldestFilesFirst = 0;
}

// An urgent block goes behind the urgent ones already at the head and before the ordinary ones.
// The second insertion therefore gives first, second, waiting and not second, first, waiting.
TEST_F(DispatchTest, UrgentBlocksGoFirstInTheirOwnOrder)
{
    mrb* waiting = Block(2, 0, {{0, 10}});
    AppendPending(waiting);
    mrb* first = Block(2, 0, {{1, 10}});
    InsertPendingUrgent(first);
    EXPECT_EQ(PendingOrder(), (std::vector<mrb*>{first, waiting}));
    mrb* second = Block(2, 0, {{1, 10}});
    InsertPendingUrgent(second);
    EXPECT_EQ(PendingOrder(), (std::vector<mrb*>{first, second, waiting}));
    EXPECT_EQ(second->urgent, 1);
    // Already waiting: nothing moves.
    InsertPendingUrgent(waiting);
    EXPECT_EQ(PendingOrder(), (std::vector<mrb*>{first, second, waiting}));
}

// The cases share one pending list, so each must leave it empty, either by draining it or by
// removing the blocks that could not start.
TEST_F(DispatchTest, PassesByTable)
{
    // Each case queues its blocks in order (AppendPending) and drains the passes.
    {
        SCOPED_TRACE("paused: nothing starts");
        FakeWorld world;
        world.Add(0);
        world.paused = true;
        AppendPending(Block(2, 0, {{0, 10}}));
        EXPECT_TRUE(Drain(world).empty());
        // The same block starts once the pause ends, which shows that the paused pass left it on
        // the list.
        world.paused = false;
        EXPECT_EQ(Drain(world).size(), 1u);
    }
    {
        SCOPED_TRACE("no free server and no rescan: nothing");
        FakeWorld world;
        // Add sets an effective limit of 3, so 3 connections in use leave none free.
        world.Add(0).connectionsInUse = 3;
        AppendPending(Block(2, 0, {{0, 10}}));
        EXPECT_TRUE(Drain(world).empty());
        RemovePending(GetPendingHead());
    }
    {
        SCOPED_TRACE("as queued by priority: highest first, then queueing order");
        FakeWorld world;
        world.Add(0);
        mrb* a = Block(2, 0, {{0, 10}});
        mrb* b = Block(4, 0, {{0, 10}});
        mrb* c = Block(2, 0, {{0, 10}});
        // Here the order is made at insertion: the list becomes b, a, c, and the passes take it
        // from the head.
        InsertPendingByPriority(a);
        InsertPendingByPriority(b);
        InsertPendingByPriority(c);
        const auto started = Drain(world);
        ASSERT_EQ(started.size(), 3u);
        EXPECT_EQ(started[0].block, b);
        EXPECT_EQ(started[1].block, a);
        EXPECT_EQ(started[2].block, c);
        EXPECT_EQ(started[0].server, 0);
    }
    {
        SCOPED_TRACE("oldest files first: by date whatever the queueing order");
        FakeWorld world;
        world.Add(0);
        // AppendPending puts the later block first, so only the pass itself can bring the earlier
        // date forward. It reads the setting from the world, unlike the insertion tests, which set
        // cfg.
        world.oldest = true;
        mrb* later = Block(2, 2000, {{0, 10}});
        mrb* earlier = Block(2, 1000, {{0, 10}});
        AppendPending(later);
        AppendPending(earlier);
        const auto started = Drain(world);
        ASSERT_EQ(started.size(), 2u);
        EXPECT_EQ(started[0].block, earlier);
        EXPECT_EQ(started[1].block, later);
    }
    {
        SCOPED_TRACE("the focused message is served before older requests");
        FakeWorld world;
        world.Add(0);
        mrb* older = Block(2, 0, {{0, 10}}, m_otherContext);
        mrb* focused = Block(2, 0, {{0, 10}}, m_context, 4242);
        AppendPending(older);
        AppendPending(focused);
        world.focus.context = m_context;
        world.focus.record = 4242;
        // The focus needs all three to match a waiting block: the context, the row and a state
        // flag. The next case keeps the first two and clears the flags, and the preference for the
        // row is gone.
        world.focus.flags = kMsgQueued;
        const auto started = Drain(world);
        ASSERT_EQ(started.size(), 2u);
        EXPECT_EQ(started[0].block, focused);
    }
    {
        SCOPED_TRACE("a focused row neither queued nor downloading is not preferred; the shown group is");
        FakeWorld world;
        world.Add(0);
        mrb* other = Block(2, 0, {{0, 10}}, m_otherContext);
        mrb* shownFirst = Block(2, 0, {{0, 10}}, m_context);
        // Queued last on purpose: a start of this block first would mean that the focused row was
        // still preferred, a start of other first that the shown group was not.
        mrb* focused = Block(2, 0, {{0, 10}}, m_context, 777);
        AppendPending(other);
        AppendPending(shownFirst);
        AppendPending(focused);
        world.focus.context = m_context;
        world.focus.record = 777;
        world.focus.flags = 0;
        auto started = Drain(world);
        ASSERT_EQ(started.size(), 3u);
        EXPECT_EQ(started[0].block, shownFirst);
        // Without the shown-group setting, queueing order.
        AppendPending(other);
        // Record took both blocks off the pending list but not off the master list, so they can be
        // queued a second time.
        AppendPending(shownFirst);
        world.preferShown = false;
        started = Drain(world);
        ASSERT_EQ(started.size(), 2u);
        EXPECT_EQ(started[0].block, other);
    }
    {
        SCOPED_TRACE("a block of a group being rebuilt waits");
        FakeWorld world;
        world.Add(0);
        // The block of this group has the higher priority and stands at the head, yet the pass
        // must step over it to the next one. It is still waiting after the drain, so the case
        // removes it.
        world.rebuilding.insert(&m_otherGroup);
        mrb* rebuilding = Block(5, 0, {{0, 10}}, m_otherContext);
        mrb* ok = Block(2, 0, {{0, 10}});
        AppendPending(rebuilding);
        AppendPending(ok);
        const auto started = Drain(world);
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].block, ok);
        RemovePending(rebuilding);
    }
    {
        SCOPED_TRACE("a text-search block starts without a server");
        FakeWorld world;
        world.Add(0).connectionsInUse = 3;  // no free server at all
        mrb* search = Block(2, 0, {});
        // Replaces the group that Block() took from the context; the context itself stays
        // m_context. The block has no server bytes either, so only the kind of its group can let
        // it start.
        search->group = &m_searchGroup;
        AppendPending(search);
        EXPECT_TRUE(Drain(world).empty());  // no pass without the rescan flag
        // Without a free server, the flag is what makes a pass happen at all. The drain just
        // before this shows the block waiting while the flag is clear.
        Dispatch().rescan.store(true);
        std::vector<Started> started;
        DispatchStep(world, &DispatchTest::Record, &started);
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].block, search);
        EXPECT_EQ(started[0].server, -1);
    }
}

// Uses the real server list instead of FakeWorld. The two servers have different values for each
// kind of priority, so the byte a block receives tells which priority it was taken from.
TEST_F(DispatchTest, ServerAssignmentByGroupKind)
{
    // The server list is taken down and rebuilt with the request lock released, and the lock is
    // taken again before any block is made.
    UnlockMrb();
    FreeSibList();
    sib* a = new sib();
    a->id = 0;
    a->scanPriority = 20;
    a->mp3Priority = 7;
    a->searchPriority = 9;
    a->Append();
    sib* b = new sib();
    b->id = 3;
    b->scanPriority = 0;
    b->mp3Priority = 0;
    b->searchPriority = 4;
    b->Append();
    // Only the row with one scanned server depends on the current one: it expects the byte 5 on
    // server 0 and nothing on server 3.
    SetCurrentSib(a);
    LockMrb("DispatchTest");

    igclass mp3;
    mp3.kind = kIgMp3Results;
    igclass mail;
    mail.kind = kIgEmail;
    igclass subscribed;
    subscribed.kind = kIgSubscribed;
    subscribed.serverId = 3;
    igclass interest;
    interest.kind = kIgInterest;
    interest.allServers = 0;
    // One bit for each server id: bits 0 and 3 make the mask 9.
    interest.serverMask = (1u << 0) | (1u << 3);
    igclass allServers;
    allServers.kind = kIgInterest;
    allServers.allServers = 1;

    struct Case
    {
        const char* name;
        igclass* group;
        // Null leaves the choice to the group. A server given here wins over the group's own: the
        // subscribed group has serverId 3, but asking for a puts the byte 10 on server 0.
        sib* requested;
        int multi;
        // The expected bytes for ids 0 and 3; 0 means that the block gets nothing from that
        // server.
        uint8_t byte0;
        uint8_t byte3;
    };
    // The scan priorities are 20 and 0. For the interest group, which names both servers, the 0 is
    // raised to 1, so server 3 still takes part. For a group with all servers the 0 stays 0 and
    // server 3 is left out.
    const Case cases[] = {
        {"search results: tag 25", &mp3, nullptr, 0, 7, 0},
        {"mail and the rest: tag 26", &mail, nullptr, 0, 9, 4},
        {"subscribed: its server", &subscribed, nullptr, 0, 0, 10},
        {"subscribed: the requested server", &subscribed, a, 0, 10, 0},
        {"interest group's servers: scan priority or 1", &interest, nullptr, 0, 20, 1},
        {"all servers, one scanned: the current at 5", &allServers, nullptr, 0, 5, 0},
        {"all servers, several scanned: scan priorities", &allServers, nullptr, 1, 20, 0},
    };
    for (const Case& c : cases) {
        cfg.multiServerScan = c.multi;
        mrb* block = Block(2, 0, {});
        block->group = c.group;
        block->requestedServer = c.requested;
        AssignServers(block);
        EXPECT_EQ(block->serverPriority[0], c.byte0) << c.name;
        EXPECT_EQ(block->serverPriority[3], c.byte3) << c.name;
        // Bit 0 of the block's mask must agree with its byte: clear only in the row where the
        // subscribed group's own server, id 3, takes the block.
        EXPECT_EQ((block->serverMask & 1u) != 0, c.byte0 != 0 || c.group == &interest) << c.name;
    }
    cfg.multiServerScan = 0;
    UnlockMrb();
    FreeSibList();
    LockMrb("DispatchTest");
}

// Builds by hand the state of a request that was running on server 0, reports its failure and
// checks what becomes of it: back to the queue for another server, or freed with a line in the
// failure list.
TEST_F(DispatchTest, RetryRuleAndFinalFailures)
{
    UnlockMrb();
    auto serverA = Server(1, 0);
    auto serverB = Server(1, 1);
    struct Case
    {
        const char* name;
        int code;
        bool requeued;
        // The start of the expected failure line; null for the rows that requeue, which do not
        // look at the list.
        const char* prefix;
    };
    const Case cases[] = {
        {"-2 goes to the next server", kDlUnavailable, true, nullptr},
        {"-8 goes to the next server", kDlConnectFailed, true, nullptr},
        {"-6 is final", kDlDiskFull, false, "Insufficient disk space: @ "},
        {"-5 is final", kDlDeleted, false, "Message has been deleted: @ "},
        {"-21 is final", kDlStopped, false, "Download aborted: @ "},
    };
    for (const Case& c : cases) {
        LockMrb("test");
        // An ordinary block that is already waiting, so that a retried block at the head proves it
        // was put in front.
        mrb* waiting = Block(2, 0, {{1, 10}});
        AppendPending(waiting);
        mrb* block = Block(2, 0, {{0, 10}, {1, 5}});
        block->record = 0;  // no message record to mark
        // A running request is marked in progress and counts as one connection of its server. The
        // failure has to undo both, or the server would seem busy for good.
        block->inProgress.store(1);
        block->assignedServer = serverA.get();
        serverA->onlineCount.store(1);
        // Not deleted here: after DispatchFailure the session count is expected to be 0, so the
        // pointer must not be used after that call.
        auto* session = new OisSession(m_context);
        session->request = block;
        session->server = serverA.get();
        session->errorCode = c.code;
        snprintf(session->errorText, sizeof(session->errorText), "why %d", c.code);
        snprintf(session->errorLocation, sizeof(session->errorLocation), "Where");
        session->AddTrail();
        // Counted with both blocks on the master list, so a final failure must leave exactly one
        // fewer.
        const int master = GetMasterCount();
        // DispatchFailure is called without the lock; the checks take it again because they read
        // the lists.
        UnlockMrb();

        DispatchFailure(session, "text");

        LockMrb("test");
        EXPECT_EQ(serverA->onlineCount.load(), 0) << c.name;
        EXPECT_EQ(CountOisSessions(), 0) << c.name;
        if (c.requeued) {
            EXPECT_EQ(GetPendingHead(), block) << c.name;
            EXPECT_EQ(block->urgent, 1) << c.name;
            // The retry rule in numbers: the bytes were 10 and 5, server 0 failed and drops to 0,
            // and server 1 keeps its 5 and is now the best choice.
            EXPECT_EQ(block->serverPriority[0], 0) << c.name;
            EXPECT_EQ(block->serverPriority[1], 5) << c.name;
            EXPECT_EQ(block->inProgress.load(), 0) << c.name;
            EXPECT_EQ(GetMasterCount(), master) << c.name;
            // The block must be off both lists before it is freed, because they are linked through
            // the blocks themselves.
            RemovePending(block);
            MasterDelink(block, false);
            FreeMrb(block);
        } else {
            // The block no longer exists in this branch, so only counts and the failure list are
            // checked. A full line reads like "Insufficient disk space: @ Where (why N)", with N
            // the code.
            EXPECT_EQ(GetMasterCount(), master - 1) << c.name;  // freed
            const auto lines = CopyDownloadFailures();
            ASSERT_FALSE(lines.empty()) << c.name;
            EXPECT_NE(lines.back().find(std::string(c.prefix) + "Where (why " + std::to_string(c.code) + ")"),
                      std::string::npos)
                << lines.back();
        }
        // Leaves the pending list empty for the next row. The block stays on the master list,
        // which is why each row reads the master count anew.
        RemovePending(waiting);
        UnlockMrb();
    }
    LockMrb("DispatchTest");
}

// Writing the report also empties the list. The first report therefore clears it, the second must
// say that there were no failures, and the last one is followed by an empty list.
TEST_F(DispatchTest, FailureListKeepsTheLast200)
{
    UnlockMrb();
    const std::string path = Path("failures.txt");
    ASSERT_TRUE(WriteFailureReport(Path("earlier.txt").c_str()));  // what earlier tests left
    ASSERT_TRUE(WriteFailureReport(path.c_str()));
    EXPECT_EQ(ReadLines(path), std::vector<std::string>{"There have been no download failures."});
    // Never put on a list, so it can be freed below without a delink.
    mrb* block = AllocateMrb();
    block->group = &m_group;
    for (int i = 1; i <= 201; i++) {
        snprintf(block->subject, sizeof(block->subject), "line %d", i);
        RecordDownloadFailure(block, kDlUnavailable, "gone", "GetMessage9a");
    }
    FreeMrb(block);
    const auto lines = CopyDownloadFailures();
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_NE(lines.front().find("Subject=line 2,"), std::string::npos) << lines.front();
    EXPECT_NE(lines.back().find("Message not available: @ GetMessage9a (gone) ID=0, Flags=0, Mpm=0, Rdc=0, "
                                "Subject=line 201, Group="),
              std::string::npos)
        << lines.back();
    ASSERT_TRUE(WriteFailureReport(path.c_str()));
    EXPECT_EQ(ReadLines(path).size(), 200u);
    EXPECT_TRUE(CopyDownloadFailures().empty());
    LockMrb("DispatchTest");
}

}  // namespace

// A program that ends while the dispatcher thread waits for work exits
// instead of blocking in its end (the thread's event has a waiter).
TEST(DispatcherExitDeathTest, AProgramEndsWhileTheDispatcherWaits)
{
    // In this style the child process runs the test program afresh up to this test, instead of
    // going on from a fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Paused, the thread makes no pass: it goes straight to its wait.
            SetDispatchPause(true);
            StartDispatcher();
            // The program ends only once the thread sleeps in that wait, so
            // nothing of it runs while the program's objects are taken down.
            const pid_t self = getpid();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            bool asleep = false;
            while (!asleep && std::chrono::steady_clock::now() < deadline) {
                // Each entry is one thread of this process. The main thread has the process id as
                // its thread id and is skipped, since it is the one looking.
                for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
                    if (task.path().filename() == std::to_string(self))
                        continue;
                    std::ifstream stat(task.path() / "stat");
                    std::string line;
                    std::getline(stat, line);
                    // The thread's name stands in parentheses and may itself contain blanks or a
                    // closing one, so the search runs from the end. What follows is the state: in
                    // "12 (name) S 1" the text after the bracket starts with " S ", a sleeping
                    // thread.
                    const size_t close = line.rfind(')');
                    // One sleeping thread besides the main one is enough. If the file could not be
                    // read, as when a thread has just ended, the line is empty and does not count.
                    // If none sleeps within 30 seconds, the child exits with 3 and the test fails.
                    asleep = asleep || (close != std::string::npos && line.compare(close + 1, 3, " S ") == 0);
                }
                if (!asleep)
                    std::this_thread::yield();
            }
            std::exit(asleep ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}
