// The interest-group property sheet, offscreen with scripted boxes, over a
// newsgroup table, two servers and a group created on disk: what each page
// writes when it is left, the pages that refuse to be left (their tab stays,
// on OK too), Cancel keeping what left pages wrote, and the opening that
// commits "Project.tio" and rewrites the group list on a new name.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextDocument>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/Dates.h"
#include "interest/GroupLists.h"
#include "interest/Screening.h"
#include "interest/igclass.h"
#include "msglist/DisplayFilter.h"
#include "shell/EditedGroup.h"
#include "storage/Message.h"
#include "storage/mmoclass.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/interest/CIGPDates.h"
#include "ui/interest/CIGPFiles.h"
#include "ui/interest/CIGPGenrl.h"
#include "ui/interest/CIGPSel.h"
#include "ui/interest/CIgpHand.h"
#include "ui/interest/CIgpServers.h"
#include "ui/interest/IGProp.h"
#include "ui/shell/NGProp.h"
#include "ui/transfer/tests/NgWindowFixture.h"

namespace {

// Counted in seconds, since the scan-day test takes 30 * 86400.0 from it for thirty days. It is a
// whole number, so the result, 63897408000, is exact in a double and can be compared with
// EXPECT_EQ.
constexpr double kNow = 63900000000.0;
double FixedClock() { return kNow; }

// Gives a test a real group to edit: "Pictures" with a folder on disk, newsgroups 1 and 2, and
// servers 0 and 3. Tests either build an IGProp directly and change pages with ShowPage, or go
// through Open, which also runs the commit that follows the sheet. Results are read from Group(),
// the very object being edited, or from Stored(), a fresh copy from disk.
class IGPropTest : public NgWindowFixture
{
protected:
    void SetUp() override
    {
        NgWindowFixture::SetUp();
        // A fatal assertion in the base SetUp ends that function but not this one, so the failure
        // has to be asked for before going on.
        if (HasFatalFailure())
            return;
        WriteFile(Data("ng.dat"), TableBytes({{1, "alt.first"}, {2, "alt.binaries.test"}}));
        ASSERT_TRUE(OpenAndLoad());
        AddServer(0);
        // With servers 0 and 3, row and server number differ: row 1 of the server page is server
        // 3. Servers 0 and 1 would hide a mix-up of the two.
        AddServer(3);
        InstallQtWindowServices(nullptr);
        ResetGroupListsRead();
        ReadGroupLists();
        auto made = std::make_unique<igclass>(0);
        made->InitNamed("Pictures");
        // The group list takes the object over, and m_group stays a plain pointer to it, good
        // until igDeleteAll in TearDown.
        m_group = igInsert(std::move(made));
        ASSERT_TRUE(m_group->CreateFolder());
        m_group->newsgroupSet.SetGrow(2, 8);
        m_group->newsgroupSet.Set(1);
        m_group->changed = false;
        BeginBoxScript();
    }
    // Undoes process-wide state as well: the clock, the creation flag, the fetch refusal, the
    // remembered scan days and the group list. It also runs after a test stopped at a fatal
    // assertion, so a creation flag left set can't turn the next test's sheet into a wizard.
    void TearDown() override
    {
        EndBoxScript();
        RemoveQtWindowServices();
        SetUtcClockSource(nullptr);
        SetCreatingGroup(false);
        SetNewsgroupFetchRefusal(nullptr);
        CIGPDates::ForgetScanDays();
        igDeleteAll();
        ResetGroupListsRead();
        NgWindowFixture::TearDown();
    }

