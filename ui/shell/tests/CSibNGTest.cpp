// The subscription dialog over a newsgroup table of its own: categories and
// typing narrow the list, double clicks and the buttons change the server's
// bits, leaving it creates and removes subscribed-newsgroup groups (asking
// first about groups that hold messages or files), "Reset new", and refills
// while a worker adds names to the table.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/TextUtil.h"
#include "interest/GroupLists.h"
#include "interest/igclass.h"
#include "newsgroups/NgCategories.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/core/CFastList.h"
#include "ui/core/CTimeEdit.h"
#include "ui/shell/CSibNG.h"
#include "ui/transfer/tests/NgWindowFixture.h"

namespace {

// Drives the subscription dialog without showing it, over five newsgroups and two servers that the
// fixture sets up. Names() turns the dialog's rows into comparable strings, while Click() and
// Type() send Qt events straight to the widgets. The dialog's own timer is stopped, so a typed
// filter takes effect when TickUntilRefill() calls OnTick(). Subscribing flips bits in a server's
// subscribed vector at once; groups and folders follow when the dialog is left, or when
// ApplySubscriptions() is called directly. Categories are loaded as a dialog opens, so the first
// Node() call has to come after a dialog's construction.
class SibNG : public NgWindowFixture
{
protected:
    // Saves the two settings before overriding them so that TearDown can put them back. Files are
    // written before their readers run: ng.dat before OpenAndLoad(), ng.cat before a test opens a
    // dialog.
    void SetUp() override
    {
        NgWindowFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so the failure has
        // to be looked up here before building on it.
        if (HasFatalFailure())
            return;
        m_filterMode = cfg.noInitialFilterPrompt;
        m_sortOrder = cfg.newsgroupListOption;
        cfg.noInitialFilterPrompt = 2;
        cfg.newsgroupListOption = 1;
        // The first value is the newsgroup's index, which is also its bit number in subscribed.
        // The third is a mask of the servers carrying it: 1 is server 0, 3 is servers 0 and 1, so
        // m_b starts with alt.test alone. The last is the count that the count order sorts by,
        // largest first.
        WriteFile(Data("ng.dat"), TableBytes({
                                      {1, "alt.binaries.pictures", 1, 0, 0, 500},
                                      {2, "alt.test", 3, 0, 0, 20},
                                      {3, "comp.lang.c", 1, 0, 0, 300},
                                      {4, "comp.lang.python", 1, 0, 0, 7000},
                                      {5, "<b>rec.bold</b>", 1, 0, 0, 9},
                                  }));
        ASSERT_TRUE(OpenAndLoad());
        WriteText(Program("ng.cat"), "Computers {\n comp.lang.c\n comp.lang.python\n}\n");
        m_a = AddServer(0);
        m_b = AddServer(1);
        CopyString(m_a->address, "news.a.test", sizeof m_a->address);
        CopyString(m_b->address, "news.b.test", sizeof m_b->address);
        ReadGroupLists();
        // Boxes of engine code reach the test script too.
        InstallQtWindowServices(nullptr);
        m_script = std::make_unique<ScopedBoxScript>();
    }

    void TearDown() override
    {
        m_script.reset();
        // Groups and the note that their lists were read are global state, so both are cleared
        // here; otherwise the next test would start with this one's subscriptions.
        igDeleteAll();
        ResetGroupListsRead();
        cfg.noInitialFilterPrompt = m_filterMode;
        cfg.newsgroupListOption = m_sortOrder;
        NgWindowFixture::TearDown();
    }

    // Lists the rows in display order and appends " *" to those with a non-zero state, so one
    // comparison checks filter, order and subscription together: a subscribed alt.test reads
    // "alt.test *".
    static std::vector<std::string> Names(const CSibNG& dialog)
    {
        std::vector<std::string> names;
        const SubscriptionRows& rows = dialog.Rows();
        for (int r = 0; r < rows.Count(); ++r)
            names.push_back(std::string(rows.Entry(r)->name) + (rows.States()[r] != 0 ? " *" : ""));
        return names;
    }

    // Gives the row's present position, or -1 when the name is filtered out or unknown. A refill
    // can move rows, so look the row up again after changing category, filter or order.
    static int RowOf(const CSibNG& dialog, const char* name)
    {
        for (int r = 0; r < dialog.Rows().Count(); ++r)
            if (std::string(dialog.Rows().Entry(r)->name) == name)
                return r;
        return -1;
    }

