// The frame of the group sheets with pages that only record what the frame
// asks of them: a page that refuses to be left stays shown (tab click and
// OK), the wizard's Next and Back answers (in order, stay, jump by dialog id),
// leaving backwards asks the page too, and Cancel undoes nothing.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "interest/igclass.h"
#include "shell/EditedGroup.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/interest/GroupSheet.h"

namespace {

// A page with a dialog id that logs the frame's calls as "<id>:<call>" and
// answers as told.
class ScriptedPage : public GroupSheetPage
{
public:
    ScriptedPage(int id, std::vector<std::string>* log)
        : GroupSheetPage(QStringLiteral("Page %1").arg(id), id, nullptr), m_id(id), m_log(log)
    {}
    int DialogId() const override { return m_id; }
    void OnSetActive() override { Note("set"); }
    bool OnKillActive() override
    {
        Note("kill");
        if (!refuseLeave) {
            // What a page writes when it is left.
            if (igclass* group = Group())
                group->priority = m_id;
        }
        return !refuseLeave;
    }
    int OnWizardNext() override
    {
        Note("next");
        return nextAnswer;
    }
    int OnWizardBack() override
    {
        Note("back");
        return backAnswer;
    }
    bool OnQueryCancel() override
    {
        Note("cancel");
        return allowCancel;
    }
    int WizardButtons() const override { return kWizardBack | kWizardNext; }

    bool refuseLeave = false;
    bool allowCancel = true;
    int nextAnswer = kWizardGoOn;
    int backAnswer = kWizardGoOn;

private:
    void Note(const char* call) { m_log->push_back(std::to_string(m_id) + ":" + call); }
    int m_id;
    std::vector<std::string>* m_log;
};

class ScriptedSheet : public GroupSheet
{
public:
    ScriptedSheet(igclass* group, std::vector<std::string>* log) : GroupSheet(QStringLiteral("sheet"), group, nullptr)
    {
        for (int id : {101, 102, 103, 104}) {
            pages.push_back(new ScriptedPage(id, log));
            AddPage(pages.back());
        }
        Start();
    }
    std::vector<ScriptedPage*> pages;
};

class GroupSheetFrame : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureUiApplication();
        auto group = std::make_unique<igclass>();
        group->InitNamed("frame");
        m_group = std::move(group);
    }
    void TearDown() override { SetCreatingGroup(false); }

    igclass* Group() const { return m_group.get(); }
    // The page the stack shows.
    static int Shown(const ScriptedSheet& sheet) { return sheet.Stack()->currentIndex(); }

    std::vector<std::string> log;

private:
    std::unique_ptr<igclass> m_group;
};

TEST_F(GroupSheetFrame, ARefusedLeaveKeepsThePageShownOnATabClickAndOnOk)
{
    ScriptedSheet sheet(Group(), &log);
    ASSERT_FALSE(sheet.IsWizard());
    EXPECT_EQ(log, (std::vector<std::string>{"101:set"}));
    sheet.pages[0]->refuseLeave = true;
    // A click on a tab moves the tab bar first; the frame puts it back.
    sheet.Pages()->setCurrentIndex(2);
    EXPECT_EQ(sheet.CurrentPage(), 0);
    EXPECT_EQ(Shown(sheet), 0);
    EXPECT_EQ(sheet.Pages()->currentIndex(), 0);
    sheet.OkButton()->click();
    EXPECT_EQ(sheet.result(), 0);
    EXPECT_EQ(Shown(sheet), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"101:set", "101:kill", "101:kill"}));

    sheet.pages[0]->refuseLeave = false;
    sheet.Pages()->setCurrentIndex(2);
    EXPECT_EQ(sheet.CurrentPage(), 2);
    EXPECT_EQ(Shown(sheet), 2);
    EXPECT_EQ(Group()->priority, 101);
    sheet.OkButton()->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(Group()->priority, 103);
}

