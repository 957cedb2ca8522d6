// Expiry of group messages on an injected clock, the counts it leaves, and
// each logged refusal of compaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/EventLog.h"
#include "core/tests/EventLogFixture.h"
#include "decoding/PendingFileSets.h"
#include "download/Multipart.h"
#include "interest/MessageProcessing.h"
#include "interest/tests/GroupStorageFixture.h"
#include "postproc/BackMP.h"
#include "scan/Expire.h"
#include "scan/Gleanor.h"
#include "scan/tests/GleanorFixture.h"
#include "storage/Message.h"
#include "transfer/ArticleRangeSeam.h"
#include "transfer/MsgList.h"

namespace gleanor_test {
namespace {

// Noon of the fixture's day. A record's age counts back from here: 31 days is kNow - 31 * 86400
// seconds, past the 30-day limit that MakeGroup sets, and 29 days is still inside it.
constexpr double kNow = kDay + Hours(12);
constexpr double kDays = 86400.0;

// Background work allowed for a number of questions, then refused.
class ExpiryWorld : public FakeWorld
{
public:
    // The count is tested before it is lowered, so 3 lets three questions through and refuses the
    // fourth. The negative default short-circuits, is not lowered and allows every question.
    bool IsBackgroundAllowed() override { return allowedQuestions < 0 || allowedQuestions-- > 0; }
    bool IsRebuilding(MsgBase* base) override { return base != nullptr && rebuilding; }
    bool AreSendsPending() override { return sendsPending; }
    int allowedQuestions = -1;
    bool rebuilding = false;
    bool sendsPending = false;
};

// Record 0 stands for "any record of the group" in the pending file sets.
class RarSets : public PendingFileSets
{
public:
    bool CheckRdcMessage(const IgBase* group, int32_t) override { return group == pending; }
    const IgBase* pending = nullptr;
};

// Articles above 100 have left every server.
class Ranges : public ArticleRangeSeam
{
public:
    bool IsUnavailable(int64_t article, int32_t, int32_t) override { return article > 100; }
};

class ShownGroup : public BackMPSeam
{
public:
    bool IsShown(igclass* group) override { return group == shown; }
    igclass* shown = nullptr;
};

// One message to store. MakeGroup reads bit 0x2 as header-only and then leaves out the body. The
// article number is used only for records stored without a file; its default of 1 lies within what
// Ranges calls available.
struct Record
{
    const char* name;
    double ageDays;
    uint32_t flags;
    bool withFile = false;
    int64_t article = 1;
};

class ExpiryTest : public ig_test::StorageFixture
{
protected:
    void SetUp() override
    {
        StorageFixture::SetUp();
        // An ASSERT that fails inside the base SetUp only returns from that function, so the
        // failure has to be asked for here.
        if (HasFatalFailure())
            return;
        g_now.store(kNow);
        InstallGleanorSeam(&m_world);
        m_log = std::make_unique<evlclass>(kProgramEventRingSize);
        g_EventLog.store(m_log.get());
        SetEventLoggingEnabled(true);
        // With 0 compaction is refused silently before any other question, which would hide the
        // refusals under test.
        cfg.maintenanceCompacts = 1;
    }
    void TearDown() override
    {
        // The pointer is cleared before m_log is destroyed with the fixture. The seams below point
        // at fixture members or at locals of a test body, so they are taken out before the base
        // teardown.
        g_EventLog.store(nullptr);
        SetEventLoggingEnabled(false);
        InstallGleanorSeam(nullptr);
        InstallArticleRangeSeam(nullptr);
        InstallBackMPSeam(nullptr);
        InstallPendingFileSets(nullptr);
        GleanorState.passInProgress.store(false);
        StorageFixture::TearDown();
    }

