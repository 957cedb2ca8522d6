// "Send pending messages" in the running program: a data folder seeded by the
// engine with Usenet settings, the test news server, a newsgroup table naming
// a group of that server, an e-mail account on the STARTTLS mail server, and
// three submitted posts and a mail; the real program started offscreen runs
// command 32826 from its test step file (VANTLE_UI_SCRIPT), its sender
// delivers every record, and the servers hold what was submitted.
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "compose/EmailAccount.h"
#include "compose/Outbox.h"
#include "compose/OutgoingMessage.h"
#include "compose/tests/mail/NewsPostSupport.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "core/i4id.h"
#include "interest/GroupLists.h"
#include "interest/igclass.h"
#include "newsgroups/NgTable.h"
#include "storage/MsgBase.h"
#include "transfer/sib.h"
#include "transfer/tests/TestPeers.h"
#include "ui/shell/tests/VantleProcessFixture.h"

using namespace vantle_process;

namespace {

struct Record
{
    std::string subject;
    int32_t attempts = 0;
    int32_t state = 0;
    int32_t newsPending = 0;
    std::string sendLog;
};

int32_t Int(MsgBase* base, int tag)
{
    int32_t value = 0;
    base->GetInt(tag, &value);
    return value;
}

class SendPendingProcess : public VantleProcess
{
protected:
    void TearDown() override
    {
        ForgetOutbox();
        igDeleteAll();
        ResetGroupListsRead();
        g_NgTable.Shutdown();
        g_NgTable.ResetForTest();
        FreeEmailAccounts(false);
        FreeAllSessions();
        VantleProcess::TearDown();
    }

    // The one server is the test news server; the Usenet name and address are set.
    void Configure()
    {
        cfg.LoadConfig();
        ASSERT_NE(GetSibList(), nullptr);
        CopyString(GetSibList()->address, "127.0.0.1", kSibTextSize);
        GetSibList()->port = TestPeers::Port(TestPeer::Inn);
        cfg.identityField94.Set("Process Poster");
        cfg.identityField95.Set("poster@process.example");
        ASSERT_TRUE(cfg.SaveConfig());
    }

    // The newsgroup table of the data folder names group for the one server;
    // the group's index in *index.
    void SeedNewsgroup(const std::string& group, int32_t* index)
    {
        char path[400];
        char message[300] = {};
        g_NgTable.ResetForTest();
        ASSERT_EQ(g_NgTable.Open(path, message, sizeof message), 1) << message;
        g_NgTable.Load();
        g_NgTable.SetLoaded();
        ASSERT_EQ(g_NgTable.AddFromServer(GetSibList()->id, group.c_str(), 0, false, true), 1);
        *index = NgFindByName(group.c_str());
        ASSERT_GT(*index, 0);
        ASSERT_TRUE(g_NgTable.Flush());
        g_NgTable.Shutdown();
        g_NgTable.ResetForTest();
    }

    // The default e-mail account, in "Email.dat": the STARTTLS mail server with a logon.
    static void SeedAccount()
    {
        EmailAccount account = newspost::TestMailAccount("Default", "poster@process.example", TestPeer::SmtpStartTls);
        CopyString(account.senderName, "Process Poster", sizeof account.senderName);
        account.isDefault = 1;
        account.Insert();
        ASSERT_TRUE(SaveEmailAccounts());
        FreeEmailAccounts(false);
    }

    // Submits the posts to newsgroup and a mail to recipient into the data
    // folder as the program would, then lets go of everything the program
    // opens itself.
    void Submit(const std::vector<std::string>& subjects, int32_t newsgroup, const std::string& mailSubject,
                const std::string& recipient)
    {
        ASSERT_TRUE(g_i4id.open());
        ReadGroupLists();
        for (const std::string& subject : subjects) {
            OutgoingMessage m;
            m.SetSubject(subject.c_str());
            m.SetText(("Body of " + subject + "\r\n").c_str());
            m.AddNewsgroup(newsgroup, GetSibList()->id);
            const SubmitResult result = m.Submit(false);
            ASSERT_TRUE(result.stored) << result.error;
        }
        OutgoingMessage mail;
        mail.SetSubject(mailSubject.c_str());
        mail.SetText(("Body of " + mailSubject + "\r\n").c_str());
        mail.SetEmailAccount("Default");
        mail.AddRecipient(recipient.c_str());
        const SubmitResult result = mail.Submit(false);
        ASSERT_TRUE(result.stored) << result.error;
        GetOutbox()->CloseMessageBase();
        igCommitAll();
        WriteGroupList(false);
        ForgetOutbox();
        igDeleteAll();
        ResetGroupListsRead();
        g_i4id.Flush(true);
        g_i4id.close();
    }

