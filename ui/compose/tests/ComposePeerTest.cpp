// The composer with real servers: a follow-up and an e-mail reply to a stored
// message, each written with key events into the real window (an "é" among
// them), given an attachment through the real header dialog and its file
// dialog, and sent by "Send now" through the program's sender worker. What the
// news server keeps (ARTICLE) and what the mail server took carry our header
// lines with their values, the text byte for byte, and an attachment that
// uudeview gives back with the original's SHA-1.
#include <QFileDialog>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "VantleVersion.h"
#include "compose/EmailAccount.h"
#include "compose/EncodeMessageBody.h"
#include "compose/Identity.h"
#include "compose/Outbox.h"
#include "compose/Sender.h"
#include "compose/tests/mail/NewsPostSupport.h"
#include "core/Digest.h"
#include "core/tests/OutsideTools.h"
#include "storage/StorageHooks.h"
#include "transfer/SessionPool.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/compose/CEditMsg.h"
#include "ui/compose/CMsgHead.h"
#include "ui/compose/tests/ComposerProbe.h"
#include "ui/msglist/tests/CRowListViewTest.h"

namespace {

constexpr int kNewsServer = 7;
constexpr auto kSendBound = std::chrono::seconds(120);
constexpr const char* kAccountName = "Compose peer account";

// The attached file's name; its SHA-1 is compared after uudeview.
constexpr const char* kAttachmentName = "photo.bin";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Sha1Hex(const std::string& bytes)
{
    SHA1Context context;
    SHA1Reset(&context);
    SHA1Input(&context, bytes.data(), bytes.size());
    uint8_t digest[Sha1DigestSize] = {};
    SHA1Result(&context, digest);
    std::string hex;
    char pair[3];
    for (uint8_t b : digest) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    return hex;
}

// A name no earlier run of the servers has seen.
std::string RunTag()
{
    static const std::string tag =
        std::to_string(getpid()) + "x" +
        std::to_string(std::chrono::system_clock::now().time_since_epoch() / std::chrono::milliseconds(1));
    return tag;
}

class ComposePeer : public view_test::ViewFixture
{
protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The real clock: the news server refuses a post dated far from now.
        SetUtcClockSource(nullptr);
        InstallQtWindowServices(nullptr);
        InstallStorageHooks(&m_hooks);
        cfg.quotePrefix.Set("> ");
        cfg.wrapSentLines = 0;
        cfg.spellingOption = 0;
        cfg.warnPostingBinaries = 0;
        cfg.composerOption261 = 0;  // no "X-No-Archive"
        cfg.useRemailer = 0;
        cfg.attributionText.Set("");
        cfg.ioTimeoutSeconds = 20;
        cfg.serverConnectTries = 1;
        cfg.lineUtilisation = 100;
        cfg.maxCrossPostGroups = 5;
        cfg.splitPostingBytes = 0;  // no splitting

        g_NgTable.ResetForTest();
        char path[400];
        char text[200] = {};
        ASSERT_EQ(g_NgTable.Open(path, text, sizeof text), 1) << text;
        g_NgTable.Load();
        g_NgTable.SetLoaded();

        Identity identity = *GetCurrentIdentity();
        CopyString(identity.usenetName, "Vantle Tester", sizeof identity.usenetName);
        CopyString(identity.usenetAddress, "tester@vantle.test", sizeof identity.usenetAddress);
        identity.usenetReplyTo[0] = '\0';
        identity.organization[0] = '\0';
        ReplaceIdentity(identity);

