/*
 * Runs the connection side of a download: it obtains a news task, connects it, selects the
 * newsgroup and turns failures into result codes and error text. ConnectWithRetries repeats
 * Connect, which calls EnterNewsgroup for the kinds that need a group; ConnectNewsgroup does this
 * work in one step for a server and group its caller names. Other threads reach the connection
 * through liveTask and liveSession, not through task. StopOisSession sets the stop flag and then
 * looks for a noted connection, while the connecting code notes its connection and then reads the
 * flag, so at least one side sees the other. The global list and the waits each have a mutex of
 * their own.
 */
#include "download/OisSession.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/ProgramFlags.h"
#include "core/TaskStatus.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "download/Dispatcher.h"
#include "download/DownloadResult.h"
#include "download/Oig.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "requests/Mrb.h"
#include "transfer/DownloadLog.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/SessionPool.h"
#include "transfer/TransferHooks.h"
#include "transfer/WebGet.h"
#include "transfer/sib.h"

namespace {

// ---- Transfer waits -------------------------------------------------------------------

struct TransferWaits
{
    // Guards scale and pairs with wake; the stop flags themselves are atomics that live elsewhere.
    std::mutex lock;
    std::condition_variable wake;
    double scale = 1.0;
};

TransferWaits& Waits()
{
    // Built on first use, so a wait started during static initialisation still finds a constructed
    // mutex.
    static TransferWaits waits;
    return waits;
}

bool WaitEnded(const std::atomic<int32_t>* stop)
{
    // A null stop leaves the program's stopping flag as the one reason to end a wait.
    return (stop != nullptr && stop->load(std::memory_order_acquire) != 0) || IsShuttingDown();
}

// ---- The global session list ("OisListCS") ----------------------------------------------

std::mutex g_listLock;
// Head and tail change together under g_listLock: both are null for an empty list, and both point
// to the same session when it holds one.
OisSession* g_listHead = nullptr;
OisSession* g_listTail = nullptr;

// The name of the session's newsgroup, empty for none.
bool NewsgroupName(const OisSession* session, char* out, int size)
{
    out[0] = '\0';
    if (session->newsgroup < 0)
        return false;
    // The hook may leave text behind when it fails, so out is emptied again. A successful lookup
    // of an empty name also counts as no newsgroup. size must be at least 1, since out[0] is
    // written first.
    if (!GetTransferHooks().GetNewsgroupName(session->newsgroup, out, size)) {
        out[0] = '\0';
        return false;
    }
    return out[0] != '\0';
}

int GroupKind(const OisSession* session) { return session->group != nullptr ? session->group->kind : 0; }

NntpSession* OwnSession(const Nntp* task)
{
    if (task == nullptr)
        return nullptr;
    // A task can still point to a session that has passed to another owner. Comparing the owner
    // keeps this code from disconnecting or reading someone else's connection; callers must expect
    // null.
    NntpSession* s = task->GetSession();
    return s != nullptr && s->GetOwner() == task ? s : nullptr;
}

// The task is connected: other threads may stop its session from now on.
void NoteConnected(OisSession* session)
{
    NntpSession* s = OwnSession(session->task);
    session->liveTask.store(s != nullptr ? session->task : nullptr);
    session->liveSession.store(s);
}

// Gives the task its session before it connects and notes it, so that a stop
// reaches a connect still waiting for the server.
void PrepareConnect(OisSession* session, sib* server)
{
    Nntp* task = session->task;
    NntpSession* s = OwnSession(task);
    // A session belongs to one server. When the target has changed, the old one is closed and
    // handed back before a new one is allocated; one for the same server is kept.
    if (s != nullptr && s->GetServer() != server) {
        DisconnectSession(s, 0);
        task->GiveBackSession();
        s = nullptr;
    }
    if (s == nullptr) {
        s = AllocateSession(server, nullptr, session->status, 0, session->context);
        if (s != nullptr) {
            // The owner must be set before the session is published below, because OwnSession and
            // StopOisSession ignore a session whose owner is not the task.
            s->SetOwner(task);
            s->SetOnline(task->IsOnline());
            s->SetSend(task->IsSend());
            task->SetSession(s);
        }
    }
    // If no session could be allocated, both pointers are null and a stop has just the flag to
    // work with.
    session->liveTask.store(s != nullptr ? task : nullptr);
    session->liveSession.store(s);
}

void ForgetConnection(OisSession* session)
{
    // Must run before the task is released or deleted, so that a stop from another thread no
    // longer finds the pair.
    session->liveSession.store(nullptr);
    session->liveTask.store(nullptr);
}

void CopyText(char* out, const char* text, size_t size)
{
    CopyString(out, text != nullptr ? text : "", static_cast<int>(size));
}

int RetrySetting()
{
    const int n = cfg.sessionRetries;
    return n < 1 ? 1 : n;  // at least one attempt
}

// "Entering %s" on the context's status line.
void ShowEntering(OisSession* session, const char* name)
{
    // The context's line is separate from the session's own status, and either the context or its
    // line may be absent.
    if (session->context == nullptr || session->context->status == nullptr)
        return;
    char text[300];
    snprintf(text, sizeof(text), "Entering %s", cfg.showGroupInStatus != 0 ? name : "newsgroup");
    const bool isProtected =
        session->newsgroup >= 0 && (GetTransferHooks().GetNewsgroupFlags(session->newsgroup) & 0x20) != 0;
    session->context->status->SetText(text, "Entering newsgroup", isProtected);
    session->context->status->SetActive(kTaskLevelDownload, session->group);
}

void ClearContextStatus(OisSession* session)
{
    if (session->context != nullptr && session->context->status != nullptr)
        session->context->status->Clear();
}

void ShowConnecting(OisSession* session, sib* server)
{
    // The server is used unchecked, so callers rule out null first. The 20 extra bytes of text
    // hold the 14 characters of the prefix, so a full-length name is not cut.
    char name[kSibTextSize];
    server->CopyDisplayName(name, sizeof(name));
    char text[kSibTextSize + 20];
    snprintf(text, sizeof(text), "Connecting to %s", name);
    session->status->SetTotal(0);
    session->status->SetText(text);
    session->status->SetActive(kTaskLevelDownload, session->group);
}

}  // namespace

