// Subject groups of subject order without threading, and the thread
// navigation over them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msglist/tests/ListFixture.h"

namespace {

using list_test::Header;
using list_test::ListFixture;

class ListSubjectGroups : public ListFixture
{};

// A reply with one "Re:" falls into its original's group, one with two makes
// a new group; "Skip to next thread" goes from group to group and does
// nothing in the last one. With threading the groups are the threads.
TEST_F(ListSubjectGroups, NextThreadGoesFromSubjectGroupToSubjectGroup)
{
    igclass* group = NewGroup(kIgInterest);
    Store(group, Header{"holiday"});
    Store(group, Header{"Re: holiday"});
    Store(group, Header{"Re: Re: holiday"});
    Store(group, Header{"tax"});
    SetOrder(group, 1, true, false);
    ASSERT_EQ(1, m_core->SetIG(group, false, 0));
    ASSERT_EQ(4, m_core->GetRowCount());
    ASSERT_TRUE(m_core->UsesSubjectGroups());

    // Rows and the first row of the next group.
    std::vector<std::string> rows;
    std::vector<std::string> nexts;
    const std::vector<std::string> all = Rows();
    for (int row = 0; row < m_core->GetRowCount(); ++row) {
        const int end = m_core->SubjectGroupEnd(row);
        rows.push_back(all[static_cast<size_t>(row)]);
        nexts.push_back(end < m_core->GetRowCount() ? all[static_cast<size_t>(end)] : "(end)");
    }
    EXPECT_EQ((std::vector<std::string>{"holiday", "Re: holiday", "Re: Re: holiday", "tax"}), rows);
    EXPECT_EQ((std::vector<std::string>{"Re: Re: holiday", "Re: Re: holiday", "tax", "(end)"}), nexts);

    m_rows->SelectOneItem(0, -1, false);
    const std::vector<int> expected = {2, 3, 3};
    for (const int row : expected) {
        m_core->NextThread();
        EXPECT_EQ(row, m_core->GetFocusRow());
    }

    // A display filter that removes noise words cleans the subjects instead.
    auto noise = std::make_shared<DisplayFilter>();
    noise->Init();
    noise->removeNoiseWords = 1;
    noise->sortKey = 8;
    m_core->SetDisplayFilter(noise);
    char key[600];
    m_core->SubjectGroupKey(m_core->GetRowMd(2), key, sizeof key);
    EXPECT_STREQ("Re: holiday", key);
    m_core->SubjectGroupKey(m_core->GetRowMd(1), key, sizeof key);
    EXPECT_STREQ("holiday", key) << "the blank after the reply's \"Re:\" goes too";
    m_core->SetDisplayFilter(nullptr);

    SetOrder(group, 1, true, true);
    EXPECT_FALSE(m_core->UsesSubjectGroups());
}

}  // namespace
