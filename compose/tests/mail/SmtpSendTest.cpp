// E-mail delivery against real SMTP servers (aiosmtpd, stunnel twins) and, for
// faults no server makes, a scripted peer: the bytes a server takes, the
// choice of logon, encryption before any logon, refusals and retries, and
// that no password reaches a log, the status or the send log; the one
// Message-ID every mail of a record carries.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "VantleVersion.h"
#include "compose/EncodeMessageBody.h"
#include "compose/MailIds.h"
#include "compose/Outbox.h"
#include "compose/OutgoingMessage.h"
#include "compose/Sending.h"
#include "compose/Smtp.h"
#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "core/i4id.h"
#include "core/tests/TempFolderFixture.h"
#include "transfer/SessionPool.h"
#include "transfer/tests/FaultPeer.h"
#include "transfer/tests/TestPeers.h"

namespace {

// Sat, 14 Mar 2026 09:26:53 UTC.
double FixedClock() { return DateToSeconds(2026, 3, 14) + 9 * 3600 + 26 * 60 + 53; }
// Two hours later: a later attempt.
double LaterClock() { return FixedClock() + 2 * 3600; }

// Written by RecordPause in place of a real wait, so that tests can count the pauses and read
// their length without spending the time.
std::atomic<int> g_pauses{0};
std::atomic<int> g_pauseMs{0};
std::string g_pauseStatus;  // the status text while the last pause ran

std::string StatusText() { return GetSendStatus().Snapshot().status; }

// Stands in for the sender's pause and returns at once. It notes the status because the
// explanation is visible only during the pause; the server's own line may replace it right after.
void RecordPause(int milliseconds)
{
    g_pauses.fetch_add(1);
    g_pauseMs.store(milliseconds);
    g_pauseStatus = StatusText();
}

// The fixed buffer has room for about 380 input bytes, far more than the short logons and
// passwords encoded here.
std::string Base64(const std::string& bytes)
{
    char out[512];
    Base64Encode(bytes.data(), bytes.size(), out, sizeof out);
    return out;
}

// Shared by the tests of this process and raised before use, so the first record gets 5001. No two
// records then share a body file or a Message-ID.
int g_accession = 5000;

// Sets up a data folder, a fixed clock, an event log kept in memory and a recorded pause, and
// offers helpers that build an account, a record with its body file, and a lookup of what a server
// took. The tests call the delivery functions directly, with no worker thread and no stored
// outbox.
class SmtpSendTest : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be asked
        // for here before the folder is used.
        if (HasFatalFailure())
            return;
        UseDataFolder("data");
        std::filesystem::create_directories(Path("data/Projects"));
        g_i4id.Set(1, 100);
        cfg.ioTimeoutSeconds = 20;
        // One attempt only, so that a server which refuses or drops the connection shows as a
        // failure at once.
        cfg.serverConnectTries = 1;
        cfg.logServerIo = 0;
        cfg.identificationHeader = 0;
        // 2 makes MIME parts and 1 makes UU data, as the expected headers below show. Tests that
        // need UU set it themselves.
        cfg.emailAttachmentEncoding = 2;
        // Makes the Date line predictable down to the second, so whole mails can be compared as
        // text.
        SetUtcClockSource(&FixedClock);
        m_log = std::make_unique<evlclass>(4000);
        // The global holds a plain pointer while m_log owns the log; TearDown therefore clears the
        // global before it frees the object.
        g_EventLog.store(m_log.get());
        SetEventLoggingEnabled(true);
        // The earlier pause function is kept so that TearDown can put it back.
        m_oldPause = SetSmtpPause(&RecordPause);
        g_pauses.store(0);
        g_pauseStatus.clear();
        TestPeers::UseTestCa();
    }
    // Undoes SetUp from the outside in: the sessions are freed while the event log still exists,
    // then the global pointer is cleared, and only then is the log destroyed.
    void TearDown() override
    {
        SetSmtpPause(m_oldPause);
        CloseEventFile();
        SetEventFileSwitch(false);
        FreeAllSessions();
        g_EventLog.store(nullptr);
        m_log.reset();
        cfg.logServerIo = 0;
        SetUtcClockSource(nullptr);
        TempFolderFixture::TearDown();
    }

    // Builds a complete account for a server on this machine. The logon name and password are
    // filled in even when logon is false, so a test without a logon also shows that the flag
    // decides and not the presence of a name.
    static EmailAccount Account(uint16_t port, bool logon = true, bool ssl = false)
    {
        EmailAccount account;
        CopyString(account.name, "Test account", sizeof account.name);
        CopyString(account.senderName, "Vantle Tester", sizeof account.senderName);
        CopyString(account.address, "tester@vantle.test", sizeof account.address);
        CopyString(account.smtpServer, "localhost", sizeof account.smtpServer);
        account.smtpPort = port;
        account.smtpLogonNeeded = logon ? 1 : 0;
        CopyString(account.smtpLogon, TestPeers::kMailUser, sizeof account.smtpLogon);
        CopyString(account.smtpPassword, TestPeers::kMailPassword, sizeof account.smtpPassword);
        account.smtpSsl = ssl ? 1 : 0;
        return account;
    }
    // A record with its own body file holding body.
    std::unique_ptr<DeliveryRecord> Record(const EmailAccount& account, const std::string& body,
                                           const char* subject = "Test mail")
    {
        auto record = std::make_unique<DeliveryRecord>();
        // Set first, because the path of the body file is worked out from it. The sender finds the
        // file the same way, since the record holds no path.
        record->accession = ++g_accession;
        // Ten minutes and an eighth of a second before the fixed clock, 09:16:52.875. The
        // identifier comes from this time and the Date line from the clock, so mixing them up
        // would show. An eighth is exact in binary, so no rounding gets in.
        record->submitted = FixedClock() - 600.125;
        record->subject = subject;
        record->account = account;
        const std::string path = OutboxBodyPath(record->accession);
        EXPECT_FALSE(path.empty());
        WriteText(path, body);
        return record;
    }
    // A recipient no other test uses.
    static std::string Recipient(const std::string& name)
    {
        // A running number keeps the addresses of different tests apart: the servers keep the
        // mails of all tests, and a shared address would spoil the counts.
        static int serial = 0;
        return name + "-" + std::to_string(++serial) + "@example.org";
    }
    // The one mail a server took for recipient; an empty one when none.
    static TestPeers::CapturedMail MailTo(TestPeer peer, const std::string& recipient, int* count = nullptr)
    {
        // With several matches the last one is returned, and count tells how many there were. A
        // caller that expects no mail has to look at count, as an empty mail is returned then.
        TestPeers::CapturedMail found;
        int n = 0;
        for (const auto& mail : TestPeers::CapturedMails(peer))
            for (const std::string& to : mail.rcptTo)
                if (to == recipient) {
                    found = mail;
                    ++n;
                }
        if (count != nullptr)
            *count = n;
        return found;
    }
    // Every text of the event log's ring.
    std::string Events() const
    {
        std::string all;
        for (int i = m_log->GetSize() - 1; i >= 0; --i) {
            char text[kEventRingTextSize];
            bool error = false;
            m_log->GetEvent(i, text, sizeof text, &error);
            // Slots that hold no text yet are passed over, so the result has one line for each
            // event that was logged.
            if (text[0] != '\0')
                all += std::string(text) + "\n";
        }
        return all;
    }

    std::unique_ptr<evlclass> m_log;
    SmtpPause m_oldPause = nullptr;
};

