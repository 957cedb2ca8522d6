// The background multipart combiner through its seam: a fixed clock, a gate
// the test opens and shuts, the shown group and the availability test are
// the test's; the groups, their message bases, the blocked senders and the
// filters are real.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/ProgramFlags.h"
#include "decoding/PartsDb.h"
#include "decoding/PendingFileSets.h"
#include "download/Dispatcher.h"
#include "download/Oig.h"
#include "interest/tests/ScreeningFixture.h"
#include "postproc/BackMP.h"
#include "requests/Mrb.h"
#include "requests/RequestLock.h"
#include "storage/CFio.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/Message.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"

namespace {

constexpr double kNow = 1700000000.0;
constexpr double kDay = 86400.0;

class FakeSeam : public BackMPSeam
{
public:
    double now = kNow;
    std::vector<unsigned> sleeps;
    // BackgroundAllowed answers true this many times, then false; -1: always true.
    int allowedAnswers = -1;
    igclass* shown = nullptr;
    std::set<int64_t> unavailable;
    // The worker's waits: after this many wake waits the program stops.
    int wakeWaitsBeforeStop = 1;
    int wakeWaits = 0;
    int walksSeenAtWake = 0;

    double LocalNow() override { return now; }
    bool Sleep(unsigned ms) override
    {
        sleeps.push_back(ms);
        now += ms / 1000.0;
        return !g_Stopping.load();
    }
    bool WaitWake(unsigned ms) override
    {
        now += ms / 1000.0;
        if (++wakeWaits >= wakeWaitsBeforeStop)
            g_Stopping.store(true);
        return !g_Stopping.load();
    }
    bool BackgroundAllowed() override
    {
        if (allowedAnswers < 0)
            return true;
        if (allowedAnswers == 0)
            return false;
        --allowedAnswers;
        return true;
    }
    bool Quiet(MsgBase*) override { return true; }
    bool HoldOff() override { return false; }
    bool IsShown(igclass* group) override { return group == shown; }
    bool IsUnavailable(igclass*, const Md* md) override { return unavailable.count(md->articleNumber) != 0; }
};

// Records of pending file sets, by group number and record.
class FakeFileSets : public PendingFileSets
{
public:
    std::set<std::pair<int, int32_t>> members;
    bool CheckRdcMessage(const IgBase* group, int32_t record) override
    {
        return members.count({group->number, record}) != 0;
    }
};

struct Rec
{
    std::string subject;
    std::string from;
    double age;  // days before now
    uint32_t flags;
    int64_t article;
    std::string files;  // the saved-file list, "|a|b|"
};

class BackMPTest : public screen_test::ScreeningFixture
{
protected:
    void SetUp() override
    {
        ScreeningFixture::SetUp();
        if (HasFatalFailure())
            return;
        ResetBackMPRun();
        InstallBackMPSeam(&m_seam);
        InstallPendingFileSets(&m_sets);
    }

    void TearDown() override
    {
        InstallPendingFileSets(nullptr);
        InstallBackMPSeam(nullptr);
        g_Stopping.store(false);
        ScreeningFixture::TearDown();
        InstallOnlineContexts(false);
    }

    igclass* NewGroup(int kind, bool headersOnly, const std::function<void(igclass&)>& setup = {})
    {
        auto group = std::make_unique<igclass>(0);
        group->InitNamed(("group " + std::to_string(++m_groups)).c_str());
        group->kind = kind;
        group->enabled = 1;
        group->headersOnly = headersOnly ? 1 : 0;
        group->refreshTime = kNow;
        group->listStale = 0;
        if (setup)
            setup(*group);
        group->CompileFilters();
        EXPECT_TRUE(group->CreateFolder());
        igclass* listed = igInsert(std::move(group));
        EXPECT_NE(listed->OpenMessageBase(kMbPriority), nullptr);
        return listed;
    }

