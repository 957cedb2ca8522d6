// The scanner's article downloads: the per-server queue of articles to fetch,
// the worker connections that help the scanning connection empty it, and the
// fetch of one article by its number.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/HeaderWords.h"
#include "core/NamedLock.h"
#include "core/NumberFormat.h"
#include "core/ProgramFlags.h"
#include "core/StatusInfo.h"
#include "core/TaskStatus.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "core/WindowServices.h"
#include "core/WorkerThread.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "download/OisSession.h"
#include "interest/BlockDb.h"
#include "interest/MessageProcessing.h"
#include "interest/Screening.h"
#include "interest/igclass.h"
#include "scan/GleanorInternal.h"
#include "storage/Message.h"
#include "storage/mmoclass.h"
#include "transfer/DownloadLog.h"
#include "transfer/MsgList.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/SessionTrace.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"

namespace {

// The per-server queues, changed only under "rmfcs".
struct ScanQueue
{
    // The queue is a doubly linked list. When it is empty, head and tail are both null and count
    // is 0, and the functions that link or unlink a request change all three under one hold of the
    // lock.
    ScanRequest* head = nullptr;
    ScanRequest* tail = nullptr;
    int count = 0;
};

NamedLock& QueueLock()
{
    // The lock is built on the first call, so it is ready no matter in which order static objects
    // are constructed. One lock covers the queues of all servers.
    static NamedLock lock("rmfcs");
    return lock;
}

ScanQueue g_queues[kMaxServers];
// Counts workers that have connected, not workers that are running: news_WorkerThread raises it
// after Connect succeeds and lowers it when it ends.
std::atomic<int> g_workerConnections{0};
// Time of the last periodic save, shared by the scanning connection and the workers so that
// together they save once per interval.
std::atomic<double> g_lastSave{0};
// Null means that no list was installed, and GetGleanorMsgList then falls back to the general one.
std::atomic<MsgList*> g_msgList{nullptr};

class QueueHold
{
public:
    // Holds the queue lock for the life of the object, so an early return in a queue function
    // still unlocks. The label names the place that took the lock.
    explicit QueueHold(const char* label) { QueueLock().Lock(label); }
    ~QueueHold() { QueueLock().Unlock(); }
    QueueHold(const QueueHold&) = delete;
    QueueHold& operator=(const QueueHold&) = delete;
};

ScanQueue* QueueOf(const sib* server)
{
    // The id indexes g_queues directly, so an id outside 0 to kMaxServers - 1 gives null. Callers
    // treat null as an empty queue or as nothing to do.
    if (server == nullptr || server->id < 0 || server->id >= kMaxServers)
        return nullptr;
    return &g_queues[server->id];
}

// Field i (0-based, tab-separated) of an overview line into out, cut to size - 1.
void OverviewField(const char* line, int i, char* out, int size)
{
    // The result is an empty string when the line has fewer fields than asked for. With the fields
    // "12", "Hi" and "Ann", i = 2 skips two tabs and yields "Ann", while i = 3 finds no third tab
    // and leaves out empty. size must be at least 1.
    out[0] = '\0';
    const char* p = line;
    for (; i > 0 && p != nullptr; --i) {
        p = strchr(p, '\t');
        if (p != nullptr)
            ++p;
    }
    if (p == nullptr)
        return;
    // The last field has no tab after it and runs to the end of the line.
    const char* end = strchr(p, '\t');
    size_t n = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    n = std::min(n, static_cast<size_t>(size - 1));
    memcpy(out, p, n);
    out[n] = '\0';
}

void ShowText(TaskStatus* status, sib* server, const char* text)
{
    if (status != nullptr)
        status->SetText(text);
    if (server != nullptr)
        server->SetScanText(text);
}

// A Message-ID stays registered as being fetched until its download ends.
class ActiveDownload
{
public:
    explicit ActiveDownload(const char* messageId) : m_id(messageId) {}
    ~ActiveDownload() { FinishedActiveDownload(m_id); }
    ActiveDownload(const ActiveDownload&) = delete;
    ActiveDownload& operator=(const ActiveDownload&) = delete;

private:
    // The text is not copied, so it must outlive this object. For queued downloads it lies in the
    // ScanRequest, which is freed after news_DownloadMessage has returned.
    const char* m_id;
};

// Results of reading an article's lines besides kIoOk, kIoStopped and kIoFailed.
constexpr int kLineTooLong = 100;

// Reads lines up to "." into message, each ended by CR LF; a line starting
// with ".." loses one dot.
int ReadArticleLines(NntpSession* session, Message* message, sib* server, TaskStatus* status, const char* label,
                     int32_t* lines, int64_t* bytes)
{
    // A configured timeout of zero or less means 120 seconds.
    const int timeout = cfg.ioTimeoutSeconds > 0 ? static_cast<int>(cfg.ioTimeoutSeconds) : 120;
    // The value -1 makes the first line show a count at once. After that the text changes once at
    // least 65536 more bytes have come: if the first line brings the total to 80, the next update
    // is at 65616 or above.
    int64_t shownAt = -1;
    for (;;) {
        const char* line = nullptr;
        size_t length = 0;
        const int rc = session->ReadDataLine(&line, &length, timeout, false);
        if (rc != kIoOk) {
            // An overlong line is told apart from other failures by its error text alone, so this
            // string must match the session's wording exactly. Otherwise the article would be
            // treated as a broken connection and requested again.
            if (rc == kIoFailed && strcmp(session->GetErrorText(), "Line from the server is too long") == 0)
                return kLineTooLong;
            return rc;
        }
        // The end mark is tested before any dot is removed. An article line that is a single dot
        // arrives as "..", fails this test and is then stored as ".".
        if (length == 1 && line[0] == '.')
            return kIoOk;
        if (length >= 2 && line[0] == '.' && line[1] == '.') {
            ++line;
            --length;
        }
        message->Append(line, static_cast<int64_t>(length));
        message->Append("\r\n", 2);
        // Counts are added to the caller's values rather than reset, so the body read continues
        // from the totals of the header. The two extra bytes are the CR LF appended above.
        ++*lines;
        *bytes += static_cast<int64_t>(length) + 2;
        // The byte count is 64 bits wide but the status takes 32, so it is held at INT32_MAX
        // instead of wrapping to a negative number.
        if (status != nullptr)
            status->SetDone(static_cast<int32_t>(std::min<int64_t>(*bytes, INT32_MAX)));
        if (*bytes - shownAt >= 65536 || shownAt < 0) {
            shownAt = *bytes;
            char count[40];
            char text[128];
            FormatInt64Commas(*bytes, count, 0, sizeof count);
            // The label ends in an open bracket that this format closes, as in "Receiving message
            // (1,024 chars)".
            snprintf(text, sizeof text, "%s%s chars)", label, count);
            ShowText(status, nullptr, text);
        }
        (void)server;
        // Checked after each line, so a long article does not hold up a shutdown until its end.
        if (IsShuttingDown())
            return kIoStopped;
    }
}

// Enters the newsgroup again on session: 0 selected, else the article's code.
int EnterGroup(NntpSession* session, sib* server, const char* newsgroup, TaskStatus* status)
{
    // The reply code is looked at only when rc is 0 or 1. Success needs both rc 0 and code 211. A
    // missing group or a refused login gets its own code and leaves the connection open here, and
    // what remains ends in a disconnect.
    evlclass* log = g_EventLog.load();
    const int rc = session->CmdGroup(newsgroup);
    const int code = session->GetGroupReplyCode();
    if (rc == kIoStopped)
        return kFetchStopped;
    if ((rc == 0 || rc == 1) && code == 211 && rc == 0)
        return 0;
    if ((rc == 0 || rc == 1) && code == 411) {
        SessionTrace(session, "news_DownloadMessage: No such newsgroup");
        LogDownloadAbort("news_DownloadMessage: No such newsgroup");
        ShowText(status, server, "No such newsgroup");
        ScanWait(3000);
        return kFetchNoNewsgroup;
    }
    if ((rc == 0 || rc == 1) && (code == 480 || code == 502)) {
        SessionTrace(session, "news_DownloadMessage: Auth failure = %d", code);
        LogDownloadAbort("news_DownloadMessage: Auth failure = %d", code);
        ShowText(status, server, "News server says authentication required to access it");
        // These two calls record the refusal on the server object, so it is seen beyond this one
        // session.
        server->SetConnectFailed(true);
        server->SetBackoff(10);
        ScanWait(3000);
        return kFetchAuthOrReconnect;
    }
    LogEvent(log, kEventNntp, "(%d) Disconnecting from %s", session->GetNumber(), session->GetHost());
    // The state of the session is unknown after such a reply, so it is closed. The returned code
    // is one that IsPutBackCode accepts, so the article goes back into the queue.
    DisconnectSession(session, 1);
    return kFetchLostGroup;
}

// Connects session again (after a pause when it was still connected) and
// enters the newsgroup: 0 ready, else the article's code.
int Reconnect(NntpSession* session, sib* server, const char* newsgroup, TaskStatus* status)
{
    evlclass* log = g_EventLog.load();
    // A session that is already disconnected skips the pause and connects at once. One that still
    // counts as connected has just failed, so it is closed first and the server gets ten seconds.
    if (session->IsConnected()) {
        if (status != nullptr)
            status->SetTotal(0);
        ShowText(status, server, "Server I/O error.  Reconnecting...");
        LogEvent(log, kEventNntp, "Attempting to reconnect to news server");
        session->Disconnect(3);
        LogEvent(log, kEventNntp, "Waiting 10 seconds to reconnect");
        if (!ScanWait(10000))
            return kFetchStopped;
    }
    if (IsShuttingDown())
        return kFetchStopped;
    // A failed connect is not tried again here. The server gets a backoff, and the code returned
    // ends the fetch with the request put back.
    if (session->Connect_NNTP() != 0) {
        SessionTrace(session, "news_DownloadMessage: Connect failure");
        LogEvent(log, kEventError, "Failed to restart. Skipping this message.");
        ShowText(status, server, "Unable to reconnect to server");
        server->SetBackoff(5);
        ScanWait(3000);
        return kFetchAuthOrReconnect;
    }
    LogEvent(log, kEventNntp, "Successfully reconnected to news server");
    // A new connection has no newsgroup selected, and article numbers mean something only within a
    // group, so the group must be entered before any request by number.
    return EnterGroup(session, server, newsgroup, status);
}

void ShowProgress(ScanControl& control, const ScanRequest* request)
{
    // The server's position follows the article finished last, so with several workers it can go
    // back. The text shown below only moves forward.
    control.server->SetGroupPosition(request->article);
    if (cfg.showGroupInStatus == 0)
        return;
    int32_t shown = control.highestShown.load();
    // Raises highestShown to this position unless another thread is already further. A failed
    // exchange reloads shown, but a successful one leaves the old value in it. With 10 shown,
    // position 12 wins and goes on with shown still 10; a thread arriving later with 11 reads 12
    // and returns below without touching the text.
    while (request->position > shown && !control.highestShown.compare_exchange_weak(shown, request->position)) {
    }
    if (request->position <= shown)
        return;
    char text[kScanNameSize + 64];
    snprintf(text, sizeof text, "%s (%d/%d)", request->hideNames ? "newsgroup" : request->newsgroup, request->position,
             request->total);
    if (control.status != nullptr)
        control.status->SetText(text);
}

int DownloadRequest(NntpSession* session, const ScanRequest* request)
{
    return news_DownloadMessage(session, request->server, request->newsgroupId, request->messageId, request->sender,
                                request->expectedBytes, request->newsgroup, request->screenFirst, request->bodies,
                                request->headersOnly, request->article, request->marks);
}

bool IsPutBackCode(int code)
{
    // With these codes the article was not dealt with and the caller can no longer use its
    // connection as it is, so the request returns to the queue and the caller stops. With other
    // codes the request is finished and freed.
    return code == kFetchLostGroup || code == kFetchNoNewsgroup || code == kFetchAuthOrReconnect ||
           code == kFetchStopped;
}

}  // namespace

