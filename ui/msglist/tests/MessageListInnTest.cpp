// The message list over a real newsgroup: about 5,000 articles streamed into
// the transfer tests' news server (MessageListInnPosts.h), their headers
// fetched into a subscribed newsgroup by the header thread, then shown.
// The rows are held against the server's own overview, the multipart heads,
// file sets and threads against what was posted, the sort commands and
// header clicks against their key order, and the JPG view against the posts
// it should keep. Articles posted while the group is shown become rows
// through the headers-stored event and the rebuild rule, whose wait for an
// idle user runs on a stepped clock: at once for the user's own fetch, after
// the user's idle time for the automatic one. A download held in progress
// animates its row alone. The frame's grab of the group is kept as
// "message-list.png" in the build folder.
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <set>

#include "core/Dates.h"
#include "core/TextUtil.h"
#include "download/Dispatcher.h"
#include "download/GroupDownloads.h"
#include "download/HeaderDownload.h"
#include "download/OisSession.h"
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
#include "ui/msglist/CFilters.h"
#include "ui/msglist/tests/CRowListViewTest.h"
#include "ui/msglist/tests/MessageListInnFixture.h"
#include "ui/msglist/tests/MessageListInnPosts.h"
#include "ui/shell/CMainFrame.h"
#include "ui/shell/MainCommands.h"

using namespace view_test;
using namespace list_inn;

namespace {

// One line of the server's overview.
struct Overview
{
    int64_t number = 0;
    std::string subject;
    std::string from;
    std::string date;
    std::string messageId;
    std::string references;
    int64_t bytes = 0;
    int lines = 0;
};

// The group's overview as the server gives it (OVER 1-).
std::vector<Overview> ReadOverview(const std::string& group, std::string* failure)
{
    std::vector<Overview> lines;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(TestPeers::Port(TestPeer::Inn));
    remote.sin_addr.s_addr = inet_addr("127.0.0.1");
    timeval timeout{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        close(fd);
        *failure = "cannot connect";
        return lines;
    }
    const std::string commands = "MODE READER\r\nGROUP " + group + "\r\nOVER 1-\r\nQUIT\r\n";
    send(fd, commands.data(), commands.size(), MSG_NOSIGNAL);
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    const size_t start = text.find("\r\n224");
    if (start == std::string::npos) {
        *failure = "no overview: " + text.substr(0, 400);
        return lines;
    }
    size_t at = text.find("\r\n", start + 2) + 2;
    for (;;) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            break;
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        if (line == ".")
            break;
        std::vector<std::string> fields;
        size_t p = 0;
        for (;;) {
            const size_t tab = line.find('\t', p);
            fields.push_back(line.substr(p, tab == std::string::npos ? std::string::npos : tab - p));
            if (tab == std::string::npos)
                break;
            p = tab + 1;
        }
        if (fields.size() < 8)
            continue;
        Overview o;
        o.number = std::atoll(fields[0].c_str());
        o.subject = fields[1];
        o.from = fields[2];
        o.date = fields[3];
        o.messageId = fields[4];
        o.references = fields[5];
        o.bytes = std::atoll(fields[6].c_str());
        o.lines = std::atoi(fields[7].c_str());
        lines.push_back(o);
    }
    return lines;
}

// A clock the test steps.
class SteppedClock : public ListClock
{
public:
    double Now() override { return m_now; }
    void Step(double seconds) { m_now += seconds; }

private:
    double m_now = GetUtcNow();
};

std::string Column(RowStore& store, int row, int column)
{
    char text[700];
    store.GetColumnText(row, column, text, sizeof text);
    return text;
}

// A left click at point.
void Click(QWidget* widget, const QPoint& point)
{
    const QPointF local(point);
    const QPointF global(widget->mapToGlobal(point));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(widget, &release);
}

