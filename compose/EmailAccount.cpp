/*
 * Keeps the e-mail accounts in memory as a published list of shared, constant entries and stores
 * them in "Email.dat". Readers work on a snapshot; a change copies the current list under the
 * change lock, edits the copy and publishes it, so a snapshot in use is not altered. Loading fills
 * the list record by record and makes sure a default account exists. Saving writes one snapshot
 * under its own lock and then reports that snapshot's generation, which is how changes made during
 * the write stay marked as unsaved.
 */
#include "compose/EmailAccount.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "compose/NamedRecordList.h"
#include "compose/RecordFile.h"
#include "core/ActiveFile.h"
#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "core/SecretStore.h"
#include "core/TextUtil.h"
#include "core/Tio.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"

EmailAccount* EditedEmailAccount = nullptr;

namespace {

constexpr const char* kDefaultAccountName = "Default";
constexpr int kActiveFileId = 17;      // the open-file record of "Email.dat"
constexpr int kActiveOpeningFile = 2;  // its operation kind

// g_saveLock is taken without the list's change lock held and serialises
// writers of the file.
std::mutex g_saveLock;
PublishedList<EmailAccount> g_accounts;

std::string EmailFilePath() { return cfg.dataFolder.Get() + "/Email.dat"; }

void Log(uint32_t category, const char* text) { LogEvent(g_EventLog.load(), category, "%s", text); }

std::shared_ptr<const EmailAccountList> Snapshot(uint64_t* generation = nullptr)
{
    return g_accounts.Snapshot(generation);
}

std::shared_ptr<const EmailAccount> Listed(const EmailAccount& account, uint32_t id)
{
    return ListedCopy(account, id, g_accounts.NextId());
}

// A null or empty name finds nothing, so an account with a blank name cannot be reached this way.
// The pointer refers to an entry owned by the list, not to a copy.
const EmailAccount* FindIn(const EmailAccountList& list, const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return nullptr;
    for (const auto& account : list)
        if (CompareNoCase(account->name, name) == 0)
            return account.get();
    return nullptr;
}

// The flag and the name count equally here and list order decides. With "Default" unflagged and
// placed before a flagged "Work", this gives "Default", whereas GetSendingEmailAccount gives
// "Work" because it looks for the flag first.
const EmailAccount* FindDefaultIn(const EmailAccountList& list)
{
    for (const auto& account : list)
        if (account->isDefault != 0 || CompareNoCase(account->name, kDefaultAccountName) == 0)
            return account.get();
    return nullptr;
}

// "Default" from the configuration's single-account settings: the user's name
// (tag 50), address and reply-to (tags 46, 47), the SMTP server and its logon
// (tags 82, 247, 258, 259) and the POP server and its logon (tags 48, 57, 51).
EmailAccount MakeDefaultAccount()
{
    EmailAccount account;
    CopyString(account.name, kDefaultAccountName, sizeof account.name);
    CopyString(account.senderName, cfg.identityField50.Get().c_str(), sizeof account.senderName);
    // The source fields follow the configuration tags listed above, not their own names: yourName
    // supplies the address and yourEmail the reply-to.
    CopyString(account.address, cfg.yourName.Get().c_str(), sizeof account.address);
    CopyString(account.replyTo, cfg.yourEmail.Get().c_str(), sizeof account.replyTo);
    CopyString(account.smtpServer, cfg.accountField82.Get().c_str(), sizeof account.smtpServer);
    CopyString(account.smtpLogon, cfg.accountField247.Get().c_str(), sizeof account.smtpLogon);
    CopyString(account.smtpPassword, cfg.accountField258.Get().c_str(), sizeof account.smtpPassword);
    account.smtpLogonNeeded = cfg.accountField259.Get() != 0 ? 1 : 0;
    CopyString(account.popServer, cfg.accountField48.Get().c_str(), sizeof account.popServer);
    CopyString(account.popLogon, cfg.accountField57.Get().c_str(), sizeof account.popLogon);
    CopyString(account.popPassword, cfg.accountField51.Get().c_str(), sizeof account.popPassword);
    // With the flag set, later lookups find this account even after the user renames it.
    account.isDefault = 1;
    account.includeInMailCheck = 1;
    return account;
}

}  // namespace

