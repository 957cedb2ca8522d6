// The creation wizards end to end, offscreen with scripted boxes: the
// tutorial for the first interest group and the short wizard afterwards,
// what "Project.tio", "ig.tio" and the newsgroups' mark stores hold after
// Finish, Cancel writing nothing, a folder that cannot be made, the name
// checks and the tutorial's jumps.
//
// The newsgroup page stands in here as a small page of its dialog id that does
// what the wizards ask of it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/CoreHooks.h"
#include "core/Dates.h"
#include "core/i4id.h"
#include "interest/GroupLists.h"
#include "interest/igclass.h"
#include "msglist/DisplayFilter.h"
#include "shell/EditedGroup.h"
#include "storage/mmoclass.h"
#include "ui/interest/CIGPFiles.h"
#include "ui/interest/CIGPGenrl.h"
#include "ui/interest/CIGPSel.h"
#include "ui/interest/CIgIntro.h"
#include "ui/interest/CIgpServers.h"
#include "ui/interest/CIgwDays.h"
#include "ui/interest/CIgwFin.h"
#include "ui/interest/CIgwHdBdy.h"
#include "ui/interest/CIgwI1.h"
#include "ui/interest/CIgwI2.h"
#include "ui/interest/GroupCreationWizard.h"
#include "ui/interest/IGWiz.h"
#include "ui/interest/WizardPages.h"
#include "ui/transfer/tests/NgWindowFixture.h"

namespace {

// Numbers from "ng.dat"; the same numbers are the bits in newsgroupSet and the keys of the mark
// stores.
constexpr int kFirstNewsgroup = 1;
constexpr int kSecondNewsgroup = 2;

// The newsgroups the stand-in newsgroup page chooses.
std::vector<int> g_chosenNewsgroups;

// Stands in for "Newsgroups to scan": at least one newsgroup; the tutorial's
// group of messages with files goes straight to the last page.
class StandInNewsgroups : public GroupSheetPage
{
public:
    StandInNewsgroups(bool tutorial, QWidget* parent)
        : GroupSheetPage(QStringLiteral("Newsgroups to scan"), 45, parent), m_tutorial(tutorial)
    {}
    int DialogId() const override { return 166; }
    void OnSetActive() override {}
    bool OnKillActive() override { return true; }
    int WizardButtons() const override { return kWizardBack | kWizardNext; }
    // Adds the chosen newsgroups to the group being made and says where Next leads: kWizardStay
    // keeps this page when nothing is chosen, a dialog id jumps to that page, and kWizardGoOn
    // takes the following one. Passing here again after Back sets the same bits once more and
    // changes nothing.
    int OnWizardNext() override
    {
        igclass* group = Group();
        for (int n : g_chosenNewsgroups)
            group->newsgroupSet.SetGrow(n, 100);
        if (g_chosenNewsgroups.empty())
            return kWizardStay;
        return m_tutorial && group->attachmentChoice == 2 ? 169 : kWizardGoOn;
    }

private:
    bool m_tutorial;
};

// The real shared pages, with the newsgroup page standing in.
GroupSheetPage* MakePages(int dialogId, bool tutorial, QWidget* parent)
{
    switch (dialogId) {
    case 130: return new CIGPGenrl(parent);
    case 166: return new StandInNewsgroups(tutorial, parent);
    case 420: return new CIgpServers(parent);
    case 135: return new CIGPSel(parent);
    case 153: return new CIGPFiles(parent);
    default: return nullptr;
    }
}

// Protected groups hidden, as while protection is locked.
class LockedHooks : public CoreHooks
{
public:
    bool AreProtectedNamesHidden() override { return true; }
};

// A wizard runs modally, so a test first queues its steps with Drive and then calls
// RunCreationWizard or CreateInterestGroup, which blocks while the steps press the buttons from
// inside. Afterwards the test takes the boxes that were shown and looks at the disk: ReadBack for
// a finished group, ExpectNothingWritten for one that was given up. The page maker has to be set
// before a wizard opens, as it supplies the shared pages.
class IGWizTest : public NgWindowFixture
{
protected:
    void SetUp() override
    {
        NgWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        WriteFile(Data("ng.dat"), TableBytes({{kFirstNewsgroup, "alt.pictures"}, {kSecondNewsgroup, "alt.files"}}));
        ASSERT_TRUE(OpenAndLoad());
        AddServer(0);
        AddServer(3);
        g_i4id.Set(0, 100);
        // With the counter at 40, NextNumber gives 41, so the first group made in a test belongs
        // in the folder "Projects/41".
        g_i4id.Set(kGroupNumberCounter, 40);
        igDeleteAll();
        ResetGroupListsRead();
        ReadGroupLists();
        g_chosenNewsgroups = {kFirstNewsgroup, kSecondNewsgroup};
        SetSharedWizardPageMaker(&MakePages);
        InstallQtWindowServices(nullptr);
        BeginBoxScript();
    }
    void TearDown() override
    {
        EndBoxScript();
        RemoveQtWindowServices();
        SetSharedWizardPageMaker(nullptr);
        SetCreatingGroup(false);
        igDeleteAll();
        ResetGroupListsRead();
        // The set of scanned newsgroups is global and several tests rebuild it, so an empty one is
        // published for the next test.
        ScannedNewsgroups.Publish(Bitvec());
        FreeDisplayFilters();
        NgWindowFixture::TearDown();
    }

