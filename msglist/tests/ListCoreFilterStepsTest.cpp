// The list's own steps of the display filter's test (the header-search
// filter and the cut-off date), and the header request queued from the
// empty-newsgroup prompt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msglist/HeaderSearch.h"
#include "msglist/RowStatus.h"
#include "msglist/tests/ListFixture.h"
#include "requests/Mrb.h"
#include "storage/MdListWindow.h"

namespace {

using list_test::Header;
using list_test::ListFixture;

class ListFilterSteps : public ListFixture
{
protected:
    // Whether the base still holds a live record at address.
    static bool Stored(igclass* group, int32_t record)
    {
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        const bool live = base->ReadRecord(record);
        base->MbUnlock();
        return live;
    }
};

Header Posted(const char* subject, const char* from, double age = 0, uint32_t flags = 0x3)
{
    Header h{subject};
    h.from = from;
    h.age = age;
    h.flags = flags;
    return h;
}

// The header search's filter shows only the matching messages, by subject or
// by sender, with the display filter's subject clean-up; turning it off or
// showing another group shows every message again.
TEST_F(ListFilterSteps, HeaderSearchFilterKeepsTheMatches)
{
    igclass* group = NewGroup(kIgInterest);
    Store(group, Posted("Re: holiday pictures", "Ann <ann@example.com>", 30));
    Store(group, Posted("tax forms", "Bob <bob@example.com>", 20));
    Store(group, Posted("Holiday plans", "Cy <cy@example.com>", 10));
    SetOrder(group, 5, true, false);
    ASSERT_EQ(1, m_core->SetIG(group, false, 0));
    ASSERT_EQ(3, m_core->GetRowCount());

    struct Case
    {
        const char* what;
        const char* text;
        int field;
        bool wholeWord;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {"subject, any case", "holiday", kFindSubject, false, {"Re: holiday pictures", "Holiday plans"}},
        {"subject, whole word", "plan", kFindSubject, true, {}},
        {"sender", "bob@", kFindSender, false, {"tax forms"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeaderSearchState& state = m_core->SearchState();
        std::snprintf(state.findText, sizeof state.findText, "%s", c.text);
        state.field = c.field;
        state.wholeWord = c.wholeWord;
        m_core->SetSearchFilter(true);
        EXPECT_TRUE(m_core->IsSearchFiltering());
        EXPECT_EQ(c.rows, Rows());
        m_core->SetSearchFilter(false);
        EXPECT_EQ(3, m_core->GetRowCount());
    }

    // A display filter that removes one "Re:" shapes the subject searched.
    auto noise = std::make_shared<DisplayFilter>();
    noise->Init();
    noise->removeNoiseWords = 1;
    m_core->SetDisplayFilter(noise);
    HeaderSearchState& state = m_core->SearchState();
    std::snprintf(state.findText, sizeof state.findText, "%s", "re");
    state.field = kFindSubject;
    state.wholeWord = true;
    m_core->SetSearchFilter(true);
    EXPECT_EQ(0, m_core->GetRowCount());
    m_core->SetDisplayFilter(nullptr);
    m_core->RebuildList(false, false, false, true);
    EXPECT_EQ(std::vector<std::string>{"Re: holiday pictures"}, Rows());

    // Another group is shown whole.
    igclass* other = NewGroup(kIgInterest);
    Store(other, Posted("anything", "Dee <dee@example.com>"));
    ASSERT_EQ(1, m_core->SetIG(other, false, 0));
    EXPECT_FALSE(m_core->IsSearchFiltering());
    EXPECT_EQ(1, m_core->GetRowCount());
}

// The header search's settings are the program's one find-options record,
// which the message windows' find dialog edits too. The filtered list keeps
// the settings it was filtered with until the list's own search asks again.
TEST_F(ListFilterSteps, AFindInAnotherWindowLeavesTheFilteredListAlone)
{
    igclass* group = NewGroup(kIgInterest);
    Store(group, Posted("Re: holiday pictures", "Ann <ann@example.com>", 30));
    Store(group, Posted("tax forms", "Bob <bob@example.com>", 20));
    Store(group, Posted("Holiday plans", "Cy <cy@example.com>", 10));
    SetOrder(group, 5, true, false);
    ASSERT_EQ(1, m_core->SetIG(group, false, 0));
    const FindOptions saved = SharedFindOptions();
    HeaderSearchState& state = m_core->SearchState();
    EXPECT_EQ(&SharedFindOptions(), &state);
    SetFindText(&state, "holiday");
    state.field = kFindSubject;
    state.wholeWord = false;
    m_core->SetSearchFilter(true);
    const std::vector<std::string> holiday = {"Re: holiday pictures", "Holiday plans"};
    EXPECT_EQ(holiday, Rows());

    // The pane's find dialog stores another text; a rebuild keeps the matches.
    SetFindText(&SharedFindOptions(), "tax");
    m_core->RebuildList(false, false, false, true);
    EXPECT_EQ(holiday, Rows());

    // The list's search filtering again with the new text shows its matches.
    m_core->SetSearchFilter(true);
    EXPECT_EQ(std::vector<std::string>{"tax forms"}, Rows());
    m_core->SetSearchFilter(false);
    EXPECT_EQ(3, m_core->GetRowCount());
    SharedFindOptions() = saved;
}

// Past the cut-off date the filter removes from the group what the load
// would delete, and keeps what it keeps: tagged or queued messages, and
// downloaded ones the cut-off options spare.
TEST_F(ListFilterSteps, CutoffDropsWhatTheLoadWouldDelete)
{
    struct Case
    {
        const char* what;
        uint32_t flags;
        double age;
        bool unreadToo;
        bool withFilesToo;
        int result;
    };
    const Case cases[] = {
        {"header only, old", 0x3, 3000, true, false, kMdFilterRemove},
        {"header only, new", 0x3, 10, true, false, kMdFilterShow},
        {"header only, old, tagged", 0x7, 3000, true, false, kMdFilterShow},
        {"header only, old, queued", 0x23, 3000, true, false, kMdFilterShow},
        {"downloaded, old", 0x0, 3000, true, false, kMdFilterRemove},
        {"downloaded, old, unread spared", 0x1, 3000, false, false, kMdFilterShow},
        {"downloaded, old, files spared", kStatusHasFiles, 3000, true, false, kMdFilterShow},
        {"downloaded, old, files too", kStatusHasFiles, 3000, true, true, kMdFilterRemove},
    };
    igclass* group = NewGroup(kIgInterest);
    std::vector<int32_t> records;
    for (const Case& c : cases)
        records.push_back(Store(group, Posted(c.what, "Ann <ann@example.com>", c.age, c.flags & ~kStatusHasFiles)));
    SetOrder(group, 0, true, false);
    ASSERT_EQ(1, m_core->SetIG(group, false, 0));
    ASSERT_EQ(static_cast<int>(std::size(cases)), m_core->GetRowCount());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        Md* md = m_core->GetRowMd(m_core->FindRow(records[i]));
        ASSERT_NE(md, nullptr);
        // Decoded files come from the record's file names: given in memory here.
        md->flags |= c.flags & kStatusHasFiles;
        m_core->SetCutoff(0, true, false);
        EXPECT_EQ(kMdFilterShow, m_core->FilterTest(md)) << "no cut-off";
        m_core->SetCutoff(list_test::kBaseDate - 1000, c.unreadToo, c.withFilesToo);
        EXPECT_EQ(c.result, m_core->FilterTest(md));
        m_core->SetCutoff(0, true, false);
        EXPECT_EQ(c.result == kMdFilterRemove, !Stored(group, records[i])) << "deleted with its removal";
    }
}

// The header request from the empty-newsgroup prompt carries the prompt's
// count and newest-first choice in the online context's header options.
TEST_F(ListFilterSteps, EmptyNewsgroupAnswerSetsTheHeaderOptions)
{
    for (const bool newest : {false, true}) {
        SCOPED_TRACE(newest);
        igclass* group = NewGroup(kIgSubscribed);
        window.emptyAnswer = 50;
        window.emptyNewestFirst = newest;
        ASSERT_EQ(1, m_core->SetIG(group, true, 0));
        Oig* online = m_core->GetOnline();
        ASSERT_NE(online, nullptr);
        EXPECT_EQ(50, online->headerWanted.load());
        EXPECT_EQ(newest ? kHdrOptNewest : 0u, online->headerOptions.load());
        m_core->SetIG(nullptr, false, 0);
    }
}

// A fetch larger than one batch goes on batch by batch after each batch's
// headers are stored: every later batch keeps the options the fetch began
// with (bodies, newest first, an automatic fetch's tag).
TEST_F(ListFilterSteps, NextHeaderBatchKeepsTheFetchOptions)
{
    struct Recording : RequestDispatch
    {
        void QueueMrb(mrb* block) override { blocks.push_back(block); }
        std::vector<mrb*> blocks;
    } dispatch;
    InstallRequestDispatch(&dispatch);
    igclass* group = NewGroup(kIgSubscribed);
    window.emptyAnswer = 50;
    ASSERT_EQ(1, m_core->SetIG(group, true, 0));
    Oig* online = m_core->GetOnline();
    ASSERT_NE(online, nullptr);
    const uint32_t cases[] = {0, kHdrOptTag, kHdrOptBodies | kHdrOptNewest, kHdrOptBodies | kHdrOptNewest | kHdrOptTag};
    for (const uint32_t options : cases) {
        SCOPED_TRACE(options);
        for (mrb* block : dispatch.blocks)
            FreeMrb(block);
        dispatch.blocks.clear();
        online->headerRequestPending.store(0);
        online->headerWanted.store(3 * kMaxHeaderBatch);
        online->headerOptions.store(options);
        m_core->AfterHeaders(1);
        ASSERT_EQ(dispatch.blocks.size(), 1u);
        const mrb* next = dispatch.blocks[0];
        EXPECT_EQ(next->headerCount, kMaxHeaderBatch);
        EXPECT_EQ(next->headerOption1, (options & kHdrOptBodies) != 0 ? 1 : 0);
        EXPECT_EQ(next->headerOption3, (options & kHdrOptNewest) != 0 ? 1 : 0);
        EXPECT_EQ(next->headerOption4, (options & kHdrOptTag) != 0 ? 1 : 0);
    }
    for (mrb* block : dispatch.blocks)
        FreeMrb(block);
    m_core->SetIG(nullptr, false, 0);
    InstallRequestDispatch(nullptr);
}

}  // namespace