TEST_F(GroupSheetFrame, CancelAsksThePageAndUndoesNothing)
{
    ScriptedSheet sheet(Group(), &log);
    int rejected = 0;
    QObject::connect(&sheet, &QDialog::rejected, [&rejected] { ++rejected; });
    ASSERT_TRUE(sheet.ShowPage(1));
    EXPECT_EQ(Group()->priority, 101);
    sheet.pages[1]->allowCancel = false;
    sheet.CancelButton()->click();
    EXPECT_EQ(rejected, 0);
    sheet.pages[1]->allowCancel = true;
    sheet.CancelButton()->click();
    EXPECT_EQ(rejected, 1);
    // The page shown was not left: only the page left earlier wrote.
    EXPECT_EQ(Group()->priority, 101);
    EXPECT_EQ(log.back(), "102:cancel");
    EXPECT_EQ(std::count(log.begin(), log.end(), "102:kill"), 0);
}

struct StepCase
{
    const char* name;
    bool back;          // Back, else Next
    int answer;         // the page's answer
    bool refuseLeave;   // the page refuses OnKillActive
    int expectedPage;   // from page 1 (dialog 102)
    const char* calls;  // the calls on page 102 after it became active
};

TEST_F(GroupSheetFrame, WizardNextAndBackFollowThePagesAnswer)
{
    const StepCase cases[] = {
        {"next in order", false, kWizardGoOn, false, 2, "next kill"},
        {"back in order, leaving backwards", true, kWizardGoOn, false, 0, "back kill"},
        {"next stays", false, kWizardStay, false, 1, "next"},
        {"back stays", true, kWizardStay, false, 1, "back"},
        {"next jumps to the last page", false, 104, false, 3, "next kill"},
        {"back jumps to the first page", true, 101, false, 0, "back kill"},
        {"next to an unknown page stays", false, 999, false, 1, "next"},
        {"next refused by the page", false, kWizardGoOn, true, 1, "next kill"},
        {"back refused by the page", true, kWizardGoOn, true, 1, "back kill"},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetCreatingGroup(true);
        log.clear();
        ScriptedSheet sheet(Group(), &log);
        ASSERT_TRUE(sheet.IsWizard());
        EXPECT_TRUE(sheet.Pages()->isHidden());
        sheet.NextButton()->click();
        ASSERT_EQ(sheet.CurrentPage(), 1);
        log.clear();
        ScriptedPage* page = sheet.pages[1];
        page->nextAnswer = page->backAnswer = c.answer;
        page->refuseLeave = c.refuseLeave;
        (c.back ? sheet.BackButton() : sheet.NextButton())->click();
        EXPECT_EQ(sheet.CurrentPage(), c.expectedPage);
        EXPECT_EQ(Shown(sheet), c.expectedPage);
        std::string calls;
        for (const std::string& entry : log) {
            if (entry.rfind("102:", 0) == 0)
                calls += (calls.empty() ? "" : " ") + entry.substr(4);
        }
        EXPECT_EQ(calls, c.calls);
        if (c.expectedPage != 1)
            EXPECT_EQ(log.back(), std::to_string(101 + c.expectedPage) + ":set");
    }
}

TEST_F(GroupSheetFrame, FinishEndsTheWizardOnlyWhenThePageAgrees)
{
    SetCreatingGroup(true);
    ScriptedSheet sheet(Group(), &log);
    sheet.SetWizardButtons(kWizardBack | kWizardFinish);
    EXPECT_TRUE(sheet.FinishButton()->isEnabled());
    EXPECT_FALSE(sheet.NextButton()->isVisibleTo(&sheet));
    sheet.pages[0]->refuseLeave = true;
    sheet.FinishButton()->click();
    EXPECT_EQ(sheet.result(), 0);
    sheet.pages[0]->refuseLeave = false;
    sheet.FinishButton()->click();
    EXPECT_EQ(sheet.result(), kWizardFinished);
    EXPECT_EQ(Group()->priority, 101);
}

}  // namespace