    igclass* Group() const { return m_group; }
    // The group as "Project.tio" holds it now, read by the engine.
    std::unique_ptr<igclass> Stored() const
    {
        // Built outside the group list and filled from the file, so a field changed in memory but
        // not committed shows its old value here.
        auto copy = std::make_unique<igclass>(m_group->number);
        EXPECT_EQ(copy->LoadProject(m_group->number, ""), 1);
        return copy;
    }
    // Runs the opening with the sheet scripted by steps; its answer is the
    // sheet's result.
    bool Open(std::function<int(IGProp&)> steps)
    {
        // Queued before the opening call, because that call blocks in the modal sheet and the
        // answer runs from inside it. What steps returns becomes the sheet's result; a dialog of
        // another type fails the test and answers 0, which is Rejected.
        QueueBoxAnswer([steps](QDialog* dialog, const ShownBox&) {
            auto* sheet = qobject_cast<IGProp*>(dialog);
            EXPECT_NE(sheet, nullptr);
            return sheet != nullptr ? steps(*sheet) : 0;
        });
        return OpenInterestGroupProperties(m_group, nullptr);
    }
    static void Type(QLineEdit* edit, const QString& text)
    {
        edit->setText(text);
        // QLineEdit::setText clears the modified flag that real typing would set, so the flag has
        // to follow the text. In the other order the field would look untouched.
        edit->setModified(true);
    }
    static void Type(QPlainTextEdit* edit, const QString& text)
    {
        edit->setPlainText(text);
        edit->document()->setModified(true);
    }
    static QStringList Captions()
    {
        QStringList captions;
        // Taking empties the record of shown boxes, so a second call returns just what came up
        // since the first and a test can check step by step.
        for (const ShownBox& box : TakeShownBoxes())
            captions << box.caption;
        return captions;
    }

private:
    igclass* m_group = nullptr;
};

TEST_F(IGPropTest, PagesTitlesAndCaption)
{
    IGProp sheet(Group());
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Pictures"));
    const char* const titles[] = {
        "General options", "Newsgroups to scan", "Servers", "Message Filters", "Attached files", "Dates", "Handheld"};
    const int dialogs[] = {130, 166, 420, 135, 153, 107, 357};
    // Fatal, because the loop below asks for Page(0) to Page(6) and follows the pointers.
    ASSERT_EQ(sheet.PageCount(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(sheet.Pages()->tabText(i), QString::fromLatin1(titles[i]));
        EXPECT_EQ(sheet.Page(i)->DialogId(), dialogs[i]);
    }
    // Read-only outside a wizard.
    EXPECT_TRUE(sheet.General()->HomeFolder()->isReadOnly());
    const QStringList identities = {QStringLiteral("(use current identity)"), QStringLiteral("Default")};
    QStringList offered;
    for (int i = 0; i < sheet.General()->Identity()->count(); ++i)
        offered << sheet.General()->Identity()->itemText(i);
    EXPECT_EQ(offered, identities);
}

// The typed priority is brought into 0 to 99 and compared with the old one. A changed value
// decides the enable state by itself: 0 disables, above 0 enables, whatever the box says. An
// unchanged value leaves the decision to the box. So from 5, "150" gives 99 and enabled, "-3"
// gives 0 and disabled, while "5" with the box unticked gives disabled.
TEST_F(IGPropTest, TypedPriorityAndTheEnableBox)
{
    const struct
    {
        const char* name;
        int enabled;
        bool uncheck;
        const char* typed;
        int priority;
        int enabledAfter;
    } cases[] = {
        {"0 disables", 1, false, "0", 0, 0},
        {"7 enables a disabled group", 0, false, "7", 7, 1},
        {"unchecking while typing 7 leaves it enabled", 1, true, "7", 7, 1},
        {"unchecking alone disables", 1, true, "5", 5, 0},
        {"150 is 99", 1, false, "150", 99, 1},
        {"-3 is 0", 1, false, "-3", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Put back for each case, as they share one group. Otherwise the case before would leave
        // 7, and typing 5 would then count as a change and enable the group.
        Group()->priority = 5;
        Group()->enabled = c.enabled;
        IGProp sheet(Group());
        if (c.uncheck)
            sheet.General()->EnableBox()->setChecked(false);
        Type(sheet.General()->Priority(), QString::fromLatin1(c.typed));
        ASSERT_TRUE(sheet.ShowPage(2));
        EXPECT_EQ(Group()->priority, c.priority);
        EXPECT_EQ(Group()->enabled, c.enabledAfter);
        EXPECT_EQ(sheet.General()->EnableBox()->isChecked(), c.enabledAfter != 0);
    }
}

TEST_F(IGPropTest, GeneralPageWritesItsFields)
{
    IGProp sheet(Group());
    CIGPGenrl* page = sheet.General();
    page->HeadersRadio(1)->setChecked(true);
    // A click() and not setChecked(), since it emits clicked as a user's press does. The group is
    // written at once, before the page is left.
    page->CrosspostBox()->click();
    EXPECT_TRUE(page->CrosspostLimit()->isEnabled());
    EXPECT_EQ(Group()->crosspostLimitOn, 1);
    Type(page->CrosspostLimit(), QStringLiteral("4"));
    Type(page->Minutes(), QStringLiteral("-8"));
    page->Identity()->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which Qt keeps for a user's choice, so the signal
    // is sent by hand. The identity is stored now, not on leaving.
    emit page->Identity()->activated(1);
    EXPECT_STREQ(Group()->identity, "Default");
    // An emptied name is taken as typed in the sheet.
    Type(page->NameEdit(), QString());
    ASSERT_TRUE(sheet.ShowPage(3));
    EXPECT_EQ(Group()->headersOnly, 1);
    EXPECT_EQ(Group()->crosspostLimit, 4);
    EXPECT_EQ(Group()->headerLimit, 0);
    EXPECT_STREQ(Group()->name, "");
    EXPECT_TRUE(Group()->nameChanged.load());
    EXPECT_TRUE(TakeShownBoxes().isEmpty());
}

// The filter type is 5 for messages with files when a file name is required, otherwise 1. The
// steps build on each other: choice 2 gives 1, ticking the file name gives 5, choice 1 returns to
// 1 with the box greyed but its tick kept, so choice 2 gives 5 again without another click, and
// choice 3 ends at 1.
TEST_F(IGPropTest, AttachmentChoiceSetsTheDisplayFilter)
{
    Group()->attachmentChoice = 3;
    Group()->fileNameRequired = 0;
    Group()->displayFilterType = 1;
    IGProp sheet(Group());
    CIGPGenrl* page = sheet.General();
    const struct
    {
        int choice;
        bool fileName;  // click 1288 after the choice
        int type;
        bool fileNameEnabled;
    } steps[] = {
        {2, false, 1, true}, {2, true, 5, true}, {1, false, 1, false}, {2, false, 5, true}, {3, false, 1, false}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.choice);
        page->AttachmentRadio(s.choice)->click();
        if (s.fileName)
            page->FileNameBox()->click();
        EXPECT_EQ(Group()->attachmentChoice, s.choice);
        EXPECT_EQ(Group()->displayFilterType, s.type);
        EXPECT_EQ(page->FileNameBox()->isEnabled(), s.fileNameEnabled);
    }
    DisplayFilterPtr five = FindDisplayFilterByType(5);
    ASSERT_TRUE(five);
    page->AttachmentRadio(2)->click();
    EXPECT_STREQ(Group()->displayFilterName, five->name);
}

TEST_F(IGPropTest, RefusedLeaveKeepsItsTabAlsoOnOk)
{
    Group()->allServers = 0;
    // Bit n stands for server n. Bit 5 makes the mask non-zero though neither server 0 nor 3 is
    // ticked, so the page has to look for existing servers and can't just compare the mask with 0.
    Group()->serverMask = 1u << 5;  // a server since deleted
    IGProp sheet(Group());
    ASSERT_TRUE(sheet.ShowPage(2));
    EXPECT_FALSE(sheet.Servers()->AllRadio()->isChecked());
    // Goes through the tab bar, which already stands at index 3 when it tells the sheet. The sheet
    // has to set the tab back to 2.
    sheet.Pages()->setCurrentIndex(3);
    EXPECT_EQ(sheet.CurrentPage(), 2);
    EXPECT_EQ(sheet.Stack()->currentWidget(), sheet.Servers());
    EXPECT_EQ(sheet.Pages()->currentIndex(), 2);
    // OK leaves the shown page too and so meets the same refusal: the result stays 0 and the box
    // comes up a second time.
    sheet.OkButton()->click();
    EXPECT_EQ(sheet.result(), 0);
    EXPECT_EQ(sheet.Stack()->currentWidget(), sheet.Servers());
    EXPECT_EQ(Captions(), QStringList({QStringLiteral("No servers selected for scanning"),
                                       QStringLiteral("No servers selected for scanning")}));
    // A click on the second row names server 3.
    CRowList* list = sheet.Servers()->Servers();
    ASSERT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(sheet.Servers()->RowServer(1), 3);
    EXPECT_FALSE(sheet.Servers()->RowChecked(1));
    sheet.resize(500, 400);
    sheet.show();
    const QPoint at = list->LineRect(1).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, list->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &press);
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet.Servers()->RowChecked(1));
    // 32 | 8 = 40: the click adds bit 3 and leaves bit 5 as it was.
    EXPECT_EQ(Group()->serverMask, (1u << 5) | (1u << 3));
    sheet.OkButton()->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // Every enabled server: the list is greyed, its marks kept.
    sheet.Servers()->AllRadio()->click();
    EXPECT_EQ(Group()->allServers, 1);
    EXPECT_FALSE(sheet.Servers()->Servers()->IsListEnabled());
    EXPECT_EQ(Group()->serverMask, (1u << 5) | (1u << 3));
}

