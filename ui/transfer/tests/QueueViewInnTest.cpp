// The Download Queue window of the running frame over the real dispatcher and
// the test news server, two connections, behind a relay that records every
// command the program sends and can hold one back: a 40-part yEnc post, ten
// single articles and a header request. Rows come and go, "Move to top" on
// the last row makes its ARTICLEs the next sent, a cancelled row ends with
// "Download canceled at your request", pause and resume act while a download
// runs, "Stop all downloads" stops everything, and "Shut down computer when
// downloads finish" is offered only while work goes on or the shutdown is
// armed.
#include <QAction>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "core/CoreHooks.h"
#include "core/FrameCommands.h"
#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "core/cfgclass.h"
#include "download/Dispatcher.h"
#include "download/GroupDownloads.h"
#include "interest/DeleteQueue.h"
#include "msglist/tests/ListFixture.h"
#include "requests/RequestLock.h"
#include "ui/msglist/tests/MessageListInnFixture.h"
#include "ui/shell/AutoShutdown.h"
#include "ui/shell/CMainFrame.h"
#include "ui/transfer/CQueueView.h"
#include "ui/transfer/CShowQueue.h"
#include "ui/transfer/tests/NntpRelay.h"

namespace {

using namespace list_inn;

constexpr int kParts = 40;
constexpr int kSingles = 10;
constexpr const char* kPostSubject = "Film in parts";

// The newsgroup of these tests, posted once per process: the post's parts
// first, so that they are articles 1 to 40, then the single articles 41 to 50.
struct Posted
{
    std::string group;
    std::string failure;
    std::vector<std::string> singleIds;
};

bool Post(Posted* posted)
{
    const std::string stamp = std::to_string(getpid()) + "x" + std::to_string(time(nullptr) % 100000);
    posted->group = "vantle.test.queue." + stamp;
    const std::string work = TestPeers::Folder() + "/queue-" + stamp;
    std::filesystem::create_directories(work + "/files");
    if (!TestPeers::NewGroup(posted->group)) {
        posted->failure = "ctlinnd newgroup " + posted->group + " failed";
        return false;
    }
    // 200 yEnc lines a part: just under 40 parts' worth of bytes.
    std::mt19937 rng(25);
    std::string data(1005000, '\0');
    for (char& c : data)
        c = static_cast<char>(rng());
    std::ofstream(work + "/files/film.bin", std::ios::binary) << data;
    const std::vector<std::string> parts =
        inn_list::Uuenview(work, "film.bin", posted->group, kPostSubject, &posted->failure);
    if (static_cast<int>(parts.size()) != kParts) {
        posted->failure += " (uuenview made " + std::to_string(parts.size()) + " parts)";
        return false;
    }
    std::vector<inn_list::Article> articles;
    time_t when = time(nullptr) - 86400;
    const auto id = [&](const std::string& local) { return "<" + local + "." + stamp + "@vantle.test>"; };
    for (int part = 0; part < kParts; ++part)
        articles.push_back(
            inn_list::FeedArticle(parts[static_cast<size_t>(part)], id("film." + std::to_string(part + 1)), when += 7));
    for (int n = 1; n <= kSingles; ++n) {
        posted->singleIds.push_back(id("single." + std::to_string(n)));
        articles.push_back(
            {posted->singleIds.back(),
             "Path: vantle!not-for-mail\nFrom: " + std::string(inn_list::kFrom) + "\nNewsgroups: " + posted->group +
                 "\nSubject: Single article " + std::to_string(n) + "\nMessage-ID: " + posted->singleIds.back() +
                 "\nDate: " + inn_list::DateHeader(when += 13) + "\n\nText " + std::to_string(n) + "\n"});
    }
    posted->failure = inn_list::StreamArticles(TestPeers::Port(TestPeer::Inn), articles);
    return posted->failure.empty();
}

std::string Column(const std::string& text, int column)
{
    size_t start = 0;
    for (int i = 0; i < column && start != std::string::npos; ++i) {
        start = text.find('\t', start);
        if (start != std::string::npos)
            ++start;
    }
    if (start == std::string::npos)
        return {};
    return text.substr(start, text.find('\t', start) - start);
}

// "ARTICLE n" of the commands, in order.
std::vector<int> Articles(const std::vector<std::string>& commands, size_t from = 0)
{
    std::vector<int> out;
    for (size_t i = from; i < commands.size(); ++i)
        if (commands[i].rfind("ARTICLE ", 0) == 0)
            out.push_back(std::atoi(commands[i].c_str() + 8));
    return out;
}

// The same, sorted.
std::vector<int> SortedArticles(const std::vector<std::string>& commands, size_t from = 0)
{
    std::vector<int> out = Articles(commands, from);
    std::sort(out.begin(), out.end());
    return out;
}

std::string Article(int number) { return "ARTICLE " + std::to_string(number); }

// The hooks installed before, with the dispatcher woken as the program's own
// hooks wake it (at a resume, among others).
class WakingCoreHooks : public CoreHooks
{
public:
    explicit WakingCoreHooks(CoreHooks& previous) : m_previous(previous) {}
    void WakeDispatcher() override { DispatcherWake(); }
    bool AreProtectedNamesHidden() override { return m_previous.AreProtectedNamesHidden(); }
    IgBase* FirstGroup(bool wait) override { return m_previous.FirstGroup(wait); }
    IgBase* NextGroup(IgBase* group) override { return m_previous.NextGroup(group); }
    void UnlockGroup(IgBase* group) override { m_previous.UnlockGroup(group); }
    char* GetCurrentMp3SearchServers() override { return m_previous.GetCurrentMp3SearchServers(); }
    char* GetCurrentBinarySearchServers() override { return m_previous.GetCurrentBinarySearchServers(); }

private:
    CoreHooks& m_previous;
};

class WindowInnQueue : public MessageListInn
{
protected:
    void SetUp() override
    {
        MessageListInn::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        static Posted posted;
        static bool tried = false;
        if (!tried) {
            tried = true;
            if (!Post(&posted) && posted.failure.empty())
                posted.failure = "the articles were not posted";
        }
        ASSERT_TRUE(posted.failure.empty()) << posted.failure;
        m_posted = &posted;
        m_coreHooks = std::make_unique<WakingCoreHooks>(GetCoreHooks());
        InstallCoreHooks(m_coreHooks.get());
        // The program reaches the server only through the relay.
        m_relay = std::make_unique<NntpRelay>(TestPeers::Port(TestPeer::Inn));
        ASSERT_NE(m_relay->Port(), 0);
        GetSibList()->port = m_relay->Port();

        g_UiReady = false;
        g_FastExit = false;
        ResetFrameCommandState();
        cfg.warnBeforeStop = 0;
        ASSERT_EQ(WriteRegString("Path", Path("").c_str()), 1);
        FrameHooks hooks;
        hooks.init = [](char*, size_t) { return 0; };
        hooks.anyDownloadPending = [] { return AnyDownloadPending(); };
        m_frame = std::make_unique<CMainFrame>(hooks);
        ASSERT_TRUE(m_frame->Create());
        m_frame->resize(1280, 800);
        m_frame->ActivateFrame();
        ASSERT_TRUE(RunEventsUntil([&] { return m_frame->isVisible(); }));

        m_names.name = m_posted->group;
        m_group = Subscribed();
        ASSERT_TRUE(FetchAll(m_group));
        CRowListView* list = m_frame->List();
        ASSERT_EQ(list->SetIG(m_group, false, 0), 1);
        ASSERT_EQ(list->Core().GetRowCount(), 1 + kSingles);
        for (int row = 0; row < list->Core().GetRowCount(); ++row) {
            const Md* md = list->Core().GetRowMd(row);
            const auto single = std::find(m_posted->singleIds.begin(), m_posted->singleIds.end(), md->messageId);
            if (single == m_posted->singleIds.end()) {
                m_post = md->record;
                continue;
            }
            const int n = static_cast<int>(single - m_posted->singleIds.begin());
            m_singles[n] = md->record;
            ASSERT_EQ(md->articleNumber, kParts + 1 + n) << "articles are numbered in posting order";
        }
        ASSERT_NE(m_post, 0);

        // The queue's cancels go through the program's deletion worker.
        ASSERT_TRUE(StartDelThread());
        m_delThread = true;
        m_frame->RunCommand(33040);
        m_window = CShowQueue::Instance();
        ASSERT_NE(m_window, nullptr);
        m_queue = m_window->QueueView();
        ASSERT_TRUE(RunEventsUntil([&] { return m_queue->IsLive(); }, 10000));
    }

