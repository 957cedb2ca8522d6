// The row list in a window, driven by real key, mouse and wheel events:
// selection, focus, anchor and the notifications in order; the drawing cases
// checked on grabs; fonts and colour schemes; calls from a worker thread.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/WindowServices.h"
#include "core/tests/TempFolderFixture.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/msglist/CRowList.h"
#include "ui/msglist/RowListModel.h"

namespace {

using Note = std::pair<int, int64_t>;  // code, row (column, key)

// The owner handed to the lists under test. It keeps what the list reports in arrival order, so a
// test can compare a whole sequence of notifications in one check.
class Recorder : public RowListOwner
{
public:
    // Folds a notification into a code and one number, picking the field that matters for that
    // code. An icon click on row 2 in image list 1 becomes 2 | 1 << 32, a key note becomes the
    // key, and codes without a branch of their own keep the plain row.
    void OnRowListNotify(CRowList& list, const RowListNotification& note) override
    {
        // Checked against the sending list rather than a fixed number, because the tests create
        // lists with the ids 7, 8 and 9 and share this class.
        EXPECT_EQ(note.controlId, list.ControlId());
        int64_t value = note.row;
        if (note.code == kRowNoteIconClick)
            value = note.row | static_cast<int64_t>(note.imageList) << 32;
        else if (note.code == kRowNoteExpand)
            value = note.row | (note.expanded ? int64_t{1} << 32 : 0);
        else if (note.code == kRowNoteKey)
            value = note.key;
        notes.emplace_back(note.code, value);
    }
    // Records the character and then passes it on to the base class. Without that call the
    // character would be held back from the list, which is how DeferringOwner works further down.
    void OnRowListChar(CRowList& list, int character, Qt::KeyboardModifiers modifiers) override
    {
        characters.push_back(character);
        RowListOwner::OnRowListChar(list, character, modifiers);
    }
    std::vector<Note> notes;
    std::vector<int> characters;
};

// Gives each test a fresh, visible list with two columns, 200 and 80 pixels wide, and a height of
// exactly kPage rows. The helpers send events straight to the widget, so a press or click has been
// handled by the time they return; notifications that were posted still wait for Notes().
class CRowListTest : public TempFolderFixture
{
protected:
    // Many expected numbers in the tables below follow from this value. With 30 rows, for example,
    // the last full page starts at 30 - 10 = 20.
    static constexpr int kPage = 10;

    void SetUp() override
    {
        TempFolderFixture::SetUp();
        // Has to run before the list is constructed, since Qt widgets need an existing application
        // object. That is also why m_list is a pointer filled in here and not a plain member.
        EnsureUiApplication();
        m_list = std::make_unique<CRowList>();
        // The 7 is the control id that the notifications must carry back to m_owner.
        ASSERT_TRUE(m_list->Create(0, true, true, nullptr, &m_owner, 7));
        m_list->AddColumn("Subject", 200, kAlignLeft);
        m_list->AddColumn("Size", 80, kAlignRight);
        ResizeToPage(kPage);
    }
    void TearDown() override
    {
        // The list goes first, while its owner and the colour source are still in place.
        m_list.reset();
        // SchemesStartFromTheInterfaceColours installs its own source through a free function, so
        // it would outlast that test's list if it were not taken away here.
        SetRowListColorSource(nullptr);
        TempFolderFixture::TearDown();
    }

