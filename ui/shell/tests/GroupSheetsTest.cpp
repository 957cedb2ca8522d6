// The property sheets of a subscribed newsgroup and of a message collection,
// offscreen with scripted boxes: what each page stores when it is left, the
// pages that refuse to be left, the password protection written through to
// "ng.dat", the wizard buttons, and a grab of every page kept as an artifact.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTextDocument>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>

#include "core/Protection.h"
#include "core/RexClass.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "shell/EditedGroup.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/shell/CMlFiltr.h"
#include "ui/shell/CMlGenrl.h"
#include "ui/shell/CMlocProp.h"
#include "ui/shell/CNGPFiles.h"
#include "ui/shell/CNGPGenrl.h"
#include "ui/shell/CNGPSel.h"
#include "ui/shell/NGProp.h"
#include "ui/transfer/tests/NgWindowFixture.h"

namespace {

// Index of the protected test record. It serves as the table index, as the group's newsgroupIndex
// and as the record position in "ng.dat", so it has to match the entry that SetUp writes.
constexpr int32_t kNewsgroup = 2;

// Gives each test a freshly written "ng.dat", a running box script and helpers that build groups.
// The tests also change process-wide state (cfg, g_PrivilegedMode, the creating-group flag, the
// group list), so whatever a new test switches on must be undone in TearDown or it reaches the
// next test.
class GroupSheets : public NgWindowFixture
{
protected:
    void SetUp() override
    {
        NgWindowFixture::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the failure has to
        // be asked for here before the data folder is used.
        if (HasFatalFailure())
            return;
        // Two newsgroups, the second protected.
        WriteFile(Data("ng.dat"),
                  TableBytes({{1, "alt.first"}, {kNewsgroup, "alt.binaries.test", 1, 0, kNgProtected}}));
        // The table file must be on disk before this call. Record 1 has no flags and serves as the
        // neighbour that protection changes must leave alone.
        ASSERT_TRUE(OpenAndLoad());
        // Boxes of engine code reach the script too.
        InstallQtWindowServices(nullptr);
        BeginBoxScript();
    }
    // Undoes SetUp roughly in reverse: first the script and the window services, then the global
    // switches, then the groups, and the base fixture last. Wizard mode is reset here because
    // WizardPagesDriveBackNextAndFinish leaves it on, and a later sheet would otherwise open with
    // wizard buttons.
    void TearDown() override
    {
        EndBoxScript();
        RemoveQtWindowServices();
        SetCreatingGroup(false);
        cfg.passwordCheckValue.Clear();
        g_PrivilegedMode.store(false);
        igDeleteAll();
        NgWindowFixture::TearDown();
    }

    // Password protection configured and the password given in this run.
    static void ProtectionOn()
    {
        // The bytes themselves do not matter to the pages: ProtectionBoxesNeedThePasswordOfThisRun
        // gets the same boxes with a single byte. What counts is that a value is set and that
        // g_PrivilegedMode is true.
        const unsigned char check[3] = {1, 2, 3};
        cfg.passwordCheckValue.Set(check, 3);
        g_PrivilegedMode.store(true);
    }

    // Builds a subscribed group bound to record 2. Ownership moves into the group list with
    // igInsert, so the returned pointer is only borrowed: a test ends it with igRemove, or
    // TearDown does with igDeleteAll.
    static igclass* Newsgroup()
    {
        auto group = std::make_unique<igclass>(0);
        group->InitSubscribed(0, kNewsgroup);
        group->newsgroupIndex = kNewsgroup;
        // Agrees with kNgProtected in the record written by SetUp. Group and table have to start
        // out equal, since the tests compare both after a change.
        group->passwordProtected = 1;
        return igInsert(std::move(group));
    }

    // A group with no newsgroup record behind it, for the message collection sheet. The kind is
    // what gives that sheet its "Message Search Properties" title; a kIgEmail group shows its
    // display name instead.
    static igclass* TextSearchGroup()
    {
        auto group = std::make_unique<igclass>(0);
        group->InitNamed("Text search");
        group->kind = kIgTextResults;
        return igInsert(std::move(group));
    }

    // The flags of record index as "ng.dat" holds them now.
    uint8_t StoredFlags(int32_t index) const
    {
        // Reads the file itself and not g_NgTable, so a change that reached only memory is
        // noticed. Records lie back to back from offset 0: index 2 starts at 2 * kNgRecordSize,
        // and the file must hold at least three records. A short file or a record that does not
        // unpack gives 0xFF, which has every flag bit set and so fails the checks that expect a
        // cleared flag.
        const std::vector<unsigned char> bytes = ReadBytes(Data("ng.dat"));
        const size_t at = static_cast<size_t>(index) * kNgRecordSize;
        if (bytes.size() < at + kNgRecordSize)
            return 0xFF;
        NgRecordFields fields;
        if (!NgUnpackRecord(bytes.data() + at, &fields))
            return 0xFF;
        return fields.flags;
    }

