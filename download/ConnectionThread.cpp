// Sessions of the dispatcher: starting one per running block on its own
// connection thread, the thread's work, and the block's end (complete, back
// to the pending list for another server, or a final failure).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "core/Dates.h"
#include "core/ProgramFlags.h"
#include "core/SubjectMatch.h"
#include "core/TaskStatus.h"
#include "core/TextUtil.h"
#include "core/WorkerThread.h"
#include "decoding/PendingFileSets.h"
#include "download/ArticleDownload.h"
#include "download/Dispatcher.h"
#include "download/DispatcherState.h"
#include "download/DownloadResult.h"
#include "download/HeaderDownload.h"
#include "download/Multipart.h"
#include "download/Oig.h"
#include "download/OisSession.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "requests/RequestLock.h"
#include "storage/MbHold.h"
#include "storage/MsgBase.h"
#include "transfer/sib.h"

namespace {

// ---- Connection threads -------------------------------------------------------------------

struct ConnectionThreadRecord
{
    // Joined by ReapEndedThreads once done is set. The running body holds a raw pointer to the
    // record, so the record must stay in g_threads until the join.
    WorkerThread thread;
    bool done = false;  // under g_threadLock: the body has returned
};

// Guards g_threads and the done mark of its records. A thread's body takes it once more when its
// work is over, so a holder must not wait for a thread that is not done yet.
std::mutex g_threadLock;
std::condition_variable g_threadEnded;
// Owns the records; the session and the thread's body keep raw pointers to them.
std::list<std::unique_ptr<ConnectionThreadRecord>> g_threads;

// Joins the threads that have ended; g_threadLock held.
void ReapEndedThreads()
{
    for (auto it = g_threads.begin(); it != g_threads.end();) {
        // Joining a thread that still runs would deadlock: it needs g_threadLock, held here, to
        // set done. One with done set has already let go of the lock, so its join is short.
        if ((*it)->done) {
            (*it)->thread.Join();
            // erase returns the next element, so the iterator is advanced by hand only for a
            // record that stays.
            it = g_threads.erase(it);
        } else {
            ++it;
        }
    }
}

// Stops one session for the shutdown: its request reads as cancelled.
void StopForShutdown(OisSession* session)
{
    // The mark goes in before the stop, so that a read ended by the stop already finds its request
    // cancelled. The request is null while RequeueOnOtherServer takes the session apart.
    if (session->request != nullptr)
        session->request->cancelRequested.store(1);
    StopOisSession(session, 0);
}

// Registers a thread record, counts the thread and starts ServerConnectThread on it. From the
// start on the session belongs to that thread, which deletes it in DispatchComplete or
// RequeueOnOtherServer, so the caller must not use it afterwards.
void StartConnectionThread(OisSession* session)
{
    // The session is in the session list already (MakeSession). The shutdown
    // stop raises its flag before it walks that list, so a session linked
    // after the walk sees the flag here: its thread starts stopped and ends
    // at its first step.
    if (Dispatch().stopping.load())
        StopForShutdown(session);
    // Held until the function returns: even a thread that finishes at once can set done and lower
    // connectionThreads only after its record is in the list and the start is over.
    std::lock_guard<std::mutex> hold(g_threadLock);
    ReapEndedThreads();
    auto record = std::make_unique<ConnectionThreadRecord>();
    ConnectionThreadRecord* raw = record.get();
    session->thread = raw;
    Dispatch().connectionThreads.fetch_add(1);
    // The thread's work counts from here, before the thread runs: between
    // the block leaving the pending list and the thread's first step nothing
    // may look idle (AnyDownloadPending). ServerConnectThread lowers it.
    RaiseActiveWork();
    g_threads.push_back(std::move(record));
    if (!raw->thread.Start("Connection", [raw, session] {
            // The session is deleted when this returns; from here on the body may touch only raw.
            ServerConnectThread(session);
            std::lock_guard<std::mutex> ended(g_threadLock);
            raw->done = true;
            Dispatch().connectionThreads.fetch_sub(1);
            g_threadEnded.notify_all();
        })) {
        // The session cannot run here: the dispatcher holds the request lock
        // it takes. Nothing else would ever end it and its block, so the run
        // ends with a crash report rather than hang at the next stop.
        std::fprintf(stderr, "No thread could be started for a server connection\n");
        std::abort();
    }
}

// An unchecked downcast; a null group stays null, and callers test for it.
igclass* GroupOf(const mrb* block) { return static_cast<igclass*>(block->group); }

int KindOf(const mrb* block) { return block->group != nullptr ? block->group->kind : 0; }

// Call with the counter lock held: the test and the subtraction are two steps. The server is null
// for a block started by StartGroupSession.
void LowerServerOnline(sib* server)
{
    if (server != nullptr && server->onlineCount.load() > 0)
        server->onlineCount.fetch_sub(1);
}

// Undoes the count that the start of the session added, once only. DispatchFailure calls it and
// then reaches it again through DispatchComplete: with partsInFlight at 3 the first call gives 2
// and clears countedInRequest, and the second changes nothing. Call with the counter lock held.
void LowerPartsInFlight(mrb* block)
{
    if (block->countedInRequest != 0 && block->multipart != nullptr) {
        if (block->multipart->partsInFlight > 0)
            block->multipart->partsInFlight--;
    }
    block->countedInRequest = 0;
}

// Unlinks the session from its context (lowering the working count and, at
// the last session, clearing the header-request mark) and from the global
// list. Request lock held.
void UnlinkSession(OisSession* session)
{
    Oig* context = session->context;
    if (context != nullptr) {
        // link points at the pointer that leads to the session, so the head of the list and a
        // later entry are unlinked in the same way.
        for (OisSession** link = &context->sessions; *link != nullptr; link = &(*link)->nextInGroup) {
            if (*link == session) {
                *link = session->nextInGroup;
                break;
            }
        }
        session->nextInGroup = nullptr;
        CounterLockHold hold;
        // The value before lowering: 3 becomes 2 and the mark stays, 1 becomes 0 and the mark is
        // cleared, and 0 is left alone.
        const int32_t was = context->sessionsWorking.load();
        if (was > 0)
            context->sessionsWorking.store(was - 1);
        if (was == 1)
            context->headerRequestPending.store(0);
    }
    // After this a walk over the session list no longer meets the session, which must hold before
    // it is deleted.
    session->Delink();
}

// Keeps the session's last status in its context. Call it before the session is released and
// deleted; UnlinkSession leaves session->context set, so it still works after the unlinking.
void CopyStatusToContext(OisSession* session)
{
    if (session->status != nullptr && session->context != nullptr && session->context->status != nullptr)
        session->status->CopyTo(session->context->status, false);
}

// Links a new session for block into the lists; request lock held.
OisSession* MakeSession(mrb* block, sib* server)
{
    // Deleted by the thread that runs it, at the block's end. The group is taken from the block
    // only if the constructor left it unset.
    auto* session = new OisSession(block->context);
    if (session->group == nullptr)
        session->group = GroupOf(block);
    session->server = server;
    session->request = block;
    session->AddTrail();
    if (block->context != nullptr) {
        session->nextInGroup = block->context->sessions;
        block->context->sessions = session;
        // The matching decrement is in UnlinkSession.
        CounterLockHold hold;
        block->context->sessionsWorking.fetch_add(1);
    }
    return session;
}

// Connects the session's task for its block when the group needs a news server.
bool ConnectForRequest(OisSession* session)
{
    // Groups of these kinds need no news server, so they count as connected without trying.
    switch (KindOf(session->request)) {
    case kIgEmail:
    case kIgFileFolder:
    case kIgOutbox:
    case kIgPendingParts:
    case kIgTextResults: return true;
    default: break;
    }
    const int rc = session->ConnectWithRetries(true);
    // Tested before rc: a stop that came during the connect ends the session as stopped even if
    // the connection was made.
    if (IsShuttingDown() || session->stop.load() != 0) {
        session->errorCode = kDlStopped;
        return false;
    }
    // Any other nonzero result becomes kDlConnectFailed. DispatchFailure does not treat that code
    // as final by itself, so another server with a priority left can still take the block.
    if (rc != 0) {
        // A newsgroup name the checker refused fails as unavailable, with its text.
        // A refused logon keeps its code: a post that no server lets us fetch says so.
        session->errorCode = rc == kDlUnavailable || rc == kDlLogonRefused ? rc : kDlConnectFailed;
        return false;
    }
    // A subscribed group hears the article range and count that its context holds once the connect
    // is done.
    if (KindOf(session->request) == kIgSubscribed && session->context != nullptr && session->group != nullptr) {
        Oig* c = session->context;
        EventNotify64(session->group, 9, c->low.load(), c->high.load(), nullptr, static_cast<int32_t>(c->count.load()),
                      0, 0);
    }
    return true;
}

// ---- Failure list ---------------------------------------------------------------------------

std::deque<std::string>& Failures()
{
    // Built at first use. Its users hold the counter lock while they touch the list.
    static std::deque<std::string> list;
    return list;
}

// RecordDownloadFailure drops the oldest lines to stay within this number.
constexpr size_t kFailureLines = 200;

// Returns a literal or, for a code without a text of its own, the caller's buffer, which must
// therefore live as long as the result is used. The longest number gives "Error code =
// -2147483648", 25 bytes with the terminator.
const char* FailurePrefix(int code, char* buffer, int size)
{
    switch (code) {
    case kDlStopped:
    case 2: return "Download aborted: ";
    case kDlByteLimit: return "Hit server download byte limit: ";
    case kDlAuthRequired: return "480 Authentication required: ";
    case kDlLogonRefused: return "The server refused the logon: ";
    case kDlErrorText: return "An error message for message body: ";
    case kDlSearchFailed: return "Cannot get info from search server: ";
    case kDlGroupFailed: return "Other error entering newsgroup: ";
    case kDlConnectFailed: return "Could not connect to server: ";
    case kDlNoGroup: return "No such newsgroup: ";
    case kDlDiskFull: return "Insufficient disk space: ";
    case kDlDeleted: return "Message has been deleted: ";
    case kDlSocketError2:
    case kDlSocketError: return "Socket I/O error: ";
    case kDlNoHeader: return "Message header not in the database: ";
    case kDlUnavailable: return "Message not available: ";
    default: snprintf(buffer, static_cast<size_t>(size), "Error code = %d", code); return buffer;
    }
}

void CopyText(char* out, const char* text, size_t size)
{
    CopyString(out, text != nullptr ? text : "", static_cast<int>(size));
}

// The subject as the fetch shows it: without leading blanks and "Re:"; a
// part's with its counters removed and "(index/last) " in front.
void FetchSubject(const mrb* block, const char* stored, char* out, size_t size)
{
    // A single article keeps whatever counter its subject has; only parts go through the rewriting
    // below.
    const char* text = SkipRe(stored, true);
    if (block->multipart == nullptr) {
        CopyText(out, text, size);
        return;
    }
    char rest[kMrbSubjectSize];
    CopyText(rest, text, sizeof(rest));
    // The second call works on what the first one left, for a subject with more than one counter.
    CutPartCounter(rest, false);
    CutPartCounter(rest, false);
    // Leaves room for the counter: 586 characters and a counter of up to 13 make 599. Part 3 with
    // last index 20 gives "(3/20) ", 7 characters, so at most 593 in all.
    rest[586] = '\0';
    char counter[32];
    snprintf(counter, sizeof(counter), "(%d/%d) ", block->partIndex, block->multipart->GetLastIndex());
    std::string whole = std::string(counter) + rest;
    // Only a counter longer than 13 characters gets here with a full-length subject; the end of
    // the subject is cut, not the counter.
    if (whole.size() > 599)
        whole.resize(599);
    CopyText(out, whole.c_str(), size);
}

}  // namespace

