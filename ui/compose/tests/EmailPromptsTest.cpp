// The prompts for missing e-mail settings over real files: CEmailNd's
// suggestions, address checks and OK, the main frame's repeat while a
// setting is missing; CSmtpNeed's trimming, port and logon controls.
#include <QCheckBox>
#include <QLineEdit>
#include <string>

#include "compose/EmailAccount.h"
#include "compose/Identity.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/CEmailNd.h"
#include "ui/compose/CSmtpNeed.h"
#include "ui/compose/tests/ComposeWindowFixture.h"

namespace {

// Runs the two e-mail settings dialogs against identity and account lists that are loaded from a
// temporary folder. The lists and the suggestions in cfg belong to the whole process, so SetUp and
// TearDown both clear them to keep tests apart. Some tests drive a dialog directly on a local
// identity and account; others call AskWhileMissing, which shows the dialogs itself and uses up
// the answers queued beforehand, in order. TakeShownBoxes then hands over what was shown and
// empties the record, and a reload from the files shows whether values were really saved.
class EmailPrompts : public ComposeWindowFixture
{
protected:
    void SetUp() override
    {
        // The base goes first because it selects the data folder that the two Load calls below
        // read from.
        ComposeWindowFixture::SetUp();
        // A fatal failure in the base only returns from the base's SetUp, so it has to be asked
        // for here before going on.
        if (HasFatalFailure())
            return;
        // Entries left in memory by an earlier test must go before the lists are read from this
        // test's folder.
        FreeIdentities();
        FreeEmailAccounts(false);
        LoadIdentities();
        LoadEmailAccounts();
        for (auto& proposal : cfg.emailProposals)
            proposal.Set("");
    }
    void TearDown() override
    {
        // cfg outlives the fixture, so suggestions set by a test would otherwise fill empty fields
        // in a later one.
        for (auto& proposal : cfg.emailProposals)
            proposal.Set("");
        FreeIdentities();
        FreeEmailAccounts(false);
        ComposeWindowFixture::TearDown();
    }
    // Fills the suggestion slots by position: POP server, logon, SMTP server, name, address,
    // reply-to. The dialogs read them by the same positions, so the order of the array must not
    // change.
    static void Suggest(const char* pop, const char* logon, const char* smtp, const char* name, const char* address,
                        const char* replyTo)
    {
        const char* values[] = {pop, logon, smtp, name, address, replyTo};
        for (int i = 0; i < 6; ++i)
            cfg.emailProposals[i].Set(values[i]);
    }
};

TEST_F(EmailPrompts, EmailNdTakesSuggestionsOnlyForEmptyFields)
{
    struct Case
    {
        bool suggestions;
        // The POP server the account already has before the dialog sees it.
        const char* ownPop;
        const char* replyToSuggestion;
        const char* pop;
        const char* replyTo;
        const char* smtp;
    };
    const Case cases[] = {
        {true, "", "reply@x.example", "pop.x.example", "reply@x.example", "smtp.x.example"},
        {true, "own.pop.example", "", "own.pop.example", "me@x.example", "smtp.x.example"},
        {false, "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ownPop);
        if (c.suggestions)
            Suggest("pop.x.example", "me", "smtp.x.example", "Me", "me@x.example", c.replyToSuggestion);
        else
            Suggest("", "", "", "", "", "");
        Identity identity;
        EmailAccount account;
        // This must come before SetIdentityAndAccount, which is the call that fills empty fields.
        CopyString(account.popServer, c.ownPop, sizeof account.popServer);
        CEmailNd dialog;
        dialog.SetIdentityAndAccount(&identity, &account);
        // The dialog is never accepted here, so these checks show that suggestions go into the
        // account itself as soon as it is handed over, as well as into the boxes.
        EXPECT_STREQ(account.popServer, c.pop);
        EXPECT_STREQ(account.replyTo, c.replyTo);
        EXPECT_STREQ(account.smtpServer, c.smtp);
        EXPECT_EQ(dialog.PopBox()->text(), QString::fromLatin1(c.pop));
        EXPECT_EQ(dialog.ReplyToBox()->text(), QString::fromLatin1(c.replyTo));
        EXPECT_EQ(dialog.PasswordBox()->echoMode(), QLineEdit::Password);
    }
}

TEST_F(EmailPrompts, EmailNdChecksAddressBoxesWhenLeft)
{
    struct Case
    {
        bool replyBox;
        QString typed;
        bool accepted;
        QString shown;    // the box's text afterwards
        QString message;  // empty: none
    };
    // Trailing blanks are cut from the box whether the address is accepted or not, and the message
    // quotes the cut text. "a@b" is refused although it has an at sign, and an empty reply-to is
    // accepted.
    const Case cases[] = {
        {false, QStringLiteral("me@x.example   "), true, QStringLiteral("me@x.example"), QString()},
        {false, QStringLiteral("nobody   "), false, QStringLiteral("nobody"),
         QStringLiteral("Invalid e-mail address: \"nobody\"")},
        {true, QStringLiteral("a@b"), false, QStringLiteral("a@b"),
         QStringLiteral("Invalid Reply-to address: \"a@b\"")},
        {true, QString(), true, QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        Identity identity;
        EmailAccount account;
        CEmailNd dialog;
        dialog.SetIdentityAndAccount(&identity, &account);
        ScopedBoxScript script;
        QLineEdit* box = c.replyBox ? dialog.ReplyToBox() : dialog.AddressBox();
        box->setText(c.typed);
        // Called directly, so the test doesn't depend on moving the keyboard focus between boxes.
        EXPECT_EQ(dialog.CheckAddressBox(box), c.accepted);
        EXPECT_EQ(box->text(), c.shown);
        const QList<ShownBox> shown = TakeShownBoxes();
        // Has to be an ASSERT: shown[0] below would read past an empty list.
        ASSERT_EQ(shown.size(), c.message.isEmpty() ? 0 : 1);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(shown[0].text, c.message);
            EXPECT_EQ(shown[0].caption, QStringLiteral("Syntax error in e-mail address"));
            EXPECT_EQ(shown[0].icon, MessageBoxIcon::Error);
        }
    }
}

TEST_F(EmailPrompts, FrameAsksAgainWhileASettingIsMissing)
{
    // First round: no address, and the question answered with Cancel: the
    // values are saved, the dialog closes with OK; the password still lacks,
    // so it comes again, and its Cancel ends the command.
    ScopedBoxScript script;
    // Plays the user in the first dialog. The accept() inside it raises the question about the
    // missing address, which takes the next queued answer while this dialog is still open.
    QueueBoxAnswer([](QDialog* shown, const ShownBox&) {
        auto* dialog = qobject_cast<CEmailNd*>(shown);
        EXPECT_NE(dialog, nullptr);
        dialog->SmtpBox()->setText(QStringLiteral("smtp.example"));
        dialog->PopBox()->setText(QStringLiteral("pop.example"));
        dialog->LogonBox()->setText(QStringLiteral("ann"));
        dialog->AddressBox()->clear();
        dialog->accept();
        return dialog->result();
    });
    QueueBoxAnswer(MessageBoxResult::Cancel);
    // Third in the queue, so it answers the second showing of the dialog.
    QueueBoxAnswer(static_cast<int>(QDialog::Rejected));
    EXPECT_FALSE(CEmailNd::AskWhileMissing(nullptr));
    QList<ShownBox> shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 3);
    // A box shown inside a dialog is recorded before the dialog.
    EXPECT_EQ(shown[0].text,
              QStringLiteral("If you wish to send e-mail, you must specify an e-mail address for yourself."));
    EXPECT_EQ(shown[0].caption, QStringLiteral("Missing or invalid E-mail address"));
    EXPECT_EQ(shown[1].caption, QStringLiteral("CEmailNd"));
    EXPECT_EQ(shown[2].caption, QStringLiteral("CEmailNd"));
    // Dropping the lists and reading them again makes the next checks look at the file instead of
    // at memory.
    FreeEmailAccounts(false);
    LoadEmailAccounts();
    EXPECT_STREQ(GetSendingEmailAccount()->smtpServer, "smtp.example");
    EXPECT_STREQ(GetSendingEmailAccount()->popLogon, "ann");

    // Second: a bad address keeps the dialog; then a good one, and the
    // identity without Usenet address takes it.
    QueueBoxAnswer([](QDialog* shown, const ShownBox&) {
        auto* dialog = qobject_cast<CEmailNd*>(shown);
        dialog->AddressBox()->setText(QStringLiteral("ann.example"));
        dialog->accept();
        // An address without an at sign raises the error box and leaves the dialog open, so the
        // same dialog can be corrected and accepted.
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        dialog->AddressBox()->setText(QStringLiteral("ann@mail.example"));
        dialog->PasswordBox()->setText(QStringLiteral("secret"));
        dialog->accept();
        return dialog->result();
    });
    EXPECT_TRUE(CEmailNd::AskWhileMissing(nullptr));
    shown = TakeShownBoxes();
    // The error box and the one dialog that raised it; no second round was needed.
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].text, QStringLiteral("Invalid E-mail address. It must have the syntax yourname@example.com."));
    EXPECT_STREQ(GetDefaultIdentity()->usenetAddress, "ann@mail.example");
    // Clear change flags mean that OK has also written both lists.
    EXPECT_FALSE(AreIdentitiesChanged());
    EXPECT_FALSE(AreEmailAccountsChanged());
    // Nothing is missing now: no dialog.
    EXPECT_TRUE(CEmailNd::AskWhileMissing(nullptr));
    EXPECT_TRUE(TakeShownBoxes().isEmpty());
}

