#pragma once
// OutgoingMessage: the one hand-off record of everything the program sends, a
// news article, an e-mail or both at once. The composer, the cancel dialog,
// the automatic-search notices and the handheld sync fill one, submit it to
// the outbox and destroy it. Owned by its caller and used by one thread.
//
// SendStatus: the one record of what the sender is doing, written by every
// sending step and read by the status dialogs on their timers. Its texts
// change under a small lock of their own, its numbers and flags are atomics,
// and readers take a snapshot.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/Bitvec.h"
#include "core/TaskStatus.h"

// Longest texts of the record's fields, terminator not counted.
constexpr size_t kOutNameMax = 49;         // identity and e-mail account names
constexpr size_t kOutRemailerMax = 79;     // remailer name
constexpr size_t kOutRecipientMax = 99;    // one e-mail address
constexpr size_t kOutAttachmentMax = 399;  // one attachment path

// Remailer flags.
constexpr uint8_t kRemailEmail = 0x1;  // send the e-mail through the remailer
constexpr uint8_t kRemailNews = 0x2;   // post the news through the remailer

// One attached file: its path and whether it is a protected stored file,
// opened through its stored (enciphered) name and deciphered while read.
struct OutgoingAttachment
{
    std::string path;
    bool storedEncrypted = false;
};

// Hears how a submission goes: the window that shows the encoding progress
// implements it. Every call comes on the submitting thread.
class SubmitProgress
{
public:
    virtual ~SubmitProgress() = default;
    // Attachments are about to be encoded (called only when there are some).
    virtual void Begin(int attachments) { (void)attachments; }
    // The number of attached files finished so far.
    virtual void FilesDone(int finished) { (void)finished; }
    // An attached file could not be opened: it is left out, the rest goes.
    virtual void AttachmentNotOpened(const char* path) { (void)path; }
    // True when the user asked to cancel: nothing is stored.
    virtual bool CancelRequested() { return false; }
    // The submission ended (stored or not).
    virtual void End() {}
};

// What OutgoingMessage::Submit did.
struct SubmitResult
{
    bool stored = false;
    std::string error;                // why nothing was stored
    std::vector<int32_t> accessions;  // of the records made, in order
};

class OutgoingMessage
{
public:
    // Empty: no newsgroups (the bit vector sized to the known newsgroups plus
    // one), no recipients or attachments, no texts, remailer flags 0.
    OutgoingMessage();

    void SetIdentity(const char* name);
    void SetEmailAccount(const char* name);
    void SetSubject(const char* text);
    void SetReferences(const char* text);
    void SetSender(const char* text);
    void SetText(const char* text);
    void AddAttachment(const char* path, bool storedEncrypted);
    // Nothing when text is absent or empty and noArchive is off; otherwise the
    // custom headers become "X-No-Archive: Yes" CR LF (with noArchive) followed
    // by text.
    void AddCustomHeaders(const char* text, bool noArchive);
    void AddRecipient(const char* address);
    // Sets the newsgroup's bit, counts the call, keeps the highest index and
    // makes serverId the posting server (the last call wins). A negative index
    // is ignored.
    void AddNewsgroup(int32_t index, int32_t serverId);
    void SetRemailer(bool email, bool news, const char* name);

    // Stores the message in the outbox: one record carrying both deliveries
    // when there are no attachments and the body needs no splitting, else an
    // e-mail record with every file and a news record per post. The bodies
    // are encoded without the outbox lock; the lock is held only to number
    // and append the records. Either every record of the message is stored
    // or none is. With sendNow the sender is asked for a pass. Runs on any
    // thread; it never waits for the window thread.
    SubmitResult Submit(bool sendNow, SubmitProgress* progress = nullptr);