    // Stands in for a user typing. QLineEdit::setText resets the modified flag, so
    // setModified(true) has to come second; in the other order the edit would look untouched.
    static void Type(QLineEdit* edit, const QString& text)
    {
        edit->setText(text);
        edit->setModified(true);
    }
    static void Type(QPlainTextEdit* edit, const QString& text)
    {
        edit->setPlainText(text);
        edit->document()->setModified(true);
    }

    // ASSERT_TRUE needs a function returning void and leaves only this helper, so a grab that
    // cannot be saved marks the test as failed while the caller goes on with its next page.
    static void SaveGrab(QWidget& sheet, const char* name)
    {
        const QString artifact = QStringLiteral(VANTLE_BINARY_DIR "/sheet-%1.png").arg(QString::fromUtf8(name));
        ASSERT_TRUE(sheet.grab().toImage().save(artifact, "PNG")) << qPrintable(artifact);
        std::printf("sheet grab: %s\n", qPrintable(artifact));
    }
};

// Every row gets its own group and sheet and goes through the same steps: prepare the group, open
// the sheet on the page, act on it, try to go to another page, then compare boxes and stored
// values. A new edge case normally needs only a new row.
TEST_F(GroupSheets, EdgeCasesOfLeavingThePages)
{
    struct Case
    {
        const char* what;
        int page;
        // Runs before the sheet is built, so that the controls load the prepared values. May be
        // null when the group needs nothing beyond what Newsgroup() sets.
        std::function<void(igclass&)> prepare;
        std::function<void(NGProp&)> act;
        bool leaves;             // the page lets the user go
        const char* boxCaption;  // the one box shown, or null
        // Runs after the attempt to leave, while the sheet is still alive, so it can look at the
        // controls as well as the group.
        std::function<void(igclass&, NGProp&)> check;
    };
    const Case cases[] = {
        {"a search text that is no regular expression keeps the user on the page", 1,
         [](igclass& g) { g.includeText = "linux\\"; }, [](NGProp& sheet) { sheet.Filters()->SyntaxRadio(1)->click(); },
         false, "Error in Include filter expression",
         [](igclass& g, NGProp& sheet) {
             // The radio stores its choice at once, so the group already holds syntax 1 although
             // the page refused to let go. The text ends in a single backslash, an escape with
             // nothing after it, so no include expression is compiled.
             EXPECT_EQ(g.syntax, 1);
             EXPECT_EQ(g.includeText, "linux\\");
             EXPECT_FALSE(g.HasIncludeFilter());
             EXPECT_EQ(sheet.CurrentPage(), 1);
         }},
        {"the same text stays valid as a word search", 1, [](igclass& g) { g.includeText = "linux\\"; },
         [](NGProp& sheet) { sheet.Filters()->SyntaxRadio(0)->click(); }, true, nullptr,
         [](igclass& g, NGProp&) {
             EXPECT_EQ(g.syntax, 0);
             EXPECT_TRUE(g.HasIncludeFilter());
         }},
        {"an include text of blanks and line ends removes the include expression", 1,
         [](igclass& g) {
             g.includeText = "linux";
             // Compiles "linux" first so that there is an expression to remove; without this the
             // final HasIncludeFilter check would pass even if leaving the page did nothing.
             g.CompileFilters();
         },
         [](NGProp& sheet) { Type(sheet.Filters()->IncludeEdit(), QStringLiteral("  \n\t \r\n ")); }, true, nullptr,
         [](igclass& g, NGProp&) {
             EXPECT_EQ(g.includeText, "");
             EXPECT_FALSE(g.HasIncludeFilter());
         }},
        {"an exclude text that does not parse names the exclude filter", 1, nullptr,
         [](NGProp& sheet) { Type(sheet.Filters()->ExcludeEdit(), QStringLiteral("(spam")); }, false,
         "Error in Exclude filter expression", [](igclass& g, NGProp&) { EXPECT_EQ(g.excludeText, ""); }},
        {"unchecking Password protected clears 0x20 and unchecks Encrypt attachments", 0,
         [](igclass& g) { g.encryptAttachments = 1; },
         [](NGProp& sheet) {
             // The box must be visible, which takes ProtectionOn() before the sheet is built. An
             // ASSERT inside this lambda leaves only the lambda, and the loop still goes on to
             // change pages and run check.
             ASSERT_TRUE(sheet.General()->PasswordBox()->isVisible());
             ASSERT_TRUE(sheet.General()->EncryptBox()->isChecked());
             sheet.General()->PasswordBox()->click();
             EXPECT_FALSE(sheet.General()->EncryptBox()->isChecked());
         },
         true, nullptr,
         [this](igclass& g, NGProp&) {
             EXPECT_EQ(g.passwordProtected, 0);
             EXPECT_EQ(g.encryptAttachments, 0);
             // The flag is kept in three places: the group, the table entry in memory and the
             // record on disk. All of them have to lose it in the same step.
             EXPECT_EQ(g_NgTable.GetEntry(kNewsgroup)->Flags() & kNgProtected, 0);
             EXPECT_EQ(StoredFlags(kNewsgroup) & kNgProtected, 0);
         }},
        {"a minimum size with the maximum left empty stores no maximum", 0, [](igclass& g) { g.maximumSize = 5000; },
         [](NGProp& sheet) {
             // Shows first that the stored 5000 was loaded into the edit, so the 0 found
             // afterwards comes from emptying it and not from a value that never arrived.
             EXPECT_EQ(sheet.General()->MaximumSize()->text(), QStringLiteral("5000"));
             Type(sheet.General()->MaximumSize(), QString());
             Type(sheet.General()->MinimumSize(), QStringLiteral("1200"));
         },
         true, nullptr,
         [](igclass& g, NGProp&) {
             EXPECT_EQ(g.maximumSize, 0);
             EXPECT_EQ(g.minimumSize, 1200);
         }},
        {"text that is not a number stores 0", 0, [](igclass& g) { g.minimumSize = 10; },
         [](NGProp& sheet) { Type(sheet.General()->MinimumSize(), QStringLiteral("many")); }, true, nullptr,
         [](igclass& g, NGProp&) { EXPECT_EQ(g.minimumSize, 0); }},
        {"extensions with dots, commas and semicolons are stored bare, case kept", 2, nullptr,
         [](NGProp& sheet) {
             // Type 0 enables the extension list. Blanks, commas and semicolons all separate, a
             // leading dot is dropped and the empty piece between ";;" disappears, so " .jpg,
             // .GIF;.png ;; .Mpeg " becomes "jpg GIF png Mpeg". The edit is rewritten to that
             // stored form too.
             sheet.Files()->TypeRadio(0)->click();
             Type(sheet.Files()->Extensions(), QStringLiteral(" .jpg, .GIF;.png ;; .Mpeg "));
         },
         true, nullptr,
         [](igclass& g, NGProp& sheet) {
             EXPECT_EQ(g.fileTypeRule, 0);
             EXPECT_STREQ(g.extensionList, "jpg GIF png Mpeg");
             EXPECT_EQ(sheet.Files()->Extensions()->text(), QStringLiteral("jpg GIF png Mpeg"));
         }},
        {"the nickname is trimmed and marks a new display name", 0, nullptr,
         [](NGProp& sheet) { Type(sheet.General()->Nickname(), QStringLiteral("  Test pictures  ")); }, true, nullptr,
         [](igclass& g, NGProp&) {
             EXPECT_STREQ(g.displayName, "Test pictures");
             EXPECT_TRUE(g.nameChanged.load());
         }},
        {"a nickname longer than a name holds is cut between characters", 0, nullptr,
         [](NGProp& sheet) { Type(sheet.General()->Nickname(), QString(150, QChar(0xE9))); }, true, nullptr,
         [](igclass& g, NGProp&) {
             // U+00E9 takes two bytes in UTF-8, so 150 of them need 300 bytes. 220 bytes are kept,
             // exactly 110 whole characters; the next line would differ if a two-byte sequence had
             // been split.
             EXPECT_EQ(std::strlen(g.displayName), 220u);
             EXPECT_EQ(QString::fromUtf8(g.displayName), QString(110, QChar(0xE9)));
         }},
    };
    ProtectionOn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        igclass* group = Newsgroup();
        if (c.prepare)
            c.prepare(*group);
        // An earlier row may have cleared the protection in the shared table. Both the record and
        // the entry's flags are set again so that each row starts in agreement with the new
        // group's passwordProtected of 1.
        g_NgTable.SetProtected(kNewsgroup, true, true);
        g_NgTable.GetEntry(kNewsgroup)->flags.fetch_or(kNgProtected);
        {
            NGProp sheet(QStringLiteral("alt.binaries.test"), group);
            sheet.show();
            ASSERT_TRUE(sheet.ShowPage(c.page));
            // Drops boxes from opening the sheet, and the next line clears the changed mark. What
            // is found later can then only come from the action or from leaving the page.
            TakeShownBoxes();
            group->changed.store(false);
            c.act(sheet);
            // Pages are stored and checked when they are left, so the target has to differ from
            // the page under test: page 0 goes to 1, pages 1 and 2 go to 0.
            const int other = c.page == 0 ? 1 : 0;
            EXPECT_EQ(sheet.ShowPage(other), c.leaves);
            const QList<ShownBox> boxes = TakeShownBoxes();
            if (c.boxCaption != nullptr) {
                ASSERT_EQ(boxes.size(), 1);
                EXPECT_EQ(boxes[0].caption.toStdString(), c.boxCaption);
                EXPECT_EQ(boxes[0].icon, MessageBoxIcon::Error);
            } else {
                EXPECT_TRUE(boxes.isEmpty());
            }
            if (c.leaves) {
                EXPECT_TRUE(group->changed.load());
            }
            c.check(*group, sheet);
        }
        // Comes after the block that destroys the sheet, because the sheet holds a reference to
        // the group while it lives.
        igRemove(group);
    }
}

