// The navigation tree beside a real message list, offscreen, over groups and
// servers in a temporary data folder, with scripted boxes: the restore after
// a restart, the posted commands, the right-click rules and every menu command.
#include <gtest/gtest.h>

#include <QMenu>
#include <QSplitter>
#include <map>
#include <thread>

#include "core/EventLog.h"
#include "core/FrameCommands.h"
#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "core/cfgclass.h"
#include "download/Oig.h"
#include "interest/igclass.h"
#include "newsgroups/NgCategories.h"
#include "newsgroups/NgTable.h"
#include "requests/RequestLock.h"
#include "shell/AppFirstStart.h"
#include "shell/tests/NavTreeFixture.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/frame/InternalCommands.h"
#include "ui/msglist/CRowListView.h"
#include "ui/reader/CFlistRvw.h"
#include "ui/reader/CMsgRView.h"
#include "ui/shell/CNGTView.h"

namespace {

// Each test runs against a real tree, message list and message pane over groups and servers it
// registers itself, while the main frame is replaced by lambdas that record what the tree asked
// for. The data comes first and MakeView second, because the first build and the restored
// selection follow from what exists by then. After that a test clicks, posts or runs commands and
// compares the nodes, the list's current group, the registry strings and the recorded calls. Boxes
// take their answers from a queue and are read back afterwards.
class TreeView : public nav_test::NavFixture
{
protected:
    void SetUp() override
    {
        EnsureUiApplication();
        NavFixture::SetUp();
        // A fatal assertion in the base set-up returns only from that function, so it has to be
        // asked for here before more state is built on a broken start.
        if (HasFatalFailure())
            return;
        // Both flags are globals that outlive a test, so the set-up clears them itself.
        g_Stopping = false;
        g_Terminating = false;
        SetWindowThread();
        InstallOnlineContexts(true);
        InstallQtWindowServices(nullptr);
        // Begun after the window services are installed and ended before they are removed, so the
        // script lies wholly within their lifetime.
        BeginBoxScript();
    }
    void TearDown() override
    {
        // The tree goes before the splitter. Inserting it made the splitter its Qt parent, and a
        // parent deletes its children, so the other order would free the tree once there and again
        // through m_tree.
        m_tree.reset();
        m_window.reset();
        EndBoxScript();
        RemoveQtWindowServices();
        // The subscription dialog (command 2001) reads the newsgroup
        // categories once and keeps them for the program's run; the next
        // test's dialog must read its own "ng.cat".
        NgFreeCategories();
        // The groups go after the views, since tree nodes hold plain pointers to them.
        igDeleteAll();
        InstallOnlineContexts(false);
        NavFixture::TearDown();
    }

    // A tree and a list side by side in a shown window; the empty-newsgroup
    // prompt answers m_emptyAnswer (0 opens, below 0 refuses).
    CNGTView& MakeView()
    {
        // A second call within a test stands for a restart: the widgets go, while groups, servers
        // and registry stay. A reference or node pointer from an earlier call dangles from here
        // on.
        m_tree.reset();
        m_window.reset();
        m_window = std::make_unique<QSplitter>();
        // The pane and the list belong to the splitter as Qt children. m_pane and m_list only
        // borrow them and go stale when m_window is reset.
        m_pane = new CMsgRView(m_window.get());
        m_list = new CRowListView(m_window.get());
        m_list->SetMessagePane(m_pane);
        ListPrompts prompts;
        // The answer is read when the prompt comes, so a test may change m_emptyAnswer long after
        // the view was built.
        prompts.emptyNewsgroup = [this](igclass*, bool*) { return m_emptyAnswer; };
        m_list->SetPrompts(prompts);
        m_tree = std::make_unique<CNGTView>();
        // Index 0 puts the tree to the left of the pane and list added earlier, and hands its Qt
        // parentage to the splitter.
        m_window->insertWidget(0, m_tree.get());
        m_tree->SetListView(m_list);
        // Each call returns a copy of m_inputs as it stands at that moment. Values meant for the
        // first build must therefore be set before MakeView.
        m_tree->SetInputsSource([this] { return m_inputs; });
        TreeFrameHooks hooks;
        // A reset empties the map, and reading a missing id with [] gives false. A test that finds
        // true thus knows the command was enabled after the last reset.
        hooks.resetSelectionCommands = [this] { m_enabled.clear(); };
        hooks.setCommandEnabled = [this](int id, bool on) { m_enabled[id] = on; };
        hooks.setServerCommandEnabled = [this](int id, bool on) { m_enabled[id] = on; };
        // Returning true reports the request as accepted although nothing is fetched; the
        // arguments are kept for the test to compare.
        hooks.getNewsgroupList = [this](sib* server, bool full, bool markNew) {
            m_fetches.push_back({server, full, markNew});
            return true;
        };
        hooks.gleanorRun = [this] { ++m_gleanorRuns; };
        hooks.openDashboard = [this] { ++m_dashboardOpens; };
        m_tree->SetFrameHooks(hooks);
        m_window->resize(900, 400);
        m_window->show();
        RunEventsUntil([&] { return m_window->isVisible(); });
        // Comes last because it selects a node, which goes through the list, inputs and hooks set
        // above; tests check the resulting selection and command states as soon as MakeView
        // returns.
        m_tree->OnInitialUpdate();
        return *m_tree;
    }

