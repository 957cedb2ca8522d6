// The e-mail accounts: "Email.dat" keeps every field and shows nothing
// readable, damaged files are kept aside while the accounts before the damage
// stay, the lookups every sender uses, the Name page's checks, and readers on
// eight threads while the list changes.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "compose/EmailAccount.h"
#include "compose/RecordFile.h"
#include "compose/tests/RecordFileSupport.h"
#include "core/ProgramFlags.h"
#include "core/SecretStore.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "core/tests/EventLogFixture.h"

namespace {

// EVP_EncodeBlock writes a zero byte after the text and does not count it, hence the extra byte
// and the resize. For 4 bytes of input the buffer is 4 * 2 + 1 = 9 and the result has 8.
std::string Base64(const std::string& text)
{
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// An account whose every field differs from the defaults and from the other
// accounts' (tag n's text holds n and the account's letter).
EmailAccount FullAccount(char letter)
{
    // The letter also goes into the numbers: for 'A' (65) the SMTP port is 652 and the POP port
    // 1060, so a mix-up between accounts or between the two ports shows.
    EmailAccount a;
    const auto text = [letter](char* field, int size, const char* what) {
        std::string value = std::string(what) + "-" + letter;
        CopyString(field, value.c_str(), size);
    };
    text(a.name, sizeof a.name, "Account");
    text(a.senderName, sizeof a.senderName, "Sender Name");
    text(a.address, sizeof a.address, "user@mail.example");
    text(a.replyTo, sizeof a.replyTo, "reply@mail.example");
    text(a.smtpServer, sizeof a.smtpServer, "smtp.example");
    text(a.smtpLogon, sizeof a.smtpLogon, "smtplogon");
    text(a.smtpPassword, sizeof a.smtpPassword, "SmtpSecretWord");
    text(a.popServer, sizeof a.popServer, "pop.example");
    text(a.popLogon, sizeof a.popLogon, "poplogon");
    text(a.popPassword, sizeof a.popPassword, "PopSecretWord");
    a.smtpPort = 587 + letter;
    a.smtpLogonNeeded = 1;
    a.popPort = 995 + letter;
    a.includeInMailCheck = 0;
    // Only B is the default. A list with B loads without gaining a "Default" account, while A and
    // C alone make the loader add one.
    a.isDefault = letter == 'B' ? 1 : 0;
    a.reserved = 7000 + letter;
    a.removeFromServer = 1;
    a.popSsl = 1;
    a.smtpSsl = 1;
    return a;
}

// Compares the fields one by one so that a failure names the field. The id is left out, because it
// belongs to the place in the list and not to the account's data.
void ExpectSameFields(const EmailAccount& a, const EmailAccount& b)
{
    EXPECT_STREQ(a.name, b.name);
    EXPECT_STREQ(a.senderName, b.senderName);
    EXPECT_STREQ(a.address, b.address);
    EXPECT_STREQ(a.replyTo, b.replyTo);
    EXPECT_STREQ(a.smtpServer, b.smtpServer);
    EXPECT_EQ(a.smtpPort, b.smtpPort);
    EXPECT_EQ(a.smtpLogonNeeded, b.smtpLogonNeeded);
    EXPECT_STREQ(a.smtpLogon, b.smtpLogon);
    EXPECT_STREQ(a.smtpPassword, b.smtpPassword);
    EXPECT_STREQ(a.popServer, b.popServer);
    EXPECT_EQ(a.popPort, b.popPort);
    EXPECT_STREQ(a.popLogon, b.popLogon);
    EXPECT_STREQ(a.popPassword, b.popPassword);
    EXPECT_EQ(a.includeInMailCheck, b.includeInMailCheck);
    EXPECT_EQ(a.isDefault, b.isDefault);
    EXPECT_EQ(a.reserved, b.reserved);
    EXPECT_EQ(a.removeFromServer, b.removeFromServer);
    EXPECT_EQ(a.popSsl, b.popSsl);
    EXPECT_EQ(a.smtpSsl, b.smtpSsl);
}

std::vector<unsigned char> Record(const EmailAccount& account)
{
    unsigned char* bytes = nullptr;
    // WriteTio allocates the buffer and leaves it to the caller, who must release it with memfree
    // once the bytes are copied.
    const int length = account.WriteTio(&bytes);
    std::vector<unsigned char> record(bytes, bytes + length);
    memfree(bytes);
    return record;
}

// A record written by hand: the given tags only, texts in plain form.
std::vector<unsigned char> HandRecord(const char* name, bool withPort, bool withSsl, const char* plainPassword)
{
    // The Tio calls take no size and return the position after what they wrote, so the buffer must
    // be large enough from the start. It is cut to the used length at the end.
    std::vector<unsigned char> record(512);
    unsigned char* p = TioPutString(record.data(), 10, name);
    if (withPort)
        p = TioPutInt(p, 16, 2525);
    if (plainPassword != nullptr)
        p = TioPutString(p, 19, plainPassword);
    if (withSsl) {
        // Tags 27 and 28 are the two SSL flags, 16 is the SMTP port and 19 the SMTP password.
        p = TioPutInt(p, 27, 1);
        p = TioPutInt(p, 28, 1);
    }
    p = TioPutEnd(p);
    record.resize(static_cast<size_t>(p - record.data()));
    return record;
}

std::vector<std::string> Names()
{
    std::vector<std::string> names;
    for (const auto& account : *GetEmailAccounts())
        names.emplace_back(account->name);
    return names;
}

// Each test starts with an empty account list, a fresh event log and known configuration values.
// The list, the configuration and the startup flag belong to the process, so all of them are put
// back afterwards. The tests change the list or write "Email.dat" by hand, load or save, and then
// look at the list, the log and the stored frames.
class EmailAccounts : public EventLogFixture
{
protected:
    void SetUp() override
    {
        EventLogFixture::SetUp();
        SetEventLoggingEnabled(true);
        FreeEmailAccounts(false);
        // These values feed the account made when there is no default: identityField50 becomes the
        // sender name, yourName the address, yourEmail the reply address and accountField82 the
        // SMTP server.
        cfg.identityField50.Set("Config User");
        cfg.yourName.Set("config@mail.example");
        cfg.yourEmail.Set("config-reply@mail.example");
        cfg.accountField82.Set("");
    }
    void TearDown() override
    {
        FreeEmailAccounts(false);
        // One test sets this flag. If it stayed set, saves in the tests after it would write
        // nothing and still report success.
        g_StartupFailed.store(false);
        cfg.identityField50.Set("");
        cfg.yourName.Set("");
        cfg.yourEmail.Set("");
        cfg.accountField82.Set("");
        EventLogFixture::TearDown();
    }

    std::string EmailPath() const { return Path("Email.dat"); }

    bool Logged(const std::string& text) const
    {
        for (const std::string& line : RingTexts(*m_log))
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Frames of the file, deciphered.
    std::vector<std::vector<unsigned char>> StoredRecords()
    {
        // Any result other than a record ends the loop, the end of the file as well as damage, so
        // the size is the number of sound frames from the start. A file that does not open gives
        // an empty list.
        RecordFileReader reader(kEmailFileFormat);
        std::vector<std::vector<unsigned char>> records;
        if (!reader.Open(EmailPath().c_str()))
            return records;
        std::vector<unsigned char> record;
        while (reader.Next(&record) == RecordRead::kRecord)
            records.push_back(record);
        return records;
    }

    // Frames start at the first byte here; this file has no header before them as the address book
    // has.
    void WriteFrames(const std::string& bytes) { WriteText(EmailPath(), bytes); }
};

TEST_F(EmailAccounts, FileKeepsEveryFieldAndNothingReadable)
{
    const EmailAccount accounts[] = {FullAccount('A'), FullAccount('B'), FullAccount('C')};
    for (const EmailAccount& account : accounts)
        account.Insert();
    ASSERT_TRUE(SaveEmailAccounts());
    // Empties the list, so that everything checked below must have come from the file.
    FreeEmailAccounts(false);
    LoadEmailAccounts();
    // A complete file with a default account needs no repair, so loading it must not ask for
    // another save.
    EXPECT_FALSE(AreEmailAccountsChanged());
    ASSERT_EQ(Names(), (std::vector<std::string>{"Account-A", "Account-B", "Account-C"}));
    for (const EmailAccount& account : accounts) {
        const EmailAccount* read = FindEmailAccount(account.name);
        ASSERT_NE(read, nullptr);
        ExpectSameFields(*read, account);
    }

    struct stat info = {};
    ASSERT_EQ(stat(EmailPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string bytes = ReadText(EmailPath());
    const char* readable[] = {"Account-A", "Sender Name", "user@mail", "smtp.example", "smtplogon", "pop.example"};
    for (const char* text : readable)
        EXPECT_EQ(bytes.find(text), std::string::npos) << text;
    // Not in the file, and not in the deciphered records either: the
    // passwords are protected on their own.
    std::string records;
    for (const auto& record : StoredRecords())
        records.append(record.begin(), record.end());
    for (const char* password : {"SmtpSecretWord", "PopSecretWord"}) {
        for (char letter : {'A', 'B', 'C'}) {
            const std::string plain = std::string(password) + "-" + letter;
            // Base64 is searched for as well, because a password that was merely encoded would
            // pass the search for the plain word.
            for (const std::string& form : {plain, Base64(plain)}) {
                EXPECT_EQ(bytes.find(form), std::string::npos) << form;
                EXPECT_EQ(records.find(form), std::string::npos) << form;
            }
        }
    }
    // Guards the searches above: had no record been deciphered, they would all succeed on an empty
    // text. The prefix shows that protected passwords are really there.
    EXPECT_NE(records.find(kProtectedSecretPrefix), std::string::npos);
}

TEST_F(EmailAccounts, MissingTagsReadAsEmptyOrZero)
{
    struct Case
    {
        bool withPort;
        bool withSsl;
        int32_t smtpPort;
        int32_t ssl;
    };
    const Case cases[] = {{true, false, 2525, 0}, {false, true, 0, 1}, {false, false, 0, 0}};
    for (const Case& c : cases) {
        const std::vector<unsigned char> record = HandRecord("Old", c.withPort, c.withSsl, nullptr);
        // Starts from an account with every field filled, so ReadTio has to clear what the record
        // does not mention; a leftover such as port 677 would show.
        EmailAccount account = FullAccount('Z');
        ASSERT_EQ(account.ReadTio(record.data(), static_cast<int>(record.size())), 1);
        EXPECT_EQ(account.smtpPort, c.smtpPort);
        EXPECT_EQ(account.popSsl, c.ssl);
        EXPECT_EQ(account.smtpSsl, c.ssl);
        EXPECT_STREQ(account.senderName, "");
    }
    // A record that starts with tag 91 is refused as a whole, unlike one in which known tags are
    // missing.
    const std::vector<unsigned char> tooHigh = {91, 0, 0};
    EmailAccount account;
    EXPECT_EQ(account.ReadTio(tooHigh.data(), static_cast<int>(tooHigh.size())), 0);
}

TEST_F(EmailAccounts, OlderPlainPasswordIsProtectedByTheNextSave)
{
    WriteFrames(Frame(HandRecord("Old", true, true, "PlainWord"), true));
    LoadEmailAccounts();
    const EmailAccount* old = FindEmailAccount("old");
    ASSERT_NE(old, nullptr);
    EXPECT_STREQ(old->smtpPassword, "PlainWord");
    // The password is usable at once in its older form, and the list is left marked as changed so
    // that the next save replaces it with the protected form.
    EXPECT_TRUE(AreEmailAccountsChanged());
    ASSERT_TRUE(SaveEmailAccounts());
    std::string records;
    for (const auto& record : StoredRecords())
        records.append(record.begin(), record.end());
    EXPECT_EQ(records.find("PlainWord"), std::string::npos);
    EXPECT_NE(records.find(kProtectedSecretPrefix), std::string::npos);
    FreeEmailAccounts(false);
    LoadEmailAccounts();
    ASSERT_NE(FindEmailAccount("Old"), nullptr);
    // Protection applies to the file only: after the round trip the account in memory has the
    // plain password again.
    EXPECT_STREQ(FindEmailAccount("Old")->smtpPassword, "PlainWord");
}

TEST_F(EmailAccounts, DamagedFramesKeepTheAccountsBeforeThemAndTheFileAside)
{
    const std::string first = Frame(Record(FullAccount('A')), true);
    const std::string second = Frame(Record(FullAccount('C')), true);
    const std::vector<unsigned char> invalid = {95, 1, 'x', 0};
    struct Case
    {
        const char* name;
        std::string tail;
        bool damaged;
    };
    // The limit is 10,000 bytes: that length is read, one more is damage. A zero length simply
    // ends the file, so the frames after it are ignored without a log line or a ".bad" file.
    // "second" holds account C, which must not appear in any case.
    const Case cases[] = {
        {"length of 10,001", Frame(TextRecord(10001), true) + second, true},
        {"negative length", LengthBytes(-4) + "abcd" + second, true},
        {"record cut short", LengthBytes(400) + std::string(100, 'x'), true},
        {"invalid record", Frame(invalid, true) + second, true},
        {"zero in the middle", LengthBytes(0) + second, false},
        {"length of 10,000", Frame(TextRecord(10000), true), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // List, kept file and log all carry over from the case before, and any of them would
        // falsify the checks on damage.
        FreeEmailAccounts(false);
        std::filesystem::remove(EmailPath() + ".bad");
        // The shared pointer is cleared first, because the assignment below destroys the log it
        // points to. The new log is published only once it exists.
        g_EventLog.store(nullptr);
        m_log = std::make_unique<evlclass>(kProgramEventRingSize);
        g_EventLog.store(m_log.get());
        const std::string bytes = first + c.tail;
        WriteFrames(bytes);
        LoadEmailAccounts();
        const std::vector<std::string> names = Names();
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.front(), "Account-A");
        EXPECT_EQ(FindEmailAccount("Account-C"), nullptr);
        EXPECT_EQ(Logged("The E-mail account file is corrupt.  Creating new file."), c.damaged);
        EXPECT_EQ(std::filesystem::exists(EmailPath() + ".bad"), c.damaged);
        if (c.damaged) {
            // The file kept aside holds all the original bytes, including the frames after the
            // damage that were not read.
            EXPECT_EQ(ReadText(EmailPath() + ".bad"), bytes);
        }
        // Without a default account "Default" is made, and a sound file
        // written from what was read.
        EXPECT_NE(FindEmailAccount("Default"), nullptr);
        // The load itself has already written the file again, which is why the number of frames
        // equals the number of accounts and no change is pending.
        EXPECT_EQ(StoredRecords().size(), names.size());
        EXPECT_FALSE(AreEmailAccountsChanged());
        EXPECT_NE(GetDefaultEmailAccount(), nullptr);
    }
}

TEST_F(EmailAccounts, FirstStartMakesDefaultFromTheConfigurationAndWritesIt)
{
    // Set before the load, since the configuration is read when the account is made and SetUp has
    // emptied this field.
    cfg.accountField82.Set("smtp.config.example");
    LoadEmailAccounts();
    ASSERT_EQ(Names(), (std::vector<std::string>{"Default"}));
    const EmailAccount* account = GetSendingEmailAccount();
    ASSERT_NE(account, nullptr);
    EXPECT_STREQ(account->senderName, "Config User");
    EXPECT_STREQ(account->address, "config@mail.example");
    EXPECT_STREQ(account->replyTo, "config-reply@mail.example");
    EXPECT_STREQ(account->smtpServer, "smtp.config.example");
    // 25 and 110 are the standard ports of SMTP and POP3; the configuration values set here do not
    // include ports.
    EXPECT_EQ(account->smtpPort, 25);
    EXPECT_EQ(account->popPort, 110);
    EXPECT_EQ(account->isDefault, 1);
    EXPECT_EQ(account->includeInMailCheck, 1);
    // No save is called here: loading writes the new account at once.
    EXPECT_EQ(StoredRecords().size(), 1u);
    EXPECT_FALSE(AreEmailAccountsChanged());
}

TEST_F(EmailAccounts, UnreadableFileIsKeptAside)
{
    // A folder opens but cannot be read: a read error is no end of the
    // file, so what stands there is moved aside whole before a new file is written.
    std::filesystem::create_directories(EmailPath());
    WriteText(EmailPath() + "/inside", "kept");
    LoadEmailAccounts();
    EXPECT_EQ(ReadText(EmailPath() + ".bad/inside"), "kept");
    EXPECT_TRUE(Logged("read error"));
    // After the folder has been moved away, its old name is free for a new file with the one
    // default account.
    EXPECT_EQ(StoredRecords().size(), 1u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Default"}));
}

TEST_F(EmailAccounts, FailedSaveKeepsTheChangedMarkAndLogs)
{
    // A folder under the file's own name cannot be replaced by a file, so the save fails after the
    // account is already in the list.
    std::filesystem::create_directories(EmailPath());
    // Insert is called on a temporary, so the list keeps a copy of its own.
    FullAccount('A').Insert();
    EXPECT_FALSE(SaveEmailAccounts());
    EXPECT_TRUE(AreEmailAccountsChanged());
    EXPECT_TRUE(Logged("Unable to create file: " + EmailPath()));
    std::filesystem::remove_all(EmailPath());
    // The mark left by the failed save lets this one write the account without a further change.
    EXPECT_TRUE(SaveEmailAccounts());
    EXPECT_FALSE(AreEmailAccountsChanged());
}

TEST_F(EmailAccounts, NothingIsWrittenAfterAFailedStart)
{
    g_StartupFailed.store(true);
    FullAccount('A').Insert();
    // The call reports success although it writes nothing, so a true result does not prove that
    // the file exists. The changed mark is what still tells that the account is unsaved.
    EXPECT_TRUE(SaveEmailAccounts());
    EXPECT_FALSE(std::filesystem::exists(EmailPath()));
    EXPECT_TRUE(AreEmailAccountsChanged());
}

TEST_F(EmailAccounts, SendingAccountFollowsTheFallbackOrder)
{
    struct Account
    {
        const char* name;
        int isDefault;
        const char* smtpServer;
    };
    struct Case
    {
        const char* name;
        std::vector<Account> accounts;
        const char* expected;
    };
    // Each case contains a candidate for a later rule that must lose. Zulu wins by its flag
    // although it has no SMTP server and Alpha has one; "dEfAuLt" wins by name over the same
    // Alpha; Alpha without a server is passed over for Bravo, which stands before Charlie. With no
    // candidate left, an account is created.
    const Case cases[] = {
        {"flagged default first", {{"Alpha", 0, "a"}, {"default", 0, ""}, {"Zulu", 1, ""}}, "Zulu"},
        {"named default in any case", {{"Alpha", 0, "a"}, {"dEfAuLt", 0, ""}}, "dEfAuLt"},
        {"first with an SMTP server", {{"Alpha", 0, ""}, {"Bravo", 0, "b"}, {"Charlie", 0, "c"}}, "Bravo"},
        {"none: Default is made", {{"Alpha", 0, ""}}, "Default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreeEmailAccounts(false);
        for (const Account& a : c.accounts) {
            EmailAccount account;
            CopyString(account.name, a.name, sizeof account.name);
            CopyString(account.smtpServer, a.smtpServer, sizeof account.smtpServer);
            account.isDefault = a.isDefault;
            account.Insert();
        }
        const EmailAccount* sending = GetSendingEmailAccount();
        ASSERT_NE(sending, nullptr);
        EXPECT_STREQ(sending->name, c.expected);
        // An unknown name falls back to the sending account, while a known one is returned as it
        // is, even when it would not be the choice for sending.
        EXPECT_EQ(GetEmailAccountOrDefault("nobody"), sending);
        EXPECT_EQ(GetEmailAccountOrDefault("ALPHA"), FindEmailAccount("Alpha"));
    }
}

TEST_F(EmailAccounts, ListStaysSortedWithoutRegardToCase)
{
    for (const char* name : {"mike", "Alpha", "zulu", "Bravo", "alpha"}) {
        EmailAccount account;
        CopyString(account.name, name, sizeof account.name);
        account.Insert();
    }
    // Equal names are both kept and the later one goes behind the earlier, the opposite of the
    // address book, where it goes in front. Insert does not refuse duplicates; that is the Name
    // page's check.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Alpha", "alpha", "Bravo", "mike", "zulu"}));
    EXPECT_EQ(FindEmailAccount(""), nullptr);
    EXPECT_EQ(FindEmailAccount(nullptr), nullptr);
    ASSERT_NE(FindEmailAccount("MIKE"), nullptr);
    EXPECT_STREQ(FindEmailAccount("MIKE")->name, "mike");
    // The inserts have already set the mark, so it is cleared to see that the deletion sets it on
    // its own.
    SetEmailAccountsChanged(false);
    DeleteEmailAccount("ZULU");
    EXPECT_TRUE(AreEmailAccountsChanged());
    EXPECT_EQ(Names(), (std::vector<std::string>{"Alpha", "alpha", "Bravo", "mike"}));
}

TEST_F(EmailAccounts, NamePageChecks)
{
    EmailAccount listed;
    CopyString(listed.name, "Work", sizeof listed.name);
    // The id ties an edited copy to its account in the list. The cases with id 0 stand for an
    // account that is not listed yet.
    const uint32_t workId = listed.Insert();
    const std::string address49(49, 'a');
    const std::string address50(50, 'a');
    struct Case
    {
        const char* label;
        const char* name;
        std::string address;
        uint32_t id;
        EmailNameCheck expected;
        std::string nameAfter;
    };
    // An empty name is filled from the address only if that fits whole: 49 characters do, while 50
    // leave the name empty instead of cutting the address. A name taken in another case is a
    // duplicate unless the id says it is the same account.
    const Case cases[] = {
        {"address of 49 becomes the name", "", address49, 0, EmailNameCheck::kAccepted, address49},
        {"address of 50 does not", "", address50, 0, EmailNameCheck::kMissingName, ""},
        {"no name, no address", "", "", 0, EmailNameCheck::kMissingName, ""},
        {"another account's name", "WORK", "", 0, EmailNameCheck::kDuplicateName, "WORK"},
        {"own name in another case", "wOrK", "", workId, EmailNameCheck::kAccepted, "wOrK"},
        {"new name", "Home", "x@y", 0, EmailNameCheck::kAccepted, "Home"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EmailAccount edited;
        CopyString(edited.name, c.name, sizeof edited.name);
        CopyString(edited.address, c.address.c_str(), sizeof edited.address);
        edited.id = c.id;
        EXPECT_EQ(CheckEmailAccountName(&edited), c.expected);
        // The check may write to the account it is given, so the name is compared afterwards as
        // well.
        EXPECT_EQ(std::string(edited.name), c.nameAfter);
    }
}

TEST_F(EmailAccounts, EditedCopyReplacesItsOriginal)
{
    FullAccount('A').Insert();
    const EmailAccount* original = FindEmailAccount("Account-A");
    ASSERT_NE(original, nullptr);
    // The copy takes the original's id along. The name changes below, so the account to replace
    // cannot be found by name.
    EmailAccount copy = *original;
    EditedEmailAccount = &copy;
    CopyString(copy.name, "Renamed", sizeof copy.name);
    CopyString(copy.smtpServer, "new.example", sizeof copy.smtpServer);
    ReplaceEmailAccount(*EditedEmailAccount);
    // The global pointer refers to a local variable and must not keep pointing there after the
    // test returns.
    EditedEmailAccount = nullptr;
    EXPECT_EQ(Names(), (std::vector<std::string>{"Renamed"}));
    EXPECT_STREQ(FindEmailAccount("renamed")->smtpServer, "new.example");
    // The pointer handed out before the change still reads the old account.
    EXPECT_STREQ(original->name, "Account-A");
    // Addresses are compared with case ignored. An empty text is no account's address, even where
    // accounts have empty fields.
    EXPECT_TRUE(IsEmailAccountAddress("USER@MAIL.EXAMPLE-A"));
    EXPECT_FALSE(IsEmailAccountAddress(""));
}

TEST_F(EmailAccounts, DeliveryCopyIsWiped)
{
    FullAccount('A').Insert();
    EmailAccount copy = *FindEmailAccount("Account-A");
    WipeEmailPasswords(&copy);
    // The whole array is compared, not the C string: clearing just the first byte would make the
    // password look empty while the rest stayed in memory.
    EXPECT_EQ(std::string(copy.smtpPassword, sizeof copy.smtpPassword), std::string(sizeof copy.smtpPassword, '\0'));
    EXPECT_EQ(std::string(copy.popPassword, sizeof copy.popPassword), std::string(sizeof copy.popPassword, '\0'));
    // Wiping the copy must leave the list's own password alone, as later deliveries still need it.
    EXPECT_STREQ(FindEmailAccount("Account-A")->smtpPassword, "SmtpSecretWord-A");
}

TEST_F(EmailAccounts, EightReadersWhileTheListChanges)
{
    // Every account's address is its name and "@example": a reader that saw a
    // half-changed account would find them apart.
    const auto make = [](int n) {
        EmailAccount account;
        std::snprintf(account.name, sizeof account.name, "acct%03d", n);
        std::snprintf(account.address, sizeof account.address, "acct%03d@example", n);
        std::snprintf(account.smtpServer, sizeof account.smtpServer, "smtp%03d", n);
        return account;
    };
    make(0).Insert();
    std::atomic<bool> done{false};
    std::atomic<int> mismatches{0};
    // Counts the finished rounds of all readers together; the wait after the changes ends once the
    // sum reaches 8.
    std::atomic<long> lookups{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        // t is copied into the thread because the loop variable goes on changing; the counters are
        // shared by reference, so the threads must be joined before this function ends.
        readers.emplace_back([&, t] {
            char name[16];
            int n = t;
            while (!done.load()) {
                // Walks through the 40 names in capitals, with a different start for each thread.
                // Many lookups find nothing, either because the account has not been inserted yet
                // or because it was deleted.
                std::snprintf(name, sizeof name, "ACCT%03d", n++ % 40);
                const EmailAccount* found = FindEmailAccount(name);
                const EmailAccount* sending = GetSendingEmailAccount();
                for (const EmailAccount* account : {found, sending}) {
                    // "Default" is made from the configuration when the list runs dry.
                    if (account == nullptr || std::strcmp(account->name, "Default") == 0)
                        continue;
                    // Read without a lock while the writer may replace or delete this very
                    // account: the test relies on a pointer that was handed out still reading the
                    // old, complete account.
                    EmailAccount copy = *account;
                    if (std::string(copy.address) != std::string(copy.name) + "@example")
                        mismatches.fetch_add(1);
                    WipeEmailPasswords(&copy);
                }
                IsEmailAccountAddress("acct005@example");
                lookups.fetch_add(1);
            }
        });
    }
    // Round 40 comes back to acct000, so names are inserted again while readers look for them.
    // Every third round deletes: round 3 asks for acct021, which is not there yet, and round 6 for
    // 42 % 40 = acct002, which is.
    for (int round = 1; round < 400; ++round) {
        make(round % 40).Insert();
        if (round % 3 == 0)
            DeleteEmailAccount(make((round * 7) % 40).name);
        EmailAccount edited = *FindEmailAccount(make(round % 40).name);
        // Only the port changes, so name and address still belong together and any mismatch comes
        // from a torn read, not from the edit.
        edited.smtpPort = round;
        ReplaceEmailAccount(edited);
    }
    // Every reader has run through the changes at least once.
    while (lookups.load() < 8)
        std::this_thread::yield();
    // Stops the readers only after all changes are made. Joining them before the last check makes
    // the number of mismatches final.
    done.store(true);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