// ---- The record ----------------------------------------------------------------

int EmailAccount::WriteTio(unsigned char** out) const
{
    auto* record = static_cast<unsigned char*>(memalloc(kRecordSize, "id tio"));
    unsigned char* p = record;
    p = TioPutString(p, 10, name);
    p = TioPutString(p, 11, senderName);
    p = TioPutString(p, 12, address);
    p = TioPutString(p, 13, replyTo);
    p = TioPutInt(p, 14, reserved);
    p = TioPutString(p, 15, smtpServer);
    p = TioPutInt(p, 16, smtpPort);
    p = TioPutString(p, 20, popServer);
    p = TioPutInt(p, 21, popPort);
    p = TioPutString(p, 22, popLogon);
    p = PutRecordPassword(p, 23, popPassword);
    p = TioPutInt(p, 17, smtpLogonNeeded);
    p = TioPutString(p, 18, smtpLogon);
    p = PutRecordPassword(p, 19, smtpPassword);
    p = TioPutInt(p, 25, removeFromServer);
    p = TioPutInt(p, 24, includeInMailCheck);
    p = TioPutInt(p, 27, popSsl);
    p = TioPutInt(p, 28, smtpSsl);
    p = TioPutInt(p, 26, isDefault);
    p = TioPutEnd(p);
    *out = record;
    return static_cast<int>(p - record);
}

// Gives 1 when the record was read and 0 when it is null or fails validation, in which case no
// field has been changed. Texts are read with the size of their destination array. olderPassword
// is passed on for both passwords, so the caller can learn that the file should be written again.
int EmailAccount::ReadTio(const unsigned char* record, int length, bool* olderPassword)
{
    if (record == nullptr || TioValidate(record, 90, length, length) != kTioValid)
        return 0;
    TioGetStringN(record, 10, name, sizeof name);
    TioGetStringN(record, 11, senderName, sizeof senderName);
    TioGetStringN(record, 12, address, sizeof address);
    TioGetStringN(record, 13, replyTo, sizeof replyTo);
    TioGetInt(record, 14, &reserved);
    TioGetStringN(record, 15, smtpServer, sizeof smtpServer);
    TioGetInt(record, 16, &smtpPort);
    TioGetInt(record, 17, &smtpLogonNeeded);
    TioGetStringN(record, 18, smtpLogon, sizeof smtpLogon);
    GetRecordPassword(record, 19, smtpPassword, sizeof smtpPassword, olderPassword);
    TioGetStringN(record, 20, popServer, sizeof popServer);
    TioGetInt(record, 21, &popPort);
    TioGetStringN(record, 22, popLogon, sizeof popLogon);
    GetRecordPassword(record, 23, popPassword, sizeof popPassword, olderPassword);
    TioGetInt(record, 24, &includeInMailCheck);
    TioGetInt(record, 25, &removeFromServer);
    TioGetInt(record, 26, &isDefault);
    TioGetInt(record, 27, &popSsl);
    TioGetInt(record, 28, &smtpSsl);
    return 1;
}

// Publishes a copy of this account as a new list entry and returns the id that the copy received;
// the object itself keeps its own id.
uint32_t EmailAccount::Insert() const
{
    std::lock_guard<std::mutex> hold(g_accounts.ChangeLock());
    EmailAccountList list = *Snapshot();
    auto listed = Listed(*this, 0);
    // The id is read before the move, which leaves the shared pointer empty.
    const uint32_t listedId = listed->id;
    InsertSorted(&list, std::move(listed));
    g_accounts.Publish(std::move(list), true);
    return listedId;
}

// ---- The list ------------------------------------------------------------------

std::shared_ptr<const EmailAccountList> GetEmailAccounts() { return Snapshot(); }

void SetEmailAccountsChanged(bool changed) { g_accounts.SetChanged(changed); }

bool AreEmailAccountsChanged() { return g_accounts.IsChanged(); }