// ---- Shared helpers ------------------------------------------------------------------

void InstallGleanorMsgList(MsgList* list) { g_msgList.store(list, std::memory_order_release); }
MsgList* GetGleanorMsgList()
{
    // Acquire pairs with the release in InstallGleanorMsgList, so a thread that sees the new
    // pointer also sees the list as it was set up before the install.
    MsgList* list = g_msgList.load(std::memory_order_acquire);
    return list != nullptr ? list : &GetMsgList();
}

bool MayScanContinue(const sib* server) { return GetTransferHooks().ScanServerMayContinue(server); }

void MarkHandled(mmoclass* marks, int64_t article)
{
    if (marks == nullptr)
        return;
    // Without "Rescan missing messages" the store keeps only its high mark,
    // and marking sets it: workers finishing out of order would pull it back
    // below articles already handled. The high mark is only ever raised.
    if (cfg.rescanMissingMessages != 0)
        marks->Mark(article);
    else
        marks->RaiseHigh(article);
}

void PeriodicSave(mmoclass* marks, const sib* server, int32_t newsgroupId)
{
    const double now = GetUtcNow();
    // Several threads can find the interval over at the same moment. The exchange succeeds for one
    // of them, and the others see that g_lastSave has changed and return, so one save is made.
    double last = g_lastSave.load();
    if (now - last < 60.0 || !g_lastSave.compare_exchange_strong(last, now))
        return;
    // The commit covers everything pending and happens even without marks. The article marks are
    // written only when both marks and server are given.
    igCommitAll();
    if (marks != nullptr && server != nullptr)
        (void)marks->mmoWrite(server->id, newsgroupId, 0);
}