// Leaving the page with "Password protected" changed while "ng.dat" cannot be
// written shows an error and keeps the user on the page with nothing changed.
TEST_F(GroupSheets, AProtectionChangeThatCannotBeWrittenKeepsThePage)
{
    ProtectionOn();
    igclass* group = Newsgroup();
    NGProp sheet(QStringLiteral("alt.binaries.test"), group);
    sheet.show();
    ASSERT_TRUE(sheet.ShowPage(0));
    ASSERT_TRUE(sheet.General()->PasswordBox()->isVisible());
    // Taken before the click, so the expectations follow the state the page really loaded: wasFlag
    // is what must survive the failed write, nowFlag what the later successful one stores.
    const bool was = sheet.General()->PasswordBox()->isChecked();
    const int wasFlag = was ? kNgProtected : 0;
    const int nowFlag = was ? 0 : kNgProtected;
    TakeShownBoxes();
    sheet.General()->PasswordBox()->click();
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Going over RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. Ignoring the
    // signal turns the overrun into an ordinary failed write that the page can report.
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    limited.rlim_cur = 1;  // any write past the first byte fails
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool left = sheet.ShowPage(1);
    // The limit covers every file the process writes, including test output redirected to a file.
    // It therefore surrounds just the one ShowPage call, and the result is checked only after the
    // limit and the signal handler are back.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(left);
    const QList<ShownBox> boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Property error"));
    EXPECT_EQ(boxes[0].icon, MessageBoxIcon::Error);
    // Group, table entry and file must all still hold the old state; a change in only one of them
    // would leave them disagreeing about the protection.
    EXPECT_EQ(group->passwordProtected != 0, was);
    EXPECT_EQ(g_NgTable.GetEntry(kNewsgroup)->Flags() & kNgProtected, wasFlag);
    EXPECT_EQ(StoredFlags(kNewsgroup) & kNgProtected, wasFlag);
    // Once the file can be written the same change goes through.
    EXPECT_TRUE(sheet.ShowPage(1));
    EXPECT_EQ(group->passwordProtected != 0, !was);
    EXPECT_EQ(StoredFlags(kNewsgroup) & kNgProtected, nowFlag);
    igRemove(group);
}