// The Message-ID line the mail of record carries.
std::string MessageIdLine(const DeliveryRecord& record)
{
    // Worked out from the same three values the sender has, so the expected mail matches without a
    // fixed identifier in the test.
    return "Message-ID: " + MailMessageId(record.accession, record.submitted, record.account.address) + "\r\n";
}

// The values of every field called name (any letter case) in the header of
// a mail.
std::vector<std::string> FieldValues(const std::string& mail, const std::string& name)
{
    std::vector<std::string> values;
    // Cuts after the CR LF of the last field, so each header line ends in CR LF and the loop below
    // needs no special case for the last one.
    const std::string head = mail.substr(0, mail.find("\r\n\r\n") + 2);
    // Steps from line start to line start. For "A: 1\r\nB: 2\r\n" the position goes 0, 6, 12, and
    // 12 is the size, which ends the loop.
    for (size_t at = 0; at < head.size(); at = head.find("\r\n", at) + 2) {
        const std::string line = head.substr(at, head.find("\r\n", at) - at);
        // The colon has to stand directly after the name, so "Date" does not match "Date-Sent".
        // The value is taken from two characters past the name, which expects a blank after the
        // colon.
        if (line.size() > name.size() && line[name.size()] == ':' &&
            strncasecmp(line.c_str(), name.c_str(), name.size()) == 0)
            values.push_back(line.substr(name.size() + 2));
    }
    return values;
}

// Built from the version macros, so a new version number does not break the comparisons.
std::string XMailer()
{
    return "X-Mailer: Vantle " + std::to_string(VANTLE_VERSION_MAJOR) + "." + std::to_string(VANTLE_VERSION_MINOR) +
           "." + std::to_string(VANTLE_VERSION_REVISION) + "\r\n";
}

TEST_F(SmtpSendTest, TheServerGetsTheExpectedBytes)
{
    REQUIRE_TEST_PEER(TestPeer::Smtp);
    // Lengths on both sides of two limits: 510 and 511 with CR LF make 512 and 513 bytes, and 998
    // is the longest text line the mail format permits. Different letters show which line a stray
    // byte came from.
    const std::string x510(510, 'a'), x511(511, 'b'), x998(998, 'c'), x999(999, 'd'), x2000(2000, 'e');
    const std::string body = "First line\r\n.starts with a dot\r\n.\r\n" + x510 + "\r\n" + x511 + "\r\n" + x998 +
                             "\r\n" + x999 + "\r\n" + x2000 + "\r\nlast\r\n";
    // A line break in the subject would start a header field of its own. The expected mail shows
    // each of the two characters turned into a blank, so "Bcc:" stays part of the subject.
    auto record = Record(Account(TestPeers::Port(TestPeer::Smtp)), body, "Hello\r\nBcc: evil@example.org");
    // The middle line has no colon and is dropped with an entry in the event log, while the lines
    // on both sides of it are kept.
    record->customHeaders = "X-Vantle-Test: one\r\nnot a header line\r\nX-Second: two\r\n";
    // An attachment together with MIME encoding is what brings in the multipart lines of the
    // header; the body is taken as it stands.
    record->attachments = 1;
    const std::string to = Recipient("bytes");

    ASSERT_EQ(SendEmailMessage(*record, to.c_str()), 1) << StatusText();
    EXPECT_EQ(StatusText(), "Successfully sent mail message");
    EXPECT_FALSE(GetSendStatus().IsBusy());  // nothing is left to stop

    const TestPeers::CapturedMail mail = MailTo(TestPeer::Smtp, to);
    EXPECT_EQ(mail.mailFrom, "tester@vantle.test");
    EXPECT_EQ(mail.login, TestPeers::kMailUser);
    // This server offers three methods; the one that sends only a digest of the password is
    // preferred when the link is not encrypted.
    EXPECT_EQ(mail.mechanism, "CRAM-MD5");  // a plain link: the password does not travel
    EXPECT_EQ(mail.tls, "no");
    EXPECT_EQ(mail.helo, "vantle.test");
    // The whole mail in order, header fields included. Lines up to 998 characters pass unchanged,
    // 999 becomes 998 + 1, and 2000 becomes 998 + 998 + 4. The dots appear once, as the server has
    // removed the doubled ones.
    const std::string expected = "From: \"Vantle Tester\" <tester@vantle.test>\r\n"
                                 "To: <" +
                                 to +
                                 ">\r\n"
                                 "Subject: Hello  Bcc: evil@example.org\r\n"
                                 "Date: Sat, 14 Mar 2026 09:26:53 GMT\r\n" +
                                 MessageIdLine(*record) +
                                 "X-Vantle-Test: one\r\n"
                                 "X-Second: two\r\n"
                                 "Mime-Version: 1.0\r\n"
                                 "Content-type: multipart/mixed; boundary=\"----------------Vantle042856\"\r\n" +
                                 XMailer() +
                                 "\r\n"
                                 "First line\r\n.starts with a dot\r\n.\r\n" +
                                 x510 + "\r\n" + x511 + "\r\n" + x998 + "\r\n" + x999.substr(0, 998) + "\r\nd\r\n" +
                                 x2000.substr(0, 998) + "\r\n" + x2000.substr(998, 998) + "\r\n" + x2000.substr(1996) +
                                 "\r\nlast\r\n";
    EXPECT_EQ(mail.content, expected);
    EXPECT_NE(Events().find("Custom header line dropped: not a header line"), std::string::npos) << Events();
}