// The text articles' Message-IDs begin "<t" and a digit.
// The rows whose subject begins with prefix.
int RowsStartingWith(CRowListView& view, const char* prefix)
{
    int n = 0;
    for (int row = 0; row < view.Core().GetRowCount(); ++row)
        n += Column(view.Rows().Store(), row, 0).rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

bool IsTextArticle(const std::string& messageId)
{
    return messageId.size() > 2 && messageId.compare(0, 2, "<t") == 0 &&
           std::isdigit(static_cast<unsigned char>(messageId[2])) != 0;
}

// ---- Rows -----------------------------------------------------------------------------

TEST_F(MessageListInn, RowsShowTheOverviewWithHeadsSetsAndThreads)
{
    igclass* group = Subscribed();
    ASSERT_TRUE(FetchAll(group));
    std::string failure;
    const std::vector<Overview> overview = ReadOverview(m_posts->group, &failure);
    ASSERT_EQ(static_cast<int>(overview.size()), m_posts->articles) << failure;

    CRowListView& view = MakeView(1200, 700);
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    ASSERT_TRUE(view.Core().IsListReady());
    RowStore& store = view.Rows().Store();

    std::map<std::string, int> rows;  // by Message-ID
    for (int row = 0; row < store.GetItemCount(); ++row)
        rows[RowId(row)] = row;

    // Every text article is one row equal to its overview line.
    int texts = 0;
    for (const Overview& o : overview) {
        if (!IsTextArticle(o.messageId))
            continue;
        ++texts;
        SCOPED_TRACE(o.messageId);
        const auto found = rows.find(o.messageId);
        ASSERT_NE(found, rows.end());
        const int row = found->second;
        char date[64];
        FormatDate(date, "%Z", ParseNewsDate(o.date.c_str(), 0));
        EXPECT_EQ(Column(store, row, 0), o.subject);
        EXPECT_EQ(Column(store, row, 1), std::to_string(o.lines * 45));
        EXPECT_EQ(Column(store, row, 2), o.lines > 0 ? std::to_string(o.lines) : std::string());
        EXPECT_EQ(Column(store, row, 3), o.from);
        EXPECT_EQ(Column(store, row, 4), date);
        // Threads follow References: a reply stands under the last article it
        // names (all of them are in the group); the article naming itself is
        // a thread of its own.
        const size_t last = o.references.rfind('<');
        if (o.references.empty() || o.references == o.messageId) {
            EXPECT_EQ(store.GetItemLevel(row), 0);
        } else {
            const std::string parent = o.references.substr(last);
            int above = row - 1;
            while (above >= 0 && store.GetItemLevel(above) >= store.GetItemLevel(row))
                --above;
            ASSERT_GE(above, 0);
            EXPECT_EQ(store.GetItemLevel(above), store.GetItemLevel(row) - 1);
            EXPECT_EQ(RowId(above), parent);
        }
    }
    EXPECT_GT(texts, 4000);

    // Multipart heads: one row for each posted file of more than one part,
    // reading " (N parts)" with the parts uuenview made.
    for (const inn_list::GroupPosts::Multipart& m : m_posts->multiparts) {
        SCOPED_TRACE(m.file);
        std::vector<int> heads;
        for (int row = 0; row < store.GetItemCount(); ++row)
            if (store.GetItemLevel(row) == 0 && Column(store, row, 0).find(m.file) != std::string::npos)
                heads.push_back(row);
        ASSERT_EQ(heads.size(), 1u);
        if (m.made > 1) {
            const std::string subject = Column(store, heads[0], 0);
            const std::string parts = " (" + std::to_string(m.made) + " parts)";
            ASSERT_GE(subject.size(), parts.size());
            EXPECT_EQ(subject.substr(subject.size() - parts.size()), parts) << subject;
        }
    }

    // File sets: the RAR volumes with their PAR2 files, and the split
    // sections, each under one head; every set head starts collapsed.
    int setHeads = 0;
    for (int row = 0; row < store.GetItemCount(); ++row) {
        const Md* md = view.Core().GetRowMd(row);
        ASSERT_NE(md, nullptr);
        if ((md->listFlags & (kMdSetHead | kMdNumberedHead | kMdTsHead)) == 0)
            continue;
        ++setHeads;
        SCOPED_TRACE(Column(store, row, 0));
        EXPECT_EQ(store.GetItemLevel(row), 0);
        EXPECT_EQ(store.GetItemExpandState(row), 0);
        ASSERT_LT(row + 1, store.GetItemCount());
        EXPECT_EQ(store.GetItemLevel(row + 1), 1);
        EXPECT_EQ(store.GetItemShowState(row + 1), 0);
    }
    EXPECT_EQ(setHeads, 2);
    for (const auto& files : {m_posts->setFiles, m_posts->splitFiles})
        for (const std::string& file : files) {
            SCOPED_TRACE(file);
            int member = -1;
            for (int row = 0; row < store.GetItemCount() && member < 0; ++row)
                if (Column(store, row, 0).find("- " + file + " -") != std::string::npos)
                    member = row;
            ASSERT_GE(member, 0);
            const bool head =
                (view.Core().GetRowMd(member)->listFlags & (kMdSetHead | kMdNumberedHead | kMdTsHead)) != 0;
            EXPECT_EQ(store.GetItemLevel(member), head ? 0 : 1);
        }
}

// ---- Sorting ----------------------------------------------------------------------------

// The keys of a top-level row as the sort reads them.
struct Keys
{
    std::string subject;  // one leading "Re:" and its blanks cut
    std::string sender;   // from the first letter or digit
    uint32_t received;
    double date;
    int lines;
    int files;
};

Keys KeysOf(ListCore& core, int row)
{
    Keys k;
    char text[700];
    core.GetRowSubject(row, text, sizeof text, false);
    const char* s = text;
    if (strncasecmp(s, "Re:", 3) == 0) {
        s += 3;
        while (*s == ' ')
            ++s;
    }
    k.subject = s;
    const Md* md = core.GetRowMd(row);
    char from[300];
    md->GetFrom(from, sizeof from);
    const char* f = from;
    while (*f != '\0' && !std::isalnum(static_cast<unsigned char>(*f)))
        ++f;
    k.sender = f;
    k.received = md->accNum;
    k.date = md->date;
    k.lines = md->lines;
    k.files = md->savedFiles;
    return k;
}

// -1, 0 or 1 by the order's primary key (ties left to the tie-breaks).
int Compare(int order, bool ascending, const Keys& a, const Keys& b)
{
    const auto sign = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    int c = 0;
    switch (order) {
    case 0: c = sign(a.received, b.received); break;
    case 1: c = sign(CompareNoCase(a.subject.c_str(), b.subject.c_str()), 0); break;
    case 2: c = sign(a.files, b.files) != 0 ? sign(a.files, b.files) : sign(a.lines, b.lines); break;
    case 3: c = sign(a.lines, b.lines); break;
    case 4: c = sign(CompareNoCase(a.sender.c_str(), b.sender.c_str()), 0); break;
    case 5: c = sign(a.date, b.date); break;
    case 6: return -sign(a.date, b.date);
    }
    return ascending ? c : -c;
}

// The first pair of top-level rows out of the order, empty when none is.
std::string OutOfOrder(ListCore& core, RowStore& store, int order, bool ascending)
{
    int previous = -1;
    int count = 0;
    for (int row = 0; row < store.GetItemCount(); ++row) {
        if (store.GetItemLevel(row) != 0)
            continue;
        ++count;
        if (previous >= 0 && Compare(order, ascending, KeysOf(core, previous), KeysOf(core, row)) > 0)
            return "rows " + std::to_string(previous) + " and " + std::to_string(row) + ": \"" +
                   Column(store, previous, 0) + "\" before \"" + Column(store, row, 0) + "\"";
        previous = row;
    }
    return count > 100 ? std::string() : "only " + std::to_string(count) + " top-level rows";
}

TEST_F(MessageListInn, SortCommandsAndHeaderClicksGiveTheirKeyOrder)
{
    igclass* group = Subscribed();
    ASSERT_TRUE(FetchAll(group));
    CRowListView& view = MakeView(1200, 700);
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    RowStore& store = view.Rows().Store();
    const int rows = store.GetItemCount();
    ASSERT_GT(rows, 4000);

    struct Sort
    {
        int command;
        int order;
        bool ascending;
        bool threaded;
    };
    const Sort sorts[] = {{3700, 0, true, true},  {3701, 0, false, true}, {3702, 1, true, true},
                          {3703, 1, false, true}, {3704, 5, true, true},  {3705, 6, false, true},
                          {3706, 4, true, false}, {3707, 3, true, false}, {3708, 2, true, false}};
    for (const Sort& s : sorts) {
        SCOPED_TRACE(s.command);
        view.OnCommand(s.command, 0, 0);
        EXPECT_EQ(ListCore::SortOrderOf(group), s.order);
        EXPECT_EQ(ListCore::AscendingOf(group), s.ascending);
        EXPECT_EQ(ListCore::ThreadedOf(group), s.threaded);
        EXPECT_EQ(OutOfOrder(view.Core(), store, s.order, s.ascending), "");
        // Threaded or not, every row of the group is kept.
        EXPECT_EQ(store.GetItemCount(), rows);
    }

    // Header clicks: the column's order, a second click reverses it.
    view.OnCommand(3700, 0, 0);
    QHeaderView* header = view.Rows().Header();
    ASSERT_NE(header, nullptr);
    struct HeaderClick
    {
        int column;
        int order;
        bool ascending;
    };
    const HeaderClick clicks[] = {{4, 5, true}, {4, 5, false}, {3, 4, true}, {3, 4, false}, {2, 3, true},
                                  {1, 2, true}, {1, 2, false}, {0, 1, true}, {0, 1, false}};
    for (const HeaderClick& c : clicks) {
        SCOPED_TRACE(c.column);
        const int x = header->sectionViewportPosition(c.column) + header->sectionSize(c.column) / 2;
        Click(header->viewport(), QPoint(x, header->height() / 2));
        ASSERT_TRUE(RunEventsUntil(
            [&] { return ListCore::SortOrderOf(group) == c.order && ListCore::AscendingOf(group) == c.ascending; },
            10000));
        ASSERT_TRUE(RunEventsUntil([&] { return view.Core().IsListReady(); }, 10000));
        EXPECT_EQ(OutOfOrder(view.Core(), store, c.order, c.ascending), "");
    }
}

// ---- The JPG view ---------------------------------------------------------------------------

TEST_F(MessageListInn, JpgViewKeepsOnlyTheCompletePicture)
{
    igclass* group = Subscribed();
    ASSERT_TRUE(FetchAll(group));
    CreateBuiltinFilters();
    CRowListView& view = MakeView(1200, 700);
    view.FiltersLoaded();
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    const int all = view.Core().GetRowCount();
    view.FilterBar()->Apply(FindDisplayFilterByType(kFilterJpg));
    // holiday.jpg is complete and long; beach.jpg lacks a part, icon.jpg is
    // short, the rest are no pictures.
    // (The frame timer's tick replays the choice when it had to wait for the base.)
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            view.OnTimer();
            return view.Core().GetRowCount() < all && view.Core().IsListReady();
        },
        20000));
    std::vector<std::string> shown;
    for (int row = 0; row < view.Core().GetRowCount(); ++row)
        if (view.Rows().Store().GetItemLevel(row) == 0)
            shown.push_back(Column(view.Rows().Store(), row, 0));
    ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(shown);
    EXPECT_NE(shown[0].find("holiday.jpg"), std::string::npos) << shown[0];
    view.FilterBar()->Apply(FindDisplayFilterByType(kFilterAllMessages));
    EXPECT_TRUE(RunEventsUntil(
        [&] {
            view.OnTimer();
            return view.Core().GetRowCount() == all;
        },
        20000));
}

