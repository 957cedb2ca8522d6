// The spelling windows over the real en_US dictionary: the check dialog's
// buttons on a selection, the personal dictionary, the options and the
// as-you-type marks of two bodies.
#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextLayout>
#include <string>

#include "compose/tests/SpellingSupport.h"
#include "core/Registry.h"
#include "ui/base/MessageBox.h"
#include "ui/base/RecordingOpener.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/compose/CSpellFin.h"
#include "ui/compose/CSpellOps.h"
#include "ui/compose/CSplCkDlg.h"
#include "ui/compose/CSplDicDl.h"
#include "ui/compose/CSplEdit.h"
#include "ui/compose/SpellCheckControl.h"
#include "ui/compose/SpellHighlighter.h"
#include "ui/compose/SpellMarks.h"

namespace {

// Modal dialogs are driven by lambdas queued before the call that opens them, so their checks run
// in the middle of that call and the locals they capture by reference must still be alive then.
class SpellingWindowsTest : public SpellingFixture
{
protected:
    void SetUp() override
    {
        SpellingFixture::SetUp();
        // A fatal failure or a skip in the base SetUp only returns from that function, so it has
        // to be asked for here before going on.
        if (HasFatalFailure() || IsSkipped())
            return;
        EnsureUiApplication();
    }
    // A dialog is listed by its caption and a plain message box by its text behind "box: ", so one
    // list comparison covers which windows came up and of which kind.
    static QStringList Labels(const QList<ShownBox>& shown)
    {
        QStringList labels;
        for (const auto& box : shown)
            labels << (box.dialog ? box.caption : "box: " + box.text);
        return labels;
    }
    // True when the character at position of body carries the red wavy mark.
    static bool IsMarked(QPlainTextEdit& body, int position)
    {
        // The marks are looked up in the block's layout, where a syntax highlighter puts its
        // formats; the character formats of the document itself do not hold them. Ranges there
        // count from the start of the block and exclude their end, hence the subtraction.
        const QTextBlock block = body.document()->findBlock(position);
        const int inBlock = position - block.position();
        for (const auto& range : block.layout()->formats())
            if (range.format.underlineStyle() == QTextCharFormat::WaveUnderline && range.start <= inBlock &&
                inBlock < range.start + range.length)
                return true;
        return false;
    }
};

TEST_F(SpellingWindowsTest, CheckingASelectionChangesOnlyItAndKeepsPositionsAfterChanges)
{
    QPlainTextEdit body;
    body.setPlainText("Intro wrold stays.\nWe recieve teh the mail qzzx and qzzx here.\nEnd wrold.");
    const QString second = "We recieve teh the mail qzzx and qzzx here.";
    // An offset in the plain text serves as a document position because a line break takes one
    // character in both. Here it is 19: 18 characters of the first line and its break.
    const int start = static_cast<int>(body.toPlainText().indexOf(second));
    QTextCursor selection(body.document());
    // The first setPosition places anchor and caret together; the second moves the caret alone.
    // The caret therefore begins at the end of the selection, which makes its final place at the
    // start a real check.
    selection.setPosition(start);
    selection.setPosition(start + static_cast<int>(second.size()), QTextCursor::KeepAnchor);
    body.setTextCursor(selection);

    ScopedBoxScript script;
    QStringList steps;
    // Runs while SpellCheckControl below is waiting on its dialog. The ASSERT macros return
    // without a value and cannot be used in a lambda that returns int, so a wrong dialog is
    // reported with EXPECT and left by hand.
    QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
        auto* check = qobject_cast<CSplCkDlg*>(dialog);
        EXPECT_NE(check, nullptr);
        if (check == nullptr)
            return 0;
        // Joins everything the dialog shows for the current problem into one string, such as "Not
        // in dictionary:recieve|receive|Change", so that each step is compared as a whole.
        auto state = [&] {
            return check->ProblemLabel()->text() + check->ProblemWord()->text() + "|" + check->ChangeTo()->text() +
                   "|" + check->ChangeButton()->text();
        };
        // "recieve": a longer text first, undone, then again.
        steps << state();
        // The replacement has 14 characters against the 7 of "recieve", so the text behind it
        // shifts by 7. The later words are found only if the checker moves its positions along,
        // and back again on Undo.
        check->ChangeTo()->setText("really receive");
        check->ChangeButton()->click();
        EXPECT_TRUE(body.toPlainText().contains("We really receive teh"));
        steps << state();
        check->UndoButton()->click();
        EXPECT_TRUE(body.toPlainText().contains("We recieve teh"));
        steps << state();
        check->ChangeTo()->setText("really receive");
        check->ChangeButton()->click();
        // "teh": changed by hand; then the doubled "the" is deleted.
        check->ChangeTo()->setText("the");
        // Turning "teh" into "the" puts it directly before the existing "the", so the next problem
        // is a doubled word created by this very change. Its replacement is empty and the button
        // reads Delete.
        check->ChangeButton()->click();
        steps << state();
        // Deleting the second "the" must take one space with it too: the expected text has a
        // single space before "mail".
        check->ChangeButton()->click();
        // "qzzx": Ignore All passes the second one too.
        steps << state();
        // The second "qzzx" is the last problem in the selection, so passing it ends the check.
        // Had it been asked about, the dialog would still be waiting for an answer.
        check->IgnoreAllButton()->click();
        return check->result();
    });
    QList<ShownBox> shown;
    // Only the check dialog has a queued answer; the closing CSpellFin comes up as well and is
    // seen in the labels below.
    EXPECT_EQ(SpellCheckControl(&body, nullptr, true), 1);
    shown = TakeShownBoxes();

    // Both "wrold" lie outside the selection, one before and one after it, and must survive
    // unasked.
    EXPECT_EQ(body.toPlainText(), "Intro wrold stays.\nWe really receive the mail qzzx and qzzx here.\nEnd wrold.");
    ASSERT_EQ(steps.size(), 5) << steps.join("\n").toStdString();
    EXPECT_EQ(steps[0], "Not in dictionary:recieve|receive|Change") << "the first suggestion";
    EXPECT_TRUE(steps[1].startsWith("Not in dictionary:teh|")) << steps[1].toStdString();
    EXPECT_EQ(steps[2], steps[0]) << "Undo puts the word back and finds it again";
    EXPECT_EQ(steps[3], "Doubled word:the||Delete");
    EXPECT_TRUE(steps[4].startsWith("Not in dictionary:qzzx|")) << steps[4].toStdString();
    // Sorted so that the comparison does not depend on the order in which the two windows were
    // recorded.
    QStringList labels = Labels(shown);
    labels.sort();
    EXPECT_EQ(labels, QStringList({"CSpellFin", "CSplCkDlg"}));
    // All changes were made behind the selection start, so its old position still names the same
    // place.
    EXPECT_EQ(body.textCursor().position(), start) << "the caret at the old selection start";
    EXPECT_FALSE(body.textCursor().hasSelection());
}

