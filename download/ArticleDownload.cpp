// Article downloads of one session: fetch, store and (for a single article)
// decode. The message base is locked only around loading and storing, never
// while the article is read.
#include "download/ArticleDownload.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/ProgramFlags.h"
#include "core/SubjectMatch.h"
#include "core/TaskStatus.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "decoding/DecodeMessage.h"
#include "download/DownloadResult.h"
#include "download/Oig.h"
#include "download/OisSession.h"
#include "download/Smi.h"
#include "interest/DupDb.h"
#include "interest/GroupStorage.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "newsgroups/NgTable.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "storage/MbHold.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/OnlineStats.h"
#include "transfer/SessionTrace.h"
#include "transfer/sib.h"

namespace {

// Floor for the free-space checks: HasFreeSpace raises a smaller request to this, so a record
// whose line count is 0 still asks for 256 bytes.
constexpr int64_t kMinFreeBytes = 256;
// Caps the line count used for the size estimate: 44444444 lines at 45 bytes give 1,999,999,980,
// which still fits a signed 32-bit number.
constexpr int64_t kMaxLineCount = 44444444;
constexpr int64_t kBytesPerLine = 45;
constexpr int kMaxGroupEntries = 4;
constexpr int kMaxSearchNewsgroups = 100;
constexpr int kSubjectShown = 140;
constexpr int kStorePriority = 6;
constexpr double kByteLimitMargin = 40000;
constexpr int kUnavailableWaitMs = 1000;

// End states handed to SetFinal through StatusFinal; a cancel ends as stopped, not as an error.
constexpr int kStateError = 2;
constexpr int kStateDone = 3;
constexpr int kStateStopped = 4;

constexpr const char* kDiskFullText = "Insufficient free disk space. See Configure/General.";
constexpr const char* kNoHeaderText = "Error reading header message.";
constexpr const char* kDeletedWhileProcessing = "Message was deleted while it was being processed";
constexpr const char* kNoLongerAvailable = "Message is no longer available on the server.";

// The two fetch routines share one reader; they differ in their labels.
struct Labels
{
    const char* load;         // MbLock label of the record load
    const char* store;        // MbLock label of the store
    const char* request;      // error location of a refused ARTICLE
    const char* readFailure;  // error location after a failed read without reconnect
    const char* diskFull;     // error location of a full disk
    const char* aborted1;     // trace of a deletion
    const char* aborted2;     // trace of a cancel
    const char* status;       // trace of a read failure ("... = code")
};

// The initializer is positional, so the strings must stay in the order of the fields of Labels.
constexpr Labels kMessage9Labels = {"GetMessage1",
                                    "GetMessage2",
                                    "GetMessage9a",
                                    "GetMessage9b",
                                    "GetMessage9c",
                                    "GetMessage9: Download aborted1",
                                    "GetMessage9: Download aborted2",
                                    "GetMessage9: status"};
constexpr Labels kBody9Labels = {"GetBody1",
                                 "GetBody2",
                                 "GetMsgBody9a",
                                 "GetMsgBody9b",
                                 "GetMsgBody9c",
                                 "GetMessageBody9: Download aborted1",
                                 "GetMessageBody9: Download aborted1",
                                 "GetMessageBody9: Status"};

// Accepts a null errorText, so callers that want no text need no check. A buffer that is given
// must hold kArticleErrorSize bytes, and a null text empties it.
void SetText(char* errorText, const char* text)
{
    if (errorText != nullptr)
        CopyString(errorText, text != nullptr ? text : "", kArticleErrorSize);
}

// Gives null when the session has no task or the task has no connection, so callers test one
// pointer instead of three.
NntpSession* SessionOf(OisSession* session)
{
    return session != nullptr && session->task != nullptr ? session->task->GetSession() : nullptr;
}

// The text goes through "%s", so a percent sign in it is printed and not read as a format.
void Trace(OisSession* session, const char* text)
{
    if (NntpSession* s = SessionOf(session))
        SessionTrace(s, "%s", text);
}

// The session must not be null here; its status may be, and then nothing is shown.
void StatusFinal(OisSession* session, const char* text, int state)
{
    if (session->status != nullptr)
        session->status->SetFinal(text, state);
}

// Without a group there is nothing to ask, and the check passes.
bool HasFreeSpace(igclass* group, int64_t bytes)
{
    return group == nullptr || group->CheckFreeSpace(std::max<int64_t>(bytes, kMinFreeBytes));
}

// Records the full disk for the caller, the status and the session, and returns the code so that
// callers can return it directly. It neither releases a message nor calls MessageDone; that is
// left to the caller.
int DiskFull(OisSession* session, char* errorText, const char* location)
{
    Trace(session, "GetMessage9: No free disk space");
    SetText(errorText, kDiskFullText);
    if (session->status != nullptr)
        session->status->SetErrorText(kDiskFullText);
    session->SetError(kDlDiskFull, location);
    StatusFinal(session, kDiskFullText, kStateError);
    return kDlDiskFull;
}

// The failure of a request or a read as the session and the caller keep it.
void RecordFailure(OisSession* session, char* errorText, const char* location)
{
    // The connection's own text wins over the task's, and the text stays empty when neither has
    // one. Call this before a reconnect or DropNntp, while the connection that failed can still be
    // asked.
    const char* text = "";
    if (NntpSession* s = SessionOf(session); s != nullptr && s->GetErrorText()[0] != '\0')
        text = s->GetErrorText();
    else if (session->task != nullptr)
        text = session->task->GetErrorText();
    CopyString(session->errorText, text, kOisErrorSize);
    CopyString(session->errorLocation, location, kOisLocationSize);
    SetText(errorText, text);
}

// Empties both sources that RecordFailure reads, as well as the copies, so that a later failure
// without a text of its own does not pick up the old one.
void ClearErrors(OisSession* session, char* errorText)
{
    SetText(errorText, "");
    session->errorText[0] = '\0';
    if (NntpSession* s = SessionOf(session))
        s->ClearErrorText();
    if (session->task != nullptr)
        session->task->ClearErrorText();
    if (session->status != nullptr)
        session->status->SetErrorText("");
}

// Ends a download that was cut off in the middle of an article. The connection is dropped because
// unread lines of that article may still arrive on it and would be taken for the next reply. The
// caller has already released the message.
int Canceled(OisSession* session, char* errorText, int code)
{
    session->MessageDone();
    SetText(errorText, kDownloadCanceledText);
    StatusFinal(session, kDownloadCanceledText, kStateStopped);
    session->DropNntp();
    return code;
}

void ShowGetting(OisSession* session, const char* subject, int64_t bytes)
{
    if (session->status == nullptr)
        return;
    // Room for "Getting " (8 characters), at most 140 of the subject and the closing null, 149 in
    // all.
    char text[kSubjectShown + 16];
    std::snprintf(text, sizeof text, "Getting %.*s", kSubjectShown, subject != nullptr ? subject : "");
    const bool hidden = session->group != nullptr && session->group->IsProtected();
    session->status->SetText(text, "Downloading message", hidden);
    // The status counts in 32 bits, so a size of 3,000,000,000 is shown as 2,147,483,647.
    session->status->SetTotal(static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX)));
    session->status->SetActive(4, session->group);
}

