// "Newsgroups to scan" over a group under edit: typing and categories narrow
// the list, the group's servers decide what is listed, the sort order, the
// buttons change the group's set (and drop the mark files of a newsgroup no
// interest group holds any more), "Reset list of new groups", Next in the
// wizards, and names the table gains while the page is open.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>

#include "shell/EditedGroup.h"
#include "ui/interest/CNgsProp.h"
#include "ui/interest/tests/NgPickerFixture.h"

namespace {

class NgsProp : public NgPickerFixture
{
protected:
    // A page over group, shown, its timer left to the test.
    std::unique_ptr<CNgsProp> Open(igclass* group)
    {
        m_edited = std::make_unique<EditedGroupHold>(group);
        auto page = std::make_unique<CNgsProp>();
        page->Picker()->Timer()->stop();
        page->resize(900, 500);
        page->show();
        page->OnSetActive();
        return page;
    }

    void TearDown() override
    {
        m_edited.reset();
        NgPickerFixture::TearDown();
    }

    std::unique_ptr<EditedGroupHold> m_edited;
};

TEST_F(NgsProp, TypingAndCategoriesNarrowTheList)
{
    igclass* group = MakeGroup({}, 3);
    auto page = Open(group);
    NgPicker& picker = *page->Picker();
    EXPECT_EQ(page->CategoryField()->text(), "All newsgroups");
    EXPECT_EQ(page->objectName(), "166");
    EXPECT_EQ(page->TabTitle(), "Newsgroups to scan");
    EXPECT_EQ(page->HelpTopic(), 45);

    struct Step
    {
        const char* category;  // null: stay
        const char* typed;     // null: erase the field
        std::vector<std::string> expected;
    };
    const std::vector<Step> steps = {
        {nullptr, "comp.BIN", {"Alt.Comp.Binaries", "comp.binaries.ibm"}},
        {nullptr,
         nullptr,
         {"<b>rec.bold</b>", "Alt.Comp.Binaries", "alt.binaries.pictures", "comp.binaries.ibm", "comp.lang.c",
          "comp.lang.python"}},
        {nullptr, "LANG.P", {"comp.lang.python"}},
        // Choosing a category empties the field and lists the category's
        // newsgroups and its sub-categories'.
        {"Computers", "", {"alt.binaries.pictures", "comp.lang.c", "comp.lang.python"}},
        {nullptr, ".c", {"comp.lang.c"}},
        {"Languages", "", {"comp.lang.python"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.category ? step.category : "-") + " " + (step.typed ? step.typed : "(erase)"));
        if (step.category != nullptr) {
            Type(page->FilterBox(), "zz");
            QTreeWidgetItem* item = TreeItem(page->CategoryTree(), step.category);
            ASSERT_NE(item, nullptr);
            const int before = page->RefillCount();
            page->CategoryTree()->setCurrentItem(item);
            EXPECT_EQ(page->RefillCount(), before + 1);
            EXPECT_TRUE(page->FilterBox()->text().isEmpty());
            EXPECT_EQ(page->CategoryField()->text(), step.category);
        }
        if (step.typed == nullptr || step.typed[0] != '\0') {
            if (step.typed == nullptr)
                Erase(page->FilterBox());
            else
                Type(page->FilterBox(), step.typed);
            const int before = page->RefillCount();
            EXPECT_TRUE(TickUntilRefill(picker));
            EXPECT_EQ(page->RefillCount(), before + 1);
        }
        EXPECT_EQ(Names(picker), step.expected);
    }
    // Names from servers are painted as plain text.
    picker.ChooseCategory(NgCategoryHead());
    page->List()->KeepPaintedTexts(true);
    page->List()->viewport()->grab();
    bool bold = false;
    for (const QString& text : page->List()->PaintedTexts())
        bold = bold || text.endsWith(":0:<b>rec.bold</b>");
    EXPECT_TRUE(bold);
}

TEST_F(NgsProp, ServersOfTheGroupDecideWhatIsListed)
{
    struct Case
    {
        uint32_t servers;
        int multiServer;
        int allServers;
        const char* firstCategory;
        std::vector<std::string> selected;
    };
    const Case cases[] = {
        // comp.binaries.ibm (server 1 only) stays in the set but is not listed.
        {1, 0, 0, "Selected newsgroups", {"comp.lang.c *"}},
        {3, 0, 0, "Selected newsgroups", {"comp.binaries.ibm *", "comp.lang.c *"}},
        {2, 0, 0, "Selected newsgroups", {"comp.binaries.ibm *"}},
        // All servers: the current server only, or every scanned one.
        {0, 0, 1, "Selected newsgroups", {"comp.lang.c *"}},
        {0, 1, 1, "Selected newsgroups", {"comp.binaries.ibm *"}},
    };
    m_a->scanPriority = 0;
    m_b->scanPriority = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.servers * 10 + c.multiServer);
        cfg.multiServerScan = c.multiServer;
        igclass* group = MakeGroup({3, 4}, c.servers);
        group->allServers = c.allServers;
        auto page = Open(group);
        EXPECT_EQ(page->CategoryField()->text(), c.firstCategory);
        ASSERT_NE(page->CategoryTree()->currentItem(), nullptr);
        EXPECT_EQ(page->CategoryTree()->currentItem()->text(0), c.firstCategory);
        EXPECT_EQ(Names(*page->Picker()), c.selected);
        EXPECT_TRUE(group->TestNewsgroup(3));
        page.reset();
        m_edited.reset();
    }
    cfg.multiServerScan = 0;
    // With no member available the page starts at "All newsgroups".
    auto page = Open(MakeGroup({3}, 1));
    EXPECT_EQ(page->CategoryField()->text(), "All newsgroups");
}

