// The outbox: the records a submission makes, the list waiting for delivery,
// what the dialogs read, counting, resending and expiry, and a submission
// whose body cannot be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "compose/EncodeMessageBody.h"
#include "compose/Sending.h"
#include "compose/tests/OutboxFixture.h"
#include "core/Dates.h"
#include "storage/CFio.h"

namespace {

using outbox_test::OutboxFixture;
using outbox_test::Stored;

// The fill lambdas of a case table receive the fixture as Outbox&, and C++ does not allow
// protected access through a base reference, so the name is made public here to let them call
// t.Attachment.
class Outbox : public OutboxFixture
{
public:
    using OutboxFixture::Attachment;
};

// Builds the comma form of a group list, in which the last number has its comma too: CommaList(10,
// 3) gives "10,11,12,", and a count of 0 gives an empty string.
std::string CommaList(int from, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::to_string(from + i) + ",";
    return text;
}

// Each case starts from an empty outbox, fills one message, submits it and checks the stored
// records. What holds for every submission, such as body files, accession order and the count, is
// checked once after the case's own check.
TEST_F(Outbox, SubmitMakesRecords)
{
    struct Case
    {
        const char* name;
        std::function<void(OutgoingMessage&, Outbox&)> fill;
        // Becomes cfg.splitPostingBytes through a cast to int, so a value has to stay within int;
        // the largest here, 700,000,000, does.
        int64_t split;
        // An ASSERT inside this function returns from the function only, so the common checks
        // after it in the loop still run.
        std::function<void(const std::vector<Stored>&)> check;
    };
    const Case cases[] = {
        {"two recipients and a group, no attachment: one record with both deliveries",
         [](OutgoingMessage& m, Outbox&) {
             m.AddRecipient("a");
             m.AddRecipient("b");
             m.AddNewsgroup(7, 2);
         },
         600000,
         [](const std::vector<Stored>& r) {
             ASSERT_EQ(r.size(), 1u);
             // The recipients text puts a comma and one status character after each address, and
             // the next address follows with no separator: "a,0" and "b,0" join to "a,0b,0".
             EXPECT_EQ(r[0].recipients, "a,0b,0");
             EXPECT_EQ(r[0].recipientCount, 2);
             EXPECT_EQ(r[0].newsPending, 1);
             EXPECT_EQ(r[0].emailPending, 1);
             EXPECT_EQ(r[0].remaining, "7,");
             EXPECT_EQ(r[0].all, "7,");
             // Without an attachment the subject is stored as typed, trailing dashes and spaces
             // included; the trimming shown in NewsSubjectTrimming concerns posts that carry a
             // file name.
             EXPECT_EQ(r[0].subject, "Subject -- ");
             EXPECT_EQ(r[0].state, kOutboxWaiting);
             EXPECT_EQ(r[0].attempts, 0);
         }},
        {"one attachment: an e-mail record and a news record",
         [](OutgoingMessage& m, Outbox& t) {
             m.AddRecipient("a");
             m.AddRecipient("b");
             m.AddNewsgroup(7, 2);
             m.AddAttachment(t.Attachment("one.bin", 3000).c_str(), false);
         },
         600000,
         [](const std::vector<Stored>& r) {
             // With an attachment the two kinds of delivery no longer share a record: the e-mail
             // record comes first and holds the recipients, the news record follows and holds the
             // groups.
             ASSERT_EQ(r.size(), 2u);
             EXPECT_EQ(r[0].recipients, "a,0b,0");
             EXPECT_EQ(r[0].emailPending, 1);
             EXPECT_EQ(r[0].newsPending, 0);
             EXPECT_EQ(r[0].attachments, 1);
             EXPECT_EQ(r[1].recipients, "");
             EXPECT_EQ(r[1].emailPending, 0);
             EXPECT_EQ(r[1].newsPending, 1);
             EXPECT_EQ(r[1].remaining, "7,");
             // Searching backwards from position 0 can match only at the start, so this is a
             // prefix test; whatever follows the quoted name is left open.
             EXPECT_EQ(r[1].subject.rfind("Subject - \"one.bin\"", 0), 0u) << r[1].subject;
         }},
        {"split size 50: no splitting",
         [](OutgoingMessage& m, Outbox& t) {
             m.AddNewsgroup(7, 2);
             // If a split size of 50 were honoured, 5,000 bytes would make at least 100 posts. One
             // record shows that the value is treated as no splitting.
             m.AddAttachment(t.Attachment("big.bin", 5000).c_str(), false);
         },
         50, [](const std::vector<Stored>& r) { EXPECT_EQ(r.size(), 1u); }},
        {"split size 700,000,000: no splitting",
         [](OutgoingMessage& m, Outbox& t) {
             m.AddNewsgroup(7, 2);
             m.AddAttachment(t.Attachment("big.bin", 5000).c_str(), false);
         },
         700000000, [](const std::vector<Stored>& r) { EXPECT_EQ(r.size(), 1u); }},
        {"split size 1,000: a post per part",
         [](OutgoingMessage& m, Outbox& t) {
             m.AddNewsgroup(7, 2);
             m.AddAttachment(t.Attachment("big.bin", 5000).c_str(), false);
         },
         1000,
         [](const std::vector<Stored>& r) {
             // 5,000 bytes at 1,000 a part make at least five posts. Only the lower bound is
             // fixed, so the encoded form may need more of them.
             EXPECT_GE(r.size(), 5u);
             for (const Stored& s : r) {
                 EXPECT_EQ(s.newsPending, 1);
                 EXPECT_EQ(s.emailPending, 0);
                 EXPECT_NE(s.subject.find("big.bin"), std::string::npos);
             }
         }},
        {"custom headers: no archive with an empty text",
         [](OutgoingMessage& m, Outbox&) {
             m.AddRecipient("a");
             m.AddCustomHeaders("", true);
         },
         600000,
         [](const std::vector<Stored>& r) {
             ASSERT_EQ(r.size(), 1u);
             // The flag alone yields a complete header line with its line end, even though the
             // custom text is empty.
             EXPECT_EQ(r[0].custom, "X-No-Archive: Yes\r\n");
             EXPECT_EQ(r[0].newsPending, 0);
         }},
        {"455 groups: the bit-vector form",
         [](OutgoingMessage& m, Outbox&) {
             // The groups run from 10 to 464. This case and the next, with one group fewer, fix
             // the exact count at which the stored text changes from a comma list to the bit form.
             for (int i = 0; i < 455; ++i)
                 m.AddNewsgroup(10 + i, 1);
         },
         600000,
         [](const std::vector<Stored>& r) {
             ASSERT_EQ(r.size(), 1u);
             // A comma list starts with a digit, so the leading letter is enough to tell the two
             // forms apart.
             EXPECT_EQ(r[0].remaining.substr(0, 1), "B");
             EXPECT_EQ(r[0].groupCount, 455);
             Bitvec back;
             // 464 is the highest number set, 10 + 454. ReadNewsgroupListText drops numbers above
             // the limit it is given, so a smaller value would lose groups.
             ReadNewsgroupListText(r[0].remaining.c_str(), 464, &back);
             EXPECT_EQ(back.CountSet(0, -1), 455);
             // Both ends of the range are tested, and 9 just below it, so a list shifted by one
             // bit would fail although its count is still 455.
             EXPECT_TRUE(back.Test(10) && back.Test(464) && !back.Test(9));
         }},
        {"454 groups: a comma list",
         [](OutgoingMessage& m, Outbox&) {
             for (int i = 0; i < 454; ++i)
                 m.AddNewsgroup(10 + i, 1);
         },
         600000,
         [](const std::vector<Stored>& r) {
             ASSERT_EQ(r.size(), 1u);
             EXPECT_EQ(r[0].remaining, CommaList(10, 454));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest runs SetUp and TearDown once for the whole test, so the loop calls them
        // itself. Without that, records of earlier cases would add to the sizes and to
        // messageCount.
        TearDown();
        SetUp();
        cfg.splitPostingBytes = static_cast<int>(c.split);
        cfg.newsAttachmentEncoding = kEncodeYenc;
        OutgoingMessage m;
        m.SetSubject("Subject -- ");
        m.SetText("Text\r\n");
        c.fill(m, *this);
        const SubmitResult result = m.Submit(false);
        ASSERT_TRUE(result.stored) << result.error;
        const std::vector<Stored> records = Records();
        c.check(records);
        // Every record has its body, and waits in accession order.
        std::vector<int32_t> accessions;
        for (const Stored& s : records) {
            EXPECT_TRUE(std::filesystem::exists(OutboxBodyPath(s.accession)));
            accessions.push_back(s.accession);
        }
        // The result has to name every record of the call, in the order in which they are stored;
        // a split message returns one accession per post.
        EXPECT_EQ(result.accessions, accessions);
        std::vector<int32_t> pending;
        for (const PendingDelivery& p : GetPendingDeliveries())
            pending.push_back(p.accession);
        EXPECT_EQ(pending, accessions);
        EXPECT_EQ(GetOutbox()->messageCount, static_cast<int>(records.size()));
    }
}

TEST_F(Outbox, NewsSubjectTrimming)
{
    struct Case
    {
        const char* subject;
        const char* wantPrefix;  // of tag 10
    };
    // Spaces, tabs and dashes at the end are cut, then " - " and the quoted file name are added:
    // "Holiday -- \t " is cut to "Holiday" first. If nothing is left, as with " - - ", the
    // separator is dropped too. The UTF-8 row makes sure that a subject ending in bytes above 0x7f
    // keeps them.
    const Case cases[] = {
        {"Holiday -- \t ", "Holiday - \"p.jpg\""},
        {"Caf\xc3\xa9", "Caf\xc3\xa9 - \"p.jpg\""},
        {" - - ", "\"p.jpg\""},
        {"", "\"p.jpg\""},
    };
    const std::string file = Attachment("p.jpg", 100);
    cfg.newsAttachmentEncoding = kEncodeYenc;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        OutgoingMessage m;
        m.SetSubject(c.subject);
        m.AddNewsgroup(3, 0);
        m.AddAttachment(file.c_str(), false);
        ASSERT_TRUE(m.Submit(false).stored);
        // The outbox is not emptied between cases, so the records pile up and only the last one
        // belongs to the subject just submitted.
        const std::vector<Stored> r = Records();
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r.back().subject.rfind(c.wantPrefix, 0), 0u) << r.back().subject;
    }
}

// An attached file that cannot be opened is reported through the progress
// interface and left out; the message is still stored.
TEST_F(Outbox, UnopenableAttachmentIsReported)
{
    struct Progress : SubmitProgress
    {
        // Starting at -1 keeps "Begin was never called" apart from "Begin was called with 0".
        int begun = -1;
        std::vector<std::string> missing;
        // A counter rather than a flag, so that a second call of End would fail the test as well.
        int ended = 0;
        void Begin(int n) override { begun = n; }
        void AttachmentNotOpened(const char* path) override { missing.push_back(path); }
        void End() override { ++ended; }
    } progress;
    OutgoingMessage m;
    m.SetSubject("s");
    m.AddRecipient("a");
    m.AddNewsgroup(3, 0);
    m.AddAttachment(Path("absent.bin").c_str(), false);
    m.AddAttachment(Attachment("here.bin", 50).c_str(), false);
    const SubmitResult result = m.Submit(false, &progress);
    ASSERT_TRUE(result.stored) << result.error;
    // Begin announces every attached file, including the one that then turns out to be missing.
    EXPECT_EQ(progress.begun, 2);
    EXPECT_EQ(progress.missing, std::vector<std::string>{Path("absent.bin")});
    EXPECT_EQ(progress.ended, 1);
    // The file that did open still splits the message into an e-mail record and a news record.
    EXPECT_EQ(Records().size(), 2u);
}

// A body that cannot be written whole stores nothing: no record, no body
// file, no list entry, the group's count unchanged.
TEST_F(Outbox, FailedBodyWriteLeavesNothing)
{
    cfg.newsAttachmentEncoding = kEncodeYenc;
    cfg.splitPostingBytes = 600000;
    const std::string small = Attachment("small.bin", 1000);
    // Both files are made before the size limit is lowered, because the limit holds for the whole
    // process and would stop this file from being written. The split size of 600,000 keeps its
    // 400,000 bytes in one post, well past the limit of 131,072.
    const std::string large = Attachment("large.bin", 400000);
    // The first post is written, the second cannot grow past the limit.
    signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with an error that the submission can
    // report; the signal's default action would end the test process.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit tight = old;
    // Only the soft limit goes down. The hard limit stays as it was, so the old value can be put
    // back without special rights.
    tight.rlim_cur = 128 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    OutgoingMessage m;
    m.SetSubject("two files");
    m.AddNewsgroup(3, 0);
    m.AddAttachment(small.c_str(), false);
    m.AddAttachment(large.c_str(), false);
    const SubmitResult result = m.Submit(true);
    // Restored before the checks, since the limit would otherwise also apply to the submission at
    // the end and to every later test in this process.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(result.stored);
    EXPECT_FALSE(result.error.empty());
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(MsgFiles().empty());
    EXPECT_TRUE(GetPendingDeliveries().empty());
    EXPECT_EQ(GetOutbox()->messageCount, 0);
    // The outbox still takes the next message.
    EXPECT_TRUE(SubmitSimple("after").stored);
    EXPECT_EQ(Records().size(), 1u);
}

// A body that cannot take its place after the first record of the message
// was appended: that record goes again with every body of the call.
TEST_F(Outbox, FailedPlacementRemovesTheCallsRecords)
{
    // This message was stored by an earlier call and has to survive, which shows that the clean-up
    // takes only the records of the failing call.
    ASSERT_TRUE(SubmitSimple("before").stored);
    cfg.newsAttachmentEncoding = kEncodeYenc;
    cfg.splitPostingBytes = 1000;
    // The posts of one message take consecutive accession numbers. The first will get next and the
    // second next + 1, whose body path is blocked below.
    const int32_t next = static_cast<int32_t>(GetOutboxBase()->GetNextAccNum());
    // The second post's name is taken by a folder.
    const std::string blocker = OutboxBodyPath(next + 1);
    std::filesystem::create_directory(blocker);
    OutgoingMessage m;
    m.SetSubject("parts");
    m.AddNewsgroup(3, 0);
    // 4,000 bytes at 1,000 a part make at least four posts, so there is one before the blocked
    // post and there are others after it.
    m.AddAttachment(Attachment("parts.bin", 4000).c_str(), false);
    const SubmitResult result = m.Submit(false);
    EXPECT_FALSE(result.stored);
    const std::vector<Stored> left = Records();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].subject, "before");
    std::vector<std::string> files = MsgFiles();
    // Sorted so that the comparison does not depend on the order in which MsgFiles returns the
    // names; the order is that of text, not of numbers.
    std::sort(files.begin(), files.end());
    // The second name is the blocking folder itself, which the clean-up leaves alone. The bodies
    // numbered next and next + 2 onwards must be gone.
    EXPECT_EQ(files, (std::vector<std::string>{std::to_string(left[0].accession) + ".tmp",
                                               std::to_string(next + 1) + ".tmp"}));
    EXPECT_EQ(GetPendingDeliveries().size(), 1u);
    EXPECT_EQ(GetOutbox()->messageCount, 1);
}