// ---- Articles arriving while the group is shown ---------------------------------------------

// A key press and release as the keyboard delivers them.
void TypeKey(QWidget* widget, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, {});
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, {});
    QCoreApplication::sendEvent(widget, &release);
}

class MessageListInnArrivals : public MessageListInn
{
protected:
    // The view on the stepped clock.
    CRowListView& MakeClockedView()
    {
        m_pane = std::make_unique<CMsgRView>();
        m_view = std::make_unique<CRowListView>(nullptr, &m_clock);
        m_view->SetMessagePane(m_pane.get());
        m_view->resize(1000, 600);
        m_view->show();
        RunEventsUntil([&] { return m_view->isVisible(); });
        return *m_view;
    }
    // A group of its own with count text articles.
    igclass* OwnGroup(int count)
    {
        std::string failure;
        EXPECT_TRUE(inn_list::MakeGroup(Path("own"), false, count, &m_own, &failure)) << failure;
        m_names.name = m_own.group;
        return Subscribed();
    }
    SteppedClock m_clock;
    inn_list::GroupPosts m_own;
};

TEST_F(MessageListInnArrivals, NewArticlesBecomeRowsThroughTheHeadersStoredEvent)
{
    igclass* group = OwnGroup(300);
    ASSERT_TRUE(FetchAll(group));
    CRowListView& view = MakeClockedView();
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    ASSERT_EQ(view.Core().GetRowCount(), 300);

    // The user moves in the list, then 20 articles arrive.
    view.Rows().setFocus();
    TypeKey(&view.Rows(), Qt::Key_Down);
    ASSERT_EQ(inn_list::PostMore(m_own, 20, "Arrived"), "");
    // "Get new headers" fetches them (and turns the automatic fetch on, whose
    // next pass finds nothing new): the base holds 320 records.
    view.GetNewHeaders();
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            return group->GetSession()->headerRequestPending.load() == 0 &&
                   CountQueuedHeaders(group->GetSession()->GetId()) == 0 && base->CountRecords() == 320;
        },
        60000))
        << base->CountRecords();
    // A fetch the user asked for stores its batch with number 0: the drain's
    // headers-stored event rebuilds at once, active user or not.
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            view.OnTimer();
            return view.Core().GetRowCount() == 320;
        },
        20000))
        << view.Core().GetRowCount();
    EXPECT_EQ(view.Core().GetRebuildCountdown(), 0);
    EXPECT_TRUE(view.Core().Marks(group).rebuiltAutomatically);
    EXPECT_EQ(RowsStartingWith(view, "Arrived "), 20);
}