    static int32_t Store(igclass* group, const Rec& r)
    {
        MsgBase* base = group->messageBase;
        Message* m = MessageGet(0);
        m->SetSubject(r.subject.c_str());
        m->SetFrom(r.from.c_str());
        m->SetMessageId(("<" + std::to_string(r.article) + "@test>").c_str());
        m->SetDate(kNow - r.age * kDay);
        m->SetLines(100);
        m->SetBytes(13000);
        m->SetArticleNumber(r.article);
        m->SetFlags(r.flags);
        m->SetHeaderOnly((r.flags & kBmpHeaderOnly) != 0);
        EXPECT_TRUE(base->AddMessage(m, false));
        const int32_t record = m->GetRecord();
        MessageRelease(m);
        if (!r.files.empty()) {
            base->MbLock("test");
            EXPECT_TRUE(base->ReadRecord(record));
            EXPECT_TRUE(base->SetFileNames(r.files.c_str()));
            EXPECT_TRUE(base->RewriteHeader());
            base->MbUnlock();
        }
        group->AddMessageCount(1, false);
        return record;
    }

    // Subject -> flags of every main record of the base.
    static std::multimap<std::string, uint32_t> Records(igclass* group)
    {
        std::multimap<std::string, uint32_t> out;
        MsgBase* base = group->messageBase;
        base->MbLock("test");
        base->Rewind();
        for (int32_t address = 0; base->ReadNext(&address);) {
            char subject[kMbSubjectSize];
            base->GetSubject(subject, sizeof subject);
            out.emplace(subject, base->GetFlags());
        }
        base->MbUnlock();
        return out;
    }

    // Part numbers held by the head of that subject, empty without a head.
    static std::vector<int> HeadParts(igclass* group, const std::string& subject)
    {
        MsgBase* base = group->messageBase;
        int32_t head = 0;
        base->MbLock("test");
        base->Rewind();
        for (int32_t address = 0; base->ReadNext(&address);) {
            char text[kMbSubjectSize];
            base->GetSubject(text, sizeof text);
            if ((base->GetFlags() & kMbHasParts) != 0 && std::string(text).find(subject) != std::string::npos)
                head = address;
        }
        base->MbUnlock();
        std::vector<int> parts;
        if (head == 0)
            return parts;
        Mph* mph = Mph::Find(group, head, 0);
        if (mph == nullptr)
            return parts;
        mph->ForEachEntry([&](int n, const Mpe& e) {
            if (e.record != 0)
                parts.push_back(n);
        });
        Mph::Free(mph);
        return parts;
    }