        // The attachment: seeded bytes of every value.
        m_data.resize(30000);
        std::mt19937 rng(27);
        for (char& b : m_data)
            b = static_cast<char>(rng());
        std::ofstream(Path(kAttachmentName), std::ios::binary) << m_data;
        std::filesystem::create_directories(Path("work/out"));
        m_opener.show();
        // As at start-up: this data folder's outbox is open before the sender
        // worker runs.
        ForgetOutbox();
        ASSERT_NE(GetOutboxBase(), nullptr);
        ASSERT_TRUE(StartSendThread());
    }
    void TearDown() override
    {
        EXPECT_TRUE(JoinSendThread(10000));
        ForgetOutbox();
        CloseComposers();
        FreeAllSessions();
        FreeEmailAccounts(false);
        g_NgTable.Shutdown();
        g_NgTable.ResetForTest();
        FreeSibList();
        InstallStorageHooks(nullptr);
        RemoveQtWindowServices();
        ViewFixture::TearDown();
    }

    // The message answered, stored in an interest group as if fetched from
    // the news server: from, newsgroup and Message-ID in its header lines.
    int32_t StoreAnswered(igclass* group, const std::string& from, const std::string& newsgroup)
    {
        const std::string text = "From: " + from + "\r\nNewsgroups: " + newsgroup + "\r\nSubject: Notes\r\n" +
                                 "Message-ID: " + AnsweredId() + "\r\n\r\nThe notes, first line\r\nsecond line\r\n";
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        Message* m = MessageGet(0);
        m->SetSubject("Notes");
        m->SetFrom(from.c_str());
        m->SetMessageId(AnsweredId().c_str());
        m->SetDate(view_test::kBaseDate);
        m->SetLines(2);
        m->SetTag21(kNewsServer);
        m->AppendString(text.c_str());
        m->EndWrite();
        EXPECT_TRUE(base->AddMessage(m, false));
        const int32_t record = m->GetRecord();
        MessageRelease(m);
        return record;
    }
    static std::string AnsweredId() { return "<notes." + RunTag() + "@vantle.test>"; }

    // Opens the reply of kind to the stored record; the header dialog adds the
    // attachment through its file dialog and is accepted as the user's OK.
    CEditMsg* OpenReply(igclass* group, int32_t record, int kind)
    {
        QueueBoxAnswer([this](QDialog* dialog, const ShownBox&) {
            auto* head = qobject_cast<CMsgHead*>(dialog);
            EXPECT_NE(head, nullptr);
            if (head == nullptr)
                return int(QDialog::Rejected);
            QueueBoxAnswer([this](QDialog* shown, const ShownBox&) {
                auto* files = qobject_cast<QFileDialog*>(shown);
                EXPECT_NE(files, nullptr);
                if (files == nullptr)
                    return int(QDialog::Rejected);
                files->setDirectory(QString::fromStdString(Path("")));
                files->selectFile(QString::fromLatin1(kAttachmentName));
                return int(QDialog::Accepted);
            });
            head->Button(1208)->click();  // "Add attachment"
            EXPECT_EQ(head->Attachments()->topLevelItemCount(), 1);
            head->accept();
            return head->result();
        });
        CEditMsg* composer = StartComposer(&m_opener, group, 0, record, nullptr, nullptr, nullptr, kind);
        EXPECT_NE(composer, nullptr);
        return composer;
    }

    // Types the text as key events into the body: two lines, the second with "é".
    static void Type(CEditMsg* composer)
    {
        CEditWnd* body = composer->Body();
        body->setFocus();
        QTest::keyClicks(body, QStringLiteral("Thanks, that helps."));
        QTest::keyClick(body, Qt::Key_Return);
        QTest::keyClicks(body, QStringLiteral("Caf"));
        // The "é" as a keyboard gives it: its own key with its text.
        QTest::sendKeyEvent(QTest::Press, body, Qt::Key_Eacute, QStringLiteral("\u00e9"), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, body, Qt::Key_Eacute, QStringLiteral("\u00e9"), Qt::NoModifier);
        QTest::keyClicks(body, QStringLiteral(" at noon?"));
    }
    // The text as it leaves: UTF-8, lines ending CR LF.
    static constexpr const char* kSentText = "Thanks, that helps.\r\nCaf\xC3\xA9 at noon?\r\n";

