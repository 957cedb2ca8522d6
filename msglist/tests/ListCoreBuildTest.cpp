// Building the rows of a shown group from its message base: loading rules,
// the nine sort commands, threads by References, multipart heads, display
// filters, the empty-newsgroup prompt and the row texts the list answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Dates.h"
#include "msglist/tests/ListFixture.h"
#include "msglist/tests/MultipartHeads.h"
#include "storage/Mph.h"

namespace {

using list_test::Header;
using list_test::ListFixture;

class ListCoreBuildTest : public ListFixture
{};

// A clock that moves 0.1 s each time it is read, so every time-driven pump is due.
class RunningClock : public ListClock
{
public:
    double Now() override { return now += 0.1; }
    double now = 1700000000.0;
};

// The load's per-record rules: downloads left by the previous run come back
// tagged (also in the base), old messages go unless tagged, and a load the
// program stops ends without error.
TEST_F(ListCoreBuildTest, LoadRules)
{
    struct Case
    {
        const char* what;
        uint32_t flags;
        double age;       // seconds
        bool kept;        // a row remains
        uint32_t stored;  // stored flags afterwards (when kept), under mask 0xA4
    };
    const Case cases[] = {
        {"queued by the previous run", 0x3 | 0x20, 0, true, 0x4},
        {"downloading in the previous run", 0x3 | 0x80, 0, true, 0x4},
        {"old header", 0x3, 20 * 86400.0, false, 0},
        {"old but tagged", 0x3 | 0x4, 20 * 86400.0, true, 0x4},
        {"recent header", 0x3, 86400.0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        igclass* group = NewGroup(kIgInterest, [](igclass& g) {
            g.expiryOn = 1;
            g.expiryDays = 10;
        });
        const double now = GetLocalNow();
        Header h{"subject"};
        h.flags = c.flags;
        const int32_t record = Store(group, h);
        // Dates relative to now for the age limit.
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        ASSERT_TRUE(base->ReadRecord(record));
        base->SetDouble(kMbTagDate, now - c.age);
        base->RewriteHeader();
        base->MbUnlock();
        ASSERT_EQ(1, m_core->SetIG(group, false, 0));
        EXPECT_EQ(c.kept ? 1 : 0, m_core->GetRowCount());
        if (c.kept)
            EXPECT_EQ(c.stored, StoredFlags(group, record) & 0xA4);
        m_core->SetIG(nullptr, false, 0);
    }
}

TEST_F(ListCoreBuildTest, LoadStopsWhenTheProgramStops)
{
    RunningClock running;
    ListCore core(&window, &running);
    RowStore rows(kRowOwnerTexts);
    core.SetRowStore(&rows);
    igclass* group = NewGroup(kIgInterest);
    for (int i = 0; i < 120; ++i)
        Store(group, {"post " + std::to_string(i)});
    window.onPump = [] { g_Terminating.store(true); };
    core.SetIG(group, false, 0);
    window.onPump = nullptr;
    g_Terminating.store(false);
    EXPECT_LT(core.GetRowCount(), 120);
    core.SetIG(nullptr, false, 0);
}

// Each sort command gives its key order; threads (order received) keep the
// reply under its original.
TEST_F(ListCoreBuildTest, NineSortCommands)
{
    igclass* group = NewGroup(kIgInterest);
    // accession order: b, a, c (reply to b), d
    Header b{"beta"};
    b.from = "Zed <z@x>";
    b.lines = 30;
    b.age = 100;
    Header a{"alpha"};
    a.from = "Amy <a@x>";
    a.lines = 10;
    a.age = 300;
    Header c{"Re: beta"};
    c.from = "Bob <b@x>";
    c.lines = 20;
    c.age = 50;
    c.references = "<beta@test>";
    Header d{"delta"};
    d.from = "Cat <c@x>";
    d.lines = 40;
    d.age = 200;
    Store(group, b);
    Store(group, a);
    Store(group, c);
    Store(group, d);
    ASSERT_EQ(1, m_core->SetIG(group, false, 0));

    struct Case
    {
        int command;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {3700, {"beta", "  Re: beta", "alpha", "delta"}}, {3701, {"delta", "alpha", "beta", "  Re: beta"}},
        {3702, {"alpha", "beta", "  Re: beta", "delta"}}, {3703, {"delta", "beta", "  Re: beta", "alpha"}},
        {3704, {"alpha", "delta", "beta", "  Re: beta"}}, {3705, {"beta", "  Re: beta", "delta", "alpha"}},
        {3706, {"alpha", "Re: beta", "delta", "beta"}},   {3707, {"alpha", "Re: beta", "beta", "delta"}},
        {3708, {"alpha", "Re: beta", "beta", "delta"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        m_core->OnSortOrder(k.command);
        EXPECT_EQ(k.rows, Rows());
    }
}

// Threads follow References, a post naming itself as its reference stays a
// root, and a reply to a missing post stands at the top level.
TEST_F(ListCoreBuildTest, ThreadsFollowReferences)
{
    igclass* group = NewGroup(kIgInterest);
    Store(group, {"root"});
    Header self{"self"};
    self.references = "<self@test>";
    Store(group, self);
    Header reply{"Re: root"};
    reply.references = "<root@test>";
    Store(group, reply);
    Header deeper{"Re: Re: root"};
    deeper.references = "<root@test> <Re: root@test>";
    Store(group, deeper);
    Header orphan{"Re: gone"};
    orphan.references = "<gone@test>";
    Store(group, orphan);
    SetOrder(group, 0, true, true);
    ASSERT_EQ(1, m_core->SetIG(group, false, 0));
    EXPECT_EQ((std::vector<std::string>{"root", "  Re: root", "    Re: Re: root", "self", "Re: gone"}), Rows());
}

// Multipart heads read " (N parts)"; a display filter's count shows in the
// summary and a filter hiding everything names the stored count.
TEST_F(ListCoreBuildTest, FiltersAndSummaries)
{
    igclass* group = NewGroup(kIgInterest);
    for (int i = 0; i < 12; ++i) {
        Header h{"text " + std::to_string(i)};
        h.flags = 0x1;  // downloaded, unread
        Store(group, h);
    }
    ASSERT_EQ(1, m_core->SetIG(group, false, 0));
    EXPECT_EQ(12, m_core->GetRowCount());
    EXPECT_EQ("12 messages,  0 new replies for you", window.finalStatus);

    DisplayFilterPtr jpg = FindDisplayFilterByType(kFilterJpg);
    m_core->SetDisplayFilter(jpg);
    m_core->RebuildList(false, false, false, true);
    EXPECT_EQ(0, m_core->GetRowCount());
    EXPECT_EQ("There are 12 stored messages for this newsgroup, but your currently selected display filter filtered "
              "out all of them.",
              window.pane);
    m_core->SetDisplayFilter(nullptr);
}

// The empty-newsgroup prompt: "Cancel" (0) opens the group with the
// no-messages text, only "Unsubscribe" (-1) refuses it.
TEST_F(ListCoreBuildTest, EmptyNewsgroupPrompt)
{
    struct Case
    {
        const char* what;
        int answer;
        int result;
        bool shown;
        const char* pane;
    };
    const Case cases[] = {
        {"cancel", 0, 1, true, "Vantle does not have any stored messages for this newsgroup."},
        {"unsubscribe", -1, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        igclass* group = NewGroup(kIgSubscribed);
        window.emptyAnswer = c.answer;
        window.emptyPrompts = 0;
        window.pane.clear();
        EXPECT_EQ(c.result, m_core->SetIG(group, true, 0));
        EXPECT_EQ(1, window.emptyPrompts);
        EXPECT_EQ(c.shown ? group : nullptr, m_core->GetCurrentGroup());
        EXPECT_EQ(c.pane, window.pane);
        EXPECT_EQ(0, m_core->GetBusyCount());
        EXPECT_TRUE(m_core->IsListReady());
        m_core->SetIG(nullptr, false, 0);
    }
}

// Row texts: the subject with and without one "Re:", the sender, and the
// position text of the focus row (empty without one).
TEST_F(ListCoreBuildTest, RowSubjectAndPositionText)
{
    igclass* group = NewGroup(kIgInterest);
    Header h{"Re: Re: holiday pictures"};
    h.from = "Ann <ann@example.com>";
    const int32_t record = Store(group, h);
    SetOrder(group, 0, true, false);
    char text[600];
    m_core->GetPositionText(text, sizeof text);
    EXPECT_STREQ("", text);
    ASSERT_EQ(1, m_core->SetIG(group, false, 0));
    ASSERT_EQ(1, m_core->GetRowCount());

    m_core->GetPositionText(text, sizeof text);
    EXPECT_STREQ("", text) << "no focus row yet";

    struct Case
    {
        bool skipRe;
        const char* subject;
    };
    for (const Case& c : {Case{false, "Re: Re: holiday pictures"}, Case{true, "Re: holiday pictures"}}) {
        ASSERT_TRUE(m_core->GetRowSubject(0, text, sizeof text, c.skipRe));
        EXPECT_STREQ(c.subject, text);
    }
    ASSERT_TRUE(m_core->GetRowSender(0, text, sizeof text));
    EXPECT_STREQ("Ann <ann@example.com>", text);
    EXPECT_FALSE(m_core->GetRowSubject(5, text, sizeof text, false));

    m_rows->SelectOneItem(0, -1, false);
    m_core->GetPositionText(text, sizeof text);
    EXPECT_EQ("Gleanor Interest Groups|" + std::string(group->name) + "|" + std::to_string(record), text);
}

}  // namespace

namespace {

// A multipart post (its head made by the background combiner) is one row
// reading " (N parts)"; the volumes of a RAR set stand under their head,
// which starts collapsed.
TEST_F(ListCoreBuildTest, MultipartHeadsAndCollapsedSets)
{
    igclass* group = NewGroup(kIgInterest);
    for (int part = 1; part <= 3; ++part)
        Store(group, {"holiday.jpg (" + std::to_string(part) + "/3)"});
    for (int volume = 1; volume <= 3; ++volume)
        Store(group, {"\"movie.part" + std::to_string(volume) + ".rar\" yEnc (1/1)"});
    EXPECT_TRUE(list_test::GroupParts(group));
    SetOrder(group, 1, true, true);
    ASSERT_EQ(1, m_core->SetIG(group, false, 0));
    EXPECT_EQ(4, m_core->GetRowCount());
    int heads = 0;
    for (int row = 0; row < m_core->GetRowCount(); ++row) {
        char text[600];
        m_core->GetRowSubject(row, text, sizeof text, false);
        if (std::string(text).find(" (3 parts)") != std::string::npos)
            ++heads;
    }
    EXPECT_EQ(1, heads);
    int setRoots = 0;
    for (int row = 0; row < m_core->GetRowCount(); ++row) {
        Md* md = m_core->GetRowMd(row);
        if (md != nullptr && (md->listFlags & kMdSetHead) != 0) {
            ++setRoots;
            EXPECT_EQ(0, m_rows->GetItemExpandState(row));
            EXPECT_GT(m_rows->GetSubtreeEnd(row), row + 1);
        }
    }
    EXPECT_EQ(1, setRoots);
}

}  // namespace
