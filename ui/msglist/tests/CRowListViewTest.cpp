// The message list view in a window: its stored column widths and font, the
// sort commands and header clicks over a small group, input typed while a
// worker holds the shown base, and its end while the row animation thread
// waits for the request lock.
#include "ui/msglist/tests/CRowListViewTest.h"

#include <QFontDialog>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "core/FrameCommands.h"
#include "core/Registry.h"
#include "core/memalloc.h"
#include "msglist/DisplayFilter.h"
#include "msglist/HeaderSearch.h"
#include "msglist/RlvBlink.h"
#include "requests/RequestLock.h"
#include "storage/CFio.h"
#include "ui/frame/InternalCommands.h"
#include "ui/msglist/CCancelDownloads.h"
#include "ui/msglist/CFilters.h"
#include "ui/msglist/tests/ViewInputHelpers.h"

using namespace view_test;
using view_input::Holder;
using view_input::TypeKey;

// The empty subclass gives these tests a suite name of their own; googletest wants one fixture
// class for a whole suite, and RowListViewSorted below derives from ViewFixture separately because
// its SetUp fills a group first.
class RowListView : public ViewFixture
{};

namespace {

// A value that cannot be read comes back as 0xFFFFFFFF, so an expectation fails on a missing entry
// instead of taking it for a stored zero.
uint32_t RegDword(const char* name)
{
    uint32_t value = 0;
    return GetRegDword(name, &value) ? value : 0xFFFFFFFF;
}

// Returns "(none)" when the read fails, which keeps a missing value apart from a stored empty
// text.
std::string RegText(const char* name)
{
    char text[200] = {};
    return GetRegString(name, text, sizeof text) ? std::string(text) : std::string("(none)");
}

// A left click at point.
void Click(QWidget* widget, const QPoint& point)
{
    // Mouse events carry the position twice, in the widget's own coordinates and on the screen.
    // The press lists the left button as held and the release lists none, as Qt reports a real
    // click; sendEvent delivers both before Click returns.
    const QPointF local(point);
    const QPointF global(widget->mapToGlobal(point));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(widget, &release);
}

}  // namespace

// ---- Stored settings ---------------------------------------------------------------

TEST_F(RowListView, ColumnWidthsFromTheRegistry)
{
    struct Case
    {
        const char* stored;
        int widths[5];
    };
    // Widths missing at the end take the defaults, so "300 40" gives 300, 40, 40, 100, 120. A
    // second width below 10 is expected to leave both first columns at 10, as with "250 9 ...",
    // and a last width of 0 or -5 turns into 120. The last case is well formed and is kept as it
    // stands.
    const Case cases[] = {
        {"200 0 60 120 0", {10, 10, 60, 120, 120}},
        {"300 40", {300, 40, 40, 100, 120}},
        {"250 9 70 90 -5", {10, 10, 70, 90, 120}},
        {"250 55 70 90 130 ", {250, 55, 70, 90, 130}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The string has to be in the registry before MakeView, because the view takes its widths
        // from there while it is being set up.
        ASSERT_EQ(WriteRegString("rowlstvw", c.stored), 1);
        CRowListView& view = MakeView();
        for (int column = 0; column < 5; ++column)
            EXPECT_EQ(view.ColumnWidth(column), c.widths[column]) << "column " << column;
        // A view writes its own widths to "rowlstvw" when it ends. Ending it here puts that write
        // before the next pass stores its string, which would otherwise be at risk of being
        // overwritten.
        m_view.reset();
    }
}

TEST_F(RowListView, CloseStoresColumnOneByTheGroupKind)
{
    // Column 1 has two stored widths, one for sizes and one for newsgroup names. Only the size
    // width is stored here, so the newsgroup width must come from its default.
    ASSERT_EQ(WriteRegDword("rlvcol1reg", 77), 1);
    CRowListView& view = MakeView();
    EXPECT_EQ(view.SizeColumnWidth(), 77);
    igclass* search = NewGroup(kIgTextResults);
    Store(search, {"found"});
    ASSERT_EQ(view.SetIG(search, false, 0), 1);
    ASSERT_EQ(view.Core().GetCurrentGroup(), search);
    // Column 1 shows "Newsgroup" at its own width (220 when none is stored).
    EXPECT_EQ(view.ColumnWidth(1), 220);
    // The new width is set while a text results group is shown, so closing must store 150 as the
    // newsgroup width and leave the size width of 77 alone.
    view.Rows().SetColumn(1, nullptr, 150, -1);
    m_view.reset();
    EXPECT_EQ(RegDword("rlvcol1mloc"), 150u);
    EXPECT_EQ(RegDword("rlvcol1reg"), 77u);
    // Takes the four characters after the first blank, which is the second width with its trailing
    // blank. With "300 150 40 ..." the blank is at 3, and the text from 4 on is "150 ".
    EXPECT_EQ(RegText("rowlstvw").substr(RegText("rowlstvw").find(' ') + 1, 4), "150 ");
}

// The list's cancelling of a group's downloads shows its notice over the view
// for as long as it runs, and closes it at the end.
TEST_F(RowListView, CancellingShowsTheNoticeUntilItEnds)
{
    CRowListView& view = MakeView();
    view.ShowCancelNotice(true);
    auto* notice = view.findChild<CCancelDownloads*>();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->windowTitle(), QStringLiteral("Vantle cancel"));
    view.ShowCancelNotice(false);
    // The notice must be gone from the view's children when the call returns; hiding it, or
    // leaving its deletion to the event loop, would still let findChild find it.
    EXPECT_EQ(view.findChild<CCancelDownloads*>(), nullptr);
}