    static igclass* ListGroup(const char* name, int kind = kIgInterest)
    {
        // The group goes into the list in memory, without a folder or a commit and without
        // newsgroups, so it adds nothing to the scanned set.
        auto group = std::make_unique<igclass>(0);
        group->InitNamed(name);
        group->kind = kind;
        return igInsert(std::move(group));
    }

    // Drives the wizard the next RunModalDialog shows, then gives its result.
    static void Drive(std::function<void(GroupSheet&)> steps)
    {
        // Casts to the base class, so one helper serves both wizards. The lambda keeps its own
        // copy of steps, but steps may hold references to the test's locals: those stay good
        // because the wizard runs and ends inside the test's own call.
        QueueBoxAnswer([steps](QDialog* dialog, const ShownBox&) {
            auto* sheet = qobject_cast<GroupSheet*>(dialog);
            EXPECT_NE(sheet, nullptr);
            if (sheet == nullptr)
                return 0;
            steps(*sheet);
            return sheet->result();
        });
    }
    static int Dialog(const GroupSheet& sheet) { return sheet.Page(sheet.CurrentPage())->DialogId(); }

    std::string ProjectFolder(int number) const { return Data("Projects") + "/" + std::to_string(number); }

    // The start date of newsgroup's mark store on server, 0 when none.
    static double MarkStart(int server, int newsgroup)
    {
        mmoclass store(server, newsgroup, 0);
        // A store that can't be read gives 0, far from a real start date, so a missing store fails
        // the comparison with the expected time.
        if (store.mmoRead(server, newsgroup, 0) != 1)
            return 0;
        return store.GetStartDate();
    }

    // "ig.tio" as it is now ("" when missing).
    std::string GroupList() const
    {
        return std::filesystem::exists(Data("ig.tio")) ? ReadText(Data("ig.tio")) : std::string();
    }
    // Nothing of a new group reached the disk or the group list.
    void ExpectNothingWritten(int number, const std::string& listBefore)
    {
        // Looks in four places: the project folder, "ig.tio" against its text from before, the
        // group list, and the set of scanned newsgroups after a rebuild. The last check needs the
        // other listed groups to be without newsgroup 1, which holds for those from ListGroup.
        EXPECT_FALSE(std::filesystem::exists(ProjectFolder(number)));
        EXPECT_EQ(GroupList(), listBefore);
        for (igclass* g = igFirst(true); g != nullptr; g = igNext(g))
            EXPECT_NE(g->number, number);
        BuildScannedNewsgroupSet();
        EXPECT_FALSE(ScannedNewsgroups.Test(kFirstNewsgroup));
    }

    // Reads the group back as the next start does.
    static igclass* ReadBack(int number)
    {
        // Empties the list in memory before reading, so what is found comes from disk. Pointers to
        // groups taken earlier are dead after this, including the one a wizard returned.
        igDeleteAll();
        ResetGroupListsRead();
        ReadGroupLists();
        for (igclass* g = igFirst(true); g != nullptr; g = igNext(g)) {
            if (g->number == number) {
                // The walk ends early, so the group it stands on is unlocked by hand instead of by
                // going on to the next.
                igUnlock(g);
                return g;
            }
        }
        return nullptr;
    }

