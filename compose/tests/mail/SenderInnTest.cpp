// The whole sending path against the real servers: messages submitted into
// the outbox (a plain post, a cross-post, an attachment split into yEnc posts
// and an e-mail through an account read back from "Email.dat"), one pass of
// the sender's worker, every record sent, and what the servers hold reads back
// as what was submitted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "compose/EmailAccount.h"
#include "compose/EncodeMessageBody.h"
#include "compose/MailIds.h"
#include "compose/Sender.h"
#include "compose/tests/mail/NewsPostSupport.h"
#include "core/tests/OutsideTools.h"
#include "storage/MsgBase.h"
#include "storage/StorageHooks.h"

using namespace newspost;

namespace {

// Two minutes in milliseconds, the longest a test waits for one pass of the worker; a pass covers
// all queued records and their dialogues with the servers.
constexpr unsigned kPassDeadlineMs = 120000;
// The name is the key: the account is inserted, looked up and deleted by it, and the mail
// submitted below refers to its account by this name alone.
constexpr const char* kAccountName = "Sender test account";

// Reads in binary mode so that CR LF pairs and attachment bytes arrive unchanged. A file that
// cannot be opened gives an empty string, not an error, so callers have to check the result for
// content.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One outbox record as stored.
struct Stored
{
    // Also names the record's body file, through OutboxBodyPath.
    int32_t accession = 0;
    std::string subject;
    int32_t state = 0;
    // The size noted in the record; the first test holds it against the size of the body file on
    // disk.
    int32_t bytes = 0;
    // Together with the accession number this yields the Message-ID, so it has to stay the same
    // between attempts.
    double submitted = 0;
    // Address, comma and one status character for each recipient, the next address following
    // directly: "a@x,1b@x,1".
    std::string recipients;
};

// Copies the outbox into plain structs, so that the tests can compare records after the hold is
// gone. An outbox that is absent or cannot be held gives an empty list, which the callers then see
// as a wrong count or a record not found.
std::vector<Stored> OutboxRecords()
{
    std::vector<Stored> out;
    MsgBase* base = GetOutboxBase();
    EXPECT_NE(base, nullptr);
    // Taken before Rewind and kept until the return, because the worker thread uses the same
    // outbox and the read position must not move under this loop.
    const MbHold hold = HoldOutbox("test");
    if (base == nullptr || !hold)
        return out;
    base->Rewind();
    int32_t record = 0;
    while (base->ReadNext(&record)) {
        Stored s;
        s.accession = static_cast<int32_t>(base->GetAccNum());
        // Zeroed first, so that a field which yields nothing reads as an empty string and not as
        // leftover stack bytes.
        char subject[600] = {};
        base->GetString(kObSubject, subject, sizeof subject);
        s.subject = subject;
        base->GetInt(kObState, &s.state);
        base->GetInt(kObBytes, &s.bytes);
        base->GetDouble(kObSubmitted, &s.submitted);
        char recipients[600] = {};
        base->GetString(kObRecipients, recipients, sizeof recipients);
        s.recipients = recipients;
        out.push_back(s);
    }
    return out;
}

// Gives each test the storage hooks and the test certificates on top of the posting fixture, and
// puts the split size back afterwards.
class SenderInn : public PostingTest
{
protected:
    void SetUp() override
    {
        PostingTest::SetUp();
        InstallStorageHooks(&m_hooks);
        TestPeers::UseTestCa();
        // Remembered because the first test lowers it to 150000, and cfg outlives the test.
        m_split = cfg.splitPostingBytes;
    }
    void TearDown() override
    {
        // The worker has to be gone before the configuration and the hooks it may use are taken
        // away. EXPECT and not ASSERT, so that the rest of the teardown runs even if the thread
        // does not end in time.
        EXPECT_TRUE(JoinSendThread(10000));
        cfg.splitPostingBytes = m_split;
        InstallStorageHooks(nullptr);
        PostingTest::TearDown();
    }

