// The identity windows over real files: CCfgId (as CIdProp's page) with New,
// Remove and Properties, the identity sheet's three pages and their checks,
// and the General page's signature choice.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <string>

#include "compose/Identity.h"
#include "compose/Signature.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/CCfgId.h"
#include "ui/compose/CIdProp.h"
#include "ui/compose/CIdSheet.h"
#include "ui/compose/CNewIdentity.h"
#include "ui/compose/tests/ComposeWindowFixture.h"

namespace {

// Drives the identity list page, the "new identity" dialog and the tabbed identity sheet over an
// identity list kept in a temporary folder. Each test starts with two identities, "Default" and
// "Work", of which "Work" is the current one. The sheet edits whatever the global EditedIdentity
// points to, so tests that build a sheet themselves set that pointer first and clear it
// afterwards, while the page does so on its own. Dialogs opened by a button are answered from a
// queue filled before the click. Where saving matters, the list is freed and loaded again.
class IdentityWindows : public ComposeWindowFixture
{
protected:
    void SetUp() override
    {
        ComposeWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The list is shared by the whole process, so leftovers go before loading from the new
        // folder.
        FreeIdentities();
        // Makes "Work" the current identity; the tests rely on it being preselected in the list
        // and in the default box.
        cfg.currentIdentity.Set("Work");
        LoadIdentities();
        Identity work;
        CopyString(work.name, "Work", sizeof work.name);
        CopyString(work.usenetAddress, "ann@news.example", sizeof work.usenetAddress);
        // The list has to hold its own copy, since work ends with this method and the tests still
        // find the identity by name.
        work.Insert();
        // Writes "Work" to the file, so that tests which load the list again find it there.
        SaveIdentities();
        LoadSignatures();
    }
    void TearDown() override
    {
        // Points at a local variable of a test; a failed ASSERT can leave the test before its own
        // reset.
        EditedIdentity = nullptr;
        FreeIdentities();
        FreeSignatures();
        // cfg outlives the fixture, so the name set in SetUp is taken back.
        cfg.currentIdentity.Set("Default");
        ComposeWindowFixture::TearDown();
    }
    // Gives the names in the order shown, so a comparison checks the sorting as well as the
    // contents.
    static QStringList Rows(const CCfgId& page)
    {
        QStringList rows;
        for (int i = 0; i < page.List()->topLevelItemCount(); ++i)
            rows << page.List()->topLevelItem(i)->text(0);
        return rows;
    }
    // Makes the row with this name current. Qt::MatchFixedString ignores case, so the name must be
    // unique without regard to case. A failed ASSERT leaves only this helper, and the test goes
    // on.
    static void Select(CCfgId& page, const QString& name)
    {
        const QList<QTreeWidgetItem*> found = page.List()->findItems(name, Qt::MatchFixedString);
        ASSERT_EQ(found.size(), 1);
        page.List()->setCurrentItem(found.front());
    }
    // Answers the identity sheet: runs edit on it, then confirms it.
    static void AnswerSheet(std::function<void(CIdSheet*)> edit)
    {
        // The function is captured by value because it runs later, when the sheet opens and
        // AnswerSheet has long returned.
        QueueBoxAnswer([edit](QDialog* shown, const ShownBox&) {
            auto* sheet = qobject_cast<CIdSheet*>(shown);
            EXPECT_NE(sheet, nullptr);
            if (sheet == nullptr)
                return static_cast<int>(QDialog::Rejected);
            edit(sheet);
            // The result is passed on as it stands, so edit has to call accept() itself if the
            // sheet is to count as confirmed.
            return sheet->result();
        });
    }
};

TEST_F(IdentityWindows, PageListsSelectsAndChoosesTheDefault)
{
    CIdProp sheet(QStringLiteral("Identities"));
    CCfgId* page = sheet.Page();
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Identities"));
    EXPECT_EQ(Rows(*page), (QStringList{QStringLiteral("Default"), QStringLiteral("Work")}));
    EXPECT_EQ(page->List()->currentItem()->text(0), QStringLiteral("Work"));
    EXPECT_EQ(page->DefaultBox()->currentText(), QStringLiteral("Work"));
    page->DefaultBox()->setCurrentIndex(0);
    // Qt sends activated() only for a choice made by the user, not for setCurrentIndex(), so the
    // test sends it by hand.
    emit page->DefaultBox()->activated(0);
    EXPECT_EQ(cfg.currentIdentity.Get(), "Default");
    // The choice also marks the configuration as needing to be saved.
    EXPECT_NE(cfg.saveNeeded.Get(), 0);
}

TEST_F(IdentityWindows, NewAndRemove)
{
    ScopedBoxScript script;
    CCfgId page;
    // A name that exists is refused; a fresh one copies the chosen identity.
    QueueBoxAnswer([](QDialog* shown, const ShownBox&) {
        auto* dialog = qobject_cast<CNewIdentity*>(shown);
        EXPECT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->FromBox()->itemText(0), QStringLiteral("(none)"));
        // After trimming, "work" collides with "Work", because names are compared without regard
        // to case.
        dialog->NameBox()->setText(QStringLiteral("  work "));
        dialog->accept();
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        dialog->NameBox()->setText(QStringLiteral("  Home "));
        // Looked up by text, as the first entry is "(none)" and the identities come after it.
        dialog->FromBox()->setCurrentIndex(dialog->FromBox()->findText(QStringLiteral("Work")));
        dialog->accept();
        return dialog->result();
    });
    page.NewButton()->click();
    QList<ShownBox> shown = TakeShownBoxes();
    // The name conflict and the dialog itself.
    ASSERT_EQ(shown.size(), 2);
    // A box shown inside a dialog is recorded before the dialog.
    EXPECT_EQ(shown[0].caption, QStringLiteral("Name conflict"));
    // "Home" is sorted in between the two others instead of being added at the end.
    EXPECT_EQ(Rows(page), (QStringList{QStringLiteral("Default"), QStringLiteral("Home"), QStringLiteral("Work")}));
    EXPECT_EQ(page.List()->currentItem()->text(0), QStringLiteral("Home"));
    ASSERT_NE(FindIdentity("Home"), nullptr);
    // The address was never typed: it came from "Work", the identity chosen to copy from.
    EXPECT_STREQ(FindIdentity("Home")->usenetAddress, "ann@news.example");
    EXPECT_EQ(page.DefaultBox()->count(), 3);

