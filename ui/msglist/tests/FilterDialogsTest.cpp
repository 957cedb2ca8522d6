// The filter bar, the filter list dialog and the filter editor offscreen:
// the editor's refusals (name conflict, expression error, limits), the type
// box and sort controls, renames and deletions seen from the bar, and the bar
// posting its choice.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/cfgclass.h"
#include "core/tests/TempFolderFixture.h"
#include "msglist/DisplayFilter.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/msglist/CFilterEdit.h"
#include "ui/msglist/CFilterEditAttachments.h"
#include "ui/msglist/CFilterEditGeneral.h"
#include "ui/msglist/CFilterEditLimits.h"
#include "ui/msglist/CFilterList.h"
#include "ui/msglist/CFilters.h"

namespace {

// Clicks through the filter bar, the filter list dialog and the filter editor, then checks the
// filter table, the boxes shown and the filters the bar posted. Control nests: a test queues an
// answer for the list dialog and the bar's button opens it; that answer queues another for the
// editor before clicking the list button that opens the editor. The fixture stands in for the
// message list, recording each posted filter in m_chosen and making it current. The filter table,
// current filter, cfg and box script are global, so SetUp prepares them and TearDown puts them
// back.
class FilterDialogs : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        if (HasFatalFailure())
            return;
        EnsureUiApplication();
        UseDataFolder();
        cfg.filterFilesConverted = 1;
        FreeDisplayFilters();
        CreateBuiltinFilters();
        // Zeta goes in before Beta, yet the tests find Beta first. The 14 built-in filters take
        // positions 0 to 13, Beta 14 and Zeta 15, which makes 16. The indices and counts in the
        // tests below rest on these two names.
        for (const char* name : {"Zeta", "Beta"}) {
            DisplayFilterPtr user = MakeDisplayFilter();
            std::strcpy(user->name, name);
            InsertDisplayFilter(user);
        }
        BeginBoxScript();
        m_owner = std::make_unique<QWidget>();
        m_owner->resize(800, 400);
        m_bar = new CFilters(m_owner.get(), kFilterBarId, QRect(0, 0, 800, kFilterBarHeight));
        // The current filter is a shared reference, so making the posted filter current also lets
        // go of the one held before. The deletion test depends on that.
        QObject::connect(m_bar, &CFilters::FilterChosen, [this](DisplayFilterPtr filter) {
            m_chosen.push_back(filter);
            SetCurrentDisplayFilter(filter);
        });
    }
    void TearDown() override
    {
        // The bar is a child widget of m_owner and goes with it, so m_bar must not be used after
        // this. The widgets go while the box script and the filter table are still in place.
        m_owner.reset();
        EndBoxScript();
        SetCurrentDisplayFilter(nullptr);
        FreeDisplayFilters();
        cfg.filterFilesConverted = 0;
        TempFolderFixture::TearDown();
    }

    // Runs the list dialog from the bar's button; drive gets the dialog.
    void RunFilterList(const std::function<void(CFilterList&)>& drive)
    {
        // The answer has to be queued before the click, because the click returns only when the
        // dialog has closed. A failed ASSERT inside drive leaves drive alone, so Finished is still
        // clicked and the dialog still ends.
        QueueBoxAnswer([drive](QDialog* dialog, const ShownBox&) {
            auto* list = qobject_cast<CFilterList*>(dialog);
            drive(*list);
            list->FinishedButton()->click();
            return list->result();
        });
        m_bar->FiltersButton()->click();
    }

    // The next editor the list opens is driven by drive; its result is the sheet's.
    static void QueueEditor(const std::function<void(CFilterEdit&)>& drive)
    {
        // The answer keeps its own copy of drive, since it runs after QueueEditor has returned.
        // Nothing here closes the sheet: drive itself must end with OK or Cancel, and whatever it
        // captures by reference must still exist when the list opens the editor.
        QueueBoxAnswer([drive](QDialog* dialog, const ShownBox&) {
            auto* sheet = qobject_cast<CFilterEdit*>(dialog);
            drive(*sheet);
            return sheet->result();
        });
    }

    static std::vector<std::string> Rows(const CFilterList& list)
    {
        std::vector<std::string> rows;
        for (int i = 0; i < list.List()->topLevelItemCount(); ++i)
            rows.push_back(list.List()->topLevelItem(i)->text(0).toStdString());
        return rows;
    }

    std::vector<std::string> BarItems() const
    {
        std::vector<std::string> items;
        for (int i = 0; i < m_bar->FilterBox()->count(); ++i)
            items.push_back(m_bar->FilterBox()->itemText(i).toStdString());
        return items;
    }

    // Posted choices reach the handler only while events run. The count is the total since the
    // test began or last cleared m_chosen, not the number of new arrivals.
    bool WaitChosen(size_t count)
    {
        return RunEventsUntil([&]() { return m_chosen.size() >= count; });
    }

    std::unique_ptr<QWidget> m_owner;
    CFilters* m_bar = nullptr;
    // In order of arrival. Each entry is a shared reference and keeps its filter alive even after
    // the filter has left the table.
    std::vector<DisplayFilterPtr> m_chosen;
};

