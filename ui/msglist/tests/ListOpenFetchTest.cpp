// Opening a message whose body is not stored: the list fetches it with the
// open it asked for (the reading window, or the attachment), and the drain
// opens it when the message arrives; a stored message opens at once.
#include <vector>

#include "msglist/ListCommandIds.h"
#include "msglist/RowStatus.h"
#include "requests/Mrb.h"
#include "ui/msglist/ListReadingOwner.h"
#include "ui/msglist/tests/DispatchViewFixture.h"

using namespace view_test;

namespace {

class ListOpenFetch : public OpeningViewFixture<RecordingDispatch>
{};

}  // namespace

TEST_F(ListOpenFetch, ViewInSeparateScreenFetchesAHeaderToOpenOnArrival)
{
    CRowListView& view = MakeView();
    igclass* group = NewGroup(kIgInterest);
    group->displayFilterKind = 0;
    group->displayFilterOption13 = 1;
    group->displayFilterOption16 = 0;
    Store(group, Header("stored", "Ann <ann@example.com>", 0, 10, 0x1));
    Store(group, Header("header only"));
    Store(group, Header("to launch"));
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    ASSERT_EQ(Subjects(), (std::vector<std::string>{"stored", "header only", "to launch"}));
    const int32_t header = view.Core().GetRowRecord(1);
    const int32_t launch = view.Core().GetRowRecord(2);

    // The stored message opens at once and nothing is fetched.
    view.Rows().SelectOneItem(0, 2, false);
    view.OnCommand(listcmd::kViewInWindowMail, 0, 0);
    EXPECT_NE(ListReadingOwner::For(&view)->Window(), nullptr);
    EXPECT_TRUE(m_dispatch.queued.empty());
    ListReadingOwner::For(&view)->CloseWindow();

    // The header is queued to open in the reading window when it arrives.
    view.Rows().SelectOneItem(1, 2, false);
    view.OnCommand(listcmd::kViewInWindowOutbox, 0, 0);
    EXPECT_EQ(m_dispatch.records, std::vector<int32_t>{header});
    EXPECT_EQ(m_dispatch.openOptions, std::vector<int>{1});
    EXPECT_EQ(m_dispatch.launches, std::vector<int>{0});
    EXPECT_NE(view.Core().GetRowMd(1)->flags & kStatusQueued, 0u);

    // "Launch attachment" of a header-only single message: its attachment
    // opens when it arrives.
    view.Rows().SelectOneItem(2, 2, false);
    view.OnCommand(1000, 1019, 0);
    EXPECT_EQ(m_dispatch.records, (std::vector<int32_t>{header, launch}));
    EXPECT_EQ(m_dispatch.openOptions, (std::vector<int>{1, 0}));
    EXPECT_EQ(m_dispatch.launches, (std::vector<int>{0, 1}));
}
