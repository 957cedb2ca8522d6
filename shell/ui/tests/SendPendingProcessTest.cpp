// "Send pending messages" in the running program: a data folder seeded by the
// engine with Usenet settings, the test news server and three submitted
// messages; the real program started offscreen runs command 32826 from its
// test step file (VANTLE_UI_SCRIPT) and its sender takes up every record.
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "compose/Outbox.h"
#include "compose/OutgoingMessage.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "core/i4id.h"
#include "interest/GroupLists.h"
#include "interest/igclass.h"
#include "shell/ui/tests/VantleProcessFixture.h"
#include "storage/MsgBase.h"
#include "transfer/sib.h"
#include "transfer/tests/TestPeers.h"

using namespace vantle_process;

namespace {

struct Record
{
    std::string subject;
    int32_t attempts = 0;
    int32_t state = 0;
    int32_t newsPending = 0;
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
        VantleProcess::TearDown();
    }

    // The one server is the test news server; the Usenet name and address are set.
    void Configure()
    {
        cfg.LoadConfig();
        ASSERT_NE(GetSibList(), nullptr);
        CopyString(GetSibList()->address, "127.0.0.1", kSibTextSize);
        GetSibList()->port = TestPeers::Port(TestPeer::Inn);
        cfg.identityField50.Set("Process Poster");
        cfg.yourName.Set("poster@process.example");
        ASSERT_TRUE(cfg.SaveConfig());
    }

    // Submits the messages into the data folder as the program would, then
    // lets go of everything the program opens itself.
    void Submit(const std::vector<std::string>& subjects)
    {
        ASSERT_TRUE(g_i4id.open());
        ReadGroupLists();
        for (const std::string& subject : subjects) {
            OutgoingMessage m;
            m.SetSubject(subject.c_str());
            m.SetText(("Body of " + subject + "\r\n").c_str());
            m.AddNewsgroup(1, GetSibList()->id);
            const SubmitResult result = m.Submit(false);
            ASSERT_TRUE(result.stored) << result.error;
        }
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
        EXPECT_TRUE(LockOutbox("test"));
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
            out.push_back(r);
        }
        UnlockOutbox();
        GetOutbox()->CloseMessageBase();
        ForgetOutbox();
        igDeleteAll();
        ResetGroupListsRead();
        g_i4id.close();
        return out;
    }
};

TEST_F(SendPendingProcess, SendPendingMessagesTakesUpEveryRecord)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    Configure();
    const std::vector<std::string> subjects{"first post", "second post", "third post"};
    Submit(subjects);
    ASSERT_EQ(Records().size(), 3u);

    const std::string script = Path("send.script");
    std::ofstream(script) << "wait-ready 30000\n"
                             "wait-value outbox-pending 3 30000\n"
                             "command 32826\n"
                             "wait-value send-passes >=1 30000\n"
                             "report outbox-pending\n"
                             "close\n";
    Child& run = Start("send", "", {{"VANTLE_UI_SCRIPT", script}});
    ASSERT_TRUE(WaitForExit(run, 90000)) << ReadText(run.errPath);
    const std::string log = ReadText(run.errPath);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n" << log;
    EXPECT_EQ(log.find("timed out"), std::string::npos) << log;
    EXPECT_NE(log.find("script: command 32826"), std::string::npos) << log;

    // Every record was tried in the pass the command started, in order.
    const std::vector<Record> records = Records();
    ASSERT_EQ(records.size(), 3u);
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(records[i].subject);
        EXPECT_EQ(records[i].subject, subjects[i]);
        EXPECT_GE(records[i].attempts, 1);
        // A record is sent (0x40) once its news delivery is done; until then
        // it waits (0x100) with its groups still to post.
        if (records[i].newsPending == 0)
            EXPECT_EQ(records[i].state, kOutboxDone);
        else
            EXPECT_EQ(records[i].state, kOutboxWaiting);
    }
}

}  // namespace