TEST_F(IGPropTest, FilterPageEdgeCases)
{
    // Headers only turns a full-body scope into subject and sender.
    Group()->headersOnly = 1;
    Group()->scope = 0;
    Group()->includeText = "old";
    // The text went straight into the field, with no page to compile it, so it is compiled by
    // hand. Otherwise the later check that the filter is gone would prove nothing.
    Group()->CompileFilters();
    ASSERT_TRUE(Group()->HasIncludeFilter());
    IGProp sheet(Group());
    ASSERT_TRUE(sheet.ShowPage(3));
    CIGPSel* page = sheet.Filters();
    // Changed by showing the page, not by leaving it: scope 0 can't be had with headers only, so
    // the page moves to 3 and greys 0.
    EXPECT_EQ(Group()->scope, 3);
    EXPECT_TRUE(page->ScopeRadio(3)->isChecked());
    EXPECT_FALSE(page->ScopeRadio(0)->isEnabled());
    // Blanks and line breaks only: no include filter.
    Type(page->IncludeEdit(), QStringLiteral("  \n\t \r\n"));
    ASSERT_TRUE(sheet.ShowPage(4));
    EXPECT_EQ(Group()->includeText, "");
    EXPECT_FALSE(Group()->HasIncludeFilter());
    // Valid as words, not as a regular expression: changing the syntax
    // recompiles the unedited text and keeps the page; the text stays,
    // without a compiled form.
    ASSERT_TRUE(sheet.ShowPage(3));
    // The bracket opens a character set that is not closed. As words this is just text; as a
    // regular expression it does not compile.
    Type(page->ExcludeEdit(), QStringLiteral("spam [offer"));
    ASSERT_TRUE(sheet.ShowPage(4));
    EXPECT_TRUE(Group()->HasExcludeFilter());
    ASSERT_TRUE(sheet.ShowPage(3));
    page->SyntaxRadio(1)->click();
    EXPECT_EQ(Group()->syntax, 1);
    EXPECT_FALSE(sheet.ShowPage(4));
    EXPECT_EQ(Captions(), QStringList{QStringLiteral("Error in Exclude filter expression")});
    EXPECT_EQ(Group()->excludeText, "spam [offer");
    EXPECT_FALSE(Group()->HasExcludeFilter());
    EXPECT_EQ(sheet.CurrentPage(), 3);
    Type(page->ExcludeEdit(), QStringLiteral("spam.*offer"));
    ASSERT_TRUE(sheet.ShowPage(4));
    EXPECT_TRUE(Group()->HasExcludeFilter());
}