    // A group expiring after 30 days, with the records stored in order.
    igclass* MakeGroup(const std::vector<Record>& records, std::vector<int32_t>* addresses)
    {
        igclass* group = NewGroup("Expiring");
        group->expiryOn = 1;
        group->expiryDays = 30;
        for (const Record& r : records) {
            int32_t address = 0;
            if (r.withFile) {
                address = StoreWithFiles(group, {{std::string(r.name) + ".bin", "data"}}, "", -1, r.name);
                MsgBase* base = group->OpenMessageBase(kMbPriority);
                base->MbLock("test");
                // StoreWithFiles is given no flags, so they are set afterwards on the stored
                // record. ReadRecord makes that record the current one, and the lock is held
                // across both calls so that it stays current.
                EXPECT_TRUE(base->ReadRecord(address));
                base->SetFlags(r.flags, true);
                base->MbUnlock();
            } else {
                Message* message = MessageGet(1);
                message->SetSubject(r.name);
                message->SetFrom("Ann <ann@example.com>");
                message->SetFlags(r.flags);
                message->SetArticleNumber(r.article);
                message->SetHeaderOnly((r.flags & 0x2) != 0);
                if ((r.flags & 0x2) == 0)
                    message->AppendString("Body\r\n");
                message->EndWrite();
                address = group->AddMessage(message, true);
                MessageRelease(message);
            }
            EXPECT_NE(address, 0) << r.name;
            addresses->push_back(SetRecordDate(group, address, kNow - r.ageDays * kDays));
        }
        return group;
    }

    // Dates the record in place.
    static int32_t SetRecordDate(igclass* group, int32_t address, double date)
    {
        // SetDouble changes the record that ReadRecord made current, and RewriteHeader stores the
        // change, so the three calls keep this order under one lock. The address comes back
        // unchanged for use inside an expression.
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        EXPECT_TRUE(base->ReadRecord(address));
        EXPECT_TRUE(base->SetDouble(kMbTagDate, date));
        EXPECT_TRUE(base->RewriteHeader());
        base->MbUnlock();
        return address;
    }

    // The subjects of the records still there, sorted (deleting may move
    // records to other addresses).
    static std::string Left(igclass* group)
    {
        // Walks the base from its start and joins the subjects with single spaces. Expected
        // strings must therefore be in sorted order, and a subject may not contain a space, since
        // the first test counts records by counting spaces.
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        std::vector<std::string> names;
        base->Rewind();
        int32_t address = 0;
        while (base->ReadNext(&address)) {
            char subject[kMbSubjectSize];
            base->GetSubject(subject, sizeof subject);
            names.push_back(subject);
        }
        base->MbUnlock();
        std::sort(names.begin(), names.end());
        std::string left;
        for (const std::string& name : names)
            left += (left.empty() ? "" : " ") + name;
        return left;
    }

