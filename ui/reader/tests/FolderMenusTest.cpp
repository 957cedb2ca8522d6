// The two folder pickers, the context menu and the "&Folders" menu, over 0 to
// 901 folders: flat lists and sub-menus, labels, the folder every item finds,
// the folder left out, names with '&', display names and protected folders.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <cstdio>
#include <vector>

#include "ui/reader/FolderMenus.h"
#include "ui/reader/tests/FolderTestFixture.h"

namespace folder_test {
namespace {

// 30 characters: a label's 18 characters end at the number, 20 just after it.
std::string LongName(int i)
{
    char name[64];
    std::snprintf(name, sizeof name, "Folder number %04d of the test", i);
    return name;
}

// The leaf items of a menu in menu order (sub-menus walked in place).
void Leaves(const QMenu* menu, std::vector<QAction*>& out)
{
    for (QAction* action : menu->actions()) {
        if (action->menu() != nullptr)
            Leaves(action->menu(), out);
        else if (!action->isSeparator())
            out.push_back(action);
    }
}

struct Shape
{
    std::vector<int> subMenus;    // items of each sub-menu, in order
    std::vector<QString> labels;  // their labels
    int flatFolders = 0;          // folder items on the top level
    bool separator = false;       // a separator on the top level
    QString last;                 // the top level's last item
};

Shape ShapeOf(const QMenu* menu)
{
    Shape shape;
    for (QAction* action : menu->actions()) {
        if (action->menu() != nullptr) {
            shape.subMenus.push_back(static_cast<int>(action->menu()->actions().size()));
            shape.labels.push_back(action->text());
        } else if (action->isSeparator()) {
            shape.separator = true;
        } else if (FolderFromAction(action) != nullptr) {
            ++shape.flatFolders;
        }
        shape.last = action->text();
    }
    return shape;
}

class FolderMenus : public FolderFixture
{};

TEST_F(FolderMenus, BothPickersListEveryFolderInOrderForAnyCount)
{
    struct Case
    {
        int folders;
        std::vector<int> subMenus;
        QString firstContextLabel;
        QString firstControlLabel;
    } cases[] = {
        {0, {}, {}, {}},
        {20, {}, {}, {}},
        {21,
         {10, 11},
         QStringLiteral("Folder number 0000...Folder number 0009"),
         QStringLiteral("Folder number 0000 o...Folder number 0009 o")},
        {41,
         {13, 13, 15},
         QStringLiteral("Folder number 0000...Folder number 0012"),
         QStringLiteral("Folder number 0000 o...Folder number 0012 o")},
        {901, std::vector<int>(47, 19), QStringLiteral("Folder number 0000...Folder number 0018"),
         QStringLiteral("Folder number 0000 o...Folder number 0018 o")},
    };
    cases[4].subMenus.push_back(8);
    for (const Case& c : cases) {
        igDeleteAll();
        // Listed in reverse order, with an interest group between: the
        // pickers sort and take folders only.
        std::vector<igclass*> sorted(c.folders);
        for (int i = c.folders - 1; i >= 0; --i)
            sorted[i] = AddGroup(LongName(i));
        AddGroup("Interest group", kIgInterest);

        QMenu context;
        EXPECT_EQ(BuildFolderMenu(&context, nullptr), c.folders);
        QMenu bar;
        CControlFolders control(&bar, nullptr, nullptr);
        for (QMenu* menu : {&context, &bar}) {
            const bool isContext = menu == &context;
            const Shape shape = ShapeOf(menu);
            EXPECT_EQ(shape.subMenus, c.subMenus) << c.folders;
            EXPECT_EQ(shape.flatFolders, c.subMenus.empty() ? c.folders : 0) << c.folders;
            EXPECT_EQ(shape.last, QString::fromLatin1(isContext ? kCreateFolderText : kNewFolderText));
            // Only the context menu separates its folders from the create item.
            EXPECT_EQ(shape.separator, isContext && c.folders > 0) << c.folders;
            if (!c.subMenus.empty()) {
                EXPECT_EQ(shape.labels.front(), isContext ? c.firstContextLabel : c.firstControlLabel);
            }
            std::vector<QAction*> leaves;
            Leaves(menu, leaves);
            ASSERT_EQ(leaves.size(), size_t(c.folders) + 1) << c.folders;
            for (int i = 0; i < c.folders; ++i) {
                ASSERT_EQ(FolderFromAction(leaves[i]), sorted[i]) << c.folders << " " << i;
                EXPECT_FALSE(IsCreateFolderAction(leaves[i]));
            }
            EXPECT_TRUE(IsCreateFolderAction(leaves.back()));
            EXPECT_EQ(FolderFromAction(leaves.back()), nullptr);
        }
        // The last folder of the "&Folders" menu, deep in its last sub-menu,
        // is the one chosen.
        if (c.folders > 0) {
            std::vector<igclass*> chosen;
            QObject::connect(&control, &CControlFolders::folderChosen,
                             [&chosen](igclass* folder) { chosen.push_back(folder); });
            std::vector<QAction*> leaves;
            Leaves(&bar, leaves);
            leaves[c.folders - 1]->trigger();
            EXPECT_EQ(chosen, std::vector<igclass*>{sorted[c.folders - 1]});
        }
    }
}

TEST_F(FolderMenus, TheFolderOfTheWindowIsLeftOutAndTheMenuFollowsChanges)
{
    igclass* a = AddGroup("Alpha");
    igclass* b = AddGroup("beta");
    QMenu context;
    BuildFolderMenu(&context, a);
    std::vector<QAction*> leaves;
    Leaves(&context, leaves);
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(FolderFromAction(leaves[0]), b);

    QMenu bar;
    bar.addAction(QStringLiteral("Window's own item"));
    CControlFolders control(&bar, b, nullptr);
    leaves.clear();
    Leaves(&bar, leaves);
    ASSERT_EQ(leaves.size(), 3u);
    EXPECT_EQ(leaves[0]->text(), QStringLiteral("Window's own item"));
    EXPECT_EQ(FolderFromAction(leaves[1]), a);
    // A folder made meanwhile shows at the next opening; the window's own
    // item stays; a removed folder's old item finds nothing.
    igclass* c = AddGroup("Gamma");
    QAction* stale = leaves[1];
    igRemove(a);
    EXPECT_EQ(FolderFromAction(stale), nullptr);
    emit bar.aboutToShow();
    leaves.clear();
    Leaves(&bar, leaves);
    ASSERT_EQ(leaves.size(), 3u);
    EXPECT_EQ(leaves[0]->text(), QStringLiteral("Window's own item"));
    EXPECT_EQ(FolderFromAction(leaves[1]), c);
    EXPECT_TRUE(IsCreateFolderAction(leaves[2]));
    // "(new folder)" makes a folder and chooses it; cancelled, nothing is chosen.
    std::vector<igclass*> chosen;
    QObject::connect(&control, &CControlFolders::folderChosen,
                     [&chosen](igclass* folder) { chosen.push_back(folder); });
    QueueBoxAnswer([](QDialog* dialog, const ShownBox&) {
        dialog->findChild<QLineEdit*>()->setText(QStringLiteral("Made from the menu"));
        return int(QDialog::Accepted);
    });
    leaves[2]->trigger();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_STREQ(chosen[0]->name, "Made from the menu");
    QueueBoxAnswer(int(QDialog::Rejected));
    leaves[2]->trigger();
    EXPECT_EQ(chosen.size(), 1u);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"CFoldName: ", "CFoldName: "}));
    // The context menu's create item does the same through ChooseFolder.
    QMenu again;
    BuildFolderMenu(&again, nullptr);
    QueueBoxAnswer([](QDialog* dialog, const ShownBox&) {
        dialog->findChild<QLineEdit*>()->setText(QStringLiteral("Made from the context menu"));
        return int(QDialog::Accepted);
    });
    igclass* made = ChooseFolder(again.actions().back(), nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->name, "Made from the context menu");
    // A foreign action with a number of its own is no folder.
    QAction foreign;
    foreign.setData(c->number);
    EXPECT_EQ(FolderFromAction(&foreign), nullptr);
    EXPECT_EQ(ChooseFolder(&foreign, nullptr), nullptr);
}