// Restarts the interval without saving, for a caller that does not want a periodic save to follow
// right away.
void NotePeriodicSave() { g_lastSave.store(GetUtcNow()); }

int CountScanWorkerConnections() { return g_workerConnections.load(); }

// False means that the wait was cut short or the program is shutting down. Reconnect then stops,
// while the callers that wait after showing an error ignore the result.
bool ScanWait(int ms) { return TransferWait(ms, nullptr) && !IsShuttingDown(); }

void ScanControl::Signal()
{
    // The flag is set under eventLock, so a signal sent just before the waiter goes to sleep is
    // kept and not lost. Callers lower their count first and signal afterwards.
    std::lock_guard<std::mutex> hold(eventLock);
    signalled = true;
    event.notify_all();
}

void ScanControl::JoinScanWorkers()
{
    {
        std::unique_lock<std::mutex> hold(eventLock);
        // Starting first: a starter makes its workers running before it stops
        // counting as starting.
        while (starting.load() > 0 || running.load() > 0) {
            // The wait gives up eventLock while it sleeps. Whether woken or timed out after a
            // second, the loop reads both counts again, so a signal by itself never ends the wait.
            event.wait_for(hold, std::chrono::seconds(1), [this] { return signalled; });
            signalled = false;
        }
    }
    WorkerPool ended("ScanWorker");
    {
        // The threads are moved out under the lock and joined without it, so no thread is waited
        // for while threadsLock is held. The thread that started the workers is in this pool too.
        std::lock_guard<std::mutex> hold(threadsLock);
        std::swap(ended, threads);
    }
    ended.Join();
}