// Returns the stored record as a message the caller must release, or null when the base cannot be
// opened or the record does not load.
Message* LoadRecord(igclass* group, int32_t record, const char* label)
{
    MsgBase* base = group != nullptr ? group->OpenMessageBase(kStorePriority) : nullptr;
    if (base == nullptr)
        return nullptr;
    // The lock ends with this function, before the caller sends anything to the server.
    MbHold hold(base, label);
    return base->LoadMessage(record, false);
}

// The session's cancel marks and the block's flags, after every line.
class SessionWatch final : public ArticleReadWatch
{
public:
    // Both pointers are borrowed and must outlive the watch. The request may be null, the session
    // may not.
    SessionWatch(OisSession* session, mrb* request) : m_session(session), m_request(request) {}
    int CancelState() override { return CancelOf(m_session, m_request); }
    bool HasRoom() override { return HasFreeSpace(m_session->group, kMinFreeBytes); }
    // The status and the request take the running total, while the online statistics add up the
    // difference. Mixing the two would count earlier bytes again.
    void Progress(int64_t bytes, int64_t delta) override
    {
        if (m_session->status != nullptr)
            m_session->status->RaiseDone(static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX)));
        // Relaxed order is enough: the number is for display and no other data depends on it.
        if (m_request != nullptr)
            m_request->bytesReceived.store(static_cast<double>(bytes), std::memory_order_relaxed);
        GetOnlineStats().AddArticleBytes(static_cast<uint64_t>(delta));
    }

    // Static, so that FetchOnce and StoreArticle can ask the same question outside a read. A mark
    // counts when it equals the current message: with currentMessage 57, a deletedMark of 57
    // cancels and one of 12 is ignored. A current message of 0 switches the marks off, but the
    // request's flags and a shutdown still count.
    static int CancelOf(OisSession* session, const mrb* request)
    {
        const int32_t current = session->currentMessage.load(std::memory_order_acquire);
        // Deletion is tested first and so wins when a message is both deleted and cancelled. A
        // shutdown is reported as a deletion too; FetchOnce separates the two after a failed
        // request.
        if ((current != 0 && session->deletedMark.load(std::memory_order_acquire) == current) ||
            (request != nullptr && request->withdrawn.load(std::memory_order_acquire) != 0) || IsShuttingDown())
            return kDlDeleted;
        if ((current != 0 && session->cancelledMark.load(std::memory_order_acquire) == current) ||
            (request != nullptr && request->cancelRequested.load(std::memory_order_acquire) != 0))
            return kDlStopped;
        return 0;
    }

private:
    OisSession* m_session;
    mrb* m_request;
};

// A subject naming one file loses the file name.
void CutFileName(Message* message)
{
    char subject[kMsgSubjectSize];
    message->GetSubject(subject, sizeof subject);
    char name[kMsgSubjectSize];
    int part = 0;
    int total = 0;
    // The name stays in the subject of a post with several parts; one part or no count goes on to
    // the cut.
    if (SubjectFileName(subject, name, &part, &total) && total > 1)
        return;
    const char* start = nullptr;
    const char* end = nullptr;
    // Both pointers point into subject, so the shortened text is built in a second buffer.
    if (!LocateFileName(subject, &start, &end) || start == nullptr || end == nullptr || end <= start)
        return;
    char cut[kMsgSubjectSize];
    // Joins what stands before the name to what follows it. With "abc pic.jpg xyz" and pic.jpg
    // located, start is 4 characters in and the result is "abc  xyz", both blanks kept.
    std::snprintf(cut, sizeof cut, "%.*s%s", static_cast<int>(start - subject), subject, end);
    message->SetSubject(cut);
}

// Appends a copy of the stored body of message to the caller's part message.
void CopyBody(Message* message, Message* partMessage)
{
    // Copies in pieces of 64 KB, so a long body is not held in memory a second time here. Reading
    // starts at the beginning whatever the position was, and a count of 0 or below ends the loop.
    char buffer[64 * 1024];
    message->Rewind();
    for (int64_t n; (n = message->Read(buffer, sizeof buffer)) > 0;)
        partMessage->Append(buffer, n);
    partMessage->EndWrite();
}

