#pragma once
// Window tests over a newsgroup table of their own (the table fixture's data
// and program folders, the table emptied before and after), the one
// QApplication made first; and, for windows that talk to news servers, the
// program's news client set up as its tests want it.
#include <gtest/gtest.h>

#include <QStringList>

#include "core/Registry.h"
#include "core/cfgclass.h"
#include "newsgroups/tests/NgTableFixture.h"
#include "shell/AppShellHooks.h"
#include "transfer/Nntp.h"
#include "transfer/SessionPool.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/base/tests/UiTestMain.h"

class NgWindowFixture : public NgTableFixture
{
protected:
    void SetUp() override
    {
        EnsureUiApplication();
        NgTableFixture::SetUp();
    }

    // The boxes shown since the last take, one line each: "dialog <caption>"
    // for a dialog, "<caption>: <text>" for a message box.
    static QStringList TakeBoxLines()
    {
        QStringList lines;
        for (const ShownBox& box : TakeShownBoxes())
            lines << (box.dialog ? "dialog " + box.caption : box.caption + ": " + box.text);
        return lines;
    }
};

// The news client tries each connection once, waits 20 seconds for a line
// and sends MODE READER; the shell's hooks are in, boxes of engine code reach
// the test's script, and the program folder is the registered "Path". The
// client's tasks and sessions are freed after each test.
class NewsClientWindowFixture : public NgWindowFixture
{
protected:
    void SetUp() override
    {
        NgWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(WriteRegString("Path", Path("program").c_str()), 1);
        InstallShellHooks();
        InstallQtWindowServices(nullptr);
        cfg.ioTimeoutSeconds = 20;
        cfg.serverConnectTries = 1;
        cfg.suppressModeReader = 0;
    }
    void TearDown() override
    {
        FreeNntpTasks();
        FreeAllSessions();
        RemoveQtWindowServices();
        RemoveShellHooks();
        NgWindowFixture::TearDown();
    }
};
