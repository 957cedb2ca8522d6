#pragma once
// The user's e-mail accounts: the `EmailAccount` record, its file
// "Email.dat" (enciphered records, see compose/RecordFile.h), and the one
// list of accounts sorted by name without regard to case.
//
// The list is an immutable snapshot: readers on any thread take the current
// one and keep it as long as they like; every change builds a new snapshot
// and publishes it. An account object never changes once listed; a change
// replaces it, and the replaced object stays allocated until
// FreeEmailAccounts, so the plain pointers the lookups return stay valid for
// the whole run. A delivery copies its account and wipes the copy's passwords
// when it is done (WipeEmailPasswords).
//
// Passwords are plain text in memory only: in "Email.dat" they are stored in
// core/SecretStore.h's protected form.
#include <cstdint>
#include <memory>
#include <vector>

struct EmailAccount
{
    // Text sizes include the terminating NUL.
    static constexpr int kNameSize = 50;
    static constexpr int kSenderNameSize = 80;
    static constexpr int kTextSize = 100;
    static constexpr int kDefaultSmtpPort = 25;
    static constexpr int kDefaultPopPort = 110;
    // Bytes WriteTio allocates: every field at its largest, passwords protected.
    static constexpr int kRecordSize = 1476;

    char name[kNameSize] = {};              // tag 10, key of the list
    char senderName[kSenderNameSize] = {};  // tag 11, the user's name on sent mail
    char address[kTextSize] = {};           // tag 12, the user's address ("From")
    char replyTo[kTextSize] = {};           // tag 13, may be empty
    char smtpServer[kTextSize] = {};        // tag 15
    int32_t smtpPort = kDefaultSmtpPort;    // tag 16
    int32_t smtpLogonNeeded = 0;            // tag 17, 0 or 1
    char smtpLogon[kTextSize] = {};         // tag 18
    char smtpPassword[kTextSize] = {};      // tag 19, stored protected
    char popServer[kTextSize] = {};         // tag 20
    int32_t popPort = kDefaultPopPort;      // tag 21
    char popLogon[kTextSize] = {};          // tag 22
    char popPassword[kTextSize] = {};       // tag 23, stored protected
    int32_t includeInMailCheck = 1;         // tag 24, the mail check visits this account
    int32_t isDefault = 0;                  // tag 26, the account for messages the user sends
    int32_t reserved = 0;                   // tag 14, kept as read
    int32_t removeFromServer = 0;           // tag 25, delete received mail on the POP server
    int32_t popSsl = 0;                     // tag 27
    int32_t smtpSsl = 0;                    // tag 28
    // Which listed account this is (0: not listed). Copies keep it, so an
    // edited copy replaces its original; it is not stored.
    uint32_t id = 0;

    // Builds the record in a new allocation of kRecordSize bytes (memory type
    // "id tio") into *out; the caller frees it with memfree. Returns the
    // record's length including its end byte. A password that cannot be
    // protected is left out (core/SecretStore.h logs why): never stored in clear.
    int WriteTio(unsigned char** out) const;
    // Fills the account from a record of length bytes: 1, or 0 when the record
    // fails validation. *olderPassword (may be null) is set when a password was
    // stored in an older, unprotected form.
    int ReadTio(const unsigned char* record, int length, bool* olderPassword = nullptr);
    // Puts a copy of the account into the list at its sorted place (a new id)
    // and sets the changed flag. Returns the id of the listed copy.
    uint32_t Insert() const;
};

using EmailAccountList = std::vector<std::shared_ptr<const EmailAccount>>;

// The current list, in its sorted order; never null.
std::shared_ptr<const EmailAccountList> GetEmailAccounts();

// Reads "Email.dat" into the list (start-up, after the identities). A damaged
// file is kept as "Email.dat.bad", the accounts before the damage stay, and
// the list is left changed so that the next save writes a sound file.
void LoadEmailAccounts();
// Writes "Email.dat" when the list changed and the program may write. True
// when nothing needed writing or the file was written; a failed write is
// logged and keeps the changed flag.
bool SaveEmailAccounts();
// Saves first when save is set, then empties the list and frees every account
// (shutdown, once no worker reads the list).
void FreeEmailAccounts(bool save);
void SetEmailAccountsChanged(bool changed);
bool AreEmailAccountsChanged();

// The first account whose name equals name without regard to case; null for a
// null or empty name or when none does.
const EmailAccount* FindEmailAccount(const char* name);
// Removes the account of that name (any case) and sets the changed flag.
void DeleteEmailAccount(const char* name);
// Replaces the listed account with the edited copy's id by the copy (at its
// sorted place) and sets the changed flag; a copy whose account was removed
// meanwhile is inserted anew. Returns the id of the listed copy.
uint32_t ReplaceEmailAccount(const EmailAccount& edited);
// The first account named "Default" (any case) or carrying the default flag;
// when there is none, "Default" is made from the configuration, listed and saved.
const EmailAccount* GetDefaultEmailAccount();
// The account used when none is named: the first with the default flag, else
// the one named "Default", else the first with an SMTP server, else
// GetDefaultEmailAccount.
const EmailAccount* GetSendingEmailAccount();
// FindEmailAccount, else GetSendingEmailAccount.
const EmailAccount* GetEmailAccountOrDefault(const char* name);
// True when address equals, without regard to case, any account's address.
bool IsEmailAccountAddress(const char* address);
// Overwrites both passwords of a copy with zero bytes.
void WipeEmailPasswords(EmailAccount* account);

// The account the account sheet edits: a copy owned by the caller, who sets
// it before opening the sheet and commits it with ReplaceEmailAccount or
// EmailAccount::Insert. Window thread only.
extern EmailAccount* EditedEmailAccount;

// ---- The Name page's checks -------------------------------------------------------

enum class EmailNameCheck
{
    kAccepted,       // the name may be kept
    kMissingName,    // show kMissingAccountNameText; OK stays on the page, Cancel lets it go
    kDuplicateName,  // show kDuplicateAccountNameText; the same two outcomes
};
inline constexpr const char* kMissingAccountNameText = "You must specify a name for this E-mail account.";
inline constexpr const char* kMissingAccountNameCaption = "Missing information";
inline constexpr const char* kDuplicateAccountNameText =
    "There is an existing E-mail account with the same name.  Please choose a different name.";
inline constexpr const char* kDuplicateAccountNameCaption = "Duplicate account name";

// Checks the name of an edited account when its Name page is left. An empty
// name with an address shorter than 50 characters takes the address (the page
// shows it in the name box). Another listed account (not the one with the
// edited copy's id) with the same name in any case is a duplicate.
EmailNameCheck CheckEmailAccountName(EmailAccount* edited);
