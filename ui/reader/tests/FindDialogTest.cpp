// The find dialog "Find text" on the program's find options, and the find of
// the message windows in a text control: first, next, up, case, whole word
// and the "Search failure" box.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>
#include <QTextEdit>
#include <string>

#include "reader/FindOptions.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/msglist/CHdSearch.h"
#include "ui/reader/CFind.h"

namespace {

// Checks the find dialog and the text search behind it by comparing a FindOptions record, or a
// text selection, with what each case expects. Options() builds the records. The dialog tests open
// CFind over a record, work its controls, press a button and read the record back. The search
// tests hand a record straight to FindInTextEdit or FindNextInTextEdit and read the edit's cursor.
// Modal boxes are scripted: answers are queued before the call that shows them, and the boxes
// shown are collected afterwards.
FindOptions Options(const char* text, bool up, bool matchCase, bool wholeWord, bool wordDisabled = false)
{
    FindOptions options;
    SetFindText(&options, text);
    options.searchUp = up;
    options.matchCase = matchCase;
    options.wholeWord = wholeWord;
    options.wholeWordDisabled = wordDisabled;
    // Both request flags start set, so the opening test can see the dialog clear them.
    options.findNext = true;
    options.filter = true;
    return options;
}

std::string Text(const FindOptions& options) { return options.findText; }

QString Selected(QTextEdit& edit) { return edit.textCursor().selectedText(); }

}  // namespace