    bool Logged(const std::string& text)
    {
        for (const std::string& line : TakeLogLines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    FakeSeam m_seam;
    FakeFileSets m_sets;
    int m_groups = 0;
};

// The walk's thresholds: which groups get a pass at which moment.
TEST_F(BackMPTest, WalkThresholdsRequestAPass)
{
    struct Case
    {
        const char* what;
        int kind;
        bool headersOnly;
        int stale;
        bool newRecords;
        int added;
        int expiryOn;
        double sinceLast;  // seconds since the last pass
        bool due;
    };
    const Case cases[] = {
        {"stale newsgroup at once", kIgSubscribed, false, 1, false, 0, 0, 10, true},
        {"newsgroup, nothing new", kIgSubscribed, false, 0, false, 0, 0, 10000, false},
        {"newsgroup with new records, early", kIgSubscribed, false, 0, true, 0, 0, 300, false},
        {"newsgroup with new records, after 300 s", kIgSubscribed, false, 0, true, 0, 0, 301, true},
        {"stale header group waits", kIgInterest, true, 1, false, 0, 0, 299, false},
        {"stale header group after 300 s", kIgInterest, true, 1, false, 0, 0, 301, true},
        {"stale header group, 1000 added", kIgInterest, true, 1, false, 1000, 0, 10, false},
        {"stale header group, 1001 added", kIgInterest, true, 1, false, 1001, 0, 10, true},
        {"added without stale", kIgInterest, true, 0, false, 5000, 0, 10, false},
        {"expiry within the hour", kIgInterest, true, 0, false, 0, 1, 3600, false},
        {"expiry after the hour", kIgInterest, true, 0, false, 0, 1, 3601, true},
        {"body interest group never", kIgInterest, false, 1, true, 5000, 1, 100000, false},
        {"mail box never", kIgEmail, false, 1, true, 5000, 1, 100000, false},
    };
    for (const Case& c : cases) {
        igclass group;
        group.kind = c.kind;
        group.headersOnly = c.headersOnly ? 1 : 0;
        group.listStale = c.stale;
        group.refreshPending = c.newRecords;
        group.headerOnlyCount = c.added;
        group.expiryOn = c.expiryOn;
        group.refreshTime = kNow - c.sinceLast;
        group.backgroundWork = 0;
        EXPECT_EQ(c.due, BackMPPassDue(&group, kNow)) << c.what;
        // A request from before stays until a pass completes.
        if (c.kind == kIgSubscribed || c.headersOnly) {
            group.listStale = 0;
            group.refreshPending = false;
            group.expiryOn = 0;
            group.backgroundWork = 1;
            EXPECT_TRUE(BackMPPassDue(&group, kNow)) << c.what;
        }
    }
}

// Three posts' parts among records that the rules drop or keep: the parts
// come out grouped under their heads, exactly the ruled records go, and
// records of pending file sets stay whatever the rules say.
TEST_F(BackMPTest, PassGroupsPartsAndDropsExactlyTheRuledRecords)
{
    // Header only: the subject is header, so the global filter drops it.
    cfg.exclusionSearchesBody = 0;
    cfg.SetExclusionText("forbidden");
    BlockDb::AddSender("spam@bad.example", false);
    igclass* group = NewGroup(kIgInterest, true, [](igclass& g) {
        g.expiryOn = 1;
        g.expiryDays = 10;
        g.deleteDownloaded = 1;
        g.expireWithAttachments = 0;
        g.excludeText = "unwanted";
        g.listStale = 1;
    });
    const uint32_t H = kBmpHeaderOnly | kBmpRead;
    const Rec records[] = {
        // Three posts.
        {"alpha.bin (1/3)", "A <a@x>", 1, H, 1, ""},
        {"alpha.bin (3/3)", "A <a@x>", 1, H, 2, ""},
        {"beta.rar (1/2)", "B <b@x>", 2, H, 3, ""},
        {"alpha.bin (2/3)", "A <a@x>", 1, H, 4, ""},
        {"beta.rar (2/2)", "B <b@x>", 2, H, 5, ""},
        {"gamma.mkv (1/2)", "C <c@x>", 30, H | kBmpNew, 6, ""},  // new: never expires
        {"gamma.mkv (2/2)", "C <c@x>", 1, H, 7, ""},
        // Dropped.
        {"old header", "D <d@x>", 20, H, 8, ""},
        {"spam post", "spam@bad.example", 1, H, 9, ""},
        {"a forbidden subject", "E <e@x>", 1, H, 10, ""},
        {"an unwanted subject", "E <e@x>", 1, H, 11, ""},
        {"gone from the server", "E <e@x>", 1, H, 12, ""},
        {"refused earlier", "E <e@x>", 1, H | kBmpRefused, 13, ""},
        {"downloaded, old, no files", "F <f@x>", 20, 0, 14, ""},
        // Kept.
        {"tagged and old", "G <g@x>", 20, H | kBmpMarked20, 15, ""},
        {"downloaded, old, two files", "F <f@x>", 20, 0, 16, "|one.jpg|two.jpg|"},
        {"old member of a pending set", "H <h@x>", 20, H, 17, ""},
        {"blocked member of a pending set", "spam@bad.example", 1, H, 18, ""},
        {"gone, but always kept", "E <e@x>", 1, H | kBmpKeep, 19, ""},
    };
    std::map<std::string, int32_t> address;
    for (const Rec& r : records)
        address[r.subject] = Store(group, r);
    m_sets.members.insert({group->number, address["old member of a pending set"]});
    m_sets.members.insert({group->number, address["blocked member of a pending set"]});
    m_seam.unavailable = {12, 19};
    TakeLogLines();

    ASSERT_TRUE(BackMP(group));

    std::multimap<std::string, uint32_t> left = Records(group);
    std::set<std::string> subjects;
    for (const auto& [subject, flags] : left)
        subjects.insert(subject);
    for (const char* gone : {"old header", "spam post", "a forbidden subject", "an unwanted subject",
                             "gone from the server", "refused earlier", "downloaded, old, no files"})
        EXPECT_EQ(0u, subjects.count(gone)) << gone;
    for (const char* kept : {"tagged and old", "downloaded, old, two files", "old member of a pending set",
                             "blocked member of a pending set", "gone, but always kept"})
        EXPECT_EQ(1u, subjects.count(kept)) << kept;
    // The parts live under their heads now, not as records of their own.
    for (const auto& [subject, flags] : left)
        EXPECT_EQ(std::string::npos, subject.find("/")) << subject;
    EXPECT_EQ((std::vector<int>{1, 2, 3}), HeadParts(group, "alpha.bin"));
    EXPECT_EQ((std::vector<int>{1, 2}), HeadParts(group, "beta.rar"));
    EXPECT_EQ((std::vector<int>{1, 2}), HeadParts(group, "gamma.mkv"));

    // The first pass of the run turns the tag into new; a kept new record
    // sets the group's tagged mark.
    const auto tagged = left.find("tagged and old");
    ASSERT_NE(left.end(), tagged);
    EXPECT_EQ(kBmpNew, tagged->second & (kBmpNew | kBmpMarked20 | kBmpMarked80));
    EXPECT_EQ(1, group->taggedMark.load());
    EXPECT_EQ(0, group->backgroundWork.load());
    EXPECT_EQ(0, group->listStale.load());
    EXPECT_DOUBLE_EQ(kNow, group->refreshTime.load());
    EXPECT_GT(group->backgroundBookkeeping, 0);
    const std::vector<std::string> lines = TakeLogLines();
    auto has = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("Combining 19 message parts for group 1"));
    EXPECT_TRUE(has("Finished combining parts for group 1"));
}

// Expiry of downloaded records: the attached-files switch and the
// header-only group's read records.
TEST_F(BackMPTest, ExpiryOfDownloadedRecords)
{
    struct Case
    {
        const char* what;
        bool headersOnly;
        int withFiles;  // "Delete expired messages even if they have file attachments"
        uint32_t flags;
        std::string files;
        bool kept;
    };
    const Case cases[] = {
        {"two files stay", false, 0, 0, "|a.jpg|b.jpg|", true},
        {"two files go with the switch", false, 1, 0, "|a.jpg|b.jpg|", false},
        {"no files go", false, 0, 0, "", false},
        {"header group keeps a read record", true, 0, kBmpRead, "", true},
        {"new never expires", false, 1, kBmpNew, "", true},
    };
    for (const Case& c : cases) {
        igclass* group = NewGroup(c.headersOnly ? kIgInterest : kIgSubscribed, c.headersOnly, [&](igclass& g) {
            g.expiryOn = 1;
            g.expiryDays = 5;
            g.expireWithAttachments = c.withFiles;
        });
        Store(group, {"subject", "A <a@x>", 6, c.flags, 1, c.files});
        Store(group, {"recent", "A <a@x>", 1, 0, 2, ""});
        ASSERT_TRUE(BackMP(group)) << c.what;
        EXPECT_EQ(c.kept ? 1u : 0u, Records(group).count("subject")) << c.what;
        EXPECT_EQ(1u, Records(group).count("recent")) << c.what;
    }
}

// A subscribed newsgroup drops header records outside the article range its
// server reported; without a known range everything stays.
TEST_F(BackMPTest, KeepRecordRules)
{
    igclass interest;
    interest.kind = kIgInterest;
    interest.headersOnly = 1;
    igclass bodies;
    bodies.kind = kIgInterest;
    m_seam.unavailable = {7};
    struct Case
    {
        const char* what;
        igclass* group;
        uint32_t flags;
        int64_t article;
        bool keep;
    };
    const Case cases[] = {
        {"body group keeps all", &bodies, kBmpHeaderOnly | kBmpRefused, 7, true},
        {"downloaded stays", &interest, kBmpRefused, 7, true},
        {"marked stays", &interest, kBmpHeaderOnly | kBmpRefused | kBmpMarked80, 7, true},
        {"refused goes", &interest, kBmpHeaderOnly | kBmpRefused, 1, false},
        {"kept mark beats unavailable", &interest, kBmpHeaderOnly | kBmpKeep, 7, true},
        {"unavailable goes", &interest, kBmpHeaderOnly, 7, false},
        {"available stays", &interest, kBmpHeaderOnly, 8, true},
    };
    for (const Case& c : cases) {
        Md md{};
        md.flags = c.flags;
        md.articleNumber = c.article;
        EXPECT_EQ(c.keep, KeepRecord(c.group, &md)) << c.what;
    }
}

// The group the message list shows is never touched; its request waits.
TEST_F(BackMPTest, ShownGroupIsSkippedAndItsRequestWaits)
{
    igclass* group = NewGroup(kIgSubscribed, false, [](igclass& g) { g.listStale = 1; });
    Store(group, {"delta.bin (1/2)", "A <a@x>", 1, kBmpHeaderOnly, 1, ""});
    Store(group, {"delta.bin (2/2)", "A <a@x>", 1, kBmpHeaderOnly, 2, ""});
    m_seam.shown = group;
    BackMPWalk();
    EXPECT_EQ(2u, Records(group).size());
    EXPECT_EQ(1, group->backgroundWork.load());
    EXPECT_EQ(1, group->listStale.load());

    m_seam.shown = nullptr;
    BackMPWalk();
    EXPECT_EQ(0, group->backgroundWork.load());
    EXPECT_EQ((std::vector<int>{1, 2}), HeadParts(group, "delta.bin"));
}

// A gate that shuts during a pass and stays shut for 20 polls ends it with
// the suspend line; the request stays, and the next walk runs the pass from
// the start.
TEST_F(BackMPTest, ShutGateSuspendsAndTheNextWalkRetries)
{
    igclass* group = NewGroup(kIgSubscribed, false, [](igclass& g) { g.listStale = 1; });
    for (int n = 1; n <= 5; ++n)
        Store(group, {"eps.bin (" + std::to_string(n) + "/5)", "A <a@x>", 1, kBmpHeaderOnly, n, ""});
    Store(group, {"spam post", "spam@bad.example", 1, kBmpHeaderOnly, 6, ""});
    BlockDb::AddSender("spam@bad.example", false);
    TakeLogLines();
    m_seam.allowedAnswers = 3;  // three records read, then shut
    BackMPWalk();
    EXPECT_TRUE(Logged("Suspending part processing of group 1 after 3 messages."));
    EXPECT_EQ(static_cast<size_t>(kBmpSuspendPolls),
              static_cast<size_t>(std::count(m_seam.sleeps.begin(), m_seam.sleeps.end(), kBmpGatePollMs)));
    EXPECT_EQ(6u, Records(group).size());  // nothing deleted, nothing grouped
    EXPECT_EQ(1, group->backgroundWork.load());

    m_seam.allowedAnswers = -1;
    BackMPWalk();
    EXPECT_EQ(0, group->backgroundWork.load());
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), HeadParts(group, "eps.bin"));
    EXPECT_EQ(0u, Records(group).count("spam post"));
}

