// The main menu's "Interests" lists: "Messages", "File attachments" and "HTML"
// open only after the frame's checks for a news server and a newsgroup list,
// "Picture gallery" at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/FrameCommands.h"
#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "interest/igclass.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/shell/CMainFrame.h"
#include "ui/transfer/tests/NgWindowFixture.h"

namespace {

// Adds the Qt window services to the newsgroup fixture and clears the interest groups and program
// flags that a frame would otherwise inherit from an earlier test.
class FrameSelectionLists : public NgWindowFixture
{
protected:
    void SetUp() override
    {
        NgWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        g_UiReady = false;
        g_FastExit = false;
        igDeleteAll();
        ASSERT_EQ(WriteRegString("Path", Path("program").c_str()), 1);
        // Boxes requested through the window services become Qt dialogs, which the box script can
        // answer and record.
        InstallQtWindowServices(nullptr);
    }
    void TearDown() override
    {
        RemoveQtWindowServices();
        igDeleteAll();
        g_UiReady = false;
        g_FastExit = false;
        g_Stopping = false;
        NgWindowFixture::TearDown();
    }
};

// Each case names a menu command, whether a server and a subscribed group exist, and the dialog
// that must come up. Command 32792, for example, leads to the server settings without a server and
// to its own list once both are there.
TEST_F(FrameSelectionLists, ListsOpenAfterTheFramesChecks)
{
    struct Case
    {
        int command;
        bool server;
        bool subscribed;
        std::vector<std::string> shown;
    } cases[] = {
        {32791, false, false, {"dialog IGPic"}},    {32792, false, false, {"dialog CServrCfg"}},
        {32829, true, false, {"dialog CAskNames"}}, {32792, true, true, {"dialog IGMsg"}},
        {32829, true, true, {"dialog CIgFlist"}},   {32830, true, true, {"dialog IGHtml"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Drops the newsgroup table and the servers of the previous case, which would otherwise
        // satisfy checks that this case expects to fail.
        g_NgTable.Shutdown();
        g_NgTable.ResetForTest();
        FreeSibList();
        ScopedBoxScript script;
        if (c.server) {
            sib* server = AddServer(0);
            std::snprintf(server->address, sizeof server->address, "%s", "news.example.test");
        }
        // The table holds one group in both situations; only the subscription flag, 1 or 0,
        // differs.
        WriteFile(Data("ng.dat"), TableBytes({{1, "alt.test", c.subscribed ? 1u : 0u}}));
        ASSERT_TRUE(OpenAndLoad());
        FrameHooks hooks;
        CMainFrame frame(hooks);
        ASSERT_TRUE(frame.Create());
        // Discards whatever creating the frame has shown, so the record holds the command's
        // dialogs alone.
        TakeShownBoxes();
        // The first dialog shown is closed (Cancel, or "No" to fetching a list).
        QueueBoxAnswer(0);
        frame.RunCommand(c.command);
        std::vector<std::string> shown;
        for (const QString& line : TakeBoxLines())
            shown.push_back(line.toStdString());
        // Comparing the whole list also catches a second dialog opened after the first one was
        // closed.
        EXPECT_EQ(shown, c.shown);
    }
}

}  // namespace
