// Whole passes over two real news servers, A (priority 80) and B (priority
// 50, with a logon), with the program's message-processing worker storing
// what the scans hand over; the dashboard's Suspend and Skip server during
// such scans; and the hand-off queue holding the scans back while the worker
// is busy.
#include <set>

#include "core/tests/OutsideTools.h"
#include "interest/BlockDb.h"
#include "scan/Gleanor.h"
#include "scan/inn_tests/TwoServerPassFixture.h"

namespace pass_test {
namespace {

constexpr const char* kAnn = "Ann <ann@example.net>";
constexpr const char* kBob = "Bob <bob@example.org>";
constexpr const char* kSpam = "Offers <spam@blocked.example>";

bool SameFile(const std::string& a, const std::string& b)
{
    return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

// Files of a folder whose names contain text.
int FilesNamed(const std::string& folder, const std::string& text)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().find(text) != std::string::npos)
            ++count;
    return count;
}

// One interest group with a subject expression, a file-type rule and the
// duplicate checks over three newsgroups: one carried by both servers, one by
// each alone. The first pass (one server at a time) fetches exactly what the
// group accepts; the second fetches nothing; after ten new posts a pass with
// both servers at once fetches exactly those, within each server's
// connection limit.
TEST_F(TwoServerPass, OnePassOverTwoServersFetchesWhatTheGroupAccepts)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TEST_PEER(TestPeer::InnAuth);
    REQUIRE_TOOL("uuenview");
    REQUIRE_TOOL("cmp");
    sib* a = AddServer(TestPeer::Inn, 1, 80);
    sib* b = AddServer(TestPeer::InnAuth, 2, 50);
    const std::string both = "vantle.two.both" + m_suffix;
    const std::string onlyA = "vantle.two.a" + m_suffix;
    const std::string onlyB = "vantle.two.b" + m_suffix;
    const int nBoth = Newsgroup(both, {{TestPeer::Inn, a}, {TestPeer::InnAuth, b}});
    const int nA = Newsgroup(onlyA, {{TestPeer::Inn, a}});
    const int nB = Newsgroup(onlyB, {{TestPeer::InnAuth, b}});
    ASSERT_FALSE(HasFailure());
    igclass* group = InterestGroup("Two servers", {nBoth, nA, nB}, [](igclass& g) {
        g.includeText = "keep";
        g.attachmentChoice = 3;
        g.fileTypeRule = 0;
        CopyString(g.extensionList, "jpg avi zip", sizeof g.extensionList);
    });
    BlockDb::AddSender("spam@blocked.example", false);

    WriteRandomFile("photo.jpg", 3000, 1);
    WriteRandomFile("movie.avi", 300000, 2);
    WriteRandomFile("tool.exe", 2000, 3);
    WriteRandomFile("notes.zip", 5000, 4);
    const auto photo = Encoded("-y", "Jo <jo@example.org>", "keep photo", both, "photo.jpg");
    const auto film = Encoded("-y -1000", "Jo <jo@example.org>", "keep film", onlyA, "movie.avi");
    const auto tool = Encoded("-y", "Jo <jo@example.org>", "keep tool", onlyA, "tool.exe");
    const auto notes = Encoded("-u", kAnn, "keep notes", onlyB, "notes.zip");
    ASSERT_EQ(photo.size(), 1u);
    ASSERT_EQ(film.size(), 3u);
    ASSERT_EQ(tool.size(), 1u);
    ASSERT_EQ(notes.size(), 1u);
    // Article numbers in each newsgroup of each server follow the order of posting.
    PostTo(a, {photo[0], TextArticle(both, kAnn, "keep note a1"), TextArticle(both, kAnn, "drop this"),
               TextArticle(both, kSpam, "keep offer")});
    PostTo(a, {film[0], film[1], film[2], tool[0]});
    // The same photo on B: fetched there too, stored once.
    PostTo(b, {photo[0], TextArticle(both, kBob, "keep note b1")});
    PostTo(b, {notes[0], TextArticle(onlyB, kSpam, "keep more offers"), TextArticle(onlyB, kBob, "drop that")});
    ASSERT_FALSE(HasFailure());