    // Makes a group holding the given number of messages, numbered from 0. For "Cats" and 3 the
    // ids run from <0@Cats> to <2@Cats> and the dates from 1700000000 to 1700000002, so both order
    // and identity are predictable.
    igclass* Stored(int kind, const char* name, int messages)
    {
        igclass* group = Group(kind, name, true);
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        for (int i = 0; i < messages; ++i) {
            Message* m = MessageGet(0);
            m->SetSubject(("subject " + std::to_string(i)).c_str());
            m->SetFrom("Ann <ann@example.com>");
            m->SetMessageId(("<" + std::to_string(i) + "@" + name + ">").c_str());
            m->SetDate(1700000000.0 + i);
            m->SetFlags(0x1);
            EXPECT_TRUE(base->AddMessage(m, false));
            // Read after the message is stored and before it is released, as the pointer is not to
            // be used beyond that. Records of several calls follow one another in m_records.
            m_records.push_back(m->GetRecord());
            MessageRelease(m);
        }
        // Set by hand to the number stored, so the count in the tree's text agrees with the
        // message base.
        group->messageCount = messages;
        return group;
    }

    // Looks at direct children only and gives the first of the type, or null. The pointer lasts no
    // longer than the node, so look it up again after a rebuild.
    TreeNode* Child(TreeNode* node, int type)
    {
        for (TreeNode* child : node->children)
            if (child->type == type)
                return child;
        return nullptr;
    }

    // Takes the boxes as it reads them, so the next call returns only newer ones. A message box
    // becomes "caption: text"; a dialog without text becomes, for example, "dialog CServPs: " with
    // the trailing blank.
    static std::vector<std::string> Captions()
    {
        std::vector<std::string> out;
        for (const ShownBox& box : TakeShownBoxes())
            out.push_back((box.dialog ? "dialog " : "") + box.caption.toStdString() + ": " + box.text.toStdString());
        return out;
    }

    std::string Reg(const char* name)
    {
        // Zeroed first, so a value that is not filled in reads as an empty string.
        char text[1600] = {};
        GetRegString(name, text, sizeof text);
        return text;
    }