    void TearDown() override
    {
        if (m_relay != nullptr)
            m_relay->ReleaseAll();
        if (CShowQueue* window = CShowQueue::Instance())
            window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetUserDownloadPause(0);
        g_ShutdownWhenDone.store(false);
        if (m_frame != nullptr) {
            m_frame->List()->SetIG(nullptr, false, 0);
            m_frame->close();
            m_frame.reset();
        }
        if (m_delThread) {
            WakeDelThread();
            EXPECT_TRUE(JoinDelThread(10000));
        }
        g_UiReady = false;
        g_Stopping = false;
        g_Terminating = false;
        MessageListInn::TearDown();
        // Every session has ended: the relay's connections are closed.
        m_relay.reset();
        if (m_coreHooks != nullptr)
            InstallCoreHooks(m_previousHooks);
    }

    // Runs the events (the window's timer too) until done holds.
    bool Until(const std::function<bool()>& done)
    {
        return WaitUntil([&] {
            m_window->OnTimer();
            return done();
        });
    }

    std::vector<std::string> Rows() const
    {
        std::vector<std::string> rows;
        for (int i = 0; i < m_queue->RowCount(); ++i)
            rows.push_back(m_queue->RowText(i));
        return rows;
    }
    std::string Subjects() const
    {
        std::string out;
        for (const std::string& row : Rows())
            out += Column(row, 0) + "\n";
        return out;
    }
    // The row of the post ("Film in parts ..."), -1 without one.
    int PostRow() const
    {
        const std::vector<std::string> rows = Rows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].find(kPostSubject) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    }
    bool QueueEmpty() const { return m_queue->RowCount() == 0 && !AnyDownloadPending(); }
    bool Offered() const { return m_window->Action(CShowQueue::kIdAutoShutdown)->isEnabled(); }
    void Select(int row)
    {
        m_queue->List()->SelectOneItem(row);
        m_window->SetRowSelected(true);
    }
    static bool FailureListed(const std::string& text, const std::string& subject)
    {
        for (const std::string& line : CopyDownloadFailures())
            if (line.find(text) != std::string::npos && line.find(subject) != std::string::npos)
                return true;
        return false;
    }