TEST_F(NgsProp, SortByCountKeepsEqualCountsInNameOrder)
{
    auto page = Open(MakeGroup({}, 3));
    cfg.saveNeeded = 0;
    page->CountOrderButton()->click();
    EXPECT_EQ(cfg.newsgroupListOption.Get(), 4);
    EXPECT_EQ(cfg.saveNeeded.Get(), 1);
    EXPECT_EQ(Names(*page->Picker()),
              (std::vector<std::string>{"comp.lang.python", "alt.binaries.pictures", "Alt.Comp.Binaries", "comp.lang.c",
                                        "comp.binaries.ibm", "<b>rec.bold</b>"}));
    page->NameOrderButton()->click();
    EXPECT_EQ(cfg.newsgroupListOption.Get(), 1);
    EXPECT_EQ(Names(*page->Picker())[1], "Alt.Comp.Binaries");
    // The radio buttons show the stored order when the page becomes active.
    cfg.newsgroupListOption = 4;
    page->OnSetActive();
    EXPECT_TRUE(page->CountOrderButton()->isChecked());
    EXPECT_EQ(Names(*page->Picker())[0], "comp.lang.python");
}

TEST_F(NgsProp, SelectAndUnselectChangeTheSetAndDropUnusedMarkFiles)
{
    InstallSibMarkRecords();
    std::filesystem::create_directories(Data("Hdrinfo"));
    igclass* group = MakeGroup({}, 3);
    igclass* other = MakeGroup({}, 1);
    auto page = Open(group);
    NgPicker& picker = *page->Picker();
    EXPECT_FALSE(page->SelectButton()->isEnabled());

    // Two rows highlighted by clicks: the buttons wait for them.
    Click(page->List(), RowOf(picker, "comp.lang.c"));
    Click(page->List(), RowOf(picker, "comp.lang.python"), Qt::ControlModifier);
    EXPECT_TRUE(page->SelectButton()->isEnabled());
    EXPECT_TRUE(page->UnselectButton()->isEnabled());
    group->changed = false;
    page->SelectButton()->click();
    EXPECT_TRUE(group->TestNewsgroup(4));
    EXPECT_TRUE(group->TestNewsgroup(5));
    EXPECT_GE(group->newsgroupSet.GetSize(), g_NgTable.HighestIndex() + 1);
    EXPECT_TRUE(group->changed.load());
    EXPECT_FALSE(page->SelectButton()->isEnabled());
    EXPECT_EQ(page->List()->SelectedCount(), 0);
    EXPECT_EQ(Names(picker)[4], "comp.lang.c *");

    struct Case
    {
        const char* name;
        int index;
        bool otherHolds;
        bool marksLeft;
    };
    const Case cases[] = {{"comp.lang.c", 4, true, true}, {"comp.lang.python", 5, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string marks[] = {Path("data/Hdrinfo/000-" + std::to_string(c.index) + ".bv"),
                                     Path("data/Hdrinfo/001-" + std::to_string(c.index) + ".bv")};
        for (const std::string& mark : marks)
            WriteText(mark, "x");
        if (c.otherHolds)
            other->newsgroupSet.Set(c.index);
        // A double click on a marked row unselects it; the focus goes back to the field.
        page->List()->setFocus();
        Click(page->List(), RowOf(picker, c.name), Qt::NoModifier, true);
        EXPECT_FALSE(group->TestNewsgroup(c.index));
        EXPECT_EQ(picker.Rows().States()[RowOf(picker, c.name)], 0);
        for (const std::string& mark : marks)
            EXPECT_EQ(std::filesystem::exists(mark), c.marksLeft) << mark;
        EXPECT_EQ(page->focusWidget(), page->FilterBox());
    }
    // A double click on an unmarked row selects it.
    Click(page->List(), RowOf(picker, "comp.lang.c"), Qt::NoModifier, true);
    EXPECT_TRUE(group->TestNewsgroup(4));
    EXPECT_TRUE(std::filesystem::exists(Data("Hdrinfo/000-4.bv")));
}

TEST_F(NgsProp, ResetListOfNewGroups)
{
    ASSERT_EQ(g_NgTable.AddFromServer(0, "alt.new.one", 3, true, false), 1);
    auto page = Open(MakeGroup({}, 1));
    EXPECT_FALSE(page->ResetNewButton()->isVisibleTo(page.get()));
    page->Picker()->ChooseCategory(NgCategoryHead()->next);
    EXPECT_EQ(page->CategoryField()->text(), "New newsgroups");
    EXPECT_TRUE(page->ResetNewButton()->isVisibleTo(page.get()));
    EXPECT_EQ(Names(*page->Picker()), std::vector<std::string>{"alt.new.one"});
    EXPECT_TRUE(page->ResetNewButton()->isEnabled());

    struct Case
    {
        MessageBoxResult answer;
        size_t rows;
    };
    for (const Case c : {Case{MessageBoxResult::Cancel, 1}, Case{MessageBoxResult::Ok, 0}}) {
        TakeShownBoxes();
        QueueBoxAnswer(c.answer);
        page->ResetNewButton()->click();
        EXPECT_EQ(TakeBoxLines(),
                  QStringList{"Confirm reset: Reset newsgroup list so that none are considered \"new\"?"});
        EXPECT_EQ(Names(*page->Picker()).size(), c.rows);
        // With no rows the button is disabled.
        EXPECT_EQ(page->ResetNewButton()->isEnabled(), c.rows > 0);
    }
    EXPECT_EQ(g_NgTable.FindByName("alt.new.one")->NewOn(), 0u);
    // The mark is gone from "ng.dat" too.
    page.reset();
    m_edited.reset();
    g_NgTable.Shutdown();
    g_NgTable.ResetForTest();
    ASSERT_TRUE(OpenAndLoad());
    EXPECT_EQ(g_NgTable.FindByName("alt.new.one")->NewOn(), 0u);
}

TEST_F(NgsProp, NextNeedsANewsgroupAndMayJumpToTheLastTutorialPage)
{
    struct Case
    {
        std::initializer_list<int> newsgroups;
        bool tutorial;
        int attachments;
        int next;
    };
    const Case cases[] = {
        {{}, false, 3, -1}, {{}, true, 2, -1}, {{4}, false, 2, 0}, {{4}, true, 3, 0}, {{3}, true, 2, 169},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next);
        igclass* group = MakeGroup(c.newsgroups, 1);
        group->attachmentChoice = c.attachments;
        auto page = Open(group);
        page->SetTutorialMode(c.tutorial);
        EXPECT_EQ(page->WizardButtons(), kWizardBack | kWizardNext);
        TakeShownBoxes();
        EXPECT_EQ(page->OnWizardNext(), c.next);
        const QList<ShownBox> shown = TakeShownBoxes();
        if (c.next == -1) {
            ASSERT_EQ(shown.size(), 1);
            EXPECT_EQ(shown[0].caption, "No newsgroups were selected");
            EXPECT_EQ(shown[0].text, "At least one Usenet newsgroup must be selected.  To select a newsgroup "
                                     "highlight its name and click \"Select\".");
            EXPECT_EQ(shown[0].icon, MessageBoxIcon::Error);
        } else {
            EXPECT_TRUE(shown.isEmpty());
        }
        page.reset();
        m_edited.reset();
    }
}