TEST_F(FilterDialogs, TheBarPostsTheChosenFilter)
{
    EXPECT_EQ(BarItems().size(), 16u);
    EXPECT_EQ(BarItems()[14], "Beta");
    EXPECT_STREQ(m_bar->SelectByType(kFilterSound)->name, "Sound files");
    EXPECT_EQ(m_bar->FilterBox()->currentText(), "Sound files");
    // The lookup ignores case: "zeta" finds "Zeta".
    EXPECT_STREQ(m_bar->SelectByName("zeta")->name, "Zeta");
    EXPECT_STREQ(m_bar->GetCurrentName(), "Zeta");
    // Selecting posts nothing; a choice in the drop-down posts the command.
    m_bar->SelectByName("All messages");
    // Events run here so that a command wrongly posted by one of the selections above would have
    // arrived before the check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_chosen.empty());
    m_bar->FilterBox()->setFocus();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    // The key moves the box from "All messages" at position 0 to position 1. The handler has not
    // run when sendEvent returns, only after the event loop has turned.
    QApplication::sendEvent(m_bar->FilterBox(), &down);
    EXPECT_TRUE(m_chosen.empty()) << "posted, not sent";
    ASSERT_TRUE(WaitChosen(1));
    EXPECT_STREQ(m_chosen[0]->name, "Messages you posted and replies");
    EXPECT_STREQ(m_bar->GetCurrentName(), "Messages you posted and replies");
    EXPECT_EQ(m_bar->GetId(), 4003);
    EXPECT_EQ(m_chosen[0]->barPosition, 1);
}