    // "Default" stays; another goes after OK.
    Select(page, QStringLiteral("Default"));
    page.RemoveButton()->click();
    Select(page, QStringLiteral("Home"));
    // Cancel must keep "Home", so that the second click can ask again. With the refusal for
    // "Default" that makes three boxes.
    QueueBoxAnswer(MessageBoxResult::Cancel);
    page.RemoveButton()->click();
    QueueBoxAnswer(MessageBoxResult::Ok);
    page.RemoveButton()->click();
    shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[0].text, QStringLiteral("You may not remove the Default identity."));
    EXPECT_EQ(shown[0].caption, QStringLiteral("Error removing identity"));
    EXPECT_EQ(shown[1].text, QStringLiteral("Remove the \"Home\" identity?"));
    EXPECT_EQ(Rows(page), (QStringList{QStringLiteral("Default"), QStringLiteral("Work")}));
    // The current identity is selected again.
    EXPECT_EQ(page.List()->currentItem()->text(0), QStringLiteral("Work"));
    // Reading the file again shows that the removal was saved, not just made in memory.
    FreeIdentities();
    LoadIdentities();
    EXPECT_EQ(FindIdentity("Home"), nullptr);
}

TEST_F(IdentityWindows, GeneralPageNameRules)
{
    Identity other;
    CopyString(other.name, "Other", sizeof other.name);
    other.Insert();
    struct Case
    {
        QString typed;
        bool stays;
        const char* name;     // the stored name afterwards
        const char* current;  // the configuration's current identity afterwards
        QString box;
    };
    // "other" conflicts with "Other" despite the case, but "WORK" is allowed because an identity
    // doesn't conflict with itself. An accepted rename of the current identity also changes the
    // name in the configuration. The "Office" row must stay last: after it there is no "Work" left
    // for the lookup at the start of the loop.
    const Case cases[] = {
        {QStringLiteral("   "), true, "Work", "Work",
         QStringLiteral("You must specify a valid name for the identity.")},
        {QStringLiteral("other"), true, "Work", "Work",
         QStringLiteral("The name you specified conflicts with the name of another existing identity.  Please choose a "
                        "different name.")},
        {QStringLiteral("WORK"), false, "WORK", "WORK", QString()},
        {QStringLiteral(" Office "), false, "Office", "Office", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        cfg.currentIdentity.Set("Work");
        Identity edited = *FindIdentity("Work");
        // After the "WORK" row the lookup still finds the identity, but with the changed spelling,
        // so the starting name is put back.
        CopyString(edited.name, "Work", sizeof edited.name);
        // Puts the restored name into the list as well and takes over the id that the call
        // returns.
        edited.id = ReplaceIdentity(edited);
        // Must be set before the sheet is built, as the sheet already shows this name in its
        // title.
        EditedIdentity = &edited;
        ScopedBoxScript script;
        {
            // The block ends the sheet before the checks below, because it saves when it is
            // destroyed.
            CIdSheet sheet;
            EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Work"));
            sheet.General()->NameBox()->setText(c.typed);
            // Leaving the General page triggers the name check. A refused name brings the first
            // tab back.
            sheet.Tabs()->setCurrentIndex(1);
            EXPECT_EQ(sheet.Tabs()->currentIndex(), c.stays ? 0 : 1);
            if (c.stays) {
                // The box returns to the stored name after a refusal, so the bad text is gone.
                EXPECT_EQ(sheet.General()->NameBox()->text(), QStringLiteral("Work"));
            }
        }
        const QList<ShownBox> shown = TakeShownBoxes();
        ASSERT_EQ(shown.size(), c.box.isEmpty() ? 0 : 1);
        if (!c.box.isEmpty()) {
            EXPECT_EQ(shown[0].text, c.box);
            EXPECT_EQ(shown[0].caption, QStringLiteral("Problem with identity name"));
        }
        EXPECT_STREQ(edited.name, c.name);
        EXPECT_EQ(cfg.currentIdentity.Get(), c.current);
        EXPECT_NE(FindIdentity(c.name), nullptr);
        EXPECT_FALSE(AreIdentitiesChanged());  // the sheet saved when it went
        // edited ends with this pass of the loop, so the pointer must not outlive it.
        EditedIdentity = nullptr;
    }
}

TEST_F(IdentityWindows, UsenetPageAddressChecks)
{
    struct Case
    {
        const char* address;
        const char* replyTo;
        MessageBoxResult answer;
        bool stays;
        QString caption;
    };
    // An empty address is only a question: Retry stays on the page and Cancel lets the user go on
    // without one. An address without an at sign or a bad reply-to such as "bad@" keeps the page.
    // The last row passes without a box.
    const Case cases[] = {
        {"", "", MessageBoxResult::Retry, true, QStringLiteral("Missing or invalid E-mail address")},
        {"", "", MessageBoxResult::Cancel, false, QStringLiteral("Missing or invalid E-mail address")},
        {"no-at-sign", "", MessageBoxResult::Ok, true, QStringLiteral("Missing or invalid E-mail address")},
        {"ann@news.example", "bad@", MessageBoxResult::Ok, true, QStringLiteral("Missing or invalid E-mail address")},
        {"ann@news.example", "desk@news.example", MessageBoxResult::Ok, false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address + std::string(" ") + c.replyTo);
        Identity edited = *FindIdentity("Work");
        EditedIdentity = &edited;
        ScopedBoxScript script;
        QueueBoxAnswer(c.answer);
        CIdSheet sheet;
        // The Usenet page has to be the current one first, since its checks run when it is left.
        sheet.Tabs()->setCurrentIndex(1);
        sheet.Usenet()->NameBox()->setText(QStringLiteral("Ann \u00e9"));
        sheet.Usenet()->AddressBox()->setText(QString::fromLatin1(c.address));
        sheet.Usenet()->ReplyToBox()->setText(QString::fromLatin1(c.replyTo));
        sheet.Tabs()->setCurrentIndex(2);
        EXPECT_EQ(sheet.Tabs()->currentIndex(), c.stays ? 1 : 2);
        const QList<ShownBox> shown = TakeShownBoxes();
        ASSERT_EQ(shown.size(), c.caption.isEmpty() ? 0 : 1);
        if (!c.caption.isEmpty()) {
            EXPECT_EQ(shown[0].caption, c.caption);
        }
        // The fields are stored first, whatever the checks say; typed text as UTF-8.
        EXPECT_STREQ(FindIdentity("Work")->usenetAddress, c.address);
        // The typed letter U+00E9 is stored as the two bytes C3 A9.
        EXPECT_STREQ(FindIdentity("Work")->usenetName, "Ann \xc3\xa9");
        EditedIdentity = nullptr;
    }
}

TEST_F(IdentityWindows, AttributionPageAndSignatureChoice)
{
    auto entry = std::make_unique<Signature>();
    CopyString(entry->name, "Office", sizeof entry->name);
    entry->text = std::string("Ann\r\n");
    // The signature list takes over ownership; entry is empty after this.
    Signature::Insert(std::move(entry));
    Identity edited = *FindIdentity("Work");
    EditedIdentity = &edited;
    ScopedBoxScript script;
    {
        CIdSheet sheet;
        QComboBox* signatures = sheet.General()->SignatureBox();
        // "(none)" and "Office".
        ASSERT_EQ(signatures->count(), 2);
        EXPECT_EQ(signatures->itemText(0), QStringLiteral("(none)"));
        EXPECT_EQ(signatures->currentText(), QStringLiteral("(none)"));
        signatures->setCurrentIndex(1);
        sheet.Tabs()->setCurrentIndex(2);
        // Leaving the General page was enough to store the choice, before any OK.
        EXPECT_STREQ(FindIdentity("Work")->signatureName, "Office");
        // An identity without an attribution of its own shows the default text.
        EXPECT_EQ(sheet.Attribution()->TemplateBox()->toPlainText(), QString::fromLatin1(kDefaultAttribution));
        // %n and %d are accepted again below, so %x is the only reason for the refusal.
        sheet.Attribution()->TemplateBox()->setPlainText(QStringLiteral("%nAt %d %x wrote"));
        sheet.accept();
        // A refused template keeps the sheet open, which lets the test correct it and accept
        // again.
        EXPECT_NE(sheet.result(), QDialog::Accepted);
        const QList<ShownBox> shown = TakeShownBoxes();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].text, QStringLiteral("Invalid insertion operator \"%x\"."));
        EXPECT_EQ(shown[0].caption, QStringLiteral("Invalid attribution line"));
        sheet.Attribution()->TemplateBox()->setPlainText(QStringLiteral("%nAt %d %f wrote:%n"));
        sheet.accept();
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
    }
    // The sheet is gone by now, so both values must come back from the file.
    FreeIdentities();
    LoadIdentities();
    EXPECT_EQ(FindIdentity("Work")->attribution, "%nAt %d %f wrote:%n");
    EXPECT_STREQ(FindIdentity("Work")->signatureName, "Office");
}

TEST_F(IdentityWindows, PropertiesKeepsTheRenamedIdentitySelected)
{
    ScopedBoxScript script;
    CCfgId page;
    Select(page, QStringLiteral("Work"));
    AnswerSheet([](CIdSheet* sheet) {
        sheet->General()->NameBox()->setText(QStringLiteral("Alpha"));
        sheet->accept();
    });
    page.PropertiesButton()->click();
    // The rename moves the identity from the second row to the first, because the list is sorted
    // by name.
    EXPECT_EQ(Rows(page), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Default")}));
    // The selection follows the identity and not its old row number, which would now give
    // "Default".
    EXPECT_EQ(page.List()->currentItem()->text(0), QStringLiteral("Alpha"));
    EXPECT_EQ(page.DefaultBox()->currentText(), QStringLiteral("Alpha"));
    // The page takes the pointer back once the sheet has closed.
    EXPECT_EQ(EditedIdentity, nullptr);
}

}  // namespace