TEST_F(IGPropTest, FilesPageWritesItsFields)
{
    IGProp sheet(Group());
    ASSERT_TRUE(sheet.ShowPage(4));
    CIGPFiles* page = sheet.Files();
    EXPECT_FALSE(page->SubfolderBox()->isEnabled());
    page->StoreRadio(1)->click();
    EXPECT_TRUE(page->SubfolderBox()->isEnabled());
    page->SubfolderBox()->setChecked(true);
    page->TypeRadio(0)->click();
    EXPECT_TRUE(page->TypeList()->isEnabled());
    // Commas, semicolons and blanks separate the types, and a leading dot or "*." is dropped. The
    // letters keep their case, giving "jpg PNG gif".
    Type(page->TypeList(), QStringLiteral(" .jpg, *.PNG;gif "));
    Type(page->MinimumSize(), QStringLiteral("1000"));
    // A plain file where the path needs a folder: nothing can be created below it, so leaving the
    // page has to fail.
    WriteText(Path("plain-file"), "x");
    Type(page->SaveFolder(), QString::fromStdString(Path("plain-file") + "/sub"));
    EXPECT_FALSE(sheet.ShowPage(5));
    EXPECT_EQ(Captions(), QStringList{QStringLiteral("Invalid directory")});
    Type(page->SaveFolder(), QString::fromStdString(Path("saves")));
    ASSERT_TRUE(sheet.ShowPage(5));
    EXPECT_TRUE(std::filesystem::is_directory(Path("saves")));
    EXPECT_EQ(std::string(Group()->saveFolder), Path("saves") + "/");
    EXPECT_EQ(Group()->storeInSaveFolder, 1);
    EXPECT_EQ(Group()->newsgroupSubfolders, 1);
    EXPECT_EQ(Group()->fileTypeRule, 0);
    EXPECT_STREQ(Group()->extensionList, "jpg PNG gif");
    EXPECT_EQ(Group()->minimumSize, 1000);
    // Direct storage is refused while attachments are encrypted.
    page->StoreRadio(0)->click();
    // Set after the page was shown, so the refusal has to come from the group's state at the time
    // of the click. The page then returns the radio button to 0 and leaves the group as it was.
    Group()->encryptAttachments = 1;
    page->StoreRadio(1)->click();
    EXPECT_EQ(Captions(), QStringList{QStringLiteral("Property error")});
    EXPECT_TRUE(page->StoreRadio(0)->isChecked());
    EXPECT_EQ(Group()->storeInSaveFolder, 0);
}