    // Aims at the vertical middle of the row, in viewport coordinates. A double click is sent as
    // the single double-click event, without the plain press that a real mouse would produce
    // first, and no release follows.
    static void Click(CFastList* list, int row, bool twice = false)
    {
        const QPointF at(100, list->RowY(row) + list->RowHeight() / 2);
        QWidget* viewport = list->viewport();
        QMouseEvent press(twice ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, at, viewport->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &press);
    }

    // Qt's key codes for ASCII letters are those of the capitals, hence toUpper(); the text
    // argument carries the character as typed, so case reaches the box unchanged.
    static void Type(CTimeEdit* edit, const QString& text)
    {
        for (QChar c : text) {
            QKeyEvent key(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &key);
        }
    }

    // Ticks until the filter box's pause ends (at most its delay).
    static bool TickUntilRefill(CSibNG& dialog)
    {
        for (int i = 0; i < 20; ++i)
            if (dialog.OnTick())
                return true;
        return false;
    }

    // Finds a category by its exact name along the linked list, built-in ones such as "All
    // newsgroups" included. Returns null when there is none.
    const NgCategory* Node(const char* name)
    {
        for (const NgCategory* node = NgCategoryHead(); node != nullptr; node = node->next)
            if (std::string(node->name) == name)
                return node;
        return nullptr;
    }

    // Counts a server's live subscription groups. Removed groups can still be met on the walk, so
    // they are skipped explicitly.
    int Groups(int serverId)
    {
        int n = 0;
        for (igclass* group = igFirst(true); group != nullptr; group = igNext(group))
            if (group->kind == kIgSubscribed && group->serverId == serverId && !igIsRemoved(group))
                ++n;
        return n;
    }