// ---- Queue -----------------------------------------------------------------------------

void QueueScanDownload(sib* server, Oig* owner, int32_t newsgroupId, const char* line, int32_t expectedBytes,
                       const char* newsgroup, bool screenFirst, bool bodies, bool headersOnly, int64_t article,
                       mmoclass* marks, int32_t position, int32_t total, bool hideNames)
{
    ScanQueue* queue = QueueOf(server);
    // Nothing is queued without a valid server and an overview line. The server and marks pointers
    // are stored as given and used when the request is run, so both must outlive it.
    if (queue == nullptr || line == nullptr)
        return;
    ScanRequest* request = new (std::nothrow) ScanRequest;
    if (request == nullptr) {
        LogEvent(g_EventLog.load(), kEventError, "Out of memory: rfm obj");
        std::abort();
    }
    request->server = server;
    request->owner = owner;
    request->expectedBytes = expectedBytes;
    request->newsgroupId = newsgroupId;
    CopyString(request->newsgroup, newsgroup != nullptr ? newsgroup : "", sizeof request->newsgroup);
    // In an overview line field 0 is the article number, 2 the sender and 4 the Message-ID. Text
    // longer than the request's array is cut.
    OverviewField(line, 4, request->messageId, sizeof request->messageId);
    OverviewField(line, 2, request->sender, sizeof request->sender);
    // Encoded words are decoded before the quotes are unescaped, so escapes that appear only after
    // decoding are handled as well. The blocked sender check later works on this cleaned text.
    DecodeHeaderWords(request->sender, sizeof request->sender);
    UnescapeQuotes(request->sender);
    request->screenFirst = screenFirst;
    request->bodies = bodies;
    request->headersOnly = headersOnly;
    request->article = article;
    request->marks = marks;
    request->position = position;
    request->total = total;
    request->hideNames = hideNames;
    // The lock is taken after the request is filled in, so other threads wait only while it is
    // being linked. Once linked, a worker may take and free it at any moment.
    QueueHold hold("rmfQueueTail");
    request->prev = queue->tail;
    if (queue->tail != nullptr)
        queue->tail->next = request;
    else
        queue->head = request;
    queue->tail = request;
    ++queue->count;
}

ScanRequest* TakeFirstRequest(sib* server)
{
    // The caller owns the request returned and must end with either FreeRequest or PutBackRequest.
    // Null means an empty queue or a server without one.
    ScanQueue* queue = QueueOf(server);
    if (queue == nullptr)
        return nullptr;
    QueueHold hold("rmfGetFirst");
    ScanRequest* request = queue->head;
    if (request == nullptr)
        return nullptr;
    queue->head = request->next;
    // Taking the last request must clear tail too, or the next one queued would be linked behind a
    // request that may already be freed.
    if (queue->head != nullptr)
        queue->head->prev = nullptr;
    else
        queue->tail = nullptr;
    --queue->count;
    request->next = request->prev = nullptr;
    return request;
}