    bool Logged(const std::string& text) const
    {
        const std::vector<std::string> lines = RingTexts(*m_log);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    ExpiryWorld m_world;
    Ranges m_ranges;
    std::unique_ptr<evlclass> m_log;
};

TEST_F(ExpiryTest, AgeAndAvailabilityDecideWhatGoes)
{
    // In the last row every record is one day old: "inside" (article 50) stays, "above" (article
    // 500, over the limit of 100 in Ranges) goes, "flagged" goes although article 50 is available,
    // and "always" stays despite article 500. In the second row "files31" outlives "plain31"
    // through its attachment; the third row turns tag 40 on and it goes.
    const struct
    {
        const char* name;
        int deleteDownloaded;  // tag 77
        int withAttachments;   // tag 40
        int headersOnly;
        std::vector<Record> records;
        const char* left;
    } cases[] = {
        {"tag 77 off", 0, 0, 0, {{"body31", 31, 0}, {"head31", 31, 0x2}, {"head29", 29, 0x2}}, "body31 head29"},
        {"tag 77 on, tag 40 off",
         1,
         0,
         0,
         {{"files31", 31, 0, true}, {"plain31", 31, 0}, {"plain29", 29, 0}},
         "files31 plain29"},
        {"tag 40 on", 1, 1, 0, {{"files31", 31, 0, true}}, ""},
        {"tagged, queued or downloading stays",
         1,
         1,
         0,
         {{"tagged", 40, 0x4}, {"queued", 40, 0x22}, {"loading", 40, 0x82}, {"old", 40, 0x2}},
         "loading queued tagged"},
        {"headers-only group: gone whatever the age",
         1,
         0,
         1,
         {{"inside", 1, 0x2, false, 50},
          {"above", 1, 0x2, false, 500},
          {"flagged", 1, 0x12, false, 50},
          {"always", 1, 0x2000002, false, 500}},
         "always inside"},
    };
    InstallArticleRangeSeam(&m_ranges);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> addresses;
        igclass* group = MakeGroup(c.records, &addresses);
        group->deleteDownloaded = c.deleteDownloaded;
        group->expireWithAttachments = c.withAttachments;
        group->headersOnly = c.headersOnly;
        EXPECT_EQ(ExpireGroupMessages(), 1);
        EXPECT_EQ(Left(group), c.left);
        // The expected number of messages is the spaces plus one, so "body31 head29" gives 2. The
        // empty string has to give 0, hence the test of its first character.
        EXPECT_EQ(group->messageCount.load(), std::count(c.left, c.left + strlen(c.left), ' ') + (*c.left ? 1 : 0));
        // The group is removed so that the next row again has a single group to expire and can
        // expect a result of 1.
        igRemove(group);
    }
}

TEST_F(ExpiryTest, NewCountCoversNewMessagesWithBodies)
{
    const std::vector<Record> records = {{"new", 1, 0x1}, {"newHead", 1, 0x3}, {"oldNew", 40, 0x3}, {"read", 1, 0}};
    std::vector<int32_t> addresses;
    igclass* group = MakeGroup(records, &addresses);
    // A wrong count on purpose: a walk that reaches the end replaces it with its own. "new"
    // counts, "newHead" (0x3) has no body and does not, "oldNew" expires and "read" lacks 0x1,
    // which leaves 1.
    group->SetNewCount(99);
    EXPECT_EQ(ExpireGroupMessages(), 1);
    EXPECT_EQ(Left(group), "new newHead read");
    EXPECT_EQ(group->messageCount.load(), 3);
    EXPECT_EQ(group->newCount.load(), 1);
}

TEST_F(ExpiryTest, AnEarlyStopKeepsThePreviousCountsLessTheDeletions)
{
    const std::vector<Record> records = {{"old1", 40, 0x3}, {"old2", 40, 0x2}, {"old3", 40, 0x2}, {"young", 1, 0x1}};
    std::vector<int32_t> addresses;
    igclass* group = MakeGroup(records, &addresses);
    group->SetMessageCount(4);
    group->SetNewCount(2);
    // The group's own question, then two records; the third stops the walk.
    m_world.allowedQuestions = 3;
    ExpireGroupMessages();
    EXPECT_EQ(Left(group), "old3 young");
    // The walk did not see every record, so the counts set above are the starting point. Two
    // deletions take messageCount from 4 to 2. newCount stays at 2, because "old1" was header-only
    // and "old2" did not carry 0x1.
    EXPECT_EQ(group->messageCount.load(), 2);
    EXPECT_EQ(group->newCount.load(), 2);
}

TEST_F(ExpiryTest, RefusedRunsAreRepeated)
{
    const std::vector<Record> records = {{"old", 40, 0x2}};
    std::vector<int32_t> addresses;
    igclass* group = MakeGroup(records, &addresses);
    // Either condition alone, a base that is not quiet or a group already busy, makes the run
    // return 0 and leave the record. The test does not move the clock between the calls, so the
    // last one shows that a refusal does not put off the next run.
    m_world.quiet = false;
    EXPECT_EQ(ExpireGroupMessages(), 0);
    EXPECT_EQ(Left(group), "old");
    m_world.quiet = true;
    ASSERT_TRUE(group->BusyTry());
    EXPECT_EQ(ExpireGroupMessages(), 0);
    group->BusyClear();
    EXPECT_EQ(ExpireGroupMessages(), 1);
    EXPECT_EQ(Left(group), "");
}

TEST_F(ExpiryTest, EachRefusalOfCompactionIsLoggedInItsOrder)
{
    ShownGroup shown;
    InstallBackMPSeam(&shown);
    RarSets rar;
    InstallPendingFileSets(&rar);
    std::vector<int32_t> addresses;
    igclass* group = MakeGroup({}, &addresses);
    group->kind = kIgInterest;
    const std::string name = group->GetDisplayName(true);
    // In the order compaction asks; an empty line is a refusal without a word.
    const struct
    {
        const char* name;
        std::function<void()> set;
        std::function<void()> undo;
        std::string logged;
    } cases[] = {
        {"group shown", [&] { shown.shown = group; }, [&] { shown.shown = nullptr; },
         "Skipping compaction because group is being displayed: " + name},
        {"multipart combines pending", [&] { BeginCombine(group, 7, true); },
         [&] {
             EndCombine(group, 7, true);
             SweepCombines(-1);
         },
         "Skipping compaction because multipart combines pending"},
        {"outbox with pending sends",
         [&] {
             group->kind = kIgOutbox;
             m_world.sendsPending = true;
         },
         [&] {
             group->kind = kIgInterest;
             m_world.sendsPending = false;
         },
         "Skipping outbox compaction because there are pending sends"},
        {"program busy", [&] { m_world.quiet = false; }, [&] { m_world.quiet = true; }, ""},
        {"RAR combines pending", [&] { rar.pending = group; }, [&] { rar.pending = nullptr; },
         "Skipping compaction because RAR combines are pending: " + name},
        {"old layout", [&] { group->sideFileLayout = 0; }, [&] { group->sideFileLayout = 1; },
         "Skipping compaction of old format database: " + name},
        {"being rebuilt", [&] { m_world.rebuilding = true; }, [&] { m_world.rebuilding = false; },
         "Skipping compaction of database being rebuilt: " + name},
        {"pass running", [&] { GleanorState.passInProgress.store(true); },
         [&] { GleanorState.passInProgress.store(false); },
         "Skipping compaction of Gleanor group with Gleanor active: " + name},
        {"messages waiting for processing", [&] { GetMsgList().AddMessage(MessageGet(1)); },
         [&] { GetMsgList().DelAllMessages(); }, "Skipping compaction of Gleanor group with Gleanor active: " + name},
    };
    auto freshLog = [&] {
        // The assignment to m_log destroys the old ring, so the global pointer is cleared first
        // and set again afterwards.
        g_EventLog.store(nullptr);
        m_log = std::make_unique<evlclass>(kProgramEventRingSize);
        g_EventLog.store(m_log.get());
    };
    // The one line a refused question logged, or "" for none.
    auto refusal = [&]() -> std::string {
        freshLog();
        EXPECT_FALSE(MayCompactGroup(group));
        const std::vector<std::string> lines = RingTexts(*m_log);
        // The ring is new for this question, so its lines come from this one call. More than one
        // would mean that compaction went on asking after a refusal.
        EXPECT_LE(lines.size(), 1u);
        return lines.empty() ? "" : lines.front();
    };
    group->sideFileLayout = 1;
    EXPECT_TRUE(MayCompactGroup(group));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        const std::string line = refusal();
        // An empty text is found in any line at position 0, so this check says nothing for the
        // silent row. The comparison of empty() below makes sure that this row logged nothing and
        // that the others did.
        EXPECT_NE(line.find(c.logged), std::string::npos) << line;
        EXPECT_EQ(line.empty(), c.logged.empty()) << line;
        c.undo();
        EXPECT_TRUE(MayCompactGroup(group));
    }
    // Every reason at once: each is given only once those before it are gone.
    for (const auto& c : cases)
        c.set();
    // Reasons are removed from the front, so each row must now be the first one still raised. The
    // outbox row's undo also returns the kind to kIgInterest before the later rows are asked. The
    // last two rows share one text: once the pass flag falls, the waiting message alone keeps the
    // refusal up.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("all raised, first: ") + c.name);
        const std::string line = refusal();
        EXPECT_NE(line.find(c.logged), std::string::npos) << line;
        EXPECT_EQ(line.empty(), c.logged.empty()) << line;
        c.undo();
    }
    EXPECT_TRUE(MayCompactGroup(group));
    // Switched off: refused without a word before anything else is asked.
    shown.shown = group;
    // The group counts as shown, which by itself would log a line, so the empty result proves that
    // the setting is asked first.
    cfg.maintenanceCompacts = 0;
    EXPECT_EQ(refusal(), "");
    cfg.maintenanceCompacts = 1;
    shown.shown = nullptr;
}

TEST_F(ExpiryTest, ABaseBeingRebuiltIsLeftForTheNextRun)
{
    std::vector<int32_t> addresses;
    igclass* group = MakeGroup({{"old", 40, 0x2}}, &addresses);
    m_world.rebuilding = true;
    EXPECT_EQ(ExpireGroupMessages(), 0);
    EXPECT_EQ(Left(group), "old");
    // The busy flag is given back.
    EXPECT_TRUE(group->BusyTry());
    // The successful try took the flag, and a run returns 0 while it is held, so it is released
    // before the last run.
    group->BusyClear();
    m_world.rebuilding = false;
    EXPECT_EQ(ExpireGroupMessages(), 1);
    EXPECT_EQ(Left(group), "");
}

}  // namespace
}  // namespace gleanor_test