// Internal commands 1012 (stop downloads) and 1013 (the download schedule
// ended) leave their cancel to the next drain, each with its own flag; the
// drain carries it out and clears it.
TEST_F(RowListView, CancelAllCommandsWaitForTheNextDrain)
{
    CRowListView& view = MakeView();
    struct Case
    {
        int code;
        bool withHeaders;
    };
    // Command 1012 must raise only the flag without headers and 1013 only the one with headers, so
    // each pass also checks that the other flag stayed down. Both passes use one view, which works
    // because the drain leaves both flags clear.
    for (const Case c : {Case{kRlvStopDownloads, false}, Case{kRlvScheduleEnded, true}}) {
        SCOPED_TRACE(c.code);
        view.OnCommand(rlv::kIdInternal, c.code, 0);
        EXPECT_EQ(view.Core().IsCancelAllRequested(c.withHeaders), true);
        EXPECT_EQ(view.Core().IsCancelAllRequested(!c.withHeaders), false);
        view.Core().DrainGroupEvents(true);
        EXPECT_FALSE(view.Core().IsCancelAllRequested(true));
        EXPECT_FALSE(view.Core().IsCancelAllRequested(false));
    }
}

// Once the rows are built the list offers the database upgrade (0x2027) to
// the frame, only after a base of the old layout was opened.
TEST_F(RowListView, BuiltListOffersTheUpgradeAfterAnOldBase)
{
    struct Sink : FrameCommandSink
    {
        // A sink takes every block over.
        void PostCommand(int code, void* block) override
        {
            // The block belongs to the sink once it is posted, so it is freed here even though the
            // test looks only at the code.
            if (block != nullptr)
                memfree(block);
            codes.push_back(code);
        }
        std::vector<int> codes;
    } sink;
    InstallFrameCommandSink(&sink);
    CRowListView& view = MakeView();
    for (const bool oldBase : {false, true}) {
        SCOPED_TRACE(oldBase);
        // The flag is global, so each pass sets it explicitly before SetIG builds the rows, and
        // the recorded codes are emptied so that only this group's commands are counted.
        g_OldFormatOpened.store(oldBase);
        sink.codes.clear();
        igclass* group = NewGroup(kIgInterest);
        Store(group, Header("one"));
        ASSERT_EQ(1, view.SetIG(group, false, 0));
        EXPECT_EQ(1, view.Core().GetRowCount());
        // Exactly one offer counts: a second kCmfDbConvert in the old-base pass would make this
        // false and fail the comparison.
        const bool offered = std::count(sink.codes.begin(), sink.codes.end(), int(kCmfDbConvert)) == 1;
        EXPECT_EQ(oldBase, offered);
    }
    // Both the flag and the installed sink outlast the test body. The sink is a local object, so
    // its pointer has to be withdrawn before the function returns.
    g_OldFormatOpened.store(false);
    InstallFrameCommandSink(nullptr);
}

