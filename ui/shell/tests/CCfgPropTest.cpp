// The settings sheet on a real configuration: its pages in tab order, pages
// made when first shown, a page that refuses to be left keeping its tab and
// the sheet, and what reaches "Vantle.cfg" after OK and Cancel: the save
// always runs; a click or a page left earlier is kept; what was typed or
// ticked on the page shown is dropped by Cancel.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "compose/Identity.h"
#include "compose/Remailer.h"
#include "core/cfgclass.h"
#include "core/tests/QuietWindowServices.h"
#include "transfer/sib.h"
#include "transfer/tests/ConfigFixture.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/compose/CCfgId.h"
#include "ui/compose/CPrivacy.h"
#include "ui/decoding/CCfgParts.h"
#include "ui/interest/CCfgDupMs.h"
#include "ui/interest/CGExclude.h"
#include "ui/shell/CCfgProp.h"
#include "ui/shell/CMainFrame.h"
#include "ui/shell/tests/FrameFixture.h"

namespace {

// Where the pages this file works sit in the tab order.
constexpr int kIdentity = 0;
constexpr int kDuplicateMsg = 1;
constexpr int kGlobal = 5;
constexpr int kParts = 6;
constexpr int kPrivacy = 7;

// Records the help topics asked for.
class HelpRecorder final : public QuietWindowServices
{
public:
    MessageBoxResult ShowMessageBox(const char*, const char*, MessageBoxIcon, MessageBoxButtons buttons) override
    {
        return DefaultBoxResult(buttons);
    }
    void OpenHelpTopic(int topic) override { topics.push_back(topic); }
    std::vector<int> topics;
};

class CCfgPropTest : public config_test::ConfigFixture
{
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        if (HasFatalFailure())
            return;
        EnsureUiApplication();
        MakeFirstConfiguration();
        cfg.showPendingParts = 0;
        cfg.multipartReconstruction = 1;
        cfg.pendingPartsDays = 2;
        ASSERT_TRUE(cfg.SaveConfig());
        BeginBoxScript();
    }
    void TearDown() override
    {
        EndBoxScript();
        FreeRemailers();
        FreeIdentities();
        ConfigFixture::TearDown();
    }

    static void Type(QPlainTextEdit* edit, const char* text)
    {
        edit->selectAll();
        edit->insertPlainText(QString::fromUtf8(text));
    }
    // Runs the Configure command's sheet, working it with steps and closing
    // it with OK (then Cancel when OK is refused) or Cancel.
    static SettingsSheetResult RunSheet(const std::function<void(CCfgProp&)>& steps, bool ok)
    {
        QueueBoxAnswer([=](QDialog* dialog, const ShownBox& shown) {
            EXPECT_EQ(shown.caption.toStdString(), "CCfgProp");
            auto* sheet = qobject_cast<CCfgProp*>(dialog);
            EXPECT_NE(sheet, nullptr);
            if (sheet == nullptr)
                return 0;
            EXPECT_EQ(sheet->windowTitle().toStdString(), "Vantle Configuration");
            EXPECT_EQ(sheet->CurrentPage(), 0);
            steps(*sheet);
            (ok ? sheet->OkButton() : sheet->CancelButton())->click();
            if (sheet->result() != QDialog::Accepted)
                sheet->CancelButton()->click();
            return sheet->result();
        });
        return RunSettingsSheet(nullptr);
    }
};