// Whether DecodeMessage may hand the raw article to the pending-parts
// database (and so take it out of the caller's hands).
bool MayHandOn(const Message* raw, const igclass* group)
{
    // Rules out the groups whose articles are not handed on; the subject decides for the rest.
    if (group == nullptr || group->kind != kIgInterest || group->headersOnly)
        return false;
    char name[kMsgSubjectSize];
    // Starting at 1 of 1 makes a subject without a part count fail the test below. A count of 3/12
    // passes, while 1/1 and 13/12 do not.
    int part = 1;
    int total = 1;
    SubjectFileName(raw->Subject(), name, &part, &total);
    return total >= 2 && total <= 9000 && part <= total;
}

// What stays the same through the retries of one download. It lives on the stack of GetMessage9 or
// GetMessageBody9 and owns none of what it points to; the message itself is passed separately
// because its owner changes.
struct FetchArgs
{
    OisSession* session;
    // May be null; each use tests it.
    mrb* request;
    // The record is loaded again by this number before a retry and is the one the article
    // replaces.
    int32_t record;
    const char* subject;
    // Passed on to MsgNotify. The flags of the stored message come from the message itself.
    uint32_t flags;
    char* errorText;
    // When set, the article is treated as a part: it is not decoded, and its body is appended here
    // after storing.
    Message* partMessage;
    bool body9;  // GetMessageBody9: decoding nothing gives kDlUnavailable
    // Makes StoreArticle cut the file name out of the stored subject. It has an effect only
    // together with body9 and for an article that is not a part.
    bool rename;
    const Labels* labels;
};

// After the article is read: decode (a single article), store, announce.
int StoreArticle(const FetchArgs& a, Message* raw)
{
    OisSession* session = a.session;
    igclass* group = session->group;
    raw->EndWrite();
    // Must come before decoding, after which raw may no longer belong to this function.
    if (cfg.storeUndecoded)
        raw->Store();
    if (session->status != nullptr)
        session->status->SetTotal(0);
    // A part of a multipart post: its block belongs to a multipart request,
    // or the caller gave a message for the part's body.
    const bool part = a.partMessage != nullptr || (a.request != nullptr && a.request->multipart != nullptr);
    Message* result = raw;
    bool decodedNothing = false;
    if (!part) {
        if (session->status != nullptr)
            session->status->SetText("Decoding the message");
        // Asked before DecodeMessage, because raw must not be touched afterwards if it was handed
        // on.
        const bool mayHandOn = MayHandOn(raw, group);
        // The record's line count (from the overview) stays when decoding
        // counts none, as for a plain text article.
        const int64_t recordLines = raw->GetTotalLines();
        result = DecodeMessage(raw, group, 1, 0);
        if (result != nullptr && result->GetLines() == 0)
            result->SetLines(static_cast<int32_t>(std::min<int64_t>(recordLines, INT32_MAX)));
        // A result is a message of its own, so raw can go. With no result, raw may now belong to
        // the pending-parts database, and releasing it here would pull it away from there; it is
        // released only if it could not have been handed on.
        if (result != nullptr || !mayHandOn)
            MessageRelease(raw);
        raw = nullptr;
        decodedNothing = result == nullptr;
    }
    // GetMessageBody9 ends here without taking the lock. GetMessage9 goes on to the check under
    // the lock and returns kDlDeleted for the same case.
    if (decodedNothing && a.body9) {
        session->MessageDone();
        SetText(a.errorText, kDeletedWhileProcessing);
        StatusFinal(session, kDeletedWhileProcessing, kStateStopped);
        return kDlUnavailable;
    }
    if (session->status != nullptr)
        session->status->SetText("Storing the message");
    MsgBase* base = group != nullptr ? group->OpenMessageBase(kStorePriority) : nullptr;
    // A base that cannot be opened is reported as a full disk. The result may be null here, when
    // GetMessage9 decoded nothing.
    if (base == nullptr) {
        if (result != nullptr) {
            result->AbortMessage();
            MessageRelease(result);
        }
        session->MessageDone();
        return DiskFull(session, a.errorText, a.labels->diskFull);
    }
    // A long body is written and synced before the lock, so that connections
    // storing at once do not wait on each other's disk writes.
    StagedBody staged;
    // From here on both ways out must call DropStagedBody, whether or not the body was stored.
    if (result != nullptr && !decodedNothing)
        base->StageBody(result, a.record, &staged, part);
    MbHold hold(base, a.labels->store, false, kStorePriority);
    // The last look at the cancel marks, taken under the lock, so a deletion during decoding or
    // staging is still noticed. A cancel after this point no longer stops the store.
    const int cancel = SessionWatch::CancelOf(session, a.request);
    if (decodedNothing || cancel != 0) {
        // The lock is given up first, so that other connections do not wait for the cleanup.
        hold.Release();
        base->DropStagedBody(&staged);
        const char* text = decodedNothing && cancel == 0 ? kDeletedWhileProcessing : kDownloadCanceledText;
        if (result != nullptr) {
            result->AbortMessage();
            MessageRelease(result);
        }
        session->MessageDone();
        SetText(a.errorText, text);
        StatusFinal(session, text, kStateStopped);
        // Decoding nothing without a cancel counts as deleted, as the text chosen above says.
        return cancel == kDlStopped ? kDlStopped : kDlDeleted;
    }
    // The result is not null from here on. The flags that describe a record still waiting for its
    // article are cleared, since the body is now there.
    uint32_t flags = result->GetFlags() & ~(kMsgHeaderOnly | kMsgFailed | kMsgQueued | kMsgDownloading);
    // Marks a stored part that has not been combined with the others.
    if (part)
        flags |= kMsgPartUnlinked;
    // A stored message fetched again: its files are those of the new article,
    // and it counts as new once more.
    const bool replacing = !part && a.request != nullptr && a.request->replaceStored != 0;
    std::vector<std::string> oldFiles;
    bool wasNew = false;
    if (replacing) {
        // Must be read before kMsgNew is set below, or the message would look as if it had been
        // new already and the count would not go up.
        wasNew = (flags & kMsgNew) != 0;
        flags = (flags & ~(kMsgHasFiles | 0xC000u | kMsgUnavailable | kMsgErrorBody)) | kMsgNew;
        if (result->GetAttachedFiles() != nullptr)
            flags |= kMsgHasFiles;
        // The old names must be read before ReplaceMessage overwrites the record. GetFileNames
        // answers for the record read last and returns memory that is freed here.
        if (base->ReadRecord(a.record)) {
            char* names = base->GetFileNames(group);
            oldFiles = SplitFileList(names);
            memfree(names);
        }
    }
    result->SetFlags(flags);
    result->SetRecord(a.record);
    // The subject has to be changed before the store, so that the record gets the shortened one.
    if (a.body9 && a.rename && !part)
        CutFileName(result);
    if (a.body9 && group->NeedsSecureErase())
        result->SetSecureErase(true);
    // A result whose file was lost is not stored at all: the test on the left keeps ReplaceMessage
    // from running, and the old record stays as it was.
    const bool replaced = !result->IsFileLost() && base->ReplaceMessage(result, false, &staged);
    base->DropStagedBody(&staged);
    if (!replaced) {
        // Nothing was stored: the record keeps what it had, and no file the
        // decoder saved for it stays behind.
        hold.Release();
        result->AbortMessage();
        MessageRelease(result);
        session->MessageDone();
        return DiskFull(session, a.errorText, a.labels->diskFull);
    }
    // This number is the return value on success. GetIgMessageBody and GetMessageBodyFromSearch
    // turn a positive one into 0 for their callers.
    const int32_t stored = result->GetRecord();
    // Old files the new record does not list go, now that it is stored.
    std::vector<std::string> dropped;
    // Reads the record again to see which names it lists now. If the old list was a.jpg and b.jpg
    // and the new one is b.jpg and c.jpg, only a.jpg is dropped. Names are compared exactly,
    // including case.
    if (replacing && !oldFiles.empty() && base->ReadRecord(stored)) {
        char* names = base->GetFileNames(group);
        const std::vector<std::string> kept = SplitFileList(names);
        memfree(names);
        for (const std::string& name : oldFiles)
            if (std::find(kept.begin(), kept.end(), name) == kept.end())
                dropped.push_back(name);
    }
    GetOnlineStats().CountMessage();
    // A part does not count as a new message. A message fetched again while still new is already
    // in the count, whereas one that had been read adds 1 again.
    if (!part && !(replacing && wasNew))
        group->AddNewCount(1);
    hold.Release();
    // Files are deleted after the lock is released, so that other connections can store meanwhile.
    if (!dropped.empty())
        group->DeleteMessageFiles(stored, JoinFileList(dropped).c_str(), false, true);
    StatusFinal(session, "Finished getting the message", kStateDone);
    session->MessageDone();
    // Needs the result, so it must run before the message is released or handed to the request
    // below.
    if (!part)
        MsgNotify(group, result, static_cast<int32_t>(a.flags), nullptr);
    // Reached only after a successful store, so a failed download does not make a later attempt
    // look like a duplicate.
    if (cfg.duplicateMessageExclusion && session->server != nullptr && result->MessageId()[0] != '\0')
        undupmsg::Add(result->MessageId(), session->server->id);
    // Thumbnails of stored pictures are not made yet.
    if (a.partMessage != nullptr) {
        // A caller's message gets a copy. Otherwise a multipart request may take over the result
        // itself, if HoldPartBody agrees.
        CopyBody(result, a.partMessage);
    } else if (part && a.request != nullptr && a.request->multipart != nullptr && HoldPartBody(result)) {
        // The combine merges the body as stored rather than reading it back.
        DropHeldPartBody(a.request->storedBody);
        a.request->storedBody = result;
        // The request owns the message now. Clearing the pointer keeps the release below from
        // taking it away.
        result = nullptr;
    }
    MessageRelease(result);
    // GetMessageBody9 enters a newsgroup for each attempt and so gives its connection back;
    // GetMessage9 keeps the one it has.
    if (a.body9)
        session->ReturnNntp(true);
    return stored;
}

