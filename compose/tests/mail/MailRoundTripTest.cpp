// A mail with an attachment goes the whole way: its body written by the body
// writer (MIME and UU), sent by SMTP to the mail server, the bytes the server
// took delivered into the POP server's mailbox (the SMTP peer keeps mail
// rather than delivering it, so the test hands it over as a delivery agent
// would), fetched by POP3 into the received-mail group, and the file the
// group stored equals the original.
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "compose/EncodeMessageBody.h"
#include "compose/Outbox.h"
#include "compose/Sending.h"
#include "compose/tests/mail/PopTestSupport.h"
#include "core/cfgclass.h"

namespace {

using namespace pop_test;

class MailRoundTrip : public PopFixture
{
protected:
    void SetUp() override
    {
        PopFixture::SetUp();
        if (HasFatalFailure())
            return;
        TestPeers::UseTestCa();
        m_encoding = cfg.emailAttachmentEncoding;
    }
    void TearDown() override
    {
        cfg.emailAttachmentEncoding = m_encoding;
        if (igclass* outbox = GetOutbox())
            outbox->CloseMessageBase();
        ForgetOutbox();
        PopFixture::TearDown();
    }

    // The first file named name under folder; empty when there is none.
    static std::string FindFile(const std::string& folder, const std::string& name)
    {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_regular_file() && it->path().filename() == name)
                return it->path().string();
        }
        return {};
    }

    int m_encoding = 0;
};

TEST_F(MailRoundTrip, AnAttachmentSentBySmtpArrivesWholeByPop3)
{
    REQUIRE_TEST_PEER(TestPeer::Smtp);
    REQUIRE_TEST_PEER(TestPeer::Pop);
    Mailbox mailbox(TestPeer::Pop);
    ASSERT_TRUE(mailbox.IsReady());

    std::string data(70000, '\0');
    std::mt19937 rng(3);
    for (char& b : data)
        b = static_cast<char>(rng());

    struct Case
    {
        const char* name;
        int encoding;
    };
    const Case cases[] = {{"mime", kEncodeMime}, {"uu", kEncodeUu}};
    int32_t accession = 9000;
    size_t received = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cfg.emailAttachmentEncoding = c.encoding;
        const std::string fileName = std::string("roundtrip-") + c.name + ".bin";
        const std::string file = Temp() + "/" + fileName;
        std::ofstream(file, std::ios::binary) << data;

        // The body as a submission writes it, then one mail by SMTP.
        DeliveryRecord record;
        record.accession = ++accession;
        record.subject = std::string("round trip ") + c.name;
        record.attachments = 1;
        record.identity = GetDefaultIdentity();
        CopyString(record.account.name, "Round trip", sizeof record.account.name);
        CopyString(record.account.senderName, "Vantle Tester", sizeof record.account.senderName);
        CopyString(record.account.address, "tester@vantle.test", sizeof record.account.address);
        CopyString(record.account.smtpServer, "localhost", sizeof record.account.smtpServer);
        record.account.smtpPort = TestPeers::Port(TestPeer::Smtp);
        record.account.smtpLogonNeeded = 1;
        CopyString(record.account.smtpLogon, TestPeers::kMailUser, sizeof record.account.smtpLogon);
        CopyString(record.account.smtpPassword, TestPeers::kMailPassword, sizeof record.account.smtpPassword);
        const std::vector<OutgoingAttachment> attachments = {{file, false}};
        EncodeState state;
        BodyOutput out;
        ASSERT_EQ(EncodeMessageBody(true, OutboxBodyPath(record.accession).c_str(), false, "See the file.\r\n",
                                    c.encoding, kNoSplitLimit, attachments, &state, &out),
                  BodyResult::Written)
            << out.error;
        const std::string recipient =
            std::string("round-trip-") + c.name + "-" + std::to_string(::getpid()) + "@example.org";
        ASSERT_EQ(SendEmailMessage(record, recipient.c_str()), 1) << GetSendStatus().Snapshot().status;

        TestPeers::CapturedMail mail;
        int count = 0;
        for (const auto& taken : TestPeers::CapturedMails(TestPeer::Smtp))
            for (const std::string& to : taken.rcptTo)
                if (to == recipient) {
                    mail = taken;
                    ++count;
                }
        ASSERT_EQ(count, 1);

        // Delivered into the mailbox and fetched into the received-mail group.
        ASSERT_TRUE(mailbox.Drop(mail.content));
        EXPECT_EQ(PopReceive(Account(TestPeers::Port(TestPeer::Pop), false, false)), 1)
            << GetReceiveStatus().Snapshot().status;
        const std::vector<Received> inbox = Inbox();
        ASSERT_EQ(inbox.size(), ++received);
        EXPECT_EQ(inbox.back().subject, record.subject);
        EXPECT_NE(inbox.back().body.find("See the file."), std::string::npos) << inbox.back().body;
        EXPECT_NE(inbox.back().body.find("<< Attached file: " + fileName), std::string::npos) << inbox.back().body;

        igclass* group = GetReceivedMailFolder(false);
        ASSERT_NE(group, nullptr);
        char folder[kPathSize];
        ASSERT_TRUE(group->GetFilesFolder(folder, -1));
        const std::string stored = FindFile(folder, fileName);
        ASSERT_FALSE(stored.empty()) << "no " << fileName << " under " << folder;
        const std::string back = ReadFile(stored);
        EXPECT_EQ(back.size(), data.size());
        EXPECT_TRUE(back == data);
    }
}

}  // namespace