TEST_F(SpellingWindowsTest, CheckDialogFiguresAddAndAnEmptySelection)
{
    QPlainTextEdit body;
    body.setPlainText("One wrold and a qzzy here.");
    QTextCursor caret(body.document());
    // Position 8 lies inside "wrold", which covers 4 to 8. "world" is just as long, so the same
    // number stays valid after the change.
    caret.setPosition(8);
    body.setTextCursor(caret);

    ScopedBoxScript script;
    QString first;
    QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
        auto* check = qobject_cast<CSplCkDlg*>(dialog);
        if (check == nullptr)
            return 0;
        first = check->ProblemWord()->text();
        EXPECT_EQ(check->ChangeTo()->text(), check->Suggestions()->item(0)->text());
        EXPECT_FALSE(check->Suggestions()->findItems("world", Qt::MatchExactly).isEmpty());
        // The suggestion is picked by its text, not by row, because the order of the suggestions
        // is up to the dictionary.
        check->Suggestions()->setCurrentItem(check->Suggestions()->findItems("world", Qt::MatchExactly).first());
        EXPECT_EQ(check->ChangeTo()->text(), "world") << "a chosen suggestion goes into Change to:";
        EXPECT_FALSE(check->UndoButton()->isEnabled());
        check->ChangeButton()->click();
        // Adding settles the problem without touching the text, so it counts as an error found but
        // not as a word changed.
        check->AddButton()->click();  // "qzzy"
        return check->result();
    });
    // The figures start at -1, so they fail the checks below if the closing dialog never comes up.
    int checked = -1, changed = -1, errors = -1;
    // The second queued answer is for the closing dialog, which follows the check dialog; the
    // order of queueing matters.
    QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
        auto* done = qobject_cast<CSpellFin*>(dialog);
        if (done == nullptr)
            return 0;
        checked = done->WordsChecked()->text().toInt();
        changed = done->WordsChanged()->text().toInt();
        errors = done->ErrorsDetected()->text().toInt();
        return 1;
    });
    // No selection: the whole body, the caret back where it stood.
    SpellCheckControl(&body, nullptr, true);
    EXPECT_EQ(first, "wrold");
    EXPECT_EQ(body.toPlainText(), "One world and a qzzy here.");
    EXPECT_EQ(body.textCursor().position(), 8);
    // The six words are One, wrold, and, a, qzzy and here. Two of them were errors, and only
    // "wrold" was changed.
    EXPECT_EQ(checked, 6);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(errors, 2);
    EXPECT_EQ(ReadText(Path("data/userdic.tlx")), "qzzy\ti\n");
}

