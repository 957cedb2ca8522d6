// The navigation tree's nodes: sections by protection and the text-search
// option, sorting, the texts with counts, the saved names and the restore plan.
#include <gtest/gtest.h>

#include "core/ProgramFlags.h"
#include "shell/NavTree.h"
#include "shell/tests/NavTreeFixture.h"

namespace {

using nav_test::NavFixture;

class NavTreeTest : public NavFixture
{
protected:
    // Each root as "<type>:<text>" and each child below it indented.
    static std::vector<std::string> Outline(const NavTree& tree, bool children = true)
    {
        std::vector<std::string> out;
        for (TreeNode* root : tree.Roots()) {
            out.push_back(std::to_string(root->type) + ":" + root->text);
            if (children)
                for (TreeNode* child : root->children)
                    if (child->type == kNodeGroup || child->type == kNodeNewsgroup)
                        out.push_back("  " + std::to_string(child->type) + ":" + child->text);
        }
        return out;
    }
};

TEST_F(NavTreeTest, SectionsFollowProtectionAndTheTextSearchOption)
{
    igclass* open = Group(kIgInterest, "open group");
    igclass* secret = Group(kIgInterest, "secret group");
    secret->protectedSwitch = true;
    Group(kIgFileFolder, "Folder");
    Group(kIgMp3Results, "MP3 Locator");
    Group(kIgTextResults, "Text Message Search");
    igclass* search = Group(kIgNewsgroupResults, "Newsgroup Search");
    sib* server = Server(1, "news.example.test");
    Subscribe(server, 5, "alt.open");
    Subscribe(server, 6, "alt.hidden", 0x20);
    (void)open;

    struct Case
    {
        bool locked, textSearch;
        std::vector<std::string> want;
    } cases[] = {
        {false,
         false,
         {"1:In-box & Out-box", "4:Gleanor Interest Groups", "  5:open group (0 unread, 0 total)",
          "  5:secret group (0 unread, 0 total)", "12:Filing folders", "  5:Folder (0 unread, 0 total)",
          "13:MP3 Locator", "17:Newsgroup Search", "6:news.example.test", "  7:alt.open (0 unread, 0 total)",
          "  7:alt.hidden (0 unread, 0 total)"}},
        {true,
         true,
         {"1:In-box & Out-box", "4:Gleanor Interest Groups", "  5:open group (0 unread, 0 total)", "12:Filing folders",
          "  5:Folder (0 unread, 0 total)", "20:Text Message Search", "13:MP3 Locator", "17:Newsgroup Search",
          "6:news.example.test", "  7:alt.open (0 unread, 0 total)"}},
    };
    for (const Case& c : cases) {
        NavTreeInputs in;
        in.protectionLocked = c.locked;
        in.privileged = !c.locked;
        in.textSearch = c.textSearch;
        in.newsgroupSearch = search;
        NavTree tree;
        tree.Build(in);
        EXPECT_EQ(Outline(tree), c.want) << "locked " << c.locked;
        // Every group node has its four children; search roots their own.
        TreeNode* mp3 = tree.FirstOfType(kNodeMp3);
        ASSERT_NE(mp3, nullptr);
        ASSERT_EQ(mp3->children.size(), 2u);
        EXPECT_EQ(mp3->children[1]->type, kNodeFiles);
        TreeNode* searchRoot = tree.FirstOfType(kNodeSearchRoot);
        ASSERT_EQ(searchRoot->children.size(), 4u);
        EXPECT_EQ(searchRoot->children[0]->type, kNodeSearch);
        EXPECT_EQ(tree.FirstOfType(kNodeNewsgroup)->children.size(), 4u);
        EXPECT_EQ(server->groupVector[0].treeItem, tree.FirstOfType(kNodeNewsgroup));
        EXPECT_EQ(server->treeItem, tree.FirstOfType(kNodeServer));
    }
}

TEST_F(NavTreeTest, SortsGroupsAndServersWithoutRegardToCaseAndLeavesOutEncryptedHtml)
{
    Group(kIgInterest, "beta");
    igclass* alpha = Group(kIgInterest, "Alpha");
    alpha->encryptAttachments = 1;
    Group(kIgInterest, "gamma");
    Server(2, "zeta.example.test");
    Server(3, "b.example.test", "Alpha news");
    Server(4, "");  // no address: not shown
    NavTree tree;
    tree.Build(NavTreeInputs{});
    EXPECT_EQ(
        Outline(tree, true),
        (std::vector<std::string>{"1:In-box & Out-box", "4:Gleanor Interest Groups", "  5:Alpha (0 unread, 0 total)",
                                  "  5:beta (0 unread, 0 total)", "  5:gamma (0 unread, 0 total)", "12:Filing folders",
                                  "6:Alpha news", "6:zeta.example.test"}));
    EXPECT_EQ(tree.FindByGroup(alpha)->children.size(), 3u);
}

TEST_F(NavTreeTest, CountTextLowersUnreadToTotal)
{
    struct Case
    {
        int unread, total;
        const char* text;
        int storedUnread;
    } cases[] = {
        {5, 3, "g (3 unread, 3 total)", 3},
        {2, 7, "g (2 unread, 7 total)", 2},
        {0, 0, "g (0 unread, 0 total)", 0},
    };
    igclass* g = Group(kIgInterest, "g  (server)");
    for (const Case& c : cases) {
        g->newCount = c.unread;
        g->messageCount = c.total;
        EXPECT_EQ(GroupCountText(g), c.text);
        EXPECT_EQ(g->newCount.load(), c.storedUnread);
    }
    EXPECT_EQ(OutboxCountText(g, 1), "g (1 unsent, 0 total)");
}

TEST_F(NavTreeTest, SavedNamesAndFindingByName)
{
    igclass* mp3 = Group(kIgMp3Results, "MP3 Music Search");
    mp3->newCount = 2;
    mp3->messageCount = 4;
    igclass* interest = Group(kIgInterest, "Cats");
    CopyString(interest->displayName, "Felines", sizeof interest->displayName);
    sib* one = Server(1, "one.example.test");
    sib* two = Server(2, "two.example.test");
    Subscribe(one, 5, "comp.lang.c");
    Subscribe(two, 5, "comp.lang.c");
    NavTree tree;
    tree.Build(NavTreeInputs{});

    TreeNode* mp3Node = tree.FirstOfType(kNodeMp3);
    EXPECT_EQ(mp3Node->text, "MP3 Music Search (2 unread, 4 total)");
    mp3Node->expanded = true;
    tree.FindNodeByName("two.example.test", -1)->expanded = true;
    tree.FirstOfType(kNodeMailRoot)->expanded = true;
    tree.FindByGroup(interest)->expanded = true;  // type 5: never saved
    EXPECT_EQ(tree.ExpandedText(), "In-box & Out-box|MP3 Files|two.example.test");

    TreeNode* second = tree.FindNodeByName("COMP.LANG.C", 2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->server, two);
    EXPECT_EQ(NavTree::SelectionText(second->children[0]), "comp.lang.c|2");
    EXPECT_EQ(NavTree::SelectionText(tree.FindByGroup(interest)), "Felines|-1");

    struct Case
    {
        const char* name;
        int serverId;
        int type;  // 0: none
    } cases[] = {
        {"mp3 files", -1, kNodeMp3},
        {"MP3 Music Search", -1, 0},
        {"felines", -1, kNodeGroup},
        {"cats", -1, kNodeGroup},
        {"comp.lang.c", 3, 0},
        {"comp.lang.c", -1, kNodeNewsgroup},
        {"filing folders", 5, kNodeFolderRoot},
        {"Messages", -1, 0},
    };
    for (const Case& c : cases) {
        TreeNode* node = tree.FindNodeByName(c.name, c.serverId);
        EXPECT_EQ(node != nullptr ? node->type : 0, c.type) << c.name;
    }
    EXPECT_EQ(tree.FindNodeByName("comp.lang.c", -1)->server, one);
}

TEST_F(NavTreeTest, ExpandedTextStopsAt511Characters)
{
    for (int i = 0; i < 30; ++i)
        Server(i, (std::string(20, static_cast<char>('a' + i % 26)) + std::to_string(i)).c_str());
    NavTree tree;
    tree.Build(NavTreeInputs{});
    for (TreeNode* node : tree.Roots())
        node->expanded = true;
    const std::string text = tree.ExpandedText();
    EXPECT_LE(text.size(), 511u);
    EXPECT_GT(text.size(), 480u);
}

TEST_F(NavTreeTest, RestorePlanFromTheSavedTexts)
{
    igclass* cats = Group(kIgInterest, "Cats");
    igclass* folder = Group(kIgFileFolder, "Cats");
    Group(kIgMp3Results, "MP3 Locator");
    sib* one = Server(1, "one.example.test", "One");
    igclass* c = Subscribe(one, 5, "comp.lang.c");
    NavTree tree;
    tree.Build(NavTreeInputs{});
    TreeNode* cNode = tree.FindByGroup(c);

    struct Case
    {
        const char* exp;
        const char* sel;
        const char* row;
        std::vector<TreeNode*> expand;
        TreeNode* recordNode;
        int32_t record;
        TreeNode* select;
    } cases[] = {
        {"One|MP3 Files|nothing",
         "comp.lang.c|1",
         "One|COMP.LANG.C|4242",
         {tree.FirstOfType(kNodeServer), tree.FirstOfType(kNodeMp3)},
         cNode,
         4242,
         cNode},
        {nullptr, "Cats|-1", "Filing folders|cats|17", {}, tree.FindByGroup(folder), 17, tree.FindByGroup(cats)},
        {"", "MP3 Files|-1", "MP3 Files|x|9", {}, tree.FirstOfType(kNodeMp3), 9, tree.FirstOfType(kNodeMp3)},
        // The section is compared exactly; a missing name selects the first server.
        {nullptr, "gone|-1", "one|comp.lang.c|4", {}, nullptr, 0, tree.FirstOfType(kNodeServer)},
        {nullptr, "comp.lang.c|7", nullptr, {}, nullptr, 0, tree.FirstOfType(kNodeServer)},
    };
    for (const Case& k : cases) {
        const NavRestorePlan plan = tree.PlanRestore(k.exp, k.sel, k.row);
        EXPECT_EQ(plan.expand, k.expand) << k.sel;
        EXPECT_EQ(plan.recordNode, k.recordNode) << k.sel;
        EXPECT_EQ(plan.record, k.record) << k.sel;
        EXPECT_EQ(plan.select, k.select) << k.sel;
    }
}

TEST_F(NavTreeTest, RemovingANodeFixesRowsAndIndexes)
{
    sib* one = Server(1, "one.example.test");
    igclass* a = Subscribe(one, 5, "a.group");
    igclass* b = Subscribe(one, 6, "b.group");
    NavTree tree;
    tree.Build(NavTreeInputs{});
    const size_t before = tree.Size();
    TreeNode* aNode = tree.FindByGroup(a);
    const uint32_t id = aNode->id;
    tree.Remove(aNode);
    EXPECT_EQ(tree.Size(), before - 5);
    EXPECT_EQ(tree.FindById(id), nullptr);
    EXPECT_EQ(tree.FindByGroup(a), nullptr);
    EXPECT_EQ(tree.FindNodeByName("a.group", -1), nullptr);
    EXPECT_EQ(tree.FindByGroup(b)->row, 0);
    EXPECT_EQ(one->groupVector[0].treeItem, nullptr);
}

}  // namespace
