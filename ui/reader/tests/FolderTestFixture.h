#pragma once
// A fresh data folder and group list for the file-folder window tests, with
// the box script running and helpers that list folders.
#include <QString>
#include <string>

#include "core/Protection.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "interest/tests/IgFixture.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/reader/CreateFileFolder.h"

namespace folder_test {

inline int g_treeRefreshes = 0;
inline void CountTreeRefresh() { ++g_treeRefreshes; }

class FolderFixture : public ig_test::IgFixture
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
        IgFixture::TearDown();
    }

    // Lists a group (no folder on disk) and returns it.
    static igclass* AddGroup(const std::string& name, int kind = kIgFileFolder, const std::string& display = "")
    {
        auto group = std::make_unique<igclass>(0);
        group->kind = kind;
        group->InitNamed(name.c_str());
        CopyString(group->displayName, display.c_str(), sizeof group->displayName);
        return igInsert(std::move(group));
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
};

}  // namespace folder_test
