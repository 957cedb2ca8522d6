/*
 * Gathers a message in memory and turns it into outbox records with body files, and keeps the
 * shared record of what the sender is doing. The setters only fill fields; Submit does the work in
 * two stages. It first encodes the bodies into temporary files without the outbox lock, then takes
 * the lock to number, rename and append them. Only when every record is in place do they join the
 * pending list, and a sender pass is requested if wanted. A failure on the way deletes the files
 * made so far. Status texts are guarded by a mutex, while numbers and flags are atomics.
 */
#include "compose/OutgoingMessage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>

#include "compose/EncodeMessageBody.h"
#include "compose/Outbox.h"
#include "compose/Sender.h"
#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/cfgclass.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "newsgroups/NgTable.h"
#include "storage/MbHold.h"
#include "storage/MsgBase.h"

namespace {

// Null gives an empty string. Because strnlen stops at max, a longer text is cut to max bytes and
// nothing beyond them is read.
std::string Bounded(const char* text, size_t max)
{
    if (text == nullptr)
        return std::string();
    return std::string(text, strnlen(text, max));
}

// Here size counts the terminator and must be at least 1, since size - 1 would wrap at 0. A
// 200-byte buffer keeps at most 199 bytes of text; null leaves an empty string.
void CopyText(char* out, size_t size, const char* text)
{
    const size_t n = text ? strnlen(text, size - 1) : 0;
    if (n)
        std::memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

OutgoingMessage::OutgoingMessage()
{
    // Takes the larger of the two figures, since indexes may have gaps: 10 entries with highest
    // index 14 give 15, and the vector is created with 16. The clamp to 0 keeps the size at 1 or
    // more.
    const int32_t known = std::max<int32_t>(g_NgTable.EntryCount(), g_NgTable.HighestIndex() + 1);
    m_newsgroups.Create(std::max<int32_t>(known, 0) + 1);
}

void OutgoingMessage::SetIdentity(const char* name) { m_identity = Bounded(name, kOutNameMax); }

void OutgoingMessage::SetEmailAccount(const char* name) { m_emailAccount = Bounded(name, kOutNameMax); }

void OutgoingMessage::SetSubject(const char* text)
{
    // The flag keeps null apart from an empty text, so GetSubject can return null for the first.
    // In the stored record both end up as an empty field.
    m_hasSubject = text != nullptr;
    m_subject = text ? text : "";
}

void OutgoingMessage::SetReferences(const char* text)
{
    m_hasReferences = text != nullptr;
    m_references = text ? text : "";
}

void OutgoingMessage::SetSender(const char* text)
{
    m_hasSender = text != nullptr;
    m_sender = text ? text : "";
}

void OutgoingMessage::SetText(const char* text)
{
    m_hasText = text != nullptr;
    m_text = text ? text : "";
}

void OutgoingMessage::AddAttachment(const char* path, bool storedEncrypted)
{
    m_attachments.push_back(OutgoingAttachment{Bounded(path, kOutAttachmentMax), storedEncrypted});
}

void OutgoingMessage::AddCustomHeaders(const char* text, bool noArchive)
{
    const bool hasText = text != nullptr && text[0] != '\0';
    if (!hasText && !noArchive)
        return;
    // A call that gets this far replaces earlier custom headers instead of adding to them. With
    // noArchive on and the text "X-A: 1" the result is "X-No-Archive: Yes", CR LF, "X-A: 1".
    m_hasCustomHeaders = true;
    m_customHeaders = noArchive ? "X-No-Archive: Yes\r\n" : "";
    if (hasText)
        m_customHeaders += text;
}

void OutgoingMessage::AddRecipient(const char* address) { m_recipients.push_back(Bounded(address, kOutRecipientMax)); }

void OutgoingMessage::AddNewsgroup(int32_t index, int32_t serverId)
{
    if (index < 0)
        return;
    m_newsgroups.SetGrow(index, 1);
    // Counts calls, not distinct groups: the same index added twice gives a count of 2 with one
    // bit set. Submit therefore looks at the bits to decide whether there is news.
    m_newsgroupCount++;
    m_highestNewsgroup = std::max(m_highestNewsgroup, index);
    m_postingServer = serverId;
}

void OutgoingMessage::SetRemailer(bool email, bool news, const char* name)
{
    // Clears just the two remailer bits before setting them anew, so a later call can also switch
    // one off. E-mail on and news off gives 0x1.
    m_remailerFlags = static_cast<uint8_t>((m_remailerFlags & ~(kRemailEmail | kRemailNews)) |
                                           (email ? kRemailEmail : 0) | (news ? kRemailNews : 0));
    m_remailer = Bounded(name, kOutRemailerMax);
}

// ---- Submitting -------------------------------------------------------------------

namespace {

// One body written for the message, waiting under its temporary name.
struct PendingBody
{
    bool email = false;  // the e-mail record (with news too when combined)
    // A body file is known under one name at a time: temporary is emptied once the rename to
    // placed succeeds, so clean-up finds the file in either stage.
    std::string temporary;
    int64_t bytes = 0;
    int64_t lines = 0;
    std::string subject;  // news records: the decorated subject
    std::string placed;   // the body file's name once renamed
    // Stays 0 until AppendRecord succeeds, which is how the rollback tells which records it has to
    // delete.
    int32_t record = 0;   // the record once appended
    int32_t accession = 0;
};

// Attached files that cannot be opened go to the progress interface once
// each (both passes open them) and into the event log.
class SubmitListener final : public EncodeListener
{
public:
    explicit SubmitListener(SubmitProgress* progress) : m_progress(progress) {}
    void AttachmentNotOpened(const char* path) override
    {
        // The insert reports false for a path already in the set, so the second pass over the same
        // missing file is silent. Null is filed as the empty path.
        if (!m_reported.insert(path != nullptr ? path : "").second)
            return;
        LogEvent(g_EventLog.load(), kEventError, "Error opening %s", path != nullptr ? path : "");
        if (m_progress != nullptr)
            m_progress->AttachmentNotOpened(path);
    }

private:
    SubmitProgress* m_progress;
    std::set<std::string> m_reported;
};

// Asks for the body path of accession 0 just to learn the folder, so the later rename stays within
// one directory. Process id and counter keep names apart between processes and threads, for
// example "submit-812-0.part"; relaxed order is enough because only uniqueness matters. Empty when
// no folder can be derived.
std::string TemporaryBodyPath()
{
    static std::atomic<uint32_t> counter{0};
    std::string path = OutboxBodyPath(0);
    const size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos)
        return std::string();
    char name[64];
    std::snprintf(name, sizeof name, "/submit-%ld-%u.part", static_cast<long>(getpid()),
                  counter.fetch_add(1, std::memory_order_relaxed));
    return path.substr(0, slash) + name;
}

// The news subject: trailing blanks, control characters and hyphens removed,
// then the suffix (without its leading blanks and hyphens when nothing is left).
std::string NewsSubject(const char* subject, const char* suffix)
{
    std::string text(subject != nullptr ? subject : "");
    // The limit applies to the subject alone and is taken before trimming; the suffix is added in
    // full afterwards.
    if (text.size() > 1199)
        text.resize(1199);
    // Without the unsigned cast, bytes above 127 would be negative where char is signed, and the
    // end of a UTF-8 subject would be trimmed away. The subject "Trip - " with the suffix " (1/2)"
    // becomes "Trip (1/2)"; the subject " - " with the suffix " - a.jpg" becomes "a.jpg".
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '-'))
        text.pop_back();
    const char* tail = suffix != nullptr ? suffix : "";
    if (text.empty())
        while (*tail == ' ' || *tail == '-')
            ++tail;
    return text + tail;
}