    // Server ids are 0 for m_a and 1 for m_b; Groups() and FindSubscribedGroup() take these ids,
    // the dialog takes the pointers.
    sib* m_a = nullptr;
    sib* m_b = nullptr;
    int m_filterMode = 0;
    int m_sortOrder = 1;
    // Held by pointer so that its life can start after the window services are installed and end
    // at the top of TearDown, not with the fixture object.
    std::unique_ptr<ScopedBoxScript> m_script;
};

TEST_F(SibNG, CategoriesTypingAndSortNarrowTheList)
{
    CSibNG dialog(m_a);
    dialog.Timer()->stop();  // the test drives the ticks
    // Name order compares characters, so "<" puts rec.bold ahead of the names starting with "a".
    EXPECT_EQ(Names(dialog), (std::vector<std::string>{"<b>rec.bold</b>", "alt.binaries.pictures", "alt.test",
                                                       "comp.lang.c", "comp.lang.python"}));
    EXPECT_FALSE(dialog.SubscribeButton()->isEnabled());
    EXPECT_EQ(dialog.CategoryText()->text(), "All newsgroups");
    // The categories were read at opening (behind their setting-up box).
    EXPECT_NE(NgCategoryHead(), nullptr);

    struct Step
    {
        const char* category;  // null: stay
        const char* typed;
        bool byCount;
        std::vector<std::string> expected;
    };
    // Steps build on one another. An empty typed text leaves the box alone, so the second step
    // still filters by "LANG" and just reorders: python with 7000 before c with 300. Typing "c"
    // keeps the category "Computers", or alt.binaries.pictures would match as well. ".c" then
    // drops comp.lang.python, which has no such pair.
    const std::vector<Step> steps = {
        {nullptr, "LANG", false, {"comp.lang.c", "comp.lang.python"}},
        {nullptr, "", true, {"comp.lang.python", "comp.lang.c"}},
        {"Computers", "", true, {"comp.lang.python", "comp.lang.c"}},
        {nullptr, "c", false, {"comp.lang.c", "comp.lang.python"}},
        {nullptr, ".c", false, {"comp.lang.c"}},
        {"New newsgroups", "", false, {}},
        {"All newsgroups", "bold", false, {"<b>rec.bold</b>"}},
    };
    for (const Step& step : steps) {
        if (step.category != nullptr) {
            // Choosing a category empties the filter box, so a filter typed in an earlier step
            // does not carry over.
            dialog.ChooseCategory(Node(step.category));
            EXPECT_TRUE(dialog.FilterBox()->text().isEmpty());
        }
        (step.byCount ? dialog.CountOrderButton() : dialog.NameOrderButton())->click();
        if (step.typed[0] != '\0') {
            dialog.FilterBox()->clear();
            Type(dialog.FilterBox(), step.typed);
            // Taken after the last key, so the difference counts the refill that ends the pause: a
            // whole word typed leads to one refill here, not one per letter.
            const int before = dialog.RefillCount();
            EXPECT_TRUE(TickUntilRefill(dialog));
            EXPECT_EQ(dialog.RefillCount(), before + 1);
        }
        EXPECT_EQ(Names(dialog), step.expected) << (step.category ? step.category : "-") << " " << step.typed;
    }
    // "New newsgroups" with none new: empty, "Reset new" disabled.
    dialog.ChooseCategory(Node("New newsgroups"));
    EXPECT_TRUE(Names(dialog).empty());
    EXPECT_FALSE(dialog.ResetNewButton()->isEnabled());
    // Choosing in the tree shows the category.
    const QList<QTreeWidgetItem*> computers =
        dialog.CategoryTree()->findItems("Computers", Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(computers.size(), 1);
    dialog.CategoryTree()->setCurrentItem(computers[0]);
    EXPECT_EQ(dialog.CategoryText()->text(), "Computers");
    EXPECT_EQ(Names(dialog), (std::vector<std::string>{"comp.lang.c", "comp.lang.python"}));
    // Names are painted as plain text.
    dialog.ChooseCategory(Node("All newsgroups"));
    dialog.List()->KeepPaintedTexts(true);
    dialog.resize(800, 500);
    // grab() renders the viewport into a pixmap, which forces a paint although the dialog is not
    // on screen. Recording has to be switched on before it.
    dialog.List()->viewport()->grab();
    EXPECT_TRUE(dialog.List()->PaintedTexts().front().endsWith("<b>rec.bold</b>"));
    dialog.reject();
    EXPECT_FALSE(dialog.Changed());
    EXPECT_EQ(Groups(0), 0);
}

TEST_F(SibNG, SubscribingCreatesGroupsWhenLeaving)
{
    CSibNG dialog(m_a);
    dialog.Timer()->stop();
    dialog.resize(800, 500);
    // A double click subscribes, a second one unsubscribes: nothing is made.
    const int python = RowOf(dialog, "comp.lang.python");
    // Bits are tested by newsgroup index, not by row. The two happen to agree for python (both 4),
    // but rec.bold is row 0 with index 5.
    Click(dialog.List(), python, true);
    EXPECT_TRUE(m_a->subscribed.Test(4));
    Click(dialog.List(), python, true);
    EXPECT_FALSE(m_a->subscribed.Test(4));
    // The buttons act on the selection.
    Click(dialog.List(), RowOf(dialog, "comp.lang.c"));
    EXPECT_TRUE(dialog.SubscribeButton()->isEnabled());
    dialog.SubscribeButton()->click();
    EXPECT_FALSE(dialog.SubscribeButton()->isEnabled());
    EXPECT_TRUE(m_a->subscribed.Test(3));
    Click(dialog.List(), RowOf(dialog, "alt.test"));
    dialog.SubscribeButton()->click();
    // Typing under "Selected newsgroups" narrows the subscribed ones.
    dialog.ChooseCategory(Node("Selected newsgroups"));
    EXPECT_EQ(Names(dialog), (std::vector<std::string>{"alt.test *", "comp.lang.c *"}));
    Type(dialog.FilterBox(), "comp");
    ASSERT_TRUE(TickUntilRefill(dialog));
    EXPECT_EQ(Names(dialog), (std::vector<std::string>{"comp.lang.c *"}));
    // The other server (the typed filter stays).
    dialog.FilterBox()->clear();
    dialog.ChooseServer(m_b);
    // No star: the subscription to alt.test made on m_a belongs to that server's bits and does not
    // show on m_b.
    EXPECT_EQ(Names(dialog), (std::vector<std::string>{"alt.test"}));
    Click(dialog.List(), 0, true);
    TakeShownBoxes();
    dialog.FinishedButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Two from m_a (alt.test, comp.lang.c) and one from m_b: a newsgroup subscribed on two servers
    // gets a group on each.
    EXPECT_EQ(dialog.Applied().created.size(), 3u);
    EXPECT_EQ(Groups(0), 2);
    EXPECT_EQ(Groups(1), 1);
    igclass* c = FindSubscribedGroup(0, 3, true);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind, kIgSubscribed);
    char folder[kIgFolderSize];
    ASSERT_TRUE(c->GetFolder(folder, sizeof folder));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::exists(Data("pig.tio")));
    EXPECT_TRUE(m_a->groupsApplied);
}