    // A picture of the wizard as it stands, kept beside the build as an artifact.
    static void SaveGrab(QWidget& sheet, const char* name)
    {
        sheet.resize(sheet.sizeHint());
        const QString artifact = QStringLiteral(VANTLE_BINARY_DIR "/wizard-%1.png").arg(QString::fromUtf8(name));
        EXPECT_TRUE(sheet.grab().toImage().save(artifact, "PNG")) << qPrintable(artifact);
    }

    // To be asked before the wizard runs; afterwards the counter has moved and the result would
    // name the group after it.
    static int NextNumber() { return g_i4id.lastvalue(kGroupNumberCounter) + 1; }

    // The boxes shown since the last take, without the wizard's own line.
    static QStringList TakeBoxesBut(const QString& wizard)
    {
        QStringList boxes = TakeBoxLines();
        // removeAll returns how many lines it took out, so this also checks that the expected
        // wizard was shown exactly once.
        EXPECT_EQ(boxes.removeAll(wizard), 1);
        return boxes;
    }
};

TEST_F(IGWizTest, TheTutorialMakesTheFirstGroup)
{
    const int number = NextNumber();
    QStringList during;
    Drive([&](GroupSheet& sheet) {
        // The cast to a reference throws if the other wizard was opened, so the steps can't run on
        // the wrong one.
        auto& intro = dynamic_cast<CIgIntro&>(sheet);
        EXPECT_TRUE(sheet.windowTitle().isEmpty());
        SaveGrab(sheet, "tutorial-first");
        intro.NamePage()->NameField()->setText(QStringLiteral("Pictures  "));
        sheet.NextButton()->click();
        CIgwHdBdy* type = intro.TypePage();
        EXPECT_EQ(Dialog(sheet), 404);
        EXPECT_TRUE(type->HeadersButton()->isChecked());  // a new group starts with headers only
        type->BodiesButton()->click();
        type->WithAttachmentsBox()->setChecked(true);
        type->DaysField()->setText(QStringLiteral("45"));
        sheet.NextButton()->click();
        CIgwI2* files = intro.FilesPage();
        EXPECT_EQ(Dialog(sheet), 158);
        // Choice 2, messages with files, decides the rest of the path: the newsgroup page then
        // jumps to 169. With the file name required as well, the display filter becomes type 5.
        files->AttachmentRadio(2)->click();
        EXPECT_TRUE(files->FileNameBox()->isEnabled());
        files->TypeRadio(0)->click();
        files->TypeList()->setText(QStringLiteral("jpg, .gif;"));
        files->GrayscaleBox()->setChecked(true);
        sheet.NextButton()->click();
        EXPECT_EQ(Dialog(sheet), 159);
        sheet.NextButton()->click();
        EXPECT_EQ(Dialog(sheet), 166);
        sheet.NextButton()->click();
        // The group waits outside the list: no scan takes articles into it.
        BuildScannedNewsgroupSet();
        // Findings are collected while the wizard is open and judged once it has closed. The list
        // should be empty: a group not yet finished must show up neither in the scanned set nor in
        // the walk over the groups.
        if (ScannedNewsgroups.Test(kFirstNewsgroup))
            during << "scanned";
        for (igclass* g = igFirst(true); g != nullptr; g = igNext(g))
            during << g->name;
        // Messages with files only: the filter pages are passed over.
        EXPECT_EQ(Dialog(sheet), 169);
        EXPECT_TRUE(sheet.FinishButton()->isEnabled());
        SaveGrab(sheet, "tutorial-last");
        sheet.FinishButton()->click();
    });
    // Taken before the wizard starts, while the marks are set during it, hence the tolerance of 5
    // seconds in the comparison below.
    const double before = GetUtcNow();
    igclass* made = CreateInterestGroup(nullptr, false);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(TakeBoxLines(), QStringList{"dialog CIgIntro"});
    EXPECT_TRUE(during.isEmpty()) << during.join(", ").toStdString();
    EXPECT_FALSE(IsCreatingGroup());
    EXPECT_EQ(GetEditedGroup(), nullptr);
    BuildScannedNewsgroupSet();
    EXPECT_TRUE(ScannedNewsgroups.Test(kFirstNewsgroup));

    // From here on the group is the copy read from disk; the pointer in made went with the old
    // list.
    igclass* group = ReadBack(number);
    ASSERT_NE(group, nullptr);
    EXPECT_STREQ(group->name, "Pictures");
    EXPECT_EQ(group->kind, kIgInterest);
    EXPECT_EQ(group->headersOnly, 0);               // 69
    EXPECT_EQ(group->attachmentChoice, 2);          // 16
    EXPECT_EQ(group->fileTypeRule, 0);              // 21
    EXPECT_STREQ(group->extensionList, "jpg gif");  // 15
    EXPECT_EQ(group->expiryDays, 45);               // 30
    EXPECT_EQ(group->expiryOn, 1);                  // 31
    EXPECT_EQ(group->expireWithAttachments, 1);     // 40
    EXPECT_EQ(group->deleteDownloaded, 0);          // 77
    EXPECT_EQ(group->noGrayscale, 1);               // 67
    EXPECT_EQ(group->displayFilterType, 5);         // 45
    EXPECT_TRUE(group->TestNewsgroup(kFirstNewsgroup));
    EXPECT_TRUE(group->TestNewsgroup(kSecondNewsgroup));
    // Each newsgroup starts 30 days back on every server.
    for (int server : {0, 3})
        for (int n : {kFirstNewsgroup, kSecondNewsgroup})
            EXPECT_NEAR(MarkStart(server, n), before - 30 * 86400.0, 5.0) << server << " " << n;
}

TEST_F(IGWizTest, TheShortWizardMakesTheNextGroup)
{
    ListGroup("Interest");
    const int number = NextNumber();
    Drive([&](GroupSheet& sheet) {
        auto& wizard = dynamic_cast<IGWiz&>(sheet);
        // The name field is found by its object name, and the pointer stays good while the steps
        // move through the pages.
        auto* name = sheet.findChild<QLineEdit*>(QStringLiteral("1000"));
        // Differs from the listed "Interest" in case alone and is still a duplicate: Next shows
        // the box and stays on 130.
        name->setText(QStringLiteral("interest"));
        sheet.NextButton()->click();
        EXPECT_EQ(Dialog(sheet), 130);
        name->setText(QStringLiteral("Cats"));
        sheet.NextButton()->click();
        EXPECT_EQ(Dialog(sheet), 166);
        sheet.NextButton()->click();
        EXPECT_EQ(Dialog(sheet), 420);
        sheet.NextButton()->click();
        CIgwDays* dates = wizard.Dates();
        EXPECT_EQ(Dialog(sheet), 185);
        EXPECT_EQ(dates->DaysBackField()->text(), QStringLiteral("30"));
        SaveGrab(sheet, "short-dates");
        dates->DaysBackField()->setText(QStringLiteral("10"));
        // Unticking greys the days field but does not clear it, so the group ends with expiryOn 0
        // and expiryDays still 30.
        dates->ExpiryBox()->setChecked(false);
        EXPECT_FALSE(dates->DeleteDownloadedBox()->isEnabled());
        EXPECT_FALSE(dates->ExpiryDaysField()->isEnabled());
        sheet.NextButton()->click();
        EXPECT_EQ(Dialog(sheet), 135);
        sheet.NextButton()->click();
        EXPECT_EQ(Dialog(sheet), 153);
        sheet.FinishButton()->click();
    });
    const double before = GetUtcNow();
    igclass* made = RunCreationWizard(nullptr, false);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(TakeBoxesBut("dialog IGWiz"),
              QStringList{"Duplicate name: The name you specified has already been assigned to another Interest "
                          "Group.  Please select a different name."});
    igclass* group = ReadBack(number);
    ASSERT_NE(group, nullptr);
    EXPECT_STREQ(group->name, "Cats");
    EXPECT_EQ(group->headersOnly, 1);  // 69
    EXPECT_EQ(group->attachmentChoice, 3);
    EXPECT_EQ(group->fileTypeRule, 1);
    EXPECT_EQ(group->expiryOn, 0);  // 31
    EXPECT_EQ(group->expiryDays, 30);
    for (int server : {0, 3})
        EXPECT_NEAR(MarkStart(server, kSecondNewsgroup), before - 10 * 86400.0, 5.0) << server;
}

// What counts is an interest group in the list as the caller sees it: a file folder does not
// count, and a protected group counts unless leaveOutProtected is set while protected names are
// hidden. The hooks hide them in all five cases, so the last two differ by that argument alone.
TEST_F(IGWizTest, TheFirstGroupIsAlwaysMadeByTheTutorial)
{
    struct Case
    {
        const char* what;
        std::function<void()> prepare;
        bool leaveOutProtected;
        const char* wizard;
    } const cases[] = {
        {"no group", [] {}, false, "dialog CIgIntro"},
        {"only a file folder", [] { ListGroup("Files", kIgFileFolder); }, false, "dialog CIgIntro"},
        {"an interest group", [] { ListGroup("Cats"); }, false, "dialog IGWiz"},
        {"a protected group, counted by the tree", [] { ListGroup("Secret")->protectedSwitch = true; }, false,
         "dialog IGWiz"},
        {"a protected group, hidden from the locked list", [] { ListGroup("Secret")->protectedSwitch = true; }, true,
         "dialog CIgIntro"},
    };
    // The hooks in place are remembered and put back at the end, because locked is a local object
    // and must not stay installed after this function returns. The checks in between are not
    // fatal, so the last line is reached.
    CoreHooks* previous = &GetCoreHooks();
    LockedHooks locked;
    InstallCoreHooks(&locked);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        igDeleteAll();
        c.prepare();
        TakeShownBoxes();
        EXPECT_EQ(CreateInterestGroup(nullptr, c.leaveOutProtected), nullptr);  // the script cancels
        EXPECT_EQ(TakeBoxLines(), QStringList{c.wizard});
    }
    InstallCoreHooks(previous);
}