TEST_F(Outbox, RefusesWhatCannotBeSent)
{
    // This message has a subject but neither a recipient nor a newsgroup, so there is nowhere to
    // deliver it.
    OutgoingMessage nowhere;
    nowhere.SetSubject("s");
    EXPECT_FALSE(nowhere.Submit(false).stored);
    EXPECT_TRUE(Records().empty());

    // E-mail bodies are never split: attachments estimated past the limit
    // would lose their end, so the message is refused before anything is
    // encoded (a sparse file: only its size is read).
    const std::string huge = Path("huge.bin");
    std::filesystem::resize_file(Attachment("huge.bin", 1), 700000000);
    // Each encoding has its own growth. At 700,000,000 raw bytes even yEnc, which adds the least,
    // must be refused.
    for (int method : {kEncodeUu, kEncodeMime, kEncodeYenc}) {
        cfg.emailAttachmentEncoding = method;
        OutgoingMessage big;
        big.SetSubject("big");
        big.AddRecipient("a@x");
        big.AddAttachment(huge.c_str(), false);
        const SubmitResult result = big.Submit(false);
        EXPECT_FALSE(result.stored);
        EXPECT_FALSE(result.error.empty());
    }
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(MsgFiles().empty());
}

TEST_F(Outbox, PendingListInAccessionOrder)
{
    // Entries added in any order are kept in accession order.
    for (int32_t acc : {30, 10, 20})
        AddPendingDelivery(1000 + acc, acc, true, false);
    std::vector<int32_t> order;
    for (const PendingDelivery& p : GetPendingDeliveries())
        order.push_back(p.accession);
    EXPECT_EQ(order, (std::vector<int32_t>{10, 20, 30}));
    // Drops the entries made up above, which belong to no stored record, so that the second half
    // starts with an empty list.
    FreePendingDelivery();

    // The list read at start-up: three waiting, one sent.
    for (const char* s : {"one", "two", "three", "four"})
        ASSERT_TRUE(SubmitSimple(s).stored);
    const std::vector<Stored> stored = Records();
    // A record stops waiting when both pending flags are 0 and its state is done. The edit changes
    // the stored record, not the list in memory.
    EditRecord(stored[1].record, [](MsgBase* base) {
        base->SetInt(kObEmailPending, 0);
        base->SetInt(kObNewsPending, 0);
        base->SetInt(kObState, kOutboxDone);
    });
    // The four submissions have already put their entries in the list. It is emptied so that what
    // follows can come only from reading the records.
    FreePendingDelivery();
    EXPECT_EQ(LoadPendingDelivery(), 3);
    order.clear();
    for (const PendingDelivery& p : GetPendingDeliveries())
        order.push_back(p.accession);
    EXPECT_EQ(order, (std::vector<int32_t>{stored[0].accession, stored[2].accession, stored[3].accession}));
    EXPECT_TRUE(LogHas("There are 3 outgoing messages that need to be sent."));
    // With false every stored record counts, the sent one included; with true only those still
    // waiting do.
    EXPECT_EQ(CountOutboxMessages(false), 4);
    EXPECT_EQ(CountOutboxMessages(true), 3);
}