// The gate opening again within the 20 polls lets the pass go on.
TEST_F(BackMPTest, GateOpeningAgainLetsThePassGoOn)
{
    class Flicker : public FakeSeam
    {
    public:
        int calls = 0;
        bool BackgroundAllowed() override
        {
            ++calls;
            return calls < 3 || calls > 8;
        }
    } seam;
    InstallBackMPSeam(&seam);
    igclass* group = NewGroup(kIgSubscribed, false);
    for (int n = 1; n <= 3; ++n)
        Store(group, {"zeta.bin (" + std::to_string(n) + "/3)", "A <a@x>", 1, kBmpHeaderOnly, n, ""});
    TakeLogLines();
    EXPECT_TRUE(BackMP(group));
    EXPECT_FALSE(Logged("Suspending"));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), HeadParts(group, "zeta.bin"));
}

// A base whose rebuild relinked its records gets its heads remade at the
// next pass; the flag goes and every record is grouped again.
TEST_F(BackMPTest, RelinkedBaseHeadsAreRemade)
{
    igclass* group = NewGroup(kIgSubscribed, false);
    for (int n = 1; n <= 4; ++n)
        Store(group, {"\"eta.bin\" yEnc (" + std::to_string(n) + "/4)", "A <a@x>", 1, kBmpHeaderOnly, n, ""});
    ASSERT_TRUE(BackMP(group));
    ASSERT_EQ((std::vector<int>{1, 2, 3, 4}), HeadParts(group, "eta.bin"));

    MsgBase* base = group->messageBase;
    base->Rebuild();
    ASSERT_NE(0u, base->GetFileFlags() & kFioRelinked);
    TakeLogLines();
    ASSERT_TRUE(BackMP(group));
    EXPECT_EQ(0u, base->GetFileFlags() & kFioRelinked);
    const std::vector<std::string> lines = TakeLogLines();
    auto has = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("Rebuilding multipart messages for group 1"));
    EXPECT_TRUE(has("Completed multipart rebuild for group 1"));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), HeadParts(group, "eta.bin"));
    // Each part's record is its own again.
    Mph* mph = nullptr;
    base->MbLock("test");
    base->Rewind();
    int32_t head = 0;
    for (int32_t address = 0; base->ReadNext(&address);)
        if ((base->GetFlags() & kMbHasParts) != 0)
            head = address;
    base->MbUnlock();
    ASSERT_NE(0, head);
    mph = Mph::Find(group, head, 4);
    ASSERT_NE(nullptr, mph);
    for (int n = 1; n <= 4; ++n) {
        base->MbLock("test");
        ASSERT_TRUE(base->ReadRecord(mph->GetPartRecord(n))) << n;
        char subject[kMbSubjectSize];
        base->GetSubject(subject, sizeof subject);
        base->MbUnlock();
        EXPECT_EQ("\"eta.bin\" yEnc (" + std::to_string(n) + "/4)", std::string(subject));
    }
    Mph::Free(mph);
}

