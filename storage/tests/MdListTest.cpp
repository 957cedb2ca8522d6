#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/TextUtil.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/MdListWindow.h"
#include "storage/tests/MdListTestSupport.h"

namespace {

std::vector<uint32_t> ViewAcc(const MdList& list)
{
    std::vector<uint32_t> out;
    for (const Md* md = list.GetViewFirst(); md != nullptr; md = md->viewNext)
        out.push_back(md->accNum);
    return out;
}

// Four rows that tell every order apart: A "abc", B "Re: abc", C "xyz"
// (new), D "ABC" (new).
void FillFour(MdList* list)
{
    const MdShape shapes[] = {
        {"abc", "bob <b@x>", 1, 10, 5, 0x0, "<a>"},
        {"Re: abc", "alice <a@x>", 2, 30, 5, 0x0, "<b>"},
        {"xyz", "_carol <c@x>", 3, 20, 9, 0x1, "<c>"},
        {"ABC", "Dave <d@x>", 4, 5, 1, 0x1, "<d>"},
    };
    const uint16_t saved[] = {0, 1, 1, 0};
    for (size_t i = 0; i < std::size(shapes); ++i) {
        Md* md = MakeMd(list, shapes[i]);
        md->savedFiles = saved[i];
        list->AddMessageList(md);
    }
}

TEST(MdListSort, EightOrdersBothDirections)
{
    struct Case
    {
        int order;
        bool ascending;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {0, true, {1, 2, 3, 4}},
        {0, false, {4, 3, 2, 1}},
        // "abc" and "ABC" by accession, "Re: abc" after them; reversed keeps
        // the tie-breaks.
        {1, true, {1, 4, 2, 3}},
        {1, false, {3, 1, 4, 2}},
        {2, true, {4, 1, 2, 3}},
        {2, false, {3, 2, 1, 4}},
        // Equal lines: the later accession first, in both directions.
        {3, true, {4, 2, 1, 3}},
        {3, false, {3, 2, 1, 4}},
        // Senders without their leading non-alphanumerics, ignoring case.
        {4, true, {2, 1, 3, 4}},
        {4, false, {4, 3, 1, 2}},
        {5, true, {4, 1, 3, 2}},
        {5, false, {2, 3, 1, 4}},
        {6, true, {2, 3, 1, 4}},
        {6, false, {2, 3, 1, 4}},
        {7, true, {3, 4, 1, 2}},
        {7, false, {3, 4, 1, 2}},
    };
    for (const Case& c : cases) {
        for (bool reference : {false, true}) {
            SCOPED_TRACE(std::to_string(c.order) + (c.ascending ? " up" : " down") + (reference ? " heap" : " fast"));
            MdList list;
            FillFour(&list);
            if (reference)
                list.SortReference(c.order, c.ascending, 0);
            else
                list.Sort(c.order, c.ascending, 0);
            EXPECT_EQ(c.expected, ViewAcc(list));
            EXPECT_EQ(4, list.GetCount());
        }
    }
    // An order above 7 leaves the view as it is.
    MdList list;
    FillFour(&list);
    list.Sort(8, true, 0);
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), ViewAcc(list));
}

TEST(MdListSort, KeepTheLastOfTheOrder)
{
    MdList list;
    std::vector<int> order(250);
    for (int i = 0; i < 250; ++i)
        order[static_cast<size_t>(i)] = i + 1;
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    for (int acc : order) {
        MdShape s;
        s.subject = "row";
        s.accNum = static_cast<uint32_t>(acc);
        list.AddMessageList(MakeMd(&list, s));
    }
    list.Sort(0, true, 100);
    const std::vector<uint32_t> view = ViewAcc(list);
    ASSERT_EQ(100u, view.size());
    EXPECT_EQ(151u, view.front());
    EXPECT_EQ(250u, view.back());
    EXPECT_EQ(100, list.GetCount());
    EXPECT_EQ(100, list.GetAllCount());
    EXPECT_EQ(nullptr, list.FindByRecord(151));  // record = accession + 1: accession 150 went
    EXPECT_NE(nullptr, list.FindByRecord(152));
}

