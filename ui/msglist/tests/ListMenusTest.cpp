// The message list's popup menus, keys and characters in a window: the
// menus' submenus by handle, the mail menu's folder submenu, what each key
// and character sends, F5 while a worker holds the shown base, and the
// newsgroup menu opened by a right click over a shown group (kept as a
// picture).
#include <QAction>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "msglist/ListCommandIds.h"
#include "ui/msglist/ListMenus.h"
#include "ui/msglist/tests/CRowListViewTest.h"
#include "ui/msglist/tests/ViewInputHelpers.h"

using namespace view_test;
using namespace listcmd;
using view_input::Holder;
using view_input::TypeKey;

namespace {

// A character typed as itself (its key, Shift for a capital letter).
void TypeChar(QWidget* widget, char c)
{
    // Digits, the period and other printable ASCII characters need no mapping, because Qt's key
    // codes for them equal the character codes. Letters do, as both cases share one key: 'm' and
    // 'M' each give Qt::Key_A + 12, which is Qt::Key_M, and only the modifier and the text tell
    // them apart.
    const bool capital = c >= 'A' && c <= 'Z';
    const int key = c >= 'a' && c <= 'z' ? Qt::Key_A + (c - 'a') : capital ? Qt::Key_A + (c - 'A') : c;
    TypeKey(widget, key, capital ? Qt::ShiftModifier : Qt::NoModifier, QString(QChar(c)));
}

// A separator keeps its own entry, so an index in the returned list is also the index in
// menu->actions().
QStringList Texts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

}  // namespace

// Shows a small group in the list and reads back what each input did from two places: the view's
// log of handled inputs, and two counters raised by the requests the list makes to the group tree.
class ListMenusView : public ViewFixture
{
protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so the failure has
        // to be tested for here before going on.
        if (HasFatalFailure())
            return;
        // Both callbacks capture this fixture, so they may not outlive it; TearDown puts empty
        // ones in their place.
        SetListTreeRequests({[this] { ++m_nextGroups; }, [this] { ++m_treeDownloads; }});
    }
    void TearDown() override
    {
        SetListTreeRequests({});
        // A row opened by Enter may have left the list's reading window open.
        if (m_view != nullptr) {
            m_view->CloseReadingWindow();
            // Objects released with deleteLater stay alive until their event is delivered.
            // Delivering those events here finishes such deletions while the view still exists,
            // before the base fixture takes it down.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // The base goes last, since the steps above still use m_view.
        ViewFixture::TearDown();
    }

    // A group with three header-only messages, shown, the first row chosen.
    // The group of kind with three messages (and extra more, older ones)
    // shown in the list, the first row the focus.
    igclass* ShowGroup(int kind, int extra = 0)
    {
        igclass* group = NewGroup(kind);
        // Stored first on purpose: without extra messages this one is row 0, and the right-click
        // test relies on that row naming a RAR file.
        Store(group, {"movie.rar", "Ann <ann@example.com>", 300});
        Store(group, {"bravo", "Bob <bob@example.com>", 200});
        Store(group, {"charlie", "Carl <carl@example.com>", 100});
        for (int i = 0; i < extra; ++i)
            Store(group, {"extra " + std::to_string(i), "Dan <dan@example.com>", 400.0 + i});
        MakeView();
        ListPrompts prompts;
        // Stands in for the find dialog and returns false at once, so that Ctrl+F in the key test
        // can run its command with no user to answer it.
        prompts.headerSearch = [](HeaderSearchState&, bool) { return false; };
        m_view->SetPrompts(prompts);
        EXPECT_EQ(m_view->SetIG(group, false, 0), 1);
        // The tests address rows by number, so a group that shows fewer or more rows than were
        // stored is reported here first.
        EXPECT_EQ(m_view->Core().GetRowCount(), 3 + extra);
        m_view->Core().ShowRow(0);
        // Key handling is tested on the row list itself, so it gets the focus, and the events this
        // causes are run before a test takes its first mark in the log.
        m_view->Rows().setFocus();
        QCoreApplication::processEvents();
        return group;
    }

    // The commands handled since from, without the row list's own notices.
    std::vector<int64_t> CommandsSince(size_t from) const
    {
        // The caller notes Handled().size() before acting and passes it as from. The low 16 bits
        // of a logged value hold the command id, which is how the row list's notices are told from
        // the rest. A command sent by another command is logged as well, so one key can give two
        // entries, as Ctrl+N does.
        std::vector<int64_t> commands;
        for (size_t i = from; i < m_view->Handled().size(); ++i) {
            const CRowListView::HandledInput& input = m_view->Handled()[i];
            if (input.kind == rlv::kInputCommand && (input.value & 0xFFFF) != rlv::kIdRowList)
                commands.push_back(input.value);
        }
        return commands;
    }

    // Each test runs on a fresh fixture, so both counters start at 0 and hold only the requests of
    // that test.
    int m_nextGroups = 0;
    int m_treeDownloads = 0;
};

