// The signature dialogs over real files: CSigEdit's name, text and warning
// rules and its file insertion; CSigList's add, edit (re-sorted) and delete.
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTreeWidget>
#include <filesystem>
#include <memory>
#include <string>

#include "compose/Signature.h"
#include "core/Registry.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/CSigEdit.h"
#include "ui/compose/CSigList.h"
#include "ui/compose/tests/ComposeWindowFixture.h"

namespace {

// Starts each test with the signature "work" in the list and line wrapping off. Dialogs get the
// entry to edit through the global EditedSignature, so a test sets that before it builds a
// CSigEdit.
class SignatureWindows : public ComposeWindowFixture
{
protected:
    void SetUp() override
    {
        ComposeWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        LoadSignatures();
        AddEntry("work", "Ann\r\n", 3);
        cfg.wrapSentLines = 0;
        cfg.wrapColumn = 76;
    }
    void TearDown() override
    {
        // Cleared before the list is freed, so that the global does not go on pointing at a
        // deleted entry.
        EditedSignature = nullptr;
        FreeSignatures();
        // The cases switch wrapping on, and cfg lives on after the test.
        cfg.wrapSentLines = 0;
        ComposeWindowFixture::TearDown();
    }
    static Signature* AddEntry(const char* name, const char* text, int flags)
    {
        auto entry = std::make_unique<Signature>();
        CopyString(entry->name, name, sizeof entry->name);
        entry->text = std::string(text);
        entry->flags = flags;
        // The list takes ownership on Insert, so the plain pointer is fetched before the move. It
        // is good only while the entry stays in the list.
        Signature* added = entry.get();
        Signature::Insert(std::move(entry));
        return added;
    }
    static QStringList Captions()
    {
        QStringList captions;
        for (const ShownBox& box : TakeShownBoxes())
            captions << box.caption;
        return captions;
    }
};

TEST_F(SignatureWindows, FinishedStoresOrRefuses)
{
    struct Case
    {
        const char* editing;  // name of the edited entry ("" a new one)
        QString name;
        QString text;
        bool wrapOn;
        // When false the text box is left alone, and the entry must keep its stored text.
        bool modify;
        MessageBoxResult warningAnswer;
        bool accepted;
        // Empty means that the entry's contents are not checked, as with the refused names.
        const char* storedName;
        const char* storedText;
        QStringList boxes;
    };
    // "Work" clashes with "work", so names are compared without regard to case; "(NONE)" is
    // refused although no entry has that name; "WORK" passes, because an entry does not clash with
    // itself. The long name is cut to fit, trailing blank lines go, and line ends become \r\n.
    // "Long" and "Off" have the same five lines, but only wrapping brings the warning. Cancelling
    // it keeps the dialog from being accepted, yet name and text are already in the entry.
    // "Wrapped" is one typed line, measured by the rows it makes at column 20 and stored
    // unwrapped.
    const Case cases[] = {
        {"",
         QStringLiteral("Work"),
         QStringLiteral("x"),
         false,
         true,
         MessageBoxResult::Ok,
         false,
         "",
         "",
         {QStringLiteral("Name conflict")}},
        {"",
         QStringLiteral("(NONE)"),
         QStringLiteral("x"),
         false,
         true,
         MessageBoxResult::Ok,
         false,
         "",
         "",
         {QStringLiteral("Name conflict")}},
        {"work",
         QStringLiteral("WORK"),
         QStringLiteral("Ann"),
         false,
         false,
         MessageBoxResult::Ok,
         true,
         "WORK",
         "Ann\r\n",
         {}},
        {"",
         QString(30, QLatin1Char('n')),
         QStringLiteral("two\nlines\n\n  "),
         false,
         true,
         MessageBoxResult::Ok,
         true,
         "nnnnnnnnnnnnnnnnnnnnnnnn",
         "two\r\nlines\r\n",
         {}},
        {"",
         QStringLiteral("Long"),
         QStringLiteral("1\n2\n3\n4\n5"),
         true,
         true,
         MessageBoxResult::Cancel,
         false,
         "Long",
         "1\r\n2\r\n3\r\n4\r\n5\r\n",
         {QStringLiteral("Signature length warning")}},
        {"",
         QStringLiteral("Wrapped"),
         QStringLiteral("word word word word word word word word word word word word word word word word word word"),
         true,
         true,
         MessageBoxResult::Ok,
         true,
         "Wrapped",
         "word word word word word word word word word word word word word word word word word word\r\n",
         {QStringLiteral("Signature length warning")}},
        {"",
         QStringLiteral("Off"),
         QStringLiteral("1\n2\n3\n4\n5"),
         false,
         true,
         MessageBoxResult::Ok,
         true,
         "Off",
         "1\r\n2\r\n3\r\n4\r\n5\r\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        cfg.wrapSentLines = c.wrapOn ? 1 : 0;
        cfg.wrapColumn = 20;
        // Plays the new entry: it is not in the list, and being declared before the dialog it
        // outlives it.
        Signature fresh;
        // Gives text a value, since *entry->text is read further down.
        fresh.text = std::string();
        Signature* entry = c.editing[0] != '\0' ? FindSignature(c.editing) : &fresh;
        ASSERT_NE(entry, nullptr);
        // The dialog's constructor takes no entry, so this has to be set before the dialog is
        // built.
        EditedSignature = entry;
        ScopedBoxScript script;
        // Queued even where no box is due. The captions are compared afterwards, so a box that
        // should not have come still fails the case.
        QueueBoxAnswer(c.warningAnswer);
        CSigEdit dialog;
        // An existing entry starts in the text, a new one elsewhere. focusWidget() reports the
        // child that would get the focus, so this works without showing the dialog.
        EXPECT_EQ(dialog.focusWidget() == dialog.TextBox(), c.editing[0] != '\0');
        dialog.NameBox()->setText(c.name);
        if (c.modify)
            dialog.TextBox()->setPlainText(c.text);
        // "work" was made with flags 3. With the blank line off and the separator box untouched,
        // kSeparatorFlag alone must remain.
        dialog.BlankLineBox()->setChecked(false);
        dialog.accept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(Captions(), c.boxes);
        if (c.storedName[0] != '\0') {
            EXPECT_STREQ(entry->name, c.storedName);
            EXPECT_EQ(*entry->text, c.storedText);
            EXPECT_EQ(entry->flags, Signature::kSeparatorFlag);
        }
        // The "WORK" case renames the entry inside the list. The old name is put back so that
        // later cases meet the same list.
        if (entry != &fresh)
            CopyString(entry->name, "work", sizeof entry->name);
    }
}

TEST_F(SignatureWindows, FileGoesInAtTheCaretAndAnUnreadableOneIsReported)
{
    const std::string file = Path("sig.txt");
    WriteText(file, "FILE");
    const std::string missing = Path("missing.txt");
    Signature* entry = FindSignature("work");
    *entry->text = "left right\r\n";
    EditedSignature = entry;
    CSigEdit dialog;
    QTextCursor caret = dialog.TextBox()->textCursor();
    // Position 5 lies just after "left ", so the file's text has to land between the two words:
    // "left FILEright".
    caret.setPosition(5);
    dialog.TextBox()->setTextCursor(caret);
    ScopedBoxScript script;
    auto choose = [](const std::string& path) {
        // The path is captured by value, because the answer runs at the click, long after choose()
        // has returned.
        QueueBoxAnswer([path](QDialog* shown, const ShownBox&) {
            auto* files = qobject_cast<QFileDialog*>(shown);
            EXPECT_NE(files, nullptr);
            // The cast gives both returns the type int; a lambda with a deduced return type needs
            // them to match.
            if (files == nullptr)
                return static_cast<int>(QDialog::Rejected);
            EXPECT_EQ(files->windowTitle(), QStringLiteral("Select file to insert"));
            files->selectFile(QString::fromStdString(path));
            return static_cast<int>(QDialog::Accepted);
        });
    };
    // One click uses all three answers: the chooser picks the missing file, the message is
    // confirmed, and the chooser comes up again for the good file. The message is therefore the
    // second box, shown[1].
    choose(missing);
    QueueBoxAnswer(MessageBoxResult::Ok);
    choose(file);
    dialog.FileButton()->click();
    const QList<ShownBox> shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[1].text, QStringLiteral("Unable to open file"));
    EXPECT_EQ(dialog.TextBox()->toPlainText(), QStringLiteral("left FILEright\n"));
    // Inserting a file has to count as an edit, just as typing does.
    EXPECT_TRUE(dialog.TextBox()->document()->isModified());
    char stored[400] = {};
    GetRegString("LastSigfile", stored, sizeof stored);
    // The file that was read is remembered, not the missing one chosen before it.
    EXPECT_EQ(std::string(stored), file);
    dialog.accept();
    // The text box works with \n; the entry gets \r\n back when the dialog is accepted.
    EXPECT_EQ(*entry->text, "left FILEright\r\n");
}

TEST_F(SignatureWindows, ListAddsEditsAndDeletes)
{
    // Added before the window is built, so that it opens with two rows.
    AddEntry("b-sig", "B\r\n", 3);
    ScopedBoxScript script;
    CSigList list;
    ASSERT_EQ(list.List()->topLevelItemCount(), 2);
    EXPECT_EQ(list.List()->headerItem()->text(0), QStringLiteral("Signatures"));
    // No row is current yet, so there is nothing to edit or delete.
    EXPECT_FALSE(list.EditButton()->isEnabled());
    EXPECT_FALSE(list.DeleteButton()->isEnabled());

    // Add: the editor names it; the row lands at its sorted place.
    QueueBoxAnswer([](QDialog* shown, const ShownBox&) {
        auto* editor = qobject_cast<CSigEdit*>(shown);
        EXPECT_NE(editor, nullptr);
        editor->NameBox()->setText(QStringLiteral("a-sig"));
        editor->TextBox()->setPlainText(QStringLiteral("A"));
        editor->accept();
        return editor->result();
    });
    list.AddButton()->click();
    ASSERT_EQ(list.List()->topLevelItemCount(), 3);
    EXPECT_EQ(list.List()->topLevelItem(0)->text(0), QStringLiteral("a-sig"));
    // The test has not selected a row, so adding one must be enough to enable Edit.
    EXPECT_TRUE(list.EditButton()->isEnabled());

    // An add ending without a name adds nothing.
    QueueBoxAnswer(static_cast<int>(QDialog::Accepted));
    list.AddButton()->click();
    EXPECT_EQ(list.List()->topLevelItemCount(), 3);

    // Edit: a new name moves the row.
    list.List()->setCurrentItem(list.List()->topLevelItem(0));
    QueueBoxAnswer([](QDialog* shown, const ShownBox&) {
        auto* editor = qobject_cast<CSigEdit*>(shown);
        editor->NameBox()->setText(QStringLiteral("z-sig"));
        // Only the name changes. From a-sig, b-sig, work the edited row moves from first to last,
        // since z-sig sorts after work.
        editor->accept();
        return editor->result();
    });
    list.EditButton()->click();
    QStringList rows;
    for (int i = 0; i < list.List()->topLevelItemCount(); ++i)
        rows << list.List()->topLevelItem(i)->text(0);
    EXPECT_EQ(rows, (QStringList{QStringLiteral("b-sig"), QStringLiteral("work"), QStringLiteral("z-sig")}));
    EXPECT_NE(FindSignature("z-sig"), nullptr);

    // Delete: Cancel keeps it, OK removes row and entry.
    list.List()->setCurrentItem(list.List()->topLevelItem(0));
    // Both answers are queued up front and used in order, one for each click on Delete.
    QueueBoxAnswer(MessageBoxResult::Cancel);
    QueueBoxAnswer(MessageBoxResult::Ok);
    list.DeleteButton()->click();
    EXPECT_NE(FindSignature("b-sig"), nullptr);
    // No row is selected again, so this relies on b-sig still being current after the cancelled
    // attempt.
    list.DeleteButton()->click();
    EXPECT_EQ(FindSignature("b-sig"), nullptr);
    EXPECT_EQ(list.List()->topLevelItemCount(), 2);
    const QList<ShownBox> shown = TakeShownBoxes();
    ASSERT_FALSE(shown.isEmpty());
    // The editors opened earlier can be among the boxes too, so only the last one is checked. It
    // must name the entry.
    EXPECT_EQ(shown.back().text, QStringLiteral("Delete 'b-sig', are you sure?"));
    EXPECT_EQ(shown.back().caption, QStringLiteral("Confirm deletion"));
}

}  // namespace
