// File sets offered from the message list over the real news server: the
// volumes of a RAR set posted as yEnc posts by uuenview with the PAR2 files
// of "par2 create", one volume left off, offered by "Download and decompress
// RAR archive" through its dialog.
#include <climits>
#include <cstring>
#include <filesystem>

#include "core/Paths.h"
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
#include "transfer/download/OisSession.h"
#include "transfer/download/tests/DownloadTestTools.h"
#include "transfer/sib.h"

using namespace view_test;

namespace {

namespace fs = std::filesystem;

constexpr int kServer = 0;

// The hook answers for the one number in id and refuses the others. SetUp installs it while name
// is still empty; PostRarSet fills name before the tests subscribe the group, so that order has to
// stay.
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

class RealMessagesInnSets : public ViewFixture
{
protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        // A fatal failure inside the base SetUp only returns from that function, so it has to be
        // asked for here before going on.
        if (HasFatalFailure())
            return;
        // Both ways out leave m_started false, so TearDown does not stop workers and threads that
        // were not started here.
        if (!TestPeers::IsRunning(TestPeer::Inn)) {
            if (TestPeers::MissingPeerFails())
                GTEST_FAIL() << "test peer Inn not running: " << TestPeers::Failure(TestPeer::Inn);
            GTEST_SKIP() << "test peer Inn not running: " << TestPeers::Failure(TestPeer::Inn);
        }
        dl_test::UseDownloadTestSettings(30);
        dl_test::QuietDecoderSettings();
        cfg.sessionRetries = 2;
        cfg.forceGroupSelect = 1;
        // Transfer waits are scaled down to a thousandth so retries don't slow the test; TearDown
        // sets the scale back to 1.0 for the tests that follow.
        SetTransferWaitScale(0.001);
        // The list is emptied first, so the entry appended below is the only server and kServer
        // can only mean it.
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
        InstallTransferHooks(&m_names);
        InstallDispatcher();
        InstallGroupDownloads();
        StartHeaderThread();
        // Set last, once everything that TearDown has to stop or free is in place.
        m_started = true;
    }
    void TearDown() override
    {
        // The view lets go of the group before it is destroyed, and both happen before igDeleteAll
        // takes the groups away.
        if (m_view != nullptr)
            m_view->SetIG(nullptr, false, 0);
        m_view.reset();
        // Running work is stopped before the data it uses is freed: the workers before their sets,
        // the dispatcher and header thread before the groups, sessions and servers. The hooks come
        // out too, because m_names is a member of this fixture and ends with it.
        if (m_started) {
            EXPECT_TRUE(StopRdcWorkers(30000));
            FreeRdcSets();
            EXPECT_TRUE(KillDispatcher(10000));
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
        m_work = Path("sets");
        fs::create_directories(m_work + "/files");
        // Process number and time keep a repeated run from meeting the newsgroup of an earlier
        // one: process 4321 at time 1700012345 gives "vantle.test.sets.4321x12345".
        m_names.name = "vantle.test.sets." + std::to_string(getpid()) + "x" + std::to_string(time(nullptr) % 100000);
        if (!TestPeers::NewGroup(m_names.name)) {
            *failure = "ctlinnd newgroup failed";
            return false;
        }
        std::vector<std::string> files;
        // Every volume is unpacked, the skipped one as well, because par2 below must compute its
        // recovery data over the complete set. An empty failure text means that the command
        // succeeded.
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
        // par2 chooses the names of its files, so they are taken from the folder: the index file
        // and, with -n2, two recovery files.
        for (const auto& entry : fs::directory_iterator(m_work + "/files"))
            if (entry.path().extension() == ".par2")
                files.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order; sorting gives the articles the same order, and
        // so the same numbering and dates, in each run.
        std::sort(files.begin(), files.end());
        std::vector<inn_list::Article> articles;
        time_t when = time(nullptr) - 86400;
        int n = 0;
        for (const std::string& file : files) {
            // The volume is left out only here, at posting, so the PAR2 files still describe it.
            // For skipped 4 the name ends in ".part04.rar".
            char skippedName[128];
            std::snprintf(skippedName, sizeof skippedName, "%s.part%02d.rar", inn_list::kRarName, skipped);
            if (file == skippedName)
                continue;
            const std::vector<std::string> captured =
                inn_list::Uuenview(m_work, file, m_names.name, std::string("Archive ") + inn_list::kRarName, failure);
            if (captured.empty())
                return false;
            // The counter runs on across the files, so no message-id repeats within the group, and
            // the group's name in it keeps runs apart. Dates start a day back and grow by 7
            // seconds an article.
            for (const std::string& part : captured)
                articles.push_back(inn_list::FeedArticle(
                    part, "<set" + std::to_string(++n) + "." + m_names.name + "@vantle.test>", when += 7));
        }
        *failure = inn_list::StreamArticles(static_cast<uint16_t>(TestPeers::Port(TestPeer::Inn)), articles);
        return failure->empty();
    }

    // igInsert takes over the group; the plain pointer returned stays good until igDeleteAll in
    // TearDown. The checks are EXPECT because a fatal ASSERT can't be used in a function that
    // returns a value.
    igclass* Subscribed()
    {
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
        // The fetch counts as ended only when no header request is pending, no headers of this
        // session are queued and the status text begins with "Finished getting". After 60 seconds
        // without that the result is false and BackMP is not run.
        const bool done = RunEventsUntil(
            [&] {
                char text[kTaskTextSize];
                context->GetStatus()->GetText(text, sizeof text);
                return context->headerRequestPending.load() == 0 && CountQueuedHeaders(context->GetId()) == 0 &&
                       std::string(text).rfind("Finished getting", 0) == 0;
            },
            60000);
        return done && BackMP(group);
    }

    // Rows whose subject names the RAR set.
    int SetRows(CRowListView& view)
    {
        int rows = 0;
        for (int row = 0; row < view.Core().GetRowCount(); ++row) {
            char text[700];
            view.Rows().Store().GetColumnText(row, 0, text, sizeof text);
            // The whole "or" is the condition of the "?", so a row adds 1 at most, even if its
            // subject holds both texts.
            rows += std::strstr(text, ".part") != nullptr || std::strstr(text, ".par2") != nullptr ? 1 : 0;
        }
        return rows;
    }

    SetNewsgroup m_names;
    std::string m_work;
    bool m_started = false;
};

// The RAR offer's "mark for later" and "delete all" answers over the real
// set (volume 4 left off): marking tags every volume and PAR2 file and
// leaves the other rows alone; deleting removes every one of them, rows and
// records, and nothing else.
TEST_F(RealMessagesInnSets, RarSetOfferTagsOrDeletesTheWholeSet)
{
    std::string failure;
    ASSERT_TRUE(PostRarSet(4, &failure)) << failure;
    igclass* group = Subscribed();
    ASSERT_TRUE(FetchAll(group));
    CRowListView& view = MakeView(1000, 600);
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    const int setRows = SetRows(view);
    // Nine volumes and three PAR2 files make 12 rows, one for each file: the parts of a post must
    // already be combined under their head.
    ASSERT_EQ(setRows, inn_list::kRarVolumes - 1 + 3) << "nine volumes and three PAR2 files";
    struct Case
    {
        const char* name;
        int answer;
        int setRowsAfter;
        bool tagged;
    };
    // The order matters: marking keeps all the rows, so the deletion still finds the whole set;
    // the other way round nothing would be left to mark.
    const Case cases[] = {
        {"mark for later", kSetMark | kSetWithPar | kRarDecompress, setRows, true},
        {"delete all", kSetDelete | kSetWithPar, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Records are noted before the command runs, since row numbers shift once rows are deleted
        // while a record number still names the same message.
        std::vector<int32_t> members;
        int focus = -1;
        for (int row = 0; row < view.Core().GetRowCount(); ++row) {
            char text[700];
            view.Rows().Store().GetColumnText(row, 0, text, sizeof text);
            if (std::strstr(text, ".part") != nullptr || std::strstr(text, ".par2") != nullptr)
                members.push_back(view.Core().GetRowRecord(row));
            if (focus < 0 && std::strstr(text, ".part01.rar") != nullptr)
                focus = row;
        }
        ASSERT_GE(focus, 0);
        view.Rows().Store().SelectOneItem(focus, -1, false);
        const int otherRows = view.Core().GetRowCount() - SetRows(view);
        {
            // The answer is queued ahead of the command because the dialog comes up, and is
            // answered, while OnCommand runs.
            ScopedBoxScript script;
            QueueBoxAnswer(c.answer);
            view.OnCommand(3119, 0, 0);
            const QList<ShownBox> shown = TakeShownBoxes();
            ASSERT_EQ(shown.size(), 1);
            EXPECT_EQ(shown[0].caption.toStdString(), "CRARcheck");
        }
        EXPECT_EQ(SetRows(view), c.setRowsAfter);
        EXPECT_EQ(view.Core().GetRowCount() - SetRows(view), otherRows);
        for (const int32_t record : members) {
            if (c.tagged) {
                EXPECT_NE(StoredFlags(group, record) & kStatusTagged, 0u) << record;
            } else {
                // The list and the message base are checked separately: a row could go while its
                // record stayed in storage. The record is read under the base's lock.
                EXPECT_EQ(view.Core().FindRow(record), -1) << record;
                MsgBase* base = group->OpenMessageBase(kMbPriority);
                base->MbLock("test");
                EXPECT_FALSE(base->ReadRecord(record)) << record;
                base->MbUnlock();
            }
        }
    }
}

}  // namespace
