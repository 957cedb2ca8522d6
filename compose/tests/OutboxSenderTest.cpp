// The sender's pass over the outbox without a server: attempts counted, a
// missing body a failed attempt, records gone or done leave the list,
// "Stop send" holds the pass, and the worker runs passes on request and
// joins in time.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "compose/Sending.h"
#include "compose/tests/OutboxFixture.h"
#include "core/Dates.h"

namespace {

using outbox_test::OutboxFixture;
using outbox_test::Stored;

// The program's shared deadline for joining its workers.
constexpr unsigned kJoinDeadlineMs = 10000;

class OutboxSender : public OutboxFixture
{
protected:
    // The worker is joined first, because it may still be using the replaced deliveries and the
    // message base that the following steps take away. The join also succeeds in the tests that
    // started no worker.
    void TearDown() override
    {
        EXPECT_TRUE(JoinSendThread(kJoinDeadlineMs));
        SetSenderDeliveriesForTest(nullptr, nullptr);
        GetSendStatus().SetSuspended(false);
        OutboxFixture::TearDown();
    }
};

// Without a server neither delivery can succeed. The pass must count the attempt and keep both
// pending marks, the group list and the waiting state, so that the second pass tries the same
// records again.
TEST_F(OutboxSender, PassCountsAttemptsAndKeepsWhatIsNotDelivered)
{
    ASSERT_TRUE(SubmitSimple("one").stored);
    ASSERT_TRUE(SubmitSimple("two").stored);
    ProcessOutbox();
    for (const Stored& s : Records()) {
        SCOPED_TRACE(s.subject);
        EXPECT_EQ(s.attempts, 1);
        EXPECT_EQ(s.emailPending, 1);
        EXPECT_EQ(s.newsPending, 1);
        EXPECT_EQ(s.remaining, "5,");
        EXPECT_EQ(s.state, kOutboxWaiting);
    }
    EXPECT_EQ(GetPendingDeliveries().size(), 2u);
    EXPECT_EQ(GetSendStatus().GetFirstQueued(), 0);
    EXPECT_TRUE(LogHas("Sending message one"));
    ProcessOutbox();
    EXPECT_EQ(Records()[0].attempts, 2);
}

TEST_F(OutboxSender, MissingBodyIsAFailedAttempt)
{
    ASSERT_TRUE(SubmitSimple("no body").stored);
    const Stored before = Records()[0];
    std::filesystem::remove(OutboxBodyPath(before.accession));
    ProcessOutbox();
    const Stored after = Records()[0];
    EXPECT_EQ(after.attempts, 1);
    EXPECT_EQ(after.emailPending, 1);
    EXPECT_EQ(after.newsPending, 1);
    // The search begins at the colon, so whatever the log line has in front of the text does not
    // matter.
    EXPECT_NE(after.log.find(":Error opening message file\r\n"), std::string::npos) << after.log;
    EXPECT_STREQ(GetSendStatus().Snapshot().status, "Error opening message file");
    EXPECT_TRUE(FindPendingDeliveryByRecord(before.record, nullptr));
}

// The list of pending deliveries can be out of date against the file. One record is marked as done
// behind the list's back and one entry points to a record that does not exist; the pass must drop
// both entries and keep the good one. The finished record is not charged with an attempt.
TEST_F(OutboxSender, EntriesWithoutDeliveryLeaveTheList)
{
    ASSERT_TRUE(SubmitSimple("done meanwhile").stored);
    ASSERT_TRUE(SubmitSimple("deleted").stored);
    const std::vector<Stored> r = Records();
    EditRecord(r[0].record, [](MsgBase* base) {
        base->SetInt(kObEmailPending, 0);
        base->SetInt(kObNewsPending, 0);
    });
    AddPendingDelivery(r[1].record + 100000, r[1].accession + 1, true, false);  // a record that is gone
    ProcessOutbox();
    EXPECT_FALSE(FindPendingDeliveryByRecord(r[0].record, nullptr));
    EXPECT_FALSE(FindPendingDeliveryByRecord(r[1].record + 100000, nullptr));
    EXPECT_TRUE(FindPendingDeliveryByRecord(r[1].record, nullptr));
    EXPECT_EQ(Records()[0].attempts, 0);
}

// A rebuild of the outbox's record file empties the list (its addresses are
// stale); the next pass reads it again and delivers.
TEST_F(OutboxSender, ListEmptiedByARebuildIsReadAgain)
{
    ASSERT_TRUE(SubmitSimple("kept").stored);
    EmptyPendingDeliveries();
    EXPECT_TRUE(GetPendingDeliveries().empty());
    ProcessOutbox();
    EXPECT_EQ(Records()[0].attempts, 1);
    EXPECT_EQ(GetPendingDeliveries().size(), 1u);
}

TEST_F(OutboxSender, StatusTexts)
{
    struct Case
    {
        const char* name;
        bool submit;
        bool suspend;
        int attempts;  // of the record after the pass
        const char* status;
    };
    const Case cases[] = {
        {"nothing waiting", false, false, -1, "There are no messages waiting to be sent."},
        {"suspended: no attempt", true, true, 0, "There are no messages waiting to be sent."},
        {"a delivery tried", true, false, 1, "Connecting to server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new, empty outbox by running the fixture's own steps by hand. The pairs
        // still match: the framework's SetUp is closed by the first call here, and the last SetUp
        // by the framework's TearDown. The replaced deliveries have to be set afterwards, because
        // TearDown removes them.
        TearDown();
        SetUp();
        // Deliveries that fail without a word of their own: the pass's texts stay.
        SetSenderDeliveriesForTest([](const DeliveryRecord&, std::string*, SendLog*) { return 0; },
                                   [](const DeliveryRecord&, Bitvec*, SendLog*) { return 0; });
        if (c.submit) {
            ASSERT_TRUE(SubmitSimple("s").stored);
        }
        // Submitting may leave its own texts behind, so they are cleared to make sure the status
        // read below comes from the pass.
        GetSendStatus().ClearFirstQueued();
        GetSendStatus().ClearTexts();
        // Has to follow the submission, which would lift the suspension again.
        if (c.suspend)
            SuspendSending();
        ProcessOutbox();
        // A value of -1 marks the case that submits nothing, where there is no record to read.
        if (c.attempts >= 0) {
            EXPECT_EQ(Records()[0].attempts, c.attempts);
        }
        EXPECT_STREQ(GetSendStatus().Snapshot().status, c.status);
        // A submission lifts the suspension.
        if (c.suspend) {
            ASSERT_TRUE(SubmitSimple("t").stored);
            EXPECT_FALSE(GetSendStatus().IsSuspended());
        }
    }
}

TEST_F(OutboxSender, WorkerRunsPassesOnRequest)
{
    ASSERT_TRUE(StartSendThread());
    // A second start is refused while the worker is running.
    EXPECT_FALSE(StartSendThread());
    // The count is taken before the submission. Read afterwards, it might already include the pass
    // being waited for, and the wait would then ask for one pass too many.
    const unsigned before = GetSendPassCount();
    ASSERT_TRUE(SubmitSimple("send now", true).stored);
    ASSERT_TRUE(WaitForSendPasses(before + 1, kJoinDeadlineMs));
    // At least one, because the worker may have made more than one pass by now.
    EXPECT_GE(Records()[0].attempts, 1);

    // Held by "Stop send" until sending is resumed.
    SuspendSending();
    const unsigned held = GetSendPassCount();
    RequestSendPass();
    // Here the wait is meant to run out: 600 ms go by and the requested pass must not have been
    // counted.
    EXPECT_FALSE(WaitForSendPasses(held + 1, 600));
    const int attempts = Records()[0].attempts;
    ResumeSending();
    ASSERT_TRUE(WaitForSendPasses(held + 1, kJoinDeadlineMs));
    EXPECT_GT(Records()[0].attempts, attempts);
    EXPECT_FALSE(GetSendStatus().IsSuspended());
}

// The worker is started and joined twice, once idle and once with a pass requested over twenty
// waiting messages. The second start also shows that a joined worker can be started again.
TEST_F(OutboxSender, JoinsWithinTheDeadline)
{
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(SubmitSimple(("m" + std::to_string(i)).c_str()).stored);
    struct Case
    {
        const char* name;
        bool requestPass;
    };
    for (const Case& c : {Case{"waiting", false}, Case{"a pass asked for", true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StartSendThread());
        if (c.requestPass)
            ResumeSending();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(JoinSendThread(kJoinDeadlineMs));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kJoinDeadlineMs));
    }
}

// ---- Scripted server answers ----------------------------------------------------

// News: each call posts the next ten groups of the record (clearing them), and
// fails while failNext is set.
struct NewsScript
{
    int calls = 0;
    // Works for one call: ScriptedNews clears it when it reports the failure.
    bool failNext = false;
};
// The scripted deliveries are plain functions with no object of their own, so their state lives
// here. A test that uses it has to reset it first.
NewsScript g_news;

// Returns 1 once no group is left and 0 while some remain or a failure was asked for. With groups
// 1 to 25 and failNext set, the first call clears 1 to 10 and returns 0, the second clears 11 to
// 20 and returns 0, and the third clears 21 to 25 and returns 1. Groups are cleared before the
// failure is reported, as when a connection breaks after a successful post.
int ScriptedNews(const DeliveryRecord&, Bitvec* remaining, SendLog* log)
{
    ++g_news.calls;
    int posted = 0;
    for (int i = remaining->NextSet(-1); i >= 0 && posted < 10; i = remaining->NextSet(i), ++posted)
        remaining->Clear(i);
    log->Add("Posted");
    if (g_news.failNext) {
        g_news.failNext = false;
        log->Add("Post failed");
        return 0;
    }
    return remaining->CountSet(0, -1) == 0 ? 1 : 0;
}

// E-mail: the first recipient is sent, the second given up.
int ScriptedEmail(const DeliveryRecord&, std::string* recipients, SendLog* log)
{
    // Each recipient is an address, a comma and one state letter, with nothing between recipients.
    // For "a@x" and "b@x" the first comma is at 3, so the S goes to index 4; the search goes on at
    // 5, finds the comma at 8, and the F goes to index 9. The result is "a@x,Sb@x,F".
    size_t comma = recipients->find(',');
    if (comma != std::string::npos)
        (*recipients)[comma + 1] = 'S';
    comma = recipients->find(',', comma + 2);
    if (comma != std::string::npos)
        (*recipients)[comma + 1] = 'F';
    log->Add("Succeeded");
    return 1;
}

// A delivery that deletes its own record meanwhile.
int DeletingNews(const DeliveryRecord& record, Bitvec*, SendLog*)
{
    // The delivery is told the accession number, but deleting needs the record number, so the
    // pending list is searched to get from one to the other.
    for (const PendingDelivery& p : GetPendingDeliveries())
        if (p.accession == record.accession)
            DeleteOutboxMessage(p.record);
    return 1;
}

// A delivery held until the worker is asked to end.
struct Held
{
    // Guards the counter, which the worker raises and the test waits on.
    std::mutex lock;
    std::condition_variable cv;
    int entered = 0;
};
Held g_held;

// Reports its arrival, then waits until the sender is asked to stop, looking again every 20 ms.
// The time limit ends the wait if that request does not come, so a failing test does not hang. It
// returns 0, so the record stays pending.
int HeldNews(const DeliveryRecord&, Bitvec*, SendLog*)
{
    {
        std::lock_guard<std::mutex> hold(g_held.lock);
        ++g_held.entered;
    }
    g_held.cv.notify_all();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kJoinDeadlineMs);
    while (!IsSenderStopRequested() && std::chrono::steady_clock::now() < until) {
        std::unique_lock<std::mutex> hold(g_held.lock);
        g_held.cv.wait_for(hold, std::chrono::milliseconds(20));
    }
    return 0;
}

