// The privacy page and the remailer sheet: adding, editing (OK and Cancel)
// and removing remailers keep the list, "Remailer.dat" and the current
// remailer's name in step; the pages write what they show.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <functional>
#include <string>
#include <vector>

#include "compose/Remailer.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "transfer/tests/ConfigFixture.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/compose/CPrivacy.h"
#include "ui/compose/CRmSheet.h"

namespace {

// Every stored field of a remailer (the written record protects the password
// afresh each time, so records are compared by their fields).
std::vector<std::string> Fields(const Remailer& r)
{
    std::vector<std::string> out;
    // The order matters: the password is the sixth text, so it lands at index 5, which the Cancel
    // test reads. A text put in before it shifts that index. A field left out here goes
    // uncompared.
    for (const char* text : {r.name, r.infoAddress, r.webPage, r.emailAddress, r.account, r.password, r.accountCommand,
                             r.passwordCommand, r.subjectCommand, r.referencesCommand, r.destinationCommand,
                             r.newsgroupsCommand, r.noArchiveCommand, r.miscCommand1, r.miscCommand2, r.usenetAddress})
        out.emplace_back(text);
    // Numbers become decimal text so that one vector holds the whole record and a single ==
    // compares it.
    for (int32_t number : {r.type, r.emailEnabled, r.sendAccount, r.sendPassword, r.usenetEnabled, r.suppressArchiving,
                           r.newsgroupByAddress})
        out.push_back(std::to_string(number));
    return out;
}

// Gives each test an empty remailer list, an empty current name and a running box script. The
// helpers press the page's real buttons, with the answer to the coming dialog queued beforehand,
// so the tests follow the same path as a user.
class RemailerPages : public config_test::ConfigFixture
{
protected:
    void SetUp() override
    {
        // Qt needs its application object before any widget is built, and the tests build CPrivacy
        // or CRmSheet straight away.
        EnsureUiApplication();
        ConfigFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the lines below would run on a half-made configuration.
        if (HasFatalFailure())
            return;
        cfg.LoadConfig();
        // The list and cfg outlive a single test. Both are cleared after LoadConfig, so nothing it
        // reads can show up in a test's expectations.
        FreeRemailers();
        cfg.privacyText.Set("");
        BeginBoxScript();
    }
    void TearDown() override
    {
        EndBoxScript();
        FreeRemailers();
        cfg.privacyText.Set("");
        ConfigFixture::TearDown();
    }

