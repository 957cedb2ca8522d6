// "File Type Filters" and "File Type Filter" on the real filter list and
// "bft.dat": rows in list order with the built-in star, the order rule on
// create, copy and rename, the refusals for the filter of type 1, the
// confirmations, "Defaults", the squeezed list and what closing returns and
// writes.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/ProgramFlags.h"
#include "core/cfgclass.h"
#include "core/tests/TempFolderFixture.h"
#include "interest/BftFilter.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/interest/CBftEdit.h"
#include "ui/interest/CBftList.h"

namespace {

// The order matters as well as the texts: the tests use the positions, such as 2 for GIF, 12 for
// ZIP and 13 for the first filter of the user's own.
const char* const kBuiltInRows[] = {
    "* All types of file attachments",
    "* JPG picture files",
    "* GIF picture files",
    "* All types of picture files",
    "* MP3 sound files",
    "* MIDI sound files",
    "* All types sound files",
    "* Multimedia and video files",
    "* Picture and multimedia files",
    "* NZB files",
    "* E-books (epub)",
    "* Executable (exe,com) files",
    "* ZIP compressed files",
};

// Starts each test with the built-in filters and one of the user's own, "Banana", both in memory
// and in "bft.dat". The filter list is shared by the whole process, so it is rebuilt here and
// freed in TearDown.
class CBftListTest : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        if (HasFatalFailure())
            return;
        EnsureUiApplication();
        std::filesystem::create_directories(Path("data"));
        // Points the data folder into the temporary one before anything is loaded or saved, so
        // "bft.dat" is written there.
        UseDataFolder("data");
        g_StartupFailed.store(false);
        cfg.filterFilesConverted = 1;
        // Drops what an earlier test may have left before the defaults are put in.
        FreeBftList();
        ResetBftDefaults();
        auto* banana = new BftFilter;
        banana->name = "Banana";
        banana->extensions = "BAN";
        InsertBftFilter(banana);
        ASSERT_TRUE(SaveBftFile());
        // Begun last, when the application exists and the list is ready.
        m_script.emplace();
    }
    void TearDown() override
    {
        // The script ends before the list is freed and the folder goes, the reverse of SetUp.
        m_script.reset();
        FreeBftList();
        TempFolderFixture::TearDown();
    }

    static std::vector<std::string> Rows(const CBftList& dialog)
    {
        std::vector<std::string> rows;
        for (int i = 0; i < dialog.List()->topLevelItemCount(); ++i)
            rows.push_back(dialog.List()->topLevelItem(i)->text(0).toStdString());
        return rows;
    }
    // The rows a fresh start shows: the built-in ones, then the user's.
    static std::vector<std::string> Expected(const std::vector<std::string>& own)
    {
        // With "Banana" alone this gives 14 rows, the user's at position 13.
        std::vector<std::string> rows(std::begin(kBuiltInRows), std::end(kBuiltInRows));
        rows.insert(rows.end(), own.begin(), own.end());
        return rows;
    }
    // The names in the list as "bft.dat" gives them back.
    std::vector<std::string> Reloaded()
    {
        // The list in memory is dropped first, so the names can only come from the file. Pointers
        // to filters taken before this call are dead afterwards.
        FreeBftList();
        LoadBftFile();
        std::vector<std::string> names;
        for (const BftFilter* f = GetBftList(); f != nullptr; f = f->next)
            names.push_back((f->type != 0 ? "* " : "") + f->name);
        return names;
    }
    static void Select(CBftList& dialog, const std::string& row)
    {
        // The whole text has to match, with the star of a built-in row.
        for (int i = 0; i < dialog.List()->topLevelItemCount(); ++i)
            if (dialog.List()->topLevelItem(i)->text(0).toStdString() == row) {
                dialog.List()->setCurrentItem(dialog.List()->topLevelItem(i));
                return;
            }
        // Not fatal: the test is marked as failed but goes on without the selection.
        ADD_FAILURE() << "no row " << row;
    }
    // The edit dialog's next run: checks what it shows, types name and list
    // (null leaves a field alone) and closes with OK or Cancel.
    static void Answer(const char* name, const char* list, bool ok, std::string* shownList = nullptr)
    {
        // Copies the pointers, not what they point at: the texts and shownList must live until the
        // edit dialog has run.
        QueueBoxAnswer([=](QDialog* dialog, const ShownBox&) {
            auto* edit = qobject_cast<CBftEdit*>(dialog);
            EXPECT_NE(edit, nullptr);
            if (edit == nullptr)
                return 0;
            // Taken before anything is typed, so it is the list the dialog opened with.
            if (shownList != nullptr)
                *shownList = edit->ListEdit()->toPlainText().toStdString();
            if (name != nullptr)
                edit->NameEdit()->setText(QString::fromUtf8(name));
            if (list != nullptr)
                edit->ListEdit()->setPlainText(QString::fromUtf8(list));
            if (ok)
                edit->accept();
            else
                edit->reject();
            return edit->result();
        });
    }
    // Turns each shown box into "caption: text", with "dialog " in front when a dialog ran instead
    // of a message box. Taking the boxes also empties the record, so a second call gives only what
    // came since.
    static std::vector<std::string> Boxes()
    {
        std::vector<std::string> shown;
        for (const ShownBox& box : TakeShownBoxes())
            shown.push_back((box.dialog ? "dialog " : "") + box.caption.toStdString() +
                            (box.text.isEmpty() ? "" : ": " + box.text.toStdString()));
        return shown;
    }

    // Optional, so that it can begin in SetUp and end in TearDown instead of living as long as the
    // fixture object.
    std::optional<ScopedBoxScript> m_script;
};