// The expected message is not spelled out here: the same text is parsed by a separate RexClass and
// its ErrorText is compared with the box. Rewording the parser's messages therefore does not break
// the test, while a box with a text of its own does.
TEST_F(GroupSheets, RegularExpressionErrorIsTheCompilersText)
{
    igclass* group = Newsgroup();
    group->includeText = "linux\\";
    NGProp sheet(QStringLiteral("t"), group);
    ASSERT_TRUE(sheet.ShowPage(1));
    sheet.Filters()->SyntaxRadio(1)->click();
    EXPECT_FALSE(sheet.ShowPage(2));
    const QList<ShownBox> boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    RexClass rex;
    const int code = rex.rex_parse("linux\\");
    ASSERT_NE(code, kRexOk);
    EXPECT_EQ(boxes[0].text.toStdString(), rex.ErrorText(code));
    // Fixed, the page lets go and the filter compiles with the new syntax.
    Type(sheet.Filters()->IncludeEdit(), QStringLiteral("linux"));
    EXPECT_TRUE(sheet.ShowPage(2));
    EXPECT_TRUE(group->HasIncludeFilter());
}

// Encrypting attachments and storing files directly in the save folder exclude each other. The
// test tries the conflict from both pages: whichever choice is made second is refused with its
// page's own text, and the control falls back to its former state.
TEST_F(GroupSheets, EncryptionAgainstTheDirectStoreChoice)
{
    ProtectionOn();
    const char* const kGeneralRefusal =
        "You may not enable encrypted mode while you have this group set to store incoming files directly into "
        "your permanent save directory (see the \"Attached Files\" property page).";
    const char* const kFilesRefusal =
        "You cannot store directly into the save directory while file encryption is enabled.";
    struct Case
    {
        const char* what;
        // The state the group starts with; encryptAfter and storeAfter are the values expected
        // once the page has been left. In the first row, 1 and 0 stay 1 and 0 because encrypting
        // was refused; in the second, encrypt goes from 0 to 1.
        int storeInSaveFolder;
        int encrypt;
        bool onGeneral;  // check "Encrypt attachments", else choose "directly"
        const char* refusal;
        int encryptAfter;
        int storeAfter;
    };
    const Case cases[] = {
        {"encrypting while files go directly is refused", 1, 0, true, kGeneralRefusal, 0, 1},
        {"encrypting with the holding folder checks Password protected", 0, 0, true, nullptr, 1, 0},
        {"storing directly while encrypting is refused", 0, 1, false, kFilesRefusal, 1, 0},
        {"storing directly without encryption is taken", 0, 0, false, nullptr, 0, 1},
    };
    const std::string saves = Path("saves");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        igclass* group = Newsgroup();
        // Protection follows the encryption of the row. With encrypt 0 the Password protected box
        // starts unchecked, so finding it checked later shows that the click on Encrypt
        // attachments did it.
        group->passwordProtected = c.encrypt;
        group->SetSaveFolder(saves.c_str());
        group->storeInSaveFolder = c.storeInSaveFolder;
        group->encryptAttachments = c.encrypt;
        {
            NGProp sheet(QStringLiteral("t"), group);
            sheet.show();
            if (c.onGeneral) {
                sheet.General()->EncryptBox()->click();
                EXPECT_EQ(sheet.General()->PasswordBox()->isChecked(), c.refusal == nullptr);
                EXPECT_EQ(sheet.General()->EncryptBox()->isChecked(), c.refusal == nullptr);
                // A refused click does not hold the user on the page. The box is already unchecked
                // again, so there is nothing left for the page to object to.
                EXPECT_TRUE(sheet.ShowPage(2));
            } else {
                ASSERT_TRUE(sheet.ShowPage(2));
                TakeShownBoxes();
                sheet.Files()->StoreRadio(1)->click();
                EXPECT_EQ(sheet.Files()->StoreRadio(1)->isChecked(), c.refusal == nullptr);
                // Choosing the radio marks the folder edit as modified even when the choice is
                // refused, although nothing was typed into it.
                EXPECT_TRUE(sheet.Files()->SaveFolder()->isModified());
                // Deleting files together with messages is offered only once direct storing was
                // accepted.
                EXPECT_EQ(sheet.Files()->DeleteWithMessagesBox()->isEnabled(), c.refusal == nullptr);
            }
            const QList<ShownBox> boxes = TakeShownBoxes();
            if (c.refusal != nullptr) {
                ASSERT_EQ(boxes.size(), 1);
                EXPECT_EQ(boxes[0].caption, QStringLiteral("Property error"));
                EXPECT_EQ(boxes[0].text.toStdString(), c.refusal);
            } else {
                EXPECT_TRUE(boxes.isEmpty());
            }
            // For the rows on the files page this is the step that leaves the page, so the stored
            // values are compared only after it.
            EXPECT_TRUE(sheet.ShowPage(0));
            EXPECT_EQ(group->encryptAttachments, c.encryptAfter);
            EXPECT_EQ(group->storeInSaveFolder, c.storeAfter);
        }
        igRemove(group);
    }
}