// The worker: 20 s before the first walk, 500 ms polls while the gate is
// shut, 5 s and the wake wait after each walk, and an end when stopping.
TEST_F(BackMPTest, WorkerWaitsWalksAndEndsOnStop)
{
    igclass* group = NewGroup(kIgSubscribed, false, [](igclass& g) { g.listStale = 1; });
    Store(group, {"theta.bin (1/2)", "A <a@x>", 1, kBmpHeaderOnly, 1, ""});
    Store(group, {"theta.bin (2/2)", "A <a@x>", 1, kBmpHeaderOnly, 2, ""});
    // The gate opens after two polls.
    struct Gate : FakeSeam
    {
        int polls = 0;
        bool BackgroundAllowed() override { return polls >= 2; }
        bool Sleep(unsigned ms) override
        {
            if (ms == kBmpGatePollMs)
                ++polls;
            return FakeSeam::Sleep(ms);
        }
    } seam;
    seam.wakeWaitsBeforeStop = 2;
    InstallBackMPSeam(&seam);
    std::thread worker(BackMPThread);
    worker.join();
    ASSERT_GE(seam.sleeps.size(), 5u);
    EXPECT_EQ(kBmpStartDelayMs, seam.sleeps[0]);
    EXPECT_EQ(kBmpGatePollMs, seam.sleeps[1]);
    EXPECT_EQ(kBmpGatePollMs, seam.sleeps[2]);
    EXPECT_EQ(kBmpAfterWalkMs, seam.sleeps[3]);
    EXPECT_EQ(2, seam.wakeWaits);
    EXPECT_EQ((std::vector<int>{1, 2}), HeadParts(group, "theta.bin"));
}