    // Makes the viewport exactly the given number of rows high by adding up frame, header and
    // rows. The result holds for the current row height only, so call it again after a change that
    // can make rows taller, such as adding image lists.
    void ResizeToPage(int page)
    {
        // frameWidth() is the width of one side; top and bottom both take their share of the
        // height.
        const int frame = m_list->frameWidth() * 2;
        m_list->resize(360, frame + m_list->HeaderHeight() + m_list->RowHeight() * page);
        // Qt holds back the resize event of a hidden widget until it is shown, so the list must be
        // visible and its events processed before its page size can be read.
        m_list->show();
        QCoreApplication::processEvents();
        // A failed ASSERT leaves just this helper. The failure is recorded, but the calling test
        // goes on.
        ASSERT_EQ(m_list->RowsPerPage(), page);
    }
    // Appends rows with predictable contents: row 3 reads "Row 3" and "3000" and has the item data
    // 4. The data starts at 1, so no row carries 0.
    void Fill(int rows)
    {
        for (int row = 0; row < rows; ++row) {
            const std::string text = "Row " + std::to_string(row) + "\t" + std::to_string(row * 1000);
            m_list->InsertItem(-1, text.c_str(), static_cast<uintptr_t>(row + 1));
        }
        m_list->Refresh();
    }
    // Delivers the posted notifications and hands them over.
    std::vector<Note> Notes()
    {
        // Posted events are delivered here and now, without running an event loop, so the result
        // does not depend on timing.
        QCoreApplication::sendPostedEvents();
        std::vector<Note> notes;
        // Swapping leaves the recorder empty, so the next call returns just what arrived after
        // this one. Tests also call Notes() and ignore the result to drop what their preparation
        // caused.
        notes.swap(m_owner.notes);
        return notes;
    }
    // Walks the selection through NextSelectedItem, starting before row 0 and stopping at the
    // first negative answer. The expected lists in the tests are therefore written in ascending
    // order.
    std::vector<int> Selected() const
    {
        std::vector<int> rows;
        for (int row = m_list->NextSelectedItem(-1); row >= 0; row = m_list->NextSelectedItem(row))
            rows.push_back(row);
        return rows;
    }
    // Sends a press and its release to the list itself, where mouse and wheel events go to the
    // viewport. A hand-made key event carries no text unless it is given, so tests about
    // characters pass their own.
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = QString())
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(m_list.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QCoreApplication::sendEvent(m_list.get(), &release);
    }
    // A point three pixels below the top of a screen line, counted from the top of the viewport
    // and not from row 0. The default x of 120 lies inside the first column and beyond the icon
    // cells, so a click there is a click on the row.
    QPoint LinePoint(int line, int x = 120) const { return QPoint(x, line * m_list->RowHeight() + 3); }
    void Mouse(QEvent::Type type, const QPoint& point, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Qt's button state describes the moment after the event: a press includes its own button,
        // a release no longer does.
        QMouseEvent event(type, point, m_list->viewport()->mapToGlobal(point), button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : button, modifiers);
        QCoreApplication::sendEvent(m_list->viewport(), &event);
    }
    void Click(int line, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int x = 120,
               Qt::MouseButton button = Qt::LeftButton)
    {
        Mouse(QEvent::MouseButtonPress, LinePoint(line, x), button, modifiers);
        Mouse(QEvent::MouseButtonRelease, LinePoint(line, x), button, modifiers);
    }
    // Positive deltas scroll up, negative ones down. The amount is passed as the angle delta,
    // where 120 is one notch of a common wheel, and the pixel delta stays null.
    void Wheel(int delta)
    {
        const QPoint point = LinePoint(1);
        QWheelEvent event(point, m_list->viewport()->mapToGlobal(point), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(m_list->viewport(), &event);
    }
    QImage Grab()
    {
        // Lets pending events run first, so the picture shows the state after the latest calls.
        QCoreApplication::processEvents();
        return m_list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Declared before m_list so that it is destroyed after it; the list holds a pointer to this
    // owner.
    Recorder m_owner;
    std::unique_ptr<CRowList> m_list;
};

// Both ends are included: Range(3, 7) gives 3, 4, 5, 6, 7. If from is greater than to, the result
// is empty.
std::vector<int> Range(int from, int to)
{
    std::vector<int> rows;
    for (int row = from; row <= to; ++row)
        rows.push_back(row);
    return rows;
}

}  // namespace

// Runs one key per case on the same 30 rows. Each case first rebuilds its starting state, so the
// cases do not depend on each other's results.
TEST_F(CRowListTest, KeysMoveFocusSelectionAndAnchor)
{
    const Note activity{kRowNoteActivity, 0};
    struct Case
    {
        const char* name;
        // Selecting this row alone also makes it the anchor, which is where the Shift cases expect
        // the anchor to stay.
        int focus;  // selected alone first (-1: nothing)
        int top;    // shown index of the top row before the key
        int key;
        bool shift;
        int wantFocus;
        std::vector<int> wantSelected;
        int wantAnchor;
        std::vector<Note> wantNotes;
    };
    const Case cases[] = {
        {"Down", 0, 0, Qt::Key_Down, false, 1, {1}, 1, {activity, {kRowNoteSelect, 1}}},
        {"Down from the last line", 9, 0, Qt::Key_Down, false, 10, {10}, 10, {activity, {kRowNoteSelect, 10}}},
        {"Up", 5, 0, Qt::Key_Up, false, 4, {4}, 4, {activity, {kRowNoteSelect, 4}}},
        {"Up from the top row", 10, 10, Qt::Key_Up, false, 9, {9}, 9, {activity, {kRowNoteSelect, 9}}},
        {"Up at row 0", 0, 0, Qt::Key_Up, false, 0, {0}, 0, {activity}},
        {"Page Down above the last three lines",
         0,
         0,
         Qt::Key_PageDown,
         false,
         7,
         {7},
         7,
         {activity, {kRowNoteSelect, 7}}},
        {"Page Down near the bottom", 8, 0, Qt::Key_PageDown, false, 18, {18}, 18, {activity, {kRowNoteSelect, 18}}},
        {"Page Up below the first three lines",
         5,
         0,
         Qt::Key_PageUp,
         false,
         2,
         {2},
         2,
         {activity, {kRowNoteSelect, 2}}},
        {"Page Up on the first lines", 12, 11, Qt::Key_PageUp, false, 2, {2}, 2, {activity, {kRowNoteSelect, 2}}},
        {"Page Up at row 0", 0, 0, Qt::Key_PageUp, false, 0, {0}, 0, {activity}},
        {"Home", 15, 10, Qt::Key_Home, false, 0, {0}, 0, {activity, {kRowNoteSelect, 0}}},
        {"End", 5, 0, Qt::Key_End, false, 29, {29}, 29, {activity, {kRowNoteSelect, 29}}},
        {"Shift Down", 3, 0, Qt::Key_Down, true, 4, {3, 4}, 3, {activity, {kRowNoteSelect, 4}}},
        {"Shift Up", 3, 0, Qt::Key_Up, true, 2, {2, 3}, 3, {activity, {kRowNoteSelect, 2}}},
        {"Shift Page Down", 3, 0, Qt::Key_PageDown, true, 7, Range(3, 7), 3, {activity, {kRowNoteSelect, 7}}},
        {"Shift Page Up", 15, 10, Qt::Key_PageUp, true, 5, Range(5, 15), 15, {activity}},
        {"Shift Home", 5, 0, Qt::Key_Home, true, 0, Range(0, 5), 5, {activity, {kRowNoteSelectOther, 0}}},
        {"Shift End", 5, 0, Qt::Key_End, true, 29, Range(5, 29), 5, {activity, {kRowNoteSelectOther, 0}}},
        {"Left without a wide column", 5, 0, Qt::Key_Left, false, 5, {5}, 5, {activity}},
        {"Right without a wide column", 5, 0, Qt::Key_Right, false, 5, {5}, 5, {activity}},
        {"Another key", 5, 0, Qt::Key_F2, false, 5, {5}, 5, {activity, {kRowNoteKey, Qt::Key_F2}}},
    };
    Fill(30);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        m_list->UnselectAll();
        // Scrolls before selecting. The rows in the table lie on the page that starts at their top
        // value, and the ASSERT below confirms that selecting one did not move the page.
        m_list->ScrollToShownIndex(test.top);
        if (test.focus >= 0)
            m_list->SelectOneItem(test.focus);
        ASSERT_EQ(m_list->Store().GetTopShownIndex(), test.top);
        // Drops whatever the preparation reported, so that the comparison below covers the key
        // alone.
        Notes();
        Key(test.key, test.shift ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_EQ(m_list->GetCurrentItem(), test.wantFocus);
        EXPECT_EQ(Selected(), test.wantSelected);
        EXPECT_EQ(m_list->GetAnchorRow(), test.wantAnchor);
        EXPECT_EQ(Notes(), test.wantNotes);
        // A negative line means that the row is not on the page, so this checks that moving the
        // focus also scrolled far enough.
        const int line = m_list->Store().GetLineOfRow(test.wantFocus);
        EXPECT_GE(line, 0) << "the focus row stays on screen";
    }
}

// Calls OnKeyDown and OnKeyUp directly, as an owner does when it forwards input, to show that the
// list remembers a held Shift between calls.
TEST_F(CRowListTest, ShiftHeldExtendsUntilItsKeyUpOrTheFocusLeaves)
{
    Fill(10);
    m_list->SelectOneItem(2);
    m_list->OnKeyDown(Qt::Key_Shift, Qt::ShiftModifier);
    // The modifiers say that Shift is up, yet the selection must grow, because the earlier Shift
    // key down still counts.
    m_list->OnKeyDown(Qt::Key_Down, Qt::NoModifier);
    EXPECT_EQ(Selected(), (std::vector<int>{2, 3})) << "a forwarded Shift counts for the next key";
    // The key up ends the extension, so the next Down moves from row 3 to row 4 and selects it
    // alone, with a new anchor there.
    m_list->OnKeyUp(Qt::Key_Shift, Qt::NoModifier);
    m_list->OnKeyDown(Qt::Key_Down, Qt::NoModifier);
    EXPECT_EQ(Selected(), std::vector<int>{4});
    m_list->OnKeyDown(Qt::Key_Shift, Qt::ShiftModifier);
    // No key up reaches the list this time. If losing the focus did not clear the held Shift, the
    // click on row 7 would extend from the anchor and select rows 4 to 7.
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(m_list.get(), &out);
    Click(7);
    EXPECT_EQ(Selected(), std::vector<int>{7}) << "a Shift released elsewhere is not held any more";
}

TEST_F(CRowListTest, LeftAndRightScrollOnlyAWideList)
{
    Fill(5);
    // Makes the columns 200 + 400 = 600 pixels wide in a list of 360. With the original 280 pixels
    // there is nothing to scroll, which the Left and Right cases of the key table cover.
    m_list->SetColumn(1, nullptr, 400, -1);
    Key(Qt::Key_Left);
    EXPECT_EQ(m_list->HorzOffset(), 0) << "not left of the first column";
    Key(Qt::Key_Right);
    // One key press scrolls by 50 pixels.
    EXPECT_EQ(m_list->HorzOffset(), 50);
    Key(Qt::Key_Left);
    EXPECT_EQ(m_list->HorzOffset(), 0);
}

TEST_F(CRowListTest, AKeyPressGivesTheKeyThenItsCharacter)
{
    struct Case
    {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        std::vector<int> wantCharacters;
    };
    // With Ctrl, a letter gives its place in the alphabet: A is 1, F is 6, N is 14. The three Ctrl
    // cases reach this from different event texts: the control character itself, no text, and the
    // plain letter. Without Ctrl the text is passed on as it is, and an arrow key gives no
    // character at all.
    const Case cases[] = {
        {Qt::Key_A, Qt::ControlModifier, QString(QChar(1)), {1}},
        {Qt::Key_F, Qt::ControlModifier, QString(), {6}},
        {Qt::Key_N, Qt::ControlModifier, QStringLiteral("n"), {14}},
        {Qt::Key_M, Qt::NoModifier, QStringLiteral("m"), {'m'}},
        {Qt::Key_Period, Qt::NoModifier, QStringLiteral("."), {'.'}},
        {Qt::Key_Down, Qt::NoModifier, QString(), {}},
    };
    Fill(3);
    for (const Case& test : cases) {
        m_owner.characters.clear();
        Key(test.key, test.modifiers, test.text);
        EXPECT_EQ(m_owner.characters, test.wantCharacters) << test.key;
        // Each character is user activity of its own after its key's.
        const std::vector<Note> notes = Notes();
        EXPECT_EQ(notes.front(), (Note{kRowNoteActivity, 0}));
    }
}

TEST_F(CRowListTest, ActivityResetsTheIdleTimeFirst)
{
    Fill(3);
    AdvanceIdleTime();
    // Makes sure the idle time really is above zero, so the checks for 0.0 cannot pass by default.
    ASSERT_GT(GetIdleTime(), 0.0);
    Key(Qt::Key_Down);
    EXPECT_EQ(GetIdleTime(), 0.0);
    AdvanceIdleTime();
    Click(1);
    EXPECT_EQ(GetIdleTime(), 0.0);
    AdvanceIdleTime();
    // Three rows on a page of ten leave nothing to scroll, yet the wheel must still count as
    // activity.
    Wheel(-120);
    EXPECT_EQ(GetIdleTime(), 0.0);
}

// An owner that holds the input back and replays it later through the list.
class DeferringOwner : public Recorder
{
public:
    // Does not call the base class, so the list does not act on the key. The third field stays 0
    // because this entry is a key.
    void OnRowListKeyDown(CRowList& list, int key, Qt::KeyboardModifiers modifiers) override
    {
        (void)list;
        held.push_back({key, modifiers, 0});
    }
    // Stores key 0, which is how Replay tells a character from a key.
    void OnRowListChar(CRowList& list, int character, Qt::KeyboardModifiers modifiers) override
    {
        (void)list;
        held.push_back({0, modifiers, character});
    }
    // Feeds the stored input back in its original order. The loop relies on OnKeyDown and OnChar
    // acting on the list without asking the owner's two input hooks again: a push into held during
    // the loop would invalidate the iteration.
    void Replay(CRowList& list)
    {
        for (const RowListKeyInput& input : held) {
            if (input.key != 0)
                list.OnKeyDown(input.key, input.modifiers);
            else
                list.OnChar(input.character, input.modifiers);
        }
        held.clear();
    }
    // Keys and characters share one vector, because their order relative to each other has to
    // survive the wait.
    std::vector<RowListKeyInput> held;
};

TEST_F(CRowListTest, DeferredKeysReplayInOrder)
{
    // Declared before the list so that it outlives it.
    DeferringOwner owner;
    CRowList list;
    ASSERT_TRUE(list.Create(0, true, true, nullptr, &owner, 9));
    list.AddColumn("Subject", 200, kAlignLeft);
    list.resize(300, 300);
    for (int row = 0; row < 5; ++row)
        list.InsertItem(-1, "Row", static_cast<uintptr_t>(row + 1));
    list.SelectOneItem(0);
    // sendEvent handles the event before it returns, so a temporary that lives to the end of the
    // statement is enough.
    for (int key : {Qt::Key_Down, Qt::Key_Down})
        QCoreApplication::sendEvent(&list, std::make_unique<QKeyEvent>(QEvent::KeyPress, key, Qt::NoModifier).get());
    QKeyEvent ctrlA(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    QCoreApplication::sendEvent(&list, &ctrlA);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(list.GetCurrentItem(), 0) << "held input does nothing yet";
    // Two for the Down keys and two for Ctrl+A, which arrives first as a key and then as character
    // 1.
    ASSERT_EQ(owner.held.size(), 4u);
    EXPECT_EQ(owner.held[2].key, Qt::Key_A);
    EXPECT_EQ(owner.held[3].character, 1);
    owner.Replay(list);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(list.GetCurrentItem(), 2);
    // Each of the four replayed inputs reports activity first. The Down keys add their selections
    // of rows 1 and 2, the A key adds a key note, and the character adds nothing more.
    const std::vector<Note> want{{kRowNoteActivity, 0}, {kRowNoteSelect, 1},   {kRowNoteActivity, 0},
                                 {kRowNoteSelect, 2},   {kRowNoteActivity, 0}, {kRowNoteKey, Qt::Key_A},
                                 {kRowNoteActivity, 0}};
    EXPECT_EQ(owner.notes, want);
}

TEST_F(CRowListTest, ClicksSelectAndNotifyInOrder)
{
    Fill(30);
    m_list->AddImageList(RowIconStrip(kFirstIconStrip), kImageListClickable);
    m_list->AddImageList(RowIconStrip(kSecondIconStrip), 0);
    ResizeToPage(kPage);  // the icons may make the rows taller
    const Note activity{kRowNoteActivity, 0};
    // Both points are measured back from the right edge of the icon area, where the two image list
    // cells end, so they do not depend on what stands to the left.
    const int cell1 = m_list->IconAreaWidth() - 30;  // inside image list 1's cell
    const int cell2 = m_list->IconAreaWidth() - 10;  // inside image list 2's cell
    struct Step
    {
        const char* name;
        int line;
        Qt::KeyboardModifiers modifiers;
        int x;
        Qt::MouseButton button;
        int wantFocus;
        std::vector<int> wantSelected;
        int wantAnchor;
        std::vector<Note> wantNotes;
    };
    const Step steps[] = {
        {"plain", 3, Qt::NoModifier, 120, Qt::LeftButton, 3, {3}, 3, {activity, {kRowNoteSelect, 3}}},
        {"Shift", 6, Qt::ShiftModifier, 120, Qt::LeftButton, 6, Range(3, 6), 3, {activity, {kRowNoteSelectOther, 6}}},
        {"Ctrl on",
         9,
         Qt::ControlModifier,
         120,
         Qt::LeftButton,
         9,
         {3, 4, 5, 6, 9},
         9,
         {activity, {kRowNoteSelectOther, 9}}},
        {"Ctrl off",
         4,
         Qt::ControlModifier,
         120,
         Qt::LeftButton,
         4,
         {3, 5, 6, 9},
         9,
         {activity, {kRowNoteSelectOther, 4}}},
        {"Shift and Ctrl keep the others",
         8,
         Qt::ShiftModifier | Qt::ControlModifier,
         120,
         Qt::LeftButton,
         8,
         {3, 5, 6, 8, 9},
         9,
         {activity, {kRowNoteSelectOther, 8}}},
        {"clickable icon cell",
         2,
         Qt::NoModifier,
         cell1,
         Qt::LeftButton,
         8,
         {3, 5, 6, 8, 9},
         9,
         {activity, {kRowNoteIconClick, 2 | int64_t{1} << 32}}},
        {"other icon cell is a row click",
         2,
         Qt::NoModifier,
         cell2,
         Qt::LeftButton,
         2,
         {2},
         2,
         {activity, {kRowNoteSelect, 2}}},
        {"right click", 5, Qt::NoModifier, 120, Qt::RightButton, 2, {2}, 2, {activity, {kRowNoteRightClick, 5}}},
        {"below the page", kPage + 3, Qt::NoModifier, 120, Qt::LeftButton, 2, {2}, 2, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        Click(step.line, step.modifiers, step.x, step.button);
        EXPECT_EQ(m_list->GetCurrentItem(), step.wantFocus);
        EXPECT_EQ(Selected(), step.wantSelected);
        EXPECT_EQ(m_list->GetAnchorRow(), step.wantAnchor);
        EXPECT_EQ(Notes(), step.wantNotes);
    }
    // The last step hit no row and raised no notification, but its position is still kept. It is
    // given in the list's coordinates, which differ from the viewport's by the frame and the
    // header.
    EXPECT_EQ(m_list->GetContextPoint(), m_list->viewport()->mapTo(m_list.get(), LinePoint(kPage + 3)));

    // A right click selects first with option 0x2.
    m_list->SetOptions(kRowRightClickSelects, kRowRightClickSelects);
    Click(5, Qt::NoModifier, 120, Qt::RightButton);
    EXPECT_EQ(Selected(), std::vector<int>{5});
    // The selection made by the right click has no note of its own; the right click note stands
    // for it.
    EXPECT_EQ(Notes(), (std::vector<Note>{activity, {kRowNoteRightClick, 5}}));

    // A double click: the press selects, the double click notifies 0x2001.
    Mouse(QEvent::MouseButtonPress, LinePoint(7));
    Mouse(QEvent::MouseButtonRelease, LinePoint(7));
    // Qt sends the double click event in place of the second press, so the sequence is press,
    // release, double click, release.
    Mouse(QEvent::MouseButtonDblClick, LinePoint(7));
    Mouse(QEvent::MouseButtonRelease, LinePoint(7));
    EXPECT_EQ(Selected(), std::vector<int>{7});
    EXPECT_EQ(m_list->GetAnchorRow(), 7);
    // The double click adds its own note but no second activity.
    EXPECT_EQ(Notes(), (std::vector<Note>{activity, {kRowNoteSelect, 7}, {kRowNoteDoubleClick, 7}}));
}

TEST_F(CRowListTest, GlyphClickTogglesTheThread)
{
    m_list->SetTreeMode(true);
    m_list->InsertItem(-1, "Root\t1", 1);
    // The last argument is the level in the thread: 1 makes this row a reply to the root before
    // it.
    m_list->InsertItem(-1, "Reply\t2", 2, 0, 0, 0, false, 1);
    m_list->InsertItem(-1, "Next root\t3", 3);
    m_list->Refresh();
    ASSERT_EQ(m_list->CountShow(), 2) << "the reply starts hidden under a collapsed root";
    Notes();
    // An x of 8 falls on the tree glyph, which is drawn from x = 5.
    Click(0, Qt::NoModifier, 8);
    EXPECT_EQ(m_list->CountShow(), 3);
    EXPECT_EQ(Selected(), std::vector<int>{}) << "a glyph click does nothing else";
    // The set bit 32 is the recorder's mark for an expanded row. After the second click the same
    // code comes with plain 0, meaning that row 0 is collapsed.
    EXPECT_EQ(Notes(), (std::vector<Note>{{kRowNoteActivity, 0}, {kRowNoteExpand, 0 | int64_t{1} << 32}}));
    Click(0, Qt::NoModifier, 8);
    EXPECT_EQ(m_list->CountShow(), 2);
    EXPECT_EQ(Notes(), (std::vector<Note>{{kRowNoteActivity, 0}, {kRowNoteExpand, 0}}));
}

TEST_F(CRowListTest, WheelStopsAtBothEndsAndStillNotifies)
{
    Fill(30);
    // Read from Qt and not written as a number, because the platform's settings can change it.
    const int lines = QApplication::wheelScrollLines();
    struct Case
    {
        int top;
        int delta;
        int wantTop;
    };
    // The valid top rows run from 0 to 30 - 10 = 20. At three lines a notch, a top of 19 would
    // move to 22 and is held at 20, and a top of 1 would move to -2 and is held at 0.
    const Case cases[] = {
        {0, 120, 0},            // at the top
        {0, -120, lines},       // down by the wheel lines
        {20, -120, 20},         // at the last full page
        {20, 120, 20 - lines},  // up
        {1, 120, 0},            // not past the top
        {19, -120, 20},         // not past the last full page
    };
    for (const Case& test : cases) {
        m_list->ScrollToShownIndex(test.top);
        Notes();
        Wheel(test.delta);
        EXPECT_EQ(m_list->Store().GetTopShownIndex(), test.wantTop) << test.top << " " << test.delta;
        EXPECT_EQ(m_list->verticalScrollBar()->value(), test.wantTop);
        EXPECT_EQ(Notes(), (std::vector<Note>{{kRowNoteActivity, 0}}));
    }
}

TEST_F(CRowListTest, HeaderClickAndNarrowColumnSpringBack)
{
    Fill(3);
    QHeaderView* header = m_list->Header();
    // Drag the border between the columns far to the left.
    const int border = header->sectionViewportPosition(0) + header->sectionSize(0) - 1;
    const QPoint from(border, header->height() / 2);
    const QPoint to(5, header->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, from, header->viewport()->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(header->viewport(), &press);
    // For a move, Qt names no button as the cause but still lists the left one as held; without it
    // the header would not see a drag.
    QMouseEvent move(QEvent::MouseMove, to, header->viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(header->viewport(), &move);
    EXPECT_LT(m_list->GetColumnWidth(0), kRowListMinColumnWidth) << "the drag is tracked";
    QMouseEvent release(QEvent::MouseButtonRelease, to, header->viewport()->mapToGlobal(to), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(header->viewport(), &release);
    // The width is put right through the event loop after the release, so the test has to wait for
    // it. The header is checked as well afterwards, as it keeps a section size of its own.
    ASSERT_TRUE(RunEventsUntil([&] { return m_list->GetColumnWidth(0) == kRowListMinColumnWidth; }));
    EXPECT_EQ(header->sectionSize(0), kRowListMinColumnWidth);
    Notes();

    // A click on a header item tells the owner the column.
    const QPoint middle(header->sectionViewportPosition(1) + 20, header->height() / 2);
    QMouseEvent down(QEvent::MouseButtonPress, middle, header->viewport()->mapToGlobal(middle), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(header->viewport(), &down);
    QMouseEvent up(QEvent::MouseButtonRelease, middle, header->viewport()->mapToGlobal(middle), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(header->viewport(), &up);
    // The column travels in the row field of the notification. A header click is not preceded by
    // an activity note.
    EXPECT_EQ(Notes(), (std::vector<Note>{{kRowNoteHeaderClick, 1}}));
}

namespace {

// Gives each id a colour of its own, so that a mixed-up index shows. Id 2 becomes 0x020406; the
// three bytes stay separate as long as 3 * id fits into a byte, that is up to id 85.
uint32_t TestColors(int id) { return static_cast<uint32_t>(id) * 0x010203u; }

// Looks for one exact colour, ignoring alpha. The area must lie inside the image, and its last row
// and column are included.
bool HasPixel(const QImage& image, const QRect& area, QRgb color)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF))
                return true;
    return false;
}

// Pixels of a line that differ from the background.
int Ink(const QImage& image, const QRect& area, QRgb background)
{
    // Bold strokes cover more pixels than plain ones, so comparing two counts for the same text
    // tells which one is drawn bolder.
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ink += (image.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF) ? 1 : 0;
    return ink;
}

// Goes column by column, so the first hit is the leftmost pixel of the drawing whatever its
// height. Returns -1 if the area holds nothing but background.
int FirstInkColumn(const QImage& image, const QRect& area, QRgb background)
{
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if ((image.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF))
                return x;
    return -1;
}

}  // namespace

TEST_F(CRowListTest, SchemesStartFromTheInterfaceColours)
{
    SetRowListColorSource(TestColors);
    // The fixture's list was already created in SetUp, before this source was installed, so a
    // second list is needed.
    CRowList list;
    ASSERT_TRUE(list.Create(0, true, true, nullptr, &m_owner, 8));
    for (int scheme = 0; scheme < kRowListSchemes; ++scheme)
        for (int index = 0; index < kRowListSchemeColors; ++index) {
            // Colours 0 to 6 use the ids 1 to 7, and from colour 7 on the ids continue at 20:
            // colour 3 has id 4, colour 13 has id 26. SetColor below counts its kinds the same
            // way.
            const int id = index < 7 ? index + 1 : index - 7 + 20;
            const uint32_t bgr = TestColors(id);
            EXPECT_EQ(list.SchemeColor(scheme, index),
                      QColor(static_cast<int>(bgr & 0xFF), static_cast<int>(bgr >> 8 & 0xFF),
                             static_cast<int>(bgr >> 16 & 0xFF)));
        }
    // The number has red in its lowest byte, so 0x0000FF is red and 0xFF0000 in the next call is
    // blue.
    list.SetColor(3, 4, 0x0000FF);   // kind 4: colour 3
    list.SetColor(3, 26, 0xFF0000);  // kind 26: colour 13
    list.SetColor(3, 8, 0x00FF00);   // no such kind
    EXPECT_EQ(list.SchemeColor(3, 3), QColor(255, 0, 0));
    EXPECT_EQ(list.SchemeColor(3, 13), QColor(0, 0, 255));
    // Changing scheme 3 must not touch the others.
    EXPECT_EQ(list.SchemeColor(2, 3), list.SchemeColor(0, 3));
}

TEST_F(CRowListTest, FontsAndRowHeight)
{
    // A twentieth of a point is 1/1440 inch, so the size is 195 * 96 / 1440 = 13 pixels. At 120
    // dpi the same font comes to 16.25, which gives 16.
    EXPECT_EQ(CRowList::FontPixels(195, 96), 13) << "no \"rlvfs\": 195 twentieths at 96 dpi";
    EXPECT_EQ(CRowList::FontPixels(240, 96), 16);
    EXPECT_EQ(CRowList::FontPixels(195, 120), 16);
    // Asks Qt for the family that this machine uses for sans serif, so the test does not depend on
    // an installed font.
    QFont probe;
    probe.setStyleHint(QFont::SansSerif);
    EXPECT_EQ(m_list->ListFont(0).family(), probe.defaultFamily());
    EXPECT_EQ(m_list->FontPixelSize(), 13);
    EXPECT_EQ(m_list->ListFont(0).pixelSize(), 13);
    EXPECT_EQ(m_list->ListFont(0).weight(), QFont::Normal);
    EXPECT_EQ(m_list->ListFont(1).weight(), QFont::Bold);
    EXPECT_EQ(m_list->ListFont(2).weight(), QFont::Light);
    EXPECT_EQ(m_list->RowHeight(), m_list->TextHeight() + 2);
    m_list->SetRowSpacing(5);
    EXPECT_EQ(m_list->RowHeight(), m_list->TextHeight() + 5);
    m_list->SetFont(probe.defaultFamily().toUtf8().constData(), 30);
    EXPECT_EQ(m_list->ListFont(1).pixelSize(), 30);
    // There is neither an image list nor tree mode here, so icons add nothing and the text alone
    // sets the height.
    EXPECT_EQ(m_list->RowHeight(), std::max(m_list->TextHeight(), 0) + 5);
    m_list->SetRowSpacing(2);
    m_list->SetFont(nullptr, 0);
    m_list->SetTreeMode(true);
    EXPECT_EQ(m_list->RowHeight(), std::max(m_list->TextHeight(), kRowIconSize) + 2)
        << "the tree glyphs count in tree mode";
}

TEST_F(CRowListTest, DisabledListFillsSelectedRowsWithColourZeroWithoutIcons)
{
    const QRgb background = qRgb(255, 255, 255);
    const QRgb disabledFill = qRgb(200, 0, 0);
    const QRgb disabledText = qRgb(0, 0, 200);
    m_list->SetColor(0, 4, 0xFFFFFF);   // colour 3: every row's background
    // The colours are again given with red in the lowest byte: 0x0000C8 is the red of
    // disabledFill, 0xC80000 the blue of disabledText.
    m_list->SetColor(0, 1, 0x0000C8);   // colour 0: selected row, list disabled
    m_list->SetColor(0, 20, 0xC80000);  // colour 7: text, list disabled
    m_list->AddImageList(RowIconStrip(kFirstIconStrip), kImageListClickable);
    m_list->InsertItem(-1, "IIII llll\t1", 1, 0, kIconDownloaded, 0);
    m_list->InsertItem(-1, "IIII llll\t2", 2, 0, kIconDownloaded, 0);
    m_list->Refresh();
    m_list->SelectOneItem(0);
    const int height = m_list->RowHeight();
    const QRect icons(0, 0, m_list->IconAreaWidth() - 1, height - 1);

    QImage enabled = Grab();
    // Looks at the second row, because the selected first row has a different fill. It also proves
    // that icons are drawn at all, without which the disabled checks below would mean nothing.
    EXPECT_GT(Ink(enabled, icons.translated(0, height), background), 0) << "enabled: icons drawn";

    m_list->EnableList(false);
    QImage image = Grab();
    // The columns end at 200 + 80 = 280, so x = 300 holds no text and shows the bare fill of the
    // selected row.
    EXPECT_EQ(image.pixel(300, height / 2) & 0xFFFFFF, disabledFill & 0xFFFFFF);
    // The icon area of the selected row must be plain background, so this also checks that the
    // fill does not reach under the icons.
    EXPECT_EQ(Ink(image, icons, background), 0) << "no icons while disabled";
    EXPECT_EQ(Ink(image, icons.translated(0, height), background), 0);
    EXPECT_TRUE(HasPixel(image, QRect(m_list->IconAreaWidth(), 0, 150, height), disabledText));
    EXPECT_FALSE(m_list->Header()->isEnabled());
}

TEST_F(CRowListTest, CollapsedRootIsBoldWhileAHiddenReplyIsBold)
{
    const QRgb background = qRgb(255, 255, 255);
    m_list->SetColor(0, 4, 0xFFFFFF);
    m_list->SetTreeMode(true);
    m_list->InsertItem(-1, "Thread root here\t1", 1);
    m_list->InsertItem(-1, "Reply\t2", 2, kRowFlagBold, 0, 0, false, 1);
    // Has the same text as the first root, so a difference in ink can come from the font weight
    // alone.
    m_list->InsertItem(-1, "Thread root here\t3", 3);
    m_list->Refresh();
    ASSERT_EQ(m_list->CountShow(), 2);
    const int height = m_list->RowHeight();
    // Ends at x = 195, inside the first column, because the numbers in the second column differ
    // between the rows.
    const QRect text(m_list->IconAreaWidth(), 0, 195 - m_list->IconAreaWidth(), height - 1);
    QImage collapsed = Grab();
    const int rootInk = Ink(collapsed, text, background);
    const int plainInk = Ink(collapsed, text.translated(0, height), background);
    EXPECT_GT(rootInk, plainInk) << "the collapsed root is drawn bold";

    m_list->Expand(0);
    QImage expanded = Grab();
    EXPECT_EQ(Ink(expanded, text, background), Ink(expanded, text.translated(0, 2 * height), background))
        << "expanded, the root has its own style";
}

TEST_F(CRowListTest, TreeIndentStopsAtLevelSix)
{
    const QRgb background = qRgb(255, 255, 255);
    m_list->SetColor(0, 4, 0xFFFFFF);
    // Set before tree mode is switched on, which can make the rows taller. Twelve lines leave room
    // to spare for the nine rows.
    ResizeToPage(12);
    m_list->SetTreeMode(true);
    // Each row is one level deeper than the one before, which makes a single chain from the root
    // down to level 8.
    for (int level = 0; level <= 8; ++level)
        m_list->InsertItem(-1, "X\t1", static_cast<uintptr_t>(level + 1), level == 0 ? kRowFlagExpanded : 0, 0, 0,
                           false, level, kRowInitExpanded);
    m_list->Refresh();
    m_list->ExpandAll();
    ASSERT_EQ(m_list->CountShow(), 9);
    QImage image = Grab();
    const int height = m_list->RowHeight();
    std::vector<int> starts;
    for (int level = 0; level <= 8; ++level)
        starts.push_back(FirstInkColumn(
            image, QRect(m_list->IconAreaWidth(), level * height + 1, 190 - m_list->IconAreaWidth(), height - 2),
            background));
    const QFontMetrics metrics(m_list->ListFont(0));
    // The indent in spaces: three for each level up to 3, then two for each up to 6, and no more
    // after that. Level 5 stands at 9 + 2 + 2 = 13.
    const int want[] = {0, 3, 6, 9, 11, 13, 15, 15, 15};
    for (int level = 0; level <= 8; ++level)
        EXPECT_NEAR(starts[static_cast<size_t>(level)] - starts[0],
                    metrics.horizontalAdvance(QString(want[level], QLatin1Char(' '))), 1)
            << "level " << level;
    EXPECT_EQ(starts[8], starts[6]) << "level 8 stands where level 6 does";
}

TEST_F(CRowListTest, WorkerCallsShowUpAfterTheWindowThreadTookThem)
{
    Fill(3);
    Notes();
    const int rangeBefore = m_list->verticalScrollBar()->maximum();
    std::thread worker([&] {
        for (int row = 0; row < 20; ++row)
            m_list->InsertItem(-1, "Worker row\t5", static_cast<uintptr_t>(100 + row), 0, 0, 0, true);
        m_list->SelectAll(true);
        m_list->Refresh();
    });
    // Joining first means that the worker has made all its calls, while this thread has run no
    // events since. The checks that follow therefore see the requests still waiting and the list
    // unchanged.
    worker.join();
    EXPECT_GT(m_list->Store().PendingRequests(), 0u);
    EXPECT_EQ(m_list->verticalScrollBar()->maximum(), rangeBefore) << "nothing done on the worker thread";
    EXPECT_EQ(m_list->Model()->rowCount(), 3);
    EXPECT_TRUE(m_owner.notes.empty());
    // Waits for both conditions, because an empty request queue does not yet mean that the
    // notification has reached the owner.
    ASSERT_TRUE(RunEventsUntil([&] { return m_list->Store().PendingRequests() == 0 && !m_owner.notes.empty(); }));
    // The 3 rows from before and the worker's 20 make 23, less the 10 on the page.
    EXPECT_EQ(m_list->verticalScrollBar()->maximum(), 23 - kPage);
    EXPECT_EQ(m_list->Model()->rowCount(), 23);
    EXPECT_EQ(Notes(), (std::vector<Note>{{kRowNoteSelectAll, 0}}));
}

TEST_F(CRowListTest, ModelReadsShownRowsOnDemand)
{
    m_list->SetTreeMode(true);
    m_list->InsertItem(-1, "Root\t10", 1);
    m_list->InsertItem(-1, "Hidden\t20", 2, 0, 0, 0, false, 1);
    m_list->InsertItem(-1, "Second\t30", 3);
    m_list->Refresh();
    RowListModel* model = m_list->Model();
    ASSERT_EQ(model->rowCount(), 2);
    ASSERT_EQ(model->columnCount(), 2);
    // Shown index 1 is row 2 of the store, since the collapsed root hides the reply between them.
    // The item data of 3 below confirms that the right row was found.
    EXPECT_EQ(model->data(model->index(1, 0)).toString(), "Second");
    EXPECT_EQ(model->data(model->index(1, 1)).toString(), "30");
    EXPECT_EQ(model->data(model->index(1, 0), Qt::UserRole).toULongLong(), 3u);
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Size");
}

TEST_F(CRowListTest, ScrollBarTakesTheWholeRange)
{
    // More than 16 bits can hold, so a scroll position cut to that size would show up in the
    // checks.
    constexpr int kRows = 100000;
    for (int row = 0; row < kRows; ++row)
        m_list->InsertItem(-1, "Row\t1", static_cast<uintptr_t>(row + 1));
    m_list->Refresh();
    QScrollBar* bar = m_list->verticalScrollBar();
    EXPECT_EQ(bar->maximum(), kRows - kPage);
    EXPECT_EQ(bar->pageStep(), kPage);
    Notes();
    // Moves the bar the way a user's action does, so the list has to follow and report it. The
    // single step afterwards goes from 99990 back to 99989.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(m_list->Store().GetTopShownIndex(), kRows - kPage);
    EXPECT_EQ(m_list->GetTopRow(), kRows - kPage);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(m_list->Store().GetTopShownIndex(), kRows - kPage - 1);
    EXPECT_EQ(Notes(), (std::vector<Note>{{kRowNoteActivity, 0}, {kRowNoteActivity, 0}}))
        << "scrolling is user activity";
}

TEST_F(CRowListTest, CollapsedRootShowsSubstituteIconsAndThreadTotals)
{
    const QRgb background = qRgb(255, 255, 255);
    m_list->SetColor(0, 4, 0xFFFFFF);
    m_list->SetTreeMode(true);
    m_list->AddImageList(RowIconStrip(kFirstIconStrip), kImageListClickable);
    m_list->AddImageList(RowIconStrip(kSecondIconStrip), 0);
    // Pairs the icon of row 0 with the one that row 2 carries directly. Once row 0 draws its
    // substitute, both rows show the same icon.
    m_list->AddIconMap(1, kIconReadHeaderOnly, kIconUnreadHeaderOnly);
    m_list->SetColumnTotal(1, 0);
    m_list->EnableTotals(true);
    ResizeToPage(kPage);
    // Row 0: a root whose hidden reply carries the substitute-icon flag; row 2
    // a lone root drawn with the substitute and the total as its own text.
    m_list->InsertItem(-1, "Same\t1200", 1, 0, kIconHeaderOnly, kIconReadHeaderOnly);
    m_list->InsertItem(-1, "Reply\t34", 2, kRowFlagSubIcon, kIconHeaderOnly, kIconReadHeaderOnly, false, 1);
    m_list->InsertItem(-1, "Same\t1234", 3, 0, kIconHeaderOnly, kIconUnreadHeaderOnly);
    m_list->Refresh();
    ASSERT_EQ(m_list->CountShow(), 2);
    const int height = m_list->RowHeight();
    // Leaves out the tree glyph, since one root has a reply and the other has none. The rest of
    // the two lines can then be compared pixel by pixel.
    const QRect line(5 + kRowIconSize + 2, 0, 270, height);  // right of the tree glyph
    QImage image = Grab();
    EXPECT_EQ(image.copy(line), image.copy(line.translated(0, height)))
        << "collapsed: substitute icon and the thread total";
    m_list->Expand(0);
    image = Grab();
    EXPECT_NE(image.copy(line), image.copy(line.translated(0, 2 * height))) << "expanded: its own icon and text";
    EXPECT_GT(Ink(image, line, background), 0);
}