    // Adds a remailer through the page's "Add server" and the sheet.
    static void AddThroughPage(CPrivacy& page, const char* name, const char* password)
    {
        // The answer is queued before the click, because the click is what opens the sheet. The
        // capture copies the pointers and not the characters, so name and password must stay valid
        // until the answer runs; string literals do.
        QueueBoxAnswer([=](QDialog* dialog, const ShownBox&) {
            auto* sheet = qobject_cast<CRmSheet*>(dialog);
            // EXPECT with a separate null check, because ASSERT returns without a value and would
            // not compile in a lambda that returns int.
            EXPECT_NE(sheet, nullptr);
            if (sheet == nullptr)
                return 0;
            RemailerPage* names = sheet->Page(0);
            names->Edit("1017")->setText(QString::fromLatin1(name));
            // Ticked before the password is typed: field 1025 belongs to this box, and unticking
            // it disables and empties the field.
            names->Box("1087")->setChecked(true);
            names->Edit("1025")->setText(QString::fromLatin1(password));
            sheet->accept();
            // Hands back what accept() decided, so a sheet that declined to close would not be
            // reported as confirmed.
            return sheet->result();
        });
        page.AddButton()->click();
    }
    // Runs the sheet that "Edit server" opens through edit, which ends it.
    static void EditThroughPage(CPrivacy& page, std::function<void(CRmSheet*)> edit)
    {
        QueueBoxAnswer([edit](QDialog* dialog, const ShownBox&) {
            auto* sheet = qobject_cast<CRmSheet*>(dialog);
            EXPECT_NE(sheet, nullptr);
            if (sheet == nullptr)
                return 0;
            edit(sheet);
            return sheet->result();
        });
        page.EditButton()->click();
    }
    // The names as the page's combo box shows them, in display order. Listed() reads the remailer
    // list itself, so checking both shows that page and list agree.
    static QStringList Shown(const CPrivacy& page)
    {
        QStringList names;
        for (int i = 0; i < page.List()->count(); ++i)
            names << page.List()->itemText(i);
        return names;
    }
    static std::vector<std::string> Listed()
    {
        std::vector<std::string> names;
        for (const auto& r : *GetRemailers())
            names.emplace_back(r->name);
        return names;
    }
};

TEST_F(RemailerPages, AddingMakesTheNewRemailerCurrentAndSavesIt)
{
    CPrivacy page;
    EXPECT_EQ(page.List()->count(), 0);
    // The names go in against alphabetical order, so a page that merely appended them would show
    // Zeta first and fail below.
    AddThroughPage(page, "Zeta", "pw");
    AddThroughPage(page, "Alpha", "pw");
    // A sheet confirmed without a name adds nothing.
    AddThroughPage(page, "", "pw");
    EXPECT_EQ(Shown(page), (QStringList{"Alpha", "Zeta"}));
    EXPECT_EQ(page.List()->currentText(), "Alpha");
    EXPECT_EQ(cfg.privacyText.Get(), "Alpha");

    page.List()->setCurrentIndex(1);
    // setCurrentIndex() does not send activated(), which Qt keeps for a choice made by the user,
    // so the test sends it by hand.
    emit page.List()->activated(1);
    EXPECT_EQ(cfg.privacyText.Get(), "Zeta");

    // Emptying the list first means that the names and the password checked below must come from
    // what was saved, not from memory.
    FreeRemailers();
    LoadRemailers();
    EXPECT_EQ(Listed(), (std::vector<std::string>{"Alpha", "Zeta"}));
    EXPECT_STREQ(FindRemailer("Zeta")->password, "pw");
}

TEST_F(RemailerPages, CancellingAnEditAfterChangingEveryPageKeepsTheRecord)
{
    CPrivacy page;
    AddThroughPage(page, "Mix", "secret");
    // A copy in strings, so that changes to the record during the edit cannot change the values it
    // is compared with.
    const std::vector<std::string> before = Fields(*FindRemailer("Mix"));
    // Makes sure there is a password to lose, and that index 5 is the password; otherwise the
    // comparison at the end would prove less.
    ASSERT_EQ(before[5], "secret");
    EditThroughPage(page, [](CRmSheet* sheet) {
        RemailerPage* names = sheet->Page(0);
        names->Edit("1017")->setText("Renamed");
        names->Radio("1413")->setChecked(true);
        names->Box("1088")->setChecked(true);
        names->Edit("1026")->setText("account");
        names->Box("1087")->setChecked(false);
        names->Edit("1030")->setText("https://remailer.example/");
        sheet->Tabs()->setCurrentIndex(1);
        // click() flips the box whatever its state, so this is a change either way, and unlike
        // setChecked() it also sends clicked().
        sheet->Page(1)->Box("1409")->click();
        sheet->Page(1)->Edit("1017")->setText("changed@remailer.example");
        sheet->Tabs()->setCurrentIndex(2);
        sheet->Page(2)->Box("1087")->click();
        sheet->Page(2)->Edit("1017")->setText("news@remailer.example");
        sheet->Page(2)->Radio("1405")->setChecked(true);
        sheet->Tabs()->setCurrentIndex(3);
        // setText() works on disabled fields too, so all nine change whether or not the page has
        // them enabled.
        for (const char* id : {"1017", "1416", "1415", "1030", "1035", "1036", "1024", "1417", "1418"})
            sheet->Page(3)->Edit(id)->setText("changed");
        // Moving on leaves page 3 as well, so each of the four edited pages has been left before
        // reject(). Anything a page wrote on the way must not reach the record.
        sheet->Tabs()->setCurrentIndex(4);
        sheet->reject();
    });
    ASSERT_NE(FindRemailer("Mix"), nullptr);
    EXPECT_EQ(Fields(*FindRemailer("Mix")), before);
    EXPECT_EQ(FindRemailer("Renamed"), nullptr);
    EXPECT_EQ(Shown(page), (QStringList{"Mix"}));
    EXPECT_EQ(cfg.privacyText.Get(), "Mix");
}

TEST_F(RemailerPages, EditingWritesEveryPageAndRenamesTheEntry)
{
    CPrivacy page;
    AddThroughPage(page, "Mix", "secret");
    EditThroughPage(page, [](CRmSheet* sheet) {
        sheet->Page(0)->Edit("1017")->setText("Renamed");
        sheet->Tabs()->setCurrentIndex(2);
        // click() toggles, so it is used only on a clear box; on a ticked one it would switch
        // Usenet off.
        if (!sheet->Page(2)->Box("1087")->isChecked())
            sheet->Page(2)->Box("1087")->click();
        sheet->Page(2)->Edit("1017")->setText("post@remailer.example");
        sheet->Tabs()->setCurrentIndex(3);
        sheet->Page(3)->Edit("1417")->setText("Latent: +1:00");
        // Tab 3 is still in front here, so the text typed there has to be written by accept()
        // itself, with no change of tab to help.
        sheet->accept();
    });
    EXPECT_EQ(Shown(page), (QStringList{"Renamed"}));
    EXPECT_EQ(cfg.privacyText.Get(), "Renamed");
    FreeRemailers();
    LoadRemailers();
    const auto renamed = FindRemailer("Renamed");
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->usenetEnabled, 1);
    EXPECT_STREQ(renamed->usenetAddress, "post@remailer.example");
    EXPECT_STREQ(renamed->miscCommand1, "Latent: +1:00");
    // The edit never touched the password, so it has to survive the rename, the save and the
    // reload.
    EXPECT_STREQ(renamed->password, "secret");
}