void PutBackRequest(ScanRequest* request)
{
    ScanQueue* queue = request != nullptr ? QueueOf(request->server) : nullptr;
    if (queue == nullptr)
        return;
    // The request goes to the front so that it is the next one fetched, ahead of later articles.
    // The caller gives up ownership and must not touch it afterwards, since another thread may
    // take it.
    QueueHold hold("rmfQueueHead");
    request->prev = nullptr;
    request->next = queue->head;
    if (queue->head != nullptr)
        queue->head->prev = request;
    else
        queue->tail = request;
    queue->head = request;
    ++queue->count;
}

void FreeRequest(ScanRequest* request) { delete request; }

int CountScanQueue(const sib* server)
{
    ScanQueue* queue = QueueOf(server);
    if (queue == nullptr)
        return 0;
    // The count is right only at the moment it is read, as workers may take requests straight
    // afterwards. Use it for planning, not as proof that a request is there.
    QueueHold hold("rmfCount");
    return queue->count;
}

void EmptyScanQueue(sib* server)
{
    // Requests are taken one at a time, so the lock is free while the marks are changed. For
    // article 500 the high mark is lowered to 499 at most.
    while (ScanRequest* request = TakeFirstRequest(server)) {
        // The article was not fetched: the next scan starts at or below it.
        if (request->marks != nullptr)
            request->marks->LowerHigh(request->article - 1);
        FreeRequest(request);
    }
}

// ---- Workers ---------------------------------------------------------------------------

namespace {

// Counts the server's free scanner connections (twice, 200 ms apart) and
// starts as many workers as are free, at most planned; the thread doing this
// becomes one of them.
void StartPlannedWorkers(ScanControl* control, int planned)
{
    // This only counts free connections. Each worker still claims its own slot in
    // news_WorkerThread and quits if none is left by then.
    const int n = std::min(planned, control->server->ClaimAvailableGleanorSlots(0));
    if (n <= 0) {
        // Every way out must lower starting and signal, because JoinScanWorkers waits until that
        // count is zero.
        control->starting.fetch_sub(1);
        control->Signal();
        return;
    }
    {
        std::lock_guard<std::mutex> hold(control->threadsLock);
        // Running before the count of those starting drops, so that the
        // workers are never out of both counts.
        control->running.fetch_add(n);
        control->starting.fetch_sub(1);
        // The loop begins at 1 because this thread is itself a worker: with n = 3 it adds two
        // threads and then runs the third worker itself.
        for (int i = 1; i < n; ++i)
            if (!control->threads.Add([control] { news_WorkerThread(control); }))
                control->running.fetch_sub(1);  // a worker fewer: none could be started
    }
    news_WorkerThread(control);
}

}  // namespace

void StartScanWorkers(ScanControl& control)
{
    sib* server = control.server;
    const int queued = CountScanQueue(server);
    // With one request queued the caller can fetch it alone. While an earlier start is still
    // counting connections, a second one would plan for the same free connections.
    if (queued <= 1 || IsShuttingDown() || control.starting.load() > 0)
        return;
    const int running = control.running.load();
    // The 1 taken off is the caller, which works on the queue as well but is not in running. With
    // maxGleanor 4, a limit of 10, 2 online, none running and 5 queued, the three bounds are 3, 7
    // and 4, so 3 workers are planned.
    const int n = std::min({server->maxGleanor - running - 1,
                            server->EffectiveConnectionLimit() - server->GetOnlineCount() - running - 1, queued - 1});
    if (n <= 0)
        return;
    // Counting the free connections takes 200 ms: another thread counts and
    // starts the workers while the caller goes on as it would without them.
    control.starting.fetch_add(1);
    {
        std::lock_guard<std::mutex> hold(control.threadsLock);
        // The thread keeps a reference to control, so control must stay alive until
        // JoinScanWorkers has returned.
        if (control.threads.Add([&control, n] { StartPlannedWorkers(&control, n); }))
            return;
    }
    // No thread to be had: the caller goes on alone.
    control.starting.fetch_sub(1);
    control.Signal();
}

