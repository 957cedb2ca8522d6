#pragma once
// The message list over the transfer tests' news server, shared by the
// list's INN tests: the server configured as the program's only one, the
// download engine's dispatcher and header thread running, a subscribed
// newsgroup whose headers that engine fetches, and the list showing it.
// The shared group of about 5,000 articles (MessageListInnPosts.h) is made
// once for the peers; a test that posts its own articles names its group in
// m_names before Subscribed().
//
// Every box and dialog is scripted for the test's whole run (a box nobody
// answers would wait for a click forever); a test queues the answers it
// means to give and reads what was shown with TakeShownBoxes.
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/Dates.h"
#include "core/TextUtil.h"
#include "download/Dispatcher.h"
#include "download/GroupDownloads.h"
#include "download/HeaderDownload.h"
#include "download/Multipart.h"
#include "download/OisSession.h"
#include "download/Smi.h"
#include "download/tests/DownloadTestTools.h"
#include "msglist/DisplayFilter.h"
#include "msglist/ListRules.h"
#include "msglist/RlvBlink.h"
#include "msglist/RowStatus.h"
#include "msglist/RowStore.h"
#include "postproc/BackMP.h"
#include "requests/Mrb.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "transfer/SessionPool.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"
#include "ui/msglist/CFilters.h"
#include "ui/msglist/tests/CRowListViewTest.h"
#include "ui/msglist/tests/MessageListInnPosts.h"
#include "ui/shell/CMainFrame.h"
#include "ui/shell/MainCommands.h"

namespace list_inn {

using namespace view_test;

inline constexpr int kFirstNewsgroup = 41;
inline constexpr int kServer = 0;
// How long one step of a test waits for the server and the engine (a
// fetch, a download, a decode) before it fails with what it saw.
inline constexpr int kEngineWaitMs = 60000;

// The name of the one newsgroup a test works in, by its newsgroup number.
class OneNewsgroup : public TransferHooks
{
public:
    std::string name;
    int id = kFirstNewsgroup;
    bool GetNewsgroupName(int asked, char* out, int size) override
    {
        if (asked != id)
            return false;
        std::snprintf(out, static_cast<size_t>(size), "%s", name.c_str());
        return true;
    }
};

// The shared group of about 5,000 articles (made once for the peers).
inline const inn_list::GroupPosts* Posts(std::string* failure)
{
    static inn_list::GroupPosts posts;
    static std::string made;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (!inn_list::SharedGroup(&posts, &made) && made.empty())
            made = "the group was not made";
    }
    *failure = made;
    return made.empty() ? &posts : nullptr;
}