TEST_F(SpellingWindowsTest, AMissingDictionaryShowsTheErrorBoxAndNoDialog)
{
    SetSpellingDictionaryFolder(Path("none"));
    QPlainTextEdit body;
    body.setPlainText("wrold");
    ScopedBoxScript script;
    SpellCheckControl(&body, nullptr, false);
    const auto shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].caption, "Spell checking initialization error");
    // Beginning and end are checked separately: the fixed message first, then the path of the
    // missing file on a line of its own.
    EXPECT_TRUE(shown[0].text.startsWith("Error: The spelling dictionary required for the language you selected is "
                                         "not avaialable. You need to rerun the Vantle installation file."));
    EXPECT_TRUE(shown[0].text.endsWith("\r\n" + QString::fromStdString(Path("none/en_US.dic"))));
    // Starting the marks needs the same dictionary, so it fails here too and reports that to its
    // caller.
    EXPECT_FALSE(StartSpellMarks(&body));
    EXPECT_EQ(TakeShownBoxes().size(), 1);
}

TEST_F(SpellingWindowsTest, PersonalDictionaryAddsRemovesAndReplaces)
{
    // The file has to exist before the dialog is constructed, since the list is expected to be
    // filled straight away.
    WriteText(Path("data/userdic.tlx"), "alpha\ti\nBeta\ti\n");
    CSplEdit dialog;
    ASSERT_EQ(dialog.Words()->count(), 2);
    EXPECT_EQ(dialog.Words()->currentRow(), 0);
    EXPECT_TRUE(dialog.RemoveButton()->isEnabled());
    EXPECT_FALSE(dialog.AddButton()->isEnabled());
    // With nothing typed, Enter closes the dialog; once there is a word to add, the default moves
    // to Add.
    EXPECT_TRUE(dialog.CloseButton()->isDefault());

    // The rows run in order on one dialog, so each expected list includes what the rows before it
    // added.
    const struct
    {
        const char* typed;
        bool enabled;
        QStringList listed;
    } adds[] = {
        {"  beta ", true, {"alpha", "Beta"}},  // differs only in case: nothing added
        {"   ", false, {"alpha", "Beta"}},
        {"\t gamma  ", true, {"alpha", "Beta", "gamma"}},
    };
    for (const auto& add : adds) {
        dialog.WordToAdd()->setText(add.typed);
        EXPECT_EQ(dialog.AddButton()->isEnabled(), add.enabled) << add.typed;
        EXPECT_EQ(dialog.AddButton()->isDefault(), add.enabled);
        // A click on a disabled button does nothing in Qt, so the blank row can go through the
        // same steps as the others.
        dialog.AddButton()->click();
        QStringList listed;
        for (int row = 0; row < dialog.Words()->count(); ++row)
            listed << dialog.Words()->item(row)->text();
        EXPECT_EQ(listed, add.listed) << add.typed;
        // Add empties the field even when the word was already listed. The blank row keeps its
        // spaces because its click had no effect, hence the second half of the condition.
        EXPECT_TRUE(dialog.WordToAdd()->text().isEmpty() || !add.enabled);
    }
    EXPECT_EQ(dialog.Words()->currentItem()->text(), "gamma");
    EXPECT_TRUE(dialog.CloseButton()->isDefault());
    EXPECT_EQ(ReadText(Path("data/userdic.tlx")), "alpha\ti\nBeta\ti\ngamma\ti\n");

    // Replace takes the selected word out of the list and the file and puts it into the field for
    // editing; it comes back only through Add.
    dialog.ReplaceButton()->click();
    EXPECT_EQ(dialog.WordToAdd()->text(), "gamma");
    EXPECT_TRUE(dialog.AddButton()->isEnabled());
    // "gamma" stood in row 2. With two words left that row is gone, so the selection falls back to
    // row 1.
    EXPECT_EQ(dialog.Words()->currentRow(), 1) << "the last row after the last was removed";
    EXPECT_EQ(ReadText(Path("data/userdic.tlx")), "alpha\ti\nBeta\ti\n");
    // The first click removes "Beta" in row 1, the second "alpha", which works only if the
    // selection moves up after each removal.
    dialog.RemoveButton()->click();
    dialog.RemoveButton()->click();
    EXPECT_EQ(dialog.Words()->count(), 0);
    EXPECT_FALSE(dialog.RemoveButton()->isEnabled());
    EXPECT_FALSE(dialog.ReplaceButton()->isEnabled());
    EXPECT_EQ(ReadText(Path("data/userdic.tlx")), "");
}