void news_WorkerThread(ScanControl* control)
{
    sib* server = control->server;
    // The connection is opened on the first request that passes the limits and kept for the later
    // ones, so a worker that finds the queue empty or gets no slot never connects.
    std::unique_ptr<Nntp> task;
    bool slotTaken = false;
    bool counted = false;
    for (;;) {
        ScanRequest* request = TakeFirstRequest(server);
        if (request == nullptr)
            break;
        // The request has to be taken before this test, since the limit is checked against its
        // expected size. A refused request goes back to the front.
        if (server->ByteLimitReached(request->expectedBytes)) {
            PutBackRequest(request);
            break;
        }
        // A refusal (online downloads wait for the server, or no slot is free)
        // hands the request back; a worker holding a slot only asks whether
        // online work waits.
        if (server->ClaimGleanorSlots(slotTaken ? 0 : 1) != 0) {
            PutBackRequest(request);
            break;
        }
        slotTaken = true;
        if (task == nullptr) {
            task = std::make_unique<Nntp>(false, false, request->owner);
            task->SetTaskStatus(control->status);
            if (task->Connect(server) != 0 || task->GetSession() == nullptr) {
                PutBackRequest(request);
                break;
            }
            g_workerConnections.fetch_add(1);
            counted = true;
            NntpSession* session = task->GetSession();
            // The newsgroup is entered once, using the first request. Later requests are asked for
            // by number on the same connection, so the requests a worker takes must belong to the
            // same newsgroup.
            const int entered = EnterGroup(session, server, request->newsgroup, control->status);
            if (entered != 0) {
                PutBackRequest(request);
                break;
            }
        }
        const int code = DownloadRequest(task->GetSession(), request);
        if (IsPutBackCode(code)) {
            SessionTrace(task->GetSession(), "news_WorkerThread: DownloadMessage status = %d", code);
            PutBackRequest(request);
            break;
        }
        // Progress and the save read the request, so both come before it is freed.
        ShowProgress(*control, request);
        PeriodicSave(request->marks, server, request->newsgroupId);
        FreeRequest(request);
        if (!MayScanContinue(server))
            break;
    }
    // The connection is closed before the slot is given back, so whoever claims the slot next does
    // not open a connection on top of this one.
    if (task != nullptr) {
        DisconnectSession(task->GetSession(), 1);
        task.reset();
    }
    // Each given back once, and only when it was taken.
    if (slotTaken)
        server->AdjustGleanorCount(-1);
    if (counted)
        g_workerConnections.fetch_sub(1);
    // This must come last, after the worker has finished with the server and its connection,
    // because JoinScanWorkers takes zero as the sign that the work is over.
    control->running.fetch_sub(1);
    control->Signal();
}

int news_MainDownload(ScanControl& control, NntpSession* session, bool drain)
{
    sib* server = control.server;
    for (;;) {
        // Unless told to drain, the scanning connection leaves a short queue to the workers. With
        // a batchSize of 100 it returns at 49 queued and goes on at 50. Without running workers it
        // keeps going, as nobody else would empty the queue.
        if (!drain && control.running.load() > 0 && CountScanQueue(server) < control.batchSize / 2)
            return 1;
        ScanRequest* request = TakeFirstRequest(server);
        if (request == nullptr)
            return 1;
        if (server->ByteLimitReached(request->expectedBytes)) {
            PutBackRequest(request);
            return 1;
        }
        const int code = DownloadRequest(session, request);
        if (IsPutBackCode(code)) {
            SessionTrace(session, "news_MainDownload: DownloadMessage status = %d", code);
            DisconnectSession(session, 1);
            PutBackRequest(request);
            ShowText(control.status, server, "");
            server->SetCurrentGroup("", -1);
            // Zero tells the caller that session has been disconnected and the article is still
            // queued. The other exits return 1 and leave the session as it is.
            return 0;
        }
        ShowProgress(control, request);
        PeriodicSave(request->marks, server, request->newsgroupId);
        FreeRequest(request);
        if (!MayScanContinue(server))
            return 1;
        // The room for workers is checked after each article, as connections come free during the
        // scan. With a limit of 8, 1 sending, 3 scanning and 1 online, 3 are left; with maxGleanor
        // 4 and 2 running, 1 more worker fits, so a start is attempted.
        const int limit = server->EffectiveConnectionLimit();
        const int running = control.running.load();
        if (limit - server->GetSendCount() - server->GetGleanorCount() - server->GetOnlineCount() > 0 &&
            server->maxGleanor - running - 1 > 0 && limit - server->GetOnlineCount() - running - 1 > 0)
            StartScanWorkers(control);
    }
}

// ---- One article -----------------------------------------------------------------------