// The program's own waits end at once on a stop, and the wake event ends the
// wake wait; the worker row starts, wakes and joins within its deadline.
TEST_F(BackMPTest, ProgramWaitsEndOnStopAndWake)
{
    InstallBackMPSeam(nullptr);
    BackMPSeam& seam = GetBackMPSeam();
    SignalBackMP();
    EXPECT_TRUE(seam.WaitWake(600000));  // returns at once: the event was set
    std::atomic<bool> done{false};
    std::thread sleeper([&] {
        EXPECT_FALSE(seam.Sleep(600000));
        done = true;
    });
    g_Stopping.store(true);
    sleeper.join();
    EXPECT_TRUE(done.load());
    g_Stopping.store(false);

    ASSERT_TRUE(StartBackMPThread());
    g_Stopping.store(true);
    WakeBackMPThread();
    EXPECT_TRUE(JoinBackMPThread(5000));
}

// WakeGroupCombines marks the lists of groups with new records stale.
TEST_F(BackMPTest, WakeGroupCombinesMarksGroupsWithNewRecords)
{
    igclass* fresh = NewGroup(kIgSubscribed, false, [](igclass& g) { g.refreshPending = true; });
    igclass* quiet = NewGroup(kIgSubscribed, false);
    InstallGroupCombineWaker(CombineGroupsWithNewRecords);
    WakeGroupCombines();
    InstallGroupCombineWaker(nullptr);
    EXPECT_EQ(1, fresh->listStale.load());
    EXPECT_EQ(0, quiet->listStale.load());
}