// ---- Waits ------------------------------------------------------------------------------

void SetTransferWaitScale(double scale)
{
    TransferWaits& w = Waits();
    std::lock_guard<std::mutex> hold(w.lock);
    // Negative values and NaN become 0, which makes waits expire at once. A wait already running
    // keeps its old length, as TransferWait works out its end once.
    w.scale = scale > 0 ? scale : 0;
}

bool TransferWait(int ms, const std::atomic<int32_t>* stop)
{
    TransferWaits& w = Waits();
    std::unique_lock<std::mutex> hold(w.lock);
    // Works in microseconds so that small scales keep their precision: 10000 ms at scale 0.001
    // gives 10000 microseconds, or 10 ms.
    const auto length = std::chrono::microseconds(static_cast<int64_t>(ms * w.scale * 1000.0));
    const auto end = std::chrono::steady_clock::now() + length;
    // The end is fixed before the loop, so a spurious wake or one meant for another session goes
    // back to sleep for the remaining time instead of starting over.
    while (!WaitEnded(stop)) {
        // The flags are read once more on timeout, so a stop that arrives just as the time runs
        // out still gives false.
        if (w.wake.wait_until(hold, end) == std::cv_status::timeout)
            return !WaitEnded(stop);
    }
    return false;
}

void WakeTransferWaits()
{
    TransferWaits& w = Waits();
    {
        // Taking and dropping the lock closes a gap: a waiter that has read the flags but is not
        // yet asleep holds it, so the notify cannot fall between its check and its sleep. Callers
        // must set their flag before calling.
        std::lock_guard<std::mutex> hold(w.lock);
    }
    w.wake.notify_all();
}

// ---- The session ---------------------------------------------------------------------------

OisSession::OisSession(Oig* owner) : context(owner), status(new TaskStatus())
{
    // Group and server are copied from the context as they are now and do not follow later changes
    // by themselves. Without a group, newsgroup stays -1, which the name and flag lookups treat as
    // none.
    if (owner != nullptr) {
        group = owner->group;
        server = owner->server;
    }
    if (group != nullptr)
        newsgroup = group->newsgroupIndex;
}

OisSession::~OisSession()
{
    // Release may have run before; it leaves task and status null, so nothing is freed twice. The
    // object must already be off the global list, which holds plain pointers and is not touched
    // here.
    if (task != nullptr)
        DropNntp();
    delete status;
}