TEST_F(SpellingWindowsTest, OptionsStoreOnlyTheirBitsAndFallBackFromAMissingLanguage)
{
    SetSpellingDictionaryFolder(OnlyAmericanEnglish());
    cfg.spellingOptions = 3138974 | 0x40000000;  // a bit without a box stays
    ScopedBoxScript script;
    CSpellOps dialog;
    EXPECT_FALSE(dialog.Box(2071)->isChecked());
    EXPECT_TRUE(dialog.Box(2072)->isChecked());
    EXPECT_TRUE(dialog.Slow()->isChecked());
    EXPECT_EQ(dialog.Language()->currentIndex(), 0);

    dialog.Box(2071)->setChecked(true);
    dialog.Box(2072)->setChecked(false);
    dialog.Box(1087)->setChecked(false);
    dialog.Fast()->setChecked(true);
    // Danish has no dictionary here: the notice, and back to American English.
    dialog.Language()->setCurrentIndex(3);
    // Qt emits activated for a choice made by the user, not for setCurrentIndex, so the test emits
    // it to set off the dictionary check.
    emit dialog.Language()->activated(3);
    EXPECT_EQ(Labels(TakeShownBoxes()), QStringList({"CSplDicDl"}));
    EXPECT_EQ(dialog.Language()->currentIndex(), 0);
    // French (Canadian) stores the European id (its dictionary is missing too,
    // but the choice is taken when the test sets it without the check).
    dialog.Language()->setCurrentIndex(7);
    dialog.accept();

    // The starting value has 0x1 clear and 0x100 set. Exactly these two are expected to flip,
    // while 0x40000000 and the remaining bits come through unchanged.
    EXPECT_EQ(static_cast<uint32_t>(cfg.spellingOptions.Get()), (3138974u | 0x40000000u | 0x1u) & ~0x100u);
    EXPECT_EQ(cfg.spellingOption.Get(), 2);
    EXPECT_EQ(cfg.spellingSpeed.Get(), 1);
    EXPECT_EQ(cfg.spellingLanguage.Get(), 26226);

    cfg.spellingSpeed = 7;
    cfg.spellingLanguage = 4242;
    // Neither stored value matches a choice. The speed leaves all three buttons off, while the
    // language is corrected in the configuration by the constructor already, as it is read before
    // accept() below.
    CSpellOps unknown;
    EXPECT_FALSE(unknown.Fast()->isChecked() || unknown.Moderate()->isChecked() || unknown.Slow()->isChecked());
    EXPECT_EQ(unknown.Language()->currentIndex(), 0);
    EXPECT_EQ(cfg.spellingLanguage.Get(), kAmericanEnglishId);
    unknown.accept();
    EXPECT_EQ(cfg.spellingSpeed.Get(), 2) << "no choice reads as moderate";
}