    const Bitvec& GetNewsgroups() const { return m_newsgroups; }
    int32_t GetNewsgroupCount() const { return m_newsgroupCount; }
    int32_t GetHighestNewsgroup() const { return m_highestNewsgroup; }
    int32_t GetPostingServer() const { return m_postingServer; }
    const std::vector<std::string>& GetRecipients() const { return m_recipients; }
    const std::vector<OutgoingAttachment>& GetAttachments() const { return m_attachments; }
    // The texts: null while never set.
    const char* GetText() const { return m_hasText ? m_text.c_str() : nullptr; }
    const char* GetSubject() const { return m_hasSubject ? m_subject.c_str() : nullptr; }
    const char* GetSender() const { return m_hasSender ? m_sender.c_str() : nullptr; }
    const char* GetReferences() const { return m_hasReferences ? m_references.c_str() : nullptr; }
    const char* GetCustomHeaders() const { return m_hasCustomHeaders ? m_customHeaders.c_str() : nullptr; }
    const std::string& GetIdentity() const { return m_identity; }
    const std::string& GetEmailAccount() const { return m_emailAccount; }
    uint8_t GetRemailerFlags() const { return m_remailerFlags; }
    const std::string& GetRemailer() const { return m_remailer; }

private:
    Bitvec m_newsgroups;
    int32_t m_newsgroupCount = 0;
    int32_t m_highestNewsgroup = 0;
    int32_t m_postingServer = 0;
    std::vector<std::string> m_recipients;
    std::vector<OutgoingAttachment> m_attachments;
    std::string m_text, m_subject, m_sender, m_references, m_customHeaders;
    bool m_hasText = false, m_hasSubject = false, m_hasSender = false, m_hasReferences = false,
         m_hasCustomHeaders = false;
    std::string m_identity;
    std::string m_emailAccount;
    uint8_t m_remailerFlags = 0;
    std::string m_remailer;
};

// Sizes of SendStatus's texts, terminator included.
constexpr int kSendStatusTextSize = 200;
constexpr int kSendSubjectSize = 600;
constexpr int kSendTargetSize = 200;

// A copy of SendStatus taken at one moment.
struct SendStatusSnapshot
{
    char status[kSendStatusTextSize] = {};
    char subject[kSendSubjectSize] = {};
    char target[kSendTargetSize] = {};  // the group or recipient being served
    int32_t totalParts = 0;
    int32_t part = 0;
    bool busy = false;
    bool suspended = false;
    int32_t firstQueued = 0;
    uint32_t changes = 0;
};

class SendStatus
{
public:
    // Each text setter cuts to its size, then counts a change. The status text
    // also goes to the sender's task status line.
    void SetStatusText(const char* text);
    void SetSubject(const char* text);
    void SetTarget(const char* text);
    // Empties the status, subject and target texts and the part numbers (a
    // new message after "Stop send").
    void ClearTexts();

    void SetParts(int32_t part, int32_t total)
    {
        m_total.store(total, std::memory_order_relaxed);
        m_part.store(part, std::memory_order_relaxed);
        m_changes.fetch_add(1, std::memory_order_release);
    }
    void SetBusy(bool on) { m_busy.store(on, std::memory_order_release); }
    bool IsBusy() const { return m_busy.load(std::memory_order_acquire); }
    void SetSuspended(bool on) { m_suspended.store(on, std::memory_order_release); }
    bool IsSuspended() const { return m_suspended.load(std::memory_order_acquire); }
    // The first accession number queued since the last delivery pass, 0 for
    // none. NoteQueued sets it only while it is 0.
    void NoteQueued(int32_t accession)
    {
        int32_t none = 0;
        m_firstQueued.compare_exchange_strong(none, accession, std::memory_order_acq_rel);
    }
    void ClearFirstQueued() { m_firstQueued.store(0, std::memory_order_release); }
    int32_t GetFirstQueued() const { return m_firstQueued.load(std::memory_order_acquire); }
    uint32_t GetChanges() const { return m_changes.load(std::memory_order_acquire); }

    SendStatusSnapshot Snapshot() const;
    TaskStatus& GetTaskStatus() { return m_task; }

private:
    mutable std::mutex m_textLock;  // a leaf: nothing is taken while it is held
    char m_status[kSendStatusTextSize] = {};
    char m_subject[kSendSubjectSize] = {};
    char m_target[kSendTargetSize] = {};
    std::atomic<int32_t> m_total{0};
    std::atomic<int32_t> m_part{0};
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_suspended{false};
    std::atomic<int32_t> m_firstQueued{0};
    std::atomic<uint32_t> m_changes{0};
    TaskStatus m_task;
};

// The program's one sending status.
SendStatus& GetSendStatus();