TEST_F(Outbox, Expiry)
{
    struct Case
    {
        double daysAgo;
        bool deleted;
    };
    // With a limit of 30 days, whole elapsed days have to exceed 30: 30.9 days count as 30 and the
    // record stays, 31.0 count as 31 and it goes.
    const Case cases[] = {{30.9, false}, {31.0, true}, {0.5, false}, {400, true}};
    // Both paths: the daily maintenance and the start-up read.
    for (bool atStartup : {false, true}) {
        SCOPED_TRACE(atStartup ? "start-up" : "maintenance");
        TearDown();
        SetUp();
        igclass* outbox = GetOutbox();
        outbox->expiryOn = 1;
        outbox->expiryDays = 30;
        for (const Case& c : cases) {
            // The age doubles as the subject, so the survivors can be recognised afterwards.
            // std::to_string writes six decimals, hence "30.900000" in the expected list.
            ASSERT_TRUE(SubmitSimple(std::to_string(c.daysAgo).c_str()).stored);
            EditRecord(Records().back().record, [&](MsgBase* base) {
                base->SetInt(kObEmailPending, 0);
                base->SetInt(kObNewsPending, 0);
                base->SetInt(kObState, kOutboxDone);
                // The completion time is in seconds, so days are multiplied by 86,400: 30.9 days
                // are 2,669,760 seconds before now.
                base->SetDouble(kObCompleted, GetLocalNow() - c.daysAgo * 86400.0);
            });
        }
        ASSERT_TRUE(SubmitSimple("waiting").stored);  // pending: never expired
        // The two paths return different things: the start-up read gives the number of messages
        // still waiting, here 1, and the maintenance gives the number removed, here 2.
        if (atStartup)
            EXPECT_EQ(LoadPendingDelivery(), 1);
        else
            EXPECT_EQ(ExpireOutboxMessages(), 2);
        std::vector<std::string> left;
        for (const Stored& s : Records())
            left.push_back(s.subject);
        EXPECT_EQ(left, (std::vector<std::string>{"30.900000", "0.500000", "waiting"}));
        EXPECT_TRUE(LogHas("Expired 2 old messages in the outbox which had been sent"));
        EXPECT_EQ(outbox->messageCount, 3);
    }
    // Expiry off: nothing goes.
    GetOutbox()->expiryOn = 0;
    EXPECT_EQ(ExpireOutboxMessages(), 0);
}

