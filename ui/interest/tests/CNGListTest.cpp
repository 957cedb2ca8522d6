// The newsgroup-set dialog over a set its caller hands over: its caption,
// which newsgroups one server or the servers in use carry, the first
// category, Select and Unselect on the caller's set, and "Finished".
#include <gtest/gtest.h>

#include <QPushButton>

#include "core/Bitvec.h"
#include "ui/interest/CNGList.h"
#include "ui/interest/tests/NgPickerFixture.h"

namespace {

class NGList : public NgPickerFixture
{
protected:
    std::unique_ptr<CNGList> Open(Bitvec* set, int serverId, bool scannedServers, const QString* caption = nullptr)
    {
        auto dialog = std::make_unique<CNGList>(caption, nullptr, scannedServers);
        dialog->SetNewsgroupSet(set);
        dialog->SetServerId(serverId);
        dialog->resize(900, 500);
        dialog->show();
        dialog->Picker()->Timer()->stop();
        return dialog;
    }
};

TEST_F(NGList, CaptionIsTheCallersOrItsOwn)
{
    Bitvec set(8);
    EXPECT_EQ(Open(&set, -1, false)->windowTitle(), "Select newsgroups to scan for this project");
    const QString posting = "Select newsgroups to which this message should be posted";
    EXPECT_EQ(Open(&set, -1, false, &posting)->windowTitle(), posting);
}

TEST_F(NGList, ServersDecideWhatIsListed)
{
    m_a->scanPriority = 0;
    m_b->scanPriority = 3;
    struct Case
    {
        int serverId;
        bool scanned;
        int multiServer;
        const char* firstCategory;
        std::vector<std::string> selected;  // "Selected newsgroups"
        size_t all;                         // rows of "All newsgroups" and of "New newsgroups"
    };
    const Case cases[] = {
        {1, false, 0, "Selected newsgroups", {"comp.binaries.ibm *"}, 2},
        {0, false, 0, "Selected newsgroups", {"comp.lang.c *"}, 5},
        {-1, false, 1, "Selected newsgroups", {"comp.lang.c *"}, 5},
        {-1, true, 0, "Selected newsgroups", {"comp.lang.c *"}, 5},
        {-1, true, 1, "Selected newsgroups", {"comp.binaries.ibm *"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverId * 10 + c.scanned * 2 + c.multiServer);
        cfg.multiServerScan = c.multiServer;
        Bitvec set(8);
        set.Set(3);
        set.Set(4);
        auto dialog = Open(&set, c.serverId, c.scanned);
        const NgPicker& picker = *dialog->Picker();
        EXPECT_EQ(picker.CategoryName(), c.firstCategory);
        EXPECT_EQ(Names(picker), c.selected);
        for (const NgCategory* node = NgCategoryHead(); node != nullptr && node->isSelected == 0; node = node->next) {
            dialog->Picker()->ChooseCategory(node);
            EXPECT_EQ(Names(picker).size(), c.all) << node->name;
        }
        EXPECT_EQ(set.CountSet(0, -1), 2);
    }
    cfg.multiServerScan = 0;
    // Nothing of the set available: "All newsgroups" first.
    Bitvec set(8);
    set.Set(3);
    EXPECT_EQ(Open(&set, 0, false)->Picker()->CategoryName(), "All newsgroups");
}

TEST_F(NGList, SelectAndUnselectEditTheCallersSet)
{
    Bitvec set;
    auto dialog = Open(&set, 0, false);
    NgPicker& picker = *dialog->Picker();
    EXPECT_FALSE(dialog->SelectButton()->isEnabled());
    EXPECT_FALSE(dialog->UnselectButton()->isEnabled());

    Click(dialog->List(), RowOf(picker, "comp.lang.c"));
    Click(dialog->List(), RowOf(picker, "alt.binaries.pictures"), Qt::ControlModifier);
    EXPECT_TRUE(dialog->SelectButton()->isEnabled());
    dialog->SelectButton()->click();
    // The set grew to the number of newsgroups and one more bit.
    EXPECT_EQ(set.GetSize(), g_NgTable.HighestIndex() + 1);
    EXPECT_TRUE(set.Test(1));
    EXPECT_TRUE(set.Test(4));
    EXPECT_EQ(set.CountSet(0, -1), 2);
    EXPECT_FALSE(dialog->SelectButton()->isEnabled());
    EXPECT_FALSE(dialog->UnselectButton()->isEnabled());
    EXPECT_EQ(dialog->List()->SelectedCount(), 0);
    EXPECT_EQ(picker.Rows().States()[RowOf(picker, "comp.lang.c")], 1);

    // Enter on a marked row unselects the highlighted rows.
    Click(dialog->List(), RowOf(picker, "comp.lang.c"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(dialog->List(), &enter);
    EXPECT_FALSE(set.Test(4));
    EXPECT_TRUE(dialog->isVisible());
    // A double click on an unmarked row selects it.
    Click(dialog->List(), RowOf(picker, "comp.lang.python"), Qt::NoModifier, true);
    EXPECT_TRUE(set.Test(5));
    Click(dialog->List(), RowOf(picker, "alt.binaries.pictures"));
    dialog->UnselectButton()->click();
    EXPECT_FALSE(set.Test(1));

    // "Finished" closes; the set stays as edited.
    dialog->FinishedButton()->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(set.CountSet(0, -1), 1);
}

}  // namespace