    const Posted* m_posted = nullptr;
    std::unique_ptr<NntpRelay> m_relay;
    std::unique_ptr<CMainFrame> m_frame;
    igclass* m_group = nullptr;
    int32_t m_post = 0;
    int32_t m_singles[kSingles] = {};
    CShowQueue* m_window = nullptr;
    CQueueView* m_queue = nullptr;
    bool m_delThread = false;
    CoreHooks* m_previousHooks = &GetCoreHooks();
    std::unique_ptr<WakingCoreHooks> m_coreHooks;
};

// Held, the dispatcher starts nothing: each single article, the post and the
// header request are a row. The last row moved to the top is the first sent;
// a queued row cancelled is never asked for; released, every row goes.
TEST_F(WindowInnQueue, RowsComeAndGoMoveToTopSendsFirstAndCancelledRowsAreNotFetched)
{
    m_window->OnTimer();
    EXPECT_FALSE(Offered()) << "nothing downloads";
    SetDispatchPause(true);
    ASSERT_TRUE(m_group->FetchHeaders(INT_MAX, false));
    for (int32_t record : m_singles)
        ASSERT_TRUE(StrtMsgDl(m_group, record, nullptr, true));
    ASSERT_TRUE(StrtMsgDl(m_group, m_post, nullptr, true));
    ASSERT_TRUE(Until([&] { return m_queue->RowCount() == kSingles + 2; })) << Subjects();
    EXPECT_TRUE(Offered()) << "downloads are queued";
    const std::vector<std::string> queued = Rows();
    for (const std::string& row : queued) {
        EXPECT_EQ(Column(row, 3), "0") << "nothing runs: " << row;
        EXPECT_EQ(Column(row, 6), m_posted->group) << row;
    }
    const int last = m_queue->RowCount() - 1;
    ASSERT_EQ(PostRow(), last) << Subjects();
    EXPECT_EQ(Column(queued[static_cast<size_t>(last)], 2), "0 / 40") << queued[static_cast<size_t>(last)];

    // "Move to top" on the last row: its requests head the pending list.
    Select(last);
    m_window->RunCommand(CShowQueue::kIdMoveTop);
    ASSERT_TRUE(Until([&] { return PostRow() == 0; })) << Subjects();
    EXPECT_EQ(m_queue->RowIcon(0), kQueueIconHigh);
    LockMrb("WindowInnQueue");
    ASSERT_NE(GetPendingHead(), nullptr);
    EXPECT_EQ(GetPendingHead()->priority, 3);
    EXPECT_NE(GetPendingHead()->multipart, nullptr);
    UnlockMrb();

    // A queued single cancelled: its row goes.
    int cancelledRow = 1;
    while (cancelledRow < m_queue->RowCount() &&
           Column(m_queue->RowText(cancelledRow), 0).rfind("Single article ", 0) != 0)
        ++cancelledRow;
    ASSERT_LT(cancelledRow, m_queue->RowCount()) << Subjects();
    const std::string cancelled = Column(m_queue->RowText(cancelledRow), 0);
    const int cancelledNumber = std::atoi(cancelled.substr(cancelled.rfind(' ') + 1).c_str()) + kParts;
    Select(cancelledRow);
    m_window->RunCommand(CShowQueue::kIdCancelSelected);
    ASSERT_TRUE(Until([&] { return m_queue->RowCount() == kSingles + 1; })) << Subjects();
    EXPECT_EQ(Subjects().find(cancelled + "\n"), std::string::npos) << Subjects();

    // Released, the moved post's articles are the next sent, on both
    // connections, and every row goes.
    const size_t before = m_relay->Commands().size();
    SetDispatchPause(false);
    ASSERT_TRUE(
        m_relay->WaitCommands([&](const auto& sent) { return Articles(sent, before).size() >= 2; }, kEngineWaitMs));
    const std::vector<int> first = Articles(m_relay->Commands(), before);
    EXPECT_LE(first[0], kParts) << "first sent: " << first[0];
    EXPECT_LE(first[1], kParts) << "second sent: " << first[1];
    ASSERT_TRUE(Until([&] { return QueueEmpty(); })) << Subjects();
    const std::vector<int> sent = Articles(m_relay->Commands(), before);
    std::multiset<int> asked(sent.begin(), sent.end());
    for (int number = 1; number <= kParts + kSingles; ++number)
        EXPECT_EQ(asked.count(number), number == cancelledNumber ? 0u : 1u) << Article(number);
    m_window->OnTimer();
    EXPECT_FALSE(Offered()) << "the downloads have ended";
    g_ShutdownWhenDone.store(true);
    m_window->OnTimer();
    EXPECT_TRUE(Offered()) << "the shutdown is armed";
}

