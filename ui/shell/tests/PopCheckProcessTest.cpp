// The running program fetches mail: with the automatic check on
// (configuration tags 59 and 60), or by the menu command "Download incoming
// e-mail", and an account pointing at the dovecot peer (STLS, the test CA's
// chain), the waiting messages reach the received-mail group and are
// remembered in "mailid.asc". Driven through a test step file
// (VANTLE_UI_SCRIPT).
#include <fstream>
#include <vector>

#include "compose/EmailAccount.h"
#include "compose/tests/mail/PopMailbox.h"
#include "core/IgBase.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "interest/GroupLists.h"
#include "interest/igclass.h"
#include "storage/MsgBase.h"
#include "transfer/sib.h"
#include "transfer/tests/TestPeers.h"
#include "ui/shell/tests/VantleProcessFixture.h"

using namespace vantle_process;

namespace {

class MailCheckProcess : public VantleProcess
{
protected:
    // Runs the program with the automatic check on or off; steps run once
    // its window is ready, before it waits for "mailid.asc".
    void Run(bool automatic, const std::string& steps, const char* expectedLog);
};

TEST_F(MailCheckProcess, AutomaticMailCheckFillsTheReceivedMailGroup) { Run(true, "", ""); }

TEST_F(MailCheckProcess, DownloadIncomingEmailCommandFillsTheReceivedMailGroup)
{
    Run(false, "command 32820\n", "dialog: CRecvStat");
}

void MailCheckProcess::Run(bool automatic, const std::string& steps, const char* expectedLog)
{
    REQUIRE_TEST_PEER(TestPeer::Pop);
    pop_test::Mailbox mailbox(TestPeer::Pop);
    ASSERT_TRUE(mailbox.IsReady());
    for (const char* subject : {"process one", "process two"})
        ASSERT_TRUE(mailbox.Drop(std::string("From: Ann <ann@example.org>\r\nSubject: ") + subject +
                                 "\r\n\r\nSent to the running program.\r\n"));

    cfg.LoadConfig();
    ASSERT_NE(GetSibList(), nullptr);
    CopyString(GetSibList()->address, "news.invalid", kSibTextSize);
    cfg.timedPop3Checks = automatic ? 1 : 0;
    cfg.pop3CheckMinutes = 60;
    ASSERT_TRUE(cfg.SaveConfig());
    EmailAccount account;
    CopyString(account.name, "Default", sizeof account.name);
    CopyString(account.address, "vantle-tls@localhost", sizeof account.address);
    CopyString(account.smtpServer, "localhost", sizeof account.smtpServer);
    CopyString(account.popServer, "localhost", sizeof account.popServer);
    account.popPort = TestPeers::Port(TestPeer::Pop);
    CopyString(account.popLogon, TestPeers::kMailUserTls, sizeof account.popLogon);
    CopyString(account.popPassword, TestPeers::kMailPassword, sizeof account.popPassword);
    account.isDefault = 1;
    account.Insert();
    ASSERT_TRUE(SaveEmailAccounts());
    FreeEmailAccounts(false);

    const std::string ids = DataFile("mailid.asc");
    const std::string script = Path("mail.script");
    std::ofstream(script) << "wait-ready 30000\n" << steps << "wait-file " << ids << " 60000\nclose\n";
    Child& run = Start("mail", "", {{"VANTLE_UI_SCRIPT", script}, {"SSL_CERT_FILE", TestPeers::CaFile()}});
    ASSERT_TRUE(WaitForExit(run, 90000)) << ReadText(run.errPath);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << ReadText(run.errPath);
    EXPECT_NE(ReadText(run.errPath).find(expectedLog), std::string::npos) << ReadText(run.errPath);

    // Two identifiers, each line ending CR CR LF.
    const std::string saved = ReadText(ids);
    size_t lines = 0;
    for (size_t at = saved.find("\r\r\n"); at != std::string::npos; at = saved.find("\r\r\n", at + 3))
        ++lines;
    EXPECT_EQ(lines, 2u) << saved;
    EXPECT_EQ(mailbox.Count(), 2u) << "left on the server";

    // The received-mail group holds both messages.
    ReadGroupLists();
    igclass* inbox = nullptr;
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (group->kind == kIgEmail && inbox == nullptr)
            inbox = group;
        igUnlock(group);
    }
    ASSERT_NE(inbox, nullptr);
    EXPECT_STREQ(inbox->name, "Received messages");
    MsgBase* base = inbox->OpenMessageBase(kMbPriority);
    ASSERT_NE(base, nullptr);
    std::vector<std::string> subjects;
    base->MbLock("test");
    base->Rewind();
    int32_t record = 0;
    while (base->ReadNext(&record)) {
        char subject[kMbSubjectSize];
        base->GetSubject(subject, sizeof subject);
        subjects.push_back(subject);
    }
    base->MbUnlock();
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"process one", "process two"}));
    igDeleteAll();
}

}  // namespace