// ---- Starting sessions ------------------------------------------------------------------------

void StartServerSession(mrb* block, sib* server)
{
    // Held across the hand-over. StartConnectionThread raises the count again for the thread, so
    // lowering it at the end here does not make the work look finished.
    RaiseActiveWork();
    block->inProgress.store(1);
    // ServerConnectThread connects only if this is set, and the block's end uses it to lower the
    // right server's online count.
    block->assignedServer = server;
    {
        CounterLockHold hold;
        if (server != nullptr)
            server->onlineCount.fetch_add(1);
        if (block->multipart != nullptr) {
            // countedInRequest records that this block is part of the count, so that
            // LowerPartsInFlight takes it out exactly once.
            block->multipart->partsInFlight++;
            block->countedInRequest = 1;
        }
    }
    // The block moves from the pending list to a session under the request lock, so a holder of
    // that lock does not find it in neither place.
    RemovePending(block);
    OisSession* session = MakeSession(block, server);
    // Comes before the start, because from then on the thread works on the block at the same time.
    MrbChange(block, false);
    StartConnectionThread(session);
    LowerActiveWork();
}

// Starts a block that needs no news server of the dispatcher's choosing. With no server assigned,
// ServerConnectThread skips the connect and goes straight to the fetch. The request lock must be
// held, as for StartServerSession.
void StartGroupSession(mrb* block)
{
    RaiseActiveWork();
    block->inProgress.store(1);
    block->requestedServer = nullptr;
    block->assignedServer = nullptr;
    // DispatchComplete lowers this again for a block of kind kIgTextResults.
    Dispatch().webFetches.fetch_add(1);
    {
        CounterLockHold hold;
        if (block->multipart != nullptr) {
            block->multipart->partsInFlight++;
            block->countedInRequest = 1;
        }
    }
    RemovePending(block);
    OisSession* session = MakeSession(block, nullptr);
    MrbChange(block, false);
    StartConnectionThread(session);
    LowerActiveWork();
}