// Cancelling the row of a running download ends it with the cancel's text;
// the user's pause while the post runs lets the articles in flight end and
// sends no new one, and the resume fetches the rest.
TEST_F(WindowInnQueue, CancelPauseAndResumeWhileDownloading)
{
    const int32_t single = m_singles[0];
    m_relay->Hold(Article(kParts + 1));
    ASSERT_TRUE(StrtMsgDl(m_group, single, nullptr, true));
    ASSERT_TRUE(m_relay->WaitHeld(Article(kParts + 1), kEngineWaitMs));
    // The single's own row on one connection: until the window copies the
    // model again it can still show the set-up's header fetch, also alone on
    // one connection, and a cancel of that ended row does nothing.
    ASSERT_TRUE(Until([&] {
        return m_queue->RowCount() == 1 && Column(m_queue->RowText(0), 0) == "Single article 1" &&
               Column(m_queue->RowText(0), 3) == "1";
    })) << Subjects();
    m_window->OnTimer();
    EXPECT_TRUE(Offered()) << "a download runs";
    Select(0);
    m_window->RunCommand(CShowQueue::kIdCancelSelected);
    ASSERT_TRUE(Until([&] { return QueueEmpty(); })) << Subjects();
    EXPECT_TRUE(FailureListed("Download canceled at your request", "Single article 1"))
        << ::testing::PrintToString(CopyDownloadFailures());
    m_relay->ReleaseAll();

    // Both connections held in the post: parts 10 and 11 are in flight.
    m_relay->Hold(Article(10));
    m_relay->Hold(Article(11));
    ASSERT_TRUE(StrtMsgDl(m_group, m_post, nullptr, true));
    ASSERT_TRUE(m_relay->WaitHeld(Article(10), kEngineWaitMs));
    ASSERT_TRUE(m_relay->WaitHeld(Article(11), kEngineWaitMs));
    const auto progress = [&](const char* part, const char* connections) {
        const int row = PostRow();
        return row >= 0 && Column(m_queue->RowText(row), 2) == part && Column(m_queue->RowText(row), 3) == connections;
    };
    ASSERT_TRUE(Until([&] { return progress("11 / 40", "2"); })) << ::testing::PrintToString(Rows());
    const size_t before = m_relay->Commands().size();
    m_window->RunCommand(CShowQueue::kIdPause);
    ASSERT_TRUE(IsUserDownloadPaused());
    EXPECT_TRUE(m_window->Action(CShowQueue::kIdResume)->isEnabled());
    m_relay->ReleaseAll();
    // The two in flight end; the row stays with its other parts waiting.
    ASSERT_TRUE(Until([&] { return progress("0 / 40", "0") && Articles(m_relay->Commands(), before).size() == 2; }))
        << ::testing::PrintToString(Rows()) << "\n"
        << m_relay->Log();
    EXPECT_EQ(SortedArticles(m_relay->Commands(), before), (std::vector<int>{10, 11})) << "no new ARTICLE while paused";
    m_window->OnTimer();
    EXPECT_TRUE(Offered()) << "the paused post waits";

    m_window->RunCommand(CShowQueue::kIdResume);
    EXPECT_FALSE(IsUserDownloadPaused());
    ASSERT_TRUE(Until([&] { return QueueEmpty(); })) << Subjects();
    const std::vector<int> sent = Articles(m_relay->Commands());
    for (int part = 1; part <= kParts; ++part)
        EXPECT_EQ(std::count(sent.begin(), sent.end(), part), 1) << Article(part);
}