// Tells FetchLoop how to go on. Retry keeps the connection, Reconnect first asks the session for a
// new one, and both load the record afresh.
enum class Step
{
    Done,       // result set
    Retry,      // reload the record and send ARTICLE again
    Reconnect,  // the connection is in doubt
};

// One ARTICLE and its article. *result is set when the step is Done;
// *taken when message was stored or released.
Step FetchOnce(const FetchArgs& a, Message* message, const char* article, int* groupEntries, int* unavailable,
               int* result, bool* taken)
{
    *taken = false;
    OisSession* session = a.session;
    NntpSession* s = SessionOf(session);
    // Without a connection nothing can be sent; FetchLoop tries to get one, and the message
    // remains its property.
    if (s == nullptr) {
        *result = kDlSocketError2;
        return Step::Reconnect;
    }
    const int rc = NntpRequest(s, "ARTICLE", article);
    if (rc == 0) {
        SessionWatch watch(session, a.request);
        // The record's header stays; the body is the article's.
        message->Deletebody();
        // The loaded record may be a header without a body. Its old body is removed first, so the
        // article's lines do not follow earlier ones.
        message->SetHeaderOnly(false);
        GetOnlineStats().ArticleActive(true);
        // Raised and lowered around the read with no return in between; a return added there would
        // leave the server's count too high.
        if (session->server != nullptr)
            session->server->AdjustActiveReaders(1);
        int64_t bytes = 0;
        const int read = ReadArticleLines(s, message, cfg.ioTimeoutSeconds, watch, &bytes);
        if (session->server != nullptr)
            session->server->AdjustActiveReaders(-1);
        GetOnlineStats().ArticleActive(false);
        // StoreArticle takes over the message whether it succeeds or fails, so FetchLoop must not
        // touch it again.
        if (read == 0) {
            *taken = true;
            *result = StoreArticle(a, message);
            return Step::Done;
        }
        // A cancel stops the session's socket too: the read then fails with
        // the stop, which is the cancel, not an I/O error to reconnect after.
        const int cancel = read == kDlDeleted || read == kDlStopped ? read : SessionWatch::CancelOf(session, a.request);
        if (cancel == kDlDeleted || cancel == kDlStopped) {
            Trace(session, cancel == kDlDeleted ? a.labels->aborted1 : a.labels->aborted2);
            message->MsgCleanup();
            MessageRelease(message);
            *taken = true;
            *result = Canceled(session, a.errorText, cancel);
            return Step::Done;
        }
        // The rest of the article is still unread on the connection, which is why it is dropped
        // and not returned for reuse.
        if (read == kDlDiskFull) {
            message->MsgCleanup();
            MessageRelease(message);
            *taken = true;
            session->MessageDone();
            session->DropNntp();
            *result = DiskFull(session, a.errorText, a.labels->diskFull);
            return Step::Done;
        }
        char trace[64];
        std::snprintf(trace, sizeof trace, "%s = %d", a.labels->status, read);
        Trace(session, trace);
        // The text is taken before FetchLoop reconnects. The message is left to FetchLoop, which
        // cleans it up and releases it.
        RecordFailure(session, a.errorText, a.labels->readFailure);
        *result = read;
        return Step::Reconnect;
    }
    // A cancel stops the session's socket: the request then fails with the
    // stop, or with the error the closed socket gives, and either is the
    // cancel. The stop may have left the connection mid-reply: it is not reused.
    const int cancel = SessionWatch::CancelOf(session, a.request);
    if (rc == kIoStopped || IsShuttingDown() || cancel != 0) {
        session->DropNntp();
        SetText(a.errorText, kDownloadCanceledText);
        StatusFinal(session, kDownloadCanceledText, kStateStopped);
        *result = cancel == kDlDeleted && !IsShuttingDown() ? kDlDeleted : kDlStopped;
        return Step::Done;
    }
    RecordFailure(session, a.errorText, a.labels->request);
    if (rc == kRequestNoArticle) {
        // The counter runs through the whole FetchLoop. The first four refusals enter the
        // newsgroup again and retry; the fifth gives up without entering it, as does a failed
        // entry.
        if (++*groupEntries > kMaxGroupEntries || EnterNewsgroup(session, true) != 0) {
            *result = kDlUnavailable;
            return Step::Done;
        }
        return Step::Retry;
    }
    if (rc == kRequestUnavailable) {
        // Counts replies, not waits: with unavailableRetries at 3, two replies are followed by a
        // wait and the third ends the download. A setting of 0 or less acts like 1, so the first
        // reply is final.
        if (++*unavailable >= std::max<int>(cfg.unavailableRetries, 1)) {
            *result = kDlUnavailable;
            return Step::Done;
        }
        // Waiting is enough here, because FetchLoop connects to the newsgroup again before the
        // next request of GetMessageBody9. GetMessage9 has no such step and enters the newsgroup
        // itself below.
        if (a.body9) {
            if (!TransferWait(kUnavailableWaitMs, &session->stop)) {
                *result = kDlStopped;
                return Step::Done;
            }
        } else {
            if (EnterNewsgroup(session, true) != 0 || !TransferWait(kUnavailableWaitMs, &session->stop)) {
                *result = session->CancelState() != 0 ? session->CancelState() : kDlUnavailable;
                return Step::Done;
            }
        }
        // Removes the refusal's text, so that it does not stay behind if the next attempt
        // succeeds.
        ClearErrors(session, a.errorText);
        return Step::Retry;
    }
    *result = rc;
    // Other refusals are treated as trouble with the connection, and rc is handed to Reconnect as
    // the reason.
    return Step::Reconnect;
}

