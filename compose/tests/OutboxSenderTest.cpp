// The sender's pass over the outbox without a server: attempts counted, a
// missing body a failed attempt, records gone or done leave the list,
// "Stop send" holds the pass, and the worker runs passes on request and
// joins in time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "compose/tests/OutboxFixture.h"

namespace {

using outbox_test::OutboxFixture;
using outbox_test::Stored;

// The program's shared deadline for joining its workers.
constexpr unsigned kJoinDeadlineMs = 10000;

class OutboxSender : public OutboxFixture
{
protected:
    void TearDown() override
    {
        EXPECT_TRUE(JoinSendThread(kJoinDeadlineMs));
        GetSendStatus().SetSuspended(false);
        OutboxFixture::TearDown();
    }
};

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
    EXPECT_NE(after.log.find(":Error opening message file\r\n"), std::string::npos) << after.log;
    EXPECT_STREQ(GetSendStatus().Snapshot().status, "Error opening message file");
    EXPECT_TRUE(FindPendingDeliveryByRecord(before.record, nullptr));
}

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
        TearDown();
        SetUp();
        if (c.submit)
            ASSERT_TRUE(SubmitSimple("s").stored);
        GetSendStatus().ClearFirstQueued();
        GetSendStatus().ClearTexts();
        if (c.suspend)
            SuspendSending();
        ProcessOutbox();
        if (c.attempts >= 0)
            EXPECT_EQ(Records()[0].attempts, c.attempts);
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
    EXPECT_FALSE(StartSendThread());
    const unsigned before = GetSendPassCount();
    ASSERT_TRUE(SubmitSimple("send now", true).stored);
    ASSERT_TRUE(WaitForSendPasses(before + 1, kJoinDeadlineMs));
    EXPECT_GE(Records()[0].attempts, 1);

    // Held by "Stop send" until sending is resumed.
    SuspendSending();
    const unsigned held = GetSendPassCount();
    RequestSendPass();
    EXPECT_FALSE(WaitForSendPasses(held + 1, 600));
    const int attempts = Records()[0].attempts;
    ResumeSending();
    ASSERT_TRUE(WaitForSendPasses(held + 1, kJoinDeadlineMs));
    EXPECT_GT(Records()[0].attempts, attempts);
    EXPECT_FALSE(GetSendStatus().IsSuspended());
}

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

}  // namespace