// ---- The connection thread ----------------------------------------------------------------------

void ServerConnectThread(OisSession* session)
{
    // The active-work count was raised for this thread by StartConnectionThread.
    session->errorCode = 0;
    session->errorText[0] = '\0';
    mrb* block = session->request;
    MrbChange(block, true);
    // Collects the fetch's failure text. DispatchFailure falls back on it when the session has no
    // error text of its own.
    char text[5000] = {};
    bool connected = true;
    // A block without a server, or one flagged kMsgLocated, is not connected here; connected stays
    // true so that its fetch still runs.
    if (block->assignedServer != nullptr && (block->messageFlags & kMsgLocated) == 0) {
        connected = ConnectForRequest(session);
        if (!connected)
            CopyText(text, "Unable to connect to news server", sizeof(text));
    }
    if (connected) {
        MrbChange(block, true);
        // A nonzero record means one article; record 0 with IsHeaderRequest means headers. A block
        // that is neither does nothing and ends as complete.
        if (block->record != 0) {
            DispatchFetchMessage(session, block, text, sizeof(text));
        } else if (block->IsHeaderRequest()) {
            GetHeaders(session, block, block->headerCount, block->headerOption1 != 0, block->headerOption2 != 0,
                       block->headerOption3 != 0, block->headerOption4);
            // Cleared as soon as the headers are done; UnlinkSession would clear it only when the
            // context's last session ends.
            if (block->context != nullptr)
                block->context->headerRequestPending.store(0);
        }
        MrbChange(block, true);
    }
    // The error code alone chooses the end. Both ways delete the session, so nothing below may use
    // it.
    if (session->errorCode != 0)
        DispatchFailure(session, text);
    else
        DispatchComplete(session);
    // Comes last, when the block has been completed or put back on the pending list, so that the
    // program does not look idle in between.
    LowerActiveWork();
}

