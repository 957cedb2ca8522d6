// "Select newsgroups that are associated with interest groups" over a real
// newsgroup table: only the newsgroups the posting server carries reach the
// caller's set, a choice that adds none is warned about, Cancel adds nothing,
// "Select" waits for a click, and protected groups stay out while locked.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "core/Protection.h"
#include "interest/igclass.h"
#include "newsgroups/tests/NgTableFixture.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/interest/CIgMhDlg.h"

namespace {

// The tests run the dialog against two servers, 0 and 3, that carry one newsgroup each, so the
// server passed in decides which members of a group count as available. Groups go into the
// program's global list, and the dialog writes to a Bitvec owned by the test. Mouse events are
// sent to a shown list, then the set, the dialog's result and the recorded message boxes are
// compared. The group list, the password check value and the privileged mode are global, so each
// test has to leave them reset.
class CIgMhDlgTest : public NgTableFixture
{
protected:
    void SetUp() override
    {
        // Widgets need an application object, so it is made before anything else.
        EnsureUiApplication();
        NgTableFixture::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function; without this check the code
        // below would run on a table that was not set up.
        if (HasFatalFailure())
            return;
        igDeleteAll();
        ASSERT_TRUE(OpenAndLoad());
        std::snprintf(AddServer(0)->address, sizeof(sib::address), "%s", "news.zero.example");
        std::snprintf(AddServer(3)->address, sizeof(sib::address), "%s", "news.three.example");
        g_NgTable.AddFromServer(0, "on.zero", 1, false, false);
        g_NgTable.AddFromServer(3, "on.three", 1, false, false);
        // The table assigns the indexes, so they are looked up by name. They serve as bit numbers
        // in the sets below.
        m_zero = g_NgTable.FindByName("on.zero")->index;
        m_three = g_NgTable.FindByName("on.three")->index;
        BeginBoxScript();
    }
    void TearDown() override
    {
        EndBoxScript();
        igDeleteAll();
        // The double-click test sets this value; left behind, it would keep protected groups
        // locked in later tests.
        cfg.passwordCheckValue.Clear();
        g_PrivilegedMode.store(false);
        NgTableFixture::TearDown();
    }

    // The global list takes ownership through igInsert; the pointer returned is only for use until
    // igDeleteAll.
    igclass* Group(const char* name, std::vector<int> newsgroups, int kind = kIgInterest, bool isProtected = false)
    {
        auto group = std::make_unique<igclass>(0);
        group->InitNamed(name);
        group->kind = kind;
        group->protectedSwitch = isProtected;
        // The set must have its size before bits are set, and the newsgroup indexes used here have
        // to stay below 64.
        group->newsgroupSet.Create(64);
        for (int n : newsgroups)
            group->newsgroupSet.Set(n);
        return igInsert(std::move(group));
    }
    static std::vector<std::string> Rows(const CIgMhDlg& dialog)
    {
        std::vector<std::string> rows;
        for (int i = 0; i < dialog.List()->topLevelItemCount(); ++i)
            rows.push_back(dialog.List()->topLevelItem(i)->text(0).toStdString());
        return rows;
    }
    static void Click(CIgMhDlg& dialog, int row, bool twice = false)
    {
        QTreeWidget* list = dialog.List();
        QWidget* viewport = list->viewport();
        // The rectangle is only useful once the list is laid out, so the dialog must be shown
        // before a click.
        const QPoint at = list->visualItemRect(list->topLevelItem(row)).center();
        // Ctrl makes each click add to the selection, so clicking rows 0 and 1 leaves both
        // selected. The events go to the viewport, where an item view takes its mouse input.
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::ControlModifier);
            QApplication::sendEvent(viewport, &event);
        }
        // A double click arrives after a complete press and release, as Qt delivers it.
        if (twice) {
            QMouseEvent event(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        }
    }
    // Taking the boxes also empties the record, so each case sees only its own.
    static std::vector<std::string> Boxes()
    {
        std::vector<std::string> out;
        for (const ShownBox& box : TakeShownBoxes())
            out.push_back(box.text.toStdString());
        return out;
    }