// The automatic fetch (the frame's timer calls igclass::FetchHeaders with the
// automatic flag) tags its batch: while the user is active the headers-stored
// event waits (countdown of 20 drain ticks), each countdown's end brings the
// rebuild-may-be-due event, which waits again, until the user has been idle
// more than 80 s.
TEST_F(MessageListInnArrivals, AnAutomaticFetchWaitsForAnIdleUser)
{
    igclass* group = OwnGroup(300);
    ASSERT_TRUE(FetchAll(group));
    CRowListView& view = MakeClockedView();
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    ASSERT_EQ(view.Core().GetRowCount(), 300);

    view.Rows().setFocus();
    TypeKey(&view.Rows(), Qt::Key_Down);
    ASSERT_EQ(inn_list::PostMore(m_own, 20, "Later"), "");
    ASSERT_TRUE(group->FetchHeaders(INT_MAX, true));
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    // The drain ticks on: the batch's event defers (countdown 20, rebuild
    // pending), the countdown runs out and the rebuild-may-be-due event sets
    // it to 20 again; the rows stay as they were.
    std::vector<int> countdowns;
    const auto tick = [&] {
        view.OnTimer();
        const int countdown = view.Core().GetRebuildCountdown();
        if (countdowns.empty() || countdowns.back() != countdown)
            countdowns.push_back(countdown);
    };
    const auto restarted = [&] {
        for (size_t i = 1; i < countdowns.size(); ++i)
            if (countdowns[i - 1] == 1 && countdowns[i] == kRebuildCountdownTicks)
                return true;
        return false;
    };
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            tick();
            return base->CountRecords() == 320 && restarted();
        },
        60000))
        << base->CountRecords() << " records, countdowns " << ::testing::PrintToString(countdowns);
    // The headers-stored event set the first countdown.
    const auto first = std::find_if(countdowns.begin(), countdowns.end(), [](int c) { return c != 0; });
    ASSERT_NE(first, countdowns.end());
    EXPECT_EQ(*first, kRebuildCountdownTicks);
    EXPECT_TRUE(view.Core().Marks(group).rebuildPending);
    EXPECT_FALSE(view.Core().Marks(group).rebuiltAutomatically);
    EXPECT_EQ(view.Core().GetRowCount(), 300);

    // 81 s without a click or key: the next countdown's end rebuilds.
    m_clock.Step(kUserActiveSeconds + 1);
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            tick();
            return view.Core().GetRowCount() == 320;
        },
        20000))
        << view.Core().GetRowCount() << " rows, countdowns " << ::testing::PrintToString(countdowns);
    EXPECT_EQ(view.Core().GetRebuildCountdown(), 0);
    EXPECT_TRUE(view.Core().Marks(group).rebuiltAutomatically);
    EXPECT_EQ(RowsStartingWith(view, "Later "), 20);
}