void OisSession::AddTrail()
{
    // Appends at the tail, so visits go from oldest to newest. A session must not be added twice
    // without Delink between, as its links would be overwritten.
    std::lock_guard<std::mutex> hold(g_listLock);
    next = nullptr;
    prev = g_listTail;
    if (g_listTail != nullptr)
        g_listTail->next = this;
    else
        g_listHead = this;
    g_listTail = this;
}

void OisSession::Delink()
{
    std::lock_guard<std::mutex> hold(g_listLock);
    // The sole session in the list has two null links, just like an unlinked one; comparing with
    // the head tells them apart.
    if (prev == nullptr && next == nullptr && g_listHead != this)
        return;  // not linked
    if (prev != nullptr)
        prev->next = next;
    else
        g_listHead = next;
    if (next != nullptr)
        next->prev = prev;
    else
        g_listTail = prev;
    // Clearing the links makes a second Delink return at the check above.
    next = nullptr;
    prev = nullptr;
}

void ForEachOisSession(OisSessionVisit visit, void* user)
{
    // The lock is held during each visit, so visit must not call AddTrail, Delink or
    // CountOisSessions: the mutex is not recursive. It must not free the session it is given
    // either, because next is read afterwards.
    std::lock_guard<std::mutex> hold(g_listLock);
    for (OisSession* s = g_listHead; s != nullptr; s = s->next)
        visit(s, user);
}

int CountOisSessions()
{
    std::lock_guard<std::mutex> hold(g_listLock);
    int n = 0;
    for (OisSession* s = g_listHead; s != nullptr; s = s->next)
        n++;
    return n;
}

int OisSession::ConnectWithRetries(bool enter)
{
    char name[kSessionGroupSize];
    NewsgroupName(this, name, sizeof(name));
    if (task == nullptr)
        task = AllocateNntp(context, this, name);
    // A task that already has a live connection to this server is used again without a new logon.
    // The attempts below run when any of the four conditions fails.
    NntpSession* s = OwnSession(task);
    if (s != nullptr && s->GetServer() == server && s->IsActive() && s->IsConnected()) {
        NoteConnected(this);
        // A stop that came before the connection was noted did not reach it.
        if (stop.load() != 0)
            return kDlConnectFailed;
        // As after a fresh connect: groups fetching by Message-ID enter no newsgroup.
        const int kind = GroupKind(this);
        if (enter && kind != kIgInterest && kind != kIgMp3Results && kind != kIgNewsgroupResults)
            return EnterNewsgroup(this, false);
        return 0;
    }
    // With a setting of 3, a server that keeps failing is tried, then tried again after 1 second
    // and after 2 more, plus the waits for a free connection. The third failure ends the loop
    // without a pause.
    int attempts = RetrySetting();
    // This is the result when a stop or shutdown comes before the first attempt.
    int last = kDlConnectFailed;
    for (int k = 1; k <= attempts; k++) {
        if (stop.load() != 0 || IsShuttingDown())
            break;
        last = Connect();
        if (last == 0)
            return 0;
        // A refused logon is not tried again: the same name and password get
        // the same answer.
        if (last == kDlLogonRefused)
            break;
        // Without a session there is nothing to disconnect, so the retries end here; a task that
        // exists stays with this object.
        if (task == nullptr || task->GetSession() == nullptr)
            return last;
        DisconnectSession(OwnSession(task), 0);
        // The setting is read again after each failure, so a change made while retrying takes
        // effect at once.
        attempts = RetrySetting();
        if (k >= attempts)
            break;
        // The pause grows by one second per attempt up to 10 seconds; a stop cuts it short and
        // leads to the clean-up below.
        if (!TransferWait(std::min(k, 10) * 1000, &stop))
            break;
        // Wait for a free connection of the server.
        for (int round = 0; round < 15 && server != nullptr; round++) {
            if (oktocon(server))
                break;
            if (!TransferWait(2000, &stop))
                break;
        }
    }
    // The task is freed after the last failure, so pointers to it or its session from before the
    // call must not be used afterwards. A later call allocates a new one.
    if (task != nullptr) {
        LogDownloadAbort("Connect: Cannot connect to %s after %d retries", SibDisplayName(server), attempts);
        ForgetConnection(this);
        task->Release();
        delete task;
        task = nullptr;
    }
    return last;
}