    int m_zero = 0;
    int m_three = 0;
};

TEST_F(CIgMhDlgTest, OnlyNewsgroupsTheServerCarriesAreAdded)
{
    Group("Pictures", {m_zero, m_three});
    Group("Elsewhere", {m_three});
    // Holds a newsgroup that server 0 carries but is of another kind, so its absence from the rows
    // is due to the kind alone.
    Group("on.zero  (news.zero.example)", {m_zero}, kIgSubscribed);
    // The address is the one SetUp gives to server 0; the two must be changed together.
    const std::string warning = "Warning: The interest group(s) you added do not contain any newsgroups that are "
                                "available on the news server you selected for posting (news.zero.example).";
    struct Case
    {
        const char* name;
        int server;
        std::vector<int> clicks;
        bool select;  // "Select", else "Cancel"
        // The newsgroups expected in the caller's set. For server 3 with both groups, Pictures
        // offers both newsgroups and Elsewhere one, but only m_three is carried, so it alone is
        // added.
        std::vector<int> added;
        std::vector<std::string> boxes;
    } cases[] = {
        {"carried", 0, {0}, true, {m_zero}, {}},
        {"not carried", 0, {1}, true, {}, {warning}},
        {"both groups", 3, {0, 1}, true, {m_three}, {}},
        {"cancelled", 0, {0}, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the dialog, which keeps a pointer to it, so that it is destroyed after
        // the dialog.
        Bitvec newsgroups(64);
        CIgMhDlg dialog(&newsgroups, c.server);
        dialog.show();
        ASSERT_TRUE(RunEventsUntil([&] { return dialog.isVisible(); }));
        EXPECT_EQ(Rows(dialog), (std::vector<std::string>{"Pictures", "Elsewhere"})) << "interest groups only";
        EXPECT_FALSE(dialog.SelectButton()->isEnabled()) << "until the first click";
        for (int row : c.clicks)
            Click(dialog, row);
        EXPECT_TRUE(dialog.SelectButton()->isEnabled());
        if (c.select)
            dialog.SelectButton()->click();
        else
            dialog.findChild<QPushButton*>(QStringLiteral("2"))->click();
        EXPECT_EQ(dialog.result(), c.select ? QDialog::Accepted : QDialog::Rejected);
        std::vector<int> added;
        // Starting from -1 includes bit 0, and a negative result ends the loop. The indexes come
        // out in ascending order, as c.added has to list them.
        for (int n = newsgroups.NextSet(-1); n >= 0; n = newsgroups.NextSet(n))
            added.push_back(n);
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(Boxes(), c.boxes);
    }
}

TEST_F(CIgMhDlgTest, ADoubleClickSelectsAndLockedGroupsStayOut)
{
    Group("Pictures", {m_zero});
    Group("Secret", {m_zero}, kIgInterest, true);
    const unsigned char check[3] = {1, 2, 3};
    // With a check value present and the privileged mode off, protected groups count as locked.
    cfg.passwordCheckValue.Set(check, 3);
    {
        Bitvec newsgroups(64);
        CIgMhDlg dialog(&newsgroups, 0);
        // Read before show(): the constructor has already filled the list.
        EXPECT_EQ(Rows(dialog), std::vector<std::string>{"Pictures"});
        dialog.show();
        ASSERT_TRUE(RunEventsUntil([&] { return dialog.isVisible(); }));
        Click(dialog, 0, true);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(newsgroups.Test(m_zero));
    }
    // The check value is still set, so the mode alone brings "Secret" into the new dialog's rows.
    g_PrivilegedMode.store(true);
    Bitvec newsgroups(64);
    CIgMhDlg dialog(&newsgroups, 0);
    EXPECT_EQ(Rows(dialog), (std::vector<std::string>{"Pictures", "Secret"}));
}

}  // namespace