// "Find" with the header search's filter request shows only the matches;
// Cancel, an empty text or a plain find shows every message again.
TEST_F(RowListView, FindWithTheFilterRequestShowsOnlyTheMatches)
{
    CRowListView& view = MakeView();
    igclass* group = NewGroup(kIgInterest);
    Store(group, Header("holiday pictures", "Ann <ann@example.com>", 20));
    Store(group, Header("tax forms", "Bob <bob@example.com>", 10));
    ASSERT_EQ(1, view.SetIG(group, false, 0));
    ASSERT_EQ(2, view.Core().GetRowCount());

    struct Case
    {
        const char* what;
        bool ok;
        const char* text;
        bool filter;
        std::vector<std::string> rows;
    };
    // The cases share one view and group, and each starts from the rows the one before left.
    // "cancelled" therefore has to lift the "holiday" filter of the first case, and "filter by
    // another text" has to search all messages again and not just the rows on view.
    const Case cases[] = {
        {"filter", true, "holiday", true, {"holiday pictures"}},
        {"cancelled", false, "holiday", true, {"holiday pictures", "tax forms"}},
        {"filter by another text", true, "tax", true, {"tax forms"}},
        {"empty text", true, "", true, {"holiday pictures", "tax forms"}},
        {"filter again", true, "holiday", true, {"holiday pictures"}},
        {"plain find", true, "holiday", false, {"holiday pictures", "tax forms"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListPrompts prompts;
        // Takes the place of the search dialog: it fills in the text and the filter request as a
        // user would and returns true for OK. On Cancel it returns false and leaves the state
        // untouched. The group is not an outbox, so the list must say so when it asks.
        prompts.headerSearch = [&](HeaderSearchState& state, bool outbox) {
            EXPECT_FALSE(outbox);
            if (!c.ok)
                return false;
            CopyString(state.findText, c.text, static_cast<int>(sizeof state.findText));
            state.filter = c.filter;
            return true;
        };
        view.SetPrompts(prompts);
        view.Find();
        // No events are run between Find and this check, so the rows must already be rebuilt when
        // Find returns.
        EXPECT_EQ(c.rows, Subjects());
    }
}

TEST_F(RowListView, ListFontFromTheRegistry)
{
    // The pixel heights below hold only at 96 dots per inch, so the test stops here on any other
    // value.
    ASSERT_EQ(CRowList::ScreenDotsPerInchY(nullptr), 96);
    struct Case
    {
        const char* face;  // null: nothing stored
        uint32_t twentieths;
        int pixels;
    };
    // Sizes are in twentieths of a point: 195 is 9.75 points, and 9.75 * 96 / 72 gives 13 pixels;
    // 240 gives 16 and 150 gives 10. The case with nothing stored must stay first, since the later
    // ones write to the registry and nothing removes their values between passes.
    const Case cases[] = {
        {nullptr, 195, 13},
        {"DejaVu Serif", 240, 16},
        {"DejaVu Sans", 150, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face != nullptr ? c.face : "(none)");
        if (c.face != nullptr) {
            ASSERT_EQ(WriteRegString("rlvfn", c.face), 1);
            ASSERT_EQ(WriteRegDword("rlvfs", c.twentieths), 1);
        }
        CRowListView& view = MakeView();
        EXPECT_EQ(view.FontTwentieths(), static_cast<int>(c.twentieths));
        EXPECT_EQ(view.FontPixelHeight(), c.pixels);
        EXPECT_EQ(view.Rows().FontPixelSize(), c.pixels);
        EXPECT_EQ(view.FontFace(), c.face != nullptr ? c.face : "");
        m_view.reset();
    }
}

TEST(RowListViewRules, RoundedFontAndSortRules)
{
    // An inch has 72 * 20 = 1440 twentieths of a point, so the height is twentieths * dpi / 1440:
    // 195 * 96 / 1440 is 13 and 210 * 96 / 1440 is 14. The way back is 13 * 1440 / 96 = 195.
    EXPECT_EQ(rlv::FontPixels(195, 96), 13);
    EXPECT_EQ(rlv::FontPixels(195, 120), 16);  // 16.25
    EXPECT_EQ(rlv::FontPixels(210, 96), 14);
    EXPECT_EQ(rlv::FontTwentieths(13, 96), 195);
    // The sort menu's checked item for each stored order and direction.
    const int checked[][3] = {{0, 1, 3700}, {0, 0, 3701}, {1, 1, 3702}, {1, 0, 3703}, {2, 1, 3708}, {3, 0, 3707},
                              {4, 1, 3706}, {5, 1, 3704}, {5, 0, 3705}, {6, 1, 3705}, {7, 1, 3702}};
    // Each row holds the order, 1 for its forward direction, and the command expected to be
    // checked. Several stored orders can share an item: order 6 forward checks 3705 like order 5
    // reversed, and order 7 forward checks 3702 like order 1 forward.
    for (const auto& row : checked)
        EXPECT_EQ(rlv::SortMenuCommand(row[0], row[1] != 0), row[2]) << row[0] << " " << row[1];
}

// ---- Sorting -------------------------------------------------------------------------

class RowListViewSorted : public ViewFixture
{
protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so without this check the
        // code below would go on with a fixture that is half set up.
        if (HasFatalFailure())
            return;
        m_group = NewGroup(kIgInterest);
        // Stored (received) in this order.
        Store(m_group, {"Delta", "Carl <carl@example.com>", 300, 30});
        Store(m_group, {"alpha", "bob <bob@example.com>", 100, 10});
        Store(m_group, {"Charlie", "ann <ann@example.com>", 200, 40});
        Store(m_group, {"bravo", "Dan <dan@example.com>", 400, 20});
        MakeView();
        ASSERT_EQ(m_view->SetIG(m_group, false, 0), 1);
        ASSERT_EQ(Subjects().size(), 4u);
    }
    igclass* m_group = nullptr;
};

using Order = std::vector<std::string>;
// The four messages are chosen so that all the orders below differ from one another. A sort by the
// wrong key or in the wrong direction therefore cannot pass by chance.
const Order kReceived{"Delta", "alpha", "Charlie", "bravo"};
const Order kReceivedDown{"bravo", "Charlie", "alpha", "Delta"};
// Upper and lower case are mixed on purpose: comparing plain bytes would put "Charlie" and "Delta"
// before "alpha". The senders ann, bob, Carl and Dan test the same rule.
const Order kSubject{"alpha", "bravo", "Charlie", "Delta"};
const Order kSubjectDown{"Delta", "Charlie", "bravo", "alpha"};
// The third value of a stored message is its age, so sorting by date puts the oldest first: bravo
// at 400, then Delta 300, Charlie 200 and alpha 100.
const Order kDate{"bravo", "Delta", "Charlie", "alpha"};
const Order kDateDown{"alpha", "Charlie", "Delta", "bravo"};
const Order kSender{"Charlie", "alpha", "Delta", "bravo"};
const Order kLines{"alpha", "bravo", "Delta", "Charlie"};

TEST_F(RowListViewSorted, SortCommandsGiveTheirKeyOrder)
{
    // Commands 3707 and 3708 give the same line order, so the rows cannot tell them apart; the
    // checked menu item can, and it must be the command that was sent.
    const std::pair<int, Order> cases[] = {
        {3700, kReceived}, {3701, kReceivedDown}, {3702, kSubject}, {3703, kSubjectDown}, {3704, kDate},
        {3705, kDateDown}, {3706, kSender},       {3707, kLines},   {3708, kLines},
    };
    for (const auto& [command, order] : cases) {
        SCOPED_TRACE(command);
        m_view->OnCommand(command, 0, 0);
        EXPECT_EQ(Subjects(), order);
        // The group keeps the choice and the sort menu checks its item.
        const std::unique_ptr<QMenu> menu = m_view->BuildSortMenu(nullptr);
        // Stays 0 when no item is checked, which matches none of the commands and so fails the
        // comparison.
        int checked = 0;
        for (QAction* action : menu->actions())
            if (action->isChecked())
                checked = action->data().toInt();
        EXPECT_EQ(checked, command == 3705 ? 3705 : command);
    }
}

TEST_F(RowListViewSorted, HeaderClicksSortAndASecondClickReverses)
{
    // Starting from the received order makes the first click on column 4 a first click on that
    // column, whatever order the group had before.
    m_view->OnCommand(3700, 0, 0);
    QHeaderView* header = m_view->Rows().Header();
    ASSERT_NE(header, nullptr);
    // The third click on column 4 turns the order forward again. Columns 2 and 1 both sort by
    // lines, yet moving from one to the other is not a second click, so the order must not
    // reverse.
    const std::pair<int, Order> clicks[] = {
        {4, kDate},  {4, kDateDown}, {4, kDate},    {3, kSender},
        {2, kLines}, {1, kLines},    {0, kSubject}, {0, kSubjectDown},
    };
    for (const auto& [column, order] : clicks) {
        SCOPED_TRACE(column);
        // The middle of the section is clear of its edges, where a press could start resizing the
        // column. The position is relative to the viewport, which is also the widget that gets the
        // click.
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        Click(header->viewport(), QPoint(x, header->height() / 2));
        EXPECT_TRUE(RunEventsUntil([&] { return Subjects() == order; }, 5000));
    }
}

// ---- Deferred input ------------------------------------------------------------------

TEST_F(RowListViewSorted, InputWhileAWorkerHoldsTheBaseReplaysInOrder)
{
    MsgBase* base = m_group->OpenMessageBase(kMbPriority);
    CRowList& rows = m_view->Rows();
    rows.setFocus();
    // Lets the events caused by taking the focus run now, before the count of handled inputs is
    // taken.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // What the test typed and posted; the row list's own notifications
    // (selection, activity) are left out.
    const auto typed = [&](size_t from) {
        std::vector<CRowListView::HandledInput> kept;
        for (size_t i = from; i < m_view->Handled().size(); ++i) {
            const CRowListView::HandledInput& input = m_view->Handled()[i];
            // Keys and characters are kept as they are; of the commands, only the one posted by
            // the test passes.
            if (input.kind != rlv::kInputCommand || input.value == rlv::CommandWord(rlv::kIdInternal, kListRetrySwitch))
                kept.push_back(input);
        }
        return kept;
    };
    const size_t before = m_view->Handled().size();
    {
        // The base is held for the length of this block, so whatever is typed inside it finds the
        // base busy.
        Holder worker([base] { base->MbLock("worker"); }, [base] { base->MbUnlock(); });
        // The Down key has no text and yields one input. "x" yields a key and a character, and
        // Ctrl+A a key and the character 1. With the posted command that makes six inputs, the
        // number waited for below.
        TypeKey(&rows, Qt::Key_Down);
        TypeKey(&rows, Qt::Key_X, {}, QStringLiteral("x"));
        TypeKey(&rows, Qt::Key_A, Qt::ControlModifier, QString(QChar(1)));
        m_view->PostViewCommand(rlv::kIdInternal, kListRetrySwitch, 0);
        // Posted events are delivered while the base is still held; otherwise the check below
        // could pass merely because the command had not arrived yet.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(typed(before).empty()) << "handled while the base was held";
    }
    // The frame timer's tick replays what waited.
    EXPECT_TRUE(RunEventsUntil(
        [&] {
            m_view->OnTimer();
            // Waiting for at least six lets a surplus input end the wait too, so that it shows up
            // in the comparison of the whole sequence below.
            return typed(before).size() >= 6;
        },
        5000));
    using H = CRowListView::HandledInput;
    const std::vector<H> replayed = typed(before);
    const std::vector<H> expected{
        {rlv::kInputKey, Qt::Key_Down}, {rlv::kInputKey, Qt::Key_X},
        {rlv::kInputChar, 'x'},         {rlv::kInputKey, Qt::Key_A},
        {rlv::kInputChar, 1},           {rlv::kInputCommand, rlv::CommandWord(rlv::kIdInternal, kListRetrySwitch)}};
    EXPECT_EQ(replayed, expected);
}

// ---- End of the view -------------------------------------------------------------------

TEST_F(RowListViewSorted, DestroyedWhileTheRowAnimationWaitsForTheRequestLock)
{
    ASSERT_NE(m_view->Animation(), nullptr);
    ASSERT_TRUE(m_view->Animation()->IsRunning());
    Holder worker([] { ASSERT_TRUE(LockMrb("worker")); }, [] { UnlockMrb(); });
    // The animation thread found the lock held and reserved the next grant.
    ASSERT_TRUE(RunEventsUntil([] { return (GetMrbFlags() & kMrbReserveRowAnimation) != 0; }, 10000));
    // The request lock is still held, so the animation thread cannot be granted it. The view has
    // to end the thread while it waits; if it waited for the grant instead, this call would not
    // return.
    m_view.reset();
    // It ended: its reservation is gone with it.
    EXPECT_EQ(GetMrbFlags() & kMrbReserveRowAnimation, 0u);
    // Released only after the flag was checked. Had the lock been freed earlier, the reservation
    // could also have vanished because the thread was granted it.
    worker.Release();
}

// ---- Display filter from the bar --------------------------------------------------------

TEST_F(RowListViewSorted, FilterChosenInTheBarRebuildsTheRows)
{
    // The filters must exist before Fill, which puts them into the bar, and before
    // FindDisplayFilterByType looks one up.
    CreateBuiltinFilters();
    m_view->FilterBar()->Fill();
    struct Case
    {
        int type;
        size_t rows;
        const char* pane;  // start of the pane's text after the rebuild
    };
    const Case cases[] = {
        {kFilterDecoded, 0,
         "There are 4 stored messages for this newsgroup, but your currently selected display filter"},
        {kFilterAllMessages, 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        m_view->FilterBar()->Apply(FindDisplayFilterByType(c.type));
        // The choice travels through the event loop, so the rows are waited for and not read right
        // after Apply. None of the four messages passes kFilterDecoded, and the pane then gives
        // their number; going back to all messages brings the four rows back.
        EXPECT_TRUE(RunEventsUntil([&] { return Subjects().size() == c.rows; }, 5000));
        ASSERT_NE(m_view->Core().GetDisplayFilter(), nullptr);
        EXPECT_EQ(m_view->Core().GetDisplayFilter()->type, c.type);
        // The choice is kept with the group as well as in the list's core, so both must name the
        // same type.
        EXPECT_EQ(m_group->displayFilterType, c.type);
        EXPECT_EQ(m_pane->ShownText().substr(0, std::strlen(c.pane)), c.pane);
    }
}

// Choices the bar makes while a worker holds the base wait, each holding its
// filter; once the base is free they are applied in order and the last shows.
TEST_F(RowListViewSorted, FilterChoicesWaitForTheBaseAndApplyInOrder)
{
    CreateBuiltinFilters();
    m_view->FilterBar()->Fill();
    MsgBase* base = m_group->OpenMessageBase(kMbPriority);
    // Handled commands are logged as one word made of control id and code, so the bar's choices
    // can be counted by comparing with this value.
    const int64_t chosen = rlv::CommandWord(rlv::kIdFilterBar, rlv::kCodeFilterChosen);
    const auto applied = [&](size_t from) {
        int n = 0;
        for (size_t i = from; i < m_view->Handled().size(); ++i)
            n += m_view->Handled()[i].kind == rlv::kInputCommand && m_view->Handled()[i].value == chosen ? 1 : 0;
        return n;
    };
    const size_t before = m_view->Handled().size();
    {
        Holder worker([base] { base->MbLock("worker"); }, [base] { base->MbUnlock(); });
        // The first and last choice are the same, so the final rows alone would not show whether
        // the middle one was dropped; the count of three does. Ending on kFilterDecoded also makes
        // the result differ from the four rows on view at the start.
        m_view->FilterBar()->Apply(FindDisplayFilterByType(kFilterDecoded));
        m_view->FilterBar()->Apply(FindDisplayFilterByType(kFilterAllMessages));
        m_view->FilterBar()->Apply(FindDisplayFilterByType(kFilterDecoded));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(applied(before), 0) << "applied while the base was held";
        // The old rows must stay on view for as long as the choices wait.
        EXPECT_EQ(Subjects().size(), 4u);
    }
    EXPECT_TRUE(RunEventsUntil(
        [&] {
            m_view->OnTimer();
            return applied(before) == 3;
        },
        5000));
    // The rows are waited for separately, because a choice can be logged as handled before its
    // rebuild has finished.
    EXPECT_TRUE(RunEventsUntil([&] { return Subjects().empty(); }, 5000));
    ASSERT_NE(m_view->Core().GetDisplayFilter(), nullptr);
    EXPECT_EQ(m_view->Core().GetDisplayFilter()->type, kFilterDecoded);
    EXPECT_EQ(m_group->displayFilterType, kFilterDecoded);
}

// ---- Icon clicks -------------------------------------------------------------------------

TEST_F(RowListView, IconClickTogglesTheTagOfAHeaderOnlyRow)
{
    CRowListView& view = MakeView();
    igclass* group = NewGroup(kIgInterest);
    // In this data the two messages differ in flag 0x2, which is set on the one that has only its
    // header. The smaller age comes second when stored but the rows keep the order of storing, as
    // the check on Subjects confirms.
    Store(group, {"header only", "Ann <ann@example.com>", 200, 10, 0x3});
    Store(group, {"downloaded", "Ann <ann@example.com>", 100, 10, 0x1});
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    ASSERT_EQ(Subjects(), (std::vector<std::string>{"header only", "downloaded"}));
    // Hands the view the notification for a click on an icon directly, so the test needs no pixel
    // position of the icon columns.
    const auto click = [&](int row, int imageList) {
        RowListNotification note;
        note.code = kRowNoteIconClick;
        note.controlId = rlv::kIdRowList;
        note.row = row;
        note.imageList = imageList;
        view.OnRowListNotify(view.Rows(), note);
    };
    struct Step
    {
        int row;
        int imageList;
        bool tagged;  // the row's message is tagged afterwards
    };
    // The steps build on each other: the second must leave the tag set by the first, and the third
    // takes it away again.
    const Step steps[] = {
        {0, 1, true},   // tagged
        {0, 2, true},   // the second icon column does nothing
        {0, 1, false},  // untagged
        {1, 1, false},  // a downloaded row is not tagged
    };
    for (const Step& step : steps) {
        click(step.row, step.imageList);
        // The record is fetched anew after each click, and its flag 0x4 must agree with the icon
        // in the row's first column.
        const Md* md = view.Core().GetRowMd(step.row);
        ASSERT_NE(md, nullptr);
        EXPECT_EQ((md->flags & 0x4) != 0, step.tagged) << step.row << " " << step.imageList;
        EXPECT_EQ(view.Rows().GetItemState(step.row, 0) == kIconTagged, step.tagged);
    }
}

TEST_F(RowListView, ExpandAndCollapseAreStoredWithTheThreadRoot)
{
    CRowListView& view = MakeView();
    igclass* group = NewGroup(kIgInterest);
    const int32_t root = Store(group, {"root", "Ann <ann@example.com>", 200, 10, 0x3});
    // The last value refers to the root message, which makes this one a reply in its thread; the
    // level of 1 checked below shows that it hangs under row 0.
    Store(group, {"Re: root", "Bob <bob@example.com>", 100, 10, 0x3, "<root@test>"});
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    ASSERT_EQ(view.Core().GetRowRecord(0), root);
    ASSERT_EQ(view.Rows().GetItemLevel(1), 1);
    // The flag is switched on, off and on again, so a handler that could only set it would fail.
    // Each time 0x80000 is checked in the list's record and in the group's stored flags, which
    // have to change together.
    for (const bool expanded : {true, false, true}) {
        RowListNotification note;
        note.code = kRowNoteExpand;
        note.controlId = rlv::kIdRowList;
        note.row = 0;
        note.expanded = expanded;
        view.OnRowListNotify(view.Rows(), note);
        EXPECT_EQ((view.Core().GetRowMd(0)->flags & 0x80000) != 0, expanded);
        EXPECT_EQ((StoredFlags(group, root) & 0x80000) != 0, expanded);
    }
}

// ---- Font command ------------------------------------------------------------------------

TEST_F(RowListView, FontCommandStoresTheChosenFont)
{
    ScopedBoxScript script;
    CRowListView& view = MakeView();
    struct Case
    {
        int command;
        bool accept;
        double points;  // chosen in the dialog
        const char* face;
        uint32_t twentieths;  // stored afterwards
        int pixels;
    };
    // The stored size is points * 20, so 12 points give 240 and 9 give 180, which is 12 pixels at
    // 96 dots per inch. The cancelled case depends on the one before it: its 20 points would give
    // 400, but 240 must remain.
    const Case cases[] = {
        {3114, true, 12, "DejaVu Serif", 240, 16},
        {3210, false, 20, "DejaVu Sans", 240, 16},  // cancelled: nothing changes
        {3210, true, 9, "DejaVu Sans", 180, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The answer is queued before the command because the dialog runs inside OnCommand, which
        // returns only once the dialog has been answered.
        QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
            auto* fonts = qobject_cast<QFontDialog*>(dialog);
            EXPECT_NE(fonts, nullptr);
            // The lambda returns a value, so a fatal ASSERT cannot be used in it; the test for
            // null keeps a dialog of another kind from being dereferenced.
            if (fonts != nullptr) {
                QFont font(QString::fromLatin1(c.face));
                font.setPointSizeF(c.points);
                fonts->setCurrentFont(font);
            }
            return c.accept ? int(QDialog::Accepted) : int(QDialog::Rejected);
        });
        view.OnCommand(c.command, 0, 0);
        EXPECT_EQ(RegDword("rlvfs"), c.twentieths);
        EXPECT_EQ(view.FontPixelHeight(), c.pixels);
        EXPECT_EQ(view.Rows().FontPixelSize(), c.pixels);
        // Compared with the view's face and not with the case's, since a cancelled dialog must
        // leave the earlier face in both places.
        EXPECT_EQ(RegText("rlvfn"), view.FontFace());
    }
}

TEST_F(RowListView, ChoosingARowOnItsWayTellsThePaneWhichMessageIsComing)
{
    CRowListView& view = MakeView();
    igclass* group = NewGroup(kIgInterest);
    const int32_t coming = Store(group, {"coming from the server", "Ann <ann@example.com>", 200, 40, 0x3});
    const int32_t other = Store(group, {"still on the server", "Ann <ann@example.com>", 100, 10, 0x3});
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    ASSERT_EQ(view.MessagePane(), m_pane.get());
    Md* md = view.Core().GetRowMd(0);
    ASSERT_NE(md, nullptr);
    ASSERT_EQ(md->record, coming);
    // The body was asked for: the row is queued for download.
    md->flags |= 0x20;
    // PrepareShow reads the flag set just above; with 0x20 on, the pane gets the text for a
    // message on its way instead of the offer to fetch it.
    view.Core().PrepareShow(0, false, 0, 0);

    CMsgRView& pane = *m_pane;
    // rfind with position 0 can match only at the very start, so this tests how the text begins
    // and allows more to follow.
    EXPECT_EQ(pane.ShownText().rfind("Getting message from the server...", 0), 0u) << pane.ShownText();
    EXPECT_EQ(pane.GetShownKey(), coming);
    EXPECT_EQ(pane.GetFetchKey(), coming);
    EXPECT_EQ(pane.Subject(), "coming from the server");
    EXPECT_EQ(pane.ShownGroup(), group);
    EXPECT_FALSE(pane.IsShowingAlert());
    // The list ends the text of another message: the pane keeps its own.
    pane.ClearIfShowing(other);
    EXPECT_EQ(pane.GetShownKey(), coming);
    // When the body arrives the list clears the pane's text for it.
    pane.ClearIfShowing(coming);
    EXPECT_EQ(pane.GetShownKey(), 0);
    EXPECT_EQ(pane.ShownText(), "");

    // A row whose body is not asked for shows only its information text and
    // names no message on its way.
    view.Core().ShowRow(1);
    EXPECT_NE(pane.ShownText().find("fetch this message"), std::string::npos) << pane.ShownText();
    // The key names the row on view, while subject and group are empty again: what the coming
    // message had set must not linger for a row nobody asked to fetch.
    EXPECT_EQ(pane.GetShownKey(), other);
    EXPECT_EQ(pane.Subject(), "");
    EXPECT_EQ(pane.ShownGroup(), nullptr);
}