    // One server at a time: A's newsgroups first.
    StartWorker();
    SetGleanorMode(1);
    TakeLogLines();
    const double before = GetUtcNow();
    RunGleanorPass();
    ASSERT_TRUE(Drained(1));
    std::vector<std::string> lines = TakeLogLines();
    const std::vector<std::string> entered = Entered(lines);
    ASSERT_EQ(entered.size(), 4u) << ::testing::PrintToString(entered);
    EXPECT_EQ(std::set<std::string>(entered.begin(), entered.begin() + 2), (std::set<std::string>{both, onlyA}));
    EXPECT_EQ(std::set<std::string>(entered.begin() + 2, entered.end()), (std::set<std::string>{both, onlyB}));
    // What each server's newsgroup fetched: never the text the expression
    // refuses, the file type not listed or the blocked sender's posts.
    const std::map<std::string, std::vector<int64_t>> expected = {
        {both + "#1", {1, 2}}, {onlyA + "#1", {1, 2, 3}}, {both + "#2", {1, 2}}, {onlyB + "#1", {1}}};
    EXPECT_EQ(RequestedByEntry(lines), expected) << ::testing::PrintToString(lines);
    EXPECT_TRUE(HasLine(lines, "Block: Discarding message from spam@blocked.example"));

    // Stored: the photo once, the notes, the two text posts; the film's parts
    // went to the pending parts once each, before the pass's marker.
    const auto stored = StoredIn(group);
    EXPECT_EQ(stored.size(), 4u);
    std::multiset<std::string> files;
    for (const auto& s : stored)
        files.insert(s.files.begin(), s.files.end());
    std::multiset<std::string> leaves;
    for (const std::string& f : files)
        leaves.insert(std::filesystem::path(f).filename().string());
    EXPECT_EQ(leaves, (std::multiset<std::string>{"notes.zip", "photo.jpg"}));
    EXPECT_TRUE(SameFile(FilesFolder(group, nBoth) + "photo.jpg", Path("photo.jpg")));
    EXPECT_TRUE(SameFile(FilesFolder(group, nB) + "notes.zip", Path("notes.zip")));
    EXPECT_EQ(FilesNamed(FilesFolder(group, nBoth), "photo"), 1);
    {
        std::lock_guard<std::mutex> hold(g_seen.lock);
        EXPECT_EQ(g_seen.parts,
                  (std::map<std::string, int>{{"movie.avi 1/3", 1}, {"movie.avi 2/3", 1}, {"movie.avi 3/3", 1}}));
        EXPECT_EQ(g_seen.partsAtLastMarker, 3);
    }
    // The marks and last-scan dates of each newsgroup scanned on each server.
    for (const auto& [server, newsgroup] : {std::pair{a, nBoth}, {a, nA}, {b, nBoth}, {b, nB}}) {
        SCOPED_TRACE(MarksFile(server, newsgroup));
        EXPECT_TRUE(std::filesystem::exists(MarksFile(server, newsgroup)));
        EXPECT_GE(server->GetGroupHeaderDate(newsgroup), before - 1);
        EXPECT_LT(MinutesSinceGroupDate(server, newsgroup), 60);
    }
    EXPECT_FALSE(std::filesystem::exists(MarksFile(a, nB)));
    EXPECT_FALSE(std::filesystem::exists(MarksFile(b, nA)));

    // Run again at once: every newsgroup is scanned and nothing is fetched.
    SetGleanorMode(1);
    RunGleanorPass();
    ASSERT_TRUE(Drained(2));
    lines = TakeLogLines();
    EXPECT_EQ(Entered(lines).size(), 4u);
    EXPECT_TRUE(Requested(lines).empty()) << ::testing::PrintToString(lines);
    EXPECT_EQ(StoredIn(group).size(), 4u);