// One editor session meets three refusals in a row. Each leaves the sheet open, so the next step
// corrects the entry and goes on, and the final OK stores a valid filter.
TEST_F(FilterDialogs, TheEditorRefusesConflictsBadExpressionsAndLimits)
{
    QString conflict, expression, limits;
    bool stayedOnLimits = false;
    // Both start at values other than those expected at the end (500 and 0), so the checks fail if
    // the editor was never driven.
    int32_t storedMinimum = 0, storedAge = -1;
    RunFilterList([&](CFilterList& list) {
        QueueEditor([&](CFilterEdit& sheet) {
            CFilterEditGeneral* general = sheet.General();
            // Differs from the built-in "Sound files" in case and trailing blanks only, and still
            // counts as the same name.
            general->NameBox()->setText(QStringLiteral("sound FILES  "));
            sheet.OkButton()->click();
            // Taking the boxes also empties the record, which lets each refusal below expect
            // exactly one box.
            const QList<ShownBox> boxes = TakeShownBoxes();
            if (boxes.size() == 1 && boxes[0].caption == "Name conflict")
                conflict = boxes[0].text;
            general->NameBox()->setText(QStringLiteral("Mine  "));
            general->MatchBox()->click();
            general->ExpressionBox()->setText(QStringLiteral("(holiday"));
            // Leaving a page checks its entries first, so an expression that does not compile
            // keeps the sheet from moving to page 3, the limits.
            EXPECT_FALSE(sheet.ShowPage(3));
            const QList<ShownBox> more = TakeShownBoxes();
            if (more.size() == 1 && more[0].caption == "Error in subject search expression")
                expression = more[0].text;
            general->ExpressionBox()->setText(QStringLiteral("holiday  "));
            ASSERT_TRUE(sheet.ShowPage(3));
            CFilterEditLimits* page = sheet.Limits();
            page->MinimumBox()->setText(QStringLiteral("500"));
            page->MaximumBox()->setText(QStringLiteral("100"));
            page->AgeBox()->setText(QStringLiteral("9"));
            // The limits page is checked in the same way on leaving: 500 is above 100, so the move
            // to page 0 fails and the index stays 3.
            stayedOnLimits = !sheet.ShowPage(0) && sheet.Pages()->currentIndex() == 3;
            storedMinimum = sheet.GetFilter()->minimumLines;
            storedAge = sheet.GetFilter()->maximumAgeDays;
            const QList<ShownBox> value = TakeShownBoxes();
            if (value.size() == 1 && value[0].caption == "Value error")
                limits = value[0].text;
            // An empty maximum is stored as 0 and sets no upper limit, so a minimum of 500 passes
            // although it is greater than 0.
            page->MaximumBox()->setText(QString());
            sheet.OkButton()->click();
        });
        list.CreateButton()->click();
        // The list has already been refilled when the click returns. "Mine" sorts between Beta at
        // 14 and Zeta, which moves to 16.
        EXPECT_EQ(Rows(list)[15], "Mine");
    });
    EXPECT_EQ(conflict, "The name you have chosen for this filter confilicts with the name of an existing filter.  "
                        "Please chose a different name.");
    EXPECT_EQ(expression, "Mismatched parentheses");
    EXPECT_EQ(limits, "Minimum size is greater than maximum size");
    EXPECT_TRUE(stayedOnLimits);
    EXPECT_EQ(storedMinimum, 500) << "the sizes are stored before the refusal";
    EXPECT_EQ(storedAge, 0) << "the age is not";
    // Looking up an unknown name still yields some filter, as the last test shows, so the name is
    // compared before the other fields mean anything. The trailing blanks typed into the name and
    // the expression are gone.
    const DisplayFilter& mine = *FindDisplayFilter("Mine");
    EXPECT_STREQ(mine.name, "Mine");
    EXPECT_EQ(mine.subjectExpression, "holiday");
    ASSERT_NE(mine.compiled, nullptr);
    EXPECT_EQ(mine.minimumLines, 500);
    EXPECT_EQ(mine.maximumLines, 0);
    EXPECT_EQ(mine.maximumAgeDays, 9);
    EXPECT_EQ(mine.changed, 1);
    // A new filter changes membership: the bar refilled and the file was written.
    EXPECT_EQ(BarItems()[15], "Mine");
    EXPECT_TRUE(std::filesystem::exists(GetFiltersFilePath()));
}

