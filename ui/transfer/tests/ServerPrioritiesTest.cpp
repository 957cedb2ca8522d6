// The scanner's server priorities: one server turns multi-server scanning
// off; the list is ordered by priority, highest first; a priority typed
// above 99 is stored as 99 and an empty one as 0; the states follow the
// mode; OK makes the chosen server current.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "newsgroups/tests/NgTableFixture.h"
#include "scan/Gleanor.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/transfer/CScanPrio.h"
#include "ui/transfer/CServPrio.h"

namespace {

// Drives the priority list dialog and its one-server editor through their widgets, then reads the
// results back from cfg, the sib entries and the widgets. Both dialogs take their starting state
// from cfg and the servers when they are constructed, so each test fills those in first. A
// priority set in the editor goes into the server's scanPriority, from which the list dialog
// builds its order and row texts.
class ServerPriorities : public NgTableFixture
{
protected:
    void SetUp() override
    {
        // Qt needs its application object before any widget exists, so this comes first.
        EnsureUiApplication();
        NgTableFixture::SetUp();
    }

    // Leaves the nickname alone, so a server is listed by its address unless the test sets one.
    sib* Server(int id, const char* name, int priority)
    {
        sib* server = AddServer(id);
        CopyString(server->address, name, kSibTextSize);
        server->scanPriority = priority;
        return server;
    }