// The fast sort gives HeapSortPtr's order on a large random view, in every
// order and direction (orders 0 and 7 may tie: compared by key there).
TEST(MdListSort, FastSortEqualsHeapSort)
{
    constexpr int kRows = 100000;
    std::mt19937 rng(99);
    const char* words[] = {"alpha", "Beta", "gamma", "ALPHA", "delta", "", "  spaced", "re: alpha", "Re:beta"};
    const char* senders[] = {"bob", "_Alice", "  carl", "Bob", "\"dora\"", "eve"};
    std::vector<std::string> subjects(kRows);
    std::vector<uint32_t> accs(kRows);
    for (int i = 0; i < kRows; ++i)
        accs[static_cast<size_t>(i)] = static_cast<uint32_t>(i + 1);
    std::shuffle(accs.begin(), accs.end(), rng);
    auto fill = [&](MdList* list) {
        std::mt19937 r(5);
        for (int i = 0; i < kRows; ++i) {
            std::string subject = std::string(words[r() % std::size(words)]) + " " + words[r() % std::size(words)];
            MdShape s;
            s.subject = subject.c_str();
            s.from = senders[r() % std::size(senders)];
            s.accNum = accs[static_cast<size_t>(i)];
            // Dates and line counts below zero too (dates before 1970,
            // damaged counts), and -0 beside 0.
            s.date = static_cast<double>(r() % 500) - 250.0;
            if (s.date == 0 && r() % 2 == 0)
                s.date = -0.0;
            s.lines = static_cast<int>(r() % 50) - 10;
            s.flags = r() % 4;
            Md* md = MakeMd(list, s);
            md->savedFiles = static_cast<uint16_t>(r() % 3);
            list->AddMessageList(md);
        }
    };
    for (int order = 0; order <= 7; ++order) {
        for (bool ascending : {true, false}) {
            SCOPED_TRACE(std::to_string(order) + (ascending ? " up" : " down"));
            MdList fast;
            MdList heap;
            fill(&fast);
            fill(&heap);
            fast.Sort(order, ascending, 0);
            heap.SortReference(order, ascending, 0);
            MdSortSpec spec{order, ascending};
            const Md* a = fast.GetViewFirst();
            const Md* b = heap.GetViewFirst();
            int i = 0;
            for (; a != nullptr && b != nullptr; a = a->viewNext, b = b->viewNext, ++i) {
                if (order == 0 || order == 7)
                    ASSERT_EQ(0, MdSortCompare(a, b, &spec)) << i;
                else
                    ASSERT_EQ(a->accNum, b->accNum) << i;
            }
            EXPECT_EQ(nullptr, a);
            EXPECT_EQ(nullptr, b);
            EXPECT_EQ(kRows, i);
        }
    }
}

TEST(MdListThreads, RepliesPlaceholdersDuplicatesAndOwnThreads)
{
    MdList list;
    list.groupSets = false;
    const MdShape shapes[] = {
        {"root", "A", 1, 1, 1, 0x0, "<r@x>"},
        {"Re: root", "B", 2, 2, 1, 0x0, "<x1@x>", "<r@x>"},
        // Parent unknown: a placeholder with the reply's own Message-ID; a
        // later reply to the same missing root finds it.
        {"orphan", "C", 3, 3, 1, 0x0, "<o1@x>", "<gone@x> <mid@x>"},
        {"orphan too", "D", 4, 4, 1, 0x0, "<o2@x>", "<gone@x>"},
        // The user's own message; replies below it are marked.
        {"mine", "Me", 5, 5, 1, 0x100000, "<me@x>"},
        {"Re: mine", "E", 6, 6, 1, 0x0, "<re-me@x>", "<me@x>"},
        {"Re: Re: mine", "F", 7, 7, 1, 0x0, "<re-re-me@x>", "<me@x> <re-me@x>"},
        // Same Message-ID twice: the later holds it; the other stays a row of
        // its own, out of the threading.
        {"dup first", "G", 8, 8, 1, 0x0, "<dup@x>"},
        {"dup second", "G", 9, 9, 1, 0x0, "<dup@x>"},
        // Names itself; two that name each other.
        {"self", "H", 10, 10, 1, 0x0, "<self@x>", "<self@x>"},
        {"ping", "I", 11, 11, 1, 0x0, "<ping@x>", "<pong@x>"},
        {"pong", "I", 12, 12, 1, 0x0, "<pong@x>", "<ping@x>"},
    };
    std::vector<Md*> mds;
    for (const MdShape& s : shapes) {
        mds.push_back(MakeMd(&list, s));
        list.AddMessageList(mds.back());
    }
    list.BuildViewTrees();
    const std::vector<std::string> expected = {
        "root",      "  Re: root", "[<o1@x>]",   "  orphan", "  orphan too", "mine",   "  Re: mine", "    Re: Re: mine",
        "dup first", "dup second", "[<self@x>]", "  self",   "[<pong@x>]",   "  pong", "    ping",
    };
    EXPECT_EQ(expected, ViewTree(list));
    EXPECT_NE(0u, mds[7]->listFlags & kMdDuplicateId);
    EXPECT_EQ(0u, mds[8]->listFlags & kMdDuplicateId);
    EXPECT_NE(0u, mds[5]->flags & 0x200000);
    EXPECT_NE(0u, mds[6]->flags & 0x200000);
    EXPECT_EQ(0u, mds[1]->flags & 0x200000);

    MdList check;
    Md* one = MakeMd(&check, MdShape{"a", "A", 1, 1, 1, 0x0, "<same@x>"});
    Md* two = MakeMd(&check, MdShape{"b", "A", 2, 2, 1, 0x0, "<same@x>"});
    check.AddMessageList(one);
    check.AddMessageList(two);
    EXPECT_TRUE(check.CheckDuplicates());
    EXPECT_NE(0u, one->listFlags & kMdDuplicateId);
    EXPECT_EQ(2, check.GetCount());

    // A copy whose record has bit 1 set never takes the Message-ID over.
    MdList keep;
    Md* held = MakeMd(&keep, MdShape{"a", "A", 1, 1, 1, 0x0, "<k@x>"});
    Md* later = MakeMd(&keep, MdShape{"b", "A", 2, 2, 1, 0x2, "<k@x>"});
    keep.AddMessageList(held);
    keep.AddMessageList(later);
    EXPECT_TRUE(keep.CheckDuplicates());
    EXPECT_EQ(0u, held->listFlags & kMdDuplicateId);
    EXPECT_NE(0u, later->listFlags & kMdDuplicateId);
}