TEST_F(FilterDialogs, TypeBoxAndSortControls)
{
    RunFilterList([&](CFilterList& list) {
        ASSERT_TRUE(list.SelectFilter("Beta"));
        QueueEditor([&](CFilterEdit& sheet) {
            CFilterEditGeneral* general = sheet.General();
            // A real sort key is chosen first because Qt ignores a click on a disabled button.
            // Index 6 then disables the direction and threading controls, but what they were set
            // to is still stored: ascending 0 and threaded 0.
            general->SortBox()->setCurrentIndex(1);
            general->DescendingButton()->click();
            general->ThreadBox()->setChecked(false);
            general->SortBox()->setCurrentIndex(6);
            EXPECT_EQ(general->SortBox()->currentText(), "Don't change sort order");
            EXPECT_FALSE(general->AscendingButton()->isEnabled());
            EXPECT_FALSE(general->DescendingButton()->isEnabled());
            EXPECT_FALSE(general->ThreadBox()->isEnabled());
            ASSERT_TRUE(sheet.ShowPage(2));
            CFilterEditAttachments* page = sheet.Attachments();
            // The type box needs two choices: file names set to yes, and "these types" rather than
            // all types. Each is made in turn, and the box opens only after the second.
            EXPECT_FALSE(page->TypesBox()->isEnabled());
            page->FileNameGroup()->button(kFilterYes)->click();
            EXPECT_TRUE(page->TheseTypesButton()->isEnabled());
            EXPECT_FALSE(page->TypesBox()->isEnabled()) << "all types selected";
            page->TheseTypesButton()->click();
            EXPECT_TRUE(page->TypesBox()->isEnabled());
            // Dots, stars and commas are stripped and the types joined by single blanks, with
            // their case kept: ".jpg, *.GIF" becomes "jpg GIF".
            page->TypesBox()->setText(QStringLiteral(".jpg, *.GIF"));
            sheet.OkButton()->click();
        });
        list.ModifyButton()->click();
    });
    const DisplayFilter& beta = *FindDisplayFilter("Beta");
    EXPECT_EQ(beta.sortKey, kFilterSortKeep);
    EXPECT_EQ(beta.ascending, 0);
    EXPECT_EQ(beta.threaded, 0);
    EXPECT_EQ(beta.fileNameInSubject, kFilterYes);
    EXPECT_EQ(beta.fileTypeMode, kFileTypesOnly);
    EXPECT_EQ(beta.fileTypes, "jpg GIF");
}

TEST_F(FilterDialogs, ARenameMovesItsRowAndTheBarRefills)
{
    int result = -1;
    std::vector<std::string> rows;
    QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
        auto* list = qobject_cast<CFilterList*>(dialog);
        // The row carries a star in front of the name, while SelectFilter takes the plain name.
        EXPECT_EQ(Rows(*list)[0], "* All messages");
        EXPECT_FALSE(list->ModifyButton()->isEnabled());
        list->SelectFilter("Zeta");
        EXPECT_TRUE(list->ModifyButton()->isEnabled());
        QueueEditor([](CFilterEdit& sheet) {
            sheet.General()->NameBox()->setText(QStringLiteral("Alpha"));
            sheet.OkButton()->click();
        });
        list->ModifyButton()->click();
        rows = Rows(*list);
        list->FinishedButton()->click();
        result = list->result();
        return result;
    });
    m_bar->FiltersButton()->click();
    // Finished returns 2 after the rename, which is neither QDialog::Accepted (1) nor
    // QDialog::Rejected (0).
    EXPECT_EQ(result, 2);
    ASSERT_EQ(rows.size(), 16u);
    // The renamed filter moves from row 15 to row 14 and pushes Beta down. The list, the bar and
    // the table must agree on this order.
    EXPECT_EQ(rows[14], "Alpha");
    EXPECT_EQ(rows[15], "Beta");
    EXPECT_EQ(BarItems()[14], "Alpha");
    EXPECT_EQ(BarItems()[15], "Beta");
    EXPECT_STREQ(GetDisplayFilters()[14]->name, "Alpha");
    // A changed filter that is not the bar's is not applied.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_chosen.empty());
}

TEST_F(FilterDialogs, DeletingTheShownFilterFallsBackToAllMessages)
{
    SetCurrentDisplayFilter(m_bar->SelectByName("Beta"));
    // A weak reference watches the filter without being one of its holders, so it shows when the
    // last of them lets go.
    std::weak_ptr<DisplayFilter> beta = GetCurrentDisplayFilter();
    QList<ShownBox> boxes;
    RunFilterList([&](CFilterList& list) {
        list.SelectFilter("Beta");
        list.DeleteButton()->click();
        boxes = TakeShownBoxes();
        EXPECT_EQ(Rows(list).size(), 15u);
        // The message list still holds it while the dialog runs.
        ASSERT_FALSE(beta.expired());
        EXPECT_STREQ(GetCurrentDisplayFilter()->name, "Beta");
    });
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].caption, "Confirm filter deletion");
    EXPECT_EQ(boxes[0].text, "Delete 'Beta', are you sure?");
    ASSERT_TRUE(WaitChosen(1));
    EXPECT_STREQ(m_chosen[0]->name, "All messages");
    EXPECT_STREQ(m_bar->GetCurrentName(), "All messages");
    EXPECT_EQ(m_bar->FilterBox()->currentText(), "All messages");
    // Emptied so that the recorded choices cannot be what keeps a filter alive in the next check.
    m_chosen.clear();
    EXPECT_TRUE(beta.expired()) << "freed once the last holder let go";
}