    // "Send now" (the sender worker runs); true once done() holds,
    // asked after each pass, within the bound.
    template <typename Done>
    static bool SendNowAndWait(CEditMsg* composer, Done done)
    {
        composer->OnCommand(CEditMsg::kCmdSendNow);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto end = std::chrono::steady_clock::now() + kSendBound;
        for (;;) {
            const unsigned passes = GetSendPassCount();
            if (done())
                return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            WaitForSendPasses(passes + 1, static_cast<unsigned>(left.count()));
        }
    }

    // uudeview's file from the message files in work; "" when it made none.
    std::string Decoded(const std::vector<std::string>& files)
    {
        std::string command = "cd '" + Path("work") + "' && uudeview -i -o -q -p out";
        for (const std::string& file : files)
            command += " '" + file + "'";
        command += " >uudeview.log 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return ReadFile(Path("work/out/") + kAttachmentName);
    }

    newspost::OutboxHooks m_hooks;
    QWidget m_opener;
    std::string m_data;
};

TEST_F(ComposePeer, AFollowUpWithAnAttachmentIsPostedAndReadBackWhole)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("uudeview");
    cfg.newsAttachmentEncoding = kEncodeYenc;
    cfg.fileSizeInSubject = 1;
    sib* server = newspost::ServerRecord(kNewsServer, TestPeers::Port(TestPeer::Inn));
    const std::string group = "vantle.cp" + RunTag() + ".follow";
    ASSERT_TRUE(TestPeers::NewGroup(group));
    ASSERT_GT(newspost::Newsgroup(group, kNewsServer), 0);
    igclass* folder = NewGroup(kIgInterest);
    const int32_t record = StoreAnswered(folder, "Ann Example <ann@example.com>", group);

    ScopedBoxScript script;
    CEditMsg* composer = OpenReply(folder, record, kComposeNews);
    ASSERT_NE(composer, nullptr);
    EXPECT_EQ(composer->Header().attachments.size(), 1u);
    Type(composer);
    newspost::Reader reader(server);
    ASSERT_TRUE(SendNowAndWait(composer, [&] { return reader.Count(group) >= 1; }))
        << GetSendStatus().Snapshot().status;
    EXPECT_TRUE(OpenComposers().isEmpty());

    std::vector<std::string> lines;
    ASSERT_EQ(reader.Count(group), 1);
    ASSERT_TRUE(reader.Article("1", &lines));
    // The server files header lines in an order of its own: each of ours is
    // there with its value.
    char newsreader[64];
    std::snprintf(newsreader, sizeof newsreader, "Vantle %d.%d.%d", VANTLE_VERSION_MAJOR, VANTLE_VERSION_MINOR,
                  VANTLE_VERSION_REVISION);
    const std::vector<std::pair<const char*, std::string>> want = {
        {"Newsgroups", group},
        {"Subject", std::string("Re: Notes - \"") + kAttachmentName + "\" 30.0 KBytes yEnc"},
        {"From", "\"Vantle Tester\" <tester@vantle.test>"},
        {"References", AnsweredId()},
        {"Mime-Version", "1.0"},
        {"Content-Type", "text/plain; charset=UTF-8"},
        {"Content-Transfer-Encoding", "8bit"},
        {"X-Newsreader", newsreader},
    };
    for (const auto& [name, value] : want)
        EXPECT_EQ(newspost::Reader::Header(lines, name), value) << name;
    std::string article;
    for (const std::string& line : lines)
        article += line + "\r\n";
    const std::string body = article.substr(article.find("\r\n\r\n") + 4);
    // The text byte for byte, then the encoded file.
    EXPECT_EQ(body.substr(0, std::strlen(kSentText) + 2), std::string(kSentText) + "\r\n") << body.substr(0, 200);
    EXPECT_EQ(body.compare(std::strlen(kSentText) + 2, 8, "=ybegin "), 0) << body.substr(0, 200);

    const std::string file = Path("work/article");
    std::ofstream(file, std::ios::binary) << article;
    EXPECT_EQ(Sha1Hex(Decoded({file})), Sha1Hex(m_data));
}