// A wizard hides the sheet's tabs: there the page shows its title itself.
TEST_F(NgsProp, ShowsItsTitleOnlyInAWizard)
{
    for (const bool wizard : {false, true}) {
        SCOPED_TRACE(wizard);
        SetCreatingGroup(wizard);
        auto page = Open(MakeGroup({}, 1));
        int titles = 0;
        for (const QLabel* label : page->findChildren<QLabel*>())
            titles += label->text() == "Newsgroups to scan" && label->isVisible() ? 1 : 0;
        EXPECT_EQ(titles, wizard ? 1 : 0);
        SetCreatingGroup(false);
        page.reset();
        m_edited.reset();
    }
}

// Names the table gains while the page is open are listed only when it opens
// again; the rows and texts never outgrow what opening sized.
TEST_F(NgsProp, NewsgroupsAddedWhileOpenNeverOverflow)
{
    auto page = Open(MakeGroup({}, 1));
    NgPicker& picker = *page->Picker();
    const int before = static_cast<int>(Names(picker).size());
    for (int i = 0; i < 300; ++i) {
        const std::string name = "alt." + std::string(80, 'x') + "." + std::to_string(i);
        ASSERT_EQ(g_NgTable.AddFromServer(0, name.c_str(), 4000000000u, true, false), 1);
    }
    for (QRadioButton* order : {page->CountOrderButton(), page->NameOrderButton()}) {
        order->click();
        EXPECT_EQ(picker.Rows().Count(), before);
        EXPECT_LE(picker.Rows().Count(), picker.Rows().Capacity());
        EXPECT_LE(picker.Rows().TextUsed(), picker.Rows().TextCapacity());
    }
    page.reset();
    m_edited.reset();
    auto again = Open(MakeGroup({}, 1));
    EXPECT_EQ(again->Picker()->Rows().Count(), before + 300);
}

}  // namespace