TEST_F(CCfgPropTest, PagesInTabOrderMadeWhenFirstShown)
{
    CCfgProp sheet(QStringLiteral("Vantle Configuration"), nullptr, 0);
    const char* const titles[] = {"Identity",        "Duplicate msg", "Duplicate files", "File signatures",
                                  "Blocked senders", "Global filter", "Multipart",       "Privacy"};
    ASSERT_EQ(sheet.PageCount(), 8);
    ASSERT_EQ(sheet.Tabs()->count(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(sheet.PageTitle(i).toStdString(), titles[i]);
        EXPECT_EQ(sheet.Tabs()->tabText(i).toStdString(), titles[i]);
    }
    // The identities, first, list the default one and choose it.
    auto* identity = sheet.FindPage<CCfgId>();
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(sheet.Page(kIdentity), identity);
    ASSERT_GE(identity->List()->topLevelItemCount(), 1);
    EXPECT_EQ(identity->DefaultBox()->currentText().toStdString(), GetCurrentIdentity()->name);
    EXPECT_EQ(sheet.Page(kGlobal), nullptr) << "a page never shown is not made";
    EXPECT_EQ(sheet.Page(kParts), nullptr);
    EXPECT_EQ(sheet.Page(kPrivacy), nullptr);
    EXPECT_TRUE(sheet.HelpButton()->isEnabled());
    EXPECT_TRUE(sheet.ShowPage(kDuplicateMsg));
    EXPECT_FALSE(sheet.HelpButton()->isEnabled()) << "\"Duplicate msg\" has no help topic";
    EXPECT_NE(sheet.FindPage<CCfgDupMs>(), nullptr);
    EXPECT_TRUE(sheet.ShowPage(kParts));
    EXPECT_TRUE(sheet.HelpButton()->isEnabled());
    EXPECT_NE(sheet.FindPage<CCfgParts>(), nullptr);
    EXPECT_EQ(sheet.Tabs()->currentIndex(), kParts);
    EXPECT_TRUE(sheet.ShowPage(kPrivacy));
    EXPECT_NE(sheet.FindPage<CPrivacy>(), nullptr);
    EXPECT_FALSE(sheet.HelpButton()->isEnabled()) << "\"Privacy\" has no help topic";

    // Help opens the topic of the page shown.
    HelpRecorder help;
    InstallWindowServices(&help);
    ASSERT_TRUE(sheet.ShowPage(kParts));
    sheet.HelpButton()->click();
    ASSERT_TRUE(sheet.ShowPage(kGlobal));
    sheet.HelpButton()->click();
    ASSERT_TRUE(sheet.ShowPage(kIdentity));
    sheet.HelpButton()->click();
    InstallWindowServices(nullptr);
    EXPECT_EQ(help.topics, (std::vector<int>{CCfgParts::kHelpTopic, 110, CCfgId::kHelpTopic}));

    CCfgProp second(QStringLiteral("Vantle Configuration"), nullptr, kParts);
    EXPECT_EQ(second.CurrentPage(), kParts) << "the page asked for first";
    EXPECT_EQ(second.Page(0), nullptr);
}

// Cancel at once still writes "Vantle.cfg": the sheet marks the settings
// changed when it goes away.
TEST_F(CCfgPropTest, CancelAtOnceStillSaves)
{
    std::filesystem::remove(DataFile("Vantle.cfg"));
    cfg.saveNeeded = 0;
    const SettingsSheetResult result = RunSheet([](CCfgProp&) {}, false);
    EXPECT_TRUE(result.saved);
    EXPECT_FALSE(result.serverChanged);
    EXPECT_TRUE(std::filesystem::exists(DataFile("Vantle.cfg")));
    EXPECT_EQ(cfg.saveNeeded, 0);
}

// A page that refuses to be left keeps its tab shown and the sheet open,
// for another tab and for OK alike, until its input is corrected.
TEST_F(CCfgPropTest, ARefusedLeaveBlocksTabSwitchAndOk)
{
    CCfgProp sheet(QStringLiteral("Vantle Configuration"), nullptr, kGlobal);
    auto* page = sheet.FindPage<CGExclude>();
    ASSERT_NE(page, nullptr);
    Type(page->FilterEdit(), "\"casino");
    sheet.Tabs()->setCurrentIndex(kParts);
    EXPECT_EQ(sheet.CurrentPage(), kGlobal);
    EXPECT_EQ(sheet.Tabs()->currentIndex(), kGlobal);
    EXPECT_EQ(sheet.Page(kParts), nullptr);
    Type(page->FilterEdit(), "(casino");
    sheet.OkButton()->click();
    EXPECT_NE(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(sheet.CurrentPage(), kGlobal);
    const QList<ShownBox> boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0].text.toStdString(), "Quote sign is not terminated");
    EXPECT_EQ(boxes[1].text.toStdString(), "Mismatched parentheses");
    Type(page->FilterEdit(), "casino");
    sheet.OkButton()->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(cfg.exclusionText.Get(), "casino");
    EXPECT_TRUE(cfg.HasCompiledExclusion());
}