// ---- The frame's grab ---------------------------------------------------------------------

TEST_F(MessageListInn, FrameShowsTheGroupAndKeepsItsGrab)
{
    igclass* group = Subscribed();
    ASSERT_TRUE(FetchAll(group));
    g_UiReady = false;
    g_FastExit = false;
    ResetFrameCommandState();
    cfg.warnBeforeStop = 0;
    ASSERT_EQ(WriteRegString("Path", Path("").c_str()), 1);
    ScopedBoxScript script;
    FrameHooks hooks;
    hooks.init = [](char*, size_t) { return 0; };
    CMainFrame frame(hooks);
    ASSERT_TRUE(frame.Create());
    frame.resize(1280, 800);
    frame.ActivateFrame();
    ASSERT_TRUE(RunEventsUntil([&] { return frame.isVisible(); }));
    CRowListView* list = frame.List();
    ASSERT_NE(list, nullptr);
    CreateBuiltinFilters();
    list->FiltersLoaded();
    ASSERT_EQ(list->SetIG(group, false, 0), 1);
    EXPECT_EQ(list->Core().GetRowCount(), list->Rows().Store().GetItemCount());
    EXPECT_GT(list->Rows().Store().CountShow(), 100);
    const std::string shot = std::string(VANTLE_BINARY_DIR) + "/message-list.png";
    EXPECT_TRUE(frame.grab().toImage().save(QString::fromStdString(shot), "PNG")) << shot;
    list->SetIG(nullptr, false, 0);
    frame.close();
    g_UiReady = false;
    g_Stopping = false;
    g_Terminating = false;
}

// ---- Downloads through the engine ----------------------------------------------------------