TEST_F(IGPropTest, SetScanDaysStartsEveryNewsgroupOnEveryServer)
{
    {
        // A group without newsgroups was never checked.
        const Bitvec kept = Group()->newsgroupSet;
        Group()->newsgroupSet.ClearAll();
        IGProp sheet(Group());
        ASSERT_TRUE(sheet.ShowPage(5));
        EXPECT_EQ(sheet.Dates()->LastCheck()->text(), QStringLiteral("(never)"));
        Group()->newsgroupSet = kept;
    }
    SetUtcClockSource(&FixedClock);
    const struct
    {
        const char* typed;
        // The typed days go back from now: "0" gives now itself, "30" gives 63900000000 - 2592000
        // = 63897408000.
        double start;
    } cases[] = {{"0", kNow}, {"30", kNow - 30 * 86400.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        IGProp sheet(Group());
        ASSERT_TRUE(sheet.ShowPage(5));
        CIGPDates* page = sheet.Dates();
        EXPECT_TRUE(page->LastCheck()->isReadOnly());
        page->ScanDays()->setText(QString::fromLatin1(c.typed));
        ASSERT_TRUE(page->SetScanDaysButton()->isEnabled());
        page->SetScanDaysButton()->click();
        EXPECT_FALSE(page->SetScanDaysButton()->isEnabled());
        for (int server : {0, 3}) {
            for (int newsgroup : {1, 2}) {
                mmoclass store(server, newsgroup, 0);
                ASSERT_NE(store.mmoRead(server, newsgroup, 0), 0);
                EXPECT_EQ(store.GetStartDate(), c.start) << server << " " << newsgroup;
            }
        }
        // Remembered for the run and shown again.
        ASSERT_TRUE(sheet.ShowPage(6));
        ASSERT_TRUE(sheet.ShowPage(5));
        EXPECT_EQ(page->ScanDays()->text(), QString::fromLatin1(c.typed));
    }
}

// The boxes form a chain: expiration governs the delete box and the days, and the delete box
// governs the one for attachments. The values reach the group when the page is left for page 0.
TEST_F(IGPropTest, DatesPageExpirationBoxes)
{
    IGProp sheet(Group());
    ASSERT_TRUE(sheet.ShowPage(5));
    CIGPDates* page = sheet.Dates();
    page->ExpiryBox()->setChecked(false);
    EXPECT_FALSE(page->DeleteDownloadedBox()->isEnabled());
    EXPECT_FALSE(page->ExpiryDays()->isEnabled());
    page->ExpiryBox()->setChecked(true);
    page->DeleteDownloadedBox()->setChecked(false);
    EXPECT_FALSE(page->WithAttachmentsBox()->isEnabled());
    page->DeleteDownloadedBox()->setChecked(true);
    EXPECT_TRUE(page->WithAttachmentsBox()->isEnabled());
    page->WithAttachmentsBox()->setChecked(true);
    page->ExpiryDays()->setText(QStringLiteral("12"));
    ASSERT_TRUE(sheet.ShowPage(0));
    EXPECT_EQ(Group()->expiryOn, 1);
    EXPECT_EQ(Group()->deleteDownloaded, 1);
    EXPECT_EQ(Group()->expireWithAttachments, 1);
    EXPECT_EQ(Group()->expiryDays, 12);
}

TEST_F(IGPropTest, CancelKeepsWhatLeftPagesWroteAndTheOpeningCommits)
{
    // Removed first, so that finding the file afterwards proves it was written again.
    std::filesystem::remove(Data("ig.tio"));
    const bool renamed = Open([this](IGProp& sheet) {
        Type(sheet.General()->NameEdit(), QStringLiteral("Holiday pictures"));
        EXPECT_TRUE(sheet.ShowPage(6));
        CIgpHand* hand = sheet.Handheld();
        EXPECT_FALSE(hand->Messages()->isEnabled());
        hand->SyncBox()->setChecked(true);
        EXPECT_TRUE(hand->Messages()->isEnabled());
        hand->Messages()->setText(QStringLiteral("40"));
        hand->Days()->setText(QStringLiteral("3"));
        hand->Characters()->setText(QStringLiteral("999"));
        EXPECT_TRUE(sheet.ShowPage(5));
        // Typed on the page shown when cancelled: not written.
        sheet.Dates()->ExpiryDays()->setText(QStringLiteral("77"));
        return int(QDialog::Rejected);
    });
    // True although the sheet was cancelled: the answer tells of the new name, not of OK.
    EXPECT_TRUE(renamed);
    EXPECT_EQ(GetEditedGroup(), nullptr);
    EXPECT_FALSE(Group()->changed.load());
    EXPECT_FALSE(Group()->nameChanged.load());
    EXPECT_TRUE(std::filesystem::exists(Data("ig.tio")));
    std::unique_ptr<igclass> stored = Stored();
    EXPECT_STREQ(stored->name, "Holiday pictures");
    EXPECT_EQ(stored->handheldOn, 1);
    EXPECT_EQ(stored->handheldMessages, 40);
    EXPECT_EQ(stored->handheldDays, 3);
    EXPECT_EQ(stored->handheldChars, 999);
    EXPECT_NE(stored->expiryDays, 77);

    // Nothing changed: nothing rewritten.
    std::filesystem::remove(Data("ig.tio"));
    EXPECT_FALSE(Open([](IGProp&) { return int(QDialog::Rejected); }));
    EXPECT_FALSE(std::filesystem::exists(Data("ig.tio")));
}

// The scanner saves every changed group now and then. A save while the sheet
// is open clears the group's change mark; the rules the sheet set still reach
// screening when it closes: once the group takes message bodies, the scan's
// body stage takes the post.
TEST_F(IGPropTest, RulesReachScreeningWhenTheScannerSavedDuringTheSheet)
{
    Group()->headersOnly = 1;
    ASSERT_EQ(igCommit(Group()), 1);
    BuildScannedNewsgroupSet();
    Message* post = MessageGet(0);
    // One overview line, split by tabs: number, subject, sender, date, message id, references
    // (empty here), 900 bytes and 12 lines.
    post->SetFromOverview("8\tBat page\tAnn <ann@example.com>\tMon, 5 Jan 2009 14:03:11 +0000\t<bats@x>\t\t900\t12");
    post->SetArticleNumber(8);
    post->AppendString("Subject: Bat page\r\nFrom: Ann <ann@example.com>\r\nMessage-ID: <bats@x>\r\n\r\n");
    post->EndWrite();
    constexpr int kBodyStage = 0;
    // 0 means the post is not taken, as the group wants headers only. The same call gives 1 at the
    // end, when the group's rule has changed but the post has not.
    EXPECT_EQ(ScreenOverview(post, 0, 1, false, kBodyStage), 0);

    Open([this](IGProp& sheet) {
        sheet.General()->HeadersRadio(0)->setChecked(true);
        EXPECT_TRUE(sheet.ShowPage(4));
        // The scanner's periodic save, after OK has written the last page and
        // before the sheet is gone.
        QObject::connect(&sheet, &QDialog::accepted, [this] {
            // Clears the change mark before the opening gets to see it. An opening that went by
            // the mark alone would take the group for unchanged and leave screening with the old
            // rules.
            igCommitAll();
            EXPECT_FALSE(Group()->changed.load());
        });
        sheet.OkButton()->click();
        return sheet.result();
    });
    EXPECT_EQ(Group()->headersOnly, 0);
    EXPECT_EQ(ScreenOverview(post, 0, 1, false, kBodyStage), 1);
    MessageRelease(post);
    // Read after screening: loading a group compiles its filters, which
    // publishes group changes of its own.
    EXPECT_EQ(Stored()->headersOnly, 0);
}

TEST_F(IGPropTest, HandheldPageOfTheNewsgroupSheet)
{
    auto made = std::make_unique<igclass>(0);
    made->InitSubscribed(0, 2);
    igclass* news = igInsert(std::move(made));
    NGProp sheet(QStringLiteral("alt.binaries.test"), news);
    ASSERT_EQ(sheet.PageCount(), 4);
    EXPECT_EQ(sheet.Pages()->tabText(3), QStringLiteral("Handheld"));
    ASSERT_TRUE(sheet.ShowPage(3));
    sheet.Handheld()->SyncBox()->setChecked(true);
    sheet.Handheld()->Characters()->setText(QStringLiteral("1234"));
    ASSERT_TRUE(sheet.ShowPage(0));
    EXPECT_EQ(news->handheldOn, 1);
    EXPECT_EQ(news->handheldChars, 1234);
    // Both groups are in the list; the page must write to the one its sheet was opened on.
    EXPECT_EQ(Group()->handheldOn, 0);
}

TEST_F(IGPropTest, HandheldPageIsWrittenWhenLeft)
{
    // Written when left, in the sheet of whatever group it edits.
    IGProp sheet(Group());
    ASSERT_TRUE(sheet.ShowPage(6));
    sheet.Handheld()->SyncBox()->setChecked(true);
    sheet.Handheld()->Days()->setText(QStringLiteral("9"));
    // Cancel closes the sheet without leaving the page, so what was entered is lost.
    sheet.CancelButton()->click();
    EXPECT_EQ(Group()->handheldOn, 0) << "the page shown was not left";
    IGProp again(Group());
    ASSERT_TRUE(again.ShowPage(6));
    again.Handheld()->SyncBox()->setChecked(true);
    again.Handheld()->Days()->setText(QStringLiteral("9"));
    ASSERT_TRUE(again.ShowPage(0));
    EXPECT_EQ(Group()->handheldOn, 1);
    EXPECT_EQ(Group()->handheldDays, 9);
}

}  // namespace