int news_DownloadMessage(NntpSession* session, sib* server, int32_t newsgroupId, const char* messageId,
                         const char* sender, int32_t expectedBytes, const char* newsgroup, bool screenFirst,
                         bool bodies, bool headersOnly, int64_t article, mmoclass* marks)
{
    (void)headersOnly;
    evlclass* log = g_EventLog.load();
    TaskStatus* status = session != nullptr ? session->GetTaskStatus() : nullptr;
    if (session == nullptr || server == nullptr)
        return kFetchLostGroup;
    messageId = messageId != nullptr ? messageId : "";
    sender = sender != nullptr ? sender : "";

    char address[kScanSenderSize];
    // When no address can be extracted, the whole sender text is compared with the blocked senders
    // instead.
    if (ExtractEmailAddress(sender, address, sizeof address) == nullptr)
        CopyString(address, sender, sizeof address);
    if (sender[0] != '\0' && BlockDb::IsBlocked(address)) {
        LogEvent(log, kEventBlockedSender, "Discarding message from %s", address);
        g_Statistics.blockedSender.fetch_add(1);
        MarkHandled(marks, article);
        return kFetchDone;
    }
    // Checks that need no network come first. An article excluded here is marked as handled, so it
    // costs no request now and is not fetched again by a later scan.
    if (messageId[0] != '\0' && IsDuplicateMessageId(messageId, server->id, article)) {
        MarkHandled(marks, article);
        return kFetchDone;
    }
    if (CheckActiveDownload(messageId)) {
        LogEvent(log, kEventDuplicate, "Message %" PRId64 " excluded: Duplicate message", article);
        g_Statistics.duplicateMessageId.fetch_add(1);
        MarkHandled(marks, article);
        return kFetchDone;
    }
    // From here on each return ends the registration through the destructor, including those in
    // the middle of the retry loop.
    ActiveDownload active(messageId);

    char number[32];
    snprintf(number, sizeof number, "%" PRId64, article);
    // Both counters belong to this one article and are never reset inside the loop, which keeps
    // the number of passes limited even when the two kinds of failure alternate.
    int groupRetries = 0;
    int reconnects = 0;
    bool reconnect = !session->IsConnected();
    for (;;) {
        if (IsShuttingDown())
            return kFetchStopped;
        if (reconnect) {
            // One reconnection per failure; a connection that keeps failing
            // under one article gives the article up after three.
            if (++reconnects > 3)
                return kFetchAuthOrReconnect;
            const int rc = Reconnect(session, server, newsgroup, status);
            if (rc != 0)
                return rc;
            reconnect = false;
        }
        ShowText(status, server, "Requesting message from server");
        LogEvent(log, kEventNntp, "Requesting article %s", number);
        // With screenFirst the header alone is fetched, so an article that screening rejects costs
        // no body transfer. BODY follows below if bodies are wanted.
        int rc = NntpRequest(session, screenFirst ? "HEAD" : "ARTICLE", number);
        if (rc == kIoStopped)
            return kFetchStopped;
        if (rc == kIoFailed) {
            SessionTrace(session, "news_DownloadMessage: Socket error");
            ShowText(status, server, "Server I/O error.  Reconnecting...");
            LogEvent(log, kEventNntp, "Attempting to reconnect to news server");
            reconnect = true;
            continue;
        }
        if (rc == kRequestNoArticle) {
            SessionTrace(session, "news_DownloadMessage: Group not selected");
            // The group is entered again up to four times, and the fifth such reply ends the
            // fetch. The BODY request below shares this counter.
            if (++groupRetries > 4)
                return kFetchNoGroup;
            rc = EnterGroup(session, server, newsgroup, status);
            if (rc != 0)
                return rc;
            continue;
        }
        if (rc != 0)
            return kFetchUnavailable;

        // Each pass of the loop builds a new message with its counts at zero, so nothing from a
        // broken transfer is carried over. Until it is handed on, each way out has to release it.
        Message* message = MessageGet(newsgroupId);
        if (message == nullptr) {
            LogEvent(log, kEventError, "Out of memory: Message obj");
            std::abort();
        }
        message->SetArticleNumber(article);
        message->SetTag21(server->id);
        message->SetFlags(1);
        if (status != nullptr) {
            status->SetTotal(expectedBytes);
            status->SetActive(1);
        }
        ShowText(status, server, "Receiving message");
        LogEvent(log, kEventNntp, "Receiving message");
        // The reader count is lowered right after the read, before rc is looked at, so no return
        // can come between the two calls.
        server->AdjustActiveReaders(1);
        int32_t lines = 0;
        int64_t bytes = 0;
        rc = ReadArticleLines(session, message, server, status,
                              screenFirst ? "Receiving message header (" : "Receiving message (", &lines, &bytes);
        server->AdjustActiveReaders(-1);
        if (rc == kLineTooLong) {
            // A line no real article has: this article is given up, the next
            // one is fetched on a new connection.
            MessageRelease(message);
            LogEvent(log, kEventError, "Article %s has a line longer than %d bytes; skipped", number, kScanMaxLine);
            return kFetchUnavailable;
        }
        if (rc == kIoStopped || IsShuttingDown()) {
            SessionTrace(session, "news_DownloadMessage: Shutting down");
            MessageRelease(message);
            return kFetchStopped;
        }
        if (rc != kIoOk) {
            SessionTrace(session, "news_DownloadMessage: Getrec status = %d", rc);
            MessageRelease(message);
            ShowText(status, server, "Server I/O error.  Reconnecting...");
            LogEvent(log, kEventNntp, "Attempting to reconnect to news server");
            reconnect = true;
            continue;
        }

        if (screenFirst) {
            if (!bodies) {
                // A header kept on its own still needs the empty line that ends a header, because
                // HEAD delivers the lines without it.
                message->Append("\r\n", 2);
                message->SetHeaderOnly(true);
                message->SetFlags(3);
            }
            // Writing is ended before screening reads the message. A result of 0 means that the
            // article is not wanted, and it is then marked as handled like a fetched one.
            message->EndWrite();
            if (ScreenArticle(message, newsgroupId) == 0) {
                LogEvent(log, kEventNntp, "Skipping this message, duplicate picture or excluded");
                if (status != nullptr)
                    status->SetFinal("Skipping this message, duplicate picture or excluded", 0);
                MessageRelease(message);
                MarkHandled(marks, article);
                return kFetchDone;
            }
            if (bodies) {
                rc = NntpRequest(session, "BODY", number);
                if (rc == kIoStopped) {
                    MessageRelease(message);
                    return kFetchStopped;
                }
                if (rc == kIoFailed) {
                    MessageRelease(message);
                    // After a failure here the loop starts again from HEAD, so the article is also
                    // screened again on the new connection.
                    reconnect = true;
                    continue;
                }
                if (rc == kRequestNoArticle) {
                    MessageRelease(message);
                    if (++groupRetries > 4)
                        return kFetchDone;
                    rc = EnterGroup(session, server, newsgroup, status);
                    if (rc != 0)
                        return rc;
                    continue;
                }
                if (rc != 0) {
                    MessageRelease(message);
                    return kFetchDone;
                }
                // The full article: the header lines read so far, an empty line, the body.
                Message* full = MessageGet(newsgroupId);
                if (full == nullptr) {
                    LogEvent(log, kEventError, "Out of memory: Message obj");
                    std::abort();
                }
                full->SetArticleNumber(article);
                full->SetTag21(server->id);
                full->SetFlags(1);
                // GetText hands over a text that has to be freed with memfree. It is added to the
                // new message before the old one is released.
                char* header = message->GetText(0);
                if (header != nullptr) {
                    full->AppendString(header);
                    memfree(header);
                }
                MessageRelease(message);
                message = full;
                message->Append("\r\n", 2);
                // Counts the empty line between header and body, with its two bytes, so that the
                // totals match the text stored.
                ++lines;
                bytes += 2;
                server->AdjustActiveReaders(1);
                rc = ReadArticleLines(session, message, server, status, "Receiving message body (", &lines, &bytes);
                server->AdjustActiveReaders(-1);
                if (rc == kLineTooLong) {
                    MessageRelease(message);
                    return kFetchUnavailable;
                }
                if (rc == kIoStopped || IsShuttingDown()) {
                    SessionTrace(session, "news_DownloadMessage: Shutting down");
                    MessageRelease(message);
                    return kFetchStopped;
                }
                if (rc != kIoOk) {
                    SessionTrace(session, "news_DownloadMessage: Getrec2 status = %d", rc);
                    MessageRelease(message);
                    reconnect = true;
                    continue;
                }
            }
        }
        message->SetLines(lines);
        message->SetBytes(static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX)));
        message->EndWrite();
        ShowText(status, server, "Queueing message for analysis and decoding");
        LogEvent(log, kEventNntp, "Queueing message for analysis and decoding");
        // Marking waits until the whole article has been read. A stop or lost connection before
        // this point leaves it unmarked, and the next scan can fetch it.
        MarkHandled(marks, article);
        message->SetMessageId(messageId);
        LogEvent(log, kEventNntp, "Queueing message for processing");
        // The list takes over the message, which is neither used nor released here afterwards.
        if (MsgList* list = GetGleanorMsgList())
            list->AddMessage(message);
        else
            MessageRelease(message);
        LogEvent(log, kEventNntp, "Got complete message");
        return kFetchDone;
    }
}