// ---- Menus -------------------------------------------------------------------------------

TEST_F(ListMenusView, SubmenusSitWhereTheirHandlesSay)
{
    CRowListView& view = MakeView();
    ListMenus& menus = view.Menus();
    // Positions count separators too, because they are indexes into the menu's actions. In the
    // mail menu four entries come before "Move to folder...", which puts it at 4, and the
    // separator after it takes 5.
    const struct
    {
        ListMenuKind kind;
        int handle;
        int position;
        const char* text;
    } handles[] = {
        {ListMenuKind::News, kMenuCombine, 7, "Combine/Decompress..."},
        {ListMenuKind::News, kMenuAttachments, 11, "File attachments..."},
        {ListMenuKind::News, kMenuSort, 22, "Sort..."},
        {ListMenuKind::News, kMenuMoveToFolder, 24, "Move to folder..."},
        {ListMenuKind::News, kMenuReply, 26, "Reply..."},
        {ListMenuKind::Folder, kMenuAttachments, 4, "File attachments..."},
        {ListMenuKind::Folder, kMenuCombine, 13, "Combine/Decompress..."},
        {ListMenuKind::Folder, kMenuSort, 19, "Sort..."},
        {ListMenuKind::Folder, kMenuMoveToFolder, 21, "Move to folder..."},
        {ListMenuKind::Folder, kMenuReply, 23, "Reply..."},
        {ListMenuKind::Mail, kMenuMoveToFolder, 4, "Move to folder..."},
    };
    for (const auto& h : handles) {
        SCOPED_TRACE(h.text);
        QAction* action = menus.Action(h.kind, h.handle);
        // Fatal, because the text of the action is read through this pointer below.
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(menus.Menu(h.kind)->actions().indexOf(action), h.position);
        EXPECT_EQ(action->text(), QString::fromLatin1(h.text));
    }
    // The mail and combine menus are compared whole, so an added, lost or moved entry fails here
    // even if no handle points to it.
    EXPECT_EQ(
        Texts(menus.Menu(ListMenuKind::Mail)),
        (QStringList{"Delivery status", "View message in separate screen", "Delete selected messages",
                     "Delete ALL messages", "Move to folder...", "-", "Resend message", "Forward", "Archive..."}));
    EXPECT_EQ(Texts(menus.CombineMenu()),
              (QStringList{"Manually combine parts", "-", "Combine split-file messages", "-", "Decompress RAR archive",
                           "-", "Combine transport stream files"}));
    // Each action sends its own command.
    const size_t before = view.Handled().size();
    menus.Action(ListMenuKind::News, kDownloadSelected)->trigger();
    menus.Action(ListMenuKind::Folder, kForwardMail)->trigger();
    // QAction ignores trigger() while it is explicitly disabled. Enabling it first makes the check
    // independent of the state the menu was left in.
    menus.CombineAction(kCombineTs)->setEnabled(true);
    menus.CombineAction(kCombineTs)->trigger();
    EXPECT_EQ(CommandsSince(before),
              (std::vector<int64_t>{rlv::CommandWord(kDownloadSelected, 0), rlv::CommandWord(kForwardMail, 0),
                                    rlv::CommandWord(kCombineTs, 0)}));
}