TEST_F(GroupSheets, SaveFolderThatCannotBeCreatedKeepsThePage)
{
    igclass* group = Newsgroup();
    // A regular file used as a parent folder makes the creation fail whatever rights the test runs
    // with, which removing write permission would not do for a privileged user.
    WriteText(Path("plain-file"), "not a folder");
    NGProp sheet(QStringLiteral("t"), group);
    sheet.show();
    ASSERT_TRUE(sheet.ShowPage(2));
    // Copied into a string because saveFolder belongs to the group and may be overwritten by the
    // sheet; a kept pointer would only compare the buffer with itself.
    const std::string before = group->saveFolder;
    const QString blocked = QString::fromStdString(Path("plain-file") + "/saves");
    Type(sheet.Files()->SaveFolder(), blocked);
    EXPECT_FALSE(sheet.ShowPage(0));
    EXPECT_EQ(sheet.CurrentPage(), 2);
    QList<ShownBox> boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Invalid directory"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Unable to create directory %1").arg(blocked));
    // OK refuses too; the group keeps its folder.
    sheet.OkButton()->click();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(TakeShownBoxes().size(), 1);
    EXPECT_EQ(std::string(group->saveFolder), before);

    // A folder that can be made is created and stored with its '/'.
    const std::string made = Path("new/saves");
    Type(sheet.Files()->SaveFolder(), QString::fromStdString(made));
    EXPECT_TRUE(sheet.ShowPage(0));
    EXPECT_TRUE(std::filesystem::is_directory(made));
    EXPECT_EQ(std::string(group->saveFolder), made + "/");
    EXPECT_TRUE(TakeShownBoxes().isEmpty());
}

TEST_F(GroupSheets, PasswordProtectedUncheckedClearsTheFlagInTheFile)
{
    ProtectionOn();
    igclass* group = Newsgroup();
    // Makes sure the flag is set on disk at the start; otherwise finding it cleared at the end
    // would prove nothing.
    ASSERT_NE(StoredFlags(kNewsgroup) & kNgProtected, 0);
    {
        NGProp sheet(QStringLiteral("t"), group);
        sheet.General()->PasswordBox()->click();
        sheet.OkButton()->click();
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
    }
    EXPECT_EQ(group->passwordProtected, 0);
    // Read back from the file while the table still holds it, then after it closed.
    EXPECT_EQ(StoredFlags(kNewsgroup) & kNgProtected, 0);
    // The neighbouring record must keep its flags of 0, which a write at the wrong offset would
    // disturb.
    EXPECT_EQ(StoredFlags(1), 0);
    // Closing the table could write its own copy of the records back. Reading the file once more
    // shows that the old flag does not return that way.
    g_NgTable.Shutdown();
    EXPECT_EQ(StoredFlags(kNewsgroup) & kNgProtected, 0);
}