// A failure after the first post keeps only the groups not yet posted: the
// posted ones are never posted again, and the record is sent once the rest go.
TEST_F(OutboxSender, PostedGroupsLeaveTheRecordWhateverTheOutcome)
{
    SetSenderDeliveriesForTest(ScriptedEmail, ScriptedNews);
    g_news = NewsScript{};
    OutgoingMessage m;
    m.SetSubject("25 groups");
    for (int i = 1; i <= 25; ++i)
        m.AddNewsgroup(i, 0);
    ASSERT_TRUE(m.Submit(false).stored);
    const int32_t record = Records()[0].record;

    g_news.failNext = true;
    ProcessOutbox();
    Stored s = Records()[0];
    // The call failed, yet the ten groups it had posted are gone from the remaining list. The full
    // list below keeps all 25.
    EXPECT_EQ(s.remaining, "11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,");
    EXPECT_EQ(s.all, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,");
    EXPECT_EQ(s.newsPending, 1);
    EXPECT_EQ(s.state, kOutboxWaiting);
    EXPECT_NE(s.log.find(":Posted\r\n"), std::string::npos);
    EXPECT_NE(s.log.find(":Post failed\r\n"), std::string::npos);

    ProcessOutbox();  // 11-20 go; 21-25 remain
    EXPECT_EQ(Records()[0].remaining, "21,22,23,24,25,");
    ProcessOutbox();
    s = Records()[0];
    EXPECT_EQ(s.remaining, "");
    EXPECT_EQ(s.newsPending, 0);
    EXPECT_EQ(s.state, kOutboxDone);
    EXPECT_EQ(s.attempts, 3);
    // An exact comparison works because the fixture's clock stands still.
    EXPECT_DOUBLE_EQ(s.completed, GetLocalNow());
    EXPECT_FALSE(FindPendingDeliveryByRecord(record, nullptr));
    EXPECT_EQ(g_news.calls, 3);
    // The finished record has left the pending list, so the count of calls must stay at 3.
    ProcessOutbox();  // nothing left to send
    EXPECT_EQ(g_news.calls, 3);
}

TEST_F(OutboxSender, RecordIsSentWhenBothDeliveriesAreDone)
{
    SetSenderDeliveriesForTest(ScriptedEmail, ScriptedNews);
    g_news = NewsScript{};
    OutgoingMessage m;
    m.SetSubject("both");
    m.AddRecipient("a@x");
    m.AddRecipient("b@x");
    m.AddNewsgroup(3, 0);
    ASSERT_TRUE(m.Submit(false).stored);
    // The script clears group 3 and still reports a failure. The record therefore keeps its news
    // mark with no group left, and the second pass gets a 1 for the empty list.
    g_news.failNext = true;
    ProcessOutbox();
    Stored s = Records()[0];
    EXPECT_EQ(s.recipients, "a@x,Sb@x,F");
    // A recipient that was given up counts as settled just like one that was sent, so no e-mail
    // remains to be tried.
    EXPECT_EQ(s.emailPending, 0);
    EXPECT_EQ(s.newsPending, 1);
    EXPECT_EQ(s.state, kOutboxWaiting);
    PendingDelivery entry;
    ASSERT_TRUE(FindPendingDeliveryByRecord(s.record, &entry));
    EXPECT_FALSE(entry.email);
    EXPECT_TRUE(entry.news);
    ProcessOutbox();
    s = Records()[0];
    EXPECT_EQ(s.state, kOutboxDone);
    EXPECT_EQ(s.newsPending, 0);
    EXPECT_EQ(s.recipients, "a@x,Sb@x,F");
    EXPECT_FALSE(FindPendingDeliveryByRecord(s.record, nullptr));
    EXPECT_NE(s.log.find(":Succeeded\r\n"), std::string::npos);
}

// The delivery deletes the record it was called for and reports success. The pass must cope with
// having nothing left to update and still leave the other record and its entry in place.
TEST_F(OutboxSender, RecordDeletedDuringItsDelivery)
{
    SetSenderDeliveriesForTest(nullptr, DeletingNews);
    OutgoingMessage m;
    m.SetSubject("gone");
    m.AddNewsgroup(3, 0);
    ASSERT_TRUE(m.Submit(false).stored);
    ASSERT_TRUE(SubmitSimple("stays").stored);
    SetSenderDeliveriesForTest(nullptr, nullptr);
    const Stored stays = Records()[1];
    SetSenderDeliveriesForTest(nullptr, DeletingNews);
    // Without this the deleting delivery would run for "stays" as well. Its e-mail is still
    // pending and cannot go out without a server, which is why one entry remains at the end.
    EditRecord(stays.record, [](MsgBase* base) { base->SetInt(kObNewsPending, 0); });
    ProcessOutbox();
    const std::vector<Stored> left = Records();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].subject, "stays");
    EXPECT_EQ(GetPendingDeliveries().size(), 1u);
}