// A file that cannot be examined counts as 0 bytes, so the size check does not reject the message
// for it.
int64_t FileSize(const OutgoingAttachment& attachment)
{
    struct stat st;
    return ::stat(attachment.path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

void RemoveBodies(const std::vector<PendingBody>& bodies)
{
    for (const PendingBody& body : bodies) {
        if (!body.temporary.empty())
            ::unlink(body.temporary.c_str());
        if (!body.placed.empty())
            ::unlink(body.placed.c_str());
    }
}

}  // namespace

// Runs from checks to encoding to storing. Each failure returns through the fail lambda, so the
// caller gets either all accession numbers or an error with none.
SubmitResult OutgoingMessage::Submit(bool sendNow, SubmitProgress* progress)
{
    SubmitResult result;
    std::vector<PendingBody> bodies;
    // Captures bodies by reference, so it removes whatever files have been entered there by the
    // time it is called. It also calls End, even when the failure came before Begin; an
    // implementation of SubmitProgress has to accept that.
    auto fail = [&](std::string text) {
        RemoveBodies(bodies);
        LogEvent(g_EventLog.load(), kEventError, "%s", text.c_str());
        result.stored = false;
        result.error = std::move(text);
        result.accessions.clear();
        if (progress != nullptr)
            progress->End();
        return result;
    };

    igclass* outbox = GetOutbox();
    MsgBase* base = GetOutboxBase();
    if (outbox == nullptr || base == nullptr)
        return fail("The outbox could not be opened");
    const bool encrypt = base->IsProtected();
    const int64_t split = SplitSizeFromSetting(cfg.splitPostingBytes);

    SendStatus& status = GetSendStatus();
    // Submitting lifts an earlier "Stop send". This happens before the message is checked, so it
    // holds even when the submission then fails.
    if (status.IsSuspended()) {
        status.ClearTexts();
        status.SetSuspended(false);
    }

    const bool hasNews = m_newsgroups.CountSet(0, -1) > 0;
    if (m_recipients.empty() && !hasNews)
        return fail("A message needs a recipient or a newsgroup");
    const int emailMethod = cfg.emailAttachmentEncoding;
    const int newsMethod = cfg.newsAttachmentEncoding;
    if (!m_recipients.empty() && !m_attachments.empty()) {
        // Every file goes into the one e-mail body, which cannot be split.
        int64_t estimate = 0;
        // The sum is an estimate made before anything is encoded, so an oversized e-mail is
        // refused without writing a file. News needs no such check because it can be split.
        for (const OutgoingAttachment& attachment : m_attachments)
            estimate += EstimateEncodedSize(emailMethod, FileSize(attachment));
        if (estimate > kNoSplitLimit)
            return fail("The attachments are too large to be sent by e-mail");
    }

    if (progress != nullptr && !m_attachments.empty())
        progress->Begin(static_cast<int>(m_attachments.size()));
    SubmitListener listener(progress);
    const char* text = m_hasText ? m_text.c_str() : "";

    // The bodies, each under a temporary name, without the outbox lock.
    bool combined = false;
    if (!m_recipients.empty()) {
        PendingBody body;
        body.email = true;
        body.temporary = TemporaryBodyPath();
        EncodeState state;
        BodyOutput out;
        const BodyResult written = EncodeMessageBody(true, body.temporary.c_str(), encrypt, text, emailMethod,
                                                     kNoSplitLimit, m_attachments, &state, &out, &listener);
        if (written == BodyResult::Failed)
            return fail(out.error);
        body.bytes = out.bytes;
        body.lines = out.lines;
        // One record can serve both deliveries only if the e-mail body is also usable as a single
        // post. With a split size of 500,000, a body of 499,999 bytes is shared, while one of
        // 500,000 goes through the news loop below.
        combined = m_attachments.empty() && hasNews && out.bytes < split;
        bodies.push_back(std::move(body));
        if (progress != nullptr && !m_attachments.empty())
            progress->FilesDone(state.filesFinished);
    }
    // Each round writes one post, and state carries the position in the attachments from one call
    // to the next, so it must live outside the loop. Cancelling is noticed between posts.
    if (hasNews && !combined) {
        EncodeState state;
        for (;;) {
            if (progress != nullptr && progress->CancelRequested())
                return fail("Sending was cancelled");
            PendingBody body;
            body.temporary = TemporaryBodyPath();
            BodyOutput out;
            const BodyResult written = EncodeMessageBody(false, body.temporary.c_str(), encrypt, text, newsMethod,
                                                         split, m_attachments, &state, &out, &listener);
            // The call that finds nothing more to write ends the loop. Its body never enters
            // bodies, so its temporary name is unlinked here.
            if (written == BodyResult::NothingLeft) {
                ::unlink(body.temporary.c_str());
                break;
            }
            if (written == BodyResult::Failed)
                return fail(out.error);
            body.bytes = out.bytes;
            body.lines = out.lines;
            body.subject = NewsSubject(GetSubject(), out.subjectSuffix);
            bodies.push_back(std::move(body));
            if (progress != nullptr)
                progress->FilesDone(state.filesFinished);
        }
    }
    // The last point at which cancelling is honoured; it also covers a message with only an e-mail
    // body, which skips the loop above.
    if (progress != nullptr && progress->CancelRequested())
        return fail("Sending was cancelled");

    // The group text and the time are worked out once, so all records of this message carry the
    // same values.
    const std::string groupText = hasNews ? NewsgroupListText(m_newsgroups) : std::string();
    const double now = GetLocalNow();
    auto common = [&](const PendingBody& body) {
        base->SetInt(kObRemailerFlags, m_remailerFlags);
        base->SetString(kObRemailer, m_remailer.c_str());
        base->SetDouble(kObSubmitted, now);
        base->SetInt(kObState, kOutboxWaiting);
        // The stored fields are 32 bits wide, so larger counts are capped: 3,000,000,000 is stored
        // as 2147483647 instead of turning negative.
        base->SetInt(kObLines, static_cast<int32_t>(std::min<int64_t>(body.lines, INT32_MAX)));
        base->SetInt(kObBytes, static_cast<int32_t>(std::min<int64_t>(body.bytes, INT32_MAX)));
        base->SetString(kObIdentity, m_identity.c_str());
        base->SetString(kObAccount, m_emailAccount.c_str());
        base->SetInt(kObAttempts, 0);
        base->SetString(kObSender, m_hasSender ? m_sender.c_str() : "");
        base->SetString(kObReferences, m_hasReferences ? m_references.c_str() : "");
        base->SetString(kObCustomHeaders, m_hasCustomHeaders ? m_customHeaders.c_str() : "");
        base->SetInt(kObServer, m_postingServer);
        base->SetInt(kObAttachments, static_cast<int32_t>(m_attachments.size()));
    };
    auto newsFields = [&] {
        base->SetInt(kObGroupCount, m_newsgroupCount);
        base->SetInt(kObHighestGroup, m_highestNewsgroup);
        // Both lists start out equal. The first names the groups still to post to, the second
        // keeps the full request, from which a resend can start again.
        base->SetString(kObRemainingGroups, groupText.c_str());
        base->SetString(kObAllGroups, groupText.c_str());
        base->SetInt(kObNewsPending, 1);
    };

    // Under the lock: each record takes its accession number, its body that
    // name, and is appended.
    MbHold hold(base, "outbox1", false, kMbPriority);
    if (!hold)
        return fail("The outbox could not be locked");
    std::string failure;
    for (PendingBody& body : bodies) {
        // The next number is read ahead so that the body can take its final name before the record
        // exists; a record is thus not appended ahead of its body.
        const int32_t accession = static_cast<int32_t>(base->GetNextAccNum());
        body.placed = OutboxBodyPath(accession);
        if (accession <= 0 || body.placed.empty() || ::rename(body.temporary.c_str(), body.placed.c_str()) != 0) {
            // After a failed rename the file still has its temporary name. Clearing placed keeps
            // the clean-up from unlinking a file this submission did not put there.
            body.placed.clear();
            failure = "The message could not be stored in the outbox";
            break;
        }
        body.temporary.clear();
        base->NewRecord(kOutboxRecordFlags);
        if (body.email) {
            std::string list;
            // The status is a single character and no separator follows it, so recipients A and B
            // are stored as "A,0B,0".
            for (const std::string& address : m_recipients)
                list += address + ",0";
            base->SetString(kObRecipients, list.c_str());
            base->SetInt(kObEmailPending, 1);
            base->SetInt(kObRecipientCount, static_cast<int32_t>(m_recipients.size()));
            base->SetDouble(kObCompleted, 0);
            if (combined)
                newsFields();
            else
                base->SetInt(kObNewsPending, 0);
            base->SetString(kObSubject, m_hasSubject ? m_subject.c_str() : "");
        } else {
            base->SetString(kObRecipients, "");
            base->SetInt(kObEmailPending, 0);
            base->SetInt(kObRecipientCount, 0);
            newsFields();
            base->SetString(kObSubject, body.subject.c_str());
            base->SetDouble(kObCompleted, 0);
        }
        common(body);
        uint32_t given = 0;
        const int32_t record = base->AppendRecord(&given, false);
        if (record == 0) {
            failure = "The message could not be stored in the outbox";
            break;
        }
        body.record = record;
        body.accession = static_cast<int32_t>(given);
        // The number AppendRecord hands out is the one that counts. If 41 was expected and 42
        // given, the body is renamed from 41.tmp to 42.tmp, because it is looked up by accession
        // number.
        if (given != static_cast<uint32_t>(accession)) {
            const std::string actual = OutboxBodyPath(body.accession);
            if (::rename(body.placed.c_str(), actual.c_str()) != 0) {
                failure = "The message could not be stored in the outbox";
                break;
            }
            body.placed = actual;
        }
        outbox->AddMessageCount(1, true);
    }
    if (!failure.empty()) {
        for (const PendingBody& body : bodies) {
            if (body.record != 0 && base->DeleteMessage(body.record, 0))
                outbox->AddMessageCount(-1, true);
        }
        // Released before fail, which unlinks files and calls the progress object, so that neither
        // happens under the outbox lock.
        hold.Release();
        return fail(failure);
    }
    for (const PendingBody& body : bodies) {
        status.NoteQueued(body.accession);
        // The last argument is the news flag: true for a news record and for a combined one, false
        // for an e-mail record whose posts have records of their own.
        AddPendingDelivery(body.record, body.accession, body.email, !body.email || combined);
        OutMsgNotify(outbox, body.record, 0);
        result.accessions.push_back(body.accession);
    }
    // The caller's End and the request for a sender pass come after the release, so neither runs
    // with the outbox held.
    hold.Release();

    if (progress != nullptr)
        progress->End();
    if (sendNow)
        RequestSendPass();
    outbox->PostGroupCounts();
    result.stored = true;
    return result;
}

// ---- The sending status -------------------------------------------------------------

void SendStatus::SetStatusText(const char* text)
{
    {
        // The inner block ends the lock before the task status is called, since nothing else may
        // be taken while it is held.
        std::lock_guard<std::mutex> hold(m_textLock);
        CopyText(m_status, sizeof m_status, text);
    }
    m_task.SetText(text ? text : "");
    // Counted after the text is stored: with the release order, a reader that acquires the new
    // count also sees the change behind it.
    m_changes.fetch_add(1, std::memory_order_release);
}

void SendStatus::SetSubject(const char* text)
{
    {
        std::lock_guard<std::mutex> hold(m_textLock);
        CopyText(m_subject, sizeof m_subject, text);
    }
    m_changes.fetch_add(1, std::memory_order_release);
}

void SendStatus::SetTarget(const char* text)
{
    {
        std::lock_guard<std::mutex> hold(m_textLock);
        CopyText(m_target, sizeof m_target, text);
    }
    m_changes.fetch_add(1, std::memory_order_release);
}

void SendStatus::ClearTexts()
{
    {
        std::lock_guard<std::mutex> hold(m_textLock);
        // A terminator in the first byte is enough to empty a text. All three are emptied under
        // one lock, and the whole clearing counts as one change.
        m_status[0] = m_subject[0] = m_target[0] = '\0';
    }
    m_task.SetText("");
    m_total.store(0, std::memory_order_relaxed);
    m_part.store(0, std::memory_order_relaxed);
    m_changes.fetch_add(1, std::memory_order_release);
}

// The texts are copied under a single lock, so none is caught half written. The numbers and flags
// are loaded one by one afterwards and may already be newer than the texts.
SendStatusSnapshot SendStatus::Snapshot() const
{
    SendStatusSnapshot s;
    {
        std::lock_guard<std::mutex> hold(m_textLock);
        std::memcpy(s.status, m_status, sizeof s.status);
        std::memcpy(s.subject, m_subject, sizeof s.subject);
        std::memcpy(s.target, m_target, sizeof s.target);
    }
    s.totalParts = m_total.load(std::memory_order_relaxed);
    s.part = m_part.load(std::memory_order_relaxed);
    s.busy = m_busy.load(std::memory_order_acquire);
    s.suspended = m_suspended.load(std::memory_order_acquire);
    s.firstQueued = m_firstQueued.load(std::memory_order_acquire);
    s.changes = m_changes.load(std::memory_order_acquire);
    return s;
}

SendStatus& GetSendStatus()
{
    // Built on the first call, which C++ makes safe between threads; later calls return the same
    // object.
    static SendStatus status;
    return status;
}