TEST_F(MessageListInnArrivals, ADownloadEndsDownloadedAndACancelledArticleUnavailable)
{
    igclass* group = OwnGroup(30);
    ASSERT_TRUE(FetchAll(group));
    CRowListView& view = MakeClockedView();
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    ASSERT_EQ(view.Core().GetRowCount(), 30);
    // Two roots: one is cancelled on the server before it is fetched.
    std::vector<int> roots;
    for (int row = 0; row < 30 && roots.size() < 2; ++row)
        if (view.Rows().Store().GetItemLevel(row) == 0)
            roots.push_back(row);
    ASSERT_EQ(roots.size(), 2u);
    const int fetched = roots[0];
    const int cancelled = roots[1];
    const int32_t fetchedRecord = view.Core().GetRowRecord(fetched);
    const int32_t cancelledRecord = view.Core().GetRowRecord(cancelled);
    ASSERT_TRUE(TestPeers::Ctlinnd(TestPeers::InnConf(TestPeer::Inn), {"cancel", RowId(cancelled)}));
    const int untouched = view.Rows().GetItemState(fetched, 0);

    ASSERT_TRUE(StrtMsgDl(group, fetchedRecord, nullptr, true));
    ASSERT_TRUE(StrtMsgDl(group, cancelledRecord, nullptr, true));
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            view.OnTimer();
            const Md* a = view.Core().GetRowMd(view.Core().FindRow(fetchedRecord));
            const Md* b = view.Core().GetRowMd(view.Core().FindRow(cancelledRecord));
            return a != nullptr && b != nullptr && (a->flags & kStatusHeaderOnly) == 0 &&
                   (a->flags & (kStatusQueued | kStatusDownloading)) == 0 && (b->flags & kStatusUnavailable) != 0;
        },
        60000));
    const int fetchedRow = view.Core().FindRow(fetchedRecord);
    const int cancelledRow = view.Core().FindRow(cancelledRecord);
    // The cancelled article's download ended with -2: its row's second icon
    // is 4.
    EXPECT_EQ(view.Rows().GetItemState(cancelledRow, 1), 4);
    // The downloaded one shows the icons of a stored message.
    const Md* md = view.Core().GetRowMd(fetchedRow);
    EXPECT_EQ(view.Rows().GetItemState(fetchedRow, 0), FirstIconOf(md->flags));
    EXPECT_EQ(view.Rows().GetItemState(fetchedRow, 1), SecondIconOf(md->flags));
    EXPECT_NE(view.Rows().GetItemState(fetchedRow, 0), untouched);
    EXPECT_EQ(StoredFlags(group, fetchedRecord) & kStatusHeaderOnly, 0u);
}

// The Lines column of a row (its third field).
std::string LinesColumn(CRowListView& view, int row)
{
    char text[1200] = {};
    view.Rows().GetItemText(row, text, sizeof text);
    std::string field = text;
    for (int skip = 0; skip < 2; ++skip) {
        const size_t tab = field.find('\t');
        field = tab == std::string::npos ? std::string() : field.substr(tab + 1);
    }
    return field.substr(0, field.find('\t'));
}

// A downloaded text article (no "Lines:" header, as a server posts it) keeps
// the line count the overview gave: in its stored record and in its row once
// the list is opened again, as after a restart.
TEST_F(MessageListInnArrivals, ADownloadedArticleKeepsItsLineCountWhenTheListOpensAgain)
{
    igclass* group = OwnGroup(30);
    ASSERT_TRUE(FetchAll(group));
    CRowListView& view = MakeClockedView();
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    ASSERT_EQ(view.Core().GetRowCount(), 30);
    int row = -1;
    for (int r = 0; r < 30 && row < 0; ++r)
        if (view.Core().GetRowMd(r)->lines > 1)
            row = r;
    ASSERT_GE(row, 0);
    const int32_t record = view.Core().GetRowRecord(row);
    const int32_t lines = view.Core().GetRowMd(row)->lines;
    const std::string shown = LinesColumn(view, row);
    EXPECT_EQ(shown, std::to_string(lines));

    ASSERT_TRUE(StrtMsgDl(group, record, nullptr, true));
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            view.OnTimer();
            const Md* md = view.Core().GetRowMd(view.Core().FindRow(record));
            return md != nullptr && (md->flags & (kStatusHeaderOnly | kStatusQueued | kStatusDownloading)) == 0;
        },
        60000));
    EXPECT_EQ(LinesColumn(view, view.Core().FindRow(record)), shown);
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    base->MbLock("test");
    ASSERT_TRUE(base->ReadRecord(record));
    EXPECT_EQ(base->GetLines(), lines);
    EXPECT_EQ(base->GetTotalLines(), lines);
    base->MbUnlock();

    view.SetIG(nullptr, false, 0);
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    const int again = view.Core().FindRow(record);
    ASSERT_GE(again, 0);
    EXPECT_EQ(StoredFlags(group, record) & kStatusHeaderOnly, 0u);
    EXPECT_EQ(view.Core().GetRowMd(again)->lines, lines);
    EXPECT_EQ(LinesColumn(view, again), shown);
}

