// The list's tag command (internal 1011, the character "t"): every selected
// row toggles its download tag, in memory, in its icon and in the stored
// record; rows not selected and rows that cannot be tagged stay as they were.
#include "msglist/ListCommandIds.h"
#include "msglist/RowStatus.h"
#include "ui/msglist/tests/CRowListViewTest.h"

using namespace view_test;

namespace {

class ListTagSelected : public ViewFixture
{
protected:
    void TearDown() override
    {
        if (m_view != nullptr)
            m_view->SetIG(nullptr, false, 0);
        ViewFixture::TearDown();
    }
};

TEST_F(ListTagSelected, ToggleTagsOfTheSelectedRowsOnly)
{
    const struct
    {
        const char* subject;
        uint32_t stored;  // flags as stored
        bool selected;
        uint32_t after;  // the tag bits (0xA4 and 0x10000) afterwards
    } cases[] = {
        {"header only", 0x3, true, kStatusTagged},
        {"tagged", 0x3 | kStatusTagged | 0x10000, true, 0},
        {"stored body", 0x1, true, 0},
        {"not selected header", 0x3, false, 0},
        {"not selected tagged", 0x3 | kStatusTagged, false, kStatusTagged},
    };
    CRowListView& view = MakeView();
    igclass* group = NewGroup(kIgInterest);
    std::vector<int32_t> records;
    for (const auto& c : cases)
        records.push_back(Store(group, Header(c.subject, "Ann <ann@example.com>", 0, 10, c.stored)));
    ASSERT_EQ(1, view.SetIG(group, false, 0));
    ASSERT_EQ(view.Core().GetRowCount(), static_cast<int>(std::size(cases)));
    int selected = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].selected) {
            ASSERT_GE(view.Core().FindRow(records[i]), 0) << cases[i].subject;
            view.Rows().Store().SelectItem(view.Core().FindRow(records[i]), true);
            ++selected;
        }
    }

    view.OnCommand(listcmd::kListInternal, listcmd::kTagSelected, 0);

    EXPECT_EQ(view.StatusText(), "Tagged " + std::to_string(selected) + " messages for download");
    EXPECT_TRUE(view.Core().IsIdle());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].subject);
        const int row = view.Core().FindRow(records[i]);
        ASSERT_GE(row, 0);
        const Md* md = view.Core().GetRowMd(row);
        ASSERT_NE(md, nullptr);
        EXPECT_EQ(md->flags & 0x100A4u, cases[i].after);
        EXPECT_EQ(StoredFlags(group, records[i]) & 0x100A4u, cases[i].after);
        if ((cases[i].stored & 0x100A4u) != cases[i].after) {
            EXPECT_EQ(view.Rows().Store().GetItemState(row, 0), (cases[i].after & kStatusTagged) != 0 ? 1 : 0);
        }
    }
    EXPECT_EQ(group->taggedMark.load(), 1);

    // A second run toggles the first two back; the stored one stays as it was.
    view.OnCommand(listcmd::kListInternal, listcmd::kTagSelected, 0);
    EXPECT_EQ(StoredFlags(group, records[0]) & 0x100A4u, 0u);
    EXPECT_EQ(StoredFlags(group, records[1]) & 0x100A4u, kStatusTagged);
    EXPECT_EQ(StoredFlags(group, records[2]) & 0x100A4u, 0u);
}

// With nothing selected the command tags nothing and says so.
TEST_F(ListTagSelected, NothingSelectedTagsNothing)
{
    CRowListView& view = MakeView();
    igclass* group = NewGroup(kIgInterest);
    const int32_t record = Store(group, Header("alone"));
    ASSERT_EQ(1, view.SetIG(group, false, 0));
    view.OnCommand(listcmd::kListInternal, listcmd::kTagSelected, 0);
    EXPECT_EQ(view.StatusText(), "Tagged 0 messages for download");
    EXPECT_EQ(StoredFlags(group, record) & 0x100A4u, 0u);
}

}  // namespace