TEST_F(FilterDialogs, DefaultsRestoreAndReapplyTheSameName)
{
    // Changes the table's own filter in place, giving the reset something visible to undo.
    FindDisplayFilterByType(kFilterSound)->minimumLines = 77;
    SetCurrentDisplayFilter(m_bar->SelectByType(kFilterSound));
    RunFilterList([&](CFilterList& list) {
        // "All messages" is neither edited nor deleted.
        list.SelectFilter("All messages");
        // No editor answer is queued, because Modify is refused before an editor opens. Both
        // refusals use the same caption.
        list.ModifyButton()->click();
        list.DeleteButton()->click();
        const QList<ShownBox> refused = TakeShownBoxes();
        ASSERT_EQ(refused.size(), 2);
        EXPECT_EQ(refused[0].caption, "Error deleting filter");
        EXPECT_EQ(refused[1].caption, "Error deleting filter");
        list.DefaultsButton()->click();
        EXPECT_EQ(TakeShownBoxes()[0].caption, "Confirm reset");
    });
    ASSERT_TRUE(WaitChosen(1));
    EXPECT_STREQ(m_chosen[0]->name, "Sound files");
    // The name has not changed, but the settings have, from 77 back to 0, so the bar must post the
    // filter again. What it posts is the object now in the table.
    EXPECT_EQ(m_chosen[0]->minimumLines, 0);
    EXPECT_EQ(m_chosen[0], FindDisplayFilterByType(kFilterSound));
    // The 14 built-in filters plus Beta and Zeta: the reset leaves the user's filters in place.
    EXPECT_EQ(BarItems().size(), 16u);
}

TEST_F(FilterDialogs, CancelledCreationsAndCopiesAreDropped)
{
    int result = -1;
    QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
        auto* list = qobject_cast<CFilterList*>(dialog);
        QueueEditor([](CFilterEdit& sheet) {
            sheet.General()->NameBox()->setText(QStringLiteral("Cancelled"));
            sheet.CancelButton()->click();
        });
        list->CreateButton()->click();
        list->SelectFilter("Sound files");
        QueueEditor([](CFilterEdit& sheet) {
            // A copy starts without a name, and the name can be edited even though the source is
            // built in. OK is clicked with the name still empty, and that copy is dropped.
            EXPECT_TRUE(sheet.General()->NameBox()->text().isEmpty());
            EXPECT_FALSE(sheet.General()->NameBox()->isReadOnly());
            sheet.OkButton()->click();
        });
        list->CopyButton()->click();
        list->SelectFilter("Sound files");
        QueueEditor([](CFilterEdit& sheet) {
            sheet.General()->NameBox()->setText(QStringLiteral("My sounds"));
            sheet.OkButton()->click();
        });
        list->CopyButton()->click();
        list->FinishedButton()->click();
        result = list->result();
        return result;
    });
    m_bar->FiltersButton()->click();
    EXPECT_EQ(result, 2);
    // The 16 at the start plus "My sounds"; neither the cancelled creation nor the unnamed copy
    // has stayed.
    EXPECT_EQ(GetDisplayFilters().size(), 17u);
    const DisplayFilter& copy = *FindDisplayFilter("My sounds");
    // The copy takes over the file types of its source but not its built-in type.
    EXPECT_EQ(copy.type, kFilterUser);
    EXPECT_EQ(copy.fileTypes, FindDisplayFilterByType(kFilterSound)->fileTypes);
    // The lookup returns another filter rather than null for a name it does not find, so absence
    // shows as a different name.
    EXPECT_STRNE(FindDisplayFilter("Cancelled")->name, "Cancelled");
}

}  // namespace
