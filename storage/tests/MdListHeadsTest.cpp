// MdList for the list window: the own-thread selection counting threads, the
// filter verdict, and heads made, found again and dropped.
#include <gtest/gtest.h>

#include <cstring>

#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/MdListWindow.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"
#include "storage/tests/MdListTestSupport.h"

namespace {

TEST(MdListHeads, KeepPostedThreadsCountsTheThreadsKept)
{
    for (bool yes : {true, false}) {
        MdList list;
        list.groupSets = false;
        const MdShape shapes[] = {
            {"other", "A", 1, 1, 1, 0x1, "<a@x>"},
            {"mine", "Me", 2, 2, 1, 0x100000, "<me@x>"},
            {"Re: mine", "B", 3, 3, 1, 0x1, "<b@x>", "<me@x>"},
            {"theirs", "D", 5, 5, 1, 0x0, "<d@x>"},
            {"Re: theirs", "Me", 6, 6, 1, 0x200000, "<e@x>", "<d@x>"},
            {"third", "E", 7, 7, 1, 0x0, "<f@x>"},
        };
        for (const MdShape& s : shapes)
            list.AddMessageList(MakeMd(&list, s));
        list.BuildViewTrees();
        // yes: "mine" and "theirs" (a reply is the user's); no: "other" and "third".
        EXPECT_EQ(list.KeepPostedThreads(yes), 2);
        const Md* first = list.GetViewFirst();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->accNum, yes ? 2u : 1u);
    }
}

class VerdictWindow : public MdListWindow
{
public:
    int FilterTest(Md* md) override
    {
        char subject[600];
        md->GetSubject(subject, false);
        if (std::strncmp(subject, "drop", 4) == 0)
            return kMdFilterRemove;
        return std::strncmp(subject, "hide", 4) == 0 ? kMdFilterHide : kMdFilterShow;
    }
};

TEST(MdListHeads, CheckProtectedGivesTheWindowsVerdict)
{
    MdList list;
    MdShape keep{"keep", "A", 1};
    MdShape hide{"hide", "A", 2};
    MdShape drop{"drop", "A", 3};
    Md* mds[] = {MakeMd(&list, keep), MakeMd(&list, hide), MakeMd(&list, drop)};
    for (Md* md : mds)
        EXPECT_EQ(list.CheckProtected(md), 0) << "no window: kept";
    VerdictWindow window;
    InstallMdListWindow(&window);
    EXPECT_EQ(list.CheckProtected(mds[0]), 0);
    EXPECT_EQ(list.CheckProtected(mds[1]), 1);
    EXPECT_EQ(list.CheckProtected(mds[2]), 2);
    InstallMdListWindow(nullptr);
    for (Md* md : mds)
        list.AddMessageList(md);
}

TEST(MdListHeads, CreateFindAndRemoveHeads)
{
    MdList list;
    MdShape single{"plain", "A", 1};
    Md* plain = MakeMd(&list, single);
    list.AddMessageList(plain);
    EXPECT_EQ(list.CreateMph(plain, false), nullptr) << "no parts";

    MdShape post{"file.rar (1/3)", "B <b@x>", 2};
    post.flags = kMbHasParts;
    post.record = 500;
    Md* head = MakeMd(&list, post);
    head->recordParts = 3;
    list.AddMessageList(head);
    Mph* mph = list.CreateMph(head, false);
    ASSERT_NE(mph, nullptr);
    EXPECT_EQ(head->mph, mph);
    EXPECT_EQ(mph->partsExpected, 3);
    EXPECT_EQ(list.CreateMph(head, false), mph) << "a second call finds the same head";
    EXPECT_EQ(list.GetMphList(), mph);

    EXPECT_FALSE(list.RemoveMph(501, nullptr));
    EXPECT_TRUE(list.RemoveMph(500, nullptr));
    EXPECT_EQ(head->mph, nullptr);
    EXPECT_EQ(list.GetMphList(), nullptr);

    // Made again after the removal (its index entry went too), then freed directly.
    Mph* again = list.CreateMph(head, false);
    ASSERT_NE(again, nullptr);
    list.FreeMph(again);
    EXPECT_EQ(head->mph, nullptr);
    EXPECT_EQ(list.CheckAmbiguousParts(nullptr), 0);
}

}  // namespace