// What the settings file holds after the sheet closed, read back by a fresh
// load.
TEST_F(CCfgPropTest, WhatReachesTheSettingsFile)
{
    struct Case
    {
        const char* what;
        std::function<void(CCfgProp&)> steps;
        bool ok;
        const char* filter;  // tag 110 afterwards
        int regex;           // tag 525
        int reconstruct;     // tag 20
        int days;            // tag 21
        int32_t split;       // tag 54
    };
    auto global = [](CCfgProp& sheet) { return sheet.FindPage<CGExclude>(); };
    auto parts = [](CCfgProp& sheet) { return sheet.FindPage<CCfgParts>(); };
    const Case cases[] = {
        {"typed on the page shown, Cancel",
         [&](CCfgProp& s) {
             ASSERT_TRUE(s.ShowPage(kGlobal));
             Type(global(s)->FilterEdit(), "casino");
         },
         false, "", 0, 1, 2, 600000},
        {"typed on the page shown, OK",
         [&](CCfgProp& s) {
             ASSERT_TRUE(s.ShowPage(kGlobal));
             Type(global(s)->FilterEdit(), "casino");
         },
         true, "casino", 0, 1, 2, 600000},
        {"typed on a page left before Cancel",
         [&](CCfgProp& s) {
             ASSERT_TRUE(s.ShowPage(kGlobal));
             Type(global(s)->FilterEdit(), "casino");
             ASSERT_TRUE(s.ShowPage(kParts));
         },
         false, "casino", 0, 1, 2, 600000},
        {"a kind clicked, Cancel",
         [&](CCfgProp& s) {
             ASSERT_TRUE(s.ShowPage(kGlobal));
             global(s)->RegexButton()->click();
         },
         false, "", 1, 1, 2, 600000},
        {"a box clicked on another page, Cancel",
         [&](CCfgProp& s) {
             ASSERT_TRUE(s.ShowPage(kParts));
             parts(s)->ReconstructBox()->click();
         },
         false, "", 0, 0, 2, 600000},
        {"days typed on the page shown, Cancel",
         [&](CCfgProp& s) {
             ASSERT_TRUE(s.ShowPage(kParts));
             parts(s)->DaysEdit()->setText(QStringLiteral("9"));
             emit parts(s)->DaysEdit()->textEdited(QStringLiteral("9"));
         },
         false, "", 0, 1, 2, 600000},
        {"days typed, page left back",
         [&](CCfgProp& s) {
             ASSERT_TRUE(s.ShowPage(kParts));
             parts(s)->DaysEdit()->setText(QStringLiteral("9"));
             emit parts(s)->DaysEdit()->textEdited(QStringLiteral("9"));
             ASSERT_TRUE(s.ShowPage(kGlobal));
         },
         false, "", 0, 1, 9, 600000},
        {"split size, Cancel", [&](CCfgProp& s) { s.SplitSize() = 250000; }, false, "", 0, 1, 2, 250000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cfg.exclusionIsRegex = 0;
        cfg.SetExclusionText(nullptr);
        cfg.multipartReconstruction = 1;
        cfg.pendingPartsDays = 2;
        cfg.splitPostingBytes = 600000;
        ASSERT_TRUE(cfg.SaveConfig());
        const SettingsSheetResult result = RunSheet(c.steps, c.ok);
        EXPECT_TRUE(result.saved);
        EXPECT_TRUE(TakeShownBoxes().size() == 1) << "only the sheet itself";
        Reload();
        EXPECT_EQ(cfg.exclusionText.Get(), c.filter);
        EXPECT_EQ(cfg.exclusionIsRegex, c.regex);
        EXPECT_EQ(cfg.multipartReconstruction, c.reconstruct);
        EXPECT_EQ(cfg.pendingPartsDays, c.days);
        EXPECT_EQ(cfg.splitPostingBytes, c.split);
    }
}

// The remailer switch on "Privacy" is stored when the page is left, for
// another tab or by OK; Cancel while it is shown drops it.
TEST_F(CCfgPropTest, PrivacyIsStoredOnLeavingAndOnOkAndDroppedByCancel)
{
    auto privacy = [](CCfgProp& sheet) { return sheet.FindPage<CPrivacy>(); };
    struct Case
    {
        const char* what;
        int before;  // tag 104 before the sheet
        std::function<void(CCfgProp&)> steps;
        bool ok;
        int after;  // tag 104 read back
    };
    const Case cases[] = {
        {"ticked, OK", 0,
         [&](CCfgProp& s) {
             ASSERT_TRUE(s.ShowPage(kPrivacy));
             privacy(s)->EnableBox()->click();
         },
         true, 1},
        {"ticked, Cancel", 0,
         [&](CCfgProp& s) {
             ASSERT_TRUE(s.ShowPage(kPrivacy));
             privacy(s)->EnableBox()->click();
         },
         false, 0},
        {"ticked, page left, Cancel", 0,
         [&](CCfgProp& s) {
             ASSERT_TRUE(s.ShowPage(kPrivacy));
             privacy(s)->EnableBox()->click();
             ASSERT_TRUE(s.ShowPage(kIdentity));
         },
         false, 1},
        {"cleared, OK", 1,
         [&](CCfgProp& s) {
             ASSERT_TRUE(s.ShowPage(kPrivacy));
             EXPECT_TRUE(privacy(s)->EnableBox()->isChecked());
             privacy(s)->EnableBox()->click();
         },
         true, 0},
        {"page never shown, OK", 1, [](CCfgProp&) {}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cfg.useRemailer = c.before;
        ASSERT_TRUE(cfg.SaveConfig());
        const SettingsSheetResult result = RunSheet(c.steps, c.ok);
        EXPECT_TRUE(result.saved);
        EXPECT_EQ(TakeShownBoxes().size(), 1) << "only the sheet itself";
        Reload();
        EXPECT_EQ(cfg.useRemailer, c.after);
    }
}

// The Configure command offers a newsgroup list only for another server or
// address; letter case alone is the same server.
TEST_F(CCfgPropTest, TheCurrentServerIsComparedByRecordAndAddress)
{
    struct Case
    {
        const char* address;
        bool changed;
    };
    const Case cases[] = {{"news.example.com", false}, {"NEWS.Example.COM", false}, {"other.example.org", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        CopyString(GetCurrentSib()->address, "news.example.com", kSibTextSize);
        const SettingsSheetResult result =
            RunSheet([&](CCfgProp&) { CopyString(GetCurrentSib()->address, c.address, kSibTextSize); }, true);
        EXPECT_EQ(result.serverChanged, c.changed);
    }
}

// "Configure" on the real main frame runs the sheet, then keeps as its
// schedule state whether an hour of the schedule may come.
class ConfigureCommand : public FrameFixture
{};

TEST_F(ConfigureCommand, RunsTheSheetThenRecomputesTheScheduleState)
{
    struct Case
    {
        int onlyWhenCommanded;
        bool hourSet;
        bool scheduleAllowed;
    };
    const Case cases[] = {{0, true, true}, {1, true, false}, {0, false, false}};
    ScopedBoxScript script;
    CMainFrame frame;
    ASSERT_TRUE(frame.Create());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.onlyWhenCommanded * 10 + c.hourSet);
        cfg.gleanorOnlyWhenCommanded = c.onlyWhenCommanded;
        cfg.scheduledHours.ClearAll();
        cfg.scheduledHours.Set(5, c.hourSet);
        TakeShownBoxes();
        QueueBoxAnswer(QDialog::Rejected);
        frame.RunCommand(32772);
        const QList<ShownBox> boxes = TakeShownBoxes();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0].caption.toStdString(), "CCfgProp");
        EXPECT_EQ(frame.ScheduleAllowed(), c.scheduleAllowed);
    }
    cfg.scheduledHours.ClearAll();
    cfg.gleanorOnlyWhenCommanded = 1;
}

}  // namespace