// Two promises set the order: held reports that the worker has the lock, release lets it go.
// release is set only after ShowPage has returned, so a page that waited for the lock would hang
// this test for good. That is how not waiting is checked.
TEST_F(GroupSheets, ProtectionWaitsWhileAnotherHolderHasTheNewsgroupTable)
{
    ProtectionOn();
    igclass* group = Newsgroup();
    // A worker holds the table as a listing does, until told to let go.
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        g_NgTable.LockNameIndex();
        held.set_value();
        release.get_future().wait();
        g_NgTable.UnlockNameIndex();
    });
    held.get_future().wait();
    NGProp sheet(QStringLiteral("t"), group);
    sheet.General()->PasswordBox()->click();
    // The window thread does not wait: the page stays, nothing is changed.
    EXPECT_FALSE(sheet.ShowPage(1));
    const QList<ShownBox> boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Property error"));
    EXPECT_EQ(group->passwordProtected, 1);
    EXPECT_NE(g_NgTable.GetEntry(kNewsgroup)->Flags() & kNgProtected, 0);
    release.set_value();
    // The worker uses held and release by reference, and joining it also guarantees that the table
    // is unlocked before the second try. The box is still unchecked from the earlier click, so the
    // same change now goes through.
    holder.join();
    EXPECT_TRUE(sheet.ShowPage(1));
    EXPECT_EQ(group->passwordProtected, 0);
    EXPECT_EQ(StoredFlags(kNewsgroup) & kNgProtected, 0);
}

// The boxes appear only when a password is configured and was also given in this run; the four
// rows cover every combination of the two.
TEST_F(GroupSheets, ProtectionBoxesNeedThePasswordOfThisRun)
{
    igclass* group = Newsgroup();
    const struct
    {
        bool configured;
        bool given;
        bool shown;
    } cases[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
    for (const auto& c : cases) {
        if (c.configured) {
            const unsigned char check[1] = {1};
            cfg.passwordCheckValue.Set(check, 1);
        } else {
            cfg.passwordCheckValue.Clear();
        }
        g_PrivilegedMode.store(c.given);
        // Built anew in each round, after the configuration is set, so every combination meets a
        // freshly opened sheet.
        NGProp sheet(QStringLiteral("t"), group);
        sheet.show();
        EXPECT_EQ(sheet.General()->PasswordBox()->isVisible(), c.shown);
        EXPECT_EQ(sheet.General()->EncryptBox()->isVisible(), c.shown);
        // Hidden boxes change nothing when the page is left.
        sheet.OkButton()->click();
        EXPECT_EQ(group->passwordProtected, 1);
        EXPECT_NE(StoredFlags(kNewsgroup) & kNgProtected, 0);
    }
}

// The days and the downloaded box depend on the expiry box alone, while the attachments box needs
// both expiry and downloaded. In the second row the downloaded box is checked but disabled, and
// that must not enable the attachments box.
TEST_F(GroupSheets, ExpirationBoxesFollowTheMasterBox)
{
    igclass* group = Newsgroup();
    group->expiryOn = 0;
    group->deleteDownloaded = 0;
    NGProp sheet(QStringLiteral("t"), group);
    CNGPGenrl* page = sheet.General();
    const struct
    {
        bool expiry;
        bool downloaded;
        bool downloadedOn, daysOn, attachmentsOn;
    } cases[] = {
        {false, false, false, false, false},
        {false, true, false, false, false},
        {true, false, true, true, false},
        {true, true, true, true, true},
    };
    for (const auto& c : cases) {
        page->ExpiryBox()->setChecked(c.expiry);
        page->DeleteDownloadedBox()->setChecked(c.downloaded);
        EXPECT_EQ(page->DeleteDownloadedBox()->isEnabled(), c.downloadedOn);
        EXPECT_EQ(page->ExpiryDays()->isEnabled(), c.daysOn);
        EXPECT_EQ(page->WithAttachmentsBox()->isEnabled(), c.attachmentsOn);
    }
    // Builds on the last row, which left both boxes checked and every dependent control enabled.
    // Reordering the rows would change what is stored below.
    Type(page->ExpiryDays(), QStringLiteral("14"));
    page->WithAttachmentsBox()->setChecked(true);
    ASSERT_TRUE(sheet.ShowPage(1));
    EXPECT_EQ(group->expiryOn, 1);
    EXPECT_EQ(group->deleteDownloaded, 1);
    EXPECT_EQ(group->expireWithAttachments, 1);
    EXPECT_EQ(group->expiryDays, 14);
}

TEST_F(GroupSheets, ImmediateChoicesAndTheIdentityCombo)
{
    igclass* group = Newsgroup();
    std::strcpy(group->identity, "Default");
    NGProp sheet(QStringLiteral("t"), group);
    CNGPGenrl* general = sheet.General();
    // The identity: the first entry is the current one.
    ASSERT_GE(general->Identity()->count(), 1);
    EXPECT_EQ(general->Identity()->itemText(0), QStringLiteral("(use current identity)"));
    EXPECT_EQ(general->Identity()->currentText(), QStringLiteral("Default"));
    // QComboBox emits activated only for a user's choice, not when the index is set from code, so
    // the signal is sent by hand. Entry 0 is stored as an empty identity name.
    emit general->Identity()->activated(0);
    EXPECT_STREQ(group->identity, "");
    general->IdentitiesButton()->click();
    QList<ShownBox> boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    // The identities' sheet opens over the page.
    EXPECT_TRUE(boxes[0].dialog);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("CIdProp"));
    // The attachment radios store at once.
    const struct
    {
        int value;
        int required;
    } radios[] = {{2, 1}, {1, 0}, {3, 0}};
    for (const auto& r : radios) {
        general->AttachmentRadio(r.value)->click();
        EXPECT_EQ(group->attachmentChoice, r.value);
        EXPECT_EQ(group->fileNameRequired, r.required);
    }
    // The file-type radios store at once and enable the list.
    ASSERT_TRUE(sheet.ShowPage(2));
    CNGPFiles* files = sheet.Files();
    const struct
    {
        int value;
        bool listOn;
    } types[] = {{2, true}, {1, false}, {0, true}};
    for (const auto& t : types) {
        files->TypeRadio(t.value)->click();
        EXPECT_EQ(group->fileTypeRule, t.value);
        EXPECT_EQ(files->Extensions()->isEnabled(), t.listOn);
        EXPECT_EQ(files->ExtensionExample()->isEnabled(), t.listOn);
    }
    // The scope and syntax radios store at once.
    ASSERT_TRUE(sheet.ShowPage(1));
    sheet.Filters()->ScopeRadio(3)->click();
    EXPECT_EQ(group->scope, 3);
    sheet.Filters()->ScopeRadio(2)->click();
    EXPECT_EQ(group->scope, 2);
    EXPECT_TRUE(TakeShownBoxes().isEmpty());
}

