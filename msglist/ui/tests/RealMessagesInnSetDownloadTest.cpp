// File sets downloaded from the message list over the real news server: the
// volumes of a RAR set posted as multipart yEnc posts by uuenview with the
// PAR2 files of "par2 create", one volume left off. "Download and decompress
// RAR archive" offers the set through its dialog, queues its members and the
// post-processing repairs the missing volume and extracts the archive.
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "core/Paths.h"
#include "decoding/PendingFileSets.h"
#include "decoding/post/BackMP.h"
#include "decoding/post/RdcSet.h"
#include "decoding/ui/FileSetDialogCodes.h"
#include "interest/download/GroupDownloads.h"
#include "msglist/RowStatus.h"
#include "msglist/RowStore.h"
#include "msglist/requests/Mrb.h"
#include "msglist/ui/tests/CRowListViewTest.h"
#include "msglist/ui/tests/MessageListInnPosts.h"
#include "platform/ui/MessageBox.h"
#include "storage/Md.h"
#include "transfer/SessionPool.h"
#include "transfer/TransferHooks.h"
#include "transfer/download/Dispatcher.h"
#include "transfer/download/HeaderDownload.h"
#include "transfer/download/Multipart.h"
#include "transfer/download/OisSession.h"
#include "transfer/download/tests/DownloadTestTools.h"
#include "transfer/sib.h"

using namespace view_test;

namespace {

namespace fs = std::filesystem;

constexpr int kServer = 0;

// Gives the transfer code the test newsgroup's name for its number. PostRarSet fills in the name
// after the hooks are installed, so it must run before headers are fetched. Other numbers return
// false and leave the buffer alone.
class SetNewsgroup : public TransferHooks
{
public:
    std::string name;
    int id = 541;  // a newsgroup number no other list test uses
    bool GetNewsgroupName(int asked, char* out, int size) override
    {
        if (asked != id)
            return false;
        std::snprintf(out, static_cast<size_t>(size), "%s", name.c_str());
        return true;
    }
};

// The bytes of every regular file under folder by bare name. Links are left
// out: the extraction makes none from a post.
std::map<std::string, std::string> FilesByName(const std::string& folder)
{
    std::map<std::string, std::string> files;
    // The directory iterator throws on a folder that does not exist, so that case gives an empty
    // map instead.
    if (!fs::exists(folder))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_symlink() && entry.is_regular_file())
            files[entry.path().filename().string()] = inn_list::ReadWhole(entry.path().string());
    return files;
}