TEST_F(SpellingWindowsTest, AWordMarkedInTwoBodiesIsClearedInBothByAddToDictionary)
{
    QPlainTextEdit first;
    QPlainTextEdit second;
    first.setPlainText("Our qzxvantle works.\nWe recieve it.");
    second.setPlainText("Another qzxvantle here.");
    ASSERT_TRUE(StartSpellMarks(&first));
    ASSERT_TRUE(StartSpellMarks(&second));
    ASSERT_TRUE(StartSpellMarks(&first)) << "a second start changes nothing";
    // Two characters into the word, so that the test asks about its inside and not its edge.
    const int inFirst = static_cast<int>(first.toPlainText().indexOf("qzxvantle")) + 2;
    const int inSecond = static_cast<int>(second.toPlainText().indexOf("qzxvantle")) + 2;
    // The first marking happens from the event loop, so events must run before it can be seen. It
    // is an ASSERT because the clearing checked later would mean nothing without marks.
    ASSERT_TRUE(RunEventsUntil([&] { return IsMarked(first, inFirst) && IsMarked(second, inSecond); }));
    EXPECT_FALSE(IsMarked(first, 1)) << "\"Our\" is a word";

    // The menu of "recieve": its suggestion replaces it.
    const int recieve = static_cast<int>(first.toPlainText().indexOf("recieve")) + 1;
    QMenu menu;
    menu.addAction("Copy");
    // The entries go in front of "Copy", and the returned count leaves out the separator. With
    // three suggestions it would be 4: rows 0 to 2 suggest, row 3 adds and row 4 separates.
    const int entries = AddSpellMenuEntries(&first, recieve, &menu);
    ASSERT_GE(entries, 2);
    EXPECT_EQ(menu.actions().first()->text(), "receive");
    EXPECT_EQ(menu.actions().at(entries - 1)->text(), "Add to dictionary");
    EXPECT_TRUE(menu.actions().at(entries)->isSeparator());
    menu.actions().first()->trigger();
    EXPECT_EQ(first.toPlainText(), "Our qzxvantle works.\nWe receive it.");
    QMenu none;
    EXPECT_EQ(AddSpellMenuEntries(&first, 1, &none), 0);

    QMenu add;
    ASSERT_GE(AddSpellMenuEntries(&second, inSecond, &add), 1);
    // In a menu that was empty no separator follows the entries, so the last action is the one
    // that adds the word.
    add.actions().last()->trigger();
    // No events run between the click and these checks, so both bodies must have dropped the mark
    // by the time the action returns.
    EXPECT_FALSE(IsMarked(first, inFirst));
    EXPECT_FALSE(IsMarked(second, inSecond));
    EXPECT_EQ(ReadText(Path("data/userdic.tlx")), "qzxvantle\ti\n");

    // Typing marks the changed block again; stopping takes the marks off.
    QTextCursor end(first.document());
    end.movePosition(QTextCursor::End);
    end.insertText(" Qzzyx");
    const int typed = static_cast<int>(first.toPlainText().indexOf("Qzzyx")) + 1;
    // Also checked without running events: an edit is marked as part of the insertion, unlike the
    // first pass over a body.
    EXPECT_TRUE(IsMarked(first, typed));
    StopSpellMarks(&first);
    EXPECT_FALSE(AreSpellMarksOn(&first));
    EXPECT_FALSE(IsMarked(first, typed));
    EXPECT_TRUE(AreSpellMarksOn(&second));
}