TEST_F(Outbox, ResendMakesPendingAgain)
{
    // Answers yes to the question, so the resend goes on to ask for delivery, and keeps what was
    // asked and how often sending was posted.
    struct Prompts : OutboxPrompts
    {
        std::string asked;
        int posted = 0;
        bool AskYesNo(const char* text, const char* title) override
        {
            asked = std::string(title) + "|" + text;
            return true;
        }
        void PostSendPending() override { ++posted; }
    } prompts;
    InstallOutboxPrompts(&prompts);

    OutgoingMessage m;
    m.SetSubject("again");
    m.AddRecipient("a@x");
    m.AddRecipient("b@x");
    m.AddNewsgroup(4, 0);
    m.AddNewsgroup(9, 0);
    ASSERT_TRUE(m.Submit(false).stored);
    const int32_t record = Records()[0].record;
    EditRecord(record, [](MsgBase* base) {
        // Sets one recipient to S and the other to F. The resend has to put both back to 0,
        // whichever way the first delivery ended.
        base->SetString(kObRecipients, "a@x,Sb@x,F");
        // Nothing is left to post, but the record still keeps the full list of requested groups,
        // from which the resend can fill this one again with "4,9,".
        base->SetString(kObRemainingGroups, "");
        base->SetInt(kObEmailPending, 0);
        base->SetInt(kObNewsPending, 0);
        base->SetInt(kObAttempts, 7);
        base->SetInt(kObState, kOutboxDone);
    });
    // With the list emptied and the record done, nothing is waiting, so the entry found after the
    // resend can only have been added by it.
    FreePendingDelivery();
    EXPECT_EQ(CountOutboxMessages(true), 0);

    ASSERT_TRUE(ResendOutboxMessage(record));
    const Stored s = Records()[0];
    EXPECT_EQ(s.recipients, "a@x,0b@x,0");
    EXPECT_EQ(s.remaining, "4,9,");
    EXPECT_EQ(s.emailPending, 1);
    EXPECT_EQ(s.newsPending, 1);
    EXPECT_EQ(s.attempts, 0);
    // Only the waiting bit is tested, so other bits of the state may be set beside it.
    EXPECT_EQ(s.state & kOutboxWaiting, kOutboxWaiting);
    PendingDelivery entry;
    ASSERT_TRUE(FindPendingDeliveryByRecord(record, &entry));
    EXPECT_TRUE(entry.email && entry.news);
    EXPECT_EQ(prompts.asked, "Resending pending|The message has been queued to be resent.\n\n"
                             "Do you want to start sending pending messages now?");
    EXPECT_EQ(prompts.posted, 1);
    EXPECT_EQ(CountOutboxMessages(true), 1);
}