// "Stop all downloads" while the post runs and the singles wait: the frame
// gets its abort command (0x2028), every download stops and no waiting single
// article is asked for.
TEST_F(WindowInnQueue, StopAllStopsRunningAndWaitingDownloads)
{
    // Both connections held in the post: parts 5 and 6 are in flight.
    m_relay->Hold(Article(5));
    m_relay->Hold(Article(6));
    ASSERT_TRUE(StrtMsgDl(m_group, m_post, nullptr, true));
    for (int32_t record : m_singles)
        ASSERT_TRUE(StrtMsgDl(m_group, record, nullptr, true));
    ASSERT_TRUE(m_relay->WaitHeld(Article(5), kEngineWaitMs));
    ASSERT_TRUE(m_relay->WaitHeld(Article(6), kEngineWaitMs));
    ASSERT_TRUE(Until([&] { return m_queue->RowCount() == kSingles + 1; })) << Subjects();
    EXPECT_TRUE(Until([&] { return m_window->Action(CShowQueue::kIdStopAll)->isEnabled(); }));
    EXPECT_TRUE(Offered());

    EXPECT_EQ(SortedArticles(m_relay->Commands()), (std::vector<int>{1, 2, 3, 4}))
        << "the parts before the held ones:\n"
        << m_relay->Log();
    const size_t before = m_relay->Commands().size();
    const int aborts = m_frame->CommandsRun(kCmfAbortDownloads);
    m_window->RunCommand(CShowQueue::kIdStopAll);
    ASSERT_TRUE(Until([&] { return m_frame->CommandsRun(kCmfAbortDownloads) > aborts && QueueEmpty(); })) << Subjects();
    m_window->OnTimer();
    EXPECT_FALSE(Offered()) << "nothing is left";
    EXPECT_FALSE(m_window->Action(CShowQueue::kIdStopAll)->isEnabled());
    // (The stop may still let the dispatcher start a part or two of the post
    // on new connections as it ends; no single article is asked for.)
    for (int number : Articles(m_relay->Commands(), before))
        EXPECT_LE(number, kParts) << "asked after the stop:\n" << m_relay->Log();
    for (int32_t record : m_singles)
        EXPECT_NE(list_test::StoredFlags(m_group, record) & kStatusHeaderOnly, 0u) << "stopped before it was fetched";
}

}  // namespace
