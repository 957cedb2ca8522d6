// "Gleanor Interest Groups" on real groups in a temporary data folder:
// opening with and without groups, the stored row, checks and the
// enable/disable buttons committed on closing, copying (name conflicts, a
// folder that cannot be made), removing (held groups too), modifying, and the
// name dialogs.
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/WindowServices.h"
#include "interest/ScanPriority.h"
#include "ui/interest/CNewIgName.h"
#include "ui/interest/CRenameIg.h"
#include "ui/interest/IGDlg.h"
#include "ui/interest/tests/IgDialogFixture.h"

namespace igdlg_test {
namespace {

// The dialog with the property sheet and the creation wizard replaced by the
// test's own steps.
class TestIGDlg : public IGDlg
{
public:
    using IGDlg::IGDlg;
    // Left empty until a test assigns it, in which case opening the property sheet does nothing. A
    // test's function changes the group in place, as the sheet would, and the dialog then deals
    // with the result.
    std::function<void(igclass*)> properties;
    std::function<void()> creation;

protected:
    void OpenProperties(igclass* group) override
    {
        // Calling an empty std::function throws, so tests that don't care about the sheet depend
        // on this check.
        if (properties)
            properties(group);
    }
    void RunCreation() override
    {
        if (creation)
            creation();
    }
};

class IGDlgTest : public IgDialogFixture
{
protected:
    // Joins check state and text into one string per row, so a single comparison covers order,
    // checks and names. No rows gives an empty vector.
    static std::vector<std::string> Rows(const IGDlg& dialog)
    {
        std::vector<std::string> rows;
        for (int row = 0; row < dialog.RowCount(); ++row)
            rows.push_back(std::string(dialog.RowChecked(row) ? "[x] " : "[ ] ") + dialog.RowText(row));
        return rows;
    }
    // Which row buttons are enabled: Modify, Remove, Copy, Enable, Disable.
    static std::string Buttons(const IGDlg& dialog)
    {
        // One digit per button in the order of the ids below: "11101" means Modify, Remove and
        // Copy are enabled, Enable is not and Disable is. With no row selected the tests expect
        // "00000".
        std::string state;
        for (int id : {1012, 1011, 1969, 1105, 1106})
            state += dialog.Button(id)->isEnabled() ? '1' : '0';
        return state;
    }
    static uint32_t StoredRow()
    {
        // Starts at a number no test expects, so a read that leaves the variable untouched shows
        // up as 12345 and can't pass for row 0.
        uint32_t row = 12345;
        GetRegDword("lig", &row);
        return row;
    }
    // Answers the next CNewIgName with each name in turn (OK clicked), then Cancel.
    static void AnswerCopyNames(std::vector<QString> names)
    {
        // The names are captured by value because the lambda runs later, when the dialog opens,
        // after this function has returned.
        QueueBoxAnswer([names](QDialog* dialog, const ShownBox&) {
            auto* box = qobject_cast<CNewIgName*>(dialog);
            EXPECT_NE(box, nullptr);
            // A fatal gtest assertion can't be used in a lambda that returns a value, so a dialog
            // of the wrong type is reported above and then left with 0.
            if (box == nullptr)
                return 0;
            for (const QString& name : names) {
                box->NameEdit()->setText(name);
                box->OkButton()->click();
                // A refused name leaves the result short of Accepted, so the loop types the next
                // name into the same open dialog. The first accepted name ends it, and running out
                // of names leads to the reject below.
                if (box->result() == QDialog::Accepted)
                    return box->result();
            }
            box->reject();
            return box->result();
        });
    }
};

TEST_F(IGDlgTest, WithoutAnyGroupTheCreationRunsAndTheDialogCloses)
{
    // The sole entry is a folder, so the list isn't empty and yet the dialog must act as if there
    // were no group.
    MakeGroups({{"a folder", 5, true, "", false, kIgFileFolder}});
    // The first group is made with the tutorial (cancelled here); the list
    // itself is never shown.
    IGDlg::Open(nullptr, {});
    EXPECT_EQ(Shown(), std::vector<std::string>{"CIgIntro: "});

    // Even when the creation made a group, the dialog closes afterwards.
    TestIGDlg dialog;
    int created = 0;
    dialog.creation = [&] {
        ++created;
        MakeGroups({{"first"}});
    };
    // False tells the caller that there is no list to show. It is returned although the creation
    // step has just made a group, which is why the row count is still 0 afterwards.
    EXPECT_FALSE(dialog.InitDialog());
    EXPECT_EQ(created, 1);
    EXPECT_EQ(dialog.RowCount(), 0) << "closed: the arrays are freed";
    EXPECT_EQ(ListedAfterRestart(), std::vector<std::string>{"first"});
}

TEST_F(IGDlgTest, TheStoredRowIsSelectedWhenItExists)
{
    struct Case
    {
        // Wider than the stored 32-bit value, so that -1 can mean "absent" without colliding with
        // a row number.
        int64_t stored;  // -1: no value
        int selected;
        const char* buttons;
    };
    // Row 1 is disabled: Enable is offered for it, Disable for the others.
    const Case cases[] = {
        {-1, -1, "00000"}, {0, 0, "11101"}, {1, 1, "11110"}, {2, 2, "11101"}, {3, -1, "00000"}, {99, -1, "00000"},
    };
    // Three groups make rows 0 to 2 valid. A stored 3 is the first row past the end and 99 is far
    // beyond it; both must select nothing rather than the nearest row.
    MakeGroups({{"one"}, {"two", 5, false}, {"three"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Closing the dialog writes this value, so what the previous case left has to go before a
        // case can test its absence.
        DeleteRegValue("lig");
        if (c.stored >= 0)
            WriteRegDword("lig", static_cast<uint32_t>(c.stored));
        IGDlg dialog;
        ASSERT_TRUE(dialog.InitDialog());
        EXPECT_EQ(Rows(dialog), (std::vector<std::string>{"[x] one", "[ ] two", "[x] three"}));
        EXPECT_EQ(dialog.SelectedRow(), c.selected);
        EXPECT_EQ(Buttons(dialog), c.buttons);
        dialog.Close();
        // Closing replaces a stored row that doesn't exist: 99 selects nothing (-1) and is written
        // back as 0.
        EXPECT_EQ(StoredRow(), static_cast<uint32_t>(c.selected < 0 ? 0 : c.selected)) << "none is kept as 0";
    }
}

TEST_F(IGDlgTest, ChecksAndButtonsEnableGroupsAndClosingCommitsThem)
{
    // The newsgroup bits tested below follow the position in this list: 1 for "one", 2 for "two",
    // 3 for "three". The third group starts disabled, so its bit is clear at first.
    std::vector<igclass*> groups = MakeGroups({{"one"}, {"two"}, {"three", 5, false}});
    IGDlg dialog;
    dialog.show();
    ASSERT_TRUE(dialog.InitDialog());
    // The helpers below click on rows, so the list must first be laid out with room for all three.
    // Events have to run for that to happen.
    ASSERT_TRUE(RunEventsUntil([&] { return dialog.List()->RowsPerPage() > 3; }));

    // Unchecking a row takes effect at once and is committed on closing
    // without "Disable interest".
    SelectListRow(dialog.List(), 0);
    EXPECT_EQ(Buttons(dialog), "11101");
    ToggleCheck(dialog.List(), 0);
    EXPECT_EQ(groups[0]->enabled, 0);
    EXPECT_EQ(Buttons(dialog), "11110") << "the selected row's buttons follow its check";
    // The object in memory has already changed at this point, while the copy read back from disk
    // still has the old state.
    EXPECT_EQ(Stored(groups[0])->enabled, 1) << "nothing is written before closing";

    // The buttons act on the selected row and rebuild the scanned set.
    SelectListRow(dialog.List(), 2);
    // Checked before the click as well, so the later check proves that the Enable button itself
    // added the newsgroup, without waiting for the dialog to close.
    EXPECT_FALSE(ScannedNewsgroups.Test(3));
    dialog.Button(1105)->click();
    EXPECT_EQ(groups[2]->enabled, 1);
    EXPECT_TRUE(dialog.RowChecked(2));
    EXPECT_TRUE(ScannedNewsgroups.Test(3));
    EXPECT_EQ(Buttons(dialog), "11101");
    SelectListRow(dialog.List(), 1);
    dialog.Button(1106)->click();
    EXPECT_EQ(Rows(dialog), (std::vector<std::string>{"[ ] one", "[ ] two", "[x] three"}));
    EXPECT_FALSE(ScannedNewsgroups.Test(2));

    dialog.Button(2)->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(Stored(groups[0])->enabled, 0);
    EXPECT_EQ(Stored(groups[1])->enabled, 0);
    EXPECT_EQ(Stored(groups[2])->enabled, 1);
    // Row 1 was the last one selected, and closing stores that selection along with the groups.
    EXPECT_EQ(StoredRow(), 1u);
    EXPECT_FALSE(ScannedNewsgroups.Test(1));
}

TEST_F(IGDlgTest, CopyRefusesTakenNamesAndListsTheCopy)
{
    // The cases run in order on the same groups. The one that succeeds must come last, because its
    // copy stays in the list and would add a third row to the cases after it.
    struct Case
    {
        std::vector<QString> typed;  // OK after each; Cancel after the last refused one
        // An empty string stands for the long conflict text and is filled in before comparing. The
        // name dialog is listed after the conflict boxes because it is recorded once it has been
        // answered, and they open while it is still up.
        std::vector<std::string> boxes;
        std::vector<std::string> rows;  // afterwards
        int selected;
    };
    const QString conflict = QStringLiteral("Name conflict: This name conflicts with the name of an existing "
                                            "group.\r\n\r\nPlease choose a different name.");
    const Case cases[] = {
        // Another group's display name in another case, then its name: refused, then given up.
        {{"PICTURES", " cats "}, {"", "", "CNewIgName: "}, {"[x] Pictures", "[ ] cats"}, 1},
        // An empty name (blanks) copies nothing.
        {{"   "}, {"CNewIgName: "}, {"[x] Pictures", "[ ] cats"}, 1},
        // A free name: the copy is listed (with the source's settings, not its display name) and selected.
        {{"  Kittens  "}, {"CNewIgName: "}, {"[x] Pictures", "[ ] cats", "[ ] Kittens"}, 2},
    };
    // The two groups differ in priority, enabled state and newsgroup, so the values checked at the
    // end show which of them was copied. "pics" also has a display name, which must count as taken
    // too.
    std::vector<igclass*> groups = MakeGroups({{"pics", 5, true, "Pictures"}, {"cats", 7, false}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.front().toStdString());
        IGDlg dialog;
        ASSERT_TRUE(dialog.InitDialog());
        dialog.show();
        ASSERT_TRUE(RunEventsUntil([&] { return dialog.List()->RowsPerPage() > 3; }));
        SelectListRow(dialog.List(), 1);
        // Queued before the click, because the click runs the name dialog and doesn't return until
        // it has been answered.
        AnswerCopyNames(c.typed);
        // The counter isn't reset between cases, so the difference is compared: 1 when a copy was
        // made (three rows), 0 when it was refused or left blank.
        const int refreshes = g_treeRefreshes;
        dialog.Button(1969)->click();
        std::vector<std::string> boxes = Shown();
        std::vector<std::string> expected = c.boxes;
        for (std::string& box : expected)
            if (box.empty())
                box = conflict.toStdString();
        EXPECT_EQ(boxes, expected);
        EXPECT_EQ(Rows(dialog), c.rows);
        EXPECT_EQ(dialog.SelectedRow(), c.selected);
        EXPECT_EQ(g_treeRefreshes - refreshes, c.rows.size() > 2 ? 1 : 0);
        dialog.Close();
    }
    igclass* copy = nullptr;
    // The dialog doesn't hand out the new group, so it is looked up by its internal name.
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group))
        if (std::string(group->name) == "Kittens")
            copy = group;
    ASSERT_NE(copy, nullptr);
    // A cleared flag means that nothing is left to write. The values below are then read back from
    // disk and must match "cats": priority 7, disabled, newsgroup 2.
    EXPECT_FALSE(copy->changed.load());
    std::unique_ptr<igclass> stored = Stored(copy);
    EXPECT_EQ(stored->priority, 7);
    EXPECT_EQ(stored->enabled, 0);
    EXPECT_TRUE(stored->newsgroupSet.Test(2));
    EXPECT_EQ(ListedAfterRestart(), (std::vector<std::string>{"pics", "cats", "Kittens"}));
}

TEST_F(IGDlgTest, ACopyWhoseFolderCannotBeMadeWritesNothing)
{
    MakeGroups({{"pics"}});
    // A byte snapshot of the group list, compared after the failed copy to show that not even a
    // partial entry was written.
    const std::vector<unsigned char> list = ig_test::ReadBytes(m_data + "/ig.tio");
    // A file where the next group's folder would go.
    const int next = kGroupCounter + 2;
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // copy starts. A regular file at that path makes creating a folder of the same name fail.
    std::ofstream(ProjectFolder(next)) << "in the way";
    IGDlg dialog;
    ASSERT_TRUE(dialog.InitDialog());
    dialog.show();
    ASSERT_TRUE(RunEventsUntil([&] { return dialog.List()->RowsPerPage() > 1; }));
    SelectListRow(dialog.List(), 0);
    AnswerCopyNames({QStringLiteral("copy")});
    dialog.OnCopy();
    EXPECT_EQ(Shown(),
              (std::vector<std::string>{"CNewIgName: ", "Error: Unable to create folder " + ProjectFolder(next)}));
    EXPECT_EQ(dialog.RowCount(), 1);
    EXPECT_EQ(ig_test::ReadBytes(m_data + "/ig.tio"), list);
    EXPECT_EQ(ListedNumbers().size(), 1u);
    dialog.Close();
}

TEST_F(IGDlgTest, RemoveAsksThenSelectsTheRowInTheSamePlace)
{
    // The cases share one set of groups and build on each other. Removing row 1 of a, b, c moves c
    // up to row 1, which is selected. Removing row 1 again leaves only row 0, so the selection
    // drops to 0, and removing that one leaves -1.
    struct Case
    {
        int row;
        MessageBoxResult answer;
        std::vector<std::string> rows;
        int selected;
        const char* buttons;
    };
    const Case cases[] = {
        {1, MessageBoxResult::Cancel, {"[x] a", "[x] b", "[x] c"}, 1, "11101"},
        {1, MessageBoxResult::Ok, {"[x] a", "[x] c"}, 1, "11101"},
        {1, MessageBoxResult::Ok, {"[x] a"}, 0, "11101"},  // the last row went: the new last row
        {0, MessageBoxResult::Ok, {}, -1, "00000"},
    };
    MakeGroups({{"a"}, {"b"}, {"c"}});
    std::vector<std::string> names{"a", "b", "c"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows.size());
        IGDlg dialog;
        ASSERT_TRUE(dialog.InitDialog());
        dialog.show();
        ASSERT_TRUE(RunEventsUntil([&] { return dialog.List()->RowsPerPage() > 3; }));
        SelectListRow(dialog.List(), c.row);
        // Read before the removal, since afterwards the row may hold another group or be gone.
        const std::string name = dialog.RowText(c.row);
        SetBackgroundAllowed(true);
        // Starts as true, so the final check also fails if the question was never asked.
        bool backgroundDuringQuestion = true;
        QueueBoxAnswer([&](QDialog*, const ShownBox&) {
            // Sampled inside the answer because the flag is expected to be off only for a while:
            // it is on before the click and must be on again after it.
            backgroundDuringQuestion = IsBackgroundAllowed();
            return int(c.answer);
        });
        const int refreshes = g_treeRefreshes;
        dialog.Button(1011)->click();
        EXPECT_EQ(Shown(), std::vector<std::string>{"Confirm removal: Remove " + name + "?"});
        EXPECT_EQ(Rows(dialog), c.rows);
        EXPECT_EQ(dialog.SelectedRow(), c.selected);
        EXPECT_EQ(Buttons(dialog), c.buttons);
        EXPECT_EQ(g_treeRefreshes - refreshes, 1) << "the tree is refreshed either way";
        EXPECT_FALSE(backgroundDuringQuestion) << "no expiry or scan starts on the group while it goes";
        EXPECT_TRUE(IsBackgroundAllowed()) << "background work comes back";
        dialog.Close();
    }
    EXPECT_EQ(ListedAfterRestart(), std::vector<std::string>{});
}

TEST_F(IGDlgTest, AHeldGroupLeavesTheListAndIgTioAtOnce)
{
    std::vector<igclass*> groups = MakeGroups({{"keep"}, {"held"}});
    // Taken before the removal, so that the group's object can still be examined through groups[1]
    // once it has left the list.
    IgRef scanner = IgRef::Hold(groups[1]);
    IGDlg dialog;
    ASSERT_TRUE(dialog.InitDialog());
    dialog.show();
    ASSERT_TRUE(RunEventsUntil([&] { return dialog.List()->RowsPerPage() > 2; }));
    SelectListRow(dialog.List(), 1);
    QueueBoxAnswer(MessageBoxResult::Ok);
    dialog.OnRemove();
    EXPECT_TRUE(igIsRemoved(groups[1]));
    EXPECT_EQ(Rows(dialog), std::vector<std::string>{"[x] keep"});
    dialog.Close();
    // Released before the list is read again, so the last check covers the state after the final
    // holder has let go.
    scanner.Reset();
    EXPECT_EQ(ListedAfterRestart(), std::vector<std::string>{"keep"});
}

TEST_F(IGDlgTest, ModifyAppliesWhatTheSheetChanged)
{
    std::vector<igclass*> groups = MakeGroups({{"a"}, {"b"}});
    TestIGDlg dialog;
    ASSERT_TRUE(dialog.InitDialog());
    dialog.show();
    ASSERT_TRUE(RunEventsUntil([&] { return dialog.List()->RowsPerPage() > 2; }));
    // Sets both change flags, as an edit in the real sheet would. The dialog must react by
    // refilling the row, writing the group and clearing the flags, all before it is closed.
    dialog.properties = [](igclass* group) {
        CopyString(group->displayName, "Renamed", sizeof group->displayName);
        group->enabled = 0;
        group->nameChanged = true;
        group->changed = true;
    };
    // A double click opens the sheet.
    ClickList(dialog.List(), 1, dialog.List()->ColumnX(0) + 20, true);
    EXPECT_EQ(Rows(dialog), (std::vector<std::string>{"[x] a", "[ ] Renamed"}));
    EXPECT_EQ(dialog.SelectedRow(), 1);
    EXPECT_EQ(Buttons(dialog), "11110");
    EXPECT_EQ(g_treeRefreshes, 1);
    EXPECT_FALSE(groups[1]->nameChanged.load());
    EXPECT_FALSE(groups[1]->changed.load());
    EXPECT_STREQ(Stored(groups[1])->displayName, "Renamed");
    EXPECT_EQ(Stored(groups[1])->enabled, 0);

    // Unchanged settings: nothing refilled, written or refreshed.
    dialog.properties = [](igclass*) {};
    // Deleting the group's file turns any write into something visible: if Modify saved unchanged
    // settings, the file would be back. It is checked before closing, so that closing can't affect
    // the result.
    std::filesystem::remove(ProjectTio(groups[1]->number));
    dialog.Button(1012)->click();
    EXPECT_EQ(g_treeRefreshes, 1);
    EXPECT_FALSE(std::filesystem::exists(ProjectTio(groups[1]->number)));
    dialog.Close();

    // The stored row is selected again; Modify opens the property sheet.
    IGDlg plain;
    ASSERT_TRUE(plain.InitDialog());
    EXPECT_EQ(plain.SelectedRow(), 1);
    // Reading the recorded boxes also empties the record, so the comparison below sees just the
    // property sheet.
    Shown();
    plain.OnModify();
    EXPECT_EQ(Shown(), std::vector<std::string>{"IGProp: "});
    plain.Close();
}

TEST_F(IGDlgTest, CopyAndRemoveWaitForTheNewsgroupListAndProtectedGroupsHide)
{
    MakeGroups({{"open"}, {"secret", 5, true, "", true}});
    bool fetching = true;
    int refusals = 0;
    // Returning true tells the dialog that the newsgroup list is still being fetched. Counting
    // those answers shows that both Copy and Remove asked, and the empty box list shows that
    // neither got as far as its own dialog.
    IGDlg dialog(nullptr, [&] {
        refusals += fetching ? 1 : 0;
        return fetching;
    });
    ASSERT_TRUE(dialog.InitDialog());
    EXPECT_EQ(dialog.RowCount(), 2) << "no password set: every group";
    dialog.show();
    ASSERT_TRUE(RunEventsUntil([&] { return dialog.List()->RowsPerPage() > 2; }));
    SelectListRow(dialog.List(), 0);
    dialog.OnCopy();
    dialog.OnRemove();
    EXPECT_EQ(refusals, 2);
    EXPECT_EQ(Shown(), std::vector<std::string>{});
    EXPECT_EQ(dialog.RowCount(), 2);
    dialog.Close();

    struct Case
    {
        bool given;
        std::vector<std::string> rows;
    };
    for (const Case& c : {Case{false, {"[x] open"}}, Case{true, {"[x] open", "[x] secret"}}}) {
        // Set before the dialog is created, because the rows are filled in by InitDialog. Without
        // the password given, the protected group is left out.
        Protection(c.given);
        IGDlg locked;
        ASSERT_TRUE(locked.InitDialog());
        EXPECT_EQ(Rows(locked), c.rows);
        locked.Close();
    }
}

TEST_F(IGDlgTest, RenameTakesANonEmptyName)
{
    struct Case
    {
        QString typed;
        bool ok;  // OK clicked, else Cancel
        // The expected return value of AskNewGroupName. When it is false, the caller's string must
        // keep its old content.
        bool given;
        std::string name;
    };
    // Long enough to be cut. The limit is 219 bytes, not characters: 218 "y" plus an "é", which
    // takes two bytes in UTF-8, make 220, and cutting at 219 would split the "é", so it is dropped
    // whole and 218 bytes remain.
    const QString longName(300, QLatin1Char('x'));
    const Case cases[] = {
        {QStringLiteral("Lions"), true, true, "Lions"},
        {QStringLiteral(""), true, false, ""},  // an empty name is a Cancel
        {QStringLiteral("Lions"), false, false, ""},
        {longName, true, true, std::string(219, 'x')},
        // A name that is cut is never cut inside a character.
        {QString(218, QLatin1Char('y')) + QStringLiteral("\u00e9"), true, true, std::string(218, 'y')},
    };
    // The display name differs from the name and contains markup, so the prompt check shows that
    // the plain name "cats" is the one used.
    std::vector<igclass*> groups = MakeGroups({{"cats", 5, true, "Cats <b>display</b>"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.left(20).toStdString());
        QString prompt;
        QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
            auto* box = qobject_cast<CRenameIg*>(dialog);
            EXPECT_NE(box, nullptr);
            if (box == nullptr)
                return 0;
            // Copied out while the dialog is open, since the test has no access to it after
            // AskNewGroupName returns.
            prompt = box->PromptLine()->text();
            box->NameEdit()->setText(c.typed);
            if (c.ok)
                box->OkButton()->click();
            else
                box->reject();
            return box->result();
        });
        // A marker that a cancelled or empty rename must leave in place, which tells "not written"
        // from "written as empty".
        std::string name = "unchanged";
        EXPECT_EQ(AskNewGroupName(nullptr, groups[0], &name), c.given);
        EXPECT_EQ(name, c.given ? c.name : "unchanged");
        EXPECT_EQ(prompt.toStdString(), "Specify new name for cats");
        EXPECT_EQ(Shown(), std::vector<std::string>{"CRenameIg: "});
    }
}

}  // namespace
}  // namespace igdlg_test