// The common loop of GetMessage9 and GetMessageBody9 once connected and the
// record loaded. article: the number or the bracketed Message-ID.
int FetchLoop(const FetchArgs& a, Message* message, const char* article, bool connectEach, const char* newsgroup,
              sib* server, bool wantRange, int newsgroupNumber)
{
    // Owns message from the call on: each return below has released it or passed it to FetchOnce,
    // which sets taken. The three counters live outside the loop, because resetting them on a pass
    // would let the retries go on without end.
    OisSession* session = a.session;
    int groupEntries = 0;
    int unavailable = 0;
    int reconnects = 0;
    for (;;) {
        // Estimates the size from the record's line count: 10,000 lines ask for 450,000 bytes. It
        // is checked again on each pass, since other downloads may have filled the disk meanwhile.
        if (!HasFreeSpace(session->group, std::min<int64_t>(message->GetLines(), kMaxLineCount) * kBytesPerLine)) {
            MessageRelease(message);
            return DiskFull(session, a.errorText, a.labels->diskFull);
        }
        if (connectEach) {
            // The connection in hand is given back before a new one is asked for, so that a retry
            // does not keep two.
            session->ReturnNntp(true);
            int64_t low = 0;
            int64_t high = 0;
            const int rc = ConnectNewsgroup(session, server, newsgroup, wantRange ? &low : nullptr,
                                            wantRange ? &high : nullptr, nullptr);
            if (rc != 0) {
                MessageRelease(message);
                return rc;
            }
            // The range is announced only when both ends were filled in; they start at 0, so a
            // range the server did not give is not passed on.
            if (wantRange && low > 0 && high > 0 && server != nullptr)
                EventNotify64(session->group, 9, low, high, nullptr, server->id, newsgroupNumber, 0);
        }
        ShowGetting(session, a.subject, message->GetBytes());
        if (a.request != nullptr)
            a.request->sizeEstimate = message->GetBytes();
        int result = 0;
        bool taken = false;
        const Step step = FetchOnce(a, message, article, &groupEntries, &unavailable, &result, &taken);
        if (step == Step::Done) {
            // Covers refusals, cancels and broken waits before the article. Where taken is set,
            // FetchOnce or StoreArticle has already released the message and set the final status.
            if (!taken) {
                // A failure before the article: the message is still ours.
                MessageRelease(message);
                session->MessageDone();
                if (result != kDlStopped)
                    StatusFinal(session, a.errorText[0] != '\0' ? a.errorText : "", kStateError);
            }
            return result;
        }
        if (step == Step::Reconnect) {
            message->MsgCleanup();
            // Zero means that no new connection was made. The session keeps its count in
            // reconnects, which therefore covers the whole download.
            if (session->Reconnect(result, &reconnects) == 0) {
                MessageRelease(message);
                // A stop can be the reason why reconnecting failed; it is then returned and shown
                // as a cancel, not as a socket error.
                const int cancel = session->CancelState();
                session->SetError(kDlSocketError2, a.labels->readFailure);
                if (!a.body9)
                    session->DropNntp();
                session->MessageDone();
                StatusFinal(session, a.errorText[0] != '\0' ? a.errorText : "Socket I/O error occurred",
                            cancel != 0 ? kStateStopped : kStateError);
                return cancel != 0 ? cancel : kDlSocketError2;
            }
        }
        // Every retry starts from the record as stored.
        MessageRelease(message);
        // The message in memory may hold part of an article or have lost its header-only state, so
        // it is replaced. The record can have been deleted during the wait, which ends the
        // download here.
        message = LoadRecord(session->group, a.record, a.labels->load);
        if (message == nullptr) {
            SetText(a.errorText, kNoHeaderText);
            StatusFinal(session, kNoHeaderText, kStateError);
            session->MessageDone();
            return kDlNoHeader;
        }
    }
}

}  // namespace