TEST_F(IGWizTest, CancelWritesNothing)
{
    struct Case
    {
        const char* what;
        bool tutorial;
        int cancelOn;                    // the dialog id of the page Cancel is pressed on
        std::vector<int> confirmations;  // answers to "Cancel creation of Interest Group?"
        QStringList boxes;
    } const cases[] = {
        {"tutorial, first page", true, 157, {}, {}},
        {"tutorial, newsgroups", true, 166, {}, {}},
        {"tutorial, last page, No then Yes",
         true,
         169,
         {int(MessageBoxResult::No), int(MessageBoxResult::Yes)},
         {"Confirm cancellation: Cancel creation of Interest Group?",
          "Confirm cancellation: Cancel creation of Interest Group?"}},
        {"short wizard, dates", false, 185, {}, {}},
        {"short wizard, last page", false, 153, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.tutorial)
            ListGroup("Other");
        const int number = NextNumber();
        const std::string listBefore = GroupList();
        bool keptAfterNo = false;
        Drive([&](GroupSheet& sheet) {
            if (c.tutorial)
                dynamic_cast<CIgIntro&>(sheet).NamePage()->NameField()->setText(QStringLiteral("Gone"));
            else
                sheet.findChild<QLineEdit*>(QStringLiteral("1000"))->setText(QStringLiteral("Gone"));
            // The guard ends the loop when a page refuses Next, so a mistake fails the check below
            // instead of hanging. Ten is enough: the tutorial's longer path, 157, 404, 158, 159,
            // 166, 160, 135, 169, takes seven presses and the short wizard needs five to reach
            // 153.
            for (int guard = 0; guard < 10 && Dialog(sheet) != c.cancelOn; ++guard)
                sheet.NextButton()->click();
            ASSERT_EQ(Dialog(sheet), c.cancelOn);
            // Queued at this point, when the wizard has already used its own answer, so No goes to
            // the first confirmation and Yes to the second.
            for (int answer : c.confirmations)
                QueueBoxAnswer(answer);
            int closed = 0;
            QObject::connect(&sheet, &QDialog::finished, &sheet, [&closed] { ++closed; });
            sheet.CancelButton()->click();
            if (c.confirmations.size() > 1) {
                keptAfterNo = closed == 0 && Dialog(sheet) == c.cancelOn;
                sheet.CancelButton()->click();
            }
            // One signal in all: none after No, one after Yes, and one at once where no
            // confirmation is asked.
            EXPECT_EQ(closed, 1);
        });
        TakeShownBoxes();
        EXPECT_EQ(RunCreationWizard(nullptr, c.tutorial), nullptr);
        EXPECT_EQ(TakeBoxesBut(c.tutorial ? "dialog CIgIntro" : "dialog IGWiz"), c.boxes);
        if (c.confirmations.size() > 1)
            EXPECT_TRUE(keptAfterNo);
        ExpectNothingWritten(number, listBefore);
        igDeleteAll();
    }
}