// Fetches the block's article by the route its group kind calls for. A failure is left in
// session->errorCode, which ServerConnectThread reads, and its text in text. The result is what
// the fetch returned, or 0 if the record no longer exists.
int DispatchFetchMessage(OisSession* session, mrb* block, char* text, int size)
{
    igclass* group = GroupOf(block);
    auto fail = [&](int code) {
        session->errorCode = code;
        return code;
    };
    // Asked again below under the base's lock, since a deletion can come in between the two tests.
    if (block->withdrawn.load() != 0 || CheckPendingDelete(group, block->record))
        return fail(kDlDeleted);
    // Gathers the block's options into the fetch's flag bits: priority 2 together with
    // fetchOption2 gives 1 | 0x40 = 0x41.
    uint32_t fetchFlags = 0;
    if (block->priority == 2)
        fetchFlags |= 1;
    if (block->fetchOption1 != 0)
        fetchFlags |= 4;
    if (block->fetchOption2 != 0)
        fetchFlags |= 0x40;
    if (block->fetchOption3 != 0)
        fetchFlags |= 8;

    // Without a group or an open base, present stays false and the block is handled like one whose
    // record is gone.
    MsgBase* base = group != nullptr ? group->OpenMessageBase(6) : nullptr;
    char stored[kMrbSubjectSize] = {};
    bool present = false;
    if (base != nullptr) {
        // Covers only the reading of the record; the lock is gone before the slow fetch starts.
        MbHold hold(base, "DispatchFetchMessage", false, 6);
        if (block->withdrawn.load() != 0 || CheckPendingDelete(group, block->record)) {
            // The failure is told without the lock.
            hold.Release();
            return fail(kDlDeleted);
        }
        present = base->ReadRecord(block->record);
        if (present)
            base->GetSubject(stored, sizeof(stored));
    }
    if (!present) {
        // The record went away before its fetch: nothing to fetch. A part
        // tells the combine so that its post does not wait for it forever.
        if (block->multipart != nullptr)
            PartFetched(false, block);
        // No error code is set, so the block ends through DispatchComplete and no failure is
        // recorded.
        return 0;
    }
    char subject[kMrbSubjectSize];
    FetchSubject(block, stored, subject, sizeof(subject));
    EventNotify(group, 4, block->record, 0, nullptr, 0, 0, 0);
    // GetLastIndex is itself a valid index, hence the <=: with last index 20, parts 0 to 20 pass.
    if (block->multipart != nullptr && block->partIndex >= 0 && block->partIndex <= block->multipart->GetLastIndex()) {
        CounterLockHold hold;
        block->multipart->Part(block->partIndex).status |= kMsgDownloading;
    }
    // A cancel that arrived while the record was being read ends the block before any fetch
    // begins.
    if (block->cancelRequested.load() != 0)
        return fail(kDlStopped);

    char errorText[kArticleErrorSize] = {};
    // A part is fetched under the record of its row, a single article under its own record.
    const int32_t currentMark = block->multipart != nullptr ? block->rowRecord : block->record;
    const int kind = KindOf(block);
    int result = 0;
    // The order matters: a message flagged kMsgLocated goes to GetMp3Msg even if its group is of
    // kind kIgInterest, because that test comes first.
    if (kind == kIgTextResults) {
        if (LocatorFetch fetch = GetLocatorFetch()) {
            result = fetch(session, block->record, subject, fetchFlags, errorText, text, size);
        } else {
            CopyText(session->errorText, "Cannot get info from search server", sizeof(session->errorText));
            result = kDlSearchFailed;
        }
    } else if (kind == kIgMp3Results || kind == kIgNewsgroupResults || (block->messageFlags & kMsgLocated) != 0) {
        result = GetMp3Msg(session, block, session->server, block->record, currentMark, subject, fetchFlags, errorText,
                           text, nullptr, block->partIndex);
    } else if (kind == kIgInterest) {
        result = GetIgMsg(session, block, session->server, block->record, currentMark, subject, fetchFlags, errorText,
                          text, nullptr, block->partIndex);
    } else {
        // GetMessage9 takes no failure text, so its errorText reaches text through the copy below.
        result = GetMessage9(session, block, block->record, currentMark, subject, fetchFlags, errorText, nullptr,
                             block->partIndex);
    }
    // The fetch's own text (a cancel's too) is what the failure shows.
    if (text[0] == '\0' && errorText[0] != '\0')
        CopyText(text, errorText, static_cast<size_t>(size));
    // Only the values from kDlStopped to -1 are failures. A stored address, or the 0 that some of
    // the fetches return on success, goes on.
    if (result >= kDlStopped && result <= -1)
        return fail(result);
    // A part is handed to the combine. A single article goes to its file set with the address it
    // is stored at: record 120 with result 4500 passes 4500, with result 0 it passes 120.
    if (block->multipart != nullptr)
        PartFetched(true, block);
    else
        QueueRdm(block->fileSet, true, group, block->record, result > 0 ? result : block->record, 1.0);
    return result;
}

// ---- Ends ---------------------------------------------------------------------------------------