    // The hook fills this by position, so the field order must stay that of the hook's parameters.
    struct Fetch
    {
        sib* server;
        bool full, markNew;
    };
    std::unique_ptr<QSplitter> m_window;
    // Declared after m_window on purpose of destruction order: members go in reverse, so the tree
    // is again deleted before its parent.
    std::unique_ptr<CNGTView> m_tree;
    CRowListView* m_list = nullptr;
    CMsgRView* m_pane = nullptr;
    NavTreeInputs m_inputs;
    int m_emptyAnswer = 0;
    std::map<int, bool> m_enabled;
    std::vector<Fetch> m_fetches;
    std::vector<int32_t> m_records;
    int m_gleanorRuns = 0;
    int m_dashboardOpens = 0;
};

TEST_F(TreeView, ARestartRestoresExpansionSelectionAndFocusedRecord)
{
    // These three messages take m_records[0] to [2] and the two of "MP3 Locator" take [3] and [4];
    // the record checks below rely on this order.
    igclass* cats = Stored(kIgInterest, "Cats", 3);
    igclass* mp3 = Stored(kIgMp3Results, "MP3 Locator", 2);
    sib* server = Server(3, "news.example.test", "Example");
    Subscribe(server, 5, "alt.a", 0, true);
    igclass* b = Subscribe(server, 6, "alt.b", 0, true);
    (void)mp3;

    CNGTView& tree = MakeView();
    // Nothing saved: the first server is opened and selected.
    EXPECT_EQ(tree.SelectedNode(), tree.Tree().FirstOfType(kNodeServer));
    EXPECT_EQ(m_enabled[32897], true);

    tree.ExpandNode(tree.Tree().FirstOfType(kNodeServer));
    tree.ExpandNode(tree.Tree().FirstOfType(kNodeMp3));
    // A sub-item is selected, not the newsgroup itself. It is saved with a number after the bar,
    // "alt.b|3", where a group's own node has -1 as in "Cats|-1" below.
    tree.SelectNode(Child(tree.Tree().FindByGroup(b), kNodeMessages));
    tree.SaveState();
    // Sections and servers share one list separated by bars, and the server stands in it by its
    // display name "Example", not by its address.
    EXPECT_EQ(Reg("ngtexp"), "MP3 Files|Example");
    EXPECT_EQ(Reg("ngtsel"), "alt.b|3");

    // The view made again on the same registry: the newsgroup node is opened.
    CNGTView& again = MakeView();
    EXPECT_TRUE(again.isExpanded(again.Model().IndexOf(again.Tree().FirstOfType(kNodeServer))));
    EXPECT_TRUE(again.isExpanded(again.Model().IndexOf(again.Tree().FirstOfType(kNodeMp3))));
    EXPECT_EQ(again.SelectedNode(), again.Tree().FindByGroup(b));
    EXPECT_EQ(m_list->Core().GetCurrentGroup(), b);
    // The restore opened the newsgroup node above the saved sub-item, yet the saved text still
    // names the sub-item.
    EXPECT_EQ(Reg("ngtsel"), "alt.b|3");

    // The focused message of an interest group comes back with it.
    WriteRegString("ngtsel", "Cats|-1");
    // The value is section, group and record. The middle one of three messages is used, so a list
    // that merely focused its first or last row would fail.
    WriteRegString("ngtrowsel", ("Gleanor Interest Groups|Cats|" + std::to_string(m_records[1])).c_str());
    CNGTView& third = MakeView();
    EXPECT_EQ(third.SelectedNode(), third.Tree().FindByGroup(cats));
    ASSERT_EQ(m_list->Core().GetCurrentGroup(), cats);
    EXPECT_EQ(m_list->Core().GetRowRecord(m_list->Core().GetFocusRow()), m_records[1]);
    third.SaveState();
    EXPECT_EQ(Reg("ngtrowsel"), "Gleanor Interest Groups|Cats|" + std::to_string(m_records[1]));
}

TEST_F(TreeView, TheFirstStartRequestExpandsTheServerAndTheGrabIsKept)
{
    sib* one = Server(1, "news.example.test");
    sib* two = Server(2, "other.example.test", "Other <b>server</b>");
    igclass* a = Subscribe(one, 5, "comp.lang.c", 0, true);
    a->messageCount = 12;
    a->newCount = 4;
    Subscribe(one, 6, "comp.lang.c++", 0, true);
    Subscribe(two, 7, "alt.<i>binaries</i>", 0, true);
    // Must be set before the view is made, because the initial update consumes it; the check below
    // finds nothing pending any more.
    SetInitialTreeRequest({true, -1});
    CNGTView& tree = MakeView();
    TreeNode* server = tree.Tree().FirstOfType(kNodeServer);
    EXPECT_TRUE(tree.isExpanded(tree.Model().IndexOf(server)));
    EXPECT_EQ(tree.SelectedNode(), server);
    EXPECT_FALSE(TakeInitialTreeRequest().Pending());
    tree.ExpandNode(static_cast<TreeNode*>(two->treeItem));
    // Names from servers are shown as they are, never as markup.
    EXPECT_EQ(tree.Model().data(tree.Model().IndexOf(static_cast<TreeNode*>(two->treeItem)), Qt::DisplayRole),
              QStringLiteral("Other <b>server</b>"));
    // The text is built from newCount 4 and messageCount 12, unread first.
    EXPECT_EQ(tree.Model().data(tree.Model().IndexOf(tree.Tree().FindByGroup(a)), Qt::DisplayRole),
              QStringLiteral("comp.lang.c (4 unread, 12 total)"));
    // The picture is left in the build folder for a person to look at. The test checks that it can
    // be saved, not what it shows.
    const QString artifact = QStringLiteral(VANTLE_BINARY_DIR) + QStringLiteral("/nav-tree.png");
    ASSERT_TRUE(tree.grab().toImage().save(artifact, "PNG"));
    std::printf("tree grab: %s\n", qPrintable(artifact));
}

TEST_F(TreeView, ProtectionHidesGroupsAndTheirSavedSelectionFallsBack)
{
    igclass* secret = Stored(kIgInterest, "Secret", 1);
    secret->protectedSwitch = true;
    sib* server = Server(1, "news.example.test");
    Subscribe(server, 5, "alt.hidden", 0x20);
    // The saved selection names a group that will have no node, so the restore has to fall back to
    // the first server.
    WriteRegString("ngtsel", "Secret|-1");
    // With the lock on and no privilege, neither the group with protectedSwitch nor the newsgroup
    // subscribed with 0x20 gets a node. Both inputs are set before the first build reads them.
    m_inputs.protectionLocked = true;
    m_inputs.privileged = false;
    CNGTView& tree = MakeView();
    EXPECT_EQ(tree.Tree().FindByGroup(secret), nullptr);
    EXPECT_EQ(tree.Tree().FirstOfType(kNodeNewsgroup), nullptr);
    EXPECT_EQ(tree.SelectedNode(), tree.Tree().FirstOfType(kNodeServer));

    // No server either: nothing selected, no group shown.
    FreeSibList();
    // The rebuild follows at once, since the nodes until now were made for servers that have just
    // been freed.
    tree.RefreshTree();
    EXPECT_EQ(tree.SelectedNode(), nullptr);
    EXPECT_EQ(m_list->Core().GetCurrentGroup(), nullptr);
}

TEST_F(TreeView, CountChangesRewriteTheTextAndARemovedGroupChangesNothing)
{
    igclass* g = Stored(kIgInterest, "Counted", 0);
    igclass* gone = Stored(kIgInterest, "Gone", 0);
    CNGTView& tree = MakeView();
    // More unread than total: the handled post brings 5 down to 3, both in the text "(3 unread, 3
    // total)" and in the group's own newCount.
    g->newCount = 5;
    g->messageCount = 3;
    // The post carries the group's number and not a pointer, so a group removed in the meantime is
    // simply not found.
    PostPaneCommand(&tree, kNgtGroupCountsChanged, 0, g->number);
    // Posted, then the group goes before the post is handled.
    PostPaneCommand(&tree, kNgtGroupCountsChanged, 0, gone->number);
    // Copied before the removal, after which the group must not be touched.
    const int goneNumber = gone->number;
    igRemove(gone);
    EXPECT_EQ(tree.Tree().FindByGroupNumber(goneNumber), nullptr);
    // Read after the removal but before any events run, so two more handled commands account for
    // both posts. The one for the removed group counts as handled too.
    const int before = tree.PaneCommandCount();
    RunEventsUntil([&] { return tree.PaneCommandCount() >= before + 2; });
    EXPECT_EQ(tree.Tree().FindByGroup(g)->text, "Counted (3 unread, 3 total)");
    EXPECT_EQ(g->newCount.load(), 3);
}

TEST_F(TreeView, TheListsRefusalUnsubscribesAndAStalePostIsDropped)
{
    sib* server = Server(1, "news.example.test");
    igclass* a = Subscribe(server, 5, "alt.a", 0, true);
    igclass* b = Subscribe(server, 6, "alt.b", 0, true);
    CNGTView& tree = MakeView();

    // A post of an earlier build names nothing.
    tree.PostUnsubscribe(tree.Tree().FindByGroup(b));
    tree.RefreshTree();
    // Waiting for the count to rise shows that the post was handled and ignored, not that it is
    // still in the queue.
    const int count = tree.PaneCommandCount();
    RunEventsUntil([&] { return tree.PaneCommandCount() > count; });
    EXPECT_NE(tree.Tree().FindByGroup(b), nullptr);
    EXPECT_TRUE(server->subscribed.Test(6));

    // "Unsubscribe from newsgroup" in the empty-newsgroup prompt after a
    // click on the newsgroup's "Messages" item.
    m_emptyAnswer = -1;
    TreeNode* messages = Child(tree.Tree().FindByGroup(a), kNodeMessages);
    // The click opens the empty newsgroup, the list asks its prompt, and the answer below 0 comes
    // back as a posted command. Nothing is removed within the click, hence the two waits.
    tree.RightClick(messages);
    RunEventsUntil([&] { return tree.LastPaneCommand() == kNgtUnsubscribeNode; });
    RunEventsUntil([&] { return tree.Tree().FindNodeByName("alt.a", -1) == nullptr; });
    EXPECT_EQ(tree.Tree().FindNodeByName("alt.a", -1), nullptr);
    EXPECT_FALSE(server->subscribed.Test(5));
    // Only the entry for newsgroup 6 is left: the unsubscribed group leaves the server's vector as
    // well as its subscribed set.
    ASSERT_EQ(server->groupVector.size(), 1u);
    EXPECT_EQ(server->groupVector[0].newsgroupId, 6);
    EXPECT_EQ(tree.SelectedNode(), tree.Tree().FirstOfType(kNodeServer));
    EXPECT_EQ(tree.Tree().FindByGroup(b)->children.size(), 4u);
}

TEST_F(TreeView, NextUnreadGroupAndRemovedGroupNode)
{
    igclass* one = Stored(kIgInterest, "a one", 0);
    Stored(kIgInterest, "b two", 0);
    igclass* three = Stored(kIgInterest, "c three", 1);
    // The only unread message is in the third group, so the search has to pass over "b two" to get
    // there.
    three->newCount = 1;
    CNGTView& tree = MakeView();
    tree.SelectNode(tree.Tree().FindByGroup(one));
    ASSERT_EQ(tree.CurrentNode(), tree.Tree().FindByGroup(one));
    PostPaneCommand(&tree, kNgtNextUnreadGroup, 0, 0);
    RunEventsUntil([&] { return tree.CurrentNode() == tree.Tree().FindByGroup(three); });
    EXPECT_EQ(tree.SelectedNode(), tree.Tree().FindByGroup(three));
    EXPECT_EQ(m_list->Core().GetCurrentGroup(), three);

    // The group goes: its node and children go, the section root is opened.
    const size_t size = tree.Tree().Size();
    igRemove(three);
    // Five nodes fewer: the group's own and its four children.
    EXPECT_EQ(tree.Tree().Size(), size - 5);
    EXPECT_EQ(tree.SelectedNode(), tree.Tree().FirstOfType(kNodeInterestRoot));
    EXPECT_EQ(m_list->Core().GetCurrentGroup(), nullptr);
}

TEST_F(TreeView, RightClickRulesPerNodeType)
{
    igclass* interest = Stored(kIgInterest, "Cats", 0);
    igclass* folder = Stored(kIgFileFolder, "Files", 0);
    Stored(kIgMp3Results, "MP3 Locator", 0);
    sib* empty = Server(1, "empty.example.test");
    sib* full = Server(2, "full.example.test");
    Subscribe(full, 5, "alt.a", 0, true);
    CNGTView& tree = MakeView();
    NavTree& t = tree.Tree();

    // "disabled" holds the command ids that must be greyed, and every other entry of the menu must
    // be enabled. For example, 2005 and 2006 are off for the server without newsgroups and on for
    // the other. "selects" tells whether the right-click moves the selection too, or only the
    // current node.
    struct Case
    {
        TreeNode* node;
        const char* menu;  // null: none
        std::vector<int> disabled;
        bool selects;
    } cases[] = {
        {t.FirstOfType(kNodeMailRoot), nullptr, {}, true},
        {t.FirstOfType(kNodeInterestRoot), "interestroot", {3014}, true},
        {t.FindByGroup(interest), "interest", {}, false},
        {t.FirstOfType(kNodeFolderRoot), "folderroot", {}, true},
        {t.FindByGroup(folder), "folder", {}, false},
        {t.FirstOfType(kNodeMp3), "mp3", {}, true},
        {static_cast<TreeNode*>(empty->treeItem), "server", {2005, 2006}, false},
        {static_cast<TreeNode*>(full->treeItem), "server", {}, false},
        {t.FirstOfType(kNodeNewsgroup), "newsgroup", {}, false},
        {Child(t.FirstOfType(kNodeNewsgroup), kNodeMessages), nullptr, {}, false},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.node, nullptr);
        // Starts each case from another node, so that a moved selection can be told from one left
        // alone: the folder root, or the mail root when the folder root itself is clicked.
        tree.SelectNode(t.FirstOfType(kNodeFolderRoot) == c.node ? t.FirstOfType(kNodeMailRoot)
                                                                 : t.FirstOfType(kNodeFolderRoot));
        TreeNode* before = tree.SelectedNode();
        QMenu* menu = tree.RightClick(c.node);
        EXPECT_EQ(menu != nullptr ? menu->objectName().toStdString() : std::string("none"),
                  c.menu != nullptr ? c.menu : "none")
            << c.node->text;
        // The current node follows the click even where the selection stays. The "Messages" item
        // is exempt from this check.
        EXPECT_EQ(tree.CurrentNode() == c.node || c.node->type == kNodeMessages, true);
        EXPECT_EQ(tree.SelectedNode(), c.selects ? c.node : before) << c.node->text;
        if (menu != nullptr)
            for (QAction* action : menu->actions())
                if (!action->isSeparator()) {
                    // Each menu action carries its command id as data, which is what the table
                    // lists.
                    const bool off =
                        std::find(c.disabled.begin(), c.disabled.end(), action->data().toInt()) != c.disabled.end();
                    EXPECT_EQ(action->isEnabled(), !off) << c.node->text << " " << action->data().toInt();
                }
    }
    // The sub-item opened its group without a menu.
    EXPECT_EQ(m_list->Core().GetCurrentGroup(), t.FirstOfType(kNodeNewsgroup)->group);
    EXPECT_EQ(m_enabled[32864], true);
}