TEST_F(SibNG, DroppingGroupsWithMessagesAsksOnce)
{
    // Two subscriptions with messages and one without.
    for (int index : {1, 3, 4}) {
        auto made = std::make_unique<igclass>(0);
        made->InitSubscribed(0, index);
        ASSERT_TRUE(made->CreateFolder());
        // igInsert() takes over the object, so later changes go through the pointer it returns;
        // made is empty from here on.
        igclass* group = igInsert(std::move(made));
        if (index != 4)
            group->messageCount = 12;
        // The bit is set by hand to match the group just inserted, so the dialog opens with it
        // subscribed.
        m_a->subscribed.SetGrow(index, 0);
    }
    struct Case
    {
        MessageBoxResult answer;
        int groupsLeft;
        bool bitsKept;
    };
    // The order of the cases matters, as the second starts from what the first left. "No" keeps
    // indexes 1 and 3 but still loses 4, leaving two groups; "Yes" then removes those two.
    for (const Case& c : {Case{MessageBoxResult::No, 2, true}, Case{MessageBoxResult::Yes, 0, false}}) {
        CSibNG dialog(m_a);
        dialog.Timer()->stop();
        dialog.ChooseCategory(Node("Selected newsgroups"));
        // Counts on unsubscribed rows staying listed until the next refill. If they vanished at
        // once, the row after each one would be skipped.
        for (int r = 0; r < dialog.Rows().Count(); ++r) {
            dialog.List()->SelectRow(r);
            dialog.SubscribeSelected(false);
        }
        TakeShownBoxes();
        // The answer must be queued before leaving, since the question comes up inside reject().
        // Closing this way applies the bit changes too; it does not discard them.
        QueueBoxAnswer(c.answer);
        dialog.reject();
        const QList<ShownBox> shown = TakeShownBoxes();
        int questions = 0;
        for (const ShownBox& box : shown) {
            if (box.caption != "Unsubscribe")
                continue;
            ++questions;
            EXPECT_TRUE(box.text.contains("alt.binaries.pictures")) << box.text.toStdString();
            EXPECT_TRUE(box.text.contains("comp.lang.c"));
            EXPECT_FALSE(box.text.contains("comp.lang.python"));
        }
        EXPECT_EQ(questions, 1);
        EXPECT_EQ(Groups(0), c.groupsLeft);
        EXPECT_EQ(m_a->subscribed.Test(1), c.bitsKept);
        EXPECT_EQ(m_a->subscribed.Test(3), c.bitsKept);
        EXPECT_FALSE(m_a->subscribed.Test(4));  // held nothing: dropped without asking
        EXPECT_EQ(FindSubscribedGroup(0, 1, true) != nullptr, c.bitsKept);
    }
}

TEST_F(SibNG, TheSecondServerTakesTheFirstServersSettings)
{
    cfg.noInitialFilterPrompt = 1;  // assign automatically: the copy must win over the name's suggestion
    auto made = std::make_unique<igclass>(0);
    made->InitSubscribed(0, 1);
    made->displayFilterType = 3;
    CopyString(made->displayFilterName, "Chosen filter", sizeof made->displayFilterName);
    made->fileTypeRule = 0;
    CopyString(made->extensionList, "JPG PNG", sizeof made->extensionList);
    made->includeText = "sunset";
    made->excludeText = "spam";
    made->minimumSize = 1000;
    ASSERT_TRUE(made->CreateFolder());
    igInsert(std::move(made));
    m_a->subscribed.SetGrow(1, 0);

    CSibNG dialog(m_b);
    dialog.Timer()->stop();
    // The table gave this newsgroup to server 0 alone. Adding it for server 1 keeps its index 1,
    // and the dialog lists it after the explicit Refill().
    g_NgTable.AddFromServer(1, "alt.binaries.pictures", 500, false, false);
    dialog.Refill();
    const int row = RowOf(dialog, "alt.binaries.pictures");
    ASSERT_GE(row, 0);
    dialog.List()->SelectRow(row);
    dialog.SubscribeSelected(true);
    dialog.accept();
    igclass* copy = FindSubscribedGroup(1, 1, true);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->displayFilterType, 3);
    EXPECT_STREQ(copy->displayFilterName, "Chosen filter");
    EXPECT_EQ(copy->fileTypeRule, 0);
    EXPECT_STREQ(copy->extensionList, "JPG PNG");
    EXPECT_EQ(copy->includeText, "sunset");
    EXPECT_EQ(copy->excludeText, "spam");
    EXPECT_TRUE(copy->HasIncludeFilter());
    EXPECT_EQ(copy->minimumSize, 1000);
}