TEST(FindDialog, OpeningShowsTheRecord)
{
    EnsureUiApplication();
    struct Case
    {
        const char* what;
        FindOptions options;
        bool showDirection;
    };
    const std::vector<Case> cases = {
        {"down, plain, direction shown", Options("owl", false, false, false), true},
        {"up with case and word, direction shown", Options("Owl", true, true, true), true},
        {"direction hidden", Options("caf\xC3\xA9", true, false, true), false},
        {"whole word disabled", Options("x", false, false, true, true), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The dialog works on a copy because opening already changes the record; c.options keeps
        // the expected values.
        FindOptions options = c.options;
        CFind dialog(&options, "Search the message text", c.showDirection);
        EXPECT_EQ(QStringLiteral("Search the message text"), dialog.windowTitle());
        // The record holds UTF-8 bytes and the edit holds characters: the five bytes of the
        // accented case show as four characters.
        EXPECT_EQ(QString::fromUtf8(c.options.findText), dialog.FindEdit()->text());
        // The dialog is never shown here, so isVisible would be false in every case; isHidden
        // singles out a box that was hidden explicitly.
        EXPECT_EQ(c.showDirection, !dialog.DirectionBox()->isHidden());
        EXPECT_EQ(c.options.searchUp, dialog.UpButton()->isChecked());
        EXPECT_EQ(!c.options.searchUp, dialog.DownButton()->isChecked());
        EXPECT_EQ(c.options.matchCase, dialog.MatchCaseBox()->isChecked());
        EXPECT_EQ(c.options.wholeWord, dialog.WholeWordBox()->isChecked());
        // Disabling is separate from the check mark: the last case expects the box checked and
        // disabled at once.
        EXPECT_EQ(!c.options.wholeWordDisabled, dialog.WholeWordBox()->isEnabled());
        EXPECT_TRUE(dialog.FindFirstButton()->isDefault());
        // Opening asks for nothing yet: neither "Find next" nor the list's filter.
        EXPECT_FALSE(options.findNext);
        EXPECT_FALSE(options.filter);
    }
    // A long title is cut to 99 characters.
    FindOptions options;
    CFind dialog(&options, std::string(150, 't').c_str(), false);
    EXPECT_EQ(99, dialog.windowTitle().size());
}

TEST(FindDialog, ClosingStoresTheControls)
{
    EnsureUiApplication();
    enum class Button
    {
        FindFirst,
        FindNext,
        Cancel
    };
    const std::string twoByte(300, 'x');
    // 150 two-byte characters make 300 bytes. A cut at 199 bytes would split the hundredth
    // character, so the expected text stops at 198 bytes, which is 99 whole characters.
    std::string accents;
    for (int i = 0; i < 150; ++i)
        accents += "\xC3\xA9";
    struct Case
    {
        const char* what;
        bool showDirection;
        QString typed;
        bool up;
        bool matchCase;
        bool wholeWord;
        Button button;
        bool accepted;
        FindOptions after;
    };
    // The text "old" differs from that of every accepted case, so a button that stores nothing is
    // noticed. The upward direction matters too: with the direction box hidden, the stored
    // direction must turn to down even though Up is checked.
    FindOptions start = Options("old", true, false, false);
    start.findNext = false;
    start.filter = false;
    const std::vector<Case> cases = {
        {"Find first", true, QStringLiteral("owl"), true, true, false, Button::FindFirst, true,
         Options("owl", true, true, false)},
        {"Find next sets its flag", true, QStringLiteral("Owl"), false, false, true, Button::FindNext, true,
         Options("Owl", false, false, true)},
        {"without the direction the search goes down", false, QStringLiteral("owl"), true, false, false,
         Button::FindFirst, true, Options("owl", false, false, false)},
        {"Cancel leaves the record", true, QStringLiteral("new"), false, true, true, Button::Cancel, false, start},
        {"200 characters or more are cut to 199", true, QString(250, QLatin1Char('a')), false, false, false,
         Button::FindFirst, true, Options(std::string(199, 'a').c_str(), false, false, false)},
        {"the cut keeps whole characters", true, QString::fromUtf8(accents.c_str()), false, false, false,
         Button::FindFirst, true, Options(accents.substr(0, 198).c_str(), false, false, false)},
        {"an empty text is stored empty", true, QString(), false, false, false, Button::FindFirst, true,
         Options("", false, false, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FindOptions options = start;
        CFind dialog(&options, kFindDialogTitle, c.showDirection);
        dialog.FindEdit()->setText(c.typed);
        (c.up ? dialog.UpButton() : dialog.DownButton())->setChecked(true);
        dialog.MatchCaseBox()->setChecked(c.matchCase);
        dialog.WholeWordBox()->setChecked(c.wholeWord);
        QPushButton* button = c.button == Button::FindFirst  ? dialog.FindFirstButton()
                              : c.button == Button::FindNext ? dialog.FindNextButton()
                                                             : dialog.CancelButton();
        // click() runs the button's handler at once, so the result and the record can be read
        // without running the dialog modally.
        button->click();
        EXPECT_EQ(c.accepted ? QDialog::Accepted : QDialog::Rejected, dialog.result());
        EXPECT_EQ(Text(c.after), Text(options));
        EXPECT_EQ(c.after.searchUp, options.searchUp);
        EXPECT_EQ(c.after.matchCase, options.matchCase);
        EXPECT_EQ(c.after.wholeWord, options.wholeWord);
        // The expected flag comes from the button pressed and not from c.after, because Options()
        // sets findNext and filter in each record it builds.
        EXPECT_EQ(c.button == Button::FindNext, options.findNext);
        EXPECT_FALSE(options.filter);
    }
}

TEST(FindDialog, TheListsHeaderSearchSharesTheRecord)
{
    EnsureUiApplication();
    FindOptions& shared = SharedFindOptions();
    // The shared record outlives this test, so it is saved here and put back at the end. The
    // checks in between are EXPECTs, which don't return early, so a failed one still reaches the
    // restore.
    const FindOptions saved = shared;
    shared = FindOptions();
    {
        // The list's filter request, with a case-sensitive upward search.
        CHdSearch search(shared);
        search.TextBox()->setText(QStringLiteral("Owl"));
        search.MatchCaseBox()->setChecked(true);
        search.UpButton()->setChecked(true);
        // The click stores the header's controls in the shared record along with the filter
        // request; the block then ends this search before the find dialog opens on the same
        // record.
        search.FilterButton()->click();
    }
    EXPECT_TRUE(shared.filter);
    {
        CFind find(&shared, kFindDialogTitle, false);
        EXPECT_EQ(QStringLiteral("Owl"), find.FindEdit()->text());
        EXPECT_TRUE(find.MatchCaseBox()->isChecked());
        EXPECT_FALSE(shared.filter) << "a find dialog asks for no filter";
        find.FindEdit()->setText(QStringLiteral("kestrel"));
        find.FindFirstButton()->click();
    }
    // The header search left the direction up. The find dialog was opened without its direction
    // box, so closing it with "Find first" stored down.
    EXPECT_FALSE(shared.searchUp);
    // A new header search starts from what the find dialog stored, which shows the sharing works
    // in both directions.
    CHdSearch search(shared);
    EXPECT_EQ(QStringLiteral("kestrel"), search.TextBox()->text());
    EXPECT_TRUE(search.DownButton()->isChecked());
    shared = saved;
}

TEST(FindDialog, TheMessageWindowsRunItOnTheRecord)
{
    EnsureUiApplication();
    ScopedBoxScript script;
    // The record starts upward so that the change to down, made with the direction box hidden, can
    // be seen.
    FindOptions options = Options("kept", true, false, false);
    // The answer has to be queued before RunFindDialog, which runs the dialog modally. The
    // callback works the real controls, and its return value is the dialog's answer.
    QueueBoxAnswer([](QDialog* dialog, const ShownBox&) {
        auto* find = qobject_cast<CFind*>(dialog);
        if (find == nullptr)
            return int(QDialog::Rejected);
        EXPECT_EQ(QStringLiteral("Search the message text"), find->windowTitle());
        EXPECT_TRUE(find->DirectionBox()->isHidden());
        find->FindEdit()->setText(QStringLiteral("owl"));
        find->FindNextButton()->click();
        // The click has already closed the dialog, so its own result is passed on.
        return find->result();
    });
    EXPECT_TRUE(RunFindDialog(nullptr, &options));
    EXPECT_STREQ("owl", options.findText);
    EXPECT_FALSE(options.searchUp);
    EXPECT_TRUE(options.findNext);
    // The second run is cancelled: it returns false and the text from the first run stays.
    QueueBoxAnswer(QDialog::Rejected);
    EXPECT_FALSE(RunFindDialog(nullptr, &options));
    EXPECT_STREQ("owl", options.findText);
    const QList<ShownBox> shown = TakeShownBoxes();
    // An ASSERT, because shown[0] is read next. The recorded caption is the class name, not the
    // window title checked in the callback.
    ASSERT_EQ(2, shown.size());
    EXPECT_EQ(QStringLiteral("CFind"), shown[0].caption);
}

TEST(FindDialog, TheTextControlSearchSelectsOrFails)
{
    EnsureUiApplication();
    ScopedBoxScript script;
    QTextEdit edit;
    edit.setReadOnly(true);
    // Blocks count one position for their line end.
    edit.setPlainText(QStringLiteral("Owl talk\nthe owl and the OWL\nowlet, owl's caf\u00e9"));
    struct Case
    {
        const char* what;
        FindOptions options;
        FindFrom from;
        int selectionStart;
        int start;  // -1: "Search failure"
    };
    // The blocks start at positions 0, 9 and 29, since each line end counts one. The matches are
    // therefore at 0, 13 (9 + 4), 25 (9 + 16), 29 in "owlet" and 36 (29 + 7), and the accented
    // word is at 42. In the whole word case the apostrophe of "owl's" ends the word, so 36 matches
    // where 29 doesn't.
    const std::vector<Case> cases = {
        {"first, any case", Options("owl", false, false, false), FindFrom::TextStart, 20, 0},
        {"next from the selection", Options("owl", false, false, false), FindFrom::AfterSelection, 0, 13},
        {"next with case", Options("OWL", false, true, false), FindFrom::AfterSelection, 0, 25},
        {"next whole word skips owlet", Options("owl", false, false, true), FindFrom::AfterSelection, 25, 36},
        {"up from the selection", Options("owl", true, false, false), FindFrom::BeforeSelection, 25, 13},
        {"an accented word in the last block", Options("CAF\xC3\x89", false, false, false), FindFrom::TextStart, 0, 42},
        {"no match", Options("kestrel", false, false, false), FindFrom::TextStart, 0, -1},
        {"up from the start", Options("owl", true, false, false), FindFrom::BeforeSelection, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTextCursor cursor = edit.textCursor();
        cursor.setPosition(c.selectionStart);
        // Moving with KeepAnchor selects three characters, the length of "owl". A search after the
        // selection must go on from its end: from 0 to 3 the next match is 13, not the selected
        // one.
        cursor.setPosition(std::min(c.selectionStart + 3, 45), QTextCursor::KeepAnchor);
        edit.setTextCursor(cursor);
        // Drops boxes recorded earlier, so the list taken after the search holds only its own.
        TakeShownBoxes();
        const bool found = FindInTextEdit(&edit, c.options, c.from);
        const QList<ShownBox> shown = TakeShownBoxes();
        if (c.start < 0) {
            EXPECT_FALSE(found);
            ASSERT_EQ(1, shown.size());
            EXPECT_EQ(QStringLiteral("Search failure"), shown[0].caption);
            EXPECT_EQ(QStringLiteral("There are no more occurrences of the search string"), shown[0].text);
            EXPECT_EQ(QStringList{QStringLiteral("OK")}, shown[0].buttons);
            continue;
        }
        EXPECT_TRUE(found);
        EXPECT_TRUE(shown.isEmpty());
        EXPECT_EQ(c.start, edit.textCursor().selectionStart());
        EXPECT_EQ(QString::fromUtf8(c.options.findText).size(), Selected(edit).size());
        // The comparison ignores case because "owl" may rightly select "Owl"; for the
        // case-sensitive search it is the start position, 25 and not 13, that proves the case was
        // respected.
        EXPECT_EQ(0, Selected(edit).compare(QString::fromUtf8(c.options.findText), Qt::CaseInsensitive));
    }

    // An empty find text searches nothing and says nothing.
    EXPECT_FALSE(FindInTextEdit(&edit, Options("", false, false, false), FindFrom::TextStart));
    EXPECT_TRUE(TakeShownBoxes().isEmpty());
}

TEST(FindDialog, FindNextWalksTheMatchesAfterFindFirst)
{
    EnsureUiApplication();
    ScopedBoxScript script;
    QTextEdit edit;
    edit.setPlainText(QStringLiteral("owl\nowl owl"));
    FindOptions options = Options("owl", false, false, false);
    options.findNext = false;  // the dialog was closed with "Find first"
    // No starting point is passed, so the record decides: with findNext off the search begins at
    // the start of the text.
    ASSERT_TRUE(FindInTextEdit(&edit, options));
    EXPECT_EQ(0, edit.textCursor().selectionStart());
    std::vector<int> starts;
    // The matches lie at 0, 4 and 8. The walk finds 4 and 8, then fails instead of wrapping round;
    // that failure ends the loop and shows the single box counted below.
    while (FindNextInTextEdit(&edit, options))
        starts.push_back(edit.textCursor().selectionStart());
    EXPECT_EQ((std::vector<int>{4, 8}), starts);
    ASSERT_EQ(1, TakeShownBoxes().size());
    // Upward, the record's direction, back through them.
    options.searchUp = true;
    starts.clear();
    // The failed search left the selection at 8, so going up finds 4 and then 0.
    while (FindNextInTextEdit(&edit, options))
        starts.push_back(edit.textCursor().selectionStart());
    EXPECT_EQ((std::vector<int>{4, 0}), starts);
    // After "Find next" in the dialog the search goes on from the selection.
    options.searchUp = false;
    options.findNext = true;
    // The selection is at 0 after the upward walk. With findNext set the search gives 4; from the
    // start of the text it would give 0 again.
    ASSERT_TRUE(FindInTextEdit(&edit, options));
    EXPECT_EQ(4, edit.textCursor().selectionStart());
}