TEST_F(IGWizTest, AFileInPlaceOfProjectsGivesTheBoxAndListsNothing)
{
    // With a plain file named "Projects", no project folder can be made below it. Finish then
    // shows the box with the full path, the call returns null, and the group is dropped before it
    // reaches the list.
    std::filesystem::remove_all(Data("Projects"));
    WriteText(Data("Projects"), "not a folder");
    const int number = NextNumber();
    const std::string listBefore = GroupList();
    Drive([](GroupSheet& sheet) {
        sheet.findChild<QLineEdit*>(QStringLiteral("1000"))->setText(QStringLiteral("Cats"));
        for (int guard = 0; guard < 10 && Dialog(sheet) != 153; ++guard)
            sheet.NextButton()->click();
        sheet.FinishButton()->click();
    });
    EXPECT_EQ(RunCreationWizard(nullptr, false), nullptr);
    EXPECT_EQ(TakeBoxesBut("dialog IGWiz"),
              QStringList{QString::fromStdString("Error: Unable to create folder " + ProjectFolder(number))});
    ExpectNothingWritten(number, listBefore);
}

// The name is trimmed and compared without regard to case, so "INTEREST   " is taken and four
// blanks count as empty. Only interest groups stand in the way: "Folder" belongs to a file folder
// and moves on to 404, while a refused name stays on 157.
TEST_F(IGWizTest, TheTutorialRefusesAnEmptyOrTakenName)
{
    ListGroup("Interest");
    ListGroup("Folder", kIgFileFolder);
    const QString empty = QStringLiteral("Need interest group name: You must specify a name for this Interest Group");
    const QString taken = QStringLiteral(
        "Duplicate name: The name you specified has already been assigned to another Interest Group.  Please select "
        "a different name.");
    struct Case
    {
        const char* typed;
        QStringList boxes;  // after the wizard's own line
        bool movesOn;
    } const cases[] = {
        {"", {empty}, false},         {"    ", {empty}, false},        {"Interest", {taken}, false},
        {"interest", {taken}, false}, {"INTEREST   ", {taken}, false}, {"Folder", {}, true},
        {"New one", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        int shown = 0;
        Drive([&](GroupSheet& sheet) {
            CIgwI1* first = dynamic_cast<CIgIntro&>(sheet).NamePage();
            first->NameField()->setText(QString::fromUtf8(c.typed));
            sheet.NextButton()->click();
            shown = Dialog(sheet);
            sheet.CancelButton()->click();
        });
        TakeShownBoxes();
        EXPECT_EQ(RunCreationWizard(nullptr, true), nullptr);
        EXPECT_EQ(TakeBoxesBut("dialog CIgIntro"), c.boxes);
        EXPECT_EQ(shown, c.movesOn ? 404 : 157);
    }
}

// After the newsgroup page, choice 2 jumps straight to 169, while 1 and 3 pass through 160 and
// 135. Back follows the way that was taken: from 169 it returns to 166 after the jump and to 135
// otherwise.
TEST_F(IGWizTest, TheTutorialsPathFollowsTheAttachmentChoice)
{
    struct Case
    {
        int choice;
        std::vector<int> forward;  // dialog ids from the newsgroups page on, by Next
        int back;                  // the page Back on the last page shows
    } const cases[] = {
        {2, {166, 169}, 166},
        {1, {166, 160, 135, 169}, 135},
        {3, {166, 160, 135, 169}, 135},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        std::vector<int> forward;
        int back = 0;
        Drive([&](GroupSheet& sheet) {
            auto& intro = dynamic_cast<CIgIntro&>(sheet);
            intro.NamePage()->NameField()->setText(QStringLiteral("Path"));
            sheet.NextButton()->click();
            sheet.NextButton()->click();
            intro.FilesPage()->AttachmentRadio(c.choice)->click();
            sheet.NextButton()->click();
            sheet.NextButton()->click();
            // Two presses led from 157 to 158, and two more over 159 to the newsgroup page, so the
            // record starts with 166.
            forward.push_back(Dialog(sheet));
            for (int guard = 0; guard < 6 && Dialog(sheet) != 169; ++guard) {
                sheet.NextButton()->click();
                forward.push_back(Dialog(sheet));
            }
            sheet.BackButton()->click();
            back = Dialog(sheet);
            sheet.CancelButton()->click();
        });
        EXPECT_EQ(RunCreationWizard(nullptr, true), nullptr);
        EXPECT_EQ(forward, c.forward);
        EXPECT_EQ(back, c.back);
    }
}

// Here the filter type is set when an attachment choice is clicked, and the file name box alone
// leaves it as it is. A new group requires a file name, so choice 2 gives 5; unticking keeps 5
// until choice 2 is clicked again and gives 1; ticking keeps that 1. Choices 3 and 1 give 1 and
// grey the box.
TEST_F(IGWizTest, TheFilesPageSetsTheDisplayFilterAndEmptiesTheListForAllTypes)
{
    struct Step
    {
        const char* what;
        std::function<void(CIgwI2&)> act;
        int filterType;  // tag 45 afterwards
        bool fileNameEnabled;
    } const steps[] = {
        // A new group requires a file name: with files only it shows "may have files".
        {"with files", [](CIgwI2& p) { p.AttachmentRadio(2)->click(); }, 5, true},
        {"file name unticked: the filter stays", [](CIgwI2& p) { p.FileNameBox()->click(); }, 5, true},
        {"with files again, no file name", [](CIgwI2& p) { p.AttachmentRadio(2)->click(); }, 1, true},
        {"file name ticked: the filter stays", [](CIgwI2& p) { p.FileNameBox()->click(); }, 1, true},
        {"both", [](CIgwI2& p) { p.AttachmentRadio(3)->click(); }, 1, false},
        {"without files", [](CIgwI2& p) { p.AttachmentRadio(1)->click(); }, 1, false},
    };
    Drive([&](GroupSheet& sheet) {
        auto& intro = dynamic_cast<CIgIntro&>(sheet);
        intro.NamePage()->NameField()->setText(QStringLiteral("Filter"));
        sheet.NextButton()->click();
        sheet.NextButton()->click();
        CIgwI2& page = *intro.FilesPage();
        igclass* group = GetEditedGroup();
        EXPECT_EQ(group->displayFilterType, 1);  // set when the page was made
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            s.act(page);
            EXPECT_EQ(group->displayFilterType, s.filterType);
            EXPECT_EQ(page.FileNameBox()->isEnabled(), s.fileNameEnabled);
        }
        page.TypeRadio(0)->click();
        EXPECT_TRUE(page.TypeList()->isEnabled());
        page.TypeList()->setText(QStringLiteral("zip"));
        // Going back to all types empties the field at once, so "zip" does not reach the group
        // when the page is left.
        page.TypeRadio(1)->click();
        EXPECT_TRUE(page.TypeList()->text().isEmpty());
        EXPECT_FALSE(page.TypeList()->isEnabled());
        sheet.NextButton()->click();
        EXPECT_STREQ(group->extensionList, "");
        EXPECT_EQ(group->fileTypeRule, 1);
        sheet.CancelButton()->click();
    });
    EXPECT_EQ(RunCreationWizard(nullptr, true), nullptr);
}

}  // namespace