TEST_F(SibNG, ProtectionChoicesOfNewSubscriptions)
{
    struct Case
    {
        bool protect;
        bool encrypt;
        int32_t newsgroup;
        bool groupProtected;
        bool encrypted;
        bool newsgroupFlagged;
    };
    const std::vector<Case> cases = {
        {false, false, 2, false, false, false},
        {true, false, 3, true, false, true},
        {true, true, 4, true, true, true},
    };
    for (const Case& c : cases) {
        // One bit vector per server id, holding the state before the change. The copy has to
        // precede SetGrow(): the difference is the one new bit, so one group is created per case,
        // although subscriptions from earlier cases remain set.
        std::vector<Bitvec> saved(32);
        saved[0] = m_a->subscribed;
        m_a->subscribed.SetGrow(c.newsgroup, 0);
        SubscriptionApply choices;
        choices.protect = c.protect;
        choices.encrypt = c.encrypt;
        const SubscriptionApplyResult result = ApplySubscriptions({m_a, m_b}, saved, choices);
        ASSERT_EQ(result.created.size(), 1u) << c.newsgroup;
        igclass* group = result.created[0];
        EXPECT_EQ(group->passwordProtected != 0, c.groupProtected) << c.newsgroup;
        EXPECT_EQ(group->encryptAttachments != 0, c.encrypted) << c.newsgroup;
        EXPECT_EQ(group->FilesEncrypted(), c.encrypted) << c.newsgroup;
        EXPECT_EQ((NgGetEntry(c.newsgroup)->Flags() & kNgProtected) != 0, c.newsgroupFlagged) << c.newsgroup;
        EXPECT_EQ(result.removed, 0);
    }
    // The flag reached "ng.dat": a reload reads it back.
    g_NgTable.Shutdown();
    // The table in memory is dropped before loading again, so the flags checked below come from
    // the file.
    g_NgTable.ResetForTest();
    ASSERT_TRUE(OpenAndLoad());
    EXPECT_EQ(NgGetEntry(2)->Flags() & kNgProtected, 0);
    EXPECT_NE(NgGetEntry(3)->Flags() & kNgProtected, 0);
    EXPECT_NE(NgGetEntry(4)->Flags() & kNgProtected, 0);
}

TEST_F(SibNG, ResetNewClearsTheServersMarks)
{
    for (const char* name : {"new.one", "new.two"})
        ASSERT_EQ(g_NgTable.AddFromServer(0, name, 3, true, false), 1);
    CSibNG dialog(m_a);
    dialog.Timer()->stop();
    dialog.ChooseCategory(Node("New newsgroups"));
    EXPECT_EQ(Names(dialog), (std::vector<std::string>{"new.one", "new.two"}));
    EXPECT_TRUE(dialog.ResetNewButton()->isVisible() || !dialog.isVisible());
    EXPECT_TRUE(dialog.ResetNewButton()->isEnabled());
    // "Reset new" asks first: Cancel leaves both marks, Ok clears them and the category runs
    // empty.
    QueueBoxAnswer(MessageBoxResult::Cancel);
    dialog.ResetNewButton()->click();
    EXPECT_EQ(Names(dialog).size(), 2u);
    QueueBoxAnswer(MessageBoxResult::Ok);
    dialog.ResetNewButton()->click();
    EXPECT_TRUE(Names(dialog).empty());
    EXPECT_FALSE(dialog.ResetNewButton()->isEnabled());
}

TEST_F(SibNG, RefillsWhileAWorkerAddsNames)
{
    CSibNG dialog(m_a);
    dialog.Timer()->stop();
    // No ASSERT may stand between here and join(): it would return from the test, and destroying a
    // thread that is still joinable ends the process.
    std::thread adder([] {
        for (int i = 0; i < 1000; ++i)
            g_NgTable.AddFromServer(0, ("zz.worker." + std::to_string(i)).c_str(), 1, true, false);
    });
    int refills = 0;
    while (refills < 200) {
        dialog.Refill();
        // Painting reads the rows the refill just gathered while the worker may still be growing
        // the table behind them.
        dialog.List()->viewport()->grab();
        ++refills;
    }
    adder.join();
    dialog.Refill();
    // The five names of the fixture plus the worker's 1000. The sum is certain only after join()
    // and one more refill, since earlier refills may have caught any part of them.
    EXPECT_EQ(dialog.Rows().Count(), 1005);
    dialog.List()->viewport()->grab();
}

}  // namespace