// The rows the outbox dialogs list and the status the message base keeps.
TEST_F(Outbox, RowsAndStatus)
{
    OutgoingMessage m;
    m.SetSubject("row");
    m.AddRecipient("first@x");
    m.AddRecipient("second@x");
    m.AddNewsgroup(4, 0);
    m.AddNewsgroup(9, 0);
    ASSERT_TRUE(m.Submit(false).stored);
    OutgoingMessage news;
    news.SetSubject("news only");
    news.AddNewsgroup(4, 0);
    ASSERT_TRUE(news.Submit(false).stored);
    EditRecord(Records()[0].record, [](MsgBase* base) {
        // Only the status S counts as sent, so the second recipient with its 2 is still open and
        // the row shows 1 of 2.
        base->SetString(kObRecipients, "first@x,Ssecond@x,2");
        // Group 4 is missing from the remaining list while 4 and 9 were requested: 2 requested
        // less 1 remaining gives 1 delivered.
        base->SetString(kObRemainingGroups, "9,");
        base->SetInt(kObAttempts, 2);
        base->SetString(kObSendLog, "12/15/26:Posted\r\n");
    });

    // The rewind and the reads after it move one shared position through the outbox, so the hold
    // spans the whole walk.
    MbHold hold = HoldOutbox("rows");
    ASSERT_TRUE(hold);
    RewindOutbox();
    OutboxEntry row;
    ASSERT_TRUE(ReadNextOutboxStatus(&row));
    EXPECT_EQ(row.subject, "row");
    EXPECT_EQ(row.recipients, 2);
    EXPECT_EQ(row.recipientsSent, 1);
    EXPECT_EQ(row.groupsRequested, 2);
    EXPECT_EQ(row.groupsDelivered, 1);
    EXPECT_EQ(row.tries, 2);
    EXPECT_EQ(row.state, kOutboxWaiting);
    EXPECT_STREQ(row.firstAddressee, "first@x");
    // The log belongs to the record last read, so it has to be fetched before the next
    // ReadNextOutboxStatus moves on.
    EXPECT_EQ(GetOutboxSendLog(), "12/15/26:Posted\r\n");
    ASSERT_TRUE(ReadNextOutboxStatus(&row));
    EXPECT_EQ(row.subject, "news only");
    EXPECT_EQ(row.recipients, 0);
    EXPECT_FALSE(ReadNextOutboxStatus(&row));

    // The base's own status of a record it makes current.
    MsgBase* base = GetOutboxBase();
    // Records() is evaluated first, as the argument, so ReadRecord is the last to set the current
    // record, on which the flags and the text below depend.
    ASSERT_TRUE(base->ReadRecord(Records()[0].record));
    EXPECT_EQ(base->GetFlags() & kOutboxFlagBits, static_cast<uint32_t>(kOutboxWaiting));
    char text[200];
    ASSERT_TRUE(base->GetOutboxText(text, sizeof text));
    EXPECT_STREQ(text, "first@x");
    hold.Release();

    // Deleting a record removes its body and its list entry.
    const Stored first = Records()[0];
    ASSERT_TRUE(DeleteOutboxMessage(first.record));
    // A null entry pointer asks only whether the record is listed.
    EXPECT_FALSE(FindPendingDeliveryByRecord(first.record, nullptr));
    EXPECT_EQ(Records().size(), 1u);
    EXPECT_EQ(CountOutboxMessages(false), 1);
}