// Runs the real dispatcher, header thread and post-processing against the local news server. A
// test calls PostRarSet, Subscribed and FetchAll in that order, since each needs what the one
// before it set up.
class RealMessagesInnSetDownloads : public ViewFixture
{
protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Without the server the test either fails or is skipped, as MissingPeerFails decides.
        // Both macros return from SetUp, so m_started stays false and TearDown passes over the
        // engine.
        if (!TestPeers::IsRunning(TestPeer::Inn)) {
            if (TestPeers::MissingPeerFails())
                GTEST_FAIL() << "test peer Inn not running: " << TestPeers::Failure(TestPeer::Inn);
            GTEST_SKIP() << "test peer Inn not running: " << TestPeers::Failure(TestPeer::Inn);
        }
        dl_test::UseDownloadTestSettings(30);
        dl_test::QuietDecoderSettings();
        cfg.sessionRetries = 2;
        cfg.forceGroupSelect = 1;
        // Transfer waits shrink to a thousandth of their length; TearDown puts the scale back to
        // 1.0 for the tests that follow.
        SetTransferWaitScale(0.001);
        // Clears servers left over from before, so the one appended below is the only one in the
        // list.
        FreeSibList();
        auto* server = new sib();
        std::strncpy(server->address, "127.0.0.1", kSibTextSize - 1);
        server->port = TestPeers::Port(TestPeer::Inn);
        server->id = kServer;
        server->idleSeconds = 60;
        server->connectSpacing = 0;
        server->maxOnline = 2;
        server->maxTotal = 2;
        server->Append();
        SetCurrentSib(server);
        // The hooks are installed by address, so TearDown removes them while m_names still exists.
        InstallTransferHooks(&m_names);
        InstallDispatcher();
        InstallGroupDownloads();
        // The post-processing hears of set members as the program's start-up wires it.
        InstallFileSetPostProcessing(nullptr, nullptr);
        StartHeaderThread();
        // Set last, when all the engine's parts are up, since TearDown stops and frees them only
        // if this is true.
        m_started = true;
    }
    void TearDown() override
    {
        // The view drops its group and is destroyed before igDeleteAll deletes the groups.
        if (m_view != nullptr)
            m_view->SetIG(nullptr, false, 0);
        m_view.reset();
        if (m_started) {
            // Threads end before the data they work on goes: the workers before the file sets,
            // then the dispatcher, combine and header threads before the groups, sessions and
            // server list.
            EXPECT_TRUE(StopRdcWorkers(30000));
            FreeRdcSets();
            InstallPendingFileSets(nullptr);
            EXPECT_TRUE(KillDispatcher(10000));
            StopCombineThread();
            EXPECT_TRUE(StopHeaderThread());
            igDeleteAll();
            InstallRequestDispatch(nullptr);
            FreeAllSessions();
            FreeSibList();
            InstallTransferHooks(nullptr);
            SetTransferWaitScale(1.0);
            cfg.sessionRetries = 10;
        }
        ViewFixture::TearDown();
    }

    // A newsgroup of the RAR set's volumes and PAR2 files, posted by uuenview
    // as yEnc multipart posts; volume skipped is left off.
    bool PostRarSet(int skipped, std::string* failure)
    {
        // Each step stops the posting at its first failure and returns false. The PAR2 files and
        // the expected contents are made from the whole set; the skipped volume is left out only
        // when posting.
        m_work = Path("sets");
        fs::create_directories(m_work + "/files");
        // Process number and time keep the group apart from those of other runs: process 4242 at
        // time 1700012345 gives "vantle.test.sets.4242x12345".
        m_names.name = "vantle.test.sets." + std::to_string(getpid()) + "x" + std::to_string(time(nullptr) % 100000);
        if (!TestPeers::NewGroup(m_names.name)) {
            *failure = "ctlinnd newgroup failed";
            return false;
        }
        std::vector<std::string> files;
        for (int v = 1; v <= inn_list::kRarVolumes; ++v) {
            char volume[128];
            std::snprintf(volume, sizeof volume, "%s.part%02d.rar", inn_list::kRarName, v);
            *failure = inn_list::RunShell("cd '" + m_work + "/files' && uudeview -i -o -q '" +
                                              inn_list::FixtureFolder() + "/" + volume + ".uu'",
                                          m_work + "/uudeview.log");
            if (!failure->empty())
                return false;
            files.push_back(volume);
        }
        *failure =
            inn_list::RunShell("cd '" + m_work + "/files' && par2 create -q -q -t1 -r20 -n2 '" +
                                   std::string(inn_list::kRarName) + ".par2' " + inn_list::kRarName + ".part*.rar",
                               m_work + "/par2.log");
        if (!failure->empty())
            return false;
        // par2 picks the names of its recovery volumes itself, so they are read from the folder.
        for (const auto& entry : fs::directory_iterator(m_work + "/files"))
            if (entry.path().extension() == ".par2")
                files.push_back(entry.path().filename().string());
        // Directory order is unspecified; sorting fixes the order of posting. The ".par2" index
        // file comes before ".part01.rar", because '2' sorts before 't'.
        std::sort(files.begin(), files.end());
        // What the whole set holds, as bsdtar extracts it (the volumes in
        // order on its input).
        fs::create_directories(m_work + "/expected");
        *failure = inn_list::RunShell("cd '" + m_work + "/expected' && cat ../files/" +
                                          std::string(inn_list::kRarName) + ".part*.rar | bsdtar -xf -",
                                      m_work + "/bsdtar.log");
        if (!failure->empty())
            return false;
        std::vector<inn_list::Article> articles;
        // Dates start a day back and move on 7 seconds with each article, so the first is 86393
        // seconds old. The counter n runs on across files, which keeps the Message-IDs unique
        // within the group.
        time_t when = time(nullptr) - 86400;
        int n = 0;
        for (const std::string& file : files) {
            char skippedName[128];
            // The number is padded to two digits as in the volume names: 4 gives ".part04.rar".
            std::snprintf(skippedName, sizeof skippedName, "%s.part%02d.rar", inn_list::kRarName, skipped);
            if (file == skippedName)
                continue;
            const std::vector<std::string> captured =
                inn_list::Uuenview(m_work, file, m_names.name, std::string("Archive ") + inn_list::kRarName, failure);
            if (captured.empty())
                return false;
            for (const std::string& part : captured)
                articles.push_back(inn_list::FeedArticle(
                    part, "<set" + std::to_string(++n) + "." + m_names.name + "@vantle.test>", when += 7));
        }
        *failure = inn_list::StreamArticles(static_cast<uint16_t>(TestPeers::Port(TestPeer::Inn)), articles);
        return failure->empty();
    }

    igclass* Subscribed()
    {
        // The server and newsgroup numbers must match the appended server and the id that m_names
        // answers for, or the group's name cannot be found.
        auto made = std::make_unique<igclass>(0);
        made->InitSubscribed(kServer, m_names.id);
        EXPECT_TRUE(made->CreateFolder());
        igclass* group = igInsert(std::move(made));
        EXPECT_NE(group->OpenMessageBase(kMbPriority), nullptr);
        return group;
    }

    // Every header of the group, fetched and combined under multipart heads.
    bool FetchAll(igclass* group)
    {
        if (!group->FetchHeaders(INT_MAX, false))
            return false;
        Oig* context = group->GetSession();
        if (context == nullptr)
            return false;
        // Waits for three signs together: no header request pending, no headers queued for this
        // session, and a status text that starts with "Finished getting". The rfind from position
        // 0 tests only the start of the text.
        const bool done = RunEventsUntil(
            [&] {
                char text[kTaskTextSize];
                context->GetStatus()->GetText(text, sizeof text);
                return context->headerRequestPending.load() == 0 && CountQueuedHeaders(context->GetId()) == 0 &&
                       std::string(text).rfind("Finished getting", 0) == 0;
            },
            60000);
        // Parts are combined only after the fetch has finished; on a timeout BackMP is not called.
        return done && BackMP(group);
    }

    // The flags of the set's rows, for a failure's message.
    std::string SetFlags(CRowListView& view)
    {
        // Flags are added in hex, each after a space: rows with 0x21 and 0x4 give " 21 4". Rows
        // without an Md are left out.
        std::string out;
        for (int row = 0; row < view.Core().GetRowCount(); ++row) {
            char text[700];
            view.Rows().Store().GetColumnText(row, 0, text, sizeof text);
            const Md* md = view.Core().GetRowMd(row);
            if (md != nullptr && (std::strstr(text, ".part") != nullptr || std::strstr(text, ".par2") != nullptr)) {
                char flags[16];
                std::snprintf(flags, sizeof flags, " %x", md->flags);
                out += flags;
            }
        }
        return out;
    }

    // Rows whose subject names the RAR set.
    int SetRows(CRowListView& view)
    {
        int rows = 0;
        for (int row = 0; row < view.Core().GetRowCount(); ++row) {
            char text[700];
            view.Rows().Store().GetColumnText(row, 0, text, sizeof text);
            // The comparisons and the "or" bind tighter than the conditional, so a row adds 1 if
            // either text occurs, and still only 1 if both do.
            rows += std::strstr(text, ".part") != nullptr || std::strstr(text, ".par2") != nullptr ? 1 : 0;
        }
        return rows;
    }

    SetNewsgroup m_names;
    std::string m_work;
    bool m_started = false;
};