void DispatchComplete(OisSession* session)
{
    // The last step of a success and of a final failure alike: gives back the connection, undoes
    // the counts raised at the start, then unlinks and deletes the session.
    mrb* block = session->request;
    // Done before the server's online count falls, so that the count does not show a free place
    // while the connection is still held.
    session->ReturnNntp(true);
    if (block != nullptr) {
        CounterLockHold hold;
        LowerServerOnline(block->assignedServer);
        block->assignedServer = nullptr;
        block->inProgress.store(0);
        // Changes nothing after a failure, where DispatchFailure has already lowered the count.
        LowerPartsInFlight(block);
        if (KindOf(block) == kIgTextResults && Dispatch().webFetches.load() > 0)
            Dispatch().webFetches.fetch_sub(1);
    }
    {
        // The request lock covers the unlinking and the change notice only; the session is
        // released and deleted after it, when no list leads to it any more.
        const MrbHold hold("DISPATCH2");
        UnlinkSession(session);
        if (block != nullptr)
            MrbChange(block, false);
    }
    CopyStatusToContext(session);
    session->Release();
    delete session;
    // The counts have fallen, so a waiting block may be able to start now.
    DispatcherWake();
}

// Puts a failed block back on the pending list for the next server and ends the session.
// DispatchFailure has already set the failed server's priority to 0 and lowered partsInFlight.
void RequeueOnOtherServer(OisSession* session, mrb* block)
{
    // Held from here until the block is pending again, so that a walk under the request lock sees
    // the move as one step.
    MrbHold requestHold("DISPATCH5");
    session->ReturnNntp(false);
    {
        CounterLockHold hold;
        LowerServerOnline(block->assignedServer);
    }
    block->assignedServer = nullptr;
    block->inProgress.store(0);
    // Parts the block from the session, which is about to be deleted while the block lives on.
    session->request = nullptr;
    UnlinkSession(session);
    CopyStatusToContext(session);
    session->Release();
    delete session;
    InsertPendingUrgent(block);
    MrbChange(block, false);
    // Released before the wake, so that the dispatcher does not wake only to wait for this lock.
    requestHold.Release();
    DispatcherWake();
}