int OisSession::Connect()
{
    if (IsShuttingDown())
        return kDlConnectFailed;
    if (server == nullptr || task == nullptr)
        return kDlConnectFailed;
    ShowConnecting(this, server);
    task->ClearErrorText();
    errorText[0] = '\0';
    char code[64] = {};
    task->SetTaskStatus(status);
    PrepareConnect(this, server);
    // Catches a stop that came before the connection was published; one that comes later can reach
    // the session itself.
    if (stop.load() != 0)
        return kDlConnectFailed;
    const int rc = task->Connect(server, code, sizeof(code));
    if (rc != 0) {
        // SetError must run while the session is still attached, as it takes the reason from the
        // session or task.
        SetError(rc, code);
        const NntpSession* s = OwnSession(task);
        // The session is asked about the logon so that ConnectWithRetries can tell a refused
        // password from a failure worth repeating.
        return s != nullptr && s->LogonRefused() ? kDlLogonRefused : kDlConnectFailed;
    }
    if (NntpSession* s = OwnSession(task))
        s->SetOnline(true);
    task->SetTaskStatus(status);
    NoteConnected(this);
    // The connect starts its session afresh, which drops a stop that reached
    // the session between PrepareConnect and the connect; the session's own
    // flag keeps it. A stop after NoteConnected reaches the connection.
    if (stop.load() != 0) {
        DisconnectSession(OwnSession(task), 0);
        return kDlConnectFailed;
    }
    // These kinds fetch without a selected group, so the connection alone completes the attempt.
    const int kind = GroupKind(this);
    if (kind == kIgInterest || kind == kIgMp3Results || kind == kIgNewsgroupResults) {
        status->SetText("");
        status->Clear();
        return 0;
    }
    // A failed GROUP makes the whole attempt fail, so ConnectWithRetries disconnects and tries
    // again.
    const int entered = EnterNewsgroup(this, false);
    if (entered != 0)
        return entered;
    status->Clear();
    return 0;
}

int EnterNewsgroup(OisSession* session, bool force)
{
    char name[kSessionGroupSize];
    if (!NewsgroupName(session, name, sizeof(name)))
        return kDlNoGroup;
    NntpSession* s = OwnSession(session->task);
    if (s == nullptr)
        return kDlConnectFailed;
    // The server remembers the selected group for the connection, so a second GROUP would be a
    // wasted round trip. Either force or the setting sends it anyway.
    if (strcmp(s->GetCurrentGroup(), name) == 0 && !force && cfg.forceGroupSelect == 0) {
        ClearContextStatus(session);
        return 0;
    }
    ShowEntering(session, name);
    const int rc = s->CmdGroup(name);
    if (rc == kIoRefused) {
        // A name that would change the command: nothing went out, and the
        // request fails as one the server cannot serve, with the checker's text.
        CopyText(session->errorText, s->GetErrorText(), sizeof(session->errorText));
        CopyText(session->errorLocation, "EnterNewsgroup", sizeof(session->errorLocation));
        session->status->SetErrorText(session->errorText);
        ClearContextStatus(session);
        LogDownloadAbort("EnterNewsgroup: %s", session->errorText);
        return kDlUnavailable;
    }
    const int reply = s->GetGroupReplyCode();
    if (rc == kIoOk && reply >= 200 && reply < 300) {
        int64_t count = 0, low = 0, high = 0;
        // The article numbers are stored in the context, and just when the session has them;
        // otherwise the earlier values stay.
        if (session->context != nullptr && s->GetGroupNumbers(&count, &low, &high)) {
            session->context->count.store(count);
            session->context->low.store(low);
            session->context->high.store(high);
        }
        ClearContextStatus(session);
        return 0;
    }
    // CmdGroup answers 1 for a refusal the server sent; its reply code says which.
    const bool answered = rc == kIoOk || rc == 1;
    // When the server gave no answer to GROUP, the reply code may be stale, so the session's
    // status code is used, and only for the log: the result then stays kDlGroupFailed. An answered
    // 411 gives kDlNoGroup, an answered 480 kDlAuthRequired and an answered 502 kDlGroupFailed.
    const int code = answered ? reply : s->GetStatusCode();
    int result = kDlGroupFailed;
    if (answered && code == 411)
        result = kDlNoGroup;
    else if (answered && code == 480)
        result = kDlAuthRequired;
    session->SetError(result, "EnterNewsgroup");
    ClearContextStatus(session);
    if (result == kDlNoGroup)
        LogDownloadAbort("EnterNewsgroup: No such newsgroup");
    else if (result == kDlAuthRequired)
        LogDownloadAbort("EnterNewsgroup: Auth error 480");
    else
        LogDownloadAbort("EnterNewsgroup: Status code = %d", code);
    return result;
}