TEST_F(TreeView, EveryMenuCommand)
{
    igclass* interest = Stored(kIgInterest, "Cats", 1);
    igclass* folder = Stored(kIgFileFolder, "Files", 0);
    igclass* mp3 = Stored(kIgMp3Results, "MP3 Locator", 0);
    igclass* text = Stored(kIgTextResults, "Text Message Search", 0);
    igclass* search = Stored(kIgNewsgroupResults, "Newsgroup Search", 0);
    igclass* received = Stored(kIgEmail, "Received messages", 0);
    igclass* outbox = Stored(kIgOutbox, "Outgoing messages", 0);
    sib* server = Server(1, "news.example.test");
    igclass* news = Subscribe(server, 5, "alt.a", 0, true);
    // The priorities dialog waits for the newsgroup table.
    g_NgTable.SetLoaded();
    // The tree learns through these inputs which groups play the special roles, so they are filled
    // in before MakeView.
    m_inputs.textSearch = true;
    m_inputs.receivedMail = received;
    m_inputs.outbox = outbox;
    m_inputs.newsgroupSearch = search;
    (void)mp3;
    (void)text;

    const std::string notBuilt = "Vantle: ";
    // Gives the text as Captions joins it: nb("CGallery") is "Vantle: CGallery is not built yet.",
    // with "Vantle" as the box's caption.
    auto nb = [&](const char* name) { return notBuilt + name + " is not built yet."; };
    // The rows share one tree and run in order. Questions that would delete something are answered
    // No or Cancel here, so later rows still find their nodes; the consenting answers follow after
    // the loop. Rows such as 3006 expect a dialog but queue no answer, leaving the reply to the
    // box script.
    struct Case
    {
        int command;
        igclass* group;  // the node of its group; null: the server node
        std::vector<int> answers;
        std::vector<std::string> boxes;
    } cases[] = {
        {3001, interest, {}, {}},
        {3002, interest, {}, {nb("CGallery")}},
        {3003, folder, {}, {}},
        {3004, interest, {}, {"No documents were found: There are no HTML attachments"}},
        {3007, news, {}, {}},
        {3023, news, {}, {}},
        {3019, news, {0}, {"dialog CHeadrCnt: "}},
        {3005,
         news,
         {int(MessageBoxResult::No)},
         {"Confirm unsubscribe: Unsubscribe from alt.a  (news.example.test)?\n\nThis will delete all messages in the "
          "group and attached files."}},
        {2001, news, {}, {"dialog CSibNG: "}},
        {3006, news, {}, {"dialog NGProp: "}},
        {3008, received, {}, {nb("OnGetIncomingMail")}},
        {3009, outbox, {}, {"dialog CPostStat: "}},
        {3024, outbox, {}, {"dialog Cotbxprop: "}},
        {3017, folder, {}, {"dialog CFFProp: "}},
        {3015, interest, {}, {"dialog IGProp: "}},
        {3025, interest, {}, {"dialog CRenameIg: "}},
        {3010,
         folder,
         {int(MessageBoxResult::Cancel)},
         {"Confirm deletion: Delete 'Files' and all of its messages and attached files?"}},
        {3011, interest, {}, {"dialog IGWiz: "}},
        {3012, interest, {}, {"dialog CFoldName: "}},
        {3013, interest, {}, {}},
        {3020, interest, {}, {}},
        {3021, interest, {}, {"dialog CServPrio: "}},
        {3022, interest, {}, {"dialog CIGPrio: "}},
        {3201, mp3, {}, {nb("Cmp3ps")}},
        {3202, search, {}, {nb("CBinPs")}},
        {3203, text, {}, {"dialog CMlocProp: "}},
        {2002,
         nullptr,
         {int(MessageBoxResult::Cancel)},
         {"Confirm getting list of newsgroups: Get list of available newsgroups for news.example.test"}},
        {2002,
         nullptr,
         {int(MessageBoxResult::Ok)},
         {"Confirm getting list of newsgroups: Get list of available newsgroups for news.example.test"}},
        {2003, nullptr, {}, {"dialog CAddNg: "}},
        {2004, nullptr, {}, {"dialog CServPs: "}},
        {2005, nullptr, {}, {}},
        {2006, nullptr, {}, {}},
        {2007,
         nullptr,
         {int(MessageBoxResult::Cancel)},
         {"Confirm removing news server: Remove news.example.test\r\n\r\n(This will delete all newsgroups, messages "
          "and files)"}},
    };
    CNGTView& tree = MakeView();
    for (const Case& c : cases) {
        // Looked up afresh for each row, because a command before it may have rebuilt the tree.
        TreeNode* node = c.group != nullptr ? tree.Tree().FindByGroup(c.group) : tree.Tree().FirstOfType(kNodeServer);
        ASSERT_NE(node, nullptr) << c.command;
        // Makes the node current, which is the node the command then acts on.
        tree.RightClick(node);
        // Throws away boxes raised by the click, so only those of the command are compared.
        TakeShownBoxes();
        for (int answer : c.answers)
            QueueBoxAnswer(answer);
        tree.OnCommand(c.command);
        EXPECT_EQ(Captions(), c.boxes) << c.command;
    }
    // 3003 opened the folder's stored-files window.
    CFlistRvw* files = CFlistRvw::ForGroup(folder);
    ASSERT_NE(files, nullptr);
    EXPECT_TRUE(files->isVisible());
    // A window of its own, outside m_window, so the test deletes it here, before the folder it
    // shows is deleted below.
    delete files;
    // The effects: 3001 showed the interest group, 2002's OK fetched the full
    // list with new names marked, 3013 ran Gleanor, the refusals kept their
    // groups and the server.
    ASSERT_EQ(m_fetches.size(), 1u);
    EXPECT_EQ(m_fetches[0].server, server);
    EXPECT_TRUE(m_fetches[0].full && m_fetches[0].markNew);
    EXPECT_EQ(m_gleanorRuns, 1);
    EXPECT_EQ(m_dashboardOpens, 1);  // 3020
    EXPECT_NE(tree.Tree().FindByGroup(folder), nullptr);
    EXPECT_NE(tree.Tree().FindByGroup(news), nullptr);
    EXPECT_NE(tree.Tree().FirstOfType(kNodeServer), nullptr);

    // Yes unsubscribes; OK deletes the folder.
    tree.RightClick(tree.Tree().FindByGroup(news));
    QueueBoxAnswer(int(MessageBoxResult::Yes));
    tree.OnCommand(3005);
    EXPECT_EQ(tree.Tree().FindNodeByName("alt.a", -1), nullptr);
    EXPECT_FALSE(server->subscribed.Test(5));
    tree.RightClick(tree.Tree().FindByGroup(folder));
    QueueBoxAnswer(int(MessageBoxResult::Ok));
    tree.OnCommand(3010);
    EXPECT_EQ(tree.Tree().FindNodeByName("Files", -1), nullptr);
    EXPECT_EQ(tree.SelectedNode(), tree.Tree().FirstOfType(kNodeFolderRoot));
}