// Replaces the list with the file's accounts. When the file cannot be opened the list is not
// replaced, and a default account is created if there is none. The open-file record is ended on
// each of the three ways out.
void LoadEmailAccounts()
{
    // Unsaved edits are written first, because publishing the loaded list would discard them.
    if (!Snapshot()->empty())
        SaveEmailAccounts();
    const std::string path = EmailFilePath();
    Log(kEventNote, "Reading the E-mail account file (Email.dat)");
    ActiveFileBegin(path.c_str(), "Email.dat EmailAccount file", kActiveFileId, kActiveOpeningFile, 1, 0);

    RecordFileReader reader(kEmailFileFormat);
    if (!OpenRecordFile(reader, path)) {
        ActiveFileEnd(kActiveFileId, 1);
        GetDefaultEmailAccount();
        return;
    }

    EmailAccountList list;
    // One flag serves all records of the file, since a save rewrites the file as a whole.
    bool olderPassword = false;
    // A record that ReadTio rejects is skipped and reading goes on. The list receives its own copy
    // of each account, so the passwords in the local one are wiped after every record, whether it
    // was accepted or not.
    const RecordRead result = reader.ReadRecords([&](const std::vector<unsigned char>& record) {
        EmailAccount account;
        if (account.ReadTio(record.data(), static_cast<int>(record.size()), &olderPassword) != 0)
            InsertSorted(&list, Listed(account, 0));
        explicit_bzero(account.smtpPassword, sizeof account.smtpPassword);
        explicit_bzero(account.popPassword, sizeof account.popPassword);
    });
    {
        std::lock_guard<std::mutex> hold(g_accounts.ChangeLock());
        g_accounts.Publish(std::move(list), false);
    }

    if (result == RecordRead::kDamaged) {
        // The accounts before the damage stay; the file is kept aside and a
        // sound one written from the list at once.
        ActiveFileEnd(kActiveFileId, 1);
        Log(kEventError, "The E-mail account file is corrupt.  Creating new file.");
        // The damaged file must be put aside before the save below writes a new one at the same
        // path.
        KeepDamagedRecordFile(path, reader.GetDamage());
        // Without this the save could return at once: when a default account survived among the
        // records read, GetDefaultEmailAccount publishes nothing and the list would still count as
        // unchanged.
        g_accounts.SetChanged(true);
        GetDefaultEmailAccount();
        SaveEmailAccounts();
        return;
    }
    if (FindDefaultIn(*Snapshot()) == nullptr)
        GetDefaultEmailAccount();
    ActiveFileEnd(kActiveFileId, 1);
    // Passwords of older files are stored protected by the next save.
    g_accounts.SetChanged(olderPassword);
}

// True means that nothing is left to do, not that a file was written: an unchanged list and a
// failed startup both return true without touching the file. False leaves the changed flag set, so
// a later call tries again.
bool SaveEmailAccounts()
{
    if (g_StartupFailed.load() || !g_accounts.IsChanged())
        return true;
    std::lock_guard<std::mutex> saving(g_saveLock);
    uint64_t generation = 0;
    // Taken after the save lock, so a thread that had to wait writes the list as it stands now and
    // cannot put an older one over a newer file.
    const std::shared_ptr<const EmailAccountList> list = Snapshot(&generation);
    const bool saved = SaveRecordFile(kEmailFileFormat, EmailFilePath(), [&](RecordFileWriter& writer) {
        for (const auto& account : *list) {
            unsigned char* record = nullptr;
            const int length = account->WriteTio(&record);
            writer.Add(record, length);
            // The record holds both passwords, so the entire buffer is wiped before it goes back
            // to the heap.
            explicit_bzero(record, EmailAccount::kRecordSize);
            memfree(record);
        }
    });
    if (!saved)
        return false;
    // A change published while the file was written keeps the flag.
    g_accounts.MarkSaved(generation);
    return true;
}

// The save comes before the change lock is taken, in keeping with the lock order stated at
// g_saveLock. The list is cleared even when that save fails.
void FreeEmailAccounts(bool save)
{
    if (save)
        SaveEmailAccounts();
    std::lock_guard<std::mutex> hold(g_accounts.ChangeLock());
    g_accounts.Clear();
}

const EmailAccount* FindEmailAccount(const char* name)
{
    const auto list = Snapshot();
    return FindIn(*list, name);
}