// The list's paints: each one's area and the first icon of one row then.
class PaintRecorder : public QObject
{
public:
    PaintRecorder(CRowList& rows, int row) : m_rows(rows), m_row(row) { m_rows.viewport()->installEventFilter(this); }
    ~PaintRecorder() override { m_rows.viewport()->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            areas.push_back(static_cast<QPaintEvent*>(event)->region().boundingRect());
            icons.push_back(m_rows.GetItemState(m_row, 0));
        }
        return false;
    }
    // The distinct download phases painted, in order.
    std::vector<int> Phases() const
    {
        std::vector<int> phases;
        for (int icon : icons)
            if (icon >= kDownloadPhaseFirst && icon <= kDownloadPhaseLast && (phases.empty() || phases.back() != icon))
                phases.push_back(icon);
        return phases;
    }
    std::vector<QRect> areas;
    std::vector<int> icons;

private:
    CRowList& m_rows;
    int m_row;
};

// While one article downloads (its reader on the server held still, so the
// download stays in progress) only its row animates: its first icon steps
// through the download phases, every paint of the list lies in that row, one
// rectangle is asked for each cycle, and no other row's icons change.
TEST_F(MessageListInnArrivals, OnlyTheDownloadingRowAnimates)
{
    igclass* group = OwnGroup(30);
    ASSERT_TRUE(FetchAll(group));
    CRowListView& view = MakeClockedView();
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    ASSERT_EQ(view.Core().GetRowCount(), 30);
    CRowList& rows = view.Rows();
    int row = -1;
    for (int r = 1; r < 30 && row < 0; ++r)
        if (rows.Store().GetItemLevel(r) == 0)
            row = r;
    ASSERT_GE(row, 0);
    const int32_t record = view.Core().GetRowRecord(row);
    std::vector<std::pair<int, int>> icons;
    for (int r = 0; r < 30; ++r)
        icons.push_back({rows.GetItemState(r, 0), rows.GetItemState(r, 1)});
    const auto othersChanged = [&] {
        std::vector<int> changed;
        for (int r = 0; r < 30; ++r)
            if (r != row &&
                icons[static_cast<size_t>(r)] != std::make_pair(rows.GetItemState(r, 0), rows.GetItemState(r, 1)))
                changed.push_back(r);
        return changed;
    };

    // The download takes the idle connection the header fetch left in the
    // newsgroup (no new GROUP), whose reader answers nothing for now.
    cfg.forceGroupSelect = 0;
    Oig* context = group->GetSession();
    ASSERT_TRUE(RunEventsUntil([&] { return context->ConnectedCount() == 0; }, 30000));
    const std::vector<pid_t> readers = inn_list::OwnReaders(TestPeers::Port(TestPeer::Inn));
    ASSERT_FALSE(readers.empty());
    inn_list::StoppedReaders stopped(readers);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    RlvBlink* blink = view.Animation();
    ASSERT_NE(blink, nullptr);
    const int64_t rectsBefore = blink->GetRepaintRects();
    const int64_t requestsBefore = blink->GetRepaintRequests();
    PaintRecorder paints(rows, row);
    ASSERT_TRUE(StrtMsgDl(group, record, nullptr, true));
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            view.OnTimer();
            return paints.Phases().size() >= 4;
        },
        20000))
        << ::testing::PrintToString(paints.icons);
    // Each painted phase follows the one before (a skipped cycle's paint
    // may be merged into the next).
    const std::vector<int> phases = paints.Phases();
    for (size_t i = 1; i < phases.size(); ++i) {
        const int step = (phases[i] - phases[i - 1] + 12) % 12;
        EXPECT_TRUE(step >= 1 && step <= 3) << ::testing::PrintToString(phases);
    }
    const RowStore& store = rows.Store();
    const QRect line = rows.LineRect(store.GetShownIndex(row) - store.GetTopShownIndex());
    for (const QRect& area : paints.areas)
        EXPECT_TRUE(line.contains(area)) << "painted " << area.x() << "," << area.y() << " " << area.width() << "x"
                                         << area.height() << " outside the row at " << line.y();
    EXPECT_EQ(blink->GetRepaintRects() - rectsBefore, blink->GetRepaintRequests() - requestsBefore);
    EXPECT_GE(blink->GetRepaintRequests() - requestsBefore, 3);
    EXPECT_EQ(othersChanged(), std::vector<int>());

    // The reader goes on: the download ends with the icons of a stored
    // message, the other rows as they were.
    stopped.Continue();
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            view.OnTimer();
            const Md* md = view.Core().GetRowMd(view.Core().FindRow(record));
            return md != nullptr && (md->flags & (kStatusHeaderOnly | kStatusQueued | kStatusDownloading)) == 0;
        },
        60000));
    const int done = view.Core().FindRow(record);
    const Md* md = view.Core().GetRowMd(done);
    ASSERT_TRUE(RunEventsUntil([&] { return rows.GetItemState(done, 0) == FirstIconOf(md->flags); }, 10000))
        << rows.GetItemState(done, 0);
    EXPECT_EQ(rows.GetItemState(done, 1), SecondIconOf(md->flags));
    EXPECT_EQ(othersChanged(), std::vector<int>());
}