int ConnectNewsgroup(OisSession* session, sib* server, const char* newsgroup, int64_t* low, int64_t* high,
                     int64_t* count)
{
    // A null or empty name connects without selecting a group; the output numbers are then left
    // untouched.
    const char* name = newsgroup != nullptr ? newsgroup : "";
    if (session->task == nullptr)
        session->task = AllocateNntp(session->context, session, name);
    Nntp* task = session->task;
    auto setOutputs = [&](int64_t l, int64_t h, int64_t c) {
        if (low != nullptr)
            *low = l;
        if (high != nullptr)
            *high = h;
        if (count != nullptr)
            *count = c;
    };
    NntpSession* s = OwnSession(task);
    if (s != nullptr && s->GetServer() == server) {
        // Reuse needs the same server, the same group and a live connection. With another group on
        // the same server, the code goes on to the connect below and PrepareConnect keeps the
        // session.
        if (strcmp(s->GetCurrentGroup(), name) == 0 && s->IsActive() && s->IsConnected()) {
            if (IsShuttingDown())
                return kDlConnectFailed;
            // Session, group and context must agree on the server, since later calls such as
            // ConnectWithRetries read it from the session.
            if (session->group != nullptr && server != nullptr)
                session->group->serverId = server->id;
            if (session->context != nullptr)
                session->context->server = server;
            session->server = server;
            NoteConnected(session);
            // A stop that came before the connection was noted did not reach it.
            if (session->stop.load() != 0)
                return kDlConnectFailed;
            // No GROUP is sent on reuse, so there are no fresh numbers. Callers must not read
            // these zeros as an empty newsgroup.
            setOutputs(0, 0, 0);
            return 0;
        }
    } else if (s != nullptr) {
        DisconnectSession(s, -1);
    }
    // The server is recorded before the connect and is not put back if that fails.
    if (session->group != nullptr && server != nullptr)
        session->group->serverId = server->id;
    if (session->context != nullptr)
        session->context->server = server;
    session->server = server;
    if (server == nullptr)
        return kDlConnectFailed;
    ShowConnecting(session, server);
    task->ClearErrorText();
    session->errorText[0] = '\0';
    char code[64] = {};
    task->SetTaskStatus(session->status);
    PrepareConnect(session, server);
    // A stop that is already set skips the connect but takes the same failure path, with
    // kConnectStopped as its result.
    int rc = session->stop.load() != 0 ? kConnectStopped : task->Connect(server, code, sizeof(code));
    if (rc != 0) {
        const NntpSession* failed = OwnSession(task);
        // Read before DropNntp, which disconnects the session and frees the task; the same holds
        // for the texts SetError copies.
        const bool refused = failed != nullptr && failed->LogonRefused();
        session->SetError(rc, code);
        session->DropNntp();
        return refused ? kDlLogonRefused : kDlConnectFailed;
    }
    s = OwnSession(task);
    if (s != nullptr)
        s->SetOnline(true);
    NoteConnected(session);
    // As in OisSession::Connect: a stop before the connection was noted.
    if (session->stop.load() != 0) {
        session->SetError(kConnectStopped, "ConnectNewsgroup");
        DisconnectSession(s, 0);
        session->DropNntp();
        return kDlConnectFailed;
    }
    if (name[0] != '\0' && s != nullptr) {
        char text[300];
        snprintf(text, sizeof(text), "Entering %s", cfg.showGroupInStatus != 0 ? name : "newsgroup");
        session->status->SetText(text, "Entering newsgroup",
                                 session->newsgroup >= 0 &&
                                     (GetTransferHooks().GetNewsgroupFlags(session->newsgroup) & 0x20) != 0);
        session->status->SetActive(kTaskLevelDownload, session->group);
        if (strcmp(s->GetCurrentGroup(), name) != 0) {
            rc = s->CmdGroup(name);
            const int reply = s->GetGroupReplyCode();
            // The command must have succeeded and the reply must be in the 200 range. From here on
            // a failure also drops the task, unlike in EnterNewsgroup, so session->task is null
            // when this returns.
            if (rc != kIoOk || reply < 200 || reply >= 300) {
                int result = kDlGroupFailed;
                // The command was not sent, so there is no server reply to interpret and the
                // session's own text is copied instead.
                if (rc == kIoRefused) {
                    CopyText(session->errorText, s->GetErrorText(), sizeof(session->errorText));
                    CopyText(session->errorLocation, "ConnectNewsgroup2", sizeof(session->errorLocation));
                    LogDownloadAbort("ConnectNewsgroup: %s", session->errorText);
                    result = kDlUnavailable;
                } else {
                    const bool answered = rc == kIoOk || rc == 1;
                    session->SetError(answered && reply == 411 ? kDlNoGroup : kDlGroupFailed, "ConnectNewsgroup2");
                    if (answered && reply == 411) {
                        LogDownloadAbort("ConnectNewsgroup: No such newsgroup");
                        result = kDlNoGroup;
                    } else {
                        LogDownloadAbort("ConnectNewsgroup: Status = %d", answered ? reply : s->GetStatusCode());
                    }
                }
                DisconnectSession(s, 30);
                session->DropNntp();
                return result;
            }
        }
        int64_t c = 0, l = 0, h = 0;
        s->GetGroupNumbers(&c, &l, &h);
        setOutputs(l, h, c);
    }
    session->status->SetText("");
    session->status->Clear();
    return 0;
}