TEST_F(RemailerPages, UncheckingSendThisPasswordErasesIt)
{
    CPrivacy page;
    AddThroughPage(page, "Nym", "secret");
    EditThroughPage(page, [](CRmSheet* sheet) {
        RemailerPage* names = sheet->Page(0);
        // The field holds the real password and only masks it on screen: text() returns the typed
        // characters whatever the echo mode.
        EXPECT_EQ(names->Edit("1025")->text(), "secret");
        EXPECT_EQ(names->Edit("1025")->echoMode(), QLineEdit::Password);
        // AddThroughPage ticked this box, so the click unticks it. The field reacts at once; the
        // saved record is checked after the reload.
        names->Box("1087")->click();
        EXPECT_FALSE(names->Edit("1025")->isEnabled());
        EXPECT_TRUE(names->Edit("1025")->text().isEmpty());
        sheet->accept();
    });
    FreeRemailers();
    LoadRemailers();
    ASSERT_NE(FindRemailer("Nym"), nullptr);
    EXPECT_STREQ(FindRemailer("Nym")->password, "");
    EXPECT_EQ(FindRemailer("Nym")->sendPassword, 0);
}

TEST_F(RemailerPages, RemovingTheOnlyCurrentRemailerEmptiesListAndName)
{
    CPrivacy page;
    AddThroughPage(page, "Only", "pw");
    ASSERT_EQ(cfg.privacyText.Get(), "Only");
    // Cancel keeps it.
    QueueBoxAnswer(MessageBoxResult::Cancel);
    page.RemoveButton()->click();
    EXPECT_EQ(Shown(page), (QStringList{"Only"}));
    QueueBoxAnswer(MessageBoxResult::Ok);
    page.RemoveButton()->click();
    const QList<ShownBox> boxes = TakeShownBoxes();
    // The sheet that added the entry can be among the boxes too, so only a minimum is asked for
    // and the last one is examined.
    ASSERT_GE(boxes.size(), 2);
    EXPECT_EQ(boxes.back().caption, "Confirm removing remailer entry");
    EXPECT_EQ(boxes.back().text, "Remove Only");
    EXPECT_EQ(page.List()->count(), 0);
    EXPECT_TRUE(Listed().empty());
    EXPECT_EQ(cfg.privacyText.Get(), "");
    // The list was already empty in memory. Loading again would bring the entry back if the stored
    // file still held it.
    LoadRemailers();
    EXPECT_TRUE(Listed().empty());
}

