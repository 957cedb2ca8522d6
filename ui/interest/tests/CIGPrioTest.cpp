// "Gleanor Interest Group Priorities" and "Gleanor Interest Group Priority"
// on real groups: the rows and their order, a changed priority moving its row
// and reaching "Project.tio", an unchanged or cancelled one writing nothing.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <filesystem>
#include <string>
#include <vector>

#include "interest/ScanPriority.h"
#include "ui/interest/CIGPrio.h"
#include "ui/interest/CIGSetPri.h"
#include "ui/interest/tests/IgDialogFixture.h"

namespace igdlg_test {
namespace {

// Each test makes groups through the fixture, opens a CIGPrio on them and reads the list rows back
// as text. The priority box opens from inside the button click, so its answer has to be queued
// with AnswerPriority before the click. What comes of it is checked in the list, in the group in
// memory and in the copy that Stored reads back. Rows are tied to groups through the dialog's
// Order(), because a row number stops being valid once a priority changes.
class CIGPrioTest : public IgDialogFixture
{
protected:
    static std::vector<std::string> Rows(const CIGPrio& dialog)
    {
        std::vector<std::string> rows;
        for (int row = 0; row < dialog.List()->count(); ++row)
            rows.push_back(dialog.List()->item(row)->text().toStdString());
        return rows;
    }
    // Answers the next CIGSetPri: the arrows stepped, then text typed (null:
    // left), then OK, Cancel or the close box.
    enum class Close
    {
        Ok,
        Cancel,
        CloseBox
    };
    // Only queues the answer; it runs later, when the box opens. Steps come before the typed text,
    // and setText replaces the whole field, so a case that gives both ends with the typed text.
    static void AnswerPriority(const char* typed, Close close, int steps = 0, QString* shown = nullptr)
    {
        // The capture copies the pointers, not what they point to: typed and shown must stay valid
        // until the box has been answered.
        QueueBoxAnswer([=](QDialog* dialog, const ShownBox&) {
            auto* box = qobject_cast<CIGSetPri*>(dialog);
            EXPECT_NE(box, nullptr);
            // The EXPECT above does not leave the lambda, and an ASSERT cannot be used in one that
            // returns a value, so this return is what prevents a null dereference.
            if (box == nullptr)
                return 0;
            // Read before any step or typing, so the caller gets what the box opened with, such as
            // "b|0" for a disabled group.
            if (shown != nullptr)
                *shown = box->NameLine()->text() + QLatin1Char('|') + box->PriorityEdit()->text();
            // One step per call, so the limit is met on the way: from 5, -7 steps give 4, 3, 2, 1,
            // 0, 0, 0.
            for (int i = 0; i < (steps < 0 ? -steps : steps); ++i)
                box->Step(steps < 0 ? -1 : 1);
            if (typed != nullptr)
                box->PriorityEdit()->setText(QString::fromUtf8(typed));
            if (close == Close::Ok)
                box->OkButton()->click();
            else if (close == Close::Cancel)
                box->reject();
            else
                box->close();
            return box->result();
        });
    }
    static void Select(CIGPrio& dialog, int row) { dialog.List()->setCurrentRow(row); }
    // Compares pointers, not names, and returns the position in creation order, or -1 if the group
    // is not there.
    static int GroupIndex(const std::vector<igclass*>& groups, const igclass* group)
    {
        for (size_t i = 0; i < groups.size(); ++i)
            if (groups[i] == group)
                return static_cast<int>(i);
        return -1;
    }
};

TEST_F(CIGPrioTest, RowsShowEffectivePrioritiesInScanOrderWithNothingSelected)
{
    // "off" stores 5 but is disabled, so it counts as 0 and comes last. The folder is left out in
    // spite of its 90, and the two groups of 1 keep the order in which they were made.
    MakeGroups({{"low", 1},
                {"off", 5, false},
                {"high", 80, true, "High <i>display</i>"},
                {"folder", 90, true, "", false, kIgFileFolder},
                {"also low", 1}});
    CIGPrio dialog;
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Gleanor Interest Group Priorities");
    EXPECT_EQ(Rows(dialog), (std::vector<std::string>{"80  High <i>display</i>", "1  low", "1  also low", "0  off"}));
    EXPECT_TRUE(dialog.List()->selectedItems().isEmpty());
    EXPECT_FALSE(dialog.SetButton()->isEnabled());
    Select(dialog, 2);
    EXPECT_TRUE(dialog.SetButton()->isEnabled());
    dialog.List()->clearSelection();
    EXPECT_FALSE(dialog.SetButton()->isEnabled());
    // Called directly because click() on a disabled button does nothing, which would leave the
    // method's own check for an empty selection untested.
    dialog.OnSetPriority();
    EXPECT_EQ(Shown(), std::vector<std::string>{}) << "nothing selected: no dialog";
}

TEST_F(CIGPrioTest, SetPriorityMovesTheRowAndCommitsOnlyAChange)
{
    struct Case
    {
        const char* what;
        const char* group;  // the row's group
        const char* typed;
        Close close;
        int steps;
        std::vector<std::string> rows;  // afterwards
        int selected;                   // -1: the selection stays on the row chosen
        // The value also picks the checks: from 0 up the file must exist and hold it, while -1
        // means that no file may appear.
        int priority;                   // stored in "Project.tio"; -1: not written
        // Compared with the stored copy when the case writes, otherwise with the group in memory.
        int enabled;
    };
    // The list order is a b c d e; b and d are disabled.
    const Case cases[] = {
        {"a disabled group of 5 is listed as 0; 5 enables it and moves it up",
         "b",
         "5",
         Close::Ok,
         0,
         {"10  a", "10  c", "5  b", "2  e", "0  d"},
         2,
         5,
         1},
        {"two groups of 10 keep their order when a third joins them",
         "e",
         "10",
         Close::Ok,
         0,
         {"10  a", "10  c", "10  e", "5  b", "0  d"},
         2,
         10,
         1},
        {"0 disables a group and puts it among the zeros at its list place",
         "a",
         "0",
         Close::Ok,
         0,
         {"10  c", "10  e", "5  b", "0  a", "0  d"},
         3,
         0,
         0},
        {"typing 250 stores 99", "d", "250", Close::Ok, 0, {"99  d", "10  c", "10  e", "5  b", "0  a"}, 0, 99, 1},
        {"a text that is no number is 0",
         "c",
         "ten",
         Close::Ok,
         0,
         {"99  d", "10  e", "5  b", "0  a", "0  c"},
         4,
         0,
         0},
        {"the arrows step within 0..99",
         "b",
         nullptr,
         Close::Ok,
         -7,
         {"99  d", "10  e", "0  a", "0  b", "0  c"},
         3,
         0,
         0},
        {"Cancel stores nothing typed",
         "e",
         "42",
         Close::Cancel,
         0,
         {"99  d", "10  e", "0  a", "0  b", "0  c"},
         -1,
         -1,
         1},
        {"nor does the close box",
         "e",
         "43",
         Close::CloseBox,
         0,
         {"99  d", "10  e", "0  a", "0  b", "0  c"},
         -1,
         -1,
         1},
        {"the same priority writes nothing",
         "e",
         "10",
         Close::Ok,
         0,
         {"99  d", "10  e", "0  a", "0  b", "0  c"},
         -1,
         -1,
         1},
    };
    // The starting rows are therefore 10 a, 10 c, 2 e, 0 b, 0 d.
    std::vector<igclass*> groups = MakeGroups({{"a", 10}, {"b", 5, false}, {"c", 10}, {"d", 5, false}, {"e", 2}});
    auto named = [&](const char* name) {
        for (igclass* group : groups)
            if (std::string(group->name) == name)
                return group;
        // The cast gives both returns the type igclass*, which the lambda's deduced return type
        // requires.
        return static_cast<igclass*>(nullptr);
    };
    CIGPrio dialog;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        igclass* group = named(c.group);
        // Looked up anew for each case, since earlier cases have moved the rows.
        const int row = dialog.Order().IndexOf(group);
        ASSERT_GE(row, 0);
        Select(dialog, row);
        // Removes what an earlier case or the setup may have written, so that a file found after
        // the click comes from this case. A file that is not there is no error.
        std::filesystem::remove(ProjectTio(group->number));
        // Must be taken before the click, which may change it.
        const int before = EffectivePriority(group);
        QString shown;
        AnswerPriority(c.typed, c.close, c.steps, &shown);
        dialog.SetButton()->click();
        EXPECT_EQ(shown.toStdString(), std::string(c.group) + "|" + std::to_string(before));
        EXPECT_EQ(Rows(dialog), c.rows);
        // With -1 the row chosen above must still be current; otherwise the selection has followed
        // the group, as when b goes from row 3 to row 2 in the first case.
        EXPECT_EQ(dialog.List()->currentRow(), c.selected < 0 ? row : c.selected);
        EXPECT_TRUE(dialog.List()->item(c.selected < 0 ? row : c.selected)->isSelected());
        EXPECT_EQ(std::filesystem::exists(ProjectTio(group->number)), c.priority >= 0);
        if (c.priority >= 0) {
            std::unique_ptr<igclass> stored = Stored(group);
            EXPECT_EQ(stored->priority, c.priority);
            EXPECT_EQ(stored->enabled, c.enabled);
            // A change that was written must not leave the group marked as changed.
            EXPECT_FALSE(group->changed.load());
        } else {
            EXPECT_EQ(group->enabled, c.enabled) << "nothing changed";
            EXPECT_FALSE(group->changed.load());
        }
        // Its newsgroup is scanned exactly while it is enabled.
        EXPECT_EQ(ScannedNewsgroups.Test(GroupIndex(groups, group) + 1), group->enabled != 0);
        // The rows keep naming their groups.
        for (int i = 0; i < dialog.List()->count(); ++i)
            EXPECT_EQ(dialog.List()->item(i)->text(), CIGPrio::RowText(dialog.Order().GroupAt(i)));
    }
}

TEST_F(CIGPrioTest, TheDialogShowsTheGroupAndItsEffectivePriority)
{
    std::vector<igclass*> groups = MakeGroups({{"g", 7, false, "Shown name"}});
    // The box is never run here; its fields and Step work without showing it.
    CIGSetPri box(groups[0]);
    EXPECT_EQ(box.windowTitle().toStdString(), "Gleanor Interest Group Priority");
    EXPECT_EQ(box.NameLine()->text().toStdString(), "Shown name");
    EXPECT_TRUE(box.NameLine()->isReadOnly());
    EXPECT_EQ(box.PriorityEdit()->text().toStdString(), "0");
    // -1 lies outside 0..99, so a caller can tell "no answer" from a chosen 0.
    EXPECT_EQ(box.Priority(), -1) << "nothing until OK";
    struct Step
    {
        const char* text;
        int delta;
        const char* after;
    };
    // The text is parsed and limited before the step is added: "x" counts as 0 and becomes 1,
    // "500" counts as 99 and becomes 98.
    const Step steps[] = {{"98", 1, "99"}, {"99", 1, "99"}, {"0", -1, "0"}, {"x", 1, "1"}, {"500", -1, "98"}};
    for (const Step& s : steps) {
        box.PriorityEdit()->setText(QString::fromLatin1(s.text));
        box.Step(s.delta);
        EXPECT_EQ(box.PriorityEdit()->text().toStdString(), s.after) << s.text;
    }
    // Spaces around a number are accepted, a negative one gives 0, and one too large for an int
    // gives 99 instead of overflowing. "1e3" is rejected whole, not read as 1 or 1000.
    const std::pair<const char*, int> parsed[] = {{"", 0}, {" 12 ", 12}, {"-4", 0}, {"99999999999999", 99}, {"1e3", 0}};
    for (const auto& [text, value] : parsed)
        EXPECT_EQ(CIGSetPri::ParsePriority(QString::fromLatin1(text)), value) << text;
    EXPECT_EQ(groups[0]->priority, 7) << "the dialog itself stores nothing";
}

TEST_F(CIGPrioTest, ProtectedGroupsAreListedOnlyWhileUnlocked)
{
    MakeGroups({{"open", 3}, {"secret", 7, true, "", true}});
    Protection(false);
    // A new dialog is built for each state, so the rows reflect the protection at the time it
    // opens.
    EXPECT_EQ(Rows(CIGPrio()), std::vector<std::string>{"3  open"});
    Protection(true);
    EXPECT_EQ(Rows(CIGPrio()), (std::vector<std::string>{"7  secret", "3  open"}));
}

}  // namespace
}  // namespace igdlg_test