// Asked to end while a delivery runs, the worker ends the pass after that
// record and joins within the deadline; the later records wait untried.
TEST_F(OutboxSender, StopMidPassJoinsInTime)
{
    SetSenderDeliveriesForTest(nullptr, HeldNews);
    for (int i = 0; i < 3; ++i) {
        OutgoingMessage m;
        m.SetSubject(("held " + std::to_string(i)).c_str());
        m.AddNewsgroup(3, 0);
        ASSERT_TRUE(m.Submit(false).stored);
    }
    // Needs no lock, as the worker has not been started yet.
    g_held.entered = 0;
    ASSERT_TRUE(StartSendThread());
    ResumeSending();
    {
        // The inner scope gives the lock back before the join, because HeldNews takes it again on
        // every turn of its wait. The condition is tested before waiting, so a delivery that
        // arrived earlier is not missed.
        std::unique_lock<std::mutex> hold(g_held.lock);
        ASSERT_TRUE(
            g_held.cv.wait_for(hold, std::chrono::milliseconds(kJoinDeadlineMs), [] { return g_held.entered > 0; }));
    }
    EXPECT_TRUE(IsSending());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(JoinSendThread(kJoinDeadlineMs));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kJoinDeadlineMs));
    EXPECT_FALSE(IsSending());
    const std::vector<Stored> r = Records();
    ASSERT_EQ(r.size(), 3u);
    // The held delivery counts as an attempt that failed, so its record waits along with the two
    // untouched ones and the list still has three entries.
    EXPECT_EQ(r[0].attempts, 1);
    EXPECT_EQ(r[1].attempts, 0);
    EXPECT_EQ(r[2].attempts, 0);
    EXPECT_EQ(GetPendingDeliveries().size(), 3u);
}

}  // namespace