// The creating-group flag has to be set before the sheet is built, since the constructor's result
// already is a wizard with no OK button. Next is off on the last page, and Finish is on only
// there.
TEST_F(GroupSheets, WizardPagesDriveBackNextAndFinish)
{
    SetCreatingGroup(true);
    igclass* group = Newsgroup();
    NGProp sheet(QStringLiteral("t"), group);
    ASSERT_TRUE(sheet.IsWizard());
    ASSERT_NE(sheet.NextButton(), nullptr);
    EXPECT_EQ(sheet.OkButton(), nullptr);
    const struct
    {
        bool back, next, finish;
    } pages[] = {{false, true, false}, {true, true, false}, {true, false, true}};
    // The home folder may be edited only in the wizard.
    EXPECT_FALSE(sheet.General()->HomeFolder()->isReadOnly());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sheet.CurrentPage(), i);
        EXPECT_EQ(sheet.BackButton()->isEnabled(), pages[i].back);
        EXPECT_EQ(sheet.NextButton()->isEnabled(), pages[i].next);
        EXPECT_EQ(sheet.FinishButton()->isEnabled(), pages[i].finish);
        if (i < 2)
            sheet.NextButton()->click();
    }
    sheet.BackButton()->click();
    EXPECT_EQ(sheet.CurrentPage(), 1);
    sheet.NextButton()->click();
    // Finish leaves the last page: a folder that cannot be made keeps the wizard open.
    WriteText(Path("plain-file"), "x");
    Type(sheet.Files()->SaveFolder(), QString::fromStdString(Path("plain-file") + "/a"));
    sheet.FinishButton()->click();
    // A QDialog's result stays 0 until the dialog is ended, so 0 here means that Finish was
    // refused and the wizard still runs.
    EXPECT_EQ(sheet.result(), 0);
    EXPECT_EQ(TakeShownBoxes().size(), 1);
    Type(sheet.Files()->SaveFolder(), QString::fromStdString(Path("wizard-saves")));
    sheet.FinishButton()->click();
    EXPECT_EQ(sheet.result(), kWizardFinished);
    EXPECT_EQ(std::string(group->saveFolder), Path("wizard-saves") + "/");
}

