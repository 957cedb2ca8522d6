// The dialogs of joining by hand: the part order and its buttons, the
// missing-part lists, the forced combine, the pending parts of a file and
// the group a partial file is saved in.
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "core/Registry.h"
#include "core/tests/TempFolderFixture.h"
#include "interest/igclass.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/decoding/CCbnMiss.h"
#include "ui/decoding/CForceCombine.h"
#include "ui/decoding/CMPinfo.h"
#include "ui/decoding/CManSort.h"
#include "ui/decoding/Cfileprvw.h"

namespace {

// Message makes descriptors in m_list and notes them in m_mds, so TearDown can release all of them
// while the list, a member too, still exists. Tests never release them on their own.
class CombineDialogs : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        EnsureUiApplication();
        UseDataFolder();
        BeginBoxScript();
    }
    void TearDown() override
    {
        EndBoxScript();
        for (Md* md : m_mds)
            MdRelease(md);
        // The groups added by the preview test are kept in a global table and would otherwise be
        // offered in later tests.
        igDeleteAll();
        TempFolderFixture::TearDown();
    }

    // A descriptor whose subject is subject; flags are its record flags.
    Md* Message(const std::string& subject, uint32_t flags = 0)
    {
        Md* md = MdGet(&m_list);
        // The row text holds tab-separated columns, and the subject is the part before the first
        // tab, so a subject passed in must not contain one. The temporary string ends with this
        // statement, hence the copy into the list's own storage.
        md->rowText = m_list.CopyText((subject + "\t100\t10\tA <a@x>\t").c_str());
        md->flags = flags;
        m_mds.push_back(md);
        return md;
    }

    // The texts as the list box shows them, which the tests compare apart from Entries() so that
    // both are seen to move together.
    std::vector<std::string> Shown(const CManSort& dialog)
    {
        std::vector<std::string> texts;
        for (int i = 0; i < dialog.List()->count(); ++i)
            texts.push_back(dialog.List()->item(i)->text().toStdString());
        return texts;
    }

    MdList m_list;
    std::vector<Md*> m_mds;
};