    // Ten new posts, both servers at once.
    PostTo(a, {TextArticle(both, kAnn, "keep new 1"), TextArticle(both, kAnn, "keep new 2"),
               TextArticle(both, kAnn, "keep new 3"), TextArticle(onlyA, kAnn, "keep new 4"),
               TextArticle(onlyA, kAnn, "keep new 5"), TextArticle(onlyA, kAnn, "keep new 6")});
    PostTo(b, {TextArticle(both, kBob, "keep new 7"), TextArticle(both, kBob, "keep new 8"),
               TextArticle(onlyB, kBob, "keep new 9"), TextArticle(onlyB, kBob, "keep new 10")});
    ASSERT_FALSE(HasFailure());
    cfg.gleanorServersAtOnce = 2;
    m_hooks.Watch({TestPeers::Port(TestPeer::Inn), TestPeers::Port(TestPeer::InnAuth)});
    // A's first question waits until B scans as well.
    std::atomic<bool> together{false};
    m_hooks.Request(a, -1, [&](sib*) { together = WaitFor([&] { return GetScanningNewsgroup(b) >= 0; }); });
    SetGleanorMode(1);
    RunGleanorPass();
    ASSERT_TRUE(Drained(3));
    lines = TakeLogLines();
    EXPECT_TRUE(together.load());
    EXPECT_EQ(Requested(lines), (std::vector<int64_t>{3, 4, 4, 5, 5, 5, 6, 6, 7, 7}))
        << ::testing::PrintToString(lines);
    EXPECT_EQ(StoredIn(group).size(), 14u);
    EXPECT_GT(m_hooks.samples.load(), 0);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_GE(m_hooks.peaks[i].load(), 1) << i;
        EXPECT_LE(m_hooks.peaks[i].load(), 3) << i;
    }
    EXPECT_EQ(GleanorState.runningThreads.load(), 0);
    EXPECT_EQ(GleanorState.openConnections.load(), 0);
    EXPECT_EQ(a->GetGleanorCount(), 0);
    EXPECT_EQ(b->GetGleanorCount(), 0);
}

// Suspend while both servers scan: the action text says so, each scan ends
// within one article, the newsgroups keep their last-scan times and the pass
// queues its marker.
TEST_F(TwoServerPass, SuspendEndsTheScansWithinOneArticle)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TEST_PEER(TestPeer::InnAuth);
    sib* a = AddServer(TestPeer::Inn, 1, 80);
    sib* b = AddServer(TestPeer::InnAuth, 2, 50);
    a->maxGleanor = 1;
    b->maxGleanor = 1;
    const std::string onlyA = "vantle.halt.a" + m_suffix;
    const std::string onlyB = "vantle.halt.b" + m_suffix;
    const int nA = Newsgroup(onlyA, {{TestPeer::Inn, a}});
    const int nB = Newsgroup(onlyB, {{TestPeer::InnAuth, b}});
    ASSERT_FALSE(HasFailure());
    InterestGroup("Halted", {nA, nB});
    std::vector<std::string> postsA, postsB;
    for (int i = 1; i <= 6; ++i) {
        postsA.push_back(TextArticle(onlyA, kAnn, "a" + std::to_string(i)));
        postsB.push_back(TextArticle(onlyB, kBob, "b" + std::to_string(i)));
    }
    PostTo(a, postsA);
    PostTo(b, postsB);
    ASSERT_FALSE(HasFailure());
    MsgList list(1000, kMsgListTotalLimit);  // no consumer
    InstallGleanorMsgList(&list);
    cfg.gleanorServersAtOnce = 2;
    const double lastScanA = a->GetGroupHeaderDate(nA);

    // The dashboard's Suspend comes while A asks its first question, B scanning too.
    std::atomic<bool> together{false};
    std::atomic<bool> asked{false};
    std::atomic<bool> suspended{false};
    m_hooks.Request(a, nA, [&](sib*) {
        together = WaitFor([&] { return GetScanningNewsgroup(b) >= 0; });
        asked = true;
        WaitFor([&] { return suspended.load(); });
    });
    SetGleanorMode(1);
    std::thread pass([] { RunGleanorPass(); });
    const bool reached = WaitFor([&] { return asked.load(); });
    SetGleanorMode(0);
    char action[StatusInfo::kActionTextSize];
    g_StatusInfo.GetActionText(action, sizeof action);
    const int atSuspend = list.Count();
    suspended = true;
    pass.join();
    InstallGleanorMsgList(nullptr);
    ASSERT_TRUE(reached);
    EXPECT_TRUE(together.load());
    EXPECT_STREQ(action, "Will suspend after completing this message");

    int articles = 0;
    bool marker = false;
    while (list.Count() > 0) {
        Message* m = list.GetMessage();
        marker = m->IsEndOfPass();
        articles += marker ? 0 : 1;
        MessageRelease(m);
    }
    EXPECT_TRUE(marker);
    // A asked before its next article and stops there; B finishes at most the one it fetches.
    EXPECT_LE(articles - atSuspend, 1) << atSuspend;
    EXPECT_LT(articles, 12);
    EXPECT_EQ(a->GetGroupHeaderDate(nA), lastScanA);
    EXPECT_EQ(GleanorState.runningThreads.load(), 0);
    EXPECT_EQ(a->GetGleanorCount(), 0);
    EXPECT_EQ(b->GetGleanorCount(), 0);
    list.DelAllMessages();
}