    // The outbox's records as the program left them.
    std::vector<Record> Records()
    {
        std::vector<Record> out;
        EXPECT_TRUE(g_i4id.open());
        ReadGroupLists();
        MsgBase* base = GetOutboxBase();
        EXPECT_NE(base, nullptr);
        if (base == nullptr)
            return out;
        MbHold hold = HoldOutbox("test");
        EXPECT_TRUE(hold);
        base->Rewind();
        int32_t record = 0;
        while (base->ReadNext(&record)) {
            Record r;
            char subject[600] = {};
            base->GetString(kObSubject, subject, sizeof subject);
            r.subject = subject;
            r.attempts = Int(base, kObAttempts);
            r.state = Int(base, kObState);
            r.newsPending = Int(base, kObNewsPending);
            std::string sendLog(8000, '\0');
            base->GetString(kObSendLog, sendLog.data(), static_cast<int>(sendLog.size()));
            r.sendLog = sendLog.c_str();
            out.push_back(r);
        }
        hold.Release();
        GetOutbox()->CloseMessageBase();
        ForgetOutbox();
        igDeleteAll();
        ResetGroupListsRead();
        g_i4id.close();
        return out;
    }
};

TEST_F(SendPendingProcess, SendPendingMessagesDeliversEveryRecord)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TEST_PEER(TestPeer::SmtpStartTls);
    Configure();
    const std::string group = "vantle.test.sendpending" + std::to_string(getpid());
    ASSERT_TRUE(TestPeers::NewGroup(group));
    int32_t newsgroup = 0;
    SeedNewsgroup(group, &newsgroup);
    if (HasFatalFailure())
        return;
    SeedAccount();
    const std::vector<std::string> subjects{"first post", "second post", "third post"};
    const std::string mailSubject = "a mail";
    const std::string recipient = "send-pending-" + std::to_string(getpid()) + "@example.org";
    Submit(subjects, newsgroup, mailSubject, recipient);
    ASSERT_EQ(Records().size(), 4u);

    const std::string script = Path("send.script");
    std::ofstream(script) << "wait-ready 30000\n"
                             "wait-value outbox-pending 4 30000\n"
                             "command 32826\n"
                             "wait-value outbox-pending 0 60000\n"
                             "report send-passes\n"
                             "close\n";
    Child& run = Start("send", "", {{"VANTLE_UI_SCRIPT", script}, {"SSL_CERT_FILE", TestPeers::CaFile()}});
    if (!WaitForExit(run, 120000)) {
        ADD_FAILURE() << "the program did not end";
        Signal(run, SIGKILL);
        WaitForExit(run, 10000);
    }
    const std::string log = ReadText(run.errPath);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n" << log;
    EXPECT_EQ(log.find("timed out"), std::string::npos) << log;
    EXPECT_NE(log.find("script: value outbox-pending = 0"), std::string::npos) << log;
    // "Send pending messages" opens the sending status once sending was asked for.
    EXPECT_NE(log.find("dialog: CPostStat"), std::string::npos) << log;

    // Every record is sent, its body file kept whole.
    const std::vector<Record> records = Records();
    ASSERT_EQ(records.size(), 4u);
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(records[i].subject);
        EXPECT_EQ(records[i].subject, i < subjects.size() ? subjects[i] : mailSubject);
        EXPECT_EQ(records[i].attempts, 1);
        EXPECT_EQ(records[i].state, kOutboxDone) << records[i].sendLog;
        EXPECT_EQ(records[i].newsPending, 0);
    }

    // The news server has the three posts, in the order submitted.
    newspost::Reader reader(GetSibList());
    ASSERT_EQ(reader.Count(group), 3);
    for (size_t i = 0; i < subjects.size(); ++i) {
        std::vector<std::string> lines;
        ASSERT_TRUE(reader.Article(std::to_string(i + 1), &lines));
        EXPECT_EQ(newspost::Reader::Header(lines, "Subject"), subjects[i]);
        EXPECT_EQ(newspost::Reader::Header(lines, "Newsgroups"), group);
        EXPECT_EQ(lines.back(), "Body of " + subjects[i]);
    }

    // The mail server took the mail once, over TLS, after the logon.
    int count = 0;
    TestPeers::CapturedMail mail;
    for (const auto& taken : TestPeers::CapturedMails(TestPeer::SmtpStartTls))
        for (const std::string& to : taken.rcptTo)
            if (to == recipient) {
                mail = taken;
                ++count;
            }
    ASSERT_EQ(count, 1);
    EXPECT_NE(mail.tls, "no");
    EXPECT_FALSE(mail.tls.empty());
    EXPECT_EQ(mail.login, TestPeers::kMailUser);
    EXPECT_NE(mail.content.find("\r\nSubject: a mail\r\n"), std::string::npos) << mail.content;
    EXPECT_NE(mail.content.find("\r\n\r\nBody of a mail\r\n"), std::string::npos) << mail.content;
}

}  // namespace