// ---- The first use in a run ---------------------------------------------------

class OutboxFirstUse : public Outbox
{
protected:
    // A new run on a data folder: the groups come back from its list files
    // and the outbox is not open yet.
    void Restart(const std::string& data)
    {
        // The outbox is itself one of the listed groups, so it is forgotten before igDeleteAll
        // removes them. The read mark is reset next, so that ReadGroupLists reads the files of the
        // new folder.
        ForgetOutbox();
        igDeleteAll();
        ResetGroupListsRead();
        UseDataFolder(data);
        // Creating folders that already exist does nothing, so restarting on the same name keeps
        // the data of the earlier run.
        std::filesystem::create_directories(Path(data) + "/Projects");
        ReadGroupLists();
    }
    // Counts over the whole group list, so a second outbox made by a competing thread would show
    // as 2.
    static int ListedOutboxes()
    {
        int n = 0;
        for (igclass* group = igFirst(true); group != nullptr; group = igNext(group))
            n += group->kind == kIgOutbox ? 1 : 0;
        return n;
    }
};

// The clock as the outbox's first open reads the records: the open asks it
// whether a sent record is past its expiry, holding the outbox lock (the
// locks keep their own clock, and the event log is off). On that reading
// another thread asks for the outbox and looks at the list waiting for
// delivery; the open goes on once that thread has answered, or after a bound
// while it is kept waiting.
struct AskWhileOpening
{
    // Atomic because every thread that reads the clock compares itself with it. The default id
    // stands for no thread, so nothing is triggered until a test stores one.
    std::atomic<std::thread::id> opener{};
    // Also serves as the mark that the question has been asked: once it is joinable, later clock
    // readings start no second thread.
    std::thread asker;
    // Guards answered, outbox and waiting while both threads run; after the join they are read
    // without it.
    std::mutex lock;
    std::condition_variable cv;
    bool answered = false;
    igclass* outbox = nullptr;
    size_t waiting = 0;
};
// Global because the clock source is installed as a plain function pointer, which cannot carry any
// state.
AskWhileOpening g_asking;