// A new nickname stored by the newsgroup's sheet (3006) rebuilds the tree;
// a sheet that changed no name leaves it.
TEST_F(TreeView, ANewNicknameFromTheSheetRebuildsTheTree)
{
    sib* server = Server(1, "news.example.test");
    igclass* news = Subscribe(server, 5, "alt.a", 0, true);
    CNGTView& tree = MakeView();
    for (const bool renamed : {false, true}) {
        SCOPED_TRACE(renamed);
        tree.RightClick(tree.Tree().FindByGroup(news));
        TakeShownBoxes();
        // Plays the user inside the sheet: the second pass stores a nickname and raises
        // nameChanged, the first accepts without a change.
        QueueBoxAnswer([&](QDialog*, const ShownBox&) {
            if (renamed) {
                std::snprintf(news->displayName, sizeof news->displayName, "%s", "Renamed");
                news->nameChanged = true;
            }
            return int(QDialog::Accepted);
        });
        const int before = tree.RebuildCount();
        tree.OnCommand(3006);
        EXPECT_EQ(tree.RebuildCount(), before + (renamed ? 1 : 0));
        // The flag must be down after either pass, so that one rename leads to one rebuild.
        EXPECT_FALSE(news->nameChanged.load());
    }
}

TEST_F(TreeView, UnsubscribeWaitsForTheRequestLockWithoutBlocking)
{
    sib* server = Server(1, "news.example.test");
    igclass* news = Subscribe(server, 5, "alt.a", 0, true);
    CNGTView& tree = MakeView();
    tree.RightClick(tree.Tree().FindByGroup(news));

    // Downloads running: the refusal.
    tree.SetDownloadCheck([](igclass*) { return true; });
    tree.OnCommand(3005);
    std::vector<std::string> boxes = Captions();
    ASSERT_EQ(boxes.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this compares the
    // beginning of the text and leaves the rest open.
    EXPECT_EQ(boxes[0].rfind("Cannot unsubscribe now: You cannot unsubscribe from this newsgroup right now because "
                             "downloads for it are currently taking place.",
                             0),
              0u)
        << boxes[0];
    tree.SetDownloadCheck([](igclass*) { return false; });

    // Another thread holds the request lock: the command returns at once and
    // the question comes after the release.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    // The lock is taken and given back on the same second thread. "held" keeps the command from
    // running before the lock is really taken, and "release" lets the test decide when it ends.
    std::thread holder([&] {
        ASSERT_TRUE(LockMrb("test holder"));
        held = true;
        while (!release.load())
            std::this_thread::yield();
        UnlockMrb();
    });
    while (!held.load())
        std::this_thread::yield();
    // Queued before the command although the question appears only later, when events run again.
    QueueBoxAnswer(int(MessageBoxResult::No));
    tree.OnCommand(3005);
    // Reaching this line is part of the test: the lock is released only below, so a command that
    // waited for it would never return.
    EXPECT_TRUE(Captions().empty());
    release = true;
    holder.join();
    std::vector<std::string> later;
    RunEventsUntil([&] {
        // Captions empties the list of shown boxes, so what each poll finds must be collected here
        // or it would be lost to the checks below.
        for (const std::string& box : Captions())
            later.push_back(box);
        return !later.empty();
    });
    ASSERT_EQ(later.size(), 1u);
    // The first 40 characters end within the name "alt.a", which is enough to tell the question
    // from the refusal above.
    EXPECT_EQ(later[0].substr(0, 40), "Confirm unsubscribe: Unsubscribe from al");
    EXPECT_NE(tree.Tree().FindByGroup(news), nullptr);
}

TEST_F(TreeView, RenameConflictOneServerRuleAndTaggedDownloadLog)
{
    igclass* cats = Stored(kIgInterest, "Cats", 0);
    Stored(kIgFileFolder, "Dogs", 0);
    sib* server = Server(1, "news.example.test");
    Subscribe(server, 5, "alt.a", 0, true);
    CNGTView& tree = MakeView();

    // A folder's name in another case: the conflict; OK asks again, Cancel keeps the name.
    std::vector<std::string> names{"DOGS", "dogs"};
    // Each prompt takes the next name. "DOGS" conflicts and OK asks again; "dogs" conflicts too
    // and Cancel ends it, which gives exactly two boxes. An empty list stands for a prompt that
    // was cancelled.
    tree.SetRenamePrompt([&](igclass*, std::string& name) {
        if (names.empty())
            return false;
        name = names.front();
        names.erase(names.begin());
        return true;
    });
    tree.RightClick(tree.Tree().FindByGroup(cats));
    QueueBoxAnswer(int(MessageBoxResult::Ok));
    QueueBoxAnswer(int(MessageBoxResult::Cancel));
    tree.OnCommand(3025);
    std::vector<std::string> boxes = Captions();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0],
              "Name conflict: A file folder or interest group with this name already exists.  Please choose a "
              "different name.");
    EXPECT_STREQ(cats->name, "Cats");
    names = {"Lions"};
    // Needs no new right-click, as the group's node is still the current one.
    tree.OnCommand(3025);
    EXPECT_STREQ(cats->name, "Lions");
    EXPECT_NE(tree.Tree().FindNodeByName("Lions", -1), nullptr);

    // One server: 2001 acts on it whatever node is current; with two, only
    // from a node of a server.
    tree.RightClick(tree.Tree().FindNodeByName("Lions", -1));
    tree.OnCommand(2001);
    EXPECT_EQ(Captions(), std::vector<std::string>{"dialog CSibNG: "});
    EXPECT_EQ(tree.GetSelectedServer(), 1);
    // Added without a rebuild in this test; the next command already sees two servers and shows
    // nothing, because "Lions" belongs to neither.
    Server(2, "other.example.test");
    tree.OnCommand(2001);
    EXPECT_TRUE(Captions().empty());
    tree.RightClick(tree.Tree().FindNodeByName("alt.a", -1));
    tree.OnCommand(2001);
    EXPECT_EQ(Captions(), std::vector<std::string>{"dialog CSibNG: "});

    // The tagged download's log lines in order.
    evlclass log(50);
    // The program's log pointer is swapped for a local log and the old one kept. It has to be put
    // back before this function ends, or it would point at a destroyed object.
    evlclass* old = g_EventLog.exchange(&log);
    const bool logging = IsEventLoggingEnabled();
    SetEventLoggingEnabled(true);
    tree.DownloadTagged();
    SetEventLoggingEnabled(logging);
    g_EventLog.store(old);
    // Oldest first: the beginning, each group's own lines, the end.
    std::vector<std::string> lines;
    // Index 0 is the newest event, so counting down yields the oldest first. Empty entries are
    // skipped.
    for (int i = log.GetSize() - 1; i >= 0; --i) {
        char line[kEventRingTextSize] = {};
        bool error = false;
        log.GetEvent(i, line, sizeof line, &error);
        if (line[0] != '\0')
            lines.push_back(line);
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines.front().find("Note:  Beginning scan for tagged messages"), std::string::npos) << lines.front();
    EXPECT_NE(lines.back().find("Note:  Completed scan for tagged messages"), std::string::npos) << lines.back();
    // Only the first line and the last two are compared, so lines of other groups may stand
    // between them.
    EXPECT_NE(lines[lines.size() - 2].find("No tagged messages in alt.a"), std::string::npos)
        << lines[lines.size() - 2];
}

}  // namespace