// Decides whether another server gets a try. If not, it records the failure, marks the stored
// record or the part, tells the group, the file set or the combine, and ends through
// DispatchComplete. The session is gone when it returns.
void DispatchFailure(OisSession* session, const char* text)
{
    mrb* block = session->request;
    const int code = session->errorCode;
    {
        CounterLockHold hold;
        block->inProgress.store(0);
        LowerPartsInFlight(block);
    }
    // Takes the failed server out of the choice for this block. With priorities 2, 1, 0 for ids 0
    // to 2, a failure on id 0 leaves 0, 1, 0 and the block is queued again; a failure on id 1 then
    // leaves none above 0, and the failure is final.
    if (block->assignedServer != nullptr && block->assignedServer->id >= 0 &&
        block->assignedServer->id < kMrbServerCount)
        block->serverPriority[block->assignedServer->id] = 0;
    // A cancel, a full disk or a deleted message would end the same way on another server, and
    // text results do not depend on a news server.
    const bool final =
        code == kDlStopped || code == 2 || code == kDlDiskFull || code == kDlDeleted || KindOf(block) == kIgTextResults;
    if (!final) {
        for (int id = 0; id < kMrbServerCount; id++) {
            if (block->serverPriority[id] > 0) {
                RequeueOnOtherServer(session, block);
                return;
            }
        }
    }

    // The failure is final.
    igclass* group = GroupOf(block);
    // The session's own error text when it has one, else the fetch's (a
    // cancel's "Download canceled at your request" is only there).
    const char* failure = session->errorText[0] != '\0' ? session->errorText : text;
    // Must come before the lines below that rewrite session->errorText, because failure may point
    // into that buffer.
    RecordDownloadFailure(block, code, failure, session->errorLocation);
    char shown[kOisErrorSize];
    CopyText(shown, text, sizeof(shown));
    if (session->status != nullptr)
        session->status->Clear();
    // For these two codes the session's text is replaced before the status and the event show it:
    // by the text the fetch returned, or by a fixed sentence.
    if (code == kDlErrorText && text != nullptr && text[0] != '\0')
        CopyText(session->errorText, text, sizeof(session->errorText));
    else if (code == kDlUnavailable)
        CopyText(session->errorText, "Message is no longer available on the server.", sizeof(session->errorText));
    if (session->status != nullptr)
        session->status->SetFinal(session->errorText[0] != '\0' ? session->errorText : shown, kTaskError);
    EventNotify(group, 2, block->record, code, session->errorText, 0, 0, 0);
    if (block->IsHeaderRequest() && block->context != nullptr)
        block->context->headerRequestPending.store(0);

    const bool isPart = block->multipart != nullptr;
    // A stored message fetched again keeps its body, files and flags: only
    // the queued marks go.
    const bool keepStored = !isPart && block->replaceStored != 0 && block->record != 0;
    if (keepStored) {
        MsgBase* base = group != nullptr ? group->OpenMessageBase(6) : nullptr;
        if (base != nullptr) {
            MbHold hold(base, "DispatchFailure", false, 6);
            if (base->ReadRecord(block->record))
                base->SetFlags(base->GetFlags() & ~(kMsgQueued | kMsgDownloading), true);
        }
        if (code == kDlUnavailable)
            CopyText(session->errorText, "Message is no longer available on the server.", sizeof(session->errorText));
        EventNotify(group, 8, block->record, code, session->errorText, static_cast<int32_t>(block->messageFlags), 0, 0);
        QueueRdm(block->fileSet, false, group, block->record, 0, 1.0);
    } else if (!isPart && block->record != 0) {
        // The record is not marked as failed only if the event was taken and the focus is on this
        // block's own context; otherwise MarkDownloadFailed marks it.
        const bool taken = EventNotify(group, 20, block->record, code, nullptr, 0, 0, 0);
        const DispatchFocus focus = GetProgramDispatchWorld().GetFocus();
        if (!(taken && focus.context != nullptr && focus.context == block->context))
            MarkDownloadFailed(group, block->record, true);
    } else if (isPart && code == kDlUnavailable && block->partIndex >= 0 &&
               block->partIndex <= block->multipart->GetLastIndex()) {
        // Part states are shared by the blocks of the post, so they are changed under the counter
        // lock.
        CounterLockHold hold;
        block->multipart->Part(block->partIndex).status |= kMsgUnavailable;
    }
    // What the post's finish needs to know of a part that will not come: a
    // full disk is its job's reason, and a stopped part stops the post.
    if (isPart && (code == kDlDiskFull || code == kDlStopped)) {
        CounterLockHold hold;
        // Raises one of the two counters: diskFullParts for kDlDiskFull, stoppedParts for
        // kDlStopped.
        ++(code == kDlDiskFull ? block->multipart->diskFullParts : block->multipart->stoppedParts);
    }
    // A part no server let us fetch for want of a logon: the cause the user can
    // act on, with the server's name.
    if (isPart && code == kDlLogonRefused) {
        // The assigned server is still known here, since DispatchComplete clears it only at the
        // end. The name is made before the counter lock is taken.
        const std::string server =
            SibDisplayName(block->assignedServer != nullptr ? block->assignedServer : session->server);
        CounterLockHold hold;
        ++block->multipart->logonRefusedParts;
        // With several refusals the name from the latest one stays.
        block->multipart->logonRefusedBy = server;
    }

    char eventText[kOisErrorSize];
    // Starts as the fetch's text; some codes below replace it with a fixed sentence before the
    // event goes out.
    CopyText(eventText, text, sizeof(eventText));
    if (keepStored) {
        // Its row was told above.
    } else if (code == kDlDeleted || block->withdrawn.load() != 0) {
        // The stored record is left untouched here; only the group and the file set hear of the
        // end.
        EventNotify(group, 8, block->record, code, eventText, static_cast<int32_t>(block->messageFlags), 0, 0);
        QueueRdm(block->fileSet, false, group, block->record, 0, 1.0);
    } else if (code >= -20 && code <= -1 && block->record != 0) {
        MsgBase* base = group != nullptr ? group->OpenMessageBase(6) : nullptr;
        if (base != nullptr) {
            MbHold hold(base, "DispatchFailure", false, 6);
            if (base->ReadRecord(block->record)) {
                // Read before AddBodyText stores the text, so that the flags set on the stored
                // record derive from those it had before.
                const uint32_t old = base->GetFlags();
                if (code == kDlErrorText && !isPart) {
                    // For a single article the error text is stored as its body. The returned
                    // address is where the record is now; with 0 the event below names the old
                    // record.
                    const int32_t address = base->AddBodyText(block->record, text != nullptr ? text : "", 0, 0, false);
                    if (address != 0 && base->ReadRecord(address))
                        base->SetFlags((old & ~0x26u) | 0x40001u, true);
                    EventNotify(group, 4, address != 0 ? address : block->record, 0, nullptr, 0, 0, 0);
                } else if (code == kDlUnavailable) {
                    CopyText(eventText, "This message is no longer available on the server, but countless more are.",
                             sizeof(eventText));
                    // Clears the bits 0x24 and keeps the rest: 0x64 becomes 0x40 with
                    // kMsgUnavailable added.
                    base->SetFlags((old & ~0x24u) | kMsgUnavailable, true);
                } else {
                    if (code == kDlDiskFull)
                        CopyText(eventText, "Insufficient free disk space to run", sizeof(eventText));
                    else if (code == kDlByteLimit)
                        CopyText(eventText, "Reached server download byte limit", sizeof(eventText));
                    if (group != nullptr)
                        group->changed = true;
                    // Clears the bits 0xA0 before adding kMsgFailed: 0xE1 leaves 0x41.
                    base->SetFlags((old & ~0xA0u) | kMsgFailed, true);
                }
            }
        }
        // kDlErrorText is left out, because a single article with that code has been told as a
        // stored message by event 4 above.
        if (code != kDlErrorText) {
            EventNotify(group, 8, block->record, code, eventText, static_cast<int32_t>(block->messageFlags), 0, 0);
            QueueRdm(block->fileSet, false, group, block->record, 0, 1.0);
        }
    }
    // A part's final failure always reaches the combine, whatever its code
    // (a cancel or a failed connect too): otherwise its post waits for it.
    if (isPart)
        PartFetched(false, block);
    // Does the rest of the undoing: the server's online count, the lists and the session itself.
    DispatchComplete(session);
}