    // Installed by address, so it has to live until TearDown has put a null pointer in its place.
    OutboxHooks m_hooks;
    int64_t m_split = 0;
};

// The article's body: the lines after the first empty one, each with CR LF.
std::string ArticleBody(const std::vector<std::string>& lines)
{
    // The separating empty line is itself left out, but later empty lines stay, since inBody is
    // tested first: "Subject: x", "", "a", "", "b" gives "a\r\n\r\nb\r\n".
    std::string body;
    bool inBody = false;
    for (const std::string& line : lines) {
        if (inBody)
            body += line + "\r\n";
        else if (line.empty())
            inBody = true;
    }
    return body;
}

// Submits four messages that become six records, lets the worker make one pass, then asks the news
// server and the mail server what they hold. The groups are created here, so the article counts at
// the end can be exact.
TEST_F(SenderInn, SubmittedMessagesAreSentAndReadBack)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TEST_PEER(TestPeer::Smtp);
    REQUIRE_TOOL("uudeview");
    sib* server = Inn();
    const std::string plainGroup = Name("send.plain");
    const std::string crossA = Name("send.cross.a");
    const std::string crossB = Name("send.cross.b");
    const std::string binaryGroup = Name("send.binary");
    for (const std::string& group : {plainGroup, crossA, crossB, binaryGroup})
        ASSERT_TRUE(TestPeers::NewGroup(group)) << group;