TEST_F(ComposePeer, AnEmailReplyWithAnAttachmentReachesTheMailServerWhole)
{
    REQUIRE_TEST_PEER(TestPeer::Smtp);
    REQUIRE_TOOL("uudeview");
    cfg.emailAttachmentEncoding = kEncodeMime;
    {
        EmailAccount account = newspost::TestMailAccount(kAccountName, "tester@vantle.test", TestPeer::Smtp);
        CopyString(account.senderName, "Vantle Tester", sizeof account.senderName);
        account.isDefault = 1;
        account.Insert();
    }
    const std::string recipient = "ann." + RunTag() + "@example.org";
    igclass* folder = NewGroup(kIgInterest);
    const int32_t record = StoreAnswered(folder, "Ann Example <" + recipient + ">", "alt.test");

    ScopedBoxScript script;
    CEditMsg* composer = OpenReply(folder, record, kComposeEmail);
    ASSERT_NE(composer, nullptr);
    ASSERT_EQ(composer->Header().recipients.size(), 1u);
    EXPECT_EQ(composer->Header().recipients.front().address, recipient);
    Type(composer);
    TestPeers::CapturedMail mail;
    const auto taken = [&] {
        for (const TestPeers::CapturedMail& m : TestPeers::CapturedMails(TestPeer::Smtp))
            for (const std::string& to : m.rcptTo)
                if (to == recipient) {
                    mail = m;
                    return true;
                }
        return false;
    };
    ASSERT_TRUE(SendNowAndWait(composer, taken)) << GetSendStatus().Snapshot().status;
    EXPECT_EQ(mail.mailFrom, "tester@vantle.test");

    // Our header lines in their order, each with its value.
    const std::string head = mail.content.substr(0, mail.content.find("\r\n\r\n") + 2);
    std::vector<std::string> names;
    for (size_t at = 0; at < head.size(); at = head.find("\r\n", at) + 2)
        names.push_back(head.substr(at, head.find("\r\n", at) - at));
    ASSERT_EQ(names.size(), 8u) << head;
    EXPECT_EQ(names[0], "From: \"Vantle Tester\" <tester@vantle.test>");
    EXPECT_EQ(names[1], "To: <" + recipient + ">");
    EXPECT_EQ(names[2], "Subject: Re: Notes");
    EXPECT_EQ(names[3].rfind("Date: ", 0), 0u) << names[3];
    EXPECT_EQ(names[4].rfind("Message-ID: <", 0), 0u) << names[4];
    EXPECT_EQ(names[4].substr(names[4].find('@')), "@vantle.test>") << names[4];
    EXPECT_EQ(names[5], "Mime-Version: 1.0");
    EXPECT_EQ(names[6], std::string("Content-type: multipart/mixed; boundary=\"") + kMimeBoundary + "\"");
    char mailer[64];
    std::snprintf(mailer, sizeof mailer, "X-Mailer: Vantle %d.%d.%d", VANTLE_VERSION_MAJOR, VANTLE_VERSION_MINOR,
                  VANTLE_VERSION_REVISION);
    EXPECT_EQ(names[7], mailer);
    // The text part byte for byte, then the file's part.
    const std::string body = mail.content.substr(head.size() + 2);
    const std::string textPart =
        std::string(kMimeDelimiter) +
        "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + kSentText + "\r\n" +
        kMimeDelimiter + "\r\n";
    EXPECT_EQ(body.substr(0, textPart.size()), textPart) << body.substr(0, 300);

    const std::string file = Path("work/mail");
    std::ofstream(file, std::ios::binary) << mail.content;
    EXPECT_EQ(Sha1Hex(Decoded({file})), Sha1Hex(m_data));
}

}  // namespace