int GetMessage9(OisSession* session, mrb* request, int32_t record, int32_t currentMark, const char* subject,
                uint32_t flags, char* errorText, Message* partMessage, int /*partIndex*/)
{
    SetText(errorText, "");
    if (session == nullptr)
        return kDlSocketError2;
    // Checked before connecting, so a full disk costs no connection. The size of the article is
    // not known yet; FetchLoop checks again with the estimate.
    if (!HasFreeSpace(session->group, kMinFreeBytes))
        return DiskFull(session, errorText, kMessage9Labels.diskFull);
    if (session->ConnectWithRetries(false) != 0)
        return kDlSocketError2;
    // The current message is set first and the marks are cleared after it, so that a mark left
    // from an earlier download does not cancel this one.
    session->currentMessage.store(currentMark);
    session->deletedMark.store(0);
    session->cancelledMark.store(0);
    Message* message = LoadRecord(session->group, record, kMessage9Labels.load);
    if (message == nullptr) {
        SetText(errorText, kNoHeaderText);
        if (session->status != nullptr)
            session->status->SetErrorText(kNoHeaderText);
        StatusFinal(session, kNoHeaderText, kStateError);
        session->MessageDone();
        return kDlNoHeader;
    }
    char article[32];
    // Asks by article number, which has a meaning only inside the selected newsgroup. A 64-bit
    // number takes at most 20 characters, so 32 bytes are enough.
    std::snprintf(article, sizeof article, "%lld", static_cast<long long>(message->GetArticleNumber()));
    const FetchArgs args{session,   request,     record, subject, flags,
                         errorText, partMessage, false,  false,   &kMessage9Labels};
    // The connection was made above, so connectEach is false and the newsgroup, server and range
    // arguments are not used.
    return FetchLoop(args, message, article, false, nullptr, nullptr, false, 0);
}

int GetMessageBody9(OisSession* session, mrb* request, uint32_t /*serial*/, sib* server, const char* newsgroup,
                    const char* messageId, int32_t record, int32_t currentMark, const char* subject, uint32_t flags,
                    char* errorText, Message* partMessage, bool rename, int newsgroupNumber, bool wantRange)
{
    SetText(errorText, "");
    if (session == nullptr)
        return kDlSocketError2;
    if (!HasFreeSpace(session->group, kMinFreeBytes))
        return DiskFull(session, errorText, kBody9Labels.diskFull);
    // Refused before anything is sent. The code differs from kDlUnavailable, so
    // GetMessageBodyFromSearch does not go on to other newsgroups, where the same limit would
    // apply.
    if (server != nullptr && server->ByteLimitReached(kByteLimitMargin)) {
        SetText(errorText, server->GetByteLimitText());
        session->SetError(kDlByteLimit, "GetMessageBody9");
        return kDlByteLimit;
    }
    // The argument is checked before anything is sent or loaded: a Message-ID
    // from a record, a search item or an .nzb file may hold anything.
    char article[kMaxRequestArticle + 8];
    char reason[kArticleErrorSize];
    if (!PrepareMessageId(messageId, article, sizeof article, reason, sizeof reason)) {
        SetText(errorText, reason);
        CopyString(session->errorText, reason, kOisErrorSize);
        CopyString(session->errorLocation, kBody9Labels.request, kOisLocationSize);
        StatusFinal(session, reason, kStateError);
        return kDlUnavailable;
    }
    // A mark of 0 leaves the session's current message and marks as the caller set them.
    if (currentMark != 0) {
        session->currentMessage.store(currentMark);
        session->deletedMark.store(0);
        session->cancelledMark.store(0);
    }
    Message* message = LoadRecord(session->group, record, kBody9Labels.load);
    if (message == nullptr) {
        SetText(errorText, kNoHeaderText);
        StatusFinal(session, kNoHeaderText, kStateError);
        return kDlNoHeader;
    }
    // Here connectEach is true: the newsgroup is entered before each request, including after a
    // wait or a reconnect.
    const FetchArgs args{session, request, record, subject, flags, errorText, partMessage, true, rename, &kBody9Labels};
    return FetchLoop(args, message, article, true, newsgroup != nullptr ? newsgroup : "", server, wantRange,
                     newsgroupNumber);
}

