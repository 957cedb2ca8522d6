// A process killed while it submits messages into the outbox or while its
// sender delivers them to the real servers: reopened, every record of the
// outbox names a body file that exists and holds the record's byte count, and
// no body under construction is taken for a record. The child is killed on
// entry to its n-th file-changing system call (storage/tests/CrashSupport.h),
// the seeds spread over a whole run's calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "compose/Sender.h"
#include "compose/tests/mail/NewsPostSupport.h"
#include "interest/igclass.h"
#include "storage/MsgBase.h"
#include "storage/StorageHooks.h"
#include "storage/tests/CrashSupport.h"

using namespace newspost;

namespace {

// Lets go of the outbox (closed when opened) and the group list, and makes
// folder the data folder.
void UseFolder(const std::string& folder, bool outboxOpen)
{
    if (outboxOpen)
        if (igclass* outbox = GetOutbox())
            outbox->CloseMessageBase();
    ForgetOutbox();
    igDeleteAll();
    ResetGroupListsRead();
    std::filesystem::create_directories(folder + "/Projects");
    SetDataFolder(folder.c_str());
    cfg.dataFolder.Set(folder.c_str());
}

struct Found
{
    int records = 0;
    std::vector<std::string> faults;
    int unclaimed = 0;  // files of the body folder that no record names
};

// Opens the outbox of the current data folder as a restarted program does
// and checks every record against its body file.
Found CheckOutbox()
{
    Found found;
    ReadGroupLists();
    MsgBase* base = GetOutboxBase();
    if (base == nullptr) {
        found.faults.push_back("the outbox does not open");
        return found;
    }
    MbHold hold = HoldOutbox("test");
    if (!hold) {
        found.faults.push_back("the outbox cannot be locked");
        return found;
    }
    base->Rewind();
    int32_t record = 0;
    std::vector<std::string> named;
    while (base->ReadNext(&record)) {
        ++found.records;
        const int32_t accession = static_cast<int32_t>(base->GetAccNum());
        named.push_back(std::filesystem::path(OutboxBodyPath(accession)).filename().string());
        int32_t bytes = -1;
        base->GetInt(kObBytes, &bytes);
        const std::string path = OutboxBodyPath(accession);
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        if (error)
            found.faults.push_back("record " + std::to_string(accession) + ": no body " + path);
        else if (static_cast<int64_t>(size) != bytes)
            found.faults.push_back("record " + std::to_string(accession) + ": body of " + std::to_string(size) +
                                   " bytes, recorded " + std::to_string(bytes));
        if (path.size() < 4 || path.compare(path.size() - 4, 4, ".tmp") != 0)
            found.faults.push_back("record " + std::to_string(accession) + " names " + path);
    }
    hold.Release();
    std::error_code error;
    const std::string folder = std::filesystem::path(OutboxBodyPath(0)).parent_path().string();
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (std::find(named.begin(), named.end(), entry.path().filename().string()) == named.end())
            ++found.unclaimed;
    return found;
}

class OutboxKill : public PostingTest
{
protected:
    void SetUp() override
    {
        PostingTest::SetUp();
        InstallStorageHooks(&m_hooks);
        m_split = cfg.splitPostingBytes;
        m_home = GetDataFolder();
    }
    void TearDown() override
    {
        UseFolder(m_home, false);
        cfg.splitPostingBytes = m_split;
        InstallStorageHooks(nullptr);
        PostingTest::TearDown();
    }

    OutboxHooks m_hooks;
    int64_t m_split = 0;
    std::string m_home;
};

TEST_F(OutboxKill, EveryRecordKeepsItsWholeBodyWhenKilledWhileSubmittingOrSending)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TEST_PEER(TestPeer::Smtp);
    Inn();
    const std::string group = Name("kill");
    ASSERT_TRUE(TestPeers::NewGroup(group));
    const int32_t newsgroup = Newsgroup(group);

    EmailAccount account = TestMailAccount("Kill test account", "tester@vantle.test", TestPeer::Smtp);
    if (FindEmailAccount(account.name) == nullptr)
        account.Insert();

    const std::string work = Environment::Get().Path("kill");
    std::filesystem::create_directories(work);
    std::string data(120000, '\0');
    std::mt19937 rng(4);
    for (char& b : data)
        b = static_cast<char>(rng());
    const std::string file = work + "/file.bin";
    std::ofstream(file, std::ios::binary) << data;
    cfg.splitPostingBytes = 50000;

    // The child: three messages submitted (a post, an attachment in yEnc
    // parts, a mail), then one delivery pass.
    auto body = [&](int pipe) {
        {
            OutgoingMessage m;
            m.SetSubject("kill plain");
            m.SetText("A plain post.\r\n");
            m.AddNewsgroup(newsgroup, kInnServer);
            if (!m.Submit(false).stored)
                _exit(3);
        }
        {
            OutgoingMessage m;
            m.SetSubject("kill binary");
            m.SetText("the file\r\n");
            m.AddAttachment(file.c_str(), false);
            m.AddNewsgroup(newsgroup, kInnServer);
            if (!m.Submit(false).stored)
                _exit(3);
        }
        {
            OutgoingMessage m;
            m.SetSubject("kill mail");
            m.SetText("A mail.\r\n");
            m.SetEmailAccount(account.name);
            m.AddRecipient("kill@example.org");
            if (!m.Submit(false).stored)
                _exit(3);
        }
        ::write(pipe, "S", 1);
        ProcessOutbox();
        ::write(pipe, "P", 1);
        _exit(0);
    };

    // A whole run: how many calls there are to be killed at, and what a run
    // leaves when nothing stops it.
    UseFolder(work + "/whole", false);
    const CrashChildRun whole = RunCrashChild(body, 0, 0);
    ASSERT_EQ(whole.exitCode, 0);
    ASSERT_EQ(whole.events, "SP");
    Found found = CheckOutbox();
    EXPECT_EQ(found.records, 5);
    EXPECT_TRUE(found.faults.empty()) << found.faults.front();
    const long changes = whole.traced ? whole.changes : 0;

    // Kills spread over the whole run; untraced, after a share of its time.
    constexpr int kSeeds = 24;
    int killedSubmitting = 0, killedSending = 0, unclaimed = 0;
    for (int seed = 1; seed <= kSeeds; ++seed) {
        const std::string folder = work + "/seed" + std::to_string(seed);
        UseFolder(folder, true);
        const long killAt = whole.traced ? std::max(1L, changes * seed / (kSeeds + 1)) : seed;
        const CrashChildRun run = RunCrashChild(body, killAt, 2000L * seed);
        EXPECT_TRUE(run.killed || run.exitCode == 0) << "seed " << seed << ": exit " << run.exitCode;
        if (run.killed)
            ++(run.events.empty() ? killedSubmitting : killedSending);
        found = CheckOutbox();
        // The reopened outbox removed what a killed submission left.
        EXPECT_EQ(found.unclaimed, 0) << "seed " << seed;
        unclaimed += found.unclaimed;
        for (const std::string& fault : found.faults)
            ADD_FAILURE() << "seed " << seed << " (killed at " << killAt << " of " << changes << "): " << fault;
    }
    UseFolder(work + "/done", true);
    std::printf("[ crash    ] %s: %ld file changes in a whole run; %d kills while submitting, %d while sending; %d "
                "body files left unclaimed\n",
                whole.traced ? "traced" : "timed", changes, killedSubmitting, killedSending, unclaimed);
    if (whole.traced) {
        EXPECT_GT(killedSubmitting, 0);
        EXPECT_GT(killedSending, 0);
    }
}

}  // namespace