// "Download and decompress RAR archive" with volume 4 missing: the dialog's
// "download with PAR, decompress" answer queues every member, the
// post-processing rebuilds volume 4 from the PAR2 files and extracts the
// archive as bsdtar does from the whole set; the members go and the new
// message's row appears.
TEST_F(RealMessagesInnSetDownloads, RarSetWithAMissingVolumeIsRepairedAndExtracted)
{
    std::string failure;
    ASSERT_TRUE(PostRarSet(4, &failure)) << failure;
    igclass* group = Subscribed();
    ASSERT_TRUE(FetchAll(group));
    CRowListView& view = MakeView(1000, 600);
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    const int setRows = SetRows(view);
    // At least one set row must be there now, or the later wait for none to be left would prove
    // nothing.
    ASSERT_GT(setRows, 0);
    // The records present before the download tell the new message's row from the old ones.
    std::set<int32_t> before;
    int focus = -1;
    for (int row = 0; row < view.Core().GetRowCount(); ++row) {
        before.insert(view.Core().GetRowRecord(row));
        char text[700];
        view.Rows().Store().GetColumnText(row, 0, text, sizeof text);
        // Takes the first row that names volume 1 and keeps it, as focus is no longer negative
        // after that.
        if (focus < 0 && std::strstr(text, ".part01.rar") != nullptr)
            focus = row;
    }
    ASSERT_GE(focus, 0);
    view.Rows().Store().SelectOneItem(focus, -1, false);

    ScopedBoxScript script;
    // Queued before the command because the dialog is answered while OnCommand runs; the boxes
    // shown are read right after it.
    QueueBoxAnswer(kSetDownload | kSetWithPar | kRarDecompress);
    view.OnCommand(3119, 0, 0);
    const QList<ShownBox> shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].dialog);
    EXPECT_EQ(shown[0].caption.toStdString(), "CRARcheck");

    char folder[kPathSize];
    ASSERT_TRUE(group->MakeFilesFolder(folder, -1));
    const std::map<std::string, std::string> expected = FilesByName(m_work + "/expected");
    // An empty map would let the comparison at the end pass without comparing a file.
    ASSERT_FALSE(expected.empty());
    int32_t result = 0;
    // Ends only when no set row is left and a row with a record not seen before carries the
    // has-files flag. The result stays 0 until then, so members that vanish without a new message
    // run into the timeout.
    const bool ended = RunEventsUntil(
        [&] {
            view.OnTimer();
            if (SetRows(view) != 0)
                return false;
            for (int row = 0; row < view.Core().GetRowCount(); ++row) {
                const Md* md = view.Core().GetRowMd(row);
                if (md != nullptr && before.count(md->record) == 0 && (md->flags & kStatusHasFiles) != 0)
                    result = md->record;
            }
            return result != 0;
        },
        60000);
    ASSERT_TRUE(ended) << "set rows left: " << SetRows(view) << ", flags" << SetFlags(view);
    const std::map<std::string, std::string> extracted = FilesByName(folder);
    // Each file bsdtar extracted must be there with the same bytes; further files in the folder
    // are not looked at. Comparing inside EXPECT_TRUE keeps whole file contents out of a failure's
    // output.
    for (const auto& [name, bytes] : expected) {
        const auto found = extracted.find(name);
        ASSERT_NE(found, extracted.end()) << name;
        EXPECT_TRUE(found->second == bytes) << name;
    }
}

}  // namespace
