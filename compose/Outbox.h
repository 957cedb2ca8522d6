#pragma once
// The outbox: the group of kind 16 whose records are the delivery units of
// everything the program sends, with their body files in its "Msg" folder.
//
// This file holds the record's fields, the in-memory list of records waiting
// for delivery (kept in accession order, changed under the outbox lock and a
// small lock of its own), what the message base, the lists and the dialogs
// read of a record, and the store's operations: count, delete, resend and
// expiry. The sender is compose/Sender.h; the records are made by
// OutgoingMessage::Submit.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Bitvec.h"
#include "storage/MbHold.h"
#include "storage/StorageHooks.h"

class Message;
class MsgBase;
class igclass;

// The fields of an outbox record's segment 0 (a stored format).
enum OutboxTag : int
{
    kObSubject = 10,          // text: subject (news records: with the part suffix)
    kObReferences = 12,       // text
    kObSender = 13,           // text: a From override
    kObSubmitted = 14,        // double: local time of submission
    kObBytes = 19,            // int32: bytes of the body file
    kObLines = 20,            // int32: lines of the body file
    kObServer = 21,           // int32: posting server id
    kObSendLog = 27,          // text: the send log
    kObAttempts = 28,         // int32: delivery attempts so far
    kObGroupCount = 29,       // int32: newsgroups requested
    kObAttachments = 30,      // int32: attachments of the whole message
    kObHighestGroup = 31,     // int32: highest newsgroup index
    kObRemainingGroups = 32,  // text: newsgroups still to post to
    kObAllGroups = 33,        // text: every newsgroup requested
    kObRecipients = 34,       // text: "address,S" entries (S: 0-9 attempts, 'S' sent, 'F' given up)
    kObNewsPending = 35,      // int32: 1 while news delivery is pending
    kObRecipientCount = 36,   // int32
    kObEmailPending = 37,     // int32: 1 while e-mail delivery is pending
    kObCompleted = 38,        // double: local time the last pending delivery completed
    kObRemailerFlags = 40,    // int32
    kObRemailer = 41,         // text
    kObState = 42,            // int32: kOutboxWaiting, kOutboxDone
    kObCustomHeaders = 43,    // text
    kObIdentity = 46,         // text
    kObAccount = 48,          // text
};

constexpr int32_t kOutboxWaiting = 0x100;
constexpr int32_t kOutboxDone = 0x40;
// Above this many groups the newsgroup list text takes the bit-vector form.
constexpr int kNewsgroupListMaxNumbers = 454;
// Record flag of every outbox record: the body is in the "Msg" folder.
constexpr uint32_t kOutboxRecordFlags = 0x200;

// The newsgroup list text of a set: "3,17," for up to 454 groups, else
// Bitvec's "B" text form.
std::string NewsgroupListText(const Bitvec& groups);
// Reads a newsgroup list text back: the "B" form as a bit vector, a number
// list into a vector sized to highest + 1 (numbers past it are dropped).
void ReadNewsgroupListText(const char* text, int32_t highest, Bitvec* out);

// The outbox group (kind 16), found or created on first use and kept for the
// run. Any thread: a caller that gets it finds its message base open and
// marked as the outbox's and the list of records waiting for delivery loaded,
// however many threads ask first. Null when it cannot be created or its base
// cannot be opened (the next call tries again).
igclass* GetOutbox();
// Forgets the outbox found in this run (tests; a new data folder).
void ForgetOutbox();
// The outbox's message base, null when there is no outbox.
MsgBase* GetOutboxBase();
// The body file of the outbox record with that accession number:
// "<outbox folder>/Msg/<accession>.tmp". The Msg folder is made the first time.
std::string OutboxBodyPath(int32_t accession);
// Appends the body file of accession to message in reads of 4,096 bytes,
// deciphered when encrypt is set. False, with the sending error "Error opening
// message file", when the file cannot be opened or read whole: the delivery
// then fails instead of sending an empty or short body.
bool AppendBodyFile(Message* message, int32_t accession, bool encrypt);

// ---- The outbox lock ----------------------------------------------------------
// The outbox base's lock (waiting, priority 6), held until the hold goes;
// holds nothing when there is no outbox.
MbHold HoldOutbox(const char* label);
// Sequential reading from the first record.
void RewindOutbox();

// ---- Records waiting for delivery ---------------------------------------------
struct PendingDelivery
{
    int32_t record = 0;     // the record's address
    int32_t accession = 0;  // its accession number
    bool email = false;     // e-mail delivery pending
    bool news = false;      // news delivery pending
};