// Skip server on B during its first newsgroup: B's scan ends after that
// newsgroup (recorded as scanned from its start) and leaves its second, while
// A goes on with both of its own; B's flags are clear afterwards.
TEST_F(TwoServerPass, SkipServerStopsBAfterItsNewsgroupWhileAGoesOn)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TEST_PEER(TestPeer::InnAuth);
    sib* a = AddServer(TestPeer::Inn, 1, 80);
    sib* b = AddServer(TestPeer::InnAuth, 2, 50);
    const std::string a1 = "vantle.skip.a1" + m_suffix, a2 = "vantle.skip.a2" + m_suffix;
    const std::string b1 = "vantle.skip.b1" + m_suffix, b2 = "vantle.skip.b2" + m_suffix;
    const int nA1 = Newsgroup(a1, {{TestPeer::Inn, a}});
    const int nA2 = Newsgroup(a2, {{TestPeer::Inn, a}});
    const int nB1 = Newsgroup(b1, {{TestPeer::InnAuth, b}});
    const int nB2 = Newsgroup(b2, {{TestPeer::InnAuth, b}});
    ASSERT_FALSE(HasFailure());
    // The first newsgroup of each server has the higher priority.
    InterestGroup("First", {nA1, nB1}, [](igclass& g) { g.priority = 9; });
    InterestGroup("Second", {nA2, nB2}, [](igclass& g) { g.priority = 1; });
    PostTo(a, {TextArticle(a1, kAnn, "a1 one"), TextArticle(a1, kAnn, "a1 two"), TextArticle(a2, kAnn, "a2 one")});
    PostTo(b, {TextArticle(b1, kBob, "b1 one"), TextArticle(b1, kBob, "b1 two"), TextArticle(b1, kBob, "b1 three"),
               TextArticle(b2, kBob, "b2 one")});
    ASSERT_FALSE(HasFailure());
    MsgList list(1000, kMsgListTotalLimit);  // no consumer
    InstallGleanorMsgList(&list);

    const double lastScanB2 = b->GetGroupHeaderDate(nB2);
    std::atomic<bool> bEnded{false};
    std::atomic<bool> aWaited{false};
    m_hooks.Request(b, nB1, [](sib* s) {
        s->SetConnectFailed(true);
        s->SetScanState(1);
    });
    SetGleanorMode(1);
    TakeLogLines();
    const double before = GetUtcNow();
    a->BeginScan();
    b->BeginScan();
    AddGleanorThreads(2);
    std::thread scanB([&] {
        OneServerThread(b);
        bEnded = true;
    });
    // A's first question waits until B's scan has ended.
    std::thread scanA([&] {
        m_hooks.Request(a, -1, [&](sib*) { aWaited = WaitFor([&] { return bEnded.load(); }); });
        OneServerThread(a);
    });
    scanB.join();
    scanA.join();
    InstallGleanorMsgList(nullptr);
    EXPECT_TRUE(aWaited.load());

    std::multiset<std::string> subjects;
    while (list.Count() > 0) {
        Message* m = list.GetMessage();
        char* text = m->GetText(0);
        const std::string t = text != nullptr ? text : "";
        memfree(text);
        const size_t at = t.find("\nSubject: ");
        if (at != std::string::npos)
            subjects.insert(t.substr(at + 10, t.find('\r', at) - at - 10));
        MessageRelease(m);
    }
    EXPECT_EQ(subjects, (std::multiset<std::string>{"a1 one", "a1 two", "a2 one"}));
    const std::vector<std::string> lines = TakeLogLines();
    const std::vector<std::string> entered = Entered(lines);
    EXPECT_EQ(std::set<std::string>(entered.begin(), entered.end()), (std::set<std::string>{a1, a2, b1}));
    EXPECT_GE(b->GetGroupHeaderDate(nB1), before - 1);
    EXPECT_EQ(b->GetGroupHeaderDate(nB2), lastScanB2);
    EXPECT_GE(a->GetGroupHeaderDate(nA2), before - 1);
    EXPECT_EQ(b->GetScanState(), 0);
    EXPECT_FALSE(b->IsConnectFailed());
    EXPECT_FALSE(b->SkipRequested());
    EXPECT_EQ(b->GetGleanorCount(), 0);
    EXPECT_EQ(a->GetGleanorCount(), 0) << ::testing::PrintToString(lines);
    EXPECT_EQ(GleanorState.runningThreads.load(), 0);
    EXPECT_EQ(GleanorState.openConnections.load(), 0);
    // Every connection of the scans is closed, also the one open when A
    // checked for new newsgroups after its first.
    EXPECT_EQ(OpenConnectionsTo(TestPeers::Port(TestPeer::Inn)), 0);
    EXPECT_EQ(OpenConnectionsTo(TestPeers::Port(TestPeer::InnAuth)), 0);
}