// ---- Stop and the request layer's questions -------------------------------------------------------

void StopAllDispatcherSessions()
{
    // Dispatch().stopping must be set before this walk, so that a session linked after it is
    // stopped by StartConnectionThread instead. Pending blocks are not touched.
    ForEachOisSession([](OisSession* session, void*) { StopForShutdown(session); }, nullptr);
}

// Waits until the connection threads have ended or the deadline passes. True means that they are
// all joined and the list is empty; after false the ones still running stay in the list, and a
// later call can wait again.
bool WaitConnectionThreads(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> hold(g_threadLock);
    // The wait lets go of g_threadLock while it sleeps, which the ending threads need to set done.
    g_threadEnded.wait_until(hold, deadline, [] {
        for (const auto& record : g_threads)
            if (!record->done)
                return false;
        return true;
    });
    // Runs after a timeout too, and then joins the threads that did end.
    ReapEndedThreads();
    return g_threads.empty();
}

namespace {

// Tells whether a request for record concerns this block. -1 stands for a block without a record,
// such as a header request. For a multipart block the head record or any part's record counts, so
// naming one part matches every block of its post.
bool NamesRecord(const mrb* block, int32_t record)
{
    if (record == -1)
        return block->record == 0;
    if (block->record == record || block->rowRecord == record)
        return true;
    const MultipartRequest* request = block->multipart;
    if (request == nullptr)
        return false;
    if (request->headRecord == record)
        return true;
    for (int i = 0; i <= request->GetLastIndex(); i++)
        if (request->Part(i).record == record)
            return true;
    return false;
}

// A given context decides alone; the group is compared only when the context is null.
bool BelongsTo(const mrb* block, IgBase* group, Oig* context)
{
    return context != nullptr ? block->context == context : block->group == group;
}

// Carries the arguments through the walk's void pointer, as its callback cannot capture; matched
// is the answer it brings back.
struct WithdrawWalk
{
    IgBase* group;
    Oig* context;
    int32_t record;
    bool keep;
    int userStop;
    bool matched;
};

}  // namespace

// Cancels the downloads that name record, in two ways. A running session is only marked and
// stopped, and its own thread ends the block. A pending block has no thread, so it is unlinked and
// freed here. True if either walk found one.
bool WithdrawDispatcherDownloads(IgBase* group, Oig* context, int32_t record, bool keep, int userStop)
{
    WithdrawWalk walk{group, context, record, keep, userStop, false};
    ForEachOisSession(
        [](OisSession* session, void* user) {
            auto* w = static_cast<WithdrawWalk*>(user);
            mrb* block = session->request;
            if (block == nullptr || !BelongsTo(block, w->group, w->context) || !NamesRecord(block, w->record))
                return;
            // Set even for a block that was cancelled before: it still answers to the record.
            w->matched = true;
            if (block->multipart != nullptr)
                block->multipart->cancelled.store(true, std::memory_order_release);
            // A repeated request does not stop the session a second time.
            if (block->cancelRequested.load() == 0) {
                // The marks first: the stop ends the session's read, which
                // then reads them to tell a cancel from an I/O error.
                block->cancelRequested.store(1);
                if (!w->keep)
                    block->withdrawn.store(1);
                // A userStop of 0 is passed as 1, since 0 is what the shutdown stop uses.
                StopOisSession(session, w->userStop != 0 ? w->userStop : 1);
            }
            // Marks the very message being read. With keep it counts as cancelled, otherwise as
            // deleted; IsDispatcherDownloading reads both marks. The test for > 0 leaves out the
            // -1 of header requests.
            if (w->record > 0 && session->currentMessage.load() == w->record) {
                if (w->keep)
                    session->cancelledMark.store(w->record);
                else
                    session->deletedMark.store(w->record);
            }
        },
        &walk);
    mrb* block = GetPendingHead();
    while (block != nullptr) {
        // Read first, because the block may be freed before the loop moves on.
        mrb* following = block->pendingNext;
        if (BelongsTo(block, group, context) && block->cancelRequested.load() == 0 && block->withdrawn.load() == 0 &&
            NamesRecord(block, record)) {
            walk.matched = true;
            block->cancelRequested.store(1);
            if (!keep)
                block->withdrawn.store(1);
            RemovePending(block);
            if (MultipartRequest* request = block->multipart) {
                // The post is given up: the combine hears of the withdrawn
                // part, so that it ends the post instead of waiting for it.
                request->cancelled.store(true, std::memory_order_release);
                // The block's share in the request is given up by hand below, so the request is
                // taken off the block before FreeMrb gets it.
                block->multipart = nullptr;
                {
                    CounterLockHold hold;
                    if (request->references > 0)
                        request->references--;
                    if (request->outstanding > 0)
                        request->outstanding--;
                    if (block->partIndex >= 0 && block->partIndex <= request->GetLastIndex()) {
                        MultipartPart& part = request->Part(block->partIndex);
                        // The part goes back to a header-only state, neither queued nor
                        // downloading.
                        part.status = (part.status & ~(kMsgQueued | kMsgDownloading)) | kMsgHeaderOnly;
                    }
                }
                QueuePartArrival(request, -1, 0);
            } else {
                // A post of one article ends here: the file set waiting for
                // it (its job) hears that it will not come.
                QueueRdm(block->fileSet, false, block->group, block->record, 0, 1.0);
            }
            // The block is already off the pending list; it must leave the master list as well
            // before it is freed.
            MasterDelink(block, false);
            FreeMrb(block);
        }
        block = following;
    }
    return walk.matched;
}