TEST_F(RemailerPages, EnableSwitchIsWrittenWhenThePageIsLeft)
{
    // Set before the page is built, so the box starts clear whatever the configuration held.
    cfg.useRemailer = 0;
    CPrivacy page;
    EXPECT_FALSE(page.EnableBox()->isChecked());
    page.EnableBox()->click();
    // The click changes only the box; cfg follows when Store() runs.
    EXPECT_EQ(cfg.useRemailer, 0);
    page.Store();
    EXPECT_EQ(cfg.useRemailer, 1);
}

TEST_F(RemailerPages, CommandsPageEnablesOnlyTheCommandsInUse)
{
    struct Case
    {
        const char* name;
        void (*set)(Remailer* r);
        // Must follow the order of the id loop below, because the two vectors are compared element
        // by element. Ids 1035, 1036, 1417 and 1418 are in each case, as no flag set here turns
        // them off.
        std::vector<const char*> enabled;
    } cases[] = {
        {"nothing sent",
         [](Remailer* r) { r->sendAccount = r->sendPassword = r->usenetEnabled = r->emailEnabled = 0; },
         {"1035", "1036", "1417", "1418"}},
        {"account, password and e-mail",
         [](Remailer* r) {
             // These flags add 1017, 1416 and 1415 to the four ids that are enabled in each case.
             r->sendAccount = r->sendPassword = r->emailEnabled = 1;
             r->usenetEnabled = 0;
         },
         {"1017", "1416", "1415", "1035", "1036", "1417", "1418"}},
        {"Usenet by command with archiving suppressed",
         [](Remailer* r) {
             r->sendAccount = r->sendPassword = r->emailEnabled = 0;
             // With the group given by command, 1030 and 1024 join the four common ids.
             r->usenetEnabled = r->suppressArchiving = 1;
             r->newsgroupByAddress = 0;
         },
         {"1030", "1035", "1036", "1024", "1417", "1418"}},
        {"Usenet by address",
         [](Remailer* r) {
             r->sendAccount = r->sendPassword = r->emailEnabled = r->suppressArchiving = 0;
             // Usenet is on as in the case before, but with the address in use and archiving not
             // suppressed, 1030 and 1024 drop out again. What is left equals "nothing sent".
             r->usenetEnabled = r->newsgroupByAddress = 1;
         },
         {"1035", "1036", "1417", "1418"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Remailer record;
        c.set(&record);
        // The sheet gets a pointer to the record, so the flags are set first and the record is
        // declared first, which makes it outlive the sheet.
        CRmSheet sheet(&record);
        sheet.Tabs()->setCurrentIndex(3);
        std::vector<const char*> enabled;
        for (const char* id : {"1017", "1416", "1415", "1030", "1035", "1036", "1024", "1417", "1418"})
            if (sheet.Page(3)->Edit(id)->isEnabled())
                enabled.push_back(id);
        // Converted to strings because comparing const char* would compare addresses.
        EXPECT_EQ(std::vector<std::string>(enabled.begin(), enabled.end()),
                  std::vector<std::string>(c.enabled.begin(), c.enabled.end()));
    }
}

TEST_F(RemailerPages, UnchangedFieldsKeepTheirBytesAndTypedTextIsCutWhole)
{
    Remailer record;
    // Windows-1252 bytes show as text and go back unchanged.
    CopyString(record.name, "Caf\xe9", sizeof record.name);
    CopyString(record.infoAddress, "info@remailer.example", sizeof record.infoAddress);
    CRmSheet sheet(&record);
    // Byte E9 is one character in Windows-1252; the same letter takes the two bytes C3 A9 in
    // UTF-8.
    EXPECT_EQ(sheet.Page(0)->Edit("1017")->text(), QString::fromUtf8("Caf\xc3\xa9"));
    // 98 ASCII characters and a two-byte one do not fit 99 bytes: the whole character goes.
    sheet.Page(0)->Edit("1024")->setText(QString(98, QLatin1Char('a')) + QString::fromUtf8("\xc3\xa9"));
    sheet.accept();
    // The name was not edited, so it keeps its single byte E9 and does not come back as C3 A9.
    EXPECT_STREQ(record.name, "Caf\xe9");
    // A plain cut at 99 bytes would leave a lone C3 after the 98 letters.
    EXPECT_EQ(std::string(record.infoAddress), std::string(98, 'a'));
}

}  // namespace
