// The subscription dialog on the lists of two real news servers (INN2, the
// second one asking for a logon), each with 2,000 more newsgroups, fetched
// through the newsgroup-list progress window: categories and typing narrow
// the list; double click, Subscribe and Unsubscribe act; Finished makes
// subscribed-newsgroup groups with folders and "pig.tio"; the same newsgroup
// on the second server takes the first one's display filter, file types and
// expressions; after three groups are made on the server the new-names fetch
// shows exactly those under "New newsgroups" and "Reset new" clears them; the
// drop question keeps or removes a group holding messages.
//
// Cost: a few seconds (a server set of its own starts and stops).
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Dates.h"
#include "core/TextUtil.h"
#include "interest/GroupLists.h"
#include "interest/igclass.h"
#include "shell/AppShellHooks.h"
#include "transfer/Nntp.h"
#include "transfer/SessionPool.h"
#include "transfer/tests/TestPeers.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/core/CFastList.h"
#include "ui/core/CTimeEdit.h"
#include "ui/shell/CSibNG.h"
#include "ui/shell/NewsgroupFetch.h"
#include "ui/transfer/tests/NgWindowFixture.h"

namespace {

constexpr int kGroups = 2000;

// Group i of the extra ones; every 10th begins with an upper-case letter.
std::string GroupName(int i)
{
    std::string name = std::string(i % 2 == 0 ? "alt" : "comp") + ".sibng.g" + std::to_string(1000 + i);
    if (i % 10 == 3)
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

class SibNGInn : public NewsClientWindowFixture
{
protected:
    void SetUp() override
    {
        NewsClientWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        SetUtcClockSource(nullptr);
        m_filterMode = cfg.noInitialFilterPrompt;
        cfg.noInitialFilterPrompt = 2;
        ReadGroupLists();
        SetNewsgroupFetcher(NewsClientFetcher());
    }
    void TearDown() override
    {
        m_script.reset();
        SetNewsgroupFetcher(nullptr);
        igDeleteAll();
        ResetGroupListsRead();
        cfg.noInitialFilterPrompt = m_filterMode;
        NewsClientWindowFixture::TearDown();
    }

    static bool AddGroups(TestPeer peer)
    {
        const std::string conf = TestPeers::InnConf(peer);
        if (!TestPeers::Ctlinnd(conf, {"pause", "subscription test"}))
            return false;
        {
            std::ofstream out(TestPeers::InnFolder(peer) + "/db/active", std::ios::app);
            for (int i = 0; i < kGroups; ++i) {
                char line[100];
                std::snprintf(line, sizeof line, "%s %010d 0000000001 y\n", GroupName(i).c_str(), i % 97 + 1);
                out << line;
            }
        }
        const bool reloaded = TestPeers::Ctlinnd(conf, {"reload", "active", "subscription test"});
        return TestPeers::Ctlinnd(conf, {"go", "subscription test"}) && reloaded;
    }

    sib* Server(int id, TestPeer peer)
    {
        sib* server = AddServer(id);
        CopyString(server->address, "127.0.0.1", kSibTextSize);
        CopyString(server->nickname, id == 0 ? "first" : "second", kSibTextSize);
        server->port = TestPeers::Port(peer);
        server->connectSpacing = 0;
        if (peer == TestPeer::InnAuth) {
            server->logonRequired = 1;
            CopyString(server->logon, TestPeers::kNewsUser, kSibTextSize);
            CopyString(server->password, TestPeers::kNewsPassword, kSibTextSize);
        }
        return server;
    }

    // One fetch through the progress window, as the frame runs it.
    static int Fetch(sib* server, bool fullList)
    {
        CNgGet window(server, fullList, false);
        window.show();
        EXPECT_TRUE(RunEventsUntil([&] { return window.Result() != -1; }, 60000));
        EXPECT_EQ(window.Result(), 1) << window.ErrorText();
        return window.Result();
    }

    static std::vector<std::string> Names(const CSibNG& dialog)
    {
        std::vector<std::string> names;
        for (int r = 0; r < dialog.Rows().Count(); ++r)
            names.push_back(dialog.Rows().Entry(r)->name);
        return names;
    }
    static int RowOf(const CSibNG& dialog, const std::string& name)
    {
        for (int r = 0; r < dialog.Rows().Count(); ++r)
            if (name == dialog.Rows().Entry(r)->name)
                return r;
        return -1;
    }
    static void Type(CSibNG& dialog, const QString& text)
    {
        dialog.FilterBox()->clear();
        for (QChar c : text) {
            QKeyEvent key(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
            QApplication::sendEvent(dialog.FilterBox(), &key);
        }
        for (int i = 0; i < 20 && !dialog.OnTick(); ++i) {
        }
    }
    // A click on the row (scrolled into view first).
    static void Click(CSibNG& dialog, int row, bool twice)
    {
        CFastList* list = dialog.List();
        while (row >= list->TopRow() + list->RowsPerPage())
            list->HandleKey(Qt::Key_PageDown);
        const QPointF at(100, list->RowY(row) + list->RowHeight() / 2);
        QMouseEvent press(twice ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, at,
                          list->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &press);
    }
    static const NgCategory* Node(const char* name)
    {
        for (const NgCategory* node = NgCategoryHead(); node != nullptr; node = node->next)
            if (std::string(node->name) == name)
                return node;
        return nullptr;
    }
    static bool HasFolder(igclass* group)
    {
        char folder[kIgFolderSize];
        return group != nullptr && group->GetFolder(folder, sizeof folder) && std::filesystem::is_directory(folder);
    }

    int m_filterMode = 0;
    std::unique_ptr<ScopedBoxScript> m_script = std::make_unique<ScopedBoxScript>();
};

TEST_F(SibNGInn, SubscribeOnTwoServersNewNamesAndDrops)
{
    // The test changes the servers' groups: a server set of its own.
    unsetenv("VANTLE_TEST_PEERS");
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_TEST_PEER(TestPeer::InnAuth);
    ASSERT_TRUE(AddGroups(TestPeer::Inn));
    ASSERT_TRUE(AddGroups(TestPeer::InnAuth));
    ASSERT_TRUE(OpenAndLoad());
    WriteText(Program("ng.cat"), "Chosen {\n " + GroupName(4) + "\n " + GroupName(13) + "\n " + GroupName(7) + "\n}\n");
    sib* a = Server(0, TestPeer::Inn);
    sib* b = Server(1, TestPeer::InnAuth);
    ASSERT_EQ(Fetch(a, true), 1);
    ASSERT_EQ(Fetch(b, true), 1);
    ASSERT_GE(g_NgTable.EntryCount(), kGroups);

    const std::string x = GroupName(4);   // subscribed by double click
    const std::string y = GroupName(13);  // by the button (upper-case first letter)
    const std::string z = GroupName(7);   // subscribed and unsubscribed again
    const int32_t xIndex = g_NgTable.FindByName(x.c_str())->index;
    const int32_t yIndex = g_NgTable.FindByName(y.c_str())->index;
    const int32_t zIndex = g_NgTable.FindByName(z.c_str())->index;
    {
        CSibNG dialog(a);
        dialog.Timer()->stop();
        dialog.resize(900, 600);
        EXPECT_GE(dialog.Rows().Count(), kGroups);
        // A category shows its newsgroups, in name order.
        dialog.ChooseCategory(Node("Chosen"));
        std::vector<std::string> chosen = {x, z, y};
        std::sort(chosen.begin(), chosen.end());
        EXPECT_EQ(Names(dialog), chosen);
        // Typing narrows, without regard to case.
        dialog.ChooseCategory(Node("All newsgroups"));
        Type(dialog, "SIBNG.G10");  // g1000-g1099
        EXPECT_EQ(dialog.Rows().Count(), 100);
        Type(dialog, "sibng.g1004");
        EXPECT_EQ(Names(dialog), std::vector<std::string>{x});
        Click(dialog, 0, true);
        EXPECT_TRUE(a->subscribed.Test(xIndex));
        Type(dialog, y.substr(4).c_str());
        ASSERT_EQ(Names(dialog), std::vector<std::string>{y});
        Click(dialog, 0, false);
        dialog.SubscribeButton()->click();
        EXPECT_TRUE(a->subscribed.Test(yIndex));
        dialog.FilterBox()->clear();
        dialog.Refill();
        Click(dialog, RowOf(dialog, z), false);
        dialog.SubscribeButton()->click();
        Click(dialog, RowOf(dialog, z), false);
        dialog.UnsubscribeButton()->click();
        EXPECT_FALSE(a->subscribed.Test(zIndex));
        dialog.ChooseCategory(Node("Selected newsgroups"));
        EXPECT_EQ(Names(dialog).size(), 2u);
        dialog.FinishedButton()->click();
    }
    igclass* gx = FindSubscribedGroup(0, xIndex, true);
    igclass* gy = FindSubscribedGroup(0, yIndex, true);
    ASSERT_NE(gx, nullptr);
    ASSERT_NE(gy, nullptr);
    EXPECT_EQ(FindSubscribedGroup(0, zIndex, true), nullptr);
    EXPECT_EQ(gx->kind, kIgSubscribed);
    EXPECT_TRUE(HasFolder(gx));
    EXPECT_TRUE(HasFolder(gy));
    EXPECT_TRUE(std::filesystem::exists(Data("pig.tio")));

    // The same newsgroup on the second server takes the first's settings
    // (new groups are set up unless the initial display filter mode is "none").
    cfg.noInitialFilterPrompt = 1;
    gx->displayFilterType = 2;
    CopyString(gx->displayFilterName, "Pictures only", sizeof gx->displayFilterName);
    gx->fileTypeRule = 0;
    CopyString(gx->extensionList, "JPG GIF", sizeof gx->extensionList);
    gx->includeText = "holiday";
    gx->syntax = 0;
    gx->CompileFilters();
    {
        CSibNG dialog(b);
        dialog.Timer()->stop();
        dialog.resize(900, 600);
        Type(dialog, x.c_str());
        ASSERT_EQ(Names(dialog), std::vector<std::string>{x});
        Click(dialog, 0, true);
        dialog.reject();  // Esc applies too
    }
    igclass* bx = FindSubscribedGroup(1, xIndex, true);
    ASSERT_NE(bx, nullptr);
    EXPECT_EQ(bx->displayFilterType, 2);
    EXPECT_STREQ(bx->displayFilterName, "Pictures only");
    EXPECT_EQ(bx->fileTypeRule, 0);
    EXPECT_STREQ(bx->extensionList, "JPG GIF");
    EXPECT_EQ(bx->includeText, "holiday");
    EXPECT_TRUE(bx->HasIncludeFilter());

    // Three groups made after the last check (NEWGROUPS dates count whole
    // seconds: the next second is waited for), then the new-names fetch.
    const time_t checkSecond = std::time(nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::time(nullptr) <= checkSecond && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<std::string> fresh = {"vantle.sibng.fresh.a", "vantle.sibng.fresh.b", "vantle.sibng.fresh.c"};
    for (const std::string& name : fresh)
        ASSERT_TRUE(TestPeers::Ctlinnd(TestPeers::InnConf(TestPeer::Inn), {"newgroup", name, "y", "vantle"}));
    ASSERT_EQ(Fetch(a, false), 1);
    {
        CSibNG dialog(a);
        dialog.Timer()->stop();
        dialog.ChooseCategory(Node("New newsgroups"));
        EXPECT_EQ(Names(dialog), fresh);
        EXPECT_TRUE(dialog.ResetNewButton()->isEnabled());
        QueueBoxAnswer(MessageBoxResult::Ok);
        dialog.ResetNewButton()->click();
        EXPECT_TRUE(Names(dialog).empty());
        dialog.ChooseCategory(Node("All newsgroups"));
        dialog.ChooseCategory(Node("New newsgroups"));
        EXPECT_TRUE(Names(dialog).empty());
        dialog.accept();
    }

    // Dropping a subscription that holds messages: No keeps the group, its
    // folder and the bit; Yes removes them.
    gx->messageCount = 3;
    char folder[kIgFolderSize];
    ASSERT_TRUE(gx->GetFolder(folder, sizeof folder));
    for (MessageBoxResult answer : {MessageBoxResult::No, MessageBoxResult::Yes}) {
        CSibNG dialog(a);
        dialog.Timer()->stop();
        dialog.resize(900, 600);
        dialog.ChooseCategory(Node("Selected newsgroups"));
        Click(dialog, RowOf(dialog, x), true);
        EXPECT_FALSE(a->subscribed.Test(xIndex));
        TakeShownBoxes();
        QueueBoxAnswer(answer);
        dialog.accept();
        int asked = 0;
        for (const ShownBox& box : TakeShownBoxes())
            if (box.caption == "Unsubscribe") {
                ++asked;
                EXPECT_TRUE(box.text.contains(QString::fromStdString(x))) << box.text.toStdString();
            }
        EXPECT_EQ(asked, 1);
        const bool kept = answer == MessageBoxResult::No;
        EXPECT_EQ(a->subscribed.Test(xIndex), kept);
        EXPECT_EQ(FindSubscribedGroup(0, xIndex, true) != nullptr, kept);
        EXPECT_EQ(std::filesystem::exists(folder), kept);
    }
    // The second server's group of the same newsgroup stays.
    EXPECT_NE(FindSubscribedGroup(1, xIndex, true), nullptr);
}

}  // namespace