double ClockAskingWhileOpening()
{
    AskWhileOpening& a = g_asking;
    // The thread id is compared first, so only the opening thread ever looks at asker, which is
    // not atomic. The asking thread falls through and simply gets the time.
    if (std::this_thread::get_id() == a.opener.load() && !a.asker.joinable()) {
        a.asker = std::thread([&a] {
            igclass* got = GetOutbox();
            const size_t waiting = GetPendingDeliveries().size();
            // Taken only after GetOutbox has returned. If it were held while that call is blocked,
            // the opening thread could not take it back after its wait, and neither would go on.
            std::lock_guard<std::mutex> hold(a.lock);
            a.outbox = got;
            a.waiting = waiting;
            a.answered = true;
            a.cv.notify_all();
        });
        std::unique_lock<std::mutex> hold(a.lock);
        // When the outbox is properly withheld, the asking thread cannot answer before the open
        // ends, so the wait has to run out; without the bound both threads would stand still. The
        // predicate covers an answer given before the wait begins.
        a.cv.wait_for(hold, std::chrono::milliseconds(500), [&a] { return a.answered; });
    }
    return config_test::FixedClock();
}

// Another thread that asks for the outbox while its first open is still
// reading the records gets it only with its list waiting for delivery read.
TEST_F(OutboxFirstUse, AnotherThreadGetsTheOutboxOnlyOnceItsWaitingListIsRead)
{
    igclass* earlier = GetOutbox();
    earlier->expiryOn = 1;
    earlier->expiryDays = 30;
    // Writes the expiry settings to the group's files, from which the restart below reads them
    // back.
    ASSERT_EQ(igCommit(earlier), 1);
    ASSERT_TRUE(SubmitSimple("sent").stored);
    EditRecord(Records().back().record, [](MsgBase* base) {
        base->SetInt(kObEmailPending, 0);
        base->SetInt(kObNewsPending, 0);
        base->SetInt(kObState, kOutboxDone);
        // Completed just now, the record is well inside the 30 days and stays. Its purpose is to
        // make the open read the clock, which a waiting record alone would not do.
        base->SetDouble(kObCompleted, GetLocalNow());
    });
    ASSERT_TRUE(SubmitSimple("left waiting").stored);
    Restart("data");

    // The outbox's base, opened as the message list would open it.
    igclass* listed = nullptr;
    // The group is looked up in the list because GetOutbox would already perform the first open
    // that this test has to catch.
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group))
        if (group->kind == kIgOutbox && listed == nullptr)
            listed = group;
    ASSERT_NE(listed, nullptr);
    ASSERT_NE(listed->OpenMessageBase(kMbPriority), nullptr);
    SetEventLoggingEnabled(false);
    SetFioClockSource(&config_test::FixedClock);
    SetUtcClockSource(&ClockAskingWhileOpening);
    // Set directly before the call and cleared directly after it, so that no other clock reading
    // of this thread starts the asking thread.
    g_asking.opener.store(std::this_thread::get_id());
    igclass* opened = GetOutbox();
    g_asking.opener.store(std::thread::id());
    SetUtcClockSource(&config_test::FixedClock);
    SetFioClockSource(nullptr);
    // Shows that the open did read the clock. Otherwise the checks below would say nothing, and
    // joining a thread that was never started throws.
    ASSERT_TRUE(g_asking.asker.joinable());
    g_asking.asker.join();

    EXPECT_EQ(opened, listed);
    EXPECT_EQ(g_asking.outbox, listed);
    // Only "left waiting" counts, not the sent record. A thread let in before the records were
    // read would have seen 0.
    EXPECT_EQ(g_asking.waiting, 1u);
    EXPECT_EQ(GetPendingDeliveries().size(), 1u);
}

// A submission and a delivery pass start together on a data folder with no
// outbox yet or with one left by an earlier run: one outbox, the new message
// stored and waiting, and the earlier run's waiting message tried.
TEST_F(OutboxFirstUse, ASubmissionAndAPassTogether)
{
    // These replace the real delivery and deliver nothing, so a message that the pass has tried
    // stays in the list with its attempt counted.
    SetSenderDeliveriesForTest([](const DeliveryRecord&, std::string*, SendLog*) { return 0; },
                               [](const DeliveryRecord&, Bitvec*, SendLog*) { return 0; });
    // Which thread comes first varies from run to run, so each situation is tried several times,
    // each round in a data folder of its own, such as "kept0".
    constexpr int kRounds = 3;
    for (const bool earlierRun : {false, true}) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE((earlierRun ? "outbox of an earlier run, round " : "no outbox yet, round ") +
                         std::to_string(round));
            const std::string data = std::string(earlierRun ? "kept" : "fresh") + std::to_string(round);
            Restart(data);
            if (earlierRun) {
                ASSERT_TRUE(SubmitSimple("left waiting").stored);
                // The second restart leaves the message on disk while the outbox is closed again,
                // so both threads meet at its first open.
                Restart(data);
            }
            std::atomic<int> arrived{0};
            // A meeting point for two threads: each adds one and spins until the count is 2, so
            // they leave at nearly the same moment.
            auto together = [&] {
                arrived.fetch_add(1);
                while (arrived.load() < 2) {
                }
            };
            std::thread pass([&] {
                together();
                ProcessOutbox();
            });
            together();
            const SubmitResult submitted = SubmitSimple("new");
            pass.join();

            ASSERT_TRUE(submitted.stored) << submitted.error;
            EXPECT_EQ(ListedOutboxes(), 1);
            const std::vector<Stored> records = Records();
            ASSERT_EQ(records.size(), earlierRun ? 2u : 1u);
            // The pass may or may not have reached the new message, so its attempts are not
            // checked, only that it is still waiting.
            EXPECT_TRUE(FindPendingDeliveryByRecord(records.back().record, nullptr));
            if (earlierRun) {
                // Exactly one attempt shows that the pass saw the list of the earlier run and went
                // through it once, whichever thread opened the outbox.
                EXPECT_EQ(records[0].attempts, 1);
                EXPECT_TRUE(FindPendingDeliveryByRecord(records[0].record, nullptr));
            }
        }
    }
    SetSenderDeliveriesForTest(nullptr, nullptr);
}