// The folder submenu is filled when the menu is prepared for a click, so the test first makes a
// folder, then prepares the menu and looks the folder up by its display name.
TEST_F(ListMenusView, MailMenuReplacesItsFolderSubmenuAndKeepsArchive)
{
    // Made before the menu is prepared; a folder made later would not be in the submenu read
    // below.
    igclass* folder = NewGroup(kIgFileFolder);
    const QString name = QString::fromLatin1(folder->GetDisplayName(true));
    ShowGroup(kIgOutbox);
    QMenu* menu = m_view->PrepareContextMenu(0);
    ASSERT_EQ(menu, m_view->Menus().Menu(ListMenuKind::Mail));
    QAction* move = m_view->Menus().Action(ListMenuKind::Mail, kMenuMoveToFolder);
    ASSERT_NE(move->menu(), nullptr);
    EXPECT_TRUE(Texts(move->menu()).contains(name)) << Texts(move->menu()).join("|").toStdString();
    EXPECT_TRUE(Texts(move->menu()).contains("Create new folder"));
    // The same places and texts as before: "Archive..." stays.
    EXPECT_EQ(menu->actions().indexOf(move), 4);
    // Index 8 is the last entry of the mail menu, after eight others including the separator.
    // Replacing the submenu at 4 must neither add an entry nor drop one.
    EXPECT_EQ(menu->actions().at(8)->text(), QStringLiteral("Archive..."));
    EXPECT_EQ(Texts(menu->actions().at(8)->menu()).first(), QStringLiteral("Selected messages"));
    // Choosing the folder sends it with the folder command.
    const size_t before = m_view->Handled().size();
    for (QAction* action : move->menu()->actions())
        if (action->text() == name)
            action->trigger();
    // One command is expected in all, so a folder listed twice under this name would fail here.
    // The one file folder the test makes answers to kMoveToFolderFirst itself, with no offset.
    EXPECT_EQ(CommandsSince(before), (std::vector<int64_t>{rlv::CommandWord(kMoveToFolderFirst, 0)}));
}

// ---- Keys and characters ---------------------------------------------------------------

TEST_F(ListMenusView, KeysAndCharactersSendTheirCommands)
{
    // The commands run too: the delete keys take rows, so there are rows to spare.
    ShowGroup(kIgInterest, 8);
    CRowList& rows = m_view->Rows();
    const auto word = [](int id, int code) { return rlv::CommandWord(id, code); };
    // The list's own actions share one command id, kListInternal, and differ only in the code.
    const auto internal = [&](int code) { return word(kListInternal, code); };
    struct Case
    {
        const char* name;
        // When this is set, the key, modifiers and text of the case are not used: TypeChar derives
        // them from the character.
        char typed;  // a character typed as itself, or 0 for key, modifiers and text
        int key;
        Qt::KeyboardModifiers modifiers;
        // With Ctrl held, a letter's text is the control character of its place in the alphabet: F
        // gives 6, M gives 13 and N gives 14. Enter also gives 13, which is why Ctrl+M and Enter
        // both have a case showing that this character does not act as a typed "m".
        QString text;
        std::vector<int64_t> expect;  // the commands, in order
    };
    // All cases run on the same view, one after another, so each meets the rows and read marks
    // that the earlier ones left. "g" and "G" send different commands, while "i" and "I" send the
    // same one.
    const std::vector<Case> cases = {
        {"I", 'I', 0, {}, {}, {word(kDownloadSelected, 0)}},
        {"i", 'i', 0, {}, {}, {word(kDownloadSelected, 0)}},
        {"Delete", 0, Qt::Key_Delete, {}, QString(QChar(127)), {word(kDeleteSelected, 0)}},
        {"Ctrl+Delete", 0, Qt::Key_Delete, Qt::ControlModifier, {}, {word(kDeleteThread, 0)}},
        {".", '.', 0, {}, {}, {word(kDeleteSelected, 0)}},
        {"F3", 0, Qt::Key_F3, {}, {}, {word(rlv::kCmdFindNext, 0)}},
        {"Ctrl+F", 0, Qt::Key_F, Qt::ControlModifier, QString(QChar(6)), {word(rlv::kCmdFind, 0)}},
        {"m", 'm', 0, {}, {}, {internal(kMoveAttachments)}},
        {"M", 'M', 0, {}, {}, {internal(kMoveAttachments)}},
        {"Ctrl+M does nothing", 0, Qt::Key_M, Qt::ControlModifier, QString(QChar(13)), {}},
        {"b", 'b', 0, {}, {}, {internal(kNextNewMessage)}},
        {"f", 'f', 0, {}, {}, {internal(kReplyGroup)}},
        {"g", 'g', 0, {}, {}, {internal(kQueueTagged)}},
        {"G", 'G', 0, {}, {}, {internal(kTreeDownloadTagged)}},
        {"l", 'l', 0, {}, {}, {internal(kGetAndLaunch)}},
        {"N", 'N', 0, {}, {}, {internal(kNextUnread)}},
        {"n", 'n', 0, {}, {}, {internal(kNextUnread)}},
        {"q", 'q', 0, {}, {}, {internal(kReplyGroupWhole)}},
        {"R", 'R', 0, {}, {}, {internal(kReplySender)}},
        {"s", 's', 0, {}, {}, {internal(kNextUnreadThread)}},
        {"t", 't', 0, {}, {}, {internal(kTagSelected)}},
        {"Tab", 0, Qt::Key_Tab, {}, QString(QChar(9)), {internal(kSkipSameSubject)}},
        {"d", 'd', 0, {}, {}, {internal(kNextRow)}},
        {"u", 'u', 0, {}, {}, {internal(kPreviousRow)}},
        // The focus row is new and header only: Ctrl+N opens it.
        {"Ctrl+N",
         0,
         Qt::Key_N,
         Qt::ControlModifier,
         QString(QChar(14)),
         {internal(kOpenNextUnread), internal(kOpenRow)}},
        // Enter opens on key-down; its character moves no attachments.
        {"Enter", 0, Qt::Key_Return, {}, QString(QChar(13)), {internal(kOpenRow)}},
        {"x", 'x', 0, {}, {}, {}},
    };
    ScopedBoxScript script;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases move the focus or delete its row, so each one starts again from row 0. The
        // mark is taken after this call, which keeps anything it logs out of the comparison.
        m_view->Core().ShowRow(0);
        const size_t before = m_view->Handled().size();
        if (c.typed != 0)
            TypeChar(&rows, c.typed);
        else
            TypeKey(&rows, c.key, c.modifiers, c.text);
        // Runs what the key left in the event queue, so that it counts for this case and does not
        // turn up in the next.
        QCoreApplication::processEvents();
        EXPECT_EQ(CommandsSince(before), c.expect);
    }
    // The tree was asked once for the next group ("N") and once for the
    // tagged downloads ("G").
    EXPECT_EQ(m_nextGroups, 1);
    // "N" and "n" give the same command word, since the word carries no parameter. Only the count
    // of requests to the tree shows that one of them asked and the other did not.
    EXPECT_EQ(m_treeDownloads, 1);
    // Enter's character is recorded, and moved nothing.
    bool sawCarriageReturn = false;
    for (const CRowListView::HandledInput& input : m_view->Handled())
        sawCarriageReturn |= input.kind == rlv::kInputChar && input.value == 13;
    EXPECT_TRUE(sawCarriageReturn);
}