// Inserts in accession order (an entry of that record is replaced); an entry
// with nothing pending is not added.
void AddPendingDelivery(int32_t record, int32_t accession, bool email, bool news);
// Removes the entry of record from the list.
void RemovePendingDelivery(int32_t record);
// The entry of record; false when it has none.
bool FindPendingDeliveryByRecord(int32_t record, PendingDelivery* out);
// The first entry with an accession number above after; false when none.
bool NextPendingDelivery(int32_t after, PendingDelivery* out);
// The entries in list order.
std::vector<PendingDelivery> GetPendingDeliveries();
// Empties the list (shutdown; the outbox emptied).
void FreePendingDelivery();
// Empties the list waiting for delivery: after a rebuild of the outbox's
// record file the record addresses the entries name are stale. The next
// ReloadEmptiedPendingDelivery reads it again.
void EmptyPendingDeliveries();
// Reads the list again when EmptyPendingDeliveries emptied it since (the
// sender, before a pass).
void ReloadEmptiedPendingDelivery();
// Builds the list from the records when the outbox is opened, deleting sent
// records past the outbox's expiry. The number of entries.
int LoadPendingDelivery();

// ---- What the message base, the lists and the dialogs show -------------------
// One outbox record as the dialogs show it.
struct OutboxEntry
{
    int32_t record = 0;
    int32_t accession = 0;
    std::string subject;          // tag 10, up to 599 characters
    int32_t recipients = 0;       // entries of tag 34
    int32_t recipientsSent = 0;   // entries of tag 34 with status S
    int32_t groupsRequested = 0;  // tag 29
    int32_t groupsDelivered = 0;  // requested minus those still in tag 32 while news is pending
    int32_t tries = 0;            // tag 28
    int32_t state = 0;            // tag 42
    int32_t lines = 0;            // tag 20
    int32_t bytes = 0;            // tag 19
    double date = 0;              // tag 14
    // The first recipient, else the first group still to post; up to 149 characters.
    char firstAddressee[150] = {};
};

// Fills status (and, through its entry, the whole row) from the current
// record of the outbox base. The base calls it whenever it makes a record
// current, with its record lock held.
void ReadOutboxStatus(MsgBase* base, OutboxStatus* status);
// The text of an outbox entry (its first addressee); empty for null.
const char* GetOutboxEntryText(const OutboxEntry* entry);
// With the outbox locked: reads the next record (after RewindOutbox the
// first) and fills row; false at the end.
bool ReadNextOutboxStatus(OutboxEntry* row);
// With the outbox locked: a copy of the current record's send log.
std::string GetOutboxSendLog();
// Number of records; with onlyPending those with a delivery pending. 0 at once
// when the outbox base is reserved for another thread.
int CountOutboxMessages(bool onlyPending);
// Deletes the record and its body, forgets it in the group and tells the
// group's observers (code 3). False when it could not be deleted.
bool DeleteOutboxMessage(int32_t record);
// Makes a sent or failed record pending again: every recipient back to 0
// attempts, every requested group to post again, attempts 0, state waiting.
// Then asks whether to send now (through the installed prompts). False when
// the record could not be read or rewritten.
bool ResendOutboxMessage(int32_t record);
// Deletes sent records whose whole days since completion exceed the outbox's
// expiry days (when its expiry is on). The number deleted.
int ExpireOutboxMessages();

// ---- What the outbox dialogs write ----------------------------------------------
// The pending-list row of a record: subject, tries "%d", e-mail "%d/%d"
// (delivered, total) and newsgroups "%d/%d" (delivered, requested).
struct OutboxRowTexts
{
    std::string subject, tries, email, newsgroups;
};
OutboxRowTexts FormatOutboxRow(const OutboxEntry& row);
// The question whether to send the pending records now, for count records:
// the statement and the question, singular for one.
struct PendingOutgoingTexts
{
    std::string statement;
    std::string question;
};
PendingOutgoingTexts GetPendingOutgoingTexts(int count);
// The delivery log of a record as its lines: split at CR and LF, empty lines skipped.
std::vector<std::string> SendLogLines(const std::string& log);
// The sending status dialog's part fields (" %d" each while a subject is
// being sent in parts, else "0") and whether "Stop send" can be pressed.
struct SendStatusView
{
    std::string totalParts;
    std::string part;
    bool stopEnabled = false;
};
struct SendStatusSnapshot;
SendStatusView ViewSendStatus(const SendStatusSnapshot& status);

// ---- Questions the engine asks the user ---------------------------------------
// The program's window installs one at start-up; without it no question is
// asked and the answer is no.
class OutboxPrompts
{
public:
    virtual ~OutboxPrompts() = default;
    // A Yes/No question; true for Yes.
    virtual bool AskYesNo(const char* text, const char* title) = 0;
    // Asks the main window to run "Send pending messages" (internal command 0x2018).
    virtual void PostSendPending() = 0;
};
// Installs prompts (null removes them); they must outlive the installation.
void InstallOutboxPrompts(OutboxPrompts* prompts);

// ---- The sender (compose/Sender.cpp) -------------------------------------------
// True while the outbox sender is sending a message.
bool IsSending();
// Lifts "Stop send" and asks the sender for a delivery pass; when no pass is
// running the sending status's texts are cleared first.
void ResumeSending();