// Checks two promises of the sheet: it holds one reference to its group for as long as it exists,
// and it shows names literally. With QLabel's default format a name containing tags would be
// rendered as rich text.
TEST_F(GroupSheets, TheGroupIsHeldAndNamesArePlainText)
{
    igclass* group = Newsgroup();
    std::strcpy(group->name, "<b>alt.evil</b>  (<a href=\"x\">srv</a>)");
    const uint32_t before = igReferences(group);
    {
        NGProp sheet(QStringLiteral("<i>t</i>"), group);
        EXPECT_EQ(GetEditedGroup(), group);
        EXPECT_EQ(igReferences(group), before + 1);
        for (QLabel* label : sheet.findChildren<QLabel*>()) {
            if (label->text().contains(QStringLiteral("alt.evil"))) {
                EXPECT_EQ(label->textFormat(), Qt::PlainText);
                EXPECT_TRUE(label->text().contains(QStringLiteral("<b>")));
            }
        }
        // Removing the group while the sheet runs leaves it usable until the sheet ends.
        igRemove(group);
        EXPECT_TRUE(igIsRemoved(group));
        Type(sheet.General()->Nickname(), QStringLiteral("kept"));
        EXPECT_TRUE(sheet.ShowPage(1));
        EXPECT_STREQ(group->displayName, "kept");
    }
    EXPECT_EQ(GetEditedGroup(), nullptr);
}

TEST_F(GroupSheets, MessageCollectionSheet)
{
    ProtectionOn();
    igclass* search = TextSearchGroup();
    // Starts from regular expression syntax on purpose, so that the 0 found at the end shows the
    // page switching the group to word search.
    search->syntax = 1;
    {
        CMlocProp sheet(search);
        EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Message Search Properties"));
        EXPECT_EQ(sheet.Pages()->tabText(0), QStringLiteral("General options"));
        EXPECT_EQ(sheet.Pages()->tabText(1), QStringLiteral("Message filter"));
        EXPECT_TRUE(sheet.General()->HomeFolder()->isReadOnly());
        sheet.General()->ExpiryBox()->setChecked(true);
        Type(sheet.General()->ExpiryDays(), QStringLiteral("7"));
        sheet.General()->EncryptBox()->click();
        EXPECT_TRUE(sheet.General()->PasswordBox()->isChecked());
        ASSERT_TRUE(sheet.ShowPage(1));
        EXPECT_EQ(search->expiryOn, 1);
        EXPECT_EQ(search->expiryDays, 7);
        EXPECT_EQ(search->passwordProtected, 1);
        EXPECT_EQ(search->encryptAttachments, 1);
        // The exclude text is a word search, whatever syntax the group held.
        Type(sheet.Filter()->ExcludeEdit(), QStringLiteral("\"open quote"));
        sheet.OkButton()->click();
        QList<ShownBox> boxes = TakeShownBoxes();
        // The unterminated quote stops OK with exactly one box, and the sheet stays open. That is
        // why the corrected text can be entered into the same sheet and accepted by the second
        // click.
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0].caption, QStringLiteral("Error in Exclude filter expression"));
        EXPECT_EQ(boxes[0].text, QStringLiteral("Quote sign is not terminated"));
        Type(sheet.Filter()->ExcludeEdit(), QStringLiteral("spam OR scam"));
        sheet.OkButton()->click();
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
        EXPECT_EQ(search->excludeText, "spam OR scam");
        EXPECT_EQ(search->syntax, 0);
        EXPECT_TRUE(search->HasExcludeFilter());
    }
    auto other = std::make_unique<igclass>(0);
    other->InitNamed("Mail");
    other->kind = kIgEmail;
    std::strcpy(other->displayName, "My mail");
    igclass* mail = igInsert(std::move(other));
    CMlocProp sheet(mail);
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("My mail"));
}

// Fills the fields first so that the images show controls with content, and turns protection on so
// that its boxes appear. The texts are valid filters: moving between the pages also runs their
// leaving checks, and the last line expects no box from them.
TEST_F(GroupSheets, GrabsOfEveryPage)
{
    ProtectionOn();
    igclass* group = Newsgroup();
    std::strcpy(group->name, "alt.binaries.test  (news.example.com)");
    std::strcpy(group->displayName, "Test pictures");
    group->SetSaveFolder(Path("saves").c_str());
    group->includeText = "holiday AND (beach OR mountain)";
    std::strcpy(group->extensionList, "jpg png");
    group->fileTypeRule = 0;
    group->expiryOn = 1;
    {
        NGProp sheet(QStringLiteral("Test pictures"), group);
        sheet.show();
        const char* const names[] = {"newsgroup-general", "newsgroup-filters", "newsgroup-files"};
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(sheet.ShowPage(i));
            SaveGrab(sheet, names[i]);
        }
    }
    igclass* search = TextSearchGroup();
    search->excludeText = "spam";
    CMlocProp sheet(search);
    sheet.show();
    const char* const names[] = {"search-general", "search-filter"};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(sheet.ShowPage(i));
        SaveGrab(sheet, names[i]);
    }
    EXPECT_TRUE(TakeShownBoxes().isEmpty());
}

}  // namespace