int GetIgMsg(OisSession* session, mrb* request, sib* server, int32_t record, int32_t currentMark,
             const char* /*subject*/, uint32_t flags, char* errorText, char* failureText, Message* partMessage,
             int partIndex)
{
    SetText(errorText, "");
    if (session == nullptr)
        return kDlSocketError2;
    // Set before the record is read, so that a cancel arriving meanwhile is seen by the
    // CancelState test below.
    session->currentMessage.store(currentMark);
    MsgBase* base = session->group != nullptr ? session->group->OpenMessageBase(kStorePriority) : nullptr;
    char messageId[kMbMessageIdSize] = {};
    char subject[kMbSubjectSize] = {};
    int newsgroup = 0;
    bool read = false;
    if (base != nullptr) {
        // The block limits the lock to the reading. The fields are copied to local buffers,
        // because the download below runs without the lock.
        MbHold hold(base, "GetIgMsg");
        read = base->ReadRecord(record);
        if (read) {
            newsgroup = base->GetGroupNumber();
            base->GetMessageId(messageId, sizeof messageId);
            base->GetSubject(subject, sizeof subject);
        }
    }
    if (!read) {
        SetText(errorText, kNoHeaderText);
        StatusFinal(session, kNoHeaderText, kStateError);
        session->MessageDone();
        return kDlNoHeader;
    }
    session->newsgroup = newsgroup;
    int result = 0;
    // Last chance to stop before a connection is used; a shutdown is tested first and counts as a
    // stop.
    if (IsShuttingDown())
        result = kDlStopped;
    else if (const int cancel = session->CancelState(); cancel != 0)
        result = cancel;
    else
        result = GetIgMessageBody(session, request, server, newsgroup, messageId, record, currentMark, subject, flags,
                                  errorText, failureText, partMessage, partIndex);
    session->MessageDone();
    return result;
}

int GetIgMessageBody(OisSession* session, mrb* request, sib* server, int newsgroupNumber, const char* messageId,
                     int32_t record, int32_t currentMark, const char* subject, uint32_t flags, char* errorText,
                     char* failureText, Message* partMessage, int /*partIndex*/)
{
    char newsgroup[kNgMaxName + 8] = {};
    NgGetName(newsgroupNumber, newsgroup, sizeof newsgroup);
    // Balanced by the decrease near the end. There is no return in between, and one added there
    // would leave the server looking busy.
    if (server != nullptr)
        server->AdjustActiveDownloads(1);
    const uint32_t serial = request != nullptr ? request->serial : 0;
    // The range of article numbers is asked for only when no multi-server scan is on.
    int result = GetMessageBody9(session, request, serial, server, newsgroup, messageId, record, currentMark, subject,
                                 flags, errorText, partMessage, false, newsgroupNumber, !MultiServerScan());
    // Only these three results get the explanation. An error text is appended to it after a blank;
    // without one the fixed sentence stands alone.
    if (result == kDlByteLimit || result == kDlNoGroup || result == kDlUnavailable) {
        if (failureText != nullptr && (errorText == nullptr || errorText[0] == '\0'))
            CopyString(failureText, kNoLongerAvailable, kArticleErrorSize);
        else if (failureText != nullptr)
            std::snprintf(failureText, kArticleErrorSize, "%s %s", kNoLongerAvailable, errorText);
    }
    // A positive result is the number of the stored record. Callers here expect 0 for success, and
    // negative codes pass unchanged.
    if (result > 0)
        result = 0;
    session->ReturnNntp(true);
    if (server != nullptr)
        server->AdjustActiveDownloads(-1);
    return result;
}

namespace {

int FetchThroughItem(OisSession* session, mrb* request, sib* server, smiclass* item, int32_t record,
                     int32_t currentMark, const char* subject, uint32_t flags, char* errorText, char* failureText,
                     Message* partMessage, int partIndex)
{
    char messageId[kSmiMessageIdSize] = {};
    // The item knows the Message-ID of each part; partIndex picks the one to fetch.
    item->GetMessageId(partIndex, messageId);
    const int result = GetMessageBodyFromSearch(session, request, server, item, messageId, record, currentMark, subject,
                                                flags, errorText, failureText, partMessage, partIndex);
    // Remembers the server that delivered the article, and only after success.
    if (result == 0 && server != nullptr)
        item->SetSession(server->id);
    // Must run after success and failure alike, and after the last use of the item: both callers
    // get it from a setup call and do not release it themselves.
    item->NotBusy();
    return result;
}

int NoItem(OisSession* session, int status, const char* text, char* errorText, char* failureText)
{
    SetText(errorText, text);
    if (failureText != nullptr)
        CopyString(failureText, text, kArticleErrorSize);
    if (session->status != nullptr)
        session->status->SetErrorText(text);
    StatusFinal(session, text, kStateError);
    // A missing item with status 0 would read as success, so it becomes kDlSearchFailed.
    return status != 0 ? status : kDlSearchFailed;
}

}  // namespace