TEST_F(CBftListTest, RowsStarTheBuiltInFiltersAndRowButtonsFollowTheSelection)
{
    // Sets the marks first; otherwise the check after opening would pass even if the dialog
    // cleared none.
    for (BftFilter* f = GetBftList(); f != nullptr; f = f->next)
        f->changed = true;
    CBftList dialog;
    EXPECT_EQ(Rows(dialog), Expected({"Banana"}));
    for (const BftFilter* f = GetBftList(); f != nullptr; f = f->next)
        EXPECT_FALSE(f->changed) << "opening clears every mark: " << f->name;
    // No row is selected on opening, and these three buttons need one.
    for (QPushButton* b : {dialog.ModifyButton(), dialog.DeleteButton(), dialog.CopyButton()})
        EXPECT_FALSE(b->isEnabled());
    Select(dialog, "Banana");
    for (QPushButton* b : {dialog.ModifyButton(), dialog.DeleteButton(), dialog.CopyButton()})
        EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(dialog.SelectedFilter()->name, "Banana");
    dialog.List()->clearSelection();
    EXPECT_FALSE(dialog.ModifyButton()->isEnabled());
}

// Create and Copy keep a filter only when OK leaves it a name; a kept one
// lands by the order rule and changes the list.
TEST_F(CBftListTest, CreateAndCopyKeepANamedFilterInOrder)
{
    // The order rule ignores letter case: "apple" goes before "Banana", although a byte comparison
    // would put the capital B first.
    struct Case
    {
        const char* what;
        bool copy;
        const char* name;
        bool ok;
        std::vector<std::string> own;  // the user's rows afterwards
        int outcome;
        const char* list;  // the new filter's list
    };
    const Case cases[] = {
        {"created", false, "apple", true, {"apple", "Banana"}, kBftListChanged, ""},
        {"created after", false, "cherry", true, {"Banana", "cherry"}, kBftListChanged, ""},
        {"no name", false, "", true, {"Banana"}, 0, nullptr},
        {"cancelled", false, "apple", false, {"Banana"}, 0, nullptr},
        {"copied", true, "Avocado", true, {"Avocado", "Banana"}, kBftListChanged, "JPG JPEG JPE JP"},
        {"copy unnamed", true, "", true, {"Banana"}, 0, nullptr},
        {"copy cancelled", true, "Avocado", false, {"Banana"}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string shownList;
        int outcome = -1;
        {
            // The dialog lives in a block of its own, because Reloaded frees the filters that its
            // rows refer to.
            CBftList dialog;
            // Queued before the click, which returns only when the edit dialog has closed.
            Answer(c.name, nullptr, c.ok, &shownList);
            if (c.copy) {
                Select(dialog, "* JPG picture files");
                dialog.CopyButton()->click();
                EXPECT_EQ(shownList, "JPG JPEG JPE JP") << "a copy starts with the list";
            } else {
                dialog.CreateButton()->click();
                // A new filter starts with an empty list, and the null passed to Answer leaves it
                // so; hence the empty lists in the table.
                EXPECT_EQ(shownList, "");
            }
            EXPECT_EQ(Rows(dialog), Expected(c.own));
            dialog.FinishedButton()->click();
            outcome = dialog.result();
            // A null list marks the cases that keep no filter, where there is nothing to look up.
            if (c.list != nullptr) {
                const BftFilter* made = FindBftFilter(c.name);
                EXPECT_EQ(made->name, c.name);
                EXPECT_EQ(made->type, 0);
                EXPECT_EQ(made->extensions, c.list);
                EXPECT_TRUE(made->changed);
            }
        }
        EXPECT_EQ(outcome, c.outcome);
        // In the cases with outcome 0 this reads the file as it was before the dialog, still with
        // "Banana" alone.
        EXPECT_EQ(Reloaded(), Expected(c.own)) << "bft.dat holds what the dialog left";
        // The next case starts from the fixture's list.
        FreeBftList();
        // Both the list and the file are put back, since Reloaded has just replaced the one with
        // the other.
        ResetBftDefaults();
        auto* banana = new BftFilter;
        banana->name = "Banana";
        banana->extensions = "BAN";
        InsertBftFilter(banana);
        ASSERT_TRUE(SaveBftFile());
    }
}

// A rename puts the filter back by the order rule: a built-in one goes to
// the end of the built-in run and keeps its star, one already there stays.
TEST_F(CBftListTest, ModifyMovesARenamedRowByTheOrderRule)
{
    // The outcome tells two changes apart: a new name gives kBftListChanged, while a new list of
    // extensions, or a cancelled edit, gives only kBftSaved.
    struct Case
    {
        const char* row;
        const char* name;  // typed, null: the name is left
        const char* list;
        bool ok;
        int position;  // the row's position afterwards
        const char* text;
        const char* extensions;
        int outcome;
    };
    // A renamed JPG filter leaves row 1, the other twelve built-in ones close up to rows 0 to 11,
    // and it lands at 12, whatever its first letter. ZIP is at 12 already. "Banana" is the user's
    // only filter, so it is at 13 under either name.
    const Case cases[] = {
        {"* JPG picture files", "Aardvark pictures", nullptr, true, 12, "* Aardvark pictures", "JPG JPEG JPE JP",
         kBftListChanged},
        {"* ZIP compressed files", "Archives", nullptr, true, 12, "* Archives",
         "ZIP TAR RAR PAR PAR2 REV NFO NZB 7Z GZ", kBftListChanged},
        {"Banana", "apple", nullptr, true, 13, "apple", "BAN", kBftListChanged},
        {"Banana", "zucchini", nullptr, true, 13, "zucchini", "BAN", kBftListChanged},
        // Letter case stays as typed; the list is squeezed.
        {"Banana", nullptr, "jpg, gif;png ", true, 13, "Banana", "jpg gif png", kBftSaved},
        {"Banana", nullptr, " \n;, ", true, 13, "Banana", "", kBftSaved},
        // Cancel changes nothing but still marks the filter for the search screens.
        {"* GIF picture files", "Renamed", "PNG", false, 2, "* GIF picture files", "GIF", kBftSaved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // Rebuilt for each case, since the preceding one renamed or changed a filter. The dialog
        // of that case is gone by now, so no row refers to the freed filters.
        FreeBftList();
        ResetBftDefaults();
        auto* banana = new BftFilter;
        banana->name = "Banana";
        banana->extensions = "BAN";
        InsertBftFilter(banana);
        CBftList dialog;
        Select(dialog, c.row);
        // Taken before the edit: a rename moves this same object, so the pointer still identifies
        // it afterwards.
        BftFilter* filter = dialog.SelectedFilter();
        Answer(c.name, c.list, c.ok);
        dialog.ModifyButton()->click();
        // Thirteen built-in rows and "Banana"; an edit moves a row but adds or drops none. Fatal,
        // because the next lines fetch a row by position.
        ASSERT_EQ(dialog.List()->topLevelItemCount(), 14);
        EXPECT_EQ(dialog.List()->topLevelItem(c.position)->text(0).toStdString(), c.text);
        EXPECT_EQ(CBftList::FilterOf(dialog.List()->topLevelItem(c.position)), filter) << "the row carries its filter";
        // The separators shrink to single blanks: "jpg, gif;png " becomes "jpg gif png", and a
        // text of separators alone becomes empty.
        EXPECT_EQ(filter->extensions, c.extensions);
        // Holds in the cancelled case too.
        EXPECT_TRUE(filter->changed);
        // Counts the steps to the filter in the linked list, which must equal the position of its
        // row.
        int at = 0;
        for (const BftFilter* f = GetBftList(); f != filter; f = f->next)
            ++at;
        EXPECT_EQ(at, c.position) << "the list and the rows agree";
        dialog.FinishedButton()->click();
        EXPECT_EQ(dialog.result(), c.outcome);
    }
}

TEST_F(CBftListTest, TheAllTypesFilterIsNeverEditedOrDeleted)
{
    // Modify and Delete share this one message, caption included, so it is expected twice.
    const std::string refusal = "Error deleting filter: You may not edit or delete the 'All file types' filter";
    CBftList dialog;
    Select(dialog, "* All types of file attachments");
    dialog.ModifyButton()->click();
    dialog.DeleteButton()->click();
    // An edit dialog would have added an entry beginning with "dialog ".
    EXPECT_EQ(Boxes(), (std::vector<std::string>{refusal, refusal})) << "no edit dialog ran";
    EXPECT_EQ(Rows(dialog), Expected({"Banana"}));
    dialog.FinishedButton()->click();
    EXPECT_EQ(dialog.result(), 0);
}

TEST_F(CBftListTest, DeleteAsksFirst)
{
    // Cancel comes first because the list is not rebuilt between the rounds: once the filter is
    // deleted there is no GIF row left to select.
    for (const MessageBoxResult answer : {MessageBoxResult::Cancel, MessageBoxResult::Ok}) {
        const bool deleted = answer == MessageBoxResult::Ok;
        SCOPED_TRACE(deleted);
        {
            CBftList dialog;
            Select(dialog, "* GIF picture files");
            QueueBoxAnswer(answer);
            dialog.DeleteButton()->click();
            EXPECT_EQ(Boxes(), std::vector<std::string>{"Confirm filter deletion: Delete 'GIF picture files', are "
                                                        "you sure?"});
            // Row 2 is the GIF filter; after its deletion the next built-in one moves up into that
            // place.
            EXPECT_EQ(dialog.List()->topLevelItem(2)->text(0).toStdString(),
                      deleted ? "* All types of picture files" : "* GIF picture files");
            EXPECT_EQ(dialog.List()->topLevelItemCount(), deleted ? 13 : 14);
            dialog.reject();  // the close box
            // Closing by the close box reports a deletion just as the Finished button would.
            EXPECT_EQ(dialog.result(), deleted ? kBftListChanged : 0);
        }
        // Type 3 is the GIF filter. Looking up a type that is gone gives the filter for all types,
        // not null, so the type of the result tells whether the deletion happened.
        EXPECT_EQ(FindBftFilterByType(3)->type, deleted ? kBftAllTypes : 3);
    }
}

// "Defaults" keeps the user's filters and puts back a deleted built-in one.
TEST_F(CBftListTest, DefaultsRestoresTheBuiltInFilters)
{
    FreeBftList();
    ResetBftDefaults();
    BftFilter* gif = FindBftFilterByType(3);
    // Unlinked before it is deleted, or the list would keep a pointer to freed memory.
    RemoveBftFilter(gif);
    delete gif;
    auto* own = new BftFilter;
    own->name = "Banana";
    InsertBftFilter(own);
    // The file holds the shortened list as well, so memory and disk agree when the dialog opens.
    ASSERT_TRUE(SaveBftFile());

    CBftList dialog;
    // Twelve built-in filters are left, and "Banana" makes 13.
    ASSERT_EQ(dialog.List()->topLevelItemCount(), 13);
    QueueBoxAnswer(MessageBoxResult::Cancel);
    dialog.DefaultsButton()->click();
    // A refused question restores nothing; the missing filter would make it 14.
    EXPECT_EQ(dialog.List()->topLevelItemCount(), 13);
    QueueBoxAnswer(MessageBoxResult::Ok);
    dialog.DefaultsButton()->click();
    // One question for each click, the cancelled one included.
    EXPECT_EQ(Boxes(),
              (std::vector<std::string>{"Confirm reset: Reset default values for standard, built-in filters?",
                                        "Confirm reset: Reset default values for standard, built-in filters?"}));
    EXPECT_EQ(Rows(dialog), Expected({"Banana"}));
    // The reset marks the whole list, the user's own filter as well as the built-in ones.
    for (const BftFilter* f = GetBftList(); f != nullptr; f = f->next)
        EXPECT_TRUE(f->changed) << f->name;
    // The reset leaves no row selected, so the row buttons are disabled again.
    EXPECT_FALSE(dialog.ModifyButton()->isEnabled());
    dialog.FinishedButton()->click();
    EXPECT_EQ(dialog.result(), kBftListChanged);
}

// Nothing changed: closing returns 0 and leaves "bft.dat" alone.
TEST_F(CBftListTest, AnUnchangedListIsNotWritten)
{
    // SetUp has written the file; with it removed, a write on closing would show by the file being
    // there again.
    std::filesystem::remove(Path("data/bft.dat"));
    {
        CBftList dialog;
        // Selecting a row is not a change.
        Select(dialog, "Banana");
        dialog.FinishedButton()->click();
        EXPECT_EQ(dialog.result(), 0);
    }
    // Checked after the dialog is destroyed, so a write from its destructor would be noticed too.
    EXPECT_FALSE(std::filesystem::exists(Path("data/bft.dat")));
}

}  // namespace