// Only the group's first pass of the run turns tags into new marks; the mark
// lives in the group, so a group added later still gets its own first pass.
TEST_F(BackMPTest, OnlyTheFirstPassOfAGroupClearsItsTags)
{
    igclass* first = NewGroup(kIgSubscribed, false);
    Store(first, {"tagged before", "A <a@x>", 1, kBmpMarked20, 1, ""});
    ASSERT_TRUE(BackMP(first));
    EXPECT_TRUE(first->firstPassDone.load());
    EXPECT_EQ(kBmpNew, Records(first).begin()->second & (kBmpNew | kBmpMarked20));

    Store(first, {"tagged after", "A <a@x>", 1, kBmpMarked20, 2, ""});
    igclass* later = NewGroup(kIgSubscribed, false);
    Store(later, {"tagged elsewhere", "B <b@x>", 1, kBmpMarked20, 3, ""});
    ASSERT_TRUE(BackMP(first));
    ASSERT_TRUE(BackMP(later));
    EXPECT_EQ(kBmpMarked20, Records(first).find("tagged after")->second & (kBmpNew | kBmpMarked20));
    EXPECT_EQ(kBmpNew, Records(later).begin()->second & (kBmpNew | kBmpMarked20));
}

// What is left of a header fetch larger than one batch is queued when a pass
// ends, with the fetch's options but never as a fresh start; nothing is
// queued while a request of the group is still waiting.
TEST_F(BackMPTest, DeferredHeaderDownloadIsQueuedAfterThePass)
{
    InstallOnlineContexts(true);
    InstallDispatcher();
    igclass* group = NewGroup(kIgInterest, true);
    Oig* context = group->OpenSession();
    ASSERT_NE(context, nullptr);
    context->SetHeaderOptions(250, false, true, true, false);
    context->headerRequestPending = 1;
    ASSERT_TRUE(BackMP(group));
    LockMrb("test");
    EXPECT_EQ(GetMasterCount(), 0);
    UnlockMrb();

    context->headerRequestPending = 0;
    ASSERT_TRUE(BackMP(group));
    LockMrb("test");
    ASSERT_EQ(GetMasterCount(), 1);
    mrb* block = GetMasterHead();
    EXPECT_EQ(block->context, context);
    EXPECT_EQ(block->headerCount, 250);
    EXPECT_EQ(block->headerOption2, 0);  // not again from scratch
    EXPECT_EQ(block->headerOption3, 1);  // newest first, as the fetch asked
    RemovePending(block);
    MasterDelink(block, false);
    FreeMrb(block);
    UnlockMrb();
    context->headerRequestPending = 0;
    EXPECT_TRUE(KillDispatcher());  // the queued block started it
    InstallRequestDispatch(nullptr);
}

}  // namespace
