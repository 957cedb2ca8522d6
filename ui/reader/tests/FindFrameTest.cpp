// The main frame's "Find" and "Find next occurrence": they go to the message
// list or the message pane, whichever had the keyboard focus last, and "Find
// next occurrence" stays off while the program's find options hold no text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>

#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "core/cfgclass.h"
#include "core/tests/RegistryFixture.h"
#include "reader/FindOptions.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/frame/InternalCommands.h"
#include "ui/msglist/CRowList.h"
#include "ui/msglist/CRowListView.h"
#include "ui/reader/CMsgRView.h"
#include "ui/shell/CMainFrame.h"
#include "ui/shell/CNGTView.h"
#include "ui/shell/MainCommands.h"
#include "ui/shell/tests/FrameFixture.h"

namespace {

class FindFrame : public FrameFixture
{
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        m_saved = SharedFindOptions();
    }
    void TearDown() override
    {
        SharedFindOptions() = m_saved;
        FrameFixture::TearDown();
    }

    // Gives widget the keyboard focus and waits until it has it.
    static bool Focus(QWidget* widget)
    {
        widget->window()->activateWindow();
        widget->setFocus(Qt::OtherFocusReason);
        return RunEventsUntil([widget] { return QApplication::focusWidget() == widget; });
    }

    FindOptions m_saved;
};

}  // namespace

TEST_F(FindFrame, FindGoesWhereTheFocusWasLast)
{
    ScopedBoxScript script;
    FrameHooks hooks;
    hooks.init = [](char*, size_t) { return 0; };
    CMainFrame frame(hooks);
    ASSERT_TRUE(frame.Create());
    frame.ActivateFrame();
    ASSERT_TRUE(RunEventsUntil([&] { return frame.isVisible(); }));
    frame.MessagePane()->setFocusPolicy(Qt::StrongFocus);

    ASSERT_TRUE(Focus(&frame.List()->Rows()));
    EXPECT_EQ(1, frame.FindTarget());
    ASSERT_TRUE(Focus(frame.MessagePane()));
    EXPECT_EQ(2, frame.FindTarget());
    // Another window (a reading window, a dialog) leaves the last pane's claim.
    QLineEdit elsewhere;
    elsewhere.show();
    ASSERT_TRUE(Focus(&elsewhere));
    EXPECT_EQ(2, frame.FindTarget());
    ASSERT_TRUE(Focus(&frame.List()->Rows()));
    EXPECT_EQ(1, frame.FindTarget());
    // The tree claims neither command.
    ASSERT_TRUE(Focus(frame.Tree()));
    EXPECT_EQ(0, frame.FindTarget());
}

TEST_F(FindFrame, FindNextNeedsAFindText)
{
    ScopedBoxScript script;
    FrameHooks hooks;
    hooks.init = [](char*, size_t) { return 0; };
    CMainFrame frame(hooks);
    ASSERT_TRUE(frame.Create());

    struct Case
    {
        const char* what;
        const char* text;
        bool findOn;
        bool findNextAsked;
        bool findNext;
    };
    const Case cases[] = {
        {"no text: off even when asked", "", true, true, false},
        {"a text: on when asked", "owl", true, true, true},
        {"a text: off when not asked", "owl", true, false, false},
        {"Find off takes Find next with it", "owl", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetFindText(&SharedFindOptions(), c.text);
        frame.SetFindEnabled(c.findOn);
        if (c.findOn)
            frame.SetFindNextEnabled(c.findNextAsked);
        EXPECT_EQ(c.findOn, frame.CommandFlag(kIdFind));
        EXPECT_EQ(c.findNext, frame.CommandFlag(kIdFindNext));
    }

    // After "Find", "Find next occurrence" follows the record: a search that
    // left a text turns it on, an emptied text turns it off.
    frame.SetFindTarget(2);
    frame.SetFindEnabled(true);
    frame.SetFindNextEnabled(false);
    SetFindText(&SharedFindOptions(), "owl");
    QueueBoxAnswer(QDialog::Rejected);
    frame.RunCommand(kIdFind);
    EXPECT_TRUE(frame.CommandFlag(kIdFindNext));
    SetFindText(&SharedFindOptions(), "");
    QueueBoxAnswer(QDialog::Rejected);
    frame.RunCommand(kIdFind);
    EXPECT_FALSE(frame.CommandFlag(kIdFindNext));
}
