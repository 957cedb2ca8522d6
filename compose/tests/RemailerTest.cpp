// Remailers: the commands a remailer mail carries, the record and its file
// (password protected, older files read, damaged frames), and the privacy
// page's list with the configuration's current remailer.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compose/EmailAccount.h"
#include "compose/RecordFile.h"
#include "compose/Remailer.h"
#include "compose/tests/RecordFileSupport.h"
#include "core/Registry.h"
#include "core/SecretStore.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "core/tests/EventLogFixture.h"
#include "storage/Message.h"

namespace {

// Exercises remailers from three sides: RemailerMessage turns a Remailer's command templates into
// a header block, a body prefix and the head of a mail; the shared list goes to Remailer.dat and
// comes back; and RemailerChooser keeps list, selection and cfg.privacyText in step. The list and
// that configuration text outlive a single test, so the Remailers fixture clears both before and
// after each one. Named supplies a remailer with default commands and two addresses, which the
// cases then alter. Tests of reading build their files from frames, so they can hold records and
// damage that SaveRemailers would not write.
std::string Base64(const std::string& text)
{
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    // EVP_EncodeBlock writes four characters for each three bytes begun, then a null that its
    // result does not count. For the 13 bytes of "NymSecretWord" the buffer has 21 characters and
    // the result is 20.
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The fields not set here keep the defaults of Remailer, among them the command templates that the
// first two message cases rely on. Both addresses are filled because Build picks one by the kind
// of message, e-mail or news.
Remailer Named(const char* name)
{
    Remailer r;
    CopyString(r.name, name, sizeof r.name);
    CopyString(r.emailAddress, "mail@remailer.example", sizeof r.emailAddress);
    CopyString(r.usenetAddress, "news@remailer.example", sizeof r.usenetAddress);
    return r;
}

// The names come in list order, so comparing them also checks the sorting.
std::vector<std::string> Names()
{
    std::vector<std::string> names;
    for (const auto& r : *GetRemailers())
        names.emplace_back(r->name);
    return names;
}

class Remailers : public EventLogFixture
{
protected:
    void SetUp() override
    {
        EventLogFixture::SetUp();
        // Both resets are needed: a list left by an earlier test would add entries, and a name
        // left in the configuration would select one of them.
        FreeRemailers();
        cfg.privacyText.Set("");
    }
    void TearDown() override
    {
        FreeRemailers();
        cfg.privacyText.Set("");
        EventLogFixture::TearDown();
    }
    std::string RemailerPath() const { return Path("Remailer.dat"); }
};

// ---- Commands -----------------------------------------------------------------

struct MessageCase
{
    const char* name;
    // Changes the fresh remailer of its case before the message gets it; the lambdas capture
    // nothing, so they convert to a plain function pointer.
    void (*adjust)(Remailer* r);
    // Each case gives either a recipient or a newsgroup and leaves the other null; this decides
    // between the e-mail and the Usenet address in the result.
    const char* recipient;
    const char* newsgroup;
    const char* subject;
    const char* references;
    const char* to;
    const char* header;
    const char* bodyPrefix;
};

// The start of a command picks its place: "##" and "::" put it in the body prefix after a line
// with that marker, "+" puts it there without a marker line, and other commands go to the header
// block. The body prefix closes with an empty line.
TEST_F(Remailers, CommandsGoToTheirBlocks)
{
    // 5 January 2009 (the fixture's clock; the tests run under UTC).
    const MessageCase cases[] = {
        {"default templates, e-mail", [](Remailer*) {}, "friend@example", nullptr, "Hello", nullptr,
         "mail@remailer.example", "Request-Remailing-To: friend@example\r\n", "##\r\nSubject: Hello\r\n\r\n"},
        {"default templates, news with references", [](Remailer*) {}, nullptr, "alt.test", "Hi", "<a@b>",
         "news@remailer.example", "Anon-Post-To: alt.test\r\n", "##\r\nSubject: Hi\r\nReferences: <a@b>\r\n\r\n"},
        {"newsgroup by the address, archiving suppressed",
         [](Remailer* r) {
             // The group is then named by the address alone: {newsgroup} in the Usenet address
             // becomes alt.test, and the header block has no Anon-Post-To line.
             r->newsgroupByAddress = 1;
             r->suppressArchiving = 1;
             CopyString(r->usenetAddress, "{newsgroup}@gate.example", sizeof r->usenetAddress);
         },
         nullptr, "alt.test", "Hi", nullptr, "alt.test@gate.example", "X-No-Archive: Yes\r\n",
         "##\r\nSubject: Hi\r\n\r\n"},
        {"two colons go after a line of its own",
         [](Remailer* r) { CopyString(r->subjectCommand, "::Subject: {subject}", sizeof r->subjectCommand); }, "f@e",
         nullptr, "S", nullptr, "mail@remailer.example", "Request-Remailing-To: f@e\r\n", "::\r\nSubject: S\r\n\r\n"},
        {"a plus prepends without a marker",
         [](Remailer* r) {
             // Without the default subject command the body prefix holds just the text after the
             // plus, whose leading blanks are dropped.
             CopyString(r->subjectCommand, "", sizeof r->subjectCommand);
             CopyString(r->miscCommand1, "+  Prefix text", sizeof r->miscCommand1);
         },
         "f@e", nullptr, "S", nullptr, "mail@remailer.example", "Request-Remailing-To: f@e\r\n", "Prefix text\r\n\r\n"},
        {"placeholders in any case, unknown words and an open brace",
         [](Remailer* r) {
             // With the clock at 5 January 2009 {YYMMDD} gives 090105, and {e-MAIL} gives the
             // recipient in spite of its mixed case. A word that is not known keeps its braces.
             CopyString(r->miscCommand1, "X-Date: {YYMMDD} {unknown} {e-MAIL}", sizeof r->miscCommand1);
             // No closing brace follows, so the rest is copied as it stands and not taken for a
             // placeholder.
             CopyString(r->miscCommand2, "X-Open: {subject", sizeof r->miscCommand2);
         },
         "f@e", nullptr, "S", nullptr, "mail@remailer.example",
         "Request-Remailing-To: f@e\r\nX-Date: 090105 {unknown} f@e\r\nX-Open: {subject\r\n",
         "##\r\nSubject: S\r\n\r\n"},
        {"account and password",
         [](Remailer* r) {
             // Account and password lines each have a flag of their own, and both come before the
             // line that names the recipient.
             r->sendAccount = 1;
             r->sendPassword = 1;
             CopyString(r->account, "nym", sizeof r->account);
             CopyString(r->password, "pw", sizeof r->password);
         },
         "f@e", nullptr, "S", nullptr, "mail@remailer.example",
         "X-Anon-Account: nym\r\nX-Anon-Password: pw\r\nRequest-Remailing-To: f@e\r\n", "##\r\nSubject: S\r\n\r\n"},
        {"line breaks in values become blanks", [](Remailer*) {}, "f@e\r\nBcc: x@y", nullptr, "A\r\nB: c", nullptr,
         "mail@remailer.example", "Request-Remailing-To: f@e  Bcc: x@y\r\n", "##\r\nSubject: A  B: c\r\n\r\n"},
        {"blank and marker-only commands add nothing",
         [](Remailer* r) {
             // Neither command leaves anything to write, so there is no empty header line, which
             // would end the head early, and no lone marker line in the body prefix.
             CopyString(r->miscCommand1, "   ", sizeof r->miscCommand1);
             CopyString(r->miscCommand2, ":::  ", sizeof r->miscCommand2);
         },
         "f@e", nullptr, "S", nullptr, "mail@remailer.example", "Request-Remailing-To: f@e\r\n",
         "##\r\nSubject: S\r\n\r\n"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        Remailer remailer = Named("Test");
        c.adjust(&remailer);
        RemailerMessage message;
        // The message receives a constant copy, made after adjust has run; later changes to the
        // local remailer would not reach it.
        message.SetRemailer(std::make_shared<const Remailer>(remailer));
        // CR and LF in a value turn into one blank each: "f@e\r\nBcc: x@y" is written as "f@e
        // Bcc: x@y", so a value cannot start a header line of its own.
        message.SetRecipient(c.recipient);
        message.SetNewsgroup(c.newsgroup);
        message.SetSubject(c.subject);
        message.SetReferences(c.references);
        ASSERT_TRUE(message.Build());
        EXPECT_EQ(message.GetToAddress(), c.to);
        EXPECT_EQ(message.GetHeaderBlock(), c.header);
        EXPECT_EQ(message.GetBodyPrefix(), c.bodyPrefix);
    }
}

TEST_F(Remailers, PasswordLineIsMarkedSecret)
{
    Remailer remailer = Named("Test");
    remailer.sendPassword = 1;
    CopyString(remailer.password, "hidden", sizeof remailer.password);
    RemailerMessage message;
    message.SetRemailer(std::make_shared<const Remailer>(remailer));
    message.SetRecipient("f@e");
    ASSERT_TRUE(message.Build());
    // The line is returned complete with its name but without the CR LF it has in the header
    // block.
    EXPECT_EQ(message.GetSecretLine(), "X-Anon-Password: hidden");
    RemailerMessage none;
    // Nothing has been set on this message, so there is neither a remailer nor a destination to
    // build from.
    EXPECT_FALSE(none.Build());
    // Looking up a name uses the shared list, which the fixture has emptied.
    EXPECT_FALSE(none.SetRemailer("missing"));
}

TEST_F(Remailers, OverlongCommandsAreLeftOutWhole)
{
    Remailer remailer = Named("Test");
    CopyString(remailer.miscCommand1, "X-Long: {references}", sizeof remailer.miscCommand1);
    RemailerMessage message;
    message.SetRemailer(std::make_shared<const Remailer>(remailer));
    message.SetRecipient("f@e");
    // Filled with this value the two commands take 809 and 810 bytes, each counted with its name
    // and CR LF.
    message.SetReferences(std::string(799, 'r').c_str());
    CopyString(remailer.miscCommand2, "X-Long2: {references}", sizeof remailer.miscCommand2);
    // The earlier call copied the remailer before miscCommand2 was set, so it has to be handed
    // over again.
    message.SetRemailer(std::make_shared<const Remailer>(remailer));
    ASSERT_TRUE(message.Build());
    // The first long command fits the header block; the second would
    // overflow it and is left out, not cut.
    const std::string& header = message.GetHeaderBlock();
    EXPECT_LE(header.size(), RemailerMessage::kBlockSize - 1);
    EXPECT_EQ(header.find("X-Long2"), std::string::npos);
    // Leaving out the second command must not leave a part of it behind: the block still ends with
    // a complete line.
    EXPECT_EQ(header.substr(header.size() - 2), "\r\n");
}

TEST_F(Remailers, MailHeadCarriesTheAccountAndTheBlocks)
{
    Remailer remailer = Named("Test");
    RemailerMessage message;
    message.SetRemailer(std::make_shared<const Remailer>(remailer));
    message.SetRecipient("friend@example");
    message.SetSubject("Hello");
    ASSERT_TRUE(message.Build());
    EmailAccount account;
    CopyString(account.senderName, "Me", sizeof account.senderName);
    CopyString(account.address, "me@example", sizeof account.address);
    CopyString(account.replyTo, "back@example", sizeof account.replyTo);
    Message* mail = MessageGet(0);
    // The extra header text is passed with its own CR LF and lands between the Date and X-Mailer
    // lines.
    message.WriteMailHead(mail, account, "Mime-Version: 1.0\r\n");
    // Writing has to be closed and the position moved back to the start before ReadLine can return
    // the head from its first line.
    mail->EndWrite();
    mail->Rewind();
    std::string text;
    char line[4096];
    while (mail->ReadLine(line, sizeof line) > 0)
        text += line;
    MessageRelease(mail);
    // Finding the text at position 0 compares just the beginning; the rest of the X-Mailer line is
    // left open.
    EXPECT_EQ(
        text.find("From: \"Me\" <me@example>\r\nReply-to: back@example\r\nTo: <mail@remailer.example>\r\n"
                  "Subject: Hello\r\nDate: Mon, 5 Jan 2009 14:03:11 GMT\r\nMime-Version: 1.0\r\nX-Mailer: Vantle "),
        0u)
        << text;
    // The header block comes last in the head, followed by the empty line that ends it and then
    // directly by the body prefix.
    const std::string tail = "\r\nRequest-Remailing-To: friend@example\r\n\r\n##\r\nSubject: Hello\r\n\r\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

// ---- The record and the file ------------------------------------------------------

TEST_F(Remailers, OlderRecordsTakeTheReferencesCommandFromTheSubjectCommand)
{
    struct Case
    {
        const char* subject;
        const char* newsgroups;
        const char* expected;
    };
    // The new command copies the marker and an "X-" from the subject command, the latter in
    // capitals even if it was "x-". When the subject command is empty, the newsgroups command
    // decides: "X-Newsgroups" leads to "X-References", while "Anon-Post-To" gives the plain form.
    const Case cases[] = {
        {"##Subject: {subject}", "", "##References: {references}"},
        {"::Subject: {subject}", "", "::References: {references}"},
        {"X-Subject: {subject}", "", "X-References: {references}"},
        {"x-subject: {subject}", "", "X-References: {references}"},
        {"", "X-Newsgroups: {newsgroup}", "X-References: {references}"},
        {"", "Anon-Post-To: {newsgroup}", "References: {references}"},
        {"Subject: {subject}", "", "References: {references}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        std::vector<unsigned char> record(600);
        // The record carries a name, a subject command and a newsgroups command but no references
        // command, which is what makes ReadTio derive one. TioPutString is not told the buffer's
        // size, so the 600 bytes must be ample.
        unsigned char* p = TioPutString(record.data(), 10, "Old");
        p = TioPutString(p, 31, c.subject);
        p = TioPutString(p, 29, c.newsgroups);
        p = TioPutEnd(p);
        Remailer remailer;
        ASSERT_EQ(remailer.ReadTio(record.data(), static_cast<int>(p - record.data())), 1);
        EXPECT_STREQ(remailer.referencesCommand, c.expected);
    }
}

TEST_F(Remailers, FileKeepsEveryFieldWithThePasswordProtected)
{
    Remailer full = Named("Mixmaster");
    full.type = 1;
    CopyString(full.infoAddress, "info@remailer.example", sizeof full.infoAddress);
    CopyString(full.webPage, "https://remailer.example/", sizeof full.webPage);
    full.emailEnabled = 1;
    full.sendAccount = 1;
    CopyString(full.account, "nymaccount", sizeof full.account);
    full.sendPassword = 1;
    CopyString(full.password, "NymSecretWord", sizeof full.password);
    CopyString(full.miscCommand1, "X-One: 1", sizeof full.miscCommand1);
    CopyString(full.miscCommand2, "X-Two: 2", sizeof full.miscCommand2);
    CopyString(full.referencesCommand, "X-Refs: {references}", sizeof full.referencesCommand);
    full.usenetEnabled = 1;
    full.suppressArchiving = 1;
    full.newsgroupByAddress = 1;
    InsertRemailer(full);
    InsertRemailer(Named("alpha"));
    ASSERT_TRUE(SaveRemailers());
    const std::string bytes = ReadText(RemailerPath());
    EXPECT_EQ(bytes.find("NymSecretWord"), std::string::npos);
    // The Base64 form is looked for as well, because a password that is merely encoded could be
    // read back by anyone with the file.
    EXPECT_EQ(bytes.find(Base64("NymSecretWord")), std::string::npos);
    EXPECT_NE(bytes.find(kProtectedSecretPrefix), std::string::npos);
    // The list is emptied first, so that the values compared below can only come from the file.
    FreeRemailers();
    LoadRemailers();
    // The order ignores case: by byte values the capital M would come before the small a.
    EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "Mixmaster"}));
    const auto read = FindRemailer("MIXMASTER");
    ASSERT_NE(read, nullptr);
    Remailer expected = full;
    // The loaded entry may have been given another id, which is not to count as a difference
    // between the records.
    expected.id = read->id;
    const std::vector<unsigned char> a = read->WriteTio();
    EXPECT_STREQ(read->password, "NymSecretWord");
    EXPECT_STREQ(read->webPage, full.webPage);
    EXPECT_EQ(read->newsgroupByAddress, 1);
    // Every other field: the records differ only in the password's nonce.
    Remailer left = *read;
    Remailer right = expected;
    left.password[0] = right.password[0] = '\0';
    EXPECT_EQ(left.WriteTio(), right.WriteTio());
}

TEST_F(Remailers, OlderPlainPasswordIsProtectedAtOnce)
{
    std::vector<unsigned char> record(600);
    unsigned char* p = TioPutString(record.data(), 10, "Old");
    // Tag 17 holds the password as plain text here, without the prefix that marks a protected one.
    p = TioPutString(p, 17, "PlainNymWord");
    p = TioPutEnd(p);
    record.resize(static_cast<size_t>(p - record.data()));
    WriteText(RemailerPath(), Frame(record, false));
    LoadRemailers();
    ASSERT_NE(FindRemailer("old"), nullptr);
    EXPECT_STREQ(FindRemailer("old")->password, "PlainNymWord");
    // Nothing between loading and this check saves the list, so LoadRemailers itself must have
    // rewritten the file.
    EXPECT_EQ(ReadText(RemailerPath()).find("PlainNymWord"), std::string::npos);
}

TEST_F(Remailers, ReadingStopsAtADamagedFrameKeepingWhatWasRead)
{
    const std::string first = Frame(Named("First").WriteTio(), false);
    const std::string second = Frame(Named("Second").WriteTio(), false);
    struct Case
    {
        const char* name;
        std::string bytes;
        std::vector<std::string> names;
    };
    // A length that cannot be right stops the reading, and "Second" is lost although its own frame
    // is intact. In the last case the length is right, so the next frame is still found; the three
    // bytes lack an end byte, and their entry stays in the list with default values and an empty
    // name, which sorts first.
    const Case cases[] = {
        {"a gigabyte length", first + LengthBytes(1 << 30) + second, {"First"}},
        {"short read", first + LengthBytes(5000) + "abc", {"First"}},
        {"negative length", first + LengthBytes(-1) + second, {"First"}},
        {"invalid record keeps the defaults", first + LengthBytes(3) + "\x30\x01z" + second, {"", "First", "Second"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(RemailerPath(), c.bytes);
        // Loading replaces the list instead of adding to it, which is why the cases need no
        // clearing between them.
        LoadRemailers();
        EXPECT_EQ(Names(), c.names);
    }
}

TEST_F(Remailers, ProgramFolderDefaultListIsReadWhenTheDataFolderHasNone)
{
    const std::string program = Path("program");
    WriteText(program + "/Remailer.ini", Frame(Named("Shipped").WriteTio(), false));
    // The "Path" value tells the loader where the program folder is.
    ASSERT_EQ(WriteRegString("Path", program.c_str()), 1);
    LoadRemailers();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Shipped"}));
    std::filesystem::remove(program + "/Remailer.ini");
    // With neither file present the list becomes empty. This also shows that reading the default
    // list did not store it in the data folder, or "Shipped" would come back.
    LoadRemailers();
    EXPECT_TRUE(Names().empty());
    WriteRegString("Path", "");
}

// ---- The privacy page's list -----------------------------------------------------

TEST_F(Remailers, OpeningSelectsTheCurrentRemailerInAnyCase)
{
    // The names are inserted out of order, so the sorted list below is the work of InsertRemailer
    // or the chooser and not of this loop.
    for (const char* name : {"bravo", "Alpha", "charlie"})
        InsertRemailer(Named(name));
    struct Case
    {
        const char* current;
        int selection;
        const char* remailer;  // GetCurrentRemailer's name, or null
    };
    // With an empty or unknown name the page still selects entry 0 while GetCurrentRemailer
    // returns null, so a selection alone does not mean that a remailer is in use.
    const Case cases[] = {{"CHARLIE", 2, "charlie"}, {"", 0, nullptr}, {"gone", 0, nullptr}};
    for (const Case& c : cases) {
        cfg.privacyText.Set(c.current);
        RemailerChooser chooser;
        chooser.Open();
        EXPECT_EQ(chooser.GetNames(), (std::vector<std::string>{"Alpha", "bravo", "charlie"}));
        EXPECT_EQ(chooser.GetSelection(), c.selection);
        const auto current = GetCurrentRemailer();
        EXPECT_EQ(current == nullptr ? std::string("(none)") : std::string(current->name),
                  c.remailer == nullptr ? "(none)" : c.remailer);
    }
    RemailerChooser chooser;
    chooser.Open();
    // Choosing writes the name to the configuration at once; no separate save or close is needed.
    chooser.Choose(1);
    EXPECT_EQ(cfg.privacyText.Get(), "bravo");
    EXPECT_STREQ(GetCurrentRemailer()->name, "bravo");
}

TEST_F(Remailers, AddEditAndRemoveKeepTagAndFileInStep)
{
    RemailerChooser chooser;
    chooser.Open();
    // A remailer without a name is refused and the list stays as it was.
    EXPECT_FALSE(chooser.Add(Named("")));
    EXPECT_TRUE(Names().empty());
    ASSERT_TRUE(chooser.Add(Named("Zeta")));
    ASSERT_TRUE(chooser.Add(Named("Beta")));
    EXPECT_EQ(cfg.privacyText.Get(), "Beta");
    // The entry just added becomes current, and "Beta" sorts before "Zeta", hence selection 0.
    EXPECT_EQ(chooser.GetSelection(), 0);

    // Cancel after changing every field leaves the record exactly as before.
    Remailer copy;
    // Editing works on a copy, so the assignments below do not touch the list until CommitEdit
    // accepts them.
    ASSERT_TRUE(chooser.BeginEdit(&copy));
    // Comparing bytes works because Beta was given no password; a protected one is written with a
    // new nonce each time.
    const std::vector<unsigned char> before = FindRemailer("Beta")->WriteTio();
    CopyString(copy.name, "Changed", sizeof copy.name);
    copy.type = 1;
    copy.sendPassword = 1;
    CopyString(copy.password, "x", sizeof copy.password);
    CopyString(copy.subjectCommand, "changed", sizeof copy.subjectCommand);
    // An empty name is refused but does not end the edit: the CommitEdit further down succeeds
    // without another BeginEdit.
    EXPECT_FALSE(chooser.CommitEdit(Named("")));
    ASSERT_NE(FindRemailer("Beta"), nullptr);
    EXPECT_EQ(FindRemailer("Beta")->WriteTio(), before);

    // OK with a new name: the entry, the tag and the file follow.
    ASSERT_TRUE(chooser.CommitEdit(copy));
    EXPECT_EQ(Names(), (std::vector<std::string>{"Changed", "Zeta"}));
    EXPECT_EQ(cfg.privacyText.Get(), "Changed");
    EXPECT_EQ(chooser.GetNames()[static_cast<size_t>(chooser.GetSelection())], "Changed");
    // Nothing here calls SaveRemailers, so finding the new name after a reload shows that
    // CommitEdit wrote the file.
    FreeRemailers();
    LoadRemailers();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Changed", "Zeta"}));

    // Freeing and loading replaced the entries behind the chooser's back, so it is opened again to
    // take up the new list.
    chooser.Open();
    EXPECT_EQ(chooser.RemoveQuestion(), "Remove Changed");
    // Removing the current remailer passes the role on to the one that is left, in the list and in
    // the configuration.
    chooser.Remove();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Zeta"}));
    EXPECT_EQ(cfg.privacyText.Get(), "Zeta");
    // The only one, and current: the list and the tag end empty.
    chooser.Remove();
    EXPECT_TRUE(Names().empty());
    EXPECT_EQ(cfg.privacyText.Get(), "");
    // -1 stands for no selection, and with it the question to confirm a removal is empty.
    EXPECT_EQ(chooser.GetSelection(), -1);
    EXPECT_EQ(chooser.RemoveQuestion(), "");
    // Loading again shows that the last removal reached the file and not just the list in memory.
    LoadRemailers();
    EXPECT_TRUE(Names().empty());
}

TEST_F(Remailers, RemovingAnotherEntryKeepsTheCurrentOne)
{
    for (const char* name : {"One", "Two", "Three"})
        InsertRemailer(Named(name));
    cfg.privacyText.Set("Two");
    RemailerChooser chooser;
    chooser.Open();
    chooser.Choose(0);  // "One"
    // Choose(0) has just made "One" current as well. Setting the text back leaves "One" selected
    // and "Two" current, the state in which Remove has to delete the selected entry and leave the
    // configuration alone.
    cfg.privacyText.Set("Two");
    chooser.Remove();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Three", "Two"}));
    EXPECT_EQ(cfg.privacyText.Get(), "Two");
}

}  // namespace