int OisSession::Reconnect(int code, int* tries)
{
    NntpSession* s = OwnSession(task);
    if (task == nullptr || s == nullptr)
        return 0;
    // The old connection is closed whatever the code; the tests that follow just decide whether a
    // new one is made.
    DisconnectSession(s, 3);
    if (code != kDlSocketError)
        return 0;
    // tries belongs to the caller and counts across calls. With a setting of 3, counts 0 to 3 go
    // on and 4 gives up.
    if (*tries > cfg.sessionRetries || s->IsStopped() || stop.load() != 0)
        return 0;
    status->SetText("Waiting 10 seconds to reconnect");
    if (!TransferWait(10000, &stop))
        return 0;
    (*tries)++;
    if (ConnectWithRetries(false) != 0)
        return 0;
    // Selects the group for kinds that Connect leaves without one; for others it is usually
    // current already. The return of 1 vouches for the connection, not for the newsgroup.
    EnterNewsgroup(this, false);
    return 1;
}

void OisSession::SetError(int code, const char* location)
{
    NntpSession* s = OwnSession(task);
    // A stop outranks the code passed in: breaking the connection often shows up as a socket
    // error, and the user should see the stop instead.
    if (s != nullptr && s->IsStopped()) {
        CopyText(errorText, "Stopped at your request", sizeof(errorText));
        CopyText(errorLocation, location, sizeof(errorLocation));
        status->SetFinal(errorText, kTaskStopped);
        return;
    }
    if (s != nullptr) {
        const int reply = s->GetStatusCode();
        const char* replyText = s->GetErrorText();
        bool special = true;
        if (reply == 411) {
            CopyText(errorLocation, location, sizeof(errorLocation));
            CopyText(errorText, "No such newsgroup", sizeof(errorText));
        } else if (reply == 480) {
            CopyText(errorLocation, location, sizeof(errorLocation));
            CopyText(errorText, "News server says authentication required to access it", sizeof(errorText));
        } else if (strcasestr(replyText, "too many connections") != nullptr) {
            LogDownloadAbort("SetError: Too many connections");
        } else {
            special = false;
            const char* own = task->GetErrorText();
            // The task's own text is preferred to the server's reply. If both are empty, the table
            // below supplies a text for the code.
            const char* text = own[0] != '\0' ? own : replyText;
            if (text[0] != '\0') {
                CopyText(errorLocation, location, sizeof(errorLocation));
                CopyText(errorText, text, sizeof(errorText));
                status->SetErrorText(errorText);
                return;
            }
        }
        if (special && errorText[0] != '\0')
            status->SetErrorText(errorText);
    } else if (task != nullptr && task->GetErrorText()[0] != '\0') {
        // A connect that never got a session still says why.
        CopyText(errorLocation, location, sizeof(errorLocation));
        CopyText(errorText, task->GetErrorText(), sizeof(errorText));
        status->SetErrorText(errorText);
        return;
    }
    CopyText(errorLocation, location, sizeof(errorLocation));
    const char* text = nullptr;
    // Reached when no text was found above, or after one of the special replies.
    switch (code) {
    case kDlSocketError:
    case kDlSocketError2: text = "Socket I/O error occurred"; break;
    case kDlUnavailable: text = "Message no longer available on server"; break;
    case kDlNoHeader: text = "Message header not in the database"; break;
    case kDlDeleted: text = "Message has been deleted"; break;
    case kDlDiskFull: text = "Insufficient free disk space"; break;
    case kDlNoGroup: text = "No such newsgroup"; break;
    case kDlConnectFailed: text = "Could not connect to server"; break;
    case kDlGroupFailed: text = "Other error entering newsgroup"; break;
    case kDlAuthRequired: text = "News server says authentication required to access it"; break;
    case kDlByteLimit: text = "Reached server download byte limit"; break;
    case kDlStopped:
    case 2: text = "Download aborted by user"; break;
    // The caller has already put its text into errorText, so it is kept; just the location has
    // changed.
    case kDlErrorText: return;
    // Codes without a text here, such as other results of a connect, are passed to the status line
    // as numbers.
    default: status->SetErrorCode(code); return;
    }
    CopyText(errorText, text, sizeof(errorText));
    status->SetErrorText(errorText);
}