// An unknown name leaves found null, which matches no entry, so nothing is removed; the list is
// still published as changed and the next save writes the file. Entries are compared by pointer,
// so one account goes at most, even if names repeat.
void DeleteEmailAccount(const char* name)
{
    std::lock_guard<std::mutex> hold(g_accounts.ChangeLock());
    EmailAccountList list = *Snapshot();
    const EmailAccount* found = FindIn(list, name);
    list.erase(std::remove_if(list.begin(), list.end(), [found](const auto& a) { return a.get() == found; }),
               list.end());
    g_accounts.Publish(std::move(list), true);
}

uint32_t ReplaceEmailAccount(const EmailAccount& edited)
{
    std::lock_guard<std::mutex> hold(g_accounts.ChangeLock());
    EmailAccountList list = *Snapshot();
    const uint32_t id = ReplaceListed(&list, edited, g_accounts.NextId())->id;
    g_accounts.Publish(std::move(list), true);
    return id;
}

// Looks without the lock first, as a default normally exists, and creates one from the
// configuration otherwise.
const EmailAccount* GetDefaultEmailAccount()
{
    if (const EmailAccount* found = FindDefaultIn(*Snapshot()))
        return found;
    const EmailAccount* created = nullptr;
    {
        // Another thread may have made it while this one waited.
        std::lock_guard<std::mutex> hold(g_accounts.ChangeLock());
        EmailAccountList list = *Snapshot();
        created = FindDefaultIn(list);
        if (created != nullptr)
            return created;
        auto account = Listed(MakeDefaultAccount(), 0);
        // The pointer is taken before the shared pointer moves into the list; the move transfers
        // ownership and leaves the account at the same address.
        created = account.get();
        InsertSorted(&list, std::move(account));
        g_accounts.Publish(std::move(list), true);
    }
    // Runs after the inner block has released the change lock, because the save lock must not be
    // taken while that one is held.
    SaveEmailAccounts();
    return created;
}

// Tries in turn the flagged account, the one named "Default", and the first with an SMTP server.
// GetDefaultEmailAccount, the last resort, may create an account and write the file, so this call
// is not always a plain lookup.
const EmailAccount* GetSendingEmailAccount()
{
    const auto list = Snapshot();
    for (const auto& account : *list)
        if (account->isDefault != 0)
            return account.get();
    if (const EmailAccount* named = FindIn(*list, kDefaultAccountName))
        return named;
    for (const auto& account : *list)
        if (account->smtpServer[0] != '\0')
            return account.get();
    return GetDefaultEmailAccount();
}

// A name that is null, empty or no longer listed falls back to the sending account.
const EmailAccount* GetEmailAccountOrDefault(const char* name)
{
    const EmailAccount* account = FindEmailAccount(name);
    return account != nullptr ? account : GetSendingEmailAccount();
}

// Compares with the accounts' own addresses, not their reply-to addresses, ignoring case.
bool IsEmailAccountAddress(const char* address)
{
    if (address == nullptr || address[0] == '\0')
        return false;
    const auto list = Snapshot();
    for (const auto& account : *list)
        if (account->address[0] != '\0' && CompareNoCase(account->address, address) == 0)
            return true;
    return false;
}

void WipeEmailPasswords(EmailAccount* account)
{
    if (account == nullptr)
        return;
    // explicit_bzero is used because a plain memset of memory that is not read again may be
    // optimised away.
    explicit_bzero(account->smtpPassword, sizeof account->smtpPassword);
    explicit_bzero(account->popPassword, sizeof account->popPassword);
}

// May change its argument: a blank name is filled from the address, provided the address fits with
// its terminating zero, since a cut address would make a misleading name.
EmailNameCheck CheckEmailAccountName(EmailAccount* edited)
{
    if (edited->name[0] == '\0' && edited->address[0] != '\0' &&
        std::strlen(edited->address) < static_cast<size_t>(EmailAccount::kNameSize))
        CopyString(edited->name, edited->address, sizeof edited->name);
    if (edited->name[0] == '\0')
        return EmailNameCheck::kMissingName;
    const auto list = Snapshot();
    // The account's own id is passed over, so renaming "Work" to "work" is accepted, while another
    // account called "WORK" makes it a duplicate.
    for (const auto& account : *list)
        if (account->id != edited->id && CompareNoCase(account->name, edited->name) == 0)
            return EmailNameCheck::kDuplicateName;
    return EmailNameCheck::kAccepted;
}