    // The e-mail account, stored in "Email.dat" and read back from it.
    {
        EmailAccount account = TestMailAccount(kAccountName, "tester@vantle.test", TestPeer::Smtp);
        CopyString(account.senderName, "Vantle Tester", sizeof account.senderName);
        // An account left over under this name goes first, so that the lookup after reloading can
        // find just the one stored here.
        if (const EmailAccount* old = FindEmailAccount(kAccountName))
            DeleteEmailAccount(old->name);
        account.Insert();
        ASSERT_TRUE(SaveEmailAccounts());
        // The list in memory is emptied before loading. Otherwise the lookup could succeed on the
        // account just inserted and prove nothing about the file.
        FreeEmailAccounts(false);
        LoadEmailAccounts();
        const EmailAccount* stored = FindEmailAccount(kAccountName);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->smtpPort, TestPeers::Port(TestPeer::Smtp));
        EXPECT_STREQ(stored->smtpPassword, TestPeers::kMailPassword);
    }

    // The attachment: seeded bytes, split by a small split size.
    const std::string work = Environment::Get().Path("sender");
    std::filesystem::create_directories(work + "/out");
    // 400000 bytes with a split size of 150000 make three parts, 400000 / 150000 rounded up, which
    // is the count of accession numbers asserted further down.
    std::string data(400000, '\0');
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. The cast keeps
    // the low byte of each number, which spreads the data over all 256 values that yEnc has to
    // carry.
    std::mt19937 rng(54);
    for (char& b : data)
        b = static_cast<char>(rng());
    const std::string file = work + "/sent.bin";
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before it is attached.
    std::ofstream(file, std::ios::binary) << data;
    // Set before the submit, which already returns one accession number for each part.
    cfg.splitPostingBytes = 150000;
    cfg.newsAttachmentEncoding = kEncodeYenc;

    // The second line begins with a dot, which has to be doubled on the wire and undoubled by the
    // receiver; the comparison below fails if either step is left out.
    const std::string plainText = "A plain post.\r\n.A line with a leading dot\r\nThe end.\r\n";
    const std::string crossText = "Posted to two groups.\r\n";
    // A line of a single dot would end the text early if it were sent as it stands, and "Still the
    // body." would be lost.
    const std::string mailText = "Hello by mail.\r\n.\r\nStill the body.\r\n";
    // The run tag keeps this address apart from those of other runs, since the captured mails are
    // searched by recipient.
    const std::string recipient = "sender-inn-" + Environment::Get().RunTag() + "@example.org";
    // Uses EXPECT because ASSERT returns without a value and cannot be used in a lambda that
    // returns one. The sizes of the returned lists are asserted later, once all messages are in.
    auto submit = [](OutgoingMessage& m) {
        const SubmitResult result = m.Submit(false);
        EXPECT_TRUE(result.stored) << result.error;
        return result.accessions;
    };
    std::vector<int32_t> plain, cross, binary, mail;
    {
        OutgoingMessage m;
        m.SetSubject("sender plain");
        m.SetText(plainText.c_str());
        m.AddNewsgroup(Newsgroup(plainGroup), kInnServer);
        plain = submit(m);
    }
    {
        OutgoingMessage m;
        m.SetSubject("sender cross");
        m.SetText(crossText.c_str());
        m.AddNewsgroup(Newsgroup(crossA), kInnServer);
        // Both groups name the same server, so they share one record and one article; the list of
        // accession numbers has size 1, not 2.
        m.AddNewsgroup(Newsgroup(crossB), kInnServer);
        cross = submit(m);
    }
    {
        OutgoingMessage m;
        m.SetSubject("sender binary");
        m.SetText("the file\r\n");
        m.AddAttachment(file.c_str(), false);
        m.AddNewsgroup(Newsgroup(binaryGroup), kInnServer);
        binary = submit(m);
    }
    {
        OutgoingMessage m;
        m.SetSubject("sender mail");
        m.SetText(mailText.c_str());
        m.SetEmailAccount(kAccountName);
        m.AddRecipient(recipient.c_str());
        mail = submit(m);
    }
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(cross.size(), 1u);
    ASSERT_EQ(binary.size(), 3u);
    ASSERT_EQ(mail.size(), 1u);
    // Read before the worker starts, so that the later comparison is with the text as submitted.
    const std::string mailBody = ReadFile(OutboxBodyPath(mail[0]));
    ASSERT_FALSE(mailBody.empty());

    // One pass of the worker takes up every record.
    ASSERT_TRUE(StartSendThread());
    // The counter is read before sending is resumed. Read afterwards, it might already include a
    // quick pass, and the wait for before + 1 would then be for a pass too many.
    const unsigned before = GetSendPassCount();
    ResumeSending();
    ASSERT_TRUE(WaitForSendPasses(before + 1, kPassDeadlineMs));
    const std::vector<Stored> records = OutboxRecords();
    // 1 plain, 1 cross-post, 3 parts and 1 mail. Sent records stay in the outbox, so all six can
    // still be read after the pass.
    ASSERT_EQ(records.size(), 6u);
    for (const Stored& record : records) {
        SCOPED_TRACE(record.subject);
        EXPECT_EQ(record.state, kOutboxDone) << GetSendStatus().Snapshot().status;
        EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(OutboxBodyPath(record.accession))), record.bytes);
    }

    Reader reader(server);
    std::vector<std::string> lines;
    ASSERT_EQ(reader.Count(plainGroup), 1);
    // Article number 1 is the first of a newly made group, which the count of 1 just confirmed.
    ASSERT_TRUE(reader.Article("1", &lines));
    EXPECT_EQ(Reader::Header(lines, "Subject"), "sender plain");
    EXPECT_EQ(ArticleBody(lines), plainText);

    for (const std::string& group : {crossA, crossB}) {
        SCOPED_TRACE(group);
        ASSERT_EQ(reader.Count(group), 1);
        ASSERT_TRUE(reader.Article("1", &lines));
        // Each group shows the same header with both names in the order they were added, joined by
        // a comma without a blank. That is what tells a cross-post from two separate posts.
        EXPECT_EQ(Reader::Header(lines, "Newsgroups"), crossA + "," + crossB);
        EXPECT_EQ(ArticleBody(lines), crossText);
    }

    ASSERT_EQ(reader.Count(binaryGroup), 3);
    ASSERT_TRUE(DecodeArticles(reader, 3, work));
    const std::string back = ReadFile(work + "/out/sent.bin");
    EXPECT_EQ(back.size(), data.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print 400000 bytes of binary data;
    // the size check above gives the first hint instead.
    EXPECT_TRUE(back == data);

    // The mail: its body as the server took it is the record's body file.
    TestPeers::CapturedMail captured;
    // Counting the matches, not stopping at the first, also catches a mail that was delivered
    // twice.
    int count = 0;
    for (const auto& taken : TestPeers::CapturedMails(TestPeer::Smtp))
        for (const std::string& to : taken.rcptTo)
            if (to == recipient) {
                captured = taken;
                ++count;
            }
    ASSERT_EQ(count, 1);
    EXPECT_EQ(captured.mailFrom, "tester@vantle.test");
    EXPECT_EQ(captured.login, TestPeers::kMailUser);
    const size_t split = captured.content.find("\r\n\r\n");
    // Must hold before the next line: npos + 4 wraps round to 3, and the comparison would then run
    // on most of the header.
    ASSERT_NE(split, std::string::npos) << captured.content;
    EXPECT_EQ(captured.content.substr(split + 4), mailBody);
}

