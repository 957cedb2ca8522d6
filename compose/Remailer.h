#pragma once
// Remailers and nym servers: the `Remailer` descriptions with their addresses
// and command templates, their file "Remailer.dat" (framed as in
// compose/RecordFile.h; "Remailer.ini" in the program folder is the default
// list read when the data folder has none), the list sorted by name without
// regard to case, and `RemailerMessage`, which turns the templates into the
// header lines and body prefix of the mail sent to a remailer.
//
// The list is an immutable snapshot, like the e-mail accounts': the sender
// thread takes the current one and keeps it while it works; the privacy page
// (window thread) changes the list by publishing a new one. Remailer names
// match without regard to case everywhere.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Message;
struct EmailAccount;

struct Remailer
{
    static constexpr int kNameSize = 80;
    static constexpr int kTextSize = 100;
    static constexpr int kWebPageSize = 400;
    // The highest tag a remailer record may carry.
    static constexpr int kHighestTag = 40;

    // Text sizes include the terminating NUL.
    char name[kNameSize] = {};                // tag 10
    int32_t type = 0;                         // tag 11: 0 one-way remailer, 1 nym server
    char infoAddress[kTextSize] = {};         // tag 12: address for information about the remailer
    char webPage[kWebPageSize] = {};          // tag 13
    int32_t emailEnabled = 0;                 // tag 14: e-mail through this remailer
    char emailAddress[kTextSize] = {};        // tag 15: the remailer's address for e-mail
    int32_t sendAccount = 0;                  // tag 26
    char account[kTextSize] = {};             // tag 27: {account}
    int32_t sendPassword = 0;                 // tag 16
    char password[kTextSize] = {};            // tag 17: {password}, stored protected
    char accountCommand[kTextSize] = {};      // tag 28
    char passwordCommand[kTextSize] = {};     // tag 18
    char subjectCommand[kTextSize] = {};      // tag 31
    char referencesCommand[kTextSize] = {};   // tag 32
    char destinationCommand[kTextSize] = {};  // tag 19: e-mail destination
    char newsgroupsCommand[kTextSize] = {};   // tag 29
    char noArchiveCommand[kTextSize] = {};    // tag 30: suppress archiving
    char miscCommand1[kTextSize] = {};        // tag 20
    char miscCommand2[kTextSize] = {};        // tag 21
    int32_t usenetEnabled = 0;                // tag 22: Usenet postings through this remailer
    int32_t suppressArchiving = 0;            // tag 23: of postings
    int32_t newsgroupByAddress = 0;           // tag 24: 1 the address gives the newsgroup, 0 a header command
    char usenetAddress[kTextSize] = {};       // tag 25: the remailer's address for postings
    // Which listed remailer this is (0: not listed); copies keep it, so an
    // edited copy replaces its original. Not stored.
    uint32_t id = 0;

    // The defaults of a new remailer (the templates of the common remailers).
    Remailer();

    // Fills the remailer from a record of length bytes: 1, or 0 when the record
    // fails validation (the remailer then keeps its defaults). *olderPassword
    // (may be null) is set when the password was stored unprotected.
    int ReadTio(const unsigned char* record, int length, bool* olderPassword = nullptr);
    // The record, tags in their stored order; a password that cannot be
    // protected is left out (core/SecretStore.h logs why).
    std::vector<unsigned char> WriteTio() const;
};

using RemailerList = std::vector<std::shared_ptr<const Remailer>>;

// The current list, sorted by name; never null.
std::shared_ptr<const RemailerList> GetRemailers();
// The remailer the configuration names (tag 105), or null.
std::shared_ptr<const Remailer> GetCurrentRemailer();

// Reads "Remailer.dat" (else "Remailer.ini" from the program folder) at the
// end of start-up. Reading stops at a damaged frame; what was read stays.
void LoadRemailers();
// Writes "Remailer.dat" from the list. False (logged) when it cannot be written.
bool SaveRemailers();
// Empties the list (shutdown).
void FreeRemailers();