TEST_F(SmtpSendTest, ReplyToAndNoSenderName)
{
    REQUIRE_TEST_PEER(TestPeer::SmtpNoAuth);
    EmailAccount account = Account(TestPeers::Port(TestPeer::SmtpNoAuth), false);
    // With no name the From line is the bare address in angle brackets, without empty quotes.
    account.senderName[0] = '\0';
    CopyString(account.replyTo, "answers@vantle.test", sizeof account.replyTo);
    auto record = Record(account, "Body\r\n");
    // Attachments as UU data are part of the plain text, so the count of 2 adds no MIME lines, and
    // a body in plain ASCII needs no type lines either.
    cfg.emailAttachmentEncoding = 1;
    record->attachments = 2;  // UU attachments: no MIME lines
    const std::string to = Recipient("replyto");
    ASSERT_EQ(SendEmailMessage(*record, to.c_str()), 1) << StatusText();
    const TestPeers::CapturedMail mail = MailTo(TestPeer::SmtpNoAuth, to);
    EXPECT_EQ(mail.content, "From: <tester@vantle.test>\r\nReply-to: answers@vantle.test\r\nTo: <" + to +
                                ">\r\nSubject: Test mail\r\nDate: Sat, 14 Mar 2026 09:26:53 GMT\r\n" +
                                MessageIdLine(*record) + XMailer() + "\r\nBody\r\n");
}