TEST_F(EmailPrompts, SmtpNeedTrimsAndDefaultsThePort)
{
    struct Case
    {
        QString port;
        int32_t stored;
    };
    // An empty port and "0" both become 25, while " 587 " loses its blanks and is stored as 587.
    const Case cases[] = {{QString(), 25}, {QStringLiteral("0"), 25}, {QStringLiteral(" 587 "), 587}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port.toStdString());
        Identity identity;
        // Set beforehand to show that the address typed below doesn't replace it.
        CopyString(identity.usenetAddress, "kept@news.example", sizeof identity.usenetAddress);
        EmailAccount account;
        ScopedBoxScript script;
        CSmtpNeed dialog;
        dialog.SetIdentityAndAccount(&identity, &account);
        EXPECT_FALSE(dialog.LogonBox()->isEnabled());
        // focusWidget() gives the child that last received setFocus(), so it works although the
        // dialog is never shown.
        EXPECT_EQ(dialog.focusWidget(), dialog.NameBox());
        // click() acts like a user and sends the clicked signal. The account is changed at once,
        // before OK.
        dialog.LogonNeededBox()->click();
        EXPECT_EQ(account.smtpLogonNeeded, 1);
        EXPECT_TRUE(dialog.LogonBox()->isEnabled());
        EXPECT_TRUE(dialog.PasswordBox()->isEnabled());
        EXPECT_EQ(dialog.focusWidget(), dialog.LogonBox());
        // The values carry blanks or a tab at their ends, all of which must be gone from the
        // stored account.
        dialog.NameBox()->setText(QStringLiteral("\tAnn  "));
        dialog.AddressBox()->setText(QStringLiteral(" ann@mail.example "));
        dialog.SmtpBox()->setText(QStringLiteral(" smtp.example"));
        dialog.PortBox()->setText(c.port);
        dialog.LogonBox()->setText(QStringLiteral(" ann "));
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_STREQ(account.senderName, "Ann");
        EXPECT_STREQ(account.address, "ann@mail.example");
        EXPECT_STREQ(account.smtpServer, "smtp.example");
        EXPECT_STREQ(account.smtpLogon, "ann");
        EXPECT_EQ(account.smtpPort, c.stored);
        // An identity that has an address keeps it.
        EXPECT_STREQ(identity.usenetAddress, "kept@news.example");
        EXPECT_TRUE(TakeShownBoxes().isEmpty());
    }
    // The account was published and saved.
    FreeEmailAccounts(false);
    LoadEmailAccounts();
    ASSERT_NE(GetSendingEmailAccount(), nullptr);
}