TEST(NewsgroupListText, RoundTrip)
{
    struct Case
    {
        std::vector<int> bits;
        const char* text;
    };
    const Case cases[] = {{{}, ""}, {{0}, "0,"}, {{3, 17, 200}, "3,17,200,"}};
    for (const Case& c : cases) {
        // 256 bits hold the numbers 0 to 255, which is why 255 is given as the highest group when
        // the text is read back.
        Bitvec v(256);
        for (int b : c.bits)
            v.Set(b);
        EXPECT_EQ(NewsgroupListText(v), c.text);
        Bitvec back;
        ReadNewsgroupListText(c.text, 255, &back);
        EXPECT_TRUE(back.Equals(v));
    }
    // Numbers past the highest group are dropped.
    Bitvec cut;
    ReadNewsgroupListText("3,900,", 10, &cut);
    EXPECT_EQ(cut.CountSet(0, -1), 1);
}

TEST(OutboxDialogTexts, RowsQuestionsLogAndStatus)
{
    OutboxEntry row;
    row.subject = "s";
    row.tries = 3;
    row.recipients = 2;
    row.recipientsSent = 1;
    row.groupsRequested = 4;
    row.groupsDelivered = 0;
    const OutboxRowTexts texts = FormatOutboxRow(row);
    EXPECT_EQ(texts.tries, "3");
    EXPECT_EQ(texts.email, "1/2");
    EXPECT_EQ(texts.newsgroups, "0/4");

    struct QuestionCase
    {
        int count;
        const char* statement;
        const char* question;
    };
    const QuestionCase questions[] = {
        {1, "There is one outgoing message that has not been sent.", "Would you like to send it now?"},
        {5, "There are 5 outgoing messages that have not been sent.", "Would you like to send them now?"},
    };
    for (const QuestionCase& c : questions) {
        const PendingOutgoingTexts t = GetPendingOutgoingTexts(c.count);
        EXPECT_EQ(t.statement, c.statement);
        EXPECT_EQ(t.question, c.question);
    }

    // The text is split at line ends and empty lines are dropped, so neither the blank line in the
    // middle nor the final line end adds a row.
    EXPECT_EQ(SendLogLines("12/15/26:Posting to a.b\r\n\r\n12/15/26:Posted\r\n"),
              (std::vector<std::string>{"12/15/26:Posting to a.b", "12/15/26:Posted"}));
    EXPECT_TRUE(SendLogLines("").empty());

    struct StatusCase
    {
        int total, part;
        const char* subject;
        bool busy, suspended;
        const char* wantTotal;
        const char* wantPart;
        bool stop;
    };
    // Part numbers are shown with a leading space, but as a plain "0" when the subject is empty or
    // there are no parts. Stop is enabled only while sending is busy and not suspended; the last
    // row still shows its numbers although nothing is being sent.
    const StatusCase statuses[] = {
        {3, 2, "file (2/3)", true, false, " 3", " 2", true},
        {3, 2, "", true, false, "0", "0", true},
        {0, 0, "text", true, true, "0", "0", false},
        {5, 1, "x", false, false, " 5", " 1", false},
    };
    for (const StatusCase& c : statuses) {
        SendStatusSnapshot snap;
        snap.totalParts = c.total;
        snap.part = c.part;
        // Cuts a longer text to the size of the array and always ends it with a null.
        std::snprintf(snap.subject, sizeof snap.subject, "%s", c.subject);
        snap.busy = c.busy;
        snap.suspended = c.suspended;
        const SendStatusView view = ViewSendStatus(snap);
        EXPECT_EQ(view.totalParts, c.wantTotal);
        EXPECT_EQ(view.part, c.wantPart);
        EXPECT_EQ(view.stopEnabled, c.stop);
    }
}

}  // namespace