TEST_F(MessageListInnArrivals, ARaisedLowMarkMarksTheLowestRowsAndAsksWithTheirCount)
{
    igclass* group = OwnGroup(30);
    ASSERT_TRUE(FetchAll(group));
    CRowListView& view = MakeClockedView();
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    ASSERT_EQ(view.Core().GetRowCount(), 30);
    // The three lowest articles are cancelled and the low mark raised.
    std::vector<int32_t> lowest;
    int32_t other = 0;
    for (int row = 0; row < 30; ++row) {
        const Md* md = view.Core().GetRowMd(row);
        if (md->articleNumber <= 3) {
            lowest.push_back(md->record);
            ASSERT_TRUE(TestPeers::Ctlinnd(TestPeers::InnConf(TestPeer::Inn), {"cancel", md->messageId}));
        } else if (md->articleNumber == 10) {
            other = md->record;
        }
    }
    ASSERT_EQ(lowest.size(), 3u);
    ASSERT_NE(other, 0);
    // The overview lets the cancelled articles go (expireover -s), then the
    // active file's low mark follows. Only this group is expired: the server
    // is shared with tests that create groups and post meanwhile, and a pass
    // over every group would meet groups the storage method has not mapped yet.
    const std::string expire = "echo '" + m_own.group + "' | su -s /bin/sh news -c \"INNCONF='" +
                               TestPeers::InnConf(TestPeer::Inn) + "' /usr/lib/news/bin/expireover -s -f -\" >'" +
                               Path("expireover.log") + "' 2>&1";
    ASSERT_EQ(std::system(expire.c_str()), 0) << inn_list::ReadWhole(Path("expireover.log"));
    ASSERT_TRUE(TestPeers::Ctlinnd(TestPeers::InnConf(TestPeer::Inn), {"renumber", m_own.group}));

    // With policy 2 the list asks, with the count; the answer here is No.
    cfg.unavailableHeaders = 2;
    ScopedBoxScript script;
    std::vector<std::string> asked;
    QueueBoxAnswer([&](QDialog*, const ShownBox& shown) {
        asked.push_back(shown.text.toStdString());
        return static_cast<int>(MessageBoxResult::No);
    });
    // A download enters the group: its range (low 4) reaches the list.
    ASSERT_TRUE(StrtMsgDl(group, other, nullptr, true));
    const auto marked = [&] {
        int n = 0;
        for (int32_t record : lowest) {
            const int row = view.Core().FindRow(record);
            n += row >= 0 && (view.Core().GetRowMd(row)->flags & kStatusUnavailable) != 0 ? 1 : 0;
        }
        return n;
    };
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            view.OnTimer();
            return marked() == 3 && !asked.empty();
        },
        60000))
        << marked() << " marked, " << asked.size() << " asked";
    EXPECT_EQ(asked.front().rfind("This newsgroup has 3 entries that are no longer available on your news server.", 0),
              0u)
        << asked.front();
    // No: the rows stay, shown unavailable (second icon 4).
    EXPECT_EQ(view.Core().GetRowCount(), 30);
    for (int32_t record : lowest)
        EXPECT_EQ(view.Rows().GetItemState(view.Core().FindRow(record), 1), 4);
    for (int32_t record : lowest)
        EXPECT_NE(StoredFlags(group, record) & kStatusUnavailable, 0u);
}

}  // namespace