TEST_F(FolderMenus, AmpersandsDisplayNamesAndProtectedFolders)
{
    igclass* ab = AddGroup("A&B");
    igclass* named = AddGroup("Zeta stored name", kIgFileFolder, "Middle shown");
    igclass* locked = AddGroup("Locked");
    locked->passwordProtected = 1;
    igclass* sealed = AddGroup("Sealed");
    sealed->encryptAttachments = 1;

    struct Case
    {
        const char* what;
        bool protection;
        bool given;
        std::vector<QString> texts;
    } cases[] = {
        {"no password",
         false,
         false,
         {QStringLiteral("A&&B"), QStringLiteral("Locked"), QStringLiteral("Middle shown"), QStringLiteral("Sealed")}},
        {"password not given", true, false, {QStringLiteral("A&&B"), QStringLiteral("Middle shown")}},
        {"password given",
         true,
         true,
         {QStringLiteral("A&&B"), QStringLiteral("Locked"), QStringLiteral("Middle shown"), QStringLiteral("Sealed")}},
    };
    for (const Case& c : cases) {
        cfg.passwordCheckValue.Clear();
        g_PrivilegedMode.store(false);
        if (c.protection)
            Protection(c.given);
        QMenu context;
        BuildFolderMenu(&context, nullptr);
        QMenu bar;
        CControlFolders control(&bar, nullptr, nullptr);
        for (QMenu* menu : {&context, &bar}) {
            std::vector<QAction*> leaves;
            Leaves(menu, leaves);
            leaves.pop_back();
            std::vector<QString> texts;
            for (QAction* action : leaves) {
                texts.push_back(action->text());
                igclass* folder = FolderFromAction(action);
                ASSERT_NE(folder, nullptr) << c.what;
                EXPECT_EQ(DisplayString(folder->GetDisplayName(true)).replace(QLatin1Char('&'), QStringLiteral("&&")),
                          action->text());
            }
            EXPECT_EQ(texts, c.texts) << c.what;
            // "A&B" shows as itself and finds its folder; so does a display name.
            EXPECT_EQ(FolderFromAction(leaves[0]), ab);
            EXPECT_EQ(FolderFromAction(leaves[c.texts.size() == 2 ? 1 : 2]), named);
        }
    }
    // An '&' in a sub-menu label is doubled after the cut.
    igDeleteAll();
    for (int i = 0; i < 21; ++i)
        AddGroup(std::string(17, 'x') + "&" + std::to_string(10 + i));
    QMenu context;
    BuildFolderMenu(&context, nullptr);
    ASSERT_NE(context.actions()[0]->menu(), nullptr);
    EXPECT_EQ(context.actions()[0]->text(), QStringLiteral("xxxxxxxxxxxxxxxxx&&...xxxxxxxxxxxxxxxxx&&"));
}

}  // namespace
}  // namespace folder_test