// True if record is being fetched or waits for it, in a running session first and then on the
// pending list. Cancelled work does not count, so the answer turns false before a stopped session
// has fully ended.
bool IsDispatcherDownloading(IgBase* group, Oig* context, int32_t record)
{
    struct Ask
    {
        IgBase* group;
        Oig* context;
        int32_t record;
        bool found;
    } ask{group, context, record, false};
    ForEachOisSession(
        [](OisSession* session, void* user) {
            auto* a = static_cast<Ask*>(user);
            const mrb* block = session->request;
            // The callback returns nothing that could end the walk, so once found is set the
            // remaining sessions are passed over here.
            if (a->found || block == nullptr || !BelongsTo(block, a->group, a->context))
                return;
            // A session whose cancelled or deleted mark names the record is already giving it up.
            if ((block->record == a->record || block->rowRecord == a->record) &&
                session->deletedMark.load() != a->record && session->cancelledMark.load() != a->record) {
                a->found = true;
                return;
            }
            const MultipartRequest* request = block->multipart;
            if (request != nullptr && block->cancelRequested.load() == 0 && block->withdrawn.load() == 0) {
                // Counts the parts from firstPartToFetch on: with 3 and last index 5 it looks at
                // parts 3, 4 and 5. A negative start looks at none.
                for (int i = request->firstPartToFetch; i >= 0 && i <= request->GetLastIndex(); i++) {
                    if (request->Part(i).record == a->record) {
                        a->found = true;
                        return;
                    }
                }
            }
        },
        &ask);
    if (ask.found)
        return true;
    // A pending block answers only for its own record and row record, not for the other parts of
    // its post.
    for (const mrb* block = GetPendingHead(); block != nullptr; block = block->pendingNext) {
        if (BelongsTo(block, group, context) && block->cancelRequested.load() == 0 && block->withdrawn.load() == 0 &&
            (block->record == record || block->rowRecord == record))
            return true;
    }
    return false;
}

// ---- Failure list ---------------------------------------------------------------------------------

void RecordDownloadFailure(const mrb* block, int code, const char* errorText, const char* operation)
{
    char date[64];
    FormatDate(date, "%Q ", GetLocalNow());
    char prefixBuffer[40];
    const char* prefix = FailurePrefix(code, prefixBuffer, sizeof(prefixBuffer));
    const igclass* group = static_cast<const igclass*>(block->group);
    char line[2000];
    // snprintf cuts a line that is too long at 1999 characters. The file set is shown by the low
    // 32 bits of its address, which serves only to tell sets apart.
    snprintf(line, sizeof(line), "%s%s@ %s (%s) ID=%d, Flags=%X, Mpm=%X, Rdc=%X, Subject=%s, Group=%s", date, prefix,
             operation != nullptr ? operation : "", errorText != nullptr ? errorText : "", block->record,
             block->messageFlags, block->multipart != nullptr ? block->multipart->GetId() : 0u,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(block->fileSet)), block->subject,
             group != nullptr ? group->GetDisplayName(true) : "");
    // Server texts and subjects can hold line breaks; as blanks they keep one failure on one line
    // of the report.
    for (char* p = line; *p != '\0'; p++)
        if (*p == '\r' || *p == '\n')
            *p = ' ';
    // Taken only now, so the lock is not held while the line is put together.
    CounterLockHold hold;
    std::deque<std::string>& list = Failures();
    // Makes room first: at 200 lines one goes, and the new one brings the list back to 200.
    while (list.size() >= kFailureLines)
        list.pop_front();
    list.emplace_back(line);
}

// Writes the collected failures to path and empties the list. False if path is null, the file
// cannot be opened, or a write or the close fails. The file is opened before the list is taken, so
// a path that cannot be opened leaves the list as it was.
bool WriteFailureReport(const char* path)
{
    if (path == nullptr)
        return false;
    FILE* file = fopen(path, "w");
    if (file == nullptr)
        return false;
    std::deque<std::string> lines;
    {
        CounterLockHold hold;
        // Takes the whole list in one step, so the file is written without the lock.
        lines.swap(Failures());
    }
    bool ok = true;
    if (lines.empty())
        ok = fputs("There have been no download failures.\n", file) >= 0;
    // ok stands after the call, so an earlier failure does not keep the later lines from being
    // tried.
    for (const std::string& line : lines)
        ok = fprintf(file, "%s\n", line.c_str()) >= 0 && ok;
    // fclose comes first in the condition, so the file is closed whatever ok says; buffered output
    // that cannot be written shows up here.
    ok = fclose(file) == 0 && ok;
    return ok;
}

// A copy, oldest first; unlike WriteFailureReport it leaves the list in place.
std::vector<std::string> CopyDownloadFailures()
{
    CounterLockHold hold;
    return std::vector<std::string>(Failures().begin(), Failures().end());
}
