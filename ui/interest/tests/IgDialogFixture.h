#pragma once
// A fresh data folder with the group lists read (so they are written again),
// the newsgroup table loaded, the box script running and the navigation
// tree's refreshes counted, for the interest-group dialogs' tests.
#include <QCoreApplication>
#include <QMouseEvent>
#include <QString>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Protection.h"
#include "core/Registry.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "interest/GroupLists.h"
#include "interest/igclass.h"
#include "interest/tests/IgFixture.h"
#include "newsgroups/NgTable.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/core/CFastList.h"
#include "ui/reader/CreateFileFolder.h"

namespace igdlg_test {

inline int g_treeRefreshes = 0;
inline void CountTreeRefresh() { ++g_treeRefreshes; }

struct GroupSpec
{
    const char* name;
    int priority = 5;
    bool enabled = true;
    const char* display = "";
    bool isProtected = false;
    int kind = kIgInterest;
};

class IgDialogFixture : public ig_test::IgFixture
{
protected:
    void SetUp() override
    {
        EnsureUiApplication();
        IgFixture::SetUp();
        if (HasFatalFailure())
            return;
        InstallQtWindowServices(nullptr);
        BeginBoxScript();
        m_tableWasLoaded = g_NgTable.IsLoaded();
        g_NgTable.SetLoaded();
        ReadGroupLists();
        g_treeRefreshes = 0;
        InstallFolderTreeRefresh(&CountTreeRefresh);
    }
    void TearDown() override
    {
        InstallFolderTreeRefresh(nullptr);
        EndBoxScript();
        RemoveQtWindowServices();
        cfg.passwordCheckValue.Clear();
        g_PrivilegedMode.store(false);
        if (!m_tableWasLoaded) {
            g_NgTable.Shutdown();
            g_NgTable.ResetForTest();
        }
        IgFixture::TearDown();
    }
    bool m_tableWasLoaded = false;

    // Makes and lists groups with their folders and project files, and writes "ig.tio".
    static std::vector<igclass*> MakeGroups(const std::vector<GroupSpec>& specs)
    {
        std::vector<igclass*> made;
        for (const GroupSpec& spec : specs) {
            auto group = std::make_unique<igclass>(0);
            group->kind = spec.kind;
            group->InitNamed(spec.name);
            CopyString(group->displayName, spec.display, sizeof group->displayName);
            group->priority = spec.priority;
            group->enabled = spec.enabled ? 1 : 0;
            group->protectedSwitch = spec.isProtected;
            group->newsgroupSet.SetGrow(static_cast<int>(made.size()) + 1, 0);
            EXPECT_TRUE(group->CreateFolder());
            igclass* listed = igInsert(std::move(group));
            listed->changed = false;
            made.push_back(listed);
        }
        EXPECT_TRUE(WriteGroupList(false));
        BuildScannedNewsgroupSet();
        return made;
    }

    // The group's project file as the engine reads it back.
    std::unique_ptr<igclass> Stored(const igclass* group) const
    {
        auto loaded = std::make_unique<igclass>();
        EXPECT_EQ(loaded->LoadProject(group->number, ""), 1) << group->name;
        return loaded;
    }

    // The interest groups "ig.tio" lists, by name, read back by the engine
    // (this forgets every group object).
    static std::vector<std::string> ListedAfterRestart()
    {
        igDeleteAll();
        ResetGroupListsRead();
        ReadGroupLists();
        std::vector<std::string> names;
        for (igclass* group = igFirst(true); group != nullptr; group = igNext(group))
            if (group->kind == kIgInterest)
                names.push_back(group->name);
        return names;
    }

    // A protection password is set; given says whether it was entered.
    static void Protection(bool given)
    {
        const unsigned char check[3] = {1, 2, 3};
        cfg.passwordCheckValue.Set(check, 3);
        g_PrivilegedMode.store(given);
    }

    // The boxes and dialogs shown since the last call, as "caption: text".
    static std::vector<std::string> Shown()
    {
        std::vector<std::string> out;
        for (const ShownBox& box : TakeShownBoxes())
            out.push_back((box.caption + QStringLiteral(": ") + box.text).toStdString());
        return out;
    }

    // A left click (or double click) on row of list at x in the rows area.
    static void ClickList(CFastList* list, int row, int x, bool twice = false)
    {
        QWidget* viewport = list->viewport();
        const QPoint point(x, list->RowY(row) + list->RowHeight() / 2);
        QMouseEvent event(twice ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, QPointF(point),
                          QPointF(viewport->mapToGlobal(point)), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &event);
    }
    static void SelectListRow(CFastList* list, int row) { ClickList(list, row, list->ColumnX(0) + 20); }
    static void ToggleCheck(CFastList* list, int row) { ClickList(list, row, 2); }
};

}  // namespace igdlg_test
