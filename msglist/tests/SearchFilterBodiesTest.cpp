// The header search's filter over message bodies: a message is kept when its
// subject matches, or its downloaded body does.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "msglist/HeaderSearch.h"
#include "msglist/tests/ListFixture.h"

namespace {

using list_test::ListFixture;

class SearchFilterBodies : public ListFixture
{
protected:
    // A message of the group in order received: downloaded with body, or a
    // header only when body is null.
    static void Post(igclass* group, const char* subject, const char* body)
    {
        Message* m = MessageGet(0);
        m->SetSubject(subject);
        m->SetFrom("Ann <ann@example.com>");
        m->SetMessageId((std::string("<") + subject + "@test>").c_str());
        m->SetDate(list_test::kBaseDate);
        m->SetLines(2);
        m->SetFlags(body == nullptr ? 0x3 : 0x1);
        m->SetHeaderOnly(body == nullptr);
        if (body != nullptr)
            m->AppendString(body);
        m->EndWrite();
        EXPECT_NE(group->AddMessage(m, false), 0);
        MessageRelease(m);
    }
};

TEST_F(SearchFilterBodies, MatchingSubjectsAndDownloadedBodiesStay)
{
    igclass* group = NewGroup(kIgInterest);
    Post(group, "night birds", "Owls hunt at night.\r\n");
    Post(group, "paperwork", "Tax forms are due.\r\n");
    Post(group, "wings, header only", nullptr);
    SetOrder(group, 0, true, false);
    ASSERT_EQ(1, m_core->SetIG(group, false, 0));
    ASSERT_EQ(3, m_core->GetRowCount());

    struct Case
    {
        const char* text;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"owls", {"night birds"}},
        {"due", {"paperwork"}},
        {"header", {"wings, header only"}},
        {"penguins", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        HeaderSearchState& state = m_core->SearchState();
        std::snprintf(state.findText, sizeof state.findText, "%s", c.text);
        state.field = kFindBodies;
        state.wholeWord = false;
        m_core->SetSearchFilter(true);
        EXPECT_EQ(c.rows, Rows());
        m_core->SetSearchFilter(false);
        EXPECT_EQ(3, m_core->GetRowCount());
    }
}

}  // namespace