namespace {

TEST_F(IGWizTest, ASaveFolderThatCannotBeMadeKeepsTheShortWizardOpen)
{
    WriteText(Path("blocker"), "a file");
    const int number = NextNumber();
    const std::string listBefore = GroupList();
    bool keptOpen = false;
    Drive([&](GroupSheet& sheet) {
        sheet.findChild<QLineEdit*>(QStringLiteral("1000"))->setText(QStringLiteral("Cats"));
        for (int guard = 0; guard < 10 && Dialog(sheet) != 153; ++guard)
            sheet.NextButton()->click();
        ASSERT_EQ(Dialog(sheet), 153);
        auto* folder = sheet.findChild<QLineEdit*>(QStringLiteral("1005"));
        folder->setText(QString::fromStdString(Path("blocker") + "/saved"));
        // Set after the text, since setText clears the flag. The folder lies below a plain file,
        // so it can't be created when Finish leaves the page.
        folder->setModified(true);
        int closed = 0;
        QObject::connect(&sheet, &QDialog::finished, &sheet, [&closed] { ++closed; });
        sheet.FinishButton()->click();
        // Recorded before Cancel, which closes the wizard: Finish must neither have closed it nor
        // moved it off the files page.
        keptOpen = closed == 0 && Dialog(sheet) == 153;
        sheet.CancelButton()->click();
    });
    EXPECT_EQ(RunCreationWizard(nullptr, false), nullptr);
    EXPECT_TRUE(keptOpen);
    const QStringList boxes = TakeBoxesBut("dialog IGWiz");
    // One box in all, from the failed folder. The cancel that follows asks for no confirmation in
    // the short wizard.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("Invalid directory: Unable to create directory ")) << boxes[0].toStdString();
    ExpectNothingWritten(number, listBefore);
}

}  // namespace