int GetMp3Msg(OisSession* session, mrb* request, sib* server, int32_t record, int32_t currentMark, const char* subject,
              uint32_t flags, char* errorText, char* failureText, Message* partMessage, int partIndex)
{
    SetText(errorText, "");
    if (session == nullptr)
        return kDlSocketError2;
    session->currentMessage.store(currentMark);
    MsgBase* base = session->group != nullptr ? session->group->OpenMessageBase(kStorePriority) : nullptr;
    int32_t searchId = 0;
    char searchKey[kMbSearchTextSize] = {};
    char source[kMbSearchTextSize] = {};
    char shownSubject[kMbSubjectSize] = {};
    bool read = false;
    if (base != nullptr) {
        // As in GetIgMsg, the fields are copied under the lock, and the search server is asked
        // after it is released.
        MbHold hold(base, "GetMp3Msg");
        read = base->ReadRecord(record);
        if (read) {
            searchId = base->GetTag25();
            base->GetTag23(searchKey, sizeof searchKey);
            base->GetString(24, source, sizeof source);
            base->GetSubject(shownSubject, sizeof shownSubject);
        }
    }
    if (!read) {
        SetText(errorText, kNoHeaderText);
        StatusFinal(session, kNoHeaderText, kStateError);
        return kDlNoHeader;
    }
    const bool fromNzb = request != nullptr && (request->messageFlags & kMsgLocated) != 0;
    // The request's flag or the stored source can each send the record to GetNzbMsg, which finds
    // its item by the record and needs no search key.
    if (fromNzb || CompareNoCase(source, "nzb") == 0 || CompareNoCase(source, "news") == 0)
        return GetNzbMsg(session, request, server, record, currentMark, subject, flags, errorText, failureText,
                         partMessage, partIndex);
    if (session->status != nullptr)
        session->status->SetText("Getting information from search server");
    int status = 0;
    char text[kArticleErrorSize] = {};
    const bool newsgroupSearch = session->group != nullptr && session->group->kind == 128;
    smiclass* item = SetupMessage(searchId, searchKey, source, newsgroupSearch, text, sizeof text, &status);
    if (item == nullptr)
        return NoItem(session, status, text, errorText, failureText);
    // The subject stored in the record stands in when the caller gave none.
    return FetchThroughItem(session, request, server, item, record, currentMark,
                            subject != nullptr ? subject : shownSubject, flags, errorText, failureText, partMessage,
                            partIndex);
}

namespace {
std::atomic<LocatorFetch> g_locatorFetch{nullptr};
}  // namespace

// Release here and acquire in GetLocatorFetch: a thread that gets the pointer also sees what was
// set up before it was installed.
void InstallLocatorFetch(LocatorFetch fetch) { g_locatorFetch.store(fetch, std::memory_order_release); }
// Null until a function has been installed, so callers must test it.
LocatorFetch GetLocatorFetch() { return g_locatorFetch.load(std::memory_order_acquire); }

int GetNzbMsg(OisSession* session, mrb* request, sib* server, int32_t record, int32_t currentMark, const char* subject,
              uint32_t flags, char* errorText, char* failureText, Message* partMessage, int partIndex)
{
    SetText(errorText, "");
    if (session == nullptr)
        return kDlSocketError2;
    if (session->status != nullptr)
        session->status->SetText("Getting information from search server");
    int status = 0;
    char text[kArticleErrorSize] = {};
    smiclass* item = SetupNzbMessage(session->group, record, text, sizeof text, &status);
    // The text and status filled in by the setup call explain the failure; NoItem passes them on.
    if (item == nullptr)
        return NoItem(session, status, text, errorText, failureText);
    return FetchThroughItem(session, request, server, item, record, currentMark, subject, flags, errorText, failureText,
                            partMessage, partIndex);
}

int GetMessageBodyFromSearch(OisSession* session, mrb* request, sib* server, smiclass* item, const char* messageId,
                             int32_t record, int32_t currentMark, const char* subject, uint32_t flags, char* errorText,
                             char* failureText, Message* partMessage, int /*partIndex*/)
{
    // Returns before the server's count is raised, so there is nothing to undo.
    if (session == nullptr || item == nullptr)
        return kDlSearchFailed;
    const uint32_t serial = request != nullptr ? request->serial : 0;
    if (server != nullptr)
        server->AdjustActiveDownloads(1);
    ClearErrors(session, errorText);
    if (failureText != nullptr)
        failureText[0] = '\0';
    // The result if no attempt changes it; the loop and the branch without newsgroups both
    // overwrite it.
    int result = kDlUnavailable;
    char newsgroup[kSmiNewsgroupSize] = {};
    if (item->GetNewsgroupName(0, newsgroup) && newsgroup[0] != '\0') {
        // Tries the item's newsgroups in order, at most 100, until one delivers. The first name
        // was read by the test above, so reading starts at index 1, and a missing or empty name
        // ends the list.
        for (int i = 0; i < kMaxSearchNewsgroups; ++i) {
            if (i > 0 && (!item->GetNewsgroupName(i, newsgroup) || newsgroup[0] == '\0'))
                break;
            // No range is asked for here, so the newsgroup number of -1 is not sent with an event.
            result = GetMessageBody9(session, request, serial, server, newsgroup, messageId, record, currentMark,
                                     subject, flags, errorText, partMessage, false, -1, false);
            if (result >= 0) {
                // Tells the item which newsgroup worked. If the first gives kDlNoGroup and the
                // second stores record 812, the second is preferred and the function returns 0.
                item->PreferNewsgroup(newsgroup);
                result = 0;
                break;
            }
            // Only a missing article or newsgroup is worth another try elsewhere. Other errors and
            // a cancel end the search at once.
            if ((result != kDlUnavailable && result != kDlNoGroup) || session->CancelState() != 0)
                break;
        }
    } else {
        // An item without newsgroups gets one attempt by Message-ID alone; GetMessageBody9 turns
        // the null name into an empty one.
        result = GetMessageBody9(session, request, serial, server, nullptr, messageId, record, currentMark, subject,
                                 flags, errorText, partMessage, false, -1, false);
        if (result > 0)
            result = 0;
    }
    session->ReturnNntp(true);
    if (server != nullptr)
        server->AdjustActiveDownloads(-1);
    // Copied after success too. Each attempt empties errorText at its start, so the text comes
    // from the last newsgroup tried.
    if (failureText != nullptr && errorText != nullptr)
        CopyString(failureText, errorText, kArticleErrorSize);
    return result;
}