class MessageListInn : public ViewFixture
{
protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        if (!TestPeers::IsRunning(TestPeer::Inn)) {
            if (TestPeers::MissingPeerFails())
                GTEST_FAIL() << "test peer Inn not running: " << TestPeers::Failure(TestPeer::Inn);
            GTEST_SKIP() << "test peer Inn not running: " << TestPeers::Failure(TestPeer::Inn);
        }
        BeginBoxScript();
        std::string failure;
        m_posts = Posts(&failure);
        ASSERT_NE(m_posts, nullptr) << failure;
        dl_test::UseDownloadTestSettings(30);
        dl_test::QuietDecoderSettings();
        cfg.sessionRetries = 2;
        // A pooled session already in the group selects it again, so the
        // server's new high mark is seen.
        cfg.forceGroupSelect = 1;
        m_names.name = m_posts->group;
        InstallTransferHooks(&m_names);
        SetTransferWaitScale(0.001);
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
        InstallDispatcher();
        InstallGroupDownloads();
        StartHeaderThread();
        m_started = true;
    }
    void TearDown() override
    {
        // A test's own script may have ended with its scope: the teardown's
        // boxes are answered too.
        BeginBoxScript();
        if (m_view != nullptr)
            m_view->SetIG(nullptr, false, 0);
        m_view.reset();
        if (m_started) {
            SetDispatchPause(false);
            EXPECT_TRUE(KillDispatcher(10000));
            // A multipart download started the combine thread; it ends here,
            // not at the process's exit.
            StopCombineThread();
            EXPECT_TRUE(StopHeaderThread());
            // The search items name their groups; the program frees them
            // before its groups at exit, and a later test's group may get
            // the address and the record numbers of one freed here.
            FreeSmiItems();
            igDeleteAll();
            InstallRequestDispatch(nullptr);
            FreeAllSessions();
            FreeSibList();
            InstallTransferHooks(nullptr);
            SetTransferWaitScale(1.0);
            cfg.sessionRetries = 10;
        }
        EndBoxScript();
        ViewFixture::TearDown();
    }

    // The subscribed newsgroup named m_names.name, with no header yet.
    igclass* Subscribed()
    {
        // Each group gets a newsgroup number of its own: what the program
        // keeps by server and newsgroup never mixes two tests' groups.
        static int numbers = kFirstNewsgroup;
        m_names.id = ++numbers;
        auto made = std::make_unique<igclass>(0);
        made->InitSubscribed(kServer, m_names.id);
        EXPECT_TRUE(made->CreateFolder());
        igclass* group = igInsert(std::move(made));
        EXPECT_NE(group->OpenMessageBase(kMbPriority), nullptr);
        return group;
    }

    // Fetches the group's new headers and waits until the fetch ended.
    bool Fetch(igclass* group, const std::function<void()>& start)
    {
        start();
        Oig* context = group->GetSession();
        if (context == nullptr) {
            ADD_FAILURE() << "the group has no online context";
            return false;
        }
        const bool done = RunEventsUntil(
            [&] {
                if (m_view != nullptr)
                    m_view->OnTimer();
                char text[kTaskTextSize];
                context->GetStatus()->GetText(text, sizeof text);
                return context->headerRequestPending.load() == 0 && CountQueuedHeaders(context->GetId()) == 0 &&
                       std::string(text).rfind("Finished getting", 0) == 0;
            },
            kEngineWaitMs);
        if (!done) {
            char text[kTaskTextSize];
            context->GetStatus()->GetText(text, sizeof text);
            ADD_FAILURE() << "the fetch did not end: " << text << ", seen " << context->headersSeen.load()
                          << " excluded " << context->headersExcluded.load() << " stored "
                          << context->headersStored.load() << " low " << context->low.load() << " high "
                          << context->high.load() << ", " << context->headerRequestPending.load()
                          << " requests pending";
        }
        return done;
    }

    // The group's new headers, fetched and combined: the background combiner's
    // pass groups the parts under their multipart heads.
    bool FetchAll(igclass* group)
    {
        return Fetch(group, [&] { ASSERT_TRUE(group->FetchHeaders(INT_MAX, false)); }) && BackMP(group);
    }

    // The list in a shown window over the group (its headers fetched).
    CRowListView& ShowGroup(igclass* group, int width = 1000, int height = 600)
    {
        CRowListView& view = MakeView(width, height);
        EXPECT_EQ(view.SetIG(group, false, 0), 1);
        return view;
    }

    // The Message-ID of a row.
    std::string RowId(int row) const
    {
        const Md* md = m_view->Core().GetRowMd(row);
        return md != nullptr ? std::string(md->messageId) : std::string();
    }

    // The first row whose subject column holds text; -1 when none does.
    int RowOf(const std::string& text) const
    {
        for (int row = 0; row < m_view->Core().GetRowCount(); ++row) {
            char shown[700];
            m_view->Rows().Store().GetColumnText(row, 0, shown, sizeof shown);
            if (std::string(shown).find(text) != std::string::npos)
                return row;
        }
        return -1;
    }

    // Selects exactly these rows (the last one focused).
    void SelectOnly(const std::vector<int>& rows)
    {
        RowStore& store = m_view->Rows().Store();
        store.SelectAll(false);
        for (int row : rows)
            store.SelectItem(row, true);
        if (!rows.empty())
            store.SetCurrentItem(rows.back());
    }

    // Runs the window's events (and the list's timer) until done holds, at
    // most kEngineWaitMs; false when it never did.
    bool WaitUntil(const std::function<bool()>& done)
    {
        return RunEventsUntil(
            [&] {
                if (m_view != nullptr)
                    m_view->OnTimer();
                return done();
            },
            kEngineWaitMs);
    }

    OneNewsgroup m_names;
    const inn_list::GroupPosts* m_posts = nullptr;
    bool m_started = false;
};

}  // namespace list_inn