// Puts a copy into the list at its sorted place; returns the listed copy.
std::shared_ptr<const Remailer> InsertRemailer(const Remailer& remailer);
// Replaces the listed remailer with the copy's id by the copy (inserted anew
// when it was removed meanwhile); returns the listed copy.
std::shared_ptr<const Remailer> ReplaceRemailer(const Remailer& edited);
// Unlinks the remailer of that name (any case).
void RemoveRemailer(const char* name);
// The first remailer of that name (any case), or null.
std::shared_ptr<const Remailer> FindRemailer(const char* name);

// ---- The mail to a remailer -----------------------------------------------------

class RemailerMessage
{
public:
    static constexpr size_t kToSize = 200;
    static constexpr size_t kRecipientSize = 100;
    static constexpr size_t kNewsgroupSize = 100;
    static constexpr size_t kSubjectSize = 600;
    static constexpr size_t kReferencesSize = 800;
    static constexpr size_t kBlockSize = 1000;
    static constexpr size_t kBodyPrefixSize = 2000;
    static constexpr size_t kExpandedSize = 1024;

    // Selects the remailer by name; false when there is no such remailer.
    bool SetRemailer(const char* name);
    // The remailer selected (for a test or a caller that has one at hand).
    void SetRemailer(std::shared_ptr<const Remailer> remailer) { m_remailer = std::move(remailer); }
    void SetRecipient(const char* recipient);
    void SetNewsgroup(const char* newsgroup);
    void SetSubject(const char* subject);
    void SetReferences(const char* references);
    // Builds the To address, the header block and the body prefix from the
    // templates. False when no remailer is selected.
    bool Build();

    const std::string& GetToAddress() const { return m_to; }
    const std::string& GetHeaderBlock() const { return m_header; }
    const std::string& GetBodyPrefix() const { return m_bodyPrefix; }
    // The expanded password command: a line that logs and traces must not show
    // (empty when the password is not sent).
    const std::string& GetSecretLine() const { return m_secretLine; }

    // Appends the remailer mail's head to mail, each line ending CR LF: From,
    // Reply-to (when the account has one), To, Subject, Date, mimeLines (the
    // MIME header lines of a message with attachments, or null), X-Mailer, the
    // header block, an empty line and the body prefix. The body file follows.
    void WriteMailHead(Message* mail, const EmailAccount& account, const char* mimeLines) const;

private:
    std::string Expand(const char* text) const;
    void AddCommand(const char* command, bool secret = false);

    std::shared_ptr<const Remailer> m_remailer;
    std::string m_recipient;
    std::string m_newsgroup;
    std::string m_subject;
    std::string m_references;
    std::string m_to;
    std::string m_header;
    std::string m_colonBlock;
    std::string m_hashBlock;
    std::string m_plusBlock;
    std::string m_bodyPrefix;
    std::string m_secretLine;
};

// ---- The privacy page's list ----------------------------------------------------

inline constexpr const char* kRemoveRemailerFormat = "Remove %s";
inline constexpr const char* kRemoveRemailerTitle = "Confirm removing remailer entry";

// What the privacy page does with the list: the names it shows, the entry
// selected, and choosing, adding, editing and removing entries, with the
// configuration's current remailer name (tag 105) kept in step. Window thread.
class RemailerChooser
{
public:
    // Fills the names and selects the entry tag 105 names (any case), else the first.
    void Open();
    const std::vector<std::string>& GetNames() const { return m_names; }
    // The selected entry, -1 for none.
    int GetSelection() const { return m_selection; }

    // The user chose entry index: it becomes the current remailer.
    void Choose(int index);
    // "Add server" confirmed with the sheet's record: false (nothing kept)
    // when the record has no name.
    bool Add(const Remailer& added);
    // "Edit server": a copy of the selected entry for the sheet, false when
    // nothing is selected. The list keeps the entry as it was until CommitEdit.
    bool BeginEdit(Remailer* copy) const;
    // The sheet confirmed with the edited copy: false when the name is empty,
    // which leaves the entry as it was (as Cancel does).
    bool CommitEdit(const Remailer& edited);
    // "Remove server": the question to ask, empty when nothing is selected.
    std::string RemoveQuestion() const;
    // The user confirmed the removal of the selected entry.
    void Remove();

private:
    void Refill(const char* selectName);
    static void SaveCurrentName(const char* name);

    std::vector<std::string> m_names;
    std::vector<uint32_t> m_ids;  // the listed remailer behind each name
    int m_selection = -1;
};