    ScopedBoxScript m_script;
};

// Gives the row texts from top to bottom, so one comparison checks both wording and order.
QStringList Lines(const QListWidget* list)
{
    QStringList lines;
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

TEST_F(ServerPriorities, OneServerSwitchesMultiServerScanningOff)
{
    Server(0, "only.example.test", 5);
    // Set to 1 beforehand, so the 0 found afterwards was written by the dialog's constructor.
    cfg.multiServerScan = 1;
    CServPrio dialog;
    EXPECT_EQ(cfg.multiServerScan, 0);
    EXPECT_TRUE(dialog.SingleButton()->isChecked());
    EXPECT_FALSE(dialog.MultiButton()->isEnabled());
    EXPECT_FALSE(dialog.SingleButton()->isEnabled());
    EXPECT_FALSE(dialog.PriorityGroup()->isEnabled());
    EXPECT_TRUE(dialog.SingleServer()->isEnabled());
}

TEST_F(ServerPriorities, ListIsOrderedByPriorityAndFollowsTheMode)
{
    // The priorities arrive as 1, 50, 0, 20, so insertion order cannot pass for sorted order.
    Server(0, "low.example.test", 1);
    sib* high = Server(1, "high.example.test", 50);
    Server(2, "off.example.test", 0);
    sib* middle = Server(3, "middle.example.test", 20);
    middle->nickname[0] = 'M';
    middle->nickname[1] = '\0';
    cfg.multiServerScan = 1;
    CServPrio dialog;
    EXPECT_EQ(Lines(dialog.ServerList()),
              (QStringList{"50  high.example.test", "20  M", "1  low.example.test", "0  off.example.test"}));
    ASSERT_EQ(dialog.SingleServer()->count(), 4);
    // The combo box is sorted like the list, not by id: index 1 is M, which was added with id 3.
    EXPECT_EQ(dialog.SingleServer()->itemText(1), QStringLiteral("M"));
    EXPECT_EQ(dialog.SingleServer()->currentText(), QStringLiteral("low.example.test"));
    EXPECT_TRUE(dialog.MultiButton()->isChecked());
    EXPECT_TRUE(dialog.ServerList()->isEnabled());
    EXPECT_TRUE(dialog.ServerList()->selectedItems().isEmpty());
    EXPECT_FALSE(dialog.SetPriorityButton()->isEnabled());
    EXPECT_FALSE(dialog.SingleServer()->isEnabled());

    dialog.ServerList()->setCurrentRow(3);
    EXPECT_TRUE(dialog.SetPriorityButton()->isEnabled());
    // The selected server's priority, raised through its dialog, reorders the list.
    QueueBoxAnswer([](QDialog* d, const ShownBox&) {
        // Runs when the click below opens the editor, so it has to be queued before that click.
        // The accept() stores the 30 in the server, and the list is then rebuilt from it.
        auto* edit = qobject_cast<CScanPrio*>(d);
        EXPECT_EQ(edit->NameField()->text(), QStringLiteral("off.example.test"));
        edit->PriorityEdit()->setText("30");
        edit->accept();
        return int(QDialog::Accepted);
    });
    // Cleared so that a non-zero value afterwards comes from the priority change.
    cfg.saveNeeded = 0;
    dialog.SetPriorityButton()->click();
    // With 30 in place of 0, off.example.test moves from the last row to the second.
    EXPECT_EQ(Lines(dialog.ServerList()),
              (QStringList{"50  high.example.test", "30  off.example.test", "20  M", "1  low.example.test"}));
    EXPECT_NE(cfg.saveNeeded, 0);
    EXPECT_FALSE(dialog.SetPriorityButton()->isEnabled());

    dialog.SingleButton()->click();
    // The mode is written at the click, before the dialog is accepted.
    EXPECT_EQ(cfg.multiServerScan, 0);
    EXPECT_FALSE(dialog.ServerList()->isEnabled());
    EXPECT_FALSE(dialog.SetPriorityButton()->isEnabled());
    EXPECT_TRUE(dialog.SingleServer()->isEnabled());
    // Index 0 is the server with priority 50, not the one with id 0.
    dialog.SingleServer()->setCurrentIndex(0);
    dialog.accept();
    EXPECT_EQ(GetCurrentSib(), high);
}

TEST_F(ServerPriorities, RunModeDisablesTheChoices)
{
    Server(0, "a.example.test", 5);
    Server(1, "b.example.test", 9);
    cfg.multiServerScan = 1;
    SetGleanorMode(1);
    CServPrio dialog;
    // Mode 1 is needed only while the constructor runs; the controls stay disabled after it is
    // reset, and later tests start from 0.
    SetGleanorMode(0);
    EXPECT_EQ(cfg.multiServerScan, 1);
    EXPECT_FALSE(dialog.MultiButton()->isEnabled());
    EXPECT_FALSE(dialog.SingleButton()->isEnabled());
    EXPECT_FALSE(dialog.ServerList()->isEnabled());
    EXPECT_FALSE(dialog.SetPriorityButton()->isEnabled());
    EXPECT_FALSE(dialog.PriorityGroup()->isEnabled());
}

TEST_F(ServerPriorities, ScanPriorityIsClampedOnOk)
{
    sib* server = Server(0, "news.example.test", 7);
    struct Case
    {
        // The eleven-digit entry exceeds a 32-bit int and must still end as 99, not as a wrapped
        // number.
        const char* typed;
        int stored;
    } cases[] = {{"150", 99}, {"", 0}, {"99", 99}, {"0", 0}, {"42", 42}, {"99999999999", 99}};
    for (const Case& c : cases) {
        // The previous pass stored its own result, and the editor is expected to open showing 7.
        server->scanPriority = 7;
        CScanPrio edit(server);
        EXPECT_EQ(edit.PriorityEdit()->text(), QStringLiteral("7"));
        EXPECT_EQ(edit.PrioritySpin()->minimum(), 0);
        EXPECT_EQ(edit.PrioritySpin()->maximum(), 99);
        // Typed into the edit field because the spin box's setValue would itself cap 150 at 99.
        edit.PriorityEdit()->setText(c.typed);
        edit.accept();
        EXPECT_EQ(server->scanPriority, c.stored) << c.typed;
    }
    server->scanPriority = 7;
    CScanPrio edit(server);
    edit.PriorityEdit()->setText("12");
    edit.reject();
    // The typed 12 is dropped, as only accept() stores.
    EXPECT_EQ(server->scanPriority, 7);
    // The up-down control steps the field.
    edit.PrioritySpin()->setValue(8);
    // 8 differs from both the stored 7 and the typed 12, so the text must have come from the spin
    // box.
    EXPECT_EQ(edit.PriorityEdit()->text(), QStringLiteral("8"));
}

}  // namespace