int StopOisSession(OisSession* session, int userStop)
{
    if (session == nullptr)
        return 0;
    // Must come before the live pointers are read. If the connection is noted just after that
    // read, the connecting thread finds this flag set and disconnects by itself; weaker memory
    // ordering on these atomics would break that.
    session->stop.store(1);
    int result = 0;
    // The connection thread may swap or free its task meanwhile: only the
    // connection it noted is touched, and only while that task still owns it.
    Nntp* task = session->liveTask.load();
    NntpSession* s = session->liveSession.load();
    // The result is 1 just when a live connection was stopped. A 0 can still mean that a waiting
    // session was told to stop through the flag.
    if (s != nullptr && task != nullptr && s->GetOwner() == task) {
        StopOnlineSess(s, userStop != 0 ? "Stopped at your request" : nullptr);
        result = 1;
    }
    // Comes after the flag is set, otherwise a woken wait would find no reason to end and sleep
    // on.
    WakeTransferWaits();
    // A web fetch of the session ends its wait and reads the marks.
    WakeWebFetches();
    if (session->server != nullptr)
        session->server->MarkConnectTime();
    return result;
}

void OisSession::ReturnNntp(bool takeLock)
{
    if (task == nullptr)
        return;
    ForgetConnection(this);
    Nntp* lent = task;
    // The member is cleared before the hand-over, because the context may lend the task to another
    // session as soon as it has it.
    task = nullptr;
    if (context != nullptr)
        context->ReturnNntp(lent, takeLock);
    else {
        // Without a context there is nobody to take the task back, so it is freed here.
        lent->Release();
        delete lent;
    }
}

void OisSession::DropNntp()
{
    if (task == nullptr)
        return;
    ForgetConnection(this);
    // Unlike ReturnNntp, this closes the connection and frees the task. The disconnect comes first
    // because the session is found through the task.
    DisconnectSession(OwnSession(task), 0);
    task->Release();
    delete task;
    task = nullptr;
}

void OisSession::MessageDone()
{
    const int32_t record = currentMessage.load();
    // The event carries the record number, so it is sent before the number is cleared; record 0
    // means no message and sends nothing.
    if (record != 0 && group != nullptr)
        EventNotify(group, 19, record, 0, nullptr, 0, 0, 0);
    currentMessage.store(0);
    // The marks are cleared so that a later fetch of the same record does not count as deleted or
    // cancelled.
    deletedMark.store(0);
    cancelledMark.store(0);
}

int OisSession::CancelState() const
{
    const int32_t current = currentMessage.load();
    // A mark counts just for the record in progress: with current 57, a mark of 57 applies and one
    // of 56 is ignored. Cancelled is tested before deleted, so it wins when both match. The
    // session's own stop flag plays no part here.
    if (IsShuttingDown() || (current != 0 && cancelledMark.load() == current))
        return kDlStopped;
    if (current != 0 && deletedMark.load() == current)
        return kDlDeleted;
    return 0;
}

void OisSession::Release()
{
    // Each member is set to null once freed, so a second Release or the destructor finds nothing
    // left to free.
    DropNntp();
    if (status != nullptr) {
        delete status;
        status = nullptr;
    }
    if (request != nullptr) {
        // The block leaves the master list before it is freed, so the list does not keep a pointer
        // to freed memory.
        MasterDelink(request, true);
        FreeMrb(request);
        request = nullptr;
    }
}