namespace {

// A name refused by the wizard is still written to the group: blanks are stored as empty, "music
// " as "music". The duplicate check ignores case and closing blanks, so the second one meets
// "Music". The plain sheet at the end makes no such check.
TEST_F(IGPropTest, WizardNameCheckAndCreationRules)
{
    auto other = std::make_unique<igclass>(0);
    other->InitNamed("Music");
    igInsert(std::move(other));
    Group()->attachmentChoice = 3;
    Group()->fileNameRequired = 1;
    Group()->displayFilterType = 7;
    // Set before the sheet is built, since the sheet takes its wizard form from this flag.
    SetCreatingGroup(true);
    IGProp sheet(Group());
    ASSERT_TRUE(sheet.IsWizard());
    CIGPGenrl* page = sheet.General();
    EXPECT_FALSE(page->HomeFolder()->isReadOnly());
    // While creating, a file name in the subject always means "Messages that may have files".
    page->AttachmentRadio(2)->click();
    EXPECT_EQ(Group()->displayFilterType, 5);
    const struct
    {
        const char* typed;
        const char* caption;  // null: moves on
        const char* stored;
    } cases[] = {
        {"   ", "Need interest group name", ""},
        {"music  ", "Duplicate name", "music"},
        {"Pictures", nullptr, "Pictures"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_EQ(sheet.CurrentPage(), 0);
        Type(page->NameEdit(), QString::fromLatin1(c.typed));
        sheet.NextButton()->click();
        EXPECT_STREQ(Group()->name, c.stored);
        if (c.caption != nullptr) {
            EXPECT_EQ(Captions(), QStringList{QString::fromLatin1(c.caption)});
            EXPECT_EQ(sheet.CurrentPage(), 0);
        } else {
            EXPECT_TRUE(TakeShownBoxes().isEmpty());
            EXPECT_EQ(sheet.CurrentPage(), 1);
        }
    }
    // The sheet takes a duplicate name as typed.
    SetCreatingGroup(false);
    IGProp plain(Group());
    Type(plain.General()->NameEdit(), QStringLiteral("MUSIC"));
    ASSERT_TRUE(plain.ShowPage(1));
    EXPECT_STREQ(Group()->name, "MUSIC");
    EXPECT_TRUE(TakeShownBoxes().isEmpty());
}

bool RefuseAll(QWidget*) { return true; }

TEST_F(IGPropTest, NoSheetWhileANewsgroupListIsFetched)
{
    SetNewsgroupFetchRefusal(&RefuseAll);
    bool opened = false;
    // Queued just to notice a sheet that opens in spite of the refusal. The false result alone
    // could also come from a sheet closed without a new name.
    QueueBoxAnswer([&opened](QDialog*, const ShownBox&) {
        opened = true;
        return 0;
    });
    EXPECT_FALSE(OpenInterestGroupProperties(Group(), nullptr));
    SetNewsgroupFetchRefusal(nullptr);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(TakeShownBoxes().isEmpty());
}

}  // namespace