// Two keys are pressed while another thread holds the message base. F5 has to answer there and
// then, whereas Enter may send nothing until the lock is gone and must then send its command
// exactly once.
TEST_F(ListMenusView, F5AnswersWhileAWorkerHoldsTheBaseAndEnterWaitsForIt)
{
    igclass* group = ShowGroup(kIgInterest);
    CRowList& rows = m_view->Rows();
    ScopedBoxScript script;
    // Taken outside the block, because the checks during the lock and after it both count from
    // here.
    const size_t before = m_view->Handled().size();
    {
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        // The enclosing braces set how long the base is held: the lock ends with this object,
        // before the wait for the replay starts.
        Holder worker([base] { base->MbLock("worker"); }, [base] { base->MbUnlock(); });
        TypeKey(&rows, Qt::Key_F5);
        const QList<ShownBox> shown = TakeShownBoxes();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].caption, QStringLiteral("Task statistics"));
        // Only the start and the end of the text are fixed; the figures between them are left
        // open.
        EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("I/O = "))) << shown[0].text.toStdString();
        EXPECT_TRUE(shown[0].text.endsWith(QStringLiteral("\nMsg files = 0")));
        TypeKey(&rows, Qt::Key_Return, {}, QStringLiteral("\r"));
        // With the event queue run and still no command logged, Enter is known to be held back and
        // not merely queued.
        QCoreApplication::processEvents();
        EXPECT_TRUE(CommandsSince(before).empty());
    }
    // Replayed once the base is free.
    const int64_t open = rlv::CommandWord(kListInternal, kOpenRow);
    // The timer is driven by hand on each pass. The whole log is compared, so a replay that sent
    // the command twice would not match; the events run afterwards and the second comparison catch
    // a late repeat.
    EXPECT_TRUE(RunEventsUntil(
        [&] {
            m_view->OnTimer();
            return CommandsSince(before) == std::vector<int64_t>{open};
        },
        5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(CommandsSince(before), std::vector<int64_t>{open});
}

// ---- The newsgroup menu over a shown group ------------------------------------------

TEST_F(ListMenusView, RightClickOpensTheNewsgroupMenuOverTheRows)
{
    igclass* group = ShowGroup(kIgInterest);
    ASSERT_NE(group->OpenSession(), nullptr);
    CRowList& rows = m_view->Rows();
    // Half a row down plus one pixel stays inside the first row: with rows 20 pixels high, y is
    // 11.
    const QPoint point(60, rows.RowHeight() / 2 + 1);  // row 0 in the viewport
    QWidget* viewport = rows.viewport();
    // The event is built by hand, so it needs both positions: the local one for finding the row
    // and the global one for placing a popup on the screen.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(point), QPointF(viewport->mapToGlobal(point)), Qt::RightButton,
                      Qt::RightButton, {});
    QCoreApplication::sendEvent(viewport, &press);
    QMenu* menu = m_view->Menus().Menu(ListMenuKind::News);
    // The menu need not be open when sendEvent returns, so the test waits for it. This is fatal
    // because the picture below needs the menu's final place.
    ASSERT_TRUE(RunEventsUntil([&] { return menu->isVisible(); }, 5000));
    EXPECT_EQ(m_view->ContextRow(), 0);
    // A header-only message naming a RAR volume: fetching is offered,
    // replying and saving are not.
    ListMenus& menus = m_view->Menus();
    EXPECT_TRUE(menus.Action(ListMenuKind::News, kDownloadSelected)->isEnabled());
    EXPECT_TRUE(menus.Action(ListMenuKind::News, kDownloadRar)->isEnabled());
    EXPECT_FALSE(menus.Action(ListMenuKind::News, kMenuReply)->isEnabled());
    EXPECT_FALSE(menus.Action(ListMenuKind::News, kSaveText)->isEnabled());
    EXPECT_FALSE(menus.Action(ListMenuKind::News, kMenuAttachments)->isEnabled());

    // The picture: the list with the menu where it opened.
    QImage picture = m_view->grab().toImage();
    // A popup is a window of its own and its pos() is in screen coordinates. Taking away the
    // view's screen origin gives its place in the picture: a menu at (160, 130) over a view at
    // (100, 100) is drawn at (60, 30).
    const QPoint at = menu->pos() - m_view->mapToGlobal(QPoint(0, 0));
    const QImage drawn = menu->grab().toImage();
    // The menu may reach past the list's right or lower edge, so the canvas grows to hold both. A
    // list 400 wide with a menu 200 wide at x = 300 needs 500.
    const QSize size(std::max(picture.width(), at.x() + drawn.width()),
                     std::max(picture.height(), at.y() + drawn.height()));
    QImage whole(size, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, and the parts that neither picture covers would show
    // them.
    whole.fill(Qt::white);
    {
        // The block ends the painter before the image is saved. The list is drawn first so that
        // the menu lies on top.
        QPainter painter(&whole);
        painter.drawImage(0, 0, picture);
        painter.drawImage(at, drawn);
    }
    EXPECT_TRUE(whole.save(QStringLiteral(VANTLE_BINARY_DIR) + QStringLiteral("/vantle-list-menu.png")));
    menu->hide();
}

// ---- Moving through the rows -----------------------------------------------------------

TEST_F(ListMenusView, NavigationCommandsChooseTheirRows)
{
    igclass* group = NewGroup(kIgInterest);
    // Received in this order; 0x1 unread, 0x2 header only.
    const std::pair<const char*, uint32_t> stored[] = {{"a", 0x0}, {"b", 0x3}, {"c", 0x1}, {"d", 0x0},
                                                       {"e", 0x1}, {"f", 0x1}, {"g", 0x1}};
    // The subjects stand for rows 0 to 6. Rows 1, 2, 4, 5 and 6 start unread, and of these only
    // row 1, "b", has no body; rows 0 and 3 start read.
    for (const auto& [subject, flags] : stored)
        Store(group, {subject, "Ann <ann@example.com>", 0, 10, flags});
    MakeView();
    ASSERT_EQ(m_view->SetIG(group, false, 0), 1);
    m_view->OnCommand(3700, 0, 0);
    // The cases below name rows by number, so any other order would make them meaningless and ends
    // the test.
    ASSERT_EQ(Subjects(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
    ScopedBoxScript script;
    const struct
    {
        const char* name;
        int focus;
        int code;
        // For kNextUnread this says when the tree is asked for another group: 0 never, 1 when no
        // unread row follows, 2 at once without moving the focus.
        intptr_t param;
        int expectFocus;
        int nextGroups;  // requests to the tree so far
    } cases[] = {
        // Each chosen message with a body is read afterwards.
        {"first new message from the top", 3, kFirstNewMessage, 0, 2, 0},
        {"next new message with a body", 0, kNextNewMessage, 0, 4, 0},
        {"next row", 0, kNextRow, 0, 1, 0},
        {"previous row", 3, kPreviousRow, 0, 2, 0},
        {"next unread", 4, kNextUnread, 0, 5, 0},
        {"no unread after the last", 6, kNextUnread, 0, 6, 0},
        {"none: the tree is asked", 6, kNextUnread, 1, 6, 1},
        {"2: the tree is asked at once", 0, kNextUnread, 2, 0, 2},
        {"next unread thread", 0, kNextUnreadThread, 0, 1, 2},
        {"next subject", 0, kSkipSameSubject, 0, 1, 2},
    };
    // The order of the cases matters. The first skips "b" for want of a body and chooses row 2,
    // which is then read; that is why the second, from row 0, goes on to row 4. "b" stays unread,
    // so the unread-thread case still stops at row 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_view->Rows().SelectOneItem(c.focus, 2);
        // Checks the starting point, since a command run from another row could reach the expected
        // one by chance.
        ASSERT_EQ(m_view->Core().GetFocusRow(), c.focus);
        m_view->OnCommand(kListInternal, c.code, c.param);
        QCoreApplication::processEvents();
        EXPECT_EQ(m_view->Core().GetFocusRow(), c.expectFocus);
        EXPECT_EQ(m_nextGroups, c.nextGroups);
    }
    // Opening the next unread message (the focus row when it waits for its
    // body, else the next unread one) goes through the open command.
    for (const int focus : {0, 1, 3}) {
        SCOPED_TRACE(focus);
        m_view->Rows().SelectOneItem(focus, 2);
        const size_t before = m_view->Handled().size();
        m_view->OnCommand(kListInternal, kOpenNextUnread, 0);
        // The open command may leave a reading window behind; closing it lets the next round start
        // without one.
        m_view->CloseReadingWindow();
        EXPECT_EQ(CommandsSince(before), (std::vector<int64_t>{rlv::CommandWord(kListInternal, kOpenNextUnread),
                                                               rlv::CommandWord(kListInternal, kOpenRow)}));
    }
    // The frame's "Clear new-message markers" is "Mark all messages old".
    const size_t before = m_view->Handled().size();
    m_view->OnCommand(kListInternal, kClearNewMarkers, 0);
    // The first command passes the work on to the second, and the log holds both in that order.
    EXPECT_EQ(CommandsSince(before), (std::vector<int64_t>{rlv::CommandWord(kListInternal, kClearNewMarkers),
                                                           rlv::CommandWord(kMarkAllOld, 0)}));
}

TEST_F(ListMenusView, RightClickMovesASingleSelectionAndJoinsALargerOne)
{
    ShowGroup(kIgInterest);
    CRowList& rows = m_view->Rows();
    QWidget* viewport = rows.viewport();
    const auto rightClick = [&](int line) {
        const QPoint point(60, rows.RowHeight() * line + rows.RowHeight() / 2);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(point), QPointF(viewport->mapToGlobal(point)),
                          Qt::RightButton, Qt::RightButton, {});
        QCoreApplication::sendEvent(viewport, &press);
        QMenu* menu = m_view->Menus().Menu(ListMenuKind::News);
        EXPECT_TRUE(RunEventsUntil([&] { return m_view->ContextRow() == line && menu->isVisible(); }, 5000));
        menu->hide();
    };
    // NextSelectedItem gives the first selected row after its argument and a negative number when
    // there is none, so starting at -1 collects the rows in ascending order.
    const auto selected = [&] {
        std::vector<int> rowsOn;
        for (int row = rows.NextSelectedItem(-1); row >= 0; row = rows.NextSelectedItem(row))
            rowsOn.push_back(row);
        return rowsOn;
    };
    ASSERT_NE(m_view->Core().GetCurrentGroup()->OpenSession(), nullptr);
    // With one row selected, a click on another row replaces it: 2 gives way to 0.
    rows.SelectOneItem(2, 2);
    rightClick(0);
    EXPECT_EQ(selected(), (std::vector<int>{0}));
    // Adds row 1 to row 0. With two rows selected, the click on row 2 extends the selection and
    // leaves the others in it.
    rows.SelectItem(1, true, true);
    rightClick(2);
    EXPECT_EQ(selected(), (std::vector<int>{0, 1, 2}));
}