// Compares plain strings, so it needs no fixture, window or data folder.
TEST(ManSortOrder, SubjectsCompareByPartTrailingNumberAndName)
{
    struct Case
    {
        const char* a;
        const char* b;
        // The expected sign for a against b; with the two swapped the opposite sign is expected.
        int sign;
    };
    // Each case is decided by one rule, with the later rules often pointing the other way.
    // "b.avi.001" (2/3) comes after "a.avi.009" (1/3) because 2 > 1, although both its name and
    // its trailing number would put it first.
    const std::vector<Case> cases = {
        // Equal part numbers: the trailing numbers compare as numbers.
        {"\"file.part2\" yEnc (1/1)", "\"file.part10\" yEnc (1/1)", -1},
        {"\"x.avi.010\" (1/1)", "\"x.avi.009\" (1/1)", 1},
        // The part number in the subject comes first.
        {"\"b.avi.001\" (2/3)", "\"a.avi.009\" (1/3)", 1},
        // A name without a final digit before one with it (both numbers 0).
        {"\"x.avi\" (1/1)", "\"x.avi.000\" (1/1)", -1},
        // Then the names, ignoring case, then the subjects.
        {"\"Alpha.bin\" (1/1)", "\"beta.bin\" (1/1)", -1},
        {"re: \"a.bin\" (1/1)", "RE: \"A.bin\" (1/1) more", -1},
        {"\"a.bin\" (1/1)", "\"a.bin\" (1/1)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        const int got = CompareManSortSubjects(c.a, c.b);
        // Only the sign of the result matters, not its size: this expression turns -8 into -1 and
        // 5 into 1, and leaves 0 alone.
        EXPECT_EQ((got > 0) - (got < 0), c.sign);
        // Sorting needs a comparison that reverses when its arguments do, and equal subjects must
        // give 0 both ways.
        const int back = CompareManSortSubjects(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
}

TEST_F(CombineDialogs, ManSortOrdersMovesRemovesAndRemembersTheDeleteChoice)
{
    // Passed in as 10, 2, 1, so the order checked below can only come from the dialog's own
    // sorting. Sorting as text would put part10 ahead of part2.
    std::vector<ManSortEntry> entries = {
        {Message("\"file.part10\" yEnc (1/1)"), 10},
        {Message("\"file.part2\" yEnc (1/1)"), 2},
        {Message("\"file.part1\" yEnc (1/1)"), 1},
    };
    // The choice lasts for the program's run: one an earlier dialog of this
    // process left is taken back first, as a user would uncheck it.
    {
        CManSort earlier(entries);
        earlier.DeleteBox()->setChecked(false);
        // accept is what stores the choice; unchecking the box alone would not reach the next
        // dialog.
        earlier.accept();
    }
    CManSort dialog(entries);
    EXPECT_EQ(dialog.windowTitle(), "Arrange parts in order to be combined");
    EXPECT_EQ(Shown(dialog), (std::vector<std::string>{"\"file.part1\" yEnc (1/1)", "\"file.part2\" yEnc (1/1)",
                                                       "\"file.part10\" yEnc (1/1)"}));
    EXPECT_EQ(dialog.List()->currentRow(), 0);
    EXPECT_FALSE(dialog.UpButton()->isEnabled());
    EXPECT_TRUE(dialog.DownButton()->isEnabled());
    EXPECT_TRUE(dialog.RemoveButton()->isEnabled());

    // The selection follows the moved entry. The tags go from 1, 2, 10 to 2, 1, 10, and row 1 is
    // now current.
    dialog.DownButton()->click();
    EXPECT_EQ(dialog.List()->currentRow(), 1);
    EXPECT_EQ(dialog.Entries()[1].tag, 1);
    EXPECT_EQ(dialog.Entries()[0].tag, 2);
    EXPECT_EQ(dialog.List()->item(1)->text(), "\"file.part1\" yEnc (1/1)");
    // Now 2, 10, 1 with the last row current, so Down has nowhere to go. The Up click further down
    // restores 2, 1, 10.
    dialog.DownButton()->click();
    EXPECT_EQ(dialog.List()->currentRow(), 2);
    EXPECT_FALSE(dialog.DownButton()->isEnabled());
    EXPECT_TRUE(dialog.UpButton()->isEnabled());
    dialog.UpButton()->click();
    EXPECT_EQ(dialog.List()->currentRow(), 1);
    EXPECT_EQ(dialog.Entries()[1].tag, 1);

    // Removing the last entry selects the new last one.
    dialog.List()->setCurrentRow(2);
    // Takes out tag 10 in row 2. What remains is 2, 1, the order the tags are expected in after
    // OK.
    dialog.RemoveButton()->click();
    EXPECT_EQ(dialog.Count(), 2);
    EXPECT_EQ(dialog.List()->count(), 2);
    EXPECT_EQ(dialog.List()->currentRow(), 1);
    EXPECT_FALSE(dialog.DownButton()->isEnabled());

    EXPECT_FALSE(dialog.DeleteBox()->isChecked());
    // Works the buttons while the dialog runs modally and hands back the code that OK left in it.
    QueueBoxAnswer([&](QDialog*, const ShownBox&) {
        dialog.DeleteBox()->click();
        dialog.OkButton()->click();
        return dialog.result();
    });
    EXPECT_EQ(RunModalDialog(&dialog, 2), 1);
    EXPECT_TRUE(dialog.DeleteOriginals());
    std::vector<intptr_t> tags;
    for (const ManSortEntry& entry : dialog.Entries())
        tags.push_back(entry.tag);
    // The caller reads the final order from the tags: the removed 10 is gone and the move of 1
    // behind 2 has lasted.
    EXPECT_EQ(tags, (std::vector<intptr_t>{2, 1}));

    // The next dialog opens with the choice of the last OK; a cancel keeps it.
    CManSort next({{Message("\"only.bin\" (1/1)"), 7}});
    EXPECT_TRUE(next.DeleteBox()->isChecked());
    next.DeleteBox()->click();
    // Ends the dialog with code 2, as a cancel. The box was unchecked just before, and that change
    // must not reach the third dialog.
    QueueBoxAnswer(2);
    EXPECT_EQ(RunModalDialog(&next, 2), 2);
    CManSort third({{Message("\"only.bin\" (1/1)"), 7}});
    EXPECT_TRUE(third.DeleteBox()->isChecked());
    // Removing the only entry leaves no selection and no button.
    third.RemoveButton()->click();
    EXPECT_EQ(third.Count(), 0);
    EXPECT_EQ(third.List()->currentRow(), -1);
    EXPECT_FALSE(third.UpButton()->isEnabled());
    EXPECT_FALSE(third.DownButton()->isEnabled());
    EXPECT_FALSE(third.RemoveButton()->isEnabled());
    // Leaves the remembered choice unchecked again, since it outlives this test.
    third.DeleteBox()->setChecked(false);
    third.OkButton()->click();
    EXPECT_EQ(third.result(), 1);
    TakeShownBoxes();
}

// Mode 0 names the empty slots by number, and mode 1 names the entries whose flags mark them as
// header only. The last argument is the highest index, not a count, so an array of seven is passed
// with 6.
TEST_F(CombineDialogs, CbnMissListsPiecesOrHeaderOnlyPartsAndCutsLongLists)
{
    const char* intro = "The following file parts are missing: ";
    const Md* present = Message("\"x.avi.001\" (1/1)");
    const Md* header = Message("\"x.avi.004\" yEnc (1/1)", 0x2);
    const Md* header2 = Message("\"x.avi.006\" yEnc (1/1)", 0x2);
    const Md* pieces[7] = {nullptr, present, nullptr, present, header, nullptr, header2};
    // Indices 2 and 5 are empty. Index 0 is empty as well but is not listed, because the numbering
    // of pieces starts at 1.
    EXPECT_EQ(CbnMissText(0, intro, pieces, 6), std::string(intro) + ".002,  .005");
    // The present entries at 1 and 3 are passed over; only 4 and 6 carry the flag, and they are
    // shown by file name.
    EXPECT_EQ(CbnMissText(1, "Not downloaded: ", pieces, 6), "Not downloaded: x.avi.004,  x.avi.006");
    // Other modes start at the first index holding an entry.
    const Md* early[3] = {header, nullptr, present};
    EXPECT_EQ(CbnMissText(2, "", early, 2), "x.avi.004");

    // 301 slots with only index 1 filled leave 299 missing numbers. At four characters each and
    // three for each separator that is about 2090 characters, far more than the limit of 600.
    std::vector<const Md*> none(301, nullptr);
    none[1] = present;
    const std::string cut = CbnMissText(0, intro, none.data(), 300);
    EXPECT_LT(cut.size(), 600u);
    // A cut list ends in these six characters, so a reader can tell it from a complete one.
    EXPECT_EQ(cut.substr(cut.size() - 6), ",  ...");
    // Long names reach the end of the buffer before its room.
    std::vector<const Md*> parts(40, nullptr);
    // Each of the first names has 95 characters. The intro of 38, six names and five separators
    // would make 623, so the sixth name no longer fits below 600.
    for (int i = 0; i < 40; ++i)
        parts[static_cast<size_t>(i)] = Message("\"" + std::string(90, 'n') + std::to_string(i) + ".bin\" (1/1)", 0x2);
    const std::string names = CbnMissText(1, intro, parts.data(), 39);
    EXPECT_LT(names.size(), 600u);
    EXPECT_EQ(names.substr(names.size() - 6), ",  ...");
    EXPECT_NE(cut.find(".002,  .003"), std::string::npos);

    CCbnMiss dialog(0, intro, pieces, 6);
    EXPECT_EQ(dialog.windowTitle(), "Problem combining file parts");
    // The dialog must show the same text as the function gives for the same arguments.
    EXPECT_EQ(dialog.ListBox()->toPlainText().toStdString(), std::string(intro) + ".002,  .005");
    struct Case
    {
        bool combine;
        int result;
    };
    // One dialog object runs twice, so the result of the second run must replace that of the
    // first.
    for (const Case& c : {Case{true, 1}, Case{false, 2}}) {
        QueueBoxAnswer([&](QDialog*, const ShownBox&) {
            (c.combine ? dialog.CombineButton() : dialog.CancelButton())->click();
            return dialog.result();
        });
        EXPECT_EQ(RunModalDialog(&dialog, 2), c.result);
    }
    TakeShownBoxes();
}

TEST_F(CombineDialogs, ForceCombineShowsTheCallersTextsAsPlainText)
{
    CForceCombine dialog("<b>Holiday</b> \"trip.avi\" (1/40)",
                         "This is a multipart message with 40 parts, but 3 parts have not been downloaded.");
    EXPECT_EQ(dialog.windowTitle(), "Force combine of incomplete message");
    EXPECT_EQ(dialog.SubjectText()->text(), "<b>Holiday</b> \"trip.avi\" (1/40)");
    // The text check above passes in either format, as a label returns the string it was given.
    // The format is what keeps the tags visible as typed, because QLabel by default guesses
    // whether a text is rich.
    EXPECT_EQ(dialog.SubjectText()->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog.CountText()->text(),
              "This is a multipart message with 40 parts, but 3 parts have not been downloaded.");
    QueueBoxAnswer([&](QDialog*, const ShownBox&) {
        dialog.OkButton()->click();
        return dialog.result();
    });
    EXPECT_EQ(RunModalDialog(&dialog, 2), 1);
    // Clicked after the modal run has ended; the button still sets its own result, 2 for cancel.
    dialog.CancelButton()->click();
    EXPECT_EQ(dialog.result(), 2);
}

TEST_F(CombineDialogs, MPinfoListsStoredAndMissingParts)
{
    // Entry i belongs to part i + 1. A positive number is that of the stored file, while both 0
    // and -1 count as missing.
    const int files[4] = {17, 0, 19, -1};
    CMPinfo dialog(4, files, "File x.avi was posted in 4 total parts.  Vantle has retrieved 2 of these.");
    EXPECT_EQ(dialog.TextBox()->toPlainText(),
              "File x.avi was posted in 4 total parts.  Vantle has retrieved 2 of these.");
    ASSERT_EQ(dialog.PartList()->topLevelItemCount(), 4);
    const char* expected[4][2] = {
        {"1", "Stored as 17.tmp"}, {"2", "--- missing ---"}, {"3", "Stored as 19.tmp"}, {"4", "--- missing ---"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dialog.PartList()->topLevelItem(i)->text(0), expected[i][0]);
        EXPECT_EQ(dialog.PartList()->topLevelItem(i)->text(1), expected[i][1]);
    }
    EXPECT_EQ(dialog.PartList()->headerItem()->text(0), "Part");
    EXPECT_EQ(dialog.PartList()->headerItem()->text(1), "Status");
}

TEST_F(CombineDialogs, FilePreviewChoosesAnInterestOrFileFolderGroup)
{
    // The group moves into the global table, which owns it from then on. The returned pointer
    // serves only for comparison and is valid until igDeleteAll in TearDown.
    const auto add = [](const char* name, int kind) {
        auto group = std::make_unique<igclass>(0);
        group->InitNamed(name);
        group->kind = kind;
        return igInsert(std::move(group));
    };
    // Must not be offered: the list below is expected to hold two rows, the interest group and the
    // file folder.
    add("alt.subscribed", kIgSubscribed);
    igclass* pictures = add("Pictures", kIgInterest);
    igclass* folder = add("Saved files", kIgFileFolder);

    struct Case
    {
        const char* stored;  // MPsaveGroup before, or null
        int select;          // row to select before OK, -1 none, -2 leave
        bool cancel;
        igclass* chosen;
        const char* storedAfter;
    };
    // OK stores the chosen name and a cancel leaves the stored one alone. In the fourth case
    // "Pictures" is selected and then cancelled, so "Saved files" remains and no group is
    // returned.
    const std::vector<Case> cases = {
        {nullptr, -2, false, nullptr, ""},
        {nullptr, 1, false, folder, "Saved files"},
        {"Saved files", -2, false, folder, "Saved files"},
        {"Saved files", 0, true, nullptr, "Saved files"},
        {"Pictures", -2, false, pictures, "Pictures"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "none");
        // Set before the dialog is built, because the constructor preselects the group with the
        // stored name.
        if (c.stored)
            WriteRegString("MPsaveGroup", c.stored);
        else
            DeleteRegValue("MPsaveGroup");
        Cfileprvw dialog("x.avi");
        EXPECT_EQ(dialog.windowTitle(), "Save x.avi");
        ASSERT_EQ(dialog.List()->count(), 2);
        EXPECT_EQ(dialog.List()->item(0)->text(), "Pictures");
        if (!c.stored)
            EXPECT_TRUE(dialog.List()->selectedItems().isEmpty());
        // Any negative select leaves the selection the dialog opened with.
        if (c.select >= 0)
            dialog.List()->setCurrentRow(c.select);
        QueueBoxAnswer([&](QDialog*, const ShownBox&) {
            if (c.cancel)
                dialog.reject();
            else
                dialog.accept();
            return dialog.result();
        });
        RunModalDialog(&dialog, 2);
        EXPECT_EQ(dialog.Group(), c.chosen);
        // Starts out empty, so a value that does not exist compares as "".
        char stored[400] = "";
        GetRegString("MPsaveGroup", stored, sizeof stored);
        EXPECT_STREQ(stored, c.storedAfter);
    }
    // Without a file name the title falls back to a general one.
    Cfileprvw untitled(nullptr);
    EXPECT_EQ(untitled.windowTitle(), "Save Partial Multipart File");
    TakeShownBoxes();
}

}  // namespace