// A mail whose sender name, reply address, subject and text hold UTF-8: the
// values as encoded words, the text said to be UTF-8 and 8bit where it has
// no MIME part of its own (encoded files and their names are not text), as
// the server took it.
TEST_F(SmtpSendTest, TextTypeAndEncodedWords)
{
    REQUIRE_TEST_PEER(TestPeer::Smtp);
    EmailAccount account = Account(TestPeers::Port(TestPeer::Smtp));
    CopyString(account.senderName, "Zo\xC3\xAB \xC3\x9Cnal", sizeof account.senderName);
    // The comma inside the quoted name would separate two addresses if it stood bare. In the
    // expected line the encoded word replaces the whole quoted name, and the address stays
    // readable.
    CopyString(account.replyTo, "\"Zo\xC3\xAB, Team\" <answers@vantle.test>", sizeof account.replyTo);
    // The literal is split before the "e" because a hex escape takes as many hex digits as follow;
    // "\x9Fe" would be read as one number too large for a char. The subject further down is split
    // for the same reason.
    const std::string text = "Gr\xC3\xBC\xC3\x9F"
                             "e\r\n";
    // Holds a UTF-8 file name but no UTF-8 text. It is joined to both kinds of text below, to show
    // that the name alone does not count.
    const std::string uu = "\r\n\r\nbegin 644 \xC3\xA9.txt\r\n#86)C\r\n`\r\nend\r\n";
    struct Case
    {
        const char* name;
        int encoding;
        int attachments;
        std::string body;
        // The lines expected between Message-ID and X-Mailer, the one place where the headers of
        // these cases differ.
        std::string typeLines;
    };
    // UTF-8 in the text brings type lines into the mail's header, with or without UU data after
    // it. An ASCII text whose only UTF-8 is the file name gets none, and with MIME parts the
    // header describes the multipart while the text part states its own type.
    const Case cases[] = {
        {"UTF-8 text alone", 2, 0, text, kUtf8TextHeaderLines},
        {"UTF-8 text before UU data", 1, 1, text + uu, kUtf8TextHeaderLines},
        {"plain text, a UTF-8 file name", 1, 1, "Hi\r\n" + uu, ""},
        {"MIME parts: the text part says it itself", 2, 1,
         std::string(kMimeDelimiter) +
             "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: "
             "8bit\r\n\r\n" +
             text + kMimeClosingDelimiter + "\r\n",
         "Mime-Version: 1.0\r\nContent-type: multipart/mixed; boundary=\"----------------Vantle042856\"\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sender reads the global setting, so it is set for each case before the mail is sent.
        cfg.emailAttachmentEncoding = c.encoding;
        auto record = Record(account, c.body,
                             "Re: Gr\xC3\xBC\xC3\x9F"
                             "e aus K\xC3\xB6ln");
        record->attachments = c.attachments;
        const std::string to = Recipient("utf8");
        ASSERT_EQ(SendEmailMessage(*record, to.c_str()), 1) << StatusText();
        // "Re: " stays readable in the subject; the encoded word starts at the first word that
        // needs it and also covers the blanks and the ASCII word between.
        EXPECT_EQ(MailTo(TestPeer::Smtp, to).content, "From: =?UTF-8?B?Wm/DqyDDnG5hbA==?= <tester@vantle.test>\r\n"
                                                      "Reply-to: =?UTF-8?B?Wm/DqywgVGVhbQ==?= <answers@vantle.test>\r\n"
                                                      "To: <" +
                                                          to +
                                                          ">\r\n"
                                                          "Subject: Re: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=\r\n"
                                                          "Date: Sat, 14 Mar 2026 09:26:53 GMT\r\n" +
                                                          MessageIdLine(*record) + c.typeLines + XMailer() + "\r\n" +
                                                          c.body);
    }
}

// Every mail of one outbox record carries the record's one Message-ID: to
// each recipient, and at a later attempt (the record read anew, another
// Date); another record has its own; a Message-ID among the custom lines is
// the mail's only one.
TEST_F(SmtpSendTest, EveryMailOfARecordCarriesItsOneMessageId)
{
    REQUIRE_TEST_PEER(TestPeer::Smtp);
    const EmailAccount account = Account(TestPeers::Port(TestPeer::Smtp));
    auto record = Record(account, "One record\r\n");
    const std::string first = Recipient("msgid");
    const std::string second = Recipient("msgid");
    ASSERT_EQ(SendEmailMessage(*record, first.c_str()), 1) << StatusText();
    ASSERT_EQ(SendEmailMessage(*record, second.c_str()), 1) << StatusText();
    // From here on the Date line moves by two hours, while the identifier must not move with it.
    SetUtcClockSource(&LaterClock);
    // A second object with the same accession number and submission time, as a record read back
    // later would be. It also finds the same body file, because that is named by the accession
    // number.
    DeliveryRecord again;
    again.accession = record->accession;
    again.submitted = record->submitted;
    again.subject = record->subject;
    again.account = account;
    ASSERT_EQ(SendEmailMessage(again, first.c_str()), 1) << StatusText();

    const std::string id = MailMessageId(record->accession, record->submitted, account.address);
    std::vector<TestPeers::CapturedMail> mails;
    for (const auto& mail : TestPeers::CapturedMails(TestPeer::Smtp))
        for (const std::string& to : mail.rcptTo)
            if (to == first || to == second)
                mails.push_back(mail);
    // Two mails to the first address, one from each attempt, and one to the second.
    ASSERT_EQ(mails.size(), 3u);
    std::vector<std::string> dates;
    for (const auto& mail : mails) {
        // Compares with a list of one value, so a wrong identifier and a repeated field both fail.
        EXPECT_EQ(FieldValues(mail.content, "Message-ID"), std::vector<std::string>{id}) << mail.content;
        dates.push_back(FieldValues(mail.content, "Date").at(0));
    }
    // 09:26:53 plus two hours. It proves that the later attempt really ran with the later clock,
    // without which the equal identifiers would say little.
    EXPECT_NE(std::find(dates.begin(), dates.end(), "Sat, 14 Mar 2026 11:26:53 GMT"), dates.end());

    auto other = Record(account, "Another record\r\n");
    const std::string third = Recipient("msgid");
    ASSERT_EQ(SendEmailMessage(*other, third.c_str()), 1) << StatusText();
    const std::vector<std::string> otherIds = FieldValues(MailTo(TestPeer::Smtp, third).content, "Message-ID");
    ASSERT_EQ(otherIds.size(), 1u);
    EXPECT_NE(otherIds[0], id);

    auto own = Record(account, "Own identifier\r\n");
    // Written in small letters on purpose: the sender has to know the field in any letter case, or
    // the mail would carry both this one and its own.
    own->customHeaders = "X-Before: 1\r\nmessage-id: <own.1@vantle.test>\r\n";
    const std::string fourth = Recipient("msgid");
    ASSERT_EQ(SendEmailMessage(*own, fourth.c_str()), 1) << StatusText();
    EXPECT_EQ(FieldValues(MailTo(TestPeer::Smtp, fourth).content, "Message-ID"),
              std::vector<std::string>{"<own.1@vantle.test>"});
}

// Each row names a server and an account setting, and what the server should have seen. The
// server's own capture is the evidence, so the test does not depend on what the client believes it
// negotiated.
TEST_F(SmtpSendTest, LogonChoice)
{
    struct Case
    {
        const char* name;
        TestPeer peer;
        bool logon;         // the account needs a logon
        bool ssl;           // implicit TLS
        bool sent;          // the server took the mail
        const char* login;  // the logon the server saw
        const char* mechanism;
        bool tls;
        const char* helo;
        // The default lets the rows that succeed leave it out; it is read only when sent is false.
        const char* error = "";  // the status after a failure
    };
    // The plain server with all three methods gets CRAM-MD5, while LOGIN goes before PLAIN where
    // only those two are offered. A server without an AUTH line gets the mail with no logon
    // although the account asks for one, but a server that offers only unknown methods ends the
    // attempt.
    const Case cases[] = {
        {"all three on a plain link", TestPeer::Smtp, true, false, true, "vantle", "CRAM-MD5", false, "vantle.test"},
        {"LOGIN and PLAIN offered", TestPeer::SmtpLoginPlain, true, false, true, "vantle", "LOGIN", false,
         "vantle.test"},
        {"no AUTH line: no logon", TestPeer::SmtpNoAuth, true, false, true, "", "", false, "vantle.test"},
        {"no method we know", TestPeer::SmtpUnknownAuth, true, false, false, "", "", false, "",
         "SMTP server cannot do our type of logon authentication"},
        {"STARTTLS then LOGIN", TestPeer::SmtpStartTls, true, false, true, "vantle", "LOGIN", true, "vantle.test"},
        {"implicit TLS then LOGIN", TestPeer::SmtpTls, true, true, true, "vantle", "LOGIN", true, "vantle.test"},
        {"no logon needed: HELO with the address's domain", TestPeer::SmtpNoAuth, false, false, true, "", "", false,
         "vantle.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        REQUIRE_TEST_PEER(c.peer);
        auto record = Record(Account(TestPeers::Port(c.peer), c.logon, c.ssl), "Logon test\r\n");
        const std::string to = Recipient("logon");
        EXPECT_EQ(SendEmailMessage(*record, to.c_str()), c.sent ? 1 : 0) << StatusText();
        int count = 0;
        const TestPeers::CapturedMail mail = MailTo(c.peer, to, &count);
        EXPECT_EQ(count, c.sent ? 1 : 0);
        // There is no captured mail to look at in this case, so the status is checked and the rest
        // of the loop is skipped.
        if (!c.sent) {
            EXPECT_EQ(StatusText(), c.error);
            continue;
        }
        EXPECT_EQ(mail.login, c.login);
        EXPECT_EQ(mail.mechanism, c.mechanism);
        EXPECT_EQ(mail.tls != "no", c.tls) << mail.tls;
        EXPECT_EQ(mail.helo, c.helo);
    }
    // HELO greets with the domain of the sender's address whatever the logon
    // holds: never a logon name, which is no host name.
    struct Greeting
    {
        const char* logon;
        const char* address;
        const char* helo;
    };
    // The logon names include an empty one, an address with another domain and one with a blank;
    // the greeting follows the sender's address each time. An address literal keeps its brackets.
    const Greeting greetings[] = {
        {"", "tester@vantle.test", "vantle.test"},
        {"ann.walker@vantle.test", "tester@mail.vantle.test", "mail.vantle.test"},
        {"Ann Walker", "tester@vantle.test", "vantle.test"},
        {"vantle", "tester@[127.0.0.1]", "[127.0.0.1]"},
    };
    REQUIRE_TEST_PEER(TestPeer::SmtpNoAuth);
    for (const Greeting& g : greetings) {
        SCOPED_TRACE(g.logon);
        EmailAccount account = Account(TestPeers::Port(TestPeer::SmtpNoAuth), false);
        CopyString(account.smtpLogon, g.logon, sizeof account.smtpLogon);
        CopyString(account.address, g.address, sizeof account.address);
        auto record = Record(account, "x\r\n");
        const std::string to = Recipient("greeting");
        ASSERT_EQ(SendEmailMessage(*record, to.c_str()), 1) << StatusText();
        EXPECT_EQ(MailTo(TestPeer::SmtpNoAuth, to).helo, g.helo);
    }
}

TEST_F(SmtpSendTest, ALogonInTheClearIsWarnedOncePerAccount)
{
    REQUIRE_TEST_PEER(TestPeer::SmtpLoginPlain);
    EmailAccount account = Account(TestPeers::Port(TestPeer::SmtpLoginPlain));
    // A name no other test here uses: the warning is given once per account, so an account already
    // warned about could not show it.
    CopyString(account.name, "Clear logon account", sizeof account.name);
    for (int i = 0; i < 2; ++i) {
        auto record = Record(account, "x\r\n");
        ASSERT_EQ(SendEmailMessage(*record, Recipient("clear").c_str()), 1) << StatusText();
    }
    const std::string events = Events();
    const std::string warning = "offers no encryption: the logon of e-mail account Clear logon account";
    // The first search proves that the warning came, and the second, starting one character later,
    // that two mails did not bring two.
    const size_t first = events.find(warning);
    EXPECT_NE(first, std::string::npos) << events;
    EXPECT_EQ(events.find(warning, first + 1), std::string::npos) << events;
}

// Runs a valid certificate and three bad ones (wrong name, expired, self-signed) through STARTTLS
// and again through implicit TLS. With a bad one the mail must fail, and no form of the password
// may turn up in what the servers received.
TEST_F(SmtpSendTest, OnlyAValidCertificateGetsALogon)
{
    struct Case
    {
        TestPeer peer;
        bool implicit;
        bool valid;
    };
    const Case cases[] = {
        {TestPeer::SmtpStartTls, false, true},
        {TestPeer::SmtpStartTlsWrongName, false, false},
        {TestPeer::SmtpStartTlsExpired, false, false},
        {TestPeer::SmtpStartTlsSelfSigned, false, false},
        {TestPeer::SmtpTls, true, true},
        {TestPeer::SmtpTlsWrongName, true, false},
        {TestPeer::SmtpTlsExpired, true, false},
        {TestPeer::SmtpTlsSelfSigned, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(TestPeerName(c.peer));
        REQUIRE_TEST_PEER(c.peer);
        auto record = Record(Account(TestPeers::Port(c.peer), true, c.implicit), "TLS test\r\n");
        const std::string to = Recipient("tls");
        const int sent = SendEmailMessage(*record, to.c_str());
        int count = 0;
        const TestPeers::CapturedMail mail = MailTo(c.peer, to, &count);
        if (c.valid) {
            EXPECT_EQ(sent, 1) << StatusText();
            EXPECT_EQ(mail.login, TestPeers::kMailUser);
            // rfind with position 0 tests for a prefix only, so any TLS 1.x version is accepted.
            EXPECT_EQ(mail.tls.rfind("TLSv1.", 0), 0u) << mail.tls;
            continue;
        }
        EXPECT_EQ(sent, 0);
        EXPECT_EQ(count, 0);
        // The TLS layer's reason, not a logon or server text.
        const std::string status = StatusText();
        // The wording depends on the kind of certificate error, so any of these four texts will
        // do; a refused logon would contain none of them.
        EXPECT_TRUE(status.find("SSL") != std::string::npos || status.find("certificate") != std::string::npos ||
                    status.find("not accepted") != std::string::npos || status.find("expired") != std::string::npos)
            << status;
    }
    // No logon byte reached a server whose certificate was refused, and on
    // the plain servers behind the stunnel twins no password travelled.
    for (TestPeer peer : {TestPeer::SmtpStartTlsWrongName, TestPeer::SmtpStartTlsExpired,
                          TestPeer::SmtpStartTlsSelfSigned, TestPeer::Smtp}) {
        // A server that is not running has received nothing and leaves no record to search.
        if (!TestPeers::IsRunning(peer))
            continue;
        const std::string received = TestPeers::SmtpReceived(peer);
        EXPECT_EQ(received.find(TestPeers::kMailPassword), std::string::npos) << TestPeerName(peer);
        EXPECT_EQ(received.find(Base64(TestPeers::kMailPassword)), std::string::npos) << TestPeerName(peer);
        // The form PLAIN uses: a zero byte, the name, a zero byte, the password, encoded as one.
        // The length argument is needed, as a string made from "\0" alone would be empty.
        EXPECT_EQ(received.find(Base64(std::string("\0", 1) + TestPeers::kMailUser + std::string("\0", 1) +
                                       TestPeers::kMailPassword)),
                  std::string::npos)
            << TestPeerName(peer);
        if (peer != TestPeer::Smtp) {
            // The marker for a finished handshake must not appear for the servers with bad
            // certificates. The plain server is left out of this check since it also serves valid
            // links.
            EXPECT_EQ(received.find("=== TLS"), std::string::npos) << TestPeerName(peer);
        }
    }
}

// A scripted SMTP server: a greeting, then for each command line the reply of
// the first rule whose prefix it starts with ("250 OK" when none does); DATA
// takes the text up to its end mark.
FaultPeer::Handler ScriptedSmtp(std::vector<std::pair<std::string, std::string>> rules)
{
    // The rules are captured by value because the handler runs after this function has returned.
    // Order matters: the first matching prefix wins, so a rule for "MAIL" answers "MAIL
    // FROM:<...>".
    return [rules](FaultConnection& connection) {
        connection.Send("220 fault.test ready\r\n");
        const auto replyTo = [&rules](const std::string& line) {
            for (const auto& [prefix, answer] : rules)
                if (line.rfind(prefix, 0) == 0)
                    return answer;
            return std::string(line == "DATA" ? "354 Go ahead\r\n" : "250 OK\r\n");
        };
        std::string line;
        while (connection.ReadLine(&line)) {
            const std::string reply = replyTo(line);
            // QUIT is answered before the connection ends, so the client still gets its reply.
            if (!connection.Send(reply) || line == "QUIT")
                return;
            // Only a 354 opens the text. If a rule refuses DATA, the next line read is a command
            // again.
            if (reply.rfind("354", 0) != 0)
                continue;
            while (connection.ReadLine(&line) && line != ".") {
            }
            // The end mark goes through the rules as well, which lets a rule for "." refuse a mail
            // after its text. A line other than "." here means that the connection ended inside
            // the text.
            if (line != "." || !connection.Send(replyTo(line)))
                return;
        }
    };
}

// A scripted SMTP server that gives its replies in order, one per line it
// reads after the greeting; after a 354 it takes the text up to its end mark.
FaultPeer::Handler SequenceSmtp(std::vector<std::string> replies)
{
    // Unlike the rule-based server it does not look at the commands, so a test can give any reply
    // at any step and then check what the client sent.
    return [replies](FaultConnection& connection) {
        connection.Send("220 fault.test ready\r\n");
        std::string line;
        bool inData = false;  // the end mark of the text takes the next reply
        for (const std::string& reply : replies) {
            // After a 354 the lines of the text use up no replies; only the end mark does. With
            // "354 go", "250 stored" the first answers DATA and the second the finished text.
            if (inData) {
                while (connection.ReadLine(&line) && line != ".") {
                }
                if (line != ".")
                    return;
            } else if (!connection.ReadLine(&line)) {
                return;
            }
            // Only the final CR LF is added here; a reply of several lines carries its inner line
            // breaks itself.
            if (!connection.Send(reply + "\r\n"))
                return;
            inData = reply.rfind("354", 0) == 0;
        }
        // With the replies used up, the connection stays open and silent, so that the client's
        // last bytes are still recorded and it does not see a closed link in place of the result.
        connection.Silence(10000);
    };
}

TEST_F(SmtpSendTest, LogonDialogues)
{
    // Answers to MAIL FROM, RCPT TO, DATA and the end of the text. There is none for QUIT, and the
    // mail still has to count as sent once the text was accepted.
    const std::vector<std::string> mail = {"250 sender", "250 recipient", "354 go", "250 stored"};
    struct Case
    {
        const char* name;
        const char* logon;
        const char* password;
        // The first entry answers EHLO and sets the methods on offer; the others answer the logon
        // line by line.
        std::vector<std::string> replies;  // after the greeting, up to the logon's result
        bool sent;
        const char* wire;    // what the client sent after EHLO, up to its logon's end
        const char* status;  // after a failure
    };
    // LOGIN sends three lines (command, name, password) and each of the last two waits for a
    // prompt it knows. With the unknown prompt the exchange stops after the command, so neither
    // name nor password leaves. PLAIN sends its single answer only after a 334. The status shows a
    // prompt in decoded form, or the whole line when it was no prompt.
    const Case cases[] = {
        {"LOGIN with colon prompts",
         "vantle",
         "mail-secret-5",
         {"250-fault.test\r\n250 AUTH LOGIN", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 2.7.0 ok"},
         true,
         "AUTH LOGIN\r\ndmFudGxl\r\nbWFpbC1zZWNyZXQtNQ==\r\n",
         ""},
        {"LOGIN with a prompt of its own",
         "vantle",
         "mail-secret-5",
         {"250-fault.test\r\n250 AUTH LOGIN", "334 Q29kZTo="},
         false,
         "AUTH LOGIN\r\n",
         "Unexpected logon prompt from server: \"Code:\""},
        {"LOGIN refused",
         "vantle",
         "mail-secret-5",
         {"250-fault.test\r\n250 AUTH LOGIN", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "535 5.7.8 Bad credentials"},
         false,
         "AUTH LOGIN\r\ndmFudGxl\r\nbWFpbC1zZWNyZXQtNQ==\r\n",
         "535 5.7.8 Bad credentials"},
        {"PLAIN",
         "vantle",
         "mail-secret-5",
         {"250-fault.test\r\n250 AUTH PLAIN", "334 ", "235 2.7.0 ok"},
         true,
         "AUTH PLAIN\r\nAHZhbnRsZQBtYWlsLXNlY3JldC01\r\n",
         ""},
        {"PLAIN without its go-ahead",
         "vantle",
         "mail-secret-5",
         {"250-fault.test\r\n250 AUTH PLAIN", "504 5.5.4 Not now"},
         false,
         "AUTH PLAIN\r\n",
         "Unexpected logon prompt from server: \"504 5.5.4 Not now\""},
        // A refused upgrade ends the connection: no logon in the clear.
        {"STARTTLS refused",
         "vantle",
         "mail-secret-5",
         {"250-fault.test\r\n250-STARTTLS\r\n250 AUTH LOGIN PLAIN", "454 4.7.0 TLS not available"},
         false,
         "STARTTLS\r\n",
         "454 4.7.0 TLS not available"},
        // The worked example of RFC 2195, the logon with trailing blanks.
        {"CRAM-MD5",
         "tim  ",
         "tanstaaftanstaaf",
         {"250-fault.test\r\n250 AUTH CRAM-MD5 LOGIN", "334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+",
          "235 2.7.0 ok"},
         true,
         "AUTH CRAM-MD5\r\ndGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> replies = c.replies;
        // Only a successful logon leads on to the mail, so the cases that fail end their script
        // with the logon.
        if (c.sent)
            replies.insert(replies.end(), mail.begin(), mail.end());
        FaultPeer peer(SequenceSmtp(replies));
        EmailAccount account = Account(peer.Port());
        CopyString(account.smtpLogon, c.logon, sizeof account.smtpLogon);
        CopyString(account.smtpPassword, c.password, sizeof account.smtpPassword);
        auto record = Record(account, "Body\r\n");
        EXPECT_EQ(SendEmailMessage(*record, "someone@example.org"), c.sent ? 1 : 0) << StatusText();
        const std::string received = peer.Received();
        const std::string ehlo = "EHLO vantle.test\r\n";
        ASSERT_EQ(received.rfind(ehlo, 0), 0u) << received;
        const std::string afterEhlo = received.substr(ehlo.size());
        if (c.sent) {
            // The first mail command has to follow directly, so nothing extra was sent between the
            // logon and MAIL FROM.
            EXPECT_EQ(afterEhlo.rfind(std::string(c.wire) + "MAIL FROM:<tester@vantle.test>\r\n", 0), 0u) << received;
        } else {
            // The whole remainder is compared here and not just its start: after a failed logon
            // the client must send nothing more, not even a mail command.
            EXPECT_EQ(afterEhlo, c.wire);
            EXPECT_EQ(StatusText(), c.status);
        }
    }
}

// After a refusal the status first explains in plain words for the length of a pause, then shows
// what the server said. The recorded pause makes both moments visible to the test.
TEST_F(SmtpSendTest, RefusalsExplainThenShowTheServersLine)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> rules;
        // A null pointer means that no pause is expected, as with a refused HELO.
        const char* explanation;  // the status while the pause ran
        const char* finalStatus;
        const char* notSent;  // a command the client must not have sent
    };
    // A 505 or 451 to MAIL FROM is taken as a demand for a logon, and that explanation stays as
    // the final status. The other refusals of the mail end with the server's line. The last column
    // is the step that would come next, so its absence shows that the client stopped at the
    // refusal.
    const Case cases[] = {
        {"505 to MAIL FROM",
         {{"MAIL", "505 5.7.0 Authentication required\r\n"}},
         "SMTP server requires logon authentication.",
         "SMTP server requires logon authentication.",
         "RCPT"},
        {"451 to MAIL FROM",
         {{"MAIL", "451 4.7.1 Please log on\r\n"}},
         "SMTP server requires logon authentication.",
         "SMTP server requires logon authentication.",
         "RCPT"},
        {"550 to MAIL FROM",
         {{"MAIL", "550 5.7.1 Not from you\r\n"}},
         "Mail server cannot accept our message:",
         "550 5.7.1 Not from you",
         "RCPT"},
        {"refused recipient",
         {{"RCPT", "550 5.1.1 No such user\r\n"}},
         "Mail server won't take this message:",
         "550 5.1.1 No such user",
         "DATA"},
        {"DATA refused",
         {{"DATA", "554 5.3.0 No\r\n"}},
         "Mail server won't take this message:",
         "554 5.3.0 No",
         "Body"},
        {"text refused",
         {{".", "552 5.3.4 Too big\r\n"}},
         "Mail server can't store message:",
         "552 5.3.4 Too big",
         "QUIT"},
        {"HELO refused",
         {{"HELO", "502 5.5.1 No HELO here\r\n"}},
         nullptr,
         "Unexpected logon prompt from server: \"502 5.5.1 No HELO here\"",
         "MAIL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultPeer peer(ScriptedSmtp(c.rules));
        // Reset for each case, as the counter would otherwise add up over the loop and the old
        // text could pass for a new one.
        g_pauses.store(0);
        g_pauseStatus.clear();
        auto record = Record(Account(peer.Port(), false), "Body\r\n");
        EXPECT_EQ(SendEmailMessage(*record, "someone@example.org"), 0);
        EXPECT_EQ(StatusText(), c.finalStatus);
        if (c.explanation != nullptr) {
            EXPECT_EQ(g_pauses.load(), 1);
            // Three seconds are asked for, though the recorded pause returns without waiting.
            EXPECT_EQ(g_pauseMs.load(), 3000);
            EXPECT_EQ(g_pauseStatus, c.explanation);
        } else {
            EXPECT_EQ(g_pauses.load(), 0);
        }
        EXPECT_EQ(peer.Received().find(c.notSent), std::string::npos) << peer.Received();
    }
}

TEST_F(SmtpSendTest, InjectedBytesAfterTheStartTlsGoAheadFailClosed)
{
    // Plain text that arrives together with the go-ahead could be taken for part of the encrypted
    // dialogue. The scripted server sends such a line, and the client has to end the attempt
    // before any handshake.
    FaultPeer peer([](FaultConnection& connection) {
        connection.Send("220 fault.test ready\r\n");
        std::string line;
        if (!connection.ReadLine(&line) || line.rfind("EHLO", 0) != 0)
            return;
        connection.Send("250-fault.test\r\n250-STARTTLS\r\n250 AUTH LOGIN PLAIN\r\n");
        // Both lines go out in one call, so the second can already be waiting when the client has
        // read the go-ahead.
        if (connection.ReadLine(&line) && line == "STARTTLS")
            connection.Send("220 go ahead\r\n250 AUTH injected\r\n");
        connection.Silence(10000);
    });
    auto record = Record(Account(peer.Port()), "Body\r\n");
    EXPECT_EQ(SendEmailMessage(*record, "someone@example.org"), 0);
    EXPECT_NE(StatusText().find("before the TLS handshake"), std::string::npos) << StatusText();
    // An exact comparison: neither a TLS handshake nor a logon followed the two commands.
    EXPECT_EQ(peer.Received(), "EHLO vantle.test\r\nSTARTTLS\r\n");
}

TEST_F(SmtpSendTest, NothingTravelsForABadAddressOrAMissingBody)
{
    FaultPeer peer(ScriptedSmtp({}));
    auto record = Record(Account(peer.Port(), false), "Body\r\n");
    // In turn: an address that would add a second RCPT command, two addresses in one, one without
    // an at sign, and an empty one. The sender takes exactly one address for each call.
    const char* recipients[] = {"a@example.org>\r\nRCPT TO:<b@example.org", "a@example.org,b@example.org", "no-at-sign",
                                ""};
    for (const char* recipient : recipients) {
        EXPECT_EQ(SendEmailMessage(*record, recipient), 0) << recipient;
        EXPECT_EQ(StatusText(), "Invalid e-mail address");
    }
    EmailAccount badFrom = Account(peer.Port(), false);
    // The closing bracket and the text after it would add a parameter to the MAIL FROM command.
    CopyString(badFrom.address, "me@vantle.test> SIZE=1", sizeof badFrom.address);
    auto badRecord = Record(badFrom, "Body\r\n");
    EXPECT_EQ(SendEmailMessage(*badRecord, "someone@example.org"), 0);
    // The body file is gone: a failed attempt, never an empty mail.
    auto lost = Record(Account(peer.Port(), false), "Body\r\n");
    // Removed after Record has written it, so the record itself is complete and only its text
    // cannot be opened.
    std::filesystem::remove(OutboxBodyPath(lost->accession));
    EXPECT_EQ(SendEmailMessage(*lost, "someone@example.org"), 0);
    EXPECT_EQ(StatusText(), "Error opening message file");
    // Covers all six attempts above, four recipients, one sender and one body: the checks come
    // before the connection is made.
    EXPECT_EQ(peer.Connections(), 0);
}

TEST_F(SmtpSendTest, ARefusedRecipientIsRetriedUntilGivenUp)
{
    REQUIRE_TEST_PEER(TestPeer::Smtp);
    auto record = Record(Account(TestPeers::Port(TestPeer::Smtp)), "Retry test\r\n");
    const std::string good = Recipient("good");
    const std::string refused = Recipient("refuse");
    // The list as a record stores it, with status 0 for an address not tried yet. DeliverEmail
    // changes it in place, so each pass below continues from the result of the one before.
    std::string list = good + ",0" + refused + ",0";
    SendLog log;
    // The status of the refused address after each pass: the digit counts failed tries, and the
    // fourth failure turns it into F, which is final.
    const char* statuses[] = {"1", "2", "3", "F"};
    for (int pass = 0; pass < 4; ++pass) {
        SCOPED_TRACE(pass);
        const int done = DeliverEmail(*record, &list, &log);
        // The accepted address is marked S after the first pass and is passed over from then on.
        EXPECT_EQ(list, good + ",S" + refused + "," + statuses[pass]);
        // The result is 1 only when no address is left to try, which here is after the fourth
        // pass.
        EXPECT_EQ(done, pass == 3 ? 1 : 0);
    }
    int count = 0;
    MailTo(TestPeer::Smtp, good, &count);
    EXPECT_EQ(count, 1);  // sent once, never again
    // One for each refusal; the accepted recipient causes none.
    EXPECT_EQ(g_pauses.load(), 4);
    const std::string& text = log.Text();
    // Searches on from one character past each match, so the count is of all places where the text
    // occurs.
    auto occurrences = [&text](const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    // Four passes give four attempts and four failures for the refused address. The first three
    // each announce a retry and the last reports the limit, while the single success belongs to
    // the other address.
    EXPECT_EQ(occurrences("Attempt delivery to " + refused + "\r\n"), 4);
    EXPECT_EQ(occurrences(":Succeeded\r\n"), 1);
    EXPECT_EQ(occurrences(":Failed\r\n"), 4);
    EXPECT_EQ(occurrences(":Retry is scheduled\r\n"), 3);
    EXPECT_EQ(occurrences(":Maximum tries reached\r\n"), 1);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

// Turns on as much logging as there is, sends through several logon methods and through failures,
// then searches the event file, the events in memory, the collected statuses and the send log for
// the password in its plain and encoded forms.
TEST_F(SmtpSendTest, NoPasswordInLogsStatusOrSendLog)
{
    // Writes the dialogue with the server to the log, the place where a password would be most
    // likely to show. TearDown turns it off again.
    cfg.logServerIo = 1;
    const std::string eventFile = Path("data/Event.log");
    SetEventFileSwitch(true);
    ASSERT_TRUE(OpenEventFile(eventFile.c_str()));
    const TestPeer peers[] = {TestPeer::Smtp, TestPeer::SmtpLoginPlain, TestPeer::SmtpStartTls, TestPeer::SmtpTls,
                              TestPeer::SmtpStartTlsWrongName};
    std::string statuses;
    SendLog log;
    for (TestPeer peer : peers) {
        SCOPED_TRACE(TestPeerName(peer));
        REQUIRE_TEST_PEER(peer);
        auto record = Record(Account(TestPeers::Port(peer), true, peer == TestPeer::SmtpTls), "Secret test\r\n");
        std::string list = Recipient("secret") + ",0";
        // The result is not checked because the server with the wrong certificate name is meant to
        // fail; only the texts left behind matter here.
        DeliverEmail(*record, &list, &log);
        // Each delivery replaces the status, so it is collected before the next one starts.
        statuses += StatusText() + "\n";
    }
    // A wrong password: the server's refusal is shown, never our answer.
    REQUIRE_TEST_PEER(TestPeer::SmtpLoginPlain);
    EmailAccount wrong = Account(TestPeers::Port(TestPeer::SmtpLoginPlain));
    // A password of its own, so that a find tells which dialogue it came from.
    CopyString(wrong.smtpPassword, "wrong-secret-9", sizeof wrong.smtpPassword);
    auto record = Record(wrong, "x\r\n");
    EXPECT_EQ(SendEmailMessage(*record, Recipient("wrong").c_str()), 0);
    statuses += StatusText() + "\n";
    // Closed before it is read, so that the last entries are in the file too.
    CloseEventFile();

    const std::string file = ReadText(eventFile);
    // Without this the searches below would also pass on an empty log. It proves that logon
    // commands were written, and so that leaving out the answers was a choice made for those
    // lines.
    EXPECT_NE(file.find("AUTH LOGIN"), std::string::npos) << "the I/O log is on";
    // The password as typed, as LOGIN sends it, and as PLAIN sends it together with the name, then
    // the wrong password in the first two forms.
    const std::string secrets[] = {
        TestPeers::kMailPassword,
        Base64(TestPeers::kMailPassword),
        Base64(std::string("\0", 1) + TestPeers::kMailUser + std::string("\0", 1) + TestPeers::kMailPassword),
        "wrong-secret-9",
        Base64("wrong-secret-9"),
    };
    for (const std::string& secret : secrets) {
        SCOPED_TRACE(secret);
        // Pointers spare a copy of the log texts for each secret; the texts they point to live
        // until the end of the test.
        for (const std::string* text : std::vector<const std::string*>{&file, &statuses, &log.Text()}) {
            EXPECT_EQ(text->find(secret), std::string::npos) << *text;
        }
        EXPECT_EQ(Events().find(secret), std::string::npos);
    }
}

}  // namespace