// The program's queue between the scans and the worker: while the worker is
// held inside an article, the scans stop with 20 full articles queued and
// wait; once it is let go every article is stored and the marker follows.
TEST_F(TwoServerPass, AHeldWorkerStopsTheScansAtTwentyFullArticles)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TOOL("uuenview");
    sib* a = AddServer(TestPeer::Inn, 1, 80);
    const std::string name = "vantle.held" + m_suffix;
    const int n = Newsgroup(name, {{TestPeer::Inn, a}});
    ASSERT_FALSE(HasFailure());
    igclass* group = InterestGroup("Held", {n});
    WriteRandomFile("film.avi", 200000, 5);
    std::vector<std::string> posts = Encoded("-y -1000", "Jo <jo@example.org>", "film", name, "film.avi");
    ASSERT_EQ(posts.size(), 2u);
    constexpr int kTexts = 40;  // room for the worker to take some before it is held
    for (int i = 1; i <= kTexts; ++i)
        posts.push_back(TextArticle(name, kAnn, "text " + std::to_string(i)));
    PostTo(a, posts);
    ASSERT_FALSE(HasFailure());

    MsgList& list = GetMsgList();
    HoldWorker();
    StartWorker();
    SetGleanorMode(1);
    std::thread pass([] { RunGleanorPass(); });
    const bool stopped = WaitFor([&] {
        std::lock_guard<std::mutex> hold(g_seen.lock);
        return g_seen.held && list.FullCount() == kMsgListFullArticleLimit && list.WaitingProducers() >= 1;
    });
    const int queued = list.FullCount();
    const int waiting = list.WaitingProducers();
    ReleaseWorker();
    pass.join();
    EXPECT_TRUE(stopped) << queued << " queued, " << waiting << " waiting";
    EXPECT_LE(list.PeakFullCount(), kMsgListFullArticleLimit);
    ASSERT_TRUE(Drained(1));
    EXPECT_EQ(StoredIn(group).size(), static_cast<size_t>(kTexts));
    std::lock_guard<std::mutex> hold(g_seen.lock);
    EXPECT_EQ(g_seen.parts.size(), 2u);
    EXPECT_EQ(g_seen.partsAtLastMarker, 2);
}

}  // namespace
}  // namespace pass_test