TEST_F(EmailPrompts, SmtpNeedRunsOnlyWhileSendingSettingsLack)
{
    ScopedBoxScript script;
    // The address has no suggestion, so a needed value is missing and the dialog has to appear.
    Suggest("", "", "smtp.suggested.example", "Ann", "", "");
    QueueBoxAnswer([](QDialog* shown, const ShownBox&) {
        auto* dialog = qobject_cast<CSmtpNeed*>(shown);
        EXPECT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->SmtpBox()->text(), QStringLiteral("smtp.suggested.example"));
        dialog->AddressBox()->setText(QStringLiteral("ann@mail.example"));
        dialog->accept();
        return dialog->result();
    });
    EXPECT_TRUE(CSmtpNeed::AskWhileMissing(nullptr, "Nobody", "Nothing"));
    EXPECT_EQ(TakeShownBoxes().size(), 1);
    // The test never typed this server: the suggestion was stored through OK.
    EXPECT_STREQ(GetSendingEmailAccount()->smtpServer, "smtp.suggested.example");
    EXPECT_STREQ(GetCurrentIdentity()->usenetAddress, "ann@mail.example");
    // The settings are complete now, so this returns true without showing a dialog.
    EXPECT_TRUE(CSmtpNeed::AskWhileMissing(nullptr, "", ""));
    EXPECT_TRUE(TakeShownBoxes().isEmpty());
}

}  // namespace