TEST_F(SpellingWindowsTest, ALongBodyIsMarkedInSlicesToTheEnd)
{
    QString text;
    // Every 97th line, beginning with the first, holds a misspelling, so they are spread over the
    // whole length and not gathered in the first slice.
    for (int line = 0; text.size() < 3 * SpellHighlighter::kSliceThreshold; ++line)
        text += line % 97 == 0 ? "A line with one wrold in it.\n"
                               : "A line of plain words with nothing wrong in it at all.\n";
    text += "The last line has a wrold.";
    QPlainTextEdit body;
    body.setPlainText(text);
    ASSERT_TRUE(StartSpellMarks(&body));
    EXPECT_TRUE(AreSpellMarksPending(&body));
    // A line typed into (once the highlighter has taken the document, before
    // the slices reach the line) is marked at once.
    QCoreApplication::processEvents();
    // The last but one block is the last line made by the loop, as far from the start as possible,
    // so the slices should not have come there yet.
    QTextCursor typing(body.document()->findBlockByNumber(body.document()->blockCount() - 2));
    typing.insertText("Qzzyx ");
    // The cursor is asked for its block after the insertion; the new word opens that block, and
    // one further is inside it.
    EXPECT_TRUE(IsMarked(body, typing.block().position() + 1));
    ASSERT_TRUE(RunEventsUntil([&] { return !AreSpellMarksPending(&body); }, 20000));
    // Every misspelt word is marked, whichever slice reached it, and nothing else.
    const QString marked = body.toPlainText();
    int misspelt = 0;
    for (int at = static_cast<int>(marked.indexOf("wrold")); at >= 0;
         at = static_cast<int>(marked.indexOf("wrold", at + 1))) {
        ++misspelt;
        EXPECT_TRUE(IsMarked(body, at + 1)) << "at " << at;
    }
    // Guards the loop above, which would pass without checking anything if no misspelling were
    // found.
    EXPECT_GT(misspelt, 10);
    // The slice that reaches this line later must leave the earlier mark standing.
    EXPECT_TRUE(IsMarked(body, typing.block().position() + 1));
    EXPECT_FALSE(IsMarked(body, static_cast<int>(marked.indexOf("plain")) + 1));
    StopSpellMarks(&body);
}

TEST_F(SpellingWindowsTest, NotInstalledNoticeNamesThePackageAndOpensOnlyAWebPage)
{
    const struct
    {
        const char* page;  // registry value "SpellWebPage"
        bool enabled;
        std::vector<std::string> opened;
    } cases[] = {
        {"", false, {}},
        {"https://dictionaries.example/", true, {"https://dictionaries.example/"}},
        {"file:///etc/passwd", true, {}},  // the opener refuses it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        ASSERT_EQ(WriteRegString("SpellWebPage", c.page), 1);
        // A new opener for each case, so that launches from an earlier case are not counted again.
        RecordingOpener opener;
        CSplDicDl notice(FindSpellingLanguage(25697));
        EXPECT_EQ(notice.windowTitle(), "Speller language dictionary not installed");
        // The page comes from a stored setting, and plain text keeps the label from reading it as
        // markup.
        EXPECT_EQ(notice.Text()->textFormat(), Qt::PlainText);
        EXPECT_TRUE(notice.Text()->text().contains("The Debian package hunspell-da installs it."));
        if (*c.page != '\0')
            EXPECT_TRUE(notice.Text()->text().contains(QString("found at ") + c.page));
        else
            EXPECT_FALSE(notice.Text()->text().contains("found at"));
        EXPECT_EQ(notice.ConnectButton()->isEnabled(), c.enabled);
        // Being enabled depends only on a page being set. For the file address the button can be
        // clicked, yet no launch may be recorded.
        if (c.enabled)
            notice.ConnectButton()->click();
        std::vector<std::string> opened;
        for (const auto& launch : opener.Launches())
            opened.push_back(launch.target);
        EXPECT_EQ(opened, c.opened);
    }
}

// Needs no fixture, as the placement works on rectangles alone. In the second case the dialog
// moves to 211 and ends at 410, clear of the word at 450. In the third, a height of 200 does not
// fit above a word at 110, so it goes below. In the fourth it is as tall as the work area, which
// leaves only the side.
TEST(SpellCheckPlacement, TheDialogLeavesTheWordFree)
{
    const QRect work(0, 0, 1000, 800);
    const struct
    {
        QRect dialog;
        QRect word;
        QPoint expected;
    } cases[] = {
        {QRect(100, 100, 300, 200), QRect(600, 500, 50, 15), QPoint(100, 100)},  // no overlap: stays
        {QRect(100, 300, 300, 200), QRect(150, 450, 50, 15), QPoint(100, 211)},  // above, 20 over the widened word
        {QRect(100, 100, 300, 200), QRect(150, 110, 50, 15), QPoint(100, 189)},  // below, 30 under it
        {QRect(100, 0, 300, 800), QRect(300, 400, 50, 15), QPoint(399, 0)},      // right, 20 beside it
    };
    // The y of the word differs in every case and so names the failing one.
    for (const auto& c : cases)
        EXPECT_EQ(CSplCkDlg::PlaceOutOfWay(c.dialog, c.word, work).topLeft(), c.expected) << c.word.y();
}

}  // namespace