TEST(MdListThreads, FilterOwnThreadsBothModes)
{
    for (int mode : {1, 0}) {
        MdList list;
        list.groupSets = false;
        const MdShape shapes[] = {
            {"other", "A", 1, 1, 1, 0x1, "<a@x>"},
            {"mine", "Me", 2, 2, 1, 0x100000, "<me@x>"},
            {"Re: mine", "B", 3, 3, 1, 0x1, "<b@x>", "<me@x>"},
            {"other reply", "C", 4, 4, 1, 0x0, "<c@x>", "<a@x>"},
            // A thread whose root is not the user's but a reply is.
            {"theirs", "D", 5, 5, 1, 0x0, "<d@x>"},
            {"Re: theirs", "Me", 6, 6, 1, 0x100000, "<e@x>", "<d@x>"},
        };
        for (const MdShape& s : shapes)
            list.AddMessageList(MakeMd(&list, s));
        list.BuildViewTrees();
        list.FilterOwnThreads(mode);
        const std::vector<std::string> mine = {"mine", "  Re: mine", "theirs", "  Re: theirs"};
        const std::vector<std::string> others = {"other", "  other reply"};
        EXPECT_EQ(mode == 1 ? mine : others, ViewTree(list));
        EXPECT_EQ(mode == 1 ? 2 : 1, list.GetCount());
        EXPECT_EQ(mode == 1 ? 0 : 1, list.GetNewCount());
    }
}

class RecordingWindow : public MdListWindow
{
public:
    int FilterTest(Md* md) override
    {
        char subject[600];
        md->GetSubject(subject, false);
        if (std::strncmp(subject, "drop", 4) == 0)
            return kMdFilterRemove;
        if (std::strncmp(subject, "hide", 4) == 0)
            return kMdFilterHide;
        return kMdFilterShow;
    }
};

TEST(MdListBasics, FilterRemoveAndCounts)
{
    MdList list;
    const char* subjects[] = {"keep 1", "hide 2", "drop 3", "keep 4", "keep 5"};
    uint32_t acc = 0;
    for (const char* s : subjects) {
        MdShape shape;
        shape.subject = s;
        shape.accNum = ++acc;
        shape.flags = 0x1;
        list.AddMessageList(MakeMd(&list, shape));
    }
    EXPECT_EQ(5, list.GetAllCount());
    EXPECT_EQ(5, list.GetNewCount());
    // Without a list window there is no filter.
    list.FilterMessages();
    EXPECT_EQ(5, list.GetCount());
    RecordingWindow window;
    InstallMdListWindow(&window);
    list.FilterMessages();
    InstallMdListWindow(nullptr);
    EXPECT_EQ((std::vector<uint32_t>{1, 4, 5}), ViewAcc(list));
    EXPECT_EQ(4, list.GetAllCount());
    EXPECT_EQ(3, list.GetCount());
    EXPECT_EQ(4, list.GetNewCount());
    EXPECT_EQ(nullptr, list.FindByRecord(4));  // "drop 3" (record = accession + 1)
    ASSERT_NE(nullptr, list.FindByRecord(3));
    list.RemoveRecord(2);  // "keep 1", in the view
    EXPECT_EQ((std::vector<uint32_t>{4, 5}), ViewAcc(list));
    EXPECT_EQ(2, list.GetCount());
    EXPECT_EQ(3, list.GetAllCount());
    list.RemoveRecord(3);  // "hide 2", out of the view
    EXPECT_EQ(2, list.GetCount());
    EXPECT_EQ(2, list.GetAllCount());
    list.Clear();
    EXPECT_FALSE(MdList::IsValid(&list));
}

}  // namespace