// The Message-ID of every mail of an outbox record is the one its stored
// record gives (accession number and submission time): a first pass meets a
// server that offers no logon we speak, the next pass another server, and
// each recipient's copy carries that identifier; the next record its own.
TEST_F(SenderInn, AMailKeepsItsMessageIdWhenItsDeliveryIsRetried)
{
    REQUIRE_TEST_PEER(TestPeer::Smtp);
    REQUIRE_TEST_PEER(TestPeer::SmtpUnknownAuth);
    constexpr const char* kRetryAccount = "Retry test account";
    // Replaces the account under the same name with one that points to another server. A queued
    // record knows its account by name, so the next pass delivers it through the new server
    // without a new submit.
    const auto useServer = [](TestPeer peer) {
        if (const EmailAccount* old = FindEmailAccount(kRetryAccount))
            DeleteEmailAccount(old->name);
        TestMailAccount(kRetryAccount, "tester@vantle.test", peer).Insert();
    };
    useServer(TestPeer::SmtpUnknownAuth);
    const std::string tag = Environment::Get().RunTag();
    const std::string first = "retry-a-" + tag + "@example.org";
    const std::string second = "retry-b-" + tag + "@example.org";
    const std::string third = "retry-c-" + tag + "@example.org";
    const auto submit = [](const char* subject, const std::vector<std::string>& recipients) {
        OutgoingMessage m;
        m.SetSubject(subject);
        m.SetText("A mail tried twice.\r\n");
        m.SetEmailAccount(kRetryAccount);
        for (const std::string& recipient : recipients)
            m.AddRecipient(recipient.c_str());
        const SubmitResult result = m.Submit(false);
        EXPECT_TRUE(result.stored) << result.error;
        // Returns 0 for anything but exactly one record; the ASSERT_NE checks below turn that into
        // a failure.
        return result.accessions.size() == 1 ? result.accessions[0] : 0;
    };
    const int32_t retried = submit("retried mail", {first, second});
    const int32_t next = submit("next mail", {third});
    ASSERT_NE(retried, 0);
    ASSERT_NE(next, 0);
    // An accession number that is not in the outbox gives a record of zeros, so the checks on its
    // state or recipients fail without a crash.
    const auto stored = [](int32_t accession) {
        for (const Stored& record : OutboxRecords())
            if (record.accession == accession)
                return record;
        return Stored{};
    };
    const auto mailsTo = [](const std::string& recipient) {
        std::vector<std::string> contents;
        for (const auto& taken : TestPeers::CapturedMails(TestPeer::Smtp))
            for (const std::string& to : taken.rcptTo)
                if (to == recipient)
                    contents.push_back(taken.content);
        return contents;
    };
    // Each call waits for one further pass, so what it changed in the outbox can be read once it
    // returns true.
    const auto runPass = [] {
        const unsigned before = GetSendPassCount();
        ResumeSending();
        return WaitForSendPasses(before + 1, kPassDeadlineMs);
    };

    ASSERT_TRUE(StartSendThread());
    ASSERT_TRUE(runPass());
    // Both recipients had one failed attempt, so each status is 1. The second address follows the
    // first status with nothing between them.
    EXPECT_EQ(stored(retried).recipients, first + ",1" + second + ",1");
    EXPECT_TRUE(mailsTo(first).empty());

    useServer(TestPeer::Smtp);
    ASSERT_TRUE(runPass());
    // Read again after the second pass: the state has changed, and the submission time is needed
    // to work out the identifier.
    const Stored record = stored(retried);
    EXPECT_EQ(record.state, kOutboxDone) << GetSendStatus().Snapshot().status;
    EXPECT_NE(record.submitted, 0);
    // CR LF on both sides makes the search match a complete header line and not a part of some
    // longer one.
    const std::string id = "\r\nMessage-ID: " + MailMessageId(retried, record.submitted, "tester@vantle.test") + "\r\n";
    for (const std::string& recipient : {first, second}) {
        SCOPED_TRACE(recipient);
        const std::vector<std::string> mails = mailsTo(recipient);
        ASSERT_EQ(mails.size(), 1u);
        // The + 2 keeps the CR LF of the last header line, so the identifier is found even if it
        // is the last field before the empty line.
        const std::string head = mails[0].substr(0, mails[0].find("\r\n\r\n") + 2);
        EXPECT_NE(head.find(id), std::string::npos) << head;
    }
    const std::vector<std::string> nextMails = mailsTo(third);
    ASSERT_EQ(nextMails.size(), 1u);
    EXPECT_NE(nextMails[0].find("\r\nMessage-ID: <"), std::string::npos) << nextMails[0];
    // The record queued beside the first one has an identifier, but not the same one.
    EXPECT_EQ(nextMails[0].find(id), std::string::npos) << nextMails[0];
    DeleteEmailAccount(kRetryAccount);
}

}  // namespace
